// The relay protocol's datagrams: a 16-byte header (the magic "hlvrelay", a header word, the
// type, a message id) and the payload of one of 18 types, little-endian and packed. Fields are
// written and read through a bounded cursor: a field that does not fit before the end is
// skipped, so a short datagram is read as far as it goes and Truncated() says so.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char kRelayMagic[8] = {'h', 'l', 'v', 'r', 'e', 'l', 'a', 'y'};
constexpr size_t kRelayHeaderSize = 16;
constexpr size_t kRelayMaxDatagram = 1200;
constexpr int kRelayPrefsMax = 800;
constexpr int kMaxGameStateSliceSize = 1000;
constexpr int kMaxSlices = 256;

enum RelayMsgType : uint8_t {
    kRelayNone = 0,
    kRelayRequestInfo = 1,
    kRelayConnectionRejected = 2,
    kRelayResponseInfo = 3,
    kRelayPing = 4,
    kRelayPong = 5,
    kRelayMsgAck = 6,
    kRelayStartGameRequest = 7,
    kRelayStartGame = 8,
    kRelayEndGame = 9,
    kRelayChecksumReport = 10,
    kRelayChatMsg = 11,
    kRelayPlayerPrefs = 12,
    kRelayDropPlayer = 13,
    kRelayPlayerDropped = 14,
    kRelayJoinPlayer = 15,
    kRelayFrameReport = 16,
    kRelayStateRequested = 17,
    kRelayStateResponse = 18,
};

struct RelayMsg {
    char magic[8] = {'h', 'l', 'v', 'r', 'e', 'l', 'a', 'y'};
    uint16_t headerWord = 0x0801;
    uint8_t reserved = 0;
    uint8_t type = kRelayNone;
    uint32_t messageId = 0;

    // request-info
    uint32_t sessionWord = 0;
    uint64_t clientValue = 0;
    uint8_t userToken[16] = {};
    uint8_t prefsEnabled = 0;
    uint32_t averagePing = 0;
    // connection-rejected (reason, text) and end-game (text)
    uint8_t reason = 0;
    char text[256] = {};
    // response-info
    uint8_t roomSize = 0;
    uint8_t you = 0;
    int32_t joinFrame = 0;
    uint32_t playerMask = 0;  // also the peers of start-game and the mask of start-game-request
    // ping, pong
    uint64_t time = 0;
    // msg-ack
    uint32_t ackedId = 0;
    // start-game(-request), chat-msg, player-prefs
    uint32_t sequence = 0;
    // checksum report, frame-report, state-requested, join-player, state-response
    uint32_t frame = 0;
    uint32_t checksum = 0;
    // chat-msg
    uint32_t src = 0;
    uint32_t dest = 0;
    char content[128] = {};
    // player-prefs, drop-player, player-dropped, join-player (u8 on the wire)
    uint32_t player = 0;
    // player-prefs and state-response: the length the sender declared and the data carried
    uint32_t length = 0;
    uint8_t data[kMaxGameStateSliceSize] = {};
    // state-response
    uint8_t isCompressed = 0;
    uint8_t sliceCount = 0;
    uint8_t sliceIndex = 0;
    uint32_t generation = 0;

    explicit RelayMsg(uint8_t messageType = kRelayNone) : type(messageType) {}

    // Data bytes the type carries: min(length, 800) or min(length, 1000).
    size_t DataSize() const;
    // Writes the datagram into out (capacity bytes); its length.
    size_t Encode(uint8_t* out, size_t capacity) const;
    // Reads a datagram that starts with the magic into this record, which should start fresh.
    // Fields past the datagram's end keep their values; Truncated() is then true.
    void Decode(const uint8_t* bytes, size_t length);
    bool Truncated() const { return m_truncated; }
    const char* TypeName() const;

private:
    bool m_truncated = false;
};

// True when the datagram starts with the relay magic.
bool RelayMsg_IsRelay(const uint8_t* bytes, size_t length);
