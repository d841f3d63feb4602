/*
 * Appends bytes to a growing block and reads them back with bounds checks. The reader's position
 * moves only past bytes known to be there, so it never exceeds the size and subtracting it cannot
 * wrap.
 */
#include "Files/Rollback/Glue/Rollback_StateFormat.h"

#include <algorithm>

#include "Platform/MemoryManager.h"

RollbackByteWriter::~RollbackByteWriter() { MemoryManager::Free(m_data); }

void RollbackByteWriter::Text(const char* text) {
    if (text == nullptr) {
        static const char kNoText[2] = {4, 0};
        Put(kNoText, 2);
        return;
    }
    Put(text, std::strlen(text) + 1);
}

void RollbackByteWriter::Grow(size_t more) {
    // Doubling keeps repeated small writes cheap, and m_size + more covers a large one: capacity
    // 256, size 250 and 300 more give 550.
    const size_t wanted = std::max({m_capacity * 2, m_size + more, size_t{256}});
    m_data = static_cast<uint8_t*>(MemoryManager::ReAllocUncleared(m_data, wanted));
    m_capacity = wanted;
}

uint8_t* RollbackByteWriter::Release(size_t* size) {
    uint8_t* data = m_data;
    *size = m_size;
    // The caller owns the block now, so the destructor must not free it too.
    m_data = nullptr;
    m_size = m_capacity = 0;
    return data;
}

const char* RollbackByteReader::Text(size_t* length) {
    if (length != nullptr) *length = 0;
    if (!m_ok) return "";
    // Most texts are a member's name, a few bytes long: those are looked through here, longer
    // ones by memchr.
    const size_t left = m_size - m_at;
    const void* end = nullptr;
    size_t k = 0;
    for (const size_t near = std::min<size_t>(left, 16); k < near; ++k)
        if (m_data[m_at + k] == 0) {
            end = m_data + m_at + k;
            break;
        }
    // k carries on from the loop, so a 20-byte text is searched from its 17th byte.
    if (end == nullptr && k < left) end = std::memchr(m_data + m_at + k, 0, left - k);
    if (end == nullptr) {
        m_ok = false;
        return "";
    }
    const char* text = reinterpret_cast<const char*>(m_data + m_at);
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(end) - (m_data + m_at));
    m_at += n + 1;
    if (length != nullptr) *length = n;
    return text;
}

bool RollbackByteReader::Raw(void* out, size_t count) {
    if (!m_ok || m_size - m_at < count) {
        m_ok = false;
        return false;
    }
    if (count > 0) std::memcpy(out, m_data + m_at, count);
    m_at += count;
    return true;
}

int32_t RollbackByteReader::Count(int32_t minBytes) {
    const int32_t n = S32();
    if (!m_ok) return 0;
    // The product is taken in 64 bits, so a large count cannot wrap past the check: 1000 items of
    // 5 bytes fail with 4999 left.
    if (n < 0 || static_cast<uint64_t>(n) * static_cast<uint64_t>(std::max(minBytes, 1)) > Remaining()) {
        m_ok = false;
        return 0;
    }
    return n;
}
