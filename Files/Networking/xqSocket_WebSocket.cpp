// The WebSocket side of sockets and servers. A ws or wss socket connects through its WebSocket
// client (WebSocket_Client.h), which carries whole messages. A ws server answers each client's
// upgrade request itself, then cuts the client's bytes into messages and sends each of its own as
// one unmasked frame (WebSocket_Frame.h, WebSocket_Upgrade.h).
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Networking/Networking_Events.h"
#include "Files/Networking/Networking_Protocol.h"
#include "Files/Networking/Networking_WebSocket.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/WebSocket_Client.h"
#include "Files/Networking/WebSocket_Frame.h"
#include "Files/Networking/WebSocket_Upgrade.h"
#include "Files/Networking/xqServer.h"
#include "Files/Networking/xqSocket.h"

// What a WebSocket connection keeps. An accepted client of a ws server: its upgrade request
// until it is whole, then the frame reader with its unfinished frame and fragmented message. A
// ws or wss socket: its address and its client connection.
struct WebSocketState {
    WebSocketUpgradeRequest request;
    WebSocketFrameReader reader;
    WebSocketURL url;
    // Stays null for an accepted client of a ws server, whose frames go out through SendStream;
    // HasWebSocketClient tests this pointer.
    std::unique_ptr<IWebSocketClient> client;
};

// Defined where WebSocketState is complete, so code that knows just the type's name can still let
// go of a socket's state.
void WebSocketStateDelete::operator()(WebSocketState* state) const { delete state; }

namespace {

// Creates the state on first use and hands back the same one later, which is how a half-received
// upgrade request or frame lasts from one read to the next.
WebSocketState& StateOf(xqSocket* socket) {
    if (!socket->ws) socket->ws.reset(new WebSocketState());
    return *socket->ws;
}

}  // namespace

bool Network_WebSocketServersAvailable() { return true; }

// ---- The client side ----

int xqSocket::StartWebSocket(const char* address, int32_t connectPort) {
    const char* text = address != nullptr ? address : "";
    std::optional<WebSocketURL> url =
        WebSocketURL_Parse(text, type == eSocketType_wss ? kWebSocketSchemeWss : kWebSocketSchemeWs);
    if (!url) {
        MainLogConsole.Output("Unable to parse WebSocket URL '%s'\n", text);
        return -1;
    }
    if (type == eSocketType_wss && url->scheme == kWebSocketSchemeWs) {
        MainLogConsole.Output("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", text);
        url->scheme = kWebSocketSchemeWss;
        if (url->port == 80) url->port = 443;
    }
    // Comes after the scheme change, so a port given by the caller wins over both the URL's port
    // and the move to 443. Zero, negative and larger values leave the URL's port; without the
    // range check 65536 would wrap to 0 in the cast.
    if (connectPort > 0 && connectPort <= 65535) url->port = static_cast<uint16_t>(connectPort);
    WebSocketState& state = StateOf(this);
    state.url = *url;
    // strncpy writes no terminator when the host fills the buffer, hence the zero set by hand. A
    // long host is cut in peerText alone; state.url keeps it whole.
    std::strncpy(peerText, url->host.c_str(), sizeof peerText - 1);
    peerText[sizeof peerText - 1] = '\0';
    port = url->port;
    peerPort = url->port;
    WebSocketClientOptions options;
    options.connectTimeoutMs = Network_Settings().connectTimeoutMs;
    // The new client is built before the assignment destroys an earlier one. The 0 returned below
    // says that the address was usable, not that the connection is up: PollWebSocket and
    // WaitWebSocket ask about that.
    state.client = std::make_unique<WebSocketClient>(id, state.url, hasWebSocketProtocol ? webSocketProtocol.c_str() : nullptr,
                                                     options);
    return 0;
}

void xqSocket::StopWebSocket() {
    // The state of an accepted client is its connection's: it goes with the socket.
    if (server == nullptr && ws) ws->client.reset();
}

int xqSocket::PollWebSocket() { return HasWebSocketClient() ? ws->client->PollConnect() : 2; }

int xqSocket::WaitWebSocket(int32_t milliseconds) { return HasWebSocketClient() ? ws->client->WaitConnect(milliseconds) : 2; }

bool xqSocket::HasWebSocketClient() const { return ws && ws->client; }

// True when at least one message arrived, even if UnpackKDZ turned it down.
bool xqSocket::ReceiveWebSocketMessages(xqServer* dispatcher) {
    if (!HasWebSocketClient()) return false;
    bool any = false;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    bool text = false;
    // Both pointers are tested again on each round because Dispatch runs in between: a client
    // dropped by StopWebSocket meanwhile ends the loop instead of being used.
    while (ws && ws->client && ws->client->Receive(&bytes, &size, &text)) {
        any = true;
        const uint8_t* position = bytes;
        const uint8_t* end = bytes + size;
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        if (UnpackKDZ(position, end, &packet, &length)) Dispatch(dispatcher, packet, length, text ? 2 : 1);
        else MainLogConsole.Output("Got a WebSocket message, but UnpackKDZ() didn't like it, dropping!\n");
    }
    return any;
}

// Returns 2 when a message of exactly count bytes was copied, 1 when none has come yet, and 0 when
// none can come or the size differs. With count 12, a 16-byte message gives 0 and leaves the
// buffer untouched.
int xqSocket::ReadWebSocketExact(uint8_t* buffer, int32_t count) {
    if (!HasWebSocketClient()) return 0;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    bool text = false;
    // A connection that ended before the message came will bring no more.
    if (!ws->client->Receive(&bytes, &size, &text)) return ws->client->IsClosed() ? 0 : 1;
    // The sign is tested first, since a negative count would turn into a huge size_t in the cast.
    if (count < 0 || size != static_cast<size_t>(count)) return 0;
    std::memcpy(buffer, bytes, size);
    return 2;
}

// ---- Both sides ----

int xqSocket::SendWebSocket(const uint8_t* bytes, int32_t length, bool framed, bool text) {
    if (length < 0) return -1;
    // A null server marks the connecting side, which needs its client to send. An accepted client
    // passes here without one.
    if (server == nullptr && !HasWebSocketClient()) return -1;
    // A framed message carries the packet header in front of the bytes.
    std::vector<uint8_t> packet;
    const uint8_t* payload = bytes;
    size_t size = static_cast<size_t>(length);
    if (framed) {
        // Three 32-bit fields open the packet: the magic at offset 0, the header's size at 4 and
        // the payload's length at 8. The payload starts at kNetPacketHeaderSize.
        packet.resize(kNetPacketHeaderSize + size);
        Net_WriteU32(packet.data(), kNetPacketMagic);
        Net_WriteU32(packet.data() + 4, kNetPacketHeaderSize);
        Net_WriteU32(packet.data() + 8, static_cast<uint32_t>(length));
        // An empty message may come with null bytes, which memcpy must not be given even for a
        // size of zero.
        if (size > 0) std::memcpy(packet.data() + kNetPacketHeaderSize, bytes, size);
        payload = packet.data();
        size = packet.size();
    }
    if (server == nullptr) return ws->client->Send(payload, size, text) ? length : -1;
    // frameSize goes in as the room in sendBuffer and comes back as the size needed. When the
    // first try fails, the buffer grows to that size and the second try fills it; the larger
    // buffer then serves later messages.
    size_t frameSize = sendBuffer.size();
    if (!WebSocket_EncodeFrame(sendBuffer.data(), &frameSize, payload, size, text)) {
        sendBuffer.resize(frameSize);
        if (!WebSocket_EncodeFrame(sendBuffer.data(), &frameSize, payload, size, text)) return -1;
    }
    // Success is reported as the caller's length, without header or frame bytes: 5 unframed bytes
    // make a 7-byte frame, and sending all 7 returns 5. A partly sent frame counts as a failure.
    const int sent = SendStream(sendBuffer.data(), static_cast<int32_t>(frameSize));
    return sent == static_cast<int>(frameSize) ? length : -1;
}

bool xqSocket::DecodeWebSocketFrames(const uint8_t*& position, const uint8_t*& end, const uint8_t** message,
                                     int32_t* length, bool* isText) {
    // Before the upgrade is done, or on another socket type, there are no frames to cut: all the
    // bytes pass as one binary message, and moving position to end makes the next call return
    // false.
    if (type != eSocketType_ws || protocolState == kProtocolUpgradePending) {
        if (end <= position) return false;
        *message = position;
        *length = static_cast<int32_t>(end - position);
        *isText = false;
        position = end;
        return true;
    }
    WebSocketFrameReader& reader = StateOf(this).reader;
    // The bytes are the socket's own receive buffer (or the reader's), which the reader unmasks
    // in place.
    auto** p = const_cast<uint8_t**>(&position);
    auto** e = const_cast<uint8_t**>(&end);
    // Yields at most one message per call. Pings and pongs may arrive between the fragments of a
    // message, so they are dealt with here and the loop goes on to the next frame.
    for (;;) {
        const WebSocketFrameResult r = reader.Next(p, e);
        switch (r.event) {
        case WebSocketEvent::kNone: return false;
        case WebSocketEvent::kMessage:
            *message = r.data;
            *length = static_cast<int32_t>(r.length);
            *isText = r.text;
            return true;
        case WebSocketEvent::kPing: {
            std::vector<uint8_t> pong;
            // The pong carries the ping's own payload back, as the protocol demands.
            WebSocket_AppendFrame(&pong, kWebSocketPong, r.data, r.length, nullptr);
            SendStream(pong.data(), static_cast<int32_t>(pong.size()));
            continue;
        }
        case WebSocketEvent::kPong: continue;
        case WebSocketEvent::kClose:
            if (r.closeStatus >= 0) MainLogConsole.Output("Socket(%d): Connection closed, error code %d.\n", id, r.closeStatus);
            else MainLogConsole.Output("Socket(%d): Connection closed, no error.\n", id);
            return false;
        case WebSocketEvent::kUnknownOpcode:
            MainLogConsole.Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", id, r.opcode,
                                  r.firstByte, static_cast<int>(r.bytesLeft));
            return false;
        case WebSocketEvent::kTooLarge: {
            MainLogConsole.Output(
                "Socket(%d): WebSocket message of %llu bytes is over the limit of %d bytes, closing the connection.\n", id,
                static_cast<unsigned long long>(r.claimed), static_cast<int>(kWebSocketMaxMessageBytes));
            std::vector<uint8_t> close;
            // The peer is sent the reason before the socket is asked to close.
            WebSocket_AppendClose(&close, kWebSocketCloseTooBig, nullptr);
            SendStream(close.data(), static_cast<int32_t>(close.size()));
            RequestClose(NetCloseReason::Broken);
            return false;
        }
        case WebSocketEvent::kProtocolError: {
            MainLogConsole.Output("Socket(%d): WebSocket frame breaks the protocol, closing the connection.\n", id);
            std::vector<uint8_t> close;
            WebSocket_AppendClose(&close, kWebSocketCloseProtocolError, nullptr);
            SendStream(close.data(), static_cast<int32_t>(close.size()));
            RequestClose(NetCloseReason::Broken);
            return false;
        }
        }
    }
}

void xqSocket::DispatchWebSocketBytes(xqServer* dispatcher, const uint8_t* position, const uint8_t* end) {
    const uint8_t* message = nullptr;
    int32_t messageLength = 0;
    bool text = false;
    // The outer loop cuts bytes into messages, the inner one cuts a message into packets, as one
    // message may hold several. Decode moves position and end through references. Once closeReason
    // is set, by a handler or by a bad frame, nothing further is dispatched.
    while (closeReason == NetCloseReason::None && DecodeWebSocketFrames(position, end, &message, &messageLength, &text)) {
        const uint8_t* p = message;
        const uint8_t* e = message + messageLength;
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        while (UnpackKDZ(p, e, &packet, &length)) {
            Dispatch(dispatcher, packet, length, text ? 2 : 1);
            if (closeReason != NetCloseReason::None) break;
        }
    }
}

// ---- The server's upgrade ----

void xqServer::WebSocketUpgrade(xqSocket* client, const uint8_t* bytes, int32_t length) {
    WebSocketState& state = StateOf(client);
    // Receives how many of these bytes belonged to the request. If a read of 300 bytes completes
    // it with 280, the last 20 are already frames and are dispatched at the end.
    size_t used = 0;
    const WebSocketUpgradeRequest::Status status =
        state.request.Add(bytes, length > 0 ? static_cast<size_t>(length) : 0, &used);
    // A request in pieces waits for its rest; one that never ends is let go with the other
    // handshakes that take too long.
    if (status == WebSocketUpgradeRequest::Status::kIncomplete) return;
    if (status == WebSocketUpgradeRequest::Status::kFailed) {
        WebSocketUpgrade_LogFailure(MainLogConsole, client->id, state.request);
        client->RequestClose(NetCloseReason::Refused);
        return;
    }
    const std::string answer = WebSocketUpgrade_Answer(state.request.Accept());
    // The answer is plain HTTP text, so it bypasses SendWebSocket, which would wrap it in a frame.
    client->SendStream(reinterpret_cast<const uint8_t*>(answer.data()), static_cast<int32_t>(answer.size()));
    MainLogConsole.Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->id);
    // Either branch must leave kProtocolUpgradePending before the leftover bytes are dispatched,
    // or DecodeWebSocketFrames would pass them on undecoded. A raw server reports the client as
    // connected at once; otherwise the greeting goes out first, as a frame without packet header.
    if (raw) {
        client->protocolState = kProtocolConnected;
        Network_PostConnectEvent(id, client->id, client->port, static_cast<int32_t>(client->peerPort), client->peerText,
                                 true);
    } else {
        client->protocolState = kProtocolAwaitingAnswer;
        client->SendWebSocket(reinterpret_cast<const uint8_t*>(kNetGreeting), kNetGreetingSize, false, false);
    }
    // Frames the client sent right behind its request came in the same read.
    if (used < static_cast<size_t>(length)) client->DispatchWebSocketBytes(this, bytes + used, bytes + length);
}
