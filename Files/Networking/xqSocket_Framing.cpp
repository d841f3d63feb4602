// Framed packets and the greeting handshake. A framed packet is a 12-byte header (magic, header
// size, payload length) and its payload, so a stream can be cut back into the packets that were
// sent and a datagram recognised as the runner's. A framed connection begins with the server's
// greeting, the client's signed answer and the server's signed answer (Networking_Protocol.h).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Networking/Networking_Protocol.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/xqSocket.h"
#include "Platform/Timing.h"

// Carries bytes between raw reads and whole packets, and steps a new connection through its
// greeting. The tail of an unfinished packet is stored by PendingBytes_Keep and put in front of
// the next read by PendingBytes_Join, which UnpackKDZ calls before it looks for a header.
// UnpackKDZ works on the caller's position and end, so a caller loops over one read until it
// answers false. SendFramed writes the same header that UnpackKDZ checks. ProcessKDZHandshake is
// called repeatedly and gets its messages through ReadExact; the step and start time it needs
// between calls live in the socket.
const uint8_t* PendingBytes_Join(PendingBytes& pending, const uint8_t* bytes, int32_t length, int32_t* joinedLength) {
    if (pending.count <= 0) {
        *joinedLength = length;
        return bytes;
    }
    // With 5 bytes kept and 20 new ones the total is 25, and the new bytes are copied in at offset
    // 5.
    const size_t total = static_cast<size_t>(pending.count) + static_cast<size_t>(length);
    if (pending.bytes.size() < total) pending.bytes.resize(total);
    if (length > 0) std::memmove(pending.bytes.data() + pending.count, bytes, static_cast<size_t>(length));
    // Cleared so that the next call in the caller's loop does not join the same bytes a second
    // time.
    pending.count = 0;
    *joinedLength = static_cast<int32_t>(total);
    return pending.bytes.data();
}

// Replaces whatever was kept before; a length of zero or less just empties the store. The storage
// never shrinks, so count, not the vector's size, says how much is valid.
void PendingBytes_Keep(PendingBytes& pending, const uint8_t* bytes, int32_t length) {
    if (length <= 0) {
        pending.count = 0;
        return;
    }
    const uint8_t* start = pending.bytes.data();
    // Bytes already inside the store must not trigger a resize, which could move the storage and
    // leave the pointer dangling. They need none, since a part of the store fits in it.
    const bool inside = !pending.bytes.empty() && bytes >= start && bytes < start + pending.bytes.size();
    if (!inside && pending.bytes.size() < static_cast<size_t>(length)) pending.bytes.resize(static_cast<size_t>(length));
    // Source and target can overlap: if a 15-byte packet was cut from 40 joined bytes, the
    // remaining 25 move from offset 15 to offset 0. memcpy would not be allowed here.
    if (bytes != pending.bytes.data()) std::memmove(pending.bytes.data(), bytes, static_cast<size_t>(length));
    pending.count = length;
}

namespace {

// Hands over everything left as one packet and moves position to the end, so the caller's next
// call answers false and its loop stops.
bool TakeAll(const uint8_t*& position, const uint8_t* end, const uint8_t** packet, int32_t* length) {
    if (end <= position) return false;
    *packet = position;
    *length = static_cast<int32_t>(end - position);
    position = end;
    return true;
}

}  // namespace

// The next packet of the bytes between position and end; the caller calls again and again until
// it answers false. Kept bytes of an unfinished packet are joined in front first, and position and
// end then point into the kept bytes. An unfinished packet at the end is kept for the next read
// (a datagram is never unfinished: it is delivered as it came). A header that claims more than
// the limits ends the connection.
bool xqSocket::UnpackKDZ(const uint8_t*& position, const uint8_t*& end, const uint8_t** packet, int32_t* length) {
    // Once the connection is due to end, nothing more is cut from it, even if whole packets are
    // still waiting in the range.
    if (closeReason != NetCloseReason::None) return false;
    if (pendingFramed.count > 0) {
        int32_t joined = 0;
        const uint8_t* start =
            PendingBytes_Join(pendingFramed, position, static_cast<int32_t>(end - position), &joined);
        position = start;
        end = start + joined;
    }
    const int64_t available = end - position;
    // A set server marks an accepted client. Its protocol state is looked at before the raw flag
    // and the header, because the first bytes of such a connection are not framed packets.
    if (server != nullptr) {
        if (protocolState == kProtocolUpgradePending) return TakeAll(position, end, packet, length);
        if (protocolState == kProtocolAwaitingAnswer) {
            if (available >= kNetClientAnswerSize) {
                *packet = position;
                *length = kNetClientAnswerSize;
                // Only the answer is consumed. Bytes that came in the same read stay in the range,
                // and the next call treats them by whatever protocol state holds then.
                position += kNetClientAnswerSize;
                return true;
            }
            PendingBytes_Keep(pendingFramed, position, static_cast<int32_t>(available));
            position = end;
            return false;
        }
    }
    const bool stream = SocketType_IsStream(type);
    // Raw streams have no packet borders, so a packet is simply what one read brought. A raw
    // datagram still goes through the header check below and is taken whole if it has no known
    // header.
    if (raw && stream) return TakeAll(position, end, packet, length);
    if (available >= static_cast<int64_t>(kNetPacketHeaderSize)) {
        const uint32_t magic = Net_ReadU32(position);
        const uint32_t headerSize = Net_ReadU32(position + 4);
        const uint32_t claimed = Net_ReadU32(position + 8);
        if (magic == kNetPacketMagic && headerSize == kNetPacketHeaderSize) {
            // Only a stream is closed for this, because it would otherwise keep collecting bytes
            // for a packet that is never accepted. A datagram with such a claim falls through and
            // is delivered as it came.
            if (claimed > static_cast<uint32_t>(kNetMaxPacketBytes) && stream) {
                MainLogConsole.Output("Socket(%d): Packet of %u bytes is over the limit of %d bytes, closing the connection.\n",
                                      id, claimed, kNetMaxPacketBytes);
                RequestClose(NetCloseReason::Broken);
                position = end;
                return false;
            }
            // At least 12 bytes are available here, so the subtraction cannot wrap. With 30
            // available and a claim of 10, 18 >= 10 holds: the payload starts at 12, position
            // moves by 22, and the last 8 bytes are left for the next call. A claim of 0 gives a
            // valid packet of length 0.
            if (static_cast<uint64_t>(available) - kNetPacketHeaderSize >= claimed) {
                *packet = position + kNetPacketHeaderSize;
                *length = static_cast<int32_t>(claimed);
                position += kNetPacketHeaderSize + claimed;
                return true;
            }
        } else if (magic == kNetDebugMagic && headerSize == kNetDebugHeaderSize) {
            // The claim of a debugger packet counts its own header, unlike that of a framed
            // packet, so a value below the header size cannot be right.
            if ((claimed < kNetDebugHeaderSize || claimed > static_cast<uint32_t>(kNetMaxPacketBytes)) && stream) {
                MainLogConsole.Output("Socket(%d): Debugger packet of %u bytes cannot be read, closing the connection.\n",
                                      id, claimed);
                RequestClose(NetCloseReason::Broken);
                position = end;
                return false;
            }
            // The packet is handed on with its header still in front, and position moves by the
            // claim alone. The lower bound is tested again because datagrams pass the check above
            // without being stopped.
            if (claimed >= kNetDebugHeaderSize && static_cast<uint64_t>(available) >= claimed) {
                *packet = position;
                *length = static_cast<int32_t>(claimed);
                position += claimed;
                return true;
            }
        } else if (stream) {
            // Without a known header there is no way to find the next packet's start, so all bytes
            // in hand are dropped. The connection stays open and parsing begins afresh with the
            // next read.
            MainLogConsole.Output(
                "WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n", id);
            position = end;
            return false;
        }
    }
    // Reached by a datagram shorter than a header, with an unknown magic, or claiming more than it
    // holds. It is delivered whole, header bytes included.
    if (SocketType_IsDatagram(type)) return TakeAll(position, end, packet, length);
    // What remains is a stream holding part of a header or part of a payload; the header is parsed
    // again once more bytes are joined to it.
    PendingBytes_Keep(pendingFramed, position, static_cast<int32_t>(available));
    position = end;
    return false;
}

// Header and payload are built in one buffer and passed on in a single SendStream call, so they
// are sent or queued together. A payload of 100 bytes returns 112 on success.
int xqSocket::SendFramed(const uint8_t* bytes, int32_t length) {
    if (length < 0) return -1;
    if (Network_Settings().debug) {
        MainLogConsole.Output("WRI : ");
        Net_HexDump(bytes, length);
    }
    const size_t total = static_cast<size_t>(length) + kNetPacketHeaderSize;
    if (sendBuffer.size() < total) sendBuffer.resize(total);
    Net_WriteU32(sendBuffer.data(), kNetPacketMagic);
    Net_WriteU32(sendBuffer.data() + 4, kNetPacketHeaderSize);
    Net_WriteU32(sendBuffer.data() + 8, static_cast<uint32_t>(length));
    if (length > 0) std::memcpy(sendBuffer.data() + kNetPacketHeaderSize, bytes, static_cast<size_t>(length));
    return SendStream(sendBuffer.data(), static_cast<int32_t>(total));
}

// Takes nothing from the connection until the whole message is waiting, so a caller that gets 1
// can simply ask again in a later frame.
int xqSocket::ReadExact(uint8_t* buffer, int32_t count) {
    if (SocketType_IsWebSocket(type)) return ReadWebSocketExact(buffer, count);
    if (handle < 0) return 0;
    if (BytesAvailable() < count) {
        // A peer that hung up before the whole message came will send no more of it.
        NetPollEntry entry;
        entry.handle = handle;
        entry.wantRead = true;
        // The count is asked again after the poll, since the last bytes may have arrived together
        // with the hang-up; in that case the message is still read on a later call.
        if (Host_Net().Poll(&entry, 1, 0) > 0 && entry.hungUp && BytesAvailable() < count) return 0;
        return 1;
    }
    const int64_t n = Host_Net().Receive(handle, buffer, static_cast<size_t>(count));
    // A short read counts as a failure because the bytes it took are gone from the system and
    // cannot be asked for again.
    return n == count ? 2 : 0;
}

bool Net_IsGreeting(const uint8_t* bytes, int32_t length) {
    // Checked first because the comparison may look at up to kNetGreetingSize bytes.
    if (length < kNetGreetingSize) return false;
    // Compared up to the greeting's terminating zero.
    return std::strncmp(reinterpret_cast<const char*>(bytes), kNetGreeting, static_cast<size_t>(kNetGreetingSize)) == 0;
}

// Does at most one step per call and never waits, so it can run once a frame. handshakeStep must
// be 0 at the start and then goes to 1 (waiting for the greeting) and 3 (waiting for the server's
// answer); the value 2 is not used.
int xqSocket::ProcessKDZHandshake() {
    const int64_t limitMs = Network_Settings().connectTimeoutMs;
    if (handshakeStep == 0) {
        handshakeStart = Timing_Time();
        if (!handshakeFlag) {
            MainLogConsole.Output("ProcessKDZHandshake shouldn't happen %d\n", id);
            return 2;
        }
        MainLogConsole.Output("Starting KDZ handshake for socket(%d) at t=%lld\n", id,
                              static_cast<long long>(handshakeStart));
        handshakeStep = 1;
        return 1;
    }
    auto timedOut = [&](int step) {
        const int64_t now = Timing_Time();
        // The clock difference is divided by 1000 to compare with a limit in milliseconds. With a
        // limit of 5000, a difference of 5000999 gives 5000 and still waits, while 5001000 gives
        // 5001 and times out.
        if ((now - handshakeStart) / 1000 <= limitMs) return false;
        MainLogConsole.Output("Socket(%d): Handshake step %d timed out (start=%lld, now=%lld).\n", id, step,
                              static_cast<long long>(handshakeStart), static_cast<long long>(now));
        return true;
    };
    if (handshakeStep == 1) {
        uint8_t greeting[kNetGreetingSize];
        const int r = ReadExact(greeting, kNetGreetingSize);
        // The time limit is only looked at while the message is incomplete, so a greeting that is
        // fully there is still accepted after the limit.
        if (r == 1) return timedOut(1) ? 0 : 1;
        if (r == 0 || !Net_IsGreeting(greeting, kNetGreetingSize)) {
            MainLogConsole.Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", id);
            return 0;
        }
        uint8_t answer[kNetClientAnswerSize] = {};
        Net_WriteU32(answer, kNetClientSignatureA);
        Net_WriteU32(answer + 4, kNetClientSignatureB);
        Net_WriteU32(answer + 8, kNetClientAnswerSize);
        if (SocketType_IsWebSocket(type)) SendWebSocket(answer, kNetClientAnswerSize, false, false);
        else SendStream(answer, kNetClientAnswerSize);
        MainLogConsole.Output("Socket(%d): Handshake step 1 completed.\n", id);
        // The clock starts again, so the wait for the server's answer gets the full limit of its
        // own.
        handshakeStart = Timing_Time();
        handshakeStep = 3;
        return 1;
    }
    if (handshakeStep == 3) {
        uint8_t answer[kNetServerAnswerSize];
        const int r = ReadExact(answer, kNetServerAnswerSize);
        // The log calls this step 2, the second wait, although handshakeStep is 3 here.
        if (r == 1) return timedOut(2) ? 0 : 1;
        if (r == 2) {
            const uint32_t a = Net_ReadU32(answer), b = Net_ReadU32(answer + 4), size = Net_ReadU32(answer + 8);
            if (a == kNetServerSignatureA && b == kNetServerSignatureB && size == kNetServerAnswerSize) {
                MainLogConsole.Output("ProcessKDZHandshakeData2 returning true %d\n", id);
                MainLogConsole.Output("Socket(%d): Handshake completed.\n", id);
                return 2;
            }
            MainLogConsole.Output("ProcessKDZHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", static_cast<int>(a),
                                  static_cast<int>(b), static_cast<int>(size));
        }
        MainLogConsole.Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", id);
        return 0;
    }
    return 1;
}

void Net_HexDump(const uint8_t* bytes, int32_t length) {
    // A length of 20 gives two rows, at offsets 0 and 16, the second with 4 bytes.
    for (int32_t row = 0; row < length; row += 16) {
        const int32_t n = length - row < 16 ? length - row : 16;
        std::string line;
        // The longest piece is the offset: 8 digits, 4 characters of separator and the terminating
        // zero make 13 bytes.
        char piece[16];
        std::snprintf(piece, sizeof piece, "%08x :: ", static_cast<unsigned>(row));
        line += piece;
        for (int32_t i = 0; i < n; ++i) {
            std::snprintf(piece, sizeof piece, " %02x", bytes[row + i]);
            line += piece;
        }
        line += "\t";
        for (int32_t i = 0; i < n; ++i) {
            // Held as unsigned because isalnum is undefined for negative values, which a plain
            // char could give for bytes from 0x80 up.
            const unsigned char c = bytes[row + i];
            line += ' ';
            line += std::isalnum(c) ? static_cast<char>(c) : '.';
        }
        line += "\n";
        MainLogConsole.Output("%s", line.c_str());
    }
}
