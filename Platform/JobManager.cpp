/*
 * Runs queued jobs on a set of worker threads, plus one threadless worker whose jobs run when the
 * main thread asks for them. A job goes into the ring of one worker and stays there until that
 * worker runs it or it is cancelled. Ordering between jobs comes from task tokens:
 * reference-counted entries in a shared map that block dependent jobs for as long as they exist.
 * Removing a token wakes all workers, which then rescan their queues. Init must come before jobs
 * are added and StartWorkers before threaded jobs run; Shutdown runs what is still queued before
 * deleting the workers.
 */
#include "Platform/JobManager.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Report.h"
#include "Platform/Timing.h"

namespace {

// An idle worker is woken whenever work may have become runnable; the time-out only bounds the
// cost of a wake-up that was somehow missed.
constexpr int64_t kIdleWaitMicros = 100000;
// Caps the queue lengths AddJob looks at, so the cost of placing a job stays bounded however many
// workers there are.
constexpr int32_t kMaxExaminedWorkers = 8;

// Not reset by Init or Shutdown, so ids stay unique across a restart. Ids count up from 0, which
// leaves -1 free to mean that no job was made.
std::atomic<int64_t> g_nextJobId{0};

// The worker array, its count and the main worker are plain fields read without a lock, so Init
// and Shutdown must not overlap with other calls that use them.
struct ManagerState {
    JobWorker** workers = nullptr;
    int32_t workerCount = 0;
    JobWorker* mainWorker = nullptr;
    std::atomic<int32_t> tokenCounter{0};
    bool setUp = false;
};
ManagerState g_manager;

// Made on first use and never destroyed, so that a worker still winding down at process exit
// cannot meet a destroyed lock or table.
CMutex& ManagerLock() {
    static CMutex* lock = new CMutex("JobManager");
    return *lock;
}
// Maps a token to its reference count. Hold ManagerLock for every access, including the use of a
// pointer returned by FindValue.
PlatformHashMap<int32_t, int32_t>& TokenMap() {
    static auto* map = new PlatformHashMap<int32_t, int32_t>();
    return *map;
}

// Token misuse stops game code only on the main thread; a worker thread cannot raise a game
// error, so it logs and carries on.
void ReportJobError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportJobError(const char* format, ...) {
    char message[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    Platform_Fail("%s", message);
}

// The token array comes from MemoryManager and the job from new, so each goes back its own way.
// The job's userData is not freed here and stays the caller's concern.
void FreeJob(Job* job) {
    if (job->dependencyTokens != nullptr) MemoryManager::Free(job->dependencyTokens);
    delete job;
}

void WakeAllWorkers() {
    for (int32_t i = 0; i < g_manager.workerCount; ++i) g_manager.workers[i]->Wake();
    if (g_manager.mainWorker != nullptr) g_manager.mainWorker->Wake();
}

// A xorshift generator with one state per thread, so no lock is needed. Zero would map to itself
// for ever, so it serves as the mark for an unseeded state and is replaced by 1 if the seed
// happens to come out as zero.
uint32_t NextRandom() {
    thread_local uint32_t state = 0;
    if (state == 0) {
        state = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&state)) ^ static_cast<uint32_t>(Timing_Time()) ^
                0x9E3779B9u;
        if (state == 0) state = 1;
    }
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The thread's stop request is checked only between steps, so a job that has begun always finishes
// before the loop ends.
int64_t WorkerLoop(void* argument) {
    CThread* thread = static_cast<CThread*>(argument);
    JobWorker* worker = static_cast<JobWorker*>(thread->Argument());
    while (!thread->IsStopRequested()) worker->Step();
    return 0;
}

}  // namespace

// ---- JobWorker ----

JobWorker::JobWorker(int32_t index, bool withThread)
    : m_thread(withThread ? new CThread() : nullptr), m_index(index), m_lock(new CMutex("JobWorker")) {
    m_queue = static_cast<Job**>(
        MemoryManager::AllocChecked(sizeof(Job*) * static_cast<size_t>(m_capacity), __FILE__, __LINE__, true));
    m_state.store(kReady, std::memory_order_release);
}

// The thread must go first, because its loop uses the queue and the lock freed below. Jobs still
// in the ring are freed without being run.
JobWorker::~JobWorker() {
    delete m_thread;  // asks a running thread to stop and joins it
    for (int32_t i = m_head; m_count.load() > 0 && i != m_tail; i = (i + 1) % m_capacity) {
        if (m_queue[i] != nullptr) FreeJob(m_queue[i]);
    }
    if (m_queue != nullptr) MemoryManager::Free(m_queue);
    delete m_lock;
}

// Queues a job on this worker and returns its id, or -1 for a null function, in which case no
// token reference is taken. The job holds one reference on taskToken until it has run or been
// cancelled; a negative taskToken means none. A job must not list its own task token as a
// dependency, since its own reference would keep it blocked.
int64_t JobWorker::AddJob(JobFunction function, void* userData, int32_t taskToken, const int32_t* dependencyTokens,
                          int32_t dependencyCount) {
    if (function == nullptr) return -1;
    // The token reference comes first: a report that unwinds leaves nothing half-made behind.
    if (taskToken >= 0) JobManager::AcquireTaskToken(taskToken);

    Job* job = new Job;
    job->id = g_nextJobId.fetch_add(1);
    job->function = function;
    job->userData = userData;
    job->taskToken = taskToken;
    if (dependencyTokens != nullptr && dependencyCount > 0) {
        // The job keeps its own copy, so the caller's array may go away as soon as this call
        // returns.
        job->dependencyTokens = static_cast<int32_t*>(MemoryManager::AllocChecked(
            sizeof(int32_t) * static_cast<size_t>(dependencyCount), __FILE__, __LINE__, false));
        std::memcpy(job->dependencyTokens, dependencyTokens, sizeof(int32_t) * static_cast<size_t>(dependencyCount));
        job->dependencyCount = dependencyCount;
    }
    // Read before the job is queued: once the lock goes, the worker may run and free the job at
    // any moment.
    const int64_t id = job->id;
    {
        CMutexLock hold(*m_lock);
        // The ring keeps one slot free so that head == tail always means empty.
        if (m_count.load() >= m_capacity - 1) {
            const int32_t oldCapacity = m_capacity;
            const int32_t newCapacity = oldCapacity == 0 ? 2 : oldCapacity * 2;
            Job** grown = static_cast<Job**>(MemoryManager::AllocChecked(
                sizeof(Job*) * static_cast<size_t>(newCapacity), __FILE__, __LINE__, true));
            std::memcpy(grown, m_queue, sizeof(Job*) * static_cast<size_t>(oldCapacity));
            MemoryManager::Free(m_queue);
            m_queue = grown;
            // A wrapped ring has its later part at the front of the array, which must follow on
            // from the old end. With capacity 4, head 2 and tail 1, the jobs sit in slots 2, 3 and
            // 0; after growing to 8, slot 0 is copied to slot 4 and tail becomes 5.
            if (m_tail < m_head) {
                std::memcpy(m_queue + oldCapacity, m_queue, sizeof(Job*) * static_cast<size_t>(m_tail));
                m_tail += oldCapacity;
            }
            m_capacity = newCapacity;
        }
        m_queue[m_tail] = job;
        m_tail = (m_tail + 1) % m_capacity;
        const int32_t count = m_count.fetch_add(1) + 1;
        if (count > m_peakCount) m_peakCount = count;
    }
    Wake();
    return id;
}

// Makes one attempt to run a job. The wake sequence is read before the queue is looked at, so a
// job added or a token removed in between changes the sequence and the wait below ends at once. A
// worker without a thread does not wait here; RunMainThreadJobs does the waiting for it.
bool JobWorker::Step() {
    const uint64_t sequence = WakeSequence();
    if (Count() == 0) {
        m_state.store(kIdle, std::memory_order_release);
    } else {
        m_state.store(kReady, std::memory_order_release);
        if (RunNextJob()) return true;
    }
    if (m_thread == nullptr) return false;
    WaitForWork(sequence, kIdleWaitMicros);
    return false;
}

// Takes the first job in the ring whose dependency tokens are all gone and runs it outside the
// lock. Returns false when the scan finds nothing runnable, while a queue that is empty from the
// start gives true. The scan takes ManagerLock while holding m_lock, so nothing may take them in
// the opposite order.
bool JobWorker::RunNextJob() {
    if (Count() == 0) return true;
    Job* job = nullptr;
    {
        CMutexLock hold(*m_lock);
        int32_t position = -1;
        for (int32_t i = m_head; i != m_tail; i = (i + 1) % m_capacity) {
            Job* candidate = m_queue[i];
            if (candidate->dependencyCount <= 0 ||
                !JobManager::AnyTaskTokenExists(candidate->dependencyTokens, candidate->dependencyCount)) {
                position = i;
                job = candidate;
                break;
            }
        }
        if (job == nullptr) return false;
        // The head job fills the gap, which avoids shifting the ring but changes the order. With A
        // and B blocked and C runnable, C is taken, A moves into C's slot and the queue becomes B,
        // A. Jobs that need a fixed order must therefore use tokens.
        if (position != m_head) m_queue[position] = m_queue[m_head];
        m_queue[m_head] = nullptr;
        m_head = (m_head + 1) % m_capacity;
        m_count.fetch_sub(1);
        // Marked running before the lock goes, so a poller never sees the job in neither place.
        m_runningJob.store(job->id, std::memory_order_release);
    }
    RunJob(job);
    return true;
}

void JobWorker::RunJob(Job* job) {
    m_runningJob.store(job->id, std::memory_order_release);
    const int32_t token = job->taskToken;
    // An exception must not escape, or the job would not be freed and its token reference would
    // stay, blocking every job that depends on it.
    try {
        job->function(job->userData);
    } catch (const std::exception& e) {
        Platform_Log("JobManager: job %lld ended with an exception: %s\n", static_cast<long long>(job->id), e.what());
    } catch (...) {
        Platform_Log("JobManager: job %lld ended with an exception\n", static_cast<long long>(job->id));
    }
    m_runningJob.store(-1, std::memory_order_release);
    FreeJob(job);
    // Last, so that once the token is gone every job of its group is complete.
    if (token >= 0) JobManager::ReleaseTaskToken(token);
}

// Ends the thread, then runs the remaining jobs on the calling thread. This drain goes strictly
// from the head and does not look at dependency tokens, so blocked jobs run as well.
void JobWorker::Stop() {
    m_state.store(kStopped, std::memory_order_release);
    if (m_thread != nullptr) {
        m_thread->RequestStop();
        // Must follow the stop request: a sleeping thread then wakes, sees the request and leaves
        // without sitting out its idle wait.
        Wake();
        m_thread->Join();
    }
    // Set again because the thread's last Step may have overwritten the state with ready or idle
    // before the join.
    m_state.store(kStopped, std::memory_order_release);
    // One job at a time and outside the lock: a job may queue further jobs, which then run too.
    for (;;) {
        Job* job;
        {
            CMutexLock hold(*m_lock);
            if (m_count.load() == 0) {
                m_head = 0;
                m_tail = 0;
                break;
            }
            job = m_queue[m_head];
            m_queue[m_head] = nullptr;
            m_head = (m_head + 1) % m_capacity;
            m_count.fetch_sub(1);
            m_runningJob.store(job->id, std::memory_order_release);
        }
        RunJob(job);
    }
}

// Closes the gap by moving each later job one slot forward, so the order of the others is kept.
// The caller must hold m_lock and pass a position that holds a job.
void JobWorker::RemoveAt(int32_t position) {
    int32_t i = position;
    for (;;) {
        const int32_t next = (i + 1) % m_capacity;
        if (next == m_tail) break;
        m_queue[i] = m_queue[next];
        i = next;
    }
    m_queue[i] = nullptr;
    m_tail = (m_tail - 1 + m_capacity) % m_capacity;
    m_count.fetch_sub(1);
}

// Finds only jobs that are still queued; one that is already running is left alone and gives
// false.
bool JobWorker::CancelJob(int64_t id) {
    Job* job = nullptr;
    {
        CMutexLock hold(*m_lock);
        for (int32_t i = m_head; i != m_tail; i = (i + 1) % m_capacity) {
            if (m_queue[i]->id == id) {
                job = m_queue[i];
                RemoveAt(i);
                break;
            }
        }
    }
    if (job == nullptr) return false;
    const int32_t token = job->taskToken;
    FreeJob(job);
    // A job waiting on this token would otherwise wait for ever.
    if (token >= 0) JobManager::ReleaseTaskToken(token);
    return true;
}

// Dequeuing and marking a job as running happen under the same lock, so this check sees the job
// either in the ring or as running.
bool JobWorker::HoldsJob(int64_t id) {
    CMutexLock hold(*m_lock);
    if (m_runningJob.load(std::memory_order_acquire) == id) return true;
    for (int32_t i = m_head; i != m_tail; i = (i + 1) % m_capacity) {
        if (m_queue[i]->id == id) return true;
    }
    return false;
}

void JobWorker::Wake() {
    {
        // The sequence changes under the mutex the waiter uses, so a wake cannot slip in between
        // the waiter's check and its sleep.
        std::lock_guard<std::mutex> hold(m_wakeMutex);
        ++m_wakeSequence;
    }
    m_wakeSignal.notify_all();
}

uint64_t JobWorker::WakeSequence() {
    std::lock_guard<std::mutex> hold(m_wakeMutex);
    return m_wakeSequence;
}

// Returns once the sequence differs from the one passed in, which may already be so on entry, or
// when the time is up. The caller must have read the sequence before checking for work.
void JobWorker::WaitForWork(uint64_t sequence, int64_t timeoutMicros) {
    if (timeoutMicros <= 0) return;
    std::unique_lock<std::mutex> hold(m_wakeMutex);
    m_wakeSignal.wait_for(hold, std::chrono::microseconds(timeoutMicros),
                          [&] { return m_wakeSequence != sequence; });
}

// ---- JobManager ----

int32_t JobManager::ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int32_t>(online) : 1;
}

// Two fewer than the processors, but at least one: 8 gives 6, while 3, 2 and 1 all give 1.
int32_t JobManager::WorkerCountFor(int32_t processors) { return processors - 2 > 1 ? processors - 2 : 1; }

void JobManager::Init() { Init(WorkerCountFor(ProcessorCount())); }

// A second call shuts the old set down first, which runs its queued jobs. Threads are not started
// here, so jobs added before StartWorkers just wait in their queues. With a count of zero or less,
// all jobs go to the main worker.
void JobManager::Init(int32_t workerCount) {
    if (g_manager.setUp) Shutdown();
    if (workerCount < 0) workerCount = 0;
    g_manager.workers = workerCount > 0 ? new JobWorker*[static_cast<size_t>(workerCount)] : nullptr;
    for (int32_t i = 0; i < workerCount; ++i) g_manager.workers[i] = new JobWorker(i, true);
    g_manager.workerCount = workerCount;
    g_manager.mainWorker = new JobWorker(-1, false);
    g_manager.tokenCounter.store(0);
    {
        CMutexLock hold(ManagerLock());
        TokenMap().Init(8);
    }
    g_manager.setUp = true;
}

void JobManager::StartWorkers() {
    for (int32_t i = 0; i < g_manager.workerCount; ++i) {
        JobWorker* worker = g_manager.workers[i];
        CThread* thread = worker->Thread();
        // Skipping running threads makes it harmless to call this again, for instance to retry a
        // worker that failed to start.
        if (thread == nullptr || thread->IsRunning()) continue;
        // The worker's jobs stay queued when its thread cannot be made; there is no fallback.
        if (!thread->Start(&WorkerLoop, worker)) {
            Platform_Log("JobManager: unable to start worker %d (error %u)\n", i, thread->LastError());
        }
    }
}

// Picks the shortest queue among the examined workers and stops at the first empty one. Up to 8
// workers are all examined in turn, so counts of 3, 1 and 2 choose the second; beyond that, 8
// random picks are made, which may repeat. A running job is no longer in its worker's count, so a
// busy worker can still look empty.
int64_t JobManager::AddJob(JobFunction function, void* userData, int32_t taskToken, const int32_t* dependencyTokens,
                           int32_t dependencyCount, bool onMainThread) {
    if (g_manager.workerCount == 0 || onMainThread) {
        if (g_manager.mainWorker == nullptr) return -1;
        return g_manager.mainWorker->AddJob(function, userData, taskToken, dependencyTokens, dependencyCount);
    }
    const int32_t workerCount = g_manager.workerCount;
    const int32_t examined = workerCount < kMaxExaminedWorkers ? workerCount : kMaxExaminedWorkers;
    JobWorker* chosen = nullptr;
    int32_t chosenCount = 0;
    for (int32_t i = 0; i < examined; ++i) {
        JobWorker* worker = workerCount <= kMaxExaminedWorkers
                                ? g_manager.workers[i]
                                : g_manager.workers[NextRandom() % static_cast<uint32_t>(workerCount)];
        const int32_t count = worker->Count();
        if (count == 0) {
            chosen = worker;
            break;
        }
        if (chosen == nullptr || count < chosenCount) {
            chosen = worker;
            chosenCount = count;
        }
    }
    if (chosen == nullptr) return -1;
    return chosen->AddJob(function, userData, taskToken, dependencyTokens, dependencyCount);
}

int32_t JobManager::CreateTaskToken() {
    CMutexLock hold(ManagerLock());
    const int32_t token = g_manager.tokenCounter.fetch_add(1);
    // After the largest positive token the atomic counter wraps to a negative value. Negative
    // tokens mean no token to AddJob, so counting restarts at 0.
    if (g_manager.tokenCounter.load() < 0) g_manager.tokenCounter.store(0);
    // The first reference belongs to the creator, who must release it. Until then the token exists
    // even if all jobs of its group are done, which lets further jobs be added to the group.
    TokenMap().Insert(token, 1);
    return token;
}

// The lookup and the increment share one lock, so the token cannot be removed between them. The
// error is reported only after the lock is released.
void JobManager::AcquireTaskToken(int32_t token) {
    bool found;
    {
        CMutexLock hold(ManagerLock());
        int32_t* count = TokenMap().FindValue(token);
        found = count != nullptr;
        if (found) ++*count;
    }
    if (!found) ReportJobError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
}

void JobManager::ReleaseTaskToken(int32_t token) {
    enum { kReleased, kRemoved, kMissing, kInvalid } outcome;
    int32_t badCount = 0;
    {
        CMutexLock hold(ManagerLock());
        int32_t* count = TokenMap().FindValue(token);
        if (count == nullptr) {
            outcome = kMissing;
        } else if (*count == 1) {
            TokenMap().Delete(token);
            outcome = kRemoved;
        } else if (*count <= 0) {
            badCount = *count;
            outcome = kInvalid;
        } else {
            --*count;
            outcome = kReleased;
        }
    }
    switch (outcome) {
        case kRemoved:
            // Jobs that depended on the token may now run.
            WakeAllWorkers();
            break;
        case kMissing:
            ReportJobError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
            break;
        case kInvalid:
            ReportJobError("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an "
                           "acquire?\n",
                           token, badCount - 1);
            // The reported number is the count this release would have produced, so a stored 0 is
            // shown as -1.
            break;
        case kReleased:
            break;
    }
}

bool JobManager::TaskTokenExists(int32_t token) {
    CMutexLock hold(ManagerLock());
    return TokenMap().Contains(token);
}

// A token that is not in the map does not block, whether it was released or never created. One
// lock covers the whole list, so all tokens are judged at the same moment.
bool JobManager::AnyTaskTokenExists(const int32_t* tokens, int32_t count) {
    if (tokens == nullptr || count <= 0) return false;
    CMutexLock hold(ManagerLock());
    for (int32_t i = 0; i < count; ++i) {
        if (TokenMap().Contains(tokens[i])) return true;
    }
    return false;
}

// Runs main-thread jobs until the queue is empty or the budget is spent, and returns what is left
// of the budget. The time is checked only between steps, so even a budget of 0 lets one runnable
// job run, and a long job can overrun. With a budget of 5000, jobs taking 2000 leave 3000, while a
// job taking 7000 leaves 0.
int64_t JobManager::RunMainThreadJobs(int64_t budgetMicros) {
    JobWorker* worker = g_manager.mainWorker;
    if (worker == nullptr || worker->Count() == 0) return budgetMicros > 0 ? budgetMicros : 0;
    if (!Thread_CheckMain("JobManager::RunMainThreadJobs")) return budgetMicros > 0 ? budgetMicros : 0;
    const int64_t start = Timing_Time();
    int64_t elapsed = 0;
    do {
        // Taken before Step, so a token released while Step scans the queue ends the wait below at
        // once.
        const uint64_t sequence = worker->WakeSequence();
        const bool ran = worker->Step();
        elapsed = Timing_Time() - start;
        // Everything queued waits on tokens that other workers hold: sleep until one goes instead
        // of spinning through the budget.
        if (!ran && worker->Count() > 0 && elapsed < budgetMicros) {
            worker->WaitForWork(sequence, budgetMicros - elapsed);
            elapsed = Timing_Time() - start;
        }
    } while (worker->Count() > 0 && elapsed < budgetMicros);
    const int64_t left = budgetMicros - elapsed;
    return left > 0 ? left : 0;
}

bool JobManager::CancelJob(int64_t id) {
    for (int32_t i = 0; i < g_manager.workerCount; ++i) {
        if (g_manager.workers[i]->CancelJob(id)) return true;
    }
    return g_manager.mainWorker != nullptr && g_manager.mainWorker->CancelJob(id);
}

// Complete means that no worker has the job queued or running, so a cancelled job counts as
// complete too. The job's token may still exist for a moment, as it is released after the running
// mark is cleared.
bool JobManager::IsJobComplete(int64_t id) {
    for (int32_t i = 0; i < g_manager.workerCount; ++i) {
        if (g_manager.workers[i]->HoldsJob(id)) return false;
    }
    return g_manager.mainWorker == nullptr || !g_manager.mainWorker->HoldsJob(id);
}

// Adds up the counts one after another without a common lock, so the total is a snapshot that may
// be out of date. Running jobs are not included.
int32_t JobManager::GetQueuedJobCount() {
    int32_t total = 0;
    for (int32_t i = 0; i < g_manager.workerCount; ++i) total += g_manager.workers[i]->Count();
    if (g_manager.mainWorker != nullptr) total += g_manager.mainWorker->Count();
    return total;
}

void JobManager::StopAll() {
    for (int32_t i = 0; i < g_manager.workerCount; ++i) g_manager.workers[i]->Stop();
    if (g_manager.mainWorker != nullptr) g_manager.mainWorker->Stop();
}

void JobManager::Shutdown() {
    if (g_manager.setUp) {
        // All workers are stopped before any is deleted: a job that runs during the drain may
        // release a token, and that wakes every worker in the array.
        StopAll();
        for (int32_t i = 0; i < g_manager.workerCount; ++i) delete g_manager.workers[i];
        delete[] g_manager.workers;
        g_manager.workers = nullptr;
        g_manager.workerCount = 0;
        delete g_manager.mainWorker;
        g_manager.mainWorker = nullptr;
        g_manager.setUp = false;
    }
    CMutexLock hold(ManagerLock());
    TokenMap().Free();
}

int32_t JobManager::GetWorkerCount() { return g_manager.workerCount; }

JobWorker* JobManager::GetWorker(int32_t index) {
    return index >= 0 && index < g_manager.workerCount ? g_manager.workers[index] : nullptr;
}

JobWorker* JobManager::GetMainThreadWorker() { return g_manager.mainWorker; }

// The next CreateTaskToken returns this value. Tokens already in the map are not touched.
void JobManager::SetTaskTokenCounter(int32_t value) { g_manager.tokenCounter.store(value); }
