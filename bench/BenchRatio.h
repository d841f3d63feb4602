// A console reporter that also notes each benchmark's time, so that a program can print the
// ratio of its own work to a reference program's on the same work.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
                cpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
    }

    // "<label>: <ours / reference>" when both ran.
    void PrintRatio(const char* label, const std::string& ours, const std::string& reference) const {
        auto a = times.find(ours);
        auto b = times.find(reference);
        if (a == times.end() || b == times.end() || b->second <= 0) return;
        std::printf("%s: %.3f\n", label, a->second / b->second);
    }

    // The same ratio of the CPU times: for work that a loaded machine's other programs may delay.
    void PrintCpuRatio(const char* label, const std::string& ours, const std::string& reference) const {
        auto a = cpuTimes.find(ours);
        auto b = cpuTimes.find(reference);
        if (a == cpuTimes.end() || b == cpuTimes.end() || b->second <= 0) return;
        std::printf("%s: %.3f\n", label, a->second / b->second);
    }

    std::map<std::string, double> times;
    std::map<std::string, double> cpuTimes;
};

// The main of a benchmark program: the runner's memory manager and main thread set up, every
// benchmark run, then the ratios printed from what they measured.
int RunBenchmarksWithRatios(int argc, char** argv, const std::function<void(const RatioReporter&)>& printRatios);
