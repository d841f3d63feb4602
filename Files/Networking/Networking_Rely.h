// Reliable datagrams. A udp socket in reliable mode sends each framed datagram with a header
// (check value, kind, sequence id, Networking_Protocol.h); the receiver acknowledges the ids it
// got, in batches, and drops duplicates; the sender sends each datagram again until its id is
// acknowledged or it has been sent too often. Acknowledgements are never acknowledged in turn: a
// lost one makes the sender send the datagram again, and the receiver acknowledges the duplicate.
// Main thread, under SocketMutex.
#pragma once

#include <cstddef>
#include <cstdint>

// The body of network_send_udp (framed) and network_send_udp_raw: bytes sent (header included)
// or a negative error; reliable sockets send framed datagrams reliably.
int Network_SendUDP(int32_t socketId, const char* address, int32_t port, const uint8_t* bytes, int32_t size,
                    bool framed);
// Sends one reliable datagram: size on success, -4 when only the header went out, a negative
// error otherwise.
int Rely_Send(int32_t socketId, const char* address, int32_t port, const uint8_t* bytes, int32_t size);
// The receive side of a reliable socket: true when the datagram carries a packet for the game,
// which then starts at *payloadOffset.
bool Rely_Unpack(int32_t socketId, const uint8_t* datagram, int32_t length, const char* address, int32_t port,
                 int32_t* payloadOffset);
// The poll's timer passes: acknowledgements that waited long enough, then one resend.
void Rely_RunTimers();
// Forgets every waiting datagram and every peer (the end of a game).
void Rely_Reset();

// What the lists hold, for tests.
size_t Rely_PendingCount();
size_t Rely_PeerCount();

// Seconds received ids wait at most before they are acknowledged, and before an unacknowledged
// datagram is sent again.
constexpr double kRelyAckSendTime = 1.0;
constexpr double kRelyResendTime = 3.0;
// The most times one datagram is sent; then it is given up with a log line.
constexpr int32_t kRelyMaxSends = 10;
// The most datagrams that wait for acknowledgement at once; a send beyond it is refused.
constexpr size_t kRelyMaxPending = 4096;
// The most senders remembered, and how long one is remembered after its last datagram.
constexpr size_t kRelyMaxPeers = 1024;
constexpr double kRelyPeerLifetime = 60.0;
