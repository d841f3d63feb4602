/*
 * Exercises the log sinks, the growing text buffer and the message box. A line sent to a sink is
 * formatted once and may then reach standard output, a log file, a callback, the debugger channel
 * on standard error and a capture buffer; only standard output folds line endings. Those
 * destinations are process-wide settings, so the fixture puts them back around every test that
 * uses it. Standard output and error are read through gtest's capture, which each test has to
 * start before the output and end before it starts another.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Host/Dialogs/Host_Dialogs.h"
#include "Platform/MemoryManager.h"

namespace {

// Logged from a static initialiser: the sinks must already work before main.
const bool g_loggedBeforeMain = [] {
    // Initialisers in different source files run in no fixed order, so the pointer in
    // LoadingLogConsole has to be usable before its own file's dynamic initialisers have run.
    LoadingLogConsole->Output("loading before main\n");
    MainLogConsole.Output("%s", "");
    return true;
}();

// Opened as binary so that "\r\n" comes back unchanged. A file that cannot be opened gives an
// empty string, which is why the tests check separately whether a file exists.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TakeCaptured() {
    char* text = Console_TakeCapturedText();
    if (text == nullptr) return "<none>";
    std::string result(text);
    MemoryManager::Free(text);
    return result;
}

// Global because the log callback receives only the line and no pointer to a test's own data.
std::vector<std::string> g_callbackLines;
void RecordLine(const char* line) { g_callbackLines.emplace_back(line); }

// Every test starts and ends with the sinks as the program finds them at load.
class ConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        Reset();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/console-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_debugFile = m_dir / "debug.log";
        m_outputFile = m_dir / "output.log";
        g_callbackLines.clear();
    }
    void TearDown() override {
        // The file paths must be dropped before the directory goes, so that no sink still points
        // into it.
        Reset();
        std::filesystem::remove_all(m_dir);
    }
    static void Reset() {
        Console_SetDebugOutputFile(nullptr);
        Console_SetOutputFile(nullptr);
        Console_SetLoadingLogLive(false);
        Console_SetOutputDebugString(false);
        Console_SetLogCallback(nullptr);
        // Capture is switched off before the leftover text is taken, so that the next test does
        // not inherit either one.
        Console_SetCapture(false);
        MemoryManager::Free(Console_TakeCapturedText());
        Host_Dialogs_SetAnswerer(nullptr, nullptr);
        Host_Dialogs_SetCaption(nullptr);
    }

    std::filesystem::path m_dir, m_debugFile, m_outputFile;
};

TEST_F(ConsoleTest, SinksWorkFromStaticInitialisers) { EXPECT_TRUE(g_loggedBeforeMain); }

TEST_F(ConsoleTest, StandardOutputFoldsLineEndingPairs) {
    struct Case {
        const char* line;
        const char* shown;
    };
    // Pairs are matched from left to right and each character is used once. In "\r\r\n" the first
    // return has no partner and stays, then "\r\n" folds. In "\n\r\n" the first two characters
    // fold into one line end and the last stands alone.
    const Case cases[] = {
        {"a\r\nbc\n\rd\n", "a\nbc\nd\n"},
        {"lone\rreturn\n", "lone\rreturn\n"},
        {"\r\r\n", "\r\n"},
        {"\n\r\n", "\n\n"},
        {"\r\n\r\n", "\n\n"},
        {"end\r", "end\r"},
        {"", ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        SecondLogConsole.Output("%s", c.line);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown) << "line: " << testing::PrintToString(c.line);
    }
}

TEST_F(ConsoleTest, LongLineIsCutNotSplit) {
    std::string longText(5000, 'x');
    testing::internal::CaptureStdout();
    MainLogConsole.Output("%s\n", longText.c_str());
    // The formatted text is limited to 4095 characters, so the newline at position 5001 is lost
    // together with the tail.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(4095, 'x'));
}

TEST_F(ConsoleTest, NullFormatOutputsNothing) {
    Console_SetLogCallback(RecordLine);
    testing::internal::CaptureStdout();
    IConsole* sink = &MainLogConsole;
    const char* noFormat = nullptr;
    sink->Output(noFormat);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(g_callbackLines.empty());
}

TEST_F(ConsoleTest, EachSinkAppendsToItsOwnLogFile) {
    struct Case {
        bool debugOutput, output;
        const char* debugFileText;  // null: the file must not exist
        const char* outputFileText;
    };
    const Case cases[] = {
        {false, false, nullptr, nullptr},
        {true, false, "main\r\n", nullptr},
        {false, true, nullptr, "second\n"},
        {true, true, "main\r\n", "second\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "-debugoutput " << c.debugOutput << ", -output " << c.output);
        // The sinks append, so text left from the previous case would otherwise be counted in this
        // one.
        std::filesystem::remove(m_debugFile);
        std::filesystem::remove(m_outputFile);
        // A null path switches the file off again. The main log goes only to the debug file and
        // the second log only to the output file.
        Console_SetDebugOutputFile(c.debugOutput ? m_debugFile.c_str() : nullptr);
        Console_SetOutputFile(c.output ? m_outputFile.c_str() : nullptr);

        testing::internal::CaptureStdout();
        MainLogConsole.Output("main\r\n");
        SecondLogConsole.Output("second\n");
        // Terminal output is the same whatever files are configured.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "main\nsecond\n");

        if (c.debugFileText == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(m_debugFile));
        } else {
            EXPECT_EQ(ReadFile(m_debugFile), c.debugFileText);  // written unchanged, not folded
        }
        if (c.outputFileText == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(m_outputFile));
        } else {
            EXPECT_EQ(ReadFile(m_outputFile), c.outputFileText);
        }
    }
}

TEST_F(ConsoleTest, LogFileIsAppendedAndPathIsCopied) {
    {
        std::ofstream(m_outputFile) << "earlier run\n";
    }
    std::string path = m_outputFile.string();
    Console_SetOutputFile(path.c_str());
    // The same length is written again, so the string keeps its memory. A sink that had stored
    // only the pointer would now see a path of question marks.
    path.assign(path.size(), '?');  // the caller's text may go away

    testing::internal::CaptureStdout();
    SecondLogConsole.Output("one %d\n", 1);
    SecondLogConsole.Output("two %d\n", 2);
    testing::internal::GetCapturedStdout();
    // Read while the sink is still configured, so each line must have reached the file by the time
    // Output returns.
    EXPECT_EQ(ReadFile(m_outputFile), "earlier run\none 1\ntwo 2\n");
    EXPECT_STREQ(Console_GetLogFile(0), m_outputFile.c_str());
}

TEST_F(ConsoleTest, UnopenableLogFileStillReachesOtherOutputs) {
    // Opening a file for appending does not create missing directories, so this path cannot be
    // opened.
    std::filesystem::path missing = m_dir / "no-such-dir" / "log.txt";
    Console_SetDebugOutputFile(missing.c_str());
    Console_SetLogCallback(RecordLine);
    testing::internal::CaptureStdout();
    MainLogConsole.Output("still shown\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still shown\n");
    EXPECT_EQ(g_callbackLines, std::vector<std::string>{"still shown\n"});
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ConsoleTest, LoadingConsoleIsSilentUntilSwitchedOn) {
    IConsole* held = LoadingLogConsole;  // a holder taken before the switch must see it too
    Console_SetDebugOutputFile(m_debugFile.c_str());
    Console_SetLogCallback(RecordLine);

    testing::internal::CaptureStdout();
    held->Output("before %s\n", "switch");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(std::filesystem::exists(m_debugFile));
    EXPECT_TRUE(g_callbackLines.empty());

    // The switch is not retroactive: the line sent before it is dropped, not held back, as the
    // file and the callback below contain only the second line.
    Console_SetLoadingLogLive(true);
    testing::internal::CaptureStdout();
    held->Output("after %s\r\n", "switch");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after switch\n");
    EXPECT_EQ(ReadFile(m_debugFile), "after switch\r\n");
    EXPECT_EQ(g_callbackLines, std::vector<std::string>{"after switch\r\n"});
    EXPECT_EQ(held, LoadingLogConsole);
}

TEST_F(ConsoleTest, CallbackAndDebuggerChannelReceiveTheRawLine) {
    Console_SetLogCallback(RecordLine);
    Console_SetOutputDebugString(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    MainLogConsole.Output("x=%d\r\n", 1);
    SecondLogConsole.Output("y=%s\n", "two");
    // The return characters are still there, while the same line on standard output would have
    // them folded away.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "x=1\r\ny=two\n");
    // Called for its side effect: it ends the capture so that another can be started below.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_callbackLines, (std::vector<std::string>{"x=1\r\n", "y=two\n"}));

    Console_SetLogCallback(nullptr);
    Console_SetOutputDebugString(false);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    MainLogConsole.Output("quiet\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_callbackLines.size(), 2u);
}

TEST_F(ConsoleTest, CaptureKeepsWholeLinesUpToItsLimit) {
    Console_SetCapture(true);
    // The longest line that passes uncut, so eight of them fill the buffer with exactly 8 * 4095 =
    // 32760 characters.
    const std::string full(4095, 'a');
    testing::internal::CaptureStdout();
    for (int i = 0; i < 8; ++i) MainLogConsole.Output("%s", full.c_str());  // 32760 characters
    MainLogConsole.Output("bbbbbb");                                          // 32766: the last that fits
    MainLogConsole.Output("c");                                               // would reach 32767: dropped
    testing::internal::GetCapturedStdout();

    std::string captured = TakeCaptured();
    ASSERT_EQ(captured.size(), 32766u);
    EXPECT_EQ(captured.substr(32760), "bbbbbb");
    EXPECT_EQ(captured.find('c'), std::string::npos);

    // Taking empties the buffer, which then fills again; a dropped long line leaves room for
    // a later short one.
    EXPECT_EQ(TakeCaptured(), "");
    testing::internal::CaptureStdout();
    MainLogConsole.Output("after\n");
    // Switching capture off keeps what has been gathered. The line before it can still be taken,
    // and the one after it is not added.
    Console_SetCapture(false);
    MainLogConsole.Output("not captured\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(TakeCaptured(), "after\n");
}

TEST_F(ConsoleTest, CaptureFromManyThreadsKeepsLinesIntact) {
    Console_SetCapture(true);
    constexpr int kThreads = 4, kLines = 200;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because t changes and goes out of scope while
        // the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) SecondLogConsole.Output("<%d:%03d>\n", t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();
    testing::internal::GetCapturedStdout();

    std::istringstream lines(TakeCaptured());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // "<0:000>" is 7 characters for every thread and line number used here, so two lines
        // written into each other would show as a wrong length or wrong ends.
        ASSERT_EQ(line.size(), 7u) << line;
        EXPECT_EQ(line.front(), '<');
        EXPECT_EQ(line.back(), '>');
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);  // 6400 characters: all fit
}

TEST(TextBufferConsole, GrowsPastItsFirstCapacityKeepingOrder) {
    TextBufferConsole buffer;
    EXPECT_EQ(buffer.Capacity(), 102400u);
    EXPECT_STREQ(buffer.Text(), "");

    std::string expected;
    for (int i = 0; expected.size() < 250000; ++i) {
        char line[64];
        // The expected line is formatted separately and is 27 characters long, so more than 9000
        // appends are needed to pass 250000 and the buffer outgrows its first 102400 on the way.
        std::snprintf(line, sizeof line, "entry %06d of the report\n", i);
        char* at = buffer.Append("entry %06d of the report\n", i);
        ASSERT_NE(at, nullptr);
        // Append returns where the new piece starts. This is compared with Text() fetched
        // afterwards, since growing may move the buffer, and expected has not been extended yet,
        // so its size is the piece's offset.
        EXPECT_EQ(at, buffer.Text() + expected.size());
        EXPECT_STREQ(at, line);
        expected += line;
    }
    EXPECT_GT(buffer.Capacity(), 250000u);
    EXPECT_EQ(buffer.Length(), expected.size());
    EXPECT_EQ(std::string(buffer.Text()), expected);

    buffer.Clear();
    EXPECT_STREQ(buffer.Text(), "");
    IConsole& sink = buffer;
    sink.Output("%s|%d", "fresh", 7);
    EXPECT_STREQ(buffer.Text(), "fresh|7");
}

TEST(TextBufferConsole, OneLongPieceGrowsEnoughAndIsCut) {
    TextBufferConsole buffer;
    std::string filler(16000, 'f');
    for (int i = 0; i < 7; ++i) buffer.Output("%s", filler.c_str());  // 112000: grown once already
    std::string huge(20000, 'h');
    char* at = buffer.Append("%s", huge.c_str());
    ASSERT_NE(at, nullptr);
    // One piece is limited to 16383 characters, much more than a log line's 4095 but less than the
    // 20000 asked for.
    EXPECT_EQ(std::strlen(at), 16383u);
    EXPECT_EQ(buffer.Length(), 112000u + 16383u);
    // Strictly less, as the terminating zero needs a place too.
    EXPECT_LT(buffer.Length(), buffer.Capacity());
}

struct Answered {
    std::string caption, text;
    int calls = 0;
};

// Stands in for the user. The texts are copied into strings so that the test can look at them
// after the dialog call has returned, and the 7 has to come back out of ShowMessageBox.
int Answer(void* userData, const char* caption, const char* text) {
    auto* answered = static_cast<Answered*>(userData);
    answered->caption = caption;
    answered->text = text;
    ++answered->calls;
    return 7;
}

TEST_F(ConsoleTest, MessageBoxIsTitledWithTheWindowCaption) {
    Answered answered;
    // The answerer keeps a pointer to this local, so it must be dropped before another test shows
    // a box; Reset does that in TearDown.
    Host_Dialogs_SetAnswerer(Answer, &answered);

    EXPECT_EQ(ShowMessageBox("Unable to start"), 7);
    EXPECT_EQ(answered.caption, "");  // no caption set yet: an empty title
    EXPECT_EQ(answered.text, "Unable to start");

    std::string caption = "My Game \xC3\xA9";
    Host_Dialogs_SetCaption(caption.c_str());
    // Clearing the string shows that the dialogs hold their own copy of the caption. The two bytes
    // at its end are one character in UTF-8 and must arrive unchanged.
    caption.clear();
    ShowMessageBox("second");
    EXPECT_EQ(answered.caption, "My Game \xC3\xA9");
    EXPECT_EQ(answered.calls, 2);
}

TEST_F(ConsoleTest, MessageBoxWithoutDisplayGoesToStandardErrorAsOK) {
    Host_Dialogs_SetHeadless(true);
    Host_Dialogs_SetCaption("Title");
    testing::internal::CaptureStderr();
    // Reset has removed the answerer, so nothing answers in the user's place. The box is written
    // out as caption and text on a line each, and the call returns at once.
    int answer = ShowMessageBox("Fatal: no data file");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Title\nFatal: no data file\n");
    EXPECT_EQ(answer, Host_Dialogs_AnswerOK);
    // Reset does not touch the headless setting, so it has to be put back here for the tests that
    // follow.
    Host_Dialogs_SetHeadless(false);
}

}  // namespace
