// The physics world of a room: a Box2D world in metres and radians behind the room's pixels and
// degrees, stepped once per frame in place of the room's own motion and collision phases; the 32
// collision categories its objects share, the contacts of the latest step, and the joints made
// in it (kept in a process-wide table under the ids game code holds).
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Physics/PhysicsContactStack.h"

class CInstance;
class CPhysicsFixture;
class CPhysicsObject;
class CPhysicsWorld;
struct PhysicsFixtureInfo;

constexpr float PHYSICS_PI = 3.1415927f;
constexpr int32_t PHYSICS_CATEGORY_COUNT = 32;
// The most sub-steps one frame may take, whatever the update speed asks for.
constexpr int32_t PHYSICS_MAX_SUBSTEPS = 1000;

struct CollisionCategory {
    int32_t objectIndex = -1;  // -1: free
    uint32_t categoryBits = 0;
    uint32_t maskBits = 0;
};

// The room's fluid particles, made on demand by their built-ins and owned by the world: stepped
// after every rigid-body sub-step and drawn with the world's debug view.
class PhysicsFluid {
public:
    virtual ~PhysicsFluid() = default;
    virtual void Step(float timeStep) = 0;
    // Draws the particles; metres times pixelsPerMetre give pixels.
    virtual void DrawDebug(float pixelsPerMetre) = 0;
};

enum PhysicsJointKind : int32_t {
    PHYSICS_JOINT_REVOLUTE = 1,
    PHYSICS_JOINT_PRISMATIC = 2,
    PHYSICS_JOINT_DISTANCE = 3,
    PHYSICS_JOINT_PULLEY = 4,
    PHYSICS_JOINT_GEAR = 6,
    PHYSICS_JOINT_WHEEL = 7,
    PHYSICS_JOINT_WELD = 8,
    PHYSICS_JOINT_FRICTION = 9,
    PHYSICS_JOINT_ROPE = 10,
};

class CPhysicsJoint {
public:
    static CPhysicsJoint* Find(int32_t id);
    static CPhysicsJoint* FindByJoint(const b2Joint* joint);
    // Forgets every joint and starts the ids at 1 again (a new game; the worlds are gone).
    static void ResetAll();

    // Revolute, prismatic and wheel joints only.
    void EnableMotor(bool on);
    // Value kinds 0 to 24; 0 for a kind that does not apply.
    float GetValue(int32_t kind) const;
    // Null when done (or the kind does not apply); otherwise why the value was refused.
    const char* SetValue(int32_t kind, float value);

    CPhysicsWorld* world = nullptr;
    b2Joint* joint = nullptr;
    int32_t id = 0;
    int32_t kind = 0;
    // What game code gave for spring joints (Box2D keeps stiffness and damping instead).
    float frequency = 0.0f, dampingRatio = 0.0f;

    // Box2D's stiffness and damping from the frequency and damping ratio.
    void ApplySpring();
};

class CPhysicsWorld {
public:
    CPhysicsWorld(float scale, int32_t updateSpeed);
    // A copy of the other world's settings and gravity (a copied room), without its bodies.
    explicit CPhysicsWorld(const CPhysicsWorld& other);
    ~CPhysicsWorld();
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    b2World& Box2D() { return *m_world; }
    void SetGravity(float x, float y);
    // One frame: the path pass, the sub-steps, the write-back and the collision events.
    void Update(int32_t framesPerSecond, bool movePathBodies);
    // The sub-steps of one frame, recording their contacts, and the forces cleared after them.
    void Simulate(int32_t framesPerSecond);
    void WriteBack();
    void DispatchCollisions();

    // Binds the definition to the instance (making its body on the first binding); the
    // instance's fixture id, or -1.
    int32_t BindFixture(CPhysicsFixture& fixture, CInstance* instance, float offsetX, float offsetY,
                        bool offsetMovesBody);
    int32_t GetCollisionCategory(int32_t objectIndex);
    int32_t AssignCategory(int32_t objectIndex);
    int32_t FindCategory(int32_t objectIndex) const;
    void RefreshFilters();

    // The contact whose collision events are being raised, as the instance sees it.
    const PhysicsContactEntry* CurrentEntryFor(const CInstance* instance) const;
    int32_t GetCollisionPointCount(const CInstance* instance) const;
    bool GetCollisionPoint(const CInstance* instance, int32_t index, float* x, float* y) const;
    // The normal of the first manifold whose running point total reaches the index.
    bool GetCollisionNormal(const CInstance* instance, int32_t index, float* x, float* y) const;

    bool TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle);
    // The whole world with the game's debug flags.
    void DrawDebug(uint32_t gameFlags);
    // One object's fixtures and joints, metres times factor giving pixels.
    static void DrawObject(CPhysicsObject* object, float factor);

    // Joints: the new id, or -1 with *why set when a value would break the joint.
    int32_t CreateJoint(b2JointDef& def, int32_t kind, float frequency, float dampingRatio, const char** why);
    bool DeleteJoint(int32_t id);
    // Destroys the physics objects of every instance with a body in this world.
    void DestroyObjects();
    void DeleteAllJoints();
    // Box2D fixtures whose removal waits for the step to end.
    void DeferFixtureRemoval(std::unique_ptr<PhysicsFixtureInfo> fixture);

    PhysicsFluid* Fluid() const { return m_fluid.get(); }
    void SetFluid(std::unique_ptr<PhysicsFluid> fluid) { m_fluid = std::move(fluid); }

    uint32_t NextFixtureSerial() { return ++m_fixtureSerial; }
    // The objects with a body in this world, walked every frame without a look-up per body.
    void Enlist(CPhysicsObject* object);
    void Delist(CPhysicsObject* object);

    float scale;
    int32_t updateSpeed;
    int32_t iterations = 10;
    bool paused = false;
    CollisionCategory categories[PHYSICS_CATEGORY_COUNT];
    PhysicsContactStack contacts;
    const PhysicsContactEntry* currentContact = nullptr;

private:
    class ContactListener;
    class Audience;
    class ContactFilter;
    class DestructionListener;
    class DebugDraw;
    void Construct(b2Vec2 gravity);
    void MovePathBodies();
    void RemoveDeferredFixtures();

    std::unique_ptr<b2World> m_world;
    std::unique_ptr<ContactListener> m_listener;
    std::unique_ptr<Audience> m_audience;
    std::unique_ptr<ContactFilter> m_filter;
    std::unique_ptr<DestructionListener> m_destruction;
    std::unique_ptr<DebugDraw> m_draw;
    std::unique_ptr<PhysicsFluid> m_fluid;
    std::vector<std::unique_ptr<PhysicsFixtureInfo>> m_deferred;
    std::vector<CPhysicsObject*> m_objects;  // each at its own slot
    uint32_t m_fixtureSerial = 0;
    // A category was taken or linked since RefreshFilters last walked the bodies.
    bool m_filtersStale = false;
};

// Frees the fixture definitions and joint records of the game (its worlds are gone already).
void Physics_Shutdown();
