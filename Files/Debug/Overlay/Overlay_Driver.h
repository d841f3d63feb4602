// The debug overlay's driver: the frame it brackets around every graphics frame, the named
// timing bars that measure the frame's phases, the window list with its menu bar, and the queue
// of fonts game code adds. The windows are ImGui windows drawn over the game while the overlay's
// open bit and their own bit are set in the overlay flags (Debug_Overlay.h).
#pragma once

#include <cstdint>
#include <vector>

struct DebugOverlayView;

class DebugWindow {
public:
    DebugWindow(const char* name, uint32_t bit) : m_name(name), m_bit(bit & ~0x40000000u) {}
    virtual ~DebugWindow() = default;
    DebugWindow(const DebugWindow&) = delete;
    DebugWindow& operator=(const DebugWindow&) = delete;

    // open = the window's bit in the overlay flags.
    virtual void Refresh();
    // The next ImGui window's collapse state and background alpha.
    virtual void Prepare();
    virtual void Draw() = 0;
    // After its ImGui window: whether it was collapsed goes into the collapsed flags.
    void RememberCollapse();
    // The open flag back into the overlay flags.
    void WriteBack();

    const char* Name() const { return m_name; }
    uint32_t Bit() const { return m_bit; }
    bool open = false;

private:
    const char* m_name;
    uint32_t m_bit;
};

struct TimingBar {
    int64_t start = 0, end = 0;
    uint32_t colour = 0;  // 0xAABBGGRR
    const char* label = "";
};

constexpr uint32_t kTimingTotal = 0xFF000080, kTimingWait = 0xFF804040, kTimingIO = 0xFF00FF00,
                   kTimingUpdate = 0xFF0000FF, kTimingDraw = 0xFF00FFFF, kTimingGC = 0xFFFF0000;

// Made once, when the graphics device exists.
void DebugOverlay_Init();
bool DebugOverlay_IsInitialised();
// Brackets a graphics frame; the end draws the windows and then the screen texts of the views
// handed in (DebugOverlay_EndFrame of Debug_Overlay.h).
void DebugOverlay_BeginFrame();
void DebugOverlay_FinishFrame(const DebugOverlayView* views, int32_t viewCount);
void DebugOverlay_PushTiming(uint32_t colour, const char* label);
void DebugOverlay_PopTiming();
// A bar around the enclosed statements.
class DebugTimingScope {
public:
    DebugTimingScope(uint32_t colour, const char* label) { DebugOverlay_PushTiming(colour, label); }
    ~DebugTimingScope() { DebugOverlay_PopTiming(); }
    DebugTimingScope(const DebugTimingScope&) = delete;
    DebugTimingScope& operator=(const DebugTimingScope&) = delete;
};

// The bars of the last frame (or the one being measured), its start and its rate from "Total".
const std::vector<TimingBar>& DebugOverlay_Bars();
int64_t DebugOverlay_FrameStart();
float DebugOverlay_FrameRate();
// The rate of the overlay frame that ended last, once: false when none ended since it was taken.
bool DebugOverlay_TakeFrameRate(float* rate);

// True only while ImGui is set up, the overlay is open and ImGui wants the mouse or keyboard.
bool DebugOverlay_WantsMouse();
bool DebugOverlay_WantsKeyboard();

// A font to merge into the overlay's atlas at the next ImGui frame (the bytes are kept for the
// atlas's life).
void DebugOverlay_QueueFont(std::vector<uint8_t> data, int32_t pixelSize, int32_t rangeKind);
int32_t DebugOverlay_QueuedFontCount();
// Whether the bytes are a font the atlas can read (a damaged file would stop the runner there).
bool DebugOverlay_LooksLikeFont(const uint8_t* data, int32_t size);

// The windows in menu order: FPS, Log, Audio, Memory, Texture, DebugView.
const std::vector<DebugWindow*>& DebugOverlay_Windows();
