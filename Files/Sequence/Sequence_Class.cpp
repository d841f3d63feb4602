/*
 * Gives the native sequence object its struct face and ties its lifetime to the collector and the
 * sequence table. The constructor makes the two keyframe stores and then calls
 * Sequence_InitStruct, which attaches the accessors listed in kMembers and the event members. An
 * accessor checks the object's kind, and the setters convert the value and then store it, with
 * loop mode and speed type refused outside their range and length and volume held at zero or
 * above. Tracks form a linked list through firstTrack and nextSibling, which Mark follows to keep
 * them alive.
 */
#include "Files/Sequence/Sequence_Class.h"

#include <iterator>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Property.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sequence/Sequence_TrackList.h"
#include "Platform/MemoryManager.h"

// The first seven names stand in the order of the SequenceEvent numbers. Sequence_InitStruct walks
// the whole list, so a name added here becomes a member of each sequence initialised afterwards.
const char* const kSequenceEventMembers[8] = {"event_create",     "event_destroy",     "event_clean_up",
                                              "event_step",       "event_step_begin",  "event_step_end",
                                              "event_async_system", "event_broadcast_message"};

Sequence::Sequence() : SequenceObject(OBJECT_KIND_SEQUENCE) {
    // Each store is followed by a write barrier, which tells the collector that this object now
    // refers to it.
    messageEventKeyframes = new SequenceKeyframeStore(KEYFRAME_MESSAGE);
    GC_WriteBarrier(this, messageEventKeyframes);
    momentKeyframes = new SequenceKeyframeStore(KEYFRAME_MOMENT);
    GC_WriteBarrier(this, momentKeyframes);
    Sequence_InitStruct(this);
}

Sequence::~Sequence() { MemoryManager::Free(name); }

bool Sequence::Mark(uint32_t* liveBits, int liveBitCount) {
    // When the base class returns false, nothing this sequence refers to is queued in this call.
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    if (messageEventKeyframes != nullptr) GC_QueueForMark(messageEventKeyframes, false);
    if (momentKeyframes != nullptr) GC_QueueForMark(momentKeyframes, false);
    // Only the top-level tracks are queued here; their children are not visited by this loop.
    for (SequenceTrack* t = firstTrack; t != nullptr; t = t->nextSibling) GC_QueueForMark(t, false);
    return true;
}

void Sequence::Free(bool keepMap) {
    // The sequence has to be taken out while its fields are still intact, so this comes before the
    // base class's own release.
    Sequence_Free(this);
    SequenceObject::Free(keepMap);
}

void Sequence::ReleaseWeakRefs() {
    // Sequence_Free is called from Free as well; if both run for one sequence, the second call
    // meets one that has already been taken out.
    Sequence_Free(this);
    SequenceObject::ReleaseWeakRefs();
}

void Sequence::AddTrack(SequenceTrack* track) {
    // A null track is ignored. Since linking is at the front, adding A and then B gives the list
    // B, A.
    if (track != nullptr) SequenceTrack_LinkFront(firstTrack, lastTrack, track, this);
}

void Sequence::SetName(const char* text) {
    // The copy is made before the old name is freed, so text may point into the present name. The
    // sequence owns the copy, and its destructor frees it.
    char* copy = SeqProperty_CopyString(text);
    MemoryManager::Free(name);
    name = copy;
}

namespace {

// The one signature that getters and setters share, so that both fit the rows of kMembers.
#define SEQ_ACCESSOR(name) \
    void name(CManagedObject* self, CManagedObject* other, RValue& result, int argc, RValue** args)

Sequence* AsSequence(CManagedObject* self) {
    // An object of another kind gives null, and the accessors then return without touching the
    // result or a field.
    return self != nullptr && self->kind == OBJECT_KIND_SEQUENCE ? static_cast<Sequence*>(self) : nullptr;
}

// A getter and setter pair of a plain field: GET reads it as a real, SET stores the value.
#define SEQ_FIELD(Name, read, write)                                                           \
    SEQ_ACCESSOR(Get##Name) {                                                                  \
        (void)other;                                                                           \
        if (Sequence* s = AsSequence(self); s != nullptr && SeqProperty_GetWhole(argc, args)) { \
            read;                                                                              \
        }                                                                                      \
    }                                                                                          \
    SEQ_ACCESSOR(Set##Name) {                                                                  \
        (void)other;                                                                           \
        (void)result;                                                                          \
        Sequence* s = AsSequence(self);                                                        \
        if (s == nullptr || !SeqProperty_SetWhole(argc, args)) return;                         \
        const RValue* v = SeqProperty_Value(argc, args);                                       \
        write;                                                                                 \
    }

// The last argument of SEQ_FIELD is pasted into the setter's body: s and v are the setter's
// locals, and a return inside it leaves the setter with the field unchanged.
SEQ_FIELD(Name, SeqProperty_SetText(result, s->name), {
    char* text = SeqProperty_CopyText(v);
    MemoryManager::Free(s->name);
    s->name = text;
})
SEQ_FIELD(Loopmode, SeqProperty_SetReal(result, s->loopmode), {
    const int32_t mode = SeqProperty_ToInt(v);
    if (mode < 0 || mode > 2) {
        // The message shows the value as it was passed, not the integer it was converted to for
        // the test.
        MainLogConsole.Output("Trying to set loopmode property of sequence to out-of-bounds value %f\n", RValue_ToReal(v));
        return;
    }
    s->loopmode = mode;
})
SEQ_FIELD(PlaybackSpeed, SeqProperty_SetReal(result, s->playbackSpeed), s->playbackSpeed = SeqProperty_ToFloat(v))
SEQ_FIELD(PlaybackSpeedType, SeqProperty_SetReal(result, s->playbackSpeedType), {
    const int32_t type = SeqProperty_ToInt(v);
    if (type < 0 || type > 1) {
        MainLogConsole.Output("Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
                              RValue_ToReal(v));
        // As with the loop mode, a refused value is logged and the old setting stays in force; no
        // runtime error is raised.
        return;
    }
    s->playbackSpeedType = type;
})
SEQ_FIELD(Length, SeqProperty_SetReal(result, s->length), {
    const float length = SeqProperty_ToFloat(v);
    s->length = length < 0 ? 0 : length;
})
SEQ_FIELD(XOrigin, SeqProperty_SetReal(result, s->xorigin), s->xorigin = SeqProperty_ToFloat(v))
SEQ_FIELD(YOrigin, SeqProperty_SetReal(result, s->yorigin), s->yorigin = SeqProperty_ToFloat(v))
SEQ_FIELD(Volume, SeqProperty_SetReal(result, s->volume), {
    const float volume = SeqProperty_ToFloat(v);
    s->volume = volume > 0 ? volume : 0;
})

// The keyframes of a sequence's own stores, read whole.
void ReadStore(RValue& result, const SequenceKeyframeStore* store) {
    // A missing store reads as -1 instead of an array, so a reader has to be ready for either.
    if (store == nullptr) return SeqProperty_SetReal(result, -1);
    SeqProperty_SetObjectArray(result, reinterpret_cast<CManagedObject* const*>(store->keys), store->count);
}

// Writes go through the store's own member, which checks the array.
void WriteStore(SequenceKeyframeStore* store, int argc, RValue** args) {
    // Anything but kSeqNoIndex means that a single element was addressed, which is refused before
    // the store is looked at.
    if (SeqProperty_Index(argc, args, 1) != kSeqNoIndex) {
        ReportRuntimeError("Can't currently set an individual element of the keyframes property");
        return;
    }
    if (store == nullptr) {
        ReportRuntimeError("Sequence data is corrupted");
        return;
    }
    // The assignment goes to the store's own "keyframes" slot with the store as owner, so it is
    // handled as a write to the whole property.
    RValue* member = store->FindOrAddSlotByName("keyframes");
    if (member != nullptr) Property_Assign(member, SeqProperty_Value(argc, args), store, kSeqNoIndex);
}

// WriteStore takes the value from the arguments itself; the cast to void only keeps the macro's
// unused v quiet.
SEQ_FIELD(MessageEventKeyframes, ReadStore(result, s->messageEventKeyframes), WriteStore(s->messageEventKeyframes, argc, args); (void)v)
SEQ_FIELD(MomentKeyframes, ReadStore(result, s->momentKeyframes), WriteStore(s->momentKeyframes, argc, args); (void)v)

SEQ_ACCESSOR(GetTracks) {
    (void)other;
    if (Sequence* s = AsSequence(self)) TrackList_Read(result, s->firstTrack, argc, args);
}
SEQ_ACCESSOR(SetTracks) {
    (void)other;
    (void)result;
    Sequence* s = AsSequence(self);
    std::vector<SequenceTrack*> tracks;
    // The new tracks are gathered in full first. If that fails, the sequence keeps its present
    // list.
    if (s == nullptr || !TrackList_Written(argc, args, nullptr, &tracks)) return;
    s->firstTrack = s->lastTrack = nullptr;
    // AddTrack links at the front, so the vector is walked backwards to keep its order: for A, B,
    // C it adds C, then B, then A, and the list reads A, B, C.
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) s->AddTrack(*it);
}

// Each row pairs the name used by game code with its getter and setter. A new property needs a row
// here; the count passed on follows from the array's size.
const BuiltinStructMember kMembers[] = {
    {"name", GetName, SetName},
    {"loopmode", GetLoopmode, SetLoopmode},
    {"playbackSpeed", GetPlaybackSpeed, SetPlaybackSpeed},
    {"playbackSpeedType", GetPlaybackSpeedType, SetPlaybackSpeedType},
    {"length", GetLength, SetLength},
    {"xorigin", GetXOrigin, SetXOrigin},
    {"yorigin", GetYOrigin, SetYOrigin},
    {"volume", GetVolume, SetVolume},
    {"messageEventKeyframes", GetMessageEventKeyframes, SetMessageEventKeyframes},
    {"momentKeyframes", GetMomentKeyframes, SetMomentKeyframes},
    {"tracks", GetTracks, SetTracks},
};
// Passed by address on each initialisation, so that all sequences share one prototype.
CManagedObject* s_prototype = nullptr;

}  // namespace

void Sequence_InitStruct(Sequence* sequence) {
    InitBuiltinStruct(sequence, &s_prototype, "Sequence", "SequencePrototype", kMembers,
                      static_cast<int>(std::size(kMembers)));
    // The events are ordinary members stored on the sequence itself, not accessor pairs, and -1
    // stands for no function.
    for (const char* member : kSequenceEventMembers) Struct_SetReal(sequence, member, -1);
}
