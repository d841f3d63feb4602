// Framed and raw TCP connections over real loopback sockets: the runner's client against its own
// server, and each of them against a peer written apart from it.
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Platform/Timing.h"

#include <set>

namespace {

using namespace nettest;

// Drives TCP connections through the socket table over real loopback sockets and checks what a
// game would see of them. A test makes sockets in table slots, connects them, then polls until the
// expected events have been gathered; the checks read those events, the captured log and the table
// itself. Sending returns at once, and what was sent shows up as data events in later polls. Where
// the other end must be independent of the runner's own code, a Python peer runs as a separate
// process, gets the handshake signatures as arguments and reports in lines of text. Gathered
// events pile up until cleared, so counts cover the test so far.
int SendFramed(xqSocket* s, const std::string& payload) {
    return s->SendFramed(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<int32_t>(payload.size()));
}

// Adds to the shared fixture an asynchronous connect and two searches through the gathered events
// by socket id, since several sockets report into one list.
class StreamTest : public NetFixture {
protected:
    // Connects a new tcp socket asynchronously to the host and port, as network_connect_async does.
    int32_t ConnectAsync(const char* host, int32_t port, bool handshake = true) {
        const int32_t id = MakeSocket(eSocketType_tcp);
        S(id)->raw = !handshake;
        // The setting is global, so it is on only around this call; later connects in the same
        // test are synchronous again.
        Network_Settings().asyncConnect = true;
        const int r = S(id)->ConnectWrap(host, port, handshake);
        Network_Settings().asyncConnect = false;
        // Zero here means only that the connect was started. Whether it succeeded comes later, as
        // an event.
        EXPECT_EQ(r, 0);
        return id;
    }
    // Looks only at events already gathered, so it is meant to be called again after each poll.
    // Without a result it leaves *succeeded alone, which is why callers start it at -1.
    bool ConnectResult(int32_t id, int* succeeded) {
        for (const NetEvent& e : OfType(kNetworkAsync_NonBlockingConnect)) {
            if (e.N("id") == id) {
                *succeeded = static_cast<int>(e.N("succeeded"));
                return true;
            }
        }
        return false;
    }
    // The payloads of the data events of the socket, in order.
    std::vector<std::string> DataOf(int32_t id) const {
        std::vector<std::string> out;
        for (const NetEvent& e : OfType(kNetworkAsync_Data))
            if (e.N("id") == id) out.push_back(e.bytes);
        return out;
    }
};

TEST_F(StreamTest, TheRunnersClientAndServerShakeHandsAndExchangePacketsInOrder) {
    for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
        SCOPED_TRACE(host);
        // Drops the previous host's events; otherwise the look at entry [0] and the counts of one
        // would find those.
        events.clear();
        const int32_t server = MakeServer(eSocketType_tcp, false);
        ASSERT_GE(server, 0);
        const int32_t client = ConnectAsync(host, PortOf(server));
        int succeeded = -1;
        // The client's result and the server's connection event are separate and are waited for
        // separately, so neither has to come first.
        ASSERT_TRUE(PollUntil([&] { return ConnectResult(client, &succeeded); }));
        EXPECT_EQ(succeeded, 1);
        // The server's connection event names the client's slot and the server's port.
        ASSERT_TRUE(PollUntil([&] { return !OfType(kNetworkAsync_Connect).empty(); }));
        const NetEvent connected = OfType(kNetworkAsync_Connect)[0];
        EXPECT_EQ(connected.N("id"), server);
        EXPECT_EQ(connected.N("port"), PortOf(server));
        EXPECT_GT(connected.N("other_port"), 0);
        // "localhost" resolves to the IPv4 loopback, so only "::1" expects an IPv6 text. The
        // search allows other text around the address.
        EXPECT_NE(connected.T("ip").find(std::string(host) == "::1" ? "::1" : "127.0.0.1"), std::string::npos);
        const int32_t accepted = static_cast<int32_t>(connected.N("socket"));
        ASSERT_TRUE(g_SocketTable[accepted].serverClient);

        // Three packets sent back to back come out as three events, in order.
        EXPECT_EQ(SendFramed(S(client), "one"), 15);
        // An empty payload is still a packet: its 12 header bytes go out and an event with no
        // bytes comes in. In the same way "one" counts 3 + 12 = 15.
        EXPECT_EQ(SendFramed(S(client), ""), 12);
        EXPECT_EQ(SendFramed(S(client), std::string(5000, 'x')), 5012);
        ASSERT_TRUE(PollUntil([&] { return DataOf(accepted).size() == 3; }));
        EXPECT_EQ(DataOf(accepted), (std::vector<std::string>{"one", "", std::string(5000, 'x')}));
        const NetEvent data = OfType(kNetworkAsync_Data)[0];
        EXPECT_EQ(data.N("size"), 3);
        EXPECT_FALSE(data.Has("message_type"));
        EXPECT_EQ(data.N("port"), PortOf(server));

        SendFramed(S(accepted), "answer");
        ASSERT_TRUE(PollUntil([&] { return DataOf(client).size() == 1; }));
        EXPECT_EQ(DataOf(client)[0], "answer");
        // Freeing the client's slot closes its connection, which the server notices in a later
        // poll.
        FreeSocket(client);
        ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Disconnect).size() == 1; }));
        EXPECT_EQ(OfType(kNetworkAsync_Disconnect)[0].N("socket"), accepted);
        // The server gives back the slot of a client that left; nothing here frees it by hand.
        EXPECT_FALSE(g_SocketTable[accepted].inUse);
        FreeSocket(server);
    }
}

TEST_F(StreamTest, ASynchronousConnectLetsTheServerOfTheSameRunnerAnswer) {
    const int32_t server = MakeServer(eSocketType_tcp, false);
    const int32_t client = MakeSocket(eSocketType_tcp);
    // Nothing polls between creating the server and this call, so the connect itself has to let
    // the server accept and greet while it waits. Otherwise it would wait for a handshake that
    // cannot proceed.
    EXPECT_EQ(S(client)->ConnectWrap("127.0.0.1", PortOf(server), true), 0);
    EXPECT_TRUE(log.Contains("Socket(" + std::to_string(client) + "): Handshake completed."));
    EXPECT_TRUE(log.Contains("Socket(" + std::to_string(client) + "): Synchronous connection completed"));
    // Packets sent at once are read in the next polls.
    SendFramed(S(client), "hello");
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Data).size() == 1; }));
    EXPECT_EQ(OfType(kNetworkAsync_Data)[0].bytes, "hello");
}

TEST_F(StreamTest, NetworkDebugDumpsEveryPacketSentAndReceived) {
    const int32_t server = MakeServer(eSocketType_tcp, false);
    const int32_t client = MakeSocket(eSocketType_tcp);
    ASSERT_EQ(S(client)->ConnectWrap("127.0.0.1", PortOf(server), true), 0);
    // Switched on after the handshake, so the dumps hold this one packet.
    Network_SetDebug(true);
    SendFramed(S(client), "Dump me");
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Data).size() == 1; }));
    Network_SetDebug(false);
    EXPECT_TRUE(log.Contains("WRI : "));
    EXPECT_TRUE(log.Contains("RCV : "));
    // Two matches: one dump from the sending side and one from the receiving side. The row starts
    // at offset 0 with the payload's first byte, 44 for "D", and the space, 20, is printed as a
    // dot.
    EXPECT_EQ(CountLines("00000000 ::  44 75 6d 70 20 6d 65\t D u m p . m e"), 2);
}

TEST_F(StreamTest, ALargePacketGoesOutWholeEvenWhenTheSystemTakesItInPieces) {
    const int32_t server = MakeServer(eSocketType_tcp, false);
    const int32_t client = MakeSocket(eSocketType_tcp);
    ASSERT_EQ(S(client)->ConnectWrap("127.0.0.1", PortOf(server), true), 0);
    ASSERT_TRUE(PollUntil([&] { return !OfType(kNetworkAsync_Connect).empty(); }));
    std::string big(8 << 20, '\0');
    // The first term repeats every 256 bytes; the second adds one more every 8192 bytes. Byte 0 is
    // 0 and byte 8192 is 1, so a lost or swapped block of 8192 bytes changes the content.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 13));
    // The return value counts the whole packet, header included, however much of it the system has
    // taken so far.
    EXPECT_EQ(SendFramed(S(client), big), static_cast<int>(big.size() + 12));
    // Sent while part of the big packet may still be waiting, so it shows that the waiting bytes
    // keep their place in front of later packets.
    EXPECT_EQ(SendFramed(S(client), "after"), 17);
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Data).size() == 2; }));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 8 MiB twice.
    EXPECT_TRUE(OfType(kNetworkAsync_Data)[0].bytes == big);
    EXPECT_EQ(OfType(kNetworkAsync_Data)[1].bytes, "after");
}

TEST_F(StreamTest, DataSentJustBeforeTheSocketIsDestroyedStillArrives) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    // A peer of its own process reads while the runner waits for the last bytes to leave.
    std::vector<std::string> args = {"server", "4", "echo"};
    for (const std::string& s : SignatureArgs()) args.push_back(s);
    Peer peer = Peer::Python(args);
    std::string line;
    // The peer listens on a port of its own choosing and prints it, so the line must arrive before
    // the connect. The number starts after the five characters of "PORT ".
    ASSERT_TRUE(peer.WaitLine("PORT ", &line));
    const int32_t client = MakeSocket(eSocketType_tcp);
    ASSERT_EQ(S(client)->ConnectWrap("127.0.0.1", std::stoi(line.substr(5)), true), 0);
    const std::string big(8 << 20, 'b');
    EXPECT_EQ(SendFramed(S(client), big), static_cast<int>(big.size() + 12));
    // Called without a poll after the send, so bytes still waiting must be sent as part of freeing
    // the socket.
    FreeSocket(client);
    // 8 << 20 is 8388608, so the peer must have received the complete payload.
    EXPECT_TRUE(peer.WaitLine("GOT 8388608 bytes", nullptr));
    EXPECT_FALSE(log.Contains("could not be sent before the socket was destroyed"));
}

TEST_F(StreamTest, EveryClientOfABusyServerIsRead) {
    // A limit of 100 leaves room for all 70 clients, and raw mode lets plain system sockets
    // connect without a handshake.
    const int32_t server = MakeServer(eSocketType_tcp, true, 100);
    std::vector<int> clients;
    for (int i = 0; i < 70; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(PortOf(server)));
        // The system completes these connections by itself and queues them on the listening
        // socket; the server accepts them only in the polls below.
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        clients.push_back(fd);
    }
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Connect).size() == 70; }));
    for (size_t i = 0; i < clients.size(); ++i) {
        const std::string text = "client " + std::to_string(i);
        ASSERT_EQ(send(clients[i], text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Data).size() == 70; }));
    std::set<std::string> got;
    for (const NetEvent& e : OfType(kNetworkAsync_Data)) got.insert(e.bytes);
    // 70 events alone could include one client read twice. 70 different texts mean each client was
    // read exactly once.
    EXPECT_EQ(got.size(), 70u);
    for (int fd : clients) close(fd);
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Disconnect).size() == 70; }));
}

TEST_F(StreamTest, ARawServerReportsItsClientOnAcceptAndDeliversEachReadWhole) {
    const int32_t server = MakeServer(eSocketType_tcp, true);
    const int32_t client = ConnectAsync("127.0.0.1", PortOf(server), false);
    int succeeded = -1;
    // Waits for both ends, because the client's result and the server's event may come in
    // different polls.
    ASSERT_TRUE(PollUntil([&] { return ConnectResult(client, &succeeded) && !OfType(kNetworkAsync_Connect).empty(); }));
    EXPECT_EQ(succeeded, 1);
    const int32_t accepted = static_cast<int32_t>(OfType(kNetworkAsync_Connect)[0].N("socket"));
    const std::string text = "no header at all";
    // A raw stream adds no header, so the result is the text's own length, without the 12 extra
    // bytes of a framed packet.
    EXPECT_EQ(S(client)->SendStream(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size())),
              static_cast<int>(text.size()));
    ASSERT_TRUE(PollUntil([&] { return !DataOf(accepted).empty(); }));
    EXPECT_EQ(DataOf(accepted)[0], text);
}

TEST_F(StreamTest, TheRunnersClientTalksToAnIndependentServerOnBothFamilies) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    for (const char* family : {"4", "6"}) {
        SCOPED_TRACE(family);
        // The counts and indexes below are per family, so the first round's events must go.
        events.clear();
        std::vector<std::string> args = {"server", family, "echo"};
        for (const std::string& s : SignatureArgs()) args.push_back(s);
        Peer peer = Peer::Python(args);
        std::string line;
        ASSERT_TRUE(peer.WaitLine("PORT ", &line));
        const int32_t port = std::stoi(line.substr(5));
        const int32_t client = ConnectAsync(family[0] == '4' ? "127.0.0.1" : "::1", port);
        int succeeded = -1;
        ASSERT_TRUE(PollUntil([&] { return ConnectResult(client, &succeeded); }));
        ASSERT_EQ(succeeded, 1);
        SendFramed(S(client), "ping 1");
        // The 70012 bytes are more than the 65536-byte receive buffer MakeSocket asks for, so the
        // echo also covers a packet that does not fit that size.
        EXPECT_EQ(SendFramed(S(client), std::string(70000, 'q')), 70012);
        ASSERT_TRUE(PollUntil([&] { return DataOf(client).size() == 2; }));
        EXPECT_EQ(DataOf(client)[0], "ping 1");
        EXPECT_EQ(DataOf(client)[1], std::string(70000, 'q'));
        // Both echoes have come back by now, so the peer has handled both packets. It reports a
        // long one by its length.
        EXPECT_EQ(peer.Count("GOT "), 2);
        EXPECT_EQ(peer.Count("GOT 70000 bytes"), 1);
        FreeSocket(client);
        EXPECT_TRUE(peer.WaitLine("CLOSED", nullptr));
    }
}

TEST_F(StreamTest, AnIndependentClientShakesHandsWithTheRunnersServer) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    const int32_t server = MakeServer(eSocketType_tcp, false);
    std::vector<std::string> args = {"client", "127.0.0.1", std::to_string(PortOf(server)), "echo"};
    for (const std::string& s : SignatureArgs()) args.push_back(s);
    // The number of packets the peer is to send, which the checks below expect back as five "GOT"
    // lines.
    args.push_back("5");
    Peer peer = Peer::Python(args);
    // Each packet the server gets goes back to the client it came from.
    size_t echoed = 0;
    // Handed to WaitLine, which runs it between looks at the peer's output. The peer waits for its
    // echoes, so without these polls it would never get to "DONE". The counter lives outside the
    // lambda because the event list keeps growing: each call goes on where the last one stopped
    // and no packet is echoed twice.
    auto echo = [&] {
        Poll();
        const std::vector<NetEvent> data = OfType(kNetworkAsync_Data);
        // The id of a data event is the slot of the accepted client, so the answer goes back on
        // the same connection.
        for (; echoed < data.size(); ++echoed) SendFramed(S(static_cast<int32_t>(data[echoed].N("id"))), data[echoed].bytes);
    };
    ASSERT_TRUE(peer.WaitLine("DONE", nullptr, std::chrono::seconds(60), echo));
    std::vector<std::string> got;
    for (const std::string& l : peer.Lines())
        if (l.rfind("GOT ", 0) == 0) got.push_back(l.substr(4));
    ASSERT_EQ(got.size(), 5u);
    // The peer prints short payloads in hexadecimal: "packet 0" is expected as 7061636b65742030.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], Hex("packet " + std::to_string(i)));
    ASSERT_EQ(OfType(kNetworkAsync_Connect).size(), 1u);
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Disconnect).size() == 1; }));
}

TEST_F(StreamTest, AClientClaimingAHugePacketIsDisconnectedAndTheServerServesOthers) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    const int32_t server = MakeServer(eSocketType_tcp, false);
    std::vector<std::string> args = {"client", "127.0.0.1", std::to_string(PortOf(server)), "huge"};
    for (const std::string& s : SignatureArgs()) args.push_back(s);
    Peer peer = Peer::Python(args);
    // The server lives in this process and acts only when polled, so the wait for the peer has to
    // poll as well.
    ASSERT_TRUE(peer.WaitLine("CLOSED", nullptr, std::chrono::seconds(60), [&] { Poll(); }));
    EXPECT_TRUE(log.Contains("is over the limit of"));
    ASSERT_TRUE(PollUntil([&] { return OfType(kNetworkAsync_Disconnect).size() == 1; }));
    // The packet is turned down for its claimed size, so no part of it reaches the game as data.
    EXPECT_TRUE(OfType(kNetworkAsync_Data).empty());
    EXPECT_EQ(g_SocketTable[server].server->clientCount, 0);
    // The server is unharmed.
    const int32_t client = MakeSocket(eSocketType_tcp);
    EXPECT_EQ(S(client)->ConnectWrap("127.0.0.1", PortOf(server), true), 0);
}

TEST_F(StreamTest, AServerClaimingAHugePacketOrClosingMidPacketIsLeftCleanly) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    struct Case {
        const char* mode;
        const char* logged;
    };
    // Each case pairs the peer's behaviour with the log text that must explain why the client
    // closed.
    for (const Case& c : {Case{"huge", "is over the limit of"}, Case{"halfclose", "in the middle of a packet, 52 bytes"}}) {
        SCOPED_TRACE(c.mode);
        std::vector<std::string> args = {"server", "4", c.mode};
        for (const std::string& s : SignatureArgs()) args.push_back(s);
        Peer peer = Peer::Python(args);
        std::string line;
        ASSERT_TRUE(peer.WaitLine("PORT ", &line));
        const int32_t client = MakeSocket(eSocketType_tcp);
        ASSERT_EQ(S(client)->ConnectWrap("127.0.0.1", std::stoi(line.substr(5)), true), 0);
        // The client closes its own handle when the stream cannot go on, but its slot stays, which
        // is why S(client) can still be used below.
        ASSERT_TRUE(PollUntil([&] { return S(client)->handle < 0; }));
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_TRUE(DataOf(client).empty());
        // No half-received packet may stay behind on the closed socket.
        EXPECT_EQ(S(client)->pendingFramed.count, 0);
        // The buffer must not have been grown to the size the peer claimed; it has to stay below 1
        // MiB.
        EXPECT_LT(S(client)->receiveBuffer.size(), 1u << 20);
        // The socket stays in the table and says so when used.
        EXPECT_EQ(SendFramed(S(client), "late"), -1);
        FreeSocket(client);
    }
}

TEST_F(StreamTest, AConnectToAClosedPortFailsAndTheSocketCanConnectAgain) {
    // A port that was just free: bound, then released.
    const int32_t probe = MakeServer(eSocketType_tcp, false);
    // The port is read before the slot is freed, because PortOf goes through the server object.
    const int32_t closedPort = PortOf(probe);
    FreeSocket(probe);
    const int32_t client = MakeSocket(eSocketType_tcp);
    EXPECT_LT(S(client)->ConnectWrap("127.0.0.1", closedPort, true), 0);
    EXPECT_TRUE(log.Contains("Socket(" + std::to_string(client) + "): Connection to 127.0.0.1 failed"));
    // The failed attempt leaves no handle behind, so the same socket object can connect again
    // below.
    EXPECT_EQ(S(client)->handle, -1);
    const int32_t server = MakeServer(eSocketType_tcp, false);
    EXPECT_EQ(S(client)->ConnectWrap("127.0.0.1", PortOf(server), true), 0);

    // Asynchronously, exactly one result comes, and it says the connect failed.
    const int32_t other = ConnectAsync("127.0.0.1", closedPort);
    int succeeded = -1;
    ASSERT_TRUE(PollUntil([&] { return ConnectResult(other, &succeeded); }));
    EXPECT_EQ(succeeded, 0);
    // Twenty more polls give a second result the chance to appear. The total of one also shows
    // that the synchronous failure above posted no such event.
    for (int i = 0; i < 20; ++i) Poll();
    EXPECT_EQ(OfType(kNetworkAsync_NonBlockingConnect).size(), 1u);
}

TEST_F(StreamTest, HandshakesThatNeverEndTimeOutOnBothSides) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    // With a clock moved by hand the time-outs pass without real waiting. PollUntil and WaitLine
    // measure their own limits with the steady clock, so they still end.
    TimingManualClock clock(1000000, 0);
    Timing_SetClock(&clock);
    Network_Settings().connectTimeoutMs = 5000;
    // A server that never greets: the client gives up after the time-out, with one event.
    std::vector<std::string> args = {"server", "4", "silent"};
    for (const std::string& s : SignatureArgs()) args.push_back(s);
    Peer silentServer = Peer::Python(args);
    std::string line;
    ASSERT_TRUE(silentServer.WaitLine("PORT ", &line));
    const int32_t client = ConnectAsync("127.0.0.1", std::stoi(line.substr(5)));
    // With the game's clock standing still, polling alone must not end the attempt.
    for (int i = 0; i < 5; ++i) Poll();
    int succeeded = -1;
    EXPECT_FALSE(ConnectResult(client, &succeeded));
    // The clock counts in microseconds: 6000000 is 6 seconds, past the 5000 ms limit set above.
    clock.Advance(6000000);
    ASSERT_TRUE(PollUntil([&] { return ConnectResult(client, &succeeded); }));
    EXPECT_EQ(succeeded, 0);
    EXPECT_TRUE(log.Contains("Socket(" + std::to_string(client) + "): Handshake step 1 timed out"));
    EXPECT_TRUE(silentServer.WaitLine("CLOSED", nullptr));

    // A client that never answers the greeting: the server lets it go after the time-out, and
    // the game never heard of it.
    const int32_t server = MakeServer(eSocketType_tcp, false);
    args = {"client", "127.0.0.1", std::to_string(PortOf(server)), "silent"};
    for (const std::string& s : SignatureArgs()) args.push_back(s);
    Peer silentClient = Peer::Python(args);
    // The clock may move only after the server has accepted the client; moved earlier, it would
    // not count towards this handshake. A client counts here before its handshake is complete.
    ASSERT_TRUE(PollUntil([&] { return g_SocketTable[server].server->clientCount == 1; }));
    clock.Advance(6000000);
    ASSERT_TRUE(silentClient.WaitLine("CLOSED", nullptr, std::chrono::seconds(60), [&] { Poll(); }));
    EXPECT_TRUE(log.Contains("Handshake not completed in time, closing the connection."));
    EXPECT_EQ(g_SocketTable[server].server->clientCount, 0);
    EXPECT_TRUE(OfType(kNetworkAsync_Connect).empty());
    // A connection that was never announced must not be reported as lost either.
    EXPECT_TRUE(OfType(kNetworkAsync_Disconnect).empty());
    Timing_SetClock(nullptr);
}

TEST_F(StreamTest, AWrongAnswerOrARefusalEndsTheHandshakeAtOnce) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    // The game's clock stands still: only the peer's answer can end these handshakes.
    TimingManualClock clock(1000000, 0);
    Timing_SetClock(&clock);
    const int32_t server = MakeServer(eSocketType_tcp, false);
    std::vector<std::string> args = {"client", "127.0.0.1", std::to_string(PortOf(server)), "badsig"};
    for (const std::string& s : SignatureArgs()) args.push_back(s);
    Peer wrong = Peer::Python(args);
    ASSERT_TRUE(wrong.WaitLine("CLOSED", nullptr, std::chrono::seconds(60), [&] { Poll(); }));
    EXPECT_TRUE(log.Contains("ERROR: login failed"));
    EXPECT_EQ(g_SocketTable[server].server->clientCount, 0);
    // The server drops the wrong answer before any connect event, so the game hears nothing at
    // all.
    EXPECT_TRUE(events.empty());

    args = {"server", "4", "refuse"};
    for (const std::string& s : SignatureArgs()) args.push_back(s);
    Peer refusing = Peer::Python(args);
    std::string line;
    ASSERT_TRUE(refusing.WaitLine("PORT ", &line));
    const int32_t client = ConnectAsync("127.0.0.1", std::stoi(line.substr(5)));
    int succeeded = -1;
    ASSERT_TRUE(PollUntil([&] { return ConnectResult(client, &succeeded); }));
    // A refusal is reported through the same single result event as any other failed connect, and
    // the log names the step that failed.
    EXPECT_EQ(succeeded, 0);
    EXPECT_TRUE(log.Contains("Handshake step 1 failed (format mismatch)."));
    Timing_SetClock(nullptr);
}

TEST_F(StreamTest, AFloodPastTheServersLimitIsRefusedAndAPlaceFreesForANewClient) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    // The limit is two, so of the peer's 12 connections two are greeted and 10 are turned away
    // with "BYE".
    const int32_t server = MakeServer(eSocketType_tcp, false, 2);
    Peer flood = Peer::Python({"flood", "127.0.0.1", std::to_string(PortOf(server)), "12"});
    ASSERT_TRUE(flood.WaitLine("DONE", nullptr, std::chrono::seconds(60), [&] { Poll(); }));
    EXPECT_EQ(flood.Count("GREETING"), 2);
    EXPECT_EQ(flood.Count("BYE"), 10);
    EXPECT_EQ(CountLines("Client Refused: "), 10);
    EXPECT_EQ(g_SocketTable[server].server->clientCount, 2);
    int used = 0;
    for (const SocketSlot& s : g_SocketTable) used += s.inUse;
    // One slot for the server and two for the greeted clients; the 10 refused connections must not
    // hold any.
    EXPECT_EQ(used, 3);
    // The two that were greeted go; a new client then gets in.
    flood.Tell("\n");
    ASSERT_TRUE(PollUntil([&] { return g_SocketTable[server].server->clientCount == 0; }));
    EXPECT_TRUE(OfType(kNetworkAsync_Disconnect).empty());  // they never answered the greeting
    const int32_t client = MakeSocket(eSocketType_tcp);
    // The limit counts present clients, not all there ever were, so a full handshake works again
    // once both places are free.
    EXPECT_EQ(S(client)->ConnectWrap("127.0.0.1", PortOf(server), true), 0);
}

TEST_F(StreamTest, AServerCanListenOnTheLoopbackAddressOnly) {
    const int32_t server = MakeServer(eSocketType_tcp, false, 4, NetListenScope::LoopbackOnly);
    ASSERT_GE(server, 0);
    NetAddress local;
    // Asks the system which address the socket is bound to, since a working loopback connect would
    // also succeed on a server that listens everywhere.
    ASSERT_EQ(Host_Net().LocalAddress(g_SocketTable[server].server->listening->handle, &local), 0);
    ASSERT_TRUE(NetAddress_IsMapped(local));
    // A mapped address keeps its IPv4 part in bytes 12 to 15, so byte 12 is the first number of
    // 127.0.0.1.
    EXPECT_EQ(local.bytes[12], 127);
    const int32_t client = MakeSocket(eSocketType_tcp);
    EXPECT_EQ(S(client)->ConnectWrap("127.0.0.1", PortOf(server), true), 0);
    // Another address of this machine does not reach it.
    std::vector<NetInterfaceAddress> all;
    Host_Net().Interfaces(&all);
    for (const NetInterfaceAddress& a : all) {
        // Only an IPv4 address that is up and not loopback can serve as the outside one. On a
        // machine without any, the loop ends with nothing further checked.
        if (a.loopback || a.address.family != NetAddress::kIPv4 || !a.up) continue;
        char text[64];
        ASSERT_TRUE(NetSys_AddressToText(a.address, text, sizeof text));
        const int32_t outsider = MakeSocket(eSocketType_tcp);
        EXPECT_LT(S(outsider)->ConnectWrap(text, PortOf(server), true), 0) << text;
        // One such address is enough.
        break;
    }
}

}  // namespace
