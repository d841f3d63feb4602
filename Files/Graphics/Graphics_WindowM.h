// The main window as the game sees and changes it: its sizes and modes, caption, cursor, position,
// the displays of the desktop, and the view ports that map window pixels to room coordinates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Base/Maths.h"

// Window state kept across the frame: what the runner block of the original design held.
struct GRWindowState {
    int32_t width = 0, height = 0;  // client size of the window as the game sees it
    bool windowActive = true;
    // Set for the one frame that follows the window's loss of activation to another program.
    bool pausedThisFrame = false;
    bool fullscreenRequested = false;
    bool fullscreenInEffect = false;
    bool borderlessFullscreen = false;
    int32_t minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    int32_t pendingWidth = -1, pendingHeight = -1;        // pending windowed size
    int32_t rememberedWidth = -1, rememberedHeight = -1;  // windowed size to return to
    int32_t windowedWidth = 0, windowedHeight = 0;        // last windowed client size
    int32_t gameWidth = 0, gameHeight = 0;                // the size the window was made for
    bool windowChanged = false;
    bool bordered = true;      // the current windowed style has a border
    bool borderedStyle = true; // the game's bordered style (false: it starts borderless)
    bool resizable = false;
    uint32_t colour = 0xFF000000u;
    std::string caption;
    int32_t cursorValue = 0;
    bool cursorOption = true;
    bool mouseLocked = false;
    int32_t mouseLockFrames = 0;
    bool allowFullscreenSwitch = true;
    bool swapChainResizing = false;
    // Set when the window's size or mode changes: above 1 the frame applies the size again and
    // counts down, at 1 it rebuilds the display buffers.
    int32_t pendingChange = 0;
};
// The window state in force.
GRWindowState& GR_Window_State();
// The window handed from runner to runner by game_change, through the block they share: the old
// runner writes its window's sizes, place, style, placement, limits, focus and full-screen state;
// the new one takes them before it opens its window, and places the window once it is open.
struct SharedRunnerBlock;
void GR_Window_StoreInBlock(SharedRunnerBlock& block);
void GR_Window_TakeOverFromBlock(const SharedRunnerBlock& block);
void GR_Window_PlaceFromBlock(const SharedRunnerBlock& block);
// During a hand-over from exclusive full screen: leaves the mode (the display is given back),
// fills the monitor with the window at (0, 0), and marks the block full screen again so that the
// new runner starts in it.
void GR_Window_LeaveFullscreenForHandOver(SharedRunnerBlock& block);

// One display against a rectangle: the part of the rectangle on it, then the display itself.
struct GRDisplayRecord {
    double overlap[4];
    double display[4];
};

void GR_Window_SetCaption(const char* caption);
const char* GR_Window_GetCaption();
void GR_Window_SetFullscreen(bool full);
bool GR_Window_GetFullscreen();
void GR_Window_SetShowBorder(bool show);
bool GR_Window_GetShowBorder();
void GR_Window_SetBorderlessFullscreen(bool on);
bool GR_Window_GetBorderlessFullscreen();
void GR_Window_SetPosition(int32_t x, int32_t y);
void GR_Window_SetSize(int32_t w, int32_t h);
void GR_Window_SetRectangle(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_Window_Center();
int32_t GR_Window_GetClientX();
int32_t GR_Window_GetClientY();
int32_t GR_Window_GetClientWidth();
int32_t GR_Window_GetClientHeight();
void GR_Window_SetMinWidth(int32_t v);
void GR_Window_SetMaxWidth(int32_t v);
void GR_Window_SetMinHeight(int32_t v);
void GR_Window_SetMaxHeight(int32_t v);
void GR_Window_SetColour(uint32_t colour);
uint32_t GR_Window_GetColour();
std::vector<GRDisplayRecord> GR_Window_GetVisibleRects(int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t GR_Window_FindDisplay(int32_t x, int32_t y, int32_t w, int32_t h, const std::vector<GRDisplayRecord>& records,
                              bool nearest);
void GR_Window_KeepOnScreen();
void GR_Window_MouseSet(int32_t x, int32_t y);
void GR_Window_SetCursor(int32_t value);
int32_t GR_Window_GetCursor();
void GR_Window_SetMouseLock(bool lock);
bool GR_Window_GetMouseLock();
void GR_Window_PresentBlank();
// Starts the display-reset countdown (as a size or mode change does).
void GR_Window_StartCountdown();

// ---- View ports and window-to-room mapping ---------------------------------------------------
struct GRPort {
    bool enabled = false;
    float viewX = 0, viewY = 0, viewW = 0, viewH = 0;
    float portX = 0, portY = 0, portW = 0, portH = 0;
    float angle = 0;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};
constexpr int32_t kPortCount = 32;
void GR_Window_SetPort(int32_t index, float px, float py, float pw, float ph, float vx, float vy, float vw, float vh,
                       float angle, int32_t surfaceId, int32_t cameraId);
void GR_Window_DisablePort(int32_t index);
void GR_Window_DisableAllPorts();
void GR_Window_ResetPorts();
const GRPort& GR_Window_GetPort(int32_t index);
// The port-space scale factors the room renderer sets each frame.
void GR_Window_SetPortScale(float sx, float sy);
void GR_Window_GetLetterboxRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void GR_Window_ViewMouseToRoom(int32_t view, int32_t x, int32_t y, int32_t* roomX, int32_t* roomY);
void GR_Window_MouseToRoom(int32_t x, int32_t y, int32_t* roomX, int32_t* roomY);
int32_t GR_Window_ViewUnderPoint(int32_t x, int32_t y);
void GR_Window_RoomToPort(int32_t view, float roomX, float roomY, int32_t* x, int32_t* y);
void GR_Window_ViewMouseSet(int32_t view, float roomX, float roomY);
void GR_Window_ViewsMouseSet(float roomX, float roomY);
void GR_Window_ToWindowSize(int32_t x, int32_t y, int32_t* outX, int32_t* outY);
// A window point as a GUI point, through the window-to-GUI matrix (the identity until a GUI size
// is set), as the mouse and touch gestures need it.
void Run_WindowToGui(float x, float y, double* guiX, double* guiY);
// The window-to-GUI matrix itself: the draw pass keeps it up to date with the GUI size and the
// window.
Matrix44& GR_Window_WindowToGuiMatrix();
// The window's client size (0 by 0 without a window).
void GR_Window_GetClientSize(int32_t* width, int32_t* height);

// Window creation and the start of the window state (start-up).
bool Win32_CreateMainWindow(const char* caption, int32_t width, int32_t height, uint32_t infoFlags);
// The two halves of it: the window's state as the game sees it, and the window itself on the
// desktop (false, logged, when none can be made).
void Win32_PrepareMainWindow(const char* caption, int32_t width, int32_t height, uint32_t infoFlags);
bool Win32_OpenMainWindow();
void Win32_ShowMainWindow();
void Win32_DestroyMainWindow();
