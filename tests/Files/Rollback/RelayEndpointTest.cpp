// The relay endpoint over an in-memory wire with a clock turned by hand, the test playing the
// relay: pings before the request, reliable messages and their acknowledgements, the order of
// start, chat and preference events, game states cut into slices and put together again, and
// slices or events of a hostile relay.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeWire.h"
#include "Files/Rollback/Lib/Network/UdpRelayProtocol.h"

namespace {

using rbtest::Addr;
using rbtest::Datagram;
using rbtest::FakeWire;
using rbtest::ManualClock;

// Fixture and transport callbacks in one: a test injects datagrams as the relay, the loop hands
// them to the endpoint through OnRelayMessage, and the results are read back as datagrams on the
// wire or as events in the endpoint's queue. Time stands still unless a test moves the clock, so
// intervals are exact.
class RelayEndpoint : public testing::Test, public UdpTransportCallbacks {
protected:
    // The values 0xcafe, 77 and true come back in the request as sessionWord, clientValue and
    // prefsEnabled, which the first test checks. The endpoint gets the transport's address here,
    // while the transport is opened only in the body, before anything is polled.
    RelayEndpoint() : random(5), endpoint(clock, random, &transport, 0xcafe, Addr(9, 9000), 77, true) {
        transport.Open(wire.Open(Addr(1, 7001)), &loop, this);
        // Registration makes loop.Service() poll the endpoint too, and pings, timeouts and repeats
        // depend on that poll.
        loop.Register(&endpoint);
    }
    void OnPeerMessage(const RollbackAddress&, const uint8_t*, size_t) override {}
    void OnRelayMessage(const RollbackAddress&, const RelayMsg& message, size_t) override { endpoint.Receive(message); }

    // What the endpoint sent to the relay since the last call.
    std::vector<RelayMsg> Sent() {
        std::vector<Datagram> list = wire.SentTo(Addr(9, 9000));
        std::vector<RelayMsg> messages;
        // The wire's list keeps growing through a test, so m_read marks where the last call
        // stopped. Calling Sent() and ignoring the result is therefore the way to discard earlier
        // traffic.
        for (size_t i = m_read; i < list.size(); ++i) {
            RelayMsg msg;
            msg.Decode(list[i].bytes.data(), list[i].bytes.size());
            messages.push_back(msg);
        }
        m_read = list.size();
        return messages;
    }
    std::vector<uint8_t> Types(const std::vector<RelayMsg>& messages) {
        std::vector<uint8_t> types;
        for (const RelayMsg& m : messages) types.push_back(m.type);
        return types;
    }
    // A nonzero cut shortens the datagram after encoding, so the length field inside still claims
    // the full size. The closing Service() delivers the message and also polls the endpoint, so
    // the endpoint may already have sent its next datagram when this returns.
    void FromRelay(const RelayMsg& msg, size_t cut = 0) {
        uint8_t bytes[kRelayMaxDatagram];
        size_t length = msg.Encode(bytes, sizeof bytes);
        if (cut != 0) length = cut;
        wire.Inject(Addr(9, 9000), Addr(1, 7001), std::vector<uint8_t>(bytes, bytes + length));
        loop.Service();
    }
    std::vector<RelayEvent> Events() {
        std::vector<RelayEvent> events;
        RelayEvent event;
        while (endpoint.NextEvent(&event)) events.push_back(event);
        return events;
    }
    std::vector<int> Kinds(const std::vector<RelayEvent>& events) {
        std::vector<int> kinds;
        for (const RelayEvent& e : events) kinds.push_back(e.kind);
        return kinds;
    }
    // Answers the pings and the request until the endpoint is Answered.
    void Connect() {
        // The limit of ten rounds turns a stuck handshake into a failed assertion instead of an
        // endless loop.
        for (int i = 0; i < 10 && endpoint.CurrentState() != UdpRelayProtocol::State::AwaitingResponse; ++i) {
            loop.Service();
            if (endpoint.CurrentState() != UdpRelayProtocol::State::AwaitingPong) continue;
            RelayMsg pong(kRelayPong);
            // The clock has not moved since the ping, so the current time equals the ping's own
            // time and works as its echo, with a round trip of 0.
            pong.time = clock.now;
            FromRelay(pong);
        }
        ASSERT_EQ(endpoint.CurrentState(), UdpRelayProtocol::State::AwaitingResponse);
        RelayMsg info(kRelayResponseInfo);
        info.roomSize = 2;
        info.you = 1;
        info.joinFrame = -1;
        info.playerMask = 3;
        FromRelay(info);
        // The request repeats on each poll until acknowledged, so its id is taken from what was
        // really sent. An open request would otherwise keep turning up in the traffic a test
        // examines.
        for (const RelayMsg& m : Sent()) {
            if (m.type != kRelayRequestInfo) continue;
            RelayMsg ack(kRelayMsgAck);
            ack.ackedId = m.messageId;
            FromRelay(ack);
        }
        // Handshake leftovers are thrown away here, so a test's first Sent() and Events() show
        // only what the test itself caused.
        Sent();
        Events();
        ASSERT_EQ(endpoint.UnacknowledgedCount(), 0u);
        ASSERT_EQ(endpoint.CurrentState(), UdpRelayProtocol::State::Answered);
    }
    // Ids are distinct within a type but shared between types: chat 0 and preference 0 both get
    // 1000. The ordering test still expects both to be delivered, so a repeat has to be recognised
    // by its sequence and not by its id.
    RelayMsg Ordered(uint8_t type, uint32_t sequence) {
        RelayMsg msg(type);
        msg.sequence = sequence;
        msg.messageId = 1000 + sequence;
        return msg;
    }

    // Declaration order is construction order: the endpoint is built from the clock, the random
    // source and the transport, so these have to stand above it.
    ManualClock clock;
    FakeWire wire;
    RollbackRandom random;
    PollLoop loop;
    UdpTransport transport;
    UdpRelayProtocol endpoint;
    size_t m_read = 0;
};

TEST_F(RelayEndpoint, ThreePingsThenTheRequest) {
    loop.Service();
    std::vector<RelayMsg> sent = Sent();
    ASSERT_EQ(Types(sent), (std::vector<uint8_t>{kRelayPing}));
    EXPECT_EQ(endpoint.CurrentState(), UdpRelayProtocol::State::AwaitingPong);
    // A missing pong: after 2000 ms the count starts over.
    clock.Advance(2001);
    // This poll only drops back to Idle. The first round below finds exactly one new ping, which
    // shows that the timed-out poll sent none itself.
    loop.Service();
    EXPECT_EQ(endpoint.CurrentState(), UdpRelayProtocol::State::Idle);
    ASSERT_EQ(endpoint.SetUserToken("00112233-4455-6677-8899-aabbccddeeff"), 0);
    for (int i = 0; i < 3; ++i) {
        loop.Service();
        sent = Sent();  // the next ping goes as soon as a pong comes back
        ASSERT_EQ(Types(sent), (std::vector<uint8_t>{kRelayPing})) << i;
        RelayMsg pong(kRelayPong);
        // Echoing the ping's time and then moving the clock by 30 gives three round trips of 30
        // ms, so the average is 30. The ping that got no answer does not enter it.
        pong.time = sent.back().time;
        clock.Advance(30);
        FromRelay(pong);
    }
    EXPECT_FLOAT_EQ(endpoint.AveragePing(), 30.0f);
    sent = Sent();
    ASSERT_EQ(Types(sent), (std::vector<uint8_t>{kRelayRequestInfo}));
    EXPECT_EQ(sent[0].sessionWord, 0xcafeu);
    EXPECT_EQ(sent[0].clientValue, 77u);
    EXPECT_EQ(sent[0].prefsEnabled, 1);
    EXPECT_EQ(sent[0].averagePing, 30u);
    // The last pair of hex digits in the token text, ff, lands in the last of its 16 bytes.
    EXPECT_EQ(sent[0].userToken[15], 0xff);
    // Sent again on every poll until the relay acknowledges it.
    loop.Service();
    EXPECT_EQ(Types(Sent()), (std::vector<uint8_t>{kRelayRequestInfo}));
    RelayMsg ack(kRelayMsgAck);
    // The repeated request counts as the same message: acknowledging the first copy's id is enough
    // to stop the repeats.
    ack.ackedId = sent[0].messageId;
    FromRelay(ack);
    Sent();
    loop.Service();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(endpoint.UnacknowledgedCount(), 0u);
}

TEST_F(RelayEndpoint, AnswersCountOnlyWhileAwaitingThem) {
    RelayMsg early(kRelayResponseInfo);
    early.messageId = 55;
    early.roomSize = 2;
    FromRelay(early);
    std::vector<RelayMsg> sent = Sent();
    bool acked = false;
    // The poll may put a ping beside the acknowledgement, so the whole list is searched for id 55.
    for (const RelayMsg& m : sent) acked = acked || (m.type == kRelayMsgAck && m.ackedId == 55);
    EXPECT_TRUE(acked);  // acknowledged...
    EXPECT_TRUE(Events().empty());  // ...and otherwise ignored
    // The ignored answer must not have disturbed the handshake, which still runs from the start to
    // its end.
    Connect();
}

TEST_F(RelayEndpoint, RejectionsBecomeTheirEvents) {
    struct Case {
        uint8_t reason;
        int kind;
    };
    // Reason 9 stands for a code without an event of its own; it falls back to the same event as
    // reason 0.
    const Case cases[] = {{0, RelayEvent::kGameFull},       {2, RelayEvent::kConnectionRejected},
                          {4, RelayEvent::kNotSupportedProtocolVersion}, {6, RelayEvent::kHighLatency},
                          {9, RelayEvent::kGameFull}};
    // A rejection leaves the endpoint in Answered, where another would not be awaited, so each
    // case builds its own endpoint and wire.
    for (const Case& c : cases) {
        ManualClock clock;
        FakeWire wire;
        RollbackRandom random(1);
        PollLoop loop;
        UdpTransport transport;
        UdpRelayProtocol relay(clock, random, &transport, 1, Addr(9, 9000), 0, false);
        struct Route : UdpTransportCallbacks {
            UdpRelayProtocol* relay;
            void OnPeerMessage(const RollbackAddress&, const uint8_t*, size_t) override {}
            void OnRelayMessage(const RollbackAddress&, const RelayMsg& m, size_t) override { relay->Receive(m); }
        } route;
        // The route must point at the relay before the loop runs, because delivery goes straight
        // through this pointer.
        route.relay = &relay;
        transport.Open(wire.Open(Addr(1, 7001)), &loop, &route);
        loop.Register(&relay);
        for (int i = 0; i < 3; ++i) {
            loop.Service();
            RelayMsg pong(kRelayPong);
            pong.time = clock.now;  // the echo of the ping just sent
            // An empty datagram goes ahead of the pong; the pong behind it must still get through.
            wire.Inject(Addr(9, 9000), Addr(1, 7001), {});
            uint8_t bytes[64];
            size_t n = pong.Encode(bytes, sizeof bytes);
            wire.Inject(Addr(9, 9000), Addr(1, 7001), std::vector<uint8_t>(bytes, bytes + n));
            loop.Service();
        }
        loop.Service();
        ASSERT_EQ(relay.CurrentState(), UdpRelayProtocol::State::AwaitingResponse);
        RelayMsg rejected(kRelayConnectionRejected);
        rejected.reason = c.reason;
        std::memset(rejected.text, 'r', sizeof rejected.text);  // no terminating zero
        uint8_t bytes[kRelayMaxDatagram];
        size_t n = rejected.Encode(bytes, sizeof bytes);
        wire.Inject(Addr(9, 9000), Addr(1, 7001), std::vector<uint8_t>(bytes, bytes + n));
        loop.Service();
        RelayEvent event;
        ASSERT_TRUE(relay.NextEvent(&event)) << static_cast<int>(c.reason);
        EXPECT_EQ(event.kind, c.kind) << static_cast<int>(c.reason);
        if (c.kind == RelayEvent::kNotSupportedProtocolVersion) {
            EXPECT_EQ(event.value, 4);
            // The unterminated text arrives as 255 characters and a terminating zero, so reading
            // it as a C string stays within the event.
            EXPECT_EQ(std::string(event.text), std::string(255, 'r'));
        }
        EXPECT_EQ(relay.CurrentState(), UdpRelayProtocol::State::Answered);
    }
}

TEST_F(RelayEndpoint, StartChatAndPreferencesKeepTheRelaysOrder) {
    Connect();
    RelayMsg chat1 = Ordered(kRelayChatMsg, 1);
    std::strcpy(chat1.content, "second");
    RelayMsg chat0 = Ordered(kRelayChatMsg, 0);
    std::strcpy(chat0.content, "first");
    // Chat 1 is held because chat 0 is still due; the arrival of 0 then releases both in one go.
    FromRelay(chat1);
    EXPECT_TRUE(Events().empty());
    FromRelay(chat0);
    std::vector<RelayEvent> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_STREQ(events[0].content, "first");
    EXPECT_STREQ(events[1].content, "second");
    FromRelay(chat0);  // a repeat
    EXPECT_TRUE(Events().empty());

    // The start waits for the preferences before it (they share a counter).
    FromRelay(Ordered(kRelayStartGame, 3));
    FromRelay(Ordered(kRelayPlayerPrefs, 0));
    FromRelay(Ordered(kRelayPlayerPrefs, 2));
    EXPECT_EQ(Kinds(Events()), (std::vector<int>{RelayEvent::kPlayerPrefs}));
    // A chat whose turn has come waits behind the lower preference that waits for its own.
    FromRelay(Ordered(kRelayChatMsg, 2));
    EXPECT_TRUE(Events().empty());
    FromRelay(Ordered(kRelayPlayerPrefs, 1));
    // Preference 1 closes the gap: 1 and 2 pass and bring the shared counter to 3, the chat held
    // at 2 follows, and the start at 3 comes last.
    EXPECT_EQ(Kinds(Events()), (std::vector<int>{RelayEvent::kPlayerPrefs, RelayEvent::kPlayerPrefs,
                                                 RelayEvent::kChatMsg, RelayEvent::kStartGame}));
}

TEST_F(RelayEndpoint, PreferencesCarryAtMost800Bytes) {
    Connect();
    RelayMsg prefs = Ordered(kRelayPlayerPrefs, 0);
    prefs.player = 1;
    // The message claims 900 bytes, but the event is limited to 800. Marking byte 799 shows that
    // the last byte kept is the real one.
    prefs.length = 900;
    prefs.data[799] = 0x77;
    FromRelay(prefs);
    std::vector<RelayEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.size(), 800u);
    EXPECT_EQ(events[0].data[799], 0x77);
    // Cut inside its data: dropped.
    RelayMsg cut = Ordered(kRelayPlayerPrefs, 1);
    cut.length = 300;
    FromRelay(cut, 100);
    EXPECT_TRUE(Events().empty());
}

TEST_F(RelayEndpoint, GameStatesGoInSlicesAndComeBackWhole) {
    Connect();
    std::vector<uint8_t> state(2500);
    // The pattern repeats after 256 bytes, which does not divide 1000, so the slices begin with
    // different values (0, 200 and 144). Slices joined in the wrong order would fail the
    // comparison below.
    for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<uint8_t>(i * 13);
    // The slices are on the wire when the call returns, without a poll: 2500 bytes make 1000, 1000
    // and 500.
    EXPECT_TRUE(endpoint.SendGameState(40, 3, state.data(), 2500));
    std::vector<RelayMsg> slices = Sent();
    ASSERT_EQ(slices.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slices[i].type, kRelayStateResponse);
        EXPECT_EQ(slices[i].sliceIndex, i);
        EXPECT_EQ(slices[i].sliceCount, 3);
        EXPECT_EQ(slices[i].frame, 40u);
        EXPECT_EQ(slices[i].generation, 3u);
        EXPECT_EQ(slices[i].isCompressed, 1);
    }
    EXPECT_EQ(slices[0].length, 1000u);
    EXPECT_EQ(slices[2].length, 500u);

    for (int index : {2, 0}) FromRelay(slices[index]);
    EXPECT_TRUE(Events().empty());
    // With slices 2 and 0 present, counting this repeat as a third would complete the state with
    // its middle missing.
    FromRelay(slices[0]);  // a repeat
    FromRelay(slices[1]);
    std::vector<RelayEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RelayEvent::kGameState);
    EXPECT_EQ(events[0].frame, 40);
    EXPECT_EQ(events[0].generation, 3);
    EXPECT_EQ(events[0].data, state);
    FromRelay(slices[1]);  // the state is done: its slices raise nothing more
    EXPECT_TRUE(Events().empty());

    // More than 255 slices are not sent at all.
    std::vector<uint8_t> huge(256 * 1000);
    Sent();
    EXPECT_FALSE(endpoint.SendGameState(41, 3, huge.data(), static_cast<int>(huge.size())));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(RelayEndpoint, SlicesOfAHostileRelayAreDropped) {
    Connect();
    auto slice = [](uint8_t index, uint8_t count, uint32_t length, uint32_t frame) {
        RelayMsg msg(kRelayStateResponse);
        msg.sliceIndex = index;
        msg.sliceCount = count;
        msg.length = length;
        msg.frame = frame;
        msg.isCompressed = 1;
        std::memset(msg.data, 0xab, sizeof msg.data);
        return msg;
    };
    // The slices with a count of 1 would complete a state at once if accepted, so an empty event
    // list shows that they were refused.
    FromRelay(slice(3, 2, 10, 50));     // index past the count
    FromRelay(slice(0, 0, 10, 50));     // no slices at all
    FromRelay(slice(0, 1, 1200, 50));   // longer than a slice
    FromRelay(slice(0, 2, 600, 50));    // a first slice shorter than a slice
    FromRelay(slice(0, 1, 0, 50));      // empty
    FromRelay(slice(0, 1, 900, 50), 400);  // its data cut short
    EXPECT_TRUE(Events().empty());
    // A state being assembled is not mixed with another frame's slices or another count.
    FromRelay(slice(0, 2, 1000, 60));
    FromRelay(slice(1, 2, 10, 61));
    FromRelay(slice(1, 3, 10, 60));
    EXPECT_TRUE(Events().empty());
    FromRelay(slice(1, 2, 10, 60));
    std::vector<RelayEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.size(), 1010u);
}

TEST_F(RelayEndpoint, EventsWaitingForAMissingOneAreBounded) {
    Connect();
    // Sequence 0 is missing, so nothing can be delivered and the events pile up to the limit of
    // 256. Delivery needs an unbroken run, so those kept are 1 to 256, and the 144 from 257 to 400
    // are lost.
    for (uint32_t s = 1; s <= 400; ++s) FromRelay(Ordered(kRelayChatMsg, s));
    EXPECT_TRUE(Events().empty());
    FromRelay(Ordered(kRelayChatMsg, 0));
    EXPECT_EQ(Events().size(), 257u);  // 0 and the 256 kept
}

TEST_F(RelayEndpoint, ChatLeavesAtMostEvery100Milliseconds) {
    Connect();
    endpoint.SendChat("one", 1);
    endpoint.SendChat("two", 1);
    // The first chat leaves inside SendChat itself, with no poll between; the second stays queued.
    std::vector<RelayMsg> sent = Sent();
    ASSERT_EQ(Types(sent), (std::vector<uint8_t>{kRelayChatMsg}));
    EXPECT_STREQ(sent[0].content, "one");
    EXPECT_EQ(sent[0].src, 0xffffffffu);
    clock.Advance(99);
    loop.Service();
    for (const RelayMsg& m : Sent()) EXPECT_NE(m.type, kRelayChatMsg);
    // This makes exactly 100 ms since the first chat left, which is enough; at 99 it was not.
    clock.Advance(1);
    loop.Service();
    sent = Sent();
    int chats = 0;
    for (const RelayMsg& m : sent) {
        if (m.type != kRelayChatMsg) continue;
        chats++;
        EXPECT_STREQ(m.content, "one");  // the first again: the second waits for its ack
    }
    EXPECT_EQ(chats, 1);
    RelayMsg ack(kRelayMsgAck);
    ack.ackedId = sent.back().messageId;
    for (const RelayMsg& m : sent)
        if (m.type == kRelayChatMsg) ack.ackedId = m.messageId;
    // The clock has not moved since the repeat, so the acknowledgement alone does not release the
    // second chat. It also needs the 100 ms that follow, counted from the last chat sent.
    FromRelay(ack);
    clock.Advance(100);
    loop.Service();
    bool second = false;
    for (const RelayMsg& m : Sent()) second = second || (m.type == kRelayChatMsg && std::strcmp(m.content, "two") == 0);
    EXPECT_TRUE(second);
}

}  // namespace
