/*
 * Wraps the Linux membarrier call and reports where the calling thread's stack begins. Enabling
 * registers the process with the kernel once and records the outcome in a flag; the barrier call
 * checks that flag and refuses until registration has succeeded. On other systems both report
 * false.
 */
#include "Host/Threads/Host_Threads.h"

#include <pthread.h>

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
    // The query returns a bit mask of supported commands, or a negative value when the call itself
    // is unavailable.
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
        // Pairs with the acquire load in Host_Threads_ProcessBarrier, so a thread that reads true
        // also sees the registration as done.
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

uintptr_t Host_Threads_StackLow() {
    pthread_attr_t attr;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &address, &size);
        pthread_attr_destroy(&attr);
    }
    return reinterpret_cast<uintptr_t>(address);
}
