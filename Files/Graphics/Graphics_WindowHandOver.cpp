// The window as game_change hands it from one runner to the next through the block they share.
#include <algorithm>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Run/World/Run_SharedRunnerBlock.h"
#include "Host/Window/Host_Window.h"

namespace {

// The thick frame is set only for a resizable window, because GR_Window_TakeOverFromBlock reads
// that one bit back to decide whether the next window can be resized.
uint32_t BorderedStyle(bool resizable) {
    const uint32_t style = kWindowStyleCaption | kWindowStyleSysMenu | kWindowStyleMinimizeBox;
    return resizable ? style | kWindowStyleThickFrame | kWindowStyleMaximizeBox : style;
}
constexpr uint32_t kBorderlessStyle = kWindowStylePopup | kWindowStyleSysMenu;

// The block says "no limit" with -1, the window state with 0.
int32_t LimitToBlock(int32_t limit) { return limit > 0 ? limit : -1; }
// Zero and negative words both come back as 0, so a limit of 640 survives the round trip as 640
// and an unset one goes 0, -1, 0.
int32_t LimitFromBlock(int32_t limit) { return limit > 0 ? limit : 0; }

}  // namespace

void GR_Window_StoreInBlock(SharedRunnerBlock& block) {
    GRWindowState& w = GR_Window_State();
    HostWindow& window = Host_Window();
    // Without an open window the size comes from the recorded state, and the position words keep
    // what the block already held; the placement below is built from them either way.
    if (window.Exists()) {
        window.GetClientSize(&block.windowWidth, &block.windowHeight);
        window.GetClientPosition(&block.windowX, &block.windowY);
    } else {
        block.windowWidth = w.width;
        block.windowHeight = w.height;
    }
    block.displayWidth = w.gameWidth;
    block.displayHeight = w.gameHeight;
    block.windowedWidth = w.rememberedWidth;
    block.windowedHeight = w.rememberedHeight;
    block.borderedStyle = BorderedStyle(w.resizable);
    block.borderlessStyle = kBorderlessStyle;
    // The borderless style carries no caption bits, and that is how the next runner learns that
    // the border was off at the time, while borderedStyle still tells it about resizing.
    block.windowedStyle = w.bordered ? block.borderedStyle : kBorderlessStyle;
    block.creationStyle = w.fullscreenInEffect ? kWindowStylePopup : block.windowedStyle;
    block.minClientWidth = LimitToBlock(w.minWidth);
    block.maxClientWidth = LimitToBlock(w.maxWidth);
    block.minClientHeight = LimitToBlock(w.minHeight);
    block.maxClientHeight = LimitToBlock(w.maxHeight);
    block.focus = w.windowActive ? 1 : 0;
    block.fullscreen = w.fullscreenRequested ? 1 : 0;
    block.exclusiveFullscreen = w.fullscreenInEffect ? 1 : 0;
    block.borderlessFullscreen = w.borderlessFullscreen ? 1 : 0;
    // The vsync-suppressed byte is this runner's own setting, kept in the block itself: it goes on
    // to the next runner as it stands.
    SharedRunnerPlacement p{};
    // The length also marks the placement as valid: GR_Window_PlaceFromBlock ignores one whose
    // length differs from its own struct size.
    p.length = sizeof p;
    p.show = window.Exists() && window.IsMaximized() ? kPlacementShowMaximized : kPlacementShowNormal;
    p.minimizedX = p.minimizedY = p.maximizedX = p.maximizedY = -1;
    // The rectangle holds the client area, without borders: a client of 800 by 600 at (100, 50)
    // gives right 900 and bottom 650.
    p.left = block.windowX;
    p.top = block.windowY;
    p.right = block.windowX + block.windowWidth;
    p.bottom = block.windowY + block.windowHeight;
    SharedRunnerBlock_SetPlacement(block, p);
}

void GR_Window_TakeOverFromBlock(const SharedRunnerBlock& block) {
    GRWindowState& w = GR_Window_State();
    // An empty or half-filled size is passed over whole, so the size the game was prepared with
    // stays in force.
    if (block.windowWidth > 0 && block.windowHeight > 0) {
        w.width = w.windowedWidth = block.windowWidth;
        w.height = w.windowedHeight = block.windowHeight;
    }
    if (block.windowedWidth > 0 && block.windowedHeight > 0) {
        w.rememberedWidth = block.windowedWidth;
        w.rememberedHeight = block.windowedHeight;
    }
    w.fullscreenRequested = block.fullscreen != 0;
    w.borderlessFullscreen = block.borderlessFullscreen != 0;
    // A block that holds no style words (written by no window) leaves the game's own style.
    if (block.borderedStyle != 0) w.resizable = (block.borderedStyle & kWindowStyleThickFrame) != 0;
    // The masked value is compared with the full caption mask, so every bit of it must be present
    // before the window counts as bordered.
    if (block.windowedStyle != 0)
        w.bordered = w.borderedStyle = (block.windowedStyle & kWindowStyleCaption) == kWindowStyleCaption;
    w.minWidth = LimitFromBlock(block.minClientWidth);
    w.maxWidth = LimitFromBlock(block.maxClientWidth);
    w.minHeight = LimitFromBlock(block.minClientHeight);
    w.maxHeight = LimitFromBlock(block.maxClientHeight);
    w.windowActive = block.focus != 0;
}

// Needs an open window and a state that GR_Window_TakeOverFromBlock has already filled, since the
// limits and the full-screen wish are read from the state and not from the block.
void GR_Window_PlaceFromBlock(const SharedRunnerBlock& block) {
    const GRWindowState& w = GR_Window_State();
    HostWindow& window = Host_Window();
    window.SetClientPosition(block.windowX, block.windowY);
    if (w.minWidth > 0 || w.minHeight > 0 || w.maxWidth > 0 || w.maxHeight > 0)
        window.SetMinMaxSize(w.minWidth, w.minHeight, w.maxWidth, w.maxHeight);
    const SharedRunnerPlacement p = SharedRunnerBlock_GetPlacement(block);
    // A window about to go full screen is not maximized first.
    if (p.length == sizeof p && p.show == kPlacementShowMaximized && !w.fullscreenRequested) window.Maximize();
}

// The request is cleared before the display buffers are reset, so the reset sees a windowed state.
// The block is marked last: GR_Window_StoreInBlock copies the request, so calling it after this
// function would write 0 over the mark.
void GR_Window_LeaveFullscreenForHandOver(SharedRunnerBlock& block) {
    GRWindowState& w = GR_Window_State();
    w.fullscreenRequested = false;
    Graphics_ResetDisplayBuffers();
    const uint64_t monitor = GR_Window_GetMonitorSize();
    HostWindow& window = Host_Window();
    window.SetClientPosition(0, 0);
    // The monitor size comes packed in one word, width in the low 32 bits and height in the high
    // 32.
    window.SetClientSize(static_cast<int32_t>(monitor & 0xFFFFFFFFu), static_cast<int32_t>(monitor >> 32));
    // The new runner starts where this one was: in full screen.
    block.fullscreen = 1;
}
