// The display and window built-ins on the fake window: the stubs' constants, the settings they
// keep and the ranges they hold them to, the display reset they ask for, the mouse lock, and the
// visible parts of a rectangle on each display.
#include <gtest/gtest.h>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/BuiltinFixture.h"
#include "Files/Function/Function_Display.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Base/Support_Time.h"
#include "support/GraphicsFixture.h"

namespace {

using fntest::Value;

// Fixture that builds the function and name tables afresh for each test, with the display
// built-ins registered, and puts back the process-wide settings the tests change. Those settings
// outlive the fixture object, so a value left behind would leak into the next test.
class DisplayBuiltins : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        Function_Free();
        Variable_InitNameTables(0, 8);
        Function_Display_Register();
        // Read before a test can change them, since TearDown writes these two values back.
        savedMargin = Timing_GetSleepMargin();
        savedMethod = Run_GetTimingMethod();
        IO_MouseX = IO_MouseY = 0;
    }
    void TearDown() override {
        Timing_SetSleepMargin(savedMargin);
        Run_SetTimingMethod(savedMethod);
        Run_SetVsync(false);
        // display_reset leaves a change pending and may turn vsync on, and no frame runs here to
        // use them up, so both are cleared by hand.
        GR_Window_State().pendingChange = 0;
        Run_SetDrawEnabled(true);
        GR_Window_State().mouseLocked = false;
        GR_Window_State().mouseLockFrames = 0;
        Function_Free();
        Variable_FreeNameTables();
        FakeGraphicsTest::TearDown();
    }
    // Calls a built-in by name and gives its result as text, which also tells its type: a number
    // shows as 1, a bool as true, a string in quotes.
    std::string Shown(const char* name, std::vector<Value> args = {}) {
        return fntest::Show(fntest::CallBuiltinWith(name, args));
    }

    int32_t savedMargin = 10, savedMethod = 0;
};

TEST_F(DisplayBuiltins, StubsGiveTheirConstants) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"display_get_orientation", "0"},  {"display_set_ui_visibility", "0"},
        {"display_set_windows_alternate_sync", "0"}, {"window_get_visible", "1"},
        {"window_get_showicons", "0"},     {"window_get_stayontop", "0"},
        {"window_get_sizeable", "0"},      {"window_set_visible", "undefined"},
        {"window_default", "undefined"},
    };
    // Every stub gets one argument, the getters too, and it must not alter the constant that comes
    // back.
    for (const auto& c : cases) EXPECT_EQ(Shown(c.name, {1}), c.shown) << c.name;
}

// The rows share one state and run in order. The refused timing methods 3 and -1 expect the 2
// stored by the first row, so moving rows changes what they prove.
TEST_F(DisplayBuiltins, SettingsKeepTheirRanges) {
    const struct {
        const char* set;
        double value;
        const char* get;
        const char* shown;
    } cases[] = {
        {"display_set_timing_method", 2, "display_get_timing_method", "2"},
        {"display_set_timing_method", 3, "display_get_timing_method", "2"},  // not a method: kept
        {"display_set_timing_method", -1, "display_get_timing_method", "2"},
        {"display_set_sleep_margin", 20, "display_get_sleep_margin", "20"},
        // A negative margin would read back as 4294967295 and make every frame spin for ever.
        {"display_set_sleep_margin", -1, "display_get_sleep_margin", "0"},
        {"display_set_sleep_margin", 100000, "display_get_sleep_margin", "1000"},
        {"draw_set_swf_aa_level", 2, "draw_get_swf_aa_level", "1"},
        {"draw_set_swf_aa_level", -0.5, "draw_get_swf_aa_level", "0"},
        {"draw_set_swf_aa_level", 0.25, "draw_get_swf_aa_level", "0.25"},
        {"window_set_colour", 255, "window_get_colour", "255"},
        {"window_set_color", 0x7F123456, "window_get_color", "1193046"},
        {"window_set_cursor", -3, "window_get_cursor", "-3"},
        {"window_set_cursor", -99, "window_get_cursor", "-99"},  // kept even though it shows nothing new
        {"window_enable_borderless_fullscreen", 1, "window_get_borderless_fullscreen", "1"},
        {"window_set_fullscreen", 1, "window_get_fullscreen", "1"},
        {"window_set_fullscreen", 0, "window_get_fullscreen", "0"},
        {"window_set_showborder", 0, "window_get_showborder", "0"},
    };
    for (const auto& c : cases) {
        // The setter's own result is ignored; only the value read back counts. For the colour
        // 0x7F123456 the getter drops the top byte and gives 0x123456, which is 1193046.
        Shown(c.set, {c.value});
        EXPECT_EQ(Shown(c.get), c.shown) << c.set << "(" << c.value << ")";
    }
    EXPECT_EQ(GR_Window_State().colour, 0xFF123456u);  // the top byte is always full
    Shown("window_set_caption", {"Über"});
    EXPECT_EQ(Shown("window_get_caption"), "'Über'");
    EXPECT_EQ(window.title, "Über");
    // This switch is checked through the run state itself, and TearDown turns drawing on again.
    Shown("draw_enable_drawevent", {0});
    EXPECT_FALSE(Run_GetDrawEnabled());
}

// The GUI layer's size in GUI units: its own, or else the window's (320 x 240, and no application
// surface here), over its scale. The maximise forms take up to four scales and offsets.
TEST_F(DisplayBuiltins, TheGuiSizeIsItsOwnOrTheWindowsOverItsScale) {
    // Each row starts from what the one before left, so the second also shows that the 100 x 50
    // size is dropped. A lone scale of 2 acts on the width only: 320 / 2 = 160, with the height
    // still 240. Scales 4 and 0.5 give 320 / 4 = 80 and 240 / 0.5 = 480.
    const struct {
        const char* set;
        std::vector<Value> args;
        const char* width;
        const char* height;
    } cases[] = {
        {"display_set_gui_size", {100, 50}, "100", "50"},
        {"display_set_gui_maximise", {-1, -1}, "320", "240"},
        {"display_set_gui_maximise", {2}, "160", "240"},
        {"display_set_gui_maximize", {4, 0.5, 10, 20}, "80", "480"},
        {"display_set_gui_maximise", {0, 0}, "320", "240"},  // a scale of 0 counts as 1
        {"display_set_gui_size", {-1, -1}, "320", "240"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        Shown(c.set, c.args);
        EXPECT_EQ(Shown("display_get_gui_width"), c.width);
        EXPECT_EQ(Shown("display_get_gui_height"), c.height);
    }
    Shown("display_set_gui_maximise", {1, 1, 10, 20});
    EXPECT_TRUE(GUI_Settings().maximise);
    EXPECT_EQ(GUI_Settings().yoffset, 20.0f);
    // A size given takes the GUI out of its maximised form, offsets and all.
    EXPECT_EQ(Shown("display_set_gui_size", {64, 48}), "0");
    EXPECT_FALSE(GUI_Settings().maximise);
    EXPECT_EQ(GUI_Settings().xoffset, kGUINoOffset);
    // The settings are shared and TearDown does not touch them, so they go back to their defaults
    // here.
    GUI_Settings() = GUISettings{};
}

TEST_F(DisplayBuiltins, DisplayResetTakesOnlySupportedLevelsAtTheNextFrame) {
    // The levels below rest on this mask: 3 has no bit in common with 4 and is refused, while 4 is
    // taken. A different mask would make the later checks meaningless, so the test stops here.
    ASSERT_EQ(GR_D3D_MultisampleMask(), 4u);
    Shown("display_reset", {3, 0});
    EXPECT_EQ(GR_D3D_GetAntialias(), 0);
    // The reset is still asked for when the level was turned down and antialiasing stays at 0.
    EXPECT_EQ(GR_Window_State().pendingChange, 1);
    Shown("display_reset", {0x104, 1});  // only the low 8 bits count
    EXPECT_EQ(GR_D3D_GetAntialias(), 4);
    EXPECT_TRUE(Run_GetVsync());
}

TEST_F(DisplayBuiltins, TheDisplayAndTheWindowAreReadThroughTheHost) {
    // The rectangles hold left, top, right and bottom, so the second display is 1280 wide and
    // starts where the first ends. The size built-ins below answer for the first one.
    window.displays = {HostRect{0, 0, 1920, 1080}, HostRect{1920, 0, 3200, 1024}};
    window.x = 100;
    window.y = 50;
    window.globalMouseX = 777;
    window.globalMouseY = 12;
    EXPECT_EQ(Shown("display_get_width"), "1920");
    EXPECT_EQ(Shown("display_get_height"), "1080");
    EXPECT_EQ(Shown("display_get_frequency"), "60");
    EXPECT_EQ(Shown("display_mouse_get_x"), "777");
    EXPECT_EQ(Shown("display_mouse_get_y"), "12");
    Shown("display_mouse_set", {5, 6});
    EXPECT_EQ(window.globalMouseX, 5);
    EXPECT_EQ(window.globalMouseY, 6);
    GR_Window_State().windowActive = false;  // an inactive window does not take the mouse away
    Shown("display_mouse_set", {9, 9});
    EXPECT_EQ(window.globalMouseX, 5);
    GR_Window_State().windowActive = true;
    EXPECT_EQ(Shown("window_get_x"), "100");
    EXPECT_EQ(Shown("window_get_width"), "320");
    EXPECT_EQ(Shown("window_get_height"), "240");

    // Each display adds eight numbers: the visible part of the rectangle, then the display's own
    // bounds. A display the rectangle misses gives four zeros but still lists its bounds.
    EXPECT_EQ(Shown("window_get_visible_rects", {0, 0, 100, 100}),
              "[0, 0, 100, 100, 0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 0, 3200, 1024]");
    // This rectangle straddles the edge at 1920, so it is split there, and its bottom of 2000 is
    // cut to 1080 on one display and 1024 on the other. The fraction in 1950.5 survives.
    EXPECT_EQ(Shown("window_get_visible_rects", {1900, 10, 1950.5, 2000}),
              "[1900, 10, 1920, 1080, 0, 0, 1920, 1080, 1920, 10, 1950.5, 1024, 1920, 0, 3200, 1024]");
    window.displays.clear();
    EXPECT_EQ(Shown("window_get_visible_rects", {0, 0, 1, 1}), "[]");
}

TEST_F(DisplayBuiltins, CentringInFullScreenDoesNothing) {
    Shown("window_set_fullscreen", {1});
    window.x = 3;
    Shown("window_center");
    EXPECT_EQ(window.x, 3);
    Shown("window_set_fullscreen", {0});
    Shown("window_center");
    // The window is centred with its borders, then the left border is added because x is where the
    // inside begins. Without borders this would be (1920 - 320) / 2 = 800.
    EXPECT_EQ(window.x, (1920 - 320 - window.borders.left - window.borders.right) / 2 + window.borders.left);
}

TEST_F(DisplayBuiltins, TheMouseLockIsABoolAndStartsItsCountdownOnlyOnAChange) {
    EXPECT_EQ(Shown("window_mouse_get_locked"), "false");
    Shown("window_mouse_set_locked", {1});
    EXPECT_EQ(Shown("window_mouse_get_locked"), "true");
    EXPECT_EQ(GR_Window_State().mouseLockFrames, 10);
    EXPECT_EQ(window.cursor, HostCursor::None);
    // A value other than the starting 10 makes a restarted countdown visible: locking again while
    // locked must leave the 4 alone, whereas unlocking is a change and starts from 10 again.
    GR_Window_State().mouseLockFrames = 4;
    Shown("window_mouse_set_locked", {1});
    EXPECT_EQ(GR_Window_State().mouseLockFrames, 4);
    Shown("window_mouse_set_locked", {0});
    EXPECT_EQ(GR_Window_State().mouseLockFrames, 10);
}

// The getters read the IO_Mouse values, while window_mouse_set moves the pointer of the host
// window, so the two halves of this test check different state.
TEST_F(DisplayBuiltins, WindowMouseMapsThroughViewsOrStaysAsItIs) {
    IO_MouseX = 40;
    IO_MouseY = 30;
    IO_MouseDeltaX = -2;
    EXPECT_EQ(Shown("window_mouse_get_x"), "40");
    EXPECT_EQ(Shown("window_mouse_get_delta_x"), "-2");
    // No view maps the mouse: the window position stands.
    for (int view : {-1, 5, 32}) {
        EXPECT_EQ(Shown("window_view_mouse_get_x", {view}), "40") << view;
        EXPECT_EQ(Shown("window_view_mouse_get_y", {view}), "30") << view;
    }
    EXPECT_EQ(Shown("window_views_mouse_get_x"), "40");
    Shown("window_mouse_set", {7, 8});
    EXPECT_EQ(window.mouseX, 7);
    EXPECT_EQ(window.mouseY, 8);
}

}  // namespace
