// Window control on the fake window: sizes, full screen and the display reset they lead to,
// displays and keeping the window on one, the cursor, and the mapping of window points to room
// coordinates through the view ports.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "support/GraphicsFixture.h"

namespace {

class WindowControlTest : public mbtest::FakeGraphicsTest {
protected:
    void TearDown() override {
        g_Window.pendingChange = 0;
        GR_Window_DisableAllPorts();
        GR_Window_SetPortScale(1, 1);
        FakeGraphicsTest::TearDown();
    }
    void DisplaySize(int32_t* w, int32_t* h) { GR_D3D_GetDisplaySize(w, h); }
};

TEST_F(WindowControlTest, ASizeOfNothingChangesNothingAndTheSameSizeOnlyRecordsIt) {
    GR_Window_SetSize(0, 100);
    GR_Window_SetSize(100, -1);
    EXPECT_EQ(g_Window.pendingWidth, -1);
    EXPECT_EQ(g_Window.pendingChange, 0);
    const int32_t calls = window.resizeCalls;
    GR_Window_SetSize(320, 240);
    EXPECT_EQ(g_Window.pendingWidth, 320);
    EXPECT_EQ(g_Window.pendingChange, 0);
    EXPECT_EQ(window.resizeCalls, calls);
}

TEST_F(WindowControlTest, ANewSizeResizesTheWindowAndTheResetFollowsWithTheFrame) {
    GR_Window_SetSize(400, 300);
    EXPECT_EQ(g_Window.pendingChange, 10);
    EXPECT_EQ(window.width, 400);
    Graphics_ResetDisplayBuffers();
    int32_t w = 0, h = 0;
    DisplaySize(&w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    EXPECT_EQ(gpu.backWidth, 400);
    EXPECT_EQ(GR_D3D_FrameTexture()->width, 400);
    int32_t rw = 0, rh = 0;
    Graphics_GetRenderSize(&rw, &rh);
    EXPECT_EQ(rw, 400);
    EXPECT_EQ(g_Window.pendingWidth, -1);
}

TEST_F(WindowControlTest, FullScreenAndBackRestoresTheWindowedSize) {
    GR_Window_SetFullscreen(true);
    g_Window.pendingChange = 0;
    GR_Window_SetFullscreen(true);
    EXPECT_EQ(g_Window.pendingChange, 0) << "asking twice switches once";
    Graphics_ResetDisplayBuffers();
    EXPECT_EQ(window.fullscreen, HostFullscreen::Exclusive);
    int32_t w = 0, h = 0;
    DisplaySize(&w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    GR_Window_SetFullscreen(false);
    Graphics_ResetDisplayBuffers();
    EXPECT_EQ(window.fullscreen, HostFullscreen::Off);
    DisplaySize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

TEST_F(WindowControlTest, TheLargestOverlapFindsTheDisplayAndTheNearestOneCatchesAStrayWindow) {
    window.displays = {HostRect{0, 0, 100, 100}, HostRect{100, 0, 200, 100}, HostRect{0, 300, 100, 400}};
    const std::vector<GRDisplayRecord> records = GR_Window_GetVisibleRects(0, 0, 1, 1);
    ASSERT_EQ(records.size(), 3u);
    struct Case {
        int32_t x, y, w, h;
        bool nearest;
        int32_t expected;
    };
    const Case cases[] = {
        {90, 10, 20, 20, false, 0},   // equal areas on two displays: the first listed wins
        {150, 10, 20, 20, false, 1},
        {100, 150, 10, 10, false, -1},  // on no display
        {100, 150, 10, 10, true, 0},    // nearest: the first of equal distances
        {10, 250, 10, 10, true, 2},
        {200, 10, 5, 5, false, 1},      // touching counts, with an area of 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(GR_Window_FindDisplay(c.x, c.y, c.w, c.h, records, c.nearest), c.expected) << c.x << "," << c.y;
}

TEST_F(WindowControlTest, AWindowOffEveryDisplayIsMovedIntoTheNearest) {
    window.displays = {HostRect{0, 0, 800, 600}};
    window.x = 1000;
    window.y = 100;
    GR_Window_KeepOnScreen();
    EXPECT_EQ(window.x, 800 - 320);
    EXPECT_EQ(window.y, 100);
    window.x = 700;  // overlapping: stays
    GR_Window_KeepOnScreen();
    EXPECT_EQ(window.x, 700);
}

TEST_F(WindowControlTest, CursorValuesChooseShapesAndUnknownValuesKeepTheShape) {
    GR_Window_SetCursor(-3);
    EXPECT_EQ(window.cursor, HostCursor::Cross);
    GR_Window_SetCursor(-20);
    EXPECT_EQ(window.cursor, HostCursor::Cross);
    EXPECT_EQ(GR_Window_GetCursor(), -20);
    GR_Window_SetMouseLock(true);
    EXPECT_EQ(window.cursor, HostCursor::None);
    GR_Window_SetMouseLock(false);
}

TEST_F(WindowControlTest, WindowPointsMapToTheRoomThroughTheTopmostPort) {
    CRoom room;
    room.width = 640;
    room.height = 480;
    room.views[0]->visible = room.views[1]->visible = true;
    CRoom* saved = Run_Room;
    Run_Room = &room;
    int32_t rx = -1, ry = -1;
    GR_Window_MouseToRoom(160, 120, &rx, &ry);
    EXPECT_EQ(rx, 320) << "no view: the window scales to the room";
    EXPECT_EQ(ry, 240);
    // View 0 shows room (0, 0)-(320, 240) over the whole window; view 1 shows (1000, 1000)
    // over the window's top-left quarter, on top.
    GR_Window_SetPort(0, 0, 0, 320, 240, 0, 0, 320, 240, 0, -1, -1);
    GR_Window_SetPort(1, 0, 0, 160, 120, 1000, 1000, 160, 120, 0, -1, -1);
    GR_Window_MouseToRoom(0, 0, &rx, &ry);
    EXPECT_EQ(rx, 1000);
    EXPECT_EQ(ry, 1000);
    GR_Window_MouseToRoom(200, 200, &rx, &ry);
    EXPECT_EQ(rx, 200);
    EXPECT_EQ(ry, 200);
    EXPECT_EQ(GR_Window_ViewUnderPoint(10, 10), 1);
    GR_Window_SetPort(1, 0, 0, 160, 120, 1000, 1000, 160, 120, 0, 5, -1);  // drawn to a surface
    EXPECT_EQ(GR_Window_ViewUnderPoint(10, 10), 0);
    int32_t px = 0, py = 0;
    GR_Window_RoomToPort(0, 100, 50, &px, &py);
    EXPECT_EQ(px, 100);
    EXPECT_EQ(py, 50);
    Run_Room = saved;
}

}  // namespace

namespace {

TEST_F(WindowControlTest, AGameThatStartsInFullScreenTakesTheDisplayAndKeepsItsWindowedSize) {
    StartGraphics(320, 240, 0x1);
    EXPECT_EQ(window.fullscreen, HostFullscreen::Exclusive);
    int32_t w = 0, h = 0;
    DisplaySize(&w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(g_Window.rememberedWidth, 320);
    GR_Window_SetFullscreen(false);
    Graphics_ResetDisplayBuffers();
    DisplaySize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

}  // namespace
