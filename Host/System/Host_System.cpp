#include "Host/System/Host_System.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <pwd.h>
#include <unistd.h>

int64_t Host_System_PrivateBytes() {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    int64_t kilobytes = 0;
    int found = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        long long value = 0;
        if (std::sscanf(line, "RssAnon: %lld kB", &value) == 1 || std::sscanf(line, "VmSwap: %lld kB", &value) == 1) {
            kilobytes += value;
            ++found;
        }
    }
    std::fclose(file);
    return found > 0 ? kilobytes * 1024 : -1;
}

void Host_System_Crash() {
    std::raise(SIGSEGV);
    std::abort();  // a handler that returned
}

std::string Host_System_MachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) return id;
    }
    return std::string();
}

std::string Host_System_AccountHome() {
    const passwd* pw = getpwuid(getuid());
    return (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') ? pw->pw_dir : std::string();
}
