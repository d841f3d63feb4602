// The state of the in-game debug overlay that game code switches: which windows are shown and
// drawn collapsed, its scale and its windows' background opacity. The overlay itself reads it.
#pragma once

#include <cstdint>

constexpr uint32_t DEBUG_OVERLAY_OPEN = 0x40000000;
constexpr uint32_t DEBUG_OVERLAY_FPS_WINDOW = 0x2;
constexpr uint32_t DEBUG_OVERLAY_LOG_WINDOW = 0x4;
constexpr uint32_t DEBUG_OVERLAY_TEXTURE_WINDOW = 0x80;

struct DebugOverlayState {
    uint32_t showFlags = 0;
    uint32_t collapsedFlags = 0;
    float scale = 1.0f;  // kept within 0.5 to 4
    float alpha = 1.0f;  // kept within 0 to 1
};
// The overlay state that game code switches.
DebugOverlayState& DebugOverlay_State();

// A debug view of an area above the overlay, handed down to the frame's debug drawing: drawn
// while any of its flag bits is set in the overlay state, in window pixels.
struct DebugOverlayView {
    uint32_t flag = 0;
    void (*draw)() = nullptr;
};

// The overlay's drawing in window pixels at the end of a frame: the texture groups and their
// status while the texture window is shown, then every view handed in whose flag is set.
void DebugOverlay_EndFrame(const DebugOverlayView* views = nullptr, int32_t viewCount = 0);
