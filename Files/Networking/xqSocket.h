// One network endpoint of the runner: a TCP or UDP socket, or a WebSocket connection. The
// socket table (Networking_Table.h) makes, finds and destroys the ones game code names by id;
// servers (xqServer.h) make the sockets of the clients they accept.
//
// xqSocket.cpp: construction, options, binding, connecting (timed, asynchronous, with the
// greeting handshake), the per-frame connection progress, broadcast and link-local multicast.
// xqSocket_Framing.cpp: framed packets and the greeting handshake. xqSocket_Receive.cpp: reading,
// cutting into packets, handing them on, and sending. xqSocket_WebSocket.cpp: the WebSocket side.
//
// Main thread with SocketMutex held, except that the debugger link services its own server from
// its thread, under the same lock.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Host/Net/Host_Net.h"

class IBuffer;
class xqServer;

enum eSocketType : int32_t {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};

// Types 3 and 4, 5 have no names: they count as stream and datagram types but never get a system
// socket, so they carry no traffic.
inline bool SocketType_IsStream(int32_t t) { return t == 0 || t == 3 || t == 6 || t == 7; }
inline bool SocketType_IsDatagram(int32_t t) { return t == 1 || t == 4 || t == 5; }
inline bool SocketType_IsWebSocket(int32_t t) { return t == 6 || t == 7; }

enum NetProtocolState : uint32_t {
    kProtocolNone = 0,
    kProtocolAwaitingAnswer = 1,  // an accepted client of a framed server, before its answer
    kProtocolConnected = 2,
    kProtocolDisconnected = 3,
    kProtocolUpgradePending = 4,  // an accepted client of a ws server, before its upgrade
};

// Why a connection is to end once the pass that found it is over.
enum class NetCloseReason : uint8_t {
    None,
    Refused,  // a server turns the client away (wrong answer, failed upgrade, handshake timed out)
    Broken,   // the peer sent what cannot be read (a claim past the limits) or hung up mid-packet
};

// Bytes of an unfinished packet or frame, kept for the next read.
struct PendingBytes {
    std::vector<uint8_t> bytes;
    int32_t count = 0;
};
// The kept bytes with the new ones behind them (the new bytes themselves when none are kept);
// the kept count becomes 0.
const uint8_t* PendingBytes_Join(PendingBytes& pending, const uint8_t* bytes, int32_t length, int32_t* joinedLength);
// Keeps the bytes (which may lie inside the kept ones) as the new kept bytes.
void PendingBytes_Keep(PendingBytes& pending, const uint8_t* bytes, int32_t length);

struct WebSocketState;
// Defined beside the WebSocket side, which alone knows what the state holds.
struct WebSocketStateDelete {
    void operator()(WebSocketState* state) const;
};

class xqSocket {
public:
    explicit xqSocket(int32_t type);
    ~xqSocket();
    xqSocket(const xqSocket&) = delete;
    xqSocket& operator=(const xqSocket&) = delete;

    // ---- Construction and configuration (xqSocket.cpp).
    // Takes over an accepted connection, with a 4096-byte receive buffer.
    void InitAccepted(int acceptedHandle, int32_t socketType);
    void AllocReceiveBuffer(int32_t size);
    // Makes and configures the system socket; 0 or -1.
    int Create();
    int SetTimeouts(uint32_t receiveMs, uint32_t sendMs);
    // Closing then resets the connection at once.
    int SetLinger();
    int Bind(const NetAddress& address);
    int Listen();
    // The accepted connection's handle (its address in acceptedPeer), or -1.
    int Accept();
    int BytesAvailable();
    void Close();
    // A datagram into the buffer; its sender's text (in the layer's sender text) and port.
    int RecvFrom(uint8_t* buffer, int32_t size, const char** senderText, int32_t* senderPort);
    void FetchPeerAddress();

    // ---- Connecting.
    int ConnectTimed(const char* host, int32_t port);
    // 1 connected, 0 not yet, -1 failed.
    int CheckConnect();
    // 0 when connected (or started, in asynchronous mode), negative on failure.
    int ConnectWrap(const char* address, int32_t port, bool handshake);
    // The per-frame step of a connecting socket.
    void Progress();
    bool Connecting() const { return connectPending || webSocketConnecting || handshakeRunning; }

    // ---- Broadcast and multicast.
    int Broadcast(int32_t port, const uint8_t* bytes, int32_t length);
    void SetMulticast(bool on);
    void SyncMulticastGroups(const std::set<uint32_t>& list);

    // ---- Framed packets and the handshake (xqSocket_Framing.cpp).
    // The next packet of the bytes between position and end (see the file).
    bool UnpackKDZ(const uint8_t*& position, const uint8_t*& end, const uint8_t** packet, int32_t* length);
    // One framed packet on a stream socket: what the send took (header included), or -1.
    int SendFramed(const uint8_t* bytes, int32_t length);
    // One step of the client side of the handshake: 0 failed, 1 in progress, 2 done.
    int ProcessKDZHandshake();
    // 0 mismatch, 1 not yet, 2 read.
    int ReadExact(uint8_t* buffer, int32_t count);

    // ---- Receiving and sending (xqSocket_Receive.cpp).
    void ReceiveDatagrams();
    // False when nothing could be read.
    bool ReceiveStream(xqServer* dispatcher);
    int ReadAvailable(int32_t limit);
    void Dispatch(xqServer* server, const uint8_t* packet, int32_t length, int32_t messageType);
    // Gives the packet to the game as a new buffer with a data event (message type 0: none).
    void DeliverPacket(int32_t length, const uint8_t* packet, int32_t messageType);
    int SendTo(const char* host, int32_t port, const uint8_t* bytes, int32_t length, bool framed);
    int SendToRaw(const char* host, int32_t port, const uint8_t* bytes, int32_t length);
    // Sends on the stream connection, keeping what the system does not take yet for later
    // (bounded): the length when all of it is sent or kept, -1 when the connection failed or the
    // queue is full.
    int SendStream(const uint8_t* bytes, int32_t length);
    // Sends what is kept; false when the connection failed.
    bool FlushOutgoing();
    bool HasOutgoing() const { return outgoingStart < outgoing.size(); }
    // Waits at most the time for what is kept to go out (a socket game code destroys right after
    // sending); what is left then is dropped with a log line.
    void FinishSending(int32_t milliseconds);
    // Ends the connection for the reason, once (the first reason stays).
    void RequestClose(NetCloseReason reason) {
        if (closeReason == NetCloseReason::None) closeReason = reason;
    }

    // ---- WebSocket (xqSocket_WebSocket.cpp).
    // Parses the address and starts the client connection; -1 when it cannot start.
    int StartWebSocket(const char* address, int32_t port);
    void StopWebSocket();
    // 1 connected, 2 failed, 0 not yet; the wait form waits at most the time given.
    int PollWebSocket();
    int WaitWebSocket(int32_t milliseconds);
    bool HasWebSocketClient() const;
    // The client side's messages, each unpacked and dispatched; false when none was taken.
    bool ReceiveWebSocketMessages(xqServer* dispatcher);
    // The next message from the client side, for the handshake: 1 none, 0 wrong length, 2 read.
    int ReadWebSocketExact(uint8_t* buffer, int32_t count);
    // One message to the peer: the payload length, or -1.
    int SendWebSocket(const uint8_t* bytes, int32_t length, bool framed, bool text);
    // Accepted ws clients: cuts the bytes of a read into messages, each message into packets, and
    // hands each packet to the server.
    void DispatchWebSocketBytes(xqServer* dispatcher, const uint8_t* position, const uint8_t* end);
    // Accepted ws clients: the next whole message of the bytes between position and end.
    bool DecodeWebSocketFrames(const uint8_t*& position, const uint8_t*& end, const uint8_t** message,
                               int32_t* length, bool* isText);

    // ---- Fields.
    int handle = -1;
    int32_t type;
    NetAddress acceptedPeer;  // filled by Accept
    uint32_t protocolState = kProtocolNone;
    bool debugger = false;
    bool connectPending = false;
    bool webSocketConnecting = false;
    bool handshakeWanted = false;
    bool handshakeFlag = false;
    bool handshakeRunning = false;
    bool reliable = false;
    bool raw = false;
    bool multicast = false;
    bool broadcastEnabled = false;
    int32_t handshakeStep = 0;
    int64_t handshakeStart = 0;
    int64_t connectStart = 0;
    // When the server accepted it, for the handshake's time limit.
    int64_t acceptedAt = 0;
    // A 131072-byte growing buffer for debugger packets (debugger clients, datagram listeners).
    std::unique_ptr<IBuffer> packetBuffer;
    std::vector<uint8_t> receiveBuffer;
    std::vector<uint8_t> sendBuffer;
    PendingBytes pendingFramed;
    int32_t id = -1;
    char peerText[64] = {};
    int32_t port = 0;
    uint32_t peerPort = 0;
    uint32_t receiveTimeout = 120;
    uint32_t sendTimeout = 120;
    // The sub-protocol a WebSocket client asks for; none when empty and not set.
    bool hasWebSocketProtocol = false;
    std::string webSocketProtocol;
    xqServer* server = nullptr;
    std::set<uint32_t> joinedGroups;
    // What the system would not take yet, from outgoingStart on.
    std::vector<uint8_t> outgoing;
    size_t outgoingStart = 0;
    NetCloseReason closeReason = NetCloseReason::None;
    bool peerClosed = false;  // the last read met the end of the stream
    // Whether the last poll of the server saw it readable.
    bool pollReadable = false;
    std::unique_ptr<WebSocketState, WebSocketStateDelete> ws;

private:
    void SetNoDelayLingerV6(bool logIoctl);
    void FailConnect(const char* host, const char* why, int error);
};

// The IPv6 any-address (every IPv4 and IPv6 address of the machine) and the IPv4 loopback address
// as a dual-stack socket binds them.
NetAddress Net_AnyAddress(int32_t port);
NetAddress Net_LoopbackAddress(int32_t port);

// The diagnostic dump of bytes, 16 to a line.
void Net_HexDump(const uint8_t* bytes, int32_t length);
// The greeting, answers and refusal of the handshake on their own.
bool Net_IsGreeting(const uint8_t* bytes, int32_t length);
