/*
 * Builds locks, the main-thread marker and restartable threads on pthreads. A thread record runs
 * its entry through Trampoline, which keeps the result as the exit code, and Join must collect the
 * thread before the record is used again. Stopping is cooperative: a request only sets a flag
 * under the record's lock, and the entry has to poll it. The joinable flag has no lock, so
 * starting and joining one record must not overlap.
 */
#include "Platform/Thread.h"

#include <cstdio>
#include <cstdlib>

#include "Platform/Platform_Report.h"
#include "Host/Threads/Host_Threads.h"
#include "Host/Time/Host_Time.h"

CMutex::CMutex(const char* name) : m_mutex(nullptr), m_name(name) {
    m_mutex = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (m_mutex == nullptr) {
        std::fputs("CMutex: out of memory\n", stderr);
        std::abort();
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CMutex::~CMutex() {
    pthread_mutex_destroy(m_mutex);
    std::free(m_mutex);
}

bool CMutex::Lock() {
    pthread_mutex_lock(m_mutex);
    return true;
}

void CMutex::Unlock() { pthread_mutex_unlock(m_mutex); }

// Example: A holds the lock with state 1. B swaps in 2, reads 1 and sleeps; A's Unlock swaps in 0,
// reads 2 and wakes B, which swaps in 2, reads 0 and owns the lock. Leaving 2 there makes B's own
// release wake a further waiter, at the cost of a spare signal when there is none.
void CFastRecursiveLock::LockContended() {
    // Marking the lock as waited for before sleeping: the holder's release then wakes a waiter,
    // and the wait lock keeps that wake from falling between the test and the sleep.
    pthread_mutex_lock(&m_waitLock);
    while (__atomic_exchange_n(&m_state, kHeldWithWaiters, __ATOMIC_ACQUIRE) != 0) pthread_cond_wait(&m_wake, &m_waitLock);
    pthread_mutex_unlock(&m_waitLock);
}

void CFastRecursiveLock::WakeOne() {
    pthread_mutex_lock(&m_waitLock);
    pthread_cond_signal(&m_wake);
    pthread_mutex_unlock(&m_waitLock);
}

constinit thread_local bool t_isMainThread = false;

constinit bool g_ProcessBarrierReady = false;

void Thread_MarkMain() {
    t_isMainThread = true;
    g_ProcessBarrierReady = Host_Threads_EnableProcessBarrier();
}

void Thread_ProcessBarrier() {
    if (Host_Threads_ProcessBarrier()) return;
    std::fputs("The system refused the process memory barrier it had accepted; stopping\n", stderr);
    std::abort();
}

bool Thread_CheckMain(const char* name) {
    if (t_isMainThread) return true;
    Platform_Log("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n", name ? name : "");
    return false;
}

CThread::CThread() : m_lock(new CMutex("CThread")) {}

CThread::~CThread() {
    if (m_joinable) {
        RequestStop();
        Join();
    }
    delete m_lock;
}

bool CThread::Start(EntryFunction entry, void* argument) {
    // A thread record is reused after a join: the previous run's stop request must not end the new one.
    Join();
    {
        CMutexLock hold(*m_lock);
        m_stopRequested = 0;
    }
    m_entry = entry;
    m_argument = argument;
    m_exitCode = 0;
    // Set before the thread exists: set afterwards, it could overwrite the 0 of a thread that had
    // already finished.
    __atomic_store_n(&m_running, 1, __ATOMIC_RELEASE);
    const int rc = pthread_create(&m_handle, nullptr, &CThread::Trampoline, this);
    if (rc != 0) {
        // pthread_create returns its error number directly and does not set errno.
        m_lastError = static_cast<uint32_t>(rc);
        __atomic_store_n(&m_running, 0, __ATOMIC_RELEASE);
        return false;
    }
    m_joinable = true;
    return true;
}

void* CThread::Trampoline(void* p) {
    CThread* self = static_cast<CThread*>(p);
    const int64_t result = self->m_entry != nullptr ? self->m_entry(self->m_passSelf ? self : self->m_argument) : 0;
    self->m_exitCode = result;
    // The release publishes the exit code to whoever reads 0 through IsRunning. The thread itself
    // still needs joining.
    __atomic_store_n(&self->m_running, 0, __ATOMIC_RELEASE);
    return nullptr;
}

void CThread::Join() {
    // Joining a handle twice is undefined, so the flag makes repeated calls harmless.
    if (!m_joinable) return;
    pthread_join(m_handle, nullptr);
    m_joinable = false;
}

void CThread::RequestStop() {
    CMutexLock hold(*m_lock);
    m_stopRequested = 1;
}

bool CThread::IsStopRequested() {
    CMutexLock hold(*m_lock);
    return m_stopRequested != 0;
}

// Widened before multiplying: 3000000 ms gives 3000000000 µs, beyond a 32-bit int.
void CThread::Sleep(int milliseconds) { Host_Time_SleepMicros(static_cast<int64_t>(milliseconds) * 1000); }
