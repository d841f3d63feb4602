#include "Files/IO/IO_VirtualKeys.h"

namespace {

struct VirtualKeyTable {
    VirtualKey keys[VIRTUAL_KEY_COUNT];
    VirtualKeyTable() {
        for (int32_t i = 0; i < VIRTUAL_KEY_COUNT; ++i) keys[i].index = static_cast<int16_t>(i);
    }
};

VirtualKeyTable& Table() {
    static VirtualKeyTable table;
    return table;
}

}  // namespace

VirtualKey* IO_VirtualKey(int32_t index) {
    return index >= 0 && index < VIRTUAL_KEY_COUNT ? &Table().keys[index] : nullptr;
}

int32_t IO_VirtualKeyAdd(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key) {
    for (VirtualKey& k : Table().keys) {
        if (k.flags != 0) continue;
        const int16_t index = k.index;
        k = VirtualKey{};
        k.index = index;
        k.x = x;
        k.y = y;
        k.width = width;
        k.height = height;
        k.right = x + width;
        k.bottom = y + height;
        k.key = key;
        k.flags = VIRTUAL_KEY_IN_USE;
        return index + 1;
    }
    return -1;
}

void IO_VirtualKeysClear() {
    for (VirtualKey& k : Table().keys) {
        const int16_t index = k.index;
        k = VirtualKey{};
        k.index = index;
    }
}
