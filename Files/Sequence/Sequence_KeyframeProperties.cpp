// The struct faces of keyframe stores and keyframes.
#include <algorithm>
#include <iterator>
#include <vector>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Property.h"

void Keyframe_InitStruct(SequenceKeyframe* keyframe);
void KeyframeStore_InitStruct(SequenceKeyframeStore* store);

namespace {

// The shared signature of the getters and setters below. Getters answer through result; setters
// leave it alone.
#define SEQ_ACCESSOR(name) \
    void name(CManagedObject* self, CManagedObject* other, RValue& result, int argc, RValue** args)

// Checks the kind before casting, so an accessor reached through some other object gets null and
// does nothing.
SequenceKeyframe* AsKeyframe(CManagedObject* self) {
    return self != nullptr && self->kind == OBJECT_KIND_KEYFRAME ? static_cast<SequenceKeyframe*>(self) : nullptr;
}

// ---- Store ----

SEQ_ACCESSOR(GetStoreKeyframes) {
    (void)other;
    auto* store = self != nullptr && self->kind == OBJECT_KIND_TRACK_KINDS ? static_cast<SequenceKeyframeStore*>(self)
                                                                          : nullptr;
    if (store == nullptr) return;
    const int32_t index = SeqProperty_Index(argc, args, 0);
    // Without an index the whole list is returned as an array; with one, just that keyframe.
    if (index == kSeqNoIndex)
        return SeqProperty_SetObjectArray(result, reinterpret_cast<CManagedObject* const*>(store->keys), store->count);
    // A store of 3 keys accepts 0 to 2. Anything else reports an error and leaves result unset.
    if (index < 0 || index >= store->count) {
        ReportRuntimeError("trying to access index %d from an array with %d elements", index, store->count);
        return;
    }
    SeqProperty_SetObject(result, store->keys[index]);
}

SEQ_ACCESSOR(SetStoreKeyframes) {
    (void)other;
    (void)result;
    auto* store = self != nullptr && self->kind == OBJECT_KIND_TRACK_KINDS ? static_cast<SequenceKeyframeStore*>(self)
                                                                          : nullptr;
    if (store == nullptr) return;
    // The keys can only be replaced as a whole, which lets the code below check and sort them
    // together.
    if (SeqProperty_Index(argc, args, 1) != kSeqNoIndex) {
        ReportRuntimeError("Can't currently set an individual element of the keyframes property");
        return;
    }
    const RValue* value = SeqProperty_Value(argc, args);
    // A value that is not an array is ignored without an error and the store keeps its keys.
    if ((value->kind & RVALUE_KIND_MASK) != VALUE_ARRAY) return;
    const RefArray* array = value->arr;
    // An array value with no array behind it counts as empty, and like an empty array it clears
    // the store.
    const int32_t length = array != nullptr ? array->length : 0;
    // Keys are collected here first, so one bad entry ends the call before the store has been
    // touched.
    std::vector<SequenceKeyframe*> keys;
    for (int32_t i = 0; i < length; ++i) {
        SequenceKeyframe* k = array->items != nullptr ? AsKeyframe(SequenceObject_FromValue(&array->items[i], OBJECT_KIND_KEYFRAME))
                                                      : nullptr;
        if (k == nullptr) {
            ReportRuntimeError("Invalid value found in keyframe array passed to keyframes property");
            return;
        }
        keys.push_back(k);
    }
    // Every search over a store bisects by frame: the keys are kept in frame order, whatever
    // order game code handed them in.
    std::stable_sort(keys.begin(), keys.end(), [](const SequenceKeyframe* a, const SequenceKeyframe* b) {
        // Keys handed in at frames 20, 0 and 10 are stored as 0, 10, 20. Keys with equal frames
        // are all kept, in the order given, whereas InsertKeyframe refuses a second key at the
        // same frame.
        return a->frame < b->frame;
    });
    store->SetKeys(keys.data(), static_cast<int32_t>(keys.size()));
}

// ---- Keyframe ----

SEQ_ACCESSOR(GetFrame) {
    (void)other;
    if (SequenceKeyframe* k = AsKeyframe(self); k != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetReal(result, k->frame);
}
SEQ_ACCESSOR(SetFrame) {
    (void)other;
    (void)result;
    if (SequenceKeyframe* k = AsKeyframe(self); k != nullptr && SeqProperty_SetWhole(argc, args)) {
        k->frame = SeqProperty_ToFloat(SeqProperty_Value(argc, args));
        // Flags the keyframe itself; a store holding it picks the change up when its Recompute
        // goes through its keys. The setters below rely on the same step.
        k->MarkChanged();
    }
}
SEQ_ACCESSOR(GetLength) {
    (void)other;
    if (SequenceKeyframe* k = AsKeyframe(self); k != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetReal(result, k->length);
}
SEQ_ACCESSOR(SetLength) {
    (void)other;
    (void)result;
    if (SequenceKeyframe* k = AsKeyframe(self); k != nullptr && SeqProperty_SetWhole(argc, args)) {
        k->length = SeqProperty_ToFloat(SeqProperty_Value(argc, args));
        k->MarkChanged();
    }
}
SEQ_ACCESSOR(GetStretch) {
    (void)other;
    // Flags are handed to game code as the reals 1 and 0.
    if (SequenceKeyframe* k = AsKeyframe(self); k != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetReal(result, k->stretch ? 1.0 : 0.0);
}
SEQ_ACCESSOR(SetStretch) {
    (void)other;
    (void)result;
    if (SequenceKeyframe* k = AsKeyframe(self); k != nullptr && SeqProperty_SetWhole(argc, args)) {
        // Goes through the general conversion to bool, so game code may pass values other than the
        // 1 or 0 that the getter returns.
        k->stretch = RValue_ToBool(SeqProperty_Value(argc, args));
        k->MarkChanged();
    }
}
SEQ_ACCESSOR(GetDisabled) {
    (void)other;
    if (SequenceKeyframe* k = AsKeyframe(self); k != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetReal(result, k->disabled ? 1.0 : 0.0);
}
SEQ_ACCESSOR(SetDisabled) {
    (void)other;
    (void)result;
    if (SequenceKeyframe* k = AsKeyframe(self); k != nullptr && SeqProperty_SetWhole(argc, args)) {
        k->disabled = RValue_ToBool(SeqProperty_Value(argc, args));
        k->MarkChanged();
    }
}

// The keyframe's data in ascending channel order.
std::vector<CManagedObject*> ChannelsInOrder(const SequenceKeyframe* k) {
    // The map yields its entries in slot order, which says nothing about channel numbers, so they
    // are copied out and sorted to give game code a steady order.
    std::vector<SequenceKeyframeData*> data;
    for (int i = 0; i < k->channels->Capacity(); ++i)
        if (k->channels->IsOccupied(i)) data.push_back(k->channels->ValueAt(i));
    std::stable_sort(data.begin(), data.end(),
                     [](const SequenceKeyframeData* a, const SequenceKeyframeData* b) { return a->channel < b->channel; });
    return std::vector<CManagedObject*>(data.begin(), data.end());
}

SEQ_ACCESSOR(GetChannels) {
    (void)other;
    SequenceKeyframe* k = AsKeyframe(self);
    if (k == nullptr) return;
    const std::vector<CManagedObject*> data = ChannelsInOrder(k);
    const int32_t index = SeqProperty_Index(argc, args, 0);
    const auto n = static_cast<int32_t>(data.size());
    // The index counts positions in the sorted list, not channel numbers: with channels 0, 2 and
    // 4, index 1 is channel 2.
    if (index == kSeqNoIndex) return SeqProperty_SetObjectArray(result, data.data(), n);
    if (index < 0 || index >= n) {
        ReportRuntimeError("trying to access index %d from an array with %d elements", index, n);
        return;
    }
    SeqProperty_SetObject(result, data[static_cast<size_t>(index)]);
}

SEQ_ACCESSOR(SetChannels) {
    (void)other;
    (void)result;
    SequenceKeyframe* k = AsKeyframe(self);
    if (k == nullptr) return;
    if (SeqProperty_Index(argc, args, 1) != kSeqNoIndex) {
        ReportRuntimeError("Can't currently set an individual element of the channels property");
        return;
    }
    const RValue* value = SeqProperty_Value(argc, args);
    // Unlike the keyframes setter, a missing array is ignored here. An array of length 0 does go
    // through and leaves the keyframe with an empty map.
    if ((value->kind & RVALUE_KIND_MASK) != VALUE_ARRAY || value->arr == nullptr) return;
    const RefArray* array = value->arr;
    if (array->length > 0 && array->items == nullptr) {
        ReportRuntimeError("Invalid array passed to channels property");
        return;
    }
    // Every entry is checked before the map is made, so the early returns have nothing to free and
    // the keyframe keeps its old channels.
    std::vector<SequenceKeyframeData*> data;
    for (int32_t i = 0; i < array->length; ++i) {
        auto* d = static_cast<SequenceKeyframeData*>(SequenceObject_FromValue(&array->items[i], OBJECT_KIND_KEYFRAME_DATA));
        if (d == nullptr) {
            ReportRuntimeError("Entry %d in array passed to channels property is not an keyframe channel", i);
            return;
        }
        data.push_back(d);
    }
    auto* map = new KeyframeChannelMap(1);
    // The key is the channel number stored in the data itself; the position in the array plays no
    // part.
    for (SequenceKeyframeData* d : data) map->Insert(d->channel, d);
    // Deletes the old map and hands the new one to the keyframe, so it is not freed here.
    k->TakeChannels(map);
    // TakeChannels does not flag a change by itself, so it is done here, as InsertKeyframe does
    // after its own call.
    k->MarkChanged();
}

// Each row ties the name game code uses to its getter and setter. A new property needs a row here;
// the count is taken from the table.
const BuiltinStructMember kKeyframeMembers[] = {
    {"frame", GetFrame, SetFrame},          {"length", GetLength, SetLength},
    {"stretch", GetStretch, SetStretch},    {"disabled", GetDisabled, SetDisabled},
    {"channels", GetChannels, SetChannels},
};
// One for all keyframes: every Keyframe_InitStruct call passes the address of this same pointer.
CManagedObject* s_keyframePrototype = nullptr;

}  // namespace

// Called from the store's constructor. The keyframes accessor is set on each store itself, whereas
// keyframes get their members through a prototype.
void KeyframeStore_InitStruct(SequenceKeyframeStore* store) {
    RValue self;
    // Struct_SetRootPrototype works on a value, not on an object pointer, so the store is wrapped
    // in one for the call.
    self.obj = store;
    self.flags = 0;
    self.kind = VALUE_OBJECT;
    Struct_SetRootPrototype(&self);
    store->SetClassName("SequenceKeyframeStore");
    Struct_SetObject(store, "keyframes", CreatePropertyAccessor(store, GetStoreKeyframes, SetStoreKeyframes), 0);
}

// Called from the keyframe's constructor, by which time the channel map already exists.
void Keyframe_InitStruct(SequenceKeyframe* keyframe) {
    InitBuiltinStruct(keyframe, &s_keyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype", kKeyframeMembers,
                      static_cast<int>(std::size(kKeyframeMembers)));
}

