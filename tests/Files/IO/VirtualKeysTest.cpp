// On-screen virtual keys pressed by the pointers over them, and their table as a saved game's
// input block.
#include <gtest/gtest.h>

#include <climits>

#include "Files/Buffer/Values/IBuffer.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Host/Window/Host_WindowFake.h"

namespace {

class VirtualKeys : public testing::Test {
protected:
    void SetUp() override {
        IO_Init();
        window.Create(200, 100, "", false, false);
        Host_Window_Install(&window);
        IO_Update();
    }
    void TearDown() override {
        Host_Window_Install(nullptr);
        IO_Init();
    }
    FakeWindow window;
};

// Down, pressed and released of a key after one frame.
std::string KeyFrame(int32_t vk) {
    IO_Update();
    return std::to_string(IO_KeyDown(vk)) + std::to_string(IO_KeyPressed(vk)) + std::to_string(IO_KeyReleased(vk));
}
std::string ButtonFrame(int32_t button) {
    IO_Update();
    return std::to_string(IO_MouseDown(button, 0)) + std::to_string(IO_MousePressed(button, 0)) +
           std::to_string(IO_MouseReleased(button, 0));
}

TEST_F(VirtualKeys, APointerInsideAKeyPressesHoldsAndReleasesIt) {
    ASSERT_EQ(IO_VirtualKeyAdd(10, 10, 20, 20, 65), 1);
    IO_MouseMoveMessage(15, 15);  // over the key, no button: nothing
    EXPECT_EQ(KeyFrame(65), "000");
    IO_MouseButtonDown(1, 15, 15);
    EXPECT_EQ(KeyFrame(65), "110");
    EXPECT_EQ(KeyFrame(65), "100");
    IO_MouseMoveMessage(30, 15);  // right edge is outside
    EXPECT_EQ(KeyFrame(65), "001");
    IO_MouseMoveMessage(29, 29);
    EXPECT_EQ(KeyFrame(65), "110");
    IO_MouseButtonUp(1, 29, 29);
    EXPECT_EQ(KeyFrame(65), "001");
}

TEST_F(VirtualKeys, TwoPointersCountOnceAndTheLastToLeaveReleases) {
    IO_VirtualKeyAdd(0, 0, 50, 50, 70);
    IO_MouseButtonDown(1, 5, 5);
    IO_TouchDown(77, 20, 20);
    EXPECT_EQ(KeyFrame(70), "110");
    IO_MouseButtonUp(1, 5, 5);
    EXPECT_EQ(KeyFrame(70), "100");
    IO_TouchUp(77, 20, 20);
    EXPECT_EQ(KeyFrame(70), "001");
}

TEST_F(VirtualKeys, OnlyTheFirst32RespondAndHiddenKeysStillDo) {
    for (int32_t i = 0; i < 32; ++i) IO_VirtualKeyAdd(100, 0, 10, 10, 65);
    ASSERT_EQ(IO_VirtualKeyAdd(0, 0, 10, 10, 66), 33);
    IO_VirtualKey(0)->flags = VIRTUAL_KEY_IN_USE;  // in use, not shown
    IO_VirtualKey(0)->x = 0;
    IO_VirtualKey(0)->key = 67;
    IO_MouseButtonDown(1, 5, 5);
    EXPECT_EQ(KeyFrame(66), "000");
    EXPECT_TRUE(IO_KeyDown(67));
    // A deleted record shown again keeps its rectangle but neither responds nor is handed out.
    IO_VirtualKey(0)->flags = VIRTUAL_KEY_SHOWN;
    EXPECT_EQ(KeyFrame(67), "000");
    EXPECT_EQ(IO_VirtualKeyAdd(0, 0, 1, 1, 68), 34);
}

TEST_F(VirtualKeys, AMouseButtonKeyShowsPressedFirstAndHeldAfter) {
    IO_VirtualKeyAdd(0, 0, 10, 10, 0);
    IO_VirtualKey(0)->mouseButton = 2;
    IO_VirtualKeyAdd(20, 0, 10, 10, 0);
    IO_VirtualKey(1)->mouseButton = 6;  // outside 1..5: nothing
    IO_TouchDown(5, 5, 5);
    IO_TouchDown(6, 25, 5);
    EXPECT_EQ(ButtonFrame(2), "010");
    EXPECT_EQ(ButtonFrame(2), "100");
    IO_TouchUp(5, 5, 5);
    EXPECT_EQ(ButtonFrame(2), "001");
    for (int32_t b = 1; b <= 5; ++b)
        if (b != 1 && b != 2) {
            EXPECT_FALSE(IO_MouseDown(b, 0) || IO_MousePressed(b, 0)) << b;
        }
}

TEST_F(VirtualKeys, TheSavedBlockComesBackAndADamagedOneIsRefused) {
    IO_VirtualKeyAdd(1, 2, 3, 4, 65);
    IO_VirtualKeyAdd(5, 6, 7, 8, 0);
    IO_VirtualKey(1)->flags |= VIRTUAL_KEY_SHOWN;
    IO_VirtualKey(1)->mouseButton = 3;
    IBuffer saved(16, BUFFER_GROW, 1);
    IO_VirtualKeysSave(&saved);
    EXPECT_EQ(saved.m_cursor, 8 + 128 * 44);
    IO_VirtualKeysClear();

    IBuffer wrong(16, BUFFER_GROW, 1);
    RValue v;
    RValue_SetReal(&v, 853);
    wrong.Write(BUFFER_S32, &v);
    wrong.Seek(BUFFER_SEEK_START, 0);
    EXPECT_FALSE(IO_VirtualKeysLoad(&wrong));
    // A cut block claims records it does not hold.
    IBuffer cut(saved.m_data, 8 + 44, BUFFER_FIXED, 1, false);
    EXPECT_FALSE(IO_VirtualKeysLoad(&cut));
    EXPECT_EQ(IO_VirtualKey(0)->flags, 0);

    saved.Seek(BUFFER_SEEK_START, 0);
    ASSERT_TRUE(IO_VirtualKeysLoad(&saved));
    const VirtualKey* a = IO_VirtualKey(0);
    const VirtualKey* b = IO_VirtualKey(1);
    EXPECT_EQ(a->flags, VIRTUAL_KEY_IN_USE);
    EXPECT_EQ(a->right, 4);
    EXPECT_EQ(a->bottom, 6);
    EXPECT_EQ(a->key, 65);
    EXPECT_EQ(b->flags, VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_SHOWN);
    EXPECT_EQ(b->x, 5);
    EXPECT_EQ(b->height, 8);
    EXPECT_EQ(b->mouseButton, 3);
    EXPECT_EQ(IO_VirtualKey(2)->flags, 0);
}

// Edges at the ends of the int32 range, from game code or from a saved game, are held there and
// drawn and tested without overflowing: a key that ends before it starts holds no pointer.
TEST_F(VirtualKeys, EdgesAtTheEndsOfTheInt32RangeAreHeldThere) {
    ASSERT_EQ(IO_VirtualKeyAdd(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 65), 1);
    EXPECT_EQ(IO_VirtualKey(0)->right, INT32_MAX);
    EXPECT_EQ(IO_VirtualKey(0)->bottom, INT32_MAX);
    ASSERT_EQ(IO_VirtualKeyAdd(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 66), 2);
    EXPECT_EQ(IO_VirtualKey(1)->right, INT32_MIN);
    ASSERT_EQ(IO_VirtualKeyAdd(0, 0, 50, 50, 67), 3);
    VirtualKey* k = IO_VirtualKey(2);
    k->right = INT32_MIN, k->bottom = INT32_MIN;
    for (int32_t i = 0; i < 3; ++i) IO_VirtualKey(i)->flags |= VIRTUAL_KEY_SHOWN;
    IBuffer saved(16, BUFFER_GROW, 1);
    IO_VirtualKeysSave(&saved);
    IO_VirtualKeysClear();
    saved.Seek(BUFFER_SEEK_START, 0);
    ASSERT_TRUE(IO_VirtualKeysLoad(&saved));
    EXPECT_EQ(IO_VirtualKey(2)->right, INT32_MIN);
    IO_VirtualKeysDraw();
    IO_MouseButtonDown(1, 5, 5);
    EXPECT_EQ(KeyFrame(67), "000");
    EXPECT_EQ(KeyFrame(66), "000");
}

}  // namespace
