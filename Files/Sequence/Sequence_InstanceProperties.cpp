// The struct face of a playing sequence.
#include <iterator>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Property.h"
#include "Files/Sequence/Sequence_Tables.h"

namespace {

#define SEQ_ACCESSOR(name) \
    void name(CManagedObject* self, CManagedObject* other, RValue& result, int argc, RValue** args)

// Null for any other object, which makes the accessors do nothing on a wrong SELF.
SequenceInstance* AsSequenceInstance(CManagedObject* self) {
    return self != nullptr && self->kind == OBJECT_KIND_SEQUENCE_INSTANCE ? static_cast<SequenceInstance*>(self) : nullptr;
}

// Defines Get##Name. READ runs with i and result in scope, and only when SELF is a sequence
// instance and SeqProperty_GetWhole accepts the arguments; otherwise result is left as it was. A
// comma outside parentheses in READ would split the macro argument.
#define INSTANCE_GET(Name, read)                                                                \
    SEQ_ACCESSOR(Get##Name) {                                                                   \
        (void)other;                                                                            \
        if (SequenceInstance* i = AsSequenceInstance(self); i != nullptr && SeqProperty_GetWhole(argc, args)) { \
            read;                                                                               \
        }                                                                                       \
    }
// Defines Set##Name. WRITE sees i and the new value v, and may return to reject it. Some setters
// mend the value instead: a volume of -0.5 becomes 0, a head position of 75 in a sequence of
// length 60 becomes 60, and a NaN head position becomes 0. A direction keeps only its sign, and 0
// changes nothing.
#define INSTANCE_SET(Name, write)                                         \
    SEQ_ACCESSOR(Set##Name) {                                             \
        (void)other;                                                      \
        (void)result;                                                     \
        SequenceInstance* i = AsSequenceInstance(self);                           \
        if (i == nullptr || !SeqProperty_SetWhole(argc, args)) return;    \
        const RValue* v = SeqProperty_Value(argc, args);                  \
        write;                                                            \
    }

// Gives the sequence struct while the index names a live one, else the bare index, such as the
// initial -1.
INSTANCE_GET(Sequence, {
    if (Sequence* s = i->PlayedSequence()) SeqProperty_SetObject(result, s);
    else SeqProperty_SetReal(result, i->sequenceIndex);
})
INSTANCE_SET(Sequence, {
    int32_t index = -1;
    if ((v->kind & RVALUE_KIND_MASK) == VALUE_OBJECT) {
        // A sequence may be given as its struct or as its index; both end as an index. Each
        // refusal returns before sequenceIndex is written, so a bad value leaves the old sequence
        // in place. The null test has to come before the kind is read.
        if (v->obj == nullptr) return MainLogConsole.Output("sequence property - invalid sequence specified\n");
        if (v->obj->kind != OBJECT_KIND_SEQUENCE)
            return MainLogConsole.Output("sequence property - specified object is not a sequence\n");
        index = static_cast<Sequence*>(v->obj)->index;
    } else {
        index = SeqProperty_ToInt(v);
        if (!Sequence_Exists(index)) return MainLogConsole.Output("sequence property - specified sequence does not exist\n");
    }
    i->sequenceIndex = index;
    if (Sequence* s = i->PlayedSequence()) GC_WriteBarrier(i, s);
    MainLogConsole.Output("setting sequence ID %d!!!\n", index);
})
INSTANCE_GET(HeadPosition, SeqProperty_SetReal(result, i->headPosition))
INSTANCE_SET(HeadPosition, {
    float p = SeqProperty_ToFloat(v);
    if (!(p > 0)) p = 0;
    if (const Sequence* s = i->PlayedSequence(); s != nullptr && !(p < s->length)) p = s->length;
    i->headPosition = i->previousHeadPosition = p;
})
INSTANCE_GET(HeadDirection, SeqProperty_SetReal(result, i->headDirection))
INSTANCE_SET(HeadDirection, {
    const double d = RValue_ToReal(v);
    if (d > 0) i->headDirection = 1.0f;
    else if (d < 0) i->headDirection = -1.0f;
})
INSTANCE_GET(SpeedScale, SeqProperty_SetReal(result, i->speedScale))
INSTANCE_SET(SpeedScale, i->speedScale = SeqProperty_ToFloat(v))
INSTANCE_GET(Volume, SeqProperty_SetReal(result, i->volume))
INSTANCE_SET(Volume, {
    const float volume = SeqProperty_ToFloat(v);
    i->volume = volume > 0 ? volume : 0;
})
INSTANCE_GET(Paused, SeqProperty_SetReal(result, i->paused ? 1 : 0))
INSTANCE_GET(Finished, SeqProperty_SetReal(result, i->finished ? 1 : 0))

// The layer element of the current room that shows the instance: the cached one when it still
// does, else the first found walking the layers and their elements.
int32_t ElementOf(SequenceInstance* i) {
    CRoom* room = Run_Room;
    if (room == nullptr) return i->elementID = -1;
    auto shows = [i](const CLayerElement* e) {
        // The kind is tested before the cast; elements name the instance by its table index.
        return e != nullptr && e->kind == kLayerElement_Sequence &&
               static_cast<const CLayerSequenceElement*>(e)->instance == i->index;
    };
    // The cached id is checked again on each call, because the element may be gone or show another
    // instance by now. A failed check falls through to the walk, which caches what it finds, or
    // -1.
    if (i->elementID != -1 && shows(Layer_FindElement(room, i->elementID))) return i->elementID;
    for (CLayer* layer = room->layers.first; layer != nullptr; layer = layer->next)
        for (CLayerElement* e = layer->first; e != nullptr; e = e->next)
            if (shows(e)) return i->elementID = e->id;
    return i->elementID = -1;
}

INSTANCE_GET(ElementID, SeqProperty_SetReal(result, ElementOf(i)))

// The nodes of the top-level tracks; until the first evaluation there are none.
SEQ_ACCESSOR(GetActiveTracks) {
    (void)other;
    SequenceInstance* i = AsSequenceInstance(self);
    if (i == nullptr) return;
    std::vector<CManagedObject*> nodes;
    for (auto* n = static_cast<SequenceEvalNode*>(i->activeTracks); n != nullptr; n = n->nextSibling) nodes.push_back(n);
    const auto n = static_cast<int32_t>(nodes.size());
    // No index asks for the whole array, which has no elements before the first evaluation. With
    // three nodes, 0 to 2 give a single node and 3 reports an error.
    const int32_t index = SeqProperty_Index(argc, args, 0);
    if (index == kSeqNoIndex) return SeqProperty_SetObjectArray(result, nodes.data(), n);
    if (index < 0 || index >= n) {
        ReportRuntimeError("trying to access index %d from an array with %d elements", index, n);
        return;
    }
    SeqProperty_SetObject(result, nodes[static_cast<size_t>(index)]);
}

void DsMapRef(RValue& result, int32_t map) {
    // The old value is let go first, since the fields are written directly below. A negative map
    // gives the number -1 instead of a reference.
    RValue_Free(&result);
    if (map < 0) return RValue_SetReal(&result, -1);
    result.v64 = RValue_MakeRefPayload(0x2000002, map);  // a ds_map reference
    result.flags = 0;
    result.kind = VALUE_REF;
}
// Neither getter reads the instance, which serves only to check SELF.
INSTANCE_GET(AsyncLoad, DsMapRef(result, AsyncLoadMap))
INSTANCE_GET(EventData, DsMapRef(result, EventDataMap))

const BuiltinStructMember kMembers[] = {
    {"sequence", GetSequence, SetSequence},
    {"headPosition", GetHeadPosition, SetHeadPosition},
    {"headDirection", GetHeadDirection, SetHeadDirection},
    {"speedScale", GetSpeedScale, SetSpeedScale},
    {"volume", GetVolume, SetVolume},
    {"paused", GetPaused, nullptr},
    {"finished", GetFinished, nullptr},
    {"activeTracks", GetActiveTracks, nullptr},
    {"elementID", GetElementID, nullptr},
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
};
// Passed by address at each construction, so all sequence instances share one prototype.
CManagedObject* s_prototype = nullptr;

}  // namespace

// Run by the SequenceInstance constructor, so a new instance has its properties before it reaches
// the instance table. A row of kMembers with a null setter, such as paused or finished, has no
// function for writing.
void SequenceInstance_InitStruct(SequenceInstance* instance) {
    InitBuiltinStruct(instance, &s_prototype, "SequenceInstance", "SequenceInstancePrototype", kMembers,
                      static_cast<int>(std::size(kMembers)));
}
