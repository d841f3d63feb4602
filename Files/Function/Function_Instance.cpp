/*
 * Creates, copies, destroys, changes, finds and (de)activates instances of the running room for
 * game code, and holds the general Instance_Destroy that other code can call. Operations on many
 * instances first collect pointers in a vector and then act, so the room's lists are not being
 * walked while instances change state. An instance's flags change ahead of its list: until pending
 * activations are applied, a live instance may still be on the inactive list and a deactivated one
 * on the active list, so the candidate helpers may read both. The rows of kRows become callable
 * once Function_Instance_Register has run.
 */
#include "Files/Function/Function_Instance.h"

#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/Function_Common.h"
#include "Files/Object/Collision_Query.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Instance_Commands.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

constexpr int32_t kFailedDepthCreation = -1;

// The instance's object is marked managed: the rolled-back world of a rollback game.
bool IsManagedObject(const CInstance* i) {
    // A null instance, or one without an object, counts as not managed, so callers need no check
    // of their own.
    return i != nullptr && i->objectDef != nullptr && (i->objectDef->flags & OBJECT_FLAG_MANAGED) != 0;
}
constexpr int32_t kFailedLayerCreation = -4;

// The struct of initial variables of argument 4, or null; anything else there is reported.
CManagedObject* CreationStruct(int32_t argc, RValue* args) {
    // The struct is optional. Index 4 is the fifth argument, which is why the message counts it as
    // 5.
    if (argc <= 4) return nullptr;
    const RValue& v = args[4];
    if ((v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v.obj != nullptr) return v.obj;
    ReportRuntimeError("argument 5 needs to be a struct");
    return nullptr;
}

// A failed creation still yields an instance reference, holding the failure value the caller
// passes: -1 for creation by depth, -4 for creation by layer.
void SetInstanceRef(RValue& result, const CInstance* i, int32_t failed) {
    Result_SetRef(result, REFTYPE_INSTANCE, i != nullptr ? i->id : failed);
}

FUNCTION_BUILTIN(F_InstanceCreateDepth) {
    CManagedObject* variables = CreationStruct(argc, args);
    const int32_t depth = Arg_GetInt32(argc, args, 2);
    const float y = Arg_GetFloat(argc, args, 1);
    const float x = Arg_GetFloat(argc, args, 0);
    const int32_t object = Arg_GetInt32(argc, args, 3);
    SetInstanceRef(result, Command_CreateInstanceDepth(object, x, y, depth, nullptr, variables), kFailedDepthCreation);
}

FUNCTION_BUILTIN(F_InstanceCreateLayer) {
    CManagedObject* variables = CreationStruct(argc, args);
    CInstance* made = nullptr;
    // The kind of argument 2 decides the lookup: a string is taken as a layer name, anything else
    // as a layer number. Both branches end in the same result handling.
    if ((args[2].kind & RVALUE_KIND_MASK) == VALUE_STRING) {
        const char* name = Arg_GetString(argc, args, 2);
        const float y = Arg_GetFloat(argc, args, 1);
        const float x = Arg_GetFloat(argc, args, 0);
        const int32_t object = Arg_GetInt32(argc, args, 3);
        made = Command_CreateInstanceLayerName(object, x, y, name, variables);
    } else {
        const int32_t layer = Arg_GetInt32(argc, args, 2);
        const float y = Arg_GetFloat(argc, args, 1);
        const float x = Arg_GetFloat(argc, args, 0);
        const int32_t object = Arg_GetInt32(argc, args, 3);
        made = Command_CreateInstanceLayer(object, x, y, layer, nullptr, variables);
    }
    SetInstanceRef(result, made, kFailedLayerCreation);
}

FUNCTION_BUILTIN(F_InstanceCopy) {
    if (Run_Room == nullptr) return Result_SetReal(result, -1);
    if (self == nullptr || self->kind != OBJECT_KIND_INSTANCE)
        return ReportRuntimeError("instance_copy : source is not an instance");
    const bool perform = Arg_GetBool(argc, args, 0);
    const int32_t id = Room_TakeInstanceId();
    CInstance* copy = CInstance::Create(self->x, self->y, id, self->objectIndex, false);
    copy->CopyFrom(self, true);
    // Set again after CopyFrom so that the copy keeps the id just taken from the room, whatever
    // was copied from the source.
    copy->id = id;
    // The copy stands on no layer and in no collision entry yet: the room places it.
    copy->instanceFlags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE);
    Room_AddInstance(copy);
    // The copy's collision flag was cleared above, so it has to be marked for the collision code
    // to pick it up at its position.
    copy->MarkCollisionDirty();
    // Pre-create runs before create, with the copy as both self and other. When events are
    // declined, INSTANCE_FLAG_CREATED is not set here either.
    if (perform) {
        Event_Perform(copy, copy, kEventType_PreCreate, 0);
        Event_Perform(copy, copy, kEventType_Create, 0);
        copy->instanceFlags |= INSTANCE_FLAG_CREATED;
    }
    Result_SetRef(result, REFTYPE_INSTANCE, copy->id);
}

FUNCTION_BUILTIN(F_InstanceDestroy) {
    // Called without arguments it destroys the calling instance and runs its events.
    int32_t target = TARGET_SELF;
    bool perform = true;
    if (argc >= 1) target = Arg_GetInt32(argc, args, 0);
    if (argc >= 2) perform = Arg_GetBool(argc, args, 1);
    std::vector<CInstance*> chosen;
    InstanceIterator it;
    // Collected before anything is destroyed, because destroy events can run game code that
    // creates or destroys instances during the walk. One that an earlier event already removed is
    // passed over by the flag test in Instance_Destroy.
    for (it.Begin(target, self, other); CManagedObject* o = it.Current(); it.Next())
        if (o->kind == OBJECT_KIND_INSTANCE) chosen.push_back(static_cast<CInstance*>(o));
    for (CInstance* i : chosen) Instance_Destroy(i, perform, false);
    Result_SetUndefined(result);
}

FUNCTION_BUILTIN(F_InstanceChange) {
    const ManagedChangeState& rollback = ManagedChange_State();
    // Tests the object's managed flag, not the instance's. While the guard is above zero, such a
    // change is reported with the reason the guard holds.
    if (rollback.guard > 0 && IsManagedObject(Collision_AsInstance(self)))
        ReportRuntimeError("Unable to change managed object: %s", rollback.guardReason);
    const int32_t object = Arg_GetInt32(argc, args, 0);
    const bool perform = Arg_GetBool(argc, args, 1);
    Command_InstanceChange(self, object, perform);
}

FUNCTION_BUILTIN(F_InstanceIdGet) {
    const int32_t n = Arg_GetInt32(argc, args, 0);
    if (Run_Room == nullptr || n < 0 || n >= Run_Room->active.count) return Result_SetReal(result, TARGET_NOONE);
    CInstance* i = Run_Room->active.first;
    // The index is a position in the active list, found by walking from its head, so a loop over
    // all indices costs quadratic time. Index 0 is the first instance; the null test covers a list
    // that ends before its count.
    for (int32_t k = 0; k < n && i != nullptr; ++k) i = i->nextActive;
    Result_SetReal(result, i != nullptr ? i->id : TARGET_NOONE);
}

// --- Activation ---

constexpr uint32_t kActivityMask = INSTANCE_FLAGS_NOT_LIVE;

// Compares the whole mask, not one bit: an instance that is deactivated and also carries another
// not-live flag does not count.
bool CountsDeactivated(const CInstance* i) { return (i->instanceFlags & kActivityMask) == INSTANCE_FLAG_DEACTIVATED; }
// Such an instance is on its way out of the room, so the activation helpers must not bring it
// back.
bool Gone(const CInstance* i) { return (i->instanceFlags & (INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_TIMED_REMOVAL)) != 0; }

// Instances that take part now: the active list's live ones, then those activated this step and
// still waiting in the inactive list.
std::vector<CInstance*> ActiveCandidates() {
    std::vector<CInstance*> out;
    if (Run_Room == nullptr) return out;
    for (CInstance* i = Run_Room->active.first; i != nullptr; i = i->nextActive)
        if (i->IsLive()) out.push_back(i);
    // With nothing pending, no live instance can be waiting in the inactive list, so that walk is
    // skipped.
    if (!Instance_Pending().activations.empty())
        for (CInstance* i = Run_Room->inactive.first; i != nullptr; i = i->nextActive)
            if (i->IsLive()) out.push_back(i);
    return out;
}

// Instances deactivated now: those deactivated this step and still on the active list, then the
// inactive list's.
std::vector<CInstance*> DeactivatedCandidates() {
    std::vector<CInstance*> out;
    if (Run_Room == nullptr) return out;
    if (!Instance_Pending().activations.empty())
        for (CInstance* i = Run_Room->active.first; i != nullptr; i = i->nextActive)
            if (CountsDeactivated(i)) out.push_back(i);
    for (CInstance* i = Run_Room->inactive.first; i != nullptr; i = i->nextActive)
        if (CountsDeactivated(i)) out.push_back(i);
    return out;
}

void DeactivateOne(CInstance* i) {
    // An instance that is not live is left alone, so asking twice has no further effect.
    if (i->IsLive()) i->Deactivate();
}

void ActivateOne(CInstance* i) {
    if (!Gone(i) && (i->instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) i->Activate();
}

void KeepSelf(CInstance* self, bool notMe) {
    // Runs after the mass deactivation and undoes it for the caller. A caller that is absent, not
    // an instance or being removed is ignored.
    if (notMe && self != nullptr && self->kind == OBJECT_KIND_INSTANCE && !Gone(self)) self->Activate();
}

struct Region {
    float left, top, right, bottom;
    bool OutsideBox(CInstance* i) const {
        // The box may be stale after a move, so it is recomputed before the comparison.
        if ((i->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(i, false);
        // Outside means wholly beyond one edge; touching counts as inside. For a region from 0 to
        // 100, a box whose left is 100 is inside and one whose left is 101 is outside.
        return static_cast<float>(i->bboxLeft) > right || static_cast<float>(i->bboxRight) < left ||
               static_cast<float>(i->bboxTop) > bottom || static_cast<float>(i->bboxBottom) < top;
    }
    bool OutsidePoint(const CInstance* i) const { return i->y > bottom || top > i->y || i->x > right || i->x < left; }
};

Region ReadRegion(int32_t argc, RValue* args) {
    Region r;
    r.left = Arg_GetFloat(argc, args, 0);
    r.top = Arg_GetFloat(argc, args, 1);
    // Game code passes a width and height, kept here as edges: 10, 20, 100, 50 gives right 110 and
    // bottom 70.
    r.right = r.left + Arg_GetFloat(argc, args, 2);
    r.bottom = r.top + Arg_GetFloat(argc, args, 3);
    return r;
}

FUNCTION_BUILTIN(F_InstanceDeactivateAll) {
    const bool notMe = Arg_GetBool(argc, args, 0);
    for (CInstance* i : ActiveCandidates()) DeactivateOne(i);
    KeepSelf(self, notMe);
}

FUNCTION_BUILTIN(F_InstanceDeactivateObject) {
    const int32_t target = Arg_GetInt32(argc, args, 0);
    std::vector<CInstance*> chosen;
    InstanceIterator it;
    for (it.Begin(target, self, other); CManagedObject* o = it.Current(); it.Next())
        if (o->kind == OBJECT_KIND_INSTANCE) chosen.push_back(static_cast<CInstance*>(o));
    for (CInstance* i : chosen) DeactivateOne(i);
}

FUNCTION_BUILTIN(F_InstanceDeactivateRegion) {
    const Region r = ReadRegion(argc, args);
    const bool inside = Arg_GetBool(argc, args, 4);
    const bool notMe = Arg_GetBool(argc, args, 5);
    for (CInstance* i : ActiveCandidates())
        if (r.OutsideBox(i) != inside) DeactivateOne(i);
    // The caller took part in the loop like the rest, so it is brought back afterwards, and only
    // if it was in fact deactivated.
    if (notMe && self != nullptr && self->kind == OBJECT_KIND_INSTANCE && !Gone(self) &&
        (self->instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0)
        self->Activate();
}

FUNCTION_BUILTIN(F_InstanceActivateAll) {
    for (CInstance* i : DeactivatedCandidates()) ActivateOne(i);
}

FUNCTION_BUILTIN(F_InstanceActivateObject) {
    const int32_t target = Arg_GetInt32(argc, args, 0);
    auto activateSelf = [](CManagedObject* o) {
        if (o != nullptr && o->kind == OBJECT_KIND_INSTANCE && !Gone(static_cast<CInstance*>(o)))
            static_cast<CInstance*>(o)->Activate();
    };
    // The target's value selects the meaning, special targets first: self, other, all, then ids
    // from INSTANCE_ID_BASE upwards. What remains is an object index, which also matches instances
    // of descendant objects.
    if (target == TARGET_SELF) return activateSelf(self);
    if (target == TARGET_OTHER) return activateSelf(other);
    if (target == TARGET_ALL) {
        for (CInstance* i : DeactivatedCandidates()) ActivateOne(i);
        return;
    }
    if (target >= INSTANCE_ID_BASE) {
        if (CInstance* i = Instance_Find(target)) ActivateOne(i);
        return;
    }
    for (CInstance* i : DeactivatedCandidates())
        if (i->objectDef != nullptr && i->objectDef->IsOrDescendsFrom(target)) ActivateOne(i);
}

FUNCTION_BUILTIN(F_InstanceActivateRegion) {
    const Region r = ReadRegion(argc, args);
    const bool inside = Arg_GetBool(argc, args, 4);
    for (CInstance* i : DeactivatedCandidates()) {
        // Without a sprite or a mask there is no box to compare, so the instance's position is
        // tested instead.
        const bool hasShape = Sprite_Data(i->spriteIndex) != nullptr || Sprite_Data(i->maskIndex) != nullptr;
        const bool outside = hasShape ? r.OutsideBox(i) : r.OutsidePoint(i);
        // The two flags differ exactly when the instance is on the requested side: with inside
        // true those not outside are activated, with inside false those outside.
        if (outside != inside) ActivateOne(i);
    }
}

const FunctionRow kRows[] = {
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_create_layer", F_InstanceCreateLayer, 4},
    {"instance_copy", F_InstanceCopy, 1},
    {"instance_destroy", F_InstanceDestroy, FUNCTION_ARGCOUNT_VARIABLE},
    {"instance_change", F_InstanceChange, 2},
    {"instance_id_get", F_InstanceIdGet, 1},
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
};

}  // namespace

void Instance_Destroy(CInstance* instance, bool performEvents, bool force) {
    if (instance == nullptr) return;
    // Checked before the flags, so a managed instance is reported even if it is already removed or
    // deactivated.
    if (ManagedChange_State().guard > 0 && IsManagedObject(instance)) ReportRuntimeError("%s", kManagedDestroyRefused);
    const RollbackWorldState& rollback = Run_RollbackWorld();
    // Makes a second destroy of the same instance harmless, and leaves deactivated instances in
    // place.
    if ((instance->instanceFlags & (INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_DEACTIVATED)) != 0) return;
    const bool managed = (instance->instanceFlags & INSTANCE_FLAG_MANAGED) != 0;
    // Removal waits only for a managed instance while deferredDestroy is on; force overrides that.
    if (force || !managed || !rollback.deferredDestroy) {
        if (performEvents) return Command_InstanceDestroy(instance);
        // Declining events skips the destroy command but still runs clean-up. The instance is then
        // only flagged and counted, not freed, so pointers held by callers stay usable for now.
        Event_Perform(instance, instance, kEventType_CleanUp, 0);
        instance->instanceFlags |= INSTANCE_FLAG_REMOVED;
        ++Instance_Pending().markedCount;
        return;
    }
    // A sync test may still simulate this frame again: the instance goes only once every player
    // has confirmed the frame it was destroyed in.
    Room_DeferInstanceRemoval(instance, performEvents);
}

void Function_Instance_Register() { Function_AddRows(kRows); }
