#include <gtest/gtest.h>

#include <thread>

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
