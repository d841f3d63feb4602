// The "Code Error" dialog in the dialog program (a stand-in for zenity here): its pages and
// buttons as the program is handed them, the button it names read back, and a request to end
// the runner that closes it while the runner waits.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Host/Dialogs/Host_DialogChild.h"
#include "Host/Dialogs/Host_Dialogs.h"
#include "Host/Signals/Host_Signals.h"
#include "support/DialogStandIn.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(60);

class DialogProgram : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mbdialogs.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        standIn.emplace(folder);
        Host_Dialogs_SetProgram(standIn->Program().c_str());
    }
    void TearDown() override {
        Host_Dialogs_SetProgram(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    static bool Has(const std::vector<std::string>& arguments, const std::string& one) {
        return std::find(arguments.begin(), arguments.end(), one) != arguments.end();
    }
    std::string folder;
    std::optional<mbtest::DialogStandIn> standIn;
};

// A report of 100 lines: Later shows the second page (with Earlier now), and the button the
// program names on it is the answer. A program closed without a button leaves the error
// unanswered; a name that is no button of the page is no answer either.
TEST_F(DialogProgram, TheCodeErrorDialogPagesAndAnswersThroughTheProgram) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
    standIn->Answer(0, "Later\n", 1);
    standIn->Answer(1, "Ignore\n", 1);
    EXPECT_EQ(Host_Dialogs_ShowCodeError(text.c_str(), true), Host_Dialogs_AnswerIgnore);
    const auto first = standIn->WaitForShowing(0, kPatience);
    const auto second = standIn->WaitForShowing(1, kPatience);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(Has(first->arguments, "--title=Code Error"));
    EXPECT_TRUE(Has(first->arguments, "--text=" + Host_Dialogs_CodeErrorPage(text.c_str(), 0).text));
    EXPECT_TRUE(Has(first->arguments, "--extra-button=Ignore"));
    EXPECT_TRUE(Has(first->arguments, "--extra-button=Later"));
    EXPECT_FALSE(Has(first->arguments, "--extra-button=Earlier"));
    EXPECT_TRUE(Has(second->arguments, "--text=" + Host_Dialogs_CodeErrorPage(text.c_str(), Host_Dialogs_PageStep).text));
    EXPECT_TRUE(Has(second->arguments, "--extra-button=Earlier"));

    const struct {
        const char* output;
        bool allowIgnore;
        int answer;
    } cases[] = {
        {"Copy\n", false, Host_Dialogs_AnswerCopy},
        {"", true, Host_Dialogs_AnswerIgnore},
        {"", false, Host_Dialogs_AnswerAbort},
        {"Ignore\n", false, Host_Dialogs_AnswerAbort},  // no Ignore button was offered
        {"Abort\n", true, Host_Dialogs_AnswerAbort},
    };
    int n = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("answered \"") + c.output + "\"");
        standIn->Answer(n, c.output, 1);
        EXPECT_EQ(Host_Dialogs_ShowCodeError("short report", c.allowIgnore), c.answer);
        const auto showing = standIn->WaitForShowing(n++, kPatience);
        ASSERT_TRUE(showing);
        EXPECT_EQ(Has(showing->arguments, "--extra-button=Ignore"), c.allowIgnore);
        EXPECT_TRUE(mbtest::DialogStandIn::Gone(showing->pid));
    }

    // Headless runs show no dialog at all.
    Host_Dialogs_SetHeadless(true);
    EXPECT_EQ(Host_Dialogs_ShowCodeError("short report", true), Host_Dialogs_AnswerIgnore);
    Host_Dialogs_SetHeadless(false);
    EXPECT_FALSE(standIn->WaitForShowing(n, std::chrono::seconds(0)));
}

// A SIGTERM while the runner waits on the dialog closes it (the program is ended and reaped) and
// answers Abort, so that the runner can end as asked.
TEST_F(DialogProgram, ARequestToEndClosesTheCodeErrorDialog) {
    Host_Signals_InstallTermination();
    std::optional<mbtest::DialogStandIn::Showing> showing;
    std::thread requester([&] {
        showing = standIn->WaitForShowing(0, kPatience);
        raise(SIGTERM);
    });
    const int answer = Host_Dialogs_ShowCodeError("an error nobody answers", true);
    requester.join();
    EXPECT_EQ(Host_Signals_TerminationSignal(), SIGTERM);
    Host_Signals_ClearTermination();
    Host_Signals_RemoveTermination();
    EXPECT_EQ(answer, Host_Dialogs_AnswerAbort);
    ASSERT_TRUE(showing);
    EXPECT_TRUE(mbtest::DialogStandIn::Gone(showing->pid));
}

}  // namespace
