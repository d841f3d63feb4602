#include "Files/Networking/Networking_Table.h"

#include "Files/Base/Console.h"
#include "Files/Networking/Networking_Rely.h"
#include "Files/Networking/xqServer.h"
#include "Files/Networking/xqSocket.h"

SocketSlot g_SocketTable[kSocketTableSize];

namespace {

NetworkSettings g_settings;
constexpr int32_t kFinishSendingMs = 1000;
int32_t g_limit = 0;

void LowerLimit() {
    while (g_limit > 0 && !g_SocketTable[g_limit - 1].inUse) --g_limit;
}

void ClearSlot(SocketSlot& slot) {
    slot.inUse = 0;
    slot.serverClient = 0;
    slot.socket = nullptr;
    slot.server = nullptr;
}

// Frees a server's accepted clients that hold slots of the table, then the server.
void FreeServer(xqServer* server) {
    for (SocketSlot& other : g_SocketTable) {
        if (other.serverClient != 1 || other.socket == nullptr) continue;
        if (!server->clients || server->clients->IndexOf(other.socket) < 0) continue;
        server->RemoveClient(other.socket);
        delete other.socket;
        ClearSlot(other);
    }
    delete server;
    LowerLimit();
}

// Takes a socket out of every server's client set, then frees it.
void FreeTableSocket(xqSocket* socket) {
    for (SocketSlot& other : g_SocketTable) {
        if (other.inUse && other.server != nullptr) other.server->RemoveClient(socket);
    }
    // What game code sent before it destroyed the socket still reaches the peer.
    socket->FinishSending(kFinishSendingMs);
    socket->Close();
    socket->protocolState = kProtocolDisconnected;
    delete socket;
}

void FreeSlot(int32_t id) {
    CMutexLock hold(SocketMutex());
    SocketSlot& slot = g_SocketTable[id];
    xqServer* server = slot.server;
    xqSocket* socket = slot.socket;
    slot.inUse = 0;
    slot.serverClient = 0;
    slot.server = nullptr;
    slot.socket = nullptr;
    if (server != nullptr) FreeServer(server);
    if (socket != nullptr) FreeTableSocket(socket);
    LowerLimit();
}

}  // namespace

CMutex& SocketMutex() {
    // Made on first use and never destroyed: the debugger link's thread may still take it while
    // the process ends.
    static CMutex* lock = new CMutex("SocketMutex");
    return *lock;
}

int32_t SocketTable_FindFreeSlot() {
    CMutexLock hold(SocketMutex());
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
        SocketSlot& slot = g_SocketTable[i];
        if (slot.inUse) continue;
        ClearSlot(slot);
        slot.inUse = 1;
        if (i >= g_limit) g_limit = i + 1;
        return i;
    }
    return -1;
}

xqSocket* SocketTable_SocketOf(int32_t id) {
    if (id < 0 || id >= kSocketTableSize) return nullptr;
    const SocketSlot& slot = g_SocketTable[id];
    if (!slot.inUse) return nullptr;
    if (slot.server != nullptr) return slot.server->listening.get();
    return slot.socket;
}

void FreeSocket(int32_t id) {
    if (id < 0 || id >= kSocketTableSize) {
        MainLogConsole.Output("FreeSocket: Specified socket %d invalid\n", id);
        return;
    }
    FreeSlot(id);
}

int32_t FreeSocket(xqSocket* socket) {
    if (socket == nullptr) return -1;
    CMutexLock hold(SocketMutex());
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
        if (g_SocketTable[i].inUse && g_SocketTable[i].socket == socket) {
            FreeSlot(i);
            return i;
        }
    }
    return -1;
}

void Network_Shutdown() {
    for (int32_t i = 0; i < kSocketTableSize; ++i) FreeSlot(i);
    // Datagrams waiting for acknowledgement name sockets of the game that ended.
    CMutexLock hold(SocketMutex());
    Rely_Reset();
}

void SocketTable_Clear() {
    CMutexLock hold(SocketMutex());
    for (SocketSlot& slot : g_SocketTable) ClearSlot(slot);
    g_limit = 0;
}

int32_t SocketTable_Limit() { return g_limit; }

NetworkSettings& Network_Settings() { return g_settings; }

void Network_SetDebug(bool on) { g_settings.debug = on; }

void Network_SetLiveWallpaper(bool on) { g_settings.liveWallpaper = on; }
