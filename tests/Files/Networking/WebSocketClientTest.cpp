// The WebSocket client against a server written apart from the runner (WebSocketPeer.py), plain
// and over TLS, well-behaved and hostile.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Networking/WebSocket_Client.h"
#include "WebSocketPeer.h"

namespace {

using mbtest::TestCertificate;
using mbtest::WebSocketPeer;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(30);
constexpr int kSocketId = 5;

// Lines logged from any thread, kept for the test to look at.
class SharedLog final : public IConsole {
public:
    void Output(const char* format, ...) override {
        char buffer[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        std::lock_guard<std::mutex> hold(m_lock);
        m_text += buffer;
    }
    std::string Text() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_text;
    }
    size_t Count(const std::string& piece) {
        const std::string text = Text();
        size_t n = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
        return n;
    }

private:
    std::mutex m_lock;
    std::string m_text;
};

template <typename Condition>
bool Eventually(Condition condition) {
    const auto until = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Received {
    std::string bytes;
    bool text = false;
};

// The next message, waiting for it.
bool NextMessage(IWebSocketClient& client, Received* out) {
    return Eventually([&] {
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        bool text = false;
        if (!client.Receive(&bytes, &length, &text)) return false;
        out->bytes.assign(reinterpret_cast<const char*>(bytes), length);
        out->text = text;
        return true;
    });
}

WebSocketURL Url(const std::string& text) {
    const auto url = WebSocketURL_Parse(text, kWebSocketSchemeWs);
    EXPECT_TRUE(url.has_value()) << text;
    return url.value_or(WebSocketURL{});
}

class WebSocketClientTest : public ::testing::Test {
protected:
    std::unique_ptr<WebSocketClient> Connect(const WebSocketPeer& peer, const std::string& path = "/",
                                             const char* protocol = nullptr, WebSocketClientOptions options = {}) {
        options.log = &log;
        return std::make_unique<WebSocketClient>(
            kSocketId, Url("ws://127.0.0.1:" + std::to_string(peer.Port()) + path), protocol, options);
    }
    SharedLog log;
};

TEST(WebSocketURLTest, ParsesAddressesAsGameCodeWritesThem) {
    struct Row {
        const char* text;
        int32_t defaultScheme;
        int32_t scheme;
        const char* host;
        uint16_t port;
        const char* path;
        const char* written;
    } rows[] = {
        {"ws://example.com", 0, 0, "example.com", 80, "/", "ws://example.com/"},
        {"wss://example.com:8443/lobby?room=3&x=y", 0, 1, "example.com", 8443, "/lobby?room=3&x=y",
         "wss://example.com:8443/lobby?room=3&x=y"},
        {"ws://10.0.0.2:9000", 1, 0, "10.0.0.2", 9000, "/", "ws://10.0.0.2:9000/"},
        {"game.example.org/play", 1, 1, "game.example.org", 443, "/play", "wss://game.example.org/play"},
        {"localhost:3000", 0, 0, "localhost", 3000, "/", "ws://localhost:3000/"},
        {"wss://host:443/", 0, 1, "host", 443, "/", "wss://host/"},
        {"ws:///host", 0, 0, "host", 80, "/", "ws://host/"},
        {"ab", 0, 0, "ab", 80, "/", "ws://ab/"},
    };
    for (const Row& row : rows) {
        const auto url = WebSocketURL_Parse(row.text, row.defaultScheme);
        ASSERT_TRUE(url.has_value()) << row.text;
        EXPECT_EQ(url->scheme, row.scheme) << row.text;
        EXPECT_EQ(url->host, row.host) << row.text;
        EXPECT_EQ(url->port, row.port) << row.text;
        EXPECT_EQ(url->path, row.path) << row.text;
        EXPECT_EQ(WebSocketURL_ToString(*url), row.written) << row.text;
    }
}

TEST(WebSocketURLTest, RefusesWhatIsNoWebSocketAddress) {
    for (const char* text : {"http://example.com/", "WS://example.com", "ws://", "ws://:80/", "ws://host:/x",
                             "ws://host:65536", "ws://host:99999999999999", "ws://host:80x", "ws://host\r\nX: y/",
                             "", ":80"}) {
        std::string error;
        EXPECT_FALSE(WebSocketURL_Parse(text, kWebSocketSchemeWs, &error).has_value()) << text;
        EXPECT_EQ(error, std::string("Invalid WebSocket URL '") + text + "'");
    }
}

TEST_F(WebSocketClientTest, UpgradesAndEchoesMessagesInOrderWithTheirKinds) {
    WebSocketPeer peer("echo");
    ASSERT_GT(peer.Port(), 0);
    auto client = Connect(peer, "/game?seat=2", "kd-protocol");
    EXPECT_EQ(client->WaitConnect(-1), 1);
    EXPECT_EQ(client->PollConnect(), 1);
    EXPECT_EQ(log.Count("Socket(5): WebSocket connection established\n"), 1u);
    EXPECT_EQ(peer.WaitLine("request "), "request GET /game?seat=2 HTTP/1.1");
    EXPECT_EQ(peer.WaitLine("header sec-websocket-version:"), "header sec-websocket-version: 13");
    EXPECT_EQ(peer.WaitLine("header sec-websocket-protocol:"), "header sec-websocket-protocol: kd-protocol");
    EXPECT_EQ(peer.WaitLine("header host:"), "header host: 127.0.0.1:" + std::to_string(peer.Port()));

    const std::string large(70000, 'L');
    ASSERT_TRUE(client->Send("hello", 5, true));
    ASSERT_TRUE(client->Send("\x01\x02\x00\x03", 4, false));
    ASSERT_TRUE(client->Send(large.data(), large.size(), false));
    ASSERT_TRUE(client->Send("", 0, true));
    Received m;
    ASSERT_TRUE(NextMessage(*client, &m));
    EXPECT_EQ(m.bytes, "hello");
    EXPECT_TRUE(m.text);
    ASSERT_TRUE(NextMessage(*client, &m));
    EXPECT_EQ(m.bytes, std::string("\x01\x02\x00\x03", 4));
    EXPECT_FALSE(m.text);
    ASSERT_TRUE(NextMessage(*client, &m));
    EXPECT_EQ(m.bytes, large);
    ASSERT_TRUE(NextMessage(*client, &m));
    EXPECT_EQ(m.bytes, "");
    EXPECT_TRUE(m.text);
    // Every frame the client sent was masked.
    for (const std::string& line : peer.Lines()) {
        if (line.rfind("message ", 0) == 0) {
            EXPECT_EQ(line.back(), '1') << line;
        }
    }
    EXPECT_FALSE(client->IsClosed());
}

TEST_F(WebSocketClientTest, FragmentsComeOutWholeAndPingsAreAnswered) {
    WebSocketPeer peer("echo");
    auto client = Connect(peer);
    ASSERT_EQ(client->WaitConnect(-1), 1);
    ASSERT_TRUE(client->Send("fragments", 9, true));
    Received m;
    ASSERT_TRUE(NextMessage(*client, &m));
    EXPECT_EQ(m.bytes, "frag");
    EXPECT_TRUE(m.text);
    EXPECT_EQ(peer.WaitLine("pong "), "pong " + std::string("6d6964"));  // "mid"
    ASSERT_TRUE(client->Send("ping-me", 7, true));
    EXPECT_NE(peer.WaitLine("pong 617265"), "");  // "are you there"
    const uint8_t* bytes;
    size_t length;
    bool text;
    EXPECT_FALSE(client->Receive(&bytes, &length, &text)) << "a control frame is no message";
}

TEST_F(WebSocketClientTest, ACloseFromTheServerIsAnsweredLoggedOnceAndEndsSending) {
    WebSocketPeer peer("echo");
    auto client = Connect(peer);
    ASSERT_EQ(client->WaitConnect(-1), 1);
    ASSERT_TRUE(client->Send("before", 6, true));
    ASSERT_TRUE(client->Send("close-me", 8, true));
    ASSERT_TRUE(Eventually([&] { return log.Count("Lost connection") > 0; }));
    // The echo that came before the close is still given out; only then is the client closed.
    EXPECT_FALSE(client->IsClosed());
    Received m;
    ASSERT_TRUE(NextMessage(*client, &m));
    EXPECT_EQ(m.bytes, "before");
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(peer.WaitLine("close "), "close 4000");
    EXPECT_EQ(client->PollConnect(), 1);
    EXPECT_FALSE(client->Send("after", 5, true));
    EXPECT_FALSE(client->Send("again", 5, true));
    EXPECT_EQ(log.Count("Socket(5) - Lost connection to 127.0.0.1\n"), 1u);
    EXPECT_EQ(log.Count("Attempted to send packet on closed WebSocket\n"), 2u);
}

TEST_F(WebSocketClientTest, LettingTheClientGoClosesTheConnectionProperly) {
    WebSocketPeer peer("echo");
    auto client = Connect(peer);
    ASSERT_EQ(client->WaitConnect(-1), 1);
    client.reset();
    EXPECT_EQ(peer.WaitLine("close "), "close 1000");
}

TEST_F(WebSocketClientTest, AServerThatEndsWithoutACloseIsReported) {
    WebSocketPeer peer("echo");
    auto client = Connect(peer);
    ASSERT_EQ(client->WaitConnect(-1), 1);
    ASSERT_TRUE(client->Send("hang-up", 7, true));
    ASSERT_TRUE(Eventually([&] { return client->IsClosed(); }));
    EXPECT_EQ(log.Count("Socket(5): WebSocket connection ended without a close frame\n"), 1u);
    EXPECT_EQ(log.Count("Socket(5) - Lost connection to 127.0.0.1\n"), 1u);
    EXPECT_FALSE(client->Send("x", 1, false));
}

TEST_F(WebSocketClientTest, ManyMessagesArriveInOrderThroughASmallReceiveQueue) {
    WebSocketPeer peer("burst");
    WebSocketClientOptions options;
    options.maxReceivedBytes = 4000;
    auto client = Connect(peer, "/", nullptr, options);
    ASSERT_EQ(client->WaitConnect(-1), 1);
    for (uint32_t i = 0; i < 50; ++i) {
        Received m;
        ASSERT_TRUE(NextMessage(*client, &m)) << i;
        ASSERT_EQ(m.bytes.size(), 1000u);
        const auto* b = reinterpret_cast<const uint8_t*>(m.bytes.data());
        EXPECT_EQ((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3], static_cast<int>(i));
    }
}

// Servers that refuse, stall or misbehave: each ends the client with its log line, never a hang.
TEST_F(WebSocketClientTest, HostileServersEndTheConnectionWithALogLine) {
    struct Row {
        const char* mode;
        int connect;  // what WaitConnect answers
        std::vector<std::string> lines;
        const char* peerLine;  // what the server then sees, or null
    } rows[] = {
        {"refuse", 2,
         {"Socket(5): Bad HTTP response code from server (404)\n", "Socket(5): No such game\n",
          "Socket(5): Try again later\n"},
         nullptr},
        {"endless-head", 2, {"Socket(5): Bad response (error code 12152)\n"}, nullptr},
        {"bad-accept", 2, {"Socket(5): WebSocket upgrade failed (error code 12152)\n"}, nullptr},
        {"stall", 2, {"Socket(5): WebSocket connection failed (error code 12002)\n"}, nullptr},
        {"huge", 1,
         {"Socket(5): WebSocket message of 4294967296 bytes is over the limit of 16777216 bytes\n",
          "Socket(5) - Lost connection to 127.0.0.1\n"},
         "close 1009"},
        {"mid-frame", 1,
         {"Socket(5): WebSocket connection ended in the middle of a frame\n",
          "Socket(5) - Lost connection to 127.0.0.1\n"},
         nullptr},
        {"unknown-opcode", 1,
         {"Socket(5): Unknown WebSocket opcode 3 (header is 0x83, length is 2)\n",
          "Socket(5) - Lost connection to 127.0.0.1\n"},
         "close 1002"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        SharedLog rowLog;
        WebSocketPeer peer(row.mode);
        ASSERT_GT(peer.Port(), 0);
        WebSocketClientOptions options;
        options.log = &rowLog;
        // Only the stalling server is waited out; the others answer at once.
        if (std::string(row.mode) == "stall") options.connectTimeoutMs = 1500;
        WebSocketClient client(kSocketId, Url("ws://127.0.0.1:" + std::to_string(peer.Port()) + "/"), nullptr, options);
        EXPECT_EQ(client.WaitConnect(-1), row.connect);
        if (row.connect == 1) {
            EXPECT_TRUE(Eventually([&] { return client.IsClosed(); }));
        }
        for (const std::string& line : row.lines) EXPECT_EQ(rowLog.Count(line), 1u) << line << rowLog.Text();
        if (row.peerLine) {
            EXPECT_EQ(peer.WaitLine("close "), row.peerLine);
        }
        EXPECT_FALSE(client.Send("x", 1, false));
    }
}

TEST_F(WebSocketClientTest, ARefusedConnectionFails) {
    // A port just used and closed again: nothing listens there.
    int port;
    {
        WebSocketPeer gone("echo");
        port = gone.Port();
    }
    WebSocketClientOptions options;
    options.log = &log;
    WebSocketClient client(kSocketId, Url("ws://127.0.0.1:" + std::to_string(port)), nullptr, options);
    EXPECT_EQ(client.WaitConnect(-1), 2);
    EXPECT_EQ(client.PollConnect(), 2);
    EXPECT_EQ(log.Count("Socket(5): WebSocket connection failed (error code 12029)\n"), 1u);
    EXPECT_FALSE(client.Send("x", 1, false));
}

TEST_F(WebSocketClientTest, LettingGoOfAConnectingClientDoesNotWaitForTheServer) {
    WebSocketPeer peer("stall");
    auto client = Connect(peer);
    EXPECT_EQ(client->WaitConnect(50), 0);
    client.reset();
    EXPECT_EQ(log.Text(), "") << "a client let go logs nothing more";
}

class WebSocketClientTlsTest : public WebSocketClientTest {
protected:
    std::unique_ptr<WebSocketClient> ConnectTls(const WebSocketPeer& peer, const std::string& host,
                                                const std::string& trusted) {
        WebSocketClientOptions options;
        options.log = &log;
        options.trustedCaFile = trusted;
        return std::make_unique<WebSocketClient>(
            kSocketId, Url("wss://" + host + ":" + std::to_string(peer.Port()) + "/secure"), nullptr, options);
    }
};

TEST_F(WebSocketClientTlsTest, ATrustedCertificateForTheHostCarriesMessages) {
    TestCertificate certificate("localhost");
    ASSERT_TRUE(certificate.Made());
    WebSocketPeer peer("echo", &certificate);
    ASSERT_GT(peer.Port(), 0);
    auto client = ConnectTls(peer, "localhost", certificate.CertificateFile());
    ASSERT_EQ(client->WaitConnect(-1), 1) << log.Text();
    EXPECT_EQ(peer.WaitLine("header host:"), "header host: localhost:" + std::to_string(peer.Port()));
    const std::string large(200000, 'S');
    ASSERT_TRUE(client->Send("over tls", 8, true));
    ASSERT_TRUE(client->Send(large.data(), large.size(), false));
    Received m;
    ASSERT_TRUE(NextMessage(*client, &m));
    EXPECT_EQ(m.bytes, "over tls");
    ASSERT_TRUE(NextMessage(*client, &m));
    EXPECT_EQ(m.bytes, large);
    client.reset();
    EXPECT_EQ(peer.WaitLine("close "), "close 1000");
}

TEST_F(WebSocketClientTlsTest, CertificatesAreVerified) {
    TestCertificate localhost("localhost");
    TestCertificate other("other.example");
    ASSERT_TRUE(localhost.Made() && other.Made());
    struct Row {
        const char* what;
        const TestCertificate* served;
        std::string trusted;
        const char* why;
    } rows[] = {
        {"a certificate for another host", &other, other.CertificateFile(), "hostname mismatch"},
        {"a certificate no authority vouches for", &localhost, other.CertificateFile(), "certificate verify failed"},
        {"a self-signed certificate against the system's authorities", &localhost, "", "certificate verify failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SharedLog rowLog;
        WebSocketPeer peer("echo", row.served);
        WebSocketClientOptions options;
        options.log = &rowLog;
        options.trustedCaFile = row.trusted;
        WebSocketClient client(kSocketId, Url("wss://localhost:" + std::to_string(peer.Port()) + "/"), nullptr,
                               options);
        EXPECT_EQ(client.WaitConnect(-1), 2);
        EXPECT_EQ(rowLog.Count("Socket(5): WebSocket connection failed (error code 12175)\n"), 1u) << rowLog.Text();
        EXPECT_NE(rowLog.Text().find(row.why), std::string::npos) << rowLog.Text();
        EXPECT_EQ(peer.WaitLine("tls-refused"), "tls-refused");
        for (const std::string& line : peer.Lines())
            EXPECT_NE(line.rfind("request", 0), 0u) << "nothing may be sent to an unverified server";
    }
}

}  // namespace
