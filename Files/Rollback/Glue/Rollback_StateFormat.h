// The bytes of a saved rollback state: the header, the instance records, the value encoding
// shared by the writer, the reader and the diff report, and the byte streams they go through.
//
// A state is: u64 frame, s32 room, s32 N, N instance records, the flat previous input block, the
// 72-byte random state. Numbers are little-endian, texts end with a zero byte, nothing is padded.
// Beside it the save hands back the saved instance ids: s32 N, then the N ids in record order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The byte that opens every array payload and every object payload but an instance's.
enum RollbackReferenceKind : uint8_t {
    kRollbackRefFirst = 0,    // met for the first time: RefID, then the contents
    kRollbackRefSeen = 1,     // met before: the RefID of its first appearance
    kRollbackRefOwner = 2,    // the instance whose record is being written
    kRollbackRefNoArray = 3,  // an array value that holds no array: an empty array follows
    // A struct met for the first time whose prototype or class is not a plain struct's: RefID,
    // the prototype (a code below), the class name, then the contents. A struct of a constructor
    // comes back with its constructor's statics and name, and instanceof still knows it.
    kRollbackRefFirstClassed = 4,
};

// Prototype codes of kRollbackRefFirstClassed; a script's function index (100000 and up) names
// the statics of that script's constructor.
constexpr int32_t kRollbackProtoRootStruct = -1;   // the plain structs' prototype
constexpr int32_t kRollbackProtoObject = -2;       // the Object prototype
constexpr int32_t kRollbackProtoNone = -3;         // no prototype
constexpr int32_t kRollbackProtoWritten = -4;      // another object: an object payload follows

// A reference that does not name an instance (an asset, a data structure) keeps its type: this
// kind word, then the whole 64-bit payload. References to instances are written as positions in
// the saved list (or as ids when a value is written on its own).
constexpr uint32_t kRollbackKindTypedRef = 0x4000000Fu;

// Arrays and objects nested deeper than this are refused: the writer and the reader recurse.
constexpr int kRollbackMaxDepth = 4096;

constexpr size_t kRollbackStateHeaderBytes = 16;   // frame, room, record count
constexpr size_t kRollbackRandomStateBytes = 72;   // 16 words, index, seed
// A record with neither a path block nor members.
constexpr int32_t kRollbackRecordMinBytes = 194;
constexpr int32_t kRollbackPathBlockBytes = 52;
// The smallest member: a one-byte name (its zero) and a kind word.
constexpr int32_t kRollbackMemberMinBytes = 5;
// The smallest value: its kind word.
constexpr int32_t kRollbackValueMinBytes = 4;

// The fixed fields of an instance record, from its flags to its twelve alarms, as they lie in
// the bytes (the path flag follows): written and read whole.
#pragma pack(push, 1)
struct RollbackRecordFixed {
    uint32_t flags;
    int32_t objectIndex;
    int32_t spriteIndex;
    float image[9];  // the three sequence floats, image_index, image_speed, scales, angle, alpha
    uint32_t imageBlend;
    int32_t maskIndex;
    float motion[18];  // depth, the thirteen position and motion floats, the box (l, r, t, b)
    int32_t persistent;
    int32_t alarm[12];
};
#pragma pack(pop)
static_assert(sizeof(RollbackRecordFixed) == 180, "the record's fixed part is 180 bytes");

// A growing block of the memory manager that the writer fills; Release hands it over whole (the
// rollback session frees it through the callbacks' Free).
class RollbackByteWriter {
public:
    RollbackByteWriter() = default;
    ~RollbackByteWriter();
    RollbackByteWriter(const RollbackByteWriter&) = delete;
    RollbackByteWriter& operator=(const RollbackByteWriter&) = delete;

    void Reserve(size_t bytes) {
        if (bytes > m_capacity) Grow(bytes - m_size);
    }
    void U8(uint8_t v) { Put(&v, 1); }
    void S16(int16_t v) { Put(&v, 2); }
    void S32(int32_t v) { Put(&v, 4); }
    void U32(uint32_t v) { Put(&v, 4); }
    void U64(uint64_t v) { Put(&v, 8); }
    void F32(float v) { Put(&v, 4); }
    void F64(double v) { Put(&v, 8); }
    // The text and its zero byte; a missing text is the one-character text with code 4.
    void Text(const char* text);
    void Raw(const void* bytes, size_t count) { Put(bytes, count); }
    // Overwrites four bytes written before (a count placeholder).
    void PatchS32(size_t at, int32_t v) { std::memcpy(m_data + at, &v, 4); }

    size_t Size() const { return m_size; }
    const uint8_t* Data() const { return m_data; }
    // The block (null when nothing was written) and its length; the writer is empty afterwards.
    uint8_t* Release(size_t* size);
    // Forgets what was written, keeping the block.
    void Clear() { m_size = 0; }

private:
    void Put(const void* bytes, size_t count) {
        if (m_capacity - m_size < count) Grow(count);
        std::memcpy(m_data + m_size, bytes, count);
        m_size += count;
    }
    void Grow(size_t more);

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Reads a state's bytes in place. A read past the end fails the reader, which then gives zeros;
// the first failure stays.
class RollbackByteReader {
public:
    RollbackByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}

    uint8_t U8() { return Get<uint8_t>(); }
    int16_t S16() { return Get<int16_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint32_t U32() { return Get<uint32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    float F32() { return Get<float>(); }
    double F64() { return Get<double>(); }
    // A text in place (valid while the bytes are), its length in *length; "" after a failure, or
    // when no zero byte ends it before the end.
    const char* Text(size_t* length = nullptr);
    // Copies count bytes; false (and the reader failed) when they are not all there.
    bool Raw(void* out, size_t count);
    // A count that the bytes left can hold when each item takes at least minBytes; otherwise the
    // reader fails and 0 comes back.
    int32_t Count(int32_t minBytes);

    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    size_t Position() const { return m_at; }
    size_t Remaining() const { return m_size - m_at; }

private:
    template <typename T>
    T Get() {
        T v{};
        if (m_ok && m_size - m_at >= sizeof(T)) {
            std::memcpy(&v, m_data + m_at, sizeof(T));
            m_at += sizeof(T);
        } else {
            m_ok = false;
        }
        return v;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_ok = true;
};
