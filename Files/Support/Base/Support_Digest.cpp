/*
 * Computes MD5 and SHA-1 digests, either in steps through a context or over a whole range in one
 * call, and turns digests into lowercase hex. In both algorithms input collects in a 64-byte
 * block, each full block is mixed into the running state, and finishing adds padding and the
 * message length in bits. A context must be initialised first, then fed, then finished. The
 * one-call functions do this with a context of their own, feeding large ranges in pieces.
 */
#include "Files/Support/Base/Support_Digest.h"

#include <cstring>

namespace {

// The count must lie in 1..31; a count of 0 would shift right by the full 32 bits, which C++
// leaves undefined.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Builds the word from single bytes, so the input needs no alignment and the host's byte order
// does not matter.
inline uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// ---- MD5 block transform ----

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Expands to two statements, so it cannot stand as the body of an if without braces. The shifted
// and added values are unsigned, and wrapping at 32 bits is part of the algorithm.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
    (a) += f((b), (c), (d)) + (x) + (ac); \
    (a) = Rotl((a), (s)) + (b)

void MD5_Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // The variables keep their places and the argument order rotates instead (a, d, c, b), which
    // avoids moving four values after each step. After four steps the order is back at the start.
    MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    // This round reads the words in steps of five from word 1, modulo 16: 1, 6, 11, 0 and so on.
    MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Here the step is three, starting from word 5.
    MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    // The last round steps by seven from word 0.
    MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

    // The result is added to the old state, not stored over it, which chains each block to those
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP

// One 0x80 byte and 63 zeros. MD5_Final takes between 1 and 64 bytes of it, so the array must not
// be shorter.
const uint8_t kMD5Padding[64] = {0x80};

}  // namespace

void MD5_Init(MD5Context* ctx) {
    ctx->bitCount[0] = ctx->bitCount[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
}

void MD5_Update(MD5Context* ctx, const void* bytes, uint32_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    // The bit count also tells how full the buffer is: its byte value modulo 64 is the number of
    // bytes waiting.
    uint32_t index = (ctx->bitCount[0] >> 3) & 0x3F;
    uint32_t bits = length << 3;
    ctx->bitCount[0] += bits;
    // A sum smaller than what was added means the low word wrapped, so one is carried. The shift
    // above loses the top three bits of length, and the next line adds them: a length of 2^29
    // gives bits = 0 and raises the high word by one.
    if (ctx->bitCount[0] < bits) ctx->bitCount[1]++;
    ctx->bitCount[1] += length >> 29;

    uint32_t partLength = 64 - index;
    uint32_t i = 0;
    // The waiting bytes must be completed and processed first to keep the message in order. After
    // that, full blocks are read straight from the input without a copy.
    if (length >= partLength) {
        std::memcpy(ctx->buffer + index, in, partLength);
        MD5_Transform(ctx->state, ctx->buffer);
        for (i = partLength; i + 63 < length; i += 64) MD5_Transform(ctx->state, in + i);
        index = 0;
    }
    // Keeps the remainder, fewer than 64 bytes, for the next call.
    if (length > i) std::memcpy(ctx->buffer + index, in + i, length - i);
}

void MD5_Final(MD5Context* ctx) {
    uint8_t bits[8];
    // The length is saved before padding because MD5_Update counts the padding bytes as well.
    StoreLE32(bits, ctx->bitCount[0]);
    StoreLE32(bits + 4, ctx->bitCount[1]);
    uint32_t index = (ctx->bitCount[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving eight for the length. With 3 bytes waiting it adds 53;
    // with 60 waiting it adds 60 and runs into a second block. At least one byte is added, so the
    // 0x80 marker is present.
    uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    MD5_Update(ctx, kMD5Padding, padLength);
    MD5_Update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i) StoreLE32(ctx->digest + 4 * i, ctx->state[i]);
}

// ---- SHA-1 ----

void SHA1_Reset(SHA1Context* ctx) {
    ctx->lengthLow = 0;
    ctx->lengthHigh = 0;
    ctx->blockIndex = 0;
    // These five words are the running state as well as the final digest, so they are not a
    // finished result until SHA1_Result returns 1.
    ctx->digest[0] = 0x67452301;
    ctx->digest[1] = 0xEFCDAB89;
    ctx->digest[2] = 0x98BADCFE;
    ctx->digest[3] = 0x10325476;
    ctx->digest[4] = 0xC3D2E1F0;
    ctx->computed = 0;
    ctx->corrupted = 0;
}

void SHA1_ProcessBlock(SHA1Context* ctx) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        const uint8_t* p = ctx->block + 4 * t;
        // SHA-1 reads its words most significant byte first, the opposite of MD5 above.
        w[t] = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    }
    // Stretches the 16 input words to 80, each made from four earlier ones, so the loop must run
    // upwards.
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = ctx->digest[0], b = ctx->digest[1], c = ctx->digest[2], d = ctx->digest[3],
             e = ctx->digest[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t temp = Rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    ctx->digest[0] += a;
    ctx->digest[1] += b;
    ctx->digest[2] += c;
    ctx->digest[3] += d;
    ctx->digest[4] += e;
    // The block is used up; the next input byte goes to its start.
    ctx->blockIndex = 0;
}

void SHA1_Input(SHA1Context* ctx, const void* bytes, int32_t length) {
    if (length <= 0) return;
    // Input after the digest is final marks the context as corrupted, and SHA1_Result returns 0
    // until SHA1_Reset is called. An empty input returns above and does no such harm.
    if (ctx->computed || ctx->corrupted) {
        ctx->corrupted = 1;
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    while (length-- > 0) {
        ctx->block[ctx->blockIndex++] = *in++;
        ctx->lengthLow += 8;
        // The count is in bits across two words, so the low word wraps after 2^29 bytes. If the
        // high word wraps too, the length no longer fits and the context is marked corrupted.
        if (ctx->lengthLow == 0) {
            ctx->lengthHigh++;
            if (ctx->lengthHigh == 0) {
                ctx->corrupted = 1;
                return;
            }
        }
        // Processing at 64 at once leaves blockIndex in 0..63 after a successful call, so
        // SHA1_Result has room for its marker byte.
        if (ctx->blockIndex == 64) SHA1_ProcessBlock(ctx);
    }
}

int SHA1_Result(SHA1Context* ctx) {
    if (ctx->corrupted) return 0;
    // Padding happens once; a repeated call returns 1 and leaves the digest unchanged.
    if (!ctx->computed) {
        // Pad: 0x80, zeros up to 56 bytes (spilling into one more block when needed), then the
        // bit length big-endian.
        int i = ctx->blockIndex;
        ctx->block[i++] = 0x80;
        // With 55 bytes waiting, i is 56 and the length still fits in this block. With 56 waiting,
        // i is 57, so this block is filled with zeros and the length goes into another.
        if (i > 56) {
            std::memset(ctx->block + i, 0, 64 - i);
            SHA1_ProcessBlock(ctx);
            i = 0;
        }
        std::memset(ctx->block + i, 0, 56 - i);
        // The high word comes first, as the length is stored big-endian.
        const uint32_t words[2] = {ctx->lengthHigh, ctx->lengthLow};
        for (int w = 0; w < 2; ++w) {
            for (int j = 0; j < 4; ++j) ctx->block[56 + 4 * w + j] = static_cast<uint8_t>(words[w] >> (24 - 8 * j));
        }
        SHA1_ProcessBlock(ctx);
        // The message is not kept once the digest is final.
        std::memset(ctx->block, 0, sizeof ctx->block);
        ctx->lengthLow = 0;
        ctx->lengthHigh = 0;
        ctx->computed = 1;
    }
    return 1;
}

// ---- Whole ranges and text forms ----

namespace {
// Both contexts take their length as a 32-bit count; larger ranges go in pieces.
constexpr size_t kDigestPiece = size_t{1} << 30;
}  // namespace

void Digest_MD5(const void* bytes, size_t length, uint8_t digest[16]) {
    MD5Context ctx;
    MD5_Init(&ctx);
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        // A piece of 2^30 bytes also fits the signed length of SHA1_Input, where a larger one
        // could turn negative and be ignored. An empty range skips the loop and gives the digest
        // of an empty message.
        size_t n = length < kDigestPiece ? length : kDigestPiece;
        MD5_Update(&ctx, p, static_cast<uint32_t>(n));
        p += n;
        length -= n;
    }
    MD5_Final(&ctx);
    std::memcpy(digest, ctx.digest, 16);
}

// The digest comes back as five integers, not 20 bytes, so copying them out as raw memory depends
// on the host's byte order.
bool Digest_SHA1(const void* bytes, size_t length, uint32_t digest[5]) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        size_t n = length < kDigestPiece ? length : kDigestPiece;
        SHA1_Input(&ctx, p, static_cast<int32_t>(n));
        p += n;
        length -= n;
    }
    bool ok = SHA1_Result(&ctx) != 0;
    // The words are copied even on failure, so the caller must check the return value before using
    // them.
    std::memcpy(digest, ctx.digest, sizeof ctx.digest);
    return ok;
}

namespace {
const char kHexDigits[] = "0123456789abcdef";
}

// The text buffer needs room for kMD5TextLength characters and the terminator. The high half of
// each byte comes first, so 0xAF becomes "af".
void Digest_MD5Text(const uint8_t digest[16], char* text) {
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHexDigits[digest[i] >> 4];
        text[2 * i + 1] = kHexDigits[digest[i] & 0xF];
    }
    text[kMD5TextLength] = '\0';
}

void Digest_SHA1Text(const uint32_t digest[5], char* text) {
    for (int w = 0; w < 5; ++w) {
        // Takes the top four bits first, so the word 0x67452301 prints as "67452301" on any host.
        for (int j = 0; j < 8; ++j) text[8 * w + j] = kHexDigits[(digest[w] >> (28 - 4 * j)) & 0xF];
    }
    text[kSHA1TextLength] = '\0';
}
