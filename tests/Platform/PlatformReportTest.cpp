/*
 * Checks where lines given to the Platform log and failure functions end up. The fixture installs
 * a report that keeps every line with its kind; the tests send lines through the global functions
 * and compare what was recorded. The last test takes that report away and reads the captured
 * standard streams instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MemoryManager.h"
#include "Platform/Platform_Report.h"

namespace {

class RecordingReport final : public PlatformReport {
public:
    void Log(const char* text) override { Add("log", text); }
    void LogStatistics(const char* text) override { Add("statistics", text); }
    void Failure(const char* text) override { Add("failure", text); }

    std::vector<std::string> Of(const std::string& kind) {
        // Add can run on a worker thread, so the matching lines are copied out under the same
        // lock.
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::string> out;
        for (const auto& [k, text] : m_lines)
            if (k == kind) out.push_back(text);
        return out;
    }

private:
    void Add(const char* kind, const char* text) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.emplace_back(kind, text);
    }
    std::mutex m_lock;
    std::vector<std::pair<std::string, std::string>> m_lines;
};

// Installs a report for one test and puts back the one the test program handed down.
class PlatformReportTest : public testing::Test {
protected:
    void SetUp() override { Platform_SetReport(&report); }
    void TearDown() override { Platform_SetReport(&m_previous); }
    RecordingReport report;

private:
    // Bound during construction, which googletest finishes before calling SetUp, so it names the
    // report in force before this test's own. Bound any later, it would make TearDown reinstall a
    // report that dies with the fixture.
    PlatformReport& m_previous = Platform_Report();
};

}  // namespace

TEST_F(PlatformReportTest, FailuresReachTheReportOnlyOnTheMainThread) {
    Platform_Fail("token %d doesn't exist\n", 7);
    std::thread worker([] { Platform_Fail("token %d doesn't exist\n", 8); });
    worker.join();
    EXPECT_EQ(report.Of("failure"), std::vector<std::string>{"token 7 doesn't exist\n"});
    EXPECT_EQ(report.Of("log"), std::vector<std::string>{"token 8 doesn't exist\n"});
}

TEST_F(PlatformReportTest, LongLinesArriveWhole) {
    // The finished line is 21 + 5000 + 1 = 5022 characters, so a short fixed buffer would cut it.
    const std::string name(5000, 'n');
    Platform_Log("THREAD SAFETY ERROR:\n%s\n", name.c_str());
    ASSERT_EQ(report.Of("log").size(), 1u);
    EXPECT_EQ(report.Of("log")[0], "THREAD SAFETY ERROR:\n" + name + "\n");
}

TEST_F(PlatformReportTest, AnAllocationFailureIsAFailure) {
    // The byte count would wrap to SIZE_MAX - 3; the message must show SIZE_MAX instead.
    EXPECT_EQ(MemoryManager::AllocElements(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(report.Of("failure"),
              std::vector<std::string>{"Memory allocation failed: Attempting to allocate " + std::to_string(SIZE_MAX) +
                                       " bytes\n"});
}

TEST_F(PlatformReportTest, WithoutAHandedDownReportLinesGoToStandardError) {
    Platform_SetReport(nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Platform_Log("a line %d\n", 1);
    Platform_LogStatistics("a figure\n");
    Platform_Fail("a failure\n");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "a line 1\na figure\na failure\n");
    EXPECT_EQ(out, "");
}
