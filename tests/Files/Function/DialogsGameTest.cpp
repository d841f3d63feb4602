// Dialogs as a game meets them, answered by a scripted host or by a stand-in for the dialog
// program: what each built-in asks, what it returns for each answer, the order and maps of the
// asynchronous ones (open while the game goes on), answers too long for the game's side, and what
// a dialog program may print.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Host/Dialogs/Host_DialogChild.h"
#include "Host/Dialogs/Host_Dialogs.h"
#include "Host/Dialogs/Host_Prompts.h"
#include "support/CallTable.h"
#include "support/DialogStandIn.h"
#include "support/ScriptGame.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// Answers prompts in order from a list and keeps what was asked; messages are counted.
class ScriptedHost {
public:
    explicit ScriptedHost(std::deque<HostPromptAnswer> answers) : m_answers(std::move(answers)) {
        Host_Prompts_SetPrompter(Answer, this);
        Host_Dialogs_SetAnswerer(Message, this);
    }
    ~ScriptedHost() {
        Host_Prompts_SetPrompter(nullptr, nullptr);
        Host_Dialogs_SetAnswerer(nullptr, nullptr);
    }
    std::vector<HostPrompt> asked;
    std::vector<std::string> messages;

private:
    static HostPromptAnswer Answer(void* self, const HostPrompt& p) {
        auto* h = static_cast<ScriptedHost*>(self);
        h->asked.push_back(p);
        if (h->m_answers.empty()) return {};
        HostPromptAnswer a = h->m_answers.front();
        h->m_answers.pop_front();
        return a;
    }
    static int Message(void* self, const char*, const char* text) {
        static_cast<ScriptedHost*>(self)->messages.push_back(text);
        return Host_Dialogs_AnswerOK;
    }
    std::deque<HostPromptAnswer> m_answers;
};

HostPromptAnswer Ok(std::string text = "", std::string password = "") { return {true, std::move(text), std::move(password)}; }
HostPromptAnswer Cancel() { return {}; }

TEST(DialogsGame, ModalDialogsReturnWhatThePlayerAnswered) {
    const std::vector<calltable::Call> calls = {
        {"", "show_question", {S("Sure?")}, "1"},
        {"", "show_question", {N(42)}, "0"},
        {"", "get_string", {S("Name"), N(5)}, "abc"},
        {"", "get_string", {S("Name"), S("x")}, ""},
        {"i", "get_integer", {S("Count"), N(3)}},
        {"", "typeof", {V("i")}, "undefined"},
        {"", "get_integer", {S("Count"), N(3)}, "12"},
        {"", "get_integer", {S("Count"), N(3)}, "0"},
        {"", "get_save_filename", {S("Text files|*.txt|All|*.*"), S("notes")}, "/tmp/chosen/notes.txt"},
        {"", "get_open_filename_ext", {S("Images|*.png;*.gif"), S("a.png"), S("/tmp"), S("Pick one")}, ""},
        {"", "show_message", {S("hello")}},
        {"", "show_info", {}},
        {"", "load_info", {S("x")}, "0"},
    };
    ScriptedHost host({Ok(), Cancel(), Ok("abc"), Cancel(), Cancel(), Ok("12ab"), Ok("xyz"),
                       Ok("/tmp/chosen/notes.txt"), Cancel()});
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    calltable::Check(r, calls);
    ASSERT_EQ(host.asked.size(), 9u);
    EXPECT_EQ(host.asked[0].kind, HostPromptKind::Question);
    EXPECT_EQ(host.asked[0].text, "Sure?");
    EXPECT_EQ(host.asked[1].text, "42");
    EXPECT_EQ(host.asked[2].kind, HostPromptKind::Text);
    EXPECT_EQ(host.asked[2].initial, "5");
    EXPECT_EQ(host.asked[7].kind, HostPromptKind::SaveFile);
    EXPECT_EQ(host.asked[7].extension, "txt");
    EXPECT_EQ(host.asked[7].initial, "notes");
    EXPECT_EQ(host.asked[8].kind, HostPromptKind::OpenFile);
    EXPECT_EQ(host.asked[8].directory, "/tmp");
    EXPECT_EQ(host.asked[8].caption, "Pick one");
    // The run's own answerer takes the message boxes.
    EXPECT_EQ(r.dialogs, (std::vector<std::string>{"hello"}));
    EXPECT_TRUE(r.Logged("Finished dialog - IDOK"));
    EXPECT_TRUE(r.Logged("Finished dialog - IDCANCEL"));
    EXPECT_TRUE(r.Logged("show_info(str) not supported"));
    EXPECT_TRUE(r.Logged("load_info(str) not supported"));
}

TEST(DialogsGame, AsynchronousDialogsAnswerOneAtATimeWithTheirMaps) {
    ScriptedHost host({Ok("7 days"), Ok("bob", "pw"), Ok("", "secret"), Ok()});
    mbtest::ScriptGame game;
    game.Create()
        .Call("m1", "show_message_async", {S("first")})
        .Call("m2", "show_message_async", {S("second")})
        .Call("d", "get_integer_async", {S("How long?"), S("1")})
        .Call("l1", "get_login_async", {S("me"), S("old")})
        .Call("l2", "get_login_async", {S(""), S("")})
        .Call("q", "show_question_async", {S("Go?")})
        .Call("", "show_debug_message", {S("> ids {0} {1} {2}"), V("m1"), V("m2"), V("q")});
    game.On(7, 63)
        .Read("m", "async_load")
        .Call("text", "json_encode", {V("m")})
        .Call("", "show_debug_message", {S("> event {0}"), V("text")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(3));
    const std::vector<std::string> events = r.DebugMessages("> event");
    ASSERT_EQ(events.size(), 6u);
    const std::vector<std::string> ids = r.DebugMessages("> ids");
    ASSERT_EQ(ids.size(), 1u);
    int m1 = -1, m2 = -1, q = -1;
    ASSERT_EQ(std::sscanf(ids[0].c_str(), "> ids %d %d %d", &m1, &m2, &q), 3);
    EXPECT_EQ(m2, m1 + 1);
    EXPECT_EQ(q, m1 + 5);
    EXPECT_NE(events[0].find("\"id\":" + std::to_string(m1)), std::string::npos) << events[0];
    EXPECT_EQ(r.dialogs, (std::vector<std::string>{"first", "second"}));
    auto has = [&](size_t i, const std::string& part) {
        EXPECT_NE(events[i].find(part), std::string::npos) << events[i] << " lacks " << part;
    };
    has(0, "\"status\":1");
    has(2, "\"result\":\"7 days\"");
    has(2, "\"value\":7");
    has(3, "\"username\":\"bob\"");
    has(3, "\"status\":4");
    has(4, "\"password\":\"secret\"");
    has(4, "\"status\":0");
    has(5, "\"result\":\"1\"");
    ASSERT_EQ(host.asked.size(), 4u);
    EXPECT_EQ(host.asked[0].initial, "1");
    EXPECT_EQ(host.asked[1].initial, "me");
    EXPECT_EQ(host.asked[1].password, "old");
    EXPECT_EQ(host.asked[1].caption, "Login");
}

// Answers and starting texts are cut at 8193 bytes, a character that straddles the cut going
// whole: an answer of 8192 a's, an e-acute across the cut and more keeps the 8192 a's; a start of
// 8191 b's and a euro sign across it keeps the b's.
TEST(DialogsGame, LongAnswersAreCutAndShowErrorKeepsItsText) {
    ScriptedHost host({Ok(std::string(8192, 'a') + "\xC3\xA9" + std::string(20000, 'c'))});
    mbtest::ScriptGame game;
    game.Create()
        .Call("s", "get_string", {S("Long"), S(std::string(8191, 'b') + "\xE2\x82\xAC" + std::string(900, 'b'))})
        .Call("len", "string_byte_length", {V("s")})
        .Call("as", "string_count", {S("a"), V("s")})
        .Call("", "show_debug_message", {S("> length {0} {1}"), V("len"), V("as")})
        .Call("", "show_error", {S("100%s done %d"), N(1)});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.DebugMessages("> length"), (std::vector<std::string>{"> length 8192 8192"}));
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0].initial, std::string(8191, 'b'));
    bool shown = r.Logged("100%s done %d");
    for (const std::string& d : r.dialogs) shown = shown || d.find("100%s done %d") != std::string::npos;
    EXPECT_TRUE(shown);
}

TEST(DialogsGame, WithoutADisplayEveryDialogIsCancelled) {
    HostPrompt p;
    p.kind = HostPromptKind::Text;
    Host_Dialogs_SetHeadless(true);
    for (HostPromptKind kind : {HostPromptKind::Question, HostPromptKind::Text, HostPromptKind::Login,
                                HostPromptKind::OpenFile, HostPromptKind::SaveFile}) {
        p.kind = kind;
        EXPECT_FALSE(Host_Prompts_Ask(p).ok);
    }
    Host_Dialogs_SetHeadless(false);
    EXPECT_EQ(Host_Prompts_ZenityFilter("Images", "*.png; *.gif"), "Images | *.png *.gif");
    EXPECT_EQ(Host_Prompts_ZenityFilter("", "*.txt"), "*.txt | *.txt");
    EXPECT_EQ(Host_Prompts_ZenityFilter("None", " ; "), "");
}

// The dialog program replaced, for one test, by a stand-in in a folder of its own.
class StandInDialogs {
public:
    StandInDialogs() : m_folder(MakeFolder()), standIn(m_folder) { Host_Dialogs_SetProgram(standIn.Program().c_str()); }
    ~StandInDialogs() {
        Host_Dialogs_SetProgram(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

private:
    static std::string MakeFolder() {
        char pattern[] = "/tmp/mbdialogs.XXXXXX";
        const char* made = mkdtemp(pattern);
        return made != nullptr ? made : "/tmp";
    }
    std::string m_folder;

public:
    mbtest::DialogStandIn standIn;
};

constexpr auto kPatience = std::chrono::seconds(60);

// An asynchronous text prompt opens in the dialog program at the game's start and stays open
// while the steps go on, through a restart of the room; the answer the player types in a later
// frame arrives as the Dialog event with the prompt's id, and the program is reaped.
TEST(DialogsGame, AnAsynchronousDialogStaysOpenWhileTheGameGoesOn) {
    StandInDialogs dialogs;
    mbtest::ScriptGame game;
    game.On(7, 2).Call("d", "get_string_async", {S("Name?"), S("Ann")}).ShowAll({S("asked"), V("d")});
    game.Step()
        .Say("step")
        .Call("r", "variable_global_exists", {S("restarted")})
        .Raw("push.v self $r$\npush.d 0\nconv.d.v\nset.v.v eq\nbf done")
        .Call("", "variable_global_set", {S("restarted"), N(1)})
        .Call("", "room_restart")
        .Say("restart")
        .Raw("done:");
    game.On(7, 63)
        .Read("m", "async_load")
        .Call("i", "ds_map_find_value", {V("m"), S("id")})
        .Call("t", "ds_map_find_value", {V("m"), S("result")})
        .Call("s", "ds_map_find_value", {V("m"), S("status")})
        .ShowAll({S("answer"), V("i"), V("t"), V("s")});
    std::optional<mbtest::DialogStandIn::Showing> showing;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(6).BeforeFrame([&](int64_t frame) {
        if (frame == 2) showing = dialogs.standIn.WaitForShowing(0, kPatience);
        if (frame == 4 && showing) {
            dialogs.standIn.Answer(0, "Bob\n", 0);
            EXPECT_TRUE(mbtest::DialogStandIn::WaitForEnd(showing->pid, kPatience));
        }
    }));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(showing.has_value()) << "the dialog was open by the second frame";
    const std::vector<std::string> expected = {"--entry", "--text=Name?", "--entry-text=Ann"};
    for (const std::string& a : expected)
        EXPECT_NE(std::find(showing->arguments.begin(), showing->arguments.end(), a), showing->arguments.end()) << a;
    const std::vector<std::string> asked = r.DebugMessages("> asked");
    ASSERT_EQ(asked.size(), 1u);
    const std::string id = asked[0].substr(std::string("> asked ").size());
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{asked[0], "> step", "> restart", "> step", "> step", "> step",
                                                           "> step", "> answer " + id + " Bob 1", "> step"}));
    EXPECT_TRUE(mbtest::DialogStandIn::Gone(showing->pid)) << "the ended program was reaped";
}

// A dialog still open when the game ends is closed: its program is ended and reaped.
TEST(DialogsGame, TheEndOfTheGameClosesAnOpenDialog) {
    StandInDialogs dialogs;
    mbtest::ScriptGame game;
    game.Create().Call("", "show_question_async", {S("Still there?")});
    game.On(7, 63).Say("answered");
    std::optional<mbtest::DialogStandIn::Showing> showing;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(3).BeforeFrame([&](int64_t frame) {
        if (frame == 2) showing = dialogs.standIn.WaitForShowing(0, kPatience);
    }));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(showing.has_value());
    EXPECT_NE(std::find(showing->arguments.begin(), showing->arguments.end(), "--question"), showing->arguments.end());
    EXPECT_FALSE(r.Logged("> answered"));
    EXPECT_TRUE(mbtest::DialogStandIn::Gone(showing->pid));
}

// What the dialog program prints is the player's answer only when it ends well, and only as
// much of it as the game's side takes: a flood is cut (a character across the cut going whole)
// without holding the game, and a program that is closed, killed or cannot start gives nothing.
TEST(DialogsGame, WhatTheDialogProgramPrintsIsCheckedAndBounded) {
    const struct {
        const char* name;
        std::string output;
        int code;
        const char* shown;
    } cases[] = {
        {"answered", "Bob\n", 0, "> 3 0"},
        {"flooded", std::string(8192, 'a') + "\xC3\xA9" + std::string(300000, 'b') + "\n", 0, "> 8192 8192"},
        {"closed", "", 1, "> 0 0"},
        {"killed", "aaa", -9, "> 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInDialogs dialogs;
        dialogs.standIn.Answer(0, c.output, c.code);
        mbtest::ScriptGame game;
        game.Create()
            .Call("s", "get_string", {S("Name?"), S("")})
            .Call("n", "string_byte_length", {V("s")})
            .Call("a", "string_count", {S("a"), V("s")})
            .ShowAll({V("n"), V("a")});
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
        EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{c.shown}));
        const auto showing = dialogs.standIn.WaitForShowing(0, std::chrono::seconds(0));
        ASSERT_TRUE(showing.has_value());
        EXPECT_TRUE(mbtest::DialogStandIn::Gone(showing->pid));
    }
    Host_Dialogs_SetProgram("/nonexistent/dialog-program");
    mbtest::ScriptGame game;
    game.Create().Call("s", "get_string", {S("Name?"), S("x")}).ShowAll({S("got"), V("s")});
    game.Create().Call("", "get_string_async", {S("Name?"), S("x")});
    game.On(7, 63).Read("m", "async_load").Call("t", "ds_map_find_value", {V("m"), S("status")}).ShowAll({S("status"), V("t")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(2));
    Host_Dialogs_SetProgram(nullptr);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> got ", "> status 0"}));
}

}  // namespace
