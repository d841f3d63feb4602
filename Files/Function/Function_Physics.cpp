/*
 * Provides the script functions that set up a room's physics world, describe fixtures and bind
 * them to instances. A script first creates the world, then a fixture definition known by its id,
 * gives it a shape and properties, and binds it. The world belongs to the current room and is
 * looked up again on each call, while definitions are found through CPhysicsFixture. Sizes come in
 * pixels and are multiplied by the world's scale, so those shape calls need a world to exist
 * already. A refused argument leads to a report and an early return that leaves the world or
 * definition unchanged.
 */
#include "Files/Function/Function_Physics.h"

#include <algorithm>
#include <memory>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_PhysicsCommon.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Support/Base/Support_Time.h"

using namespace physics_builtins;

// Null means either that no room is running or that the room has no world, so callers that need to
// tell these apart test Run_Room themselves. The room owns the world, and the pointer should not
// be kept beyond the call.
CPhysicsWorld* Physics_CurrentWorld() { return Run_Room != nullptr ? Run_Room->physics.get() : nullptr; }

namespace physics_builtins {

// The self handed to a built-in need not be an instance. It is viewed as the common base first, so
// that its kind can be read before physicsObject, which exists only in instances. An instance
// without a body gives null as well.
CPhysicsObject* BodyOf(CInstance* self) {
    const auto* object = reinterpret_cast<const CManagedObject*>(self);
    if (object == nullptr || object->kind != OBJECT_KIND_INSTANCE) return nullptr;
    return self->physicsObject;
}

// The message is passed as an argument of "%s" and not as the format, so a percent sign inside it
// is printed as text.
void Report(const char* message) { ReportRuntimeError("%s", message); }

// The definition is named by argument 0 in all callers. Null comes back after the report, so a
// caller has only to stop.
CPhysicsFixture* FixtureArg(int32_t argc, RValue* args) {
    CPhysicsFixture* f = CPhysicsFixture::Find(Arg_GetInt32(argc, args, 0));
    if (f == nullptr) Report(kNoFixture);
    return f;
}

}  // namespace physics_builtins

namespace {

// --- World ---

FUNCTION_BUILTIN(F_PhysicsWorldCreate) {
    if (Run_Room == nullptr) return Report(kNoRoom);
    // The test that follows is written as not above 0 so that NaN, which fails every comparison,
    // is refused too; b2IsValid adds infinity.
    const float scale = Arg_GetFloat(argc, args, 0);
    // The world starts out stepping at the game's frame rate, so 60 frames per second gives 60
    // steps. A rate beyond the integer range is brought to the nearest limit and not converted
    // with an undefined result.
    const auto speed = Real_ToIntSaturated<int32_t>(FrameTimer_GetFPS());
    // A scale of 0 would put every body at infinity.
    if (!(scale > 0.0f) || !b2IsValid(scale)) return Report("physics_world_create: the scale must be a number above 0");
    // Calling this again keeps the room's world, with its bodies and gravity, and changes only the
    // scale and the update speed. Replacing the object would take the existing bodies with it.
    if (CPhysicsWorld* w = Run_Room->physics.get()) {
        w->scale = scale;
        w->updateSpeed = speed;
        return;
    }
    Run_Room->physics = std::make_unique<CPhysicsWorld>(scale, speed);
}

// The world for the settings built-ins, after their two checks.
CPhysicsWorld* SettingsWorld() {
    if (Run_Room == nullptr) {
        Report(kNoRoom);
        return nullptr;
    }
    // After this report the function goes on to return the empty pointer, so a caller sees null in
    // both failing cases.
    if (Run_Room->physics == nullptr) Report(kNoWorld);
    return Run_Room->physics.get();
}

FUNCTION_BUILTIN(F_PhysicsWorldGravity) {
    CPhysicsWorld* w = SettingsWorld();
    if (w == nullptr) return;
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1);
    // Gravity acts on the moving bodies at every step, so a single NaN or infinity would soon
    // spoil their positions.
    if (!Physics_Finite({x, y})) return Report("physics_world_gravity: the gravity must be numbers");
    w->SetGravity(x, y);
}

FUNCTION_BUILTIN(F_PhysicsWorldUpdateSpeed) {
    CPhysicsWorld* w = SettingsWorld();
    if (w == nullptr) return;
    const int32_t speed = Arg_GetInt32(argc, args, 0);
    // The limit is also written out in the message, so a change to kMaxUpdateSpeed has to be made
    // in both places. The lower bound of 1 keeps a zero out of the step rate.
    if (speed < 1 || speed > kMaxUpdateSpeed)
        return Report("physics_world_update_speed: the update speed must lie between 1 and 10000 steps per second");
    w->updateSpeed = speed;
}

FUNCTION_BUILTIN(F_PhysicsWorldUpdateIterations) {
    CPhysicsWorld* w = SettingsWorld();
    if (w == nullptr) return;
    const int32_t n = Arg_GetInt32(argc, args, 0);
    // The message repeats this limit as 1000, which has to stay in step with kMaxIterations.
    if (n < 1 || n > kMaxIterations)
        return Report("physics_world_update_iterations: the iterations must lie between 1 and 1000");
    w->iterations = n;
}

FUNCTION_BUILTIN(F_PhysicsPauseEnable) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    // One message covers both a missing room and a missing world, since Physics_CurrentWorld
    // returns null for either.
    if (w == nullptr) return Report("physics_pause_enable() The current room does not have a physics world representation");
    w->paused = Arg_GetBool(argc, args, 0);
}

FUNCTION_BUILTIN(F_PhysicsWorldDrawDebug) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (w == nullptr) return Report(kNoWorld);
    w->DrawDebug(Arg_GetUInt32(argc, args, 0));
}

FUNCTION_BUILTIN(F_PhysicsDrawDebug) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (w == nullptr) return Report(kNoWorld);
    // An instance without a body draws nothing and is not reported. Scripts multiply pixels by the
    // scale to reach physics units, so the reciprocal leads back: a scale of 0.1 gives 10 pixels
    // per unit. The scale comes from the body's own world.
    if (CPhysicsObject* o = BodyOf(self)) CPhysicsWorld::DrawObject(o, 1.0f / o->world->scale);
}

// --- Fixture definitions ---

FUNCTION_BUILTIN(F_FixtureCreate) { Result_SetReal(result, CPhysicsFixture::Create()->id); }

// This only switches the flag on; it takes no second argument for switching it off.
FUNCTION_BUILTIN(F_FixtureSetKinematic) {
    if (CPhysicsFixture* f = FixtureArg(argc, args)) f->kinematic = true;
}

// Field is a pointer to a member, given in the table below, so one body serves the awake and
// sensor flags.
template <auto Field>
FUNCTION_BUILTIN(F_FixtureSetBool) {
    CPhysicsFixture* f = FixtureArg(argc, args);
    if (f != nullptr) f->*Field = Arg_GetBool(argc, args, 1);
}

template <auto Field>
FUNCTION_BUILTIN(F_FixtureSetFloat) {
    CPhysicsFixture* f = FixtureArg(argc, args);
    if (f != nullptr) f->*Field = Arg_GetFloat(argc, args, 1);
}

FUNCTION_BUILTIN(F_FixtureSetFriction) {
    CPhysicsFixture* f = FixtureArg(argc, args);
    // Negative friction becomes 0, so -0.5 is stored as 0. The order of the arguments matters:
    // std::max returns its first one when the comparison with NaN fails, so NaN is stored as 0
    // too.
    if (f != nullptr) f->friction = std::max(0.0f, Arg_GetFloat(argc, args, 1));
}

FUNCTION_BUILTIN(F_FixtureSetCollisionGroup) {
    CPhysicsFixture* f = FixtureArg(argc, args);
    // The group is kept in 16 bits. Values from -32768 to 32767 are stored unchanged, while 40000
    // wraps to -25536.
    if (f != nullptr) f->groupIndex = static_cast<int16_t>(Arg_GetInt32(argc, args, 1));
}

// The definition and the world for the shape built-ins that take sizes in pixels.
CPhysicsFixture* ShapeArgs(int32_t argc, RValue* args, float* scale) {
    // The definition is checked before the world, so a wrong id is reported first. The scale is
    // written only on success, which is why callers test the returned pointer before using it.
    CPhysicsFixture* f = FixtureArg(argc, args);
    if (f == nullptr) return nullptr;
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (w == nullptr) {
        Report(kNoWorld);
        return nullptr;
    }
    *scale = w->scale;
    return f;
}

FUNCTION_BUILTIN(F_FixtureSetCircleShape) {
    float s = 0.0f;
    CPhysicsFixture* f = ShapeArgs(argc, args, &s);
    if (f == nullptr) return;
    // With a scale of 0.1 a radius of 32 pixels becomes 3.2 units. The check comes after the
    // multiplication, so a product that overflows to infinity is refused as well.
    const float r = Arg_GetFloat(argc, args, 1) * s;
    if (!(r >= 0.0f) || !b2IsValid(r)) return Report("physics_fixture_set_circle_shape: the radius must be a number of 0 or more");
    f->SetCircleShape(r);
}

FUNCTION_BUILTIN(F_FixtureSetBoxShape) {
    float s = 0.0f;
    CPhysicsFixture* f = ShapeArgs(argc, args, &s);
    if (f == nullptr) return;
    const float hw = Arg_GetFloat(argc, args, 1) * s, hh = Arg_GetFloat(argc, args, 2) * s;
    // Both sizes are tested after scaling, and for being finite only; their sign is not looked at
    // here.
    if (!Physics_Finite({hw, hh})) return Report("physics_fixture_set_box_shape: the sizes must be numbers");
    f->SetBoxShape(hw, hh);
}

FUNCTION_BUILTIN(F_FixtureSetEdgeShape) {
    float s = 0.0f;
    CPhysicsFixture* f = ShapeArgs(argc, args, &s);
    if (f == nullptr) return;
    const float x1 = Arg_GetFloat(argc, args, 1) * s, y1 = Arg_GetFloat(argc, args, 2) * s;
    const float x2 = Arg_GetFloat(argc, args, 3) * s, y2 = Arg_GetFloat(argc, args, 4) * s;
    if (!Physics_Finite({x1, y1, x2, y2})) return Report("physics_fixture_set_edge_shape: the points must be numbers");
    f->SetEdgeShape(x1, y1, x2, y2);
}

FUNCTION_BUILTIN(F_FixtureSetPolygonShape) {
    // Only the kind of shape is chosen here, so no world or scale is needed. The points follow
    // through physics_fixture_add_point.
    if (CPhysicsFixture* f = FixtureArg(argc, args)) f->SetPolygonShape();
}

FUNCTION_BUILTIN(F_FixtureSetChainShape) {
    CPhysicsFixture* f = FixtureArg(argc, args);
    if (f != nullptr) f->SetChainShape(Arg_GetBool(argc, args, 1));
}

FUNCTION_BUILTIN(F_FixtureAddPoint) {
    float s = 0.0f;
    CPhysicsFixture* f = ShapeArgs(argc, args, &s);
    if (f == nullptr) return;
    // The point is scaled when it is added. A later physics_world_create with another scale does
    // not convert points already in the definition.
    const float x = Arg_GetFloat(argc, args, 1) * s, y = Arg_GetFloat(argc, args, 2) * s;
    if (!Physics_Finite({x, y})) return Report("physics_fixture_add_point: the point must be numbers");
    // AddPoint itself decides whether the point fits the shape and answers false if not; the
    // report then lists the conditions for a polygon.
    if (!f->AddPoint(x, y))
        Report("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

void Bind(RValue& result, CInstance* self, int32_t fixture, int32_t target, float ox, float oy) {
    // The result is set first so that every early return below leaves -1 for the script.
    Result_SetReal(result, -1);
    CPhysicsFixture* f = CPhysicsFixture::Find(fixture);
    if (f == nullptr) return Report(kNoFixture);
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (w == nullptr) return Report("Cannot bind a fixture if no physics world exists for the current room");
    // Stays -1 when the target matches no live instance. When several are bound, it holds the id
    // from the latest one.
    int32_t id = -1;
    ForEachLiveInstance(target, self, self, [&](CInstance* i) {
        // One definition can be bound to many instances, since each call gets the same definition
        // by reference.
        id = w->BindFixture(*f, i, ox, oy, false);
        return true;
    });
    Result_SetReal(result, id);
}

FUNCTION_BUILTIN(F_FixtureBind) {
    const int32_t fixture = Arg_GetInt32(argc, args, 0), target = Arg_GetInt32(argc, args, 1);
    Bind(result, self, fixture, target, 0.0f, 0.0f);
}

FUNCTION_BUILTIN(F_FixtureBindExt) {
    const int32_t fixture = Arg_GetInt32(argc, args, 0), target = Arg_GetInt32(argc, args, 1);
    // Unlike the shape sizes, the offsets are passed on in the script's units, without the scale
    // being applied here.
    const float ox = Arg_GetFloat(argc, args, 2), oy = Arg_GetFloat(argc, args, 3);
    Bind(result, self, fixture, target, ox, oy);
}

// The id is not looked up through FixtureArg, so an unknown id brings no report from this level.
FUNCTION_BUILTIN(F_FixtureDelete) { CPhysicsFixture::Delete(Arg_GetInt32(argc, args, 0)); }

// The count in each row includes the fixture id where there is one: an edge takes the id and four
// coordinates, so 5.
const FunctionRow kRows[] = {
    {"physics_world_create", F_PhysicsWorldCreate, 1},
    {"physics_world_gravity", F_PhysicsWorldGravity, 2},
    {"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1},
    {"physics_pause_enable", F_PhysicsPauseEnable, 1},
    {"physics_fixture_create", F_FixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_FixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_FixtureSetBool<&CPhysicsFixture::awake>, 2},
    {"physics_fixture_set_density", F_FixtureSetFloat<&CPhysicsFixture::density>, 2},
    {"physics_fixture_set_restitution", F_FixtureSetFloat<&CPhysicsFixture::restitution>, 2},
    {"physics_fixture_set_friction", F_FixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_FixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_FixtureSetBool<&CPhysicsFixture::sensor>, 2},
    {"physics_fixture_set_linear_damping", F_FixtureSetFloat<&CPhysicsFixture::linearDamping>, 2},
    {"physics_fixture_set_angular_damping", F_FixtureSetFloat<&CPhysicsFixture::angularDamping>, 2},
    {"physics_fixture_set_circle_shape", F_FixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_FixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_FixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_FixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_FixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_FixtureAddPoint, 3},
    {"physics_fixture_bind", F_FixtureBind, 2},
    {"physics_fixture_bind_ext", F_FixtureBindExt, 4},
    {"physics_fixture_delete", F_FixtureDelete, 1},
};

// Kept apart from kRows because it is handed to the body functions' registration and not added
// with the world and fixture rows.
const FunctionRow kDrawRow[] = {{"physics_draw_debug", F_PhysicsDrawDebug, 0}};

}  // namespace

// World and fixture functions are registered first, then the body functions together with the
// drawing row, then the joints.
void InitPhysicsFunctions() {
    Function_AddRows(kRows);
    Physics_RegisterBodyFunctions(kDrawRow[0]);
    Physics_RegisterJointFunctions();
    // The fluid particle built-ins follow the joint built-ins.
}
