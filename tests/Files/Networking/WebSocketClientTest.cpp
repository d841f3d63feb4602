// ws and wss sockets: connecting through the WebSocket client to a server written apart from the
// runner (Python, standard library only) and to the runner's own ws server, framed and raw.
#include "NetTestSupport.h"

namespace {

using namespace nettest;

class WebSocketClientTest : public NetFixture {
protected:
    // Learns the port from the line the server prints: "PORT 40123" gives 40123, the text after
    // the five characters of the prefix. When no such line comes the port is 0, which a test can
    // check before it connects.
    Peer Server(const char* mode, int32_t* port) {
        std::vector<std::string> args = {"wsserver", mode};
        for (const std::string& s : SignatureArgs()) args.push_back(s);
        Peer peer = Peer::Python(args);
        std::string line;
        *port = peer.WaitLine("PORT ", &line) ? std::stoi(line.substr(5)) : 0;
        return peer;
    }
    // The asynchronous setting is shared by all sockets, so it is on only around this one call. A
    // result of 0 means just that the attempt began; the outcome comes later as an event, which
    // Succeeded looks up. A socket connected without the handshake flag is marked raw before it
    // connects.
    int32_t ConnectAsync(int32_t type, const std::string& address, int32_t port, bool handshake) {
        const int32_t id = MakeSocket(type);
        S(id)->raw = !handshake;
        Network_Settings().asyncConnect = true;
        const int r = S(id)->ConnectWrap(address.c_str(), port, handshake);
        Network_Settings().asyncConnect = false;
        EXPECT_EQ(r, 0);
        return id;
    }
    // Gives -1 while no connect event for this socket has come, so polling for a value of at least
    // 0 ends on a failure (0) as well as on a success (1).
    int Succeeded(int32_t id) const {
        for (const NetEvent& e : OfType(kNetworkAsync_NonBlockingConnect))
            if (e.N("id") == id) return static_cast<int>(e.N("succeeded"));
        return -1;
    }
    // The tests expect the count of payload bytes back, without any frame header, and -1 when the
    // socket has no connection.
    int Send(int32_t id, const std::string& bytes, bool framed, bool text) {
        return S(id)->SendWebSocket(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                    framed, text);
    }
};

TEST_F(WebSocketClientTest, AFramedWsSocketShakesHandsWithAnIndependentServerAndExchangesPackets) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    int32_t port = 0;
    Peer peer = Server("framed", &port);
    ASSERT_GT(port, 0);
    // The address names a path but no port, so the port argument has to supply it.
    const int32_t id = ConnectAsync(eSocketType_ws, "ws://127.0.0.1/game", port, true);
    ASSERT_TRUE(PollUntil([&] { return Succeeded(id) >= 0; }));
    ASSERT_EQ(Succeeded(id), 1);
    EXPECT_EQ(Send(id, "binary packet", true, false), 13);
    EXPECT_EQ(Send(id, "text packet", true, true), 11);
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Data).size() == 2; }));
    const std::vector<NetEvent> data = OfType(kNetworkAsync_Data);
    EXPECT_EQ(data[0].bytes, "binary packet");
    // A framed packet carries its kind in both directions: binary arrives as message type 1, text
    // as 2.
    EXPECT_EQ(data[0].N("message_type"), 1);
    EXPECT_EQ(data[1].bytes, "text packet");
    EXPECT_EQ(data[1].N("message_type"), 2);
    EXPECT_EQ(peer.Count("GOT binary " + Hex("binary packet")), 1);
    EXPECT_EQ(peer.Count("GOT text " + Hex("text packet")), 1);
}

TEST_F(WebSocketClientTest, ARawWsSocketSendsMessagesAsTheyAre) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    int32_t port = 0;
    Peer peer = Server("raw", &port);
    // Here the port stands in the address, which has no scheme, and the port argument is 0.
    const int32_t id = ConnectAsync(eSocketType_ws, "127.0.0.1:" + std::to_string(port), 0, false);
    ASSERT_TRUE(PollUntil([&] { return Succeeded(id) >= 0; }));
    ASSERT_EQ(Succeeded(id), 1);
    // Even unframed, the bytes travel as one WebSocket text message, as the peer's own record
    // below confirms.
    EXPECT_EQ(Send(id, "plain words", false, true), 11);
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Data).size() == 1; }));
    EXPECT_EQ(OfType(kNetworkAsync_Data)[0].bytes, "plain words");
    EXPECT_EQ(OfType(kNetworkAsync_Data)[0].N("message_type"), 2);
    EXPECT_EQ(peer.Count("GOT text " + Hex("plain words")), 1);
}

TEST_F(WebSocketClientTest, AWsSocketConnectsSynchronouslyToTheRunnersOwnWsServer) {
    const int32_t server = MakeServer(eSocketType_ws, false);
    const int32_t id = MakeSocket(eSocketType_ws);
    ASSERT_EQ(S(id)->ConnectWrap("ws://localhost", PortOf(server), true), 0);
    EXPECT_TRUE(log.Contains("Socket(" + std::to_string(id) + "): Synchronous connection completed"));
    EXPECT_EQ(Send(id, "over the runner's own", true, false), 21);
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Data).size() == 1; }));
    // Both ends live in this process and their events share one log. The first data event belongs
    // to the accepted socket, so its id is the handle for answering; the second belongs to the
    // client.
    const NetEvent got = OfType(kNetworkAsync_Data)[0];
    EXPECT_EQ(got.bytes, "over the runner's own");
    EXPECT_EQ(got.N("message_type"), 1);
    // The server's side answers through the same frames.
    const int32_t accepted = static_cast<int32_t>(got.N("id"));
    EXPECT_EQ(Send(accepted, "and back", true, true), 8);
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Data).size() == 2; }));
    EXPECT_EQ(OfType(kNetworkAsync_Data)[1].bytes, "and back");
    EXPECT_EQ(OfType(kNetworkAsync_Data)[1].N("id"), id);
    EXPECT_EQ(OfType(kNetworkAsync_Data)[1].N("message_type"), 2);
}

TEST_F(WebSocketClientTest, ARefusedUpgradeOrAnAddressThatIsNoWebSocketFailsTheConnect) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    int32_t port = 0;
    Peer peer = Server("refuse", &port);
    const int32_t id = ConnectAsync(eSocketType_ws, "ws://127.0.0.1", port, true);
    // A refused upgrade is reported through the same connect event, with 0 for success, so the
    // wait must accept either outcome.
    ASSERT_TRUE(PollUntil([&] { return Succeeded(id) >= 0; }));
    EXPECT_EQ(Succeeded(id), 0);
    EXPECT_EQ(Send(id, "nobody", true, false), -1);

    const int32_t other = MakeSocket(eSocketType_ws);
    // The logged line shows that this attempt fails on its address, so no server is needed for it.
    EXPECT_EQ(S(other)->ConnectWrap("http://127.0.0.1/", 80, true), -1);
    EXPECT_TRUE(log.Contains("Unable to parse WebSocket URL 'http://127.0.0.1/'"));
}

TEST_F(WebSocketClientTest, AWssSocketGivenAnInsecureAddressUpgradesIt) {
    Network_Settings().connectTimeoutMs = 2000;
    const int32_t id = MakeSocket(eSocketType_wss);
    // Nothing answers TLS on these ports of this machine: only the address the socket chose matters.
    EXPECT_EQ(S(id)->ConnectWrap("ws://127.0.0.1/", 0, false), -1);
    EXPECT_TRUE(log.Contains("Socket type is eSocketType_wss, but URL (ws://127.0.0.1/) is insecure - upgrading to wss://"));
    // With no port in the address and 0 as argument, the port follows the upgraded scheme: 443,
    // not the 80 of ws. A port written in the address, as in the next call, survives the upgrade.
    EXPECT_EQ(S(id)->port, 443);
    EXPECT_EQ(S(id)->ConnectWrap("ws://127.0.0.1:8080/", 0, false), -1);
    EXPECT_EQ(S(id)->port, 8080);
}

}  // namespace
