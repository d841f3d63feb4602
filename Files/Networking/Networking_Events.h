// The networking asynchronous events and the socket poll. Sockets are never read from game code:
// once per frame, right after the begin-step events, the poll advances connections in progress,
// lets the servers accept and read their clients, reads the other sockets and runs the reliable
// datagram timers. What happened reaches game code as an asynchronous Other event (subtype 68)
// whose async_load map says what it was; the request pump dispatches them in the same frame.
#pragma once

#include <cstdint>

constexpr int32_t kEventOther_Networking = 68;

enum NetworkAsyncType : int32_t {
    kNetworkAsync_Connect = 1,
    kNetworkAsync_Disconnect = 2,
    kNetworkAsync_Data = 3,
    kNetworkAsync_NonBlockingConnect = 4,
};

// A client of the server connected (or, when connected is false, went). The caller holds
// SocketMutex.
void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected);
// Data arrived: the buffer (which the event then owns) holds size bytes. Message type 0: none
// (1 binary, 2 text: WebSocket messages only).
void Network_PostDataEvent(int32_t id, int32_t buffer, int32_t size, int32_t messageType);
// A non-blocking connect ended.
void Network_PostConnectResult(int32_t id, bool succeeded);

// The per-frame poll.
void Network_Poll();
// Services every server of the table (for waits that must let a server of this runner accept).
void Network_ProcessServers();
