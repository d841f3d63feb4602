// A game sets a pad's button threshold, axis dead zone and vibration and reads the pad through
// them, with a standard pad on the joystick host: thresholds and dead zones apply when the pad is
// read, and the vibration reaches the device at the pad's next update.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Host/Joystick/Host_JoystickFake.h"
#include "support/Assembler.h"
#include "support/CallTable.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

class GamepadSettingsGame : public testing::Test {
protected:
    void SetUp() override { Host_Joystick_Install(&joystick); }
    void TearDown() override { Host_Joystick_Install(nullptr); }
    FakeJoystick joystick;
};

TEST_F(GamepadSettingsGame, ThresholdsDeadZonesAndVibration) {
    // The left trigger half down (128 / 255), the left stick at 0.6 to the right, A held.
    const std::vector<calltable::Call> calls = {
        {"", "gamepad_is_connected", {N(0)}, "1"},
        {"", "gamepad_button_count", {N(0)}, "16"},
        {"", "gamepad_axis_count", {N(0)}, "4"},
        {"", "gamepad_hat_count", {N(0)}, "0"},
        {"", "gamepad_button_count", {N(40)}, "0"},
        {"", "gamepad_get_button_threshold", {N(0)}, "0.50"},
        {"", "gamepad_get_axis_deadzone", {N(0)}, "0"},
        {"", "gamepad_button_value", {N(0), N(0x8007)}, "0.50"},
        {"", "gamepad_button_check", {N(0), N(0x8007)}, "1"},
        {"", "gamepad_set_button_threshold", {N(0), N(0.75)}},
        {"", "gamepad_get_button_threshold", {N(0)}, "0.75"},
        {"", "gamepad_button_check", {N(0), N(0x8007)}, "0"},
        {"", "gamepad_button_check", {N(0), N(0x8001)}, "1"},
        {"", "gamepad_set_button_threshold", {N(0), N(1)}},
        {"", "gamepad_button_check", {N(0), N(0x8001)}, "1"},
        {"", "gamepad_set_button_threshold", {N(0), N(0.25)}},
        {"", "gamepad_button_check", {N(0), N(0x8007)}, "1"},
        {"", "gamepad_axis_value", {N(0), N(0x8011)}, "0.60"},
        {"", "gamepad_set_axis_deadzone", {N(0), N(0.2)}},
        {"", "gamepad_get_axis_deadzone", {N(0)}, "0.20"},
        // (0.6 - 0.2) / (1 - 0.2).
        {"", "gamepad_axis_value", {N(0), N(0x8011)}, "0.50"},
        {"", "gamepad_set_axis_deadzone", {N(0), N(0.7)}},
        {"", "gamepad_axis_value", {N(0), N(0x8011)}, "0"},
        {"", "gamepad_set_axis_deadzone", {N(0), N(0)}},
        // Strengths are held to 0 to 1.
        {"", "gamepad_set_vibration", {N(0), N(0.5), N(2)}},
        {"", "gamepad_set_vibration", {N(9), N(1), N(1)}, "0"},
        // Colours and options: nothing to set on these pads.
        {"", "gamepad_set_colour", {N(0), N(0xFF)}, "0"},
        {"", "gamepad_set_color", {N(0), N(0xFF)}, "0"},
        {"", "gamepad_set_option", {N(0), S("rumble"), N(1)}, "0"},
        {"", "gamepad_get_option", {N(0), S("rumble")}, "undefined"},
        {"", "gamepad_enumerate", {}, "undefined"},
    };
    mbtest::ScriptGame game;
    calltable::Append(game.Step(), calls);
    game.Step()
        .Call("r", "gamepad_button_check_released", {N(0), N(0x8001)})
        .ShowAll({S("#released"), V("r")});
    std::pair<uint16_t, uint16_t> rumbleAfterFirstFrame{1, 1}, rumbleAfterSecondFrame{1, 1};
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(3).NoWindow().BeforeFrame([&](int64_t f) {
        if (f == 0) {
            joystick.Attach(10, true);
            joystick.pads[10].buttons = 1 << 12;
            joystick.pads[10].leftTrigger = 128;
            joystick.pads[10].leftX = 19660;
        }
        if (f == 1) {
            rumbleAfterFirstFrame = joystick.rumble[10];
            joystick.pads[10].buttons = 0;
        }
        if (f == 2) rumbleAfterSecondFrame = joystick.rumble[10];
    }));
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    EXPECT_EQ(r.DebugMessages("> #released"),
              (std::vector<std::string>{"> #released 0", "> #released 1", "> #released 0"}));
    // The update of the first frame ran before the game asked; the second sends it.
    EXPECT_EQ(rumbleAfterFirstFrame, (std::pair<uint16_t, uint16_t>{0, 0}));
    EXPECT_EQ(rumbleAfterSecondFrame, (std::pair<uint16_t, uint16_t>{32767, 65535}));
    EXPECT_TRUE(r.Logged("Failed to set option 'rumble' for gamepad 0."));
    EXPECT_TRUE(r.Logged("Could not get option 'rumble' for gamepad 0."));
}

// try { CALL } catch (e) { show "caught " + e.message }, as the code of an event; "{label}" in
// the text becomes the label's byte offset ("{-}" -1).
mbtest::Script TryCatch(const mbtest::Script& call) {
    std::string body = call.Asm();
    body.resize(body.size() - std::string("exit.i\n").size());
    const std::string text =
        "push.i {-}\nconv.i.v\npush.i {catch}\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + body +
        "call.i @@try_unhook@@ 0\npopz.v\nb after\n"
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\npop.v.v self $e$\n"
        "push.v self $e$\npush.v holder $message$\npush.s \"> caught {0}\"\nconv.s.v\n"
        "call.i show_debug_message 2\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\nafter:\nexit.i\n";
    auto fill = [&text](const std::map<std::string, uint32_t>* labels) {
        return mbtest::ReplaceBraced(text, [labels](const std::string& key) -> std::optional<std::string> {
            if (std::isdigit(static_cast<unsigned char>(key[0]))) return std::nullopt;
            if (key == "-") return "-1";
            return labels == nullptr ? "0" : std::to_string(labels->at(key));
        });
    };
    const mbtest::AsmProgram first = mbtest::AssembleOrFail(fill(nullptr));
    std::string filled = fill(&first.labels);
    filled.resize(filled.size() - std::string("exit.i\n").size());
    mbtest::Script script;
    script.Raw(filled);
    return script;
}

// A threshold or dead zone outside 0 to 1 is an error that game code can catch, and the old value
// stays.
TEST_F(GamepadSettingsGame, ThresholdsOutsideZeroToOneAreRefused) {
    for (const char* name : {"gamepad_set_button_threshold", "gamepad_set_axis_deadzone"}) {
        const bool threshold = std::string(name) == "gamepad_set_button_threshold";
        mbtest::Script bad;
        bad.Call("", name, {N(0), N(1.01)})
            .Call("v", threshold ? "gamepad_get_button_threshold" : "gamepad_get_axis_deadzone", {N(0)})
            .Show(V("v"));
        mbtest::ScriptGame game;
        game.Step() = TryCatch(bad);
        game.Step().Call("v", threshold ? "gamepad_get_button_threshold" : "gamepad_get_axis_deadzone", {N(0)}).Show(V("v"));
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().BeforeFrame([&](int64_t f) {
            if (f == 0) joystick.Attach(10, true);
        }));
        EXPECT_EQ(r.DebugMessages(),
                  (std::vector<std::string>{threshold ? "> caught Button threshold is outside the accepted range"
                                                      : "> caught Axis dead zone is outside the accepted range",
                                            threshold ? "> 0.50" : "> 0"}))
            << name;
    }
}

}  // namespace
