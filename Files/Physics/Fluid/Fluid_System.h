// The fluid particles of a room's physics world: single particles and particle groups that the
// world steps together with its rigid bodies. Box2D has no particle system of its own, so this
// is ours: a position-based particle solver (neighbour weights, pressure, damping, viscosity,
// rigid groups) coupled both ways with the world's fixtures.
//
// Inside, everything is in metres and radians; the game-facing calls (the second half of the
// class) take pixels and degrees and convert with the world's scale.
#pragma once

#include <box2d/b2_math.h>

#include <cstdint>
#include <memory>
#include <vector>

class b2World;
class b2Shape;
class b2Body;
class b2Fixture;
class IBuffer;

// Particle flags, numbered as game code passes them.
enum FluidParticleFlag : uint32_t {
    kFluidFlag_Water = 0,
    kFluidFlag_Zombie = 1u << 1,
    kFluidFlag_Wall = 1u << 2,
    kFluidFlag_Spring = 1u << 3,
    kFluidFlag_Elastic = 1u << 4,
    kFluidFlag_Viscous = 1u << 5,
    kFluidFlag_Powder = 1u << 6,
    kFluidFlag_Tensile = 1u << 7,
    kFluidFlag_ColourMixing = 1u << 8,
    kFluidFlag_Barrier = 1u << 10,
    kFluidFlag_Repulsive = 1u << 13,
};
// Group flags.
enum FluidGroupFlag : uint32_t {
    kFluidGroup_Solid = 1u << 0,
    kFluidGroup_Rigid = 1u << 1,
    kFluidGroup_CanBeEmpty = 1u << 2,
};

// Export field bits of the data calls.
enum FluidDataField : uint32_t {
    kFluidData_Flags = 1,
    kFluidData_Position = 2,
    kFluidData_Velocity = 4,
    kFluidData_Colour = 8,
    kFluidData_Category = 16,
};

struct FluidColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A particle group: a contiguous run [firstIndex, lastIndex) of the particle buffers.
struct FluidGroup {
    int32_t firstIndex = 0, lastIndex = 0;
    uint32_t groupFlags = 0;
    float strength = 1.0f;
    bool destroyAutomatically = true;
    int32_t category = 0;
    int32_t slot = -1;  // the game's handle, -1 when no slot holds it
    b2Transform transform;
    // Statistics, brought up to date by UpdateStatistics.
    float mass = 0, inertia = 0, angularVelocity = 0;
    b2Vec2 centre{0, 0}, linearVelocity{0, 0};
    int32_t Count() const { return lastIndex - firstIndex; }
};

// Two spring particles of a group held at the distance they were made at.
struct FluidPair {
    int32_t a, b;
    float strength, distance;
};

// Three elastic particles of a group that keep the triangle they were made in (its corners as
// they were, about its centre).
struct FluidTriad {
    int32_t a, b, c;
    float strength;
    b2Vec2 pa, pb, pc;
};

// What group end builds from; kept between groups.
struct FluidGroupDef {
    uint32_t flags = 0, groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
    FluidColour colour;
    float strength = 1.0f;
    bool destroyAutomatically = true;
    int32_t category = 0;
};

// The shape the pending definition holds: none, a circle, or a polygon being built point by point.
struct FluidPendingShape {
    enum Kind { kNone, kCircle, kPolygon } kind = kNone;
    float radius = 0;                 // circle, metres
    std::vector<b2Vec2> points;       // polygon vertices, metres, as added (at most 8)
};

// A particle of the drawing and export calls.
struct FluidParticleView {
    uint32_t flags;
    b2Vec2 position, velocity;  // metres
    FluidColour colour;
    int32_t category;
};

class PhysicsFluidSystem {
public:
    // The particle count never passes this, whatever max count game code sets: beyond it a
    // request is refused rather than allowed to exhaust memory.
    static constexpr int32_t kHardMaxCount = 4 * 1024 * 1024;
    static constexpr int32_t kMaxPolygonPoints = 8;
    // The most contacts with other particles that one particle takes in a step, and the most
    // spring pairs it is in: far more than any packing at rest gives it.
    static constexpr uint8_t kMostContacts = 32;

    // The world the particles collide with (may be null: particles then only meet each other)
    // and its metres per pixel.
    PhysicsFluidSystem(b2World* world, float scale);
    ~PhysicsFluidSystem();
    PhysicsFluidSystem(const PhysicsFluidSystem&) = delete;
    PhysicsFluidSystem& operator=(const PhysicsFluidSystem&) = delete;

    // ---- The world's side ----

    // Advances the particles by dt seconds against the world's fixtures; particles push dynamic
    // bodies back. The world calls it after each of its own steps, outside them. Particles marked
    // for removal go first. iterations caps the particle sub-steps (at most 8). No body or
    // fixture is remembered from one step to the next, so bodies may come and go between steps.
    void Step(b2World& world, float dt, int32_t iterations);
    void SetScale(float scale) { m_scale = scale; }
    float Scale() const { return m_scale; }
    // Whether the world is inside its step (nothing then changes the particles).
    bool Locked() const;

    // ---- Settings (metres) ----
    int32_t Count() const { return static_cast<int32_t>(m_flags.size()); }
    int32_t MaxCount() const { return m_maxCount; }
    float Radius() const { return m_diameter * 0.5f; }
    float Density() const { return m_density; }
    float Damping() const { return m_damping; }
    float GravityScale() const { return m_gravityScale; }
    // Each refuses a value that would break the simulation (false, nothing changed): a max count
    // below 0 or above the hard limit (0 is no limit; one below the count keeps the particles
    // and stops new ones), a radius or density that is not a positive finite number, a damping
    // or gravity scale that is not finite.
    bool SetMaxCount(int32_t count);
    bool SetRadius(float radius);
    bool SetDensity(float density);
    bool SetDamping(float damping);
    bool SetGravityScale(float scale);
    float ParticleMass() const;

    // ---- Particles (metres) ----

    // The new particle's index; -1 when the count has reached the max count.
    int32_t CreateParticle(uint32_t flags, b2Vec2 position, b2Vec2 velocity, FluidColour colour, int32_t category);
    // Marks the particle for removal at the next step; false for an index out of range.
    bool DestroyParticle(int32_t index);
    bool SetParticleFlags(int32_t index, uint32_t flags);
    // Category 0 stands for every particle.
    void SetCategoryFlags(int32_t category, uint32_t flags);
    // Marks every particle inside the shape (placed by the transform) for removal; the number marked.
    int32_t DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf);
    FluidParticleView Particle(int32_t index) const;
    const b2Vec2* Positions() const { return m_pos.data(); }
    const uint32_t* Flags() const { return m_flags.data(); }
    const FluidColour* Colours() const { return m_colour.data(); }
    const int32_t* Categories() const { return m_category.data(); }

    // ---- Groups (metres) ----

    // A group filled with particles on a lattice inside the shape; null when the shape would need
    // more lattice points than the hard limit (the caller reports it). A group of no particles is
    // made all the same and goes at the next step unless it may be empty.
    FluidGroup* CreateGroup(const FluidGroupDef& def, const b2Shape& shape);
    // Moves b's particles into a (b is destroyed).
    void JoinGroups(FluidGroup* a, FluidGroup* b);
    // Marks every particle of the group for removal; the group goes with them.
    void DestroyGroupParticles(FluidGroup* group);
    void UpdateStatistics(FluidGroup* group) const;
    int32_t GroupCount() const { return static_cast<int32_t>(m_groups.size()); }
    const std::vector<FluidPair>& Pairs() const { return m_pairs; }
    // The particle contacts of the last sub-step.
    size_t ContactCount() const { return m_contacts.size(); }
    const std::vector<FluidTriad>& Triads() const { return m_triads; }

    // ---- The game's side: pixels, degrees, slots ----

    // The pending definition, as the group calls fill it.
    void GroupBegin(uint32_t flags, uint32_t groupFlags, float x, float y, float angleDegrees, float vx, float vy,
                    float angularDegrees, uint32_t colour, float alpha, float strength, int32_t category);
    void GroupCircle(float radius);
    void GroupBox(float halfWidth, float halfHeight);
    void GroupPolygon();
    void GroupAddPoint(float x, float y);
    // Why group end or the polygon deletion made nothing.
    enum class ShapeError { kNone, kTooFewPoints, kDegenerate, kTooLarge, kNoShape };
    // The slot of the new group (which may be empty while the world is locked); -1 with the error
    // when the pending shape cannot make a group.
    int32_t GroupEnd(ShapeError* error);
    const FluidGroupDef& PendingDef() const { return m_pending; }
    const FluidPendingShape& PendingShape() const { return m_pendingShape; }

    // The group a slot holds; null for an empty or out-of-range slot.
    FluidGroup* SlotGroup(int32_t slot) const;
    int32_t SlotCapacity() const { return static_cast<int32_t>(m_slots.size()); }
    void GroupJoinSlots(int32_t slotA, int32_t slotB);
    void GroupDeleteSlot(int32_t slot);

    int32_t CreateParticlePixels(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour, float alpha,
                                 int32_t category);
    void DeleteInCircle(float x, float y, float radius);
    void DeleteInBox(float x, float y, float halfWidth, float halfHeight);
    // At most the first 8 points, in pixels; kNone when the region was used.
    ShapeError DeleteInPolygon(const std::vector<b2Vec2>& points);

    // Writes the fields of particles [from, to) at the buffer's cursor, which is put back after;
    // nothing for a range outside the particles.
    void ExportData(IBuffer* buffer, uint32_t fields, int32_t from, int32_t to) const;

    static FluidColour ColourOf(uint32_t colour, float alpha);

private:
    void ResizeBuffers(size_t n);
    void RemoveZombies();
    void DestroyGroup(FluidGroup* group);
    void RotateBuffers(int32_t start, int32_t mid, int32_t end);
    int32_t SlotFor(FluidGroup* group);
    // The solver (Fluid_Solver.cpp).
    void SolveStep(b2World* world, float h);
    void SortProxies();
    void FindContacts();
    void FindBodyContacts(b2World& world);
    void SolveCollision(b2World& world, float h);
    void SolvePressureAndDamping(float h);
    void ComputeWeights();
    // Spring pairs (Fluid_Springs.cpp): between particles of [a0, a1) and of [b0, b1) (the same
    // run for one group) closer than a diameter where either is a spring particle.
    void AddSpringPairs(int32_t a0, int32_t a1, int32_t b0, int32_t b1, float strength);
    void RemapPairs(const std::vector<int32_t>& newIndex);
    void SolveSprings(float h);
    // Elastic triads of one group's run [first, last).
    void AddTriads(int32_t first, int32_t last, float strength);
    void SolveElastic(float h);
    // The behaviours of particle flags (Fluid_Behaviours.cpp).
    void SolveFlagged(uint32_t allFlags, float h);
    void SolveViscous();
    void SolveRepulsive(float h);
    void SolvePowder(float h);
    void SolveTensile(float h);
    void MixColours();
    // Particles of other groups are thrown out of solid groups (Fluid_Solid.cpp).
    void SolveSolid(float h);
    void SolveRigidGroups(float h);
    void LimitVelocity(float h);

    b2World* m_world;
    float m_scale;
    int32_t m_maxCount = 0;
    float m_diameter = 2.0f, m_invDiameter = 0.5f, m_squaredDiameter = 4.0f;
    float m_density = 1.0f, m_invDensity = 1.0f;
    float m_damping = 1.0f, m_gravityScale = 1.0f;
    float m_pressureStrength = 0.05f, m_viscousStrength = 0.25f, m_springStrength = 0.25f;
    float m_elasticStrength = 0.25f;

    std::vector<uint32_t> m_flags;
    std::vector<b2Vec2> m_pos, m_vel;
    std::vector<FluidColour> m_colour;
    std::vector<int32_t> m_category;
    std::vector<FluidGroup*> m_group;
    std::vector<std::unique_ptr<FluidGroup>> m_groups;
    std::vector<FluidGroup*> m_slots;
    std::vector<FluidPair> m_pairs;
    std::vector<FluidTriad> m_triads;

    FluidGroupDef m_pending;
    FluidPendingShape m_pendingShape;

    // Scratch of a step.
    struct Contact {
        int32_t a, b;
        float w;
        b2Vec2 n;  // unit, from a to b
    };
    struct BodyContact {
        int32_t index;
        b2Body* body;
        float w, mass;
        b2Vec2 n;  // unit, from the particle into the body
    };
    std::vector<Contact> m_contacts;
    std::vector<uint8_t> m_contactCount;  // of each sorted place, up to kMostContacts
    std::vector<BodyContact> m_bodyContacts;
    std::vector<float> m_weight, m_pressure;
    std::vector<b2Vec2> m_tension;
    std::vector<float> m_depth;
    std::vector<std::pair<uint64_t, int32_t>> m_proxies;  // cell key, particle; sorted
    std::vector<int32_t> m_order;                         // particle of each sorted place
    std::vector<int32_t> m_rank;                          // sorted place of each particle
    std::vector<b2Vec2> m_wPos, m_wVel;                   // in sorted order, during a sub-step
    std::vector<uint32_t> m_wFlags;
    std::vector<b2Fixture*> m_fixtures;
};

// How the particle built-ins find the fluid system of the current room's world: the world hands
// in a function that answers it (null when the current room has none). Until then, and after
// PhysicsFluid_SetLocator(nullptr), there is none.
using PhysicsFluidLocator = PhysicsFluidSystem* (*)();
void PhysicsFluid_SetLocator(PhysicsFluidLocator locator);
PhysicsFluidSystem* PhysicsFluid_Current();
