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
// Opens an http, https or mailto URL with the desktop's handler (xdg-open, started without a
// shell, the URL one argument); false with a reason in *why when the URL has another scheme or
// the handler cannot be started.
bool Host_System_OpenURL(const std::string& url, std::string* why);
// Whether an interface other than loopback is up, running and has an address: the nearest the
// system keeps to "connected to a network".
bool Host_System_NetworkConnected();
// The kernel's version as major * 65536 + minor; -1 when it cannot be read.
int32_t Host_System_OsVersion();
// The user's language (ISO 639) and country (ISO 3166) as the locale variables give them
// (LC_ALL, LC_MESSAGES, LANG: "de_AT.UTF-8" gives "de" and "AT"); "en" and "US" when none names
// one.
void Host_System_UserLocale(std::string* language, std::string* region);
