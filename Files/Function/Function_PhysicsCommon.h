// What the physics built-in files share: their messages, argument checks and instance walks.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Common.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"

class CPhysicsFixture;
class CPhysicsObject;

namespace physics_builtins {

inline constexpr const char* kNoRoom = "No room is available to create a physics world for";
inline constexpr const char* kNoWorld = "The current room does not have a physics world representation";
inline constexpr const char* kNoFixture = "The physics fixture does not exist";
inline constexpr const char* kNoBody = "The instance does not have an associated physics representation";
inline constexpr const char* kNoJoint = "A joint does not exist";
inline constexpr int32_t kMaxUpdateSpeed = 10000;
inline constexpr int32_t kMaxIterations = 1000;

// The caller's physics object; null for a caller that is no instance or has none.
CPhysicsObject* BodyOf(CInstance* self);
// Raises the message as a run-time error (returns only while errors are suppressed).
void Report(const char* message);
// The definition named by argument 0; null after reporting that it does not exist.
CPhysicsFixture* FixtureArg(int32_t argc, RValue* args);

// Calls visit for each instance the target names (self as self and other), leaving out the
// deactivated, removed and dying ones; visit returns false to stop.
template <class Visit>
void ForEachLiveInstance(int32_t target, CInstance* self, CInstance* other, Visit&& visit) {
    InstanceIterator it;
    it.Begin(target, reinterpret_cast<CManagedObject*>(self), reinterpret_cast<CManagedObject*>(other), false);
    for (; CManagedObject* o = it.Current(); it.Next()) {
        if (o->kind != OBJECT_KIND_INSTANCE) continue;
        auto* i = static_cast<CInstance*>(static_cast<CInstanceBase*>(o));
        if ((i->instanceFlags & INSTANCE_FLAGS_NOT_LIVE) != 0) continue;
        if (!visit(i)) break;
    }
}

}  // namespace physics_builtins

// The body and joint families, registered in their places among the physics built-ins.
void Physics_RegisterBodyFunctions(const FunctionRow& drawDebugRow);
void Physics_RegisterJointFunctions();
