/*
 * Runs one listening endpoint: it takes in stream or WebSocket clients, or reads datagrams, and
 * turns their bytes into packets and connect events. Listen has to succeed first, since it builds
 * the listening socket and the ClientSet that each pass walks. Process then picks the stream or
 * the datagram pass, and ProcessPacket goes by the client's protocolState to treat bytes as an
 * upgrade, a handshake answer or a packet. A refused answer only marks the client; ServiceStream
 * frees it once the read has returned. Debugger clients are freed with delete, the others through
 * the socket table.
 */
#include "Files/Networking/xqServer.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Networking/Networking_Events.h"
#include "Files/Networking/Networking_Protocol.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/Winsock/xqSocketM.h"
#include "Files/Networking/xqSocket.h"
#include "Platform/Timing.h"

namespace {

// Not owned here. It may be null, so each use tests it first.
NetDebuggerLink* g_debuggerLink = nullptr;

constexpr size_t kDatagramGrowth = 32768;
// Bounds how long one busy socket can hold a datagram pass; what is left in its queue waits for
// the next pass.
constexpr int kMaxDatagramsPerPass = 4096;

IBuffer* NewPacketBuffer(int32_t size) { return new IBuffer(size, BUFFER_GROW, 1); }

// The greeting of a new framed client; false when it did not go out.
bool SendGreeting(xqSocket* client) {
    // The state is set along with the greeting because ProcessPacket goes by it: the next bytes
    // from this client are then checked as a handshake answer and not delivered as a packet.
    client->protocolState = kProtocolAwaitingAnswer;
    return client->SendStream(reinterpret_cast<const uint8_t*>(kNetGreeting), kNetGreetingSize) == kNetGreetingSize;
}

}  // namespace

void Network_SetDebuggerLink(NetDebuggerLink* link) { g_debuggerLink = link; }

NetDebuggerLink* Network_DebuggerLink() { return g_debuggerLink; }

// ---- ClientSet ----

bool ClientSet::Add(xqSocket* socket) {
    // The listening socket counts as a member too, so 1024 members leave room for 1023 clients.
    if (Count() >= kMaxMembers) return false;
    m_members.push_back(socket);
    // ServiceStream walks the set while Accept adds to it. With the flag cleared, a client added
    // in the middle of a pass is not read before a poll has found it readable.
    socket->pollReadable = false;
    return true;
}

bool ClientSet::Remove(xqSocket* socket) {
    const int32_t index = IndexOf(socket);
    if (index < 0) return false;
    // Order is not kept: removing A from [L, A, B, C] gives [L, C, B]. A loop that removes members
    // has to allow for the last one landing at the freed index.
    m_members[static_cast<size_t>(index)] = m_members.back();
    m_members.pop_back();
    return true;
}

int ClientSet::Select() {
    // Entry i of m_poll belongs to member i of m_members. The entries are rebuilt on each call, so
    // changes to the set between passes need no upkeep here.
    m_poll.resize(m_members.size());
    for (size_t i = 0; i < m_members.size(); ++i) {
        m_poll[i] = NetPollEntry();
        m_poll[i].handle = m_members[i]->handle;
        m_poll[i].wantRead = true;
    }
    const int ready = m_poll.empty() ? 0 : Host_Net().Poll(m_poll.data(), m_poll.size(), 0);
    // Writes every flag, also when nothing is ready or the poll failed, so no member keeps a stale
    // true from an earlier pass.
    for (size_t i = 0; i < m_members.size(); ++i) m_members[i]->pollReadable = ready > 0 && m_poll[i].readable;
    if (ready < 0) NetSys_SetLastError(-ready);
    return ready;
}

// Reports the flag left by the last Select, or by the caller that polled for the server; it does
// not ask the system. An index outside the set gives false.
bool ClientSet::IsReadable(int32_t index) const {
    const xqSocket* member = Get(index);
    return member != nullptr && member->pollReadable;
}

xqSocket* ClientSet::Get(int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return m_members[static_cast<size_t>(index)];
}

int32_t ClientSet::IndexOf(const xqSocket* socket) const {
    for (size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i] == socket) return static_cast<int32_t>(i);
    return -1;
}

// ---- xqServer ----

xqServer::xqServer(bool isRaw) : receiveBuffer(65536), raw(isRaw) { NetSys_Startup(); }

xqServer::~xqServer() {
    // Clients of the debugger's server have no table slot: nothing else frees them.
    if (clients) {
        // Runs from the end because Remove fills the gap with the last member, which has already
        // been looked at. The listening socket is skipped, as its unique_ptr frees it.
        for (int32_t i = clients->Count() - 1; i >= 0; --i) {
            xqSocket* member = clients->Get(i);
            if (member != listening.get() && member->debugger) {
                clients->Remove(member);
                delete member;
            }
        }
    }
}

// On a failure after the socket is made, `listening` is reset, which turns later Process calls
// into no-ops. The client set is only built once binding and listening have worked.
int xqServer::Listen(int32_t socketType, int32_t listenPort, int32_t maximum, bool debugger, NetListenScope scope) {
    maximumClients = maximum;
    type = socketType;
    if (socketType > 7 || socketType < 0 || socketType == eSocketType_bluetooth) return -1;
    listening.reset(new xqSocket(socketType));
    listening->debugger = debugger;
    listening->Create();
    if (listening->handle < 0) {
        MainLogConsole.Output("Error: Can't open main server socket\n");
        listening.reset();
        return -1;
    }
    const NetAddress where =
        scope == NetListenScope::LoopbackOnly ? Net_LoopbackAddress(listenPort) : Net_AnyAddress(listenPort);
    const int bound = listening->Bind(where);
    if (bound != 0) {
        MainLogConsole.Output("cannot bind port ");
        listening.reset();
        return bound;
    }
    if (SocketType_IsStream(socketType)) {
        const int r = listening->Listen();
        if (r != 0) {
            MainLogConsole.Output("cannot listen on selected port");
            listening.reset();
            return r;
        }
    } else {
        // A datagram server has no accepted clients; the listening socket itself receives, so it
        // gets the packet buffer.
        listening->packetBuffer.reset(NewPacketBuffer(packetBufferSize));
    }
    // A server asked for any port records the one it was given.
    NetAddress local;
    // With port 0 the system picks a free port at bind time. If it picks 50123, LocalAddress
    // reports 50123, and accepted clients later copy that number from listening->port.
    if (listenPort == 0 && Host_Net().LocalAddress(listening->handle, &local) == 0) listenPort = local.port;
    listening->port = listenPort;
    clients = std::make_unique<ClientSet>();
    // For a stream server, the listening socket showing as readable means that a connection waits
    // to be accepted, so it is polled together with the clients.
    clients->Add(listening.get());
    return 0;
}

void xqServer::SetId(int32_t serverId) {
    id = serverId;
    // The id is kept on the server, for its connect events, and on the listening socket; before
    // Listen has made one, only the server gets it.
    if (listening) listening->id = serverId;
}

void xqServer::Process(bool polled) {
    if (!listening) return;
    if (SocketType_IsStream(type)) ServiceStream(polled);
    else if (SocketType_IsDatagram(type)) ServiceDatagrams(polled);
}

bool xqServer::RemoveClient(xqSocket* client) {
    // The count drops only when the client really was a member, so removing the same client twice
    // cannot lower it twice.
    if (!clients || !clients->Remove(client)) return false;
    --clientCount;
    return true;
}

void xqServer::Refuse(xqSocket* client) {
    // The client is not in the set, the count or a table slot at this point, so closing and
    // deleting it is the whole clean-up. The address is fetched first because the log line needs
    // it.
    client->FetchPeerAddress();
    MainLogConsole.Output("Client Refused: %s\n", client->peerText);
    const int64_t sent = Host_Net().Send(client->handle, kNetRefusal, kNetRefusalSize);
    if (sent < kNetRefusalSize) MainLogConsole.Output("send error");
    client->Close();
    delete client;
}


// Takes one waiting connection. A slot is looked up only for a client that is not the debugger's,
// and the client enters the set before the table; if the set is full, the slot is given back and
// the client refused.
void xqServer::Accept() {
    const int accepted = listening->Accept();
    if (accepted < 0) return;
    auto* client = new xqSocket(type);
    client->InitAccepted(accepted, type);
    client->server = this;
    client->raw = raw;
    int32_t slot = -1;
    // With a maximum of 2, the third client finds clientCount 2 >= 2 and is refused.
    bool full = clientCount >= maximumClients;
    if (!full && !listening->debugger) {
        slot = SocketTable_FindFreeSlot();
        full = slot < 0;
    }
    if (full || !clients->Add(client)) {
        if (slot >= 0) FreeSocket(slot);
        Refuse(client);
        return;
    }
    if (listening->debugger) {
        client->debugger = true;
    } else {
        g_SocketTable[slot].serverClient = 1;
        g_SocketTable[slot].socket = client;
    }
    // A debugger client has no slot and keeps the id -1.
    client->id = slot;
    ++clientCount;
    client->FetchPeerAddress();
    MainLogConsole.Output("Client(%d) Connected: %s\n", client->id, client->peerText);
    client->port = listening->port;
    client->acceptedAt = Timing_Time();
    // Raw clients get no greeting, and WebSocket clients have to finish their upgrade first. No
    // connect event has been posted yet, so a failed greeting ends in Drop, which posts none
    // either.
    if (!raw && type != eSocketType_ws && !SendGreeting(client)) {
        MainLogConsole.Output("send error");
        Drop(client);
        return;
    }
    if (client->debugger) client->packetBuffer.reset(NewPacketBuffer(packetBufferSize));
    if (type == eSocketType_ws) {
        client->protocolState = kProtocolUpgradePending;
    } else if (raw) {
        // A raw client has no handshake to pass, so it counts as connected, and its event goes
        // out, as soon as it is accepted.
        client->protocolState = kProtocolConnected;
        Network_PostConnectEvent(id, client->id, client->port, static_cast<int32_t>(client->peerPort), client->peerText,
                                 true);
    }
}

void xqServer::Drop(xqSocket* client) {
    // The client leaves the set before it is freed; otherwise the next poll would read a dangling
    // pointer. The caller must not use the client after this.
    RemoveClient(client);
    client->Close();
    if (client->debugger) delete client;
    else FreeSocket(client);
}

void xqServer::Disconnect(xqSocket* client) {
    MainLogConsole.Output("Client(%d) Disconnected: %s\n", client->id, client->peerText);
    // The event is posted after the client is freed, so all it needs is copied out first, the
    // address text included.
    const int32_t clientId = client->id;
    const int32_t clientPort = client->port;
    const int32_t otherPort = static_cast<int32_t>(client->peerPort);
    char text[sizeof client->peerText];
    std::memcpy(text, client->peerText, sizeof text);
    const uint32_t state = client->protocolState;
    const bool debugger = client->debugger;
    if (debugger && g_debuggerLink != nullptr) g_debuggerLink->Disconnected();
    RemoveClient(client);
    client->Close();
    client->protocolState = kProtocolDisconnected;
    if (debugger) {
        delete client;
        return;
    }
    FreeSocket(client);
    // A client that was still awaiting its handshake answer had no connect event, so its end is
    // not reported either.
    if (state > kProtocolAwaitingAnswer) Network_PostConnectEvent(id, clientId, clientPort, otherPort, text, false);
}

void xqServer::DropStaleHandshakes() {
    int64_t now = -1;
    // Milliseconds become microseconds to match Timing_Time: a timeout of 4000 ms gives 4000000.
    const int64_t limit = static_cast<int64_t>(Network_Settings().connectTimeoutMs) * 1000;
    // Walks backwards because Drop moves the last member into the freed place; that member has
    // been checked already, so none is missed.
    for (int32_t i = clients->Count() - 1; i >= 0; --i) {
        xqSocket* member = clients->Get(i);
        if (member == listening.get()) continue;
        const bool waiting = member->protocolState == kProtocolAwaitingAnswer ||
                             member->protocolState == kProtocolUpgradePending;
        if (!waiting) continue;
        // The clock is read at most once per pass, and only if some client is still in its
        // handshake.
        if (now < 0) now = Timing_Time();
        if (now - member->acceptedAt <= limit) continue;
        // A client that never finishes its handshake would hold its place for ever.
        MainLogConsole.Output("Socket(%d): Handshake not completed in time, closing the connection.\n", member->id);
        Drop(member);
    }
}

int xqServer::ServiceStream(bool polled) {
    CMutexLock hold(SocketMutex());
    // When the caller has polled, its flags are used as they stand; calling Select here would
    // overwrite them.
    const int ready = polled ? 1 : clients->Select();
    if (ready < 0) NetSys_LogLastError();
    if (ready > 0) {
        // Count is read again on each turn because Accept adds members and Drop and Disconnect
        // remove them. A member moved into a freed place is passed over and gets its turn in the
        // next pass.
        for (int32_t i = 0; i < clients->Count(); ++i) {
            if (!clients->IsReadable(i)) continue;
            xqSocket* member = clients->Get(i);
            if (member == listening.get()) {
                Accept();
                continue;
            }
            member->ReceiveStream(this);
            // Freeing waits until ReceiveStream has returned, since that call still runs on the
            // member. A refused client goes without an event; a closed or broken one goes through
            // Disconnect.
            if (member->closeReason == NetCloseReason::Refused) Drop(member);
            else if (member->peerClosed || member->closeReason == NetCloseReason::Broken) Disconnect(member);
        }
    }
    DropStaleHandshakes();
    return ready;
}

int xqServer::ServiceDatagrams(bool polled) {
    const int ready = polled ? 1 : clients->Select();
    if (ready <= 0) return ready;
    for (int32_t i = 0; i < clients->Count(); ++i) {
        if (!clients->IsReadable(i)) continue;
        xqSocket* member = clients->Get(i);
        for (int taken = 0; taken < kMaxDatagramsPerPass; ++taken) {
            // The buffer grows before the read so that a large datagram is not cut short. With
            // 70000 bytes waiting, 65536 grows once to 98304; it does not shrink again.
            const int waiting = member->BytesAvailable();
            while (static_cast<size_t>(waiting) > receiveBuffer.size()) receiveBuffer.resize(receiveBuffer.size() + kDatagramGrowth);
            const char* sender = nullptr;
            int32_t senderPort = 0;
            const int n = member->RecvFrom(receiveBuffer.data(), static_cast<int32_t>(receiveBuffer.size()), &sender,
                                           &senderPort);
            // A negative result also covers an empty queue, as the socket does not block, so this
            // is the usual way out of the loop.
            if (n < 0) break;
            // An empty datagram is taken off the queue and carries nothing.
            if (n == 0) continue;
            // The sender text lies in a buffer that RecvFrom does not own for the caller, so it is
            // copied, cut to fit and terminated. The socket then holds the sender of the datagram
            // being processed, replaced by the next one.
            std::strncpy(member->peerText, sender, sizeof member->peerText - 1);
            member->peerText[sizeof member->peerText - 1] = '\0';
            member->port = senderPort;
            member->peerPort = static_cast<uint32_t>(senderPort);
            ProcessPacket(member, receiveBuffer.data(), n, 0);
        }
    }
    return ready;
}

void xqServer::AnswerHandshake(xqSocket* client, const uint8_t* bytes, int32_t length) {
    // The length is tested first, so the three 4-byte reads stay inside the bytes received. Both
    // signatures and the size field have to match.
    const bool signed_ = length >= kNetClientAnswerSize && Net_ReadU32(bytes) == kNetClientSignatureA &&
                         Net_ReadU32(bytes + 4) == kNetClientSignatureB &&
                         Net_ReadU32(bytes + 8) == static_cast<uint32_t>(kNetClientAnswerSize);
    if (!signed_) {
        MainLogConsole.Output("ERROR: login failed\n");
        // Only asks for the close: the client is still being read here, and ServiceStream drops it
        // afterwards.
        client->RequestClose(NetCloseReason::Refused);
        return;
    }
    uint8_t answer[kNetServerAnswerSize];
    Net_WriteU32(answer, kNetServerSignatureA);
    Net_WriteU32(answer + 4, kNetServerSignatureB);
    Net_WriteU32(answer + 8, kNetServerAnswerSize);
    // The answer has to travel the way the client reads: inside a WebSocket frame for a ws server,
    // as plain stream bytes otherwise.
    if (type == eSocketType_ws) client->SendWebSocket(answer, kNetServerAnswerSize, false, false);
    else client->SendStream(answer, kNetServerAnswerSize);
    client->protocolState = kProtocolConnected;
    if (client->debugger) {
        if (g_debuggerLink != nullptr) g_debuggerLink->Connected();
    } else {
        Network_PostConnectEvent(id, client->id, client->port, static_cast<int32_t>(client->peerPort), client->peerText,
                                 true);
    }
}

void xqServer::ProcessPacket(xqSocket* client, const uint8_t* bytes, int32_t length, int32_t messageType) {
    // The order of the tests matters: bytes sent before the connection is complete must not reach
    // DeliverPacket. Datagram sockets go through no handshake here, so the connected test applies
    // to streams only.
    if (client->protocolState == kProtocolUpgradePending) {
        WebSocketUpgrade(client, bytes, length);
        return;
    }
    if (client->protocolState == kProtocolAwaitingAnswer) {
        AnswerHandshake(client, bytes, length);
        return;
    }
    if (SocketType_IsStream(client->type) && client->protocolState != kProtocolConnected) return;
    if (length >= 8 && client->debugger && Net_ReadU32(bytes) == kNetDebugMagic &&
        Net_ReadU32(bytes + 4) == kNetDebugHeaderSize) {
        if (g_debuggerLink != nullptr && client->packetBuffer) {
            // Rewound for each packet, because the link is promised the buffer at its start.
            client->packetBuffer->Seek(BUFFER_SEEK_START, 0);
            g_debuggerLink->ProcessPacket(client->packetBuffer.get(), bytes, length);
        }
        return;
    }
    // Strips the packet header from a datagram. The length test covers the three 4-byte fields,
    // and the payload size in the third must fit in what follows the header; a datagram that fails
    // a test is delivered whole, as raw data. If the header announces 80 bytes and 100 follow it,
    // 80 are delivered.
    if (SocketType_IsDatagram(client->type) && length > 11 && Net_ReadU32(bytes) == kNetPacketMagic &&
        Net_ReadU32(bytes + 4) == kNetPacketHeaderSize &&
        static_cast<uint64_t>(length) - kNetPacketHeaderSize >= Net_ReadU32(bytes + 8)) {
        const int32_t payload = static_cast<int32_t>(Net_ReadU32(bytes + 8));
        bytes += kNetPacketHeaderSize;
        length = payload;
    }
    client->DeliverPacket(length, bytes, messageType);
}

void xqServer::SendDebugHeader(xqSocket* socket, uint32_t command) {
    // The header starts zeroed, so the fields that are not written below, such as the one at
    // offset 8, go out as 0.
    uint8_t header[kNetDebugHeaderSize] = {};
    Net_WriteU32(header, kNetDebugMagic);
    Net_WriteU32(header + 4, kNetDebugHeaderSize);
    Net_WriteU32(header + 12, command);
    socket->SendStream(header, kNetDebugHeaderSize);
}
