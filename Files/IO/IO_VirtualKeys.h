// The on-screen virtual keys: a fixed table of 128 records that game code fills and shows, and
// that the input layer draws and presses.
#pragma once

#include <cstdint>
#include <vector>

constexpr int32_t VIRTUAL_KEY_COUNT = 128;
constexpr uint16_t VIRTUAL_KEY_IN_USE = 1;
constexpr uint16_t VIRTUAL_KEY_SHOWN = 2;

struct VirtualKey {
    uint16_t flags = 0;  // 0: free
    int16_t index = 0;   // the record's own place in the table
    int32_t x = 0, y = 0;
    int32_t right = 0, bottom = 0;
    int32_t width = 0, height = 0;
    int32_t reserved[2] = {};
    int32_t key = 0;          // the key code the key stands for; 0: a mouse button
    int32_t mouseButton = 0;  // 1..5, the button of device 0 when the key code is 0
};

// The record at index 0..127, or null outside the table.
VirtualKey* IO_VirtualKey(int32_t index);
// Fills the first free record and marks it in use (not shown): its handle (index + 1), or -1
// when all are in use.
int32_t IO_VirtualKeyAdd(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key);
// Frees every record (a new game starts with none).
void IO_VirtualKeysClear();
// Once per frame, after the live input was taken: the pointers inside keys in use press them.
// Only the first 32 records respond.
void IO_VirtualKeysUpdate();

// Draws the shown keys as white rectangles over everything, in GUI coordinates (the GUI pass).
void IO_VirtualKeysDraw();

class IBuffer;
// The table as the input block of a saved game, and back. Load refuses (false, nothing
// changed) a block that does not start with the block's marker or is cut short.
void IO_VirtualKeysSave(IBuffer* buffer);
bool IO_VirtualKeysLoad(IBuffer* buffer);
// The same in two steps: the records read (false when refused), then put in place.
bool IO_VirtualKeysRead(IBuffer* buffer, std::vector<VirtualKey>* out);
void IO_VirtualKeysApply(const std::vector<VirtualKey>& keys);
