// The UDP transport on real loopback sockets: relay datagrams told from peer datagrams by their
// magic, datagrams too long for the buffer dropped, a socket that could not bind, and the
// address texts of the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Rollback/Lib/Network/AddressParse.h"
#include "Files/Rollback/Lib/Network/RelayMsg.h"
#include "Files/Rollback/Lib/Network/UdpTransport.h"
#include "Files/Rollback/Lib/RollbackSupport.h"
#include "Host/Net/Host_Net.h"
#include "Host/Net/Host_NetFake.h"
#include "ScriptedRelay.h"

namespace {

using rbtest::ScriptedRelay;

// Keeps what the transport delivers so that a test can check it after Service() has returned. Peer
// datagrams are copied whole; relay messages leave only their type and the length of the datagram
// that carried them. Both callbacks overwrite sender, so it holds the address of the last datagram
// delivered, whichever kind it was.
struct Recorder : UdpTransportCallbacks {
    void OnPeerMessage(const RollbackAddress& from, const uint8_t* message, size_t length) override {
        peer.emplace_back(message, message + length);
        sender = from;
    }
    void OnRelayMessage(const RollbackAddress& from, const RelayMsg& message, size_t length) override {
        relayTypes.push_back(message.type);
        relayLengths.push_back(length);
        sender = from;
    }
    std::vector<std::vector<uint8_t>> peer;
    std::vector<int> relayTypes;
    std::vector<size_t> relayLengths;
    RollbackAddress sender;
};

NetAddress LoopbackTo(uint16_t port) { return NetAddress_V4(127, 0, 0, 1, port); }

TEST(UdpTransport, SortsDatagramsByTheRelayMagic) {
    PollLoop loop;
    UdpTransport transport;
    Recorder recorder;
    // Port 0 lets the system pick a free port. LocalPort() then tells which one, and the sends
    // below need it, hence the ASSERT before going on.
    transport.Open(Host_Net(), 0, &loop, &recorder);
    ASSERT_NE(transport.LocalPort(), 0);
    ScriptedRelay other;  // a socket to send from
    auto send = [&](const std::string& text) {
        other.SendRaw(std::vector<uint8_t>(text.begin(), text.end()), LoopbackTo(transport.LocalPort()));
    };
    send("hlvrelay");                         // exactly the magic: a relay message of type 0
    send("hlvrela");                          // shorter: a peer datagram
    send("hlvrelax");                         // another magic: a peer datagram
    // The length 12 must be given because the text holds a zero byte: built from the plain
    // literal, the string would end after 10 bytes. The byte 9 at offset 11 is the type, and four
    // zero bytes fill the datagram up to 16.
    send(std::string("hlvrelay\x01\x08\x00\x09", 12) + std::string(4, '\0'));  // an end-game header
    EXPECT_FALSE(loop.Service());  // the transport never finishes
    EXPECT_EQ(recorder.relayTypes, (std::vector<int>{kRelayNone, kRelayEndGame}));
    EXPECT_EQ(recorder.relayLengths, (std::vector<size_t>{8, 16}));
    ASSERT_EQ(recorder.peer.size(), 2u);
    EXPECT_EQ(std::string(recorder.peer[0].begin(), recorder.peer[0].end()), "hlvrela");
    EXPECT_EQ(recorder.sender.port, other.Port());
    EXPECT_EQ(recorder.sender.Text(), "127.0.0.1");
    EXPECT_EQ(transport.PacketsReceived(), 4u);
    // Both kinds count, and a datagram counts with its full length: 8 + 7 + 8 + 16 = 39 bytes in
    // four packets.
    EXPECT_EQ(transport.BytesReceived(), 8u + 7u + 8u + 16u);
}

TEST(UdpTransport, DatagramsLongerThanTheBufferAreDroppedAndTheRestDelivered) {
    PollLoop loop;
    UdpTransport transport;
    Recorder recorder;
    transport.Open(Host_Net(), 0, &loop, &recorder);
    ScriptedRelay other;
    // The datagram that is one byte too long goes first, so the arrival of the second shows that a
    // drop does not end the reading of the socket. 1200 bytes is the longest that still fits.
    other.SendRaw(std::vector<uint8_t>(1201, 0x11), LoopbackTo(transport.LocalPort()));
    other.SendRaw(std::vector<uint8_t>(1200, 0x22), LoopbackTo(transport.LocalPort()));
    loop.Service();
    ASSERT_EQ(recorder.peer.size(), 1u);
    EXPECT_EQ(recorder.peer[0].size(), 1200u);
    EXPECT_EQ(recorder.peer[0][0], 0x22);
}

TEST(UdpTransport, ASocketThatCouldNotBindLeavesTheTransportAliveButMute) {
    ScriptedRelay holder;  // holds the port
    PollLoop loop;
    UdpTransport transport;
    Recorder recorder;
    // The port is already bound by holder, so this bind fails, and LocalPort() answers 0 instead
    // of the port asked for.
    transport.Open(Host_Net(), holder.Port(), &loop, &recorder);
    EXPECT_EQ(transport.LocalPort(), 0);
    RollbackAddress to;
    // The first octet sits in the lowest byte: 0x7f is 127, followed by 0, 0 and 1.
    to.ip = 0x0100007f;
    to.port = holder.Port();
    uint8_t bytes[4] = {1, 2, 3, 4};
    // Aimed at the socket that holds the port, so Drain() would show the four bytes if they had
    // left.
    transport.SendTo(bytes, 4, 0, to);
    EXPECT_EQ(transport.PacketsSent(), 1u);  // counted, though nothing left
    EXPECT_TRUE(holder.Drain().empty());
    loop.Service();
    EXPECT_TRUE(recorder.peer.empty());
}

TEST(AddressText, HostAndPort) {
    FakeNet net;
    net.SetAnswer("relay.test", {NetAddress_V4(10, 1, 2, 3)});
    net.SetAnswer("v6only.test", {NetAddress_V6(std::vector<uint8_t>(16, 1).data())});
    net.SetAnswer("nowhere.test", {}, -2);
    struct Case {
        const char* text;
        bool parsed;
        const char* address;
        uint16_t port;
    };
    // Address and port are compared for the rows that parse; the others leave them blank. The port
    // range is tried at both ends, 0 and 65535. Cut to 16 bits, 70000 would have passed as 4464,
    // and the twenty nines do not fit 64 bits either.
    const Case cases[] = {
        {"10.0.0.5:7000", true, "10.0.0.5", 7000},
        {"relay.test:65535", true, "10.1.2.3", 65535},
        {"relay.test:0", true, "10.1.2.3", 0},
        {"10.0.0.5:70000", false, "", 0},   // not cut to 16 bits
        {"10.0.0.5:99999999999999999999", false, "", 0},
        {"a:b:7000", false, "", 0},         // two colons
        {"10.0.0.5", false, "", 0},         // no port
        {"10.0.0.5:", false, "", 0},
        {"10.0.0.5:-1", false, "", 0},
        {"nowhere.test:7000", false, "", 0},
        {"v6only.test:7000", false, "", 0},  // no IPv4 address
    };
    for (const Case& c : cases) {
        uint32_t ip = 0;
        uint16_t port = 0;
        EXPECT_EQ(Rollback_ParseAddress(net, c.text, &ip, &port), c.parsed) << c.text;
        if (!c.parsed) continue;
        RollbackAddress address;
        address.ip = ip;
        EXPECT_EQ(address.Text(), c.address) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(AddressText, HostAlone) {
    FakeNet net;
    net.SetAnswer("relay.test", {NetAddress_V4(10, 1, 2, 3)});
    net.SetAnswer("nowhere.test", {}, -2);
    uint32_t ip = 0;
    EXPECT_TRUE(Rollback_ParseHost(net, "192.168.4.20", &ip));
    RollbackAddress address;
    address.ip = ip;
    EXPECT_EQ(address.Text(), "192.168.4.20");
    EXPECT_TRUE(Rollback_ParseHost(net, "relay.test", &ip));
    EXPECT_FALSE(Rollback_ParseHost(net, "", &ip));
    EXPECT_FALSE(Rollback_ParseHost(net, nullptr, &ip));

    std::vector<std::string> lines;
    Rollback_SetLogSink([](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
                        &lines);
    EXPECT_FALSE(Rollback_ParseHost(net, "nowhere.test", &ip));
    // The sink holds the address of lines, a local of this test, so it must be taken out before
    // the test returns.
    Rollback_SetLogSink(nullptr, nullptr);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed getting address info for: nowhere.test. Error code: -2\n"),
              lines.end());
}

}  // namespace
