/*
 * Carries out the script-level commands on instances: creating, changing, destroying, bouncing,
 * counting and finding them. The creation commands check the object and the place, let the room
 * make the instance and pass it to Finish, which runs the events in their fixed order. Destroying
 * only marks an instance and counts it in Room_MarkedCount, and a change of object leaves the
 * object lists for later. That is why the counting and searching code filters on liveness, and why
 * the count also looks through the pending lists.
 */
#include "Files/Object/Instance_Commands.h"


#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Object/Collision_Query.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Motion.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Interpreter/Variable_Access.h"

namespace {

bool IsInstance(const CManagedObject* o) { return o != nullptr && o->kind == OBJECT_KIND_INSTANCE; }

bool ObjectPresent(int32_t objectIndex, const char* message) {
    if (ObjectDef_Find(objectIndex) != nullptr) return true;
    // The index is added to the message, as in "Creating instance for non-existing object: 7".
    ReportRuntimeError("%s%d", message, objectIndex);
    return false;
}

constexpr const char* kNoObjectToCreate = "Creating instance for non-existing object: ";
constexpr const char* kNoObjectToChange = "Asking to change into non-existing object: ";

// The steps after the room made the instance: owner, PreCreate, members, Create, created flag.
CInstance* Finish(CInstance* i, CManagedObject* owner, CManagedObject* variables) {
    // The room may return no instance; this test lets the creation commands pass its result
    // straight in.
    if (i == nullptr) return nullptr;
    if (owner != nullptr) {
        i->instanceFlags |= INSTANCE_FLAG_SEQUENCE_OWNED;
        // The owner is in place before the first event runs, so PreCreate and Create code already
        // finds the sequence set.
        i->sequenceInstance = owner;
        GC_WriteBarrier(i, owner);
    }
    Event_Perform(i, i, kEventType_PreCreate, 0);
    // Placed between the two events on purpose: the given values replace those that PreCreate set,
    // and Create already sees them.
    Command_CopyStructVariables(i, variables);
    Event_Perform(i, i, kEventType_Create, 0);
    // Set without a look at what the Create event did, so an instance that destroyed itself there
    // is still returned, with this flag on.
    i->instanceFlags |= INSTANCE_FLAG_CREATED;
    return i;
}

bool IsMethodBoundTo(const RValue* v, const CManagedObject* target) {
    if (v == nullptr || (v->kind & RVALUE_KIND_MASK) != VALUE_OBJECT || v->obj == nullptr ||
        v->obj->kind != OBJECT_KIND_METHOD)
        return false;
    // The test is by identity: only a method whose self is this very object passes.
    const RValue& bound = static_cast<const CMethodObject*>(v->obj)->boundSelf;
    return (bound.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && bound.obj == target;
}

// A copy of the method bound to another self.
CMethodObject* Rebound(const CMethodObject* source, CManagedObject* self) {
    // The source is left alone, so the struct's own method stays bound to the struct. The copy is
    // new and nothing refers to it yet; the caller has to store it.
    auto* copy = new CMethodObject();
    copy->SetClassName(source->ClassName());
    copy->function = source->function;
    copy->natives = source->natives;
    copy->statics = source->statics;
    copy->name = source->name;
    copy->prototype = source->prototype;
    copy->flags = source->flags;
    RValue_Copy(&copy->boundValue, &source->boundValue);
    copy->boundSelf.obj = self;
    copy->boundSelf.flags = 0;
    copy->boundSelf.kind = VALUE_OBJECT;
    GC_WriteBarrier(copy, copy->statics);
    GC_WriteBarrier(copy, copy->prototype);
    GC_WriteBarrier(copy, self);
    return copy;
}

bool Matches(const CInstance* i, int32_t target) {
    return i->objectDef != nullptr && i->objectDef->IsOrDescendsFrom(target);
}

// Squared distances are compared, which gives the same order as real ones without a square root.
// An offset of (3, 4) counts as 25. The start value must lose to a first candidate, and since both
// callers compare strictly, the first instance met wins a tie.
template <class Better>
CInstance* Pick(float x, float y, int32_t target, float start, Better better) {
    // Instance ids are not accepted as targets, only object indices and TARGET_ALL.
    if (Object_Room().Current() == nullptr || target >= INSTANCE_ID_BASE) return nullptr;
    CInstance* best = nullptr;
    float bestDistance = start;
    auto consider = [&](CInstance* i) {
        if (i == nullptr || !i->IsLive()) return;
        const float dx = i->x - x, dy = i->y - y;
        const float d = dx * dx + dy * dy;
        if (better(d, bestDistance)) {
            bestDistance = d;
            best = i;
        }
    };
    if (target == TARGET_ALL) {
        for (CInstance* i = Object_Room().FirstActive(); i != nullptr; i = i->nextActive) consider(i);
    } else if (const CObjectDef* d = ObjectDef_Find(target)) {
        // The walk also ends at a node that holds no instance.
        for (CObjectInstanceNode* n = d->allInstances.head; n != nullptr && n->instance != nullptr; n = n->next)
            consider(n->instance);
    }
    return best;
}

// Puts the choice between the two placement tests in one spot, so that both kinds of bounce ask
// the same question for a trial position.
struct BounceTrial {
    CManagedObject* self;
    bool all;
    bool Free(float x, float y) const { return all ? Command_PlaceEmpty(self, x, y) : Command_PlaceFree(self, x, y); }
};

void BounceSimple(CInstance* me, const BounceTrial& trial) {
    // Position and speeds are copied first because SetHSpeed changes the instance before the
    // second flip is decided.
    const float x = me->x, y = me->y, hs = me->hspeed, vs = me->vspeed;
    const bool h = trial.Free(x + hs, y), v = trial.Free(x, y + vs), d = trial.Free(x + hs, y + vs);
    if (h && v && d) return;
    // A diagonal corner blocks both axes; a single blocked axis flips only that one.
    if (!h || v) me->SetHSpeed(-hs);
    // With a wall to the right, h is false and v true: only hspeed flips. With a floor below, h is
    // true and v false: only vspeed flips. When both axes are blocked, or both are free and only
    // the diagonal is blocked, both flip.
    if (!v || h) me->SetVSpeed(-vs);
}

// Sweeps 10-degree steps down then up from the rounded direction; the new direction mirrors the
// motion about the middle of the two free angles found.
void BounceAdvanced(CInstance* me, const BounceTrial& trial, bool collided) {
    // A direction of 44 is rounded to 40. This angle itself is not tried; the sweeps start 10
    // degrees to either side.
    const float f = 10.0f * std::nearbyint(me->direction / 10.0f);
    auto freeAt = [&](float a) {
        const float r = a * kMotionDegToRad;
        return trial.Free(me->x + std::cos(r) * me->speed, me->y - std::sin(r) * me->speed);
    };
    float a1 = f, a2 = f;
    // If none of the 35 steps is free, the angle stays at the last one tried. When both sweeps
    // fail, the angles are f - 350 and f + 350 and the formula below gives f + 180, straight back.
    for (int k = 1; k <= 35; ++k) {
        a1 = f - 10.0f * static_cast<float>(k);
        if (freeAt(a1)) break;
        collided = true;
    }
    for (int k = 1; k <= 35; ++k) {
        a2 = f + 10.0f * static_cast<float>(k);
        if (freeAt(a2)) {
            // Reached with collided still false only when the first step on both sides was free
            // and the instance did not have to be moved back. Nothing is in the way then, and the
            // motion is kept.
            if (!collided) return;
            break;
        }
        collided = true;
    }
    // Example: with f at 40 and free angles of -90 and 90, as at a wall to the right, the result
    // is 0 + 180 - 40 = 140.
    float dir = std::fmod(a2 + a1 + 180.0f - f, 360.0f);
    // fmod keeps the sign: f 0 with free angles -350 and 10 gives -160, which becomes 200.
    if (dir < 0.0f) dir += 360.0f;
    me->direction = dir;
    me->UpdateHVSpeed();
}

}  // namespace

void Command_MoveBounce(CManagedObject* self, bool advanced, bool all) {
    CInstance* me = Collision_AsInstance(self);
    if (me == nullptr) return ReportRuntimeError("current self is not an instance");
    const BounceTrial trial{me, all};
    bool collided = false;
    if (!trial.Free(me->x, me->y)) {
        // Done before either bounce, since both measure their trial positions from the current x
        // and y. Only the advanced bounce uses the collided mark.
        me->SetPosition(me->xprevious, me->yprevious);
        collided = true;
    }
    if (advanced) return BounceAdvanced(me, trial, collided);
    BounceSimple(me, trial);
}

CInstance* Command_CreateInstanceDepth(int32_t objectIndex, float x, float y, int32_t depth, CManagedObject* owner,
                                       CManagedObject* variables) {
    // Without a current room the result is a quiet null, while a missing object is reported as a
    // run-time error.
    if (Object_Room().Current() == nullptr) return nullptr;
    if (!ObjectPresent(objectIndex, kNoObjectToCreate)) return nullptr;
    return Finish(Object_Room().CreateAtDepth(x, y, depth, objectIndex), owner, variables);
}

CInstance* Command_CreateInstanceLayer(int32_t objectIndex, float x, float y, int32_t layerId, CManagedObject* owner,
                                       CManagedObject* variables) {
    if (!ObjectPresent(objectIndex, kNoObjectToCreate)) return nullptr;
    CLayer* layer = Object_Room().FindLayer(layerId);
    if (layer == nullptr) {
        // An unknown layer id is only logged, whereas Command_CreateInstanceLayerName raises a
        // run-time error for an unknown name.
        MainLogConsole.Output("Specified layer does not exist\n");
        return nullptr;
    }
    return Finish(Object_Room().CreateOnLayer(x, y, layer, objectIndex), owner, variables);
}

CInstance* Command_CreateInstanceLayerName(int32_t objectIndex, float x, float y, const char* layerName,
                                           CManagedObject* variables) {
    if (!ObjectPresent(objectIndex, kNoObjectToCreate)) return nullptr;
    // A null name is handled like an unknown one and appears as an empty name in the error.
    CLayer* layer = layerName != nullptr ? Object_Room().FindLayerNamed(layerName) : nullptr;
    if (layer == nullptr) {
        ReportRuntimeError("instance_create_layer :: specified layer \"%s\" does not exist",
                           layerName != nullptr ? layerName : "");
        return nullptr;
    }
    return Finish(Object_Room().CreateOnLayer(x, y, layer, objectIndex), nullptr, variables);
}

CInstance* Command_CreateInstance(int32_t objectIndex, float x, float y) {
    if (Object_Room().Current() == nullptr) return nullptr;
    if (!ObjectPresent(objectIndex, kNoObjectToCreate)) return nullptr;
    return Finish(Object_Room().Create(x, y, objectIndex), nullptr, nullptr);
}

void Command_CopyStructVariables(CInstance* instance, CManagedObject* variables) {
    if (instance == nullptr || variables == nullptr || variables->properties == nullptr) return;
    const PropertyMap* map = variables->properties;
    for (int i = 0; i < map->Capacity(); ++i) {
        if (!map->IsOccupied(i)) continue;
        const int32_t slot = map->KeyAt(i);
        RValue value;
        RValue_Copy(&value, map->ValueAt(i));
        // The temporary copy is freed whether or not the write succeeded.
        const bool written = Variable_SetValue(instance, slot, ARRAY_INDEX_NONE, &value);
        RValue_Free(&value);
        if (!written) continue;
        RValue* cell = instance->SlotCell(slot);
        // The written variable may sit in a slot or in the property map. If neither has a cell,
        // the null is passed on and IsMethodBoundTo answers false.
        if (cell == nullptr && instance->properties != nullptr) cell = instance->properties->Find(slot);
        // Methods bound to the struct are rebound so that their self is the new instance. A method
        // bound to anything else keeps its binding.
        if (!IsMethodBoundTo(cell, variables)) continue;
        // The copy is made before the cell is freed, because the source method is read through
        // that cell.
        CMethodObject* copy = Rebound(static_cast<const CMethodObject*>(cell->obj), instance);
        RValue_Free(cell);
        cell->obj = copy;
        cell->flags = 0;
        cell->kind = VALUE_OBJECT;
        GC_WriteBarrier(instance, copy);
    }
}

void Command_InstanceDestroy(CManagedObject* object) {
    if (!IsInstance(object)) return ReportRuntimeError("not an instance");
    auto* i = static_cast<CInstance*>(object);
    // The flag is set before the events run, so Destroy or CleanUp code that destroys the same
    // instance again returns here and does not start the events a second time.
    if ((i->instanceFlags & INSTANCE_FLAG_DESTROY_BEGUN) != 0) return;
    i->instanceFlags |= INSTANCE_FLAG_DESTROY_BEGUN;
    Event_Perform(i, i, kEventType_Destroy, 0);
    Event_Perform(i, i, kEventType_CleanUp, 0);
    // Tested again after the events, so an instance they already marked as removed is not counted
    // twice.
    if ((i->instanceFlags & INSTANCE_FLAG_REMOVED) == 0) {
        i->instanceFlags |= INSTANCE_FLAG_REMOVED;
        ++Room_MarkedCount;
    }
}

void Command_InstanceChange(CManagedObject* object, int32_t objectIndex, bool performEvents) {
    if (!ObjectPresent(objectIndex, kNoObjectToChange)) return;
    if (!IsInstance(object)) return ReportRuntimeError("not an instance");
    auto* i = static_cast<CInstance*>(object);
    // A change into the object it already has does nothing, even when events were asked for.
    if (objectIndex == i->objectIndex) return;
    if (!performEvents) return i->ChangeObject(objectIndex);
    // An instance whose destruction has begun does not get Destroy and CleanUp again. Otherwise
    // both run under the old object.
    if ((i->instanceFlags & INSTANCE_FLAG_DESTROY_BEGUN) == 0) {
        Event_Perform(i, i, kEventType_Destroy, 0);
        Event_Perform(i, i, kEventType_CleanUp, 0);
    }
    // Object index and definition switch at once, so the two events below run under the new object
    // although the lists still hold the old one.
    i->ChangeObject(objectIndex);
    Event_Perform(i, i, kEventType_PreCreate, 0);
    Event_Perform(i, i, kEventType_Create, 0);
}

void Command_PositionDestroy(float x, float y) {
    if (Object_Room().Current() == nullptr) return;
    for (CInstance* i = Object_Room().FirstActive(); i != nullptr;) {
        // Read before the destroy events run, so the walk does not depend on what they do to this
        // instance's link.
        CInstance* next = i->nextActive;
        // Deactivated ones too; the point test already passes over removed ones.
        if (Instance_CollisionPoint(i, x, y, true)) Command_InstanceDestroy(i);
        i = next;
    }
}

void Command_PositionChange(float x, float y, int32_t objectIndex, bool performEvents) {
    if (!ObjectPresent(objectIndex, kNoObjectToChange) || Object_Room().Current() == nullptr) return;
    for (CInstance* i = Object_Room().FirstActive(); i != nullptr;) {
        CInstance* next = i->nextActive;
        if (Instance_CollisionPoint(i, x, y, true)) Command_InstanceChange(i, objectIndex, performEvents);
        i = next;
    }
}

void Command_SetSprite(CInstance* instance, int32_t spriteIndex) {
    // The sprite is checked first, so a bad index is reported even when there is no instance.
    if (Sprite_Data(spriteIndex) == nullptr) {
        ReportRuntimeError("Setting instance to non-existing sprite: %d", spriteIndex);
        return;
    }
    if (instance != nullptr) instance->SetSpriteIndex(spriteIndex);
}

int32_t Command_InstanceNumber(int32_t target) {
    if (Object_Room().Current() == nullptr) return 0;
    if (target == TARGET_ALL) {
        int32_t n = 0;
        for (CInstance* i = Object_Room().FirstActive(); i != nullptr; i = i->nextActive) n += i->IsLive() ? 1 : 0;
        return n;
    }
    if (target >= INSTANCE_ID_BASE) {
        const CInstance* i = Instance_Find(target);
        return i != nullptr && i->IsLive() ? 1 : 0;
    }
    const CObjectDef* d = ObjectDef_Find(target);
    if (d == nullptr) return 0;
    // An instance with a pending change is still in its old object's list. Changing from A to an
    // unrelated B, it is skipped under A here, and the walk of PendingObjectChangeList below
    // counts it for B, since Matches reads the new definition.
    constexpr uint32_t kNotCounted = INSTANCE_FLAGS_NOT_LIVE | INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
    int32_t n = 0;
    for (CObjectInstanceNode* node = d->allInstances.head; node != nullptr && node->instance != nullptr; node = node->next)
        n += (node->instance->instanceFlags & kNotCounted) == 0 ? 1 : 0;
    for (CInstance* i : PendingObjectChangeList)
        if (i != nullptr && i->IsLive() && Matches(i, target)) ++n;
    // Adds live instances that wait for their move out of the inactive list.
    for (CInstance* i : PendingActivationList)
        if (i != nullptr && i->IsLive() && (i->instanceFlags & INSTANCE_FLAG_IN_INACTIVE_LIST) != 0 && Matches(i, target))
            ++n;
    return n;
}

CInstance* Command_InstanceNearest(float x, float y, int32_t target) {
    return Pick(x, y, target, 3.4028235e38f, [](float d, float best) { return d < best; });
}

CInstance* Command_InstanceFurthest(float x, float y, int32_t target) {
    // A squared distance is at least 0, so starting at -1 lets even an instance exactly on the
    // point be chosen.
    return Pick(x, y, target, -1.0f, [](float d, float best) { return d > best; });
}
