/*
 * Answers questions about the process, its user and the machine from /proc, small system files,
 * the account database, the network interfaces, uname and the environment, and also ends the
 * process or hands a URL to the desktop. The functions share no state and can be called in any
 * order. Each query reads its source afresh, and a source that cannot be read gives that
 * function's own fallback, such as -1, an empty string or false.
 */
#include "Host/System/Host_System.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

extern char** environ;

int64_t Host_System_PrivateBytes() {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    int64_t kilobytes = 0;
    int found = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        long long value = 0;
        // Each line matches at most one of the two fields, and their values add up: 2048 kB
        // resident and 512 kB swapped give 2560 * 1024 = 2621440 bytes. The count of matches tells
        // a true zero from a file that has neither field.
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
    // The record belongs to the C library and a later lookup may overwrite it, so the path is
    // returned as a copy.
    const passwd* pw = getpwuid(getuid());
    return (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') ? pw->pw_dir : std::string();
}

bool Host_System_OpenURL(const std::string& url, std::string* why) {
    // A local file or an unknown scheme could start a program (a .desktop file, an executable):
    // only the schemes that name something outside the machine are handed on.
    const size_t colon = url.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    // Schemes ignore case, so "HTTPS:" must compare equal to "https". The cast is needed because
    // tolower is undefined for negative char values.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
        if (why) *why = "only http, https and mailto URLs are opened";
        return false;
    }
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output is discarded so that the handler's messages do not mix with this
    // process's own.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int error = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself rather than setting errno.
    if (error != 0) {
        if (why) *why = std::string("cannot start xdg-open: ") + std::strerror(error);
        return false;
    }
    // The handler runs on its own; its end is collected without waiting for it.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

bool Host_System_NetworkConnected() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (const ifaddrs* a = list; a != nullptr && !connected; a = a->ifa_next) {
        const unsigned flags = a->ifa_flags;
        // The conditions must hold together on one entry. The list has an entry per address, so an
        // interface can appear several times, and the first match ends the loop.
        connected = a->ifa_addr != nullptr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6) &&
                    (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    freeifaddrs(list);
    return connected;
}

int32_t Host_System_OsVersion() {
    utsname name{};
    int major = 0, minor = 0;
    // Both numbers must parse, and anything after them is ignored: "6.8.0-generic" gives 6 * 65536
    // + 8 = 393224.
    if (uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return -1;
    return major * 65536 + minor;
}

void Host_System_UserLocale(std::string* language, std::string* region) {
    std::string text;
    // The first variable that is not empty decides alone: with LC_ALL set to "C", a LANG of
    // "de_AT" is not consulted and the defaults apply.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            text = value;
            break;
        }
    }
    // "ll_CC.codeset@modifier"; "C" and "POSIX" name no language.
    text = text.substr(0, text.find_first_of(".@"));
    const size_t underscore = text.find('_');
    std::string lang = text.substr(0, underscore);
    std::string country = underscore == std::string::npos ? std::string() : text.substr(underscore + 1);
    // Two or three letters pass, which rules out "C", "POSIX" and an empty part. Language and
    // country are tested separately, so "de" alone gives "de" with "US".
    const auto letters = [](const std::string& s) {
        return s.size() >= 2 && s.size() <= 3 &&
               std::all_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    };
    *language = letters(lang) && lang != "C" ? lang : "en";
    *region = letters(country) ? country : "US";
}
