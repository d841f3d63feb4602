// The NineSlice struct class game code sees, the holder that keeps a sprite's struct alive, how a
// struct is attached to a sprite, the SPRT block and the scaled bounding box.
#include "Files/Sprite/Sprite_NineSlice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

// Shared by all NineSlice structs: each constructor passes its address to InitBuiltinStruct.
CManagedObject* g_NineSlicePrototype = nullptr;

// An absent index argument becomes ARRAY_INDEX_NONE, which lets one accessor serve both plain and
// indexed use. Getters find the index in args[0]; setters find it in args[1], after the new value.
int32_t IndexOf(RValue* v) { return v ? static_cast<int32_t>(RValue_ToInt64(v)) : ARRAY_INDEX_NONE; }

// The old value is released before it is overwritten, as it may hold a reference.
void SetReal(RValue& result, double v) {
    RValue_Free(&result);
    result.val = v;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// The kind is checked before the cast, so an accessor called on another sort of object gets null
// and returns without touching its result.
NineSlice* Self(CManagedObject* self) {
    return self && self->kind == OBJECT_KIND_NINESLICE ? static_cast<NineSlice*>(self) : nullptr;
}

// True means the access was refused and reported, so callers leave at once.
bool RefuseIndex(int32_t index) {
    if (index == ARRAY_INDEX_NONE) return false;
    ReportRuntimeError("trying to index a property which is not an array");
    return true;
}

// left, top, right, bottom: plain integers, which index 0..3 of the struct's four fields.
template <int Field>
void GetSlice(CManagedObject* self, CManagedObject*, RValue& result, int, RValue** args) {
    NineSlice* s = Self(self);
    if (!s || RefuseIndex(IndexOf(args[0]))) return;
    const int32_t values[4] = {s->left, s->top, s->right, s->bottom};
    SetReal(result, values[Field]);
}

template <int Field>
void SetSliceValue(CManagedObject* self, CManagedObject*, RValue&, int, RValue** args) {
    NineSlice* s = Self(self);
    if (!s || RefuseIndex(IndexOf(args[1]))) return;
    const int32_t v = RValue_ToInt32(args[0]);
    // Field is fixed for each instantiation, so one branch applies; the default branch is field 3,
    // the bottom.
    switch (Field) {
    case 0: s->SetLeft(v); break;
    case 1: s->SetTop(v); break;
    case 2: s->SetRight(v); break;
    default: s->SetBottom(v); break;
    }
}

void GetEnabled(CManagedObject* self, CManagedObject*, RValue& result, int, RValue** args) {
    NineSlice* s = Self(self);
    if (!s || RefuseIndex(IndexOf(args[0]))) return;
    SetReal(result, s->enabled ? 1.0 : 0.0);
}

void SetEnabledValue(CManagedObject* self, CManagedObject*, RValue&, int, RValue** args) {
    NineSlice* s = Self(self);
    if (!s || RefuseIndex(IndexOf(args[1]))) return;
    s->SetEnabled(RValue_ToBool(args[0]));
}

// Negative indices are refused too. ARRAY_INDEX_NONE must be sorted out by the caller first, since
// here it would count as an index like the others.
bool RefuseModeIndex(int32_t index) {
    if (index >= 0 && index < kNineSliceModeCount) return false;
    ReportRuntimeError("trying to access index %d from an array with %d elements", index, kNineSliceModeCount);
    return true;
}

void GetTileMode(CManagedObject* self, CManagedObject*, RValue& result, int, RValue** args) {
    NineSlice* s = Self(self);
    if (!s) return;
    const int32_t index = IndexOf(args[0]);
    // With an index the result is a single mode. Without one it is a new array filled from the
    // fields, so game code that changes that array does not change the struct until it assigns the
    // array back.
    if (index != ARRAY_INDEX_NONE) {
        if (!RefuseModeIndex(index)) SetReal(result, s->tileModes[index]);
        return;
    }
    RValue_Free(&result);
    result.arr = RefArray_Create();
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    // The result is already marked as an array at this point, so a failure to grow it returns an
    // array without the modes. The growth call is given the last index, not the number of
    // elements.
    if (!result.arr || !RefArray_Grow(result.arr, kNineSliceModeCount - 1)) return;
    for (int32_t i = 0; i < kNineSliceModeCount; ++i) RValue_SetReal(&result.arr->items[i], s->tileModes[i]);
}

void SetTileModeValue(CManagedObject* self, CManagedObject*, RValue&, int, RValue** args) {
    NineSlice* s = Self(self);
    if (!s) return;
    const int32_t index = IndexOf(args[1]);
    if (index != ARRAY_INDEX_NONE) {
        // A mode written through an index is kept as given; an unknown one draws as one tile.
        if (!RefuseModeIndex(index)) s->SetTileMode(index, RValue_ToInt32(args[0]));
        return;
    }
    const RValue* v = args[0];
    // The kind is masked before it is compared, because other bits may be set beside it. A value
    // that is not an array is ignored without a report.
    if ((v->kind & RVALUE_KIND_MASK) != VALUE_ARRAY || !v->arr) return;
    const RefArray* a = v->arr;
    if (a->length > 0 && !a->items) return ReportRuntimeError("Invalid array passed to tilemode property");
    // A longer array is accepted and its extra elements are ignored. These checks come before the
    // first write, so a refused array leaves the modes as they were.
    if (a->length < kNineSliceModeCount)
        return ReportRuntimeError("Array passed to tilemode property is too small - should have %d elements",
                                  kNineSliceModeCount);
    for (int32_t i = 0; i < kNineSliceModeCount; ++i) {
        int32_t mode = RValue_ToInt32(&a->items[i]);
        // A bad mode is logged and replaced, and the loop goes on with the remaining elements.
        if (mode < NINESLICE_STRETCH || mode > NINESLICE_HIDE) {
            MainLogConsole.Output(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", mode);
            mode = NINESLICE_STRETCH;
        }
        s->SetTileMode(i, mode);
    }
}

// Each row is a name with its getter and setter. The template numbers must match the order of the
// values in GetSlice and the cases in SetSliceValue.
const BuiltinStructMember kMembers[] = {
    {"left", GetSlice<0>, SetSliceValue<0>},       {"top", GetSlice<1>, SetSliceValue<1>},
    {"right", GetSlice<2>, SetSliceValue<2>},      {"bottom", GetSlice<3>, SetSliceValue<3>},
    {"enabled", GetEnabled, SetEnabledValue}, {"tilemode", GetTileMode, SetTileModeValue},
};

}  // namespace

// ---- The struct ----

NineSlice::NineSlice() : CManagedObject(0, VALUE_UNSET) {
    // This kind is the tag that Self checks before it casts, so the accessors depend on it.
    ManagedObject_Register(this, OBJECT_KIND_NINESLICE);
    InitBuiltinStruct(this, &g_NineSlicePrototype, "NineSlice", "NineSlicePrototype", kMembers,
                      static_cast<int>(sizeof kMembers / sizeof kMembers[0]));
}

// The object deletes itself, so it must have been made with new, and nothing may touch it after
// this call.
void NineSlice::Free(bool keepMap) {
    CManagedObject::Free(keepMap);
    delete this;
}

void NineSlice::FreeDeferred(bool keepMap, DecRefList* list) {
    CManagedObject::FreeDeferred(keepMap, list);
    delete this;
}

// A slot out of range is ignored, but the mode is not checked. The cache is marked dirty because
// it was made for the former modes.
void NineSlice::SetTileMode(int32_t slot, int32_t mode) {
    if (slot < 0 || slot >= kNineSliceModeCount) return;
    tileModes[slot] = mode;
    cache.dirty = true;
}

bool NineSlice::AllStretch() const {
    return std::all_of(std::begin(tileModes), std::end(tileModes), [](int32_t m) { return m == NINESLICE_STRETCH; });
}

// ---- The holder ----

SpriteGCHolder::SpriteGCHolder(CSprite* owner) : CManagedObject(0, VALUE_UNSET), sprite(owner) {
    ManagedObject_Register(this, OBJECT_KIND_CONTAINER);
    // Joining the object container keeps the holder alive until Detach releases it.
    ObjectContainer_Add(this);
}

bool SpriteGCHolder::Mark(uint32_t* liveBits, int liveBitCount) {
    // When the base refuses the mark, the sprite's objects are not queued either. The sprite is
    // not a collected object itself, so the holder passes the mark on to the struct and the
    // sequence for it.
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    if (sprite && sprite->nineSlice) GC_QueueForMark(sprite->nineSlice, false);
    if (sprite && sprite->sequence) GC_QueueForMark(sprite->sequence, false);
    return true;
}

// A holder collected while its sprite still names it (a sprite made before any game was loaded,
// so with no container to keep it): the sprite forgets the struct too, as nothing keeps it now.
void SpriteGCHolder::Free(bool keepMap) {
    // Clears the sprite's pointer to this holder before the delete below, which would otherwise
    // leave it dangling.
    if (sprite) sprite->ForgetNineSlice();
    CManagedObject::Free(keepMap);
    delete this;
}

void SpriteGCHolder::FreeDeferred(bool keepMap, DecRefList* list) {
    if (sprite) sprite->ForgetNineSlice();
    CManagedObject::FreeDeferred(keepMap, list);
    delete this;
}

// The link to the sprite is cut first, so that when the holder is freed later it does not reach
// into a sprite that may be gone.
void SpriteGCHolder::Detach() {
    sprite = nullptr;
    ObjectContainer_Release(this);
}

// ---- Attaching ----

// One holder keeps both the nine-slice and the sequence; it goes when the sprite holds neither.
void CSprite::SetNineSlice(NineSlice* slice) {
    // The field is set before the call, because HoldCollected reads both fields to decide whether
    // the holder is still needed.
    nineSlice = slice;
    HoldCollected(slice);
}

void CSprite::SetSequence(CManagedObject* q) {
    sequence = q;
    HoldCollected(q);
}

void CSprite::HoldCollected(CManagedObject* object) {
    // Clearing one of the two objects keeps the holder while the other is set: a null nine-slice
    // on a sprite with a sequence changes nothing here.
    if (!object) {
        if (nineSlice || sequence) return;
        if (nineSliceHolder) nineSliceHolder->Detach();
        nineSliceHolder = nullptr;
        return;
    }
    if (!nineSliceHolder) nineSliceHolder = new SpriteGCHolder(this);
    // The pointer is stored in the sprite, which the collector does not see, so it has to be told
    // that the holder now reaches this object.
    GC_WriteBarrier(nineSliceHolder, object);
}

// Drops both objects, since the one holder kept both alive. It does not call Detach, because the
// holder calls it while being freed.
void CSprite::ForgetNineSlice() {
    nineSliceHolder = nullptr;
    nineSlice = nullptr;
    sequence = nullptr;
}

bool NineSlice_ReadBlock(CSprite* sprite, const ChunkView& c, uint32_t at) {
    int32_t w[10];
    // All ten words are read before anything is allocated, so a damaged block leaves the sprite as
    // it was. The offset is added in 64 bits, so it cannot wrap near the end of the 32-bit range.
    for (uint32_t k = 0; k < 10; ++k) {
        uint32_t v = 0;
        if (!c.FileU32(at + 4ull * k, &v, "nine-slice block")) return false;
        w[k] = static_cast<int32_t>(v);
    }
    auto* slice = new NineSlice();
    slice->left = w[0];
    slice->top = w[1];
    slice->right = w[2];
    slice->bottom = w[3];
    slice->enabled = w[4] != 0;
    // The modes start at word 5, after the four slices and the enabled flag, and are stored
    // without a range check. These are direct writes, so the cache has to be marked dirty by hand.
    for (int32_t i = 0; i < kNineSliceModeCount; ++i) slice->tileModes[i] = w[5 + i];
    slice->cache.dirty = true;
    sprite->SetNineSlice(slice);
    return true;
}

// ---- The scaled box ----

namespace {

// Maps a frame coordinate onto the drawn axis of a nine-slice at that drawn size.
float MapAxis(float m, int32_t before, int32_t after, int32_t size, float drawn) {
    // The outer slices keep their size and the middle takes up the rest. With size 100, slices 10
    // and 20 and a drawn size of 200, first is 10 and middle is 170: 5 stays 5, 45 becomes 35 / 70
    // * 170 + 10 = 95, and 90 becomes 90 - 80 + 170 + 10 = 190.
    float first, middle;
    if (static_cast<float>(before) > drawn) {
        first = drawn;
        middle = 0;
    } else {
        first = static_cast<float>(before);
        // When both slices do not fit, the middle vanishes: drawn at 25 with slices 10 and 20,
        // middle is 0 and the far edge comes to 30, which the final minimum cuts to 25.
        middle = drawn < static_cast<float>(before + after) ? 0.0f : drawn - static_cast<float>(before + after);
    }
    float out;
    if (m <= static_cast<float>(before)) {
        out = m;
    } else if (m >= static_cast<float>(size - after)) {
        out = m - static_cast<float>(size - after) + middle + first;
    } else {
        // The slices may cover the whole frame: no middle to map through then.
        const int32_t span = size - after - before;
        out = span > 0 ? (m - static_cast<float>(before)) / static_cast<float>(span) * middle + first : first;
    }
    return std::min(out, drawn);
}

}  // namespace

// Works with the scales' absolute values relative to the origin, then mirrors the result for
// negative scales. Without an enabled nine-slice the box is simply scaled.
SpriteBox CSprite::GetNineSliceBBox(float xscale, float yscale, bool integerMode) const {
    const float ax = std::fabs(xscale), ay = std::fabs(yscale);
    const float e = integerMode ? 1.0f : 0.0f;
    SpriteBox b;
    const float ox = static_cast<float>(xorigin), oy = static_cast<float>(yorigin);
    if (nineSlice && nineSlice->enabled) {
        const NineSlice& n = *nineSlice;
        const float wd = static_cast<float>(width) * ax, hd = static_cast<float>(height) * ay;
        b.left = MapAxis(bboxLeft, n.left, n.right, width, wd) - ox * ax;
        // The stored right edge is inclusive, so 1 is added to map the outer side of that pixel;
        // the bottom is treated alike.
        b.right = MapAxis(bboxRight + 1, n.left, n.right, width, wd) - ox * ax;
        b.top = MapAxis(bboxTop, n.top, n.bottom, height, hd) - oy * ay;
        b.bottom = MapAxis(bboxBottom + 1, n.top, n.bottom, height, hd) - oy * ay;
    } else {
        b.left = (bboxLeft - ox) * ax;
        b.right = (bboxRight + 1 - ox) * ax;
        b.top = (bboxTop - oy) * ay;
        b.bottom = (bboxBottom + 1 - oy) * ay;
    }
    if (xscale < 0) {
        b.left = -b.left;
        b.right = -b.right;
    }
    if (yscale < 0) {
        b.top = -b.top;
        b.bottom = -b.bottom;
    }
    // Mirroring reverses the edges: a box from 0 to 31 with origin 0 and scale -2 gives 0 and -64,
    // which are swapped to -64 and 0.
    if (b.left > b.right) std::swap(b.left, b.right);
    if (b.top > b.bottom) std::swap(b.top, b.bottom);
    // Integer mode turns the outer edge back into an inclusive one, so -64 to 0 becomes -64 to -1.
    // It has to follow the swap, or the 1 would be taken from the wrong side of a mirrored box.
    b.right -= e;
    b.bottom -= e;
    return b;
}
