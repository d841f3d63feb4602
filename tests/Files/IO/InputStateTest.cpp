// The two layers of keyboard and mouse state: what the window's messages write between frames
// and what a frame shows, for the cases a game can meet only by chance.
#include <gtest/gtest.h>

#include <string>

#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/IO/IO_Main.h"
#include "Host/Window/Host_WindowFake.h"

namespace {

class InputState : public testing::Test {
protected:
    void SetUp() override {
        IO_Init();
        window.Create(200, 100, "", false, false);
        Host_Window_Install(&window);
        // The first update seeds the pending layer from the frame's, as the first frame of a run.
        IO_Update();
    }
    void TearDown() override {
        Host_Window_Install(nullptr);
        IO_Init();
    }
    FakeWindow window;
};

TEST_F(InputState, PressAndReleaseBetweenFramesShowBothOnce) {
    IO_KeyDownMessage(65, false);
    IO_KeyUpMessage(65);
    IO_Update();
    EXPECT_TRUE(IO_KeyPressed(65));
    EXPECT_TRUE(IO_KeyReleased(65));
    EXPECT_FALSE(IO_KeyDown(65));
    IO_Update();
    EXPECT_FALSE(IO_KeyPressed(65));
    EXPECT_FALSE(IO_KeyReleased(65));
}

TEST_F(InputState, KeyCodesAndMapEntriesOutsideTheTablesAreIgnored) {
    for (int32_t vk : {-1, 256, 100000}) {
        IO_KeyDownMessage(vk, false);
        IO_KeyUpMessage(vk);
        IO_ClearKey(vk);
        IO_SetKeyMap(vk, 65);
        EXPECT_EQ(IO_GetKeyMap(vk), vk);
        EXPECT_FALSE(IO_KeyDown(vk));
    }
    IO_SetKeyMap(70, 300);  // a code no table holds: the key does nothing
    IO_KeyDownMessage(70, false);
    IO_Update();
    for (int32_t k = 0; k < IO_KEY_COUNT; ++k) EXPECT_FALSE(IO_KeyDown(k)) << k;
    EXPECT_FALSE(IO_MouseDown(0, 0));
    EXPECT_FALSE(IO_MouseDown(6, 0));
    EXPECT_FALSE(IO_MouseDown(1, 10));
    EXPECT_FALSE(IO_MouseDown(1, -1));
}

TEST_F(InputState, ShiftSidesFollowTheSystemWhileShiftIsHeld) {
    IO_SetShiftState(false, true);
    IO_KeyDownMessage(VK_SHIFT, false);
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(VK_SHIFT));
    EXPECT_TRUE(IO_KeyDown(VK_RSHIFT));
    EXPECT_TRUE(IO_KeyPressed(VK_RSHIFT));
    EXPECT_FALSE(IO_KeyDown(VK_LSHIFT));
    IO_SetShiftState(false, false);
    IO_KeyUpMessage(VK_SHIFT);
    IO_Update();
    EXPECT_FALSE(IO_KeyDown(VK_RSHIFT));
    EXPECT_TRUE(IO_KeyReleased(VK_RSHIFT));
}

TEST_F(InputState, TypingPastTheLimitKeepsTheNewestText) {
    IO_CharMessage(8);  // backspace on nothing
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    for (int i = 0; i < 1500; ++i) IO_CharMessage('a' + i % 26);
    IO_CharMessage(1);  // a control character adds nothing
    IO_Update();
    const std::string text = IO_GetKeyboardString();
    EXPECT_EQ(text.size(), 1022u);
    std::string expected;
    for (int i = 1500 - 1022; i < 1500; ++i) expected += static_cast<char>('a' + i % 26);
    EXPECT_EQ(text, expected);
    IO_CharMessage(8);
    IO_Update();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), expected.substr(0, 1021));
    // A cut multi-byte sequence at the end is read up to the terminator and no further.
    IO_SetKeyboardString("ok\xE2\x82");
    EXPECT_EQ(IO_FrameState.keyboardStringLength, 3);
}

TEST_F(InputState, MouseTakesTheNextSlotWhenTouchHoldsTheFirst) {
    IO_TouchDown(7777, 10, 20);
    IO_MouseButtonDown(1, 50, 60);
    IO_Update();
    EXPECT_EQ(IO_Pointer(0).pointerId, 1);
    EXPECT_EQ(IO_Pointer(1).pointerId, 0);
    EXPECT_TRUE(IO_MouseDown(1, 0));  // the touch contact
    EXPECT_EQ(IO_FrameState.deviceX[0], 10);
    EXPECT_TRUE(IO_MouseDown(1, 1));  // the mouse
    EXPECT_TRUE(IO_MousePressed(1, 1));
    EXPECT_EQ(IO_FrameState.deviceX[1], 50);
    EXPECT_EQ(IO_FrameState.deviceY[1], 60);
    IO_TouchUp(7777, 11, 21);
    IO_MouseButtonUp(1, 50, 60);
    IO_Update();
    EXPECT_TRUE(IO_MouseReleased(1, 0));
    EXPECT_TRUE(IO_MouseReleased(1, 1));
    EXPECT_FALSE(IO_MouseDown(1, 1));
}

TEST_F(InputState, LockedMouseReportsNothingForTenFramesThenThePullFromTheCentre) {
    IO_MouseMoveMessage(10, 10);
    IO_Update();
    IO_MouseMoveMessage(15, 12);
    IO_Update();
    EXPECT_EQ(IO_MouseDeltaX, 5);
    EXPECT_EQ(IO_MouseDeltaY, 2);
    GR_Window_SetMouseLock(true);
    for (int frame = 0; frame < 10; ++frame) {
        IO_MouseMoveMessage(130, 70);
        IO_Update();
        EXPECT_EQ(IO_MouseDeltaX, 0) << frame;
        EXPECT_EQ(window.mouseX, 100);  // held at the centre
        EXPECT_EQ(window.mouseY, 50);
    }
    IO_Update();
    EXPECT_EQ(IO_MouseDeltaX, 30);
    EXPECT_EQ(IO_MouseDeltaY, 20);
}

}  // namespace
