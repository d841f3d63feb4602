// A network for tests: real sockets on the loopback interface, with what a test cannot have of
// the real machine set by hand. Names resolve to the answers the test gives, the interface list
// is the test's, changes of it are reported on demand, chosen socket options fail, and nothing
// is ever sent off the machine: datagrams to other addresses and group joins are only recorded.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Host/Net/Host_Net.h"

class FakeNet final : public HostNet {
public:
    struct Sent {
        NetAddress to;
        std::vector<uint8_t> bytes;
    };
    struct Membership {
        NetAddress group;
        uint32_t interfaceIndex;
        bool join;
    };

    // ---- Setting up.
    // The name resolves to these addresses (code 0), or fails with the code.
    void SetAnswer(const std::string& host, std::vector<NetAddress> addresses, int code = 0);
    void SetInterfaces(std::vector<NetInterfaceAddress> list);
    void RaiseInterfaceChange();
    // Every later setting of the option fails with the error number.
    void FailOption(NetOption option, int error);
    // Every later group join fails with the error number.
    void FailJoins(int error);
    void SetHostName(const std::string& name);

    // ---- Looking.
    std::vector<Sent> SentOffLoopback() const;
    std::vector<Membership> Memberships() const;
    int ResolveCount() const;

    // ---- HostNet.
    int Open(NetSocketKind kind) override { return Host_Net_System().Open(kind); }
    void Close(int handle) override { Host_Net_System().Close(handle); }
    int SetOption(int handle, NetOption option, int value) override;
    int SetBlocking(int handle, bool blocking) override { return Host_Net_System().SetBlocking(handle, blocking); }
    int JoinGroup(int handle, const NetAddress& group, uint32_t interfaceIndex, bool join) override;
    int Bind(int handle, const NetAddress& address) override { return Host_Net_System().Bind(handle, address); }
    int Listen(int handle, int backlog) override { return Host_Net_System().Listen(handle, backlog); }
    int Accept(int handle, NetAddress* peer) override { return Host_Net_System().Accept(handle, peer); }
    int Connect(int handle, const NetAddress& address) override { return Host_Net_System().Connect(handle, address); }
    int64_t Send(int handle, const void* bytes, size_t count) override {
        return Host_Net_System().Send(handle, bytes, count);
    }
    int64_t SendTo(int handle, const void* bytes, size_t count, const NetAddress& to) override;
    int64_t Receive(int handle, void* bytes, size_t count) override {
        return Host_Net_System().Receive(handle, bytes, count);
    }
    int64_t ReceiveFrom(int handle, void* bytes, size_t count, NetAddress* from) override {
        return Host_Net_System().ReceiveFrom(handle, bytes, count, from);
    }
    int Available(int handle) override { return Host_Net_System().Available(handle); }
    int PendingError(int handle) override { return Host_Net_System().PendingError(handle); }
    int PeerAddress(int handle, NetAddress* peer) override { return Host_Net_System().PeerAddress(handle, peer); }
    int LocalAddress(int handle, NetAddress* local) override { return Host_Net_System().LocalAddress(handle, local); }
    int Poll(NetPollEntry* entries, size_t count, int timeoutMs) override {
        return Host_Net_System().Poll(entries, count, timeoutMs);
    }
    int Resolve(const char* host, bool configured, std::vector<NetAddress>* results) override;
    bool AddressText(const NetAddress& address, char* text, size_t size) override {
        return Host_Net_System().AddressText(address, text, size);
    }
    int HostName(std::string* name) override;
    int Interfaces(std::vector<NetInterfaceAddress>* list) override;
    int WatchInterfaces() override { return 0; }
    bool TakeInterfaceChange() override;

private:
    struct Answer {
        std::vector<NetAddress> addresses;
        int code;
    };
    mutable std::mutex m_lock;
    std::map<std::string, Answer> m_answers;
    std::vector<NetInterfaceAddress> m_interfaces;
    std::map<NetOption, int> m_optionFailures;
    int m_joinFailure = 0;
    bool m_changed = false;
    std::string m_hostName = "fakehost";
    std::vector<Sent> m_sent;
    std::vector<Membership> m_memberships;
    int m_resolveCount = 0;
};

// Address makers for tests.
NetAddress NetAddress_V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0);
// From the 16 bytes of an IPv6 address.
NetAddress NetAddress_V6(const uint8_t bytes[16], uint16_t port = 0, uint32_t scope = 0);
