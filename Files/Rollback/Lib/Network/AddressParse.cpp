/*
 * Turns address texts into an IPv4 address and, for the first form, a port. A regular expression
 * splits the text, the port is range-checked, and the host part goes to the resolver whether it is
 * dotted or a name. The outputs are written last, so a refused text leaves the caller's values
 * alone.
 */
#include "Files/Rollback/Lib/Network/AddressParse.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "Files/Rollback/Lib/RollbackSupport.h"
#include "Host/Net/Host_Net.h"

namespace {

bool Resolve(HostNet& net, const std::string& host, uint32_t* ip) {
    std::vector<NetAddress> results;
    int code = net.Resolve(host.c_str(), false, &results);
    for (const NetAddress& address : results) {
        // A nonzero code skips every result, so a failed lookup ends at the log line below. A list
        // without an IPv4 entry ends there too, with code 0.
        if (code != 0 || address.family != NetAddress::kIPv4) continue;
        std::memcpy(ip, address.bytes, 4);
        return true;
    }
    Rollback_Log("Failed getting address info for: %s. Error code: %d\n", host.c_str(), code);
    return false;
}

}  // namespace

bool Rollback_ParseAddress(HostNet& net, const char* text, uint32_t* ip, uint16_t* port) {
    static const std::regex kForm(R"(^(\d{1,3}(?:\.\d{1,3}){3}|[^:]+):(\d+)$)");
    std::cmatch match;
    if (text == nullptr || !std::regex_match(text, match, kForm)) return false;
    // A port is at most 65535; a longer or larger number is refused, not cut to 16 bits.
    std::string digits = match[2].str();
    // The length is tested first so that std::stoul cannot throw on a huge number. "00080" passes
    // as 80, while the six digits of "000080" are refused.
    if (digits.size() > 5 || std::stoul(digits) > 65535) {
        Rollback_Log("Port out of range in address: %s\n", text);
        return false;
    }
    if (!Resolve(net, match[1].str(), ip)) return false;
    *port = static_cast<uint16_t>(std::stoul(digits));
    Rollback_Log("ParseAddress r - addr: %d, port: %d\n", static_cast<int>(*ip), *port);
    return true;
}

bool Rollback_ParseHost(HostNet& net, const char* text, uint32_t* ip) {
    // The second alternative refuses an empty text but takes colons, so "host:7000" would be
    // looked up whole as a name.
    static const std::regex kForm(R"(^(\d{1,3}(?:\.\d{1,3}){3}|.+)$)");
    std::cmatch match;
    if (text == nullptr || !std::regex_match(text, match, kForm)) {
        Rollback_Log("Error parsing address: %s\n", text != nullptr ? text : "");
        return false;
    }
    if (!Resolve(net, match[1].str(), ip)) return false;
    Rollback_Log("ParseAddress r - addr: %d, port: %d\n", static_cast<int>(*ip), -1);
    return true;
}
