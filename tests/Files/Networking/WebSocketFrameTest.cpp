// The frame codec and the upgrade, against fixtures and checks of a Python peer written from
// RFC 6455 alone (WebSocketFixtures.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Networking/WebSocket_Frame.h"
#include "Files/Networking/WebSocket_Upgrade.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string ScriptPath() { return MB_NETWORKING_TEST_DIR "/WebSocketFixtures.py"; }

// Two lower-case digits a byte, so 0x5A becomes "5a". No bytes become "-", which keeps an empty
// payload visible as a field in the space-separated lines exchanged with the script.
std::string Hex(const uint8_t* p, size_t n) {
    if (n == 0) return "-";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// The reverse of Hex, with "-" for no bytes. It takes digits in pairs, and std::stoi throws on a
// pair that does not begin as a hex number.
Bytes FromHex(const std::string& s) {
    Bytes out;
    if (s == "-") return out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs the script with the arguments, standard input from the text; its standard output.
std::string RunScript(const std::string& arguments, const std::string& input = "") {
    // The input goes through a file because popen gives a pipe in one direction only, and that one
    // is needed for the output. mkstemp fills in the X characters, so the name must be a writable
    // array.
    char name[] = "/tmp/mbwsfix.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "no temporary file";
    close(fd);
    // The stream is a temporary that closes at the end of this statement, so the whole text is in
    // the file before the shell opens it.
    std::ofstream(name, std::ios::binary) << input;
    const std::string command = "python3 '" + ScriptPath() + "' " + arguments + " < '" + name + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    std::remove(name);
    return out;
}

// One fixture as the script prints it: the chunks in which the bytes arrive, and the lines that
// Render or the upgrade test must produce from them. The limit matters to the frame cases only.
struct Case {
    std::string kind, name;
    size_t limit = 0;
    std::vector<Bytes> reads;
    std::vector<std::string> expects;
};

// The script runs once, on the first call, and both fixture tests share the result. A case opens
// with "frames" or "upgrade", a name and a limit, goes on with "read" and "expect" lines, and is
// stored at "end".
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = [] {
        std::vector<Case> all;
        std::istringstream in(RunScript("cases"));
        std::string line;
        Case c;
        while (std::getline(in, line)) {
            const size_t space = line.find(' ');
            // For a line of one word, such as "end", the search gives npos and substr then takes
            // the whole line.
            const std::string word = line.substr(0, space);
            const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            if (word == "frames" || word == "upgrade") {
                // A fresh Case drops the reads and expectations of the one before; the limit stays
                // 0 when the line gives none.
                c = Case{};
                c.kind = word;
                std::istringstream fields(rest);
                fields >> c.name >> c.limit;
            } else if (word == "read") {
                c.reads.push_back(FromHex(rest));
            } else if (word == "expect") {
                c.expects.push_back(rest);
            } else if (word == "end") {
                all.push_back(c);
            }
        }
        return all;
    }();
    return cases;
}

// The wording must match the script's "expect" lines exactly, as the test compares strings. A ping
// without payload gives "ping -", a close with status 1000 gives "close 1000", and a negative
// status means that the close frame carried none.
std::string Render(const WebSocketFrameResult& r) {
    switch (r.event) {
        case WebSocketEvent::kMessage:
            return std::string("message ") + (r.text ? "text " : "binary ") + Hex(r.data, r.length);
        case WebSocketEvent::kPing: return "ping " + Hex(r.data, r.length);
        case WebSocketEvent::kPong: return "pong " + Hex(r.data, r.length);
        case WebSocketEvent::kClose:
            return r.closeStatus < 0 ? "close none" : "close " + std::to_string(r.closeStatus);
        case WebSocketEvent::kUnknownOpcode:
            return "unknown " + std::to_string(r.opcode) + " " + std::to_string(r.firstByte) + " " +
                   std::to_string(r.bytesLeft);
        case WebSocketEvent::kTooLarge: return "toolarge " + std::to_string(r.claimed);
        case WebSocketEvent::kProtocolError: return "protocol";
        case WebSocketEvent::kNone: break;
    }
    return "none";
}

// Gathers all output in one string for comparison. Each call is formatted into a fixed buffer, so
// a single message is cut after 4095 characters.
class CapturingConsole final : public IConsole {
public:
    void Output(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char buffer[4096];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
    }
    std::string text;
};

TEST(WebSocketFrameReaderTest, DecodesEveryFixtureOfTheIndependentPeer) {
    size_t ran = 0;
    for (const Case& c : Cases()) {
        if (c.kind != "frames") continue;
        ++ran;
        WebSocketFrameReader reader(c.limit);
        std::vector<std::string> events;
        // Each chunk is copied because the reader wants writable bytes, while the cases are
        // constant and shared with the other test.
        for (Bytes read : c.reads) {
            uint8_t* position = read.data();
            uint8_t* end = read.data() + read.size();
            // One chunk can hold several frames, so the reader is asked again until it has nothing
            // more to report. The bound ends the loop if it never says so.
            for (int guard = 0; guard < 100000; ++guard) {
                const WebSocketFrameResult r = reader.Next(&position, &end);
                // Whatever a peer claims, the reader holds no more than one frame of the limit.
                ASSERT_LE(reader.PendingBytes(), c.limit + kWebSocketMaxHeaderBytes) << c.name;
                ASSERT_LE(reader.AssembledBytes(), c.limit) << c.name;
                if (r.event == WebSocketEvent::kNone) break;
                events.push_back(Render(r));
            }
            // A chunk must be used up even when it ends inside a frame; the reader itself has to
            // keep the part until the next chunk.
            ASSERT_EQ(position, end) << c.name;
        }
        EXPECT_EQ(events, c.expects) << c.name;
    }
    // Without this count the test would pass with no cases at all, since a script that cannot run
    // gives an empty list.
    EXPECT_GT(ran, 25u) << "the fixture script gave too few cases; is python3 there?";
}

TEST(WebSocketUpgradeRequestTest, AnswersEveryFixtureOfTheIndependentPeer) {
    size_t ran = 0;
    for (const Case& c : Cases()) {
        if (c.kind != "upgrade") continue;
        ++ran;
        WebSocketUpgradeRequest request;
        size_t used = 0;
        for (const Bytes& read : c.reads) request.Add(read.data(), read.size(), &used);
        std::vector<std::string> got;
        // A request that is neither complete nor failed adds no line, so it matches a fixture with
        // no expectations. The accept line also checks the byte count that the last Add reported.
        if (request.State() == WebSocketUpgradeRequest::Status::kComplete)
            got.push_back("accept " + request.Accept() + " " + std::to_string(used));
        else if (request.State() == WebSocketUpgradeRequest::Status::kFailed)
            got.push_back(std::string("fail ") + request.Reason());
        EXPECT_EQ(got, c.expects) << c.name;
    }
    EXPECT_GT(ran, 15u);
}

TEST(WebSocketUpgradeRequestTest, FailureLinesShowTheBytesOnlyOfWhatIsNotHttp) {
    struct Row {
        std::string request;
        std::string log;
    } rows[] = {
        {"PUT /\r\n", "Socket(7): WS handshake failed (first packet isn't a HTTP request).\nRequest data: P U T   / 0d 0a\n"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n",
         "Socket(7): WS handshake failed ('Sec-WebSocket-Key' was not sent).\n"},
    };
    for (const Row& row : rows) {
        WebSocketUpgradeRequest request;
        size_t used = 0;
        request.Add(reinterpret_cast<const uint8_t*>(row.request.data()), row.request.size(), &used);
        CapturingConsole log;
        WebSocketUpgrade_LogFailure(log, 7, request);
        EXPECT_EQ(log.text, row.log);
    }
}

TEST(WebSocketFrameTest, EncoderHeadersFollowThePayloadLength) {
    struct Row {
        size_t length;
        size_t header;
        uint8_t second;
    } rows[] = {{0, 2, 0}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
    for (const Row& row : rows) {
        const Bytes payload(row.length, 0x5A);
        size_t size = 0;
        // Without an output buffer the encoder returns false but still sets the size that the
        // frame needs.
        EXPECT_FALSE(WebSocket_EncodeFrame(nullptr, &size, payload.data(), payload.size(), true));
        ASSERT_EQ(size, row.header + row.length) << row.length;
        // Three spare bytes filled with 0xEE show whether the encoder writes past its frame. The
        // size goes in as the room available and comes back as the frame's length.
        Bytes out(size + 3, 0xEE);
        size = out.size();
        ASSERT_TRUE(WebSocket_EncodeFrame(out.data(), &size, payload.data(), payload.size(), false));
        EXPECT_EQ(size, row.header + row.length);
        // 0x82 is the final-fragment bit 0x80 plus opcode 2 for binary.
        EXPECT_EQ(out[0], 0x82);
        EXPECT_EQ(out[1], row.second);
        EXPECT_EQ(out[size], 0xEE) << "written past the frame";
    }
}

TEST(WebSocketFrameTest, EncodedFramesAndAnswersPassTheIndependentPeer) {
    // The fixed seed makes the payloads and masks the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(21106);
    std::string lines;
    // The lengths lie on both sides of each change of header size.
    for (size_t length : {0, 1, 5, 125, 126, 127, 65535, 65536, 70000}) {
        Bytes payload(length);
        for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
        for (bool text : {true, false}) {
            size_t size = 0;
            WebSocket_EncodeFrame(nullptr, &size, payload.data(), length, text);
            Bytes out(size);
            WebSocket_EncodeFrame(out.data(), &size, payload.data(), length, text);
            lines += std::string("frame ") + (text ? "text " : "binary ") + Hex(payload) + " " + Hex(out) + "\n";
        }
        for (uint8_t opcode : {kWebSocketText, kWebSocketBinary, kWebSocketPong}) {
            // A control frame may carry at most 125 bytes, so for a payload of 65535 the pong
            // takes only the first 125.
            const size_t n = opcode == kWebSocketPong ? std::min<size_t>(length, 125) : length;
            const uint8_t key[4] = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                    static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
            Bytes out;
            WebSocket_AppendFrame(&out, opcode, payload.data(), n, key);
            lines += "masked " + std::to_string(opcode) + " " + Hex(payload.data(), n) + " " + Hex(out) + "\n";
        }
    }
    for (const char* key : {"dGhlIHNhbXBsZSBub25jZQ==", "x3JJHMbDL1EzLkh9GBhXDw==", "AQIDBAUGBwgJCgsMDQ4PEA=="}) {
        const std::string answer = WebSocketUpgrade_Answer(WebSocket_AcceptValue(key));
        lines += std::string("answer ") + key + " " +
                 Hex(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()) + "\n";
    }
    // All the lines are judged in one run of the script, so anything but a lone "ok" fails the
    // test, including no output from a script that could not start.
    EXPECT_EQ(RunScript("check", lines), "ok\n");
}

TEST(WebSocketFrameTest, AcceptValueOfTheSampleRequest) {
    // This is the worked pair of RFC 6455, so the check needs no Python.
    EXPECT_EQ(WebSocket_AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
