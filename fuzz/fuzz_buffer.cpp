// Fuzz target: buffers and what games keep in them. The first byte chooses the buffer's kind and
// alignment, the rest is its content: read to its end in element types the bytes choose (peeks at
// offsets they choose), then from its start as a saved value, inflated as a zlib stream, and taken
// as Base64 text. Values read are given back and collected, so that anything left over is a leak.
#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzCommon.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Function/Function_Json.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kTypes[] = {BUFFER_FIXED, BUFFER_GROW, BUFFER_WRAP, BUFFER_FAST};

// The seed's first byte: a growing buffer aligned to 1.
std::vector<uint8_t> Seed(const uint8_t* bytes, int32_t size) {
    std::vector<uint8_t> seed{1};
    seed.insert(seed.end(), bytes, bytes + size);
    return seed;
}

// Values as the runner saves them, a zlib stream of them as buffer_compress writes it, their
// Base64 text, and typed elements of every type.
void WriteSeeds(const fuzz::Seeds& seeds) {
    fuzz::StartRunner();
    Function_Json_Register();
    IBuffer saved;
    for (const char* json : {"{\"a\":[1,\"s\",[true,null]],\"b\":{\"c\":2.5}}", "[1,[2,\"x\"],{}]", "\"text \xC3\xA9\""}) {
        fuzz::Value value;
        fuzz::CallBuiltin("json_parse", {fuzz::Value(json)}, &value);
        RValue_Serialise(&value.v, &saved);
    }
    seeds.Add("saved", Seed(saved.m_data, saved.m_usedSize));
    int32_t length = 0;
    uint8_t* packed = saved.Compress(0, saved.m_usedSize, &length);
    seeds.Add("compressed", Seed(packed, length));
    MemoryManager::Free(packed);
    RValue text;
    RValue_SetUndefined(&text);
    saved.Base64Encode(&text, 0, saved.m_usedSize);
    if ((text.kind & RVALUE_KIND_MASK) == VALUE_STRING && text.str)
        seeds.Add("base64", Seed(reinterpret_cast<const uint8_t*>(text.str->text),
                                 static_cast<int32_t>(std::char_traits<char>::length(text.str->text))));
    RValue_Free(&text);
    IBuffer typed;
    for (int32_t type = BUFFER_U8; type <= BUFFER_TEXT; ++type) {
        RValue element;
        RValue_SetUndefined(&element);
        if (type == BUFFER_STRING || type == BUFFER_TEXT) {
            RValue_SetString(&element, "str");
        } else {
            RValue_SetReal(&element, -3.5 * type);
        }
        typed.Write(type, &element);
        RValue_Free(&element);
    }
    seeds.Add("typed", Seed(typed.m_data, typed.m_usedSize));
}

// The first byte chooses the kind and alignment; the rest is the content.
void ReadBuffer(const uint8_t* data, size_t size) {
    const int32_t type = kTypes[data[0] & 3];
    const int32_t alignment = data[0] >> 2;
    ++data;
    --size;
    const auto n = static_cast<int32_t>(size);
    IBuffer& b = *(type == BUFFER_FAST ? new CFastBuffer(n, alignment) : new IBuffer(n, type, alignment));
    std::copy(data, data + size, b.m_data);
    b.m_usedSize = n;
    RValue v;
    RValue_SetUndefined(&v);
    for (int32_t i = 0; i < 1024; ++i) {
        const int32_t element = 1 + (data[i % size] % 13);
        if (b.Read(element, &v) != 0 && type != BUFFER_WRAP) break;
        b.Peek(data[(i + 1) % size] * 7, element, &v);
    }
    RValue_Free(&v);
    b.Seek(BUFFER_SEEK_START, 0);
    RValue_SetUndefined(&v);
    RValue_Deserialise(&v, &b);
    RValue_Free(&v);
    int32_t length = 0;
    MemoryManager::Free(b.Decompress(&length));
    delete &b;
    const std::string text(reinterpret_cast<const char*>(data), size);
    IBuffer decoded;
    decoded.Base64Decode(text.c_str(), 0, -1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    g_BufferInflateLimit = 1 << 22;
    g_ArrayGrowLimit = 1 << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    fuzz::RunCollected([data, size] { ReadBuffer(data, size); });
    return 0;
}
