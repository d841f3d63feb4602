// UDP sockets and servers, reliable datagrams, broadcast and link-local multicast. The reliable
// datagrams the tests write themselves are built from the header's description, their check
// value by zlib, so the runner's own writer is not the only reference.
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <zlib.h>

#include "Host/Net/Host_NetFake.h"
#include "Platform/Timing.h"

namespace {

using namespace nettest;

// A plain UDP socket of the test's own on the IPv4 loopback.
class RawUdp {
public:
    RawUdp() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, so the system picks a free one; getsockname then
        // tells which.
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~RawUdp() { close(m_fd); }
    int Port() const { return m_port; }
    // Sends from the bound descriptor, so the receiver sees Port() as the sender's port. The log
    // lines checked in the tests contain that port.
    void SendTo(int port, const std::string& bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Every datagram waiting now.
    std::vector<std::string> Drain() const {
        std::vector<std::string> got;
        // Larger than the biggest UDP datagram, so recv cannot cut one short.
        char buffer[70000];
        for (;;) {
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // Only a negative result ends the loop. An empty datagram gives 0 and is kept as an
            // empty string.
            if (n < 0) break;
            got.emplace_back(buffer, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

std::string U32(uint32_t v) {
    std::string s(4, '\0');
    Net_WriteU32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}

// The caller must make sure that four bytes exist from the offset on; nothing is checked here.
uint32_t ReadU32(const std::string& s, size_t at) { return Net_ReadU32(reinterpret_cast<const uint8_t*>(s.data()) + at); }

// A reliable datagram: the check value is the CRC-32 of the rest without its final inversion.
std::string Reliable(uint32_t kind, const std::string& rest) {
    const std::string body = U32(kind) + rest;
    // zlib's crc32 ends by inverting all bits, and the XOR with all ones undoes that. The kind is
    // part of the checked bytes, and the finished datagram is check value, kind, rest. For kind 1
    // the rest starts with the packet id, so its payload begins at byte 12.
    const uint32_t check = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                       static_cast<uInt>(body.size()))) ^ 0xFFFFFFFFu;
    return U32(check) + body;
}

// Adds UDP helpers to the network fixture. Sockets are bound to port 0 and their port is asked
// from the host, so tests can run side by side without agreeing on ports.
class DatagramTest : public NetFixture {
protected:
    // A udp socket of the table bound to a port of its own on every address.
    int32_t BoundUdp(bool reliable = false) {
        const int32_t id = MakeSocket(eSocketType_udp);
        EXPECT_EQ(S(id)->Bind(Net_AnyAddress(0)), 0);
        S(id)->reliable = reliable;
        return id;
    }
    int32_t PortOfSocket(int32_t id) {
        NetAddress local;
        Host_Net().LocalAddress(S(id)->handle, &local);
        return local.port;
    }
    // Framed sends on an ordinary socket count the 12 header bytes in their answer, while on a
    // reliable socket the answer is the payload size alone. Unframed sends carry the bytes as they
    // are.
    int Send(int32_t id, int32_t port, const std::string& bytes, bool framed) {
        return Network_SendUDP(id, "127.0.0.1", port, reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<int32_t>(bytes.size()), framed);
    }
    // Looks through the events collected so far and keeps their order, so the result grows as
    // polling goes on and can be compared as a whole.
    std::vector<std::string> DataOf(int32_t id) const {
        std::vector<std::string> out;
        for (const NetEvent& e : OfType(kNetworkAsync_Data))
            if (e.N("id") == id) out.push_back(e.bytes);
        return out;
    }
    // Polls for a while of real time and then a few more times.
    void Settle() {
        // Twenty rounds of 2 ms give loopback traffic at least 40 ms of real time. A manual clock
        // does not help with this, because delivery by the system does not follow it.
        for (int i = 0; i < 20; ++i) {
            Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

TEST_F(DatagramTest, AUdpServerDeliversEachDatagramWithItsSenderStrippingOnlyAValidHeader) {
    const int32_t server = MakeServer(eSocketType_udp, false);
    // (A datagram server records each sender's port in its listening socket.)
    const int32_t serverPort = PortOf(server);
    const int32_t client = BoundUdp();
    const int32_t clientPort = PortOfSocket(client);
    // 6 bytes of payload and 12 of header make 18.
    EXPECT_EQ(Send(client, serverPort, "framed", true), 18);
    EXPECT_EQ(Send(client, serverPort, "plain", false), 5);
    // An empty datagram answers 0 and yields no data event, so four sends give three events. The
    // send after it shows that the server goes on reading.
    EXPECT_EQ(Send(client, serverPort, "", false), 0);
    EXPECT_EQ(Send(client, serverPort, "after the empty one", false), 19);
    ASSERT_TRUE(PollUntil([&] { return DataOf(server).size() == 3; }));
    EXPECT_EQ(DataOf(server), (std::vector<std::string>{"framed", "plain", "after the empty one"}));
    const NetEvent e = OfType(kNetworkAsync_Data)[0];
    EXPECT_EQ(e.T("ip"), "127.0.0.1");
    EXPECT_EQ(e.N("port"), clientPort);
    EXPECT_FALSE(e.Has("message_type"));
    // A udp socket of the table receives the same way.
    EXPECT_EQ(Send(server, clientPort, "back", true), 16);
    ASSERT_TRUE(PollUntil([&] { return DataOf(client).size() == 1; }));
    EXPECT_EQ(DataOf(client)[0], "back");
    EXPECT_EQ(OfType(kNetworkAsync_Data).back().N("port"), serverPort);
}

TEST_F(DatagramTest, ADatagramLargerThanTheReceiveBufferGrowsItInSteps) {
    const int32_t server = MakeServer(eSocketType_udp, false);
    // Both receive buffers are made far too small on purpose, so that the datagram can only arrive
    // whole if they grow.
    g_SocketTable[server].server->receiveBuffer.resize(1000);
    const int32_t socket = BoundUdp();
    S(socket)->AllocReceiveBuffer(1000);
    const int32_t sender = BoundUdp();
    std::string big(65000, '\0');
    // A changing byte pattern makes a stretch left at zero show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    EXPECT_EQ(Send(sender, PortOf(server), big, false), 65000);
    EXPECT_EQ(Send(sender, PortOfSocket(socket), big, false), 65000);
    ASSERT_TRUE(PollUntil([&] { return DataOf(server).size() == 1 && DataOf(socket).size() == 1; }));
    // Compared inside EXPECT_TRUE so that a failure does not print 65000 bytes.
    EXPECT_TRUE(DataOf(server)[0] == big);
    EXPECT_TRUE(DataOf(socket)[0] == big);
    // Growth goes by 32768 at a time: 1000 becomes 33768, still less than 65000, and then 66536,
    // which is enough.
    EXPECT_EQ(g_SocketTable[server].server->receiveBuffer.size(), 1000u + 2 * 32768);
    EXPECT_EQ(S(socket)->receiveBuffer.size(), 1000u + 2 * 32768);
}

TEST_F(DatagramTest, ReliableDatagramsArriveOnceAndAreAcknowledged) {
    TimingManualClock clock(1000000, 0);
    // The manual clock counts in microseconds and moves only when told to, so acknowledgements and
    // resends happen when the test wants them. It lives on the stack and must be taken out again
    // before the test returns.
    Timing_SetClock(&clock);
    const int32_t a = BoundUdp(true);
    const int32_t b = BoundUdp(true);
    EXPECT_EQ(Send(a, PortOfSocket(b), "first", true), 5);
    EXPECT_EQ(Send(a, PortOfSocket(b), "second", true), 6);
    // A reliable datagram stays pending until its acknowledgement comes in. With the clock
    // standing still, both are still waiting.
    EXPECT_EQ(Rely_PendingCount(), 2u);
    ASSERT_TRUE(PollUntil([&] { return DataOf(b).size() == 2; }));
    EXPECT_EQ(DataOf(b), (std::vector<std::string>{"first", "second"}));
    // The acknowledgement leaves after a second and releases both.
    clock.Advance(1100000);
    ASSERT_TRUE(PollUntil([&] { return Rely_PendingCount() == 0; }));
    // Raw datagrams of a reliable socket carry no header and wait for nothing.
    const int32_t plain = BoundUdp();
    EXPECT_EQ(Send(a, PortOfSocket(plain), "raw", false), 3);
    EXPECT_EQ(Rely_PendingCount(), 0u);
    ASSERT_TRUE(PollUntil([&] { return DataOf(plain).size() == 1; }));
    EXPECT_EQ(DataOf(plain)[0], "raw");
    Timing_SetClock(nullptr);
}

TEST_F(DatagramTest, DamagedShortAndRepeatedDatagramsAreDroppedWithALogLine) {
    TimingManualClock clock(1000000, 0);
    Timing_SetClock(&clock);
    const int32_t target = BoundUdp(true);
    const int port = PortOfSocket(target);
    RawUdp peer;
    std::string good = Reliable(1, U32(77) + "payload");
    std::string damaged = good;
    // Byte 14 is the third byte of the payload. It is changed after the check value was worked
    // out, so the two no longer agree.
    damaged[14] ^= 0x20;
    peer.SendTo(port, damaged);
    peer.SendTo(port, "abc");                                  // shorter than any header
    peer.SendTo(port, Reliable(1, "xy"));                     // kind 1 without its id
    // The list announces five ids, which would take 20 bytes, but only two bytes follow.
    peer.SendTo(port, Reliable(2, U32(5) + "zz"));            // an acknowledgement list cut short
    peer.SendTo(port, Reliable(9, U32(1)));                   // no such kind
    peer.SendTo(port, good);
    peer.SendTo(port, good);                                   // the same id again
    peer.SendTo(port, Reliable(0, "unreliable"));            // kind 0: delivered, never acknowledged
    ASSERT_TRUE(PollUntil([&] { return DataOf(target).size() == 2; }));
    // Both good datagrams have arrived by now. The extra polling gives a wrongly accepted one time
    // to show up as a third event.
    Settle();
    EXPECT_EQ(DataOf(target), (std::vector<std::string>{"payload", "unreliable"}));
    EXPECT_EQ(CountLines("RELY: crc on incoming packet from 127.0.0.1:" + std::to_string(peer.Port()) +
                         " does not match, discarding!"),
              1);
    // The three are "abc", kind 1 without its id, and the cut acknowledgement list.
    EXPECT_EQ(CountLines("is too short for its header"), 3);
    EXPECT_EQ(CountLines("(unknown type).  discarding!"), 1);
    EXPECT_EQ(CountLines("Already received packet 77 from 127.0.0.1:" + std::to_string(peer.Port())), 1);
    // Both copies of 77 are acknowledged (the sender may have missed the first acknowledgement);
    // the acknowledgement is one datagram of kind 2.
    clock.Advance(1100000);
    std::vector<std::string> acks;
    ASSERT_TRUE(PollUntil([&] {
        for (std::string& d : peer.Drain()) acks.push_back(d);
        return !acks.empty();
    }));
    ASSERT_EQ(acks.size(), 1u);
    const std::string& ack = acks[0];
    // 12 bytes come before the ids: the check value, the kind and one more word. Two ids of 4
    // bytes follow, at 12 and 16.
    ASSERT_EQ(ack.size(), 12u + 8u);
    // The check value is worked out again with zlib over kind 2 and everything from byte 8 on,
    // then compared with the first four bytes received.
    EXPECT_EQ(ack.substr(0, 4), Reliable(2, ack.substr(8)).substr(0, 4));
    EXPECT_EQ(ReadU32(ack, 4), 2u);
    EXPECT_EQ(ReadU32(ack, 12), 77u);
    EXPECT_EQ(ReadU32(ack, 16), 77u);
    Timing_SetClock(nullptr);
}

TEST_F(DatagramTest, AcknowledgementsAreNeverAcknowledgedSoTrafficStops) {
    TimingManualClock clock(1000000, 0);
    Timing_SetClock(&clock);
    const int32_t target = BoundUdp(true);
    RawUdp peer;
    peer.SendTo(PortOfSocket(target), Reliable(1, U32(5) + "hello"));
    ASSERT_TRUE(PollUntil([&] { return DataOf(target).size() == 1; }));
    clock.Advance(1100000);
    std::vector<std::string> got;
    ASSERT_TRUE(PollUntil([&] {
        for (std::string& d : peer.Drain()) got.push_back(d);
        return !got.empty();
    }));
    // The peer never acknowledges the acknowledgement; nothing more is ever sent to it.
    for (int second = 0; second < 40; ++second) {
        clock.Advance(1000000);
        Poll();
    }
    Settle();
    for (std::string& d : peer.Drain()) got.push_back(d);
    // The one datagram is the acknowledgement itself. It is not held as pending either, or the
    // count below would not be 0.
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(Rely_PendingCount(), 0u);
    Timing_SetClock(nullptr);
}

TEST_F(DatagramTest, AnUnacknowledgedDatagramIsResentOnePerPollAndThenGivenUp) {
    TimingManualClock clock(1000000, 0);
    Timing_SetClock(&clock);
    const int32_t sender = BoundUdp(true);
    RawUdp silent;
    for (int i = 0; i < 3; ++i) {
        const std::string payload = "p" + std::to_string(i);
        EXPECT_EQ(Network_SendUDP(sender, "127.0.0.1", silent.Port(), reinterpret_cast<const uint8_t*>(payload.data()),
                                  2, true),
                  2);
    }
    // The clock does not move here, so however often this polls, only the three first sends go
    // out.
    Settle();
    EXPECT_EQ(silent.Drain().size(), 3u);
    // 3.1 seconds take all three packets past their resend wait at once.
    clock.Advance(3100000);
    Poll();
    Settle();
    // One resend per poll at most: the first packet went again, and waits at the end.
    std::vector<std::string> again = silent.Drain();
    // Settle polls many more times after the single Poll, so anything from one to all three
    // packets may have gone again.
    EXPECT_GE(again.size(), 1u);
    EXPECT_LE(again.size(), 3u);
    if (!again.empty()) {
        // Skips check value, kind and id to reach the payload. The oldest packet has to be the
        // first one resent.
        EXPECT_EQ(again[0].substr(12), "p0");
    }
    // Sent too often without an answer, each is given up.
    for (int i = 0; i < 40; ++i) {
        clock.Advance(3100000);
        // With one resend per poll, four polls a round are enough to serve three packets.
        for (int k = 0; k < 4; ++k) Poll();
    }
    EXPECT_EQ(Rely_PendingCount(), 0u);
    EXPECT_EQ(CountLines("without an acknowledgement, giving up!"), 3);
    Settle();
    size_t total = 3 + again.size() + silent.Drain().size();
    // The first send counts towards the limit: each packet leaves kRelyMaxSends times in all, the
    // first three and the early resends included.
    EXPECT_EQ(total, static_cast<size_t>(3 * kRelyMaxSends));
    Timing_SetClock(nullptr);
}

TEST_F(DatagramTest, AFullRingOfReceivedIdsIsAcknowledgedAtOnce) {
    TimingManualClock clock(1000000, 0);
    Timing_SetClock(&clock);
    const int32_t target = BoundUdp(true);
    RawUdp peer;
    // 254 different ids, sent while the clock stands still, so a timer cannot be what releases the
    // acknowledgement.
    for (uint32_t id = 1; id <= 254; ++id) peer.SendTo(PortOfSocket(target), Reliable(1, U32(id) + "x"));
    std::vector<std::string> acks;
    ASSERT_TRUE(PollUntil([&] {
        for (std::string& d : peer.Drain()) acks.push_back(d);
        return !acks.empty();
    }));
    // No time passed: the 254th made the acknowledgement leave.
    ASSERT_EQ(acks[0].size(), 12u + 254u * 4u);
    EXPECT_EQ(ReadU32(acks[0], 12), 1u);
    EXPECT_EQ(ReadU32(acks[0], 12 + 253 * 4), 254u);
    EXPECT_EQ(DataOf(target).size(), 254u);
    Timing_SetClock(nullptr);
}

// Puts a fake network under the datagram fixture, with two link-local interfaces of index 3 and 5.
// It records what would leave the loopback, so broadcasts and multicasts can be checked without
// sending them to a real network.
class BroadcastTest : public DatagramTest {
protected:
    void SetUp() override {
        DatagramTest::SetUp();
        Host_Net_Install(&net);
        static const uint8_t kLinkLocal[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
        net.SetInterfaces({{3, NetAddress_V6(kLinkLocal, 0, 3), true, false},
                           {5, NetAddress_V6(kLinkLocal, 0, 5), true, false}});
        // The change is reported by hand and then polled once, so the runner knows the fake
        // interfaces before a test starts.
        NetSys_OnInterfaceChange();
        Poll();
    }
    void TearDown() override {
        // The base closes its sockets first, while the fake network they were made on is still
        // installed; only then is it taken out.
        DatagramTest::TearDown();
        Host_Net_Install(nullptr);
    }
    FakeNet net;
};

// The text leaves out the scope, so two multicast copies look the same here and the tests compare
// their scope separately.
std::string Where(const NetAddress& a) {
    char text[80];
    NetSys_AddressToText(a, text, sizeof text);
    return std::string(text) + ":" + std::to_string(a.port);
}

TEST_F(BroadcastTest, ABroadcastGoesToEveryIPv4HostAndWithMulticastToEachLinkLocalInterface) {
    const int32_t id = BoundUdp();
    const std::string hello = "anyone?";
    // Success is 0, not the number of bytes sent.
    EXPECT_EQ(S(id)->Broadcast(6510, reinterpret_cast<const uint8_t*>(hello.data()), 7), 0);
    ASSERT_EQ(net.SentOffLoopback().size(), 1u);
    EXPECT_EQ(Where(net.SentOffLoopback()[0].to), "255.255.255.255:6510");
    S(id)->SetMulticast(true);
    EXPECT_EQ(S(id)->Broadcast(6510, reinterpret_cast<const uint8_t*>(hello.data()), 7), 0);
    const std::vector<FakeNet::Sent> sent = net.SentOffLoopback();
    // The record keeps growing: one broadcast from the first call, then a broadcast and one
    // multicast for each of the two interfaces, 1 + 3 = 4. The multicast copies are therefore at 2
    // and 3.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(Where(sent[2].to), "ff02::1:6510");
    EXPECT_EQ(sent[2].to.scope, 3u);
    EXPECT_EQ(sent[3].to.scope, 5u);
    EXPECT_EQ(std::string(sent[3].bytes.begin(), sent[3].bytes.end()), hello);

    // When broadcasts cannot be switched on, the multicast copies still leave.
    const int32_t other = BoundUdp();
    net.FailOption(NetOption::Broadcast, EACCES);
    S(other)->SetMulticast(true);
    // The failed broadcast decides the answer, -1, although both multicast copies leave. That
    // takes the record from 4 to 6.
    EXPECT_EQ(S(other)->Broadcast(6510, reinterpret_cast<const uint8_t*>(hello.data()), 7), -1);
    EXPECT_TRUE(log.Contains("Error setting SO_BROADCAST option"));
    EXPECT_EQ(net.SentOffLoopback().size(), 6u);
}

TEST_F(BroadcastTest, MulticastJoinsFollowTheInterfacesAndAreLeftWhenTurnedOff) {
    const int32_t id = BoundUdp();
    S(id)->SetMulticast(true);
    // Groups are remembered by interface index, one join for each link-local interface.
    EXPECT_EQ(S(id)->joinedGroups, (std::set<uint32_t>{3, 5}));
    static const uint8_t kLinkLocal[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09};
    // Interface 3 goes, 5 stays and 8 is new, so the update should leave one group and join one,
    // without joining 5 again.
    net.SetInterfaces({{5, NetAddress_V6(kLinkLocal, 0, 5), true, false},
                       {8, NetAddress_V6(kLinkLocal, 0, 8), true, false}});
    net.RaiseInterfaceChange();
    // The system's change reports are looked at a few times a second.
    EXPECT_TRUE(PollUntil([&] { return S(id)->joinedGroups == std::set<uint32_t>{5, 8}; }));
    S(id)->SetMulticast(false);
    EXPECT_TRUE(S(id)->joinedGroups.empty());
    int joins = 0, leaves = 0;
    // Joins are 3, 5 and 8. Leaves are 3 when its interface went, then 5 and 8 when multicast was
    // turned off. Equal counts mean that no membership is left behind.
    for (const FakeNet::Membership& m : net.Memberships()) (m.join ? joins : leaves) += 1;
    EXPECT_EQ(joins, 3);
    EXPECT_EQ(leaves, 3);
}

}  // namespace
