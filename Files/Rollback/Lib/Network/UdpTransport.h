// Under the rollback traffic: one non-blocking UDP socket per session, the transport that owns
// it, counts its traffic and sorts every datagram into a peer message or a relay message, the
// poll loop through which a session services its endpoints once per call, and the user token
// the relay protocol sends. Nothing here runs on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class HostNet;
struct RelayMsg;

// An IPv4 address (network byte order, as the session's records keep it) and a port.
struct RollbackAddress {
    uint32_t ip = 0;
    uint16_t port = 0;

    bool operator==(const RollbackAddress& other) const { return ip == other.ip && port == other.port; }
    bool operator!=(const RollbackAddress& other) const { return !(*this == other); }
    // "a.b.c.d" for log lines.
    std::string Text() const;
};

// Everything that wants service on each poll.
class LoopSink {
public:
    virtual ~LoopSink() = default;
    // False when the sink is finished.
    virtual bool OnPoll() { return true; }
};

class PollLoop {
public:
    // Appends the sink (a sink already there is not added twice).
    void Register(LoopSink* sink);
    void Unregister(LoopSink* sink);
    // Calls every sink in order, even after one said it was finished; true when one did.
    bool Service();

private:
    std::vector<LoopSink*> m_sinks;
};

// One datagram socket. The base answers nothing; the system's is below.
class UdpSocketBase {
public:
    virtual ~UdpSocketBase() = default;
    virtual void SendTo(const uint8_t* bytes, size_t length, int flags, const RollbackAddress& to) = 0;
    // The datagram's length, or -1 when nothing waits or the receive failed. A datagram longer
    // than the capacity is dropped, not cut.
    virtual int ReceiveFrom(uint8_t* buffer, RollbackAddress* from, size_t capacity) = 0;
    // The bound port; 0 when unknown.
    virtual uint16_t LocalPort() const { return 0; }
};

// The system's socket through Host/Net: bound to any local address and the port (0: the
// system's choice), non-blocking. One that could not be bound stays without a handle: its sends
// fail and are logged, and it receives nothing.
class UdpSocket final : public UdpSocketBase {
public:
    UdpSocket(HostNet& net, uint16_t localPort);
    ~UdpSocket() override;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    void SendTo(const uint8_t* bytes, size_t length, int flags, const RollbackAddress& to) override;
    int ReceiveFrom(uint8_t* buffer, RollbackAddress* from, size_t capacity) override;
    bool Valid() const { return m_handle != -1; }
    uint16_t LocalPort() const override { return m_localPort; }

private:
    HostNet& m_net;
    int m_handle = -1;
    uint16_t m_localPort = 0;
};

// The session's side of the transport.
class UdpTransportCallbacks {
public:
    virtual ~UdpTransportCallbacks() = default;
    virtual void OnPeerMessage(const RollbackAddress& from, const uint8_t* message, size_t length) = 0;
    virtual void OnRelayMessage(const RollbackAddress& from, const RelayMsg& message, size_t length) = 0;
};

constexpr size_t kUdpReceiveBuffer = 1200;

class UdpTransport final : public LoopSink {
public:
    UdpTransport() = default;
    ~UdpTransport() override;
    UdpTransport(const UdpTransport&) = delete;
    UdpTransport& operator=(const UdpTransport&) = delete;

    // Creates the socket on the port and joins the poll loop.
    void Open(HostNet& net, uint16_t localPort, PollLoop* loop, UdpTransportCallbacks* callbacks);
    // The same over a socket that the caller made.
    void Open(std::unique_ptr<UdpSocketBase> socket, PollLoop* loop, UdpTransportCallbacks* callbacks);
    void SendTo(const uint8_t* bytes, size_t length, int flags, const RollbackAddress& to);
    // Receives every waiting datagram and hands each to the callbacks.
    bool OnPoll() override;

    uint16_t LocalPort() const;
    uint32_t PacketsSent() const { return m_packetsSent; }
    uint32_t PacketsReceived() const { return m_packetsReceived; }
    uint32_t BytesSent() const { return m_bytesSent; }
    uint32_t BytesReceived() const { return m_bytesReceived; }

private:
    std::unique_ptr<UdpSocketBase> m_socket;
    UdpTransportCallbacks* m_callbacks = nullptr;
    PollLoop* m_loop = nullptr;
    uint32_t m_packetsSent = 0;
    uint32_t m_packetsReceived = 0;
    uint32_t m_bytesSent = 0;
    uint32_t m_bytesReceived = 0;
};

struct UserToken {
    uint8_t bytes[16] = {};
    bool valid = false;
};

// A UUID text ("^[A-Fa-f0-9-]{36}$" with exactly 32 hexadecimal digits) as its 16 bytes in text
// order; an invalid token, with the reason on the standard output, otherwise.
UserToken ParseUserToken(const char* text);
