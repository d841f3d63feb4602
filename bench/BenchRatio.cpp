/*
 * Runs a benchmark program from set-up to its ratio lines, leaving the program to supply only the
 * printing.
 */
#include "bench/BenchRatio.h"

#include "Files/Code/Run/Code_Services.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

int RunBenchmarksWithRatios(int argc, char** argv, const std::function<void(const RatioReporter&)>& printRatios) {
    Thread_MarkMain();
    MemoryManager::Init();
    Code_InstallServices();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows; a leftover argument ends the program here with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
