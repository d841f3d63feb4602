// A window that only remembers: its size, title, place, cursor and the events a test queues.
// Installed with Host_Window_Install, it lets the runner run without a display.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Host/Window/Host_Window.h"

class FakeWindow final : public HostWindow {
public:
    FakeWindow();

    bool Create(int32_t width, int32_t height, const char* caption, bool resizable, bool borderless) override;
    void Destroy() override;
    bool Exists() const override { return exists; }
    void Show() override { shown = true; }
    void* NativeHandle() const override { return nullptr; }
    void SetCaption(const char* caption) override { title = caption ? caption : ""; }
    void GetClientSize(int32_t* w, int32_t* h) const override;
    void SetClientSize(int32_t w, int32_t h) override;
    void GetClientPosition(int32_t* px, int32_t* py) const override;
    void SetClientPosition(int32_t px, int32_t py) override;
    // A frame is reported only while the window is bordered and was not created borderless. After
    // a borderless Create, SetBordered(true) changes the field, but the borders still read as
    // zero.
    HostRect GetBorders() const override { return bordered && !borderlessAtCreate ? borders : HostRect{}; }
    void SetBordered(bool on) override { bordered = on; }
    void SetMinMaxSize(int32_t minW, int32_t minH, int32_t maxW, int32_t maxH) override;
    bool SetFullscreen(HostFullscreen mode) override;
    bool IsMaximized() const override { return maximized; }
    void Maximize() override { maximized = true; }
    int32_t DisplayCount() const override { return static_cast<int32_t>(displays.size()); }
    bool DisplayBounds(int32_t index, HostRect* bounds) const override;
    int32_t WindowDisplay() const override;
    float RefreshRate() const override { return refreshRate; }
    int32_t DisplayBitsPerPixel() const override { return 32; }
    void SetCursor(HostCursor c) override { cursor = c; }
    void WarpMouse(int32_t mx, int32_t my) override;
    bool GetGlobalMouse(int32_t* gx, int32_t* gy) const override {
        if (gx) *gx = globalMouseX;
        if (gy) *gy = globalMouseY;
        return true;
    }
    // Changes only the desktop position. WarpMouse keeps its client point in mouseX and mouseY,
    // and neither pair is derived from the other.
    void WarpMouseGlobal(int32_t gx, int32_t gy) override {
        globalMouseX = gx;
        globalMouseY = gy;
    }
    bool HasClipboardText() const override { return !clipboard.empty(); }
    std::string GetClipboardText() const override { return clipboard; }
    void SetClipboardText(const char* text) override { clipboard = text ? text : ""; }
    bool NumLock() const override { return numLock; }
    void GetDpi(float* px, float* py) const override {
        if (px) *px = dpiX;
        if (py) *py = dpiY;
    }
    bool PollEvent(HostWindowEvent* event) override;
    void PostQuit() override;

    // Puts an event at the end of the queue.
    void Queue(const HostWindowEvent& event) { events.push_back(event); }
    void QueueKey(bool down, int32_t vk, bool repeat = false);

    // What the runner asked for, open to tests.
    bool exists = false;
    bool shown = false;
    // Create overwrites this with the opposite of its borderless argument, so a test has to set it
    // after Create.
    bool bordered = true;
    bool borderlessAtCreate = false;
    bool resizable = false;
    HostFullscreen fullscreen = HostFullscreen::Off;
    bool maximized = false;
    std::string title;
    int32_t width = 0, height = 0;
    // Client position on the desktop, which WindowDisplay compares with the display bounds.
    int32_t x = 0, y = 0;
    int32_t minW = 0, minH = 0, maxW = 0, maxH = 0;
    HostCursor cursor = HostCursor::Arrow;
    int32_t mouseX = 0, mouseY = 0;
    int32_t globalMouseX = 0, globalMouseY = 0;
    float refreshRate = 60.0f;
    std::string clipboard;
    bool numLock = false;
    float dpiX = 96.0f, dpiY = 96.0f;
    // In HostRect order: left 4, top 30 for the caption bar, right 4, bottom 4.
    HostRect borders{4, 30, 4, 4};
    // The constructor adds one display of 1920 by 1080 at the origin. Tests may add more or clear
    // the list, which makes DisplayCount 0 and WindowDisplay -1.
    std::vector<HostRect> displays;
    std::deque<HostWindowEvent> events;
    // Counts the sizes that SetClientSize accepted, including one equal to the current size;
    // refused sizes and Create do not count.
    int32_t resizeCalls = 0;
    int32_t createCalls = 0;
};
