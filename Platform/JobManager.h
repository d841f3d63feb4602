// A pool of worker threads for short jobs (decoding, saving and the like), grouped by task tokens.
// The main thread is one more worker: jobs queued for it run while the frame pacing waits.
// Jobs on worker threads run beside the main thread and must not touch game state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Platform/Thread.h"

using JobFunction = void (*)(void* userData);

struct Job {
    int64_t id = -1;
    JobFunction function = nullptr;
    void* userData = nullptr;
    int32_t taskToken = -1;
    int32_t* dependencyTokens = nullptr;  // owned, from the memory manager
    int32_t dependencyCount = 0;
};

class JobWorker {
public:
    enum State : int32_t { kBuilding = 0, kReady = 1, kIdle = 2, kStopped = 3 };

    // index -1 is the main-thread worker, which has no thread of its own.
    JobWorker(int32_t index, bool withThread);
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // Queues a job; the job takes a reference on its task token (when >= 0) and runs only once
    // none of its dependency tokens exists. Returns the job id, or -1 for a null function.
    int64_t AddJob(JobFunction function, void* userData, int32_t taskToken, const int32_t* dependencyTokens,
                   int32_t dependencyCount);
    // One round of the worker: runs the first runnable job, if any. A worker thread that found
    // nothing to run then waits until a job is queued or a token goes away. True when a job ran.
    bool Step();
    // Runs the first runnable job of the queue. False when jobs are queued but all are waiting
    // on their dependencies.
    bool RunNextJob();
    // Marks the worker stopped, stops and joins its thread, then runs what is still queued on the
    // calling thread.
    void Stop();

    // Removes a queued job without running it; its task-token reference is given back.
    bool CancelJob(int64_t id);
    // Whether the job is queued here or running here.
    bool HoldsJob(int64_t id);

    // Wakes the worker's thread (and a main thread waiting for main-thread jobs).
    void Wake();
    // Waits until Wake has been called since `sequence` was read, at most `timeoutMicros`.
    void WaitForWork(uint64_t sequence, int64_t timeoutMicros);
    uint64_t WakeSequence();

    CThread* Thread() const { return m_thread; }
    int32_t Count() const { return m_count.load(std::memory_order_acquire); }
    int32_t Capacity() const { return m_capacity; }
    int32_t PeakCount() const { return m_peakCount; }
    int32_t Index() const { return m_index; }
    int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    int64_t RunningJob() const { return m_runningJob.load(std::memory_order_acquire); }

private:
    void RunJob(Job* job);
    void RemoveAt(int32_t position);

    CThread* m_thread;
    Job** m_queue = nullptr;
    int32_t m_head = 0;
    int32_t m_tail = 0;
    std::atomic<int32_t> m_count{0};
    int32_t m_capacity = 8;
    int32_t m_peakCount = 0;
    int32_t m_index;
    std::atomic<int32_t> m_state{kBuilding};
    std::atomic<int64_t> m_runningJob{-1};
    CMutex* m_lock;

    std::mutex m_wakeMutex;
    std::condition_variable m_wakeSignal;
    uint64_t m_wakeSequence = 0;
};

class JobManager {
public:
    // Makes max(1, processors - 2) workers and the main-thread worker; threads are not started.
    // An initialised manager is shut down first.
    static void Init();
    // The same with a given number of workers (0 sends every job to the main thread).
    static void Init(int32_t workerCount);
    static void StartWorkers();
    // Queues on the main thread when asked or when there are no workers, otherwise on the least
    // busy of up to eight workers. Returns the job id, or -1.
    static int64_t AddJob(JobFunction function, void* userData, int32_t taskToken, const int32_t* dependencyTokens,
                          int32_t dependencyCount, bool onMainThread);

    static int32_t CreateTaskToken();
    static void AcquireTaskToken(int32_t token);
    static void ReleaseTaskToken(int32_t token);
    static bool TaskTokenExists(int32_t token);
    static bool AnyTaskTokenExists(const int32_t* tokens, int32_t count);

    // Runs main-thread jobs while some are queued and the budget (microseconds) lasts; returns
    // what is left of the budget, never below 0. Main thread only. The budget is measured on
    // Timing_Time: under a test clock that never moves, a queued job that waits on a token keeps
    // this call waiting.
    static int64_t RunMainThreadJobs(int64_t budgetMicros);

    static bool CancelJob(int64_t id);
    static bool IsJobComplete(int64_t id);
    static int32_t GetQueuedJobCount();

    // Stops every worker, joining its thread and running what it still held.
    static void StopAll();
    // Stops and deletes every worker and frees the token map. Safe to call twice or before Init.
    static void Shutdown();

    static int32_t GetWorkerCount();
    static JobWorker* GetWorker(int32_t index);
    static JobWorker* GetMainThreadWorker();
    // Logical processors this process may run on.
    static int32_t ProcessorCount();
    static int32_t WorkerCountFor(int32_t processors);
    // Moves the token counter, so that its wrap-around can be exercised.
    static void SetTaskTokenCounter(int32_t value);
};
