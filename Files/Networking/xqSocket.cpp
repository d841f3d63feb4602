/*
 * Wraps one system socket: opening it, setting its options, binding, accepting, connecting and
 * sending to groups. Sockets are opened for IPv6 with IPv4 let in, so IPv4 addresses are handled
 * in their mapped form. A connect starts in ConnectWrap and either finishes there, while servers
 * are still being serviced, or returns at once and is carried on by repeated Progress calls, which
 * post the result. Host calls return negative error codes; most methods store the positive code as
 * the last error and return -1. A handle of -1 means that there is no system socket.
 */
#include "Files/Networking/xqSocket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Networking/Networking_Events.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/Winsock/xqSocketM.h"
#include "Host/Time/Host_Time.h"
#include "Platform/Timing.h"

namespace {

constexpr int kListenBacklog = 128;

// The all-nodes group of the local link.
NetAddress AllNodes(uint32_t interfaceIndex, int32_t port) {
    // Builds FF02::1. This address exists on every link, so the scope has to name the interface
    // that is meant. Broadcast passes a real port; joining and leaving groups pass 0, as
    // membership has no port.
    NetAddress a;
    a.family = NetAddress::kIPv6;
    a.bytes[0] = 0xFF;
    a.bytes[1] = 0x02;
    a.bytes[15] = 0x01;
    a.scope = interfaceIndex;
    a.port = static_cast<uint16_t>(port);
    return a;
}

// Leaves the address bytes at their defaults and sets only family and port. On a socket with
// V6Only off, binding to the IPv6 any address takes IPv4 peers as well.
NetAddress AnyAddress(int32_t port) {
    NetAddress a;
    a.family = NetAddress::kIPv6;
    a.port = static_cast<uint16_t>(port);
    return a;
}

// The address's IPv6 text (an IPv4 peer as ::ffff:a.b.c.d), with the scope of a link-local one.
void NumericHostText(const NetAddress& address, char* text, size_t size) {
    const NetAddress v6 = NetAddress_AsIPv6(address);
    if (!Host_Net().AddressText(v6, text, size)) return;
    // A link-local address is ambiguous without its interface, so fe80::1 on interface 3 becomes
    // "fe80::1%3". The suffix is cut if the buffer has no room for it.
    if (NetAddress_IsLinkLocal(v6)) {
        const size_t used = std::strlen(text);
        std::snprintf(text + used, size - used, "%%%u", v6.scope);
    }
}

// "[address]:port", as connect logs and records its peer.
bool AddressWithPort(const NetAddress& address, char* text, size_t size) {
    // Cleared first because NumericHostText writes no result of its own to test: an empty host
    // afterwards means that the conversion failed. Text that would not fit counts as a failure
    // too.
    char host[64] = {};
    NumericHostText(address, host, sizeof host);
    if (host[0] == '\0') return false;
    const int n = std::snprintf(text, size, "[%s]:%u", host, static_cast<unsigned>(address.port));
    return n > 0 && static_cast<size_t>(n) < size;
}

// Real milliseconds, for the waits that hold up the frame: the game's clock may stand still
// while the frame waits.
int64_t RealMillis() {
    // Dividing the frequency by 1000 first gives counts per millisecond: at 1000000 per second, a
    // counter of 5000000 becomes 5000 ms. Without a usable frequency the tick clock takes over.
    const int64_t frequency = Host_Time_Frequency();
    if (frequency <= 0) return Host_Time_TickMillis();
    return Host_Time_Counter() / (frequency / 1000);
}

// Takes a negative host result such as -98, stores 98 as the last error and returns the plain -1
// that callers test for.
int Fail(int result) {
    NetSys_SetLastError(-result);
    return -1;
}

}  // namespace

xqSocket::xqSocket(int32_t socketType) : type(socketType) { NetSys_SetLastResult(0); }

xqSocket::~xqSocket() {
    // Closes the system socket if one is still open, so an owner that deletes a socket need not
    // call Close first.
    Close();
    StopWebSocket();
}

void xqSocket::InitAccepted(int acceptedHandle, int32_t socketType) {
    // Takes over the handle that Accept returned: from here Close or the destructor closes it. The
    // options that Create sets are not applied here.
    handle = acceptedHandle;
    type = socketType;
    AllocReceiveBuffer(4096);
}

// Replaces the old contents with zeros; a size of 0 or less leaves the buffer empty.
void xqSocket::AllocReceiveBuffer(int32_t size) { receiveBuffer.assign(size > 0 ? static_cast<size_t>(size) : 0, 0); }

// Opens a system socket only if there is none, so a second call just applies the options again to
// the open one. Types other than 0, 1, 6 and 7 give -1 before anything is opened.
int xqSocket::Create() {
    NetSocketKind kind;
    if (type == 0 || type == 6 || type == 7) kind = NetSocketKind::Stream;
    else if (type == 1) kind = NetSocketKind::Datagram;
    else return -1;
    HostNet& net = Host_Net();
    if (handle < 0) {
        const int opened = net.Open(kind);
        if (opened < 0) {
            NetSys_SetLastError(-opened);
            MainLogConsole.Output("Error: Can't create socket\n");
            return -1;
        }
        handle = opened;
    }
    if (type != 1) {
        // Small packets go out at once and do not wait to be merged with later ones. Datagram
        // sockets have neither this option nor lingering, so both are skipped for type 1.
        int r = net.SetOption(handle, NetOption::NoDelay, 1);
        if (r != 0) {
            MainLogConsole.Output("Error (0x%8x): Could not set socket option\n", static_cast<unsigned>(-r));
            return Fail(r);
        }
        // The debugger flag has to be set before Create, as xqServer::Listen does, because it
        // decides here whether closing resets the connection.
        r = net.SetOption(handle, NetOption::LingerReset, debugger ? 1 : 0);
        if (r != 0) {
            MainLogConsole.Output("Error (0x%08x): Could not set socket option\n", static_cast<unsigned>(-r));
            return Fail(r);
        }
    }
    // Lets one IPv6 socket carry IPv4 traffic too, with peers shown as ::ffff:a.b.c.d.
    const int v6 = net.SetOption(handle, NetOption::V6Only, 0);
    if (v6 != 0) {
        MainLogConsole.Output("Error attempting to set IPV6_V6ONLY\n");
        return Fail(v6);
    }
    // Unlike the options above, a failure here is logged and does not fail Create.
    if (net.SetBlocking(handle, false) != 0) MainLogConsole.Output("Error: Can't put socket into ASYNC mode\n");
    return SetTimeouts(receiveTimeout, sendTimeout);
}

int xqSocket::SetTimeouts(uint32_t receiveMs, uint32_t sendMs) {
    // The values are kept before anything else, since Create passes these same fields back in once
    // the handle exists.
    receiveTimeout = receiveMs;
    sendTimeout = sendMs;
    // A socket that has no system socket yet takes them when it gets one.
    if (handle < 0) return 0;
    HostNet& net = Host_Net();
    int r = net.SetOption(handle, NetOption::ReceiveTimeoutMs, static_cast<int>(receiveMs));
    // The send timeout is tried only if the receive timeout was accepted, so the error kept is the
    // first one.
    if (r == 0) r = net.SetOption(handle, NetOption::SendTimeoutMs, static_cast<int>(sendMs));
    return r == 0 ? 0 : Fail(r);
}

int xqSocket::SetLinger() {
    // Makes a later close reset the connection and discard data not yet sent. ConnectTimed
    // switches this off again, so on a client socket it holds only if set after connecting.
    const int r = Host_Net().SetOption(handle, NetOption::LingerReset, 1);
    if (r != 0) {
        MainLogConsole.Output("Error (0x%08x): Could not set socket option\n", static_cast<unsigned>(-r));
        return Fail(r);
    }
    return 0;
}

int xqSocket::Bind(const NetAddress& address) {
    HostNet& net = Host_Net();
    // The first try goes without address reuse, so a port held by another socket shows up in the
    // log. Only then is reuse switched on for a second and last try, whose error is the one
    // stored.
    int r = net.Bind(handle, address);
    if (r == 0) return 0;
    MainLogConsole.Output("Error (0x%8x): Can't bind port\n", static_cast<unsigned>(-r));
    MainLogConsole.Output("Setting SO_REUSEADDR and retrying...");
    net.SetOption(handle, NetOption::ReuseAddress, 1);
    r = net.Bind(handle, address);
    if (r == 0) return 0;
    MainLogConsole.Output("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", static_cast<unsigned>(-r));
    return Fail(r);
}

int xqSocket::Listen() {
    const int r = Host_Net().Listen(handle, kListenBacklog);
    if (r == 0) return 0;
    MainLogConsole.Output("Error: Can't listen to socket\n");
    return Fail(r);
}

int xqSocket::Accept() {
    // Returns the new handle, which the caller then owns, and stores the peer's address in
    // acceptedPeer. On failure nothing is opened and the result is -1.
    const int accepted = Host_Net().Accept(handle, &acceptedPeer);
    if (accepted >= 0) return accepted;
    NetSys_SetLastError(-accepted);
    NetSys_LogLastError();
    return -1;
}

int xqSocket::BytesAvailable() {
    if (handle < 0) return 0;
    const int n = Host_Net().Available(handle);
    // Errors are turned into 0 on purpose: ServiceDatagrams converts the result to an unsigned
    // size, and a negative value would become enormous and keep its buffer growing.
    return n > 0 ? n : 0;
}

void xqSocket::Close() {
    if (handle >= 0) Host_Net().Close(handle);
    // Makes a second Close harmless: the system may already have given the old number to another
    // socket. Queued bytes that were not sent are dropped with it.
    handle = -1;
    outgoing.clear();
    outgoingStart = 0;
}

// Returns the byte count, where 0 is an empty datagram and not an error, or -1. The sender text
// lives in a buffer supplied by NetSys, so a caller that wants to keep it has to copy it.
int xqSocket::RecvFrom(uint8_t* buffer, int32_t size, const char** senderText, int32_t* senderPort) {
    NetAddress from;
    const int64_t n = Host_Net().ReceiveFrom(handle, buffer, static_cast<size_t>(size), &from);
    if (n < 0) {
        NetSys_SetLastError(static_cast<int>(-n));
        return -1;
    }
    char* text = NetSys_DatagramSenderText();
    NetSys_AddressToText(from, text, kNetSenderTextSize);
    if (senderText != nullptr) *senderText = text;
    if (senderPort != nullptr) *senderPort = from.family == NetAddress::kNone ? 0 : from.port;
    return static_cast<int>(n);
}

void xqSocket::FetchPeerAddress() {
    NetAddress peer;
    // If the system no longer knows the peer, the text and port from before stay as they are.
    if (Host_Net().PeerAddress(handle, &peer) != 0) return;
    NumericHostText(peer, peerText, sizeof peerText);
    peerPort = peer.port;
}

// ---- Connecting ----

void xqSocket::SetNoDelayLingerV6(bool logIoctl) {
    // Prepares a socket for connecting. Failures are not returned; only that of the non-blocking
    // switch can be logged.
    HostNet& net = Host_Net();
    net.SetOption(handle, NetOption::NoDelay, 1);
    // Closing a connection lets what was sent before reach the peer; a reset is only made when
    // game code asks for one.
    net.SetOption(handle, NetOption::LingerReset, 0);
    net.SetOption(handle, NetOption::V6Only, 0);
    // Must come before the connect: on a blocking socket, Connect would hold up the frame past the
    // timeout that ConnectTimed keeps.
    const int r = net.SetBlocking(handle, false);
    if (r != 0 && logIoctl) MainLogConsole.Output("ioctlsocket failed with error: %ld\n", static_cast<long>(-r));
}

// Logs the reason text if there is one, the error number otherwise. It also closes the socket, so
// a later attempt has to open a new one through Create.
void xqSocket::FailConnect(const char* host, const char* why, int error) {
    if (why != nullptr) MainLogConsole.Output("Socket(%d): Connection to %s failed (%s)\n", id, host, why);
    else MainLogConsole.Output("Socket(%d): Connection to %s failed (%u)\n", id, host, static_cast<unsigned>(error));
    Close();
    NetSys_SetLastResult(-1);
}

// Returns 0 once connected or, with asyncConnect, once the attempt is under way; -1 on failure.
// The name is resolved and the peer text written before a socket is opened, so a bad host name
// costs no handle.
int xqSocket::ConnectTimed(const char* host, int32_t connectPort) {
    NetAddress address;
    if (!NetSys_Resolve(host, &address)) return -1;
    address.port = static_cast<uint16_t>(connectPort);
    if (!AddressWithPort(address, peerText, sizeof peerText)) {
        MainLogConsole.Output("Socket WSAAddressToStringA failed\n");
        return -1;
    }
    port = connectPort;
    peerPort = static_cast<uint32_t>(connectPort);
    if (handle < 0 && Create() != 0) return -1;
    if (handle < 0) return -1;
    SetNoDelayLingerV6(true);
    HostNet& net = Host_Net();
    const int r = net.Connect(handle, address);
    // A non-blocking connect normally answers EINPROGRESS, which means that it has started, so it
    // counts as success here and the outcome is read later.
    NetSys_SetLastResult(r == 0 || r == -EINPROGRESS ? 0 : -1);
    if (r != 0 && r != -EINPROGRESS) {
        NetSys_SetLastError(-r);
        FailConnect(host, nullptr, static_cast<unsigned>(-r));
        return -1;
    }
    if (Network_Settings().asyncConnect) {
        // Hands the rest to Progress, which measures its timeout from connectStart.
        connectPending = true;
        connectStart = Timing_Time();
        return 0;
    }
    // A connecting socket becomes writable when the attempt ends, so this waits for writability
    // for at most the connect timeout. A timeout and a failed poll are both logged as "timeout".
    NetPollEntry entry;
    entry.handle = handle;
    entry.wantWrite = true;
    const int ready = net.Poll(&entry, 1, Network_Settings().connectTimeoutMs);
    if (ready <= 0) {
        FailConnect(host, "timeout", 0);
        return -1;
    }
    // A failed connect shows as writable with an error pending.
    const int error = net.PendingError(handle);
    if (error != 0) {
        // A negative value means that the pending error could not be read; a positive one is the
        // reason the connect failed.
        if (error < 0) FailConnect(host, "unknown error", 0);
        else FailConnect(host, nullptr, static_cast<unsigned>(error));
        return -1;
    }
    return 0;
}

// Looks without waiting: 0 while the connect is still open, 1 when it worked, -1 when it failed.
// It does not close the socket, so that is left to the caller.
int xqSocket::CheckConnect() {
    NetPollEntry entry;
    entry.handle = handle;
    entry.wantWrite = true;
    if (Host_Net().Poll(&entry, 1, 0) <= 0) return 0;
    const int error = Host_Net().PendingError(handle);
    if (error == 0) return 1;
    if (error < 0) MainLogConsole.Output("Socket(%d): Connection failed (unknown error)\n", id);
    else MainLogConsole.Output("Socket(%d): Connection failed (%u)\n", id, static_cast<unsigned>(error));
    return -1;
}

int xqSocket::ConnectWrap(const char* address, int32_t connectPort, bool handshake) {
    // Remembered for the asynchronous case, where Progress has to know after the connect whether a
    // handshake follows.
    handshakeWanted = handshake;
    handshakeFlag = handshake;
    connectStart = Timing_Time();
    const bool webSocket = SocketType_IsWebSocket(type);
    if (webSocket) {
        if (StartWebSocket(address, connectPort) != 0) return -1;
        webSocketConnecting = true;
    } else {
        const int r = ConnectTimed(address, connectPort);
        if (r != 0) {
            MainLogConsole.Output("Socket ConnectWrap failed error:%d\n", r > 0 ? -1 : r);
            return r > 0 ? -1 : r;
        }
    }
    if (Network_Settings().asyncConnect) {
        MainLogConsole.Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                              handshakeFlag ? 1 : 0, id);
        // Here 0 only means that the attempt has started. Success or failure arrives later as the
        // connect result that Progress posts.
        return 0;
    }
    const int64_t limitMs = Network_Settings().connectTimeoutMs;
    if (webSocket) {
        MainLogConsole.Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", id, peerText);
        const int64_t start = RealMillis();
        int state = 0;
        // Waits in steps of 50 ms and services the servers in between, so that a server in this
        // same program can answer. State 1 is connected and 0 still waiting; leaving the loop with
        // 0 is a timeout and is treated like a failure.
        do {
            state = WaitWebSocket(50);
            if (state == 0) Network_ProcessServers();
        } while (state == 0 && RealMillis() - start < limitMs);
        webSocketConnecting = false;
        if (state != 1) {
            StopWebSocket();
            return -1;
        }
    }
    if (handshake) {
        handshakeStep = 0;
        const int64_t start = RealMillis();
        for (;;) {
            // A result of 2 ends the handshake with success and 0 with failure; anything else
            // means that more data is needed.
            const int r = ProcessKDZHandshake();
            if (r == 2) break;
            // The game's clock may stand still while the frame waits: real time bounds the wait.
            if (r == 0 || RealMillis() - start > 2 * limitMs + 1000) {
                StopWebSocket();
                webSocketConnecting = false;
                Close();
                return -1;
            }
            Network_ProcessServers();
            if (handle >= 0) {
                // Waits up to 2 ms but wakes as soon as data arrives. Without a handle there is
                // nothing to poll, so the other branch sleeps the same 2 ms to keep the loop from
                // spinning.
                NetPollEntry entry;
                entry.handle = handle;
                entry.wantRead = true;
                Host_Net().Poll(&entry, 1, 2);
            } else {
                Host_Time_SleepMicros(2000);
            }
        }
    }
    MainLogConsole.Output("Socket(%d): Synchronous connection completed\n", id);
    return 0;
}

// Carries an asynchronous connect forward without blocking. The stages run in order (connect,
// WebSocket, handshake), and a stage that finishes sets the flag of the next, which can then start
// within the same call.
void xqSocket::Progress() {
    if (!Connecting()) return;
    const int64_t now = Timing_Time();
    // Counted in microseconds from the start of the whole attempt, not of the stage. With a limit
    // of 4000 ms, a connect that took 3 s leaves 1 s for the WebSocket stage.
    const int64_t elapsed = now - connectStart;
    const int64_t limit = static_cast<int64_t>(Network_Settings().connectTimeoutMs) * 1000;
    if (connectPending) {
        NetPollEntry entry;
        entry.handle = handle;
        entry.wantWrite = true;
        const bool ready = handle >= 0 && Host_Net().Poll(&entry, 1, 0) > 0;
        const int error = ready ? Host_Net().PendingError(handle) : 0;
        if (ready && error == 0) {
            // Being writable without an error is the end of this stage only. The result is posted
            // here just for a plain socket that wants no handshake.
            connectPending = false;
            if (SocketType_IsWebSocket(type)) {
                webSocketConnecting = true;
            } else if (handshakeWanted) {
                handshakeStep = 0;
                handshakeRunning = true;
            } else {
                Network_PostConnectResult(id, true);
            }
        } else if (ready || handle < 0 || elapsed > limit) {
            // Three cases end up here: the connect failed, the handle is gone, or time ran out.
            // They differ only in the log line; each closes the socket and posts a failure.
            if (ready && error < 0) MainLogConsole.Output("Socket(%d): Connection failed (unknown error)\n", id);
            else if (ready || handle < 0) MainLogConsole.Output("Socket(%d): Connection failed (%u)\n", id, static_cast<unsigned>(error));
            else
                MainLogConsole.Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", id,
                                      static_cast<long long>(connectStart), static_cast<long long>(now));
            connectPending = false;
            Close();
            Network_PostConnectResult(id, false);
        }
    }
    if (webSocketConnecting) {
        const int state = PollWebSocket();
        // The state is polled before the time is checked, so a connection that completes in this
        // very call still counts, even past the limit.
        if (state == 0 && elapsed > limit) {
            MainLogConsole.Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", id,
                                  static_cast<long long>(connectStart), static_cast<long long>(now));
            webSocketConnecting = false;
            StopWebSocket();
            Network_PostConnectResult(id, false);
        } else if (state == 1) {
            webSocketConnecting = false;
            if (handshakeWanted) {
                handshakeStep = 0;
                handshakeRunning = true;
            } else {
                Network_PostConnectResult(id, true);
            }
        } else if (state == 2) {
            webSocketConnecting = false;
            StopWebSocket();
            Network_PostConnectResult(id, false);
        }
    }
    if (handshakeRunning) {
        const int r = ProcessKDZHandshake();
        // Flags and sockets are cleared before the result is posted, so the attempt is already
        // over when the result is queued. Results other than 0 and 2 leave the handshake running
        // for the next call.
        if (r == 0) {
            StopWebSocket();
            webSocketConnecting = false;
            Close();
            handshakeRunning = false;
            Network_PostConnectResult(id, false);
        } else if (r == 2) {
            handshakeRunning = false;
            Network_PostConnectResult(id, true);
        }
    }
}

// ---- Broadcast and multicast ----

int xqSocket::Broadcast(int32_t toPort, const uint8_t* bytes, int32_t length) {
    HostNet& net = Host_Net();
    int result = 0;
    bool send = true;
    if (!broadcastEnabled) {
        const int r = net.SetOption(handle, NetOption::Broadcast, 1);
        if (r != 0) {
            MainLogConsole.Output("Error setting SO_BROADCAST option (%u)\n", static_cast<unsigned>(-r));
            result = -1;
            send = false;
        } else {
            // Remembered so that later broadcasts skip the system call; after a failure it stays
            // false and the next call tries again.
            broadcastEnabled = true;
        }
    }
    if (send) {
        NetAddress everyone;
        everyone.family = NetAddress::kIPv4;
        std::memset(everyone.bytes, 0xFF, 4);
        everyone = NetAddress_AsIPv6(everyone);
        everyone.port = static_cast<uint16_t>(toPort);
        const int64_t sent = net.SendTo(handle, bytes, static_cast<size_t>(length), everyone);
        if (sent < 0) {
            MainLogConsole.Output("Error sending broadcast message to 255.255.255.255:%d (%u)\n", toPort,
                                  static_cast<unsigned>(-sent));
            result = -2;
        } else if (sent < length) {
            result = -3;
        }
    }
    // Runs even if the broadcast failed. IPv6 has no broadcast, so the all-nodes group is
    // addressed on each interface in turn.
    if (multicast) {
        for (uint32_t index : NetSys_Interfaces()) {
            const int64_t sent = net.SendTo(handle, bytes, static_cast<size_t>(length), AllNodes(index, toPort));
            if (sent < 0) {
                MainLogConsole.Output("Failed to send multicast message to [FF02::1%%%u]:%d: (%u)\n", index, toPort,
                                      static_cast<unsigned>(-sent));
                result = -2;
            }
        }
    }
    return result;
}

// Brings the joined groups in line with the wanted interfaces, leaving before joining. With {2, 3}
// joined and {3, 5} wanted, it leaves 2, keeps 3 and joins 5.
void xqSocket::SyncMulticastGroups(const std::set<uint32_t>& list) {
    HostNet& net = Host_Net();
    for (auto it = joinedGroups.begin(); it != joinedGroups.end();) {
        if (list.count(*it) != 0) {
            ++it;
            continue;
        }
        const int r = net.JoinGroup(handle, AllNodes(*it, 0), *it, false);
        if (r != 0)
            MainLogConsole.Output("[Socket %d] Failed to leave multicast group FF02::1%%%u (error code %u)\n", id, *it,
                                  static_cast<unsigned>(-r));
        // The entry is forgotten even if leaving failed, so it is not tried again on each call.
        // erase returns the next position, which keeps the loop valid.
        it = joinedGroups.erase(it);
    }
    for (uint32_t index : list) {
        if (joinedGroups.count(index) != 0) continue;
        const int r = net.JoinGroup(handle, AllNodes(index, 0), index, true);
        // Only a join that worked is recorded, so a failed interface is tried again at the next
        // sync.
        if (r == 0) joinedGroups.insert(index);
        else
            MainLogConsole.Output("[Socket %d] Failed to join multicast group FF02::1%%%u (error code %u)\n", id, index,
                                  static_cast<unsigned>(-r));
    }
}

void xqSocket::SetMulticast(bool on) {
    // The flag is kept for any type, since Broadcast reads it, but only datagram sockets (type 1)
    // join groups. Switching off syncs with an empty set, which leaves every joined group.
    multicast = on;
    if (type != 1) return;
    static const std::set<uint32_t> kNone;
    SyncMulticastGroups(on ? NetSys_Interfaces() : kNone);
}

NetAddress Net_AnyAddress(int32_t port) { return AnyAddress(port); }

NetAddress Net_LoopbackAddress(int32_t port) {
    NetAddress a;
    a.family = NetAddress::kIPv4;
    a.bytes[0] = 127;
    a.bytes[3] = 1;
    a = NetAddress_AsIPv6(a);
    a.port = static_cast<uint16_t>(port);
    return a;
}
