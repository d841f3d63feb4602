// The watcher session against a host endpoint the test drives on a loopback socket, with a
// clock turned by hand: nothing before the handshake, inputs handed out in order, a wait when
// the next frame has not arrived, and the loss reported when the ring was overtaken.
#include <gtest/gtest.h>

#include <vector>

#include "CounterGame.h"
#include "FakeWire.h"
#include "Files/Rollback/Lib/Backends/RollbackApi.h"
#include "Files/Rollback/Lib/Backends/WatcherBackend.h"
#include "Files/Rollback/Lib/Network/UdpProtocol.h"
#include "Host/Net/Host_Net.h"

namespace {

using rbtest::CounterGame;
using rbtest::ManualClock;

class WatcherSession : public testing::Test, public UdpTransportCallbacks {
protected:
    WatcherSession() : game(&holder, 2), holder(RollbackEnvironment{&clock, 31, nullptr}), random(32), host(clock, random) {
        transport.Open(Host_Net(), 0, &loop, this);
        EXPECT_EQ(holder.StartWatching(&game, 2, 1, 0, "127.0.0.1", transport.LocalPort()), kRollbackOk);
        RollbackAddress watcher;
        watcher.ip = 0x0100007f;
        watcher.port = static_cast<WatcherBackend*>(holder.Session())->LocalPort();
        host.Init(&transport, &loop, kRollbackWatcherHandleBase, watcher, nullptr, nullptr, 0, 0);
        host.StartSync();
    }
    void OnPeerMessage(const RollbackAddress& from, const uint8_t* message, size_t length) override {
        if (host.MatchesSender(from, message, length)) host.Deliver(message, length);
    }
    void OnRelayMessage(const RollbackAddress&, const RelayMsg&, size_t) override {}

    void Pump(int rounds = 6) {
        for (int i = 0; i < rounds; ++i) {
            loop.Service();
            holder.Idle();
        }
    }
    void Push(int from, int to) {
        for (int frame = from; frame <= to; ++frame) {
            uint8_t both[2] = {static_cast<uint8_t>(frame), static_cast<uint8_t>(frame * 3)};
            GameInput input;
            input.Init(0, frame, both, 2);
            host.PushInput(input);
        }
        Pump();
    }
    int Sync() {
        uint8_t values[2];
        int mask = -1;
        int result = holder.SyncInput(values, 2, &mask);
        if (result == kRollbackOk) {
            last[0] = values[0];
            last[1] = values[1];
        }
        return result;
    }

    ManualClock clock;
    CounterGame game;  // outlives the session
    RollbackSessionHolder holder;
    RollbackRandom random;
    PollLoop loop;
    UdpTransport transport;
    UdpProtocol host;
    uint8_t last[2] = {};
};

TEST_F(WatcherSession, NothingBeforeTheHandshakeThenEveryFrameInOrder) {
    EXPECT_EQ(Sync(), kRollbackNotSynchronized);
    Pump(12);
    ASSERT_TRUE(host.IsRunning());
    EXPECT_EQ(game.EventCodes(), (std::vector<int32_t>{kRollbackEventConnected, kRollbackEventSynchronizing,
                                                      kRollbackEventSynchronizing, kRollbackEventSynchronizing,
                                                      kRollbackEventSynchronizing, kRollbackEventSynchronized,
                                                      kRollbackEventRunning}));
    Push(0, 9);
    for (int frame = 0; frame < 10; ++frame) {
        ASSERT_EQ(Sync(), kRollbackOk) << frame;
        EXPECT_EQ(last[0], frame);
        EXPECT_EQ(last[1], frame * 3);
        holder.IncrementFrame();
    }
    EXPECT_EQ(Sync(), kRollbackPredictionBarrier);  // frame 10 has not come: the game waits
    EXPECT_EQ(host.PendingOutput(), 0u);             // the watcher acknowledged what it got

    // The game stalls while the host pushes 64 frames more: frame 10's slot holds a later frame.
    Push(10, 74);
    EXPECT_EQ(Sync(), kRollbackFailure);
}

TEST_F(WatcherSession, PlaysNoPartInTheGame) {
    uint8_t value = 1;
    EXPECT_EQ(holder.AddLocalInput(0, &value, 1), kRollbackOk);
    EXPECT_EQ(holder.AddPlayer(RollbackPlayer{}, nullptr), kRollbackUnsupported);
    EXPECT_EQ(holder.DisconnectPlayer(0), kRollbackUnsupported);
    EXPECT_EQ(holder.SetFrameDelay(2), kRollbackUnsupported);
    EXPECT_EQ(holder.StartGame(), kRollbackUnsupported);
    EXPECT_EQ(holder.GetConfirmedFrame(), -1);
}

}  // namespace
