// The machine's own services: its stable identity.
#pragma once

#include <string>

// The machine's identity as the system keeps it (/etc/machine-id, else the D-Bus copy); empty
// when neither can be read.
std::string Host_System_MachineId();
