/*
 * Builds and keeps the tree of sequence tracks: sibling links, keyframe stores, modifiers and the
 * curves that came with a track. The constructor takes the next id and enters the track in a
 * shared id map. A link between tracks is stored as an id and resolved through that map, so a link
 * to a track that has left it reads as no link. Keys come from the end of the link chain, or from
 * the track's own store when it has no link. Free and ReleaseWeakRefs take the track out of the
 * map before the base class goes on; the destructor frees only plain memory.
 */
#include "Files/Sequence/Sequence_Track.h"

#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Property.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sound/Structs/AudioBusStruct.h"
#include "Files/Sound/Structs/AudioEffectStruct.h"
#include "Platform/MemoryManager.h"

int32_t TrackIdCounter = 0;

namespace {

// The map is made on first use and never destroyed, so tracks can still be looked up or taken out
// while static objects are torn down at exit.
PlatformHashMap<int32_t, SequenceTrack*>& IdMap() {
    static auto* map = new PlatformHashMap<int32_t, SequenceTrack*>(8);
    return *map;
}

// The data kind of a type's own store; 0 for the types without one.
int32_t StoreKindOf(int32_t type) {
    switch (type) {
    case TRACK_CLIP_MASK:
    case TRACK_CLIP_MASK_MASK:
    case TRACK_CLIP_MASK_SUBJECT:
    case TRACK_GROUP: return 0;
    default: return type;
    }
}

}  // namespace

// Accepts exactly the values SequenceTrackType names; 12, 15 and 16 are gaps inside the range and
// are refused.
bool SequenceTrackType_IsValid(int32_t type) { return (type >= 1 && type <= 11) || type == 13 || type == 14 || (type >= 17 && type <= 19); }

SequenceTrack* TrackIdMap_Find(int32_t id) {
    const int at = IdMap().Find(id);
    return at >= 0 ? IdMap().ValueAt(at) : nullptr;
}

void SequenceTrack_LinkFront(SequenceTrack*& first, SequenceTrack*& last, SequenceTrack* track, CManagedObject* owner) {
    // The two ends are null together or set together, so testing one is enough. Both branches
    // overwrite both links of the track, so links left from an earlier list do no harm.
    if (last == nullptr) {
        first = last = track;
        track->nextSibling = track->prevSibling = nullptr;
    } else {
        track->nextSibling = first;
        first->prevSibling = track;
        first = track;
        track->prevSibling = nullptr;
    }
    GC_WriteBarrier(owner, track);
}

SequenceTrack::SequenceTrack(int32_t trackType) : SequenceObject(OBJECT_KIND_TRACK), trackId(TrackIdCounter++), type(trackType) {
    IdMap().Insert(trackId, this);
    if (const int32_t kind = StoreKindOf(type); kind != 0) {
        keyframes = new SequenceKeyframeStore(kind);
        GC_WriteBarrier(this, keyframes);
    }
    SequenceTrack_InitStruct(this);
}

SequenceTrack::~SequenceTrack() {
    // Only the array is freed, as the curves in it belong to the collector. Modifiers are plain
    // heap objects owned by the track and are deleted one by one before their map.
    MemoryManager::Free(ownedCurves);
    if (modifiers != nullptr) {
        for (int i = 0; i < modifiers->Capacity(); ++i)
            if (modifiers->IsOccupied(i)) delete modifiers->ValueAt(i);
        delete modifiers;
    }
    MemoryManager::Free(name);
}

bool SequenceTrack::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    for (int32_t i = 0; i < ownedCurveCount; ++i)
        if (ownedCurves[i] != nullptr) GC_QueueForMark(ownedCurves[i], false);
    if (parentTrack != nullptr) GC_QueueForMark(parentTrack, false);
    for (SequenceTrack* t = firstChild; t != nullptr; t = t->nextSibling) GC_QueueForMark(t, false);
    if (nextSibling != nullptr) GC_QueueForMark(nextSibling, false);
    if (SequenceKeyframeStore* store = EffectiveKeyframeStore()) GC_QueueForMark(store, false);
    // For a linked track the effective store above is another track's, so its own store must be
    // queued as well or it could be collected while still pointed to.
    if (keyframes != nullptr) GC_QueueForMark(keyframes, false);
    if (SequenceTrack* linked = GetLinkedTrack()) GC_QueueForMark(linked, false);
    if (bus != nullptr) GC_QueueForMark(bus, false);
    if (effect != nullptr) GC_QueueForMark(effect, false);
    return true;
}

void SequenceTrack::LeaveTables() {
    for (int32_t i = 0; i < ownedCurveCount; ++i) AnimCurve_Free(ownedCurves[i]);
    const int at = IdMap().Find(trackId);
    // The entry is deleted only when it is this track's own; a second call finds no entry and
    // skips it.
    if (at >= 0 && IdMap().ValueAt(at) == this) IdMap().Delete(trackId);
}

void SequenceTrack::Free(bool keepMap) {
    LeaveTables();
    SequenceObject::Free(keepMap);
}

void SequenceTrack::ReleaseWeakRefs() {
    LeaveTables();
    SequenceObject::ReleaseWeakRefs();
}

void SequenceTrack::SetName(const char* text) {
    // Copied before the old name is freed, so the text passed in may be the current name itself.
    char* copy = SeqProperty_CopyString(text);
    MemoryManager::Free(name);
    name = copy;
}

void SequenceTrack::AddTrack(SequenceTrack* child) {
    if (child == nullptr) return;
    child->parentTrack = this;
    SequenceTrack_LinkFront(firstChild, lastChild, child, this);
}

void SequenceTrack::ReplaceChildOfType(SequenceTrack* newTrack, int32_t childType) {
    SequenceTrack* old = FirstChildOfType(childType);
    if (old == nullptr) return AddTrack(newTrack);
    // Without this return, putting a track in its own place would clear its links further down and
    // cut the list after it.
    if (old == newTrack) return;
    // The new track takes over both links before the neighbours are turned to it: A, old, C
    // becomes A, new, C. Where a neighbour is missing, the list's end is moved instead.
    newTrack->nextSibling = old->nextSibling;
    newTrack->prevSibling = old->prevSibling;
    if (old->prevSibling != nullptr) old->prevSibling->nextSibling = newTrack;
    else firstChild = newTrack;
    if (old->nextSibling != nullptr) old->nextSibling->prevSibling = newTrack;
    else lastChild = newTrack;
    old->nextSibling = old->prevSibling = nullptr;
    newTrack->parentTrack = this;
    GC_WriteBarrier(this, newTrack);
}

SequenceTrack* SequenceTrack::FirstChildOfType(int32_t childType) const {
    for (SequenceTrack* t = firstChild; t != nullptr; t = t->nextSibling)
        if (t->type == childType) return t;
    return nullptr;
}

SequenceTrack* SequenceTrack::FindChildBySubType(int32_t kind) const {
    for (SequenceTrack* t = firstChild; t != nullptr; t = t->nextSibling)
        if (t->subType == kind) return t;
    return nullptr;
}

void SequenceTrack::AddOwnedCurve(AnimationCurve* curve) {
    if (curve == nullptr) return;
    if (ownedCurveCount == ownedCurveCapacity) {
        // Capacity goes 1, 2, 4, 8, so a third curve grows the block from 2 to 4. When memory runs
        // out, array and counts stay as they were and the curve is not recorded.
        const int32_t grown = ownedCurveCapacity == 0 ? 1 : ownedCurveCapacity * 2;
        auto* block = static_cast<AnimationCurve**>(
            MemoryManager::ReAlloc(ownedCurves, sizeof(AnimationCurve*) * static_cast<size_t>(grown)));
        if (block == nullptr) return;
        ownedCurves = block;
        ownedCurveCapacity = grown;
    }
    ownedCurves[ownedCurveCount++] = curve;
    GC_WriteBarrier(this, curve);
}

AnimationCurve* SequenceTrack::FindOwnedCurve(int32_t curveIndex) const {
    // Matches the curve's index in the global table, not its position in this array.
    for (int32_t i = 0; i < ownedCurveCount; ++i)
        if (ownedCurves[i] != nullptr && ownedCurves[i]->index == curveIndex) return ownedCurves[i];
    return nullptr;
}

SequenceTrackModifier* SequenceTrack::FindModifier(int32_t kind) const {
    if (modifiers == nullptr) return nullptr;
    const int at = modifiers->Find(kind);
    return at >= 0 ? modifiers->ValueAt(at) : nullptr;
}

void SequenceTrack::SetModifier(SequenceTrackModifier* modifier) {
    if (modifier == nullptr) return;
    // The track owns the modifier from here on; one of the same kind is deleted first, so a kind
    // never stands twice.
    RemoveModifier(modifier->kind);
    if (modifiers == nullptr) modifiers = new PlatformHashMap<int32_t, SequenceTrackModifier*>(8);
    modifiers->Insert(modifier->kind, modifier);
}

void SequenceTrack::RemoveModifier(int32_t kind) {
    SequenceTrackModifier* old = FindModifier(kind);
    if (old == nullptr) return;
    // Out of the map before it is deleted, so the map never holds a dead pointer.
    modifiers->Delete(kind);
    delete old;
}

void SequenceTrack::SetVisible(bool visible) {
    // Being hidden is the presence of a modifier, so an unchanged state returns before anything is
    // allocated or deleted.
    if (visible == IsVisible()) return;
    if (visible) RemoveModifier(TRACK_MODIFIER_HIDDEN);
    else SetModifier(new SequenceTrackModifier(TRACK_MODIFIER_HIDDEN));
}

void SequenceTrack::SetEnabled(bool enabled) {
    if (enabled == IsEnabled()) return;
    if (enabled) RemoveModifier(TRACK_MODIFIER_DISABLED);
    else SetModifier(new SequenceTrackModifier(TRACK_MODIFIER_DISABLED));
}

SequenceTrack* SequenceTrack::GetLinkedTrack() const {
    // The cast relies on the linked kind being carried only by LinkedTrackModifier, whose
    // constructor sets it.
    const auto* link = static_cast<const LinkedTrackModifier*>(FindModifier(TRACK_MODIFIER_LINKED));
    return link != nullptr ? TrackIdMap_Find(link->linkedTrackId) : nullptr;
}

SequenceKeyframeStore* SequenceTrack::GetLinkedKeyframeStore(SequenceTrack* linked) {
    // A chain of links in damaged data may come back on itself: it is followed at most as many
    // steps as there are tracks, which a chain without a repeat never exceeds.
    const int limit = IdMap().Count();
    // Holds the last track that was not null: for A linked to B linked to C, it ends as C and C's
    // own store is returned.
    SequenceTrack* last = linked;
    for (int steps = 0; linked != nullptr && steps <= limit; ++steps) {
        last = linked;
        linked = linked->GetLinkedTrack();
    }
    return last != nullptr ? last->keyframes : nullptr;
}

SequenceKeyframeStore* SequenceTrack::EffectiveKeyframeStore() const {
    if (SequenceTrack* linked = GetLinkedTrack()) return GetLinkedKeyframeStore(linked);
    return keyframes;
}
