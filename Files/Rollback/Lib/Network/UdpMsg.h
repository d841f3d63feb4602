// The peer protocol's datagrams: a 12-byte header (a routing prefix for the relay, the sender's
// magic and sequence, the type) and the payload of one of seven types, little-endian and packed.
// Decoding takes outside bytes: every length and count is checked against the datagram before
// anything is read, and a datagram that does not hold what its type needs is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Rollback/Lib/RollbackSession.h"
#include "Files/Rollback/Lib/Sync.h"

constexpr int kUdpMsgHeaderSize = 12;
constexpr int kUdpMsgMaxPlayers = 4;
constexpr int kMaxCompressedBits = 4096;
constexpr int kUdpMsgInputFixedSize = 63;
constexpr int kUdpMsgMaxSize = kUdpMsgInputFixedSize + kMaxCompressedBits / 8;

enum UdpMsgType : uint8_t {
    kUdpMsgInvalid = 0,
    kUdpMsgSyncRequest = 1,
    kUdpMsgSyncReply = 2,
    kUdpMsgInput = 3,
    kUdpMsgQualityReport = 4,
    kUdpMsgQualityReply = 5,
    kUdpMsgKeepAlive = 6,
    kUdpMsgInputAck = 7,
};

struct UdpMsg {
    // Header.
    uint32_t routeWord = 0;
    uint8_t routeByte = 0;
    uint16_t magic = 0;
    uint16_t sequence = 0;
    uint8_t type = kUdpMsgInvalid;

    // Payloads; only the type's own fields are meaningful.
    uint32_t random = 0;        // sync request and reply
    int8_t frameRate = 0;       // quality report
    int8_t frameDelay = 0;      // quality report
    uint32_t ping = 0;          // quality report, and the pong of a quality reply
    int32_t ackGeneration = 0;  // input ack and input
    int32_t ackFrame = 0;       // input ack and input (31 bits, signed)
    struct Input {
        ConnectStatus peerConnectStatus[kUdpMsgMaxPlayers];
        int32_t generation = 0;
        int32_t startFrame = 0;
        bool disconnectRequested = false;
        uint16_t numBits = 0;
        uint8_t inputSize = 0;
        uint8_t bits[kMaxCompressedBits / 8] = {};
    } input;

    explicit UdpMsg(uint8_t messageType = kUdpMsgInvalid) : type(messageType) {}

    // Bytes of the datagram: the header and the type's payload.
    int PacketSize() const;
    // Writes the datagram; returns its size (at most kUdpMsgMaxSize).
    int Encode(uint8_t* out) const;
    // Reads a datagram; false when it is too short for its header or its type, names an
    // unknown type, or claims more input bits than it carries or than a message may hold.
    bool Decode(const uint8_t* bytes, size_t length);
    const char* TypeName() const;
};
