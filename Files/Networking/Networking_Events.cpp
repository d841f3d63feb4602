#include "Files/Networking/Networking_Events.h"

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Networking/Networking_Rely.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/Winsock/xqSocketM.h"
#include "Files/Networking/xqServer.h"
#include "Files/Networking/xqSocket.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"

#include <vector>

namespace {

// The socket whose address an event of that id reports: the slot's own, or a server's
// listening socket.
const xqSocket* Recorder(int32_t id) { return SocketTable_SocketOf(id); }

enum EventKey { kType, kId, kSocket, kPort, kOtherPort, kIp, kSize, kBuffer, kMessageType, kSucceeded, kKeyCount };

// The keys' strings, made once and shared by every map (each map holds its own reference).
const RValue& Key(EventKey key) {
    static const RValue* keys = [] {
        static const char* const names[kKeyCount] = {"type", "id",   "socket", "port",         "other_port",
                                                     "ip",   "size", "buffer", "message_type", "succeeded"};
        auto* made = new RValue[kKeyCount];
        for (int i = 0; i < kKeyCount; ++i) {
            RValue_SetUndefined(&made[i]);
            RValue_SetString(&made[i], names[i]);
        }
        return made;
    }();
    return keys[key];
}

// An event map of a few entries: it needs only a few buckets, and every event of a busy socket
// makes one.
class EventMap {
public:
    EventMap() : m_map(new CDsMap(8)) {}
    EventMap& Number(EventKey key, double value) {
        RValue v;
        RValue_SetReal(&v, value);
        m_map->Add(Key(key), v);
        return *this;
    }
    EventMap& Text(EventKey key, const char* text) {
        RValue v;
        RValue_SetUndefined(&v);
        RValue_SetString(&v, text != nullptr ? text : "");
        m_map->Add(Key(key), v);
        RValue_Free(&v);
        return *this;
    }
    EventMap& Value(EventKey key, const RValue& value) {
        m_map->Add(Key(key), value);
        return *this;
    }
    // Puts the map into the pool; its index.
    int Publish() {
        DsMutexScope hold;
        const int32_t index = AllocDsMapIndex();
        g_DsMapPool.Set(index, m_map);
        return index;
    }

private:
    CDsMap* m_map;
};

}  // namespace

void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected) {
    const int map = EventMap()
                        .Number(kType, connected ? kNetworkAsync_Connect : kNetworkAsync_Disconnect)
                        .Number(kId, serverId)
                        .Number(kSocket, clientId)
                        .Number(kPort, port)
                        .Number(kOtherPort, otherPort)
                        .Text(kIp, ip)
                        .Publish();
    PostAsyncEvent(map, kEventOther_Networking);
}

void Network_PostDataEvent(int32_t id, int32_t buffer, int32_t size, int32_t messageType) {
    CMutexLock holdSockets(SocketMutex());
    const xqSocket* from = Recorder(id);
    EventMap map;
    map.Number(kType, kNetworkAsync_Data)
        .Number(kId, id)
        .Number(kSize, size)
        .Value(kBuffer, DsRef(kRefTag_Buffer, buffer))
        .Text(kIp, from != nullptr ? from->peerText : "")
        .Number(kPort, from != nullptr ? from->port : 0);
    if (messageType != 0) map.Number(kMessageType, messageType);
    PostAsyncEventWithBuffer(map.Publish(), buffer, kEventOther_Networking);
}

void Network_PostConnectResult(int32_t id, bool succeeded) {
    CMutexLock holdSockets(SocketMutex());
    const xqSocket* from = Recorder(id);
    const int map = EventMap()
                        .Number(kType, kNetworkAsync_NonBlockingConnect)
                        .Number(kSocket, id)
                        .Number(kId, id)
                        .Number(kSucceeded, succeeded ? 1 : 0)
                        .Text(kIp, from != nullptr ? from->peerText : "")
                        .Number(kPort, from != nullptr ? from->port : 0)
                        .Publish();
    PostAsyncEvent(map, kEventOther_Networking);
}

void Network_ProcessServers() {
    CMutexLock hold(SocketMutex());
    for (int32_t i = 0; i < SocketTable_Limit(); ++i)
        if (g_SocketTable[i].inUse && g_SocketTable[i].server != nullptr) g_SocketTable[i].server->Process();
}

namespace {

// A socket of the table that the poll reads itself (not a server's, not still connecting).
bool ReadByPoll(const SocketSlot& slot) {
    const xqSocket* s = slot.socket;
    return s != nullptr && slot.server == nullptr && !slot.serverClient && !s->receiveBuffer.empty() && !s->Connecting();
}

// Whether a socket the poll reads says through its own system socket when it has something (a
// WebSocket client's messages come through its client instead).
bool Pollable(const xqSocket* s) { return s->handle >= 0 && !(SocketType_IsWebSocket(s->type) && s->server == nullptr); }

// Asks the system once about every socket the poll reads and every socket of every server, and
// marks each as readable or not.
void FindReadable() {
    static std::vector<NetPollEntry> entries;
    static std::vector<xqSocket*> owners;
    entries.clear();
    owners.clear();
    auto add = [](xqSocket* s, bool serverMember) {
        s->pollReadable = false;
        if (serverMember ? s->handle < 0 : !Pollable(s)) return;
        NetPollEntry e;
        e.handle = s->handle;
        e.wantRead = true;
        entries.push_back(e);
        owners.push_back(s);
    };
    for (int32_t i = 0; i < SocketTable_Limit(); ++i) {
        const SocketSlot& slot = g_SocketTable[i];
        if (!slot.inUse) continue;
        if (slot.server != nullptr && slot.server->clients) {
            for (int32_t m = 0; m < slot.server->clients->Count(); ++m) add(slot.server->clients->Get(m), true);
        } else if (ReadByPoll(slot)) {
            add(slot.socket, false);
        }
    }
    if (entries.empty()) return;
    const int ready = Host_Net().Poll(entries.data(), entries.size(), 0);
    if (ready <= 0) return;
    for (size_t i = 0; i < entries.size(); ++i) owners[i]->pollReadable = entries[i].readable;
}

void ReadSocket(xqSocket* socket) {
    if (SocketType_IsStream(socket->type)) {
        if (!socket->pollReadable && Pollable(socket)) return;
        socket->ReceiveStream(nullptr);
        // A connection that ended, or sent what cannot be read, is closed; its socket stays in
        // the table for game code to destroy or connect again.
        if (socket->closeReason != NetCloseReason::None || socket->peerClosed) {
            socket->Close();
            socket->protocolState = kProtocolDisconnected;
            socket->closeReason = NetCloseReason::None;
            socket->peerClosed = false;
        }
    } else if (SocketType_IsDatagram(socket->type) && socket->pollReadable) {
        socket->ReceiveDatagrams();
    }
}

}  // namespace

void Network_Poll() {
    const bool changed = NetSys_RefreshInterfaces();
    CMutexLock hold(SocketMutex());
    // Connections in progress move on, and what waited to be sent goes out.
    for (int32_t i = 0; i < SocketTable_Limit(); ++i) {
        SocketSlot& slot = g_SocketTable[i];
        if (!slot.inUse) continue;
        if (xqSocket* socket = slot.socket) {
            if (socket->HasOutgoing()) socket->FlushOutgoing();
            if (changed && socket->multicast) socket->SyncMulticastGroups(NetSys_Interfaces());
            socket->Progress();
        }
        if (xqServer* server = slot.server) {
            xqSocket* listening = server->listening.get();
            if (changed && listening != nullptr && listening->multicast) listening->SyncMulticastGroups(NetSys_Interfaces());
        }
    }
    FindReadable();
    for (int32_t i = 0; i < SocketTable_Limit(); ++i) {
        SocketSlot& slot = g_SocketTable[i];
        if (!slot.inUse) continue;
        if (slot.server != nullptr) slot.server->Process(true);
        else if (ReadByPoll(slot)) ReadSocket(slot.socket);
    }
    Rely_RunTimers();
}
