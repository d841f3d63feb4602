#include "Platform/Thread.h"

#include <cstdio>
#include <cstdlib>

#include "Files/Base/Console.h"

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

namespace {
thread_local bool t_isMainThread = false;
}

void Thread_MarkMain() { t_isMainThread = true; }
bool Thread_IsMain() { return t_isMainThread; }

bool Thread_CheckMain(const char* name) {
    if (t_isMainThread) return true;
    MainLogConsole.Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n",
                          name ? name : "");
    return false;
}
