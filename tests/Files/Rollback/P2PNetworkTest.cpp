// Whole games over loopback UDP: two peer-to-peer sessions through the relay written in Python
// (peers/relay.py) reach the same states frame by frame, with emulated delay and reordering of
// their messages; a watcher follows one of them; and a relay that mixes cut, forged, replayed
// and nonsensical datagrams into the traffic, and a stranger who sends to the sessions' ports,
// change nothing of the game. The games run on the real clock, but every wait is for a
// condition with a generous deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CounterGame.h"
#include "Files/Rollback/Lib/Backends/P2PBackend.h"
#include "Files/Rollback/Lib/Backends/RollbackApi.h"
#include "Files/Rollback/Lib/Backends/WatcherBackend.h"
#include "Host/Net/Host_Net.h"
#include "Host/Process/Host_Process.h"
#include "PythonPeer.h"

namespace {

using rbtest::CounterGame;
using rbtest::PythonPeer;

const char* const kToken = "00112233-4455-6677-8899-aabbccddeeff";
constexpr uint32_t kLoopback = 0x0100007f;  // 127.0.0.1 in network byte order

// The emulated network of the peer endpoints, for one test.
struct NetworkEmulation {
    NetworkEmulation(int delayMs, int outOfOrderPercent) {
        Host_Process_SetEnv("rollback_network_delay", std::to_string(delayMs).c_str());
        Host_Process_SetEnv("rollback_oop_percent", std::to_string(outOfOrderPercent).c_str());
    }
    ~NetworkEmulation() {
        Host_Process_UnsetEnv("rollback_network_delay");
        Host_Process_UnsetEnv("rollback_oop_percent");
    }
};

uint8_t InputOf(int frame, int player) { return static_cast<uint8_t>((frame / 4) * 29 + player * 71 + frame % 3); }

struct Player {
    explicit Player(uint64_t seed) : game(&holder, 2), holder(RollbackEnvironment{nullptr, seed, nullptr}) {}

    void Join(uint32_t sessionWord, int relayPort) {
        ASSERT_EQ(holder.StartSession(&game, 1, sessionWord, "127.0.0.1", static_cast<uint16_t>(relayPort), 9, kToken,
                                      false, false),
                  kRollbackOk);
        // A loaded machine may stall a process for seconds: only a vanished peer may end the game.
        holder.SetDisconnectTimeout(600000);
        holder.SetDisconnectNotifyStart(300000);
        holder.EnableChecksumReports(true);
    }
    P2PBackend& Session() { return *static_cast<P2PBackend*>(holder.Session()); }
    bool Running() const { return game.CountEvents(kRollbackEventRunning) > 0; }
    // One frame of the runner: poll, then the local input and the simulation when the session takes it.
    void Frame() {
        holder.Idle();
        if (!Running()) return;
        if (local < 0) {
            for (const RollbackEvent& e : game.events)
                if (e.code == kRollbackEventPlayerInfo) local = e.u.playerInfo.localPlayer;
        }
        uint8_t value = InputOf(game.state.frame, local);
        if (holder.AddLocalInput(local, &value, 1) == kRollbackOk) game.Step();
    }
    int Confirmed() { return holder.GetConfirmedFrame(); }

    CounterGame game;  // outlives the session, which frees its states through it
    RollbackSessionHolder holder;
    int local = -1;
};

// Runs the frames of everyone until the condition holds; false at the deadline.
template <typename Step, typename Done>
bool RunUntil(Step step, Done done, int seconds = 120) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Every frame both games have confirmed (and simulated) ended in the same state.
void ExpectSameHistory(const CounterGame& a, const CounterGame& b, int lastFrame) {
    lastFrame = std::min({lastFrame, a.state.frame, b.state.frame});
    int compared = 0;
    for (int frame = 1; frame <= lastFrame; ++frame) {
        auto x = a.history.find(frame), y = b.history.find(frame);
        if (x == a.history.end() || y == b.history.end()) continue;
        EXPECT_EQ(x->second, y->second) << "frame " << frame;
        compared++;
    }
    EXPECT_GE(compared, lastFrame - 1);
}

// The relay's record of checksum reports: frame -> checksum per player.
std::map<int, std::map<int, uint32_t>> ReadChecksums(const std::string& path) {
    std::map<int, std::map<int, uint32_t>> reports;
    std::ifstream file(path);
    int player = 0, frame = 0;
    uint32_t checksum = 0;
    while (file >> player >> frame >> checksum) reports[frame][player] = checksum;
    return reports;
}

class P2PNetwork : public testing::Test {
protected:
    void SetUp() override {
        m_checksums = (std::filesystem::temp_directory_path() /
                       ("rb-checksums-" + std::to_string(Host_Process_Id()) + "-" +
                        testing::UnitTest::GetInstance()->current_test_info()->name()))
                          .string();
        std::filesystem::remove(m_checksums);
    }
    void TearDown() override { std::filesystem::remove(m_checksums); }

    std::string m_checksums;
};

TEST_F(P2PNetwork, TwoPeersWithDelayAndReorderingAgreeFrameByFrame) {
    NetworkEmulation emulation(20, 10);
    PythonPeer relay("relay.py", {"2", "--checksums", m_checksums});
    ASSERT_GT(relay.Port(), 0);
    Player a(101), b(202);
    a.Join(0x5eed, relay.Port());
    b.Join(0x5eed, relay.Port());
    ASSERT_TRUE(RunUntil(
        [&] {
            a.Frame();
            b.Frame();
        },
        [&] { return a.game.state.frame >= 300 && b.game.state.frame >= 300 && a.Confirmed() >= 280 && b.Confirmed() >= 280; }))
        << "frames " << a.game.state.frame << " and " << b.game.state.frame;

    EXPECT_EQ(a.local + b.local, 1);  // one seat each
    ExpectSameHistory(a.game, b.game, std::min(a.Confirmed(), b.Confirmed()));
    // The emulated network made predictions fail, and the rollbacks repaired them.
    EXPECT_GT(a.Session().SyncState().FramesRolledBack() + b.Session().SyncState().FramesRolledBack(), 0);

    int compared = 0;
    for (const auto& [frame, byPlayer] : ReadChecksums(m_checksums)) {
        if (byPlayer.size() != 2) continue;
        EXPECT_EQ(byPlayer.at(0), byPlayer.at(1)) << "frame " << frame;
        compared++;
    }
    EXPECT_GE(compared, 8);
}

TEST_F(P2PNetwork, AWatcherFollowsTheHostsConfirmedInputs) {
    PythonPeer relay("relay.py", {"2"});
    ASSERT_GT(relay.Port(), 0);
    Player a(303), b(404);
    // Without a session word the endpoints know their peers by address, as a watcher needs.
    a.Join(0, relay.Port());
    b.Join(0, relay.Port());

    CounterGame watcherGame(static_cast<RollbackSessionHolder*>(nullptr), 2);
    RollbackSessionHolder watcher(RollbackEnvironment{nullptr, 505, nullptr});
    watcherGame = CounterGame(&watcher, 2);
    ASSERT_EQ(watcher.StartWatching(&watcherGame, 2, 1, 0, "127.0.0.1", a.Session().LocalPort()), kRollbackOk);
    auto* backend = static_cast<WatcherBackend*>(watcher.Session());
    RollbackPlayer seat;
    seat.type = kRollbackPlayerWatcher;
    seat.address = kLoopback;
    seat.port = backend->LocalPort();
    ASSERT_EQ(a.holder.AddPlayer(seat, nullptr), kRollbackOk);

    ASSERT_TRUE(RunUntil(
        [&] {
            a.Frame();
            b.Frame();
            watcher.Idle();
            while (watcherGame.Step()) {
            }
        },
        [&] { return watcherGame.state.frame >= 200; }))
        << "the watcher reached frame " << watcherGame.state.frame;
    EXPECT_EQ(watcherGame.CountEvents(kRollbackEventRunning), 1);
    // Everything the watcher simulated was confirmed: the host's final states, frame by frame.
    ExpectSameHistory(watcherGame, a.game, watcherGame.state.frame);
    ExpectSameHistory(a.game, b.game, std::min(a.Confirmed(), b.Confirmed()));
}

// Collects the library's log lines that report a dropped or refused datagram.
struct DropCounter {
    DropCounter() { Rollback_SetLogSink(&DropCounter::Line, this); }
    ~DropCounter() { Rollback_SetLogSink(nullptr, nullptr); }
    static void Line(void* user, const char* line) {
        auto* self = static_cast<DropCounter*>(user);
        std::string text = line;
        for (const char* word : {"Dropping", "rejecting", "out of order", "Ignoring"}) {
            if (text.find(word) != std::string::npos) {
                self->count++;
                break;
            }
        }
    }
    int count = 0;
};

TEST_F(P2PNetwork, AHostileRelayAndAStrangerChangeNothing) {
    DropCounter drops;
    PythonPeer relay("relay.py", {"2", "--hostile", "17", "--checksums", m_checksums});
    ASSERT_GT(relay.Port(), 0);
    Player a(606), b(707);
    a.Join(0x600d, relay.Port());
    b.Join(0x600d, relay.Port());

    // A stranger who knows where the sessions listen: relay messages ending the game, noise.
    int stranger = Host_Net().Open(NetSocketKind::Datagram);
    ASSERT_GE(stranger, 0);
    Host_Net().SetOption(stranger, NetOption::V6Only, 0);
    NetAddress any;
    any.family = NetAddress::kIPv6;
    Host_Net().Bind(stranger, any);
    RelayMsg end(kRelayEndGame);
    std::strcpy(end.text, "stranger");
    uint8_t endBytes[kRelayMaxDatagram];
    size_t endLength = end.Encode(endBytes, sizeof endBytes);
    int sentByStranger = 0;
    auto strangerSends = [&](Player& p) {
        NetAddress to;
        to.family = NetAddress::kIPv4;
        std::memcpy(to.bytes, &kLoopback, 4);
        to.port = p.Session().LocalPort();
        Host_Net().SendTo(stranger, endBytes, endLength, to);
        uint8_t noise[40];
        for (int i = 0; i < 40; ++i) noise[i] = static_cast<uint8_t>(i * 37 + sentByStranger);
        Host_Net().SendTo(stranger, noise, 1 + sentByStranger % 40, to);
        sentByStranger++;
    };

    ASSERT_TRUE(RunUntil(
        [&] {
            a.Frame();
            b.Frame();
            if (a.Running() && b.Running() && a.game.state.frame % 10 == 0) {
                strangerSends(a);
                strangerSends(b);
            }
        },
        [&] { return a.game.state.frame >= 300 && b.game.state.frame >= 300 && a.Confirmed() >= 280 && b.Confirmed() >= 280; }))
        << "frames " << a.game.state.frame << " and " << b.game.state.frame;
    Host_Net().Close(stranger);

    ExpectSameHistory(a.game, b.game, std::min(a.Confirmed(), b.Confirmed()));
    EXPECT_EQ(a.game.CountEvents(kRollbackEventGameEnded), 0);
    EXPECT_EQ(b.game.CountEvents(kRollbackEventGameEnded), 0);
    EXPECT_EQ(a.game.CountEvents(kRollbackEventDisconnected), 0);
    EXPECT_GT(sentByStranger, 0);
    EXPECT_GT(drops.count, 50);
    for (const auto& [frame, byPlayer] : ReadChecksums(m_checksums)) {
        if (byPlayer.size() != 2) continue;
        EXPECT_EQ(byPlayer.at(0), byPlayer.at(1)) << "frame " << frame;
    }
}

}  // namespace
