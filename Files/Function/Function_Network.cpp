/*
 * Turns the network calls of game code into work on one shared table of sockets and servers. A
 * create call puts its object into a free slot, and the slot number is the id that later calls
 * pass back and have looked up again. Numeric results usually start at a failure value and are
 * overwritten on success, so an early return reports failure by itself. Mistakes in the game's
 * code raise a runtime error, while conditions such as an unavailable server type only write a log
 * line. SocketMutex() guards the table and its sockets, and Network_Settings() holds options
 * shared by all of them.
 */
#include "Files/Function/Function_Network.h"

#include <string>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/Networking/Networking_Rely.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/Networking_WebSocket.h"
#include "Files/Networking/Winsock/xqSocketM.h"
#include "Files/Networking/xqServer.h"
#include "Files/Networking/xqSocket.h"

// Leaves the self and other parameters unnamed, since no network built-in depends on the calling
// instance.
#define NET_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)

namespace {

// The largest accepted number of clients: 1014 passes and 1015 raises the error.
constexpr int32_t kMaxServerClients = 1014;

// False (after the error) when the runner plays as a live wallpaper, where no built-in of the
// network may run.
bool Allowed(const char* name) {
    // Callers set their failure result before asking, so a refusal needs no further work from
    // them.
    if (!Network_Settings().liveWallpaper) return true;
    ReportRuntimeError("Error :: %s invalid in a Live Wallpaper\n", name);
    return false;
}

// The bytes of the buffer that argument i names and how many of them a size may take; null for
// anything that names no buffer.
const uint8_t* BufferBytes(int32_t argc, RValue* args, int32_t i, int32_t* available) {
    // The pointer belongs to the buffer and is valid only while the buffer keeps its storage, so
    // callers use it within the same call. The available size is written only on success, which is
    // why callers start it at 0.
    const int64_t ref = Arg_GetRef(argc, args, i, kRefTag_Buffer, true);
    if (ref < 0) return nullptr;
    const IBuffer* buffer = Buffer_Get(static_cast<int32_t>(ref));
    if (buffer == nullptr) return nullptr;
    *available = buffer->m_size;
    return buffer->m_data;
}

// A size taken from the start of a buffer never reaches past its end.
int32_t ClampSize(int32_t size, int32_t available) { return size < available ? size : available; }

// The range is tested before the table is indexed, so any id from game code can be passed in.
bool InTable(int32_t id) { return id >= 0 && id < kSocketTableSize && g_SocketTable[id].inUse; }

// The plain socket of a slot (not a server's); null otherwise.
xqSocket* PlainSocket(int32_t id) {
    // Keeps the send built-ins away from servers, whose slots have no single peer to send to.
    if (!InTable(id) || g_SocketTable[id].server != nullptr) return nullptr;
    return g_SocketTable[id].socket;
}

void SetResult(RValue& result, double value) { Ds_ResultReal(result, value); }

// Shared by the framed and the raw server built-in, which differ only in the raw flag and in the
// name used in messages. All arguments are checked before a slot is looked for, so a refused call
// leaves the table unchanged.
void CreateServer(RValue& result, int32_t argc, RValue* args, bool raw, const char* name) {
    SetResult(result, -1);
    if (!Allowed(name)) return;
    CMutexLock hold(SocketMutex());
    NetSys_Startup();
    const int32_t type = Arg_GetInt32(argc, args, 0);
    const int32_t port = Arg_GetInt32(argc, args, 1);
    const int32_t maximum = Arg_GetInt32(argc, args, 2);
    if (maximum > kMaxServerClients) {
        ReportRuntimeError("Maximum number of clients for server must be less than %d on this platform",
                           kMaxServerClients);
        return;
    }
    if (maximum < 1) {
        ReportRuntimeError("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (type == eSocketType_bluetooth) {
        ReportRuntimeError("Error: Bluetooth not yet implemented");
        return;
    }
    if (type == eSocketType_wss) {
        ReportRuntimeError("Error: WSS not yet implemented");
        return;
    }
    // Missing WebSocket support is a property of the platform and not a mistake in the game, so it
    // is logged and the game sees -1.
    if (type == eSocketType_ws && !Network_WebSocketServersAvailable()) {
        MainLogConsole.Output("%s: WebSocket servers are not available\n", name);
        return;
    }
    const int32_t slot = SocketTable_FindFreeSlot();
    if (slot < 0) {
        ReportRuntimeError("Cannot allocate anymore sockets");
        return;
    }
    auto* server = new xqServer(raw);
    // The server is entered in the table before it listens, so that on failure FreeSocket can
    // release the server and the slot together.
    g_SocketTable[slot].server = server;
    if (server->Listen(type, port, maximum, false) != 0) {
        FreeSocket(slot);
        return;
    }
    // The id is handed out only once listening has succeeded.
    server->SetId(slot);
    SetResult(result, slot);
}

// The socket a connect built-in names: an id outside the table is an error of the game's code,
// a slot without a socket of its own is answered with a log line.
xqSocket* ConnectTarget(int32_t id, const char* name) {
    if (id < 0 || id >= kSocketTableSize) {
        ReportRuntimeError("Illegal socket index");
        return nullptr;
    }
    xqSocket* socket = PlainSocket(id);
    // Sockets that a server accepted have slots too, but they are already connected and must not
    // be connected again. Both cases are logged here and both return null below.
    if (socket == nullptr || g_SocketTable[id].serverClient)
        MainLogConsole.Output("Socket(%d): %s needs a socket made by network_create_socket\n", id, name);
    return g_SocketTable[id].serverClient ? nullptr : socket;
}

// Connects without waiting and answers with the socket's id, not with the value of the connect
// call; -1 means the attempt could not be started.
void ConnectAsync(RValue& result, int32_t argc, RValue* args, bool raw, const char* name) {
    SetResult(result, -1);
    if (!Allowed(name)) return;
    CMutexLock hold(SocketMutex());
    NetSys_Startup();
    if (argc != 3) {
        ReportRuntimeError("Illegal argument count");
        return;
    }
    const int32_t id = Arg_GetInt32(argc, args, 0);
    xqSocket* socket = ConnectTarget(id, name);
    if (socket == nullptr) return;
    // Kept in a local string so that the pointer passed to the connect call stays valid until it
    // returns.
    const std::string address = Arg_GetString(argc, args, 1);
    const int32_t port = Arg_GetInt32(argc, args, 2);
    NetworkSettings& settings = Network_Settings();
    // ConnectWrap has no parameter for this, so the shared setting is switched on for the one call
    // and then put back. Without the restore, later plain connects would become asynchronous too.
    // The mutex is held throughout, so other built-ins that take it do not see the temporary
    // value.
    const bool previous = settings.asyncConnect;
    settings.asyncConnect = true;
    // Set before connecting, so the flag is already right when data starts to flow. The send
    // built-ins compare it later to warn about mixed use.
    socket->raw = raw;
    const int r = socket->ConnectWrap(address.c_str(), port, !raw);
    settings.asyncConnect = previous;
    if (r >= 0) SetResult(result, id);
}

}  // namespace

// Unlike its neighbours this has external linkage, so other code can call it directly.
void F_NetworkCreateSocket(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetResult(result, -1);
    if (!Allowed("network_create_socket")) return;
    CMutexLock hold(SocketMutex());
    NetSys_Startup();
    const int32_t type = Arg_GetInt32(argc, args, 0);
    if (type == eSocketType_bluetooth) {
        ReportRuntimeError("Error: Bluetooth not yet implemented");
        return;
    }
    const int32_t slot = SocketTable_FindFreeSlot();
    // Checked before anything is allocated, so a full table leaks nothing.
    if (slot < 0) {
        ReportRuntimeError("Cannot allocate any more sockets");
        return;
    }
    auto* socket = new xqSocket(type);
    g_SocketTable[slot].socket = socket;
    socket->id = slot;
    socket->AllocReceiveBuffer(65536);
    // Only datagram types call Create here. For the other types the socket object exists in its
    // slot, but this step is not taken yet.
    if (SocketType_IsDatagram(type)) socket->Create();
    SetResult(result, slot);
}

namespace {

NET_BUILTIN(F_NetworkCreateSocketExt) {
    SetResult(result, -1);
    if (!Allowed("network_create_socket")) return;
    NetSys_Startup();
    const int32_t type = Arg_GetInt32(argc, args, 0);
    const int32_t port = Arg_GetInt32(argc, args, 1);
    if (type == eSocketType_bluetooth) {
        ReportRuntimeError("Error: Bluetooth not yet implemented");
        return;
    }
    const int32_t slot = SocketTable_FindFreeSlot();
    if (slot < 0) {
        ReportRuntimeError("Cannot allocate any more sockets");
        return;
    }
    {
        CMutexLock hold(SocketMutex());
        auto* socket = new xqSocket(type);
        g_SocketTable[slot].socket = socket;
        socket->id = slot;
        socket->AllocReceiveBuffer(65536);
        socket->Create();
        // The system socket must exist before it can be bound, so Create comes first. Type 3 is
        // not bound. When binding fails, the slot is freed again and the game gets -1, for example
        // because the port is taken.
        if (type != 3 && socket->Bind(Net_AnyAddress(port)) != 0) {
            FreeSocket(slot);
            return;
        }
    }
    SetResult(result, slot);
}

// The flag says whether the server works with raw data; the name appears in its messages.
NET_BUILTIN(F_NetworkCreateServer) { CreateServer(result, argc, args, false, "network_create_server"); }

NET_BUILTIN(F_NetworkCreateServerRaw) { CreateServer(result, argc, args, true, "network_create_server_raw"); }

NET_BUILTIN(F_NetworkConnect) {
    SetResult(result, 0);
    if (!Allowed("network_connect")) return;
    NetSys_Startup();
    // The count is checked before any argument is read.
    if (argc != 3) {
        ReportRuntimeError("Illegal argument count");
        return;
    }
    const int32_t id = Arg_GetInt32(argc, args, 0);
    CMutexLock hold(SocketMutex());
    xqSocket* socket = ConnectTarget(id, "network_connect");
    if (socket == nullptr) {
        SetResult(result, -1);
        return;
    }
    const std::string address = Arg_GetString(argc, args, 1);
    const int32_t port = Arg_GetInt32(argc, args, 2);
    // Clears a flag that an earlier raw connect may have left on this socket.
    socket->raw = false;
    // Here the connect call's own value is the result, while the asynchronous version returns the
    // id.
    SetResult(result, socket->ConnectWrap(address.c_str(), port, true));
}

NET_BUILTIN(F_NetworkConnectRaw) {
    SetResult(result, -1);
    if (!Allowed("network_connect_raw")) return;
    CMutexLock hold(SocketMutex());
    NetSys_Startup();
    const int32_t id = Arg_GetInt32(argc, args, 0);
    xqSocket* socket = ConnectTarget(id, "network_connect_raw");
    if (socket == nullptr) return;
    const std::string address = Arg_GetString(argc, args, 1);
    const int32_t port = Arg_GetInt32(argc, args, 2);
    socket->raw = true;
    // WebSocket types go through ConnectWrap with its last argument false, the value ConnectAsync
    // also passes for raw sockets. The other types use ConnectTimed instead.
    if (SocketType_IsWebSocket(socket->type)) SetResult(result, socket->ConnectWrap(address.c_str(), port, false));
    else SetResult(result, socket->ConnectTimed(address.c_str(), port));
}

NET_BUILTIN(F_NetworkConnectAsync) { ConnectAsync(result, argc, args, false, "network_connect_async"); }

NET_BUILTIN(F_NetworkConnectRawAsync) { ConnectAsync(result, argc, args, true, "network_connect_raw_async"); }

// Sends one packet in the library's own framing. The result is -1 for an id that is not a plain
// socket, for an invalid buffer and for a negative size.
NET_BUILTIN(F_NetworkSendPacket) {
    SetResult(result, -1);
    if (!Allowed("network_send_packet")) return;
    CMutexLock hold(SocketMutex());
    const int32_t id = Arg_GetInt32(argc, args, 0);
    xqSocket* socket = PlainSocket(id);
    if (socket == nullptr) return;
    // Only a warning: the packet is still sent, although a peer that expects raw data will also
    // receive the framing.
    if (SocketType_IsStream(socket->type) && socket->raw)
        MainLogConsole.Output(
            "WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    int32_t available = 0;
    const uint8_t* bytes = BufferBytes(argc, args, 1, &available);
    const int32_t size = Arg_GetInt32(argc, args, 2);
    if (bytes == nullptr || size < 0) return;
    // Asking for 5000 bytes of a 1024-byte buffer sends 1024.
    const int32_t length = ClampSize(size, available);
    // A wss connection carries its packets as WebSocket messages, as a ws one does.
    if (SocketType_IsWebSocket(socket->type)) {
        // Success is reported as the number of payload bytes, so the overhead of the WebSocket
        // message does not show in the result.
        SetResult(result, socket->SendWebSocket(bytes, length, true, false) >= 0 ? length : -1);
        return;
    }
    // For other sockets the value of SendFramed is passed on unchanged.
    SetResult(result, socket->SendFramed(bytes, length));
}

NET_BUILTIN(F_NetworkSendRaw) {
    SetResult(result, -1);
    if (!Allowed("network_send_raw")) return;
    CMutexLock hold(SocketMutex());
    // Bit 1 asks for a binary message and bit 2 for a text message; without the argument neither
    // is set.
    const int32_t options = argc >= 4 ? Arg_GetInt32(argc, args, 3) : 0;
    // Tested before the range, so the value 3 gets the more precise message. After both checks
    // only 0, 1 and 2 remain.
    if ((options & 3) == 3) {
        ReportRuntimeError("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        return;
    }
    if (options > 3 || options < 0) {
        ReportRuntimeError("network_send_raw() - Invalid 'options' parameter");
        return;
    }
    xqSocket* socket = PlainSocket(Arg_GetInt32(argc, args, 0));
    if (socket == nullptr) return;
    // The reverse of the warning in network_send_packet; here too the data is still sent.
    if (SocketType_IsStream(socket->type) && !socket->raw)
        MainLogConsole.Output(
            "WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    int32_t available = 0;
    const uint8_t* bytes = BufferBytes(argc, args, 1, &available);
    const int32_t size = Arg_GetInt32(argc, args, 2);
    if (bytes == nullptr || size < 0) return;
    const int32_t length = ClampSize(size, available);
    if (SocketType_IsWebSocket(socket->type)) {
        // The third argument is false because raw data carries no packet framing, and the fourth
        // selects a text message. Option 0 therefore sends binary, the same as option 1.
        SetResult(result, socket->SendWebSocket(bytes, length, false, (options & 2) != 0) >= 0 ? length : -1);
        return;
    }
    // The message kind exists only in the WebSocket protocol, so on other sockets either option is
    // an error and nothing is sent.
    if (options & 1) {
        ReportRuntimeError("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
        return;
    }
    if (options & 2) {
        ReportRuntimeError("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
        return;
    }
    SetResult(result, socket->SendStream(bytes, length));
}

// The buffer is checked before the socket, so a call with both wrong raises the buffer error and
// does not reach the log line about the socket.
NET_BUILTIN(F_NetworkSendBroadcast) {
    SetResult(result, -1);
    if (!Allowed("network_send_broadcast")) return;
    CMutexLock hold(SocketMutex());
    NetSys_Startup();
    const int32_t id = Arg_GetInt32(argc, args, 0);
    const int32_t port = Arg_GetInt32(argc, args, 1);
    int32_t available = 0;
    const uint8_t* bytes = BufferBytes(argc, args, 2, &available);
    if (bytes == nullptr) {
        ReportRuntimeError("Illegal Buffer ID");
        return;
    }
    const int32_t size = Arg_GetInt32(argc, args, 3);
    // Unlike PlainSocket, this lookup does not turn servers away.
    xqSocket* socket = InTable(id) ? SocketTable_SocketOf(id) : nullptr;
    if (socket == nullptr) {
        MainLogConsole.Output("network_send_broadcast - invalid socket ID specified (%d)\n", id);
        return;
    }
    // A stream has exactly one peer, so a broadcast makes sense only for datagram types.
    if (SocketType_IsStream(socket->type)) {
        MainLogConsole.Output("network_send_broadcast - can only send broadcast on UDP sockets\n");
        return;
    }
    if (size < 0) return;
    const int32_t length = ClampSize(size, available);
    const int r = socket->Broadcast(port, bytes, length);
    // On failure the negative value of the call is passed on, so the game may see codes other than
    // -1.
    SetResult(result, r >= 0 ? length : r);
}

// Shared by both UDP built-ins, which differ only in whether the data is framed. The id is passed
// on as it is, and Network_SendUDP's value becomes the result.
void SendUdp(RValue& result, int32_t argc, RValue* args, bool framed, const char* name) {
    SetResult(result, -1);
    if (!Allowed(name)) return;
    const int32_t id = Arg_GetInt32(argc, args, 0);
    const std::string address = Arg_GetString(argc, args, 1);
    const int32_t port = Arg_GetInt32(argc, args, 2);
    int32_t available = 0;
    const uint8_t* bytes = BufferBytes(argc, args, 3, &available);
    const int32_t size = Arg_GetInt32(argc, args, 4);
    // A missing buffer or a negative size ends the call with -1 and no message, whereas the
    // broadcast built-in raises an error for a missing buffer.
    if (bytes == nullptr || size < 0) return;
    SetResult(result, Network_SendUDP(id, address.c_str(), port, bytes, ClampSize(size, available), framed));
}

NET_BUILTIN(F_NetworkSendUdp) { SendUdp(result, argc, args, true, "network_send_udp"); }

NET_BUILTIN(F_NetworkSendUdpRaw) { SendUdp(result, argc, args, false, "network_send_udp_raw"); }

NET_BUILTIN(F_NetworkResolve) {
    // The result may already hold a value, so it is released before the string is written. Empty
    // text is the answer for every failure.
    RValue_Free(&result);
    RValue_SetString(&result, "");
    if (!Allowed("network_resolve")) return;
    {
        // The lock covers only the startup and is released at the end of this block. A name lookup
        // can take seconds, and other network calls do not have to wait for it.
        CMutexLock hold(SocketMutex());
        NetSys_Startup();
    }
    std::string text;
    if (NetSys_ResolveToText(Arg_GetString(argc, args, 0), &text)) {
        // The empty string from above has to be released before it is replaced.
        RValue_Free(&result);
        RValue_SetString(&result, text.c_str());
    }
}

NET_BUILTIN(F_NetworkDestroy) {
    if (!Allowed("network_destroy")) return;
    // Works for sockets and servers alike and sets no result.
    FreeSocket(Arg_GetInt32(argc, args, 0));
}

NET_BUILTIN(F_NetworkSetTimeout) {
    SetResult(result, 0);
    if (!Allowed("network_set_timeout")) return;
    const int32_t id = Arg_GetInt32(argc, args, 0);
    const int32_t readMs = Arg_GetInt32(argc, args, 1);
    const int32_t writeMs = Arg_GetInt32(argc, args, 2);
    CMutexLock hold(SocketMutex());
    xqSocket* socket = InTable(id) ? SocketTable_SocketOf(id) : nullptr;
    if (socket == nullptr) return;
    // Negative times become 0 before the conversion to unsigned; otherwise -1 would turn into a
    // wait of about 49 days.
    SetResult(result, socket->SetTimeouts(readMs > 0 ? static_cast<uint32_t>(readMs) : 0,
                                          writeMs > 0 ? static_cast<uint32_t>(writeMs) : 0));
}

// The socket that option `option` of network_set_config is about; null (nothing done) for an id
// outside the table or a free slot, after the error for a server where only a socket will do.
xqSocket* ConfigTarget(int32_t id, const char* serverMessage) {
    // A null message means that servers are accepted for this option. With a message, a server
    // raises that error and the caller gets null, so its option is skipped.
    if (!InTable(id)) return nullptr;
    if (serverMessage != nullptr && g_SocketTable[id].server != nullptr) {
        ReportRuntimeError("%s", serverMessage);
        return nullptr;
    }
    return SocketTable_SocketOf(id);
}

// The first argument selects the option and decides what the following ones mean. The result stays
// 0 unless the option itself produces a value.
NET_BUILTIN(F_NetworkSetConfig) {
    SetResult(result, 0);
    if (!Allowed("network_set_config")) return;
    CMutexLock hold(SocketMutex());
    const int32_t option = Arg_GetInt32(argc, args, 0);
    NetworkSettings& settings = Network_Settings();
    switch (option) {
    case 0: {
        // Applies to connects in general and not to one socket, so no id is read. Negative times
        // become 0.
        const int32_t ms = Arg_GetInt32(argc, args, 1);
        settings.connectTimeoutMs = ms > 0 ? ms : 0;
        return;
    }
    // Stays in force for later connects until it is changed; the asynchronous built-ins restore it
    // after their own temporary change.
    case 1: settings.asyncConnect = Arg_GetBool(argc, args, 1); return;
    case 2:
        if (xqSocket* s = ConfigTarget(Arg_GetInt32(argc, args, 1),
                                       "unable to enable reliable UDP on a server it must be a socket"))
            s->reliable = true;
        return;
    case 3:
        if (xqSocket* s = ConfigTarget(Arg_GetInt32(argc, args, 1),
                                       "unable to disable reliable UDP on a server it must be a socket"))
            s->reliable = false;
        return;
    case 4:
        // The only option here whose own return value reaches the game.
        if (xqSocket* s = ConfigTarget(Arg_GetInt32(argc, args, 1), nullptr)) SetResult(result, s->SetLinger());
        return;
    case 5:
        if (xqSocket* s = ConfigTarget(Arg_GetInt32(argc, args, 1),
                                       "unable to set WS Protocol on a server it must be a socket")) {
            // Anything but a string, or no third argument at all, removes the protocol. The
            // separate flag is what tells an empty protocol string from none.
            const bool given = argc > 2 && (args[2].kind & RVALUE_KIND_MASK) == VALUE_STRING;
            s->hasWebSocketProtocol = given;
            s->webSocketProtocol = given ? Arg_GetString(argc, args, 2) : "";
        }
        return;
    case 6:
    case 7:
        // Option 6 switches multicast on and option 7 switches it off. Servers are accepted as
        // well.
        if (xqSocket* s = ConfigTarget(Arg_GetInt32(argc, args, 1), nullptr)) s->SetMulticast(option == 6);
        return;
    default:
        // Set before the error is raised, so an unknown option is distinguishable from the usual
        // 0.
        SetResult(result, -1);
        ReportRuntimeError("network_set_config : unknown parameter");
        return;
    }
}

}  // namespace

void Network_Register() {
    // Empties the table before the built-ins are added, so they start without slots in use.
    // Calling this while sockets are open would drop their entries.
    SocketTable_Clear();
    Function_Add("network_create_socket", F_NetworkCreateSocket, 1);
    Function_Add("network_create_socket_ext", F_NetworkCreateSocketExt, 2);
    Function_Add("network_create_server", F_NetworkCreateServer, 3);
    Function_Add("network_create_server_raw", F_NetworkCreateServerRaw, 3);
    Function_Add("network_connect", F_NetworkConnect, 3);
    Function_Add("network_connect_raw", F_NetworkConnectRaw, 3);
    Function_Add("network_connect_async", F_NetworkConnectAsync, 3);
    Function_Add("network_connect_raw_async", F_NetworkConnectRawAsync, 3);
    Function_Add("network_send_packet", F_NetworkSendPacket, 3);
    // Its options come as a fourth argument, read only when given.
    Function_Add("network_send_raw", F_NetworkSendRaw, 3);
    Function_Add("network_send_broadcast", F_NetworkSendBroadcast, 4);
    Function_Add("network_send_udp", F_NetworkSendUdp, 5);
    Function_Add("network_send_udp_raw", F_NetworkSendUdpRaw, 5);
    Function_Add("network_resolve", F_NetworkResolve, 1);
    Function_Add("network_destroy", F_NetworkDestroy, 1);
    Function_Add("network_set_timeout", F_NetworkSetTimeout, 3);
    // The number of arguments depends on the option: most take two and the protocol option takes
    // an optional third, so no fixed count is given.
    Function_Add("network_set_config", F_NetworkSetConfig, -1);
}
