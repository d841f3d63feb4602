// The debug overlay as a game meets it: its windows drawn over the frame through the offscreen
// window, and the views and controls the dbg_* built-ins build.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Overlay/DbgRef.h"
#include "Files/Debug/Overlay/DebugViews.h"
#include "Files/Debug/Overlay/Overlay_Backend.h"
#include "Files/Debug/Overlay/Overlay_Windows.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Platform/MemoryManager.h"
#include "Files/IO/IO_Main.h"
#include "Host/Gpu/Host_Gpu.h"
#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"

namespace {

// The window's last presented frame, rows top first, 0xAABBGGRR.
std::vector<uint32_t> s_frame;
int32_t s_width = 0, s_height = 0;

void ReadFrame() {
    int32_t w = 0, h = 0;
    Host_Gpu().BackBufferSize(&w, &h);
    s_width = w;
    s_height = h;
    s_frame.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    Host_Gpu().ReadTexture(0, 0, 0, w, h, s_frame.data());
}

std::vector<uint32_t> Play(bool overlay) {
    mbtest::ScriptGame game;
    if (overlay) game.Create().Call("", "show_debug_overlay", {mbtest::N(1), mbtest::N(0)});
    s_frame.clear();
    game.Run(mbtest::GameRunOptions().Frames(12).BeforeFrame([](int64_t frame) {
        if (frame == 11) ReadFrame();
    }));
    return s_frame;
}

// The FPS window (shown once five frames have passed) and the menu bar cover the game's picture;
// the same game without the overlay leaves those pixels as the game drew them.
TEST(OverlayDrawn, TheFpsWindowAppearsInTheFramesPixels) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL here";
    const std::vector<uint32_t> plain = Play(false);
    const std::vector<uint32_t> shown = Play(true);
    ASSERT_EQ(plain.size(), shown.size());
    ASSERT_FALSE(shown.empty());
    // ImGui places a new window at (60, 60): the FPS window's title bar and body lie below it.
    int32_t changedInWindow = 0, changedElsewhere = 0;
    for (int32_t y = 0; y < s_height; ++y)
        for (int32_t x = 0; x < s_width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(s_width) + static_cast<size_t>(x);
            if (plain[i] == shown[i]) continue;
            if (x >= 60 && y >= 60 && x < 60 + s_width * 8 / 10 - 10 && y < 80) ++changedInWindow;
            else ++changedElsewhere;
        }
    EXPECT_GT(changedInWindow, (s_width * 8 / 10 - 80) * 10) << "the FPS window's title bar";
    EXPECT_GT(changedElsewhere, 0) << "the menu bar and the window's body";
}

struct Held {
    int32_t keyEvents = 0, mouseEvents = 0, overlayKeyboard = 0, overlayMouse = 0;
};

// A key and the left button held over frames 6 to 11, the mouse (from frame 4) inside the console
// window (at (60, 60), 500 x 400, with the keyboard focus on its command line from its first frame).
Held HoldInput(bool console) {
    mbtest::ScriptGame game;
    game.On(5, 65).Say("key");
    game.On(6, 50).Say("button");
    if (console) game.Create().Call("", "show_debug_log", {mbtest::N(1)});
    game.Step()
        .Call("k", "is_keyboard_used_debug_overlay")
        .Call("m", "is_mouse_over_debug_overlay")
        .ShowAll({mbtest::V("k"), mbtest::V("m")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(12).BeforeFrame([](int64_t frame) {
        if (frame == 4) IO_MouseMoveMessage(200, 200);
        if (frame != 6) return;
        IO_KeyDownMessage(65, false);
        IO_MouseButtonDown(1, 200, 200);
    }));
    Held h;
    for (const std::string& line : r.DebugMessages()) {
        h.keyEvents += line == "> key";
        h.mouseEvents += line == "> button";
        h.overlayKeyboard += line.rfind("> 1 ", 0) == 0;
        h.overlayMouse += line.size() > 4 && line.compare(line.size() - 2, 2, " 1") == 0;
    }
    return h;
}

// While the overlay uses the keyboard (its console's command line) or the mouse (over one of its
// windows) the game's own keyboard and mouse events rest; without it they run every frame.
TEST(OverlayInput, TheGamesEventsRestWhileTheOverlayUsesTheInput) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL here";
    const Held plain = HoldInput(false);
    EXPECT_GE(plain.keyEvents, 5);
    EXPECT_GE(plain.mouseEvents, 5);
    EXPECT_EQ(plain.overlayKeyboard, 0);
    EXPECT_EQ(plain.overlayMouse, 0);
    const Held console = HoldInput(true);
    EXPECT_EQ(console.keyEvents, 0);
    EXPECT_EQ(console.mouseEvents, 0);
    EXPECT_GE(console.overlayKeyboard, 5);
    EXPECT_GE(console.overlayMouse, 5);
}

// Every window at once, over a game with a view of its own, frame after frame: each draws within
// what ImGui allows (its checks end the process otherwise) and the game goes on.
TEST(OverlayDrawn, EveryWindowDrawsOverARunningGame) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL here";
    mbtest::ScriptGame game;
    game.Create()
        .Raw("push.d 40\nconv.d.v\npop.v.v self $hp$")
        .Read("me", "id")
        .Call("r", "ref_create", {mbtest::V("me"), mbtest::S("hp")})
        .Call("", "dbg_watch", {mbtest::V("r")})
        .Call("", "dbg_slider", {mbtest::V("r"), mbtest::N(0), mbtest::N(100)});
    game.Step().Say("step");
    uint32_t shown = 0;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(12).BeforeFrame([&](int64_t frame) {
        DebugOverlay_State().showFlags |= 0x40000000u | 2 | 4 | 16 | 256 | 512 | 1024;
        if (frame == 4) IO_MouseMoveMessage(300, 300);
        if (frame == 11) shown = DebugOverlay_State().showFlags;
    }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages("> step").size(), 12u);
    EXPECT_EQ(shown & 0x40000716u, 0x40000716u) << "no window closed itself";
}

// Every control built-in puts its control into the current section of the current view; the
// first control of a run makes the "Default" view and section and opens the overlay.
TEST(OverlayBuiltins, EveryDbgBuiltinBuildsItsControl) {
    mbtest::ScriptGame game;
    using mbtest::N;
    using mbtest::S;
    using mbtest::V;
    game.Create()
        .Raw("push.d 40\nconv.d.v\npop.v.v self $hp$")
        .Read("me", "id")
        .Call("r", "ref_create", {V("me"), S("hp")})
        .Call("", "dbg_watch", {V("r")})
        .Call("view", "dbg_view", {S("A"), N(1)})
        .Call("sec", "dbg_section", {S("S1")})
        .Call("", "dbg_slider", {V("r")})
        .Call("", "dbg_slider_int", {V("r")})
        .Call("", "dbg_drop_down", {V("r"), S("low,mid:5,high")})
        .Call("", "dbg_text", {S("hello")})
        .Call("", "dbg_text_input", {V("r"), S("typed"), S("r")})
        .Call("", "dbg_checkbox", {V("r")})
        .Call("", "dbg_colour", {V("r")})
        .Call("", "dbg_color", {V("r"), S("tint")})
        .Call("", "dbg_same_line")
        .Call("", "dbg_sprite", {V("r"), V("r")})
        .Call("", "dbg_button", {S("go"), N(0)})
        .Call("", "dbg_button", {S("nothing"), S("not a function")})
        .Call("e", "dbg_section_exists", {V("sec")})
        .Call("r2", "ref_create", {V("r"), N(2)})
        .Call("", "dbg_watch", {V("r2")})
        .ShowAll({V("e")});
    std::vector<std::string> defaultKinds, kinds, labels;
    std::vector<std::string> dropNames;
    std::vector<double> dropValues, intBounds, realBounds;
    uint32_t flags = 0;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame != 1) return;
        flags = DebugOverlay_State().showFlags;
        const auto& views = DebugView_Views();
        ASSERT_EQ(views.size(), 2u);
        EXPECT_EQ(views[0]->name, "Default");
        EXPECT_EQ(views[0]->width, 500);
        EXPECT_EQ(views[0]->height, 400);
        ASSERT_EQ(views[0]->sections.size(), 1u);
        EXPECT_EQ(views[0]->sections[0]->name, "Default");
        for (const auto& c : views[0]->sections[0]->controls) defaultKinds.push_back(c->Kind());
        EXPECT_EQ(views[1]->name, "A");
        ASSERT_EQ(views[1]->sections.size(), 1u);
        for (const auto& c : views[1]->sections[0]->controls) {
            kinds.push_back(c->Kind());
            labels.push_back(c->Label());
            DbgDropDown_Items(c.get(), &dropNames, &dropValues);
            double lo, hi;
            if (DbgSlider_Bounds(c.get(), &lo, &hi)) (std::string(c->Kind()) == "slider" ? realBounds : intBounds) = {lo, hi};
        }
    }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 1"}));
    EXPECT_EQ(flags & 0x40000100u, 0x40000100u);
    EXPECT_EQ(defaultKinds, (std::vector<std::string>{"watch"}));
    EXPECT_EQ(kinds, (std::vector<std::string>{"slider", "slider_int", "drop_down", "text", "text_input", "checkbox", "colour",
                                               "colour", "same_line", "sprite", "button", "watch"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"hp", "hp", "hp", "hello", "typed", "hp", "hp", "tint", "", "hp", "go", "hp@2"}));
    EXPECT_EQ(dropNames, (std::vector<std::string>{"low", "mid", "high"}));
    EXPECT_EQ(dropValues, (std::vector<double>{0, 5, 6}));
    // Bounds that ImGui could not draw are brought inside its range and put in order.
    ASSERT_EQ(realBounds.size(), 2u);
    EXPECT_GE(realBounds[0], 0.0);
    EXPECT_LE(realBounds[1], static_cast<double>(FLT_MAX / 2));
    EXPECT_LE(realBounds[0], realBounds[1]);
    ASSERT_EQ(intBounds.size(), 2u);
    EXPECT_LE(intBounds[0], intBounds[1]);
    EXPECT_GE(intBounds[0], -1073741824.0);
}

TEST(OverlayControls, TextInputIntegersTakeTheirBase) {
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {{"0b101", 5}, {"0xff", 255}, {"12", 12}, {"-7", -7}};
    for (const auto& c : cases) EXPECT_EQ(DbgTextInput_ParseInteger(c.text), c.value) << c.text;
}

// A command's thrown error goes to the log as its message and then its stack, line by line; a
// value thrown that is no error struct is shown as it is.
TEST(OverlayConsole, ThrownErrorsAreLoggedWithTheirStack) {
    std::string error, plain;
    mbtest::ScriptGame game;
    game.Run(mbtest::GameRunOptions().NoWindow().Frames(1).BeforeFrame([&](int64_t) {
        char* lines[] = {MemoryManager::DuplicateString("at qel_Script_a (line 3)"),
                         MemoryManager::DuplicateString("at qel_Script_b (line 9)")};
        RValue thrown;
        RValue_SetUndefined(&thrown);
        XQQELException_Create(&thrown, "boom", "long boom", "qel_Script_a", 3, lines, 2);
        error = Console_ExceptionText(thrown);
        RValue_Free(&thrown);
        RValue text;
        RValue_SetString(&text, "just text");
        plain = Console_ExceptionText(text);
        RValue_Free(&text);
    }));
    EXPECT_EQ(error, "ERROR : boom\nat qel_Script_a (line 3)\nat qel_Script_b (line 9)\n");
    EXPECT_EQ(plain, "ERROR : just text\n");
}

// The log keeps whole lines once it passes its limit, and keeps a line with no break whole.
TEST(OverlayLog, TrimsAtWholeLines) {
    {
        std::lock_guard<std::mutex> hold(DebugOverlay_TextMutex());
        DebugOverlay_ClearLog();
    }
    const std::string line(99, 'x');
    for (int i = 0; i < 110; ++i) DebugOverlay_AppendLog((line + "\n").c_str());
    std::string text;
    {
        std::lock_guard<std::mutex> hold(DebugOverlay_TextMutex());
        text = DebugOverlay_LogText();
    }
    EXPECT_LE(text.size(), 10240u);
    EXPECT_EQ(text.size() % 100, 0u) << "only whole lines are dropped";
    const std::string unbroken(20000, 'y');
    DebugOverlay_AppendLog(unbroken.c_str());
    {
        std::lock_guard<std::mutex> hold(DebugOverlay_TextMutex());
        text = DebugOverlay_LogText();
        DebugOverlay_ClearLog();
    }
    EXPECT_EQ(text.substr(text.size() - 20000), unbroken) << "a line with no break is not cut";
}

}  // namespace
