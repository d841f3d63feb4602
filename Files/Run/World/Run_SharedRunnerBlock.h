// The window and display state that a runner hands to the runner it starts for game_change: a
// block of memory both processes map, so that the new runner opens its window where and as the
// old one had it, and the old one sees when the new one has drawn its first frame.
#pragma once

#include <cstddef>
#include <cstdint>

// Little-endian and laid out byte for byte as every runner of the chain reads it. The style words
// and the window placement keep the layout of the Windows values they stand for; of them, the
// runners here write and read only what a Linux window has (see the constants below).
struct SharedRunnerBlock {
    int32_t displayWidth;    // the client size the game wants
    int32_t displayHeight;
    int32_t windowWidth;     // the client size to open the window with
    int32_t windowHeight;
    int32_t windowX;         // the client area's top-left corner on the desktop
    int32_t windowY;
    int32_t windowedWidth;   // the windowed client size remembered while full screen
    int32_t windowedHeight;
    uint32_t creationStyle;
    uint32_t windowedStyle;
    uint32_t borderlessStyle;
    uint32_t borderedStyle;
    int32_t minClientWidth;  // 0 or less: no limit
    int32_t maxClientWidth;
    int32_t minClientHeight;
    int32_t maxClientHeight;
    uint8_t focus;
    uint8_t fullscreen;
    uint8_t exclusiveFullscreen;
    uint8_t borderlessFullscreen;
    uint8_t reserved0[4];
    uint64_t windowHandle;
    uint32_t threadId;
    uint8_t vsyncSuppressed;
    uint8_t reserved1[3];
    int32_t presentCount;    // counted up by the presents of the process that draws
    uint8_t windowPlacement[44];
};
static_assert(sizeof(SharedRunnerBlock) == 136);
static_assert(offsetof(SharedRunnerBlock, focus) == 64);
static_assert(offsetof(SharedRunnerBlock, windowHandle) == 72);
static_assert(offsetof(SharedRunnerBlock, presentCount) == 88);
static_assert(offsetof(SharedRunnerBlock, windowPlacement) == 92);

// The bits of the style words that are written and read: a title bar and frame (the window is
// bordered), a sizing frame (resizable), a popup (no frame: borderless or full screen). The other
// bits written (system menu, minimise and maximise boxes) only complete the words as a Windows
// runner would have them; nothing here reads them.
inline constexpr uint32_t kWindowStyleCaption = 0x00C00000u;
inline constexpr uint32_t kWindowStyleSysMenu = 0x00080000u;
inline constexpr uint32_t kWindowStyleThickFrame = 0x00040000u;
inline constexpr uint32_t kWindowStyleMinimizeBox = 0x00020000u;
inline constexpr uint32_t kWindowStyleMaximizeBox = 0x00010000u;
inline constexpr uint32_t kWindowStylePopup = 0x80000000u;

// The window placement bytes, in the layout of the Windows record. Written: the length (44),
// whether the window is maximised (show 3) or not (show 1), and the client rectangle on the
// desktop; the minimised and maximised positions are -1 (none). Read: the length and the show
// value, so that a maximised window is maximised again.
struct SharedRunnerPlacement {
    uint32_t length;
    uint32_t flags;
    uint32_t show;
    int32_t minimizedX, minimizedY;
    int32_t maximizedX, maximizedY;
    int32_t left, top, right, bottom;
};
static_assert(sizeof(SharedRunnerPlacement) == 44);
inline constexpr uint32_t kPlacementShowNormal = 1;
inline constexpr uint32_t kPlacementShowMaximized = 3;
SharedRunnerPlacement SharedRunnerBlock_GetPlacement(const SharedRunnerBlock& block);
void SharedRunnerBlock_SetPlacement(SharedRunnerBlock& block, const SharedRunnerPlacement& placement);

// The environment variable that carries the block to the next runner.
inline constexpr const char* kSharedRunnerBlockVariable = "MORROWBOX_RUNNER_BLOCK_HANDLE";

// A block holding the defaults a runner starts with.
SharedRunnerBlock SharedRunnerBlock_Defaults();

// Maps the block a runner that started this one handed over, or creates a new one. Once per
// process; later calls do nothing. False when a block was handed over but cannot be mapped: the
// runner cannot go on (logged).
bool SharedRunnerBlock_Map();
// The block in use: the shared one, or this process's own when none could be made.
SharedRunnerBlock& SharedRunnerBlock_Get();
// Whether the block is shared memory that a new runner can inherit.
bool SharedRunnerBlock_Available();
// Whether the block was made by this process rather than handed over.
bool SharedRunnerBlock_Fresh();

// Names the shared block in the environment of the runners started from now on.
void SharedRunnerBlock_ExportHandle();
// Stops naming it there.
void SharedRunnerBlock_ClearHandle();

// The present count, read and counted up as the other process of the hand-over may be doing.
int32_t SharedRunnerBlock_PresentCount();
void SharedRunnerBlock_CountPresent();
