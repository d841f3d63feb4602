// Facts the OS keeps about the process and the machine: the memory the process holds privately,
// a crash on demand, and the machine's stable identity.
#pragma once

#include <cstdint>
#include <string>

// Bytes of memory private to the process (anonymous resident pages and what of them is swapped
// out); -1 when the figure cannot be read.
int64_t Host_System_PrivateBytes();
// Ends the process through its crash handling, as an access violation would.
[[noreturn]] void Host_System_Crash();
// The machine's identity as the system keeps it (/etc/machine-id, else the D-Bus copy); empty
// when neither can be read.
std::string Host_System_MachineId();
// The home folder that the account database gives the user the process runs as; empty when it
// gives none or not an absolute path.
std::string Host_System_AccountHome();
