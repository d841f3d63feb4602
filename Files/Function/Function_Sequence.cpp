/*
 * Gives game code the functions that create, find, destroy and inspect sequences, and that build
 * their tracks, keys and key data. Each built-in first sets its result to -1, so a call that stops
 * at a check returns -1. Arg_GetSequence is the shared way from an argument to a sequence and
 * accepts a struct, a name or a number. The struct constructors share ConstructorType and then
 * check the type before anything is allocated. F_SequenceGetObjects relies on the recursive
 * CollectObjects for its list.
 */
#include "Files/Function/Function_Sequence.h"

#include <algorithm>
#include <vector>

#include "Files/Code/Values/Code_Array.h"

#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_ResourceArgs.h"
#include "Files/Object/Object_Class.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalPath.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_InstanceTrack.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"

namespace {

constexpr int32_t REFTYPE_SEQUENCE = REFTYPE_ASSET_BASE | ASSET_SEQUENCE;

// The mask drops extra kind bits. The object pointer may still be null, so callers test it
// separately.
bool IsObject(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT; }

FUNCTION_BUILTIN(F_SequenceCreate) {
    Result_SetReal(result, -1);
    Sequence* s = Sequence_New();
    if (s == nullptr) return ReportRuntimeError("sequence_create() - could not create new sequence");
    Result_SetObject(result, s);
}

// Keys of an object place another object's instance, or an instance game code already has; what
// the sequence had made for them goes, what game code handed in before is only let go.
FUNCTION_BUILTIN(F_SequenceInstanceOverrideObject) {
    // No later line replaces this value, so the call returns -1 on success as well.
    Result_SetReal(result, -1);
    if (argc != 3) return ReportRuntimeError("sequence_instance_override_object() - wrong number of arguments");
    // Each step passes null on to the next: not an object, an object of another kind, or an
    // instance with no sequence all end in the single report below.
    CManagedObject* o = IsObject(args[0]) ? args[0].obj : nullptr;
    auto* i = o != nullptr && o->kind == OBJECT_KIND_SEQUENCE_INSTANCE ? static_cast<SequenceInstance*>(o) : nullptr;
    Sequence* s = i != nullptr ? i->PlayedSequence() : nullptr;
    if (s == nullptr) return ReportRuntimeError("sequence_instance_override_object() - specified sequence instance is not valid");
    const auto object = static_cast<int32_t>(Arg_GetRef(argc, args, 1, REFTYPE_OBJECT, false));
    // The value -3 skips the range check and is passed on as it is; other numbers must name an
    // existing object slot.
    if (object != -3 && (object < 0 || object >= Object_Count()))
        return ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                                  "sequence_instance_override_object", 2, "object", object, Object_Count());
    const int32_t replacement = Arg_GetInt32(argc, args, 2);
    // The scope is opened on the played sequence and stays open while CreateInstances walks its
    // tracks.
    SeqEvalPathScope scope(s);
    SequenceInstance_CreateInstances(i, s->firstTrack, object, replacement, -1);
}

FUNCTION_BUILTIN(F_SequenceDestroy) {
    Result_SetReal(result, -1);
    // A wrong count is reported, but if the report returns and there is at least one argument, the
    // call goes on with the first. Without arguments there is nothing to read and it has to stop.
    if (argc != 1) {
        ReportRuntimeError("sequence_destroy() - requires a sequence ID or object");
        if (argc < 1) return;
    }
    Sequence* s = Arg_GetSequence(argc, args, 0);
    if (s == nullptr) return ReportRuntimeError("sequence_destroy() - specified sequence not valid");
    // Sequences loaded with the game's data are refused, so this frees just those made at run
    // time.
    if (s->loadedFromData) return ReportRuntimeError("sequence_destroy() - can't delete a sequence created in the IDE");
    Sequence_Free(s);
}

FUNCTION_BUILTIN(F_SequenceGet) {
    Result_SetReal(result, -1);
    if (argc != 1) {
        ReportRuntimeError("sequence_get() - requires a sequence ID");
        if (argc < 1) return;
    }
    Sequence* s = Arg_GetSequence(argc, args, 0);
    if (s == nullptr) return ReportRuntimeError("sequence_get() - specified sequence not valid");
    // Whatever form the argument had, the result is the sequence struct itself, so a number or a
    // name can be turned into a struct this way.
    Result_SetObject(result, s);
}

FUNCTION_BUILTIN(F_SequenceExists) {
    Result_SetReal(result, -1);
    if (argc != 1) return ReportRuntimeError("sequence_exists() - requires a sequence ID or struct");
    // A struct counts as existing when it is a sequence and the sequence table still holds it. Any
    // other struct, or a null one, gives 0 and not an error.
    if (IsObject(args[0])) {
        const CManagedObject* o = args[0].obj;
        const bool live =
            o != nullptr && o->kind == OBJECT_KIND_SEQUENCE && Sequence_TableContains(static_cast<const Sequence*>(o));
        return Result_SetReal(result, live ? 1 : 0);
    }
    // Anything that is not a struct is treated as an asset number or reference.
    Result_SetReal(result, Sequence_Exists(Arg_GetExistsIndex(argc, args, 0, REFTYPE_SEQUENCE)) ? 1 : 0);
}

// The type argument of the struct constructors; false (after the report) on a wrong count when
// errors stop the built-in.
bool ConstructorType(int32_t argc, RValue* args, const char* countMessage, int32_t* type) {
    // When the report returns and an argument is present, the type is still read from the first
    // one and the constructor carries on. On false, type is not written.
    if (argc != 1) {
        ReportRuntimeError("%s", countMessage);
        if (argc < 1) return false;
    }
    *type = Arg_GetInt32(argc, args, 0);
    return true;
}

// The data kinds that game code can make keys and data of.
bool KeyframeTypeSupported(int32_t type) { return KeyframeKind_IsValid(type) && type != KEYFRAME_AUDIO_EFFECT; }

FUNCTION_BUILTIN(F_SequenceKeyframeNew) {
    Result_SetReal(result, -1);
    int32_t type = 0;
    if (!ConstructorType(argc, args, "sequencekeyframe_new() - requires a type parameter", &type)) return;
    // Checked before the allocation, so an unknown kind or KEYFRAME_AUDIO_EFFECT creates nothing
    // and leaves -1.
    if (!KeyframeTypeSupported(type)) return ReportRuntimeError("Unsupported keyframe type");
    Result_SetObject(result, new SequenceKeyframe(type));
}

// Takes the same kinds as F_SequenceKeyframeNew, but makes the data held by a key and not the key
// itself.
FUNCTION_BUILTIN(F_SequenceKeyframeDataNew) {
    Result_SetReal(result, -1);
    int32_t type = 0;
    if (!ConstructorType(argc, args, "sequencekeyframedata_new() - requires a type parameter", &type)) return;
    if (!KeyframeTypeSupported(type)) return ReportRuntimeError("Unsupported keyframe type");
    Result_SetObject(result, new SequenceKeyframeData(type));
}

// An empty store for keys of one kind.
FUNCTION_BUILTIN(F_SequenceKeyframeStoreNew) {
    Result_SetReal(result, -1);
    int32_t type = 0;
    if (!ConstructorType(argc, args, "sequencekeyframestore_new() - requires a type parameter", &type)) return;
    if (!KeyframeTypeSupported(type)) return ReportRuntimeError("Unsupported keyframe store type");
    Result_SetObject(result, new SequenceKeyframeStore(type));
}

FUNCTION_BUILTIN(F_SequenceTrackNew) {
    Result_SetReal(result, -1);
    int32_t type = 0;
    if (!ConstructorType(argc, args, "sequencetrack_new() - requires a type parameter", &type)) return;
    // Track types are a separate numbering from keyframe kinds and have their own check.
    if (!SequenceTrackType_IsValid(type)) return ReportRuntimeError("Unsupported track type");
    Result_SetObject(result, new SequenceTrack(type));
}

// The objects the instance tracks of a track list create, each once in order of first
// appearance, through nested sequences too. A sequence met again on the way (one that nests
// itself, directly or not) is not walked twice.
void CollectObjects(SequenceTrack* first, std::vector<int32_t>& objects, std::vector<const Sequence*>& walked) {
    // Siblings are walked by this loop and children by the recursion at its end, so a track's own
    // objects come before those of its children.
    for (SequenceTrack* t = first; t != nullptr; t = t->nextSibling) {
        SequenceKeyframeStore* store = t->keyframes;
        // Other track types add nothing themselves, but their children are still visited below.
        if (store != nullptr && (t->type == TRACK_INSTANCE || t->type == TRACK_SEQUENCE)) {
            for (int32_t k = 0; k < store->count; ++k) {
                const KeyframeChannelMap* map = store->keys[k]->channels;
                for (int i = 0; i < map->Capacity(); ++i) {
                    // The channel map is scanned slot by slot over its whole capacity, so free
                    // slots and slots without data are skipped. Within one key, the order of
                    // appearance is therefore the slot order.
                    if (!map->IsOccupied(i) || map->ValueAt(i) == nullptr) continue;
                    // The meaning of the index depends on the track: an object for an instance
                    // track, a sequence for a sequence track.
                    const int32_t index = map->ValueAt(i)->index;
                    if (t->type == TRACK_INSTANCE) {
                        // An index of -1 is left out. The linear search keeps the order of first
                        // appearance, which sorting would lose.
                        if (index != -1 && std::find(objects.begin(), objects.end(), index) == objects.end())
                            objects.push_back(index);
                    } else if (Sequence* nested = Sequence_Get(index);
                               nested != nullptr && std::find(walked.begin(), walked.end(), nested) == walked.end()) {
                        // Must be recorded before the recursion. If A nests B and B nests A,
                        // walked is {A}, then {A, B}, and the second meeting with A is skipped;
                        // recorded afterwards, a sequence that nests itself would recurse without
                        // end.
                        walked.push_back(nested);
                        CollectObjects(nested->firstTrack, objects, walked);
                    }
                }
            }
        }
        // A track without children passes null, and the loop then ends at once.
        CollectObjects(t->firstChild, objects, walked);
    }
}

FUNCTION_BUILTIN(F_SequenceGetObjects) {
    Result_SetReal(result, -1);
    if (argc != 1) return ReportRuntimeError("sequence_get_objects() - wrong number of arguments");
    Sequence* s = Arg_GetSequence(argc, args, 0);
    // Adds no report of its own, unlike the destroy and get functions, and leaves -1.
    if (s == nullptr) return;
    std::vector<int32_t> objects;
    // The starting sequence counts as walked from the outset, so nesting it further down does not
    // walk it again.
    std::vector<const Sequence*> walked = {s};
    CollectObjects(s->firstTrack, objects, walked);
    RefArray* array = Result_NewArray(result);
    // RefArray_Grow is given the last index needed, not the count: three objects pass 2. The empty
    // test comes first, so -1 is not passed and the result is an empty array.
    if (objects.empty() || !RefArray_Grow(array, static_cast<int32_t>(objects.size()) - 1)) return;
    for (size_t i = 0; i < objects.size(); ++i) {
        RValue& cell = array->items[i];
        // Each cell is filled by hand as a typed object reference, the reference type and the
        // object number packed into one payload, and not as a plain number.
        cell.v64 = RValue_MakeRefPayload(REFTYPE_OBJECT, objects[i]);
        cell.flags = 0;
        cell.kind = VALUE_REF;
    }
}

// Key structs can be made under two names: sequence_keyframe_new is registered with one argument,
// while sequencekeyframe_new takes any count and leaves the check to ConstructorType.
const FunctionRow kRows[] = {
    {"sequence_create", F_SequenceCreate, 0},
    {"sequence_destroy", F_SequenceDestroy, 1},
    {"sequence_exists", F_SequenceExists, 1},
    {"sequence_get", F_SequenceGet, 1},
    {"sequence_get_objects", F_SequenceGetObjects, 1},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3},
    {"sequence_keyframe_new", F_SequenceKeyframeNew, 1},
    {"sequence_keyframedata_new", F_SequenceKeyframeDataNew, 1},
    {"sequence_track_new", F_SequenceTrackNew, 1},
    // Any count: a call without the type is told so.
    {"sequencekeyframestore_new", F_SequenceKeyframeStoreNew, -1},
    {"sequencekeyframe_new", F_SequenceKeyframeNew, -1},
};

}  // namespace

// Tries the forms in order: struct, name, then number or reference. Null means no sequence was
// found, and callers have to test for it.
Sequence* Arg_GetSequence(int argc, RValue* args, int index) {
    if (index < argc && IsObject(args[index])) {
        CManagedObject* o = args[index].obj;
        // A struct that is not a sequence ends the search with null; it is not tried as a number.
        return o != nullptr && o->kind == OBJECT_KIND_SEQUENCE ? static_cast<Sequence*>(o) : nullptr;
    }
    if (index < argc && (args[index].kind & RVALUE_KIND_MASK) == VALUE_STRING)
        return Sequence_FindByName(Arg_GetString(argc, args, index));
    // The table's capacity is the limit for the number, so a slot may be in range and yet hold no
    // sequence. An argument beyond argc also ends up here.
    const int32_t at = Arg_GetRefIndex(argc, args, index, REFTYPE_SEQUENCE, SequenceTable.capacity, nullptr, false, false);
    return Sequence_Get(at);
}

void Function_Sequence_Register() { Function_AddRows(kRows); }
