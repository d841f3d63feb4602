// The main window and its event queue. The runner talks to one HostWindow: the SDL2 one in a
// normal run, or a fake (Host_WindowFake.h) that tests and display-less runs install before
// start-up. Window state that the game sees (sizes, styles, countdowns) lives in the runner;
// this layer only carries out requests and reports what the desktop did.
#pragma once

#include <cstdint>
#include <string>

// One event of the window's queue, already turned into the runner's terms: keys carry Windows
// virtual-key codes (the key tables of the input layer are indexed by them), positions are client
// pixels with the origin at the top left.
enum class HostWindowEventType : uint8_t {
    Quit,             // the desktop asked the program to end
    Close,            // the window's close button (Alt+F4 too)
    Resized,          // the client area now measures x by y
    FocusGained,      // keyboard focus came to the window
    FocusLost,
    KeyDown,          // key, scancode, repeat, right (the right-hand Alt, Control or Shift)
    KeyUp,
    Text,             // text: one or more characters typed, UTF-8
    MouseMove,        // x, y
    MouseButtonDown,  // button (1 left, 2 right, 3 middle, 4 and 5 the side buttons), x, y
    MouseButtonUp,
    MouseWheel,       // wheel: positive away from the user
    TouchDown,        // pointer id, x, y
    TouchMove,
    TouchUp,
    DevicesChanged,   // a game controller or joystick came or went
};

struct HostWindowEvent {
    HostWindowEventType type = HostWindowEventType::Quit;
    bool repeat = false;
    bool right = false;
    int32_t key = 0;
    int32_t scancode = 0;
    int32_t button = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t wheel = 0;
    int64_t pointer = 0;
    char text[32] = {};
};

struct HostRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Ways the window can fill a display.
enum class HostFullscreen : uint8_t { Off, Exclusive, Desktop };

// Mouse pointer shapes the window can show.
enum class HostCursor : uint8_t {
    Arrow, None, Cross, IBeam, SizeNESW, SizeNS, SizeNWSE, SizeWE, UpArrow, Wait, Hand, No, AppStarting,
    Help, SizeAll,
};

class HostWindow {
public:
    virtual ~HostWindow() = default;

    // Opens the window with a client area of width x height, hidden until Show. The SDL window
    // carries an OpenGL 3.3 core context made by the graphics host. False, logged, when none can
    // be made.
    virtual bool Create(int32_t width, int32_t height, const char* caption, bool resizable, bool borderless) = 0;
    virtual void Destroy() = 0;
    virtual bool Exists() const = 0;
    virtual void Show() = 0;
    // The native window for the graphics host (an SDL_Window); null for a fake or before Create.
    virtual void* NativeHandle() const = 0;

    virtual void SetCaption(const char* caption) = 0;
    virtual void GetClientSize(int32_t* width, int32_t* height) const = 0;
    virtual void SetClientSize(int32_t width, int32_t height) = 0;
    // The client area's top-left corner on the virtual desktop.
    virtual void GetClientPosition(int32_t* x, int32_t* y) const = 0;
    virtual void SetClientPosition(int32_t x, int32_t y) = 0;
    // Size of the frame around the client area (caption bar included in top).
    virtual HostRect GetBorders() const = 0;
    virtual void SetBordered(bool bordered) = 0;
    virtual void SetMinMaxSize(int32_t minW, int32_t minH, int32_t maxW, int32_t maxH) = 0;
    virtual bool SetFullscreen(HostFullscreen mode) = 0;
    virtual bool IsMaximized() const = 0;
    virtual void Maximize() = 0;

    // Displays of the desktop in the order the system lists them; false for an index out of range.
    virtual int32_t DisplayCount() const = 0;
    virtual bool DisplayBounds(int32_t index, HostRect* bounds) const = 0;
    // Display that holds most of the window, -1 when unknown.
    virtual int32_t WindowDisplay() const = 0;
    // Refresh rate and colour depth of the display that holds the window; 0 when unknown.
    virtual float RefreshRate() const = 0;
    virtual int32_t DisplayBitsPerPixel() const = 0;

    virtual void SetCursor(HostCursor cursor) = 0;
    // Moves the mouse to a client point.
    virtual void WarpMouse(int32_t x, int32_t y) = 0;
    // The mouse on the virtual desktop; false when the system does not tell (some desktops keep
    // it from programs, and there is none under the offscreen driver).
    virtual bool GetGlobalMouse(int32_t* x, int32_t* y) const = 0;
    // Moves the mouse to a desktop point; where the desktop refuses, nothing happens.
    virtual void WarpMouseGlobal(int32_t x, int32_t y) = 0;

    // The desktop's clipboard as UTF-8; an empty text empties it.
    virtual bool HasClipboardText() const = 0;
    virtual std::string GetClipboardText() const = 0;
    virtual void SetClipboardText(const char* text) = 0;
    // Whether Num Lock is on.
    virtual bool NumLock() const = 0;
    // Logical pixels per inch of the display that holds the window; 96 when unknown.
    virtual void GetDpi(float* x, float* y) const = 0;

    // Takes the next event of the queue; false when it is empty.
    virtual bool PollEvent(HostWindowEvent* event) = 0;
    // Queues a Quit event for the next poll.
    virtual void PostQuit() = 0;
};

// The window in use; the SDL window unless another was installed.
HostWindow& Host_Window();
// Installs the window that Host_Window answers (null goes back to SDL's). The caller keeps it
// alive while installed.
void Host_Window_Install(HostWindow* window);
HostWindow& Host_Window_Sdl();
