/*
 * Encodes and decodes the debugger's texts, checks counts, and frames replies between
 * DebugReply_Begin and DebugReply_Finish.
 */
#include "Files/Debug/Run/Debug_Packets.h"

void DebugWriter::String(const char* text) {
    if (text == nullptr) text = "<null>";
    const size_t n = std::strlen(text);
    // The count includes the zero: "ab" goes out as 3, then three bytes.
    U32(static_cast<uint32_t>(n + 1));
    Raw(text, n + 1);
}

void DebugWriter::ShortString(const char* text) {
    if (text == nullptr) text = "<null>";
    const size_t n = std::strlen(text);
    if (n <= 255) {
        String(text);
        return;
    }
    // A text of 300 bytes goes out as 256: its first 255 bytes and a zero.
    U32(256);
    Raw(text, 255);
    U8(0);
}

bool DebugReader::String(std::string* text, bool* absent) {
    const uint32_t n = U32();
    if (absent != nullptr) *absent = n == 0;
    text->clear();
    if (!m_ok || n == 0) return m_ok;
    if (n > kDebugMaxText) {
        m_ok = false;
        return false;
    }
    const uint8_t* bytes = Bytes(n);
    if (bytes == nullptr || bytes[n - 1] != 0) {
        m_ok = false;
        return false;
    }
    // Stops at the first zero, so a text with a zero inside is shortened.
    text->assign(reinterpret_cast<const char*>(bytes), std::strlen(reinterpret_cast<const char*>(bytes)));
    return true;
}

const uint8_t* DebugReader::Bytes(uint32_t n) {
    if (!m_ok || static_cast<size_t>(m_end - m_at) < n) {
        m_ok = false;
        return nullptr;
    }
    const uint8_t* at = m_at;
    m_at += n;
    return at;
}

uint32_t DebugReader::Count(uint32_t itemBytes) {
    const uint32_t n = U32();
    if (!m_ok) return 0;
    // Dividing avoids the overflow of n * itemBytes. With 20 bytes left and items of 8, a count of
    // 2 passes and 3 fails.
    if (itemBytes > 0 && n > Left() / itemBytes) {
        m_ok = false;
        return 0;
    }
    return n;
}

void DebugReply_Begin(DebugWriter& w, uint32_t command) {
    w.Clear();
    w.U32(kNetDebugMagic);
    w.U32(0);
    w.U32(command);
}

// Offset 4 is the length word after the magic.
void DebugReply_Finish(DebugWriter& w) { w.PatchU32(4, static_cast<uint32_t>(w.Size())); }
