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

namespace {

// The socket whose address an event of that id reports: the slot's own, or a server's
// listening socket.
const xqSocket* Recorder(int32_t id) { return SocketTable_SocketOf(id); }

void AddText(int map, const char* key, const char* text) { DsMapAddString(map, key, text != nullptr ? text : ""); }

}  // namespace

void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected) {
    int map;
    {
        DsMutexScope holdMaps;
        map = CreateDsMapFrom(nullptr, 0);
        DsMap_AddReal(map, "type", connected ? kNetworkAsync_Connect : kNetworkAsync_Disconnect);
        DsMap_AddReal(map, "id", serverId);
        DsMap_AddReal(map, "socket", clientId);
        DsMap_AddReal(map, "port", port);
        DsMap_AddReal(map, "other_port", otherPort);
        AddText(map, "ip", ip);
    }
    PostAsyncEvent(map, kEventOther_Networking);
}

void Network_PostDataEvent(int32_t id, int32_t buffer, int32_t size, int32_t messageType) {
    CMutexLock holdSockets(SocketMutex());
    const xqSocket* from = Recorder(id);
    int map;
    {
        DsMutexScope holdMaps;
        map = CreateDsMapFrom(nullptr, 0);
        DsMap_AddReal(map, "type", kNetworkAsync_Data);
        DsMap_AddReal(map, "id", id);
        DsMap_AddReal(map, "size", size);
        if (CDsMap* m = FindDsMap(map)) {
            RValue key;
            RValue_SetString(&key, "buffer");
            const RValue value = DsRef(kRefTag_Buffer, buffer);
            m->Add(key, value);
            RValue_Free(&key);
        }
        AddText(map, "ip", from != nullptr ? from->peerText : "");
        DsMap_AddReal(map, "port", from != nullptr ? from->port : 0);
        if (messageType != 0) DsMap_AddReal(map, "message_type", messageType);
    }
    PostAsyncEventWithBuffer(map, buffer, kEventOther_Networking);
}

void Network_PostConnectResult(int32_t id, bool succeeded) {
    CMutexLock holdSockets(SocketMutex());
    const xqSocket* from = Recorder(id);
    int map;
    {
        DsMutexScope holdMaps;
        map = CreateDsMapFrom(nullptr, 0);
        DsMap_AddReal(map, "type", kNetworkAsync_NonBlockingConnect);
        DsMap_AddReal(map, "socket", id);
        DsMap_AddReal(map, "id", id);
        DsMap_AddReal(map, "succeeded", succeeded ? 1 : 0);
        AddText(map, "ip", from != nullptr ? from->peerText : "");
        DsMap_AddReal(map, "port", from != nullptr ? from->port : 0);
    }
    PostAsyncEvent(map, kEventOther_Networking);
}

void Network_ProcessServers() {
    CMutexLock hold(SocketMutex());
    for (SocketSlot& slot : g_SocketTable)
        if (slot.inUse && slot.server != nullptr) slot.server->Process();
}

void Network_Poll() {
    const bool changed = NetSys_RefreshInterfaces();
    CMutexLock hold(SocketMutex());
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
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
            server->Process();
            continue;
        }
        xqSocket* socket = slot.socket;
        if (socket == nullptr || socket->receiveBuffer.empty() || slot.serverClient || socket->Connecting()) continue;
        if (SocketType_IsStream(socket->type)) {
            socket->ReceiveStream(nullptr);
            // A connection that ended, or sent what cannot be read, is closed; its socket stays in
            // the table for game code to destroy or connect again.
            if (socket->closeReason != NetCloseReason::None || socket->peerClosed) {
                socket->Close();
                socket->protocolState = kProtocolDisconnected;
                socket->closeReason = NetCloseReason::None;
                socket->peerClosed = false;
            }
        } else if (SocketType_IsDatagram(socket->type)) {
            socket->ReceiveDatagrams();
        }
    }
    Rely_RunTimers();
}
