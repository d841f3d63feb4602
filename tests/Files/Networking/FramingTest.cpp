// Cutting received bytes into packets: the framed header, packets split and joined across reads,
// datagrams, the debugger's packets, and headers that claim more than they may.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Networking/Networking_Protocol.h"
#include "Files/Networking/xqSocket.h"
#include "support/FileSandbox.h"

namespace {

// Builds a well-formed packet: three 32-bit fields (the magic, the header's own size of 12, the
// payload's length), then the payload. The length leaves the header out, so Frame("abc") is 15
// bytes long but states 3.
std::string Frame(const std::string& payload) {
    std::string f(12, '\0');
    Net_WriteU32(reinterpret_cast<uint8_t*>(f.data()), kNetPacketMagic);
    Net_WriteU32(reinterpret_cast<uint8_t*>(f.data()) + 4, 12);
    Net_WriteU32(reinterpret_cast<uint8_t*>(f.data()) + 8, static_cast<uint32_t>(payload.size()));
    return f + payload;
}

// Writes the three fields as given and adds no payload, so a test can state a size or length that
// disagrees with the bytes that follow. Header(kNetPacketMagic, 12, 50) + "short" is 17 bytes that
// promise 62.
std::string Header(uint32_t magic, uint32_t size, uint32_t length) {
    std::string f(12, '\0');
    Net_WriteU32(reinterpret_cast<uint8_t*>(f.data()), magic);
    Net_WriteU32(reinterpret_cast<uint8_t*>(f.data()) + 4, size);
    Net_WriteU32(reinterpret_cast<uint8_t*>(f.data()) + 8, length);
    return f;
}

// Each read's packets, as "read: packet", in order.
std::vector<std::string> Cut(xqSocket& socket, const std::vector<std::string>& reads) {
    std::vector<std::string> out;
    for (size_t r = 0; r < reads.size(); ++r) {
        // Each read gets a buffer of its own that is gone before the next read, so bytes of an
        // unfinished packet survive only if the socket has copied them.
        std::vector<uint8_t> bytes(reads[r].begin(), reads[r].end());
        const uint8_t* position = bytes.data();
        const uint8_t* end = position + bytes.size();
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        // One read may complete several packets, so the call is repeated until it returns false.
        // Nothing else in the loop moves position. An empty payload still counts as a packet and
        // gives "0: ".
        while (socket.UnpackKDZ(position, end, &packet, &length))
            out.push_back(std::to_string(r) + ": " + std::string(reinterpret_cast<const char*>(packet), length));
    }
    return out;
}

struct CutCase {
    const char* name;
    int32_t type;
    bool raw;
    std::vector<std::string> reads;
    // The number before the colon is the read that completed the packet, not the one that began
    // it: a header in read 0 and its payload in read 1 give "1: whole".
    std::vector<std::string> packets;
};

TEST(Framing, ReadsAreCutIntoThePacketsThatWereSent) {
    const std::string two = Frame("first") + Frame("second");
    // With its header this is 312 bytes. The cuts at 5 and 105 fall inside the header and inside
    // the payload, so a packet must be carried over twice.
    const std::string long_ = Frame(std::string(300, 'L'));
    const std::vector<CutCase> cases = {
        {"two packets in one read", 0, false, {two}, {"0: first", "0: second"}},
        {"a packet split after its header", 0, false, {Frame("whole").substr(0, 12), "whole"}, {"1: whole"}},
        {"seven bytes, then the rest", 0, false, {Frame("abc").substr(0, 7), Frame("abc").substr(7)}, {"1: abc"}},
        {"a split in every read", 0, false, {long_.substr(0, 5), long_.substr(5, 100), long_.substr(105)},
         {"2: " + std::string(300, 'L')}},
        {"a packet and a half, then the rest", 0, false, {Frame("a") + Frame("bb").substr(0, 13), "b"},
         {"0: a", "1: bb"}},
        {"an empty payload", 0, false, {Frame("")}, {"0: "}},
        {"a raw stream takes each read whole", 0, true, {"any bytes", "more"}, {"0: any bytes", "1: more"}},
        {"a datagram without a header is delivered whole", 1, false, {"plain datagram"}, {"0: plain datagram"}},
        {"a short datagram is delivered whole", 1, false, {"tiny"}, {"0: tiny"}},
        {"a framed datagram yields its payload", 1, false, {Frame("payload")}, {"0: payload"}},
        {"a datagram that claims more than it holds is delivered whole", 1, false,
         {Header(kNetPacketMagic, 12, 50) + "short"}, {"0: " + Header(kNetPacketMagic, 12, 50) + "short"}},
    };
    for (const CutCase& c : cases) {
        // A new socket for each case, since bytes kept from one case would otherwise be joined to
        // the next.
        xqSocket socket(c.type);
        socket.raw = c.raw;
        EXPECT_EQ(Cut(socket, c.reads), c.packets) << c.name;
    }
}

TEST(Framing, DebuggerPacketsPassWholeWithTheirHeader) {
    // The 12 bytes of fields and 32 zeros make the 44-byte header, and "tail" brings the total to
    // the 48 stated. Here the length counts the header too, unlike in Frame.
    std::string packet = Header(kNetDebugMagic, 44, 48) + std::string(32, '\0') + "tail";
    xqSocket socket(0);
    // The first cut falls inside the 44-byte header. The second read holds the remaining 18 bytes
    // and an ordinary packet, which must come out without its header.
    const std::vector<std::string> got = Cut(socket, {packet.substr(0, 30), packet.substr(30) + Frame("next")});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "1: " + packet);
    EXPECT_EQ(got[1], "1: next");
}

TEST(Framing, DataThatIsNotFramedIsDroppedWithAWarningAndTheConnectionStays) {
    mbtest::LogCapture log;
    xqSocket socket(0);
    socket.id = 9;
    EXPECT_TRUE(Cut(socket, {"GET / HTTP/1.1\r\n\r\n"}).empty());
    EXPECT_TRUE(log.Contains("WARNING: Discarding malformed data on socket 9 - are you mixing raw/non-raw network APIs?"));
    EXPECT_EQ(socket.closeReason, NetCloseReason::None);
    // A magic with the wrong header size is not a packet either.
    EXPECT_TRUE(Cut(socket, {Header(kNetPacketMagic, 16, 0) + "xxxx"}).empty());
    // The same socket has now dropped two malformed reads. Had it kept any of those bytes, they
    // would stand before this header and the packet would not be found.
    EXPECT_EQ(Cut(socket, {Frame("after")}), (std::vector<std::string>{"0: after"}));
}

TEST(Framing, AHeaderClaimingMoreThanTheLimitEndsTheConnectionAndKeepsNothing) {
    struct Claim {
        const char* name;
        std::string bytes;
    };
    // The large lengths turn negative when taken as int32_t: 0xFFFFFFF0 is -16 and 0xFFFFFFFF is
    // -1. A check against the upper limit alone, made on signed values, would let them through.
    const std::vector<Claim> claims = {
        {"4 GB", Header(kNetPacketMagic, 12, 0xFFFFFFF0u) + "xyz"},
        {"a negative length", Header(kNetPacketMagic, 12, 0x80000000u)},
        {"one byte over", Header(kNetPacketMagic, 12, static_cast<uint32_t>(kNetMaxPacketBytes) + 1)},
        {"a debugger packet shorter than its header", Header(kNetDebugMagic, 44, 10) + std::string(40, '\0')},
        {"a debugger packet of 4 GB", Header(kNetDebugMagic, 44, 0xFFFFFFFFu)},
    };
    for (const Claim& c : claims) {
        mbtest::LogCapture log;
        xqSocket socket(0);
        socket.id = 4;
        // The second read is a valid packet, and it too must yield nothing: once the header is
        // refused, the stream is not picked up again.
        EXPECT_TRUE(Cut(socket, {c.bytes, Frame("later")}).empty()) << c.name;
        EXPECT_EQ(socket.closeReason, NetCloseReason::Broken) << c.name;
        EXPECT_EQ(socket.pendingFramed.count, 0) << c.name;
        // The bound is on the storage itself, not just the count, so a block reserved to fit the
        // claimed length would fail here.
        EXPECT_LE(socket.pendingFramed.bytes.size(), 64u) << c.name;
        EXPECT_TRUE(log.Contains("Socket(4): ")) << c.name;
    }
    // At the limit a packet is still waited for.
    xqSocket socket(0);
    // The limit is inclusive: this length is accepted, while one byte more is refused above. Just
    // the header is sent, so no packet comes out yet.
    EXPECT_TRUE(Cut(socket, {Header(kNetPacketMagic, 12, static_cast<uint32_t>(kNetMaxPacketBytes))}).empty());
    EXPECT_EQ(socket.closeReason, NetCloseReason::None);
}

TEST(Framing, AnAcceptedClientIsCutByItsHandshakeState) {
    xqSocket client(0);
    client.server = reinterpret_cast<xqServer*>(&client);  // only tested for being set
    client.protocolState = kProtocolAwaitingAnswer;
    const std::string answer(16, 'A');
    // The answer is the first 16 bytes, whenever they are all there.
    EXPECT_EQ(Cut(client, {answer.substr(0, 10)}), std::vector<std::string>{});
    // Ten bytes were held back by the call before; these six complete the sixteen. The index is 0
    // again because Cut numbers the reads of each call from zero.
    EXPECT_EQ(Cut(client, {answer.substr(10)}), (std::vector<std::string>{"0: " + answer}));
    // In this state the request text passes whole and without a frame header, although raw was not
    // set on the socket.
    client.protocolState = kProtocolUpgradePending;
    EXPECT_EQ(Cut(client, {"GET /chat HTTP/1.1\r\n"}), (std::vector<std::string>{"0: GET /chat HTTP/1.1\r\n"}));
    // The pointer does not lead to a real xqServer, so it is cleared before the client is
    // destroyed.
    client.server = nullptr;
}

TEST(Framing, TheHexDumpShowsOffsetsBytesAndLettersOrDigits) {
    mbtest::LogCapture log;
    // These 24 bytes fill one row of 16 and leave 8 for a second row at offset 0x10. The comma,
    // spaces and exclamation mark must appear as dots in the text column.
    const std::string bytes = "Hello, world! 0123456789";
    Net_HexDump(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(log.Contains("00000000 ::  48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 20 30 31\t H e l l o . . w o r l d . . 0 1\n"));
    EXPECT_TRUE(log.Contains("00000010 ::  32 33 34 35 36 37 38 39\t 2 3 4 5 6 7 8 9\n"));
}

}  // namespace
