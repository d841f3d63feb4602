// Built-ins on sequence elements: creating and destroying them, moving, turning and scaling them,
// steering their playback head, pausing and resuming them, and reading them back.
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Playback.h"
#include "Files/Sequence/Sequence_Tables.h"

// Lets scripts place sequence elements on layers, transform them and control their playback. Two
// objects are involved: the layer element holds position, angle, scale and the sequence number,
// while the instance it refers to holds the playback head, direction, speed and paused state.
// Transform built-ins work on the element and mark what changed in its changeFlags; playback
// built-ins go on from the element to its instance and do nothing when there is none. A fallback
// result is stored before any check, so each early return has a defined answer.
void Function_LayerSequence_Register();

namespace {

// Bits that are ORed into an element's changeFlags, so marking one change keeps the others already
// marked. Both coordinates share one bit, and so do both scales.
constexpr uint64_t kChangedPosition = 0x4000, kChangedAngle = 0x100, kChangedScale = 0x8000;
// The shift is done on a uint64_t because bit 48 does not fit a 32-bit int. The bit is set by
// layer_sequence_headpos when the head really moves, after limiting the request to the range 0 to
// length: for a length of 60, 75 becomes 60 and -5 becomes 0. The negated comparisons there also
// turn a NaN into 0.
constexpr uint64_t kChangedHead = uint64_t{1} << 48;

// Leaves the result alone, so the fallback must be stored before the call. Handlers return on
// false and never read arguments beyond those passed.
bool CountIs(int32_t argc, int32_t want, const char* name) {
    if (argc == want) return true;
    ReportRuntimeError("%s() - wrong number of arguments", name);
    return false;
}

// Null covers three cases alike: no target room, an unknown id, and an element of another kind.
// The kind test must stay ahead of the cast, which is valid only for sequence elements.
CLayerSequenceElement* ElementOf(int32_t argc, RValue* args) {
    CRoom* room = Layer_GetTargetRoom();
    const int32_t id = Arg_GetInt32(argc, args, 0);
    if (room == nullptr) return nullptr;
    CLayerElement* e = Layer_FindElement(room, id);
    return e != nullptr && e->kind == kLayerElement_Sequence ? static_cast<CLayerSequenceElement*>(e) : nullptr;
}
// Null when the element is missing or when its instance handle finds nothing, so an existing
// element may still have no instance. The playback built-ins then return their preset, which is -1
// except for layer_sequence_get_headdir: it uses 1, because -1 is a real answer there, meaning
// backwards.
SequenceInstance* InstanceOf(int32_t argc, RValue* args) {
    const CLayerSequenceElement* e = ElementOf(argc, args);
    return e != nullptr ? SequenceInstance_Get(e->instance) : nullptr;
}

// The transform setters: the field and the change they mark.
template <float CLayerSequenceElement::*Field, uint64_t Change>
void SetTransform(RValue& result, int32_t argc, RValue* args, const char* name) {
    // The result stays -1 on success too, so a script cannot tell from it whether the element was
    // found.
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, name)) return;
    CLayerSequenceElement* e = ElementOf(argc, args);
    // A bad element id only writes a line to the console, whereas a wrong argument count goes
    // through ReportRuntimeError.
    if (e == nullptr) return MainLogConsole.Output("%s() - invalid sequence element specified", name);
    e->*Field = Arg_GetFloat(argc, args, 1);
    // Marked on every call, even when the new value equals the old one.
    e->changeFlags |= Change;
}
// The member pointer and the flag are template arguments, so each built-in gets its own
// SetTransform tied to one field. The field and flag must belong together, or a change would be
// marked as the wrong kind.
#define TRANSFORM_SETTER(Fn, field, change, name) \
    FUNCTION_BUILTIN(Fn) { SetTransform<&CLayerSequenceElement::field, change>(result, argc, args, name); }
TRANSFORM_SETTER(F_X, x, kChangedPosition, "layer_sequence_x")
TRANSFORM_SETTER(F_Y, y, kChangedPosition, "layer_sequence_y")
TRANSFORM_SETTER(F_Angle, angle, kChangedAngle, "layer_sequence_angle")
TRANSFORM_SETTER(F_XScale, xscale, kChangedScale, "layer_sequence_xscale")
TRANSFORM_SETTER(F_YScale, yscale, kChangedScale, "layer_sequence_yscale")

#define ELEMENT_GETTER(Fn, name, expr)                          \
    FUNCTION_BUILTIN(Fn) {                                      \
        Result_SetReal(result, -1);                             \
        if (!CountIs(argc, 1, name)) return;                    \
        if (const CLayerSequenceElement* e = ElementOf(argc, args)) Result_SetReal(result, expr); \
    }
ELEMENT_GETTER(F_GetX, "layer_sequence_get_x", e->x)
ELEMENT_GETTER(F_GetY, "layer_sequence_get_y", e->y)
ELEMENT_GETTER(F_GetAngle, "layer_sequence_get_angle", e->angle)
ELEMENT_GETTER(F_GetXScale, "layer_sequence_get_xscale", e->xscale)
ELEMENT_GETTER(F_GetYScale, "layer_sequence_get_yscale", e->yscale)

#define INSTANCE_BUILTIN(Fn, name, count, preset, body)  \
    FUNCTION_BUILTIN(Fn) {                               \
        Result_SetReal(result, preset);                  \
        if (!CountIs(argc, count, name)) return;         \
        SequenceInstance* i = InstanceOf(argc, args);    \
        if (i == nullptr) return;                        \
        body;                                            \
    }
INSTANCE_BUILTIN(F_GetHeadPos, "layer_sequence_get_headpos", 1, -1, Result_SetReal(result, i->headPosition))
INSTANCE_BUILTIN(F_GetHeadDir, "layer_sequence_get_headdir", 1, 1, Result_SetReal(result, i->headDirection))
INSTANCE_BUILTIN(F_GetSpeedScale, "layer_sequence_get_speedscale", 1, -1, Result_SetReal(result, i->speedScale))
INSTANCE_BUILTIN(F_IsPaused, "layer_sequence_is_paused", 1, -1, Result_SetReal(result, i->paused ? 1 : 0))
INSTANCE_BUILTIN(F_IsFinished, "layer_sequence_is_finished", 1, -1, Result_SetReal(result, i->finished ? 1 : 0))
INSTANCE_BUILTIN(F_GetInstance, "layer_sequence_get_instance", 1, -1, Result_SetObject(result, i))
INSTANCE_BUILTIN(F_GetSequence, "layer_sequence_get_sequence", 1, -1, {
    if (Sequence* s = i->PlayedSequence()) Result_SetObject(result, s);
})
INSTANCE_BUILTIN(F_GetLength, "layer_sequence_get_length", 1, -1, {
    if (const Sequence* s = i->PlayedSequence()) Result_SetReal(result, s->length);
})
INSTANCE_BUILTIN(F_SpeedScale, "layer_sequence_speedscale", 2, -1, i->speedScale = Arg_GetFloat(argc, args, 1))
INSTANCE_BUILTIN(F_HeadDir, "layer_sequence_headdir", 2, -1, {
    const double d = Arg_GetReal(argc, args, 1);
    if (d > 0) i->headDirection = 1;
    else if (d < 0) i->headDirection = -1;
})
INSTANCE_BUILTIN(F_Pause, "layer_sequence_pause", 1, -1, SequenceInstance_Pause(i))
INSTANCE_BUILTIN(F_HeadPos, "layer_sequence_headpos", 2, -1, {
    float p = Arg_GetFloat(argc, args, 1);
    if (!(p > 0)) p = 0;
    if (const Sequence* s = i->PlayedSequence(); s != nullptr && !(p < s->length)) p = s->length;
    if (i->headPosition == p && i->previousHeadPosition == p) return;
    i->headPosition = i->previousHeadPosition = p;
    ElementOf(argc, args)->changeFlags |= kChangedHead;
})
// A finished sequence starts again from its first frame, or from its last when playing backwards.
INSTANCE_BUILTIN(F_Play, "layer_sequence_play", 1, -1, {
    SequenceInstance_Play(i);
    if (!i->finished) return;
    if (i->headDirection < 0) {
        // With a length of 60 the head goes to 59, the last whole frame. If no sequence is
        // available the head stays where it was, yet finished is still cleared below.
        if (const Sequence* s = i->PlayedSequence()) i->headPosition = i->previousHeadPosition = s->length - 1;
    } else {
        // Both head positions are set together, as in layer_sequence_headpos. An instance that was
        // not finished never gets here and resumes from where it stood. The direction tested above
        // comes from layer_sequence_headdir, which stores 1 or -1 by the sign of its argument and
        // ignores 0.
        i->headPosition = i->previousHeadPosition = 0;
    }
    i->finished = false;
})

FUNCTION_BUILTIN(F_Create) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 4, "layer_sequence_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = Layer_FromArgument(room, argc, args, 0);
    // Covers a missing room as well, since Layer_FromArgument returns null for it. Returning
    // before the allocation means a failed call takes nothing from the pool.
    if (l == nullptr) return ReportRuntimeError("layer_sequence_create() - could not find specified layer in current room\n");
    auto* e = LayerPool_Alloc<CLayerSequenceElement>();
    e->x = Arg_GetFloat(argc, args, 1);
    e->y = Arg_GetFloat(argc, args, 2);
    // Just the sequence number is stored; the instance field is not set in this function, so
    // callers should not count on playback state from these lines.
    e->sequence = Arg_GetInt32(argc, args, 3);
    // The element is added after its fields are filled in, and the returned value replaces the -1
    // fallback.
    Result_SetReal(result, Layer_AddElement(room, l, e));
}

FUNCTION_BUILTIN(F_Destroy) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_sequence_destroy")) return;
    const int32_t id = Arg_GetInt32(argc, args, 0);
    CRoom* room = Layer_GetTargetRoom();
    CLayerElement* e = room != nullptr ? Layer_FindElement(room, id) : nullptr;
    // Only sequence elements are destroyed here; an id of another kind is left in place without a
    // report.
    if (e == nullptr || e->kind != kLayerElement_Sequence) return;
    // The event is performed while the element is still in the room, so it must come before the
    // removal. Afterwards the element is removed by id and e is not used again, which keeps this
    // correct even if the event changes the room's elements.
    SequenceInstance_PerformEvent(SequenceInstance_Get(static_cast<CLayerSequenceElement*>(e)->instance), 1);
    Layer_RemoveElementById(room, id, true);
}

FUNCTION_BUILTIN(F_Exists) {
    Result_SetReal(result, 0);
    if (!CountIs(argc, 2, "layer_sequence_exists")) return;
    // Only this layer is searched, so an element on another layer gives 0, as does an unknown
    // layer.
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    if (l == nullptr) return;
    const int32_t id = Arg_GetInt32(argc, args, 1);
    for (const CLayerElement* e = l->first; e != nullptr; e = e->next)
        if (e->id == id) return Result_SetReal(result, e->kind == kLayerElement_Sequence ? 1 : 0);
}

// The argument is a sequence number, not an element id. The search covers every layer of the
// target room and stops at the first element that plays that sequence and has an instance; an
// element without one does not count. With no room the outer loop never starts and the result
// stays false.
FUNCTION_BUILTIN(F_InstanceExists) {
    Result_SetBool(result, false);
    if (!CountIs(argc, 1, "sequence_instance_exists")) return;
    const int32_t sequence = Arg_GetInt32(argc, args, 0);
    CRoom* room = Layer_GetTargetRoom();
    for (CLayer* l = room != nullptr ? room->layers.first : nullptr; l != nullptr; l = l->next)
        for (const CLayerElement* e = l->first; e != nullptr; e = e->next)
            if (e->kind == kLayerElement_Sequence && static_cast<const CLayerSequenceElement*>(e)->sequence == sequence &&
                SequenceInstance_Get(static_cast<const CLayerSequenceElement*>(e)->instance) != nullptr)
                return Result_SetBool(result, true);
}

// Each number equals the count its handler checks through CountIs, and the names match those used
// in the reports, so a change to a signature has to be made in both places.
const FunctionRow kRows[] = {
    {"layer_sequence_create", F_Create, 4},
    {"layer_sequence_destroy", F_Destroy, 1},
    {"layer_sequence_exists", F_Exists, 2},
    {"layer_sequence_x", F_X, 2},
    {"layer_sequence_y", F_Y, 2},
    {"layer_sequence_angle", F_Angle, 2},
    {"layer_sequence_xscale", F_XScale, 2},
    {"layer_sequence_yscale", F_YScale, 2},
    {"layer_sequence_headpos", F_HeadPos, 2},
    {"layer_sequence_headdir", F_HeadDir, 2},
    {"layer_sequence_pause", F_Pause, 1},
    {"layer_sequence_play", F_Play, 1},
    {"layer_sequence_speedscale", F_SpeedScale, 2},
    {"layer_sequence_get_x", F_GetX, 1},
    {"layer_sequence_get_y", F_GetY, 1},
    {"layer_sequence_get_angle", F_GetAngle, 1},
    {"layer_sequence_get_xscale", F_GetXScale, 1},
    {"layer_sequence_get_yscale", F_GetYScale, 1},
    {"layer_sequence_get_headpos", F_GetHeadPos, 1},
    {"layer_sequence_get_headdir", F_GetHeadDir, 1},
    {"layer_sequence_get_speedscale", F_GetSpeedScale, 1},
    {"layer_sequence_get_length", F_GetLength, 1},
    {"layer_sequence_get_sequence", F_GetSequence, 1},
    {"layer_sequence_get_instance", F_GetInstance, 1},
    {"layer_sequence_is_paused", F_IsPaused, 1},
    {"layer_sequence_is_finished", F_IsFinished, 1},
    {"sequence_instance_exists", F_InstanceExists, 1},
};

}  // namespace

void Function_LayerSequence_Register() { Function_AddRows(kRows); }
