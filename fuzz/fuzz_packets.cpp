// Fuzz target: what peers send. The first byte chooses the reader: a framed stream connection, a
// raw one, a datagram socket, a server's client before and during its handshake, a WebSocket
// client of a ws server, or a reliable datagram socket's header check; the rest is cut into the
// reads a connection would make (a two-byte length, then that many bytes). No system socket is
// made: the readers work on the bytes alone.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Support/Support_Async.h"
#include "Files/Networking/Networking_Protocol.h"
#include "Files/Networking/Networking_Rely.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/xqServer.h"
#include "Files/Networking/xqSocket.h"

namespace {

std::string U32(uint32_t v) {
    std::string s(4, '\0');
    Net_WriteU32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}

// Puts the length in front high byte first, the form Reads takes apart: 300 bytes get 0x01 0x2C.
// Two bytes hold at most 65535, so a longer string would get a wrong prefix.
std::string Read(const std::string& bytes) {
    const size_t n = bytes.size();
    return std::string(1, static_cast<char>(n >> 8)) + std::string(1, static_cast<char>(n & 0xFF)) + bytes;
}

std::string Framed(const std::string& payload) {
    return U32(kNetPacketMagic) + U32(kNetPacketHeaderSize) + U32(static_cast<uint32_t>(payload.size())) + payload;
}

void WriteSeeds(const fuzz::Seeds& seeds) {
    const std::string two = Framed("first") + Framed("second");
    // The cut after 7 bytes falls inside the second header word, so the first packet is whole only
    // once both reads have arrived.
    seeds.Add("framed", std::string(1, '\0') + Read(two.substr(0, 7)) + Read(two.substr(7)));
    // The size word claims 0xFFFFFFF0 bytes while three follow.
    seeds.Add("claim", std::string(1, '\0') + Read(U32(kNetPacketMagic) + U32(12) + U32(0xFFFFFFF0u) + "xyz"));
    seeds.Add("debugger", std::string(1, '\0') + Read(U32(kNetDebugMagic) + U32(44) + U32(48) + std::string(36, 'd')));
    seeds.Add("raw", std::string(1, '\1') + Read("any bytes at all"));
    seeds.Add("datagram", std::string(1, '\2') + Read(Framed("payload")) + Read("plain"));
    // Sixteen bytes spread over two reads, the second of which also carries a packet right behind
    // them.
    seeds.Add("answer", std::string(1, '\3') + Read(std::string(10, 'a')) + Read(std::string(6, 'b') + Framed("x")));
    seeds.Add("upgrade", std::string(1, '\4') +
                             Read("GET /chat HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
    // 0x82 is a final binary frame, 0x85 a masked payload of five bytes, then come the four mask
    // bytes. The cut at 4 leaves half the mask to the second read.
    const std::string masked = std::string("\x82\x85\x01\x02\x03\x04", 6) + "iggoh";
    seeds.Add("frames", std::string(1, '\5') + Read(masked.substr(0, 4)) + Read(masked.substr(4)));
    seeds.Add("reliable", std::string(1, '\6') + Read(U32(0) + U32(1) + U32(7) + "data") + Read("abc"));
}

// A length larger than what is left is cut down to it, so 00 05 61 62 gives the one read "ab". A
// zero length gives an empty read, and a single byte left at the end is dropped. Each turn
// consumes at least the two length bytes, so the loop ends.
std::vector<std::string> Reads(const uint8_t* data, size_t size) {
    std::vector<std::string> reads;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t n = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        const size_t take = n < size - at ? n : size - at;
        reads.emplace_back(reinterpret_cast<const char*>(data + at), take);
        at += take;
    }
    return reads;
}

// Made on first use and kept for the life of the process, so one server is shared by the inputs of
// modes 3, 4 and 5.
xqServer* Server() {
    static xqServer* server = new xqServer(false);
    return server;
}

void Cut(xqSocket& socket, std::string read) {
    const uint8_t* position = reinterpret_cast<const uint8_t*>(read.data());
    const uint8_t* end = position + read.size();
    const uint8_t* packet = nullptr;
    int32_t length = 0;
    // Nothing in the loop body moves position, so for a stream it ends only when UnpackKDZ returns
    // false.
    while (socket.UnpackKDZ(position, end, &packet, &length)) {
        // A packet of length zero may come with a null pointer; a negative length, or a positive
        // one without data, stops the fuzzer.
        if (length < 0 || (length > 0 && packet == nullptr)) __builtin_trap();
        // A datagram is unpacked at most once per read.
        if (socket.type == eSocketType_udp) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    AsyncEvent_SetBufferFree(FreeBuffer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The remainder gives every byte value a reader: 0 to 6 are the seeds' own first bytes, and 10
    // picks mode 3.
    const int mode = data[0] % 7;
    const std::vector<std::string> reads = Reads(data + 1, size - 1);
    xqSocket socket(mode == 2 || mode == 6 ? eSocketType_udp : mode == 4 || mode == 5 ? eSocketType_ws : eSocketType_tcp);
    socket.raw = mode == 1;
    if (mode == 3 || mode == 4 || mode == 5) socket.server = Server();
    socket.protocolState = mode == 3 ? kProtocolAwaitingAnswer : mode == 4 ? kProtocolUpgradePending : kProtocolConnected;
    // One socket takes all the reads in order, so what an earlier read left in it meets the next
    // one.
    for (std::string read : reads) {
        if (mode == 6) {
            int32_t offset = 0;
            // The offset is checked only when the header is accepted, and may equal the read's
            // size, which means nothing follows the header.
            if (Rely_Unpack(0, reinterpret_cast<const uint8_t*>(read.data()), static_cast<int32_t>(read.size()), "fuzz",
                            1, &offset) &&
                (offset < 0 || static_cast<size_t>(offset) > read.size()))
                __builtin_trap();
        } else if (mode == 4) {
            Server()->WebSocketUpgrade(&socket, reinterpret_cast<const uint8_t*>(read.data()),
                                       static_cast<int32_t>(read.size()));
        } else if (mode == 5) {
            const uint8_t* position = reinterpret_cast<const uint8_t*>(read.data());
            const uint8_t* end = position + read.size();
            const uint8_t* message = nullptr;
            int32_t length = 0;
            bool text = false;
            while (socket.DecodeWebSocketFrames(position, end, &message, &length, &text))
                if (length < 0) __builtin_trap();
        } else {
            Cut(socket, read);
        }
        if (socket.closeReason != NetCloseReason::None) break;
    }
    // The server outlives this socket, so the link is cut before the socket is destroyed on
    // return.
    socket.server = nullptr;
    Rely_Reset();
    // A handshake the bytes completed may have posted events, and packets their buffers.
    AsyncRequest_FreeAll();
    return 0;
}
