// The runner's ws servers against a WebSocket client written apart from it (Python, standard
// library only): the upgrade, framed and raw messages, fragments, pings, and frames past the limit.
#include "NetTestSupport.h"

namespace {

using namespace nettest;

// Runs a ws server in the test process and a scripted Python client beside it, then compares what
// the two sides saw. Each test makes a server, starts a client in one mode and waits for a line of
// its output with a callback that polls the network. The checks then read the client's printed
// lines, the recorded network events and the log. The message tests also send received data back
// from that callback, so one exchange covers both directions.
class WebSocketServerTest : public NetFixture {
protected:
    // The port is looked up from the server, so the server has to be made first. The signature
    // arguments follow the mode because the script reads its arguments by position.
    Peer Client(int32_t server, const char* mode) {
        std::vector<std::string> args = {"ws", "127.0.0.1", std::to_string(PortOf(server)), mode};
        for (const std::string& s : SignatureArgs()) args.push_back(s);
        return Peer::Python(args);
    }
    // Each data event's bytes go back to where they came from, as the built-ins would send them.
    std::function<void()> Echo(bool framed) {
        return [this, framed] {
            Poll();
            const std::vector<NetEvent> data = OfType(kNetworkAsync_Data);
            // OfType returns the whole history, so m_echoed remembers how many events were
            // answered. After three messages it is 3, and a poll that brings nothing new sends
            // nothing; a restart from 0 would send old messages again.
            for (; m_echoed < data.size(); ++m_echoed) {
                const NetEvent& e = data[m_echoed];
                xqSocket* s = S(static_cast<int32_t>(e.N("id")));
                // The last argument keeps the kind of message: message_type 2 is text and goes
                // back as text, while 1 goes back as binary.
                s->SendWebSocket(reinterpret_cast<const uint8_t*>(e.bytes.data()), static_cast<int32_t>(e.bytes.size()),
                                 framed, e.N("message_type") == 2);
            }
        };
    }
    size_t m_echoed = 0;
};

TEST_F(WebSocketServerTest, AFramedServerShakesHandsInMessagesAndCarriesPacketsBothWays) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    const int32_t server = MakeServer(eSocketType_ws, false);
    ASSERT_GE(server, 0);
    Peer peer = Client(server, "framed");
    ASSERT_TRUE(peer.WaitLine("DONE", nullptr, std::chrono::seconds(60), Echo(true)));
    EXPECT_EQ(peer.Count("GOT "), 3);
    EXPECT_EQ(peer.Count("GOT " + Hex("packet 0")), 1);
    EXPECT_EQ(peer.Count("GOT " + Hex("text packet")), 1);
    EXPECT_TRUE(log.Contains("WebSocket handshake completed, switching to WS protocol."));
    ASSERT_EQ(OfType(kNetworkAsync_Connect).size(), 1u);
    const std::vector<NetEvent> data = OfType(kNetworkAsync_Data);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].bytes, "packet 0");
    EXPECT_EQ(data[0].N("message_type"), 1);
    EXPECT_EQ(data[2].bytes, "text packet");
    EXPECT_EQ(data[2].N("message_type"), 2);
    // The client may print DONE before its close has been polled here, so the disconnect is waited
    // for.
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Disconnect).size() == 1; }));
}

TEST_F(WebSocketServerTest, ARawServerTakesARequestInPiecesFragmentsAndPings) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    const int32_t server = MakeServer(eSocketType_ws, true);
    Peer peer = Client(server, "raw");
    ASSERT_TRUE(peer.WaitLine("DONE", nullptr, std::chrono::seconds(60), Echo(false)));
    EXPECT_EQ(peer.Count("PONG " + Hex("are you there")), 1);
    EXPECT_EQ(peer.Count("GOT text " + Hex("hello text")), 1);
    EXPECT_EQ(peer.Count("GOT binary " + Hex("fragmented")), 1);
    ASSERT_EQ(OfType(kNetworkAsync_Connect).size(), 1u);
    const std::vector<NetEvent> data = OfType(kNetworkAsync_Data);
    // Two events, not more: the ping got its pong without becoming data, and the fragments arrive
    // joined as one message.
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].bytes, "hello text");
    EXPECT_EQ(data[0].N("message_type"), 2);
    EXPECT_EQ(data[1].bytes, "fragmented");
    EXPECT_EQ(data[1].N("message_type"), 1);
}

TEST_F(WebSocketServerTest, AFramePastTheLimitClosesTheConnectionWithStatus1009) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    const int32_t server = MakeServer(eSocketType_ws, true);
    Peer peer = Client(server, "huge");
    // Nothing is echoed here, as the oversized frame must never become a data event.
    ASSERT_TRUE(peer.WaitLine("CLOSED", nullptr, std::chrono::seconds(60), [&] { Poll(); }));
    EXPECT_EQ(peer.Count("CLOSE 1009"), 1);
    EXPECT_TRUE(log.Contains("is over the limit of"));
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Disconnect).size() == 1; }));
    EXPECT_TRUE(OfType(kNetworkAsync_Data).empty());
    EXPECT_EQ(g_SocketTable[server].server->clientCount, 0);
}

TEST_F(WebSocketServerTest, ARequestThatIsNotHttpIsRefusedAndLogged) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    const int32_t server = MakeServer(eSocketType_ws, false);
    Peer peer = Client(server, "badrequest");
    ASSERT_TRUE(peer.WaitLine("CLOSED", nullptr, std::chrono::seconds(60), [&] { Poll(); }));
    EXPECT_TRUE(log.Contains("WS handshake failed"));
    // The log shows printable bytes as characters and the two line ends as hex pairs.
    EXPECT_TRUE(log.Contains("Request data: H E L L O 0d 0a 0d 0a"));
    // Without a finished handshake there is not even a connect event, so the game never hears of
    // this client.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(g_SocketTable[server].server->clientCount, 0);
}

}  // namespace
