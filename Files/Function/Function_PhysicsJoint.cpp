// The joint built-ins: the nine creators, motors, joint values and deletion.
#include <cmath>
#include <cstdio>
#include <string>

#include "Files/Function/Function_Physics.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_PhysicsCommon.h"
#include "Files/Object/Object_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Object.h"

using namespace physics_builtins;

namespace {

// -1 the caller, -2 the other instance, an id, or the first instance of an object.
CInstance* JointInstance(int32_t value, CInstance* self, CInstance* other) {
    // The two special values are tested first, then the id range; what is left is looked up as an
    // object index. An unknown object, or one without instances, gives null, which Prelude
    // reports.
    if (value == -1) return self;
    if (value == -2) return other;
    if (value >= INSTANCE_ID_BASE) return Instance_Find(value);
    const CObjectDef* d = ObjectDef_Find(value);
    if (d == nullptr || d->instances == nullptr) return nullptr;
    // The object's instances form a linked list, and its first node is the one used.
    return d->instances->instance;
}

// The two bodies a creator joins, after the checks every creator makes; false after a report.
struct JointBodies {
    // Filled only when Prelude returns true. Then both bodies are set and belong to world, and
    // scale is that world's scale.
    CPhysicsWorld* world;
    CPhysicsObject* a;
    CPhysicsObject* b;
    float scale;
};
// The creators call this first and go on only when it returns true. It finds the two instances
// named by arguments 0 and 1, then checks their bodies and the world.
bool Prelude(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args, const char* name,
             JointBodies* out) {
    // The failure value is set before any check, so each early return in a creator leaves -1. Only
    // a created joint replaces it.
    Result_SetReal(result, -1);
    CInstance* instances[2];
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t v = Arg_GetInt32(argc, args, k);
        instances[k] = JointInstance(v, self, other);
        // The caller or the other may be a managed object that is no instance, so the kind is
        // tested before physicsObject is read below.
        if (instances[k] == nullptr || reinterpret_cast<CManagedObject*>(instances[k])->kind != OBJECT_KIND_INSTANCE) {
            ReportRuntimeError("Unable to find instance: %d", v);
            return false;
        }
    }
    // The world is fetched here but judged later, because which message is raised depends on the
    // bodies as well.
    CPhysicsWorld* w = Physics_CurrentWorld();
    CPhysicsObject* a = instances[0]->physicsObject;
    CPhysicsObject* b = instances[1]->physicsObject;
    if (a == nullptr || b == nullptr) {
        // With no world, that is reported rather than the missing body, since it is the broader
        // cause.
        if (w == nullptr) Report(kNoWorld);
        else ReportRuntimeError("%s: An instance does not have an associated physics representation", name);
        return false;
    }
    // Reached when both instances have bodies but the current room has no world.
    if (w == nullptr) {
        Report(kNoWorld);
        return false;
    }
    // Box2D joins only bodies of one world.
    if (a->world != w || b->world != w) {
        ReportRuntimeError("%s: both instances must have bodies in the current room's physics world", name);
        return false;
    }
    *out = {w, a, b, w->scale};
    return true;
}

// The remaining arguments (from index first) as floats; false after a report when one is no number.
bool Floats(int32_t argc, RValue* args, int32_t first, int32_t count, float* out, const char* name) {
    // Reading stops at the first value that is NaN or infinite, so out may be partly filled on
    // failure. With first 2 and count 4 it reads arguments 2 to 5 into out[0] to out[3].
    for (int32_t k = 0; k < count; ++k) {
        out[k] = Arg_GetFloat(argc, args, first + k);
        if (!b2IsValid(out[k])) {
            ReportRuntimeError("%s: the joint's values must be numbers", name);
            return false;
        }
    }
    return true;
}

// A sleeping body isn't simulated, so it wouldn't answer to a new joint until something woke it.
// The creators call this after their own argument checks, so a call those refuse doesn't disturb
// resting bodies.
void Wake(const JointBodies& j) {
    j.a->body->SetAwake(true);
    j.b->body->SetAwake(true);
}

// Final step shared by the creators except the gear. It sets the two bodies itself, so a caller
// fills in just the fields of its own joint type. The kind travels beside the definition because
// Box2D's type can't tell a rope from a distance joint.
void Create(RValue& result, const JointBodies& j, b2JointDef& def, int32_t kind, float frequency = 0.0f,
            float dampingRatio = 0.0f) {
    def.bodyA = j.a->body;
    def.bodyB = j.b->body;
    const char* why = nullptr;
    const int32_t id = j.world->CreateJoint(def, kind, frequency, dampingRatio, &why);
    // A negative id means the world refused the joint and why holds the message. The result keeps
    // the -1 from Prelude.
    if (id < 0) return Report(why);
    Result_SetReal(result, id);
}

// Scales a room point and expresses it in the body's frame at its present position and angle, so
// the anchor moves with the body from then on. At scale 0.1, with an unrotated body at (10, 0),
// the room point (120, 0) becomes (12, 0) and then the local point (2, 0).
b2Vec2 Local(b2Body* body, const JointBodies& j, float x, float y) {
    return body->GetLocalPoint(b2Vec2(x * j.scale, y * j.scale));
}

FUNCTION_BUILTIN(F_DistanceCreate) {
    constexpr const char* kName = "physics_joint_distance_create";
    JointBodies j;
    float v[4];
    if (!Prelude(result, self, other, argc, args, kName, &j) || !Floats(argc, args, 2, 4, v, kName)) return;
    const bool collide = Arg_GetBool(argc, args, 6);
    Wake(j);
    b2DistanceJointDef def;
    def.localAnchorA = Local(j.a->body, j, v[0], v[1]);
    def.localAnchorB = Local(j.b->body, j, v[2], v[3]);
    // The length is the present distance between the two anchor points. At scale 0.1, (0, 0) and
    // (30, 40) give 5.
    def.length = b2Distance(b2Vec2(v[0] * j.scale, v[1] * j.scale), b2Vec2(v[2] * j.scale, v[3] * j.scale));
    // Equal limits make the joint a rigid rod; with the definition's defaults the length would be
    // free to vary.
    def.minLength = def.maxLength = def.length;
    def.collideConnected = collide;
    Create(result, j, def, PHYSICS_JOINT_DISTANCE);
}

FUNCTION_BUILTIN(F_RopeCreate) {
    constexpr const char* kName = "physics_rope_distance_create";
    JointBodies j;
    float v[5];
    if (!Prelude(result, self, other, argc, args, kName, &j) || !Floats(argc, args, 2, 5, v, kName)) return;
    const bool collide = Arg_GetBool(argc, args, 7);
    // Tested before Wake, so a refused rope leaves the bodies as they were.
    if (v[4] < 0.0f) return Report("physics_joint_rope_create: the maximum length must be 0 or more");
    Wake(j);
    // A rope is a distance joint that only keeps its bodies from parting beyond the length.
    b2DistanceJointDef def;
    def.localAnchorA = Local(j.a->body, j, v[0], v[1]);
    def.localAnchorB = Local(j.b->body, j, v[2], v[3]);
    // A maximum length of 100 at scale 0.1 becomes 10. The anchors' present distance plays no part
    // here, unlike in the distance joint.
    def.maxLength = def.length = v[4] * j.scale;
    // A minimum of 0 leaves the bodies free to come together.
    def.minLength = 0.0f;
    def.collideConnected = collide;
    Create(result, j, def, PHYSICS_JOINT_ROPE);
}

FUNCTION_BUILTIN(F_RevoluteCreate) {
    constexpr const char* kName = "physics_joint_revolute_create";
    JointBodies j;
    float v[4], motor[2];
    if (!Prelude(result, self, other, argc, args, kName, &j) || !Floats(argc, args, 2, 4, v, kName)) return;
    const bool limit = Arg_GetBool(argc, args, 6);
    // Floats runs twice because a flag sits between the numbers: arguments 2 to 5 are the point
    // and the angles, 6 the limit flag, 7 and 8 the motor's values.
    if (!Floats(argc, args, 7, 2, motor, kName)) return;
    const bool motorOn = Arg_GetBool(argc, args, 9), collide = Arg_GetBool(argc, args, 10);
    // The order of the angles is checked even when the limit is off, since both are stored and the
    // limit can matter later.
    if (v[2] > v[3]) return Report("physics_joint_revolute_create: the lower angle must not exceed the upper angle");
    Wake(j);
    b2RevoluteJointDef def;
    def.localAnchorA = Local(j.a->body, j, v[0], v[1]);
    // The same room point gives both anchors, so the bodies are pinned where they stand and
    // nothing jumps when the joint is made.
    def.localAnchorB = Local(j.b->body, j, v[0], v[1]);
    // Makes the present pose the joint's zero angle, so the limits count from it. Bodies at 10 and
    // 40 degrees give a reference of 30 degrees, and the joint starts at 0.
    def.referenceAngle = j.b->body->GetAngle() - j.a->body->GetAngle();
    def.lowerAngle = v[2] * PHYSICS_PI / 180.0f;
    def.upperAngle = v[3] * PHYSICS_PI / 180.0f;
    def.enableLimit = limit;
    def.maxMotorTorque = motor[0];
    def.motorSpeed = motor[1];
    def.enableMotor = motorOn;
    def.collideConnected = collide;
    Create(result, j, def, PHYSICS_JOINT_REVOLUTE);
}

FUNCTION_BUILTIN(F_PrismaticCreate) {
    constexpr const char* kName = "physics_joint_prismatic_create";
    JointBodies j;
    float v[6], motor[2];
    if (!Prelude(result, self, other, argc, args, kName, &j) || !Floats(argc, args, 2, 6, v, kName)) return;
    const bool limit = Arg_GetBool(argc, args, 8);
    // The limit flag at argument 8 splits the numbers: 2 to 7 come before it and the motor's force
    // and speed, 9 and 10, after it.
    if (!Floats(argc, args, 9, 2, motor, kName)) return;
    const bool motorOn = Arg_GetBool(argc, args, 11), collide = Arg_GetBool(argc, args, 12);
    if (v[4] > v[5]) return Report("physics_joint_prismatic_create: the lower translation must not exceed the upper");
    Wake(j);
    b2PrismaticJointDef def;
    def.localAnchorA = Local(j.a->body, j, v[0], v[1]);
    def.localAnchorB = Local(j.b->body, j, v[0], v[1]);
    // The axis is a direction, so it is only rotated into the first body's frame. It takes no
    // scale and isn't moved by the body's position.
    def.localAxisA = j.a->body->GetLocalVector(b2Vec2(v[2], v[3]));
    def.referenceAngle = j.b->body->GetAngle() - j.a->body->GetAngle();
    // Translations are lengths along the axis and need the scale: limits of -50 and 50 become -5
    // and 5 at scale 0.1.
    def.lowerTranslation = v[4] * j.scale;
    def.upperTranslation = v[5] * j.scale;
    def.enableLimit = limit;
    def.maxMotorForce = motor[0];
    def.motorSpeed = motor[1];
    def.enableMotor = motorOn;
    def.collideConnected = collide;
    Create(result, j, def, PHYSICS_JOINT_PRISMATIC);
}

FUNCTION_BUILTIN(F_PulleyCreate) {
    constexpr const char* kName = "physics_joint_pulley_create";
    JointBodies j;
    float v[9];
    if (!Prelude(result, self, other, argc, args, kName, &j) || !Floats(argc, args, 2, 9, v, kName)) return;
    const bool collide = Arg_GetBool(argc, args, 11);
    // Box2D needs a ratio other than zero. Zero, negative and vanishingly small ratios are stopped
    // here, before the world sees them.
    if (!(v[8] > b2_epsilon)) return Report("ratio > b2_epsilon ");
    Wake(j);
    b2PulleyJointDef def;
    // The ground anchors are fixed points of the room, so they are scaled but not turned into a
    // body's frame.
    def.groundAnchorA = b2Vec2(v[0] * j.scale, v[1] * j.scale);
    def.groundAnchorB = b2Vec2(v[2] * j.scale, v[3] * j.scale);
    // The local anchors are taken in metres from each body's origin.
    const b2Vec2 worldA = j.a->body->GetWorldPoint(b2Vec2(v[4], v[5]));
    const b2Vec2 worldB = j.b->body->GetWorldPoint(b2Vec2(v[6], v[7]));
    // Going to world space and back yields the given local anchor again, up to rounding. The world
    // points are needed anyway for the rope lengths below.
    def.localAnchorA = j.a->body->GetLocalPoint(worldA);
    def.localAnchorB = j.b->body->GetLocalPoint(worldB);
    // Both lengths come from the present pose, so the pulley starts taut. Box2D then keeps lengthA
    // + ratio * lengthB constant: lengths 4 and 3 with ratio 2 hold the sum at 10.
    def.lengthA = b2Distance(worldA, def.groundAnchorA);
    def.lengthB = b2Distance(worldB, def.groundAnchorB);
    def.ratio = v[8];
    def.collideConnected = collide;
    Create(result, j, def, PHYSICS_JOINT_PULLEY);
}

FUNCTION_BUILTIN(F_WheelCreate) {
    constexpr const char* kName = "physics_joint_wheel_create";
    JointBodies j;
    float v[4], rest[4];
    if (!Prelude(result, self, other, argc, args, kName, &j) || !Floats(argc, args, 2, 4, v, kName)) return;
    const bool motorOn = Arg_GetBool(argc, args, 6);
    // Arguments 7 to 10 are the motor's maximum torque and speed, then the spring's frequency and
    // damping ratio.
    if (!Floats(argc, args, 7, 4, rest, kName)) return;
    const bool collide = Arg_GetBool(argc, args, 11);
    Wake(j);
    b2WheelJointDef def;
    def.localAnchorA = Local(j.a->body, j, v[0], v[1]);
    def.localAnchorB = Local(j.b->body, j, v[0], v[1]);
    // The suspension's direction, held in the first body's frame so that it turns with that body.
    def.localAxisA = j.a->body->GetLocalVector(b2Vec2(v[2], v[3]));
    def.enableMotor = motorOn;
    def.maxMotorTorque = rest[0];
    def.motorSpeed = rest[1];
    def.collideConnected = collide;
    // Frequency and damping ratio go to the world beside the definition and aren't set in it.
    Create(result, j, def, PHYSICS_JOINT_WHEEL, rest[2], rest[3]);
}

FUNCTION_BUILTIN(F_GearCreate) {
    constexpr const char* kName = "physics_joint_gear_create";
    JointBodies j;
    // The two instances must pass the usual checks and are woken below, but the gear's bodies come
    // from the two joints.
    if (!Prelude(result, self, other, argc, args, kName, &j)) return;
    CPhysicsJoint* j1 = CPhysicsJoint::Find(Arg_GetInt32(argc, args, 2));
    CPhysicsJoint* j2 = CPhysicsJoint::Find(Arg_GetInt32(argc, args, 3));
    if (j1 == nullptr || j2 == nullptr) return Report(kNoJoint);
    const float ratio = Arg_GetFloat(argc, args, 4);
    if (!b2IsValid(ratio)) return Report("physics_joint_gear_create: the ratio must be a number");
    // Box2D can gear only revolute and prismatic joints. With any other kind the call ends without
    // a message and the result stays -1.
    auto geared = [](const CPhysicsJoint* r) {
        return r->kind == PHYSICS_JOINT_REVOLUTE || r->kind == PHYSICS_JOINT_PRISMATIC;
    };
    if (!geared(j1) || !geared(j2)) return;
    // Box2D's gear joint drives the second bodies of its two joints; the joint is made between
    // those, so that its links on the bodies are the ones it later unlinks.
    if (j1->world != j.world || j2->world != j.world) return Report(kNoJoint);
    Wake(j);
    b2GearJointDef def;
    // Box2D's gear joint keeps pointers to both joints, so they have to outlive it.
    def.joint1 = j1->joint;
    def.joint2 = j2->joint;
    def.ratio = ratio;
    def.collideConnected = false;
    // Create can't be used here, because it would put the instances' own bodies over these two.
    // The lines below repeat its handling of the id.
    def.bodyA = j1->joint->GetBodyB();
    def.bodyB = j2->joint->GetBodyB();
    const char* why = nullptr;
    const int32_t id = j.world->CreateJoint(def, PHYSICS_JOINT_GEAR, 0.0f, 0.0f, &why);
    if (id < 0) return Report(why);
    Result_SetReal(result, id);
}

FUNCTION_BUILTIN(F_WeldCreate) {
    constexpr const char* kName = "physics_joint_weld_create";
    JointBodies j;
    float v[5];
    if (!Prelude(result, self, other, argc, args, kName, &j) || !Floats(argc, args, 2, 5, v, kName)) return;
    const bool collide = Arg_GetBool(argc, args, 7);
    Wake(j);
    b2WeldJointDef def;
    def.localAnchorA = Local(j.a->body, j, v[0], v[1]);
    def.localAnchorB = Local(j.b->body, j, v[0], v[1]);
    // The given angle is turned round in sign and converted to radians: 90 becomes about -1.5708.
    // The bodies' present angles aren't used, unlike in the revolute and prismatic joints.
    def.referenceAngle = -v[2] * PHYSICS_PI / 180.0f;
    def.collideConnected = collide;
    // The last two numbers, arguments 5 and 6, are the weld's frequency and damping ratio.
    Create(result, j, def, PHYSICS_JOINT_WELD, v[3], v[4]);
}

FUNCTION_BUILTIN(F_FrictionCreate) {
    constexpr const char* kName = "physics_joint_friction_create";
    JointBodies j;
    float v[4];
    if (!Prelude(result, self, other, argc, args, kName, &j) || !Floats(argc, args, 2, 4, v, kName)) return;
    const bool collide = Arg_GetBool(argc, args, 6);
    // Floats has already refused NaN and infinity, so only the sign is left to test for the force
    // and the torque.
    if (v[2] < 0.0f) return Report("b2IsValid(force) && force >= 0.0f ");
    if (v[3] < 0.0f) return Report("b2IsValid(torque) && torque >= 0.0f ");
    Wake(j);
    b2FrictionJointDef def;
    def.localAnchorA = Local(j.a->body, j, v[0], v[1]);
    def.localAnchorB = Local(j.b->body, j, v[0], v[1]);
    def.maxForce = v[2];
    def.maxTorque = v[3];
    def.collideConnected = collide;
    Create(result, j, def, PHYSICS_JOINT_FRICTION);
}

// Looks up the joint named by argument 0 and reports a missing one itself, so callers just stop on
// null.
CPhysicsJoint* JointArg(int32_t argc, RValue* args) {
    CPhysicsJoint* j = CPhysicsJoint::Find(Arg_GetInt32(argc, args, 0));
    if (j == nullptr) Report(kNoJoint);
    return j;
}

FUNCTION_BUILTIN(F_EnableMotor) {
    if (CPhysicsJoint* j = JointArg(argc, args)) j->EnableMotor(Arg_GetBool(argc, args, 1));
}

FUNCTION_BUILTIN(F_GetValue) {
    CPhysicsJoint* j = JointArg(argc, args);
    if (j == nullptr) return;
    // Argument 1 picks which value is read. Without a joint the result isn't touched.
    Result_SetReal(result, j->GetValue(Arg_GetInt32(argc, args, 1)));
}

FUNCTION_BUILTIN(F_SetValue) {
    CPhysicsJoint* j = JointArg(argc, args);
    if (j == nullptr) return;
    const int32_t kind = Arg_GetInt32(argc, args, 1);
    // SetValue answers null on success and otherwise the message to report.
    if (const char* why = j->SetValue(kind, Arg_GetFloat(argc, args, 2))) Report(why);
}

FUNCTION_BUILTIN(F_JointDelete) {
    if (Physics_CurrentWorld() == nullptr) return Report(kNoWorld);
    // An id that names no joint is ignored without a message, so deleting twice does no harm. The
    // deletion goes through the joint's own world, and j must not be used after it.
    if (CPhysicsJoint* j = CPhysicsJoint::Find(Arg_GetInt32(argc, args, 0))) j->world->DeleteJoint(j->id);
}

// Each count is one more than the highest argument index its function reads, the two instances
// included: the distance joint takes 2 instances, 4 coordinates and 1 flag, which makes 7. Change
// both together.
const FunctionRow kRows[] = {
    {"physics_joint_distance_create", F_DistanceCreate, 7},
    {"physics_joint_rope_create", F_RopeCreate, 8},
    {"physics_joint_revolute_create", F_RevoluteCreate, 11},
    {"physics_joint_prismatic_create", F_PrismaticCreate, 13},
    {"physics_joint_pulley_create", F_PulleyCreate, 12},
    {"physics_joint_wheel_create", F_WheelCreate, 12},
    {"physics_joint_gear_create", F_GearCreate, 5},
    {"physics_joint_weld_create", F_WeldCreate, 8},
    {"physics_joint_friction_create", F_FrictionCreate, 7},
    {"physics_joint_enable_motor", F_EnableMotor, 2},
    {"physics_joint_get_value", F_GetValue, 2},
    {"physics_joint_set_value", F_SetValue, 3},
    {"physics_joint_delete", F_JointDelete, 1},
};

}  // namespace

void Physics_RegisterJointFunctions() { Function_AddRows(kRows); }
