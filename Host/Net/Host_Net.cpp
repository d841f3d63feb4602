/*
 * Implements the HostNet calls on Linux sockets. Its sockets are all IPv6 ones, and addresses pass
 * through ToSystem on the way in and FromSystem on the way out, so IPv4 peers travel in mapped
 * form. Most calls return zero or a count on success and a negated errno on failure; Resolve and
 * PendingError have codes of their own. A netlink socket, separate from the others, tells when
 * network interfaces change. Callers reach the system object through Host_Net unless another
 * implementation is installed.
 */
#include "Host/Net/Host_Net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

// Has to run directly after the failing call, before anything else can overwrite errno.
int Failed() { return -errno; }

sockaddr_in6 ToSystem(const NetAddress& a) {
    sockaddr_in6 s{};
    s.sin6_family = AF_INET6;
    s.sin6_port = htons(a.port);
    s.sin6_flowinfo = htonl(a.flow);
    if (a.family == NetAddress::kIPv4) {
        // Dual-stack sockets reach IPv4 peers through their mapped addresses.
        s.sin6_addr.s6_addr[10] = 0xFF;
        s.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&s.sin6_addr.s6_addr[12], a.bytes, 4);
    } else {
        std::memcpy(&s.sin6_addr, a.bytes, 16);
        s.sin6_scope_id = a.scope;
    }
    return s;
}

// Copies into a typed struct instead of casting the pointer, which avoids alignment and aliasing
// trouble. A mapped IPv4 peer arrives as AF_INET6 and stays kIPv6 here; kIPv4 results come from
// AF_INET entries, as in Resolve and Interfaces. A null pointer or another family leaves the
// address as constructed, which those two skip as kNone.
NetAddress FromSystem(const sockaddr* s) {
    NetAddress a;
    if (s == nullptr) return a;
    if (s->sa_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, s, sizeof v4);
        a.family = NetAddress::kIPv4;
        a.port = ntohs(v4.sin_port);
        std::memcpy(a.bytes, &v4.sin_addr, 4);
    } else if (s->sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, s, sizeof v6);
        a.family = NetAddress::kIPv6;
        a.port = ntohs(v6.sin6_port);
        a.flow = ntohl(v6.sin6_flowinfo);
        std::memcpy(a.bytes, &v6.sin6_addr, 16);
        a.scope = v6.sin6_scope_id;
    }
    return a;
}

int SetInt(int handle, int level, int name, int value) {
    return setsockopt(handle, level, name, &value, sizeof value) == 0 ? 0 : Failed();
}

// Splits the time into seconds and microseconds: 1500 gives 1 s and 500000 us. Zero means no
// timeout to the system.
int SetMillis(int handle, int name, int millis) {
    timeval t{};
    t.tv_sec = millis / 1000;
    t.tv_usec = (millis % 1000) * 1000;
    return setsockopt(handle, SOL_SOCKET, name, &t, sizeof t) == 0 ? 0 : Failed();
}

class SystemNet final : public HostNet {
public:
    ~SystemNet() override {
        if (m_watch >= 0) close(m_watch);
    }

    int Open(NetSocketKind kind) override {
        const int type = kind == NetSocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
        const int protocol = kind == NetSocketKind::Stream ? 0 : IPPROTO_UDP;
        // Close-on-exec keeps programs started later from inheriting the socket.
        const int handle = socket(AF_INET6, type | SOCK_CLOEXEC, protocol);
        return handle >= 0 ? handle : Failed();
    }

    void Close(int handle) override {
        if (handle >= 0) close(handle);
    }

    int SetOption(int handle, NetOption option, int value) override {
        switch (option) {
        case NetOption::NoDelay: return SetInt(handle, IPPROTO_TCP, TCP_NODELAY, value);
        // Lingering with a time of zero makes close drop unsent data and reset the connection
        // instead of ending it in the normal way.
        case NetOption::LingerReset: {
            linger l{};
            l.l_onoff = value != 0 ? 1 : 0;
            l.l_linger = 0;
            return setsockopt(handle, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : Failed();
        }
        case NetOption::ReuseAddress: return SetInt(handle, SOL_SOCKET, SO_REUSEADDR, value);
        case NetOption::Broadcast: return SetInt(handle, SOL_SOCKET, SO_BROADCAST, value);
        case NetOption::V6Only: return SetInt(handle, IPPROTO_IPV6, IPV6_V6ONLY, value);
        case NetOption::ReceiveTimeoutMs: return SetMillis(handle, SO_RCVTIMEO, value);
        case NetOption::SendTimeoutMs: return SetMillis(handle, SO_SNDTIMEO, value);
        }
        return -EINVAL;
    }

    int SetBlocking(int handle, bool blocking) override {
        // The present flags are read first so that only O_NONBLOCK changes.
        const int flags = fcntl(handle, F_GETFL, 0);
        if (flags < 0) return Failed();
        const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
        return fcntl(handle, F_SETFL, wanted) == 0 ? 0 : Failed();
    }

    // The group is copied as 16 raw bytes without going through ToSystem, so it has to be a
    // complete IPv6 address. Interface index 0 leaves the choice to the system.
    int JoinGroup(int handle, const NetAddress& group, uint32_t interfaceIndex, bool join) override {
        ipv6_mreq request{};
        std::memcpy(&request.ipv6mr_multiaddr, group.bytes, 16);
        request.ipv6mr_interface = interfaceIndex;
        const int name = join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP;
        return setsockopt(handle, IPPROTO_IPV6, name, &request, sizeof request) == 0 ? 0 : Failed();
    }

    int Bind(int handle, const NetAddress& address) override {
        const sockaddr_in6 s = ToSystem(address);
        return bind(handle, reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0 ? 0 : Failed();
    }

    int Listen(int handle, int backlog) override { return listen(handle, backlog) == 0 ? 0 : Failed(); }

    int Accept(int handle, NetAddress* peer) override {
        sockaddr_storage s{};
        socklen_t length = sizeof s;
        // Accepted sockets are non-blocking from the start, unlike those from Open, which block
        // until SetBlocking changes them.
        const int accepted = accept4(handle, reinterpret_cast<sockaddr*>(&s), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0) return Failed();
        if (peer != nullptr) *peer = FromSystem(reinterpret_cast<const sockaddr*>(&s));
        return accepted;
    }

    // On a non-blocking socket the usual first answer is -EINPROGRESS. The outcome is known once
    // Poll reports the handle writable or failed, and PendingError then gives it.
    int Connect(int handle, const NetAddress& address) override {
        const sockaddr_in6 s = ToSystem(address);
        return connect(handle, reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0 ? 0 : Failed();
    }

    int64_t Send(int handle, const void* bytes, size_t count) override {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process; with it the caller gets -EPIPE. A stream may take fewer
        // bytes than count.
        const ssize_t n = send(handle, bytes, count, MSG_NOSIGNAL);
        return n >= 0 ? n : Failed();
    }

    int64_t SendTo(int handle, const void* bytes, size_t count, const NetAddress& to) override {
        const sockaddr_in6 s = ToSystem(to);
        const ssize_t n = sendto(handle, bytes, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s), sizeof s);
        return n >= 0 ? n : Failed();
    }

    // Does not wait, even on a blocking socket: with nothing queued the answer is -EAGAIN. On a
    // stream, 0 for a non-zero count means the peer has finished sending. Only an interrupted call
    // is repeated.
    int64_t Receive(int handle, void* bytes, size_t count) override {
        for (;;) {
            const ssize_t n = recv(handle, bytes, count, MSG_DONTWAIT);
            if (n >= 0) return n;
            if (errno != EINTR) return Failed();
        }
    }

    int64_t ReceiveFrom(int handle, void* bytes, size_t count, NetAddress* from) override {
        sockaddr_storage s{};
        for (;;) {
            // recvfrom overwrites the length, so it is set anew for each try.
            socklen_t length = sizeof s;
            const ssize_t n = recvfrom(handle, bytes, count, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&s), &length);
            if (n >= 0) {
                if (from != nullptr) *from = FromSystem(reinterpret_cast<const sockaddr*>(&s));
                return n;
            }
            if (errno != EINTR) return Failed();
        }
    }

    int Available(int handle) override {
        int waiting = 0;
        return ioctl(handle, FIONREAD, &waiting) == 0 ? waiting : Failed();
    }

    // A positive result is the socket's own error and a negative one means the query failed.
    // Reading SO_ERROR also clears it, so a second call normally gives 0.
    int PendingError(int handle) override {
        int error = 0;
        socklen_t length = sizeof error;
        return getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : Failed();
    }

    int PeerAddress(int handle, NetAddress* peer) override {
        sockaddr_storage s{};
        socklen_t length = sizeof s;
        if (getpeername(handle, reinterpret_cast<sockaddr*>(&s), &length) != 0) return Failed();
        *peer = FromSystem(reinterpret_cast<const sockaddr*>(&s));
        return 0;
    }

    int LocalAddress(int handle, NetAddress* local) override {
        sockaddr_storage s{};
        socklen_t length = sizeof s;
        if (getsockname(handle, reinterpret_cast<sockaddr*>(&s), &length) != 0) return Failed();
        *local = FromSystem(reinterpret_cast<const sockaddr*>(&s));
        return 0;
    }

    // Returns how many entries have something to report, 0 on timeout. The result flags of all
    // entries are rewritten from revents, also when nothing is ready.
    int Poll(NetPollEntry* entries, size_t count, int timeoutMs) override {
        std::vector<pollfd> fds(count);
        for (size_t i = 0; i < count; ++i) {
            fds[i].fd = entries[i].handle;
            fds[i].events = static_cast<short>((entries[i].wantRead ? POLLIN | POLLRDHUP : 0) | (entries[i].wantWrite ? POLLOUT : 0));
        }
        int ready;
        do {
            ready = poll(fds.data(), fds.size(), timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return Failed();
        for (size_t i = 0; i < count; ++i) {
            // Errors and hang-ups count as readable so that a waiting reader wakes and learns the
            // cause from its next receive. The system reports POLLERR, POLLHUP and POLLNVAL
            // without being asked. A peer that only stops sending gives POLLRDHUP: readable and
            // hungUp, but not failed.
            entries[i].readable = (fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
            entries[i].writable = (fds[i].revents & POLLOUT) != 0;
            entries[i].failed = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            entries[i].hungUp = (fds[i].revents & (POLLRDHUP | POLLHUP)) != 0;
        }
        return ready;
    }

    // Failure gives getaddrinfo's own code, which is not an errno value. Addresses are appended,
    // so earlier contents of results stay.
    int Resolve(const char* host, bool configured, std::vector<NetAddress>* results) override {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;  // one entry per address rather than one per socket type
        // AI_ADDRCONFIG leaves out address families for which this machine has no configured
        // address.
        if (configured) hints.ai_flags = AI_ALL | AI_ADDRCONFIG;
        addrinfo* list = nullptr;
        const int code = getaddrinfo(host, nullptr, &hints, &list);
        if (code != 0) return code;
        for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
            const NetAddress address = FromSystem(a->ai_addr);
            if (address.family != NetAddress::kNone) results->push_back(address);
        }
        freeaddrinfo(list);
        return 0;
    }

    // With a usable buffer the text is terminated even on failure, where it becomes empty. A
    // buffer too small for the address counts as failure; 46 bytes hold any IPv6 text.
    bool AddressText(const NetAddress& address, char* text, size_t size) override {
        if (text == nullptr || size == 0) return false;
        const int family = address.family == NetAddress::kIPv4 ? AF_INET : address.family == NetAddress::kIPv6 ? AF_INET6 : -1;
        if (family < 0 || inet_ntop(family, address.bytes, text, static_cast<socklen_t>(size)) == nullptr) {
            text[0] = '\0';
            return false;
        }
        return true;
    }

    int HostName(std::string* name) override {
        char text[256];
        if (gethostname(text, sizeof text) != 0) return Failed();
        // A name cut to fit may come back without its terminator.
        text[sizeof text - 1] = '\0';
        *name = text;
        return 0;
    }

    // Gives one entry per address, so an interface with several addresses appears several times
    // under the same index.
    int Interfaces(std::vector<NetInterfaceAddress>* list) override {
        ifaddrs* all = nullptr;
        if (getifaddrs(&all) != 0) return Failed();
        for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr) continue;
            NetInterfaceAddress entry;
            entry.address = FromSystem(i->ifa_addr);
            // Link-layer entries and other families that FromSystem does not translate end here.
            if (entry.address.family == NetAddress::kNone) continue;
            entry.index = if_nametoindex(i->ifa_name);
            entry.up = (i->ifa_flags & IFF_UP) != 0;
            entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
            list->push_back(entry);
        }
        freeifaddrs(all);
        return 0;
    }

    int WatchInterfaces() override {
        std::lock_guard<std::mutex> hold(m_watchLock);
        if (m_watch >= 0) return 0;
        const int handle = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (handle < 0) return Failed();
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // Subscribes to link changes and to IPv6 address changes.
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV6_IFADDR;
        if (bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            const int error = Failed();
            close(handle);
            return error;
        }
        // Stored only after bind succeeded, so a failed attempt leaves m_watch at -1 and the next
        // call can try again.
        m_watch = handle;
        return 0;
    }

    // Empties the queue, so a burst of messages counts as one change. The contents are not parsed,
    // and a message cut to the scratch buffer still counts. The loop normally ends with EAGAIN
    // once nothing is left.
    bool TakeInterfaceChange() override {
        std::lock_guard<std::mutex> hold(m_watchLock);
        if (m_watch < 0) return false;
        bool changed = false;
        char scratch[8192];
        for (;;) {
            const ssize_t n = recv(m_watch, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n > 0) {
                changed = true;
                continue;
            }
            // A full queue lost messages: something changed.
            if (n < 0 && errno == ENOBUFS) {
                changed = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        return changed;
    }

private:
    // Guards m_watch, so two threads cannot both open a watch socket or read it while it is being
    // set up.
    std::mutex m_watchLock;
    int m_watch = -1;
};

// Built on first use; the language makes that construction happen once even when threads race for
// it.
SystemNet& System() {
    static SystemNet net;
    return net;
}

// The release store in Host_Net_Install pairs with the acquire load in Host_Net: a thread that
// sees the pointer also sees the object as it was before installation. It is not owned and has to
// outlive its use.
std::atomic<HostNet*> g_installed{nullptr};

}  // namespace

HostNet& Host_Net() {
    HostNet* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : System();
}

void Host_Net_Install(HostNet* net) { g_installed.store(net, std::memory_order_release); }

// Ignores an installed implementation, so one that wraps the system can forward calls here without
// reaching itself again.
HostNet& Host_Net_System() { return System(); }
