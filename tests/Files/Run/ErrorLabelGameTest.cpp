// Run-time errors raised while a game runs name the event they were raised in, and claim none
// when no event runs.
#include <gtest/gtest.h>

#include <string>

#include "support/ScriptGame.h"

namespace {

using mbtest::N;

// The dialog lays every line end out as "\r\n".
std::string Label(const std::string& event) { return "\r\nof " + event + "\r\nfor object "; }

TEST(ErrorLabelGame, AnErrorNamesTheEventThatRaisedIt) {
    struct Case {
        int32_t type;
        uint32_t subtype;
        const char* event;
    } cases[] = {
        {0, 0, "Create Event"},
        {3, 0, " Step Event0"},
        {3, 2, " Step Event2"},
        {8, 0, "Draw Event"},
        {7, 4, "Other Event: Room Start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        mbtest::ScriptGame game;
        // An array built-in handed a number: a run-time error of the running event.
        game.On(c.type, c.subtype).Call("", "array_push", {N(5), N(1)});
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2));
        ASSERT_FALSE(r.dialogs.empty());
        EXPECT_NE(r.dialogs[0].find(Label(c.event)), std::string::npos) << r.dialogs[0];
    }
}

// A time source's callback runs in the frame's own work, between events: its error names no
// event (it once claimed a Create event, whatever the game was doing).
TEST(ErrorLabelGame, AnErrorBetweenEventsClaimsNoEvent) {
    mbtest::ScriptGame game;
    game.Create()
        .Raw("pushref fn:array_push\npop.v.v self $f$")
        .Call("", "call_later", {N(1), N(1), mbtest::V("f")});
    game.Step().Say("step");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(3));
    ASSERT_FALSE(r.dialogs.empty());
    EXPECT_NE(r.dialogs[0].find(Label("<Unknown Event>") + "<undefined>:"), std::string::npos) << r.dialogs[0];
    EXPECT_NE(r.dialogs[0].find("array_push"), std::string::npos) << r.dialogs[0];
}

}  // namespace
