// The peer-to-peer session against a relay the test plays on a loopback socket, with a clock
// turned by hand: the room's answer, the start, late joining with a game state, joins and drops,
// state requests, preferences and watcher limits, and relay messages that must be ignored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CounterGame.h"
#include "FakeWire.h"
#include "Files/Rollback/Lib/Backends/P2PBackend.h"
#include "Files/Rollback/Lib/Backends/RollbackApi.h"
#include "ScriptedRelay.h"

namespace {

using rbtest::CounterGame;
using rbtest::ManualClock;
using rbtest::ScriptedRelay;

// StartSession accepts a text of this form; the test of the unreadable relay address passes "nope"
// instead and gets kRollbackInvalidToken.
const char* const kToken = "00112233-4455-6677-8899-aabbccddeeff";

// True for each type but the four listed, so a new relay message type counts as reliable by
// default: Poll then acknowledges it and records it in sent. The four listed never reach sent, so
// SentOfType finds none of them.
bool Reliable(uint8_t type) {
    return type != kRelayPing && type != kRelayPong && type != kRelayMsgAck && type != kRelayFrameReport;
}

// A test goes through Start, Connect, StartGame and then Frames; Running does the first three.
// Time passes only through clock.Advance, and messages move only when Poll runs, so the order of
// calls in a test decides what the session has seen.
class P2PSession : public testing::Test {
protected:
    // game is declared before holder and so is built first: it is handed the address of a holder
    // that does not exist yet, and its constructor must not use the holder.
    P2PSession() : game(&holder, 2), holder(RollbackEnvironment{&clock, 7, nullptr}) {}

    // The 5 is the local frame delay, which later expectations count on (a confirmed frame of 29 +
    // 5, localFrameDelay of 5). A failing ASSERT here leaves only this helper; the test itself
    // runs on.
    void Start(bool waitForStart = false, bool prefs = false) {
        ASSERT_EQ(holder.StartSession(&game, 1, 0x77, "127.0.0.1", relay.Port(), 5, kToken, waitForStart, prefs),
                  kRollbackOk);
    }
    // The cast is unchecked and needs a started session, so call it only after Start().
    P2PBackend& Session() { return *static_cast<P2PBackend*>(holder.Session()); }

    // One poll of the session; what it sent, every reliable relay message acknowledged.
    std::vector<ScriptedRelay::Received> Poll() {
        // Idle comes first so that Drain collects what this very poll sent. The acknowledgements
        // sent below are read by the session at its next Idle at the earliest, so one message can
        // turn up in several polls.
        holder.Idle();
        std::vector<ScriptedRelay::Received> got = relay.Drain();
        for (const auto& r : got) {
            // Datagrams that are not relay messages are neither acknowledged nor recorded, but the
            // caller still gets them in the result.
            if (!r.relay || !Reliable(r.msg.type)) continue;
            RelayMsg ack(kRelayMsgAck);
            ack.ackedId = r.msg.messageId;
            relay.Send(ack);
            sent.push_back(r.msg);
        }
        return got;
    }
    // The reliable messages of a type the session sent, each once (they go again until acknowledged).
    std::vector<RelayMsg> SentOfType(uint8_t type) {
        std::vector<RelayMsg> list;
        std::vector<uint32_t> ids;
        for (const RelayMsg& m : sent) {
            // A repeat carries the messageId of its first copy, so the id tells a resend from a
            // second message with the same content. The first copy is kept, in the order of
            // sending.
            if (m.type != type || std::find(ids.begin(), ids.end(), m.messageId) != ids.end()) continue;
            ids.push_back(m.messageId);
            list.push_back(m);
        }
        return list;
    }
    // The relay answers the pings (each pong as if pongLag ms late) and the request with the room.
    void Connect(int room, int you, int joinFrame, uint32_t mask, uint32_t pongLag = 0) {
        // The request can arrive in several polls before the answer is read; the flag keeps the
        // room from being sent twice within one call.
        bool answered = false;
        // Gives up without a failure after 40 polls, 200 ms on the manual clock. The test of
        // refused rooms relies on that; other tests have to check for themselves that the session
        // got its room.
        for (int i = 0; i < 40 && !Session().Initialized(); ++i) {
            for (const auto& r : Poll()) {
                if (!r.relay) continue;
                if (r.msg.type == kRelayPing) {
                    RelayMsg pong(kRelayPong);
                    // Echoing an earlier time makes the trip look longer: a ping stamped 1000 with
                    // a pongLag of 150 is answered with 850, and read 5 ms later, at 1005, it
                    // measures 155 ms.
                    pong.time = static_cast<uint32_t>(r.msg.time - pongLag);
                    relay.Send(pong);
                }
                if (r.msg.type == kRelayRequestInfo && !answered) {
                    answered = true;
                    RelayMsg info(kRelayResponseInfo);
                    // The fixed ids 500 and 600 stay below 1000, where FromRelay starts counting,
                    // so they never meet its ids.
                    info.messageId = 500;
                    info.roomSize = static_cast<uint8_t>(room);
                    info.you = static_cast<uint8_t>(you);
                    info.joinFrame = joinFrame;
                    info.playerMask = mask;
                    relay.Send(info);
                }
            }
            clock.Advance(5);
        }
    }
    // The relay starts the game when asked.
    void StartGame() {
        // Reacts only to requests drained by its own polls, and leaves the clock where it is. Like
        // Connect it ends quietly when its tries run out, so callers check Synchronizing()
        // afterwards.
        for (int i = 0; i < 20 && Session().Synchronizing(); ++i) {
            for (const auto& r : Poll()) {
                if (r.relay && r.msg.type == kRelayStartGameRequest && !startSent) {
                    startSent = true;
                    RelayMsg start(kRelayStartGame);
                    start.messageId = 600;
                    // Bit 0 alone: the game starts with player 0 and without the second player.
                    start.playerMask = 1;
                    start.sequence = prefsSequence++;
                    relay.Send(start);
                }
            }
        }
    }
    // A game of one present player out of two (player 2 is left out by the room's mask).
    void Running(uint32_t pongLag = 0) {
        // A joinFrame of -1 means a game played from its beginning, as opposed to the late
        // joiner's 300.
        Start();
        Connect(2, 0, -1, 0b01, pongLag);
        StartGame();
        ASSERT_FALSE(Session().Synchronizing());
    }
    // COUNT is the number of attempts, not of simulated frames: when the input is refused the game
    // does not step, yet the clock still moves 16 ms. What the last step causes to be sent is
    // collected by the next Poll, which may belong to a later call.
    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            Poll();
            uint8_t value = static_cast<uint8_t>(i * 7);
            if (holder.AddLocalInput(0, &value, 1) == kRollbackOk) game.Step();
            clock.Advance(16);
        }
    }
    // Takes a copy and gives it a fresh id, so a test can change its message and send it again,
    // and an id set by the caller is replaced. The Poll at the end lets the session read the
    // message before the call returns.
    void FromRelay(RelayMsg msg) {
        msg.messageId = nextId++;
        relay.Send(msg);
        Poll();
    }
    // Builds a game state as the relay would deliver it: one leading byte, the raw bytes of STATE
    // and PADDING zeros, cut into slices of at most 1000 bytes. The slices are marked as
    // compressed, so the layout has to stay in the form that CounterGame unpacks.
    std::vector<RelayMsg> StateSlices(int frame, int generation, const CounterGame::State& state, int padding) {
        std::vector<uint8_t> data(1, 0xc5);
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&state);
        data.insert(data.end(), raw, raw + sizeof state);
        data.insert(data.end(), static_cast<size_t>(padding), 0);
        std::vector<RelayMsg> slices;
        // Rounds up: 1000 bytes make one slice, 1001 make two. The leading byte guarantees at
        // least one slice, and sliceCount, being a uint8_t, allows at most 255.
        int count = static_cast<int>((data.size() + 999) / 1000);
        for (int i = 0; i < count; ++i) {
            RelayMsg slice(kRelayStateResponse);
            slice.isCompressed = 1;
            slice.sliceCount = static_cast<uint8_t>(count);
            slice.sliceIndex = static_cast<uint8_t>(i);
            size_t offset = static_cast<size_t>(i) * 1000;
            // The last slice takes the remainder: 2500 bytes are cut into 1000, 1000 and 500.
            slice.length = static_cast<uint32_t>(std::min<size_t>(1000, data.size() - offset));
            slice.frame = static_cast<uint32_t>(frame);
            slice.generation = static_cast<uint32_t>(generation);
            std::memcpy(slice.data, data.data() + offset, slice.length);
            slices.push_back(slice);
        }
        return slices;
    }

    // Declared before holder, which keeps its address: members are destroyed in reverse order, so
    // the clock outlives the session that reads it.
    ManualClock clock;
    CounterGame game;  // outlives the session, which frees its states through it
    RollbackSessionHolder holder;
    ScriptedRelay relay;
    // Holds repeats too and is never cleared, so the counts taken through SentOfType cover the
    // whole test so far.
    std::vector<RelayMsg> sent;
    // A member rather than a local, so that a second StartGame() in one test does not start the
    // game again.
    bool startSent = false;
    uint32_t prefsSequence = 0;
    uint32_t nextId = 1000;
};

TEST_F(P2PSession, TheRoomsAnswerShapesTheSessionAndTheRelayStartsIt) {
    Start();
    Connect(2, 0, -1, 0b01);
    ASSERT_EQ(game.CountEvents(kRollbackEventPlayerInfo), 1);
    // Refers into the list of events, so it is read before StartGame() adds more of them.
    const RollbackEvent& info = game.events[game.events.size() - 1];
    EXPECT_EQ(info.u.playerInfo.localPlayer, 0);
    EXPECT_EQ(info.u.playerInfo.numPlayers, 2);
    EXPECT_EQ(info.u.playerInfo.startFrame, -1);
    EXPECT_EQ(Session().NumPlayers(), 2);
    uint8_t value = 1;
    EXPECT_EQ(holder.AddLocalInput(0, &value, 1), kRollbackNotSynchronized);
    StartGame();
    EXPECT_EQ(game.CountEvents(kRollbackEventRunning), 1);
    ASSERT_FALSE(SentOfType(kRelayStartGameRequest).empty());
    EXPECT_EQ(SentOfType(kRelayStartGameRequest)[0].playerMask, 1u);
    // Player 2 stays out: the game runs on the local input alone, player 2's input zero.
    Frames(30);
    EXPECT_EQ(game.state.frame, 30);
    EXPECT_EQ(game.lastMask, 0b10);
    EXPECT_EQ(game.lastInputs[1], 0);
    // Thirty steps simulate frames 0 to 29; with a delay of 5 the input given at frame 29 is meant
    // for frame 34.
    EXPECT_EQ(holder.GetConfirmedFrame(), 29 + 5);  // the local frame delay runs ahead
}

TEST_F(P2PSession, ARoomTheSessionCannotHoldIsIgnored) {
    Start();
    // Initialized() stays false, so Connect uses up its 40 polls here and in the call below.
    Connect(5, 0, -1, 0x1f);
    EXPECT_FALSE(Session().Initialized());
    EXPECT_EQ(game.CountEvents(kRollbackEventPlayerInfo), 0);
    Connect(2, 3, -1, 0x3);  // the local player outside the room
    EXPECT_FALSE(Session().Initialized());
}

TEST_F(P2PSession, ALateJoinerWaitsForTheGameStateAndJoinsAtItsFrame) {
    Start();
    Connect(2, 0, 300, 0b01);
    ASSERT_EQ(game.CountEvents(kRollbackEventPlayerInfo), 1);
    EXPECT_EQ(game.events.back().u.playerInfo.startFrame, 300);
    EXPECT_EQ(Session().FrameCount(), 300);
    // Several polls, to show that the session waits for the state and not merely for another poll.
    for (int i = 0; i < 5; ++i) Poll();
    EXPECT_TRUE(Session().Synchronizing());  // no state yet
    CounterGame::State state;
    state.frame = 299;
    state.mix = 0xfeed;
    for (const RelayMsg& slice : StateSlices(299, 0, state, 0)) FromRelay(slice);
    Poll();
    EXPECT_FALSE(Session().Synchronizing());
    EXPECT_EQ(game.CountEvents(kRollbackEventRunning), 1);
    EXPECT_EQ(game.state.mix, 0xfeedu);
    // The state of frame 299 sets the count back from 300, so one step is needed to reach the join
    // frame; that step brings the joined event.
    EXPECT_EQ(Session().FrameCount(), 299);
    Frames(1);
    ASSERT_EQ(game.CountEvents(kRollbackEventPlayerJoined), 1);
    const RollbackEvent* joined = nullptr;
    for (const RollbackEvent& e : game.events)
        if (e.code == kRollbackEventPlayerJoined) joined = &e;
    EXPECT_EQ(joined->u.joined.player, 0);
    EXPECT_EQ(joined->u.joined.frame, 300);
    Frames(3);
    EXPECT_EQ(game.CountEvents(kRollbackEventPlayerJoined), 1);
    EXPECT_EQ(game.state.frame, 303);
}

TEST_F(P2PSession, ALateJoinerWithNothingSavedSurvivesAPlayerLeaving) {
    Start();
    // Both players are in the mask, so the second one is present and can leave.
    Connect(2, 0, 300, 0b11);
    ASSERT_EQ(Session().FrameCount(), 300);
    // Player 2 leaves at its last frame, 299: nothing before frame 300 was ever saved here.
    EXPECT_EQ(holder.DisconnectPlayer(1), kRollbackOk);
    EXPECT_EQ(game.CountEvents(kRollbackEventDisconnected), 1);
    // No load means that the disconnect did not roll back to frame 299, for which there is no
    // saved state.
    EXPECT_EQ(game.loads, 0);
    EXPECT_EQ(holder.DisconnectPlayer(1), kRollbackPlayerDisconnected);
}

TEST_F(P2PSession, AJoinInThePastIsIgnoredAndOneAheadSynchronisesAgain) {
    Running();
    Frames(100);
    ASSERT_EQ(Session().FrameCount(), 100);
    RelayMsg past(kRelayJoinPlayer);
    past.player = 1;
    past.frame = 90;
    FromRelay(past);
    EXPECT_FALSE(Session().Synchronizing());
    RelayMsg stranger(kRelayJoinPlayer);
    stranger.player = 3;  // no such player
    // Frame 120 lies ahead of the current 100, so the player number alone can be the reason for
    // ignoring this message.
    stranger.frame = 120;
    FromRelay(stranger);
    EXPECT_FALSE(Session().Synchronizing());
    RelayMsg ahead(kRelayJoinPlayer);
    ahead.player = 1;
    ahead.frame = 120;
    FromRelay(ahead);
    EXPECT_TRUE(Session().Synchronizing());
    uint8_t value = 1;
    EXPECT_EQ(holder.AddLocalInput(0, &value, 1), kRollbackNotSynchronized);
}

TEST_F(P2PSession, StateRequestsAreAnsweredInSlicesOnceTheFrameIsSaved) {
    Running();
    game.compressPadding = 2500 - 13;  // a compressed state of 2500 bytes
    Frames(20);
    RelayMsg request(kRelayStateRequested);
    request.frame = 25;  // not saved yet
    FromRelay(request);
    EXPECT_TRUE(SentOfType(kRelayStateResponse).empty());
    // Five steps bring the game from frame 20 to 25; the sixth round adds the poll that sends the
    // slices and collects them.
    Frames(6);
    std::vector<RelayMsg> slices = SentOfType(kRelayStateResponse);
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[0].length, 1000u);
    EXPECT_EQ(slices[1].length, 1000u);
    EXPECT_EQ(slices[2].length, 500u);
    EXPECT_EQ(slices[2].frame, 25u);
    // The expected number allows two blocks for each saved frame; a compressed copy that was not
    // released would show up as one more.
    EXPECT_EQ(game.LiveBlocks(), 2 * kSavedFrameCount);  // the compressed copy went back

    // A frame the ring no longer holds is not served.
    request.frame = 1;
    FromRelay(request);
    Frames(2);
    EXPECT_EQ(SentOfType(kRelayStateResponse).size(), 3u);
}

TEST_F(P2PSession, AStateOfThePreviousFrameIsSimulatedAgainAndOlderOnesIgnored) {
    Running();
    Frames(40);
    // 40 here: the state of frame 38 is ignored, while that of 39 is loaded and followed by one
    // step back to 40.
    int frame = Session().FrameCount();
    CounterGame::State state;
    state.frame = frame - 2;
    state.mix = 1;
    for (const RelayMsg& slice : StateSlices(frame - 2, 0, state, 0)) FromRelay(slice);
    EXPECT_EQ(game.loadedFrames.size(), 0u);
    state.frame = frame - 1;
    state.mix = 0xabc;
    int advances = game.advances;
    // Makes the game offer a local input from inside its own advance, the moment at which the
    // session has to refuse it.
    game.probeInputWhileAdvancing = true;
    for (const RelayMsg& slice : StateSlices(frame - 1, 0, state, 0)) FromRelay(slice);
    ASSERT_EQ(game.loadedFrames, (std::vector<int32_t>{frame - 1}));
    EXPECT_EQ(game.advances, advances + 1);
    EXPECT_EQ(game.inputResultWhileAdvancing, kRollbackInRollback);  // no local input while simulating again
    EXPECT_EQ(Session().FrameCount(), frame);
}

TEST_F(P2PSession, ChecksumsOfConfirmedFramesAreReportedEachFrameThenEverySixtieth) {
    Running();
    holder.EnableChecksumReports(true);
    Frames(200);
    std::vector<int> frames;
    for (const RelayMsg& report : SentOfType(kRelayChecksumReport)) {
        int frame = static_cast<int>(report.frame);
        frames.push_back(frame);
        // The checksum of the state saved at the end of that frame.
        CounterGame::State state;
        state.frame = frame;
        // The history has no entry for frame 0, so its mix of 0 is given by hand. The checksum
        // covers the whole struct: a field added to State has to match here as well.
        state.mix = frame == 0 ? 0 : game.history.at(frame);
        EXPECT_EQ(report.checksum, Rollback_StateChecksum(reinterpret_cast<const uint8_t*>(&state), sizeof state))
            << "frame " << frame;
    }
    // The next multiple of 60 would be 240, beyond the 200 frames played.
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 60, 120, 180}));
}

TEST_F(P2PSession, AutomaticFrameDelayFollowsTheRelaysPingAndIgnoresForgedPongs) {
    Running(150);  // every pong about 155 ms after its ping
    ASSERT_GT(Session().Relay().AveragePing(), 150.0f);
    ASSERT_LT(Session().Relay().AveragePing(), 160.0f);
    EXPECT_EQ(holder.SetFrameDelay(-1), kRollbackOk);
    // Frames answers no pings, so the average is still the one measured during Connect. At 60
    // frames per second 155 ms are 9.3 frames, taken as 9.
    Frames(61);
    // 310 ms there and back: 155 ms one way is 9 frames at 60 per second.
    EXPECT_EQ(Session().SyncState().GetFrameDelay(0), 9);

    // Pongs echoing times this session never sent: from the future, and from long ago.
    for (uint32_t time : {clock.now + 5000, clock.now - 70000}) {
        RelayMsg pong(kRelayPong);
        pong.time = time;
        relay.Send(pong);
    }
    Poll();
    // One accepted forgery, 5 seconds ahead or 70 seconds old, would push the average out of this
    // narrow range.
    EXPECT_GT(Session().Relay().AveragePing(), 150.0f);
    EXPECT_LT(Session().Relay().AveragePing(), 160.0f);
    Frames(60);
    EXPECT_EQ(Session().SyncState().GetFrameDelay(0), 9);
    // 61 + 60: no local input was refused while the delay changed.
    EXPECT_EQ(game.state.frame, 121);
}

TEST_F(P2PSession, PreferencesGoOnlyBeforeTheStart) {
    Start(false, true);
    Connect(2, 0, -1, 0b01);
    std::vector<uint8_t> prefs(900, 1);
    EXPECT_EQ(holder.SetPlayerPrefs(prefs.data(), 900), kRollbackPrefsTooLong);
    EXPECT_EQ(holder.SetPlayerPrefs(prefs.data(), 20), kRollbackOk);
    Poll();
    ASSERT_EQ(SentOfType(kRelayPlayerPrefs).size(), 1u);
    EXPECT_EQ(SentOfType(kRelayPlayerPrefs)[0].length, 20u);
    // The session leaves the player unset, -1 as an unsigned number, instead of naming its own
    // seat.
    EXPECT_EQ(SentOfType(kRelayPlayerPrefs)[0].player, 0xffffffffu);
    EXPECT_EQ(holder.StartGame(), kRollbackOk);  // with preferences the game asks for the start itself
    StartGame();
    ASSERT_FALSE(Session().Synchronizing());
    EXPECT_EQ(holder.SetPlayerPrefs(prefs.data(), 20), kRollbackOk);
    Poll();
    EXPECT_EQ(SentOfType(kRelayPlayerPrefs).size(), 1u);  // nothing more went out
}

TEST_F(P2PSession, WatchersAreLimitedAndOnlyTakenBeforeTheStart) {
    Start();
    RollbackPlayer watcher;
    watcher.type = kRollbackPlayerWatcher;
    watcher.address = 0x0100007f;
    watcher.port = 1;
    // The same address and port 32 times over: equal watchers are not merged, and each takes up a
    // place.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(holder.AddPlayer(watcher, nullptr), kRollbackOk) << i;
    EXPECT_EQ(holder.AddPlayer(watcher, nullptr), kRollbackTooManyWatchers);

    RollbackSessionHolder other(RollbackEnvironment{&clock, 8, nullptr});
    CounterGame otherGame(&other, 2);
    ASSERT_EQ(other.StartSession(&otherGame, 1, 0x77, "127.0.0.1", relay.Port(), 5, kToken, false, false), kRollbackOk);
    // Seats are known only once the relay has answered with the room, so even player 1 is out of
    // range.
    EXPECT_EQ(other.AddPlayer({kRollbackPlayerRemote, 1, 0, 0}, nullptr), kRollbackPlayerOutOfRange);  // no room yet
    // otherGame is declared after other and is destroyed first, but the session frees its saved
    // states through the game; it therefore has to be closed while otherGame still exists.
    other.CloseSession();
}

TEST_F(P2PSession, RelayMessagesFromAnyoneButTheRelayAreIgnored) {
    Running();
    RelayMsg end(kRelayEndGame);
    // Fills the whole field, so the reader cannot rely on a terminator; the reason must come out
    // cut to 255 characters.
    std::memset(end.text, 'x', sizeof end.text);  // no terminating zero
    end.messageId = 42;
    ScriptedRelay stranger;
    relay.Drain();
    NetAddress session = relay.Client();
    uint8_t bytes[kRelayMaxDatagram];
    size_t n = end.Encode(bytes, sizeof bytes);
    // The same valid encoding that the relay could send, from another socket: only the sender
    // differs.
    stranger.SendRaw(std::vector<uint8_t>(bytes, bytes + n), session);
    Poll();
    EXPECT_EQ(game.CountEvents(kRollbackEventGameEnded), 0);
    // The counterpart: from the relay the message does end the game, so it was the sender that got
    // it ignored above.
    FromRelay(end);
    ASSERT_EQ(game.CountEvents(kRollbackEventGameEnded), 1);
    EXPECT_EQ(std::string(game.events.back().u.gameEnded.reason), std::string(255, 'x'));
}

TEST_F(P2PSession, AnUnreadableRelayAddressStillMakesASessionThatSendsNothing) {
    RollbackSessionHolder other(RollbackEnvironment{&clock, 9, nullptr});
    CounterGame otherGame(&other, 2);
    ASSERT_EQ(other.StartSession(&otherGame, 1, 0x77, "", 7000, 5, kToken, false, false), kRollbackOk);
    for (int i = 0; i < 10; ++i) {
        other.Idle();
        clock.Advance(100);
    }
    auto* session = static_cast<P2PBackend*>(other.Session());
    EXPECT_EQ(session->Relay().Relay().ip, 0u);
    EXPECT_TRUE(otherGame.events.empty());
    // An invalid token is refused with its code, the session made all the same.
    testing::internal::CaptureStdout();
    EXPECT_EQ(other.StartSession(&otherGame, 1, 0x77, "", 7000, 5, "nope", false, false), kRollbackInvalidToken);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(other.Session(), nullptr);
    // The token is valid again, so the refusal comes from the 31 in place of 1.
    EXPECT_EQ(other.StartSession(&otherGame, 31, 0x77, "", 7000, 5, kToken, false, false), kRollbackInvalidRequest);
}

TEST_F(P2PSession, StatisticsComeEveryHalfSecond) {
    Running();
    Frames(10);
    clock.Advance(600);
    Poll();  // a measurement now: the next one comes 500 ms later
    // Cleared by hand, so that any value found later must come from a new measurement.
    holder.Stats() = RollbackSessionStats();
    // One millisecond short of the interval; the 200 added below make 699 and pass it.
    clock.Advance(499);
    Poll();
    EXPECT_EQ(holder.Stats().remotePlayers, 0);
    clock.Advance(200);
    Poll();
    const RollbackSessionStats& stats = holder.Stats();
    EXPECT_EQ(stats.remotePlayers, 1);
    EXPECT_EQ(stats.localPlayer, 0);
    EXPECT_EQ(stats.localFrameDelay, 5);
    EXPECT_GT(stats.packetsSentPerSecond, 0.0f);
    EXPECT_EQ(stats.players.size(), 1u);  // the endpoint of player 2 keeps its transport for now
    RollbackNetworkStats link;
    EXPECT_EQ(holder.GetNetworkStats(&link, 1), kRollbackOk);
    // The room has seats 0 and 1, so 2 is the first number outside it.
    EXPECT_EQ(holder.GetNetworkStats(&link, 2), kRollbackPlayerOutOfRange);
}

}  // namespace
