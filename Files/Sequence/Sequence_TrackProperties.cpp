// The struct faces of tracks, and the track lists of tracks and sequences as game code writes them.
#include <iterator>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_ParamKind.h"
#include "Files/Sequence/Sequence_Property.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sequence/Sequence_TrackList.h"
#include "Platform/MemoryManager.h"

namespace {

#define SEQ_ACCESSOR(name) \
    void name(CManagedObject* self, CManagedObject* other, RValue& result, int argc, RValue** args)

// The kind is checked before the cast, so an accessor called on null or on another sort of object
// gets null and does nothing.
SequenceTrack* AsTrack(CManagedObject* self) {
    return self != nullptr && self->kind == OBJECT_KIND_TRACK ? static_cast<SequenceTrack*>(self) : nullptr;
}

// A read-only or converted field: the getter's and setter's common prologue.
#define TRACK_GET(Name, read)                                                                 \
    SEQ_ACCESSOR(Get##Name) {                                                                 \
        (void)other;                                                                          \
        if (SequenceTrack* t = AsTrack(self); t != nullptr && SeqProperty_GetWhole(argc, args)) { \
            read;                                                                             \
        }                                                                                     \
    }
// WRITE is pasted into the body of the function with t and v in scope, so a return inside it
// leaves the whole setter, as the one for interpolation does.
#define TRACK_SET(Name, write)                                         \
    SEQ_ACCESSOR(Set##Name) {                                          \
        (void)other;                                                   \
        (void)result;                                                  \
        SequenceTrack* t = AsTrack(self);                              \
        if (t == nullptr || !SeqProperty_SetWhole(argc, args)) return; \
        const RValue* v = SeqProperty_Value(argc, args);               \
        write;                                                         \
    }

// Setting a name also derives subType from the stored copy, which keeps FindChildBySubType in step
// with the name; subType therefore has no setter of its own. The setter frees its text after
// SetName because SetName keeps a copy. Traits are written as a 32-bit integer by hand, so the
// result's earlier value is released first.
TRACK_GET(Type, SeqProperty_SetReal(result, t->type))
TRACK_GET(Name, SeqProperty_SetText(result, t->name))
TRACK_SET(Name, {
    char* text = SeqProperty_CopyText(v);
    t->SetName(text);
    MemoryManager::Free(text);
    t->subType = SequenceParamKind_FromName(t->name);
})
TRACK_GET(SubType, SeqProperty_SetReal(result, t->subType))
TRACK_GET(Traits, {
    RValue_Free(&result);
    result.v32 = t->traits;
    result.flags = 0;
    result.kind = VALUE_INT32;
})
TRACK_SET(Traits, t->traits = SeqProperty_ToInt(v))
TRACK_GET(Visible, SeqProperty_SetReal(result, t->IsVisible() ? 1 : 0))
TRACK_SET(Visible, t->SetVisible(RValue_ToBool(v)))
TRACK_GET(Enabled, SeqProperty_SetReal(result, t->IsEnabled() ? 1 : 0))
TRACK_SET(Enabled, t->SetEnabled(RValue_ToBool(v)))
TRACK_GET(Linked, SeqProperty_SetReal(result, t->GetLinkedTrack() != nullptr ? 1 : 0))
TRACK_GET(LinkedTrack, SeqProperty_SetObject(result, t->GetLinkedTrack()))
TRACK_GET(Interpolation, SeqProperty_SetReal(result, t->interpolation))
TRACK_SET(Interpolation, {
    const int32_t flag = SeqProperty_ToInt(v);
    if (flag < 0 || flag > 1) {
        // Only 0 and 1 are taken. A value such as 2 is logged and dropped, and the track keeps the
        // interpolation it had.
        MainLogConsole.Output("Trying to set interpolation property of track to out-of-bounds value %f\n", RValue_ToReal(v));
        return;
    }
    t->interpolation = flag;
})
TRACK_GET(Mask, SeqProperty_SetObject(result, t->FirstChildOfType(TRACK_CLIP_MASK_MASK)))
TRACK_GET(Subject, SeqProperty_SetObject(result, t->FirstChildOfType(TRACK_CLIP_MASK_SUBJECT)))

void SetPart(SequenceTrack* t, const RValue* v, int32_t partType, const char* message) {
    // Shared by the mask and subject setters. The part is checked in full before any link changes,
    // so a refused value leaves the present part where it is.
    auto* part = static_cast<SequenceTrack*>(SequenceObject_FromValue(v, OBJECT_KIND_TRACK));
    bool above = false;  // a track above the clip mask would close a circle
    // Starts at the track itself, so a track offered as its own part is caught too. With a null
    // part the loop does not run, and the test below refuses it.
    for (const SequenceTrack* up = t; up != nullptr && part != nullptr; up = up->parentTrack) above |= up == part;
    if (part == nullptr || part->type != partType || above) {
        ReportRuntimeError("%s", message);
        return;
    }
    // The new part takes the old one's position among the sub-tracks, or goes to the front when
    // there was none.
    t->ReplaceChildOfType(part, partType);
}
// Mask and subject are ordinary sub-tracks told apart by type, so they also show up in the
// "tracks" array; replacing that array can drop or swap them.
TRACK_SET(Mask, SetPart(t, v, TRACK_CLIP_MASK_MASK, "Attempting to set mask track to an invalid value"))
TRACK_SET(Subject, SetPart(t, v, TRACK_CLIP_MASK_SUBJECT, "Attempting to set subject track to an invalid value"))

SEQ_ACCESSOR(GetTracks) {
    (void)other;
    if (SequenceTrack* t = AsTrack(self)) TrackList_Read(result, t->firstChild, argc, args);
}
SEQ_ACCESSOR(SetTracks) {
    (void)other;
    (void)result;
    SequenceTrack* t = AsTrack(self);
    std::vector<SequenceTrack*> tracks;
    // The whole array is checked before the list is touched, so a refused one leaves the
    // sub-tracks as they were.
    if (t == nullptr || !TrackList_Written(argc, args, t, &tracks)) return;
    // Both ends must be cleared: a last track left in place would make AddTrack link the new
    // tracks in front of the old list.
    t->firstChild = t->lastChild = nullptr;
    // AddTrack links at the front, so the array is walked backwards: for A, B, C it adds C, then
    // B, then A, and the list reads A, B, C again.
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) t->AddTrack(*it);
}

SEQ_ACCESSOR(GetKeyframes) {
    (void)other;
    SequenceTrack* t = AsTrack(self);
    if (t == nullptr) return;
    // For a linked track this is the store at the end of the link chain, so game code sees the
    // keys that are really in use.
    SequenceKeyframeStore* store = t->EffectiveKeyframeStore();
    // A track without a store, such as a group with no link, answers -1 instead of an array.
    if (store == nullptr) return SeqProperty_SetReal(result, -1);
    const int32_t index = SeqProperty_Index(argc, args, 0);
    if (index == kSeqNoIndex)
        return SeqProperty_SetObjectArray(result, reinterpret_cast<CManagedObject* const*>(store->keys), store->count);
    // Also refuses every index on an empty store, where the count is 0.
    if (index < 0 || index >= store->count) {
        ReportRuntimeError("trying to access index %d from an array with %d elements", index, store->count);
        return;
    }
    SeqProperty_SetObject(result, store->keys[index]);
}
SEQ_ACCESSOR(SetKeyframes) {
    (void)other;
    (void)result;
    SequenceTrack* t = AsTrack(self);
    if (t == nullptr) return;
    if (SeqProperty_Index(argc, args, 1) != kSeqNoIndex) {
        ReportRuntimeError("Can't currently set an individual element of the keyframes property");
        return;
    }
    // Writing through a linked track changes the keys of the track at the end of its chain, and so
    // of every track linked to that one. Its own store stays untouched.
    SequenceKeyframeStore* store = t->EffectiveKeyframeStore();
    if (store == nullptr) {
        ReportRuntimeError("Track data is corrupted");
        return;
    }
    // The store's own member checks and orders the array.
    if (RValue* member = store->FindOrAddSlotByName("keyframes"))
        Property_Assign(member, SeqProperty_Value(argc, args), store, kSeqNoIndex);
}

// The ten members every track has, kept in one place so that the three tables below cannot drift
// apart. Where a null stands for the setter, this table offers no way to write the member: type,
// subType, linked and linkedTrack.
#define BASE_MEMBERS                                                                              \
    {"type", GetType, nullptr}, {"name", GetName, SetName}, {"subType", GetSubType, nullptr},     \
        {"traits", GetTraits, SetTraits}, {"tracks", GetTracks, SetTracks},                       \
        {"visible", GetVisible, SetVisible}, {"enabled", GetEnabled, SetEnabled},                 \
        {"linked", GetLinked, nullptr}, {"linkedTrack", GetLinkedTrack, nullptr},                 \
        {"keyframes", GetKeyframes, SetKeyframes}

const BuiltinStructMember kBaseMembers[] = {BASE_MEMBERS};
// Used for the three types that IsParamTrack accepts; a type added there needs its case in
// SequenceTrack_InitStruct to get this member.
const BuiltinStructMember kParamMembers[] = {BASE_MEMBERS, {"interpolation", GetInterpolation, SetInterpolation}};
const BuiltinStructMember kClipMaskMembers[] = {BASE_MEMBERS, {"mask", GetMask, SetMask}, {"subject", GetSubject, SetSubject}};

// One prototype slot for each struct name. Real, colour and audio-effect tracks share a member
// table but not a slot, as their names differ.
CManagedObject* s_basePrototype = nullptr;
CManagedObject* s_realPrototype = nullptr;
CManagedObject* s_colourPrototype = nullptr;
CManagedObject* s_effectPrototype = nullptr;
CManagedObject* s_clipMaskPrototype = nullptr;

}  // namespace

// Called at the end of the track's constructor, when the type is already set. The type is const,
// so the choice of struct made here holds for the track's life.
void SequenceTrack_InitStruct(SequenceTrack* track) {
    // Taken from the table itself, so the count passed on follows when a member is added.
    const auto param = static_cast<int>(std::size(kParamMembers));
    switch (track->type) {
    case TRACK_REAL:
        return InitBuiltinStruct(track, &s_realPrototype, "SequenceRealTrack", "SequenceRealTrackPrototype", kParamMembers, param);
    case TRACK_COLOUR:
        return InitBuiltinStruct(track, &s_colourPrototype, "SequenceColourTrack", "SequenceColourPrototype", kParamMembers, param);
    case TRACK_AUDIO_EFFECT:
        return InitBuiltinStruct(track, &s_effectPrototype, "SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype",
                                 kParamMembers, param);
    case TRACK_CLIP_MASK:
        return InitBuiltinStruct(track, &s_clipMaskPrototype, "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype",
                                 kClipMaskMembers, static_cast<int>(std::size(kClipMaskMembers)));
    // All other types land here, among them groups and the mask and subject parts, which have only
    // the base members.
    default:
        return InitBuiltinStruct(track, &s_basePrototype, "SequenceTrack", "SequenceTrackPrototype", kBaseMembers,
                                 static_cast<int>(std::size(kBaseMembers)));
    }
}
