/*
 * Drives one SDL2 desktop window and turns SDL's event queue into HostWindowEvent values. Create
 * starts the video system if needed and opens a hidden window that Show reveals. The other calls
 * test window_ or SDL's init state first, and without them do nothing or answer a neutral value
 * such as 0, false or an empty string. PollEvent pulls raw events and passes them to Translate,
 * which drops those with no counterpart for the runner. Host_Window answers the installed window,
 * or the static SDL one when none is installed.
 */
#include "Host/Window/Host_Window.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "Platform/Platform_Report.h"
#include "Host/Window/Host_WindowKeys.h"

namespace {

class SdlWindow final : public HostWindow {
public:
    bool Create(int32_t width, int32_t height, const char* caption, bool resizable, bool borderless) override;
    void Destroy() override;
    bool Exists() const override { return window_ != nullptr; }
    void Show() override {
        if (window_) SDL_ShowWindow(window_);
    }
    void* NativeHandle() const override { return window_; }

    void SetCaption(const char* caption) override {
        if (window_) SDL_SetWindowTitle(window_, caption ? caption : "");
    }
    // Without a window both sizes read 0. Either output pointer may be null, as in the other
    // getters of this class that fill two numbers.
    void GetClientSize(int32_t* width, int32_t* height) const override {
        int w = 0, h = 0;
        if (window_) SDL_GetWindowSize(window_, &w, &h);
        if (width) *width = w;
        if (height) *height = h;
    }
    // A size with a zero or negative side is ignored as a whole: 800 by 0 changes neither the
    // width nor the height.
    void SetClientSize(int32_t width, int32_t height) override {
        if (window_ && width > 0 && height > 0) SDL_SetWindowSize(window_, width, height);
    }
    void GetClientPosition(int32_t* x, int32_t* y) const override {
        int px = 0, py = 0;
        if (window_) SDL_GetWindowPosition(window_, &px, &py);
        if (x) *x = px;
        if (y) *y = py;
    }
    void SetClientPosition(int32_t x, int32_t y) override {
        if (window_) SDL_SetWindowPosition(window_, x, y);
    }
    HostRect GetBorders() const override {
        HostRect r;
        if (window_) SDL_GetWindowBordersSize(window_, &r.top, &r.left, &r.bottom, &r.right);
        return r;
    }
    void SetBordered(bool bordered) override {
        if (window_) SDL_SetWindowBordered(window_, bordered ? SDL_TRUE : SDL_FALSE);
    }
    // A limit of 0 or less means no limit from the caller's side: (0, 0, 0, 0) becomes a minimum
    // of 1 by 1 and a maximum of 16384 by 16384. Each side is replaced on its own, so one side can
    // be limited alone.
    void SetMinMaxSize(int32_t minW, int32_t minH, int32_t maxW, int32_t maxH) override {
        if (!window_) return;
        SDL_SetWindowMinimumSize(window_, minW > 0 ? minW : 1, minH > 0 ? minH : 1);
        // SDL takes 0 as "no limit" for the maximum only when both sides are 0.
        SDL_SetWindowMaximumSize(window_, maxW > 0 ? maxW : 16384, maxH > 0 ? maxH : 16384);
    }
    bool SetFullscreen(HostFullscreen mode) override {
        if (!window_) return false;
        // Off maps to 0, which is SDL's request to return to a normal window.
        const Uint32 flags = mode == HostFullscreen::Exclusive ? SDL_WINDOW_FULLSCREEN
                             : mode == HostFullscreen::Desktop ? SDL_WINDOW_FULLSCREEN_DESKTOP
                                                               : 0;
        return SDL_SetWindowFullscreen(window_, flags) == 0;
    }
    bool IsMaximized() const override {
        return window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0;
    }
    void Maximize() override {
        if (window_) SDL_MaximizeWindow(window_);
    }

    int32_t DisplayCount() const override {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
        const int n = SDL_GetNumVideoDisplays();
        return n > 0 ? n : 0;
    }
    // SDL gives a position and a size, while HostRect holds edges with right and bottom just
    // outside the display: x 1920 with width 1280 gives left 1920 and right 3200. DisplayCount is
    // 0 while video is down, so each index is then refused before SDL is asked. On false, *bounds
    // is left untouched.
    bool DisplayBounds(int32_t index, HostRect* bounds) const override {
        SDL_Rect r;
        if (index < 0 || index >= DisplayCount() || SDL_GetDisplayBounds(index, &r) != 0) return false;
        *bounds = HostRect{r.x, r.y, r.x + r.w, r.y + r.h};
        return true;
    }
    int32_t WindowDisplay() const override { return window_ ? SDL_GetWindowDisplayIndex(window_) : -1; }
    float RefreshRate() const override {
        SDL_DisplayMode mode;
        if (!CurrentMode(&mode)) return 0.0f;
        return static_cast<float>(mode.refresh_rate);
    }
    int32_t DisplayBitsPerPixel() const override {
        SDL_DisplayMode mode;
        if (!CurrentMode(&mode)) return 0;
        return static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format));
    }

    void SetCursor(HostCursor cursor) override;
    void WarpMouse(int32_t x, int32_t y) override {
        if (window_) SDL_WarpMouseInWindow(window_, x, y);
    }
    bool GetGlobalMouse(int32_t* x, int32_t* y) const override {
        int px = 0, py = 0;
        // The outputs are written even when the position is unknown, as 0, 0, so the caller has to
        // go by the return value.
        const bool known = window_ && SDL_WasInit(SDL_INIT_VIDEO) != 0;
        if (known) SDL_GetGlobalMouseState(&px, &py);
        if (x) *x = px;
        if (y) *y = py;
        return known;
    }
    void WarpMouseGlobal(int32_t x, int32_t y) override {
        if (window_) SDL_WarpMouseGlobal(x, y);
    }

    bool HasClipboardText() const override {
        return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_HasClipboardText() == SDL_TRUE;
    }
    std::string GetClipboardText() const override {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return std::string();
        char* text = SDL_GetClipboardText();
        std::string out = text ? text : "";
        // SDL hands over a buffer that the caller must release with SDL_free, so the text is
        // copied into the string first.
        SDL_free(text);
        return out;
    }
    void SetClipboardText(const char* text) override {
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_SetClipboardText(text ? text : "");
    }
    bool NumLock() const override { return SDL_WasInit(SDL_INIT_VIDEO) != 0 && (SDL_GetModState() & KMOD_NUM) != 0; }
    void GetDpi(float* x, float* y) const override {
        float h = 96.0f, v = 96.0f;
        // Without a window, display 0 is asked. The same display stands in below when SDL answers
        // a negative index for the window.
        const int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
        // Drivers without a notion of DPI (offscreen, dummy) fail here, and 96 stands.
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDisplayDPI(display < 0 ? 0 : display, nullptr, &h, &v) != 0 ||
            h <= 0.0f || v <= 0.0f)
            h = v = 96.0f;
        if (x) *x = h;
        if (y) *y = v;
    }

    bool PollEvent(HostWindowEvent* event) override;
    void PostQuit() override {
        // Without a window there is no queue to post to.
        if (!window_ || SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    }

private:
    // Gives RefreshRate and DisplayBitsPerPixel the current mode of the window's display, or of
    // display 0 when there is no window or its display is unknown. On false the mode is not filled
    // in, so both callers return 0 without reading it.
    bool CurrentMode(SDL_DisplayMode* mode) const {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
        int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
        if (display < 0) display = 0;
        return SDL_GetCurrentDisplayMode(display, mode) == 0;
    }
    bool Translate(const SDL_Event& e, HostWindowEvent* out) const;

    // Null means no window. Create sets it and Destroy clears it, and the methods that need a
    // window test it first.
    SDL_Window* window_ = nullptr;
    bool videoOwned_ = false;  // this window started SDL's video (stopped again only when no window could be made)
    // System cursors owned by this object, indexed by HostCursor value. SetCursor makes each on
    // first use and Destroy frees them. The length has to match kSystem and cover the values of
    // the enum.
    SDL_Cursor* cursors_[15] = {};
};

// A second call while the window exists returns true and ignores its arguments. A caller that
// wants other settings has to call Destroy first.
bool SdlWindow::Create(int32_t width, int32_t height, const char* caption, bool resizable, bool borderless) {
    if (window_) return true;
    // Video that something else already started is left unowned, so a failure below does not shut
    // it down for the others.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            Platform_Log("Unable to start the video system: %s\n", SDL_GetError());
            return false;
        }
        videoOwned_ = true;
    }
    // The context that the graphics host makes on the window is OpenGL 3.3 core.
    SDL_GL_ResetAttributes();
    // The attributes have to be set before SDL_CreateWindow, because the window's pixel format is
    // chosen from them. The reset before them clears values left by an earlier window.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Frames are drawn into framebuffer objects of their own; the window only receives them.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    // Each side falls back on its own: a request for 800 by 0 opens 800 by 480.
    if (width <= 0) width = 640;
    if (height <= 0) height = 480;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (borderless) flags |= SDL_WINDOW_BORDERLESS;
    window_ = SDL_CreateWindow(caption ? caption : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               flags);
    if (!window_) {
        Platform_Log("Unable to create the main window: %s\n", SDL_GetError());
        // videoOwned_ survives Destroy, so this also runs when a later Create fails after an
        // earlier one succeeded. Clearing it lets the next Create start video and take ownership
        // afresh.
        if (videoOwned_) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            videoOwned_ = false;
        }
        return false;
    }
    return true;
}

void SdlWindow::Destroy() {
    // The slots are set to null as well as freed, so that SetCursor makes new cursors for a later
    // window instead of using freed ones.
    for (SDL_Cursor*& c : cursors_) {
        if (c) SDL_FreeCursor(c);
        c = nullptr;
    }
    if (window_) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    // Events left in the queue belong to the window just closed; the next game starts clean.
    // The video system itself stays up until the process ends: the graphics driver it loaded
    // keeps its own state until then, and a next game's window needs it again.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// None only hides the pointer, and another shape must show it again, which is why the normal path
// ends with SDL_ShowCursor. If SDL cannot make the shape, the previous one stays and the pointer
// is still shown; the next call tries again because the slot is still null.
void SdlWindow::SetCursor(HostCursor cursor) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    if (cursor == HostCursor::None) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    // Ordered as HostCursor is, so a new enum value needs an entry at the same place. Hand, for
    // example, has value 10 and picks SDL_SYSTEM_CURSOR_HAND. Entry 1 belongs to None, which has
    // already returned, and UpArrow and Help show the plain arrow.
    static constexpr SDL_SystemCursor kSystem[15] = {
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
        SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZEWE,
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_WAIT,   SDL_SYSTEM_CURSOR_HAND,      SDL_SYSTEM_CURSOR_NO,
        SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_SIZEALL,
    };
    const size_t i = static_cast<size_t>(cursor);
    if (i >= 15) return;
    if (!cursors_[i]) cursors_[i] = SDL_CreateSystemCursor(kSystem[i]);
    if (cursors_[i]) SDL_SetCursor(cursors_[i]);
    SDL_ShowCursor(SDL_ENABLE);
}

bool SdlWindow::PollEvent(HostWindowEvent* event) {
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return false;
    SDL_Event e;
    // Events that Translate rejects are skipped within the same call, so false means that the
    // queue ran dry and not just that one event was of no use. The output is reset before each
    // attempt, which leaves fields that an event type does not use at their defaults.
    while (SDL_PollEvent(&e)) {
        *event = HostWindowEvent{};
        if (Translate(e, event)) return true;
    }
    return false;
}

// Fills in only the fields that belong to the event's type and returns false for an event to be
// dropped. It relies on PollEvent having reset *out.
bool SdlWindow::Translate(const SDL_Event& e, HostWindowEvent* out) const {
    using T = HostWindowEventType;
    switch (e.type) {
    case SDL_QUIT: out->type = T::Quit; return true;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: out->type = T::Close; return true;
        // SDL sends this for size changes made by the program as well as by the user, so a
        // SetClientSize that changes the size comes back as a Resized event too.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            out->type = T::Resized;
            out->x = e.window.data1;
            out->y = e.window.data2;
            return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED: out->type = T::FocusGained; return true;
        case SDL_WINDOWEVENT_FOCUS_LOST: out->type = T::FocusLost; return true;
        default: return false;
        }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const HostKey k = Host_Window_VirtualKey(e.key.keysym.scancode, e.key.keysym.sym);
        // Keys without a virtual-key code are dropped here, so the runner does not see key 0 from
        // this window.
        if (k.vk == 0) return false;
        out->type = e.type == SDL_KEYDOWN ? T::KeyDown : T::KeyUp;
        out->key = k.vk;
        out->right = k.right;
        out->scancode = e.key.keysym.scancode;
        out->repeat = e.key.repeat != 0;
        return true;
    }
    case SDL_TEXTINPUT:
        out->type = T::Text;
        std::snprintf(out->text, sizeof out->text, "%s", e.text.text);
        return true;
    case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID) return false;  // touch arrives as touch
        out->type = T::MouseMove;
        out->x = e.motion.x;
        out->y = e.motion.y;
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (e.button.which == SDL_TOUCH_MOUSEID) return false;
        // Indexed by SDL's button number, with entry 0 unused. SDL counts the middle button as 2
        // and the right one as 3, while the runner has them the other way round; the side buttons
        // 4 and 5 keep their numbers.
        static constexpr int32_t kButton[6] = {0, 1, 3, 2, 4, 5};  // SDL: left, middle, right, x1, x2
        // Keeps the index inside kButton; mice with more buttons can report higher numbers.
        if (e.button.button < 1 || e.button.button > 5) return false;
        out->type = e.type == SDL_MOUSEBUTTONDOWN ? T::MouseButtonDown : T::MouseButtonUp;
        out->button = kButton[e.button.button];
        out->x = e.button.x;
        out->y = e.button.y;
        return true;
    }
    case SDL_MOUSEWHEEL:
        // A purely horizontal scroll has y 0 and is dropped.
        if (e.wheel.y == 0) return false;
        out->type = T::MouseWheel;
        // One notch counts as 120, the Windows wheel unit. With a flipped direction SDL reports
        // the opposite sign, so it is turned back: a flipped y of -2 gives 240.
        out->wheel = (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y) * 120;
        return true;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        // SDL gives finger positions as fractions of the window, so they are scaled by the current
        // client size: 0.5 across a width of 1280 gives x 640.
        int32_t w = 0, h = 0;
        GetClientSize(&w, &h);
        out->type = e.type == SDL_FINGERDOWN ? T::TouchDown : e.type == SDL_FINGERUP ? T::TouchUp : T::TouchMove;
        out->pointer = static_cast<int64_t>(e.tfinger.fingerId);
        out->x = static_cast<int32_t>(e.tfinger.x * static_cast<float>(w));
        out->y = static_cast<int32_t>(e.tfinger.y * static_cast<float>(h));
        return true;
    }
    // A game controller is also a joystick to SDL, so plugging in one device can produce more than
    // one DevicesChanged.
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED: out->type = T::DevicesChanged; return true;
    default: return false;
    }
}

SdlWindow g_sdlWindow;
// Not owned. Null selects g_sdlWindow, and Host_Window reads it on each call, so a reference kept
// from before an install still names the former window.
HostWindow* g_installed = nullptr;

}  // namespace

HostWindow& Host_Window_Sdl() { return g_sdlWindow; }

HostWindow& Host_Window() { return g_installed ? *g_installed : g_sdlWindow; }

void Host_Window_Install(HostWindow* window) { g_installed = window; }
