// The byte layouts of peer and relay datagrams, datagrams cut short or claiming more than they
// carry, the user token's text, and the poll loop's order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Rollback/Lib/Network/RelayMsg.h"
#include "Files/Rollback/Lib/Network/UdpMsg.h"
#include "Files/Rollback/Lib/Network/UdpTransport.h"

namespace {

// Puts the value together byte by byte, lowest first, so the expected numbers do not depend on the
// byte order of the machine. The top byte is widened to unsigned before the shift, since 0x80 or
// more shifted by 24 does not fit a signed int.
uint32_t Le32(const uint8_t* at) { return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24); }

// Checks the encoder against fixed offsets and not only by decoding again, because an error made
// alike in Encode and Decode would cancel out. The messages share one buffer, so each must be
// checked before the next is encoded.
TEST(PeerMessage, HeaderAndPayloadsSitWhereTheProtocolPutsThem) {
    uint8_t bytes[kUdpMsgMaxSize];
    UdpMsg request(kUdpMsgSyncRequest);
    request.routeWord = 0x11223344;
    request.routeByte = 2;
    request.magic = 0xbeef;
    request.sequence = 0x1234;
    request.random = 0xabcd;
    ASSERT_EQ(request.Encode(bytes), 19);
    // Values of more than one byte go lowest byte first: 0x11223344 becomes 44 33 22 11. The type
    // stands at byte 9, and the payload starts at byte 12.
    const uint8_t header[] = {0x44, 0x33, 0x22, 0x11, 2, 0xef, 0xbe, 0x34, 0x12, 1, 1, 0};
    EXPECT_EQ(std::memcmp(bytes, header, 12), 0);
    EXPECT_EQ(Le32(bytes + 12), 0xabcdu);

    UdpMsg report(kUdpMsgQualityReport);
    report.frameRate = 60;
    report.frameDelay = -3;
    report.ping = 777;
    ASSERT_EQ(report.Encode(bytes), 18);
    EXPECT_EQ(bytes[12], 60);
    // The delay travels as one signed byte: -3 is 256 - 3 = 253, or 0xfd. With the rate before it
    // and the four bytes of ping after it, the size is 12 + 1 + 1 + 4 = 18.
    EXPECT_EQ(bytes[13], 0xfd);
    EXPECT_EQ(Le32(bytes + 14), 777u);

    UdpMsg ack(kUdpMsgInputAck);
    ack.ackGeneration = 4;
    ack.ackFrame = -1;
    ASSERT_EQ(ack.Encode(bytes), 20);
    EXPECT_EQ(Le32(bytes + 16), 0x7fffffffu);  // bit 31 unused
    UdpMsg back;
    ASSERT_TRUE(back.Decode(bytes, 20));
    // The frame is sent in 31 bits, so Decode has to restore the sign; otherwise -1 would come
    // back as 2147483647.
    EXPECT_EQ(back.ackFrame, -1);

    UdpMsg input(kUdpMsgInput);
    input.input.peerConnectStatus[1].SetDisconnected(true);
    input.input.peerConnectStatus[1].SetGeneration(7);
    input.input.peerConnectStatus[1].lastFrame = 99;
    input.input.generation = 7;
    input.input.startFrame = 100;
    input.ackGeneration = 7;
    input.ackFrame = 98;
    input.input.disconnectRequested = true;
    input.input.numBits = 10;
    input.input.inputSize = 2;
    input.input.bits[0] = 0x5a;
    input.input.bits[1] = 0x03;
    // The fixed part takes 63 bytes and the bits are rounded up to whole bytes: 10 bits need 2.
    ASSERT_EQ(input.Encode(bytes), 63 + 2);
    // Bit 0 is the disconnected flag and the generation sits above it: (7 << 1) | 1 = 15.
    EXPECT_EQ(Le32(bytes + 20), 15u);  // player 1: disconnected, generation 7
    EXPECT_EQ(Le32(bytes + 24), 99u);
    EXPECT_EQ(Le32(bytes + 44), 7u);
    EXPECT_EQ(Le32(bytes + 48), 100u);
    // The acknowledged frame shares its word with the disconnect request in bit 0: 98 * 2 + 1 =
    // 197.
    EXPECT_EQ(Le32(bytes + 56), (98u << 1) | 1u);
    EXPECT_EQ(bytes[60], 10);
    EXPECT_EQ(bytes[62], 2);
    EXPECT_EQ(bytes[63], 0x5a);
    ASSERT_TRUE(back.Decode(bytes, 65));
    EXPECT_EQ(back.input.startFrame, 100);
    EXPECT_EQ(back.ackFrame, 98);
    EXPECT_TRUE(back.input.disconnectRequested);
    EXPECT_TRUE(back.input.peerConnectStatus[1].Disconnected());
    EXPECT_EQ(back.input.peerConnectStatus[1].Generation(), 7);
}

TEST(PeerMessage, DatagramsThatDoNotHoldTheirTypeAreRefused) {
    uint8_t bytes[kUdpMsgMaxSize];
    UdpMsg input(kUdpMsgInput);
    input.input.numBits = 100;
    input.input.inputSize = 2;
    // 100 bits take 13 bytes, so the whole datagram is 63 + 13 = 76 bytes long.
    int size = input.Encode(bytes);
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
    };
    std::vector<uint8_t> whole(bytes, bytes + size);
    std::vector<uint8_t> tooManyBits = whole;
    tooManyBits[60] = 0x00;
    tooManyBits[61] = 0x10;  // 4096 bits
    std::vector<uint8_t> unknown = whole;
    // Byte 9 is the type. Nothing else in the datagram changes, so the type alone must cause the
    // refusal, here and for type 0 below.
    unknown[9] = 8;
    std::vector<uint8_t> zeroType = whole;
    zeroType[9] = 0;
    UdpMsg reply(kUdpMsgSyncReply);
    uint8_t replyBytes[32];
    reply.Encode(replyBytes);
    // Two of the cuts are a single byte short, 11 of the 12 header bytes and 75 of the 76 in all,
    // so a length check that is off by one would show.
    const Case cases[] = {
        {"shorter than a header", std::vector<uint8_t>(bytes, bytes + 11)},
        {"input cut inside its bits", std::vector<uint8_t>(bytes, bytes + size - 1)},
        {"input cut inside its fixed part", std::vector<uint8_t>(bytes, bytes + 40)},
        {"more bits than a message may hold", tooManyBits},
        {"unknown type", unknown},
        {"type 0", zeroType},
        {"sync reply cut short", std::vector<uint8_t>(replyBytes, replyBytes + 15)},
    };
    for (const Case& c : cases) {
        UdpMsg msg;
        EXPECT_FALSE(msg.Decode(c.datagram.data(), c.datagram.size())) << c.name;
    }
    UdpMsg msg;
    // The untouched datagram decodes, which proves that the refusals above come from the changes
    // and not from a bad starting message.
    EXPECT_TRUE(msg.Decode(whole.data(), whole.size()));
}

TEST(RelayMessage, LayoutsAndSizesOfEveryType) {
    struct Case {
        uint8_t type;
        size_t size;
    };
    // These sizes do not depend on the contents. State slices and player preferences grow with
    // their data and are checked separately below. The common header takes 16 bytes, so a size of
    // 20 leaves room for four bytes of payload.
    const Case cases[] = {{kRelayRequestInfo, 49}, {kRelayConnectionRejected, 273}, {kRelayResponseInfo, 26},
                          {kRelayPing, 24},        {kRelayPong, 24},               {kRelayMsgAck, 20},
                          {kRelayStartGameRequest, 24}, {kRelayStartGame, 24},     {kRelayEndGame, 272},
                          {kRelayChecksumReport, 24},   {kRelayChatMsg, 156},      {kRelayDropPlayer, 20},
                          {kRelayPlayerDropped, 20},    {kRelayJoinPlayer, 21},    {kRelayFrameReport, 20},
                          {kRelayStateRequested, 20}};
    uint8_t bytes[kRelayMaxDatagram];
    for (const Case& c : cases) {
        RelayMsg msg(c.type);
        EXPECT_EQ(msg.Encode(bytes, sizeof bytes), c.size) << static_cast<int>(c.type);
        // memcmp goes on past the zero byte, where a string comparison would stop. The bytes 01 08
        // after the magic are the header word 0x0801, lowest byte first.
        EXPECT_EQ(std::memcmp(bytes, "hlvrelay\x01\x08\x00", 11), 0);
        EXPECT_EQ(bytes[11], c.type);
    }
    RelayMsg request(kRelayRequestInfo);
    request.messageId = 9;
    request.sessionWord = 0xa1b2c3d4;
    request.clientValue = 0x0102030405060708ull;
    request.userToken[0] = 0xee;
    request.prefsEnabled = 1;
    request.averagePing = 42;
    request.Encode(bytes, sizeof bytes);
    EXPECT_EQ(Le32(bytes + 12), 9u);
    EXPECT_EQ(Le32(bytes + 16), 0xa1b2c3d4u);
    EXPECT_EQ(Le32(bytes + 20), 0x05060708u);
    EXPECT_EQ(Le32(bytes + 24), 0x01020304u);
    EXPECT_EQ(bytes[28], 0xee);
    EXPECT_EQ(bytes[44], 1);
    // The ping starts at the odd offset 45, straight after the one-byte flag at 44. Fields are
    // packed without padding, so the layout is not that of an ordinary struct.
    EXPECT_EQ(Le32(bytes + 45), 42u);

    RelayMsg slice(kRelayStateResponse);
    slice.isCompressed = 1;
    slice.sliceCount = 3;
    slice.sliceIndex = 2;
    slice.length = 500;
    slice.frame = 77;
    slice.generation = 5;
    slice.data[499] = 0x99;
    // The fixed part is the 16-byte header, three single bytes and three 32-bit words: 16 + 3 + 12
    // = 31. The last data byte therefore lands at offset 530.
    ASSERT_EQ(slice.Encode(bytes, sizeof bytes), 31u + 500u);
    EXPECT_EQ(Le32(bytes + 19), 500u);
    EXPECT_EQ(Le32(bytes + 23), 77u);
    EXPECT_EQ(Le32(bytes + 27), 5u);
    EXPECT_EQ(bytes[31 + 499], 0x99);

    RelayMsg join(kRelayJoinPlayer);
    join.player = 3;
    join.frame = 120;
    join.Encode(bytes, sizeof bytes);
    EXPECT_EQ(bytes[16], 3);
    EXPECT_EQ(Le32(bytes + 17), 120u);
}

TEST(RelayMessage, ShortDatagramsAreReadAsFarAsTheyGo) {
    uint8_t bytes[kRelayMaxDatagram];
    RelayMsg info(kRelayResponseInfo);
    info.roomSize = 2;
    info.you = 1;
    info.joinFrame = 300;
    info.playerMask = 3;
    info.Encode(bytes, sizeof bytes);
    RelayMsg cut;
    cut.Decode(bytes, 21);  // room size, you, and half of the join frame
    EXPECT_TRUE(cut.Truncated());
    EXPECT_EQ(cut.roomSize, 2);
    EXPECT_EQ(cut.you, 1);
    // A field that is cut is not filled from the bytes that did arrive: 300 is 0x12c, and both of
    // its nonzero bytes were in the datagram. The fields after it keep their starting values too.
    EXPECT_EQ(cut.joinFrame, 0);
    EXPECT_EQ(cut.playerMask, 0u);

    // A magic alone keeps the starting values: type 0.
    RelayMsg bare;
    bare.Decode(reinterpret_cast<const uint8_t*>("hlvrelay"), 8);
    EXPECT_EQ(bare.type, kRelayNone);
    EXPECT_EQ(bare.headerWord, 0x0801);

    // Player preferences carry at most 800 bytes whatever length they declare.
    RelayMsg prefs(kRelayPlayerPrefs);
    prefs.length = 900;
    EXPECT_EQ(prefs.Encode(bytes, sizeof bytes), 28u + 800u);
    RelayMsg read;
    read.Decode(bytes, 828);
    EXPECT_FALSE(read.Truncated());
    // Decode keeps the declared length, although only 800 bytes came. Code that reads the data
    // must go by DataSize(), which is held to the limit.
    EXPECT_EQ(read.length, 900u);
    EXPECT_EQ(read.DataSize(), 800u);
    RelayMsg shortPrefs;
    shortPrefs.Decode(bytes, 500);
    EXPECT_TRUE(shortPrefs.Truncated());

    EXPECT_TRUE(RelayMsg_IsRelay(reinterpret_cast<const uint8_t*>("hlvrelay"), 8));
    EXPECT_FALSE(RelayMsg_IsRelay(reinterpret_cast<const uint8_t*>("hlvrela"), 7));
    // The magic is compared with its case, and one byte less than eight is not enough.
    EXPECT_FALSE(RelayMsg_IsRelay(reinterpret_cast<const uint8_t*>("hlvRelay"), 8));
}

TEST(UserTokenText, UuidsGiveTheirBytesInTextOrder) {
    testing::internal::CaptureStdout();
    // The bytes follow the text from left to right, with no group swapped as in the mixed-endian
    // GUID layout. Upper and lower case digits may be mixed.
    UserToken token = ParseUserToken("00112233-4455-6677-8899-aAbBcCdDeEfF");
    EXPECT_TRUE(token.valid);
    const uint8_t expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(std::memcmp(token.bytes, expected, 16), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    struct Case {
        const char* text;
        const char* line;
    };
    // The first text has 36 characters like a real UUID but no hyphens, so it gets the message
    // about the format. The other two have their hyphens in place and fail later, one for a
    // missing digit and one for the letter g.
    const Case cases[] = {
        {"001122334455667788990011223344556677",
         "User token should be a valid UUID string. Wrong format: 001122334455667788990011223344556677\n"},
        {"00112233-4455-6677-8899-aabbccddeef",
         "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
         "00112233-4455-6677-8899-aabbccddeef\n"},
        {"0011223g-4455-6677-8899-aabbccddeeff",
         "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
         "0011223g-4455-6677-8899-aabbccddeeff\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ParseUserToken(c.text).valid) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
}

// Writes its id to a log that several sinks share, so the log shows the order of the calls. The
// result is fixed at construction, and the log belongs to the test.
struct Recorder : LoopSink {
    Recorder(std::vector<int>* log, int id, bool result) : log(log), id(id), result(result) {}
    bool OnPoll() override {
        log->push_back(id);
        return result;
    }
    std::vector<int>* log;
    int id;
    bool result;
};

TEST(PollLoop, EverySinkRunsInOrderEvenAfterOneFinished) {
    std::vector<int> log;
    Recorder a(&log, 1, true), b(&log, 2, false), c(&log, 3, true);
    PollLoop loop;
    loop.Register(&a);
    loop.Register(&b);
    loop.Register(&c);
    loop.Register(&a);  // once only
    // Service() answers true because b returned false from OnPoll, which stands for a finished
    // sink. Sink c still had its turn, and the second registration of a added no second call.
    EXPECT_TRUE(loop.Service());
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    loop.Unregister(&b);
    log.clear();
    // With b gone, both remaining sinks return true, and Service() answers false.
    EXPECT_FALSE(loop.Service());
    EXPECT_EQ(log, (std::vector<int>{1, 3}));
}

}  // namespace
