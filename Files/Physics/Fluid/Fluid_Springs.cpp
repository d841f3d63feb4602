// Spring particles: pairs made when a group is made (or joined), each pulling its two particles
// back to the distance they started at.
#include <algorithm>
#include <cmath>

#include "Files/Physics/Fluid/Fluid_System.h"

void PhysicsFluidSystem::AddSpringPairs(int32_t a0, int32_t a1, int32_t b0, int32_t b1, float strength) {
    // Candidates sorted by x; a pair lies within a diameter in x as well.
    std::vector<std::pair<float, int32_t>> byX;
    auto take = [&](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i)
            if (m_flags[static_cast<size_t>(i)] & kFluidFlag_Spring) byX.emplace_back(m_pos[static_cast<size_t>(i)].x, i);
    };
    const bool one = a0 == b0 && a1 == b1;
    take(a0, a1);
    if (!one) take(b0, b1);
    std::sort(byX.begin(), byX.end());
    auto inB = [&](int32_t i) { return i >= b0 && i < b1; };
    for (size_t s = 0; s < byX.size(); ++s) {
        for (size_t t = s + 1; t < byX.size() && byX[t].first - byX[s].first < m_diameter; ++t) {
            int32_t a = byX[s].second, b = byX[t].second;
            if (!one && inB(a) == inB(b)) continue;  // only across the join
            const float d = b2Distance(m_pos[static_cast<size_t>(a)], m_pos[static_cast<size_t>(b)]);
            if (d >= m_diameter) continue;
            if (a > b) std::swap(a, b);
            m_pairs.push_back(FluidPair{a, b, strength, d});
        }
    }
}

// After removal: pairs of a removed particle go, the rest follow their particles.
void PhysicsFluidSystem::RemapPairs(const std::vector<int32_t>& newIndex) {
    auto gone = [&](int32_t i) { return newIndex[static_cast<size_t>(i)] == newIndex[static_cast<size_t>(i) + 1]; };
    size_t out = 0;
    for (const FluidPair& p : m_pairs) {
        if (gone(p.a) || gone(p.b)) continue;
        m_pairs[out++] = FluidPair{newIndex[static_cast<size_t>(p.a)], newIndex[static_cast<size_t>(p.b)], p.strength,
                                   p.distance};
    }
    m_pairs.resize(out);
}

void PhysicsFluidSystem::SolveSprings(float h) {
    const float strength0 = m_springStrength / h;
    for (const FluidPair& p : m_pairs) {
        const auto a = static_cast<size_t>(m_rank[static_cast<size_t>(p.a)]);
        const auto b = static_cast<size_t>(m_rank[static_cast<size_t>(p.b)]);
        if (((m_wFlags[a] | m_wFlags[b]) & kFluidFlag_Spring) == 0) continue;
        const b2Vec2 d = (m_wPos[b] + h * m_wVel[b]) - (m_wPos[a] + h * m_wVel[a]);
        const float r1 = d.Length();
        if (r1 <= 0.0f) continue;
        const b2Vec2 f = (strength0 * p.strength * (p.distance - r1) / r1) * d;
        m_wVel[a] -= f;
        m_wVel[b] += f;
    }
}
