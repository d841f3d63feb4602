// The byte stream under a WebSocket client: TCP to a host and port, with TLS for secure
// addresses. It carries bytes only; the WebSocket protocol itself lives with the runner's
// networking code. Everything here is driven by one worker thread per connection: each call
// returns at once or waits in the system's poll together with a wake-up that any thread may
// raise, so the connection's owner can always stop its worker promptly. TLS always verifies
// the server's certificate chain and that the certificate names the host that was asked for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A wake-up for a worker that waits in HostWebSocket_Connect or HostWebSocketStream::Wait.
class HostWebSocketWake {
public:
    HostWebSocketWake();
    ~HostWebSocketWake();
    HostWebSocketWake(const HostWebSocketWake&) = delete;
    HostWebSocketWake& operator=(const HostWebSocketWake&) = delete;

    bool Valid() const { return m_handle >= 0; }
    // Any thread: the next wait (or the current one) returns woken.
    void Raise();
    int Handle() const { return m_handle; }

private:
    int m_handle;
};

struct HostWebSocketAddress {
    uint8_t bytes[128] = {};
    uint32_t length = 0;
};

// The addresses of host:port, in the resolver's order. Blocks for as long as the system's
// resolver takes; false (with why) when the name does not resolve.
bool HostWebSocket_Resolve(const std::string& host, uint16_t port, std::vector<HostWebSocketAddress>* out,
                           std::string* why);

struct HostWebSocketTls {
    bool on = false;
    // The name the certificate must carry (a DNS name, or an IP address in text form).
    std::string host;
    // Empty: the system's trusted certificates. Otherwise the PEM file of the only certificates
    // trusted; tests name the authority they made.
    std::string trustedCaFile;
};

enum class HostWebSocketFailure { kNone, kConnect, kTimeout, kTls, kCancelled };

class HostWebSocketStream {
public:
    static constexpr long kClosed = -1;  // the peer ended the stream
    static constexpr long kFailed = -2;  // the stream broke; Error() says how
    enum class Ready { kReady, kWoken, kTimedOut, kFailed };

    virtual ~HostWebSocketStream() = default;
    // Bytes read (0 when none are there yet), or kClosed or kFailed. Never blocks.
    virtual long Read(void* into, size_t size) = 0;
    // Bytes taken (0 when none can be taken yet; call again with the same bytes), or kFailed.
    virtual long Write(const void* bytes, size_t size) = 0;
    // Waits until a Read (when read) or a Write (when write) may make progress, the wake-up is
    // raised (which it clears), or timeoutMs pass (a negative time waits without limit).
    virtual Ready Wait(bool read, bool write, int timeoutMs) = 0;
    // Ends the stream: a TLS close notice when it can go at once, then the end of the connection.
    virtual void Close() = 0;
    virtual const std::string& Error() const = 0;
};

// Connects to the first of the addresses that accepts within the time, then makes the TLS
// session when asked. Returns early with kCancelled when the wake-up is raised while cancel is
// set. Null on failure, with the failure and why set. The calling thread is the stream's
// worker from then on: writes to a connection the peer has closed report kFailed on it rather
// than raising SIGPIPE, which stays blocked on that thread.
std::unique_ptr<HostWebSocketStream> HostWebSocket_Connect(const std::vector<HostWebSocketAddress>& addresses,
                                                           const HostWebSocketTls& tls, HostWebSocketWake& wake,
                                                           const std::atomic<bool>& cancel, int timeoutMs,
                                                           HostWebSocketFailure* failure, std::string* why);

// Cryptographically strong random bytes (the upgrade's key, the masks of frames).
bool HostWebSocket_RandomBytes(void* out, size_t length);
