// The network built-ins: sockets and servers made, connected, used and destroyed by id, and the
// network settings. What arrives comes back as networking events (Networking_Events.h).
#pragma once

// Empties the socket table and registers the built-ins; once per game load, before game code.
void Network_Register();

#include <cstdint>

struct RValue;
class CInstance;
// network_create_socket itself, which the debugger link calls for its ping socket.
void F_NetworkCreateSocket(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
