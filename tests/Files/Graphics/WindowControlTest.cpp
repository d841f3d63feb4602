// Window control on the fake window: sizes, full screen and the display reset they lead to,
// displays and keeping the window on one, the cursor, and the mapping of window points to room
// coordinates through the view ports.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/World/Run_SharedRunnerBlock.h"
#include "support/GraphicsFixture.h"

namespace {

// Runs the window code against the fake window and GPU of the base fixture, whose window starts at
// 320 x 240. The window state and the view ports are reached through free functions and outlive a
// test, so tear-down clears a pending change, switches the ports off and sets their scale back to
// 1 before the base class takes the graphics down.
class WindowControlTest : public mbtest::FakeGraphicsTest {
protected:
    void TearDown() override {
        GR_Window_State().pendingChange = 0;
        GR_Window_DisableAllPorts();
        GR_Window_SetPortScale(1, 1);
        FakeGraphicsTest::TearDown();
    }
    void DisplaySize(int32_t* w, int32_t* h) { GR_D3D_GetDisplaySize(w, h); }
};

TEST_F(WindowControlTest, ASizeOfNothingChangesNothingAndTheSameSizeOnlyRecordsIt) {
    // A width of zero and a negative height are both turned down before anything is recorded; a
    // pending width of -1 means that no size is waiting.
    GR_Window_SetSize(0, 100);
    GR_Window_SetSize(100, -1);
    EXPECT_EQ(GR_Window_State().pendingWidth, -1);
    EXPECT_EQ(GR_Window_State().pendingChange, 0);
    // 320 x 240 is the size the window already has, so the call count must stay the same and no
    // reset may be asked for.
    const int32_t calls = window.resizeCalls;
    GR_Window_SetSize(320, 240);
    EXPECT_EQ(GR_Window_State().pendingWidth, 320);
    EXPECT_EQ(GR_Window_State().pendingChange, 0);
    EXPECT_EQ(window.resizeCalls, calls);
}

TEST_F(WindowControlTest, ANewSizeResizesTheWindowAndTheResetFollowsWithTheFrame) {
    GR_Window_SetSize(400, 300);
    // The window itself is resized at once, while a non-zero pendingChange says that the display
    // reset is still to come. The test does that reset by hand in place of the frame.
    EXPECT_EQ(GR_Window_State().pendingChange, 10);
    EXPECT_EQ(window.width, 400);
    Graphics_ResetDisplayBuffers();
    int32_t w = 0, h = 0;
    DisplaySize(&w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    // The back buffer, the frame texture and the render size must all follow the display, or
    // drawing would go to a target of the old size.
    EXPECT_EQ(gpu.backWidth, 400);
    EXPECT_EQ(GR_D3D_FrameTexture()->width, 400);
    int32_t rw = 0, rh = 0;
    Graphics_GetRenderSize(&rw, &rh);
    EXPECT_EQ(rw, 400);
    // The reset uses up the recorded size and puts the field back to -1.
    EXPECT_EQ(GR_Window_State().pendingWidth, -1);
}

TEST_F(WindowControlTest, FullScreenAndBackRestoresTheWindowedSize) {
    GR_Window_SetFullscreen(true);
    // Cleared by hand so that a second switch would show up as a new non-zero value.
    GR_Window_State().pendingChange = 0;
    GR_Window_SetFullscreen(true);
    EXPECT_EQ(GR_Window_State().pendingChange, 0) << "asking twice switches once";
    Graphics_ResetDisplayBuffers();
    EXPECT_EQ(window.fullscreen, HostFullscreen::Exclusive);
    int32_t w = 0, h = 0;
    DisplaySize(&w, &h);
    // In exclusive full screen the display size is that of the fake display, 1920 x 1080, and no
    // longer that of the window.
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
    // Rectangles are given as left, top, right, bottom. Displays 0 and 1 lie side by side, and
    // display 2 is below display 0 with a gap from y = 100 to 300.
    window.displays = {HostRect{0, 0, 100, 100}, HostRect{100, 0, 200, 100}, HostRect{0, 300, 100, 400}};
    const std::vector<GRDisplayRecord> records = GR_Window_GetVisibleRects(0, 0, 1, 1);
    ASSERT_EQ(records.size(), 3u);
    struct Case {
        int32_t x, y, w, h;
        bool nearest;
        int32_t expected;
    };
    // In the first case the window spans x 90 to 110 and covers 10 x 20 = 200 on each of two
    // displays. At (100, 150) it is 50 below both upper displays, so their distances tie. At (10,
    // 250) its lower edge is 40 above display 2 but its top is 150 below display 0, so display 2
    // is nearer.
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
    // The window moves just far enough for its right edge to meet the display's: 800 - 320 = 480.
    // Its y stays, as 100 to 340 already fits in the height.
    EXPECT_EQ(window.x, 800 - 320);
    EXPECT_EQ(window.y, 100);
    // From 700 to 1020 the window still shows 100 pixels of its width, and a partial overlap is
    // enough to leave it alone.
    window.x = 700;  // overlapping: stays
    GR_Window_KeepOnScreen();
    EXPECT_EQ(window.x, 700);
}

TEST_F(WindowControlTest, CursorValuesChooseShapesAndUnknownValuesKeepTheShape) {
    GR_Window_SetCursor(-3);
    EXPECT_EQ(window.cursor, HostCursor::Cross);
    // The value is stored and read back as given although it names no shape; only the pointer on
    // screen stays as it was.
    GR_Window_SetCursor(-20);
    EXPECT_EQ(window.cursor, HostCursor::Cross);
    EXPECT_EQ(GR_Window_GetCursor(), -20);
    // Locking the mouse hides the pointer, so the lock is taken off again at the end.
    GR_Window_SetMouseLock(true);
    EXPECT_EQ(window.cursor, HostCursor::None);
    GR_Window_SetMouseLock(false);
}

TEST_F(WindowControlTest, WindowPointsMapToTheRoomThroughTheTopmostPort) {
    CRoom room;
    room.width = 640;
    room.height = 480;
    room.views[0]->visible = room.views[1]->visible = true;
    // The room is a local object, so the global pointer must be put back before the test returns.
    // The checks in between are EXPECTs, which do not leave the function early and so cannot skip
    // that.
    CRoom* saved = Run_Room;
    Run_Room = &room;
    int32_t rx = -1, ry = -1;
    // No port is set yet although two views are visible, so the whole window is scaled to the
    // room: 160 x 640 / 320 = 320 and 120 x 480 / 240 = 240.
    GR_Window_MouseToRoom(160, 120, &rx, &ry);
    EXPECT_EQ(rx, 320) << "no view: the window scales to the room";
    EXPECT_EQ(ry, 240);
    // View 0 shows room (0, 0)-(320, 240) over the whole window; view 1 shows (1000, 1000)
    // over the window's top-left quarter, on top.
    GR_Window_SetPort(0, 0, 0, 320, 240, 0, 0, 320, 240, 0, -1, -1);
    GR_Window_SetPort(1, 0, 0, 160, 120, 1000, 1000, 160, 120, 0, -1, -1);
    // The point lies in both ports. View 1 is on top and answers with its own room origin, (1000,
    // 1000).
    GR_Window_MouseToRoom(0, 0, &rx, &ry);
    EXPECT_EQ(rx, 1000);
    EXPECT_EQ(ry, 1000);
    // This point is outside the 160 x 120 port of view 1, so view 0 takes it, at one room unit for
    // each window pixel.
    GR_Window_MouseToRoom(200, 200, &rx, &ry);
    EXPECT_EQ(rx, 200);
    EXPECT_EQ(ry, 200);
    EXPECT_EQ(GR_Window_ViewUnderPoint(10, 10), 1);
    // A view that draws to a surface covers no part of the window, so the search passes over it
    // and finds view 0 below.
    GR_Window_SetPort(1, 0, 0, 160, 120, 1000, 1000, 160, 120, 0, 5, -1);  // drawn to a surface
    EXPECT_EQ(GR_Window_ViewUnderPoint(10, 10), 0);
    int32_t px = 0, py = 0;
    // The way back, from the room to the window: view 0 starts at (0, 0) without scaling, so the
    // point keeps its numbers.
    GR_Window_RoomToPort(0, 100, 50, &px, &py);
    EXPECT_EQ(px, 100);
    EXPECT_EQ(py, 50);
    Run_Room = saved;
}

}  // namespace

namespace {

TEST_F(WindowControlTest, AGameThatStartsInFullScreenTakesTheDisplayAndKeepsItsWindowedSize) {
    // The flag 0x1 asks for full screen from the start, so the display is taken without a call to
    // SetFullscreen or a reset by the test.
    StartGraphics(320, 240, 0x1);
    EXPECT_EQ(window.fullscreen, HostFullscreen::Exclusive);
    int32_t w = 0, h = 0;
    DisplaySize(&w, &h);
    EXPECT_EQ(w, 1920);
    // The windowed size is remembered while the window fills the display; it is what leaving full
    // screen goes back to.
    EXPECT_EQ(GR_Window_State().rememberedWidth, 320);
    GR_Window_SetFullscreen(false);
    Graphics_ResetDisplayBuffers();
    DisplaySize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

}  // namespace

namespace {

// The window a runner hands to the next one through the shared block: what one writes, the
// other opens its window with.
TEST_F(WindowControlTest, TheWindowGoesThroughTheBlockToTheNextRunner) {
    struct Case {
        const char* what;
        bool resizable, bordered, maximized, active;
        int32_t minWidth, maxHeight;
    };
    // The two cases are opposite in every flag and limit, so a field that is stuck at one value
    // fails in one of them.
    const Case cases[] = {
        {"plain", false, true, false, true, 0, 0},
        {"borderless, resizable, maximised, limited, without focus", true, false, true, false, 100, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reference to the live state, so the assignment further down wipes that state itself
        // and not a copy.
        GRWindowState& w = GR_Window_State();
        w.resizable = c.resizable;
        GR_Window_SetShowBorder(c.bordered);
        GR_Window_SetMinWidth(c.minWidth);
        GR_Window_SetMaxHeight(c.maxHeight);
        w.windowActive = c.active;
        window.maximized = c.maximized;
        window.x = 50, window.y = 60;
        SharedRunnerBlock block = SharedRunnerBlock_Defaults();
        GR_Window_StoreInBlock(block);

        EXPECT_EQ((block.borderedStyle & kWindowStyleThickFrame) != 0, c.resizable);
        // Both styles are filled in whichever one is in use: the bordered one keeps its caption in
        // the borderless case too. windowedStyle then holds the one that applies.
        EXPECT_EQ(block.borderedStyle & kWindowStyleCaption, kWindowStyleCaption);
        EXPECT_EQ(block.borderlessStyle & kWindowStylePopup, kWindowStylePopup);
        EXPECT_EQ(block.windowedStyle, c.bordered ? block.borderedStyle : block.borderlessStyle);
        EXPECT_EQ(block.creationStyle, block.windowedStyle);
        // The block writes "no limit" as -1 where the window state uses 0. Taking over turns it
        // back, which is why maxWidth is expected to be 0 below.
        EXPECT_EQ(block.minClientWidth, c.minWidth > 0 ? c.minWidth : -1);
        EXPECT_EQ(block.maxClientHeight, c.maxHeight > 0 ? c.maxHeight : -1);
        EXPECT_EQ(block.maxClientWidth, -1);
        EXPECT_EQ(block.focus, c.active ? 1 : 0);
        const SharedRunnerPlacement p = SharedRunnerBlock_GetPlacement(block);
        // 44 bytes is the size of the Win32 WINDOWPLACEMENT structure.
        EXPECT_EQ(p.length, 44u);
        EXPECT_EQ(p.show, c.maximized ? kPlacementShowMaximized : kPlacementShowNormal);
        EXPECT_EQ(p.left, 50);
        // The placement stores edges and not sizes, so the bottom is the top of 60 plus the
        // window's height.
        EXPECT_EQ(p.bottom, 60 + block.windowHeight);

        // The next runner: a window of its own game's making, then what the block says.
        w = GRWindowState{};
        // Set to the opposite of the case, so that the right value afterwards can only have come
        // from the block.
        w.resizable = !c.resizable;
        window.maximized = false;
        window.minW = window.maxH = 0;
        GR_Window_TakeOverFromBlock(block);
        EXPECT_EQ(w.resizable, c.resizable);
        EXPECT_EQ(w.bordered, c.bordered);
        EXPECT_EQ(w.borderedStyle, c.bordered);
        EXPECT_EQ(w.minWidth, c.minWidth);
        EXPECT_EQ(w.maxHeight, c.maxHeight);
        EXPECT_EQ(w.maxWidth, 0);
        EXPECT_EQ(w.windowActive, c.active);
        window.x = window.y = 0;
        // Taking over fills in the state; this second step moves the window, maximises it if
        // needed and hands it the size limits. The position was zeroed just before so that the
        // move can be seen.
        GR_Window_PlaceFromBlock(block);
        EXPECT_EQ(window.x, 50);
        EXPECT_EQ(window.maximized, c.maximized);
        EXPECT_EQ(window.minW, c.minWidth);
        EXPECT_EQ(window.maxH, c.maxHeight);
        // The limits are lifted again so that they do not carry over into later window changes.
        GR_Window_SetMinWidth(0);
        GR_Window_SetMaxHeight(0);
    }
}

// A runner in exclusive full screen gives the display up for the new one, which is told to start
// in full screen.
TEST_F(WindowControlTest, AHandOverFromExclusiveFullScreenLeavesItAndPassesItOn) {
    GR_Window_SetFullscreen(true);
    // The switch is carried through by the reset, so the block is filled only once the window
    // really is in exclusive mode.
    Graphics_ResetDisplayBuffers();
    ASSERT_EQ(window.fullscreen, HostFullscreen::Exclusive);
    SharedRunnerBlock block = SharedRunnerBlock_Defaults();
    GR_Window_StoreInBlock(block);
    EXPECT_EQ(block.fullscreen, 1);
    EXPECT_EQ(block.exclusiveFullscreen, 1);
    // In full screen the new window is to be created as a bare popup, whatever style it has when
    // windowed.
    EXPECT_EQ(block.creationStyle, kWindowStylePopup);
    // Moved away from the corner first, so that the zeros below show that the window was placed
    // there.
    window.x = window.y = 7;
    GR_Window_LeaveFullscreenForHandOver(block);
    EXPECT_EQ(window.fullscreen, HostFullscreen::Off);
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 0);
    // The window leaves exclusive mode but still covers the whole display, at its full size of
    // 1920 x 1080.
    EXPECT_EQ(window.width, 1920);
    EXPECT_EQ(window.height, 1080);
    // Leaving full screen must not clear the flag already in the block, since that is what tells
    // the next runner to start in full screen.
    EXPECT_EQ(block.fullscreen, 1);
}

}  // namespace
