#include "Host/Threads/Host_Threads.h"

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// Set once by the enabling call; read by any thread afterwards.
bool g_enabled = false;

#if defined(__linux__)
long Membarrier(int command) { return syscall(SYS_membarrier, command, 0u, 0); }
#endif

bool Register() {
#if defined(__linux__)
    const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
    if (supported < 0 || (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
#else
    return false;
#endif
}

}  // namespace

bool Host_Threads_EnableProcessBarrier() {
    static const bool enabled = [] {
        const bool ok = Register();
        __atomic_store_n(&g_enabled, ok, __ATOMIC_RELEASE);
        return ok;
    }();
    return enabled;
}

bool Host_Threads_ProcessBarrier() {
#if defined(__linux__)
    if (!__atomic_load_n(&g_enabled, __ATOMIC_ACQUIRE)) return false;
    return Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
#else
    return false;
#endif
}
