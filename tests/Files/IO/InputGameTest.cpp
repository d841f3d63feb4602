// Keyboard, text and mouse input as a game meets it: events queued on the window between frames
// reach the frame's state, the keyboard and mouse built-ins and the object events in order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Files/IO/IO_Main.h"
#include "Host/Window/Host_WindowFake.h"
#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::S;
using mbtest::V;

namespace {

// Window events to be seen in a given frame: they are queued before the frame ahead of it, and
// the window is read between frames.
class InputPlan {
public:
    // `frame` counts from 0 in the game's own terms, and must be at least 1: an event for frame 1
    // is queued before frame 0 and read after it. An entry for frame 0 would be filed under -1 and
    // never queued. Events of one frame keep the order of the calls.
    InputPlan& At(int64_t frame, HostWindowEvent e) {
        m_events[frame - 1].push_back(e);
        return *this;
    }
    InputPlan& Key(int64_t frame, bool down, int32_t vk, bool repeat = false) {
        HostWindowEvent e;
        e.type = down ? HostWindowEventType::KeyDown : HostWindowEventType::KeyUp;
        e.key = vk;
        e.repeat = repeat;
        return At(frame, e);
    }
    InputPlan& Text(int64_t frame, const char* text) {
        HostWindowEvent e;
        e.type = HostWindowEventType::Text;
        // Cuts text that doesn't fit the event's buffer and always ends it with a zero.
        std::snprintf(e.text, sizeof e.text, "%s", text);
        return At(frame, e);
    }
    InputPlan& Mouse(int64_t frame, HostWindowEventType type, int32_t x, int32_t y, int32_t button = 0) {
        HostWindowEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = button;
        return At(frame, e);
    }
    // A positive delta raises the wheel up event, a negative one wheel down.
    InputPlan& Wheel(int64_t frame, int32_t delta) {
        HostWindowEvent e;
        e.type = HostWindowEventType::MouseWheel;
        e.wheel = delta;
        return At(frame, e);
    }

    // The window and the callback both refer to this plan, so it has to outlive the run. Looking
    // up a frame without events adds an empty list, and nothing is queued.
    mbtest::GameRunResult Run(const mbtest::ScriptGame& game, int64_t frames) {
        return game.Run(mbtest::GameRunOptions().Frames(frames).Window(&m_window).BeforeFrame([this](int64_t f) {
            for (const HostWindowEvent& e : m_events[f]) m_window.Queue(e);
        }));
    }

private:
    FakeWindow m_window;
    std::map<int64_t, std::vector<HostWindowEvent>> m_events;
};

TEST(InputGame, KeysPressHoldRepeatAndRelease) {
    mbtest::ScriptGame game;
    game.On(5, 0).Say("kb none");
    game.On(5, 1).Say("kb any");
    game.On(5, 65).Say("kb A");
    game.On(9, 65).Say("press A");
    game.On(9, 1).Say("press any");
    game.On(10, 65).Say("release A");
    // The step handler shows its line after the keyboard events of the same frame, so each group
    // of expected lines ends with the state those events saw.
    game.Step()
        .Call("k", "keyboard_check", {N(65)})
        .Call("p", "keyboard_check_pressed", {N(65)})
        .Call("r", "keyboard_check_released", {N(65)})
        .Read("key", "keyboard_key")
        .Read("last", "keyboard_lastkey")
        .ShowAll({V("k"), V("p"), V("r"), V("key"), V("last")});
    InputPlan plan;
    // The second A is an auto-repeat and must not count as a new press. Key 67 goes down and up
    // within one frame, to show that so short a press isn't lost.
    plan.Key(1, true, 65)
        .Key(2, true, 65, true)
        .Key(2, true, 66)
        .Key(3, false, 66)
        .Key(4, false, 65)
        .Key(5, true, 67)
        .Key(5, false, 67);
    const mbtest::GameRunResult r = plan.Run(game, 6);
    // In frame 2 only B is new, so "press any" comes without "press A". In frame 3 B is released
    // while A is held: keyboard_key falls back to 65, but keyboard_lastkey stays 66. In frame 5
    // the short press still raises the any-key events, though no key reads as held and
    // keyboard_key is 0.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{
                                     "> kb none", "> 0 0 0 0 0",
                                     "> kb A", "> press A", "> kb any", "> press any", "> 1 1 0 65 65",
                                     "> kb A", "> kb any", "> press any", "> 1 0 0 66 66",
                                     "> kb A", "> kb any", "> 1 0 0 65 66",
                                     "> release A", "> kb none", "> 0 0 1 0 66",
                                     "> kb any", "> press any", "> 0 0 0 0 67",
                                 }));
}

TEST(InputGame, TypedTextBackspaceAndTheKeyMap) {
    mbtest::ScriptGame game;
    // Set in the create event, so the map is in place before the first key arrives.
    game.Create().Call("", "keyboard_set_map", {N(88), N(65)});
    game.Step()
        .Read("s", "keyboard_string")
        .Read("c", "keyboard_lastchar")
        .Call("a", "keyboard_check", {N(65)})
        .Call("any", "keyboard_check", {N(1)})
        .Call("none", "keyboard_check", {N(0)})
        .ShowAll({V("s"), V("c"), V("a"), V("any"), V("none")});
    InputPlan plan;
    // The text holds a two-byte character. Backspace takes off just the "!" and becomes the last
    // character itself. Text alone holds no key down, so in frame 1 the check for no key still
    // gives 1.
    plan.Text(1, "h\xC3\xA9!")
        .Key(2, true, VK_BACK)
        .Key(3, false, VK_BACK)
        .Key(3, true, 88);  // mapped onto A
    const mbtest::GameRunResult r = plan.Run(game, 4);
    // In the last frame the key pressed is 88, yet the check for 65 gives 1, because the map is
    // applied before the state is kept.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{
                                     ">   0 0 1",
                                     "> h\xC3\xA9! ! 0 0 1",
                                     "> h\xC3\xA9 \b 0 1 0",
                                     "> h\xC3\xA9 \b 1 1 0",
                                 }));
}

TEST(InputGame, MouseButtonsWheelAndGlobalMouseEvents) {
    mbtest::ScriptGame game;
    game.On(6, 53).Say("global left pressed");
    game.On(6, 50).Say("global left held");
    game.On(6, 56).Say("global left released");
    game.On(6, 12).Say("any pressed");
    game.On(6, 60).Say("wheel up");
    game.On(6, 61).Say("wheel down");
    game.Step()
        .Call("d", "mouse_check_button", {N(1)})
        .Call("p", "mouse_check_button_pressed", {N(1)})
        .Call("r", "mouse_check_button_released", {N(1)})
        .Call("none", "mouse_check_button", {N(0)})
        .Read("x", "mouse_x")
        .Read("y", "mouse_y")
        .Read("b", "mouse_button")
        .ShowAll({V("d"), V("p"), V("r"), V("none"), V("x"), V("y"), V("b")});
    InputPlan plan;
    using T = HostWindowEventType;
    // Button events carry a position too, so the pointer moves to 31, 41 without a move event. The
    // wheel events set none, and the position must stay as it was. Frame 4 has both a release and
    // a wheel turn, and both must be seen.
    plan.Mouse(1, T::MouseMove, 30, 40)
        .Mouse(2, T::MouseButtonDown, 31, 41, 1)
        .Wheel(3, 120)
        .Mouse(4, T::MouseButtonUp, 32, 42, 1)
        .Wheel(4, -120);
    const mbtest::GameRunResult r = plan.Run(game, 5);
    // The frame of the press raises the held event as well as the pressed one. In the frame of the
    // release the button no longer reads as held: mouse_button is 0 and the check for no button
    // gives 1.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{
                                     "> 0 0 0 1 0 0 0",
                                     "> 0 0 0 1 30 40 0",
                                     "> any pressed", "> global left pressed", "> global left held", "> 1 1 0 0 31 41 1",
                                     "> global left held", "> wheel up", "> 1 0 0 0 31 41 1",
                                     "> global left released", "> wheel down", "> 0 0 1 1 32 42 0",
                                 }));
}

}  // namespace
