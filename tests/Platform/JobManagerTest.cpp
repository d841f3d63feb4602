/*
 * Checks the static JobManager through its public calls, from queue choice and task tokens to
 * cancelling, budgets and shutdown. Jobs are plain functions with a void* argument, and they
 * report back through that pointer into a Journal, a counter or a small struct owned by the test.
 * After Init(0) there are no workers, so jobs wait for the main thread and run when the test calls
 * RunMainThreadJobs, which makes their order exact. Tests that wait on started workers poll with
 * WaitFor instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Support/Base/Support_Time.h"
#include "Platform/JobManager.h"

namespace {

// Records the order in which jobs ran, from any thread.
struct Journal {
    std::mutex lock;
    std::vector<int> order;
    void Add(int v) {
        std::lock_guard<std::mutex> hold(lock);
        order.push_back(v);
    }
    // Returns a copy made under the lock, so a test can compare it while workers may still be
    // adding.
    std::vector<int> Get() {
        std::lock_guard<std::mutex> hold(lock);
        return order;
    }
};

// Argument of RecordJob. The job keeps only its address, so an Entry has to stay in place until
// its job has run or been cancelled.
struct Entry {
    Journal* journal;
    int value;
};

void RecordJob(void* p) {
    auto* e = static_cast<Entry*>(p);
    e->journal->Add(e->value);
}

void CountJob(void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }

// Polls about once a millisecond and gives up after 120 seconds by default. The predicate runs on
// the calling thread, so it may also do work, such as running main-thread jobs.
template <typename Pred>
bool WaitFor(Pred pred, int64_t timeoutMicros = 120000000) {  // for liveness only
    const int64_t start = Timing_Time();
    while (!pred()) {
        if (Timing_Time() - start > timeoutMicros) return false;
        CThread::Sleep(1);
    }
    return true;
}

class JobManagerTest : public testing::Test {
protected:
    // The test's locals are already gone here, and Shutdown runs what is still queued, so a test
    // has to finish or cancel its jobs before its body ends.
    void TearDown() override {
        JobManager::Shutdown();
        Timing_SetClock(nullptr);
    }
};

}  // namespace

TEST(JobManagerSizing, WorkerCountLeavesTwoProcessorsButKeepsOne) {
    // Two processors are left free, with a floor of one worker: 12 gives 10 and 4 gives 2, while
    // 3, 2 and 1 all give 1.
    const struct {
        int processors, workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {12, 10}};
    for (const auto& c : cases) EXPECT_EQ(JobManager::WorkerCountFor(c.processors), c.workers) << c.processors;
    EXPECT_GE(JobManager::ProcessorCount(), 1);
}

TEST_F(JobManagerTest, ChooserTakesFirstEmptyQueueThenSmallestQueue) {
    JobManager::Init(3);  // threads not started: the queues keep what they get
    std::atomic<int> ran{0};
    // After the function and its argument come the task token the job holds (-1 for none), the
    // tokens it waits for with their count, and whether it must run on the main thread. Jobs 0 to
    // 2 fill the empty queues; job 3 sees 1, 1, 1 and takes queue 0; job 4 sees 2, 1, 1 and takes
    // queue 1.
    for (int i = 0; i < 5; ++i) ASSERT_GE(JobManager::AddJob(&CountJob, &ran, -1, nullptr, 0, false), 0);
    // Empty queues in index order first, then the first of the smallest on ties.
    EXPECT_EQ(JobManager::GetWorker(0)->Count(), 2);
    EXPECT_EQ(JobManager::GetWorker(1)->Count(), 2);
    EXPECT_EQ(JobManager::GetWorker(2)->Count(), 1);
    EXPECT_EQ(JobManager::GetQueuedJobCount(), 5);
    EXPECT_EQ(JobManager::AddJob(nullptr, nullptr, -1, nullptr, 0, false), -1);
    // Stopping runs what was still queued.
    JobManager::StopAll();
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(JobManager::GetQueuedJobCount(), 0);
    EXPECT_EQ(JobManager::GetWorker(0)->GetState(), JobWorker::kStopped);
}

TEST_F(JobManagerTest, TaskTokenReferenceCounting) {
    JobManager::Init(0);
    // A new token starts with one reference, which belongs to its creator.
    const int32_t t = JobManager::CreateTaskToken();
    const int32_t u = JobManager::CreateTaskToken();
    EXPECT_EQ(u, t + 1);
    JobManager::AcquireTaskToken(t);
    // The count went from 1 to 2 with the acquire and is back at 1 here, so the token lives on
    // until the second release.
    JobManager::ReleaseTaskToken(t);
    EXPECT_TRUE(JobManager::TaskTokenExists(t));
    JobManager::ReleaseTaskToken(t);
    EXPECT_FALSE(JobManager::TaskTokenExists(t));
    const int32_t list[] = {t, u};
    // Only u is still alive: a count of 2 reaches it, a count of 1 stops at the dead t. A null
    // list or a count of 0 holds no live token.
    EXPECT_TRUE(JobManager::AnyTaskTokenExists(list, 2));
    EXPECT_FALSE(JobManager::AnyTaskTokenExists(list, 1));
    EXPECT_FALSE(JobManager::AnyTaskTokenExists(nullptr, 2));
    EXPECT_FALSE(JobManager::AnyTaskTokenExists(list, 0));

    // The counter wraps to 0 after the largest positive value.
    JobManager::SetTaskTokenCounter(INT32_MAX);
    EXPECT_EQ(JobManager::CreateTaskToken(), INT32_MAX);
    // Ids must not turn negative, because -1 means "no token" to AddJob.
    EXPECT_EQ(JobManager::CreateTaskToken(), 0);
}

TEST_F(JobManagerTest, TokenMisuseOffTheMainThreadOnlyLogs) {
    JobManager::Init(0);
    const int32_t t = JobManager::CreateTaskToken();
    JobManager::ReleaseTaskToken(t);
    testing::internal::CaptureStdout();
    std::thread other([t] {
        JobManager::ReleaseTaskToken(t);
        JobManager::AcquireTaskToken(t);
    });
    // Joining first makes sure both messages are written before the captured text is read.
    other.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("JobManager::ReleaseTaskToken() - token " + std::to_string(t) + " doesn't exist"),
              std::string::npos);
    EXPECT_NE(out.find("JobManager::AcquireTaskToken() - token " + std::to_string(t) + " doesn't exist"),
              std::string::npos);
    // The failed acquire must not bring the token back to life.
    EXPECT_FALSE(JobManager::TaskTokenExists(t));
}

TEST_F(JobManagerTest, TokenMisuseOnTheMainThreadIsARuntimeError) {
    JobManager::Init(0);
    const int32_t t = JobManager::CreateTaskToken();
    JobManager::ReleaseTaskToken(t);
    // Suppressed errors only raise the error flag, which shows the report was made.
    const ErrorState saved = g_ErrorState;
    g_ErrorState.suppressed = true;
    g_ErrorState.flag = false;
    JobManager::ReleaseTaskToken(t);
    const bool reportedRelease = g_ErrorState.flag;
    g_ErrorState.flag = false;
    JobManager::AcquireTaskToken(t);
    const bool reportedAcquire = g_ErrorState.flag;
    g_ErrorState = saved;
    EXPECT_TRUE(reportedRelease);
    EXPECT_TRUE(reportedAcquire);
    EXPECT_FALSE(JobManager::TaskTokenExists(t));
}

TEST_F(JobManagerTest, BlockedJobIsSkippedUntilItsDependencyTokenIsGone) {
    JobManager::Init(0);  // every job goes to the main thread, run step by step
    Journal journal;
    const int32_t held = JobManager::CreateTaskToken();
    Entry blocked{&journal, 1}, free1{&journal, 2}, free2{&journal, 3};
    // This job is first in the queue but waits for the token the test holds, so later jobs have to
    // pass it without losing it.
    const int64_t blockedId = JobManager::AddJob(&RecordJob, &blocked, -1, &held, 1, false);
    JobManager::AddJob(&RecordJob, &free1, -1, nullptr, 0, false);
    JobManager::AddJob(&RecordJob, &free2, -1, nullptr, 0, false);

    // A budget of 0 still runs one step.
    EXPECT_EQ(JobManager::RunMainThreadJobs(0), 0);
    EXPECT_EQ(journal.Get(), (std::vector<int>{2}));
    JobManager::RunMainThreadJobs(0);
    EXPECT_EQ(journal.Get(), (std::vector<int>{2, 3}));
    EXPECT_FALSE(JobManager::IsJobComplete(blockedId));
    JobManager::RunMainThreadJobs(0);  // nothing runnable
    EXPECT_EQ(journal.Get().size(), 2u);

    // This was the last reference, so the token disappears and the waiting job can run on the next
    // call.
    JobManager::ReleaseTaskToken(held);
    JobManager::RunMainThreadJobs(0);
    EXPECT_EQ(journal.Get(), (std::vector<int>{2, 3, 1}));
    EXPECT_TRUE(JobManager::IsJobComplete(blockedId));
    // An id the manager does not know counts as complete.
    EXPECT_TRUE(JobManager::IsJobComplete(1LL << 60));  // never issued
}

TEST_F(JobManagerTest, RingKeepsOrderAcrossWrapAndGrowth) {
    JobManager::Init(0);
    Journal journal;
    std::vector<Entry> entries;
    entries.reserve(40);
    // All entries are in place before the first address is handed out, since a growing vector
    // could move them.
    for (int i = 0; i < 40; ++i) entries.push_back({&journal, i});
    // Move head forward so that the next additions wrap before the ring has to grow.
    for (int i = 0; i < 6; ++i) JobManager::AddJob(&RecordJob, &entries[i], -1, nullptr, 0, true);
    for (int i = 0; i < 5; ++i) JobManager::RunMainThreadJobs(0);
    for (int i = 6; i < 40; ++i) JobManager::AddJob(&RecordJob, &entries[i], -1, nullptr, 0, true);
    // Five of the first six jobs have run, so one is left when 34 more arrive: 1 + 34 = 35, above
    // the earlier peak of 6.
    EXPECT_EQ(JobManager::GetMainThreadWorker()->PeakCount(), 35);
    while (JobManager::GetQueuedJobCount() > 0) JobManager::RunMainThreadJobs(0);
    std::vector<int> expected;
    for (int i = 0; i < 40; ++i) expected.push_back(i);
    EXPECT_EQ(journal.Get(), expected);
}

TEST_F(JobManagerTest, RunMainThreadJobsStopsWhenTheBudgetIsSpent) {
    TimingManualClock clock(1000);
    Timing_SetClock(&clock);
    JobManager::Init(0);
    // A lambda has to be captureless to become a plain job function, so it reaches the clock
    // through this static pointer.
    static TimingManualClock* s_clock;
    s_clock = &clock;
    std::atomic<int> ran{0};
    struct Ctx {
        std::atomic<int>* ran;
    } ctx{&ran};
    for (int i = 0; i < 5; ++i) {
        JobManager::AddJob(
            [](void* p) {
                s_clock->Advance(400);
                static_cast<Ctx*>(p)->ran->fetch_add(1);
            },
            &ctx, -1, nullptr, 0, true);
    }
    // 400, 800 are below the budget; 1200 is not.
    EXPECT_EQ(JobManager::RunMainThreadJobs(1000), 0);
    EXPECT_EQ(ran.load(), 3);
    // The last two jobs cost 800 of the 1000, which leaves 200.
    EXPECT_EQ(JobManager::RunMainThreadJobs(1000), 200);
    EXPECT_EQ(ran.load(), 5);
    // With nothing queued the whole budget comes back.
    EXPECT_EQ(JobManager::RunMainThreadJobs(1000), 1000);
}

TEST_F(JobManagerTest, CancelledJobNeverRunsAndGivesBackItsToken) {
    JobManager::Init(0);
    Journal journal;
    const int32_t group = JobManager::CreateTaskToken();
    Entry a{&journal, 1}, b{&journal, 2}, done{&journal, 3};
    const int64_t idA = JobManager::AddJob(&RecordJob, &a, group, nullptr, 0, true);
    const int64_t idB = JobManager::AddJob(&RecordJob, &b, -1, nullptr, 0, true);
    // This job waits for the group token, so it can run only once job A has given up its
    // reference.
    JobManager::AddJob(&RecordJob, &done, -1, &group, 1, true);
    JobManager::ReleaseTaskToken(group);  // only job A holds it now

    EXPECT_TRUE(JobManager::CancelJob(idB));
    EXPECT_FALSE(JobManager::CancelJob(idB));
    EXPECT_TRUE(JobManager::IsJobComplete(idB));
    // Cancelling counts as finishing for the token: A's reference was the last, so the group ends
    // and the waiting job is released.
    EXPECT_TRUE(JobManager::CancelJob(idA));
    EXPECT_FALSE(JobManager::TaskTokenExists(group));
    EXPECT_EQ(JobManager::GetQueuedJobCount(), 1);
    JobManager::RunMainThreadJobs(0);
    EXPECT_EQ(journal.Get(), (std::vector<int>{3}));
}

TEST_F(JobManagerTest, CompletionJobRunsAfterTheWholeGroupOnWorkers) {
    JobManager::Init(3);
    JobManager::StartWorkers();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(JobManager::GetWorker(i)->Thread()->IsRunning());

    // The plain int needs no atomic, because the completion job writes it on the main thread,
    // where the test also reads it.
    struct Group {
        std::atomic<int> done{0};
        int seenAtCompletion = -1;
        std::atomic<bool> completed{false};
    } group;
    // The creator's reference keeps the token alive while jobs are added. Without it, early jobs
    // could finish and end the group before the later ones had joined.
    const int32_t token = JobManager::CreateTaskToken();
    constexpr int kJobs = 64;
    for (int i = 0; i < kJobs; ++i) {
        JobManager::AddJob(
            [](void* p) {
                CThread::Sleep(0);
                static_cast<Group*>(p)->done.fetch_add(1);
            },
            &group, token, nullptr, 0, false);
    }
    JobManager::ReleaseTaskToken(token);
    JobManager::AddJob(
        [](void* p) {
            auto* g = static_cast<Group*>(p);
            g->seenAtCompletion = g->done.load();
            g->completed = true;
        },
        &group, -1, &token, 1, true);
    // The completion job is bound to the main thread, so the wait itself has to run main-thread
    // jobs or it would never end.
    ASSERT_TRUE(WaitFor([&] {
        JobManager::RunMainThreadJobs(2000);
        return group.completed.load();
    }));
    EXPECT_EQ(group.seenAtCompletion, kJobs);
    EXPECT_FALSE(JobManager::TaskTokenExists(token));
    // A worker may turn idle a little after its last job completes, so the state is polled.
    ASSERT_TRUE(WaitFor([] { return JobManager::GetWorker(0)->GetState() == JobWorker::kIdle; }));
}

TEST_F(JobManagerTest, WorkerSkipsBlockedJobAndWakesWhenTheTokenGoes) {
    JobManager::Init(1);
    JobManager::StartWorkers();
    Journal journal;
    const int32_t held = JobManager::CreateTaskToken();
    Entry blocked{&journal, 1}, next{&journal, 2};
    const int64_t blockedId = JobManager::AddJob(&RecordJob, &blocked, -1, &held, 1, false);
    const int64_t nextId = JobManager::AddJob(&RecordJob, &next, -1, nullptr, 0, false);
    ASSERT_TRUE(WaitFor([&] { return JobManager::IsJobComplete(nextId); }));
    EXPECT_FALSE(JobManager::IsJobComplete(blockedId));
    // No job is added after this, so the release alone has to make the worker look at its queue
    // again.
    JobManager::ReleaseTaskToken(held);
    ASSERT_TRUE(WaitFor([&] { return JobManager::IsJobComplete(blockedId); }));
    EXPECT_EQ(journal.Get(), (std::vector<int>{2, 1}));
}

TEST_F(JobManagerTest, ThrowingJobIsLoggedAndTheWorkerGoesOn) {
    JobManager::Init(1);
    JobManager::StartWorkers();
    const int32_t token = JobManager::CreateTaskToken();
    std::atomic<int> ran{0};
    testing::internal::CaptureStdout();
    JobManager::AddJob([](void*) { throw std::runtime_error("bad texture"); }, nullptr, token, nullptr, 0, false);
    JobManager::ReleaseTaskToken(token);
    // With a single worker, this job can complete only if the thread survived the exception before
    // it.
    const int64_t after = JobManager::AddJob(&CountJob, &ran, -1, nullptr, 0, false);
    ASSERT_TRUE(WaitFor([&] { return JobManager::IsJobComplete(after); }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ran.load(), 1);
    // The throwing job gave its reference back as well; otherwise jobs waiting for this token
    // would be stuck.
    EXPECT_FALSE(JobManager::TaskTokenExists(token));
    EXPECT_NE(out.find("bad texture"), std::string::npos);
}

TEST_F(JobManagerTest, ShutdownJoinsWorkersAfterRunningWhatIsQueued) {
    JobManager::Shutdown();  // before any Init
    JobManager::Init(2);
    JobManager::StartWorkers();
    CThread* thread0 = JobManager::GetWorker(0)->Thread();
    EXPECT_TRUE(thread0->IsRunning());
    std::atomic<int> ran{0};
    // Every third job, 67 of the 200, is bound to the main thread. The test never runs those
    // itself, so Shutdown has to.
    for (int i = 0; i < 200; ++i) JobManager::AddJob(&CountJob, &ran, -1, nullptr, 0, i % 3 == 0);
    JobManager::Shutdown();
    EXPECT_EQ(ran.load(), 200);  // main-thread jobs too
    EXPECT_EQ(JobManager::GetWorkerCount(), 0);
    EXPECT_EQ(JobManager::GetMainThreadWorker(), nullptr);
    // Without a running manager a job is refused with -1 and is not run.
    EXPECT_EQ(JobManager::AddJob(&CountJob, &ran, -1, nullptr, 0, false), -1);
    // Shutdown has to bear being repeated, as TearDown calls it once more.
    JobManager::Shutdown();
}

TEST_F(JobManagerTest, StoppedJobsGiveBackTheirTokens) {
    JobManager::Init(1);  // worker thread never started
    std::atomic<int> ran{0};
    const int32_t token = JobManager::CreateTaskToken();
    JobManager::AddJob(&CountJob, &ran, token, nullptr, 0, false);
    JobManager::ReleaseTaskToken(token);
    // The queued job holds its own reference, so the token outlives the creator's release.
    EXPECT_TRUE(JobManager::TaskTokenExists(token));
    // No worker thread exists to take the job, so StopAll has to run it and then drop its
    // reference, which ends the token.
    JobManager::StopAll();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(JobManager::TaskTokenExists(token));
}
