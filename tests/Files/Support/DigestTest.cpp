/*
 * Checks the MD5, SHA-1, MurmurHash3 and CRC-32 routines against known results and against each
 * other's entry points. The two digests are tested as whole messages turned into hex text and as
 * contexts that are reset, fed in pieces and finished, in that order. The CRC tests build the
 * lookup table before they use it, then compare fixed values and zlib's results with a CRC that
 * leaves out the final complement.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Files/Support/Base/Support_CRC.h"
#include "Files/Support/Base/Support_Digest.h"
#include "Platform/Hash.h"

namespace {

std::string MD5Hex(const std::string& message) {
    uint8_t digest[16];
    Digest_MD5(message.data(), message.size(), digest);
    char text[kMD5TextLength + 1];
    Digest_MD5Text(digest, text);
    return text;
}

// The digest comes back as five 32-bit words, not bytes as with MD5. A failure is reported with
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
std::string SHA1Hex(const std::string& message) {
    uint32_t digest[5];
    EXPECT_TRUE(Digest_SHA1(message.data(), message.size(), digest));
    char text[kSHA1TextLength + 1];
    Digest_SHA1Text(digest, text);
    return text;
}

// Bytes (i * 7 + 3) & 0xFF: lengths around the 55/56 and 64 byte padding boundaries.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // The factor 7 is odd, so the values repeat only after 256 bytes and a lost or swapped byte
    // within a block changes the message. For example i = 36 gives 255 and i = 37 gives 262 & 0xFF
    // = 6.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

// A null md5 or sha1 means that digest is not checked for the message.
struct Vector {
    std::string message;
    const char* md5;
    const char* sha1;
};

}  // namespace

TEST(Digest, PublishedVectors) {
    // Both digests pad with one marker byte and an 8-byte length, so 55 + 1 + 8 = 64 just fills a
    // block. Lengths 119 and 120 repeat the 55/56 boundary one block later.
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"a", "0cc175b9c0f1b6a831c399e269772661", nullptr},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f",
         nullptr},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a", nullptr},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {[] {
             // Makes 80 x 8 = 640 bytes, exactly ten 64-byte blocks, so the padding takes a block
             // of its own.
             std::string s;
             for (int i = 0; i < 80; ++i) s += "01234567";
             return s;
         }(),
         nullptr, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        {std::string(1000000, 'a'), nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // Padding boundaries: 55 bytes finish in their own block, 56 need another.
        {Pattern(55), "52c0e574e1198de5fe3f8f11440dcb1b", "ddf57317ef34bfee3b6df83d359098930eb278bc"},
        {Pattern(56), "46c9907fc908ee68b1e7b8e71286a518", "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
        {Pattern(63), "a62f6d59e837867693f042f5b8f5a236", "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
        {Pattern(64), "7160b8fb5e9e4023d549c3971fbaeead", "bede92be29c3874e1b54ddc77988d606fc857a8e"},
        {Pattern(65), "70bd662e7aefbda85a0f7244167b7897", "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
        {Pattern(119), "e84905d4214f4d1ca56c2cdcc152b143", "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"},
        {Pattern(120), "e3eb5a6c8669ea01a8c185b8abc8a5dc", "82134b02fb3f702491be9bed581eeab59334acb2"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE("length " + std::to_string(v.message.size()));
        // The test for null has to come first, since a std::string cannot be compared with a null
        // pointer.
        if (v.md5) {
            EXPECT_EQ(MD5Hex(v.message), v.md5);
        }
        if (v.sha1) {
            EXPECT_EQ(SHA1Hex(v.message), v.sha1);
        }
    }
}

// Feeding a message in pieces of every size gives the digest of the whole.
TEST(Digest, PiecewiseInputMatchesWhole) {
    // 300 bytes are four whole 64-byte blocks and a tail of 44, so both the block path and the
    // leftover buffer are used.
    const std::string message = Pattern(300);
    uint8_t wholeMD5[16];
    Digest_MD5(message.data(), message.size(), wholeMD5);
    uint32_t wholeSHA1[5];
    Digest_SHA1(message.data(), message.size(), wholeSHA1);

    // The sizes fall below, on and above the 56-byte padding limit and the 64-byte block; 129
    // spans two blocks with one byte over.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 129u}) {
        MD5Context md5;
        MD5_Init(&md5);
        SHA1Context sha1;
        SHA1_Reset(&sha1);
        for (size_t at = 0; at < message.size(); at += piece) {
            // Cuts the last piece to what is left: pieces of 129 run 129, 129, 42.
            size_t n = std::min(piece, message.size() - at);
            MD5_Update(&md5, message.data() + at, static_cast<uint32_t>(n));
            SHA1_Input(&sha1, message.data() + at, static_cast<int32_t>(n));
            MD5_Update(&md5, message.data(), 0);  // empty pieces change nothing
            SHA1_Input(&sha1, message.data(), 0);
        }
        MD5_Final(&md5);
        // SHA1_Result finishes the padding, so it has to run before the digest words are read
        // below.
        ASSERT_EQ(SHA1_Result(&sha1), 1);
        EXPECT_EQ(std::memcmp(md5.digest, wholeMD5, 16), 0) << "piece " << piece;
        EXPECT_EQ(std::memcmp(sha1.digest, wholeSHA1, 20), 0) << "piece " << piece;
    }
}

TEST(Digest, SHA1InputAfterResultCorrupts) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    SHA1_Input(&ctx, "abc", 3);
    ASSERT_EQ(SHA1_Result(&ctx), 1);
    ASSERT_EQ(SHA1_Result(&ctx), 1);  // asking again gives the same final digest
    char text[kSHA1TextLength + 1];
    Digest_SHA1Text(ctx.digest, text);
    EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");

    // Input after the result marks the context as corrupted, and the result then stays refused
    // until a reset.
    SHA1_Input(&ctx, "d", 1);
    EXPECT_EQ(ctx.corrupted, 1);
    EXPECT_EQ(SHA1_Result(&ctx), 0);
    SHA1_Reset(&ctx);  // a reset context is usable again
    SHA1_Input(&ctx, "abc", 3);
    EXPECT_EQ(SHA1_Result(&ctx), 1);
}

TEST(Digest, TextForms) {
    // Bytes below 0x10 show that leading zeros are kept, and those from 0x80 up that no sign
    // extension gets into the text.
    const uint8_t md5[16] = {0x00, 0x01, 0x0a, 0xff, 0x10, 0xab, 0xcd, 0xef,
                             0x90, 0x08, 0x7f, 0x80, 0xfe, 0x0f, 0xf0, 0x55};
    char text[kMD5TextLength + 1];
    Digest_MD5Text(md5, text);
    EXPECT_STREQ(text, "00010aff10abcdef90087f80fe0ff055");
    // Each word takes eight lower-case digits, highest first, so 0x1 has to come out as 00000001.
    const uint32_t sha1[5] = {0x0, 0x1, 0xABCDEF01, 0xFFFFFFFF, 0x00F000A0};
    char text2[kSHA1TextLength + 1];
    Digest_SHA1Text(sha1, text2);
    EXPECT_STREQ(text2, "0000000000000001abcdef01ffffffff00f000a0");
}

TEST(MurmurHash3, PublishedValues) {
    // SMHasher's verification: hash the prefixes 0..255 of the bytes 0, 1, 2, ... with seed
    // 256 - length, then hash the 256 results (little-endian) with seed 0.
    uint8_t key[256];
    uint8_t hashes[256 * 4];
    for (int i = 0; i < 256; ++i) {
        key[i] = static_cast<uint8_t>(i);
        // Byte i is stored but not yet part of the hashed prefix: the first pass hashes nothing
        // with seed 256, the last 255 bytes with seed 1. Together the lengths cover every possible
        // tail after the 4-byte blocks.
        uint32_t h = MurmurHash3_x86_32(key, static_cast<uint32_t>(i), static_cast<uint32_t>(256 - i));
        // Shifting the bytes out lowest first gives the same buffer on a machine of either byte
        // order.
        for (int b = 0; b < 4; ++b) hashes[4 * i + b] = static_cast<uint8_t>(h >> (8 * b));
    }
    EXPECT_EQ(MurmurHash3_x86_32(hashes, sizeof hashes, 0), 0xB0F57EE3u);

    struct Case {
        const char* text;
        uint32_t seed, hash;
    };
    for (Case c : {Case{"", 0, 0}, Case{"hello", 0, 0x248BFA47u},
                   Case{"The quick brown fox jumps over the lazy dog", 0, 0x2E4FF723u},
                   Case{"Hello, world!", 1234, 0xFAF6CDB3u}}) {
        EXPECT_EQ(MurmurHash3_x86_32(c.text, static_cast<uint32_t>(std::strlen(c.text)), c.seed), c.hash) << c.text;
        // MurmurHash3_32 takes no seed and has to agree with seed 0, so the row with seed 1234 is
        // left out.
        if (c.seed == 0) {
            EXPECT_EQ(MurmurHash3_32(c.text, static_cast<uint32_t>(std::strlen(c.text))), c.hash);
        }
    }
    // A lone zero byte adds nothing to the hash state, so only the length can tell it from empty
    // input.
    const uint8_t zero = 0;
    EXPECT_NE(MurmurHash3_32(&zero, 1), MurmurHash3_32(&zero, 0));  // the length is mixed in
}

TEST(CRC32, KnownValues) {
    CRC32_InitTable();
    CRC32_InitTable();  // a second call changes nothing
    EXPECT_TRUE(CRC32_CheckTable());

    // The usual CRC-32 of this text is 0xCBF43926, and its complement is 0x340BC6D9. Empty input
    // therefore gives the untouched starting value 0xFFFFFFFF, and so do a null buffer of length 0
    // and a null string.
    EXPECT_EQ(CRC32_String("123456789"), 0x340BC6D9u);
    EXPECT_EQ(CRC32_String("abc"), 0xCADBBE3Du);
    EXPECT_EQ(CRC32_String(""), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Buffer("abc", 0), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Buffer(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_StringOrNull(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_StringOrNull("abc"), 0xCADBBE3Du);

    // Integers are hashed as their bytes, lowest first: -2 is 0xFFFFFFFE and so goes in as FE FF
    // FF FF.
    const uint8_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(CRC32_Int(1), CRC32_Buffer(one, 4));
    const uint8_t neg[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(CRC32_Int(-2), CRC32_Buffer(neg, 4));
    const uint8_t wide[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(CRC32_Pointer(uint64_t{0x0102030405060708}), CRC32_Buffer(wide, 8));
    int object = 0;
    // The pointer overload has to match the address widened to 64 bits, so eight bytes are hashed
    // whatever the pointer size.
    EXPECT_EQ(CRC32_Pointer(&object), CRC32_Pointer(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&object))));
}

// Against zlib's CRC-32 (whose result is the complement of ours) over every length up to 70 and
// every start alignment, which covers the eight-bytes-per-step path and its tail.
TEST(CRC32, MatchesZlibComplement) {
    // The fixed seed gives the same bytes on each run, so a failing offset and length can be
    // repeated.
    std::mt19937 rng(7);
    // The furthest read ends at 7 + 70 = 77, inside the 100 bytes.
    std::vector<uint8_t> data(100);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t n = 0; n <= 70; ++n) {
            // The XOR undoes zlib's final complement; for n = 0 zlib returns 0 and the expected
            // value becomes 0xFFFFFFFF.
            uint32_t expected = static_cast<uint32_t>(crc32(0, data.data() + offset, static_cast<uInt>(n))) ^ 0xFFFFFFFFu;
            ASSERT_EQ(CRC32_Buffer(data.data() + offset, n), expected) << offset << "+" << n;
        }
    }
}
