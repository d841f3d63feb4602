/*
 * Packs a peer message into bytes at fixed offsets and unpacks it again. One size table serves
 * both ways: Encode() clears and fills as many bytes as PacketSize() gives, and Decode() uses the
 * same sizes to refuse a short datagram before it reads the payload. An input message alone varies
 * in length, as its bit stream follows the fixed part. The offsets in Encode() and Decode() must
 * change together.
 */
#include "Files/Rollback/Lib/Network/UdpMsg.h"

#include <cstring>

namespace {

void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t Get32(const uint8_t* at) {
    // Each byte is widened to unsigned first, since shifting a promoted int by 24 could run into
    // its sign bit.
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}
// A signed number kept in 31 bits.
int32_t SignExtend31(uint32_t value) { return static_cast<int32_t>(value << 1) >> 1; }

// Sizes include the 12-byte header. For input that is 12, four statuses of 8, four words of 4, two
// bytes of bit count and one of input size: 63. The -1 marks a type that neither Encode() nor
// Decode() takes.
int FixedSize(uint8_t type) {
    switch (type) {
    case kUdpMsgSyncRequest: return 19;
    case kUdpMsgSyncReply: return 16;
    case kUdpMsgInput: return kUdpMsgInputFixedSize;
    case kUdpMsgQualityReport: return 18;
    case kUdpMsgQualityReply: return 16;
    case kUdpMsgKeepAlive: return 12;
    case kUdpMsgInputAck: return 20;
    default: return -1;
    }
}

}  // namespace

int UdpMsg::PacketSize() const {
    int size = FixedSize(type);
    // Bits are rounded up to whole bytes: 9 bits take 2 bytes, 0 bits take none.
    if (type == kUdpMsgInput) size += (input.numBits + 7) / 8;
    return size;
}

const char* UdpMsg::TypeName() const {
    switch (type) {
    case kUdpMsgSyncRequest: return "sync-request";
    case kUdpMsgSyncReply: return "sync-reply";
    case kUdpMsgInput: return "game-compressed-input";
    case kUdpMsgQualityReport: return "quality report";
    case kUdpMsgQualityReply: return "quality reply";
    case kUdpMsgKeepAlive: return "keep alive";
    case kUdpMsgInputAck: return "input ack";
    default: return "unknown";
    }
}

int UdpMsg::Encode(uint8_t* out) const {
    int size = PacketSize();
    if (size < 0) return 0;
    // Clears the bytes that no field below covers, such as the last three of a sync request. The
    // caller's buffer must hold PacketSize() bytes.
    std::memset(out, 0, static_cast<size_t>(size));
    Put32(out, routeWord);
    out[4] = routeByte;
    Put16(out + 5, magic);
    Put16(out + 7, sequence);
    out[9] = type;
    Put16(out + 10, 1);
    switch (type) {
    case kUdpMsgSyncRequest:
    case kUdpMsgSyncReply: Put32(out + 12, random); break;
    case kUdpMsgQualityReport:
        out[12] = static_cast<uint8_t>(frameRate);
        out[13] = static_cast<uint8_t>(frameDelay);
        Put32(out + 14, ping);
        break;
    case kUdpMsgQualityReply: Put32(out + 12, ping); break;
    case kUdpMsgInputAck:
        Put32(out + 12, static_cast<uint32_t>(ackGeneration));
        // Keeps the low 31 bits, so -1 goes out as 0x7fffffff and SignExtend31() restores it when
        // read.
        Put32(out + 16, static_cast<uint32_t>(ackFrame) & 0x7fffffffu);
        break;
    case kUdpMsgInput:
        for (int i = 0; i < kUdpMsgMaxPlayers; ++i) {
            // Slot i starts at 12 + 8 * i, so the four slots fill bytes 12 to 43 and the
            // generation follows at 44.
            Put32(out + 12 + 8 * i, input.peerConnectStatus[i].word);
            Put32(out + 16 + 8 * i, static_cast<uint32_t>(input.peerConnectStatus[i].lastFrame));
        }
        Put32(out + 44, static_cast<uint32_t>(input.generation));
        Put32(out + 48, static_cast<uint32_t>(input.startFrame));
        Put32(out + 52, static_cast<uint32_t>(ackGeneration));
        // The frame and the flag share one word: frame 7 with a disconnect request is 15, without
        // one 14. The signed shift in Decode() gives 7 back, and also keeps -1.
        Put32(out + 56, (static_cast<uint32_t>(ackFrame) << 1) | (input.disconnectRequested ? 1u : 0u));
        Put16(out + 60, input.numBits);
        out[62] = input.inputSize;
        std::memcpy(out + 63, input.bits, static_cast<size_t>((input.numBits + 7) / 8));
        break;
    default: break;
    }
    return size;
}

bool UdpMsg::Decode(const uint8_t* bytes, size_t length) {
    if (length < static_cast<size_t>(kUdpMsgHeaderSize)) return false;
    routeWord = Get32(bytes);
    routeByte = bytes[4];
    magic = Get16(bytes + 5);
    sequence = Get16(bytes + 7);
    type = bytes[9];
    int fixed = FixedSize(type);
    // The header fields are already overwritten here, so after a false return the record must not
    // be used.
    if (fixed < 0 || length < static_cast<size_t>(fixed)) return false;
    switch (type) {
    case kUdpMsgSyncRequest:
    case kUdpMsgSyncReply: random = Get32(bytes + 12); break;
    case kUdpMsgQualityReport:
        frameRate = static_cast<int8_t>(bytes[12]);
        frameDelay = static_cast<int8_t>(bytes[13]);
        ping = Get32(bytes + 14);
        break;
    case kUdpMsgQualityReply: ping = Get32(bytes + 12); break;
    case kUdpMsgInputAck:
        ackGeneration = static_cast<int32_t>(Get32(bytes + 12));
        ackFrame = SignExtend31(Get32(bytes + 16));
        break;
    case kUdpMsgInput: {
        for (int i = 0; i < kUdpMsgMaxPlayers; ++i) {
            input.peerConnectStatus[i].word = Get32(bytes + 12 + 8 * i);
            input.peerConnectStatus[i].lastFrame = static_cast<int32_t>(Get32(bytes + 16 + 8 * i));
        }
        input.generation = static_cast<int32_t>(Get32(bytes + 44));
        input.startFrame = static_cast<int32_t>(Get32(bytes + 48));
        ackGeneration = static_cast<int32_t>(Get32(bytes + 52));
        uint32_t word = Get32(bytes + 56);
        input.disconnectRequested = (word & 1) != 0;
        ackFrame = static_cast<int32_t>(word) >> 1;
        input.numBits = Get16(bytes + 60);
        input.inputSize = bytes[62];
        // Checked before the copy: at most 4095 bits take 512 bytes, which is exactly what the
        // bits array holds.
        if (input.numBits >= kMaxCompressedBits) return false;
        size_t carried = static_cast<size_t>((input.numBits + 7) / 8);
        if (length < static_cast<size_t>(kUdpMsgInputFixedSize) + carried) return false;
        // Clears what an earlier message may have left behind the bytes copied next.
        std::memset(input.bits, 0, sizeof input.bits);
        std::memcpy(input.bits, bytes + 63, carried);
        break;
    }
    default: break;
    }
    return true;
}
