// The main window through the window host: SDL's keys in the runner's key codes, and a whole game
// run on the fake window, whose events reach the window procedure.
#include <gtest/gtest.h>

#include <SDL.h>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Window/Host_WindowFake.h"
#include "Host/Window/Host_WindowKeys.h"

namespace {

TEST(WindowKeys, SdlKeysBecomeVirtualKeys) {
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode keycode;
        int32_t vk;
        // Tells apart keys that share a code: Return and keypad Enter are both 0x0D, and only the
        // latter sets it. The arrows set it too.
        bool right;
    };
    // Letters follow the keycode and not the position, as the second row shows. Function keys
    // count up from 0x70, so F12 is 0x70 + 11 = 0x7B.
    const Case cases[] = {
        {SDL_SCANCODE_A, SDLK_a, 0x41, false},
        {SDL_SCANCODE_Q, SDLK_a, 0x41, false},     // a French layout's A sits where Q is
        {SDL_SCANCODE_0, SDLK_0, 0x30, false},
        {SDL_SCANCODE_9, SDLK_9, 0x39, false},
        {SDL_SCANCODE_F1, SDLK_F1, 0x70, false},
        {SDL_SCANCODE_F12, SDLK_F12, 0x7B, false},
        {SDL_SCANCODE_F13, SDLK_F13, 0x7C, false},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, 0x25, true},
        {SDL_SCANCODE_DOWN, SDLK_DOWN, 0x28, true},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, 0x0D, false},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0x0D, true},
        {SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0x11, false},
        {SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0x11, true},
        {SDL_SCANCODE_RALT, SDLK_RALT, 0x12, true},
        {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, 0x10, true},
        {SDL_SCANCODE_KP_5, SDLK_KP_5, 0x65, false},
        {SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, 0xBA, false},
        {SDL_SCANCODE_MUTE, SDLK_MUTE, 0, false},  // no code: the event is dropped
    };
    for (const Case& c : cases) {
        const HostKey k = Host_Window_VirtualKey(c.scancode, c.keycode);
        EXPECT_EQ(k.vk, c.vk) << SDL_GetScancodeName(c.scancode);
        EXPECT_EQ(k.right, c.right) << SDL_GetScancodeName(c.scancode);
    }
}

// A room with one instance that logs each step.
std::vector<uint8_t> SteppingGame() {
    mbtest::GameDataWriter w;
    // The assembler is given the writer's own string table, so the text that the code pushes ends
    // up in the same game data. The index returned here is what ties the object's event to this
    // code.
    const int step = w.AddCode("gml_Object_obj_Step_0", mbtest::AssembleOrFail(R"(
        push.s "> step"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        exit.i
    )", &w.Strings()));
    mbtest::ObjectSpec obj;
    obj.name = "obj";
    obj.events.push_back({3, 0, step});
    mbtest::AddObjectChunk(w, {obj});
    mbtest::RoomSpec room;
    room.name = "rm";
    room.instances.push_back(mbtest::RoomInstanceSpec{});
    mbtest::AddRoomChunk(w, {room});
    // Room 0 is the only room added, so the run starts there.
    w.Gen8().roomOrder = {0};
    return w.Build();
}

TEST(FakeWindowRun, TheCloseButtonEndsTheRunAfterTheFrameThatSawIt) {
    FakeWindow window;
    mbtest::GameRunResult r = mbtest::RunGame(
        SteppingGame(), mbtest::GameRunOptions().Frames(10).Window(&window).BeforeFrame([&](int64_t frame) {
            // Queued once, well before the limit of 10 frames, so that an early end can only come
            // from the close event.
            if (frame == 2) {
                HostWindowEvent close;
                close.type = HostWindowEventType::Close;
                window.Queue(close);
            }
        }));
    EXPECT_TRUE(r.Logged("###game_end###254"));
    // Each step logs one message from the single instance, so the count stands for the frames run:
    // fewer than 10 means the run stopped early, and the next check that it did not stop before
    // stepping at all.
    EXPECT_LT(r.DebugMessages().size(), 10u);
    EXPECT_FALSE(r.DebugMessages().empty());
    // An event left in the queue would mean that the run ended without taking it.
    EXPECT_TRUE(window.events.empty());
    EXPECT_FALSE(window.exists) << "the window closes at teardown";
}

TEST(FakeWindowRun, LosingTheFocusRaisesAPauseEventForTheNextFrameOnly) {
    FakeWindow window;
    mbtest::GameRunResult r = mbtest::RunGame(
        SteppingGame(), mbtest::GameRunOptions().Frames(4).Window(&window).BeforeFrame([&](int64_t frame) {
            // The focus is lost once and never given back, so the unregistering logged later comes
            // from the frames moving on, not from a second event. The 4 frames leave room for
            // that.
            if (frame == 1) {
                HostWindowEvent lost;
                lost.type = HostWindowEventType::FocusLost;
                window.Queue(lost);
            }
        }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.Logged("Pause event has been registered for this frame"));
    EXPECT_TRUE(r.Logged("Pause event has been unregistered"));
    EXPECT_FALSE(r.Logged("###game_end###254")) << "losing the focus ends nothing";
}

TEST(FakeWindowRun, TheWindowOpensAtTheGameSizeWithItsCaptionAndIsShownAtTheFirstPresent) {
    FakeWindow window;
    FakeGpu gpu;
    mbtest::GameDataWriter w;
    mbtest::RoomSpec room;
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    w.Gen8().windowWidth = 320;
    w.Gen8().windowHeight = 200;
    bool sawOpen = false;
    int64_t shownAt = -1;
    mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(3).Window(&window).Gpu(&gpu).BeforeFrame([&](int64_t frame) {
        // Looked at during the run because the window no longer exists once RunGame returns. The
        // value is set anew on each call, so the last frame's view is the one checked.
        sawOpen = window.exists && window.width == 320 && window.height == 200 && window.title == "test";  // the header's display name
        // Keeps the first frame whose callback finds the window shown; -1 remains if none does,
        // which the check after the run would catch.
        if (window.shown && shownAt < 0) shownAt = frame;
    }));
    EXPECT_TRUE(sawOpen);
    EXPECT_GE(shownAt, 0);
    // Ties the showing to real presents: without one, the window would have been shown for some
    // other reason.
    EXPECT_GT(gpu.presents, 0);
}

}  // namespace
