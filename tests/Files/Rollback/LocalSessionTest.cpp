// The session holder and the single-player session: calls without a session, the start rules
// (manual start, player preferences), inputs combined within a frame, chat, and a session closed
// from inside its own callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CounterGame.h"
#include "Files/Rollback/Lib/Backends/RollbackApi.h"

namespace {

using rbtest::CounterGame;

TEST(SessionHolder, EveryCallWithoutASessionAnswersNoSession) {
    RollbackSessionHolder holder;
    uint8_t bytes[4] = {};
    int handle = 0, mask = 0;
    RollbackNetworkStats stats;
    // A braced list is evaluated from left to right, so all these calls have been made,
    // CloseSession first, before the first result is checked.
    const int results[] = {
        holder.CloseSession(),
        holder.Idle(),
        holder.DoPoll(),
        holder.AddPlayer(RollbackPlayer{}, &handle),
        holder.AddLocalInput(0, bytes, 1),
        holder.SyncInput(bytes, 4, &mask),
        holder.IncrementFrame(),
        holder.DisconnectPlayer(0),
        holder.GetNetworkStats(&stats, 0),
        holder.SetFrameDelay(2),
        holder.SetDisconnectTimeout(100),
        holder.SetDisconnectNotifyStart(100),
        holder.EnableChecksumReports(true),
        holder.SetRandomInputs(false),
        holder.BeginGeneration(true),
        holder.StartGame(),
        holder.SendChat("hi", 0),
        holder.SetPlayerPrefsFor(bytes, 1, 0),
        holder.SetPlayerPrefs(bytes, 1),
        holder.SetUserToken("x"),
        holder.SetSendLatency(10),
        holder.UpdateNetworkStats(),
    };
    for (int result : results) EXPECT_EQ(result, kRollbackNoSession);
    // Returns a frame number instead of a result code, so a missing session shows as -1, the same
    // answer as before the first frame has ended.
    EXPECT_EQ(holder.GetConfirmedFrame(), -1);
}

TEST(LocalSession, RunsAtOnceWithoutFlags) {
    // The cast picks the constructor that takes a holder; a bare nullptr would fit the session
    // constructor equally well and not compile. With neither holder nor session the game can only
    // receive callbacks: Step would go through a null session, so the test drives the holder
    // itself.
    CounterGame game(static_cast<RollbackSessionHolder*>(nullptr), 2);
    RollbackSessionHolder holder;
    EXPECT_EQ(holder.StartLocalSession(&game, false, false), kRollbackOk);
    uint8_t input[2] = {0x01, 0x00};
    // Starting the session does not yet make it run: input is refused until Idle has been called.
    EXPECT_EQ(holder.AddLocalInput(0, input, 2), kRollbackNotSynchronized);
    EXPECT_EQ(holder.Idle(), kRollbackOk);
    EXPECT_EQ(holder.Idle(), kRollbackOk);
    // Comparing the whole list also shows that the second Idle did not raise the running event
    // again.
    EXPECT_EQ(game.EventCodes(), (std::vector<int32_t>{kRollbackEventRunning}));
    EXPECT_EQ(holder.GetConfirmedFrame(), -1);
}

TEST(LocalSession, InputsOfOneFrameAreCombinedAndClearedByTheFrameEnd) {
    CounterGame game(static_cast<RollbackSessionHolder*>(nullptr), 2);
    RollbackSessionHolder holder;
    holder.StartLocalSession(&game, false, false);
    holder.Idle();
    // The bits of both inputs are merged byte by byte: 0x01 and 0x04 give 0x05, 0x10 and 0x00 give
    // 0x10.
    uint8_t a[2] = {0x01, 0x10}, b[2] = {0x04, 0x00};
    EXPECT_EQ(holder.AddLocalInput(0, a, 2), kRollbackOk);
    EXPECT_EQ(holder.AddLocalInput(0, b, 2), kRollbackOk);
    // Filled with values that the checks below reject, so that a SyncInput that wrote nothing
    // would fail them.
    uint8_t out[2] = {0xff, 0xff};
    int mask = -1;
    EXPECT_EQ(holder.SyncInput(out, 2, &mask), kRollbackOk);
    EXPECT_EQ(out[0], 0x05);
    EXPECT_EQ(out[1], 0x10);
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(holder.IncrementFrame(), kRollbackOk);
    // The first IncrementFrame ends frame 0, which moves the confirmed frame from -1 to 0.
    EXPECT_EQ(holder.GetConfirmedFrame(), 0);
    // No input was added since the frame ended, so zeros here mean that the earlier bits did not
    // carry over.
    EXPECT_EQ(holder.SyncInput(out, 2, &mask), kRollbackOk);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    // More than one input holds is refused, not read past.
    uint8_t big[31] = {};
    EXPECT_EQ(holder.AddLocalInput(0, big, 31), kRollbackInvalidRequest);
    // A negative length has to be caught as well, since converted to an unsigned size it would
    // become huge.
    EXPECT_EQ(holder.AddLocalInput(0, big, -1), kRollbackInvalidRequest);
}

TEST(LocalSession, AcceptsOnlyPlayerOne) {
    CounterGame game(static_cast<RollbackSessionHolder*>(nullptr), 1);
    RollbackSessionHolder holder;
    holder.StartLocalSession(&game, false, false);
    int handle = -1;
    // Player numbers start at 1 and handles at 0, so player 1 gets handle 0. The -1 set before
    // shows that the call wrote it.
    EXPECT_EQ(holder.AddPlayer({kRollbackPlayerLocal, 1, 0, 0}, &handle), kRollbackOk);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(holder.AddPlayer({kRollbackPlayerLocal, 2, 0, 0}, &handle), kRollbackPlayerOutOfRange);
    EXPECT_EQ(holder.BeginGeneration(true), kRollbackOk);
    // Unsupported, unlike the no-session answer of an empty holder, tells the caller that a
    // session exists but has no frame delay to set.
    EXPECT_EQ(holder.SetFrameDelay(3), kRollbackUnsupported);
}

TEST(LocalSession, ManualStartWaitsForStartGame) {
    CounterGame game(static_cast<RollbackSessionHolder*>(nullptr), 1);
    RollbackSessionHolder holder;
    holder.StartLocalSession(&game, true, false);
    // Without the manual start flag this Idle would already bring the running event, as in
    // RunsAtOnceWithoutFlags.
    holder.Idle();
    EXPECT_TRUE(game.events.empty());
    EXPECT_EQ(holder.StartGame(), kRollbackOk);
    holder.Idle();
    EXPECT_EQ(game.EventCodes(), (std::vector<int32_t>{kRollbackEventRunning}));
}

TEST(LocalSession, PreferencesBeforeTheStart) {
    CounterGame game(static_cast<RollbackSessionHolder*>(nullptr), 1);
    RollbackSessionHolder holder;
    holder.StartLocalSession(&game, false, true);
    EXPECT_EQ(holder.StartGame(), kRollbackInvalidRequest);  // no preferences yet
    std::vector<uint8_t> prefs(801, 0x5a);
    // 800 bytes is the longest that is accepted. The event list checked below holds a single
    // entry, so the refused call raised none.
    EXPECT_EQ(holder.SetPlayerPrefs(prefs.data(), 801), kRollbackPrefsTooLong);
    EXPECT_EQ(holder.SetPlayerPrefs(prefs.data(), 800), kRollbackOk);
    // An ASSERT, because the lines below index events[0] and must not run on an empty list.
    ASSERT_EQ(game.EventCodes(), (std::vector<int32_t>{kRollbackEventPlayerPrefs}));
    EXPECT_EQ(game.events[0].u.prefs.player, 0);
    EXPECT_EQ(game.events[0].u.prefs.size, 800);
    EXPECT_EQ(game.events[0].u.prefs.data[799], 0x5a);
    // Having the preferences is not enough to start: Idle stays without a running event until
    // StartGame has been accepted.
    holder.Idle();
    EXPECT_EQ(game.CountEvents(kRollbackEventRunning), 0);
    EXPECT_EQ(holder.StartGame(), kRollbackOk);
    holder.Idle();
    EXPECT_EQ(game.CountEvents(kRollbackEventRunning), 1);
    EXPECT_EQ(holder.SetPlayerPrefs(prefs.data(), 10), kRollbackInvalidRequest);  // running

    RollbackSessionHolder other;
    CounterGame plain(static_cast<RollbackSessionHolder*>(nullptr), 1);
    other.StartLocalSession(&plain, false, false);
    // This session has never been idled, so the refusal comes from the missing preferences flag
    // and not from a game already running.
    EXPECT_EQ(other.SetPlayerPrefs(prefs.data(), 10), kRollbackInvalidRequest);  // not enabled
}

TEST(LocalSession, ChatComesBackAsAnEventCutTo127Characters) {
    CounterGame game(static_cast<RollbackSessionHolder*>(nullptr), 1);
    RollbackSessionHolder holder;
    holder.StartLocalSession(&game, false, false);
    std::string text(300, 'c');
    EXPECT_EQ(holder.SendChat(text.c_str(), 3), kRollbackOk);
    // There is no Idle between the two calls, so the event must have been delivered before
    // SendChat returned.
    ASSERT_EQ(game.events.size(), 1u);
    const RollbackEvent& chat = game.events[0];
    EXPECT_EQ(chat.code, kRollbackEventChat);
    EXPECT_EQ(chat.u.chat.source, 0);
    // The destination is handed through as given, although the session has only one player.
    EXPECT_EQ(chat.u.chat.destination, 3);
    EXPECT_EQ(std::string(chat.u.chat.text), std::string(127, 'c'));
}

// Closes the session from inside an event, as game code may.
struct ClosingGame : CounterGame {
    ClosingGame(RollbackSessionHolder* holder) : CounterGame(holder, 1), holder(holder) {}
    bool OnEvent(const RollbackEvent& event) override {
        // Recorded first, so the event is kept in the list even though the session that raised it
        // is closed next.
        CounterGame::OnEvent(event);
        holder->CloseSession();
        return true;
    }
    // Separate from the base class's own pointer, which is private and keeps the value given to
    // the constructor. It must be set before the first event, since OnEvent uses it unchecked.
    RollbackSessionHolder* holder;
};

TEST(SessionHolder, ASessionClosedInsideItsOwnCallbackLivesUntilTheCallReturns) {
    // The holder is declared after the game, so the game starts with null and gets the pointer
    // before the session is started.
    ClosingGame game(nullptr);
    RollbackSessionHolder holder;
    game.holder = &holder;
    holder.StartLocalSession(&game, false, false);
    // CloseSession runs while the session's own Idle is still on the call stack. Destroying the
    // session there would let Idle return into a freed object, so the holder has to keep it until
    // the outer call is done, and that call still answers Ok.
    EXPECT_EQ(holder.Idle(), kRollbackOk);  // the running event closes the session
    // For callers the session is gone as soon as it is closed, whenever the object itself is
    // destroyed.
    EXPECT_EQ(holder.Session(), nullptr);
    EXPECT_EQ(holder.DoPoll(), kRollbackNoSession);
    EXPECT_EQ(holder.SendChat("x", 0), kRollbackNoSession);
}

TEST(SessionHolder, RefusesASyncTestOfImpossibleShape) {
    CounterGame game(static_cast<RollbackSessionHolder*>(nullptr), 1);
    RollbackSessionHolder holder;
    // Both limits are tried from each side: the first number is refused at 0 and 5 and accepted at
    // 4, the second refused at 0 and 31 and accepted at 30.
    EXPECT_EQ(holder.StartSyncTest(&game, 0, 1, false, false), kRollbackInvalidRequest);
    EXPECT_EQ(holder.StartSyncTest(&game, 5, 1, false, false), kRollbackInvalidRequest);
    EXPECT_EQ(holder.StartSyncTest(&game, 2, 0, false, false), kRollbackInvalidRequest);
    EXPECT_EQ(holder.StartSyncTest(&game, 2, 31, false, false), kRollbackInvalidRequest);
    // A refused start leaves the holder empty, so the valid start below needs no CloseSession
    // before it.
    EXPECT_EQ(holder.Session(), nullptr);
    EXPECT_EQ(holder.StartSyncTest(&game, 4, 30, false, false), kRollbackOk);
    EXPECT_NE(holder.Session(), nullptr);
}

}  // namespace
