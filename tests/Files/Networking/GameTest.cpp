// Networking as a game meets it: game code makes servers and sockets, connects, sends, and gets
// the networking events with their async_load maps, in one runner and across two runner
// processes.
#include "NetTestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::V;
using nettest::Peer;

// Passed as the type to both buffer_write and buffer_read, so sender and receiver agree on the
// format. The text is stored with a closing zero byte, which is why "ping" is reported as 5 bytes.
constexpr int kBufferString = 11;
constexpr int kBufferGrow = 1;

// The script's code without its final exit.
std::string Body(const mbtest::Script& s) {
    // The pieces are spliced into the middle of an event's code, where an exit would skip whatever
    // follows. The tail is cut by length without being compared, so Asm() has to end in exactly
    // this line.
    std::string text = s.Asm();
    return text.substr(0, text.size() - std::string("exit.i\n").size());
}

// Code that runs the body only when the instance variable equals the value.
std::string IfEquals(const std::string& variable, double value, const mbtest::Script& body, const std::string& label) {
    // When the comparison is false, bf jumps to the label placed after the body. Several of these
    // pieces are joined into one event's code, so each label must be unique there. The variable
    // must already be set on the instance.
    return "push.v self $" + variable + "$\npush.d " + std::to_string(value) + "\nconv.d.v\nset.v.v eq\nbf " + label +
           "\n" + Body(body) + label + ":\n";
}

// A port no one listens on now.
int FreePort() {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    // Zeroed fields mean port 0 and the any-address: bind then lets the system choose a free port,
    // and getsockname tells which one it was.
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    // The port has to be released here so that the game's server can bind it.
    close(fd);
    return ntohs(a.sin6_port);
}

// What a networking event shows: the map's keys of its type.
mbtest::Script& ShowEvent(mbtest::Script& s) {
    // The values of m, t and i stay on the instance, and code added after this call relies on
    // them: IfEquals tests "t", and Send("i", ...) answers on the socket that the event names.
    // ShowEvent must therefore come first in the event.
    s.Read("m", "async_load")
        .Call("t", "ds_map_find_value", {V("m"), S("type")})
        .Call("i", "ds_map_find_value", {V("m"), S("id")});
    // For types 1 and 2 the id is the server's and the client is found under "socket". For types 3
    // and 4 the id is the socket itself.
    s.Raw(IfEquals("t", 1, mbtest::Script()
                               .Call("k", "ds_map_find_value", {V("m"), S("socket")})
                               .Call("ip", "ds_map_find_value", {V("m"), S("ip")})
                               .Call("", "show_debug_message", {S("> connected server {0} client {1} from {2}"), V("i"),
                                                                V("k"), V("ip")}),
                    "shown_1"));
    s.Raw(IfEquals("t", 2, mbtest::Script()
                               .Call("k", "ds_map_find_value", {V("m"), S("socket")})
                               .Call("", "show_debug_message", {S("> disconnected server {0} client {1}"), V("i"), V("k")}),
                    "shown_2"));
    s.Raw(IfEquals("t", 3, mbtest::Script()
                               .Call("b", "ds_map_find_value", {V("m"), S("buffer")})
                               .Call("n", "ds_map_find_value", {V("m"), S("size")})
                               .Call("text", "buffer_read", {V("b"), N(kBufferString)})
                               .Call("", "show_debug_message", {S("> data on {0}: {1} ({2} bytes)"), V("i"), V("text"),
                                                                V("n")}),
                    "shown_3"));
    s.Raw(IfEquals("t", 4, mbtest::Script()
                               .Call("ok", "ds_map_find_value", {V("m"), S("succeeded")})
                               .Call("", "show_debug_message", {S("> connect result {0}: {1}"), V("i"), V("ok")}),
                    "shown_4"));
    return s;
}

// Sends the text as one packet on the socket the variable names.
mbtest::Script Send(const std::string& socketVariable, const std::string& text) {
    // The length sent is what buffer_tell gives after the write, not the 64 bytes the buffer was
    // created with. "ping" thus goes out as 5 bytes, and the receiver reports that same size
    // because the frame header is not part of it.
    mbtest::Script s;
    s.Call("out", "buffer_create", {N(64), N(kBufferGrow), N(1)})
        .Call("", "buffer_write", {V("out"), N(kBufferString), S(text)})
        .Call("size", "buffer_tell", {V("out")})
        .Call("sent", "network_send_packet", {V(socketVariable), V("out"), V("size")})
        .Call("", "buffer_delete", {V("out")});
    return s;
}

TEST(NetworkGame, AGameServesItselfAndExchangesPacketsThroughTheEvents) {
    const int port = FreePort();
    mbtest::ScriptGame game;
    // The ids are given out in order: 0 to the server, 1 to the client's socket, and later 2 to
    // the connection that the server accepts. The expected lines depend on this order of creation.
    game.Create()
        .Call("server", "network_create_server", {N(0), N(port), N(4)})
        .Call("client", "network_create_socket", {N(0)})
        .Call("r", "network_connect_async", {V("client"), S("127.0.0.1"), N(port)})
        .ShowAll({V("server"), V("client"), V("r")});
    mbtest::Script& net = game.On(7, 68);
    ShowEvent(net);
    // The client says ping once connected; the server answers pong; the client then ends.
    net.Raw(IfEquals("t", 4, Send("client", "ping"), "sent_ping"));
    mbtest::Script answer = Send("i", "pong");
    // Both ends share this one event, so the id decides who received the data. Data on 2 is not on
    // the client's socket: the pong is sent and "b done" skips the ending. Data on 1 equals
    // client, so bt jumps to end and the game finishes.
    net.Raw("push.v self $t$\npush.d 3\nconv.d.v\nset.v.v eq\nbf done\npush.v self $i$\npush.v self $client$\nset.v.v "
            "eq\nbt end\n" +
            Body(answer) + "b done\nend:\n" + Body(mbtest::Script().Call("", "game_end")) + "done:\n");
    // The game normally ends by itself on the pong, and 400 frames are the bound if it never
    // comes. The millisecond of sleep gives the loopback connection time to progress between
    // frames.
    const mbtest::GameRunResult run =
        game.Run(mbtest::GameRunOptions().Frames(400).NoWindow().BeforeFrame([](int64_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
    // The address is the form in which an IPv6 socket reports an IPv4 peer, here the client that
    // connected to 127.0.0.1.
    EXPECT_EQ(run.DebugMessages(), (std::vector<std::string>{
                                       "> 0 1 1",
                                       "> connected server 0 client 2 from ::ffff:127.0.0.1",
                                       "> connect result 1: 1",
                                       "> data on 2: ping (5 bytes)",
                                       "> data on 1: pong (5 bytes)",
                                   }));
}

#ifdef MB_RUNNER_PATH
// A runner started with a game of the test's, its lines read as it writes them.
Peer StartRunner(const std::string& gameFile) {
    // The timeout command ends a runner after 60 seconds, so a game that never reaches game_end
    // does not stay behind.
    return Peer({"/usr/bin/timeout", "60", MB_RUNNER_PATH, "-game", gameFile});
}

TEST(NetworkGame, TwoRunnersExchangeFramedPacketsAndEachPrintsWhatItReceives) {
    mbtest::FileSandbox box;
    const int port = FreePort();

    mbtest::ScriptGame server;
    server.Create()
        .Call("server", "network_create_server", {N(0), N(port), N(4)})
        .Call("", "show_debug_message", {S("> listening {0}"), V("server")});
    ShowEvent(server.On(7, 68));
    // On(7, 68) gives the same event again, so this piece is added behind ShowEvent's: the line is
    // printed first, then the answer is sent.
    server.On(7, 68).Raw(IfEquals("t", 3, Send("i", "pong"), "answered"));
    // The server has no other way to end. It depends on the client closing its connection once it
    // has the pong.
    server.On(7, 68).Raw(IfEquals("t", 2, mbtest::Script().Call("", "game_end"), "ended"));

    mbtest::ScriptGame client;
    client.Create()
        .Call("client", "network_create_socket", {N(0)})
        .Call("r", "network_connect_async", {V("client"), S("localhost"), N(port)})
        .Call("", "show_debug_message", {S("> connecting {0}"), V("r")});
    ShowEvent(client.On(7, 68));
    client.On(7, 68).Raw(IfEquals("t", 4, Send("client", "ping"), "pinged"));
    // Destroying the socket before ending the game closes the connection, which raises the type 2
    // event that the server waits for.
    client.On(7, 68).Raw(IfEquals(
        "t", 3, mbtest::Script().Call("", "network_destroy", {V("client")}).Call("", "game_end"), "ended"));

    for (const auto& [name, game] : {std::pair<std::string, const mbtest::ScriptGame*>{"server.win", &server},
                                     {"client.win", &client}}) {
        const std::vector<uint8_t> image = game->Build();
        mbtest::FileSandbox::Write(box.Game() + name, std::string(image.begin(), image.end()));
    }
    Peer serverRun = StartRunner(box.Game() + "server.win");
    // The client may start only when the server is listening, or its connection attempt could find
    // no one on the port.
    ASSERT_TRUE(serverRun.WaitLine("> listening", nullptr));
    Peer clientRun = StartRunner(box.Game() + "client.win");
    ASSERT_TRUE(clientRun.WaitLine("> data on", nullptr));
    // This is the last line the server prints, as "> data on" is the client's. Waiting for both
    // ensures that the lists compared below are complete.
    ASSERT_TRUE(serverRun.WaitLine("> disconnected", nullptr));

    // Keeps the lines that the scripts marked with "> ", so other output of the runner does not
    // disturb the comparison.
    auto said = [](Peer& p) {
        std::vector<std::string> lines;
        for (const std::string& l : p.Lines())
            if (l.rfind("> ", 0) == 0) lines.push_back(l);
        return lines;
    };
    // Each process numbers its sockets from 0, so one connection is 1 to the server and 0 to the
    // client.
    EXPECT_EQ(said(serverRun), (std::vector<std::string>{
                                   "> listening 0",
                                   "> connected server 0 client 1 from ::ffff:127.0.0.1",
                                   "> data on 1: ping (5 bytes)",
                                   "> disconnected server 0 client 1",
                               }));
    EXPECT_EQ(said(clientRun), (std::vector<std::string>{
                                   "> connecting 0",
                                   "> connect result 0: 1",
                                   "> data on 0: pong (5 bytes)",
                               }));
}
#endif

}  // namespace
