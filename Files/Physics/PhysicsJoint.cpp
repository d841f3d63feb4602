/*
 * Creates, finds and deletes joints, and passes spring and motor settings on to Box2D. The table
 * owns each record while the Box2D world owns the joint; the record points to the joint, and the
 * joint's user data points back to the record. Both links have to be set up and taken down
 * together, whether game code deletes the joint or Box2D destroys it along with a body.
 */
#include <cfloat>
#include <memory>
#include <unordered_map>

#include "Files/Physics/PhysicsWorld_Class.h"

namespace {

// The joints game code holds by id; ids are handed out by counting up first and never reused.
struct JointTable {
    std::unordered_map<int32_t, std::unique_ptr<CPhysicsJoint>> byId;
    int32_t lastId = 0;
};
JointTable& Table() {
    static JointTable table;
    return table;
}

// Null for a joint created without user data, so callers have to test the result.
CPhysicsJoint* RecordOf(const b2Joint* joint) {
    return reinterpret_cast<CPhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer);
}

// Box2D does not simulate sleeping bodies, so a changed motor would show no effect until something
// else woke them.
void WakeBoth(b2Joint* j) {
    j->GetBodyA()->SetAwake(true);
    j->GetBodyB()->SetAwake(true);
}

}  // namespace

// A joint that Box2D destroyed on its own leaves the table.
void Physics_ForgetJoint(const b2Joint* joint) {
    if (const CPhysicsJoint* record = RecordOf(joint)) Table().byId.erase(record->id);
}

CPhysicsJoint* CPhysicsJoint::Find(int32_t id) {
    auto it = Table().byId.find(id);
    return it != Table().byId.end() ? it->second.get() : nullptr;
}

CPhysicsJoint* CPhysicsJoint::FindByJoint(const b2Joint* joint) { return joint != nullptr ? RecordOf(joint) : nullptr; }

void CPhysicsJoint::ResetAll() {
    Table().byId.clear();
    Table().lastId = 0;
}

int32_t CPhysicsWorld::CreateJoint(b2JointDef& def, int32_t kind, float frequency, float dampingRatio,
                                   const char** why) {
    // Box2D does not allow joints to be created during a step. Both refusals come before the
    // record is made, so they use up no id, and the caller finds the reason in why.
    if (m_world->IsLocked()) {
        *why = "IsLocked() == false ";
        return -1;
    }
    if (def.bodyA == def.bodyB) {
        *why = "def->bodyA != def->bodyB ";
        return -1;
    }
    auto record = std::make_unique<CPhysicsJoint>();
    record->world = this;
    record->kind = kind;
    record->frequency = frequency;
    record->dampingRatio = dampingRatio;
    record->id = ++Table().lastId;
    // Has to be set before the joint is created, because Box2D copies it from the definition. The
    // address stays good when the record moves into the table, as only its owner changes.
    def.userData.pointer = reinterpret_cast<uintptr_t>(record.get());
    record->joint = m_world->CreateJoint(&def);
    // Needs record->joint, since the spring is worked out from the joint's two bodies.
    record->ApplySpring();
    const int32_t id = record->id;
    Table().byId.emplace(id, std::move(record));
    return id;
}

bool CPhysicsWorld::DeleteJoint(int32_t id) {
    CPhysicsJoint* record = CPhysicsJoint::Find(id);
    if (record == nullptr) return false;
    // The record's own world is used, so the id may belong to a world other than the one called.
    b2World& world = record->world->Box2D();
    b2Joint* joint = record->joint;
    // A gear joint would keep using the joint it couples: it goes first.
    for (b2Joint* j = world.GetJointList(); j != nullptr;) {
        b2Joint* next = j->GetNext();
        if (j->GetType() == e_gearJoint) {
            auto* gear = static_cast<b2GearJoint*>(j);
            if (gear->GetJoint1() == joint || gear->GetJoint2() == joint) {
                const CPhysicsJoint* g = RecordOf(j);
                if (g != nullptr) {
                    // Deleting by id clears the gear's table entry as well as its joint.
                    record->world->DeleteJoint(g->id);
                    next = world.GetJointList();  // the list changed under the walk
                } else {
                    world.DestroyJoint(j);
                    next = world.GetJointList();
                }
            }
        }
        j = next;
    }
    // Box2D's destruction listener is not called for a joint destroyed directly, so the entry is
    // erased here. The joint pointer was copied out earlier because this frees the record.
    Table().byId.erase(id);
    world.DestroyJoint(joint);
    return true;
}

// Turns frequency and damping ratio into the stiffness and damping Box2D works with. Two bodies of
// 2 kg act as a mass of 1, so 1 Hz with a ratio of 0.5 gives a stiffness of about 39.5 and a
// damping of about 6.28. The masses are read now, so a later change of mass does not reach the
// spring by itself.
void CPhysicsJoint::ApplySpring() {
    float stiffness = 0.0f, damping = 0.0f;
    b2Body* a = joint->GetBodyA();
    b2Body* b = joint->GetBodyB();
    switch (kind) {
    case PHYSICS_JOINT_DISTANCE: {
        auto* d = static_cast<b2DistanceJoint*>(joint);
        if (frequency > 0.0f) {
            b2LinearStiffness(stiffness, damping, frequency, dampingRatio, a, b);
            // The whole range is opened so that the spring alone governs the length.
            d->SetMinLength(0.0f);
            d->SetMaxLength(FLT_MAX);
        } else {
            // Without a spring the distance is held rigidly.
            d->SetMinLength(d->GetLength());
            d->SetMaxLength(d->GetLength());
        }
        d->SetStiffness(stiffness);
        d->SetDamping(damping);
        break;
    }
    case PHYSICS_JOINT_WHEEL: {
        auto* w = static_cast<b2WheelJoint*>(joint);
        // At frequency 0 both values stay 0, which leaves the wheel without suspension.
        if (frequency > 0.0f) b2LinearStiffness(stiffness, damping, frequency, dampingRatio, a, b);
        w->SetStiffness(stiffness);
        w->SetDamping(damping);
        break;
    }
    case PHYSICS_JOINT_WELD: {
        auto* w = static_cast<b2WeldJoint*>(joint);
        // The weld's spring acts on rotation, so it is worked out from the bodies' inertia instead
        // of their mass. With both values at 0 the weld is rigid.
        if (frequency > 0.0f) b2AngularStiffness(stiffness, damping, frequency, dampingRatio, a, b);
        w->SetStiffness(stiffness);
        w->SetDamping(damping);
        break;
    }
    default:
        break;
    }
}

// The bodies are woken even if the motor already has the wanted state. Kinds without a motor
// ignore the call.
void CPhysicsJoint::EnableMotor(bool on) {
    switch (kind) {
    case PHYSICS_JOINT_REVOLUTE:
        WakeBoth(joint);
        static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on);
        break;
    case PHYSICS_JOINT_PRISMATIC:
        WakeBoth(joint);
        static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on);
        break;
    case PHYSICS_JOINT_WHEEL:
        WakeBoth(joint);
        static_cast<b2WheelJoint*>(joint)->EnableMotor(on);
        break;
    default:
        break;
    }
}
