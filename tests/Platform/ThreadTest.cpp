#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Thread.h"

TEST(Thread, MainThreadMarkerHoldsOnlyOnTheMarkedThread) {
    EXPECT_TRUE(Thread_IsMain());
    bool other = true;
    std::thread t([&] { other = Thread_IsMain(); });
    t.join();
    EXPECT_FALSE(other);
}

TEST(Thread, MutexIsRecursive) {
    CMutex m("Test");
    ASSERT_TRUE(m.Lock());
    ASSERT_TRUE(m.Lock());
    m.Unlock();
    m.Unlock();
}

TEST(Thread, FastRecursiveLockExcludesOtherThreadsAndNestsOnItsOwn) {
    static constinit CFastRecursiveLock lock;
    // Held (twice) here: another thread must wait until the last hold is let go.
    lock.Lock();
    lock.Lock();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        lock.Lock();
        entered = true;
        lock.Unlock();
    });
    CThread::Sleep(20);
    EXPECT_FALSE(entered.load());
    lock.Unlock();
    CThread::Sleep(5);
    EXPECT_FALSE(entered.load());
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(entered.load());

    // Threads contending with nested holds: no increment of the plain counter is lost.
    int64_t counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Lock();
                lock.Lock();
                ++counter;
                lock.Unlock();
                ++counter;
                lock.Unlock();
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, int64_t{2} * kThreads * kRounds);
}

namespace {
// Spins until asked to stop; counts its rounds so tests can see it ran.
int64_t PollUntilStopped(void* argument) {
    CThread* self = static_cast<CThread*>(argument);
    auto* rounds = static_cast<std::atomic<int>*>(self->Argument());
    while (!self->IsStopRequested()) {
        rounds->fetch_add(1);
        CThread::Sleep(1);
    }
    return 42;
}
}  // namespace

TEST(Thread, StopRequestEndsTheEntryAndJoinGivesItsResult) {
    std::atomic<int> rounds{0};
    CThread thread;
    ASSERT_TRUE(thread.Start(&PollUntilStopped, &rounds));
    while (rounds.load() == 0) CThread::Sleep(1);
    EXPECT_TRUE(thread.IsRunning());
    thread.RequestStop();
    thread.Join();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.ExitCode(), 42);
    thread.Join();  // a second join is harmless

    // The record can run again: the old stop request must not end the new run at once.
    rounds = 0;
    ASSERT_TRUE(thread.Start(&PollUntilStopped, &rounds));
    while (rounds.load() < 3) CThread::Sleep(1);
    thread.RequestStop();
    thread.Join();
    EXPECT_GE(rounds.load(), 3);
}

TEST(Thread, EntryGetsTheArgumentWhenNotPassedItself) {
    int value = 0;
    CThread thread;
    thread.SetPassSelf(false);
    ASSERT_TRUE(thread.Start([](void* p) -> int64_t { return ++*static_cast<int*>(p); }, &value));
    thread.Join();
    EXPECT_EQ(value, 1);
    EXPECT_EQ(thread.ExitCode(), 1);
}

TEST(Thread, DestroyingARunningThreadStopsAndJoinsIt) {
    std::atomic<int> rounds{0};
    {
        CThread thread;
        ASSERT_TRUE(thread.Start(&PollUntilStopped, &rounds));
        while (rounds.load() == 0) CThread::Sleep(1);
    }
    const int after = rounds.load();
    CThread::Sleep(5);
    EXPECT_EQ(rounds.load(), after);
}
