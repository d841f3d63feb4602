// The joint values game code reads and writes by kind (0 to 24), in the units of the joint's own
// world.
#include "Files/Physics/PhysicsWorld_Class.h"

namespace {

void WakeBoth(b2Joint* j) {
    j->GetBodyA()->SetAwake(true);
    j->GetBodyB()->SetAwake(true);
}

// Turns the revolute limits, which Box2D keeps in radians, into degrees for reading.
constexpr float kDegrees = 180.0f / PHYSICS_PI;

}  // namespace

// Value kinds 0 to 6 are answered for every joint by the first switch, the others according to the
// joint's own kind. A value the joint does not have reads as 0, which the caller cannot tell from
// a real 0.
float CPhysicsJoint::GetValue(int32_t valueKind) const {
    // Turns metres into the game's units: at a scale of 0.1, an anchor at 2 metres reads as 20.
    const float inverse = 1.0f / world->scale;
    const float invDt = world->updateSpeed != 0 ? 1.0f / static_cast<float>(world->updateSpeed) : 0.0f;
    b2Joint* j = joint;
    switch (valueKind) {
    case 0: return j->GetAnchorA().x * inverse;
    case 1: return j->GetAnchorA().y * inverse;
    case 2: return j->GetAnchorB().x * inverse;
    case 3: return j->GetAnchorB().y * inverse;
    case 4: return j->GetReactionForce(invDt).x;
    case 5: return j->GetReactionForce(invDt).y;
    case 6: return j->GetReactionTorque(invDt);
    default: break;
    }
    switch (kind) {
    case PHYSICS_JOINT_REVOLUTE: {
        const auto* r = static_cast<const b2RevoluteJoint*>(j);
        switch (valueKind) {
        case 7: return r->GetMotorSpeed();
        case 8: return r->GetJointAngle();
        // In radians as Box2D holds it, unlike the limits under 19 and 20, which are read and
        // written in degrees.
        case 9: return r->GetMotorTorque(invDt);
        case 10: return r->GetMaxMotorTorque();
        case 19: return r->GetLowerLimit() * kDegrees;
        case 20: return r->GetUpperLimit() * kDegrees;
        // Flags travel as 1 or 0 because every value is a float; SetValue splits them at 0.5.
        case 21: return r->IsLimitEnabled() ? 1.0f : 0.0f;
        default: return 0.0f;
        }
    }
    case PHYSICS_JOINT_PRISMATIC: {
        const auto* p = static_cast<const b2PrismaticJoint*>(j);
        switch (valueKind) {
        case 7: return p->GetMotorSpeed();
        case 11: return p->GetJointTranslation() * inverse;
        // The speed is passed on in Box2D's metres per second, without the scaling the translation
        // gets.
        case 12: return p->GetJointSpeed();
        case 13: return p->GetMotorForce(invDt);
        case 14: return p->GetMaxMotorForce();
        default: return 0.0f;
        }
    }
    case PHYSICS_JOINT_WHEEL: {
        const auto* w = static_cast<const b2WheelJoint*>(j);
        switch (valueKind) {
        case 7: return w->GetMotorSpeed();
        case 9: return w->GetMotorTorque(invDt);
        case 10: return w->GetMaxMotorTorque();
        case 11: return w->GetJointTranslation() * inverse;
        case 12: return w->GetJointAngularSpeed();
        // Read from the record, because the joint itself holds only the stiffness and damping
        // worked out from them.
        case 17: return dampingRatio;
        case 18: return frequency;
        default: return 0.0f;
        }
    }
    case PHYSICS_JOINT_DISTANCE:
        if (valueKind == 15) return static_cast<const b2DistanceJoint*>(j)->GetLength() * inverse;
        if (valueKind == 17) return dampingRatio;
        if (valueKind == 18) return frequency;
        return 0.0f;
    case PHYSICS_JOINT_ROPE:
        // A rope is a Box2D distance joint of which only the greatest length is offered, so value
        // kind 15 gives 0 here.
        return valueKind == 22 ? static_cast<const b2DistanceJoint*>(j)->GetMaxLength() * inverse : 0.0f;
    case PHYSICS_JOINT_PULLEY: {
        const auto* p = static_cast<const b2PulleyJoint*>(j);
        if (valueKind == 15) return p->GetLengthA() * inverse;
        if (valueKind == 16) return p->GetLengthB() * inverse;
        return 0.0f;
    }
    case PHYSICS_JOINT_WELD:
        // The angle between the bodies that the weld was defined with, in radians, not the one
        // they have at the moment.
        if (valueKind == 8) return static_cast<const b2WeldJoint*>(j)->GetReferenceAngle();
        if (valueKind == 17) return dampingRatio;
        if (valueKind == 18) return frequency;
        return 0.0f;
    case PHYSICS_JOINT_FRICTION: {
        const auto* f = static_cast<const b2FrictionJoint*>(j);
        if (valueKind == 23) return f->GetMaxTorque();
        if (valueKind == 24) return f->GetMaxForce();
        return 0.0f;
    }
    default:
        return 0.0f;
    }
}

// Returns null when the value was taken and also when the joint has no such value, so null does
// not prove a change. A returned text means the value was refused and the joint is as it was.
const char* CPhysicsJoint::SetValue(int32_t valueKind, float v) {
    // Tested before any kind is looked at, since one NaN or infinity would spread through Box2D's
    // solver to the bodies.
    if (!b2IsValid(v)) return "physics_joint_set_value: the value must be a number";
    b2Joint* j = joint;
    switch (kind) {
    case PHYSICS_JOINT_REVOLUTE: {
        auto* r = static_cast<b2RevoluteJoint*>(j);
        switch (valueKind) {
        // The bodies are woken first, because a sleeping pair would not respond to the new speed.
        case 7: WakeBoth(j); r->SetMotorSpeed(v); break;
        case 10: WakeBoth(j); r->SetMaxMotorTorque(v); break;
        case 19:
        case 20: {
            // The written limit comes in degrees and the other is read back in radians, so both
            // are compared in radians. Writing 90 as the upper limit gives about 1.571.
            const float lower = valueKind == 19 ? v * PHYSICS_PI / 180.0f : r->GetLowerLimit();
            const float upper = valueKind == 20 ? v * PHYSICS_PI / 180.0f : r->GetUpperLimit();
            // Box2D requires ordered limits. As they are written one at a time, the order of calls
            // matters: to go from 0 and 45 to 90 and 120, the upper limit has to be written first,
            // since a lower limit of 90 would exceed 45.
            if (lower > upper) return "physics_joint_set_value: the lower angle limit must not exceed the upper one";
            r->SetLimits(lower, upper);
            break;
        }
        case 21:
            // Writing the state the limit already has leaves sleeping bodies asleep.
            if ((v > 0.5f) != r->IsLimitEnabled()) {
                WakeBoth(j);
                r->EnableLimit(v > 0.5f);
            }
            break;
        default: break;
        }
        return nullptr;
    }
    case PHYSICS_JOINT_PRISMATIC: {
        auto* p = static_cast<b2PrismaticJoint*>(j);
        if (valueKind == 7) {
            WakeBoth(j);
            p->SetMotorSpeed(v);
        } else if (valueKind == 14) {
            WakeBoth(j);
            p->SetMaxMotorForce(v);
        }
        return nullptr;
    }
    case PHYSICS_JOINT_WHEEL: {
        auto* w = static_cast<b2WheelJoint*>(j);
        if (valueKind == 7) {
            WakeBoth(j);
            w->SetMotorSpeed(v);
        } else if (valueKind == 10) {
            WakeBoth(j);
            w->SetMaxMotorTorque(v);
        } else if (valueKind == 17 || valueKind == 18) {
            (valueKind == 17 ? dampingRatio : frequency) = v;
            // The record now holds the new setting, but the joint follows only once stiffness and
            // damping are worked out again from both numbers.
            ApplySpring();
        }
        return nullptr;
    }
    case PHYSICS_JOINT_DISTANCE:
        if (valueKind == 15) {
            // Read back divided by the scale, so written multiplied by it.
            auto* d = static_cast<b2DistanceJoint*>(j);
            // At a scale of 0.1, a written length of 50 becomes 5 metres.
            d->SetLength(v * world->scale);
            ApplySpring();
        } else if (valueKind == 17 || valueKind == 18) {
            (valueKind == 17 ? dampingRatio : frequency) = v;
            ApplySpring();
        }
        return nullptr;
    case PHYSICS_JOINT_ROPE:
        // Only the upper bound is set, so the bodies may still come closer together than the
        // rope's length.
        if (valueKind == 22) static_cast<b2DistanceJoint*>(j)->SetMaxLength(v * world->scale);
        return nullptr;
    case PHYSICS_JOINT_WELD:
        if (valueKind == 17 || valueKind == 18) {
            (valueKind == 17 ? dampingRatio : frequency) = v;
            // A frequency of 0 makes the weld rigid again, and the damping ratio then has no
            // effect until a frequency is set.
            ApplySpring();
        }
        return nullptr;
    case PHYSICS_JOINT_FRICTION: {
        auto* f = static_cast<b2FrictionJoint*>(j);
        if (valueKind == 23) {
            // Box2D requires a limit that is not negative, so it is refused here with a text the
            // caller can report. Zero passes and leaves the joint without any friction torque.
            if (v < 0.0f) return "b2IsValid(torque) && torque >= 0.0f ";
            f->SetMaxTorque(v);
        } else if (valueKind == 24) {
            if (v < 0.0f) return "b2IsValid(force) && force >= 0.0f ";
            f->SetMaxForce(v);
        }
        return nullptr;
    }
    // Kinds not listed above, such as pulleys, have nothing to write, and the value is ignored
    // without a message.
    default:
        return nullptr;
    }
}
