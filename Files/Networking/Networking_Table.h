// The socket table: game code names sockets and servers by small integer ids, the slots of this
// fixed table of 1024. A slot is free, holds a socket, holds a server, or holds a client a server
// accepted. SocketMutex guards the table and everything reached through it; it is taken before
// DsMutex whenever both are held.
#pragma once

#include <cstdint>

#include "Platform/Thread.h"

class xqSocket;
class xqServer;

constexpr int32_t kSocketTableSize = 1024;

struct SocketSlot {
    uint8_t inUse = 0;
    uint8_t serverClient = 0;  // a client connection a server accepted
    xqSocket* socket = nullptr;
    xqServer* server = nullptr;
};

// The table itself: state game code names by id. Read and written under SocketMutex.
extern SocketSlot g_SocketTable[kSocketTableSize];

// One past the highest slot in use: walks of the table stop there.
int32_t SocketTable_Limit();

// Recursive: the built-ins take it and the classes they call take it again.
CMutex& SocketMutex();

// The lowest free slot, marked in use; -1 when all are taken.
int32_t SocketTable_FindFreeSlot();
// The slot's socket, or for a server slot its listening socket; null for a free slot or an id
// outside the table.
xqSocket* SocketTable_SocketOf(int32_t id);
// Frees the slot and what it holds; an id outside the table is logged.
void FreeSocket(int32_t id);
// Frees the slot that holds the socket; its id, or -1 when no slot holds it.
int32_t FreeSocket(xqSocket* socket);
// Frees every slot (end of the game).
void Network_Shutdown();
// Empties every slot without freeing anything (the table of a new game).
void SocketTable_Clear();

// The settings of the network built-ins; they keep their values for the whole run.
struct NetworkSettings {
    int32_t connectTimeoutMs = 50000;
    bool asyncConnect = false;
    bool debug = false;          // "-networkdebug": dumps of the packets sent and received
    bool liveWallpaper = false;  // every network built-in is refused
};
NetworkSettings& Network_Settings();
// Start-up hands these down from the command line.
void Network_SetDebug(bool on);
void Network_SetLiveWallpaper(bool on);
