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

// The main thread runs all game code; other threads only log and hand results back.
void Thread_MarkMain();
bool Thread_IsMain();
// Logs a thread-safety error naming the caller when not on the main thread; returns whether it is.
bool Thread_CheckMain(const char* name);
