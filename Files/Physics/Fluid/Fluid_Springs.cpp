// Spring and elastic particles. Spring pairs are made when a group is made (or joined), each
// pulling its two particles back to the distance they started at; elastic triads are made with a
// group, each pulling its three particles back to the shape of the triangle they started in,
// turned as the triangle has turned.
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
    // Groups joined on one spot over and over would pair every particle with all the others:
    // each is in at most kMostContacts pairs, so the pairs stay linear in the count.
    std::vector<uint8_t> paired(m_flags.size(), 0);
    auto full = [&](int32_t i) { return paired[static_cast<size_t>(i)] >= kMostContacts; };
    for (const FluidPair& p : m_pairs)
        for (int32_t i : {p.a, p.b})
            if (!full(i)) ++paired[static_cast<size_t>(i)];
    for (size_t s = 0; s < byX.size(); ++s) {
        const int32_t first = byX[s].second;
        for (size_t t = s + 1; t < byX.size() && byX[t].first - byX[s].first < m_diameter && !full(first); ++t) {
            int32_t a = first, b = byX[t].second;
            if (!one && inB(a) == inB(b)) continue;  // only across the join
            if (full(b)) continue;
            const float d = b2Distance(m_pos[static_cast<size_t>(a)], m_pos[static_cast<size_t>(b)]);
            if (d >= m_diameter) continue;
            ++paired[static_cast<size_t>(a)];
            ++paired[static_cast<size_t>(b)];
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
    out = 0;
    for (const FluidTriad& t : m_triads) {
        if (gone(t.a) || gone(t.b) || gone(t.c)) continue;
        FluidTriad kept = t;
        kept.a = newIndex[static_cast<size_t>(t.a)];
        kept.b = newIndex[static_cast<size_t>(t.b)];
        kept.c = newIndex[static_cast<size_t>(t.c)];
        m_triads[out++] = kept;
    }
    m_triads.resize(out);
}

// Triangles of elastic particles whose sides are all shorter than one and a half diameters (on
// the group's lattice: the four triangles of each square of neighbours).
void PhysicsFluidSystem::AddTriads(int32_t first, int32_t last, float strength) {
    const float reach = 1.5f * m_diameter, reach2 = reach * reach;
    std::vector<std::pair<float, int32_t>> byX;
    for (int32_t i = first; i < last; ++i)
        if (m_flags[static_cast<size_t>(i)] & kFluidFlag_Elastic) byX.emplace_back(m_pos[static_cast<size_t>(i)].x, i);
    std::sort(byX.begin(), byX.end());
    auto p = [&](int32_t i) { return m_pos[static_cast<size_t>(i)]; };
    std::vector<int32_t> near;
    for (size_t s = 0; s < byX.size(); ++s) {
        near.clear();
        for (size_t t = s + 1; t < byX.size() && byX[t].first - byX[s].first < reach; ++t)
            if (b2DistanceSquared(p(byX[s].second), p(byX[t].second)) < reach2) near.push_back(byX[t].second);
        const int32_t a = byX[s].second;
        for (size_t j = 0; j < near.size(); ++j)
            for (size_t k = j + 1; k < near.size(); ++k) {
                const int32_t b = near[j], c = near[k];
                if (b2DistanceSquared(p(b), p(c)) >= reach2) continue;
                if (std::fabs(b2Cross(p(b) - p(a), p(c) - p(a))) < 0.01f * m_squaredDiameter) continue;  // flat
                const b2Vec2 mid = (1.0f / 3.0f) * (p(a) + p(b) + p(c));
                m_triads.push_back(FluidTriad{a, b, c, strength, p(a) - mid, p(b) - mid, p(c) - mid});
            }
    }
}

void PhysicsFluidSystem::SolveElastic(float h) {
    const float strength0 = m_elasticStrength / h;
    for (const FluidTriad& t : m_triads) {
        const auto a = static_cast<size_t>(m_rank[static_cast<size_t>(t.a)]);
        const auto b = static_cast<size_t>(m_rank[static_cast<size_t>(t.b)]);
        const auto c = static_cast<size_t>(m_rank[static_cast<size_t>(t.c)]);
        if (((m_wFlags[a] | m_wFlags[b] | m_wFlags[c]) & kFluidFlag_Elastic) == 0) continue;
        b2Vec2 pa = m_wPos[a] + h * m_wVel[a], pb = m_wPos[b] + h * m_wVel[b], pc = m_wPos[c] + h * m_wVel[c];
        const b2Vec2 mid = (1.0f / 3.0f) * (pa + pb + pc);
        pa -= mid, pb -= mid, pc -= mid;
        // The turn that best carries the triangle as made onto the triangle as it is.
        const float s = b2Cross(t.pa, pa) + b2Cross(t.pb, pb) + b2Cross(t.pc, pc);
        const float co = b2Dot(t.pa, pa) + b2Dot(t.pb, pb) + b2Dot(t.pc, pc);
        const float len = std::sqrt(s * s + co * co);
        if (!(len > 0.0f)) continue;
        b2Rot r;
        r.s = s / len;
        r.c = co / len;
        const float k = strength0 * t.strength;
        m_wVel[a] += k * (b2Mul(r, t.pa) - pa);
        m_wVel[b] += k * (b2Mul(r, t.pb) - pb);
        m_wVel[c] += k * (b2Mul(r, t.pc) - pc);
    }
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
