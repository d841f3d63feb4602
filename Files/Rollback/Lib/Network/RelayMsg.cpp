/*
 * Converts relay messages between the RelayMsg record and the packed bytes of a datagram. Encode()
 * and Decode() each set up a cursor, for writing or for reading, and hand it to the same walk,
 * which moves the header and then the fields that the type selects. The cursor remembers whether a
 * field was left out, and Decode() keeps that answer in the record for Truncated().
 */
#include "Files/Rollback/Lib/Network/RelayMsg.h"

#include <algorithm>
#include <cstring>

namespace {

// A bounded cursor over a datagram: each field moves only when it fits entirely before the end.
// One walk over the fields serves both ways, so the two can never disagree on the layout.
class Cursor {
public:
    Cursor(uint8_t* buffer, size_t size, bool writing) : m_buffer(buffer), m_size(size), m_writing(writing) {}

    void Bytes(void* field, size_t count) {
        // Reading a ping of 20 bytes: the header takes 16 and the time would end at 24, so the
        // time is skipped. The offset then lies past the end, which makes a later one-byte field
        // fail this test as well.
        if (m_offset + count > m_size) {
            // Past the end: this field and every later one are left as they are.
            m_offset = m_size + 1;
            m_skipped = true;
            return;
        }
        if (m_writing) std::memcpy(m_buffer + m_offset, field, count);
        else std::memcpy(field, m_buffer + m_offset, count);
        m_offset += count;
    }
    template <typename T>
    void Number(T& field) {
        uint8_t little[sizeof(T)];
        if (m_writing) {
            // Shifts give little-endian bytes on a host of either byte order: 0x0102 in a 32-bit
            // field goes out as 02 01 00 00.
            for (size_t i = 0; i < sizeof(T); ++i) little[i] = static_cast<uint8_t>(static_cast<uint64_t>(field) >> (8 * i));
            Bytes(little, sizeof little);
            return;
        }
        Bytes(little, sizeof little);
        // After a skip the local array was never filled, so the field must not be assembled from
        // it.
        if (m_skipped) return;
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(little[i]) << (8 * i);
        field = static_cast<T>(value);
    }
    // A one-byte field kept in a wider member.
    void Byte(uint32_t& field) {
        uint8_t b = static_cast<uint8_t>(field);
        Number(b);
        if (!m_writing) field = b;
    }

    // The mark past the end is not a length, so after a skip the full buffer size is reported
    // instead.
    size_t Offset() const { return m_offset > m_size ? m_size : m_offset; }
    bool Skipped() const { return m_skipped; }

private:
    uint8_t* m_buffer;
    size_t m_size;
    bool m_writing;
    size_t m_offset = 0;
    bool m_skipped = false;
};

void Walk(RelayMsg& m, Cursor& c) {
    c.Bytes(m.magic, sizeof m.magic);
    c.Number(m.headerWord);
    c.Number(m.reserved);
    c.Number(m.type);
    c.Number(m.messageId);
    // When reading, the type has just come out of the datagram, so the incoming value picks the
    // payload and not the one the record was built with.
    switch (m.type) {
    case kRelayRequestInfo:
        c.Number(m.sessionWord);
        c.Number(m.clientValue);
        c.Bytes(m.userToken, sizeof m.userToken);
        c.Number(m.prefsEnabled);
        c.Number(m.averagePing);
        break;
    case kRelayConnectionRejected:
        c.Number(m.reason);
        c.Bytes(m.text, sizeof m.text);
        break;
    case kRelayResponseInfo:
        c.Number(m.roomSize);
        c.Number(m.you);
        c.Number(m.joinFrame);
        c.Number(m.playerMask);
        break;
    case kRelayPing:
    case kRelayPong: c.Number(m.time); break;
    case kRelayMsgAck: c.Number(m.ackedId); break;
    case kRelayStartGameRequest:
    case kRelayStartGame:
        c.Number(m.playerMask);
        c.Number(m.sequence);
        break;
    case kRelayEndGame: c.Bytes(m.text, sizeof m.text); break;
    case kRelayChecksumReport:
        c.Number(m.frame);
        c.Number(m.checksum);
        break;
    case kRelayChatMsg:
        c.Number(m.src);
        c.Number(m.dest);
        c.Number(m.sequence);
        c.Bytes(m.content, sizeof m.content);
        break;
    case kRelayPlayerPrefs:
        c.Number(m.player);
        c.Number(m.sequence);
        c.Number(m.length);
        // The length has to move before the data, because DataSize() derives the byte count from
        // it. A declared length of 5000 moves 800 bytes here.
        c.Bytes(m.data, m.DataSize());
        break;
    case kRelayDropPlayer:
    case kRelayPlayerDropped: c.Number(m.player); break;
    case kRelayJoinPlayer:
        // One byte in this message, while the other types that carry a player use four.
        c.Byte(m.player);
        c.Number(m.frame);
        break;
    case kRelayFrameReport:
    case kRelayStateRequested: c.Number(m.frame); break;
    case kRelayStateResponse:
        c.Number(m.isCompressed);
        c.Number(m.sliceCount);
        c.Number(m.sliceIndex);
        c.Number(m.length);
        c.Number(m.frame);
        c.Number(m.generation);
        c.Bytes(m.data, m.DataSize());
        break;
    default: break;  // the reader stops after the header for unknown types
    }
}

}  // namespace

// Caps the count only; length keeps the value the sender declared. Both caps fit the data array,
// so the copy in the walk stays inside it whatever the datagram claims.
size_t RelayMsg::DataSize() const {
    if (type == kRelayPlayerPrefs) return std::min<size_t>(length, kRelayPrefsMax);
    if (type == kRelayStateResponse) return std::min<size_t>(length, kMaxGameStateSliceSize);
    return 0;
}

size_t RelayMsg::Encode(uint8_t* out, size_t capacity) const {
    Cursor cursor(out, capacity, true);
    // The cast is sound because a writing cursor only reads the fields.
    Walk(const_cast<RelayMsg&>(*this), cursor);
    return cursor.Offset();
}

// Copies the magic without comparing it, so RelayMsg_IsRelay() has to be asked first. An unknown
// type fills the header fields and does not count as truncated.
void RelayMsg::Decode(const uint8_t* bytes, size_t length) {
    Cursor cursor(const_cast<uint8_t*>(bytes), length, false);
    Walk(*this, cursor);
    m_truncated = cursor.Skipped();
}

bool RelayMsg_IsRelay(const uint8_t* bytes, size_t length) {
    return length >= sizeof kRelayMagic && std::memcmp(bytes, kRelayMagic, sizeof kRelayMagic) == 0;
}

const char* RelayMsg::TypeName() const {
    // Indexed by the type value, so the names must stay in the order of RelayMsgType. Values from
    // 19 up give "unknown".
    static const char* const kNames[] = {
        "none",         "request-info", "connection-rejected", "response-info", "ping",
        "pong",         "msg-ack",      "start-game-request",  "start-game",    "end-game",
        "checksum report", "chat-msg", "player-prefs",        "drop-player",   "player-dropped",
        "join-player",  "frame-report", "state-requested",     "state-response",
    };
    return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "unknown";
}
