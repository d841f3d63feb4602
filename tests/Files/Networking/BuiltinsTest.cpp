// The network built-ins as game code calls them: the socket table's limits and reuse, the errors
// of wrong arguments, and what they answer for ids and buffers that name nothing.
#include "NetTestSupport.h"

#include "Files/Function/BuiltinFixture.h"
#include "Files/Function/Function_Network.h"
#include "support/LoadProof.h"

namespace {

using fntest::Value;
using nettest::CountLines;

// Calls the network built-ins by name, as game code would, and checks the answer, the raised text,
// the log and the socket table itself. Setup registers the built-ins with default settings, and
// teardown shuts the network down before it drops queued events, requests and buffers. The table,
// the settings and the event queue are global, so this cleaning is what lets a test expect its
// first socket to get id 0. Servers are made on port 0 and their real port is read back from the
// table, so no test depends on a fixed port being free.
class NetBuiltins : public fntest::BuiltinFixture {
protected:
    void SetUp() override {
        BuiltinFixture::SetUp();
        AsyncEvent_SetBufferFree(FreeBuffer);
        Network_Settings() = NetworkSettings();
        Network_Register();
    }
    void TearDown() override {
        // The network stops first, so that events its shutdown may queue are still taken by the
        // next line, and the buffers go last because events and requests may refer to them.
        Network_Shutdown();
        nettest::TakeEvents();
        AsyncRequest_FreeAll();
        FreeAllBuffers();
        Network_Settings() = NetworkSettings();
        BuiltinFixture::TearDown();
    }
    // Reads the numeric member of the result without looking at its kind, so use it only for
    // built-ins that answer a number.
    double N(const char* name, std::vector<Value> args) { return Call(name, std::move(args)).v.val; }
    // A buffer of the bytes, as a buffer reference.
    Value Buffer(const std::string& bytes) {
        // The size is exactly that of the string, with no terminator: "abc" makes a buffer of 3
        // bytes. Tests on clamped sizes rely on this.
        const int32_t index = CreateBufferOfType(static_cast<int32_t>(bytes.size()), BUFFER_FIXED, 1);
        std::memcpy(Buffer_Get(index)->m_data, bytes.data(), bytes.size());
        return Value(DsRef(kRefTag_Buffer, index));
    }
    mbtest::LogCapture log;
};

TEST_F(NetBuiltins, TheTableHolds1024EntriesAndReusesTheLowestFreeId) {
    // Expecting id i on pass i shows that ids are handed out in rising order from 0. The assert
    // stops at the first mismatch, since everything after it needs a full table.
    for (int i = 0; i < kSocketTableSize; ++i) ASSERT_EQ(N("network_create_socket", {0}), i);
    // Sockets and servers share the table but raise slightly different texts when it is full, so
    // each is matched on its own.
    EXPECT_EQ(Raises("network_create_socket", {0}), "Cannot allocate any more sockets");
    EXPECT_EQ(Raises("network_create_server", {0, 0, 4}), "Cannot allocate anymore sockets");
    Call("network_destroy", {5});
    Call("network_destroy", {700});
    // Slots 5 and 700 are the two holes. The lower one is filled first, and the kind of the new
    // socket plays no part in the choice.
    EXPECT_EQ(N("network_create_socket", {1}), 5);
    EXPECT_EQ(N("network_create_socket", {0}), 700);
    // 2000 lies beyond the 1024 slots. Destroying it raises nothing and only leaves a log line.
    Call("network_destroy", {2000});
    EXPECT_TRUE(log.Contains("FreeSocket: Specified socket 2000 invalid"));
}

TEST_F(NetBuiltins, ServerArgumentsAreCheckedBeforeAnythingIsMade) {
    // 1015 is the first count refused; 1014 is accepted further down.
    EXPECT_EQ(Raises("network_create_server", {0, 0, 1015}),
              "Maximum number of clients for server must be less than 1014 on this platform");
    EXPECT_EQ(Raises("network_create_server", {0, 0, 0}), "Maximum number of clients for server cannot be less than 1");
    EXPECT_EQ(Raises("network_create_server", {2, 0, 4}), "Error: Bluetooth not yet implemented");
    EXPECT_EQ(Raises("network_create_server_raw", {7, 0, 4}), "Error: WSS not yet implemented");
    EXPECT_EQ(Raises("network_create_socket", {2}), "Error: Bluetooth not yet implemented");
    const double server = N("network_create_server", {0, 0, 1014});
    // Getting id 0 here shows that none of the refused calls above kept a slot.
    EXPECT_EQ(server, 0);
    EXPECT_EQ(g_SocketTable[0].server->maximumClients, 1014);
    // A port taken by another server cannot be listened on again.
    const int32_t port = g_SocketTable[0].server->listening->port;
    // A failed listen answers -1 instead of raising, and slot 1, the next free one, must not stay
    // in use afterwards.
    EXPECT_EQ(N("network_create_server", {0, port, 4}), -1);
    EXPECT_FALSE(g_SocketTable[1].inUse);
}

TEST_F(NetBuiltins, SendsAnswerMinusOneForIdsAndBuffersThatNameNothing) {
    const Value buffer = Buffer("12345678");
    const double server = N("network_create_server", {0, 0, 4});
    // This id is in use but holds a server, which the send functions do not accept as something to
    // send on.
    EXPECT_EQ(N("network_send_packet", {server, buffer, 8}), -1);
    EXPECT_EQ(N("network_send_raw", {server, buffer, 8}), -1);
    // 900 is inside the table but free, while -3 and 5000 fall outside it at either end. All three
    // answer -1 and none raises.
    EXPECT_EQ(N("network_send_packet", {900, buffer, 8}), -1);
    EXPECT_EQ(N("network_send_packet", {-3, buffer, 8}), -1);
    EXPECT_EQ(N("network_send_packet", {5000, buffer, 8}), -1);
    const double socket = N("network_create_socket", {0});
    // The socket is real here, so the unknown buffer 12345 is one cause for the -1; the UDP call
    // below repeats the check with an address.
    EXPECT_EQ(N("network_send_packet", {socket, 12345, 8}), -1);
    EXPECT_EQ(N("network_send_udp", {socket, "127.0.0.1", 9, 12345, 4}), -1);
    EXPECT_EQ(N("network_send_udp", {1000, "127.0.0.1", 9, buffer, 4}), -1);
    // A socket that never connected has nothing to send on.
    EXPECT_EQ(N("network_send_packet", {socket, buffer, 8}), -1);
}

TEST_F(NetBuiltins, ConnectsCheckTheirSocket) {
    // Valid indexes are 0 to 1023, so -1 and 1024 are the nearest ones outside. Being out of range
    // raises an error, whereas 12, in range but empty, only answers -1 and logs.
    EXPECT_EQ(Raises("network_connect", {-1, "127.0.0.1", 80}), "Illegal socket index");
    EXPECT_EQ(Raises("network_connect", {1024, "127.0.0.1", 80}), "Illegal socket index");
    EXPECT_EQ(Raises("network_connect_raw", {5000, "127.0.0.1", 80}), "Illegal socket index");
    EXPECT_EQ(Raises("network_connect_async", {-7, "127.0.0.1", 80}), "Illegal socket index");
    EXPECT_EQ(N("network_connect", {12, "127.0.0.1", 80}), -1);
    EXPECT_TRUE(log.Contains("Socket(12): network_connect needs a socket made by network_create_socket"));
    const double server = N("network_create_server", {0, 0, 4});
    // A server's id is in range, so it gets the quiet -1 and not the illegal index error.
    EXPECT_EQ(N("network_connect_async", {server, "127.0.0.1", 80}), -1);
    const double socket = N("network_create_socket", {0});
    // A host name that cannot be resolved fails at once with -1, even for the asynchronous
    // connect.
    EXPECT_EQ(N("network_connect_async", {socket, "no such host.invalid", 80}), -1);
}

TEST_F(NetBuiltins, RawSendOptionsAreCheckedFirst) {
    const Value buffer = Buffer("abc");
    // Options are bits: 1 is binary, 2 is text, and 3 asks for both. Id 3000 is out of range, yet
    // the options error is the one raised, which proves that the options are looked at before the
    // socket.
    EXPECT_EQ(Raises("network_send_raw", {3000, buffer, 3, 3}),
              "network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
    EXPECT_EQ(Raises("network_send_raw", {3000, buffer, 3, 4}), "network_send_raw() - Invalid 'options' parameter");
    const double socket = N("network_create_socket", {0});
    // With a real socket the single options 1 and 2 pass the first check and are then refused
    // because the socket is not a WebSocket.
    EXPECT_EQ(Raises("network_send_raw", {socket, buffer, 3, 1}),
              "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    EXPECT_EQ(Raises("network_send_raw", {socket, buffer, 3, 2}),
              "network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    EXPECT_TRUE(log.Contains("WARNING: network_send_raw() called on NON-RAW socket"));
}

TEST_F(NetBuiltins, BroadcastsNeedABufferAndADatagramSocket) {
    const Value buffer = Buffer("hello");
    // No socket exists yet, so id 0 is wrong as well; the buffer error shows that the buffer is
    // checked first.
    EXPECT_EQ(Raises("network_send_broadcast", {0, 6510, 999, 5}), "Illegal Buffer ID");
    const double tcp = N("network_create_socket", {0});
    EXPECT_EQ(N("network_send_broadcast", {tcp, 6510, buffer, 5}), -1);
    EXPECT_TRUE(log.Contains("network_send_broadcast - can only send broadcast on UDP sockets"));
    // 77 is a free slot. It gets a log line of its own, different from the one for a socket of the
    // wrong kind.
    EXPECT_EQ(N("network_send_broadcast", {77, 6510, buffer, 5}), -1);
    EXPECT_TRUE(log.Contains("network_send_broadcast - invalid socket ID specified (77)"));
}

TEST_F(NetBuiltins, ConfigurationOptions) {
    EXPECT_EQ(Raises("network_set_config", {9, 0}), "network_set_config : unknown parameter");
    const double server = N("network_create_server", {1, 0, 4});
    // Options 2, 3 and 5 change one socket named by the second argument, so a server's id raises
    // an error for each of them.
    EXPECT_EQ(Raises("network_set_config", {2, server}), "unable to enable reliable UDP on a server it must be a socket");
    EXPECT_EQ(Raises("network_set_config", {3, server}), "unable to disable reliable UDP on a server it must be a socket");
    EXPECT_EQ(Raises("network_set_config", {5, server, "chat"}), "unable to set WS Protocol on a server it must be a socket");
    const double udp = N("network_create_socket", {1});
    // Option 2 turns reliable datagrams on and option 3 turns them off again; the flag is read
    // straight from the socket in the table.
    EXPECT_EQ(N("network_set_config", {2, udp}), 0);
    EXPECT_TRUE(g_SocketTable[static_cast<int>(udp)].socket->reliable);
    EXPECT_EQ(N("network_set_config", {3, udp}), 0);
    EXPECT_FALSE(g_SocketTable[static_cast<int>(udp)].socket->reliable);
    EXPECT_EQ(N("network_set_config", {5, udp, "chat"}), 0);
    EXPECT_EQ(g_SocketTable[static_cast<int>(udp)].socket->webSocketProtocol, "chat");
    // Options 0 and 1 take no id. They change the global settings, which is why the fixture
    // restores the defaults around each test.
    EXPECT_EQ(N("network_set_config", {0, 1234}), 0);
    EXPECT_EQ(Network_Settings().connectTimeoutMs, 1234);
    EXPECT_EQ(N("network_set_config", {1, true}), 0);
    EXPECT_TRUE(Network_Settings().asyncConnect);
    // Ids that name nothing are let be.
    EXPECT_EQ(N("network_set_config", {2, 999}), 0);
    EXPECT_EQ(N("network_set_config", {2, -4}), 0);
    EXPECT_EQ(N("network_set_timeout", {udp, 250, 500}), 0);
    // The first number after the id is the receive timeout. An unused id, as in the next call, is
    // ignored and still answers 0.
    EXPECT_EQ(g_SocketTable[static_cast<int>(udp)].socket->receiveTimeout, 250u);
    EXPECT_EQ(N("network_set_timeout", {900, 250, 500}), 0);
}

TEST_F(NetBuiltins, AServerAndItsClientsGoTogether) {
    const double server = N("network_create_server_raw", {0, 0, 4});
    const int32_t port = g_SocketTable[static_cast<int>(server)].server->listening->port;
    const double a = N("network_create_socket", {0});
    const double b = N("network_create_socket", {0});
    EXPECT_EQ(N("network_connect_raw", {a, "127.0.0.1", port}), 0);
    // The second client comes in over IPv6 to the same port, so one listening server must take
    // both address families.
    EXPECT_EQ(N("network_connect_raw", {b, "::1", port}), 0);
    xqServer* s = g_SocketTable[static_cast<int>(server)].server;
    // The connects return before the server has accepted anyone. Accepting happens inside
    // Network_Poll, so the wait has to poll by itself.
    mbtest::WaitUntil([&] {
        Network_Poll();
        return s->clientCount >= 2;
    });
    ASSERT_EQ(s->clientCount, 2);
    int clients = 0, firstClient = -1;
    for (int i = 0; i < kSocketTableSize; ++i) {
        // An accepted client has a table slot of its own, apart from the slots of the sockets a
        // and b that connected to it.
        if (g_SocketTable[i].serverClient) {
            ++clients;
            if (firstClient < 0) firstClient = i;
        }
    }
    EXPECT_EQ(clients, 2);
    // Destroying an accepted client takes it off its server.
    Call("network_destroy", {firstClient});
    EXPECT_EQ(s->clientCount, 1);
    // Destroying the server frees the other client's slot too.
    Call("network_destroy", {server});
    for (int i = 0; i < kSocketTableSize; ++i) EXPECT_FALSE(g_SocketTable[i].serverClient) << i;
    // Nothing is polled after the two destroys, so the queue holds just the connection events and
    // none for the clients that were removed.
    EXPECT_EQ(nettest::TakeEvents().size(), 2u);  // the two connection events
}

TEST_F(NetBuiltins, ASizeBeyondTheBufferSendsTheBufferOnly) {
    const double server = N("network_create_server_raw", {0, 0, 4});
    const int32_t port = g_SocketTable[static_cast<int>(server)].server->listening->port;
    const double socket = N("network_create_socket", {0});
    // Option 0 shortens the connect timeout to 500 ms, which keeps the connect below, waiting for
    // a greeting that does not come, from holding up the test.
    N("network_set_config", {0, 500});
    EXPECT_EQ(N("network_connect", {socket, "127.0.0.1", port}), -1);  // a raw server does not greet
    // The same socket id is used again, so a failed connect must leave it fit for another attempt.
    EXPECT_EQ(N("network_connect_raw", {socket, "127.0.0.1", port}), 0);
    const Value buffer = Buffer("0123456789");
    // The size asked for is cut to the 10 bytes the buffer holds. A negative size is not cut but
    // refused with -1.
    EXPECT_EQ(N("network_send_raw", {socket, buffer, 1000000}), 10);
    EXPECT_EQ(N("network_send_raw", {socket, buffer, -5}), -1);
    // 99 is cut to 10 bytes as well, and the packet header adds 12, which gives 22.
    EXPECT_EQ(N("network_send_packet", {socket, buffer, 99}), 22);
    EXPECT_TRUE(log.Contains("WARNING: network_send_packet() called on RAW socket"));
}

TEST_F(NetBuiltins, NamesResolveToTheirAddressText) {
    // The fixture's S puts quotes around text, so '' in the last case is an empty string: a name
    // that does not resolve raises nothing.
    EXPECT_EQ(S("network_resolve", {"localhost"}), "'127.0.0.1'");
    EXPECT_EQ(S("network_resolve", {"127.0.0.1"}), "'127.0.0.1'");
    EXPECT_EQ(S("network_resolve", {"::1"}), "'::1'");
    EXPECT_EQ(S("network_resolve", {"no such host.invalid"}), "''");
}

TEST_F(NetBuiltins, NoNetworkBuiltInRunsInALiveWallpaper) {
    Network_SetLiveWallpaper(true);
    const Value buffer = Buffer("x");
    struct Case {
        const char* name;
        std::vector<Value> args;
        // The name in the error can differ from the one called: network_create_socket_ext reports
        // itself as network_create_socket.
        const char* reported;
    };
    const std::vector<Case> cases = {
        {"network_create_socket", {0}, "network_create_socket"},
        {"network_create_socket_ext", {1, 0}, "network_create_socket"},
        {"network_create_server", {0, 0, 4}, "network_create_server"},
        {"network_connect", {0, "127.0.0.1", 80}, "network_connect"},
        {"network_send_packet", {0, buffer, 1}, "network_send_packet"},
        {"network_send_udp", {0, "127.0.0.1", 80, buffer, 1}, "network_send_udp"},
        {"network_resolve", {"localhost"}, "network_resolve"},
        {"network_destroy", {0}, "network_destroy"},
        {"network_set_config", {0, 5}, "network_set_config"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raises(c.name, c.args), std::string("Error :: ") + c.reported + " invalid in a Live Wallpaper")
            << c.name;
    // The refusal has to come before any slot is taken, so the whole table must still be free.
    for (const SocketSlot& slot : g_SocketTable) EXPECT_FALSE(slot.inUse);
}

}  // namespace
