// The fluid particles as game code sees them: pixels and degrees in, metres and radians stored,
// the pending group definition, group slots, and export of particle data into a buffer.
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_polygon_shape.h>

#include <algorithm>
#include <cmath>

#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Physics/Fluid/Fluid_Shapes.h"
#include "Files/Physics/Fluid/Fluid_System.h"

namespace {

constexpr float kPi = 3.1415927f;

// Meant for failed hulls only: whatever is not kTooFewPoints comes out as kDegenerate, kOk
// included.
PhysicsFluidSystem::ShapeError ErrorOf(FluidHull hull) {
    return hull == FluidHull::kTooFewPoints ? PhysicsFluidSystem::ShapeError::kTooFewPoints
                                            : PhysicsFluidSystem::ShapeError::kDegenerate;
}

PhysicsFluidLocator s_locator = nullptr;

}  // namespace

void PhysicsFluid_SetLocator(PhysicsFluidLocator locator) { s_locator = locator; }

// Asks the locator afresh on each call and keeps no pointer of its own; null until a locator is
// set.
PhysicsFluidSystem* PhysicsFluid_Current() { return s_locator != nullptr ? s_locator() : nullptr; }

// Red is the lowest byte of the colour: 0x3366CC gives r 0xCC, g 0x66, b 0x33, and bits above the
// 24th are ignored. Alpha is cut, not rounded, so 0.5 becomes 127, and an infinite or NaN alpha
// becomes 0.
FluidColour PhysicsFluidSystem::ColourOf(uint32_t colour, float alpha) {
    FluidColour c;
    c.r = static_cast<uint8_t>(colour & 0xFF);
    c.g = static_cast<uint8_t>((colour >> 8) & 0xFF);
    c.b = static_cast<uint8_t>((colour >> 16) & 0xFF);
    // Alpha outside 0..1 is held to it rather than wrapped into another byte.
    const float a = std::isfinite(alpha) ? alpha * 255.0f : 0.0f;
    c.a = static_cast<uint8_t>(a <= 0.0f ? 0 : a >= 255.0f ? 255 : static_cast<int32_t>(a));
    return c;
}

// m_scale is metres per pixel: at 0.1, x = 50 is stored as 5. CreateParticle does not look at the
// world's lock, so it is tested here.
int32_t PhysicsFluidSystem::CreateParticlePixels(uint32_t flags, float x, float y, float vx, float vy,
                                                 uint32_t colour, float alpha, int32_t category) {
    if (Locked()) return 0;
    const float s = m_scale;
    return CreateParticle(flags, b2Vec2(x * s, y * s), b2Vec2(vx * s, vy * s), ColourOf(colour, alpha), category);
}

// Only records the definition; no particle exists until GroupEnd. The shape is set apart from it,
// by GroupCircle, GroupBox or GroupPolygon, and is not reset here.
void PhysicsFluidSystem::GroupBegin(uint32_t flags, uint32_t groupFlags, float x, float y, float angleDegrees,
                                    float vx, float vy, float angularDegrees, uint32_t colour, float alpha,
                                    float strength, int32_t category) {
    const float s = m_scale;
    m_pending.flags = flags;
    m_pending.groupFlags = groupFlags;
    m_pending.position.Set(x * s, y * s);
    // The sign is flipped along with the change of unit: 90 degrees is stored as about -1.5708
    // radians.
    m_pending.angle = -angleDegrees * kPi / 180.0f;
    m_pending.linearVelocity.Set(vx * s, vy * s);
    m_pending.angularVelocity = angularDegrees * kPi / 180.0f;
    m_pending.colour = ColourOf(colour, alpha);
    m_pending.strength = strength;
    // Lets RemoveZombies drop the group record once it has no particles, unless the group flags
    // allow it to be empty.
    m_pending.destroyAutomatically = true;
    m_pending.category = category;
}

// A negative radius counts by its size. Shape coordinates are relative to the group's position, so
// the circle is centred on it.
void PhysicsFluidSystem::GroupCircle(float radius) {
    m_pendingShape.kind = FluidPendingShape::kCircle;
    m_pendingShape.radius = std::fabs(radius * m_scale);
    m_pendingShape.points.clear();
}

// A half extent of zero becomes one pixel, because a box without area would be refused as
// degenerate in GroupEnd. The four corners replace any points set before.
void PhysicsFluidSystem::GroupBox(float halfWidth, float halfHeight) {
    if (halfWidth == 0.0f) halfWidth = 1.0f;
    if (halfHeight == 0.0f) halfHeight = 1.0f;
    const float hw = halfWidth * m_scale, hh = halfHeight * m_scale;
    m_pendingShape.kind = FluidPendingShape::kPolygon;
    m_pendingShape.points = {b2Vec2(-hw, -hh), b2Vec2(hw, -hh), b2Vec2(hw, hh), b2Vec2(-hw, hh)};
}

// Starts an empty outline for GroupAddPoint; too few points are reported only by GroupEnd.
void PhysicsFluidSystem::GroupPolygon() {
    m_pendingShape.kind = FluidPendingShape::kPolygon;
    m_pendingShape.points.clear();
}

// Points past kMaxPolygonPoints, or given while the pending shape is not a polygon, are dropped
// without an error. Coordinates are relative to the group's position.
void PhysicsFluidSystem::GroupAddPoint(float x, float y) {
    if (m_pendingShape.kind != FluidPendingShape::kPolygon ||
        m_pendingShape.points.size() >= static_cast<size_t>(kMaxPolygonPoints))
        return;
    m_pendingShape.points.emplace_back(x * m_scale, y * m_scale);
}

// Reuses the lowest empty slot before growing, so a slot number that was freed can later name
// another group.
int32_t PhysicsFluidSystem::SlotFor(FluidGroup* group) {
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i] == nullptr) {
            m_slots[i] = group;
            return static_cast<int32_t>(i);
        }
    const size_t old = m_slots.size();
    // Adding 3 before halving makes even an empty table grow: the sizes go 0, 1, 3, 6, 10. The
    // first new slot is taken and the others are left empty for later calls.
    m_slots.resize((old * 3 + 3) / 2, nullptr);
    m_slots[old] = group;
    return static_cast<int32_t>(old);
}

// Builds the shape, creates the group and gives it a slot, in that order, so a shape error uses up
// no slot. The pending definition and shape are left as they are, and a second call would use them
// again.
int32_t PhysicsFluidSystem::GroupEnd(ShapeError* error) {
    *error = ShapeError::kNone;
    // Both shapes are declared outside the branches because the shape pointer refers to one of
    // them until CreateGroup returns.
    b2CircleShape circle;
    b2PolygonShape polygon;
    const b2Shape* shape = nullptr;
    if (m_pendingShape.kind == FluidPendingShape::kCircle) {
        circle.m_radius = m_pendingShape.radius;
        shape = &circle;
    } else if (m_pendingShape.kind == FluidPendingShape::kPolygon) {
        const FluidHull hull = FluidShape_MakePolygon(m_pendingShape.points.data(),
                                                      static_cast<int32_t>(m_pendingShape.points.size()), &polygon);
        if (hull != FluidHull::kOk) {
            *error = ErrorOf(hull);
            return -1;
        }
        shape = &polygon;
    } else {
        *error = ShapeError::kNoShape;
        return -1;
    }
    FluidGroup* group = nullptr;
    if (!Locked()) {
        group = CreateGroup(m_pending, *shape);
        // CreateGroup returns null only when the shape's lattice has too many points, hence
        // kTooLarge. Running into the particle limit is no error: the group is then just smaller.
        if (group == nullptr) {
            *error = ShapeError::kTooLarge;
            return -1;
        }
    }
    const int32_t slot = SlotFor(group);
    // The group remembers its slot so that DestroyGroup can empty it.
    if (group != nullptr) group->slot = slot;
    return slot;
}

FluidGroup* PhysicsFluidSystem::SlotGroup(int32_t slot) const {
    if (slot < 0 || slot >= SlotCapacity()) return nullptr;
    return m_slots[static_cast<size_t>(slot)];
}

// The joined group stays in slot A and slot B becomes free. Nothing happens when either slot is
// empty or both name the same group, which could not be joined to itself.
void PhysicsFluidSystem::GroupJoinSlots(int32_t slotA, int32_t slotB) {
    FluidGroup* a = SlotGroup(slotA);
    FluidGroup* b = SlotGroup(slotB);
    if (a == nullptr || b == nullptr || a == b) return;
    if (!Locked()) JoinGroups(a, b);  // destroying b empties its slot
    m_slots[static_cast<size_t>(slotB)] = nullptr;
}

// The slot is free at once, though the particles are only marked and the group record lives on
// until RemoveZombies.
void PhysicsFluidSystem::GroupDeleteSlot(int32_t slot) {
    FluidGroup* g = SlotGroup(slot);
    if (g == nullptr) return;
    if (!Locked()) DestroyGroupParticles(g);
    // Without this the dying group would still claim a slot that SlotFor may already have given to
    // another.
    g->slot = -1;
    m_slots[static_cast<size_t>(slot)] = nullptr;
}

void PhysicsFluidSystem::DeleteInCircle(float x, float y, float radius) {
    b2CircleShape circle;
    circle.m_radius = std::fabs(radius * m_scale);
    b2Transform xf(b2Vec2(x * m_scale, y * m_scale), b2Rot(0.0f));
    if (!Locked()) DestroyParticlesInShape(circle, xf);
}

void PhysicsFluidSystem::DeleteInBox(float x, float y, float halfWidth, float halfHeight) {
    // The corners are laid out around the origin in pixels; the transform below moves them to the
    // box's centre.
    const b2Vec2 pts[4] = {b2Vec2(-halfWidth, -halfHeight), b2Vec2(halfWidth, -halfHeight),
                           b2Vec2(halfWidth, halfHeight), b2Vec2(-halfWidth, halfHeight)};
    b2Vec2 scaled[4];
    for (int k = 0; k < 4; ++k) scaled[k] = m_scale * pts[k];
    b2PolygonShape box;
    if (FluidShape_MakePolygon(scaled, 4, &box) != FluidHull::kOk) return;  // no area: nothing inside
    b2Transform xf(b2Vec2(x * m_scale, y * m_scale), b2Rot(0.0f));
    if (!Locked()) DestroyParticlesInShape(box, xf);
}

// Points are world positions in pixels, hence the identity transform, and those past
// kMaxPolygonPoints are ignored. Shape errors are returned even when the world is locked.
PhysicsFluidSystem::ShapeError PhysicsFluidSystem::DeleteInPolygon(const std::vector<b2Vec2>& points) {
    b2Vec2 scaled[kMaxPolygonPoints];
    const int32_t n = std::min(static_cast<int32_t>(points.size()), kMaxPolygonPoints);
    for (int32_t k = 0; k < n; ++k) scaled[k] = m_scale * points[static_cast<size_t>(k)];
    b2PolygonShape polygon;
    const FluidHull hull = FluidShape_MakePolygon(scaled, n, &polygon);
    if (hull != FluidHull::kOk) return ErrorOf(hull);
    b2Transform xf;
    xf.SetIdentity();
    if (!Locked()) DestroyParticlesInShape(polygon, xf);
    return ShapeError::kNone;
}

// Writes particles from up to but not including to. An invalid range writes nothing and leaves the
// cursor alone. The fields of a particle follow each other in a fixed order, whatever bits are
// set; all of them together are 28 bytes of values.
void PhysicsFluidSystem::ExportData(IBuffer* buffer, uint32_t fields, int32_t from, int32_t to) const {
    if (from < 0 || from >= Count() || to < from || to > Count()) return;
    // Remembered so that the cursor can return here after the writes, ready for reading the data
    // back.
    const int32_t start = buffer->m_cursor;
    const float inv = 1.0f / m_scale;
    RValue v;
    v.flags = 0;
    v.kind = VALUE_REAL;
    auto put = [&](int32_t type, double value) {
        v.val = value;
        buffer->Write(type, &v);
    };
    for (int32_t i = from; i < to; ++i) {
        const auto k = static_cast<size_t>(i);
        if (fields & kFluidData_Flags) put(BUFFER_U32, m_flags[k]);
        if (fields & kFluidData_Position) put(BUFFER_F32, m_pos[k].x * inv), put(BUFFER_F32, m_pos[k].y * inv);
        if (fields & kFluidData_Velocity) put(BUFFER_F32, m_vel[k].x * inv), put(BUFFER_F32, m_vel[k].y * inv);
        if (fields & kFluidData_Colour) {
            const FluidColour c = m_colour[k];
            // Alpha is on top and blue lowest, unlike the order ColourOf takes: opaque red is
            // written as 0xFFFF0000. A double holds any 32-bit value exactly.
            put(BUFFER_U32, static_cast<double>((static_cast<uint32_t>(c.a) << 24) | (static_cast<uint32_t>(c.r) << 16) |
                                                (static_cast<uint32_t>(c.g) << 8) | c.b));
        }
        if (fields & kFluidData_Category) put(BUFFER_S32, m_category[k]);
    }
    buffer->Seek(BUFFER_SEEK_START, start);
}
