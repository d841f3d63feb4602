// Sockets, name resolution and the machine's network interfaces: every call the runner's
// networking makes of the system. Sockets are named by handles (the system's descriptors); the
// calls answer 0 or a count on success and the negated system error number (-errno) on failure,
// so that no caller reads a per-thread error after the fact. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A socket address. The runner speaks IPv6 with IPv4 peers written as IPv4-mapped addresses;
// only the resolver and the interface list hand out plain IPv4 addresses.
struct NetAddress {
    enum Family : uint8_t { kNone = 0, kIPv4 = 4, kIPv6 = 6 };
    uint8_t family = kNone;
    uint16_t port = 0;        // host byte order
    uint8_t bytes[16] = {};   // IPv4: the first four
    uint32_t scope = 0;       // IPv6: the interface index of a link-local address
    uint32_t flow = 0;
};

enum class NetSocketKind : uint8_t { Stream, Datagram };

// Socket options; each takes one integer value.
enum class NetOption : uint8_t {
    NoDelay,           // TCP_NODELAY on (1) or off (0)
    LingerReset,       // 1: linger on with 0 seconds (close resets); 0: linger off
    ReuseAddress,      // SO_REUSEADDR
    Broadcast,         // SO_BROADCAST
    V6Only,            // IPV6_V6ONLY
    ReceiveTimeoutMs,  // SO_RCVTIMEO in milliseconds
    SendTimeoutMs,     // SO_SNDTIMEO in milliseconds
};

struct NetPollEntry {
    int handle = -1;
    bool wantRead = false;
    bool wantWrite = false;
    // Answers.
    bool readable = false;
    bool writable = false;
    bool failed = false;  // an error or a hang-up is pending
    bool hungUp = false;  // the peer will send nothing more
};

struct NetInterfaceAddress {
    uint32_t index = 0;  // the interface index
    NetAddress address;
    bool up = false;
    bool loopback = false;
};

class HostNet {
public:
    virtual ~HostNet() = default;

    // A new IPv6 socket (close-on-exec), blocking until SetBlocking says otherwise.
    virtual int Open(NetSocketKind kind) = 0;
    virtual void Close(int handle) = 0;
    virtual int SetOption(int handle, NetOption option, int value) = 0;
    virtual int SetBlocking(int handle, bool blocking) = 0;
    // Joins (or leaves) the IPv6 group on the interface.
    virtual int JoinGroup(int handle, const NetAddress& group, uint32_t interfaceIndex, bool join) = 0;
    virtual int Bind(int handle, const NetAddress& address) = 0;
    virtual int Listen(int handle, int backlog) = 0;
    // The accepted connection's handle, non-blocking, with its peer's address.
    virtual int Accept(int handle, NetAddress* peer) = 0;
    // 0 when connected, -EINPROGRESS when a non-blocking connect goes on.
    virtual int Connect(int handle, const NetAddress& address) = 0;
    // Sends never raise SIGPIPE; receives never block, whatever the socket's mode (-EAGAIN when
    // nothing waits; 0 is the end of a stream).
    virtual int64_t Send(int handle, const void* bytes, size_t count) = 0;
    virtual int64_t SendTo(int handle, const void* bytes, size_t count, const NetAddress& to) = 0;
    virtual int64_t Receive(int handle, void* bytes, size_t count) = 0;
    virtual int64_t ReceiveFrom(int handle, void* bytes, size_t count, NetAddress* from) = 0;
    // Bytes waiting to be read (for a datagram socket: the size of the next datagram).
    virtual int Available(int handle) = 0;
    // The socket's pending error (0 when none, else an error number), or -errno when unreadable.
    virtual int PendingError(int handle) = 0;
    virtual int PeerAddress(int handle, NetAddress* peer) = 0;
    virtual int LocalAddress(int handle, NetAddress* local) = 0;
    // Waits at most timeoutMs (0: not at all) for one of the entries; the number ready.
    virtual int Poll(NetPollEntry* entries, size_t count, int timeoutMs) = 0;

    // The addresses of a host name or numeric address, in the resolver's order (IPv4 results
    // as IPv4, others as IPv6). 0, or the resolver's error code. With `configured`, only
    // families the machine has an address of are asked for.
    virtual int Resolve(const char* host, bool configured, std::vector<NetAddress>* results) = 0;
    // The numeric text of the address (no port, no scope); false when it cannot be written.
    virtual bool AddressText(const NetAddress& address, char* text, size_t size) = 0;
    virtual int HostName(std::string* name) = 0;
    // Every address of every interface.
    virtual int Interfaces(std::vector<NetInterfaceAddress>* list) = 0;
    // Starts listening for changes of the interfaces' addresses; 0, or -errno when the system
    // cannot report them.
    virtual int WatchInterfaces() = 0;
    // Whether a change was reported since the last call (never blocks).
    virtual bool TakeInterfaceChange() = 0;
};

// The network in use: the system's unless another was installed.
HostNet& Host_Net();
// Installs the network that Host_Net answers (null goes back to the system's). The caller keeps
// it alive while installed.
void Host_Net_Install(HostNet* net);
HostNet& Host_Net_System();
