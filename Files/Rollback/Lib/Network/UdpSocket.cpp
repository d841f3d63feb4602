/*
 * Carries datagrams between the transport and the host's sockets, converting addresses on the way.
 * The constructor opens, configures and binds the socket and stores the handle only at the very
 * end; until then it stays -1, the value that sending, receiving and the destructor test for. Host
 * calls report failure as a negative error number. Receiving skips datagrams it cannot use and
 * returns -1 once nothing waits or the receive fails, which ends the transport's poll.
 */
#include <cerrno>
#include <cstring>

#include "Files/Rollback/Lib/Network/UdpTransport.h"
#include "Files/Rollback/Lib/RollbackSupport.h"
#include "Host/Net/Host_Net.h"

namespace {

NetAddress ToNet(const RollbackAddress& address) {
    NetAddress net;
    net.family = NetAddress::kIPv4;
    net.port = address.port;
    std::memcpy(net.bytes, &address.ip, 4);
    return net;
}

// The sender as an IPv4 address: plain, or mapped into IPv6 by the dual-stack socket. False for
// a sender that has no IPv4 address, which this protocol cannot answer.
bool FromNet(const NetAddress& net, RollbackAddress* address) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const uint8_t* v4 = nullptr;
    if (net.family == NetAddress::kIPv4) v4 = net.bytes;
    else if (net.family == NetAddress::kIPv6 && std::memcmp(net.bytes, kMapped, sizeof kMapped) == 0) v4 = net.bytes + 12;
    if (v4 == nullptr) return false;
    std::memcpy(&address->ip, v4, 4);
    address->port = net.port;
    return true;
}

}  // namespace

UdpSocket::UdpSocket(HostNet& net, uint16_t localPort) : m_net(net) {
    int handle = net.Open(NetSocketKind::Datagram);
    if (handle < 0) {
        Rollback_Log("UDP could not bind to port %d.\n", localPort);
        return;
    }
    // IPv4 peers reach the socket through mapped addresses. No SO_REUSEADDR: another process
    // must not be able to bind the same port and read the session's datagrams.
    net.SetOption(handle, NetOption::V6Only, 0);
    // The transport keeps receiving until nothing waits; on a blocking socket that last receive
    // would stall the game loop.
    net.SetBlocking(handle, false);
    NetAddress any;
    any.family = NetAddress::kIPv6;
    any.port = localPort;
    if (net.Bind(handle, any) != 0) {
        net.Close(handle);
        Rollback_Log("UDP could not bind to port %d.\n", localPort);
        return;
    }
    NetAddress bound;
    // With localPort 0 the system picks the port, so the real number has to be read back for
    // LocalPort().
    if (net.LocalAddress(handle, &bound) != 0) {
        net.Close(handle);
        Rollback_Log("UDP failed to get sockname\n");
        return;
    }
    m_handle = handle;
    m_localPort = bound.port;
    Rollback_Log("UDP bound to port %d.\n", m_localPort);
}

UdpSocket::~UdpSocket() {
    if (m_handle != -1) m_net.Close(m_handle);
    m_handle = -1;
}

void UdpSocket::SendTo(const uint8_t* bytes, size_t length, int flags, const RollbackAddress& to) {
    // Without a handle this value stands, so the send is logged as failed and nothing reaches the
    // host.
    int64_t result = -EBADF;
    if (m_handle != -1) result = m_net.SendTo(m_handle, bytes, length, ToNet(to));
    if (result < 0) Rollback_Log("unknown error in sendto (erro: %d  wsaerr: %d).\n", -1, static_cast<int>(-result));
    Rollback_Log("sent packet length %d to %s:%d (ret:%d).\n", static_cast<int>(length), to.Text().c_str(), to.port,
                 static_cast<int>(result < 0 ? -1 : result));
}

int UdpSocket::ReceiveFrom(uint8_t* buffer, RollbackAddress* from, size_t capacity) {
    if (m_handle == -1) return -1;
    // One byte more than the capacity tells a datagram that would not fit from one that fills it.
    uint8_t bytes[kUdpReceiveBuffer + 1];
    size_t room = capacity < kUdpReceiveBuffer ? capacity : kUdpReceiveBuffer;
    for (;;) {
        NetAddress sender;
        int64_t length = m_net.ReceiveFrom(m_handle, bytes, room + 1, &sender);
        if (length < 0) {
            int error = static_cast<int>(-length);
            if (error != EAGAIN && error != EWOULDBLOCK) {
                Rollback_Log("recvfrom WSAGetLastError returned %d (%x).\n", error, static_cast<unsigned>(error));
            }
            return -1;
        }
        // With room 1200 up to 1201 bytes are read: a length of 1200 is kept, 1201 means the
        // datagram was too long.
        if (static_cast<size_t>(length) > room) {
            Rollback_Log("recvfrom dropped a datagram longer than %d bytes.\n", static_cast<int>(room));
            // Goes on to the next datagram; returning -1 here would end the caller's poll with
            // others still waiting.
            continue;
        }
        if (!FromNet(sender, from)) {
            Rollback_Log("recvfrom dropped a datagram from an address without IPv4.\n");
            continue;
        }
        std::memcpy(buffer, bytes, static_cast<size_t>(length));
        Rollback_Log("recvfrom returned (len:%d  from:%s:%d).\n", static_cast<int>(length), from->Text().c_str(),
                     from->port);
        return static_cast<int>(length);
    }
}

void UdpTransport::Open(HostNet& net, uint16_t localPort, PollLoop* loop, UdpTransportCallbacks* callbacks) {
    Open(std::make_unique<UdpSocket>(net, localPort), loop, callbacks);
}
