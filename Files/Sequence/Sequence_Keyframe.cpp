/*
 * Holds a sequence's keys in three layers: a store has an array of keyframes, a keyframe a map
 * from channel number to data, and data the values themselves. The objects belong to the garbage
 * collector and are kept alive by the Mark methods, each queueing the layer below, while the
 * arrays, maps and strings are plain memory freed by the destructors. Changes travel the other
 * way: an edit calls MarkChanged, and Recompute gathers the changes of the children into their
 * parent.
 */
#include "Files/Sequence/Sequence_Keyframe.h"

#include "Files/Code/Values/Code_Error.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Platform/MemoryManager.h"

void Keyframe_InitStruct(SequenceKeyframe* keyframe);
void KeyframeData_InitStruct(SequenceKeyframeData* data);
void KeyframeStore_InitStruct(SequenceKeyframeStore* store);

// The gap from 8 to 12 matches KeyframeKind, which defines no codes there.
bool KeyframeKind_IsValid(int32_t code) { return (code >= 1 && code <= 7) || (code >= 13 && code <= 19); }

// ---- Data ----

SequenceKeyframeData::SequenceKeyframeData(int32_t kind) : SequenceObject(OBJECT_KIND_KEYFRAME_DATA), dataKind(kind) {
    KeyframeData_InitStruct(this);
}

// Only plain memory is freed here. The embedded curve is a collected object that Mark merely keeps
// alive, so it is not deleted.
SequenceKeyframeData::~SequenceKeyframeData() {
    MemoryManager::Free(text);
    MemoryManager::Free(pendingFunction);
    for (int32_t i = 0; i < eventCount && events != nullptr; ++i) MemoryManager::Free(events[i]);
    MemoryManager::Free(events);
}

AnimationCurve* SequenceKeyframeData::NamedCurve() const {
    // In data of the other kinds curveIndex is not in use, so it is not looked up.
    if (dataKind != KEYFRAME_REAL && dataKind != KEYFRAME_COLOUR && dataKind != KEYFRAME_AUDIO_EFFECT) return nullptr;
    return AnimCurve_Get(curveIndex);
}

bool SequenceKeyframeData::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    // The index names a sequence for this kind alone; elsewhere it may be a sprite or an object,
    // and looking it up as a sequence would keep the wrong thing alive.
    if (dataKind == KEYFRAME_SEQUENCE) {
        if (CManagedObject* s = reinterpret_cast<CManagedObject*>(Sequence_Get(index))) GC_QueueForMark(s, false);
    } else if (AnimationCurve* c = NamedCurve()) {
        GC_QueueForMark(c, false);
    }
    if (embeddedCurve != nullptr) GC_QueueForMark(embeddedCurve, false);
    return true;
}

// ---- Keyframes ----

SequenceKeyframe::SequenceKeyframe(int32_t kind)
    : SequenceObject(OBJECT_KIND_KEYFRAME), dataKind(kind), channels(new KeyframeChannelMap(1)) {
    Keyframe_InitStruct(this);
}

// Frees the map but not the data objects in it, which are the collector's.
SequenceKeyframe::~SequenceKeyframe() { delete channels; }

bool SequenceKeyframe::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    for (int i = 0; i < channels->Capacity(); ++i)
        if (channels->IsOccupied(i) && channels->ValueAt(i) != nullptr) GC_QueueForMark(channels->ValueAt(i), false);
    return true;
}

void SequenceKeyframe::Recompute() {
    for (int i = 0; i < channels->Capacity(); ++i) {
        if (!channels->IsOccupied(i)) continue;
        SequenceKeyframeData* data = channels->ValueAt(i);
        if (data == nullptr) continue;
        TakeChildChange(data);
        // A curve shapes the keyframe's values whether the table names it or the data holds it.
        TakeChildChange(data->NamedCurve());
        TakeChildChange(data->embeddedCurve);
    }
}

void SequenceKeyframe::TakeChannels(KeyframeChannelMap* map) {
    // Passing the keyframe's own map must do nothing, since the delete below would free the map
    // about to be kept. After any other call the keyframe owns the map and the caller must not
    // delete it.
    if (map == nullptr || map == channels) return;
    delete channels;
    channels = map;
    for (int i = 0; i < channels->Capacity(); ++i)
        if (channels->IsOccupied(i)) GC_WriteBarrier(this, channels->ValueAt(i));
}

SequenceKeyframeData* SequenceKeyframe::FirstChannel() const {
    for (int i = 0; i < channels->Capacity(); ++i)
        if (channels->IsOccupied(i)) return channels->ValueAt(i);
    return nullptr;
}

// ---- Stores ----

SequenceKeyframeStore::SequenceKeyframeStore(int32_t kind) : SequenceObject(OBJECT_KIND_TRACK_KINDS), dataKind(kind) {
    KeyframeStore_InitStruct(this);
}

SequenceKeyframeStore::~SequenceKeyframeStore() {
    MemoryManager::Free(keys);
    keys = nullptr;
    count = 0;
}

bool SequenceKeyframeStore::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    for (int32_t i = 0; i < count; ++i)
        if (keys[i] != nullptr) GC_QueueForMark(keys[i], false);
    return true;
}

void SequenceKeyframeStore::Recompute() {
    for (int32_t i = 0; i < count; ++i) TakeChildChange(keys[i]);
}

// Frames 0, 10 and 20 with a new key at 15 give position 2, and the key at 20 moves up to slot 3.
// On false the map has not been taken over and is still the caller's.
bool SequenceKeyframeStore::InsertKeyframe(float frame, float length, bool stretch, KeyframeChannelMap* map) {
    for (int32_t i = 0; i < count; ++i)
        if (keys[i] != nullptr && keys[i]->frame == frame) return false;
    if (count == capacity) {
        // Capacity runs 1, 2, 4, 8 when grown from empty.
        const int32_t grown = capacity == 0 ? 1 : capacity * 2;
        auto* block = static_cast<SequenceKeyframe**>(
            MemoryManager::ReAlloc(keys, sizeof(SequenceKeyframe*) * static_cast<size_t>(grown)));
        // The old array is replaced only after this check, so a failed allocation leaves the store
        // as it was.
        if (block == nullptr) return false;
        keys = block;
        capacity = grown;
    }
    int32_t at = count;
    for (int32_t i = 0; i < count; ++i) {
        if (keys[i] != nullptr && keys[i]->frame > frame) {
            at = i;
            break;
        }
    }
    // Runs from the end downwards so that no key is overwritten before it has been moved.
    for (int32_t i = count; i > at; --i) keys[i] = keys[i - 1];
    ++count;
    auto* keyframe = new SequenceKeyframe(dataKind);
    keyframe->frame = frame;
    keyframe->length = length;
    keyframe->stretch = stretch;
    keyframe->TakeChannels(map);
    keys[at] = keyframe;
    GC_WriteBarrier(this, keyframe);
    keyframe->MarkChanged();
    MarkChanged();
    return true;
}

// Keeps the order it is given, so the caller must sort by frame first. A count of 0 empties the
// store, and the next insertion then allocates anew.
void SequenceKeyframeStore::SetKeys(SequenceKeyframe* const* newKeys, int32_t newCount) {
    auto* block = newCount > 0 ? static_cast<SequenceKeyframe**>(
                                     Memory_AllocChecked(sizeof(SequenceKeyframe*) * static_cast<size_t>(newCount)))
                               : nullptr;
    if (newCount > 0 && block == nullptr) return;
    for (int32_t i = 0; i < newCount; ++i) {
        block[i] = newKeys[i];
        GC_WriteBarrier(this, newKeys[i]);
    }
    // Freed only after the copy, so newKeys may point into the current array.
    MemoryManager::Free(keys);
    keys = block;
    count = capacity = newCount;
    MarkChanged();
}

const char* KeyframeData_ClassName(int32_t dataKind) {
    switch (dataKind) {
    case KEYFRAME_GRAPHIC: return "SequenceGraphicKeyframeData";
    case KEYFRAME_AUDIO: return "SequenceAudioKeyframeData";
    case KEYFRAME_REAL: return "SequenceRealKeyframeData";
    case KEYFRAME_COLOUR: return "SequenceColourKeyframeData";
    case KEYFRAME_BOOL: return "SequenceBoolKeyframeData";
    case KEYFRAME_STRING: return "SequenceStringKeyframeData";
    case KEYFRAME_SEQUENCE: return "SequenceSequenceKeyframeData";
    case KEYFRAME_SPRITE_FRAMES: return "SequenceSpriteFramesKeyframeData";
    case KEYFRAME_INSTANCE: return "SequenceInstanceKeyframeData";
    case KEYFRAME_MESSAGE: return "SequenceMessageEventKeyframeData";
    case KEYFRAME_TEXT: return "SequenceTextKeyframeData";
    case KEYFRAME_PARTICLE: return "SequenceParticleKeyframeData";
    case KEYFRAME_AUDIO_EFFECT: return "SequenceAudioEffectKeyframeData";
    // Kinds without a case of their own, KEYFRAME_MOMENT among them, get the general name.
    default: return "SequenceKeyframeData";
    }
}
