/*
 * Makes chosen UDP sends reliable by repeating them until the other side confirms them. A framed
 * send on a reliable socket gets a sequence id and a check value and stays in g_pending until an
 * acknowledgement names its id. Rely_Unpack sorts what arrives: data is noted in its sender's
 * RelyPeer and passed on unless its id is still remembered, while acknowledgements release entries
 * of g_pending. Rely_RunTimers must be called regularly, since the resends and the
 * acknowledgements of a ring that is not yet full depend on it. The lists and the sequence counter
 * have no lock of their own.
 */
#include "Files/Networking/Networking_Rely.h"

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Networking/Networking_Protocol.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/xqSocket.h"
#include "Files/Support/Base/Support_CRC.h"
#include "Platform/Timing.h"

namespace {

// Ring indexes run from 0 to 254 and so fit a uint8_t. One slot stays unused, because equal
// indexes mean an empty ring.
constexpr int32_t kRingSize = 255;

// The built datagram is kept whole, so a resend carries the same id and check value. Entries go to
// the back of g_pending with the current time, which keeps the list ordered by `sent` and lets the
// timer look at the front alone.
struct RelyPending {
    uint32_t id;
    std::vector<uint8_t> datagram;
    std::string address;
    int32_t port;
    int32_t socket;
    int64_t sent;
    int32_t sends;
};

// The slots from head up to tail await acknowledgement; the others keep ids already acknowledged,
// so that a repeat is recognised until 255 later ids have overwritten it.
struct RelyPeer {
    std::string address;
    int32_t port;
    int32_t socket;
    uint32_t ids[kRingSize] = {};
    uint8_t head = 0;
    uint8_t tail = 0;
    int64_t lastFlush;
    int64_t lastHeard;

    // With head 250 and tail 3 this gives (3 - 250 + 255) % 255 = 8: slots 250 to 254 and 0 to 2.
    int32_t Waiting() const { return (tail - head + kRingSize) % kRingSize; }
};

std::list<RelyPending> g_pending;
std::list<RelyPeer> g_peers;
// Data and acknowledgements draw on the same counter. An unfilled ring slot holds 0, which
// NoteReceived would take for an id already seen, so ids start at 1.
uint32_t g_nextSequence = 1;

// Covers what follows the check value itself; the length must be at least 4, or the subtraction
// would wrap to a huge size.
uint32_t Check(const uint8_t* datagram, int32_t length) {
    return CRC32_Buffer(datagram + 4, static_cast<size_t>(length - 4));
}

std::vector<uint8_t> Build(int32_t kind, uint32_t sequence, const uint8_t* bytes, int32_t size) {
    std::vector<uint8_t> d(static_cast<size_t>(kRelyHeaderSize) + static_cast<size_t>(size));
    Net_WriteU32(d.data() + 4, static_cast<uint32_t>(kind));
    Net_WriteU32(d.data() + 8, sequence);
    if (size > 0) std::memcpy(d.data() + kRelyHeaderSize, bytes, static_cast<size_t>(size));
    // Written last, because it covers the kind, the id and the payload.
    Net_WriteU32(d.data(), Check(d.data(), static_cast<int32_t>(d.size())));
    return d;
}

// Sends unframed: a framed send would lead back into Rely_Send and wrap the datagram a second
// time.
int SendStored(int32_t socket, const std::string& address, int32_t port, const std::vector<uint8_t>& datagram) {
    return Network_SendUDP(socket, address.c_str(), port, datagram.data(), static_cast<int32_t>(datagram.size()), false);
}

void SendAck(const RelyPeer& peer, const std::vector<uint8_t>& list) {
    const std::vector<uint8_t> d =
        Build(kRelyKindAck, g_nextSequence++, list.data(), static_cast<int32_t>(list.size()));
    SendStored(peer.socket, peer.address, peer.port, d);
}

void FlushAcks(RelyPeer& peer) {
    const int32_t waiting = peer.Waiting();
    // An empty ring leaves lastFlush alone, so after a quiet spell the next id is acknowledged on
    // the first timer pass.
    if (waiting == 0) return;
    // Three waiting ids make a list of 12 bytes and a datagram of 24.
    std::vector<uint8_t> list(static_cast<size_t>(waiting) * 4);
    int32_t slot = peer.head;
    for (int32_t i = 0; i < waiting; ++i) {
        Net_WriteU32(list.data() + i * 4, peer.ids[slot]);
        slot = (slot + 1) % kRingSize;
    }
    SendAck(peer, list);
    peer.head = peer.tail;
    peer.lastFlush = Timing_Time();
}

void QueueAck(RelyPeer& peer, uint32_t sequence) {
    peer.ids[peer.tail] = sequence;
    peer.tail = static_cast<uint8_t>((peer.tail + 1) % kRingSize);
    // Flushes at 254 waiting ids; one more would bring tail round to head and the ring would count
    // as empty.
    if (peer.Waiting() >= kRingSize - 1) FlushAcks(peer);
}

RelyPeer& FindPeer(int32_t socket, const char* address, int32_t port, bool* made) {
    *made = false;
    for (RelyPeer& p : g_peers)
        if (p.socket == socket && p.port == port && p.address == address) return p;
    // Senders are outside input: only so many are remembered, the one heard from longest ago
    // making room.
    if (g_peers.size() >= kRelyMaxPeers) {
        auto oldest = g_peers.begin();
        for (auto it = g_peers.begin(); it != g_peers.end(); ++it)
            if (it->lastHeard < oldest->lastHeard) oldest = it;
        // Its waiting ids are acknowledged before they are forgotten, which spares the sender
        // needless resends.
        FlushAcks(*oldest);
        g_peers.erase(oldest);
    }
    RelyPeer peer;
    peer.address = address;
    peer.port = port;
    peer.socket = socket;
    peer.lastFlush = Timing_Time();
    peer.lastHeard = peer.lastFlush;
    g_peers.push_back(peer);
    *made = true;
    return g_peers.back();
}

// Records a received id; false for a duplicate, which is acknowledged again (the sender did not
// hear the first acknowledgement) but not delivered.
bool NoteReceived(int32_t socket, const char* address, int32_t port, uint32_t sequence) {
    bool made = false;
    RelyPeer& peer = FindPeer(socket, address, port, &made);
    peer.lastHeard = Timing_Time();
    if (!made) {
        for (uint32_t held : peer.ids) {
            if (held == sequence) {
                MainLogConsole.Output("Already received packet %d from %s:%d\n", static_cast<int>(sequence), address,
                                      port);
                QueueAck(peer, sequence);
                return false;
            }
        }
    }
    QueueAck(peer, sequence);
    return true;
}

void Release(uint32_t sequence) {
    // An id that is not found is ignored: an earlier acknowledgement may have released it, or the
    // timer gave it up.
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
        if (it->id == sequence) {
            g_pending.erase(it);
            return;
        }
    }
}

void Short(int32_t socket, const char* address, int32_t port, int32_t length) {
    MainLogConsole.Output("Socket(%d): RELY: packet from %s:%d is too short for its header (%d bytes), discarding!\n",
                          socket, address, port, length);
}

}  // namespace

int Network_SendUDP(int32_t socketId, const char* address, int32_t port, const uint8_t* bytes, int32_t size,
                    bool framed) {
    CMutexLock hold(SocketMutex());
    if (socketId < 0 || socketId >= kSocketTableSize || !g_SocketTable[socketId].inUse || size < 0) return -1;
    const SocketSlot& slot = g_SocketTable[socketId];
    if (framed && slot.socket != nullptr && slot.server == nullptr && slot.socket->reliable)
        return Rely_Send(socketId, address, port, bytes, size);
    xqSocket* socket = SocketTable_SocketOf(socketId);
    if (socket == nullptr) return -1;
    return socket->SendTo(address, port, bytes, size, framed);
}

int Rely_Send(int32_t socketId, const char* address, int32_t port, const uint8_t* bytes, int32_t size) {
    if (g_pending.size() >= kRelyMaxPending) {
        MainLogConsole.Output("Socket(%d): RELY: %d packets wait for acknowledgement, refusing to send more!\n",
                              socketId, static_cast<int>(g_pending.size()));
        return -1;
    }
    const uint32_t sequence = g_nextSequence++;
    RelyPending p{sequence, Build(kRelyKindData, sequence, bytes, size), address, port, socketId, 0, 1};
    const int sent = SendStored(socketId, p.address, port, p.datagram);
    p.sent = Timing_Time();
    // Kept whatever the first send returned, so the timer tries again after a failure too.
    g_pending.push_back(std::move(p));
    // Callers count payload bytes: 112 bytes sent for a payload of 100 return 100.
    if (sent > kRelyHeaderSize) return sent - kRelyHeaderSize;
    if (sent >= 0) return -4;
    return sent;
}

bool Rely_Unpack(int32_t socketId, const uint8_t* datagram, int32_t length, const char* address, int32_t port,
                 int32_t* payloadOffset) {
    // Must come before the check value is computed, which needs the first bytes to exist.
    if (length < kRelyUnreliableHeaderSize) {
        Short(socketId, address, port, length);
        return false;
    }
    if (Check(datagram, length) != Net_ReadU32(datagram)) {
        MainLogConsole.Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", address, port);
        return false;
    }
    const int32_t kind = datagram[4];
    if (kind == kRelyKindUnreliable) {
        *payloadOffset = kRelyUnreliableHeaderSize;
        return true;
    }
    if (kind != kRelyKindData && kind != kRelyKindAck) {
        MainLogConsole.Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", address, port);
        return false;
    }
    // The ids of an acknowledgement are four bytes each: 24 bytes hold three, while 26 are
    // refused.
    if (length < kRelyHeaderSize || (kind == kRelyKindAck && (length - kRelyHeaderSize) % 4 != 0)) {
        Short(socketId, address, port, length);
        return false;
    }
    if (kind == kRelyKindData) {
        if (!NoteReceived(socketId, address, port, Net_ReadU32(datagram + 8))) return false;
        *payloadOffset = kRelyHeaderSize;
        return true;
    }
    for (int32_t at = kRelyHeaderSize; at + 4 <= length; at += 4) Release(Net_ReadU32(datagram + at));
    return false;
}

void Rely_RunTimers() {
    int64_t now = Timing_Time();
    for (auto it = g_peers.begin(); it != g_peers.end();) {
        if (static_cast<double>(now - it->lastFlush) / 1000000.0 > kRelyAckSendTime) FlushAcks(*it);
        // A peer with ids still waiting is kept for a later pass, whatever its age.
        if (it->Waiting() == 0 && static_cast<double>(now - it->lastHeard) / 1000000.0 > kRelyPeerLifetime)
            it = g_peers.erase(it);
        else
            ++it;
    }
    // Read again, as sending the acknowledgements took time.
    now = Timing_Time();
    while (!g_pending.empty() && static_cast<double>(now - g_pending.front().sent) / 1000000.0 > kRelyResendTime) {
        RelyPending p = std::move(g_pending.front());
        g_pending.pop_front();
        if (p.sends >= kRelyMaxSends) {
            MainLogConsole.Output("Socket(%d): RELY: packet %d to %s:%d was sent %d times without an acknowledgement, "
                                  "giving up!\n",
                                  p.socket, static_cast<int>(p.id), p.address.c_str(), p.port, p.sends);
            continue;
        }
        // One successful resend ends the pass, which spreads a backlog over several polls. A
        // datagram that cannot be sent, for instance because its slot was freed, is dropped and
        // the next one gets its turn.
        if (SendStored(p.socket, p.address, p.port, p.datagram) >= 0) {
            p.sent = now;
            ++p.sends;
            g_pending.push_back(std::move(p));
            break;
        }
    }
}

// The sequence counter runs on, so a peer that remembers ids from the ended game does not take new
// datagrams for repeats.
void Rely_Reset() {
    g_pending.clear();
    g_peers.clear();
}

size_t Rely_PendingCount() { return g_pending.size(); }

size_t Rely_PeerCount() { return g_peers.size(); }
