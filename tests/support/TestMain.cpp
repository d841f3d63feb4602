// Entry point of every test program: the test thread is the runner's main thread.
#include <gtest/gtest.h>

#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
