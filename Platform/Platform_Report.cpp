/*
 * Formats printf-style messages and hands them to the installed report, or to a default one that
 * writes to standard error. Each formatted call looks the report up at the moment of delivery, so
 * a newly installed one takes effect from the next message on. The installed pointer is the one
 * piece of state here that changes.
 */
#include "Platform/Platform_Report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Platform/Thread.h"

namespace {

class DefaultReport final : public PlatformReport {};
DefaultReport g_default;
// Null stands for g_default. Both are constant-initialised, so a message from another file's
// static initialiser already finds them usable.
std::atomic<PlatformReport*> g_report{nullptr};

// Formats into a stack buffer, or a C heap block for a longer text: the memory manager reports
// its own failures through here, so the text must not come from it.
template <typename Deliver>
void Format(Deliver&& deliver, const char* format, va_list args) {
    char line[1024];
    va_list again;
    // The first vsnprintf uses args up; the second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // The length excludes the terminator: 1023 characters still fit, 1024 go to the heap.
    if (static_cast<size_t>(length) < sizeof line) {
        va_end(again);
        deliver(line);
        return;
    }
    // Held by a guard: a failure may leave by an exception.
    std::unique_ptr<char, decltype(&std::free)> text(static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1)),
                                                     &std::free);
    if (text) std::vsnprintf(text.get(), static_cast<size_t>(length) + 1, format, again);
    va_end(again);
    // Without heap memory the text goes out cut to its first 1023 characters.
    deliver(text ? text.get() : line);
}

}  // namespace

void PlatformReport::Log(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void PlatformReport::LogStatistics(const char* text) { Log(text); }

void PlatformReport::Failure(const char* text) { Log(text); }

// Pairs with the acquire in Platform_Report: a thread that sees the pointer also sees the report's
// construction.
void Platform_SetReport(PlatformReport* report) { g_report.store(report, std::memory_order_release); }

PlatformReport& Platform_Report() {
    PlatformReport* report = g_report.load(std::memory_order_acquire);
    return report != nullptr ? *report : g_default;
}

void Platform_Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Format([](const char* text) { Platform_Report().Log(text); }, format, args);
    va_end(args);
}

void Platform_LogStatistics(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Format([](const char* text) { Platform_Report().LogStatistics(text); }, format, args);
    va_end(args);
}

void Platform_Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (Thread_IsMain())
        Format([](const char* text) { Platform_Report().Failure(text); }, format, args);
    else
        Format([](const char* text) { Platform_Report().Log(text); }, format, args);
    va_end(args);
}
