/*
 * Builds WebSocket frames and takes them apart again. The writing side sizes a header, writes it
 * and copies the payload behind it, masking that copy when a key is given. The reading side is a
 * stateful reader: Next walks the range between two caller-held pointers, returns one event per
 * call and moves the start pointer past what it used. An incomplete frame waits in m_pending for
 * more bytes, while the fragments of a message gather in m_message. After a close or an error the
 * reader is ended and yields no further events.
 */
#include "Files/Networking/WebSocket_Frame.h"

#include <cstring>

namespace {

constexpr uint8_t kFinalBit = 0x80;
constexpr uint8_t kMaskBit = 0x80;
// Buffers above this size are given back once they are empty, so that one large message does
// not keep its memory for the connection's whole life.
constexpr size_t kKeptCapacity = size_t{64} << 10;

// The caller must have room for WebSocket_HeaderSize bytes. Lengths over 125 go big-endian into
// extra bytes: 300 is written as the marker 126, then 0x01, 0x2C.
size_t WriteHeader(uint8_t* out, uint8_t firstByte, uint64_t length, const uint8_t* maskKey) {
    const uint8_t mask = maskKey ? kMaskBit : 0;
    size_t n = 0;
    out[n++] = firstByte;
    if (length <= 125) {
        out[n++] = static_cast<uint8_t>(mask | length);
    } else if (length < 65536) {
        out[n++] = static_cast<uint8_t>(mask | 126);
        out[n++] = static_cast<uint8_t>(length >> 8);
        out[n++] = static_cast<uint8_t>(length);
    } else {
        out[n++] = static_cast<uint8_t>(mask | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out[n++] = static_cast<uint8_t>(length >> shift);
    }
    if (maskKey) {
        std::memcpy(out + n, maskKey, 4);
        n += 4;
    }
    return n;
}

// Values between the binary and close opcodes, and those above pong, are refused.
bool IsKnownOpcode(uint8_t opcode) {
    return opcode <= kWebSocketBinary || (opcode >= kWebSocketClose && opcode <= kWebSocketPong);
}

struct FrameHeader {
    bool final = false;
    uint8_t opcode = 0;
    const uint8_t* maskKey = nullptr;
    size_t size = 0;  // bytes of the header itself
    uint64_t length = 0;
};

// False while the bytes do not yet hold the whole header.
bool ReadHeader(const uint8_t* p, size_t available, FrameHeader* h) {
    if (available < 2) return false;
    h->final = (p[0] & kFinalBit) != 0;
    h->opcode = p[0] & 0x0F;
    const bool masked = (p[1] & kMaskBit) != 0;
    const uint8_t shortLength = p[1] & 0x7F;
    // The markers 126 and 127 announce 2 or 8 length bytes. A second byte of 0xFE is masked with
    // marker 126, so the header takes 2 + 2 + 4 = 8 bytes.
    const size_t lengthBytes = shortLength == 127 ? 8 : shortLength == 126 ? 2 : 0;
    h->size = 2 + lengthBytes + (masked ? 4 : 0);
    if (available < h->size) return false;
    if (lengthBytes == 0) {
        h->length = shortLength;
    } else {
        h->length = 0;
        for (size_t i = 0; i < lengthBytes; ++i) h->length = (h->length << 8) | p[2 + i];
    }
    // Points into the input, so it is valid only while those bytes stay in place.
    h->maskKey = masked ? p + 2 + lengthBytes : nullptr;
    return true;
}

}  // namespace

// Must choose the same length forms as WriteHeader, because callers reserve space with this and
// then write with that: 125 gives 2 bytes, 126 gives 4, 65536 gives 10, plus 4 for a mask.
size_t WebSocket_HeaderSize(uint64_t length, bool masked) {
    const size_t base = length <= 125 ? 2 : length < 65536 ? 4 : 10;
    return base + (masked ? 4 : 0);
}

// *size is the capacity of out on entry. On success it becomes the bytes written, on failure the
// bytes needed: a 200-byte payload needs 204.
bool WebSocket_EncodeFrame(uint8_t* out, size_t* size, const void* bytes, size_t length, bool text) {
    const size_t header = WebSocket_HeaderSize(length, false);
    // Subtracting after the first test avoids the overflow that header + length could have.
    if (*size < header || *size - header < length) {
        *size = header + length;
        return false;
    }
    const size_t n = WriteHeader(out, static_cast<uint8_t>(kFinalBit | (text ? kWebSocketText : kWebSocketBinary)),
                                 length, nullptr);
    if (length > 0) std::memcpy(out + n, bytes, length);
    *size = n + length;
    return true;
}

// XOR undoes itself, so the same call masks and unmasks. The offset continues a payload handled in
// pieces: at offset 5 the first byte uses key[1].
void WebSocket_Mask(uint8_t* bytes, size_t length, const uint8_t key[4], size_t offset) {
    for (size_t i = 0; i < length; ++i) bytes[i] ^= key[(offset + i) & 3];
}

void WebSocket_AppendFrame(std::vector<uint8_t>* out, uint8_t opcode, const void* payload, size_t length,
                           const uint8_t* maskKey) {
    const size_t start = out->size();
    // This may reallocate, so payload must not point into *out.
    out->resize(start + WebSocket_HeaderSize(length, maskKey != nullptr) + length);
    uint8_t* frame = out->data() + start;
    const size_t header = WriteHeader(frame, static_cast<uint8_t>(kFinalBit | (opcode & 0x0F)), length, maskKey);
    if (length == 0) return;
    std::memcpy(frame + header, payload, length);
    if (maskKey) WebSocket_Mask(frame + header, length, maskKey);
}

void WebSocket_AppendClose(std::vector<uint8_t>* out, uint16_t status, const uint8_t* maskKey) {
    // The status goes high byte first: 1000 becomes 0x03, 0xE8.
    const uint8_t payload[2] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
    WebSocket_AppendFrame(out, kWebSocketClose, payload, sizeof payload, maskKey);
}

WebSocketFrameReader::WebSocketFrameReader(size_t maxMessageBytes) : m_maxMessageBytes(maxMessageBytes) {}

void WebSocketFrameReader::Keep(const uint8_t* from, const uint8_t* end) {
    const size_t n = static_cast<size_t>(end - from);
    const uint8_t* own = m_pending.data();
    // The tail may already lie in m_pending, where assigning a vector from its own elements is not
    // allowed; memmove copes with the overlap.
    if (n > 0 && own != nullptr && from >= own && from <= own + m_pending.size()) {
        if (from != own) std::memmove(m_pending.data(), from, n);
        m_pending.resize(n);
    } else {
        m_pending.assign(from, end);
    }
    m_pendingCount = n;
}

// Drops whatever follows the ending frame by moving the position to the end.
WebSocketFrameResult WebSocketFrameReader::End(WebSocketFrameResult result, uint8_t** position, uint8_t** end) {
    m_ended = true;
    m_pendingCount = 0;
    // The payload of the ending frame may lie in the kept bytes: they are released on the next call.
    *position = *end;
    return result;
}

WebSocketFrameResult WebSocketFrameReader::Next(uint8_t** position, uint8_t** end) {
    if (m_messageDelivered) {
        m_messageDelivered = false;
        m_message.clear();
        // clear() keeps the capacity; swapping with an empty vector releases it.
        if (m_message.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(m_message);
    }
    if (m_ended) {
        if (m_pending.capacity() > 0) std::vector<uint8_t>().swap(m_pending);
        *position = *end = nullptr;
        return {};
    }
    if (m_pendingCount > 0) {
        // The kept bytes come first; from here on the read's bytes are worked on in the reader's buffer.
        m_pending.resize(m_pendingCount);
        m_pending.insert(m_pending.end(), *position, *end);
        m_pendingCount = 0;
        *position = m_pending.data();
        *end = m_pending.data() + m_pending.size();
    }
    for (;;) {
        uint8_t* p = *position;
        const size_t available = static_cast<size_t>(*end - p);
        WebSocketFrameResult r;
        // Everything is consumed. The pointers may refer to m_pending, so they are reset when it
        // is released.
        if (available == 0) {
            if (m_pending.capacity() > kKeptCapacity) {
                std::vector<uint8_t>().swap(m_pending);
                *position = *end = nullptr;
            }
            return r;
        }
        r.firstByte = p[0];
        r.opcode = p[0] & 0x0F;
        r.bytesLeft = available;
        // Tested before the header is complete, so a bad first byte is enough to end the reader.
        if (!IsKnownOpcode(r.opcode)) {
            r.event = WebSocketEvent::kUnknownOpcode;
            return End(r, position, end);
        }
        FrameHeader h;
        if (!ReadHeader(p, available, &h)) {
            Keep(p, *end);
            *position = *end;
            return r;
        }
        const bool control = h.opcode >= kWebSocketClose;
        if (control && (!h.final || h.length > kWebSocketMaxControlBytes)) {
            r.event = WebSocketEvent::kProtocolError;
            r.claimed = h.length;
            return End(r, position, end);
        }
        const uint64_t assembled = h.opcode == kWebSocketContinuation ? m_message.size() : 0;
        // Judged from the header, before the payload is waited for. With a limit of 100 and 60
        // bytes assembled, a continuation of 50 is refused with 110 claimed.
        if (!control && (h.length > m_maxMessageBytes || h.length + assembled > m_maxMessageBytes)) {
            r.event = WebSocketEvent::kTooLarge;
            r.claimed = h.length + assembled;
            return End(r, position, end);
        }
        // The limit keeps the length far below what a size_t can hold.
        const size_t length = static_cast<size_t>(h.length);
        if (available - h.size < length) {
            // Kept from the header on, so the next call parses the frame again. Unmasking waits
            // for the whole payload, hence no byte is unmasked twice.
            Keep(p, *end);
            *position = *end;
            return r;
        }
        uint8_t* payload = p + h.size;
        if (h.maskKey) {
            uint8_t key[4];
            std::memcpy(key, h.maskKey, 4);
            WebSocket_Mask(payload, length, key);
        }
        *position = payload + length;
        r.data = payload;
        r.length = length;
        switch (h.opcode) {
            case kWebSocketText:
            case kWebSocketBinary:
                m_messageText = h.opcode == kWebSocketText;
                if (h.final) {
                    m_message.clear();
                    // An unfragmented message is not copied: r.data points into the buffer being
                    // read.
                    r.event = WebSocketEvent::kMessage;
                    r.text = m_messageText;
                    return r;
                }
                m_message.assign(payload, payload + length);
                continue;
            case kWebSocketContinuation:
                m_message.insert(m_message.end(), payload, payload + length);
                if (!h.final) continue;
                // The data stays in m_message until the next call clears it. Control frames
                // between fragments leave m_message alone, so assembly continues after them.
                m_messageDelivered = true;
                r.event = WebSocketEvent::kMessage;
                r.data = m_message.data();
                r.length = m_message.size();
                r.text = m_messageText;
                return r;
            case kWebSocketClose:
                r.event = WebSocketEvent::kClose;
                // A payload under 2 bytes leaves closeStatus at its default.
                if (length >= 2) r.closeStatus = (payload[0] << 8) | payload[1];
                return End(r, position, end);
            case kWebSocketPing:
                r.event = WebSocketEvent::kPing;
                return r;
            default:
                r.event = WebSocketEvent::kPong;
                return r;
        }
    }
}
