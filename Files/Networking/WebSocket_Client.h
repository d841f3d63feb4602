// The client side of ws:// and wss:// sockets: the parsing of their addresses and the client
// connection, which performs the upgrade and then carries whole messages both ways.
//
// Each client has one worker thread that connects, upgrades and then moves frames between the
// byte stream (Host/WebSocket) and two queues; the socket's owner, on the main thread, only
// asks for the state, queues messages to send and takes messages received, and never blocks
// except in WaitConnect. Messages from the server are outside input: a frame or message over
// the limit, an unknown opcode or a broken stream closes the connection with a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Files/Networking/WebSocket_Frame.h"

class IConsole;

struct WebSocketURL {
    int32_t scheme = 0;  // 0 ws, 1 wss
    std::string host;
    uint16_t port = 80;
    std::string path = "/";  // always starts with '/'; a query is part of it
};

constexpr int32_t kWebSocketSchemeWs = 0;
constexpr int32_t kWebSocketSchemeWss = 1;

// The address parsed, or nothing (with *error, when given, set to "Invalid WebSocket URL '...'").
// Text without a scheme takes the default scheme; control characters make an address invalid.
std::optional<WebSocketURL> WebSocketURL_Parse(std::string_view text, int32_t defaultScheme,
                                               std::string* error = nullptr);
// "ws://" or "wss://", the host, ":port" when it is not the scheme's own (80, 443), the path.
std::string WebSocketURL_ToString(const WebSocketURL& url);

// A client connection as the socket sees it.
class IWebSocketClient {
public:
    virtual ~IWebSocketClient() = default;
    // 1 connected, 2 failed, 0 not yet. Once connected it stays 1; IsClosed tells of the end.
    virtual int PollConnect() = 0;
    // As PollConnect, waiting at most the time for an answer other than 0 (a negative time
    // waits without limit).
    virtual int WaitConnect(int milliseconds) = 0;
    // Queues one message; false (nothing queued) when not connected or already closed.
    virtual bool Send(const void* bytes, size_t length, bool text) = 0;
    // The next whole message received; the bytes stay valid until the next call. False when none.
    virtual bool Receive(const uint8_t** bytes, size_t* length, bool* text) = 0;
    // The connection has ended after the upgrade (closed by the server or broken) and every
    // message received before its end has been taken.
    virtual bool IsClosed() = 0;
};

struct WebSocketClientOptions {
    IConsole* log = nullptr;  // null: the main log
    // The whole of connecting, TLS and the upgrade's answer must happen within this time.
    int connectTimeoutMs = 60000;
    size_t maxMessageBytes = kWebSocketMaxMessageBytes;
    // Received messages not yet taken, in bytes, beyond which the client stops reading (the
    // server then waits); and queued messages to send, beyond which Send refuses.
    size_t maxReceivedBytes = size_t{64} << 20;
    size_t maxQueuedBytes = size_t{64} << 20;
    // For tests: the PEM file of the only authority trusted for wss, instead of the system's.
    std::string trustedCaFile;
};

class WebSocketClient final : public IWebSocketClient {
public:
    // Starts connecting at once. `protocol`: null, or the sub-protocol to ask the server for.
    WebSocketClient(int32_t id, const WebSocketURL& url, const char* protocol,
                    const WebSocketClientOptions& options = {});
    // Closes the connection (a close frame when it can go at once) and stops the worker.
    ~WebSocketClient() override;
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    int PollConnect() override;
    int WaitConnect(int milliseconds) override;
    bool Send(const void* bytes, size_t length, bool text) override;
    bool Receive(const uint8_t** bytes, size_t* length, bool* text) override;
    bool IsClosed() override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
};
