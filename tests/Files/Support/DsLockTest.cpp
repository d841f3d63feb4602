// The container lock under real contention between the main thread and another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Files/Support/Values/Support_Data_Structures.h"
#include "Platform/Thread.h"

namespace {

// Sets how the main thread orders its announcement for one test, before any other thread starts.
class AnnouncementScope {
public:
    explicit AnnouncementScope(bool processBarrier) : m_saved(g_ProcessBarrierReady) {
        g_ProcessBarrierReady = processBarrier;
    }
    ~AnnouncementScope() { g_ProcessBarrierReady = m_saved; }
    AnnouncementScope(const AnnouncementScope&) = delete;
    AnnouncementScope& operator=(const AnnouncementScope&) = delete;

private:
    bool m_saved;
};

// Another thread takes the lock over and over while the main thread takes announced holds (nested
// ones too) and holds that TryLockMain gives, going the queued way when it refuses. A counter read
// and written back under the lock loses an increment whenever two holds overlap, so it must come
// out exact, with the main thread's announcement ordered by the process barrier or by its own fence.
TEST(DsLock, MainThreadAndAnotherNeverHoldItTogether) {
    ASSERT_TRUE(Thread_IsMain());
    struct Case {
        const char* name;
        bool processBarrier;
    };
    for (const Case c : {Case{"process barrier", true}, Case{"fenced announcement", false}}) {
        SCOPED_TRACE(c.name);
        if (c.processBarrier && !Thread_ProcessBarrierReady()) continue;  // the system lacks it
        AnnouncementScope scope(c.processBarrier);
        static constinit CDsLock lock;
        constexpr int kRounds = 200000;
        int counter = 0;
        // The read and the write back lie apart, so that overlapping holds lose increments.
        auto bump = [&counter] {
            const int seen = counter;
            volatile int spin = 0;
            while (spin < 8) spin = spin + 1;
            counter = seen + 1;
        };
        std::atomic<int> ready{0};
        auto startTogether = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
        };
        std::thread other([&] {
            startTogether();
            for (int i = 0; i < kRounds; ++i) {
                lock.Lock();
                bump();
                lock.Unlock();
            }
        });
        startTogether();
        int refused = 0;
        for (int i = 0; i < kRounds; ++i) {
            if (i % 3 == 0) {
                lock.Lock();
                lock.Lock();
                bump();
                lock.Unlock();
                lock.Unlock();
            } else if (lock.TryLockMain()) {
                bump();
                lock.UnlockMain();
            } else {
                ++refused;
                lock.Lock();
                bump();
                lock.Unlock();
            }
        }
        other.join();
        EXPECT_EQ(counter, 2 * kRounds) << refused << " TryLockMain refusals";
        // Nothing is left held: both sides enter at once again.
        ASSERT_TRUE(lock.TryLockMain());
        lock.UnlockMain();
    }
}

}  // namespace
