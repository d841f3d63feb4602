/*
 * Holds the network state shared by the sockets: the interfaces with link-local addresses, the
 * last result, the sender's text and an error number for each thread. A change report only raises
 * g_changed; NetSys_RefreshInterfaces later lowers it and rebuilds the set on the polling thread.
 * NetSys_Startup comes first, as it asks for those reports and turns on periodic rereading when
 * they are refused. NetSys_Resolve brings lookups into IPv6 form, and NetSys_AddressToText turns
 * mapped addresses back into dotted text.
 */
#include "Files/Networking/Winsock/xqSocketM.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <atomic>

#include "Files/Base/Console.h"
#include "Host/Time/Host_Time.h"
#include "Platform/Timing.h"

namespace {

// Starts raised, so the first refresh builds the list without any report. It is atomic because
// reports may come from any thread.
std::atomic<uint8_t> g_changed{1};
bool g_started = false;
// Without change reports from the system, the list is read again this often.
bool g_rereadPeriodically = false;
int64_t g_lastReread = 0;
constexpr int64_t kRereadMicros = 5000000;
// Counted on Host_Time_Counter, while g_lastReread is counted on Timing_Time; the two values must
// not be compared with each other.
int64_t g_lastLook = 0;
constexpr int64_t kLookNanos = 100000000;

// Has no lock: Rebuild changes it in place and NetSys_Interfaces hands out a reference, so both
// belong on the main thread.
std::set<uint32_t> g_interfaces;
int32_t g_lastResult = 0;
char g_senderText[kNetSenderTextSize] = {};
// One per thread, so a failed call on one thread does not replace the error another is about to
// read.
thread_local int t_lastError = 0;

struct ErrorName {
    int error;
    const char* name;
    const char* text;
};
// The names the log lines use; they keep the traditional socket error names, which readers of
// these logs search for.
const ErrorName kErrorNames[] = {
    {EINTR, "WSAEINTR", "interrupted system call"},
    {EBADF, "WSAEBADF", "bad file number"},
    {EACCES, "WSAEACCES", "permission denied"},
    {EFAULT, "WSAEFAULT", "bad address"},
    {EINVAL, "WSAEINVAL", "invalid argument"},
    {EMFILE, "WSAEMFILE", "too many open files"},
    {EWOULDBLOCK, "WSAEWOULDBLOCK", "operation would block"},
    {EINPROGRESS, "WSAEINPROGRESS", "operation now in progress"},
    {EALREADY, "WSAEALREADY", "operation already in progress"},
    {ENOTSOCK, "WSAENOTSOCK", "socket operation on non-socket"},
    {EDESTADDRREQ, "WSAEDESTADDRREQ", "destination address required"},
    {EMSGSIZE, "WSAEMSGSIZE", "message too long"},
    {EPROTOTYPE, "WSAEPROTOTYPE", "protocol wrong type for socket"},
    {ENOPROTOOPT, "WSAENOPROTOOPT", "bad protocol option / protocol not available"},
    {EPROTONOSUPPORT, "WSAEPROTONOSUPPORT", "protocol not suppported"},
    {EOPNOTSUPP, "WSAEOPNOTSUPP", "operation not supported on socket"},
    {ETIMEDOUT, "WSAETIMEDOUT", "Connection timed out."},
    {ECONNREFUSED, "WSAECONNREFUSED", "Connection refused."},
};

void Rebuild() {
    // Cleared before the query, so a failed query leaves an empty list instead of outdated
    // indices.
    g_interfaces.clear();
    std::vector<NetInterfaceAddress> all;
    if (Host_Net().Interfaces(&all) != 0) return;
    // Index 0 names no interface. Several link-local addresses on one interface leave a single
    // entry in the set.
    for (const NetInterfaceAddress& a : all)
        if (NetAddress_IsLinkLocal(a.address) && a.index != 0) g_interfaces.insert(a.index);
}

bool IsV4(const NetAddress& a) { return a.family == NetAddress::kIPv4 || NetAddress_IsMapped(a); }

}  // namespace

int NetSys_Startup() {
    if (g_started) return 0;
    g_started = true;
    const int watch = Host_Net().WatchInterfaces();
    // A refusal does not fail startup: the code is negated for the log and rereading takes over,
    // with the first interval counted from now.
    if (watch != 0) {
        MainLogConsole.Output("Unable to register for network interface change events (%u)\n",
                              static_cast<unsigned>(-watch));
        g_rereadPeriodically = true;
        g_lastReread = Timing_Time();
    }
    return 0;
}

void NetSys_Shutdown() {
    // With this flag down, a later NetSys_Startup asks for change reports again. The interface
    // list is left as it is.
    g_started = false;
    g_rereadPeriodically = false;
}

void NetSys_OnInterfaceChange() { g_changed.store(1, std::memory_order_release); }

bool NetSys_RefreshInterfaces() {
    // The system's reports are looked at a few times a second, not on every frame.
    const int64_t now = Host_Time_Counter();
    // The second test covers a counter that has gone backwards; without it no look would happen
    // until the counter passed its old value.
    if (now - g_lastLook >= kLookNanos || now < g_lastLook) {
        g_lastLook = now;
        if (Host_Net().TakeInterfaceChange()) NetSys_OnInterfaceChange();
    }
    if (g_rereadPeriodically) {
        const int64_t now = Timing_Time();
        if (now - g_lastReread >= kRereadMicros) {
            g_lastReread = now;
            NetSys_OnInterfaceChange();
        }
    }
    // Read and lowered in one step, before the rebuild. A report that arrives during Rebuild
    // raises the flag again and is served by the next call; lowering it afterwards would lose that
    // report.
    if (g_changed.exchange(0, std::memory_order_acq_rel) == 0) return false;
    Rebuild();
    return true;
}

const std::set<uint32_t>& NetSys_Interfaces() { return g_interfaces; }

bool NetAddress_IsLinkLocal(const NetAddress& a) {
    // The range fe80::/10 fixes the first ten bits, so the second byte runs from 0x80 to 0xBF:
    // febf is inside, fec0 is not.
    return a.family == NetAddress::kIPv6 && a.bytes[0] == 0xFE && a.bytes[1] >= 0x80 && a.bytes[1] <= 0xBF;
}

bool NetAddress_IsMapped(const NetAddress& a) {
    if (a.family != NetAddress::kIPv6) return false;
    for (int i = 0; i < 10; ++i)
        if (a.bytes[i] != 0) return false;
    return a.bytes[10] == 0xFF && a.bytes[11] == 0xFF;
}

NetAddress NetAddress_AsIPv6(const NetAddress& a) {
    if (a.family != NetAddress::kIPv4) return a;
    NetAddress mapped;
    mapped.family = NetAddress::kIPv6;
    mapped.port = a.port;
    // Only bytes 10 to 15 are written, so a new NetAddress has to start with zero bytes for
    // NetAddress_IsMapped to recognise the result.
    mapped.bytes[10] = 0xFF;
    mapped.bytes[11] = 0xFF;
    std::memcpy(&mapped.bytes[12], a.bytes, 4);
    return mapped;
}

bool NetSys_Resolve(const char* host, NetAddress* out) {
    // A null host becomes an empty name, as strcmp must not be given null.
    if (host == nullptr) host = "";
    if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
    std::vector<NetAddress> results;
    int code = Host_Net().Resolve(host, true, &results);
    // A machine whose only addresses are on the loopback interface still reaches itself: the
    // lookup is made again without asking for configured families.
    if (code != 0) {
        results.clear();
        code = Host_Net().Resolve(host, false, &results);
    }
    // Recorded on success too, so an earlier failure does not linger as the last result.
    g_lastResult = code;
    if (code != 0) return false;
    const NetAddress* v4 = nullptr;
    const NetAddress* v6 = nullptr;
    // The loop runs to the end, so the last address of each family is the one kept. Both pointers
    // refer into results, which must not change before the copy.
    for (const NetAddress& a : results) {
        if (IsV4(a)) v4 = &a;
        else if (a.family == NetAddress::kIPv6) v6 = &a;
    }
    const NetAddress* chosen = v4 != nullptr ? v4 : v6;
    // Reached when the lookup succeeded but gave neither family: the call fails while the last
    // result is 0.
    if (chosen == nullptr) return false;
    *out = NetAddress_AsIPv6(*chosen);
    // A scope has meaning only for IPv6 addresses, so none is carried along with a mapped one.
    if (v4 != nullptr) out->scope = 0;
    return true;
}

bool NetSys_AddressToText(const NetAddress& a, char* text, size_t size) {
    if (text == nullptr || size == 0) return false;
    text[0] = '\0';
    if (a.family == NetAddress::kIPv4 || NetAddress_IsMapped(a)) {
        // A mapped address is rebuilt as plain IPv4 from its last four bytes, so that it is
        // written in dotted form.
        NetAddress v4;
        v4.family = NetAddress::kIPv4;
        std::memcpy(v4.bytes, a.family == NetAddress::kIPv4 ? a.bytes : &a.bytes[12], 4);
        return Host_Net().AddressText(v4, text, size);
    }
    if (a.family != NetAddress::kIPv6) return false;
    if (!Host_Net().AddressText(a, text, size)) return false;
    if (NetAddress_IsLinkLocal(a)) {
        const size_t used = std::strlen(text);
        const int n = std::snprintf(text + used, size - used, "%%%u", a.scope);
        // snprintf returns the length it wanted, so a value equal to the room means the text was
        // cut. With 4 bytes left "%12" fits and "%123" does not; a cut scope could name another
        // interface, so the text is emptied.
        if (n < 0 || static_cast<size_t>(n) >= size - used) {
            text[0] = '\0';
            return false;
        }
    }
    return true;
}

bool NetSys_ResolveToText(const char* host, std::string* text) {
    NetAddress address;
    if (!NetSys_Resolve(host, &address)) return false;
    // Its size sets the 63-character limit. The caller's string is assigned only after both steps
    // succeed.
    char buffer[64];
    if (!NetSys_AddressToText(address, buffer, sizeof buffer)) return false;
    *text = buffer;
    return true;
}

void NetSys_SetLastError(int error) { t_lastError = error; }

int NetSys_GetLastError() { return t_lastError; }

void NetSys_LogLastError() {
    const int error = t_lastError;
    for (const ErrorName& e : kErrorNames) {
        if (e.error == error) {
            MainLogConsole.Output("Error (%s): %s\n", e.name, e.text);
            return;
        }
    }
}

void NetSys_LogLocalAddresses() {
    std::string name;
    const int got = Host_Net().HostName(&name);
    if (got != 0) {
        MainLogConsole.Output("Error %d when getting local host name.\n", -got);
        return;
    }
    MainLogConsole.Output("Local addresses --------------------------------------------------------------\n");
    MainLogConsole.Output("Host name is %s.\n", name.c_str());
    std::vector<NetAddress> results;
    if (Host_Net().Resolve(name.c_str(), false, &results) != 0) return;
    // The number logged is the position in the results, so an address that cannot be written still
    // takes its number and its line.
    for (size_t i = 0; i < results.size(); ++i) {
        char text[128];
        if (NetSys_AddressToText(results[i], text, sizeof text))
            MainLogConsole.Output("Address %d: %s\n", static_cast<int>(i), text);
        else
            MainLogConsole.Output("Address %d: Error retrieving: %d\n", static_cast<int>(i), EINVAL);
    }
    MainLogConsole.Output("---------------------------------------------------------------------------------\n");
}

int NetSys_ConnectedState() {
    std::vector<NetInterfaceAddress> all;
    // A failed query counts as not connected.
    if (Host_Net().Interfaces(&all) != 0) return 0;
    for (const NetInterfaceAddress& a : all)
        if (a.up && !a.loopback && a.address.family != NetAddress::kNone) return 2;
    return 0;
}

int32_t NetSys_LastResult() { return g_lastResult; }

void NetSys_SetLastResult(int32_t result) { g_lastResult = result; }

// Gives the writable buffer itself, not a copy: the text lasts only until the next write to it.
char* NetSys_DatagramSenderText() { return g_senderText; }
