/*
 * Ties a room instance to one Box2D body and to the fixtures bound to it.
 * CPhysicsWorld::BindFixture is the way in: it checks the definition before it changes anything,
 * makes the body and its CPhysicsObject on the first binding, builds the shapes through MakeParts
 * and hands them to AddFixture for an id. One id can stand for several Box2D fixtures, so the
 * fixture setters and removal go through every part while the getters read the first. The Box2D
 * fixtures point back at their PhysicsFixtureInfo, which therefore has to outlive them. While the
 * world is locked in a step, fixture removal is put off and mass changes are skipped.
 */
#include "Files/Physics/Physics_Object.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"

// The previous position starts at the body's own position, in metres, so a new object has no
// movement behind it. Enlisting here and delisting in the destructor keeps the world's list free
// of dead objects.
CPhysicsObject::CPhysicsObject(CPhysicsWorld* w, b2Body* b, CInstance* i, int32_t c, float ox, float oy)
    : world(w), body(b), instance(i), offsetX(ox), offsetY(oy), previousX(b->GetPosition().x),
      previousY(b->GetPosition().y), category(c) {
    world->Enlist(this);
}

CPhysicsObject::~CPhysicsObject() {
    world->Delist(this);
    // The contacts let go of the fixtures while the records still exist. The records themselves
    // are freed with the members, after this destructor's body, so the Box2D fixtures' user data
    // stays valid through DestroyBody below.
    for (PhysicsFixtureInfo* f : m_order) world->contacts.Forget(f);
    // Joints first, through the table, so that no record keeps a destroyed joint.
    while (b2JointEdge* edge = body->GetJointList()) {
        // Each pass has to remove the joint at the head of the list, or the loop would not end; a
        // joint without a record, or one DeleteJoint declines, is therefore destroyed directly.
        const CPhysicsJoint* record = CPhysicsJoint::FindByJoint(edge->joint);
        if (record == nullptr || !world->DeleteJoint(record->id)) world->Box2D().DestroyJoint(edge->joint);
    }
    // Box2D destroys the body's remaining fixtures along with it.
    world->Box2D().DestroyBody(body);
}

// Takes ownership of the record. A record without parts, such as a chain whose segments were all
// too short, still uses up an id but is not stored, so later look-ups of that id find nothing.
// Every stored record thus has at least one part, which the getters rely on when they read the
// first.
int32_t CPhysicsObject::AddFixture(std::unique_ptr<PhysicsFixtureInfo> fixture) {
    const int32_t id = nextFixtureId++;
    fixture->id = id;
    fixture->owner = this;
    fixture->instance = instance;
    if (!fixture->parts.empty()) {
        m_order.push_back(fixture.get());
        m_fixtures[id] = std::move(fixture);
    }
    return id;
}

PhysicsFixtureInfo* CPhysicsObject::FindFixture(int32_t id) {
    auto it = m_fixtures.find(id);
    return it != m_fixtures.end() ? it->second.get() : nullptr;
}

// Returns false for an unknown id. The id stops working at once, even when the Box2D fixtures have
// to wait for the step to end.
bool CPhysicsObject::RemoveFixture(int32_t id) {
    auto it = m_fixtures.find(id);
    if (it == m_fixtures.end()) return false;
    // Held here so that the record outlives its map entry: the steps below still need its address
    // and its parts.
    std::unique_ptr<PhysicsFixtureInfo> f = std::move(it->second);
    m_fixtures.erase(it);
    m_order.erase(std::find(m_order.begin(), m_order.end(), f.get()));
    world->contacts.Forget(f.get());
    // A removed record no longer leads to its object or instance, which matters while it waits in
    // the world's deferred list.
    f->owner = nullptr;
    f->instance = nullptr;
    if (world->Box2D().IsLocked()) {
        // Box2D cannot drop a fixture inside its step; it goes as soon as the step ends.
        world->DeferFixtureRemoval(std::move(f));
        return true;
    }
    for (b2Fixture* part : f->parts) body->DestroyFixture(part);
    return true;
}

float CPhysicsObject::GetDensity(int32_t id) {
    const PhysicsFixtureInfo* f = FindFixture(id);
    return f != nullptr ? f->parts.front()->GetDensity() : 0.0f;
}
float CPhysicsObject::GetFriction(int32_t id) {
    const PhysicsFixtureInfo* f = FindFixture(id);
    return f != nullptr ? f->parts.front()->GetFriction() : 0.0f;
}
float CPhysicsObject::GetRestitution(int32_t id) {
    const PhysicsFixtureInfo* f = FindFixture(id);
    return f != nullptr ? f->parts.front()->GetRestitution() : 0.0f;
}

// Box2D does not recompute a body's mass when a fixture's density changes, hence the reset after
// all parts are set. During a step the parts take the new density but the body keeps its mass
// until the next recomputation.
void CPhysicsObject::SetDensity(int32_t id, float value) {
    PhysicsFixtureInfo* f = FindFixture(id);
    if (f == nullptr) return;
    for (b2Fixture* part : f->parts) part->SetDensity(value);
    if (!world->Box2D().IsLocked()) body->ResetMassData();
}
void CPhysicsObject::SetFriction(int32_t id, float value) {
    if (PhysicsFixtureInfo* f = FindFixture(id))
        for (b2Fixture* part : f->parts) part->SetFriction(value);
}
void CPhysicsObject::SetRestitution(int32_t id, float value) {
    if (PhysicsFixtureInfo* f = FindFixture(id))
        for (b2Fixture* part : f->parts) part->SetRestitution(value);
}

void CPhysicsObject::SetPosition(float x, float y) {
    body->SetTransform(b2Vec2(x, y), body->GetAngle());
    body->SetAwake(true);
}

// The sign of the angle is kept, so 90 becomes about 1.571 radians; BindFixture, by contrast,
// negates the instance's image angle.
void CPhysicsObject::SetRotation(float degrees) {
    body->SetTransform(body->GetPosition(), degrees * PHYSICS_PI / 180.0f);
    body->SetAwake(true);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
    const b2Vec2 v(vx, vy);
    const bool moving = v.x != 0.0f || v.y != 0.0f;
    // Box2D ignores velocities on static bodies, so a non-zero one first makes the body kinematic.
    // A zero velocity leaves a static body static, and a body made kinematic here is not turned
    // back by a later zero.
    if (moving && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
    if (body->GetType() != b2_staticBody) {
        if (moving) body->SetAwake(true);
        body->SetLinearVelocity(v);
    }
    body->SetAwake(true);
}

// Unlike a linear velocity, a spin does not change a static body's type; it is dropped. For the
// others, 180 degrees per second becomes about 3.14 radians per second.
void CPhysicsObject::SetAngularVelocity(float degreesPerSecond) {
    if (body->GetType() != b2_staticBody) {
        const float w = degreesPerSecond * PHYSICS_PI / 180.0f;
        if (w * w > 0.0f) body->SetAwake(true);
        body->SetAngularVelocity(w);
    }
    body->SetAwake(true);
}

// Null means the values were set or that the call did not apply (world locked, body not dynamic);
// a string says why they were refused. The values hold until Box2D next recomputes the mass from
// the fixtures, as SetDensity makes it do.
const char* CPhysicsObject::SetMassData(float mass, float cx, float cy, float inertia) {
    if (world->Box2D().IsLocked() || body->GetType() != b2_dynamicBody) return nullptr;
    if (!Physics_Finite({mass, cx, cy, inertia})) return "physics_mass_properties: the values must be numbers";
    b2MassData data;
    data.mass = mass;
    data.center = b2Vec2(cx, cy);
    data.I = inertia;
    // Box2D takes a mass of zero or less as 1, so the test has to use the same figure. The inertia
    // is about the body's origin: with mass 2 and centre (3, 0), 2 * 9 = 18 is subtracted, so 18
    // is refused and 20 leaves 2.
    const float m = mass > 0.0f ? mass : 1.0f;
    // Box2D stops the program when the inertia about the centre of mass would not stay positive.
    if (inertia > 0.0f && !body->IsFixedRotation() && inertia - m * b2Dot(data.center, data.center) <= 0.0f)
        return "physics_mass_properties: the inertia must exceed mass times the squared distance of the centre";
    body->SetMassData(&data);
    return nullptr;
}

void CPhysicsObject::ApplyForce(b2Vec2 point, b2Vec2 force) {
    if (body->GetType() == b2_dynamicBody) body->ApplyForce(force, point, true);
}
// Point and force are both in the body's frame: the force is only rotated into the world, while
// the point is rotated and moved by the body's position.
void CPhysicsObject::ApplyLocalForce(b2Vec2 point, b2Vec2 force) {
    if (body->GetType() == b2_dynamicBody) body->ApplyForce(body->GetWorldVector(force), body->GetWorldPoint(point), true);
}
// An impulse changes the velocity at once, whereas a force adds up and acts over the following
// steps.
void CPhysicsObject::ApplyImpulse(b2Vec2 point, b2Vec2 impulse) {
    if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(impulse, point, true);
}
void CPhysicsObject::ApplyLocalImpulse(b2Vec2 point, b2Vec2 impulse) {
    if (body->GetType() == b2_dynamicBody)
        body->ApplyLinearImpulse(body->GetWorldVector(impulse), body->GetWorldPoint(point), true);
}
void CPhysicsObject::ApplyTorque(float torque) {
    if (body->GetType() == b2_dynamicBody) body->ApplyTorque(torque, true);
}
void CPhysicsObject::ApplyAngularImpulse(float impulse) {
    if (body->GetType() == b2_dynamicBody) body->ApplyAngularImpulse(impulse, true);
}

// --- Binding ---

namespace {

// Rotates by a radians: (1, 0) turned by half of pi gives (0, 1).
b2Vec2 Rotated(b2Vec2 v, float a) {
    if (v.x == 0.0f && v.y == 0.0f) return v;
    const float c = std::cos(a), s = std::sin(a);
    return b2Vec2(v.x * c - v.y * s, v.x * s + v.y * c);
}

// Why the definition cannot be made into Box2D fixtures; null when it can.
const char* ShapeProblem(const CPhysicsFixture& f) {
    if (!Physics_Finite({f.density, f.friction, f.restitution}))
        return "The fixture's density, friction and restitution must be numbers (%s)";
    switch (f.shape) {
    case PhysicsShape::Circle:
        return Physics_Finite({f.radius}) && f.radius >= 0.0f ? nullptr : "The circle fixture for %s has no valid radius";
    case PhysicsShape::Box: {
        const b2Vec2 v[4] = {{-f.halfWidth, -f.halfHeight}, {f.halfWidth, -f.halfHeight}, {f.halfWidth, f.halfHeight},
                             {-f.halfWidth, f.halfHeight}};
        return Physics_PolygonBuildable(v, 4) ? nullptr : "The box fixture for %s is too small to collide";
    }
    case PhysicsShape::Edge:
        return Physics_Finite({f.points[0].x, f.points[0].y, f.points[1].x, f.points[1].y})
                   ? nullptr
                   : "The edge fixture for %s has no valid points";
    case PhysicsShape::Polygon:
        return Physics_PolygonBuildable(f.points.data(), static_cast<int32_t>(f.points.size()))
                   ? nullptr
                   : "The polygon fixture for %s is too small or has points too close together to collide";
    case PhysicsShape::Chain:
        for (const b2Vec2& p : f.points)
            if (!Physics_Finite({p.x, p.y})) return "The chain fixture for %s has no valid points";
        return f.points.size() >= 2 ? nullptr : "Too few vertices in chain shape fixture for %s";
    default:
        return nullptr;
    }
}

// The definition's shape moved by s, as Box2D fixtures on the body.
void MakeParts(const CPhysicsFixture& f, b2Body* body, b2Vec2 s, PhysicsFixtureInfo* info) {
    b2FixtureDef fd;
    fd.friction = f.friction;
    fd.restitution = f.restitution;
    // A negative density counts as 0, in line with BindFixture, which makes a body dynamic only
    // for a density above 0.
    fd.density = std::max(0.0f, f.density);
    fd.isSensor = f.sensor;
    fd.userData.pointer = reinterpret_cast<uintptr_t>(info);
    auto add = [&](const b2Shape& shape) {
        fd.shape = &shape;
        info->parts.push_back(body->CreateFixture(&fd));
    };
    switch (f.shape) {
    case PhysicsShape::Circle: {
        b2CircleShape c;
        c.m_radius = f.radius;
        c.m_p = s;
        add(c);
        break;
    }
    case PhysicsShape::Box: {
        b2PolygonShape p;
        p.SetAsBox(f.halfWidth, f.halfHeight, s, 0.0f);
        add(p);
        break;
    }
    case PhysicsShape::Edge: {
        b2EdgeShape e;
        e.SetTwoSided(f.points[0] + s, f.points[1] + s);
        add(e);
        break;
    }
    case PhysicsShape::Polygon: {
        b2Vec2 v[b2_maxPolygonVertices];
        const int32_t n = static_cast<int32_t>(f.points.size());
        for (int32_t i = 0; i < n; ++i) v[i] = f.points[static_cast<size_t>(i)] + s;
        b2PolygonShape p;
        p.Set(v, n);
        add(p);
        break;
    }
    case PhysicsShape::Chain: {
        // Box2D's chains collide on one side only; a chain is bound as two-sided edges, one per
        // segment, under one fixture id.
        const size_t n = f.points.size();
        // Four looped points give four segments, the last joining point 3 to point 0 through the
        // modulo. Two points give one segment even when looped, since a second would retrace it.
        // ShapeProblem guarantees at least two points, so n - 1 cannot wrap.
        const size_t segments = f.chainLoop && n > 2 ? n : n - 1;
        for (size_t i = 0; i < segments; ++i) {
            const b2Vec2 a = f.points[i] + s, b = f.points[(i + 1) % n] + s;
            // Segments no longer than Box2D's slop are left out as too short to collide; if all
            // are, the record ends up without parts.
            if (b2DistanceSquared(a, b) <= b2_linearSlop * b2_linearSlop) continue;
            b2EdgeShape e;
            e.SetTwoSided(a, b);
            add(e);
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

int32_t CPhysicsWorld::BindFixture(CPhysicsFixture& f, CInstance* instance, float ox, float oy, bool offsetMovesBody) {
    const char* name = Object_GetName(instance->objectIndex);
    if (f.shape == PhysicsShape::Polygon && f.points.size() < 3) {
        ReportRuntimeError("Too few vertices in polygon shape fixture for %s", name);
        return -1;
    }
    if (f.shape == PhysicsShape::None) {
        ReportRuntimeError("No fixture shape data present for %s\n", name);
        return -1;
    }
    if (const char* problem = ShapeProblem(f)) {
        ReportRuntimeError(problem, name);
        return -1;
    }
    // Room angles and body angles run in opposite directions, hence the minus: an image angle of
    // 90 gives about -1.571 radians.
    const float a = -instance->imageAngle * PHYSICS_PI / 180.0f;
    if (!Physics_Finite({instance->x, instance->y, a, ox, oy})) {
        ReportRuntimeError("Cannot bind a fixture to %s: its position, angle or offset is not a number", name);
        return -1;
    }
    // An instance has one body, so a later binding goes to the world that holds it and uses that
    // world's scale.
    CPhysicsObject* existing = instance->physicsObject;
    if (existing != nullptr && existing->world != this)
        return existing->world->BindFixture(f, instance, ox, oy, offsetMovesBody);
    // Damping is read only when a body is made, so later bindings are not refused for it.
    if (existing == nullptr && !(Physics_Finite({f.linearDamping, f.angularDamping}) && f.linearDamping >= 0.0f &&
                                 f.angularDamping >= 0.0f)) {
        ReportRuntimeError("The fixture's damping for %s must be a number of 0 or more", name);
        return -1;
    }
    const int32_t k = GetCollisionCategory(instance->objectIndex);
    auto info = std::make_unique<PhysicsFixtureInfo>();
    info->categoryBits = k >= 0 ? categories[k].categoryBits : 0;
    info->maskBits = k >= 0 ? categories[k].maskBits : 0;
    info->groupIndex = f.groupIndex;
    info->serial = NextFixtureSerial();
    // Density decides first: above 0 the body is dynamic even if the definition is marked
    // kinematic.
    const b2BodyType type = f.density > 0.0f ? b2_dynamicBody : f.kinematic ? b2_kinematicBody : b2_staticBody;
    const b2Vec2 shift = Rotated(b2Vec2(ox * scale, oy * scale), a);
    if (existing != nullptr) {
        // A fixture bound under another object's category (the instance changed object) is put
        // back under its body's at the next walk of the filters.
        if (existing->category >= 0 && (info->categoryBits != categories[existing->category].categoryBits ||
                                        info->maskBits != categories[existing->category].maskBits))
            m_filtersStale = true;
        // The type follows the definition only when the body has no fixtures left; otherwise the
        // first binding's choice stands. Later bindings also ignore offsetMovesBody and always
        // shift the shape.
        if (existing->body->GetFixtureList() == nullptr) existing->body->SetType(type);
        MakeParts(f, existing->body, shift, info.get());
        return existing->AddFixture(std::move(info));
    }
    b2BodyDef bd;
    bd.type = type;
    bd.angle = a;
    bd.linearDamping = f.linearDamping;
    bd.angularDamping = f.angularDamping;
    bd.allowSleep = true;
    bd.awake = f.awake;
    bd.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    if (offsetMovesBody) {
        // Worked out in pixels and scaled afterwards. With x 100, offset 10, no rotation and scale
        // 0.1, the body goes to 9 metres with the shape at its origin; without offsetMovesBody it
        // goes to 10 metres with the shape shifted by 1.
        const b2Vec2 r = Rotated(b2Vec2(ox, oy), a);
        bd.position = b2Vec2((instance->x - r.x) * scale, (instance->y - r.y) * scale);
    } else {
        bd.position = b2Vec2(instance->x * scale, instance->y * scale);
    }
    b2Body* body = Box2D().CreateBody(&bd);
    // The offset is stored only when it moved the body; otherwise body and instance positions
    // coincide and it is 0.
    auto* object = new CPhysicsObject(this, body, instance, k, offsetMovesBody ? ox : 0.0f, offsetMovesBody ? oy : 0.0f);
    instance->physicsObject = object;
    MakeParts(f, body, offsetMovesBody ? b2Vec2(0.0f, 0.0f) : shift, info.get());
    const int32_t id = object->AddFixture(std::move(info));
    // Comes last, when the object is enlisted and holds its fixture.
    RefreshFilters();
    return id;
}
