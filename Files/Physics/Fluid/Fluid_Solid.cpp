// Solid groups: each particle of a solid group has a depth, its distance from the group's surface
// through the group's own contacts; a particle of another group that meets it is thrown out the
// harder the deeper it has got.
#include <algorithm>
#include <cfloat>

#include "Files/Physics/Fluid/Fluid_System.h"

namespace {

constexpr float kEjectionStrength = 0.5f;
constexpr float kSurfaceWeight = 0.8f;  // below it a particle has neighbours on one side only
constexpr int32_t kDepthPasses = 16;

}  // namespace

void PhysicsFluidSystem::SolveSolid(float h) {
    const size_t n = m_wPos.size();
    auto groupOf = [&](int32_t s) { return m_group[static_cast<size_t>(m_order[static_cast<size_t>(s)])]; };
    auto solidPair = [&](const Contact& c) {
        const FluidGroup* g = groupOf(c.a);
        return g != nullptr && g == groupOf(c.b) && (g->groupFlags & kFluidGroup_Solid) != 0;
    };
    std::vector<float>& acc = m_pressure;  // free until the pressure pass
    acc.assign(n, 0.0f);
    for (const Contact& c : m_contacts)
        if (solidPair(c)) acc[static_cast<size_t>(c.a)] += c.w, acc[static_cast<size_t>(c.b)] += c.w;
    m_depth.assign(n, 0.0f);
    for (size_t s = 0; s < n; ++s) {
        const FluidGroup* g = groupOf(static_cast<int32_t>(s));
        if (g != nullptr && (g->groupFlags & kFluidGroup_Solid) && acc[s] >= kSurfaceWeight) m_depth[s] = FLT_MAX;
    }
    // Distances from the surface, relaxed along the group's contacts (in diameters).
    for (int32_t pass = 0; pass < kDepthPasses; ++pass) {
        bool changed = false;
        for (const Contact& c : m_contacts) {
            if (!solidPair(c)) continue;
            float& da = m_depth[static_cast<size_t>(c.a)];
            float& db = m_depth[static_cast<size_t>(c.b)];
            const float r = 1.0f - c.w;
            if (da > db + r) da = db + r, changed = true;
            if (db > da + r) db = da + r, changed = true;
        }
        if (!changed) break;
    }
    for (float& d : m_depth) d = d == FLT_MAX ? 0.0f : d * m_diameter;

    const float strength = kEjectionStrength / h;
    for (const Contact& c : m_contacts) {
        const auto a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        const float depth = m_depth[a] + m_depth[b];
        if (depth <= 0.0f || groupOf(c.a) == groupOf(c.b)) continue;
        const b2Vec2 f = (strength * depth * c.w) * c.n;
        m_wVel[a] -= f;
        m_wVel[b] += f;
    }
}
