// Locks, threads and the main-thread marker shared by every area of the runner.
#pragma once

#include <cstdint>
#include <pthread.h>

// A recursive lock. Its platform mutex comes from the C heap, never from the memory manager,
// so that the memory manager can use CMutex itself.
class CMutex {
public:
    explicit CMutex(const char* name = nullptr);
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    bool Lock();
    void Unlock();
    const char* Name() const { return m_name; }

private:
    pthread_mutex_t* m_mutex;
    const char* m_name;
};

// A recursive lock for hot paths whose holders are nearly always one thread at a time: taking it
// free is one compare-and-swap and taking it again on its holder's thread is a count, both
// inline; only a thread that finds it held by another waits (on a condition variable). It needs
// no construction at run time, so a global one may be used from any static initialiser.
class CFastRecursiveLock {
public:
    constexpr CFastRecursiveLock() = default;
    CFastRecursiveLock(const CFastRecursiveLock&) = delete;
    CFastRecursiveLock& operator=(const CFastRecursiveLock&) = delete;

    void Lock() {
        const uintptr_t self = ThreadToken();
        // Only this thread ever stores its own token, and it clears it before letting go.
        if (__atomic_load_n(&m_owner, __ATOMIC_RELAXED) == self) {
            ++m_depth;
            return;
        }
        int expected = 0;
        if (!__atomic_compare_exchange_n(&m_state, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            [[unlikely]] LockContended();
        __atomic_store_n(&m_owner, self, __ATOMIC_RELAXED);
        m_depth = 1;
    }
    void Unlock() {
        if (--m_depth > 0) return;
        __atomic_store_n(&m_owner, uintptr_t{0}, __ATOMIC_RELAXED);
        if (__atomic_exchange_n(&m_state, 0, __ATOMIC_RELEASE) == kHeldWithWaiters) [[unlikely]] WakeOne();
    }

private:
    static constexpr int kHeldWithWaiters = 2;
    static inline uintptr_t ThreadToken();
    void LockContended();
    void WakeOne();

    int m_state = 0;  // 0 free, 1 held, kHeldWithWaiters held and a thread may be waiting
    int m_depth = 0;  // the holder's count of its nested holds
    uintptr_t m_owner = 0;
    pthread_mutex_t m_waitLock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_wake = PTHREAD_COND_INITIALIZER;
};

// Scoped hold of a CMutex: unwinding never leaves a lock taken.
class CMutexLock {
public:
    explicit CMutexLock(CMutex& m) : m_mutex(m) { m_mutex.Lock(); }
    ~CMutexLock() { m_mutex.Unlock(); }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

private:
    CMutex& m_mutex;
};

// A thread whose entry function polls a stop flag. The entry receives the CThread itself unless
// SetPassSelf(false) is called before Start; its result becomes the thread's exit code.
class CThread {
public:
    using EntryFunction = int64_t (*)(void* argument);

    CThread();
    // A thread still running is asked to stop and joined, so it never outlives its record.
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // False when the thread cannot be created; LastError() then holds the reason (an errno value).
    bool Start(EntryFunction entry, void* argument);
    // Waits for the thread to end; does nothing for a thread not started or already joined.
    void Join();
    void RequestStop();
    bool IsStopRequested();
    static void Sleep(int milliseconds);

    bool IsRunning() const { return __atomic_load_n(&m_running, __ATOMIC_ACQUIRE) != 0; }
    uint32_t LastError() const { return m_lastError; }
    void* Argument() const { return m_argument; }
    void SetArgument(void* argument) { m_argument = argument; }
    void SetPassSelf(bool passSelf) { m_passSelf = passSelf ? 1 : 0; }
    int64_t ExitCode() const { return m_exitCode; }

private:
    static void* Trampoline(void* self);

    pthread_t m_handle{};
    uint32_t m_lastError = 0;
    uint8_t m_stopRequested = 0;
    uint8_t m_running = 0;
    uint8_t m_passSelf = 1;
    bool m_joinable = false;
    void* m_argument = nullptr;
    EntryFunction m_entry = nullptr;
    int64_t m_exitCode = 0;
    CMutex* m_lock;
};

// The main thread runs all game code; other threads only log and hand results back. Called once,
// first thing, before any other thread exists: it also enables the process barrier below.
void Thread_MarkMain();
// Read inline on hot paths (the collector's write barrier); only Thread_MarkMain sets it.
extern constinit thread_local bool t_isMainThread;
inline bool Thread_IsMain() { return t_isMainThread; }
// Each thread has its own flag, so its address tells the threads apart.
inline uintptr_t CFastRecursiveLock::ThreadToken() { return reinterpret_cast<uintptr_t>(&t_isMainThread); }
// Logs a thread-safety error naming the caller when not on the main thread; returns whether it is.
bool Thread_CheckMain(const char* name);

// Whether Thread_ProcessBarrier works in this process (Thread_MarkMain enables it when the system
// has it). Then a store of the main thread's hot paths that another thread must see before it
// acts may go without a fence, that thread issuing the process barrier instead. Fixed before any
// other thread is started, so any thread may read it as it pleases.
extern constinit bool g_ProcessBarrierReady;
inline bool Thread_ProcessBarrierReady() { return g_ProcessBarrierReady; }
// Every thread of the process executes a full memory barrier before this returns. Only called
// while Thread_ProcessBarrierReady(): the main thread's unfenced stores rely on it, so a refusal
// by the system ends the run rather than letting two threads into one lock.
void Thread_ProcessBarrier();
