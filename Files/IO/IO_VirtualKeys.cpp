/*
 * Turns pointers lying inside registered rectangles into the frame's keyboard and mouse state. The
 * update builds a bit mask of touched records, compares it with the mask of the update before, and
 * writes presses, holds and releases into IO_FrameState. Adding, clearing, drawing and saving work
 * on the same static table, where a record is free while its flags are 0. Loading goes through a
 * temporary list, so a refused block leaves the table as it was.
 */
#include "Files/IO/IO_VirtualKeys.h"

#include <algorithm>
#include <vector>

#include "Files/Base/Maths.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/IO/IO_Main.h"

namespace {

// A record's index equals its position from construction on. Code that assigns a whole record sets
// the index aside and puts it back, because the assignment would overwrite it.
struct VirtualKeyTable {
    VirtualKey keys[VIRTUAL_KEY_COUNT];
    VirtualKeyTable() {
        for (int32_t i = 0; i < VIRTUAL_KEY_COUNT; ++i) keys[i].index = static_cast<int16_t>(i);
    }
};

// Bit k is set when record k was touched at the last update. XOR with the new mask gives the
// records that were just touched or just left.
uint32_t g_previousMask = 0;

VirtualKeyTable& Table() {
    static VirtualKeyTable table;
    return table;
}

// A key's far edge, held inside int32 for a key that reaches past the end of the range.
int32_t FarEdge(int32_t start, int32_t size) {
    // The sum is taken in 64 bits because it could overflow int32: a start of 2147483000 and a
    // size of 1000 give 2147484000, which is held at 2147483647.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{start} + size, INT32_MIN, INT32_MAX));
}

}  // namespace

VirtualKey* IO_VirtualKey(int32_t index) {
    return index >= 0 && index < VIRTUAL_KEY_COUNT ? &Table().keys[index] : nullptr;
}

int32_t IO_VirtualKeyAdd(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key) {
    for (VirtualKey& k : Table().keys) {
        if (k.flags != 0) continue;
        const int16_t index = k.index;
        // Resetting the whole record also clears the mouse button and reserved fields that an
        // earlier use may have left.
        k = VirtualKey{};
        k.index = index;
        k.x = x;
        k.y = y;
        k.width = width;
        k.height = height;
        k.right = FarEdge(x, width);
        k.bottom = FarEdge(y, height);
        k.key = key;
        k.flags = VIRTUAL_KEY_IN_USE;
        return index + 1;
    }
    return -1;
}

void IO_VirtualKeysClear() {
    // With the mask at 0, a key added later in the same place starts as untouched, so a pointer
    // already resting on it counts as a new press.
    g_previousMask = 0;
    for (VirtualKey& k : Table().keys) {
        const int16_t index = k.index;
        k = VirtualKey{};
        k.index = index;
    }
}

namespace {

constexpr int32_t kRespondingKeys = 32;
constexpr int32_t kSaveMarker = 852;

// Which of the responding keys hold a pointer of this frame's snapshot.
uint32_t TouchedMask() {
    // Several pointers in one key set the same bit, so the key is released only when the last of
    // them leaves. One pointer over overlapping keys sets a bit for each of them.
    const Matrix44& m = GR_Window_WindowToGuiMatrix();
    uint32_t mask = 0;
    for (int32_t slot = 0; slot < IO_POINTER_SLOTS; ++slot) {
        const PointerSlot& p = IO_Pointer(slot);
        if (p.state >= 0) continue;
        const double x = p.x, y = p.y;
        // The point is multiplied as a row vector, with the translation in row 3. Saturation keeps
        // a far-off result inside int32.
        const auto gx = Real_ToIntSaturated<int32_t>(x * m.m[0][0] + y * m.m[1][0] + m.m[3][0]);
        const auto gy = Real_ToIntSaturated<int32_t>(x * m.m[0][1] + y * m.m[1][1] + m.m[3][1]);
        for (int32_t k = 0; k < kRespondingKeys; ++k) {
            const VirtualKey& key = Table().keys[k];
            if ((key.flags & VIRTUAL_KEY_IN_USE) == 0) continue;
            // The far edges are outside the key: with x 10 and width 20, right is 30, so 10 to 29
            // hit and 30 belongs to a neighbour starting there.
            if (gx >= key.x && gx < key.right && gy >= key.y && gy < key.bottom) mask |= 1u << k;
        }
    }
    return mask;
}

// An untouched key that did not change writes nothing, so what the live input put in the frame
// state stays. The release is written just once, on the update where the touch ends.
void PressKey(const VirtualKey& key, bool on, bool changed) {
    IOInputState& f = IO_FrameState;
    if (key.key != 0) {
        if (key.key < 0 || key.key >= IO_KEY_COUNT) return;
        if (on) {
            f.keyDown[key.key] = 1;
            if (changed) f.keyPressed[key.key] = 1;
        } else if (changed) {
            f.keyDown[key.key] = 0;
            f.keyReleased[key.key] = 1;
        }
        return;
    }
    // The stored button counts from 1 and the arrays from 0. A record fresh from IO_VirtualKeyAdd
    // with key 0 has button 0, which gives -1 here and presses nothing until a button is set.
    const int32_t b = key.mouseButton - 1;
    if (b < 0 || b >= IO_BUTTON_COUNT) return;
    // The first frame of a touch shows the button pressed, the next ones held.
    if (on && changed) f.mousePressed[0][b] = 1;
    else if (on) f.mouseDown[0][b] = 1;
    else if (changed) f.mouseReleased[0][b] = 1;
}

void WriteInt(IBuffer* b, int32_t type, int32_t value) {
    RValue v;
    RValue_SetReal(&v, value);
    b->Write(type, &v);
}

}  // namespace

void IO_VirtualKeysUpdate() {
    const uint32_t mask = TouchedMask();
    const uint32_t changed = mask ^ g_previousMask;
    for (int32_t k = 0; k < kRespondingKeys; ++k) {
        const VirtualKey& key = Table().keys[k];
        if ((key.flags & VIRTUAL_KEY_IN_USE) == 0) continue;
        PressKey(key, (mask >> k) & 1u, (changed >> k) & 1u);
    }
    g_previousMask = mask;
}

void IO_VirtualKeysDraw() {
    // All 128 records are looked at and only the shown bit counts, so a record past the first 32
    // can be visible although it does not respond.
    for (const VirtualKey& k : Table().keys) {
        if ((k.flags & VIRTUAL_KEY_SHOWN) == 0) continue;
        // Right and bottom are outside the key: the last row and column drawn are one before (a
        // saved game may hold any edges, so the step back is taken in 64 bits).
        Graphics_DrawRectangleColour(static_cast<float>(k.x), static_cast<float>(k.y),
                                     static_cast<float>(int64_t{k.right} - 1), static_cast<float>(int64_t{k.bottom} - 1),
                                     0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    }
}

// The order of the values must match IO_VirtualKeysRead field by field. Free records are written
// too, so the table takes 128 * 44 = 5632 bytes after the marker and the count.
void IO_VirtualKeysSave(IBuffer* b) {
    WriteInt(b, BUFFER_S32, kSaveMarker);
    WriteInt(b, BUFFER_S32, VIRTUAL_KEY_COUNT);
    for (const VirtualKey& k : Table().keys) {
        WriteInt(b, BUFFER_S16, k.flags);
        WriteInt(b, BUFFER_S16, k.index);
        for (int32_t v : {k.x, k.y, k.right, k.bottom, k.width, k.height, k.reserved[0], k.reserved[1], k.key,
                          k.mouseButton})
            WriteInt(b, BUFFER_S32, v);
    }
}

bool IO_VirtualKeysRead(IBuffer* b, std::vector<VirtualKey>* out) {
    out->clear();
    if (b->ReadInt32() != kSaveMarker) return false;
    const int32_t count = b->ReadInt32();
    // 44 bytes a record: a count the block cannot hold is damage, refused before anything changes.
    constexpr int32_t kRecordBytes = 2 * 2 + 10 * 4;
    // The upper limit is tested first, so the product is at most 5632 and cannot overflow. A count
    // of 0 or less passes, reads no records and yields an empty list.
    if (count > VIRTUAL_KEY_COUNT || (count > 0 && b->Remaining() < count * kRecordBytes)) return false;
    RValue v;
    auto readS16 = [&] {
        RValue_SetReal(&v, 0);
        b->Read(BUFFER_S16, &v);
        const int32_t value = RValue_ToInt32(&v);
        RValue_Free(&v);
        return value;
    };
    for (int32_t i = 0; i < count; ++i) {
        VirtualKey k;
        // The value was read as signed 16 bits; the cast brings a set top bit back, so -32768
        // becomes 32768.
        k.flags = static_cast<uint16_t>(readS16());
        readS16();  // the record's place: always its own
        k.index = static_cast<int16_t>(i);
        int32_t* fields[] = {&k.x, &k.y, &k.right, &k.bottom, &k.width, &k.height, &k.reserved[0], &k.reserved[1],
                             &k.key, &k.mouseButton};
        for (int32_t* field : fields) *field = b->ReadInt32();
        out->push_back(k);
    }
    return true;
}

// Records past the end of a shorter list keep what they held.
void IO_VirtualKeysApply(const std::vector<VirtualKey>& keys) {
    for (size_t i = 0; i < keys.size() && i < static_cast<size_t>(VIRTUAL_KEY_COUNT); ++i) {
        VirtualKey& k = Table().keys[i];
        const int16_t index = k.index;
        k = keys[i];
        k.index = index;
    }
}

bool IO_VirtualKeysLoad(IBuffer* b) {
    std::vector<VirtualKey> keys;
    if (!IO_VirtualKeysRead(b, &keys)) return false;
    IO_VirtualKeysApply(keys);
    return true;
}
