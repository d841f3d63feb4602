// Window creation and control: sizes, modes, caption, cursor, position and the displays of the
// desktop. Most changes only record what is wanted and start the countdown that ends in one
// display reset a few frames later.
#include "Files/Graphics/Graphics_WindowM.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Run/World/Run_SharedRunnerBlock.h"
#include "Host/Window/Host_Window.h"

namespace {
// The one window state of the program. Win32_PrepareMainWindow overwrites it in place, so
// references from GR_Window_State stay valid but see every field change.
GRWindowState g_Window;
}  // namespace

GRWindowState& GR_Window_State() { return g_Window; }

void GR_Window_GetClientSize(int32_t* width, int32_t* height) {
    // A window put off until the game first draws (-headless) answers with the size it will open
    // at, so that a game laying itself out before then sees its window.
    if (!Host_Window().Exists()) {
        // Either pointer may be null here when the caller wants only one side.
        if (width != nullptr) *width = g_Window.width;
        if (height != nullptr) *height = g_Window.height;
        return;
    }
    Host_Window().GetClientSize(width, height);
}

namespace {

// The frames a change waits before the display reset. Each further change sets the count back to
// this, so a burst of changes ends in one reset.
constexpr int32_t kCountdown = 10;

HostRect ClientRect() {
    HostRect r;
    int32_t w = 0, h = 0;
    if (Host_Window().Exists()) Host_Window().GetClientPosition(&r.left, &r.top);
    GR_Window_GetClientSize(&w, &h);
    r.right = r.left + w;
    r.bottom = r.top + h;
    return r;
}

// Cursor table entry of a cursor value, -1 for no change.
int32_t CursorEntry(int32_t value) {
    // Several values share an entry, such as -13 to -18, which all give 11. Values not listed,
    // such as -20 or a positive number, give -1, and GR_Window_SetCursor then leaves the pointer
    // as it is.
    switch (value) {
    case 0: case -2: return 0;
    case -1: case -5: return 1;
    case -3: return 2;
    case -4: return 3;
    case -6: return 4;
    case -7: return 5;
    case -8: return 6;
    case -9: return 7;
    case -10: return 8;
    case -11: return 9;
    case -12: case -21: return 10;
    case -13: case -14: case -15: case -16: case -17: case -18: return 11;
    case -19: return 12;
    case -22: return 14;
    default: return -1;
    }
}

}  // namespace

void GR_Window_StartCountdown() {
    g_Window.pendingChange = kCountdown;
    g_Window.windowChanged = true;
}

void GR_Window_SetCaption(const char* caption) {
    // A null caption is stored as an empty one, so GR_Window_GetCaption has a string to return in
    // every case.
    g_Window.caption = caption ? caption : "";
    Host_Window().SetCaption(g_Window.caption.c_str());
}

const char* GR_Window_GetCaption() { return g_Window.caption.c_str(); }

void GR_Window_SetFullscreen(bool full) {
    // Asking for the mode already requested must not restart the countdown, nor overwrite the
    // remembered size with a full-screen one.
    if (full == g_Window.fullscreenRequested) return;
    if (full) {
        int32_t w = 0, h = 0;
        // The size is taken now, while the display still has its windowed size; after the reset it
        // would be too late to learn what to return to.
        GR_D3D_GetDisplaySize(&w, &h);
        g_Window.rememberedWidth = w;
        g_Window.rememberedHeight = h;
    }
    g_Window.fullscreenRequested = full;
    // Either way the switch happens in the display reset that the countdown ends in.
    GR_Window_StartCountdown();
}

bool GR_Window_GetFullscreen() { return g_Window.fullscreenRequested; }

// In full screen only the wish is recorded. In a window the border changes at once and the
// countdown starts, but windowChanged is left alone, unlike in GR_Window_StartCountdown.
void GR_Window_SetShowBorder(bool show) {
    if (show == g_Window.bordered) return;
    g_Window.bordered = show;
    if (g_Window.fullscreenRequested) return;  // applies at the next restyle
    Host_Window().SetBordered(show);
    g_Window.pendingChange = kCountdown;
}

bool GR_Window_GetShowBorder() { return g_Window.bordered; }
void GR_Window_SetBorderlessFullscreen(bool on) { g_Window.borderlessFullscreen = on; }
bool GR_Window_GetBorderlessFullscreen() { return g_Window.borderlessFullscreen; }

void GR_Window_SetPosition(int32_t x, int32_t y) {
    if (g_Window.fullscreenRequested) return;
    // x and y name the client area's corner; the host places the client area itself.
    Host_Window().SetClientPosition(x, y);
}

void GR_Window_SetSize(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    // The wanted size is recorded before the checks below, so a size asked for in full screen is
    // kept even though nothing is applied yet.
    g_Window.pendingWidth = w;
    g_Window.pendingHeight = h;
    int32_t cw = 0, ch = 0;
    Host_Window().GetClientSize(&cw, &ch);
    if ((w == cw && h == ch) || g_Window.fullscreenRequested) return;
    // A countdown at 1 is about to rebuild the buffers and is not put off again; one above the
    // usual start is not shortened. So 0 or 4 becomes 10, while 1 stays 1.
    if (g_Window.pendingChange != 1 && g_Window.pendingChange <= kCountdown) g_Window.pendingChange = kCountdown;
    g_Window.windowChanged = true;
    Graphics_ApplyWindowSize();
}

void GR_Window_SetRectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    GR_Window_SetPosition(x, y);
    GR_Window_SetSize(w, h);
    // Set here as well because both calls above can return early, for instance when the size is
    // already right and only the position changed.
    g_Window.windowChanged = true;
}

// Centres the outer frame, then places the client area inside it. On a display from 0 to 1920, a
// client 800 wide with borders of 8 has an outer width of 816; the frame starts at 552 and the
// client at 560.
void GR_Window_Center() {
    if (g_Window.fullscreenRequested) return;
    HostRect display;
    int32_t index = Host_Window().WindowDisplay();
    // A window that lies on no known display is centred on display 0; without bounds for that
    // display it stays where it is.
    if (!Host_Window().DisplayBounds(index < 0 ? 0 : index, &display)) return;
    const HostRect client = ClientRect();
    const HostRect border = Host_Window().GetBorders();
    const int32_t outerW = client.right - client.left + border.left + border.right;
    const int32_t outerH = client.bottom - client.top + border.top + border.bottom;
    const int32_t x = display.left + (display.right - display.left - outerW) / 2;
    const int32_t y = display.top + (display.bottom - display.top - outerH) / 2;
    Host_Window().SetClientPosition(x + border.left, y + border.top);
}

int32_t GR_Window_GetClientX() { return ClientRect().left; }
int32_t GR_Window_GetClientY() { return ClientRect().top; }
int32_t GR_Window_GetClientWidth() { return ClientRect().right - ClientRect().left; }
int32_t GR_Window_GetClientHeight() { return ClientRect().bottom - ClientRect().top; }

namespace {
// The host takes all four limits in one call, so each setter stores its own value and sends the
// whole set again.
void ApplyLimits() {
    Host_Window().SetMinMaxSize(g_Window.minWidth, g_Window.minHeight, g_Window.maxWidth, g_Window.maxHeight);
}
}  // namespace

void GR_Window_SetMinWidth(int32_t v) {
    g_Window.minWidth = v;
    ApplyLimits();
}
void GR_Window_SetMaxWidth(int32_t v) {
    g_Window.maxWidth = v;
    ApplyLimits();
}
void GR_Window_SetMinHeight(int32_t v) {
    g_Window.minHeight = v;
    ApplyLimits();
}
void GR_Window_SetMaxHeight(int32_t v) {
    g_Window.maxHeight = v;
    ApplyLimits();
}

// The colour is stored with full alpha and handed back without it: 0x123456 is kept as 0xFF123456
// and read as 0x123456.
void GR_Window_SetColour(uint32_t colour) { g_Window.colour = colour | 0xFF000000u; }
uint32_t GR_Window_GetColour() { return g_Window.colour & 0xFFFFFFu; }

// Gives a record for each display whose bounds can be read, even if the rectangle misses it; the
// overlap is then all zeros. A display without bounds is skipped, so a record's index can differ
// from the display's number.
std::vector<GRDisplayRecord> GR_Window_GetVisibleRects(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    std::vector<GRDisplayRecord> out;
    HostWindow& window = Host_Window();
    for (int32_t i = 0; i < window.DisplayCount(); ++i) {
        HostRect d;
        if (!window.DisplayBounds(i, &d)) continue;
        GRDisplayRecord r{};
        r.display[0] = d.left;
        r.display[1] = d.top;
        r.display[2] = d.right;
        r.display[3] = d.bottom;
        const int32_t l = std::max(left, d.left), t = std::max(top, d.top);
        const int32_t rr = std::min(right, d.right), b = std::min(bottom, d.bottom);
        // Strict comparisons: a rectangle that merely touches a display's edge has no overlap
        // here, although GR_Window_FindDisplay counts it as touching.
        if (rr > l && b > t) {
            r.overlap[0] = l;
            r.overlap[1] = t;
            r.overlap[2] = rr;
            r.overlap[3] = b;
        }
        out.push_back(r);
    }
    return out;
}

// Picks the record with the largest shared area. If none is touched, it returns -1, or with
// nearest set the record at the shortest distance. The result is an index into records, and an
// empty list gives -1.
int32_t GR_Window_FindDisplay(int32_t x, int32_t y, int32_t w, int32_t h, const std::vector<GRDisplayRecord>& records,
                              bool nearest) {
    int32_t best = -1;
    // Starting below zero lets a display that is only touched, with an area of 0, still be chosen.
    double bestArea = -1.0;
    const double L = x, T = y, R = static_cast<double>(x) + w, B = static_cast<double>(y) + h;
    for (size_t i = 0; i < records.size(); ++i) {
        const double* d = records[i].display;
        if (R < d[0] || L > d[2] || B < d[1] || T > d[3]) continue;  // touching counts
        const double area = (std::min(R, d[2]) - std::max(L, d[0])) * (std::min(B, d[3]) - std::max(T, d[1]));
        // On equal areas the earlier record wins.
        if (area > bestArea) {
            bestArea = area;
            best = static_cast<int32_t>(i);
        }
    }
    if (best >= 0 || !nearest) return best;
    double bestDistance = std::numeric_limits<double>::max();
    for (size_t i = 0; i < records.size(); ++i) {
        const double* d = records[i].display;
        // The gap along each axis, 0 where the ranges meet. For a display ending at 1920 and a
        // rectangle starting at 2000 dx is 80; gaps of 30 and 40 give a distance of 50.
        const double dx = std::max({0.0, d[0] - R, L - d[2]});
        const double dy = std::max({0.0, d[1] - B, T - d[3]});
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

// Moves the window only when it lies wholly off the displays; one that is partly visible or
// touches an edge stays. It is moved just far enough to sit against the near edge of the nearest
// display.
void GR_Window_KeepOnScreen() {
    const HostRect client = ClientRect();
    const int32_t w = g_Window.width, h = g_Window.height;
    int32_t x = client.left, y = client.top;
    const std::vector<GRDisplayRecord> records = GR_Window_GetVisibleRects(x, y, x + w, y + h);
    if (records.empty() || GR_Window_FindDisplay(x, y, w, h, records, false) >= 0) return;
    const int32_t n = GR_Window_FindDisplay(x, y, w, h, records, true);
    if (n < 0) return;
    const double* d = records[static_cast<size_t>(n)].display;
    // Each axis is corrected by itself. A window 800 wide at x 2500, with a display from 0 to
    // 1920, moves to 1120, so that its right edge meets the display's.
    if (x + w < d[0]) x = static_cast<int32_t>(d[0]);
    else if (x > d[2]) x = static_cast<int32_t>(d[2]) - w;
    if (y + h < d[1]) y = static_cast<int32_t>(d[1]);
    else if (y > d[3]) y = static_cast<int32_t>(d[3]) - h;
    GR_Window_SetPosition(x, y);
    GR_Window_SetSize(w, h);
    g_Window.windowChanged = true;
}

void GR_Window_MouseSet(int32_t x, int32_t y) {
    // An inactive window must not pull the pointer away from another program.
    if (g_Window.windowActive) Host_Window().WarpMouse(x, y);
}

void GR_Window_SetCursor(int32_t value) {
    // The value is recorded before any check, so the game reads back what it set even while the
    // mouse is locked, and unlocking can put that cursor back.
    g_Window.cursorValue = value;
    const int32_t entry = g_Window.mouseLocked ? 1 : CursorEntry(value);
    if (entry < 0) return;
    if (g_Window.cursorOption) Host_Window().SetCursor(static_cast<HostCursor>(entry));
}

int32_t GR_Window_GetCursor() { return g_Window.cursorValue; }

void GR_Window_SetMouseLock(bool lock) {
    if (lock == g_Window.mouseLocked) return;
    g_Window.mouseLocked = lock;
    // Setting the same cursor value again makes GR_Window_SetCursor choose afresh: entry 1 under
    // the lock, the game's own cursor after it.
    g_Window.mouseLockFrames = 10;
    GR_Window_SetCursor(g_Window.cursorValue);
}

bool GR_Window_GetMouseLock() { return g_Window.mouseLocked; }

void GR_Window_PresentBlank() { Graphics_PresentFrame(); }

// ---- Creation --------------------------------------------------------------------------------

void Win32_PrepareMainWindow(const char* caption, int32_t width, int32_t height, uint32_t infoFlags) {
    HostWindow& window = Host_Window();
    int32_t w = width > 0 ? width : 800, h = height > 0 ? height : 480;
    const bool keepAspect = (infoFlags & 0x10) != 0;
    const bool borderless = (infoFlags & 0x4000) != 0;
    // A window larger than the screen is cut to it, in proportion when the game keeps its aspect.
    HostRect screen;
    if (window.DisplayCount() > 0 && window.DisplayBounds(0, &screen)) {
        const int32_t sw = screen.right - screen.left, sh = screen.bottom - screen.top;
        if (w > sw) {
            // The other side is scaled before this one is cut, because the ratio needs the old
            // width. A game of 2560 by 1440 on a screen of 1920 by 1080 has the ratio 0.75 and
            // becomes 1920 by 1080.
            if (keepAspect) h = static_cast<int32_t>(static_cast<float>(h) * (static_cast<float>(sw) / static_cast<float>(w)));
            w = sw;
        }
        if (h > sh) {
            if (keepAspect) w = static_cast<int32_t>(static_cast<float>(w) * (static_cast<float>(sh) / static_cast<float>(h)));
            h = sh;
        }
    }
    // Everything set on the window state before this point is lost, so preparation has to come
    // before any change the game makes.
    g_Window = GRWindowState{};
    g_Window.width = g_Window.windowedWidth = g_Window.gameWidth = w;
    g_Window.height = g_Window.windowedHeight = g_Window.gameHeight = h;
    g_Window.resizable = (infoFlags & 0x40) != 0;
    g_Window.bordered = g_Window.borderedStyle = !borderless;
    g_Window.caption = caption && *caption ? caption : "Made with Morrowbox";
    const bool arrow = (infoFlags & 0x20) != 0 && g_Window.cursorOption;
    g_Window.cursorValue = arrow ? 0 : -1;
    // The request is written straight into the state, not through GR_Window_SetFullscreen, so no
    // countdown starts and the remembered size is the one worked out above.
    if (infoFlags & 0x1) {
        // Fullscreen from the start: the windowed size is kept to return to.
        g_Window.rememberedWidth = w;
        g_Window.rememberedHeight = h;
        g_Window.fullscreenRequested = true;
    }
    // Done last, so that what the previous runner left in the block wins over the game's own start
    // settings.
    if (!SharedRunnerBlock_Fresh()) GR_Window_TakeOverFromBlock(SharedRunnerBlock_Get());
}

bool Win32_OpenMainWindow() {
    HostWindow& window = Host_Window();
    // Relies on Win32_PrepareMainWindow having filled the state. The last argument asks for a
    // borderless window, hence the negation.
    if (!window.Create(g_Window.width, g_Window.height, "", g_Window.resizable, !g_Window.borderedStyle)) {
        MainLogConsole.Output("Failed to create mainwindow\n");
        return false;
    }
    window.SetCaption(g_Window.caption.c_str());
    window.SetCursor(g_Window.cursorValue == 0 ? HostCursor::Arrow : HostCursor::None);
    // Position, limits and maximizing act on the window itself, so they have to wait until it has
    // been created.
    if (!SharedRunnerBlock_Fresh()) GR_Window_PlaceFromBlock(SharedRunnerBlock_Get());
    return true;
}

bool Win32_CreateMainWindow(const char* caption, int32_t width, int32_t height, uint32_t infoFlags) {
    Win32_PrepareMainWindow(caption, width, height, infoFlags);
    return Win32_OpenMainWindow();
}

void Win32_ShowMainWindow() { Host_Window().Show(); }

void Win32_DestroyMainWindow() { Host_Window().Destroy(); }
