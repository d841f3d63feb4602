/*
 * Implements the window as plain stored state, with no desktop behind it. Setters record what the
 * runner asks for, getters read it back, and PollEvent hands out queued events in order. State
 * changes queue no events of their own; only PostQuit and the Queue helpers add them.
 */
#include "Host/Window/Host_WindowFake.h"

FakeWindow::FakeWindow() { displays.push_back(HostRect{0, 0, 1920, 1080}); }

// Always succeeds, and unlike the SDL window it applies its arguments again when the window
// already exists.
bool FakeWindow::Create(int32_t w, int32_t h, const char* caption, bool canResize, bool borderless) {
    ++createCalls;
    exists = true;
    width = w > 0 ? w : 640;
    height = h > 0 ? h : 480;
    title = caption ? caption : "";
    resizable = canResize;
    borderlessAtCreate = borderless;
    bordered = !borderless;
    if (!displays.empty()) {
        const HostRect& d = displays.front();
        // Centres the window on the first display: 640 by 480 on 1920 by 1080 lands at 640, 300.
        // With no displays the old position stays.
        x = d.left + (d.right - d.left - width) / 2;
        y = d.top + (d.bottom - d.top - height) / 2;
    }
    return true;
}

// Size, title and queued events stay, so a test can still inspect them.
void FakeWindow::Destroy() {
    exists = false;
    shown = false;
}

void FakeWindow::GetClientSize(int32_t* w, int32_t* h) const {
    if (w) *w = exists ? width : 0;
    if (h) *h = exists ? height : 0;
}

void FakeWindow::SetClientSize(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    ++resizeCalls;
    width = w;
    height = h;
}

void FakeWindow::GetClientPosition(int32_t* px, int32_t* py) const {
    if (px) *px = x;
    if (py) *py = y;
}

void FakeWindow::SetClientPosition(int32_t px, int32_t py) {
    x = px;
    y = py;
}

void FakeWindow::SetMinMaxSize(int32_t a, int32_t b, int32_t c, int32_t d) {
    minW = a;
    minH = b;
    maxW = c;
    maxH = d;
}

bool FakeWindow::SetFullscreen(HostFullscreen mode) {
    fullscreen = mode;
    return true;
}

bool FakeWindow::DisplayBounds(int32_t index, HostRect* bounds) const {
    if (index < 0 || index >= DisplayCount()) return false;
    *bounds = displays[static_cast<size_t>(index)];
    return true;
}

// Goes by the window's top-left corner alone. A corner outside all displays counts as display 0.
int32_t FakeWindow::WindowDisplay() const {
    for (size_t i = 0; i < displays.size(); ++i) {
        const HostRect& d = displays[i];
        if (x >= d.left && x < d.right && y >= d.top && y < d.bottom) return static_cast<int32_t>(i);
    }
    return displays.empty() ? -1 : 0;
}

void FakeWindow::WarpMouse(int32_t mx, int32_t my) {
    mouseX = mx;
    mouseY = my;
}

bool FakeWindow::PollEvent(HostWindowEvent* event) {
    if (events.empty()) return false;
    *event = events.front();
    events.pop_front();
    return true;
}

void FakeWindow::PostQuit() {
    HostWindowEvent e;
    e.type = HostWindowEventType::Quit;
    events.push_back(e);
}

// Leaves scancode at 0 and right false; a test that needs them fills in an event and calls Queue.
void FakeWindow::QueueKey(bool down, int32_t vk, bool repeat) {
    HostWindowEvent e;
    e.type = down ? HostWindowEventType::KeyDown : HostWindowEventType::KeyUp;
    e.key = vk;
    e.repeat = repeat;
    events.push_back(e);
}
