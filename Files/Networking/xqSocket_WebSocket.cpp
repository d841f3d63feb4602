// The WebSocket side of sockets and servers. Until the WebSocket client and frame codec are
// part of the runner, every WebSocket connection fails as a failed connect does, with a log line,
// and WebSocket servers are refused.
#include "Files/Base/Console.h"
#include "Files/Networking/Networking_WebSocket.h"
#include "Files/Networking/xqServer.h"
#include "Files/Networking/xqSocket.h"

struct WebSocketState {};

void WebSocketStateDelete::operator()(WebSocketState* state) const { delete state; }

bool Network_WebSocketServersAvailable() { return false; }

int xqSocket::StartWebSocket(const char* address, int32_t) {
    MainLogConsole.Output("Socket(%d): WebSocket connections are not available, cannot connect to %s\n", id,
                          address != nullptr ? address : "");
    return -1;
}

void xqSocket::StopWebSocket() { ws.reset(); }

int xqSocket::PollWebSocket() { return 2; }

int xqSocket::WaitWebSocket(int32_t) { return 2; }

bool xqSocket::HasWebSocketClient() const { return false; }

bool xqSocket::ReceiveWebSocketMessages(xqServer*) { return false; }

int xqSocket::ReadWebSocketExact(uint8_t*, int32_t) { return 0; }

int xqSocket::SendWebSocket(const uint8_t*, int32_t, bool, bool) { return -1; }

bool xqSocket::DecodeWebSocketFrames(const uint8_t*& position, const uint8_t*& end, const uint8_t** message,
                                     int32_t* length, bool* isText) {
    if (end <= position) return false;
    *message = position;
    *length = static_cast<int32_t>(end - position);
    *isText = false;
    position = end;
    return true;
}

void xqServer::WebSocketUpgrade(xqSocket* client, const uint8_t*, int32_t) {
    MainLogConsole.Output("Socket(%d): WS handshake failed (%s).\n", client->id, "WebSocket servers are not available");
    client->RequestClose(NetCloseReason::Refused);
}
