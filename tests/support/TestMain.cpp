// Entry point of every test program: the test thread is the runner's main thread.
//   --gc-every-safe-point   the collector runs at every safe point of the interpreter, in every
//                           test: game code that any test runs must keep working while it does
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Code/Run/Code_Services.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Runner/Morrowbox.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "support/WriterFailure.h"

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    // The suites see the floors below report as in the runner, and are handed what the runner's
    // start-up hands the lower floors before any game.
    Runner_HandDownReports();
    Runner_HandDownServices();
    testing::InitGoogleTest(&argc, argv);
    mbtest::Writer_SetFailureHandler([](const std::string& reason) { ADD_FAILURE() << reason; });
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gc-every-safe-point") == 0) GC_SetCollectAtEverySafePoint(true);
    return RUN_ALL_TESTS();
}
