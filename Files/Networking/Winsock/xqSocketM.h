// The layer every socket of the runner stands on: it starts the network once, keeps the list
// of interfaces that carry an IPv6 link-local address (for link-local multicast) and refreshes it
// when the system reports a change, turns a host name into one dual-stack address, writes
// addresses as text and writes readable log lines for socket errors.
//
// All sockets are IPv6 with the IPv6-only option off, so IPv4 peers appear as IPv4-mapped
// addresses (::ffff:a.b.c.d) from here up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "Host/Net/Host_Net.h"

// Starts the layer (once; later calls return at once) and asks the system for interface
// changes. Always 0.
int NetSys_Startup();
// Stops listening for interface changes. Nothing calls it during a run.
void NetSys_Shutdown();
// Marks the interface list as out of date. Any thread.
void NetSys_OnInterfaceChange();
// Rebuilds the interface list when a change was reported since the last call; true when it did.
// Main thread, at the start of every socket poll.
bool NetSys_RefreshInterfaces();
// The interface indices with an IPv6 link-local unicast address.
const std::set<uint32_t>& NetSys_Interfaces();

// The address of a host name ("localhost" is taken as 127.0.0.1), as an IPv6 address: an IPv4
// address (preferred whenever the name has one) as its mapped form. False when it does not
// resolve; the resolver's code is then the last result.
bool NetSys_Resolve(const char* host, NetAddress* out);
// IPv4 dotted text for IPv4 and IPv4-mapped addresses; IPv6 text otherwise, with "%" and the
// scope for a link-local address. False (and an empty text) when it cannot be written.
bool NetSys_AddressToText(const NetAddress& address, char* text, size_t size);
// NetSys_Resolve, then the text of the address (at most 63 characters); false when either fails.
bool NetSys_ResolveToText(const char* host, std::string* text);

bool NetAddress_IsLinkLocal(const NetAddress& address);
bool NetAddress_IsMapped(const NetAddress& address);
// The IPv6 form of an address: IPv4 becomes IPv4-mapped, IPv6 stays.
NetAddress NetAddress_AsIPv6(const NetAddress& address);

// The socket error of the calling thread's last failed socket call (an errno value), as the
// socket classes record it.
void NetSys_SetLastError(int error);
int NetSys_GetLastError();
// Logs "Error (NAME): text" for the calling thread's last socket error when it is one of the
// errors the layer names; nothing for others.
void NetSys_LogLastError();
void NetSys_LogLocalAddresses();
// 2 when the machine has an interface up, other than loopback, with an address; else 0.
int NetSys_ConnectedState();

// The result of the last resolution, initialisation of a socket, or timed connect.
int32_t NetSys_LastResult();
void NetSys_SetLastResult(int32_t result);
// The text of the sender of the datagram most recently received (256 bytes, main thread).
char* NetSys_DatagramSenderText();
constexpr size_t kNetSenderTextSize = 256;
