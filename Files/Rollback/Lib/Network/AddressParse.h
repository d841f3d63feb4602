// Address texts of the rollback library: "host:port" and a bare host, where the host is a dotted
// IPv4 address or a name that resolves to one.
#pragma once

#include <cstdint>

class HostNet;

// "10.0.0.5:7000" or "relay.example:7000": the IPv4 address (network byte order) and the port.
// False for a text of another form, a port above 65535, or a name without an IPv4 address.
bool Rollback_ParseAddress(HostNet& net, const char* text, uint32_t* ip, uint16_t* port);
// A host alone.
bool Rollback_ParseHost(HostNet& net, const char* text, uint32_t* ip);
