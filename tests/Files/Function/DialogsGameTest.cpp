// Dialogs as a game meets them, answered by a scripted host: what each built-in asks, what it
// returns for each answer, the order and maps of the asynchronous ones, and answers too long for
// the game's side.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "Host/Dialogs/Host_Dialogs.h"
#include "Host/Dialogs/Host_Prompts.h"
#include "support/CallTable.h"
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

TEST(DialogsGame, LongAnswersAreCutAndShowErrorKeepsItsText) {
    ScriptedHost host({Ok(std::string(20000, 'a') + "\xC3\xA9")});
    mbtest::ScriptGame game;
    game.Create()
        .Call("s", "get_string", {S("Long"), S(std::string(9000, 'b'))})
        .Call("len", "string_byte_length", {V("s")})
        .Call("", "show_debug_message", {S("> length {0}"), V("len")})
        .Call("", "show_error", {S("100%s done %d"), N(1)});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.DebugMessages("> length"), (std::vector<std::string>{"> length 8193"}));
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0].initial.size(), 8193u);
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

}  // namespace
