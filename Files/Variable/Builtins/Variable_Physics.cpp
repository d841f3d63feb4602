/*
 * Maps the phy_* variables onto the Box2D body of an instance, converting between room units and
 * world units with the scale of the current room's physics world, and between degrees and radians
 * for angle reads. Reads give undefined when the body, or a world they need, is missing. Writes
 * check the world where scale matters, then the instance, then the number, and report most
 * failures as runtime errors. The collision reads take their data from the world, not from the
 * body. Registration at the end pairs readers and setters by name.
 */
#include "Files/Variable/Builtins/Variable_Physics.h"

#include <cmath>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

using namespace builtin_values;

namespace {

// Null both without a current room and in a room without physics. The room keeps ownership; the
// pointer is only borrowed for the call.
const CPhysicsWorld* Physics_CurrentWorld() { return Run_Room != nullptr ? Run_Room->physics.get() : nullptr; }

// Multiplying an angle in radians by this gives degrees: half of PHYSICS_PI becomes 90.
constexpr float kDegrees = 180.0f / PHYSICS_PI;

// The quiet lookup for reads: a struct, a null self or an instance without physics gives null and
// no error. The kind is tested before physicsObject is touched, since only an instance has that
// field.
b2Body* BodyOf(CInstance* self) {
    const auto* object = reinterpret_cast<const CManagedObject*>(self);
    if (object == nullptr || object->kind != OBJECT_KIND_INSTANCE || self->physicsObject == nullptr) return nullptr;
    return self->physicsObject->body;
}

// The scale of the current room's world; false when there is none.
bool Scale(float* s) {
    // The output is written only on success, so callers must not use it after a false result.
    const CPhysicsWorld* w = Physics_CurrentWorld();
    if (w == nullptr) return false;
    *s = w->scale;
    return true;
}

float Fps() { return static_cast<float>(FrameTimer_GetFPS()); }

// --- Readers ---

template <float (*Read)(const b2Body*)>
bool GetBody(CInstance* self, int32_t, RValue* out) {
    // Used for values that do not depend on the scale, so they can be read even when the current
    // room has no physics world.
    const b2Body* b = BodyOf(self);
    return b != nullptr ? Real(out, Read(b)) : Undefined(out);
}

// Readers that divide by the world's scale.
template <float (*Read)(const b2Body*, float inverse)>
bool GetScaled(CInstance* self, int32_t, RValue* out) {
    const b2Body* b = BodyOf(self);
    float s = 0.0f;
    // The body is tested first, but either failure gives the same undefined result.
    if (b == nullptr || !Scale(&s)) return Undefined(out);
    // With a scale of 0.1 the readers get a factor of 10, so a body at 3.2 in the world reads as
    // 32 in the room.
    return Real(out, Read(b, 1.0f / s));
}

float Angle(const b2Body* b) { return b->GetAngle() * kDegrees; }
float AngularVelocity(const b2Body* b) { return b->GetAngularVelocity() * kDegrees; }
float AngularDamping(const b2Body* b) { return b->GetAngularDamping(); }
float LinearDamping(const b2Body* b) { return b->GetLinearDamping(); }
// Switches are returned as 1 or 0 because the readers share one float signature.
float Bullet(const b2Body* b) { return b->IsBullet() ? 1.0f : 0.0f; }
float FixedRotation(const b2Body* b) { return b->IsFixedRotation() ? 1.0f : 0.0f; }
float Active(const b2Body* b) { return b->IsEnabled() ? 1.0f : 0.0f; }
float Mass(const b2Body* b) { return b->GetMass(); }
float Inertia(const b2Body* b) { return b->GetInertia(); }
// A static body reads 0 here and 0 from Kinematic too, so the two together tell the three body
// types apart.
float Dynamic(const b2Body* b) { return b->GetType() == b2_dynamicBody ? 1.0f : 0.0f; }
float Kinematic(const b2Body* b) { return b->GetType() == b2_kinematicBody ? 1.0f : 0.0f; }
// Box2D keeps the opposite state, awake, so the result is inverted.
float Sleeping(const b2Body* b) { return b->IsAwake() ? 0.0f : 1.0f; }

float PositionX(const b2Body* b, float k) { return b->GetPosition().x * k; }
float PositionY(const b2Body* b, float k) { return b->GetPosition().y * k; }
float VelocityX(const b2Body* b, float k) { return b->GetLinearVelocity().x * k; }
float VelocityY(const b2Body* b, float k) { return b->GetLinearVelocity().y * k; }
// Box2D velocities are per second; dividing by the frame rate gives the distance per step. A
// velocity of 6 with a factor of 10 at 60 frames per second reads as 1.
float SpeedX(const b2Body* b, float k) { return b->GetLinearVelocity().x * k / Fps(); }
float SpeedY(const b2Body* b, float k) { return b->GetLinearVelocity().y * k / Fps(); }
// The length of the per-step velocity: components 3 and 4 give 5. It is never negative and has no
// direction, and it has no setter.
float Speed(const b2Body* b, float k) {
    const float x = SpeedX(b, k), y = SpeedY(b, k);
    return std::sqrt(x * x + y * y);
}
// The centre of mass, which can differ from the body's origin that PositionX reads.
float CentreX(const b2Body* b, float k) { return b->GetWorldCenter().x * k; }
float CentreY(const b2Body* b, float k) { return b->GetWorldCenter().y * k; }

bool GetPrevious(CInstance* self, int32_t index, RValue* out, bool y) {
    (void)index;
    const b2Body* b = BodyOf(self);
    float s = 0.0f;
    if (b == nullptr || !Scale(&s)) return Undefined(out);
    // The previous position is kept by the physics object, not by the Box2D body. The pointer
    // needs no test of its own here, because BodyOf succeeds only when it is set.
    const CPhysicsObject* o = self->physicsObject;
    return Real(out, (y ? o->previousY : o->previousX) * (1.0f / s));
}
bool GV_PreviousX(CInstance* self, int32_t i, RValue* out) { return GetPrevious(self, i, out, false); }
bool GV_PreviousY(CInstance* self, int32_t i, RValue* out) { return GetPrevious(self, i, out, true); }

// --- Setters ---

// The world check of the position and velocity setters; false when the write fails.
bool WorldCheck(float* s) {
    // Without a current room the write fails silently; the error below is kept for a room that
    // exists but has no physics world.
    if (Run_Room == nullptr) return false;
    if (!Scale(s)) {
        ReportRuntimeError("Can not set any physics properties as physics has not been in this room.");
        return false;
    }
    return true;
}

// The counterpart of BodyOf for writes. It returns the physics object instead of the body, and it
// reports an instance without physics, while a self that is no instance fails without a message.
CPhysicsObject* BodyCheck(CInstance* self) {
    const auto* object = reinterpret_cast<const CManagedObject*>(self);
    if (object == nullptr || object->kind != OBJECT_KIND_INSTANCE) return nullptr;
    if (self->physicsObject == nullptr) {
        ReportRuntimeError("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                           Object_GetName(self->objectIndex));
        return nullptr;
    }
    return self->physicsObject;
}

// A number Box2D can take; otherwise the write fails with a report.
bool Number(float v) {
    // Rejects NaN and infinities, which would otherwise spread through the simulation from a
    // single body.
    if (b2IsValid(v)) return true;
    ReportRuntimeError("Physics properties must be set to numbers");
    return false;
}

enum class Axis { X, Y };

// Room units are multiplied by the scale on the way in, the reverse of GetScaled: writing 32 with
// a scale of 0.1 places the body at 3.2.
template <Axis A>
bool SV_Position(CInstance* self, int32_t, RValue* value) {
    float s = 0.0f;
    if (!WorldCheck(&s)) return false;
    CPhysicsObject* o = BodyCheck(self);
    const float v = ToFloat(value) * s;
    // The number is checked after scaling, so a product that overflows to infinity is rejected as
    // well.
    if (o == nullptr || !Number(v)) return false;
    // The setter takes both coordinates, so the other one is read from the body and handed back
    // unchanged.
    const b2Vec2 p = o->body->GetPosition();
    if (A == Axis::X) o->SetPosition(v, p.y);
    else o->SetPosition(p.x, v);
    return true;
}

// Velocity (perStep false) or speed per step (true).
template <Axis A, bool PerStep>
bool SV_Velocity(CInstance* self, int32_t, RValue* value) {
    float s = 0.0f;
    if (!WorldCheck(&s)) return false;
    CPhysicsObject* o = BodyCheck(self);
    // The reverse of VelocityX and SpeedX. A per-step write of 1 with a scale of 0.1 at 60 frames
    // per second becomes a velocity of 6; a plain velocity write skips the frame rate.
    const float v = ToFloat(value) * s * (PerStep ? Fps() : 1.0f);
    if (o == nullptr || !Number(v)) return false;
    const b2Vec2 c = o->body->GetLinearVelocity();
    if (A == Axis::X) o->SetLinearVelocity(v, c.y);
    else o->SetLinearVelocity(c.x, v);
    return true;
}

// Angles have no length to scale, so no physics world is asked for. The value goes to SetRotation
// in the script's own unit, with no conversion here.
bool SV_Rotation(CInstance* self, int32_t, RValue* value) {
    CPhysicsObject* o = BodyCheck(self);
    const float v = ToFloat(value);
    if (o == nullptr || !Number(v)) return false;
    o->SetRotation(v);
    return true;
}

bool SV_AngularVelocity(CInstance* self, int32_t, RValue* value) {
    CPhysicsObject* o = BodyCheck(self);
    const float v = ToFloat(value);
    if (o == nullptr || !Number(v)) return false;
    o->SetAngularVelocity(v);
    return true;
}

// Damping is set on the Box2D body directly, not through the physics object, and only after the
// number check.
template <void (b2Body::*Set)(float)>
bool SV_Damping(CInstance* self, int32_t, RValue* value) {
    CPhysicsObject* o = BodyCheck(self);
    const float v = ToFloat(value);
    if (o == nullptr || !Number(v)) return false;
    (o->body->*Set)(v);
    return true;
}

template <void (b2Body::*Set)(bool), bool (b2Body::*Get)() const>
bool SV_Switch(CInstance* self, int32_t, RValue* value) {
    CPhysicsObject* o = BodyCheck(self);
    if (o == nullptr) return false;
    // Anything up to and including 0.5 means off, and so does NaN, since the comparison is then
    // false. This is why there is no number check.
    const bool on = ToFloat(value) > 0.5f;
    // Box2D's setter is called only when the state really changes, so writing the same value each
    // step leaves the body alone.
    if (on != (o->body->*Get)()) (o->body->*Set)(on);
    return true;
}

// Uses the same threshold as SV_Switch but calls the setter every time.
bool SV_Bullet(CInstance* self, int32_t, RValue* value) {
    CPhysicsObject* o = BodyCheck(self);
    if (o == nullptr) return false;
    o->body->SetBullet(ToFloat(value) > 0.5f);
    return true;
}

// --- Collision data of the contact being reported ---

const char* IndexName(bool normal, Axis a) {
    // These names serve only the error text, so they must match the names under which GV_Collision
    // is registered.
    if (normal) return a == Axis::X ? "phy_col_normal_x" : "phy_col_normal_y";
    return a == Axis::X ? "phy_collision_x" : "phy_collision_y";
}

template <bool Normal, Axis A>
bool GV_Collision(CInstance* self, int32_t index, RValue* out) {
    if (Run_Room == nullptr) return Undefined(out);
    // A negative index is an error that fails the read, unlike a missing room or contact, which
    // gives undefined. As the room is tested first, a negative index without a room raises no
    // error.
    if (index < 0) {
        ReportRuntimeError("Invalid index passed to %s %d", IndexName(Normal, A), index);
        return false;
    }
    const CPhysicsWorld* w = Physics_CurrentWorld();
    if (w == nullptr) return Undefined(out);
    float x = 0.0f, y = 0.0f;
    // The world looks up the contact by self and index; when it finds none, x and y are still 0
    // and must not be returned as data.
    const bool found = Normal ? w->GetCollisionNormal(self, index, &x, &y) : w->GetCollisionPoint(self, index, &x, &y);
    if (!found) return Undefined(out);
    return Real(out, A == Axis::X ? x : y);
}

// Without a physics world the count is undefined, not 0.
bool GV_CollisionPoints(CInstance* self, int32_t, RValue* out) {
    const CPhysicsWorld* w = Physics_CurrentWorld();
    if (w == nullptr) return Undefined(out);
    return Real(out, w->GetCollisionPointCount(self));
}

}  // namespace

void Variable_Physics_Register() {
    Variable_BuiltIn_Add("phy_rotation", GetBody<Angle>, SV_Rotation);
    Variable_BuiltIn_Add("phy_position_x", GetScaled<PositionX>, SV_Position<Axis::X>);
    Variable_BuiltIn_Add("phy_position_y", GetScaled<PositionY>, SV_Position<Axis::Y>);
    Variable_BuiltIn_Add("phy_angular_velocity", GetBody<AngularVelocity>, SV_AngularVelocity);
    Variable_BuiltIn_Add("phy_linear_velocity_x", GetScaled<VelocityX>, SV_Velocity<Axis::X, false>);
    Variable_BuiltIn_Add("phy_linear_velocity_y", GetScaled<VelocityY>, SV_Velocity<Axis::Y, false>);
    // The phy_speed_* and phy_linear_velocity_* variables are two views of one body velocity, so
    // writing either changes what the other reads.
    Variable_BuiltIn_Add("phy_speed_x", GetScaled<SpeedX>, SV_Velocity<Axis::X, true>);
    Variable_BuiltIn_Add("phy_speed_y", GetScaled<SpeedY>, SV_Velocity<Axis::Y, true>);
    Variable_BuiltIn_Add("phy_angular_damping", GetBody<AngularDamping>, SV_Damping<&b2Body::SetAngularDamping>);
    Variable_BuiltIn_Add("phy_linear_damping", GetBody<LinearDamping>, SV_Damping<&b2Body::SetLinearDamping>);
    Variable_BuiltIn_Add("phy_bullet", GetBody<Bullet>, SV_Bullet);
    Variable_BuiltIn_Add("phy_fixed_rotation", GetBody<FixedRotation>,
                         SV_Switch<&b2Body::SetFixedRotation, &b2Body::IsFixedRotation>);
    Variable_BuiltIn_Add("phy_active", GetBody<Active>, SV_Switch<&b2Body::SetEnabled, &b2Body::IsEnabled>);
    // Mass, inertia, centre of mass, body type and the sleeping state have no setter, so scripts
    // can only read them.
    Variable_BuiltIn_Add("phy_mass", GetBody<Mass>, nullptr);
    Variable_BuiltIn_Add("phy_inertia", GetBody<Inertia>, nullptr);
    Variable_BuiltIn_Add("phy_com_x", GetScaled<CentreX>, nullptr);
    Variable_BuiltIn_Add("phy_com_y", GetScaled<CentreY>, nullptr);
    Variable_BuiltIn_Add("phy_speed", GetScaled<Speed>, nullptr);
    Variable_BuiltIn_Add("phy_dynamic", GetBody<Dynamic>, nullptr);
    Variable_BuiltIn_Add("phy_kinematic", GetBody<Kinematic>, nullptr);
    Variable_BuiltIn_Add("phy_sleeping", GetBody<Sleeping>, nullptr);
    Variable_BuiltIn_Add("phy_position_xprevious", GV_PreviousX, nullptr);
    Variable_BuiltIn_Add("phy_position_yprevious", GV_PreviousY, nullptr);
    Variable_BuiltIn_Add("phy_collision_points", GV_CollisionPoints, nullptr);
    Variable_BuiltIn_Add("phy_collision_x", GV_Collision<false, Axis::X>, nullptr);
    Variable_BuiltIn_Add("phy_collision_y", GV_Collision<false, Axis::Y>, nullptr);
    Variable_BuiltIn_Add("phy_col_normal_x", GV_Collision<true, Axis::X>, nullptr);
    Variable_BuiltIn_Add("phy_col_normal_y", GV_Collision<true, Axis::Y>, nullptr);
}
