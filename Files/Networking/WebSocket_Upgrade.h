// The HTTP upgrade that opens a WebSocket connection (RFC 6455), both ways: a server's reading
// of the client's request and its 101 answer, and a client's request and its reading of the
// answer. Pure work on bytes: no socket.
//
// A request or an answer may arrive across several reads; its bytes are kept until the blank
// line that ends it, up to kWebSocketMaxHeadBytes. Header names and the "websocket" and
// "Upgrade" tokens are compared without regard to case, and values without the blanks around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IConsole;

// The longest request or answer head taken from a peer.
constexpr size_t kWebSocketMaxHeadBytes = 8192;

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key: the Base64 text of the SHA-1 digest of
// the key followed by the protocol's fixed GUID.
std::string WebSocket_AcceptValue(std::string_view key);

// A server's view of one client's upgrade request.
class WebSocketUpgradeRequest {
public:
    enum class Status { kIncomplete, kComplete, kFailed };

    // Takes the bytes of one read. On kComplete, *used tells how many of them belonged to the
    // request (any after it are the client's first frames). Once complete or failed, further
    // bytes change nothing.
    Status Add(const uint8_t* bytes, size_t length, size_t* used);

    Status State() const { return m_status; }
    // Why the upgrade failed, as the log line quotes it.
    const char* Reason() const { return m_reason; }
    // The failure was that the bytes are not an HTTP request: the log then shows them.
    bool NotHttp() const { return m_notHttp; }
    // The request so far (the whole head once complete).
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    // The value for the answer, once complete.
    const std::string& Accept() const { return m_accept; }

private:
    Status Fail(const char* reason);
    Status Check();

    std::vector<uint8_t> m_bytes;
    Status m_status = Status::kIncomplete;
    const char* m_reason = "";
    bool m_notHttp = false;
    std::string m_accept;
};

// The log lines of a failed upgrade: "Socket(%d): WS handshake failed (%s).\n", and for bytes
// that are not an HTTP request, "Request data:" with every byte.
void WebSocketUpgrade_LogFailure(IConsole& log, int32_t id, const WebSocketUpgradeRequest& request);

// The server's 101 answer, byte for byte.
std::string WebSocketUpgrade_Answer(const std::string& accept);

// A client's upgrade request. `host` is the Host header's value (with ":port" when the port is
// not the scheme's own); `key` the Base64 text of 16 random bytes; `protocol` null or the
// sub-protocol to ask for. Spaces and bytes above 0x7E in the path are percent-encoded.
std::string WebSocketUpgrade_ClientRequest(std::string_view host, std::string_view path, std::string_view key,
                                           const char* protocol);

// What a client needs of the server's answer.
struct WebSocketAnswerHead {
    int32_t status = 0;
    bool upgradeIsWebSocket = false;    // Upgrade: websocket
    bool connectionHasUpgrade = false;  // Connection: ... Upgrade ...
    std::string accept;                 // Sec-WebSocket-Accept
    int64_t contentLength = -1;         // -1 when not sent
    size_t size = 0;                    // bytes of the head, its blank line included
};

enum class WebSocketHeadStatus { kIncomplete, kComplete, kMalformed };

// Reads the head of a server's answer from the bytes received so far. kMalformed: the bytes do
// not start with an HTTP status line, or no blank line came within kWebSocketMaxHeadBytes.
WebSocketHeadStatus WebSocket_ReadAnswerHead(const uint8_t* bytes, size_t length, WebSocketAnswerHead* head);
