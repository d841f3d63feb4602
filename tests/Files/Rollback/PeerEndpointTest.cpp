// The peer endpoint over an in-memory wire with a clock turned by hand: the handshake, the
// sequence window, inputs with their acknowledgements and generations, silence and its
// notices, the wait the endpoint suggests, and datagrams of a hostile peer (forged, cut short,
// replayed, out of range), which must leave the endpoint as it was.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeWire.h"
#include "Files/Rollback/Lib/InputCodec.h"
#include "Files/Rollback/Lib/Network/UdpProtocol.h"

namespace {

using rbtest::Addr;
using rbtest::Datagram;
using rbtest::FakeWire;
using rbtest::ManualClock;

struct Side : UdpTransportCallbacks {
    Side(FakeWire& wire, ManualClock& clock, RollbackAddress self, RollbackAddress peer, int queue, uint64_t seed)
        : random(seed), endpoint(clock, random), self(self) {
        transport.Open(wire.Open(self), &loop, this);
        endpoint.Init(&transport, &loop, queue, peer, status, joinFrames, 0, 1);
    }
    void OnPeerMessage(const RollbackAddress& from, const uint8_t* message, size_t length) override {
        if (endpoint.MatchesSender(from, message, length)) endpoint.Deliver(message, length);
        else unmatched++;
    }
    void OnRelayMessage(const RollbackAddress&, const RelayMsg&, size_t) override {}
    std::vector<UdpProtocolEvent> Events() {
        std::vector<UdpProtocolEvent> events;
        UdpProtocolEvent event;
        while (endpoint.NextEvent(&event)) events.push_back(event);
        return events;
    }

    RollbackRandom random;
    PollLoop loop;
    UdpTransport transport;
    UdpProtocol endpoint;
    ConnectStatus status[4];
    int joinFrames[4] = {};
    RollbackAddress self;
    int unmatched = 0;
};

std::vector<UdpProtocolEvent::Type> Types(const std::vector<UdpProtocolEvent>& events) {
    std::vector<UdpProtocolEvent::Type> types;
    for (const auto& e : events) types.push_back(e.type);
    return types;
}

GameInput In(int generation, int frame, uint8_t value) {
    GameInput input;
    input.Init(generation, frame, &value, 1);
    return input;
}

class PeerEndpoint : public testing::Test {
protected:
    PeerEndpoint() : a(wire, clock, Addr(1, 7001), Addr(2, 7002), 1, 11), b(wire, clock, Addr(2, 7002), Addr(1, 7001), 0, 22) {}

    void Pump(int rounds = 4) {
        for (int i = 0; i < rounds; ++i) {
            a.loop.Service();
            b.loop.Service();
        }
    }
    void Handshake() {
        a.endpoint.StartSync();
        b.endpoint.StartSync();
        Pump(12);
        ASSERT_TRUE(a.endpoint.IsRunning());
        ASSERT_TRUE(b.endpoint.IsRunning());
        a.Events();
        b.Events();
    }
    // The header of the last datagram B sent to A: B's magic and its sequence.
    UdpMsg LastFromB() {
        std::vector<Datagram> list = wire.SentTo(a.self);
        UdpMsg msg;
        EXPECT_TRUE(msg.Decode(list.back().bytes.data(), list.back().bytes.size()));
        return msg;
    }
    // A datagram as B would send it, with the given sequence, straight into A.
    void InjectFromB(UdpMsg msg, uint16_t sequence) {
        msg.magic = LastFromB().magic;
        msg.sequence = sequence;
        uint8_t bytes[kUdpMsgMaxSize];
        int size = msg.Encode(bytes);
        InjectRaw(std::vector<uint8_t>(bytes, bytes + size));
    }
    void InjectRaw(std::vector<uint8_t> bytes, RollbackAddress from = Addr(2, 7002)) {
        wire.Inject(from, a.self, std::move(bytes));
        a.loop.Service();
    }
    // An input message of B carrying the inputs from startFrame on (deltas from zero).
    UdpMsg InputMessage(int generation, int startFrame, const std::vector<uint8_t>& values) {
        UdpMsg msg(kUdpMsgInput);
        msg.input.generation = generation;
        msg.input.startFrame = startFrame;
        msg.input.inputSize = 1;
        msg.ackFrame = -1;
        msg.ackGeneration = -1;
        BitWriter writer(msg.input.bits, kMaxCompressedBits - 1);
        GameInput reference = In(generation, startFrame - 1, 0);
        for (size_t i = 0; i < values.size(); ++i) {
            GameInput current = In(generation, startFrame + static_cast<int>(i), values[i]);
            EncodeInput(current, reference, &writer);
            reference = current;
        }
        msg.input.numBits = static_cast<uint16_t>(writer.Offset());
        return msg;
    }

    ManualClock clock;
    FakeWire wire;
    Side a, b;
};

TEST_F(PeerEndpoint, FiveRoundTripsSynchronise) {
    a.endpoint.StartSync();
    b.endpoint.StartSync();
    Pump(12);
    std::vector<UdpProtocolEvent> events = a.Events();
    using T = UdpProtocolEvent;
    EXPECT_EQ(Types(events), (std::vector<T::Type>{T::Connected, T::Synchronizing, T::Synchronizing, T::Synchronizing,
                                                  T::Synchronizing, T::Synchronized}));
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(events[i].count, i);
        EXPECT_EQ(events[i].total, 5);
    }
    EXPECT_TRUE(a.endpoint.IsRunning());
    EXPECT_TRUE(a.endpoint.IsConnected());
}

TEST_F(PeerEndpoint, SyncRepliesWithTheWrongValueDoNotCount) {
    a.endpoint.StartSync();
    UdpMsg reply(kUdpMsgSyncReply);
    reply.magic = 0x4242;
    reply.random = 0x10000;  // never a request's value: requests carry 16 bits
    uint8_t bytes[32];
    int size = reply.Encode(bytes);
    InjectRaw(std::vector<uint8_t>(bytes, bytes + size));
    InjectRaw(std::vector<uint8_t>(bytes, bytes + size));
    EXPECT_TRUE(a.Events().empty());
    EXPECT_EQ(a.endpoint.CurrentState(), UdpProtocol::State::Syncing);
}

TEST_F(PeerEndpoint, UnsyncedAndSilentPeersAreRetriedEveryTwoSeconds) {
    wire.dropping = true;
    a.endpoint.StartSync();
    size_t sent = wire.SentTo(b.self).size();
    clock.Advance(2000);
    a.loop.Service();
    EXPECT_EQ(wire.SentTo(b.self).size(), sent);
    clock.Advance(1);
    a.loop.Service();
    EXPECT_EQ(wire.SentTo(b.self).size(), sent + 1);
}

TEST_F(PeerEndpoint, SequenceWindowTakesHalfTheRangeAheadAndNothingBehind) {
    Handshake();
    uint16_t last = LastFromB().sequence;
    auto report = [](int8_t rate) {
        UdpMsg msg(kUdpMsgQualityReport);
        msg.frameRate = rate;
        return msg;
    };
    InjectFromB(report(11), static_cast<uint16_t>(last + 0x8000));  // exactly half: taken
    EXPECT_EQ(a.endpoint.RemoteFrameRate(), 11);
    last = static_cast<uint16_t>(last + 0x8000);
    InjectFromB(report(12), static_cast<uint16_t>(last + 0x8001));  // past half: dropped
    EXPECT_EQ(a.endpoint.RemoteFrameRate(), 11);
    InjectFromB(report(13), static_cast<uint16_t>(last - 1));  // behind: dropped
    EXPECT_EQ(a.endpoint.RemoteFrameRate(), 11);
    InjectFromB(report(14), last);  // a repeat of the last: taken
    EXPECT_EQ(a.endpoint.RemoteFrameRate(), 14);
    InjectFromB(report(15), 0xffff);
    InjectFromB(report(16), 0x0000);  // the wrap
    EXPECT_EQ(a.endpoint.RemoteFrameRate(), 16);
}

TEST_F(PeerEndpoint, ForgedDatagramsAreDropped) {
    Handshake();
    uint16_t next = static_cast<uint16_t>(LastFromB().sequence + 1);
    UdpMsg report(kUdpMsgQualityReport);
    report.frameRate = 33;
    report.magic = static_cast<uint16_t>(LastFromB().magic ^ 0x0101);  // another magic
    report.sequence = next;
    uint8_t bytes[kUdpMsgMaxSize];
    int size = report.Encode(bytes);
    InjectRaw(std::vector<uint8_t>(bytes, bytes + size));
    EXPECT_EQ(a.endpoint.RemoteFrameRate(), 60);

    // The right magic from another address never reaches the endpoint.
    report.magic = LastFromB().magic;
    size = report.Encode(bytes);
    InjectRaw(std::vector<uint8_t>(bytes, bytes + size), Addr(3, 7002));
    EXPECT_EQ(a.unmatched, 1);
    EXPECT_EQ(a.endpoint.RemoteFrameRate(), 60);

    // Cut short: the header alone of a quality report.
    InjectRaw(std::vector<uint8_t>(bytes, bytes + 12));
    InjectRaw(std::vector<uint8_t>(bytes, bytes + 3));
    EXPECT_EQ(a.endpoint.RemoteFrameRate(), 60);
    InjectRaw(std::vector<uint8_t>(bytes, bytes + size));
    EXPECT_EQ(a.endpoint.RemoteFrameRate(), 33);

    // Quality replies echoing times A never sent give no round trip; a true echo does.
    next = static_cast<uint16_t>(LastFromB().sequence + 1);
    UdpMsg reply(kUdpMsgQualityReply);
    for (uint32_t ping : {clock.now + 1, clock.now - 70000, clock.now + 0x80000000u}) {
        reply.ping = ping;
        InjectFromB(reply, next++);
        EXPECT_EQ(a.endpoint.RoundTripMs(), 0) << ping;
    }
    reply.ping = clock.now - 40;
    InjectFromB(reply, next++);
    EXPECT_EQ(a.endpoint.RoundTripMs(), 40);
}

TEST_F(PeerEndpoint, InputsBecomeEventsAndRepeatsAreSkipped) {
    Handshake();
    uint16_t seq = static_cast<uint16_t>(LastFromB().sequence + 1);
    InjectFromB(InputMessage(0, 0, {1, 2}), seq++);
    std::vector<UdpProtocolEvent> events = a.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].input.frame, 0);
    EXPECT_EQ(events[1].input.frame, 1);
    EXPECT_EQ(events[1].input.bits[0], 2);
    // The same frames again with one more: only the new one.
    InjectFromB(InputMessage(0, 0, {1, 2, 3}), seq++);
    events = a.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].input.frame, 2);
    EXPECT_EQ(events[0].input.bits[0], 3);
    // A new generation starts over from zero bits at its first frame.
    InjectFromB(InputMessage(50, 50, {7}), seq++);
    events = a.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].input.generation, 50);
    EXPECT_EQ(events[0].input.frame, 50);
    EXPECT_EQ(events[0].input.bits[0], 7);
}

TEST_F(PeerEndpoint, HostileInputMessagesLeaveTheEndpointAsItWas) {
    Handshake();
    uint16_t seq = static_cast<uint16_t>(LastFromB().sequence + 1);
    InjectFromB(InputMessage(0, 0, {1, 2}), seq++);
    a.Events();

    UdpMsg gap = InputMessage(0, 5, {9});  // frame 5 after frame 1
    UdpMsg wide = InputMessage(0, 2, {9});
    wide.input.inputSize = 31;
    UdpMsg other = InputMessage(0, 2, {9});
    other.input.inputSize = 2;  // not the session's input size
    UdpMsg negative = InputMessage(-3, 2, {9});
    UdpMsg badIndex(kUdpMsgInput);  // mode 0 naming bit 12 of a 1-byte input
    badIndex.input.startFrame = 2;
    badIndex.input.inputSize = 1;
    {
        BitWriter writer(badIndex.input.bits, 64);
        writer.Write(1, 1);
        writer.Write(0, 2);
        writer.Write(1, 1);
        writer.Write(12, 4);
        writer.Write(1, 1);
        writer.Write(0, 1);
        badIndex.input.numBits = static_cast<uint16_t>(writer.Offset());
    }
    UdpMsg cut = InputMessage(0, 2, {9, 10});
    cut.input.numBits = static_cast<uint16_t>(cut.input.numBits - 1);  // the last delta is cut
    for (UdpMsg* msg : {&gap, &wide, &other, &negative, &badIndex, &cut}) {
        InjectFromB(*msg, seq++);
        EXPECT_TRUE(a.Events().empty());
        EXPECT_EQ(a.endpoint.LastReceivedInput().frame, 1);
        EXPECT_EQ(a.endpoint.LastReceivedInput().bits[0], 2);
    }
    // A datagram that claims more bits than it carries is refused before it is read.
    UdpMsg claim = InputMessage(0, 2, {9});
    claim.magic = LastFromB().magic;
    claim.sequence = seq++;
    uint8_t bytes[kUdpMsgMaxSize];
    int size = claim.Encode(bytes);
    bytes[60] = 0xff;
    bytes[61] = 0x0f;  // 4095 bits, but only a few bytes follow
    InjectRaw(std::vector<uint8_t>(bytes, bytes + size));
    EXPECT_TRUE(a.Events().empty());
    // The honest next frame still gets through.
    InjectFromB(InputMessage(0, 2, {9}), seq++);
    EXPECT_EQ(a.Events().size(), 1u);
}

TEST_F(PeerEndpoint, AcknowledgementsTrimThePendingOutput) {
    Handshake();
    for (int f = 0; f <= 5; ++f) a.endpoint.PushInput(In(1, f, 1));
    for (int f = 6; f <= 12; ++f) a.endpoint.PushInput(In(2, f, 2));
    EXPECT_EQ(a.endpoint.PendingOutput(), 13u);
    UdpMsg ack(kUdpMsgInputAck);
    ack.ackGeneration = 2;
    ack.ackFrame = 10;
    InjectFromB(ack, static_cast<uint16_t>(LastFromB().sequence + 1));
    EXPECT_EQ(a.endpoint.PendingOutput(), 2u);
}

TEST_F(PeerEndpoint, InputsReachThePeerAsDeltasAndAnEmptyMessageCarriesTheAcks) {
    Handshake();
    a.endpoint.PushInput(In(0, 0, 5));
    a.endpoint.PushInput(In(0, 1, 5));  // unchanged: one bit of its own
    Pump(2);
    std::vector<UdpProtocolEvent> events = b.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].input.bits[0], 5);
    EXPECT_EQ(events[1].input.bits[0], 5);
    EXPECT_EQ(events[1].input.frame, 1);
    // B's messages acknowledge A's frames; A's pending output empties.
    clock.Advance(201);
    Pump(2);
    EXPECT_EQ(a.endpoint.PendingOutput(), 0u);
    // With nothing pending A still sends an input message: no bits, only acks and status.
    clock.Advance(201);
    size_t before = wire.SentTo(b.self).size();
    a.loop.Service();
    std::vector<Datagram> list = wire.SentTo(b.self);
    bool emptyInput = false;
    for (size_t i = before; i < list.size(); ++i) {
        UdpMsg msg;
        ASSERT_TRUE(msg.Decode(list[i].bytes.data(), list[i].bytes.size()));
        if (msg.type == kUdpMsgInput && msg.input.numBits == 0) emptyInput = true;
    }
    EXPECT_TRUE(emptyInput);
}

TEST_F(PeerEndpoint, SilenceIsNoticedOnceThenResumedOrDisconnected) {
    Handshake();
    a.endpoint.SetSilenceTimeout(5000);
    a.endpoint.SetSilenceNotice(750);
    clock.Advance(751);
    a.loop.Service();
    a.loop.Service();
    std::vector<UdpProtocolEvent> events = a.Events();
    ASSERT_EQ(Types(events), (std::vector<UdpProtocolEvent::Type>{UdpProtocolEvent::NetworkInterrupted}));
    EXPECT_EQ(events[0].disconnectTimeout, 4250);
    Pump(2);  // B speaks again
    EXPECT_EQ(Types(a.Events()), (std::vector<UdpProtocolEvent::Type>{UdpProtocolEvent::NetworkResumed}));

    wire.dropping = true;
    clock.Advance(5001);
    a.loop.Service();
    a.loop.Service();
    EXPECT_EQ(Types(a.Events()), (std::vector<UdpProtocolEvent::Type>{UdpProtocolEvent::NetworkInterrupted,
                                                                     UdpProtocolEvent::Disconnected}));
}

TEST_F(PeerEndpoint, DisconnectedEndpointStopsSendingAfterFiveSeconds) {
    Handshake();
    a.endpoint.Disconnect();
    EXPECT_FALSE(a.endpoint.IsConnected());
    clock.Advance(5000);
    a.loop.Service();
    EXPECT_TRUE(a.endpoint.HasTransport());
    clock.Advance(1);
    a.loop.Service();
    EXPECT_FALSE(a.endpoint.HasTransport());
    // Sync requests are refused while disconnected.
    EXPECT_FALSE(a.endpoint.MatchesSender(b.self, nullptr, 0));
}

TEST_F(PeerEndpoint, SuggestedWaitIsTheRoundedAverageAdvantage) {
    Handshake();
    // B's inputs up to frame 0 arrive now; A's advantage at frame f is then f (no time passed,
    // no round trip measured yet).
    uint16_t seq = static_cast<uint16_t>(LastFromB().sequence + 1);
    InjectFromB(InputMessage(0, 0, {1}), seq);
    auto fill = [&](int slotsHigh, int high) {
        for (int i = 0; i < 40; ++i) {
            a.endpoint.UpdateFrameAdvantage(i < slotsHigh ? high : 0, 0);
            a.endpoint.PushInput(In(0, i, 0));
        }
    };
    fill(16, 6);  // 96 / 40 = 2.4
    EXPECT_EQ(a.endpoint.SuggestedWaitFrames(), 0);
    fill(26, 4);  // 104 / 40 = 2.6
    EXPECT_EQ(a.endpoint.SuggestedWaitFrames(), 3);
    fill(40, 12);
    EXPECT_EQ(a.endpoint.SuggestedWaitFrames(), 9);
}

TEST_F(PeerEndpoint, APeerThatNeverAcknowledgesIsDisconnectedNotHoarded) {
    Handshake();
    wire.dropping = true;
    for (int f = 0; f < static_cast<int>(kMaxPendingOutput) + 10; ++f) a.endpoint.PushInput(In(0, f, 0));
    EXPECT_EQ(a.endpoint.PendingOutput(), kMaxPendingOutput);
    EXPECT_EQ(Types(a.Events()), (std::vector<UdpProtocolEvent::Type>{UdpProtocolEvent::Disconnected}));
}

}  // namespace
