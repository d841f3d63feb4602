#include "Files/Physics/PhysicsWorld_Class.h"

#include <box2d/b2_distance.h>

#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Debug/Profiler/Profiler.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsDebugDraw.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/Physics_Object.h"

void Physics_ForgetJoint(const b2Joint* joint);

// Solid contacts are recorded after they were solved, sensors when they begin to touch (they are
// never solved).
class CPhysicsWorld::ContactListener final : public b2ContactListener {
public:
    explicit ContactListener(CPhysicsWorld* world) : m_world(world) {}
    void BeginContact(b2Contact* contact) override {
        if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) m_world->contacts.Push(contact);
    }
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override { m_world->contacts.Push(contact); }

private:
    CPhysicsWorld* m_world;
};

// The 32-bit categories and masks live beside the fixtures (Box2D's own filter has 16 bits).
class CPhysicsWorld::ContactFilter final : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override {
        const PhysicsFixtureInfo* fa = Physics_FixtureInfo(a);
        const PhysicsFixtureInfo* fb = Physics_FixtureInfo(b);
        if (fa == nullptr || fb == nullptr) return true;
        if (fa->groupIndex == fb->groupIndex && fa->groupIndex != 0) return fa->groupIndex > 0;
        return (fa->maskBits & fb->categoryBits) != 0 && (fa->categoryBits & fb->maskBits) != 0;
    }
};

// Only pairs whose events run game code are recorded: the contact queries answer inside those
// events alone, and nothing else reads the entries. The verdict depends on the two objects alone,
// and the event maps stay as loaded while a world lives, so a small table of the object pairs
// met lately spares the look-ups for most pairs of a frame.
class CPhysicsWorld::Audience final : public PhysicsContactAudience {
public:
    bool Hears(const PhysicsFixtureInfo* a, const PhysicsFixtureInfo* b) override;

private:
    struct Verdict {
        uint64_t key = 0;
        bool known = false;
        bool heard = false;
    };
    static constexpr int kBits = 6;
    Verdict m_verdicts[1 << kBits];
};

// Joints that Box2D destroys with their bodies leave the joint table with them.
class CPhysicsWorld::DestructionListener final : public b2DestructionListener {
public:
    void SayGoodbye(b2Joint* joint) override { Physics_ForgetJoint(joint); }
    void SayGoodbye(b2Fixture*) override {}
};

namespace {

// Whether the events between the two instances run game code, looked for as raising them does;
// both objects bear the collision flag whenever one handles the other.
bool PairIsHeard(const CInstance* ia, const CInstance* ib) {
    const CObjectDef* da = ObjectDef_Find(ia->objectIndex);
    const CObjectDef* db = ObjectDef_Find(ib->objectIndex);
    if (da == nullptr || db == nullptr || (da->flags & db->flags & OBJECT_FLAG_COLLISION_EVENTS) == 0) return false;
    return da->GetEvent(kEventType_Collision, ib->objectIndex) != nullptr ||
           db->GetEvent(kEventType_Collision, ia->objectIndex) != nullptr;
}

}  // namespace

bool CPhysicsWorld::Audience::Hears(const PhysicsFixtureInfo* a, const PhysicsFixtureInfo* b) {
    const CInstance* ia = a->instance;
    const CInstance* ib = b->instance;
    if (ia == nullptr || ib == nullptr) return false;
    const auto oa = static_cast<uint32_t>(ia->objectIndex), ob = static_cast<uint32_t>(ib->objectIndex);
    const uint64_t key = oa < ob ? (uint64_t{oa} << 32) | ob : (uint64_t{ob} << 32) | oa;
    Verdict& v = m_verdicts[(key * 0x9E3779B97F4A7C15ull) >> (64 - kBits)];
    if (!v.known || v.key != key) v = {key, true, PairIsHeard(ia, ib)};
    return v.heard;
}

CPhysicsWorld::CPhysicsWorld(float s, int32_t speed) : scale(s), updateSpeed(speed) { Construct(b2Vec2(0.0f, 10.0f)); }

CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& other)
    : scale(other.scale), updateSpeed(other.updateSpeed), iterations(other.iterations) {
    Construct(other.m_world->GetGravity());
}

void CPhysicsWorld::Construct(b2Vec2 gravity) {
    m_world = std::make_unique<b2World>(gravity);
    // Forces applied during a frame act on all of its sub-steps; Update clears them after.
    m_world->SetAutoClearForces(false);
    m_listener = std::make_unique<ContactListener>(this);
    m_filter = std::make_unique<ContactFilter>();
    m_destruction = std::make_unique<DestructionListener>();
    m_draw = std::make_unique<DebugDraw>(this);
    m_draw->SetFlags(0);
    m_world->SetContactListener(m_listener.get());
    m_world->SetContactFilter(m_filter.get());
    m_world->SetDestructionListener(m_destruction.get());
    m_world->SetDebugDraw(m_draw.get());
    m_audience = std::make_unique<Audience>();
    contacts.SetAudience(m_audience.get());
}

CPhysicsWorld::~CPhysicsWorld() {
    m_fluid.reset();
    m_world->SetContactListener(nullptr);
    // Every instance with a body here lets it go, whichever room is current.
    DestroyObjects();
    DeleteAllJoints();
    m_world.reset();
    m_deferred.clear();
}

void CPhysicsWorld::DestroyObjects() {
    for (b2Body* b = m_world->GetBodyList(); b != nullptr;) {
        b2Body* next = b->GetNext();
        CInstance* instance = Physics_BodyInstance(b);
        if (instance != nullptr && instance->physicsObject != nullptr && instance->physicsObject->body == b) {
            CPhysicsObject* object = instance->physicsObject;
            instance->physicsObject = nullptr;
            delete object;
        }
        b = next;
    }
}

void CPhysicsWorld::DeleteAllJoints() {
    while (b2Joint* j = m_world->GetJointList()) {
        const CPhysicsJoint* record = CPhysicsJoint::FindByJoint(j);
        if (record == nullptr || !DeleteJoint(record->id)) {
            Physics_ForgetJoint(j);
            m_world->DestroyJoint(j);
        }
    }
}

void CPhysicsWorld::SetGravity(float x, float y) {
    m_world->SetGravity(b2Vec2(x, y));
    if (x == 0.0f && y == 0.0f) return;
    for (b2Body* b = m_world->GetBodyList(); b != nullptr; b = b->GetNext())
        if (b->GetType() == b2_dynamicBody) b->SetAwake(true);
}

void CPhysicsWorld::MovePathBodies() {
    if (!g_ActiveInstances.present) return;
    for (CInstance* i = g_ActiveInstances.first; i != nullptr;) {
        CInstance* next = i->nextActive;
        if (i->pathState != nullptr && (i->instanceFlags & INSTANCE_FLAG_REMOVED) == 0) {
            if (i->AdvancePath()) Event_Perform(i, i, kEventType_Other, 8);
            CPhysicsObject* o = i->physicsObject;
            if (o != nullptr && o->world == this && o->body->GetType() != b2_dynamicBody &&
                Physics_Finite({i->x, i->y})) {
                o->body->SetTransform(b2Vec2(i->x * scale, i->y * scale), o->body->GetAngle());
                o->body->SetAwake(true);
            }
        }
        i = next;
    }
}

void CPhysicsWorld::Update(int32_t framesPerSecond, bool movePathBodies) {
    if (framesPerSecond <= 0) return;
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_PhysicsWorldUpdate);
    if (movePathBodies) MovePathBodies();
    if (paused) return;
    // From the end, so that an object deleted here hands its slot to one already seen.
    for (size_t k = m_objects.size(); k-- > 0;) {
        CPhysicsObject* o = m_objects[k];
        CInstance* instance = o->instance;
        if (instance->physicsObject != o) continue;
        if ((instance->instanceFlags & INSTANCE_FLAG_REMOVED) != 0) {
            instance->physicsObject = nullptr;
            delete o;
        } else {
            o->previousX = o->body->GetPosition().x;
            o->previousY = o->body->GetPosition().y;
        }
    }
    Simulate(framesPerSecond);
    WriteBack();
    DispatchCollisions();
}

void CPhysicsWorld::Simulate(int32_t framesPerSecond) {
    if (framesPerSecond <= 0) return;
    // Contacts are recorded only for the collision events they raise (the contact queries answer
    // inside those events); in a game without a single collision handler nothing could raise or
    // read them, and Box2D is spared the listener altogether.
    m_world->SetContactListener(Object_AnyCollisionHandler() ? m_listener.get() : nullptr);
    if (updateSpeed > 0) {
        float r = static_cast<float>(updateSpeed) / static_cast<float>(framesPerSecond);
        const float dt = 1.0f / static_cast<float>(updateSpeed);
        for (int32_t steps = 0; r > 0.0f && steps < PHYSICS_MAX_SUBSTEPS; ++steps) {
            const float h = r > 1.0f ? dt : r * dt;
            m_world->Step(h, iterations, iterations);
            if (m_fluid) m_fluid->Step(h);
            RemoveDeferredFixtures();
            r -= 1.0f;
        }
    }
    m_world->ClearForces();
}

void CPhysicsWorld::WriteBack() {
    const float inverse = 1.0f / scale;
    for (CPhysicsObject* o : m_objects) {
        CInstance* instance = o->instance;
        if (instance->physicsObject != o) continue;
        const b2Body* b = o->body;
        const float a = b->GetAngle();
        float ox = o->offsetX, oy = o->offsetY;
        if (ox != 0.0f || oy != 0.0f) {
            const float c = std::cos(a), s = std::sin(a);
            const float rx = ox * c - oy * s, ry = ox * s + oy * c;
            ox = rx;
            oy = ry;
        }
        const b2Vec2 p = b->GetPosition();
        const float x = p.x * inverse + ox, y = p.y * inverse + oy;
        const float angle = -a * 180.0f / PHYSICS_PI;
        // A body at rest whose instance game code left alone has nothing to copy, and its box
        // and its place in the collision tree are still right.
        if (x == instance->x && y == instance->y && angle == instance->imageAngle) continue;
        instance->x = x;
        instance->y = y;
        if (angle != instance->imageAngle) {
            instance->imageAngle = angle;
            instance->RefreshPlainDrawFlag();
        }
        instance->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
        instance->MarkCollisionDirty();
    }
}

void CPhysicsWorld::Enlist(CPhysicsObject* object) {
    object->slot = static_cast<int32_t>(m_objects.size());
    m_objects.push_back(object);
}

void CPhysicsWorld::Delist(CPhysicsObject* object) {
    const auto at = static_cast<size_t>(object->slot);
    if (object->slot < 0 || at >= m_objects.size() || m_objects[at] != object) return;
    m_objects[at] = m_objects.back();
    m_objects[at]->slot = object->slot;
    m_objects.pop_back();
    object->slot = -1;
}

namespace {

// Each entry's instances lie two pointers away (fixture record, instance), in memory the step
// left cold. The entries still waiting are fetched ahead, eight entries further per pointer, so
// that the loads overlap with the events instead of following one another. Only pointers that
// are valid now are read (a removed fixture's is cleared first); the rest are hints.
void PrefetchWaiting(PhysicsContactStack& contacts) {
    constexpr int32_t kAhead = 8;
    const int32_t next = contacts.Count() - 1;
    for (int32_t depth = 0; depth < 2; ++depth) {
        const PhysicsContactEntry* e = contacts.Get(next - kAhead * depth);
        if (e == nullptr) return;
        for (const PhysicsFixtureInfo* f : {e->fixtureA, e->fixtureB}) {
            if (f == nullptr) continue;
            if (depth == 1) __builtin_prefetch(f);
            else if (f->instance != nullptr) __builtin_prefetch(f->instance);
        }
    }
}

}  // namespace

void CPhysicsWorld::DispatchCollisions() {
    constexpr uint32_t kGone = INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_TIMED_REMOVAL;
    while (PhysicsContactEntry* e = contacts.Pop()) {
        PrefetchWaiting(contacts);
        if (e->fixtureA == nullptr || e->fixtureB == nullptr) continue;
        CInstance* a = e->fixtureA->instance;
        CInstance* b = e->fixtureB->instance;
        if (a == nullptr || b == nullptr) continue;
        currentContact = e;
        if ((a->instanceFlags & kGone) == 0 && (b->instanceFlags & kGone) == 0) {
            Event_Perform(a, b, kEventType_Collision, b->objectIndex);
            Event_Perform(b, a, kEventType_Collision, a->objectIndex);
        }
        currentContact = nullptr;
    }
    contacts.Clear();
}

void CPhysicsWorld::DeferFixtureRemoval(std::unique_ptr<PhysicsFixtureInfo> fixture) {
    m_deferred.push_back(std::move(fixture));
}

void CPhysicsWorld::RemoveDeferredFixtures() {
    for (std::unique_ptr<PhysicsFixtureInfo>& f : m_deferred) {
        // The rest of the step may have recorded its contacts after it was removed.
        contacts.Forget(f.get());
        for (b2Fixture* part : f->parts) part->GetBody()->DestroyFixture(part);
    }
    m_deferred.clear();
}

// --- Categories ---

int32_t CPhysicsWorld::FindCategory(int32_t objectIndex) const {
    for (int32_t k = 0; k < PHYSICS_CATEGORY_COUNT; ++k)
        if (categories[k].objectIndex == objectIndex) return k;
    return -1;
}

int32_t CPhysicsWorld::AssignCategory(int32_t objectIndex) {
    const int32_t owned = FindCategory(objectIndex);
    if (owned >= 0) return owned;
    for (int32_t k = 0; k < PHYSICS_CATEGORY_COUNT; ++k)
        if (categories[k].objectIndex == -1) {
            categories[k] = {objectIndex, 1u << k, 0};
            m_filtersStale = true;
            return k;
        }
    return -1;
}

int32_t CPhysicsWorld::GetCollisionCategory(int32_t objectIndex) {
    const std::vector<std::pair<int32_t, int32_t>> pairs = Object_CollisionPairs();
    auto partnersOf = [&](int32_t object, std::vector<int32_t>* out) {
        int32_t n = 0;
        for (const auto& [p, q] : pairs) {
            int32_t partner;
            if (p == object) partner = q;
            else if (q == object) partner = p;
            else continue;
            if (partner == -1) continue;
            ++n;
            if (out != nullptr) out->push_back(partner);
        }
        return n;
    };
    std::vector<int32_t> partners;
    const int32_t n = partnersOf(objectIndex, &partners);
    if (n == 0) return -1;
    int32_t owner = objectIndex;
    // A loop of parents in damaged data ends after as many steps as there are objects.
    for (int32_t steps = 0; steps <= Object_Count(); ++steps) {
        const CObjectDef* d = ObjectDef_Find(owner);
        if (d == nullptr || ObjectDef_Find(d->parentIndex) == nullptr) break;
        if (partnersOf(d->parentIndex, nullptr) != n) break;
        owner = d->parentIndex;
    }
    const int32_t k = AssignCategory(owner);
    if (k < 0) {
        ReportRuntimeError(
            "Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
            "overheads where possible.",
            ObjectDef_Find(owner) != nullptr ? Object_GetName(owner) : "<undefined>");
        return -1;
    }
    for (int32_t p : partners)
        for (CollisionCategory& r : categories)
            if (r.objectIndex == p) {
                if ((categories[k].maskBits & r.categoryBits) == 0 || (r.maskBits & categories[k].categoryBits) == 0)
                    m_filtersStale = true;
                categories[k].maskBits |= r.categoryBits;
                r.maskBits |= categories[k].categoryBits;
            }
    return k;
}

void CPhysicsWorld::RefreshFilters() {
    // Bodies take their filters from the categories when bound; only a category that changed
    // since the last walk can leave one behind.
    if (!m_filtersStale) return;
    m_filtersStale = false;
    for (b2Body* b = m_world->GetBodyList(); b != nullptr; b = b->GetNext()) {
        CInstance* instance = Physics_BodyInstance(b);
        const CPhysicsObject* o = instance != nullptr ? instance->physicsObject : nullptr;
        if (o == nullptr || o->body != b || o->category < 0) continue;
        const CollisionCategory& r = categories[o->category];
        for (PhysicsFixtureInfo* f : o->Fixtures()) {
            // Only a changed filter costs Box2D a refilter.
            if (f->categoryBits == r.categoryBits && f->maskBits == r.maskBits) continue;
            f->categoryBits = r.categoryBits;
            f->maskBits = r.maskBits;
            for (b2Fixture* part : f->parts) part->Refilter();
        }
    }
}

// --- Contacts of the event being raised ---

const PhysicsContactEntry* CPhysicsWorld::CurrentEntryFor(const CInstance* instance) const {
    const PhysicsContactEntry* e = currentContact;
    if (e == nullptr || instance == nullptr) return nullptr;
    const bool ownsA = e->fixtureA != nullptr && e->fixtureA->instance == instance;
    const bool ownsB = e->fixtureB != nullptr && e->fixtureB->instance == instance;
    return ownsA || ownsB ? e : nullptr;
}

int32_t CPhysicsWorld::GetCollisionPointCount(const CInstance* instance) const {
    const PhysicsContactEntry* e = CurrentEntryFor(instance);
    if (e == nullptr) return 0;
    int32_t n = 0;
    for (int32_t m = 0; m < e->manifoldCount; ++m) n += e->Manifold(m).pointCount;
    return n;
}

namespace {

// The manifold holding point index, and the point's place in it; -1 when past the last point.
int32_t ManifoldOfPoint(const PhysicsContactEntry* e, int32_t index, int32_t* within) {
    int32_t total = 0;
    for (int32_t m = 0; m < e->manifoldCount; ++m) {
        if (total + e->Manifold(m).pointCount > index) {
            *within = index - total;
            return m;
        }
        total += e->Manifold(m).pointCount;
    }
    return -1;
}

}  // namespace

bool CPhysicsWorld::GetCollisionPoint(const CInstance* instance, int32_t index, float* x, float* y) const {
    const PhysicsContactEntry* e = CurrentEntryFor(instance);
    int32_t within = 0;
    const int32_t m = e != nullptr && index >= 0 ? ManifoldOfPoint(e, index, &within) : -1;
    if (m < 0) return false;
    const float inverse = 1.0f / scale;
    *x = e->Manifold(m).points[within].x * inverse;
    *y = e->Manifold(m).points[within].y * inverse;
    return true;
}

bool CPhysicsWorld::GetCollisionNormal(const CInstance* instance, int32_t index, float* x, float* y) const {
    // The normal of the manifold the point of the same index lies in, so that a point and its
    // normal always belong together.
    const PhysicsContactEntry* e = CurrentEntryFor(instance);
    int32_t within = 0;
    const int32_t m = e != nullptr && index >= 0 ? ManifoldOfPoint(e, index, &within) : -1;
    if (m < 0) return false;
    *x = e->Manifold(m).normal.x;
    *y = e->Manifold(m).normal.y;
    return true;
}

bool CPhysicsWorld::TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle) {
    const CPhysicsObject* oa = a != nullptr ? a->physicsObject : nullptr;
    const CPhysicsObject* ob = b != nullptr ? b->physicsObject : nullptr;
    if (oa == nullptr || ob == nullptr || oa->body->GetFixtureList() == nullptr) return false;
    b2DistanceInput input;
    input.transformA = b2Transform(b2Vec2(x, y), b2Rot(angle));
    input.transformB = ob->body->GetTransform();
    input.useRadii = true;
    for (b2Fixture* fa = oa->body->GetFixtureList(); fa != nullptr; fa = fa->GetNext())
        for (b2Fixture* fb = ob->body->GetFixtureList(); fb != nullptr; fb = fb->GetNext()) {
            input.proxyA.Set(fa->GetShape(), 0);
            input.proxyB.Set(fb->GetShape(), 0);
            b2SimplexCache cache;
            cache.count = 0;
            b2DistanceOutput output;
            b2Distance(&output, &cache, &input);
            if (output.distance < 10.0f * b2_epsilon) return true;
        }
    return false;
}

void Physics_Shutdown() {
    CPhysicsFixture::ResetAll();
    CPhysicsJoint::ResetAll();
}
