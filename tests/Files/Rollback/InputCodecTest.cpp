// The delta encoding of inputs: the worked examples bit for bit, round trips of many inputs, and
// streams from outside that are cut short or name bits past the input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Files/Rollback/Lib/InputCodec.h"

namespace {

GameInput Make(std::vector<uint8_t> bytes) {
    GameInput input;
    input.Init(0, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
    return input;
}

// The written bits as text, bit 0 first.
std::string Bits(const uint8_t* data, uint32_t count) {
    std::string text;
    for (uint32_t k = 0; k < count; ++k) text += ((data[k / 8] >> (k % 8)) & 1) ? '1' : '0';
    return text;
}

std::string Encoded(const GameInput& current, const GameInput& reference) {
    uint8_t buffer[64] = {};
    BitWriter writer(buffer, sizeof buffer * 8);
    EncodeInput(current, reference, &writer);
    EXPECT_EQ(static_cast<int>(writer.Offset()), EncodedInputBits(current, reference));
    return Bits(buffer, writer.Offset());
}

std::string Index(int value, int width) {
    std::string text;
    for (int i = 0; i < width; ++i) text += ((value >> i) & 1) ? '1' : '0';
    return text;
}

TEST(InputCodec, WorkedExamples) {
    // Unchanged: one bit 0.
    EXPECT_EQ(Encoded(Make({0x12, 0x34}), Make({0x12, 0x34})), "0");
    // Two bytes differing in bit 9: 1, mode 00, 1, index in 4 bits, value 1, 0.
    EXPECT_EQ(Encoded(Make({0x00, 0x02}), Make({0x00, 0x00})), "1" "00" "1" + Index(9, 4) + "1" "0");
    // A bit that was set and is now clear sends the value 0.
    EXPECT_EQ(Encoded(Make({0x00, 0x00}), Make({0x00, 0x02})), "1" "00" "1" + Index(9, 4) + "0" "0");
    // Every byte of a 30-byte input differs: mode 2, 1 + 2 + 240 bits.
    std::vector<uint8_t> ones(30, 0xff), zeros(30, 0x00);
    std::string whole = Encoded(Make(ones), Make(zeros));
    EXPECT_EQ(whole.size(), 243u);
    EXPECT_EQ(whole.substr(0, 3), "1" "01");  // mode 2 written in 2 bits, low bit first
    EXPECT_EQ(whole.substr(3), std::string(240, '1'));
    // Four bits changed in one byte of a 4-byte input: bits cost 36, one byte 12: mode 1 with
    // a 4-bit byte index.
    EXPECT_EQ(Encoded(Make({0, 0, 0x0f, 0}), Make({0, 0, 0, 0})), "1" "10" "1" + Index(2, 4) + Index(0x0f, 8) + "0");
    // Inputs of more than 16 bytes index bits and bytes in 8 bits.
    std::vector<uint8_t> big(20, 0), bigChanged(20, 0);
    bigChanged[19] = 0x80;
    EXPECT_EQ(Encoded(Make(bigChanged), Make(big)), "1" "00" "1" + Index(159, 8) + "1" "0");
}

TEST(InputCodec, RoundTripsOfManyInputsInOneStream) {
    std::mt19937 random(7);
    for (int size : {1, 2, 3, 16, 17, 30}) {
        std::vector<uint8_t> stream(1024, 0);
        BitWriter writer(stream.data(), stream.size() * 8);
        std::vector<GameInput> sent;
        GameInput reference = Make(std::vector<uint8_t>(size, 0));
        for (int frame = 0; frame < 20; ++frame) {
            GameInput current = reference;
            int flips = static_cast<int>(random() % (size * 8 + 1));
            if (frame % 5 == 0) flips = 0;
            for (int f = 0; f < flips; ++f) current.bits[random() % size] ^= static_cast<uint8_t>(1u << (random() % 8));
            EncodeInput(current, reference, &writer);
            sent.push_back(current);
            reference = current;
        }
        BitReader reader(stream.data(), writer.Offset());
        GameInput decoded = Make(std::vector<uint8_t>(size, 0));
        for (const GameInput& expected : sent) {
            ASSERT_TRUE(DecodeInput(&decoded, &reader, true)) << "size " << size;
            EXPECT_TRUE(std::equal(expected.bits, expected.bits + size, decoded.bits)) << "size " << size;
        }
        EXPECT_EQ(reader.Offset(), writer.Offset());
    }
}

TEST(InputCodec, ReadingPastWithoutApplyingLeavesTheTarget) {
    uint8_t stream[16] = {};
    BitWriter writer(stream, sizeof stream * 8);
    EncodeInput(Make({0xaa, 0x55}), Make({0, 0}), &writer);
    EncodeInput(Make({0xab, 0x55}), Make({0xaa, 0x55}), &writer);
    BitReader reader(stream, writer.Offset());
    GameInput target = Make({0, 0});
    EXPECT_TRUE(DecodeInput(&target, &reader, false));
    EXPECT_EQ(target.bits[0], 0);
    target = Make({0xaa, 0x55});
    EXPECT_TRUE(DecodeInput(&target, &reader, true));
    EXPECT_EQ(target.bits[0], 0xab);
}

TEST(InputCodec, LongMessageIsReadFromItsOwnBytes) {
    // 4000 bits of whole-input deltas: every byte of the stream is distinct, so a reader that
    // wrapped or took bits from the wrong byte would decode other values.
    std::vector<uint8_t> stream(512, 0);
    BitWriter writer(stream.data(), 4000);
    GameInput reference = Make(std::vector<uint8_t>(30, 0));
    std::vector<GameInput> sent;
    int value = 1;
    while (writer.Offset() + 243 <= 4000) {
        GameInput current = reference;
        for (int i = 0; i < 30; ++i) current.bits[i] = static_cast<uint8_t>(value++ | 0x80);
        EncodeInput(current, reference, &writer);
        sent.push_back(current);
        reference = current;
    }
    while (writer.Offset() < 4000) writer.Write(0, 1);  // unchanged inputs fill the rest
    BitReader reader(stream.data(), 4000);
    GameInput decoded = Make(std::vector<uint8_t>(30, 0));
    for (const GameInput& expected : sent) {
        ASSERT_TRUE(DecodeInput(&decoded, &reader, true));
        EXPECT_TRUE(std::equal(expected.bits, expected.bits + 30, decoded.bits));
    }
    while (reader.Offset() < 4000) ASSERT_TRUE(DecodeInput(&decoded, &reader, true));
    EXPECT_FALSE(reader.Failed());
}

// A stream written field by field, as a hostile peer might: {value, width} pairs.
struct Forged {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64, 0);
    uint32_t written = 0;
};

Forged Forge(std::initializer_list<std::pair<uint32_t, int>> fields) {
    Forged forged;
    BitWriter writer(forged.bytes.data(), forged.bytes.size() * 8);
    for (auto [value, width] : fields) writer.Write(value, width);
    forged.written = writer.Offset();
    return forged;
}

TEST(InputCodec, ForgedStreamsAreRefusedWithoutWritingPastTheInput) {
    struct Case {
        const char* name;
        int size;
        Forged stream;
        int bits;  // how many of the written bits the reader is given (-1: all)
    };
    const Case cases[] = {
        {"bit index past a 1-byte input", 1, Forge({{1, 1}, {0, 2}, {1, 1}, {12, 4}, {1, 1}, {0, 1}}), -1},
        {"bit index past a 20-byte input", 20, Forge({{1, 1}, {0, 2}, {1, 1}, {200, 8}, {1, 1}, {0, 1}}), -1},
        {"byte index past a 2-byte input", 2, Forge({{1, 1}, {1, 2}, {1, 1}, {9, 4}, {0xff, 8}, {0, 1}}), -1},
        {"byte index past a 20-byte input", 20, Forge({{1, 1}, {1, 2}, {1, 1}, {250, 8}, {0xff, 8}, {0, 1}}), -1},
        {"mode 3", 2, Forge({{1, 1}, {3, 2}, {0, 1}}), -1},
        {"cut inside a whole input", 4, Forge({{1, 1}, {2, 2}, {0xff, 8}, {0xff, 8}}), 19},
        {"cut before the end bit", 2, Forge({{1, 1}, {0, 2}, {1, 1}, {3, 4}, {1, 1}}), 9},
        {"cut before the mode", 2, Forge({{1, 1}}), 2},
        {"nothing at all", 2, Forge({}), 0},
    };
    for (const Case& c : cases) {
        uint32_t total = c.bits >= 0 ? static_cast<uint32_t>(c.bits) : c.stream.written;
        BitReader reader(c.stream.bytes.data(), total);
        GameInput target = Make(std::vector<uint8_t>(c.size, 0));
        EXPECT_FALSE(DecodeInput(&target, &reader, true)) << c.name;
        for (int i = c.size; i < kGameInputMaxBytes; ++i) EXPECT_EQ(target.bits[i], 0) << c.name;
    }
}

TEST(InputCodecDeathTest, WriterRefusesValuesTooWideAndBitsPastItsEnd) {
    uint8_t buffer[2] = {};
    EXPECT_EXIT(
        {
            BitWriter writer(buffer, 16);
            writer.Write(16, 4);
        },
        testing::ExitedWithCode(1), "val < \\(1 << number_of_bits\\)");
    EXPECT_EXIT(
        {
            BitWriter writer(buffer, 12);
            writer.Write(0xff, 8);
            writer.Write(0x1f, 5);
        },
        testing::ExitedWithCode(1), "\\(_offset \\+ number_of_bits\\) <= _size");
}

TEST(GameInputText, ShowsEveryBitInGroupsOfEight) {
    GameInput input;
    uint8_t bytes[] = {0x01, 0x80};
    input.Init(3, 7, bytes, 2);
    EXPECT_STREQ(GameInputText(input).text, "(gen: 3, frame: 7, size: 2, bits: 10000000 00000001)");
    GameInput other = input;
    other.generation = 9;
    other.frame = 1;
    EXPECT_TRUE(input.Equal(other));  // generation and frame are not compared
    other.bits[1] = 0;
    EXPECT_FALSE(input.Equal(other));
}

}  // namespace
