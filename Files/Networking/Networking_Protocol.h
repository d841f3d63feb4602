// The runner's wire formats in one place: the framed packet header, the debugger's packet
// header as far as the framing reads it, the greeting handshake with its signature words, the
// reliable-datagram header, and the limits a peer's claims are held to. Every program that is to
// connect to the runner (its own client and server sides, the debugger link, the editor's
// debugger) speaks these values.
#pragma once

#include <cstdint>
#include <cstring>

// ---- Framed packets: a 12-byte header of little-endian u32 words, then the payload.
constexpr uint32_t kNetPacketMagic = 0xDEADC0DEu;
constexpr uint32_t kNetPacketHeaderSize = 12;

// The debugger's packets: magic, header size 44, total length (header included), command, ...
constexpr uint32_t kNetDebugMagic = 0xBE11C0DEu;
constexpr uint32_t kNetDebugHeaderSize = 44;

// ---- The greeting handshake of framed stream connections.
// Server to client: the greeting text and its terminating zero (18 bytes).
constexpr char kNetGreeting[] = "KD:Quarry-Connect";
constexpr int32_t kNetGreetingSize = sizeof kNetGreeting;
// Server to client when it cannot take the connection: the text without a zero.
constexpr char kNetRefusal[] = "KD:BYE";
constexpr int32_t kNetRefusalSize = sizeof kNetRefusal - 1;
// Client to server: signature A, signature B, 16, a reserved word.
constexpr uint32_t kNetClientSignatureA = 0x4D42434Eu;  // "NCBM"
constexpr uint32_t kNetClientSignatureB = 0x7E3A51C9u;
constexpr int32_t kNetClientAnswerSize = 16;
// Server to client: signature A, signature B, 12.
constexpr uint32_t kNetServerSignatureA = 0x4D425356u;  // "VSBM"
constexpr uint32_t kNetServerSignatureB = 0x19C7A3E5u;
constexpr int32_t kNetServerAnswerSize = 12;

// ---- Reliable datagrams: check value, kind (low byte), sequence id, then the rest.
constexpr int32_t kRelyKindUnreliable = 0;
constexpr int32_t kRelyKindData = 1;
constexpr int32_t kRelyKindAck = 2;
constexpr int32_t kRelyHeaderSize = 12;
constexpr int32_t kRelyUnreliableHeaderSize = 8;

// ---- Limits on what a peer may claim or make the runner hold.
// The largest packet (framed payload, debugger packet or WebSocket message) a connection takes;
// a header that claims more ends the connection.
constexpr int32_t kNetMaxPacketBytes = 16 << 20;
// The most bytes one read pass takes from one connection; the rest waits for the next frame.
constexpr int32_t kNetMaxReadPerPass = 4 << 20;
// The most bytes a connection keeps queued for sending when the system takes no more.
constexpr int64_t kNetMaxQueuedSendBytes = 32 << 20;

inline uint32_t Net_ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian machines only, as the runner's build requires
}
inline void Net_WriteU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
