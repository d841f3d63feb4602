// A listening endpoint: a TCP or WebSocket server that accepts clients and reads their
// packets, or a UDP server that reads datagrams from anyone. The socket poll services every
// server of the socket table once per frame; the debugger link services its own from its thread.
// A server owns its listening socket and the set of clients it watches; each accepted client
// also takes a slot of the socket table, so game code can address it by id.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Host/Net/Host_Net.h"

class IBuffer;
class xqSocket;

// What the debugger link does with the connections of its server. The link hands one down when
// it starts; without one, debugger connections are served as plain ones would be logged.
class NetDebuggerLink {
public:
    // A debugger client passed the handshake.
    virtual void Connected() = 0;
    // The debugger client went away.
    virtual void Disconnected() = 0;
    // One packet that starts with the debugger header, whole, and the client's packet buffer
    // rewound to its start.
    virtual void ProcessPacket(IBuffer* packetBuffer, const uint8_t* bytes, int32_t length) = 0;

protected:
    ~NetDebuggerLink() = default;
};
void Network_SetDebuggerLink(NetDebuggerLink* link);
NetDebuggerLink* Network_DebuggerLink();

// The sockets a server watches: its listening socket first, then its clients.
class ClientSet {
public:
    static constexpr int32_t kMaxMembers = 1024;

    // False when the set is full.
    bool Add(xqSocket* socket);
    // False when the socket is no member; the last member takes its place.
    bool Remove(xqSocket* socket);
    // Polls every member without waiting; the number readable, or a negative error.
    int Select();
    bool IsReadable(int32_t index) const;
    int32_t Count() const { return static_cast<int32_t>(m_members.size()); }
    // Null outside 0 to Count() - 1.
    xqSocket* Get(int32_t index) const;
    int32_t IndexOf(const xqSocket* socket) const;

private:
    std::vector<xqSocket*> m_members;
    std::vector<NetPollEntry> m_poll;
};

// Where a server listens: on every address, or on the loopback address only (127.0.0.1), so that
// only programs of the same machine can connect.
enum class NetListenScope : uint8_t { AnyAddress, LoopbackOnly };

class xqServer {
public:
    explicit xqServer(bool raw);
    ~xqServer();
    xqServer(const xqServer&) = delete;
    xqServer& operator=(const xqServer&) = delete;

    // 0, or a negative result.
    int Listen(int32_t type, int32_t port, int32_t maximumClients, bool debugger,
               NetListenScope scope = NetListenScope::AnyAddress);
    void SetId(int32_t id);
    // One service pass. With `polled`, the members' readability was just found by the caller (the
    // socket poll asks the system about every socket of the table at once).
    void Process(bool polled = false);
    int ServiceStream(bool polled = false);
    int ServiceDatagrams(bool polled = false);
    void ProcessPacket(xqSocket* client, const uint8_t* bytes, int32_t length, int32_t messageType);
    // Takes the client out of the set; true (one client fewer) when it was there.
    bool RemoveClient(xqSocket* client);
    // Sends the bare 44-byte debugger header carrying the command.
    static void SendDebugHeader(xqSocket* socket, uint32_t command);
    // The ws upgrade of a client in the upgrade state (xqSocket_WebSocket.cpp).
    void WebSocketUpgrade(xqSocket* client, const uint8_t* bytes, int32_t length);

    std::unique_ptr<xqSocket> listening;
    std::unique_ptr<ClientSet> clients;
    std::vector<uint8_t> receiveBuffer;
    int32_t packetBufferSize = 131072;
    int32_t id = 0;
    bool raw;
    int32_t type = 0;
    int32_t maximumClients = 1014;
    int32_t clientCount = 0;

private:
    void Accept();
    void Refuse(xqSocket* client);
    void Disconnect(xqSocket* client);
    // Takes a client out and frees it, without an event.
    void Drop(xqSocket* client);
    void DropStaleHandshakes();
    void AnswerHandshake(xqSocket* client, const uint8_t* bytes, int32_t length);
};
