// The runner's own MD5 and SHA-1. MurmurHash3 lives with the hash map, in Platform/Hash.h.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- MD5 ----

struct MD5Context {
    uint32_t bitCount[2];  // low word, high word
    uint32_t state[4];
    uint8_t buffer[64];
    uint8_t digest[16];  // filled by MD5_Final
};

void MD5_Init(MD5Context* ctx);
void MD5_Update(MD5Context* ctx, const void* bytes, uint32_t length);
void MD5_Final(MD5Context* ctx);

// ---- SHA-1 ----

struct SHA1Context {
    uint32_t digest[5];  // H0-H4
    uint32_t lengthLow;  // message length in bits
    uint32_t lengthHigh;
    uint8_t block[64];
    int32_t blockIndex;  // bytes held in block
    int32_t computed;    // the digest is final
    int32_t corrupted;   // input after the result, or a length overflow
};

void SHA1_Reset(SHA1Context* ctx);
void SHA1_Input(SHA1Context* ctx, const void* bytes, int32_t length);
// 1 with the digest in H0-H4, 0 when the context is corrupted.
int SHA1_Result(SHA1Context* ctx);
void SHA1_ProcessBlock(SHA1Context* ctx);

// ---- Whole byte ranges and the text forms shown to games ----

constexpr size_t kMD5TextLength = 32;   // 16 bytes as "%02x"
constexpr size_t kSHA1TextLength = 40;  // 5 words as "%08x"

// Digests of a byte range of any size; false only for a corrupted SHA-1 context, which a fresh
// range never gives.
void Digest_MD5(const void* bytes, size_t length, uint8_t digest[16]);
bool Digest_SHA1(const void* bytes, size_t length, uint32_t digest[5]);

// Lower-case hexadecimal, NUL-terminated: text needs kMD5TextLength + 1 / kSHA1TextLength + 1.
void Digest_MD5Text(const uint8_t digest[16], char* text);
void Digest_SHA1Text(const uint32_t digest[5], char* text);
