// The particle buffers: creation, removal at the next step, flags, deletion by shape, and the
// buffer moves that keep every group a contiguous run.
#include <box2d/b2_shape.h>
#include <box2d/b2_world.h>

#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Physics/Fluid/Fluid_System.h"

namespace {

// Spacing of the particles a group's lattice puts down, in diameters.
constexpr float kStride = 0.75f;

// Used to keep NaN and infinite values out of the position and velocity buffers.
bool Finite(b2Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

PhysicsFluidSystem::PhysicsFluidSystem(b2World* world, float scale) : m_world(world), m_scale(scale) {}

PhysicsFluidSystem::~PhysicsFluidSystem() = default;

// Box2D locks its world during a step. The methods that create and delete do not test this
// themselves; their callers do. A system without a world is never locked.
bool PhysicsFluidSystem::Locked() const { return m_world != nullptr && m_world->IsLocked(); }

// A maximum of 0 means no limit of its own, leaving kHardMaxCount. Lowering it below the present
// count removes nothing; it only stops new particles.
bool PhysicsFluidSystem::SetMaxCount(int32_t count) {
    if (count < 0 || count > kHardMaxCount) return false;
    m_maxCount = count;
    return true;
}

// The negated comparison also refuses NaN, and the doubled radius is tested because it may
// overflow where the radius does not. The inverse and the square are cached here, so the diameter
// must not be set elsewhere without them.
bool PhysicsFluidSystem::SetRadius(float radius) {
    if (!(radius > 0.0f) || !std::isfinite(radius * 2.0f)) return false;
    m_diameter = radius * 2.0f;
    m_invDiameter = 1.0f / m_diameter;
    m_squaredDiameter = m_diameter * m_diameter;
    return true;
}

// Zero is refused because the inverse is stored as well. A refused value leaves the old density in
// place.
bool PhysicsFluidSystem::SetDensity(float density) {
    if (!(density > 0.0f) || !std::isfinite(density)) return false;
    m_density = density;
    m_invDensity = 1.0f / density;
    return true;
}

bool PhysicsFluidSystem::SetDamping(float damping) {
    if (!std::isfinite(damping)) return false;
    m_damping = damping;
    return true;
}

bool PhysicsFluidSystem::SetGravityScale(float scale) {
    if (!std::isfinite(scale)) return false;
    m_gravityScale = scale;
    return true;
}

// A particle stands for one cell of the group lattice, not for a disc: with density 1 and diameter
// 2 the stride is 1.5 and the mass 2.25.
float PhysicsFluidSystem::ParticleMass() const {
    const float stride = kStride * m_diameter;
    return m_density * stride * stride;
}

// These buffers run in parallel, one entry per particle, and must keep the same length. A new
// buffer has to be added here and also in CreateParticle, RemoveZombies and RotateBuffers.
void PhysicsFluidSystem::ResizeBuffers(size_t n) {
    m_flags.resize(n);
    m_pos.resize(n);
    m_vel.resize(n);
    m_colour.resize(n);
    m_category.resize(n);
    m_group.resize(n);
}

// Appends at the end of every buffer, which lets CreateGroup get a contiguous run by calling it
// repeatedly. Returns -1 at the limit or for a position or velocity that is not finite. Particles
// marked for removal still count towards the limit.
int32_t PhysicsFluidSystem::CreateParticle(uint32_t flags, b2Vec2 position, b2Vec2 velocity, FluidColour colour,
                                           int32_t category) {
    const int32_t limit = m_maxCount > 0 ? m_maxCount : kHardMaxCount;
    if (Count() >= limit || !Finite(position) || !Finite(velocity)) return -1;
    const auto i = static_cast<int32_t>(m_flags.size());
    m_flags.push_back(flags);
    m_pos.push_back(position);
    m_vel.push_back(velocity);
    m_colour.push_back(colour);
    m_category.push_back(category);
    m_group.push_back(nullptr);
    return i;
}

// Only marks the particle, so every index stays valid until RemoveZombies compacts the buffers.
bool PhysicsFluidSystem::DestroyParticle(int32_t index) {
    if (index < 0 || index >= Count()) return false;
    m_flags[static_cast<size_t>(index)] |= kFluidFlag_Zombie;
    return true;
}

// Replaces the whole flag word; bits that should stay must be passed in again.
bool PhysicsFluidSystem::SetParticleFlags(int32_t index, uint32_t flags) {
    if (index < 0 || index >= Count()) return false;
    m_flags[static_cast<size_t>(index)] = flags;
    return true;
}

// Category 0 selects all particles, as it does in the drawing filter.
void PhysicsFluidSystem::SetCategoryFlags(int32_t category, uint32_t flags) {
    for (size_t i = 0; i < m_flags.size(); ++i)
        if (category == 0 || m_category[i] == category) m_flags[i] = flags;
}

// Tests each child's bounding box before the exact point test, which is the dearer one. Skipping
// marked particles keeps one that lies in two children from being counted twice, so the result is
// the number newly marked.
int32_t PhysicsFluidSystem::DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf) {
    int32_t marked = 0;
    for (int32_t child = 0; child < shape.GetChildCount(); ++child) {
        b2AABB box;
        shape.ComputeAABB(&box, xf, child);
        for (size_t i = 0; i < m_pos.size(); ++i) {
            const b2Vec2 p = m_pos[i];
            if (p.x < box.lowerBound.x || p.x > box.upperBound.x || p.y < box.lowerBound.y || p.y > box.upperBound.y)
                continue;
            if ((m_flags[i] & kFluidFlag_Zombie) == 0 && shape.TestPoint(xf, p)) {
                m_flags[i] |= kFluidFlag_Zombie;
                ++marked;
            }
        }
    }
    return marked;
}

// Does no range check: the caller must pass an index from 0 to Count() - 1. The view goes stale
// when the buffers change.
FluidParticleView PhysicsFluidSystem::Particle(int32_t index) const {
    const auto i = static_cast<size_t>(index);
    return FluidParticleView{m_flags[i], m_pos[i], m_vel[i], m_colour[i], m_category[i]};
}

// Drops the particles marked for removal, keeping the order of the rest; group runs shrink with
// them, and a group left empty goes unless it may stay empty.
void PhysicsFluidSystem::RemoveZombies() {
    const size_t n = m_flags.size();
    // Maps old indices to new ones; a removed particle maps to the place of the next survivor.
    // With 1 and 3 of five removed, the map is 0, 1, 1, 2, 2, 3, and the run [1, 4) becomes [1,
    // 2). The extra last entry is for runs that end at n, since lastIndex is exclusive.
    std::vector<int32_t> newIndex(n + 1);
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        newIndex[i] = static_cast<int32_t>(out);
        if (m_flags[i] & kFluidFlag_Zombie) continue;
        // out never passes i, so copying down in place cannot overwrite a particle that is still
        // to be read.
        if (out != i) {
            m_flags[out] = m_flags[i];
            m_pos[out] = m_pos[i];
            m_vel[out] = m_vel[i];
            m_colour[out] = m_colour[i];
            m_category[out] = m_category[i];
            m_group[out] = m_group[i];
        }
        ++out;
    }
    newIndex[n] = static_cast<int32_t>(out);
    if (out == n) {
        // No particle went; groups made empty stay until one does (as they would anyway).
    } else {
        ResizeBuffers(out);
        // Pairs and triads hold particle indices too, so the same map is passed on for them.
        RemapPairs(newIndex);
        for (auto& g : m_groups) {
            g->firstIndex = newIndex[static_cast<size_t>(g->firstIndex)];
            g->lastIndex = newIndex[static_cast<size_t>(g->lastIndex)];
        }
    }
    // Collected first because DestroyGroup erases from m_groups, which would break the loop going
    // through it.
    std::vector<FluidGroup*> doomed;
    for (auto& g : m_groups)
        if (g->Count() == 0 && g->destroyAutomatically && (g->groupFlags & kFluidGroup_CanBeEmpty) == 0)
            doomed.push_back(g.get());
    for (FluidGroup* g : doomed) DestroyGroup(g);
}

// Moves the run [mid, end) in front of [start, mid), in every buffer and every group's range.
void PhysicsFluidSystem::RotateBuffers(int32_t start, int32_t mid, int32_t end) {
    if (start == mid || mid == end) return;
    auto rot = [&](auto& v) { std::rotate(v.begin() + start, v.begin() + mid, v.begin() + end); };
    rot(m_flags);
    rot(m_pos);
    rot(m_vel);
    rot(m_colour);
    rot(m_category);
    rot(m_group);
    // Gives the new index of an old one. With start 2, mid 5 and end 9, index 2 goes to 6 and
    // index 5 to 2; indices outside the range stay.
    auto moved = [&](int32_t i) {
        if (i < start || i >= end) return i;
        return i < mid ? i + (end - mid) : i - (mid - start);
    };
    for (FluidPair& pair : m_pairs) pair.a = moved(pair.a), pair.b = moved(pair.b);
    for (FluidTriad& t : m_triads) t.a = moved(t.a), t.b = moved(t.b), t.c = moved(t.c);
    for (auto& g : m_groups) {
        const int32_t count = g->Count();
        if (count == 0) {
            g->firstIndex = g->lastIndex = moved(g->firstIndex);
        } else {
            g->firstIndex = moved(g->firstIndex);
            // lastIndex is one past the run and may already belong to the other block, so the last
            // particle is moved instead. In the example above, [2, 5) becomes [6, 9) by way of 4
            // going to 8; moving 5 itself would give 2.
            g->lastIndex = moved(g->lastIndex - 1) + 1;
        }
    }
}

// Fills the shape with particles on a square lattice, in the shape's own coordinates, and then
// turns and shifts each to its place. Returns null only for too large a lattice. The system owns
// the group; callers get a plain pointer that ends with DestroyGroup.
FluidGroup* PhysicsFluidSystem::CreateGroup(const FluidGroupDef& def, const b2Shape& shape) {
    const float stride = kStride * m_diameter;
    b2AABB box;
    b2Transform identity;
    identity.SetIdentity();
    shape.ComputeAABB(&box, identity, 0);
    // Lattice points are whole multiples of the stride. With stride 1.5, a box from -3 to 3 gives
    // 2 - (-2) + 1 = 5 columns, at -3, -1.5, 0, 1.5 and 3.
    const double cols = std::floor(box.upperBound.x / stride) - std::floor(box.lowerBound.x / stride) + 1.0;
    const double rows = std::floor(box.upperBound.y / stride) - std::floor(box.lowerBound.y / stride) + 1.0;
    // Counted in double so that a huge shape cannot overflow before it is refused; the negated
    // test refuses NaN as well.
    if (!(cols * rows <= 4.0 * kHardMaxCount)) return nullptr;

    auto group = std::make_unique<FluidGroup>();
    group->groupFlags = def.groupFlags;
    group->strength = def.strength;
    group->destroyAutomatically = def.destroyAutomatically;
    group->category = def.category;
    group->transform.Set(def.position, def.angle);
    // The run starts at the end of the buffers, and only this loop appends until lastIndex is
    // read, so it holds exactly this group's particles.
    group->firstIndex = Count();
    const b2Transform& xf = group->transform;
    // The lattice's first row and column, held inside int32 for a shape placed far out.
    const int64_t row0 = Real_ToIntSaturated<int32_t>(std::floor(box.lowerBound.y / stride));
    const int64_t col0 = Real_ToIntSaturated<int32_t>(std::floor(box.lowerBound.x / stride));
    const auto nrows = static_cast<int64_t>(rows), ncols = static_cast<int64_t>(cols);
    bool full = false;
    for (int64_t r = 0; r < nrows && !full; ++r) {
        for (int64_t c = 0; c < ncols && !full; ++c) {
            const b2Vec2 local(static_cast<float>(col0 + c) * stride, static_cast<float>(row0 + r) * stride);
            if (!shape.TestPoint(identity, local)) continue;
            const b2Vec2 p = b2Mul(xf, local);
            // The velocity of a turning rigid body: the linear part plus the spin about the
            // group's position, so outer particles start faster.
            const b2Vec2 v = def.linearVelocity + b2Cross(def.angularVelocity, p - def.position);
            const int32_t i = CreateParticle(def.flags, p, v, def.colour, def.category);
            // A refused particle ends the filling, and the group keeps those already made.
            if (i < 0) full = true;
            else m_group[static_cast<size_t>(i)] = group.get();
        }
    }
    group->lastIndex = Count();
    // Springs and triads need the finished run, so they come after the lattice loop.
    AddSpringPairs(group->firstIndex, group->lastIndex, group->firstIndex, group->lastIndex, def.strength);
    AddTriads(group->firstIndex, group->lastIndex, def.strength);
    m_groups.push_back(std::move(group));
    return m_groups.back().get();
}

// b's particles go over to a, and b's record is destroyed, so the caller's pointer to b is dead
// afterwards.
void PhysicsFluidSystem::JoinGroups(FluidGroup* a, FluidGroup* b) {
    if (a == nullptr || b == nullptr || a == b) return;
    // Bring b's run to the end, then in behind a's.
    RotateBuffers(b->firstIndex, b->lastIndex, Count());
    // The first rotation has updated both ranges, so these indices are the current ones. Now b's
    // run starts where a's ends, and moving a's lastIndex is enough to take it in.
    RotateBuffers(a->lastIndex, b->firstIndex, b->lastIndex);
    for (int32_t i = b->firstIndex; i < b->lastIndex; ++i) m_group[static_cast<size_t>(i)] = a;
    a->lastIndex = b->lastIndex;
    // Springs join the two where they touch.
    AddSpringPairs(a->firstIndex, b->firstIndex, b->firstIndex, b->lastIndex, a->strength);
    a->groupFlags |= b->groupFlags;
    // Makes b's range empty first; DestroyGroup would otherwise clear the owner of the particles
    // just handed to a.
    b->firstIndex = b->lastIndex;
    DestroyGroup(b);
}

// The particles are only marked; the record is dropped by RemoveZombies after they have gone.
void PhysicsFluidSystem::DestroyGroupParticles(FluidGroup* group) {
    for (int32_t i = group->firstIndex; i < group->lastIndex; ++i) m_flags[static_cast<size_t>(i)] |= kFluidFlag_Zombie;
    // Its slot is given up now, so once its particles are gone it goes too.
    group->destroyAutomatically = true;
    group->groupFlags &= ~kFluidGroup_CanBeEmpty;
}

// The group record goes; its particles stay, belonging to no group, and the slot that held it
// is emptied so that no handle of game code names a group that no longer exists.
void PhysicsFluidSystem::DestroyGroup(FluidGroup* group) {
    for (int32_t i = group->firstIndex; i < group->lastIndex; ++i) m_group[static_cast<size_t>(i)] = nullptr;
    // The last comparison matters when the slot has meanwhile been given to another group, which
    // must keep it.
    if (group->slot >= 0 && group->slot < SlotCapacity() && m_slots[static_cast<size_t>(group->slot)] == group)
        m_slots[static_cast<size_t>(group->slot)] = nullptr;
    auto it = std::find_if(m_groups.begin(), m_groups.end(), [&](const auto& g) { return g.get() == group; });
    // Erasing the owning pointer frees the group, so nothing may use it after this.
    if (it != m_groups.end()) m_groups.erase(it);
}

// Computes mass, centre, velocity, inertia and spin afresh from the particles. An empty group ends
// with zeros and returns before the division by its count.
void PhysicsFluidSystem::UpdateStatistics(FluidGroup* g) const {
    const float m = ParticleMass();
    g->mass = m * static_cast<float>(g->Count());
    g->centre.SetZero();
    g->linearVelocity.SetZero();
    g->inertia = 0;
    g->angularVelocity = 0;
    if (g->Count() == 0) return;
    for (int32_t i = g->firstIndex; i < g->lastIndex; ++i) {
        g->centre += m_pos[static_cast<size_t>(i)];
        g->linearVelocity += m_vel[static_cast<size_t>(i)];
    }
    const float inv = 1.0f / static_cast<float>(g->Count());
    // All particles weigh the same, so the plain average is the centre of mass. The second loop
    // needs the finished averages, hence two passes.
    g->centre *= inv;
    g->linearVelocity *= inv;
    float angular = 0;
    for (int32_t i = g->firstIndex; i < g->lastIndex; ++i) {
        const b2Vec2 r = m_pos[static_cast<size_t>(i)] - g->centre;
        const b2Vec2 v = m_vel[static_cast<size_t>(i)] - g->linearVelocity;
        g->inertia += m * b2Dot(r, r);
        angular += m * b2Cross(r, v);
    }
    // Spin is angular momentum over inertia. Two particles of mass 1 at x = -1 and x = 1, with y
    // velocities -1 and 1, give 2 / 2 = 1 radian per second. A single particle has no inertia and
    // keeps a spin of 0.
    if (g->inertia > 0) g->angularVelocity = angular / g->inertia;
}
