// The body built-ins: forces, impulses and mass of the caller's body, the overlap test, and the
// fixtures bound to instances.
#include <algorithm>
#include <cfloat>

#include "Files/Function/Function_Physics.h"
#include "Files/Function/Function_PhysicsCommon.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/Physics_Object.h"

using namespace physics_builtins;

namespace {

// The caller's body and the world's scale after the force built-ins' checks; null after a report.
CPhysicsObject* ForceBody(CInstance* self, float* scale) {
    // The body is checked before the world, so a caller lacking both is told about the body. The
    // scale is written only on success, so callers test the returned pointer before they use it.
    CPhysicsObject* o = BodyOf(self);
    if (o == nullptr) {
        // Report can come back while errors are suppressed, so it needs the return after it; going
        // on would use a null body.
        Report(kNoBody);
        return nullptr;
    }
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (w == nullptr) {
        Report(kNoWorld);
        return nullptr;
    }
    *scale = w->scale;
    return o;
}

using PointCall = void (CPhysicsObject::*)(b2Vec2, b2Vec2);

// One function serves four built-ins. The member to call is a template argument, so each instance
// is a plain function that fits in the row table.
template <PointCall Call>
FUNCTION_BUILTIN(F_ApplyAtPoint) {
    float s = 0.0f;
    CPhysicsObject* o = ForceBody(self, &s);
    if (o == nullptr) return;
    // Only the point is scaled from room units to the world's; the force is passed as given. At
    // scale 0.1 the point (200, 50) becomes (20, 5), while a force of 10 stays 10.
    const float x = Arg_GetFloat(argc, args, 0) * s, y = Arg_GetFloat(argc, args, 1) * s;
    const float fx = Arg_GetFloat(argc, args, 2), fy = Arg_GetFloat(argc, args, 3);
    if (!Physics_Finite({x, y, fx, fy})) return Report("The physics force, impulse and point must be numbers");
    (o->*Call)(b2Vec2(x, y), b2Vec2(fx, fy));
}

// The impulse needs no scaling, but going through ForceBody makes a missing world an error here
// too.
FUNCTION_BUILTIN(F_ApplyAngularImpulse) {
    float s = 0.0f;
    CPhysicsObject* o = ForceBody(self, &s);
    if (o == nullptr) return;
    const float v = Arg_GetFloat(argc, args, 0);
    if (!b2IsValid(v)) return Report("The physics impulse must be a number");
    o->ApplyAngularImpulse(v);
}

// Unlike the angular impulse, this needs just the caller's body and doesn't ask for the current
// world.
FUNCTION_BUILTIN(F_ApplyTorque) {
    CPhysicsObject* o = BodyOf(self);
    if (o == nullptr) return Report(kNoBody);
    const float v = Arg_GetFloat(argc, args, 0);
    if (!b2IsValid(v)) return Report("The physics torque must be a number");
    o->ApplyTorque(v);
}

FUNCTION_BUILTIN(F_MassProperties) {
    float s = 0.0f;
    CPhysicsObject* o = ForceBody(self, &s);
    if (o == nullptr) return;
    const float mass = Arg_GetFloat(argc, args, 0);
    const float cx = Arg_GetFloat(argc, args, 1) * s, cy = Arg_GetFloat(argc, args, 2) * s;
    const float inertia = Arg_GetFloat(argc, args, 3);
    // SetMassData answers null when it took the values and the message to report when it refused
    // them. The centre was scaled above; mass and inertia go in as given.
    if (const char* why = o->SetMassData(mass, cx, cy, inertia)) Report(why);
}

FUNCTION_BUILTIN(F_TestOverlap) {
    // Set first, so that a return after a suppressed error still reads as no overlap.
    Result_SetReal(result, 0);
    CPhysicsObject* o = BodyOf(self);
    if (o == nullptr) return Report(kNoBody);
    int32_t target = Arg_GetInt32(argc, args, 3);
    // -1 stands for the caller. Reading the id is possible because BodyOf has already ruled out a
    // caller that is no instance.
    if (target == -1) target = self->id;
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (w == nullptr) return Report(kNoWorld);
    const float x = Arg_GetFloat(argc, args, 0) * w->scale, y = Arg_GetFloat(argc, args, 1) * w->scale;
    // Degrees to radians: 90 becomes about 1.5708.
    const float a = Arg_GetFloat(argc, args, 2) * PHYSICS_PI / 180.0f;
    if (!Physics_Finite({x, y, a})) return Report("physics_test_overlap: the place and angle must be numbers");
    bool hit = false;
    ForEachLiveInstance(target, self, other, [&](CInstance* i) {
        hit = o->world->TestOverlap(self, i, x, y, a);
        // Returning false ends the walk at the first overlap, so hit can't be overwritten by a
        // later miss.
        return !hit;
    });
    Result_SetReal(result, hit ? 1 : 0);
}

FUNCTION_BUILTIN(F_RemoveFixture) {
    Result_SetReal(result, -1);
    if (Physics_CurrentWorld() == nullptr)
        return Report("Cannot bind a fixture if no physics world exists for the current room");
    const int32_t target = Arg_GetInt32(argc, args, 0), id = Arg_GetInt32(argc, args, 1);
    int32_t last = -1;
    // The result comes from the last visited instance that has a body, and stays -1 when none has.
    // Three instances giving 1, no body and 0 leave 0.
    ForEachLiveInstance(target, self, other, [&](CInstance* i) {
        if (i->physicsObject != nullptr) last = i->physicsObject->RemoveFixture(id) ? 1 : 0;
        return true;
    });
    Result_SetReal(result, last);
}

using FixtureGet = float (CPhysicsObject::*)(int32_t);
using FixtureSet = void (CPhysicsObject::*)(int32_t, float);

// The -1 set here remains only when the caller has no body; otherwise the getter's own answer
// replaces it, whatever the fixture id.
template <FixtureGet Get>
FUNCTION_BUILTIN(F_FixtureGet) {
    Result_SetReal(result, -1);
    CPhysicsObject* o = BodyOf(self);
    if (o == nullptr) return Report(kNoBody);
    Result_SetReal(result, (o->*Get)(Arg_GetInt32(argc, args, 0)));
}

template <FixtureSet Set>
void SetFixtureValue(RValue& result, CInstance* self, int32_t argc, RValue* args, float lowest) {
    Result_SetReal(result, 0);
    CPhysicsObject* o = BodyOf(self);
    if (o == nullptr) return Report(kNoBody);
    // Raises values below the floor instead of refusing them: a friction of -0.5 with floor 0 is
    // stored as 0.
    const float v = std::max(lowest, Arg_GetFloat(argc, args, 1));
    const int32_t id = Arg_GetInt32(argc, args, 0);
    if (!b2IsValid(v)) return Report("The fixture value must be a number");
    (o->*Set)(id, v);
}

FUNCTION_BUILTIN(F_SetFriction) { SetFixtureValue<&CPhysicsObject::SetFriction>(result, self, argc, args, 0.0f); }
// The floor of -FLT_MAX lets negative restitutions through unchanged.
FUNCTION_BUILTIN(F_SetRestitution) {
    SetFixtureValue<&CPhysicsObject::SetRestitution>(result, self, argc, args, -FLT_MAX);
}
FUNCTION_BUILTIN(F_SetDensity) {
    // Box2D takes no negative density: the mass would turn negative.
    if (args != nullptr && argc > 1 && Arg_GetFloat(argc, args, 1) < 0.0f) {
        // A negative density has to be caught before SetFixtureValue, whose floor of 0 would
        // quietly turn -1 into 0. A missing body is still reported ahead of the bad value, as in
        // the other setters.
        Result_SetReal(result, 0);
        if (BodyOf(self) == nullptr) return Report(kNoBody);
        return Report("physics_set_density: the density must be 0 or more");
    }
    SetFixtureValue<&CPhysicsObject::SetDensity>(result, self, argc, args, 0.0f);
}

// Each row gives the script name, the function and its argument count.
const FunctionRow kForceRows[] = {
    {"physics_apply_force", F_ApplyAtPoint<&CPhysicsObject::ApplyForce>, 4},
    {"physics_apply_impulse", F_ApplyAtPoint<&CPhysicsObject::ApplyImpulse>, 4},
    {"physics_apply_angular_impulse", F_ApplyAngularImpulse, 1},
    {"physics_apply_local_force", F_ApplyAtPoint<&CPhysicsObject::ApplyLocalForce>, 4},
    {"physics_apply_local_impulse", F_ApplyAtPoint<&CPhysicsObject::ApplyLocalImpulse>, 4},
    {"physics_apply_torque", F_ApplyTorque, 1},
    {"physics_mass_properties", F_MassProperties, 4},
};

const FunctionRow kFixtureRows[] = {
    {"physics_test_overlap", F_TestOverlap, 4},
    {"physics_remove_fixture", F_RemoveFixture, 2},
    {"physics_get_friction", F_FixtureGet<&CPhysicsObject::GetFriction>, 1},
    {"physics_get_density", F_FixtureGet<&CPhysicsObject::GetDensity>, 1},
    {"physics_get_restitution", F_FixtureGet<&CPhysicsObject::GetRestitution>, 1},
    {"physics_set_friction", F_SetFriction, 2},
    {"physics_set_density", F_SetDensity, 2},
    {"physics_set_restitution", F_SetRestitution, 2},
};

}  // namespace

// The debug draw row belongs to another file and is handed in so that it can be entered between
// the force rows and the fixture rows. Keep the three calls in this order.
void Physics_RegisterBodyFunctions(const FunctionRow& drawDebugRow) {
    Function_AddRows(kForceRows);
    Function_AddRows(&drawDebugRow, 1);
    Function_AddRows(kFixtureRows);
}
