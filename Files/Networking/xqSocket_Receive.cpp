// The data side of a socket: reading what waits without ever blocking the frame, cutting it
// into packets, handing each to the socket's server or to the game, and sending.
#include <cerrno>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Networking/Networking_Events.h"
#include "Files/Networking/Networking_Protocol.h"
#include "Files/Networking/Networking_Rely.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/Winsock/xqSocketM.h"
#include "Files/Networking/xqServer.h"
#include "Files/Networking/xqSocket.h"
#include "Host/Time/Host_Time.h"
#include "Platform/MemoryManager.h"

namespace {

// Moves bytes between the system socket and the game or a server. Reads land in receiveBuffer,
// UnpackKDZ cuts them, and each packet goes on to a server or becomes a new buffer with a data
// event. A datagram yields at most one packet, while a stream read may hold several and leave a
// tail for the next pass. Stream sending shares the outgoing queue: SendStream adds to it,
// FlushOutgoing empties it as far as the system allows, and FinishSending does so against a
// deadline. New bytes must not be sent directly while the queue holds older ones.
constexpr size_t kDatagramGrowth = 32768;
constexpr size_t kStreamGrowth = 16384;
// A flood of datagrams is read over several frames rather than holding one up.
constexpr int kMaxDatagramsPerPass = 4096;

// Results carry the system's error number negated, so both names for "try again later" are
// compared in negative form.
bool WouldBlock(int64_t result) { return result == -EAGAIN || result == -EWOULDBLOCK; }

}  // namespace

void xqSocket::ReceiveDatagrams() {
    if (handle < 0) return;
    for (int taken = 0; taken < kMaxDatagramsPerPass; ++taken) {
        // The buffer is grown before reading, because a datagram is taken in one read and what
        // does not fit is lost. With 40000 bytes waiting, a 4096-byte buffer grows to 36864 and
        // then to 69632.
        const int waiting = BytesAvailable();
        while (static_cast<size_t>(waiting) > receiveBuffer.size()) receiveBuffer.resize(receiveBuffer.size() + kDatagramGrowth);
        if (receiveBuffer.empty()) return;
        const char* sender = nullptr;
        int32_t senderPort = 0;
        // Read even when nothing is said to wait: an empty datagram waits as 0 bytes and would
        // otherwise stay at the head of the queue for ever. It is taken and carries nothing.
        const int n = RecvFrom(receiveBuffer.data(), static_cast<int32_t>(receiveBuffer.size()), &sender, &senderPort);
        if (n < 0) return;
        if (n == 0) continue;
        // Copied because the sender's text belongs to the network layer. peerText and port
        // therefore describe the sender of the latest datagram, and are set before its packet is
        // delivered.
        std::strncpy(peerText, sender, sizeof peerText - 1);
        peerText[sizeof peerText - 1] = '\0';
        port = senderPort;
        int32_t start = 0;
        // On a reliable socket Rely_Unpack sees the datagram first. When it answers false nothing
        // is delivered; otherwise start says where the part to unpack begins.
        if (reliable && !Rely_Unpack(id, receiveBuffer.data(), n, peerText, senderPort, &start)) continue;
        const uint8_t* position = receiveBuffer.data() + start;
        const uint8_t* end = receiveBuffer.data() + n;
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        // Called once rather than in a loop: one datagram gives one packet, and bytes behind a
        // framed packet's claimed length are not delivered.
        if (UnpackKDZ(position, end, &packet, &length)) DeliverPacket(length, packet, 0);
        else MainLogConsole.Output("Got a UDP packet, but UnpackKDZ() didn't like it, dropping!\n");
    }
}

// Fills receiveBuffer from its start, up to the limit, and returns the number of bytes read. The
// end of the stream is reported separately in peerClosed, so bytes that came before it can still
// be processed.
int xqSocket::ReadAvailable(int32_t limit) {
    peerClosed = false;
    if (handle < 0) return 0;
    HostNet& net = Host_Net();
    size_t position = 0;
    const size_t most = limit > 0 ? static_cast<size_t>(limit) : 0;
    while (position < most) {
        if (position >= receiveBuffer.size()) {
            const int waiting = net.Available(handle);
            if (waiting <= 0) break;
            // Grown only when full and more is waiting: a full 4096-byte buffer with 10000 bytes
            // waiting becomes 30480 bytes. The resize keeps what was already read.
            receiveBuffer.resize(receiveBuffer.size() + static_cast<size_t>(waiting) + kStreamGrowth);
        }
        size_t room = receiveBuffer.size() - position;
        if (room > most - position) room = most - position;
        const int64_t n = net.Receive(handle, receiveBuffer.data() + position, room);
        // The room asked for is never zero here, so a result of 0 can only mean that the peer has
        // closed its side.
        if (n == 0) {
            peerClosed = true;
            break;
        }
        if (n < 0) {
            // A reset connection has ended as surely as a closed one.
            if (!WouldBlock(n)) {
                NetSys_SetLastError(static_cast<int>(-n));
                peerClosed = true;
            }
            break;
        }
        position += static_cast<size_t>(n);
        // A short read emptied what was waiting.
        if (static_cast<size_t>(n) < room) break;
    }
    return static_cast<int>(position);
}

bool xqSocket::ReceiveStream(xqServer* dispatcher) {
    // The client side of a WebSocket gets its messages from its own connection state and not
    // through this handle.
    if (SocketType_IsWebSocket(type) && server == nullptr) return ReceiveWebSocketMessages(dispatcher);
    if (handle < 0 || receiveBuffer.empty()) return false;
    const int n = ReadAvailable(kNetMaxReadPerPass);
    if (n > 0) {
        const uint8_t* position = receiveBuffer.data();
        const uint8_t* end = position + n;
        // An accepted ws client needs its WebSocket frames decoded before any packet can be cut
        // from the bytes.
        if (type == eSocketType_ws && server != nullptr) {
            DispatchWebSocketBytes(dispatcher, position, end);
        } else {
            const uint8_t* packet = nullptr;
            int32_t length = 0;
            while (UnpackKDZ(position, end, &packet, &length)) {
                Dispatch(dispatcher, packet, length, 0);
                if (closeReason != NetCloseReason::None) break;
            }
        }
    }
    // Checked after the loop, so whole packets that arrived just before the end are still handed
    // on. A kept tail can never be completed now, so it is dropped and the connection is marked
    // broken.
    if (peerClosed && pendingFramed.count > 0 && closeReason == NetCloseReason::None) {
        MainLogConsole.Output("Socket(%d): Connection closed in the middle of a packet, %d bytes dropped.\n", id,
                              pendingFramed.count);
        pendingFramed.count = 0;
        RequestClose(NetCloseReason::Broken);
    }
    // False also covers a peer that closed without sending anything more; peerClosed tells that
    // apart from a quiet connection.
    return n > 0;
}

// The packet usually points into storage that the next read overwrites, so the receiver has to use
// or copy it during the call.
void xqSocket::Dispatch(xqServer* dispatcher, const uint8_t* packet, int32_t length, int32_t messageType) {
    if (dispatcher != nullptr) dispatcher->ProcessPacket(this, packet, length, messageType);
    else DeliverPacket(length, packet, messageType);
}

void xqSocket::DeliverPacket(int32_t length, const uint8_t* packet, int32_t messageType) {
    // A null packet stands for the start of receiveBuffer.
    if (packet == nullptr) packet = receiveBuffer.data();
    if (length < 0) return;
    if (Network_Settings().debug) {
        MainLogConsole.Output("RCV : ");
        Net_HexDump(packet, length);
    }
    // The buffer takes a block filled here, rather than one zeroed first.
    auto* block = static_cast<uint8_t*>(MemoryManager::AllocChecked(static_cast<size_t>(length) + 1, __FILE__, __LINE__, false));
    // The block is one byte larger than the packet, so an empty packet still gets a real
    // allocation and a buffer of its own.
    if (length > 0) std::memcpy(block, packet, static_cast<size_t>(length));
    const int32_t index = CreateBufferFromMemory(block, length, BUFFER_FIXED, 1);
    Network_PostDataEvent(id, index, length, messageType);
}

// Returns the bytes sent, header included, or -1 when nothing could be tried (bad length, no
// handle, unresolved host), -2 for a system error and -3 when less than the whole datagram went
// out.
int xqSocket::SendTo(const char* host, int32_t toPort, const uint8_t* bytes, int32_t length, bool framed) {
    if (length < 0 || handle < 0) return -1;
    // A framed payload of 100 bytes is copied to offset 12 and sent as 112 bytes; an unframed one
    // starts at offset 0.
    const size_t offset = framed ? kNetPacketHeaderSize : 0;
    const size_t total = offset + static_cast<size_t>(length);
    if (sendBuffer.size() < total) sendBuffer.resize(total);
    if (length > 0) std::memcpy(sendBuffer.data() + offset, bytes, static_cast<size_t>(length));
    if (framed) {
        Net_WriteU32(sendBuffer.data(), kNetPacketMagic);
        Net_WriteU32(sendBuffer.data() + 4, kNetPacketHeaderSize);
        Net_WriteU32(sendBuffer.data() + 8, static_cast<uint32_t>(length));
    }
    NetAddress address;
    if (!NetSys_Resolve(host, &address)) return -1;
    address.port = static_cast<uint16_t>(toPort);
    const int64_t sent = Host_Net().SendTo(handle, sendBuffer.data(), total, address);
    if (sent < 0) {
        NetSys_SetLastError(static_cast<int>(-sent));
        NetSys_LogLastError();
        return -2;
    }
    if (static_cast<size_t>(sent) < total) return -3;
    return static_cast<int>(sent);
}

// Sends the caller's bytes without a header and without copying them. Unlike SendTo it returns 0
// on success, not a byte count, and an unresolved host gives the layer's last result.
int xqSocket::SendToRaw(const char* host, int32_t toPort, const uint8_t* bytes, int32_t length) {
    if (length < 0 || handle < 0) return -1;
    NetAddress address;
    if (!NetSys_Resolve(host, &address)) return NetSys_LastResult();
    address.port = static_cast<uint16_t>(toPort);
    const int64_t sent = Host_Net().SendTo(handle, bytes, static_cast<size_t>(length), address);
    if (sent < 0) {
        NetSys_SetLastError(static_cast<int>(-sent));
        NetSys_LogLastError();
        return -2;
    }
    return sent < length ? -3 : 0;
}

int xqSocket::SendStream(const uint8_t* bytes, int32_t length) {
    if (handle < 0 || length < 0) return -1;
    // Older bytes get their chance first; a failure here means the connection is gone.
    if (HasOutgoing() && !FlushOutgoing()) return -1;
    const size_t queued = outgoing.size() - outgoingStart;
    // The limit applies only while something is queued, so a single send larger than the limit is
    // still accepted when the queue is empty. The sum is made in 64 bits so that it cannot
    // overflow.
    if (queued > 0 && static_cast<int64_t>(queued) + length > kNetMaxQueuedSendBytes) {
        MainLogConsole.Output("Socket(%d): %lld bytes wait to be sent, refusing more\n", id,
                              static_cast<long long>(queued));
        return -1;
    }
    size_t sent = 0;
    // Sent directly only when the queue is empty, otherwise these bytes would overtake older ones
    // and mix up the stream.
    if (queued == 0 && length > 0) {
        const int64_t n = Host_Net().Send(handle, bytes, static_cast<size_t>(length));
        if (n < 0 && !WouldBlock(n)) {
            NetSys_SetLastError(static_cast<int>(-n));
            return -1;
        }
        // A send that would block counts as 0 bytes taken, so everything goes into the queue.
        sent = n > 0 ? static_cast<size_t>(n) : 0;
    }
    // What the system did not take goes out in a later frame, in order, so a packet never
    // reaches the peer cut short.
    if (sent < static_cast<size_t>(length)) outgoing.insert(outgoing.end(), bytes + sent, bytes + length);
    // The full length is reported even if part is only queued: of 1000 bytes with 600 taken, 400
    // wait and 1000 is returned.
    return length;
}

bool xqSocket::FlushOutgoing() {
    while (HasOutgoing()) {
        if (handle < 0) return false;
        const int64_t n = Host_Net().Send(handle, outgoing.data() + outgoingStart, outgoing.size() - outgoingStart);
        if (n < 0) {
            // True means that the connection still works, not that the queue is empty; HasOutgoing
            // tells whether bytes remain.
            if (WouldBlock(n)) return true;
            NetSys_SetLastError(static_cast<int>(-n));
            // A failed connection will not take the rest, so the queue is dropped.
            outgoing.clear();
            outgoingStart = 0;
            return false;
        }
        // Only the start moves on, which avoids shifting the remaining bytes after each partial
        // send. The storage is reset once everything is out.
        outgoingStart += static_cast<size_t>(n);
    }
    outgoing.clear();
    outgoingStart = 0;
    return true;
}

void xqSocket::FinishSending(int32_t milliseconds) {
    const int64_t frequency = Host_Time_Frequency() > 0 ? Host_Time_Frequency() : 1000000000;
    // Dividing the frequency by 1000 gives ticks per millisecond: at 1000000000 that is 1000000,
    // so 50 milliseconds make 50000000 ticks.
    const int64_t until = Host_Time_Counter() + static_cast<int64_t>(milliseconds) * (frequency / 1000);
    while (HasOutgoing() && handle >= 0) {
        // Worked out anew each round, so several partial sends share one deadline. Less than a
        // whole millisecond rounds down to 0 and ends the wait.
        const int64_t left = (until - Host_Time_Counter()) / (frequency / 1000);
        if (left <= 0) break;
        NetPollEntry entry;
        entry.handle = handle;
        entry.wantWrite = true;
        if (Host_Net().Poll(&entry, 1, static_cast<int>(left)) <= 0) break;
        // A failed send has already emptied the queue, so the log line below appears only for
        // bytes left by a timeout, a failed poll or a missing handle.
        if (!FlushOutgoing()) break;
    }
    if (HasOutgoing())
        MainLogConsole.Output("Socket(%d): %lld bytes could not be sent before the socket was destroyed\n", id,
                              static_cast<long long>(outgoing.size() - outgoingStart));
}
