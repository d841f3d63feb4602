// The library's platform layer: settings read from the environment, the log switched on by it,
// and the fatal check that must never report success.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "Files/Rollback/Lib/RollbackSupport.h"
#include "Host/Process/Host_Process.h"

namespace {

TEST(RollbackSettings, ReadAsNumbersOrTrue) {
    struct Case {
        const char* value;  // null: unset
        int integer;
        bool boolean;
    };
    const Case cases[] = {
        {nullptr, 0, false}, {"abc", 0, false}, {"12", 12, true},  {"0", 0, false},   {"TRUE", 0, true},
        {"true", 0, true},   {"TrUe", 0, true},  {"-3x", -3, true}, {"yes", 0, false}, {"", 0, false},
    };
    for (const Case& c : cases) {
        if (c.value == nullptr) Host_Process_UnsetEnv("rb_test_setting");
        else Host_Process_SetEnv("rb_test_setting", c.value);
        EXPECT_EQ(Rollback_IntSetting("rb_test_setting"), c.integer) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(Rollback_BoolSetting("rb_test_setting"), c.boolean) << (c.value ? c.value : "(unset)");
    }
    Host_Process_UnsetEnv("rb_test_setting");
}

TEST(RollbackRandom, SeededSequencesRepeatAndStayInRange) {
    RollbackRandom a(42), b(42), c(43);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        uint32_t x = a.Next();
        EXPECT_EQ(x, b.Next());
        EXPECT_LE(x, 0x7fffffffu);
        differs = differs || x != c.Next();
        EXPECT_NE(a.NonZero16(), 0);
        b.NonZero16();
    }
    EXPECT_TRUE(differs);
}

TEST(RollbackClock, AfterHoldsAcrossTheWrap) {
    EXPECT_TRUE(Rollback_After(5, 0xfffffff0u));
    EXPECT_FALSE(Rollback_After(0xfffffff0u, 5));
    EXPECT_FALSE(Rollback_After(7, 7));
}

// The log decides once per process, so each case runs in a process of its own: the test
// program started again for this one test ("threadsafe" death tests), with its environment set
// before the first line is logged.
class RollbackLogProcess : public testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        m_folder = std::filesystem::temp_directory_path() / ("rb-log-" + std::to_string(Host_Process_Id()));
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // Runs in the child: logs two lines in the folder and ends with 0 when the file and the
    // standard output hold what is expected.
    [[noreturn]] void LogAndCheck(const char* logSetting, const char* fileSetting, bool expectFile) {
        if (logSetting != nullptr) Host_Process_SetEnv("rollback_log", logSetting);
        else Host_Process_UnsetEnv("rollback_log");
        Host_Process_SetEnv("rollback_log_file", fileSetting);
        std::filesystem::current_path(m_folder);
        Rollback_Log("first %d\n", 1);
        Rollback_Log("second\n");
        std::string name = "log-" + std::to_string(Host_Process_Id()) + ".log";
        bool exists = std::filesystem::exists(name);
        if (!expectFile) std::_Exit(exists || !std::filesystem::is_empty(m_folder) ? 2 : 0);
        std::ifstream file(name);
        std::stringstream text;
        text << file.rdbuf();
        std::regex lines("[0-9]+\\.[0-9]{3} : first 1\n[0-9]+\\.[0-9]{3} : second\n");
        std::_Exit(std::regex_match(text.str(), lines) ? 0 : 3);
    }

    std::filesystem::path m_folder;
};

TEST_F(RollbackLogProcess, SilentUnlessSwitchedOn) {
    EXPECT_EXIT(LogAndCheck(nullptr, "true", false), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(LogAndCheck("0", "true", false), testing::ExitedWithCode(0), "");
}

TEST_F(RollbackLogProcess, LinesGoToTheProcessFileWithTheirTime) {
    EXPECT_EXIT(LogAndCheck("TRUE", "true", true), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(LogAndCheck("1", "TRUE", true), testing::ExitedWithCode(0), "");
}

TEST(RollbackAssertDeathTest, EndsWithItsMessageAndAFailureCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RB_CHECK(1 + 1 == 3, "one_plus_one"), testing::ExitedWithCode(1),
                "Rollback Assertion Failed\nAssertion: one_plus_one @ .*RollbackSupportTest.cpp:[0-9]+ \\(pid:[0-9]+\\)");
}

}  // namespace
