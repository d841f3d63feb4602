/*
 * Splits the network calls in two: those with a prepared outcome are answered from state held
 * here, and the rest pass to the system's network. A test fills that state through the setters,
 * runs its code, then reads copies of what was recorded. One mutex guards all of the state, and it
 * is not held during a call into the system.
 */
#include "Host/Net/Host_NetFake.h"

#include <cstring>

namespace {

// Loopback: 127/8, ::1, or an IPv4-mapped 127/8.
bool IsLoopback(const NetAddress& a) {
    if (a.family == NetAddress::kIPv4) return a.bytes[0] == 127;
    static const uint8_t kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(a.bytes, kOne, 16) == 0) return true;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a.bytes, kMapped, 12) == 0 && a.bytes[12] == 127;
}

}  // namespace

void FakeNet::SetAnswer(const std::string& host, std::vector<NetAddress> addresses, int code) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_answers[host] = Answer{std::move(addresses), code};
}

void FakeNet::SetInterfaces(std::vector<NetInterfaceAddress> list) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_interfaces = std::move(list);
}

// SetInterfaces does not raise this by itself, so a test that swaps the list calls both. Several
// raises before a take count as one.
void FakeNet::RaiseInterfaceChange() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_changed = true;
}

void FakeNet::FailOption(NetOption option, int error) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_optionFailures[option] = error;
}

void FakeNet::FailJoins(int error) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_joinFailure = error;
}

void FakeNet::SetHostName(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_hostName = name;
}

int FakeNet::ResolveCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_resolveCount;
}

std::vector<FakeNet::Sent> FakeNet::SentOffLoopback() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sent;
}

std::vector<FakeNet::Membership> FakeNet::Memberships() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_memberships;
}

int FakeNet::SetOption(int handle, NetOption option, int value) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Presence in the map decides, not the number: an entry of 0 makes the call answer 0
        // without touching the socket. An error of 22 comes back as -22.
        const auto failure = m_optionFailures.find(option);
        if (failure != m_optionFailures.end()) return -failure->second;
    }
    return Host_Net_System().SetOption(handle, option, value);
}

int FakeNet::JoinGroup(int, const NetAddress& group, uint32_t interfaceIndex, bool join) {
    std::lock_guard<std::mutex> hold(m_lock);
    // A refused join is not recorded, while a leave still is. The record is a log of calls in
    // order, not the set of current memberships.
    if (join && m_joinFailure != 0) return -m_joinFailure;
    m_memberships.push_back(Membership{group, interfaceIndex, join});
    return 0;
}

int64_t FakeNet::SendTo(int handle, const void* bytes, size_t count, const NetAddress& to) {
    if (IsLoopback(to)) return Host_Net_System().SendTo(handle, bytes, count, to);
    std::lock_guard<std::mutex> hold(m_lock);
    const auto* p = static_cast<const uint8_t*>(bytes);
    m_sent.push_back(Sent{to, std::vector<uint8_t>(p, p + count)});
    return static_cast<int64_t>(count);
}

int FakeNet::Resolve(const char* host, bool configured, std::vector<NetAddress>* results) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Counts lookups that fail or go on to the system too.
        ++m_resolveCount;
        const auto answer = m_answers.find(host != nullptr ? host : "");
        if (answer != m_answers.end()) {
            // The code goes back with its sign unchanged, unlike the negated errors above, and
            // results stays untouched.
            if (answer->second.code != 0) return answer->second.code;
            // Appends after whatever the vector already holds.
            results->insert(results->end(), answer->second.addresses.begin(), answer->second.addresses.end());
            return 0;
        }
    }
    return Host_Net_System().Resolve(host, configured, results);
}

int FakeNet::HostName(std::string* name) {
    std::lock_guard<std::mutex> hold(m_lock);
    *name = m_hostName;
    return 0;
}

int FakeNet::Interfaces(std::vector<NetInterfaceAddress>* list) {
    std::lock_guard<std::mutex> hold(m_lock);
    list->insert(list->end(), m_interfaces.begin(), m_interfaces.end());
    return 0;
}

bool FakeNet::TakeInterfaceChange() {
    std::lock_guard<std::mutex> hold(m_lock);
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

NetAddress NetAddress_V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    NetAddress address;
    address.family = NetAddress::kIPv4;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    address.port = port;
    return address;
}

NetAddress NetAddress_V6(const uint8_t bytes[16], uint16_t port, uint32_t scope) {
    NetAddress address;
    address.family = NetAddress::kIPv6;
    std::memcpy(address.bytes, bytes, 16);
    address.port = port;
    address.scope = scope;
    return address;
}
