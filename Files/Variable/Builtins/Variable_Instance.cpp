/*
 * Reads and writes an instance's built-in variables through small functions of one getter and one
 * setter signature, which the registration at the end enters by name into the built-in table. A
 * call first resolves self to a real instance; without one, reads mostly give undefined and writes
 * fail, while a few reads ignore the instance. Float fields are entered with their offset too and,
 * where a write does more than store, with the store function the setter itself calls. Motion
 * writes update the matching polar or cartesian values at once, while writes that affect the
 * bounding box mark it dirty for the next box read.
 */
#include "Files/Variable/Builtins/Variable_Instance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"
#include "Files/Variable/Builtins/Variable_Physics.h"

using namespace builtin_values;

namespace {

// The instance behind self. The debug console and a pushed built-in may hand in a struct or
// nothing at all; fields are only ever touched on a real instance.
// The object is looked at as the managed object it surely is (instances derive from it alone, so
// the address is the same) before anything of the instance is trusted.
CInstance* AsInstance(CInstance* self) {
    const CManagedObject* object = reinterpret_cast<const CManagedObject*>(self);
    return (object != nullptr && object->kind == OBJECT_KIND_INSTANCE) ? self : nullptr;
}

// Single-precision change test: a NaN always counts as changed.
bool Changed(float stored, float value) { return std::isnan(value) || value != stored; }

// Nonzero flag write.
bool ToNonZero(const RValue* value) { return std::nearbyint(ToFloat(value)) != 0.0f; }

// Changes only the bits in flag, so the other flags packed into the same word keep their state.
void SetFlag(CInstance* inst, uint32_t flag, bool on) {
    if (on)
        inst->instanceFlags |= flag;
    else
        inst->instanceFlags &= ~flag;
}

// An index outside the array falls back to slot 0: alarm[-1] and alarm[INSTANCE_ALARM_COUNT] both
// reach alarm 0 instead of memory beside the array.
int32_t AlarmSlot(int32_t arrayIndex) { return (arrayIndex >= 0 && arrayIndex < INSTANCE_ALARM_COUNT) ? arrayIndex : 0; }

// The value is presented as an argument list of one and read at position 0, so a built-in write
// uses the same conversion as a function argument.
int32_t SpriteRef(RValue* value) {
    return static_cast<int32_t>(Arg_GetRef(1, value, 0, kRefSprite, false));
}

// A getter of a plain float field.
template <float CInstance::*Field>
bool GetFloat(CInstance* self, int32_t, RValue* out) {
    // The member pointer is a template argument, so the function for each field still has the
    // plain getter type that the table takes.
    CInstance* inst = AsInstance(self);
    if (inst == nullptr) return Undefined(out);
    return Real(out, inst->*Field);
}

// A setter that only stores the float field.
template <float CInstance::*Field>
bool SetFloat(CInstance* self, int32_t, RValue* value) {
    CInstance* inst = AsInstance(self);
    if (inst == nullptr) return false;
    inst->*Field = ToFloat(value);
    return true;
}

// A setter that hands the value as a float to STORE, which the loop also calls for a float it
// stores in place: the two ways of writing the built-in cannot drift apart.
template <void (*Store)(CInstance*, float)>
bool SetVia(CInstance* self, int32_t, RValue* value) {
    CInstance* inst = AsInstance(self);
    if (inst == nullptr) return false;
    // The value is converted once here; any test for an unchanged value belongs to Store, so that
    // a direct call of Store gets it as well.
    Store(inst, ToFloat(value));
    return true;
}

// Gives the number 1 or 0 rather than a boolean value, whichever bit of the flag word is asked
// for.
template <uint32_t Flag>
bool GetFlag(CInstance* self, int32_t, RValue* out) {
    CInstance* inst = AsInstance(self);
    if (inst == nullptr) return Undefined(out);
    return Real(out, (inst->instanceFlags & Flag) != 0 ? 1.0 : 0.0);
}

// The flag goes by the value rounded to the nearest whole number, not by the raw value: 0.3 rounds
// to 0 and clears it, 0.7 rounds to 1 and sets it, and -1 sets it too.
template <uint32_t Flag>
bool SetFlagNonZero(CInstance* self, int32_t, RValue* value) {
    CInstance* inst = AsInstance(self);
    if (inst == nullptr) return false;
    SetFlag(inst, Flag, ToNonZero(value));
    return true;
}

// Differs from SetFlagNonZero only in the test applied to the value; the timeline flags use this
// one.
template <uint32_t Flag>
bool SetFlagAtLeastOne(CInstance* self, int32_t, RValue* value) {
    CInstance* inst = AsInstance(self);
    if (inst == nullptr) return false;
    SetFlag(inst, Flag, ToAtLeastOne(value));
    return true;
}

// Declares inst in the calling function and returns from that function when there is no instance.
// It needs parameters named self and out, and because it expands to two statements it must stand
// at function level, not as the body of an unbraced if.
#define INSTANCE_OR_UNDEFINED()                  \
    CInstance* inst = AsInstance(self);          \
    if (inst == nullptr) return Undefined(out)
// The setter form: it returns false before the value has been looked at, so a write without an
// instance changes nothing.
#define INSTANCE_OR_FAIL()              \
    CInstance* inst = AsInstance(self); \
    if (inst == nullptr) return false

// --- Position and motion ---

void StoreX(CInstance* inst, float v) { inst->SetPosition(v, inst->y); }
// SetPosition takes both coordinates, so the present x is passed along unchanged.
void StoreY(CInstance* inst, float v) { inst->SetPosition(inst->x, v); }

// Serves hspeed and vspeed. The component is stored first because the update takes no arguments
// and has to find the new value in the instance. Writing the value already held leaves direction
// and speed exactly as they are.
template <float CInstance::*Field>
void StoreCartesianSpeed(CInstance* inst, float v) {
    if (!Changed(inst->*Field, v)) return;
    inst->*Field = v;
    inst->UpdateDirectionSpeed();
}

// Brings the angle into one turn before storing it. fmod keeps the sign of its input, so negative
// results need the extra turn: 450 gives 90, while -90 stays -90 and then becomes 270. There is no
// test for an unchanged value here, so the cartesian speeds are refreshed on every write.
void StoreDirection(CInstance* inst, float v) {
    float d = std::fmod(v, 360.0f);
    if (d < 0.0f) d += 360.0f;
    inst->direction = d;
    inst->UpdateHVSpeed();
}

// Keeps the direction and recomputes hspeed and vspeed from the new length, which must already be
// stored when the update runs.
void StoreSpeed(CInstance* inst, float v) {
    if (!Changed(inst->speed, v)) return;
    inst->speed = v;
    inst->UpdateHVSpeed();
}

// --- Identity, alarms and flags ---

bool GV_ObjectIndex(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    return Ref(out, kRefObject, inst->objectIndex);
}

// Unlike the other instance reads, this one gives the plain number -1 instead of undefined when
// there is no instance behind self; a real instance yields a typed reference.
bool GV_Id(CInstance* self, int32_t, RValue* out) {
    // The class name is compared with its terminator: "Object" exactly, not a longer name.
    const CManagedObject* object = reinterpret_cast<const CManagedObject*>(self);
    // This test comes before the instance check and decides by class name alone. ClassName may
    // give null, which strcmp must not receive.
    if (object != nullptr && object->ClassName() != nullptr && std::strcmp(object->ClassName(), "Object") == 0)
        return Real(out, -1.0);
    CInstance* inst = AsInstance(self);
    if (inst == nullptr) return Real(out, -1.0);
    return Ref(out, REFTYPE_INSTANCE, inst->id);
}

bool GV_Alarm(CInstance* self, int32_t arrayIndex, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    // The read uses the same slot rule as the write, so an out-of-range index reads back the alarm
    // that a write with that index changed.
    return Real(out, inst->alarm[AlarmSlot(arrayIndex)]);
}

bool SV_Alarm(CInstance* self, int32_t arrayIndex, RValue* value) {
    INSTANCE_OR_FAIL();
    // The fraction is dropped, not rounded: writing 2.9 stores 2.
    inst->alarm[AlarmSlot(arrayIndex)] = Double_TruncToInt32(ToReal(value));
    return true;
}

// Setting and clearing are not mirror images. Setting marks the box and the collision state dirty
// even if the instance was already solid; clearing leaves both marks alone and may take the
// instance out of the collision tree.
bool SV_Solid(CInstance* self, int32_t, RValue* value) {
    INSTANCE_OR_FAIL();
    if (ToNonZero(value)) {
        inst->instanceFlags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY;
        inst->MarkCollisionDirty();
        return true;
    }
    inst->instanceFlags &= ~INSTANCE_FLAG_SOLID;
    // An instance that is no longer solid still has to be found in the tree if the tree mode is
    // on, or if its object has collision events or is indexed. A missing object definition counts
    // as having neither flag.
    const bool keepInTree =
        CollisionTreeMode ||
        (inst->objectDef != nullptr && (inst->objectDef->flags & (OBJECT_FLAG_COLLISION_EVENTS | OBJECT_FLAG_INDEXED)) != 0);
    if (!keepInTree) CollisionTree_RemoveInstance(inst);
    return true;
}

// An equal depth returns early, so rewriting the same value each step does not enter the instance
// as a depth change again.
void StoreDepth(CInstance* inst, float v) {
    if (!Changed(inst->depth, v)) return;
    inst->depth = v;
    DepthChange_Add(inst);
}

// --- Bounding box ---

template <float CInstance::*Side>
bool GV_BBox(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    // Writes that move or reshape the box raise only the dirty flag, so it has to be checked
    // before a side is read. A script that sets image_xscale and then reads bbox_right in the same
    // event thus gets the new side.
    if ((inst->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(inst, false);
    return Real(out, inst->*Side);
}

// --- Sprite and image ---

bool GV_SpriteIndex(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    return Ref(out, kRefSprite, inst->spriteIndex);
}

// The whole change is left to SetSpriteIndex; storing spriteIndex directly would bypass whatever
// that method keeps in step with it.
bool SV_SpriteIndex(CInstance* self, int32_t, RValue* value) {
    INSTANCE_OR_FAIL();
    inst->SetSpriteIndex(SpriteRef(value));
    return true;
}

bool GV_ImageIndex(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    // Reads through the method, not the field, so the result need not equal the raw imageIndex.
    // That is why image_index is registered without a field offset.
    return Real(out, inst->GetImageIndex());
}

bool SV_ImageIndex(CInstance* self, int32_t, RValue* value) {
    INSTANCE_OR_FAIL();
    inst->imageIndex = ToFloat(value);
    // Goes with every write of imageIndex made here; SV_ImageSingle resets it in the same way.
    inst->skeletonFrameCount = 0;
    return true;
}

// One number stands for two states: -1 means the image is animating, and any other result is the
// frame of an image whose speed is exactly 0.
bool GV_ImageSingle(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    return Real(out, inst->imageSpeed != 0.0f ? -1.0 : static_cast<double>(inst->GetImageIndex()));
}

// The counterpart of GV_ImageSingle. Writing 3 stores frame 3 and stops the animation; writing -1
// keeps the current frame and starts the animation at speed 1, whatever speed was set before.
bool SV_ImageSingle(CInstance* self, int32_t, RValue* value) {
    INSTANCE_OR_FAIL();
    const double v = ToReal(value);
    if (v < 0.0) {
        inst->imageSpeed = 1.0f;
    } else {
        inst->imageIndex = static_cast<float>(v);
        inst->skeletonFrameCount = 0;
        inst->imageSpeed = 0.0f;
    }
    return true;
}

bool GV_ImageNumber(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    return Real(out, inst->GetImageNumber());
}

// Sprite size and origin scaled by the instance; 0 without a sprite.
template <int32_t CSprite::*Measure, float CInstance::*Scale>
bool GV_SpriteMeasure(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    // The lookup gives null when spriteIndex names no sprite, and the measure then reads as 0
    // rather than undefined.
    const CSprite* s = Sprite_Data(inst->spriteIndex);
    if (s == nullptr) return Real(out, 0.0);
    // The sign of the scale is kept, so a sprite 32 wide with an image_xscale of -2 reads a
    // sprite_width of -64. The product is formed in double precision.
    return Real(out, static_cast<double>(s->*Measure) * static_cast<double>(inst->*Scale));
}

// Scale and angle: the drawing shortcut and the bounding box both depend on them.
template <float CInstance::*Field>
void StoreImageTransform(CInstance* inst, float v) {
    // Leaving early for an equal value spares a new bounding box and collision update when a
    // script sets the same scale or angle each step.
    if (!Changed(inst->*Field, v)) return;
    inst->*Field = v;
    // Must follow the store, since the shortcut flag is worked out from the fields as they now
    // stand.
    inst->RefreshPlainDrawFlag();
    inst->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    inst->MarkCollisionDirty();
}

// Alpha affects how the instance is drawn but not its shape, so the drawing shortcut is refreshed
// and the bounding box stays valid.
void StoreImageAlpha(CInstance* inst, float v) {
    inst->imageAlpha = v;
    inst->RefreshPlainDrawFlag();
}

bool GV_ImageBlend(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    return Real(out, inst->imageBlend);
}

bool SV_ImageBlend(CInstance* self, int32_t, RValue* value) {
    INSTANCE_OR_FAIL();
    inst->imageBlend = Arg_GetUInt32(1, value, 0);
    // As with alpha, the blend value decides whether the plain drawing shortcut applies, so the
    // flag is refreshed after the store.
    inst->RefreshPlainDrawFlag();
    return true;
}

bool GV_MaskIndex(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    return Ref(out, kRefSprite, inst->maskIndex);
}

// The mask shapes the bounding box, so a new one marks both the box and the collision state dirty.
// Writing the mask already in use counts as a success and marks nothing.
bool SV_MaskIndex(CInstance* self, int32_t, RValue* value) {
    INSTANCE_OR_FAIL();
    const int32_t mask = SpriteRef(value);
    if (mask == inst->maskIndex) return true;
    inst->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    inst->maskIndex = mask;
    inst->MarkCollisionDirty();
    return true;
}

// --- Path and timeline ---

// Without a record the reads give these, which differ from the record's start values on purpose
// (timeline_speed reads -1 until a record exists, 1 after).
bool GV_PathIndex(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    return Ref(out, kRefPath, inst->pathState != nullptr ? inst->pathState->pathIndex : -1);
}

// Default is what the variable reads while pathState is null; path_scale passes 1 and path_speed
// passes 0, for example. Reading never creates the record.
template <float InstancePathState::*Field, int Default>
bool GV_PathFloat(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    return Real(out, inst->pathState != nullptr ? static_cast<double>(inst->pathState->*Field) : Default);
}

// The whole-number version, for path_endaction and timeline_index; the latter reads -1 without a
// record.
template <int32_t InstancePathState::*Field, int Default>
bool GV_PathInt(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    return Real(out, inst->pathState != nullptr ? inst->pathState->*Field : Default);
}

// There is no test of pathState here: the instance's own setter receives the value whether or not
// a record exists.
template <void (CInstance::*Setter)(float)>
bool SV_PathFloat(CInstance* self, int32_t, RValue* value) {
    INSTANCE_OR_FAIL();
    (inst->*Setter)(ToFloat(value));
    return true;
}

// For members that hold whole numbers: the value is rounded, not truncated, so 1.7 becomes 2,
// unlike an alarm write.
template <void (CInstance::*Setter)(int32_t)>
bool SV_PathRounded(CInstance* self, int32_t, RValue* value) {
    INSTANCE_OR_FAIL();
    (inst->*Setter)(RoundToInt32(ToFloat(value)));
    return true;
}

template <uint32_t Flag>
bool SV_TimelineFlag(CInstance* self, int32_t arrayIndex, RValue* value) {
    INSTANCE_OR_FAIL();
    // The flag itself lives in the instance, but the record is made first, so that writing
    // timeline_running or timeline_loop has a visible side effect: timeline_speed then reads 1
    // instead of -1.
    inst->EnsurePathState();
    // arrayIndex is passed on only to satisfy the setter signature; the flag setter ignores it.
    return SetFlagAtLeastOne<Flag>(inst, arrayIndex, value);
}

// --- Values that ignore the instance ---

bool GV_AsyncLoad(CInstance*, int32_t, RValue* out) { return Ref(out, kRefDsMap, AsyncLoadMap); }
bool GV_EventData(CInstance*, int32_t, RValue* out) { return Ref(out, kRefDsMap, EventDataMap); }
// There is no map behind this one: it yields a map reference with index -1 on each read.
bool GV_IapData(CInstance*, int32_t, RValue* out) { return Ref(out, kRefDsMap, -1); }
// The anti-aliasing levels the display device supports; 0 before the device is made.
bool GV_DisplayAA(CInstance*, int32_t, RValue* out) { return Real(out, GR_D3D_MultisampleMask()); }
bool GV_DeltaTime(CInstance*, int32_t, RValue* out) { return Real(out, static_cast<double>(Run_DeltaTime)); }
bool GV_WebGLEnabled(CInstance*, int32_t, RValue* out) { return Real(out, 1.0); }

// --- Layer and sequence ---

bool GV_Layer(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    if ((inst->instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) return Ref(out, kRefLayer, -1);
    const CLayer* layer = Room_FindLayer(Run_Room, inst->layerId);
    // A layer marked automatic is treated like no layer at all, so scripts see -1 although the
    // instance is on it. The same answer covers an id that the current room does not know.
    if (layer == nullptr || layer->automatic) return Ref(out, kRefLayer, -1);
    return Ref(out, kRefLayer, layer->id);
}

bool SV_Layer(CInstance* self, int32_t, RValue* value) {
    INSTANCE_OR_FAIL();
    // The reference is resolved before anything is changed, so the removal below starts only once
    // the new id is known.
    const int32_t id = static_cast<int32_t>(Arg_GetRef(1, value, 0, kRefLayer, false));
    // Runs while layerId still names the old layer; storing the new id first would make the
    // removal work with the wrong one.
    Layer_RemoveInstanceFromRoom(Run_Room, inst);
    inst->layerId = id;
    // If the current room has no layer with this id, the instance stays off any layer with the id
    // stored, and the write still reports success.
    if (CLayer* layer = Room_FindLayer(Run_Room, id)) Layer_AddInstance(Run_Room, layer, inst);
    return true;
}

bool GV_SequenceInstance(CInstance* self, int32_t, RValue* out) {
    INSTANCE_OR_UNDEFINED();
    if (inst->sequenceInstance == nullptr) return Undefined(out);
    // Whatever the result slot held is released before its fields are overwritten by hand. The
    // object is handed out by pointer, so the script works on the instance's own sequence object
    // and not on a copy.
    RValue_Free(out);
    out->obj = inst->sequenceInstance;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

bool SV_DrawnBySequence(CInstance* self, int32_t, RValue* value) {
    INSTANCE_OR_FAIL();
    // Uses the general boolean conversion of arguments, not the rounding test that visible and
    // persistent go through.
    SetFlag(inst, INSTANCE_FLAG_DRAWN_BY_SEQUENCE, Arg_GetBool(1, value, 0));
    return true;
}

#undef INSTANCE_OR_UNDEFINED
#undef INSTANCE_OR_FAIL

}  // namespace

// The float fields are found by offsetof, which the compilers take for an instance (no virtual
// base) but warn about on any class with virtual functions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define FIELD_AT(member) static_cast<uint16_t>(offsetof(CInstance, member))
// A built-in that is the float field MEMBER, which a write stores as it is.
#define PLAIN_FLOAT(name, member)                                                                         \
    Variable_BuiltIn_AddField(name, GetFloat<&C::member>, SetFloat<&C::member>, FIELD_AT(member), BUILTIN_STORE_FIELD, \
                              nullptr)
// The same for a field whose write does more: STORE does it all.
#define STORED_FLOAT(name, member, store) \
    Variable_BuiltIn_AddField(name, GetFloat<&C::member>, SetVia<store>, FIELD_AT(member), BUILTIN_STORE_CALL, store)

// The order of these calls is the order of the table, so a new entry in the middle shifts those
// after it. The alias C is needed by the field macros as well as by the lines below. Entries with
// a null setter offer only a read.
void Variable_Instance_Register() {
    using C = CInstance;
    using P = InstancePathState;
    // Position and motion.
    STORED_FLOAT("x", x, StoreX);
    STORED_FLOAT("y", y, StoreY);
    // A plain store: changing xprevious, yprevious, xstart or ystart does not move the instance or
    // mark its box dirty.
    PLAIN_FLOAT("xprevious", xprevious);
    PLAIN_FLOAT("yprevious", yprevious);
    PLAIN_FLOAT("xstart", xstart);
    PLAIN_FLOAT("ystart", ystart);
    STORED_FLOAT("hspeed", hspeed, StoreCartesianSpeed<&C::hspeed>);
    STORED_FLOAT("vspeed", vspeed, StoreCartesianSpeed<&C::vspeed>);
    STORED_FLOAT("direction", direction, StoreDirection);
    STORED_FLOAT("speed", speed, StoreSpeed);
    PLAIN_FLOAT("friction", friction);
    PLAIN_FLOAT("gravity", gravity);
    PLAIN_FLOAT("gravity_direction", gravityDirection);
    // Identity, alarms and flags.
    Variable_BuiltIn_Add("in_collision_tree", GetFlag<INSTANCE_FLAG_IN_COLLISION_TREE>, nullptr);
    Variable_BuiltIn_Add("object_index", GV_ObjectIndex, nullptr);
    Variable_BuiltIn_Add("id", GV_Id, nullptr);
    Variable_BuiltIn_Add("alarm", GV_Alarm, SV_Alarm);
    // Reading needs just the flag, but writing has collision work to do, hence the general getter
    // paired with a setter of its own.
    Variable_BuiltIn_Add("solid", GetFlag<INSTANCE_FLAG_SOLID>, SV_Solid);
    Variable_BuiltIn_Add("visible", GetFlag<INSTANCE_FLAG_VISIBLE>, SetFlagNonZero<INSTANCE_FLAG_VISIBLE>);
    Variable_BuiltIn_Add("managed", GetFlag<INSTANCE_FLAG_MANAGED>, nullptr);
    Variable_BuiltIn_Add("persistent", GetFlag<INSTANCE_FLAG_PERSISTENT>, SetFlagNonZero<INSTANCE_FLAG_PERSISTENT>);
    STORED_FLOAT("depth", depth, StoreDepth);
    // Bounding box.
    Variable_BuiltIn_Add("bbox_left", GV_BBox<&C::bboxLeft>, nullptr);
    Variable_BuiltIn_Add("bbox_right", GV_BBox<&C::bboxRight>, nullptr);
    Variable_BuiltIn_Add("bbox_top", GV_BBox<&C::bboxTop>, nullptr);
    Variable_BuiltIn_Add("bbox_bottom", GV_BBox<&C::bboxBottom>, nullptr);
    // Sprite and image.
    Variable_BuiltIn_Add("sprite_index", GV_SpriteIndex, SV_SpriteIndex);
    Variable_BuiltIn_Add("image_index", GV_ImageIndex, SV_ImageIndex);
    Variable_BuiltIn_Add("image_single", GV_ImageSingle, SV_ImageSingle);
    Variable_BuiltIn_Add("image_number", GV_ImageNumber, nullptr);
    Variable_BuiltIn_Add("sprite_width", GV_SpriteMeasure<&CSprite::width, &C::imageXScale>, nullptr);
    Variable_BuiltIn_Add("sprite_height", GV_SpriteMeasure<&CSprite::height, &C::imageYScale>, nullptr);
    Variable_BuiltIn_Add("sprite_xoffset", GV_SpriteMeasure<&CSprite::xorigin, &C::imageXScale>, nullptr);
    Variable_BuiltIn_Add("sprite_yoffset", GV_SpriteMeasure<&CSprite::yorigin, &C::imageYScale>, nullptr);
    STORED_FLOAT("image_xscale", imageXScale, StoreImageTransform<&C::imageXScale>);
    STORED_FLOAT("image_yscale", imageYScale, StoreImageTransform<&C::imageYScale>);
    STORED_FLOAT("image_angle", imageAngle, StoreImageTransform<&C::imageAngle>);
    STORED_FLOAT("image_alpha", imageAlpha, StoreImageAlpha);
    Variable_BuiltIn_Add("image_blend", GV_ImageBlend, SV_ImageBlend);
    // No derived state here depends on the animation speed, so a plain store is enough, unlike for
    // the scale, angle and alpha above.
    PLAIN_FLOAT("image_speed", imageSpeed);
    Variable_BuiltIn_Add("mask_index", GV_MaskIndex, SV_MaskIndex);
    // Path and timeline.
    Variable_BuiltIn_Add("path_index", GV_PathIndex, nullptr);
    Variable_BuiltIn_Add("path_position", GV_PathFloat<&P::pathPosition, 0>, SV_PathFloat<&C::SetPathPosition>);
    Variable_BuiltIn_Add("path_positionprevious", GV_PathFloat<&P::pathPositionPrevious, 0>,
                         SV_PathFloat<&C::SetPathPositionPrevious>);
    Variable_BuiltIn_Add("path_speed", GV_PathFloat<&P::pathSpeed, 0>, SV_PathFloat<&C::SetPathSpeed>);
    Variable_BuiltIn_Add("path_scale", GV_PathFloat<&P::pathScale, 1>, SV_PathFloat<&C::SetPathScale>);
    Variable_BuiltIn_Add("path_orientation", GV_PathFloat<&P::pathOrientation, 0>, SV_PathFloat<&C::SetPathOrientation>);
    Variable_BuiltIn_Add("path_endaction", GV_PathInt<&P::pathEndAction, 0>, SV_PathRounded<&C::SetPathEndAction>);
    Variable_BuiltIn_Add("timeline_index", GV_PathInt<&P::timelineIndex, -1>, SV_PathRounded<&C::SetTimelineIndex>);
    Variable_BuiltIn_Add("timeline_position", GV_PathFloat<&P::timelinePosition, -1>,
                         SV_PathFloat<&C::SetTimelinePosition>);
    Variable_BuiltIn_Add("timeline_speed", GV_PathFloat<&P::timelineSpeed, -1>, SV_PathFloat<&C::SetTimelineSpeed>);
    // The read looks at the instance flags and needs no path record, so it gives 0, not a default
    // of -1, before a timeline was ever set.
    Variable_BuiltIn_Add("timeline_running", GetFlag<INSTANCE_FLAG_TIMELINE_RUNNING>,
                         SV_TimelineFlag<INSTANCE_FLAG_TIMELINE_RUNNING>);
    Variable_BuiltIn_Add("timeline_loop", GetFlag<INSTANCE_FLAG_TIMELINE_LOOP>, SV_TimelineFlag<INSTANCE_FLAG_TIMELINE_LOOP>);
    // Per-event data maps.
    Variable_BuiltIn_Add("async_load", GV_AsyncLoad, nullptr);
    Variable_BuiltIn_Add("event_data", GV_EventData, nullptr);
    Variable_BuiltIn_Add("iap_data", GV_IapData, nullptr);
    // The phy_* entries are added at this point, between iap_data and display_aa, so moving the
    // call changes the table order.
    Variable_Physics_Register();
    // Display and frame values.
    Variable_BuiltIn_Add("display_aa", GV_DisplayAA, nullptr);
    Variable_BuiltIn_Add("delta_time", GV_DeltaTime, nullptr);
    Variable_BuiltIn_Add("webgl_enabled", GV_WebGLEnabled, nullptr);
    // Layer and sequence.
    Variable_BuiltIn_Add("layer", GV_Layer, SV_Layer);
    Variable_BuiltIn_Add("in_sequence", GetFlag<INSTANCE_FLAG_IN_SEQUENCE>, nullptr);
    Variable_BuiltIn_Add("sequence_instance", GV_SequenceInstance, nullptr);
    Variable_BuiltIn_Add("drawn_by_sequence", GetFlag<INSTANCE_FLAG_DRAWN_BY_SEQUENCE>, SV_DrawnBySequence);
}
#undef FIELD_AT
#undef PLAIN_FLOAT
#undef STORED_FLOAT
#pragma GCC diagnostic pop
