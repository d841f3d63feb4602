// One step of the fluid particles: neighbours on a grid of one diameter, contacts with the
// world's fixtures, then velocity passes (gravity, viscosity, pressure, damping, rigid groups,
// the speed limit, swept collision with fixtures) and the move. Each particle moves at most one
// diameter per sub-step, and its path is ray-cast against the fixtures it may cross, so that a
// particle never passes through a body.
#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_world.h>
#include <box2d/b2_world_callbacks.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Files/Physics/Fluid/Fluid_Shapes.h"
#include "Files/Physics/Fluid/Fluid_System.h"

namespace {

constexpr float kMinWeight = 1.0f;  // weight of a particle among evenly spaced neighbours: no pressure below
constexpr float kMaxWeight = 5.0f;
constexpr int32_t kMaxSubSteps = 8;
constexpr int32_t kCellLimit = 1 << 30;

uint64_t CellKey(int32_t cx, int32_t cy) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(cy) ^ 0x80000000u) << 32) |
           (static_cast<uint32_t>(cx) ^ 0x80000000u);
}
int32_t CellOf(float v, float invDiameter) {
    const float c = std::floor(v * invDiameter);
    if (!(c > -kCellLimit)) return -kCellLimit;  // NaN included
    return c > kCellLimit ? kCellLimit : static_cast<int32_t>(c);
}

struct FixtureCollector : b2QueryCallback {
    std::vector<b2Fixture*>* out;
    bool ReportFixture(b2Fixture* fixture) override {
        if (!fixture->IsSensor()) out->push_back(fixture);
        return true;
    }
};

// Particles (from the sorted proxies) whose position lies in the box.
template <typename Fn>
void ForEachInBox(const std::vector<std::pair<uint64_t, int32_t>>& proxies, const b2Vec2* pos, float invD,
                  b2Vec2 lower, b2Vec2 upper, Fn fn) {
    if (proxies.empty() || !(lower.x <= upper.x) || !(lower.y <= upper.y)) return;
    const int32_t cx0 = CellOf(lower.x, invD), cx1 = CellOf(upper.x, invD);
    const int32_t cy0 = CellOf(lower.y, invD), cy1 = CellOf(upper.y, invD);
    auto inside = [&](int32_t i) {
        const b2Vec2 p = pos[i];
        return p.x >= lower.x && p.x <= upper.x && p.y >= lower.y && p.y <= upper.y;
    };
    if (static_cast<int64_t>(cy1) - cy0 + 1 > static_cast<int64_t>(proxies.size())) {
        for (const auto& pr : proxies)
            if (inside(pr.second)) fn(pr.second);
        return;
    }
    for (int32_t cy = cy0; cy <= cy1; ++cy) {
        const uint64_t first = CellKey(cx0, cy), last = CellKey(cx1, cy);
        auto it = std::lower_bound(proxies.begin(), proxies.end(), std::make_pair(first, INT32_MIN));
        for (; it != proxies.end() && it->first <= last; ++it)
            if (inside(it->second)) fn(it->second);
    }
}

void AabbOf(const b2Vec2* pos, size_t n, b2Vec2* lower, b2Vec2* upper) {
    *lower = b2Vec2(FLT_MAX, FLT_MAX);
    *upper = b2Vec2(-FLT_MAX, -FLT_MAX);
    for (size_t i = 0; i < n; ++i) {
        *lower = b2Min(*lower, pos[i]);
        *upper = b2Max(*upper, pos[i]);
    }
}

}  // namespace

void PhysicsFluidSystem::Step(b2World& world, float dt, int32_t iterations) {
    if (!(dt > 0.0f) || !std::isfinite(dt)) return;
    RemoveZombies();
    if (Count() == 0) return;
    // Enough sub-steps that gravity moves a particle a small part of its radius per sub-step.
    const float g = world.GetGravity().Length() * std::fabs(m_gravityScale);
    const float want = std::ceil(std::sqrt(g / (0.01f * Radius())) * dt);
    const int32_t cap = std::clamp(iterations, 1, kMaxSubSteps);
    const int32_t steps = std::isfinite(want) ? std::clamp(static_cast<int32_t>(std::min(want, 64.0f)), 1, cap) : cap;
    const float h = dt / static_cast<float>(steps);
    for (int32_t k = 0; k < steps; ++k) SolveStep(&world, h);
    m_bodyContacts.clear();
}

// The velocity passes work on copies of the positions, velocities and flags laid out in grid
// order, so that neighbours lie near each other in memory; the velocities go back at the end.
void PhysicsFluidSystem::SolveStep(b2World* world, float h) {
    const size_t n = m_flags.size();
    SortProxies();
    m_wPos.resize(n);
    m_wVel.resize(n);
    m_wFlags.resize(n);
    uint32_t all = 0;
    const b2Vec2 gv = (h * m_gravityScale) * world->GetGravity();
    m_rank.resize(n);
    for (size_t s = 0; s < n; ++s) {
        const auto i = static_cast<size_t>(m_order[s]);
        m_rank[i] = static_cast<int32_t>(s);
        m_proxies[s].second = static_cast<int32_t>(s);
        m_wPos[s] = m_pos[i];
        m_wFlags[s] = m_flags[i];
        m_wVel[s] = (m_flags[i] & kFluidFlag_Wall) ? m_vel[i] : m_vel[i] + gv;
        all |= m_flags[i];
    }
    FindContacts();
    FindBodyContacts(*world);
    ComputeWeights();
    SolveFlagged(all, h);
    for (const auto& g : m_groups)
        if (g->groupFlags & kFluidGroup_Solid) {
            SolveSolid(h);
            break;
        }
    if (!m_pairs.empty()) SolveSprings(h);
    if (!m_triads.empty()) SolveElastic(h);
    SolvePressureAndDamping(h);
    LimitVelocity(h);
    SolveCollision(*world, h);
    for (size_t s = 0; s < n; ++s) m_vel[static_cast<size_t>(m_order[s])] = m_wVel[s];
    if (all & kFluidFlag_ColourMixing) MixColours();
    SolveRigidGroups(h);
    for (size_t i = 0; i < n; ++i) {
        if (m_flags[i] & kFluidFlag_Wall) m_vel[i].SetZero();
        m_pos[i] += h * m_vel[i];
    }
}

// Proxies sorted by grid cell, starting from the last sub-step's order (particles move little
// in a sub-step, so it is nearly sorted already).
void PhysicsFluidSystem::SortProxies() {
    const size_t n = m_pos.size();
    if (m_order.size() != n) {
        m_order.resize(n);
        for (size_t i = 0; i < n; ++i) m_order[i] = static_cast<int32_t>(i);
    }
    m_proxies.resize(n);
    for (size_t s = 0; s < n; ++s) {
        const b2Vec2 p = m_pos[static_cast<size_t>(m_order[s])];
        m_proxies[s] = {CellKey(CellOf(p.x, m_invDiameter), CellOf(p.y, m_invDiameter)), m_order[s]};
    }
    std::sort(m_proxies.begin(), m_proxies.end());
    for (size_t s = 0; s < n; ++s) m_order[s] = m_proxies[s].second;
}

void PhysicsFluidSystem::FindContacts() {
    const size_t n = m_wPos.size();
    m_contacts.clear();
    // Particles heaped on one spot (game code may make them so) would each touch all the others:
    // each takes its first kMostContacts, which keeps the contacts, and the time to find them,
    // linear in the count.
    m_contactCount.assign(n, 0);
    auto full = [&](int32_t a) { return m_contactCount[static_cast<size_t>(a)] >= kMostContacts; };
    auto test = [&](int32_t a, int32_t b) {
        if (full(b)) return;
        const b2Vec2 d = m_wPos[static_cast<size_t>(b)] - m_wPos[static_cast<size_t>(a)];
        const float d2 = b2Dot(d, d);
        if (d2 >= m_squaredDiameter) return;
        const float dist = std::sqrt(d2);
        const b2Vec2 nrm = dist > 0.0f ? (1.0f / dist) * d : b2Vec2(a < b ? 1.0f : -1.0f, 0.0f);
        m_contacts.push_back(Contact{a, b, 1.0f - dist * m_invDiameter, nrm});
        ++m_contactCount[static_cast<size_t>(a)];
        ++m_contactCount[static_cast<size_t>(b)];
    };
    // The row below starts at cell (cx - 1, cy + 1); that key only grows along the sorted list,
    // so one cursor serves every particle.
    size_t below = 0;
    for (size_t s = 0; s < n; ++s) {
        const uint64_t key = m_proxies[s].first;
        const auto cx = static_cast<int32_t>(static_cast<uint32_t>(key) ^ 0x80000000u);
        const auto cy = static_cast<int32_t>(static_cast<uint32_t>(key >> 32) ^ 0x80000000u);
        const int32_t a = m_proxies[s].second;
        const uint64_t rowEnd = CellKey(cx + 1, cy);
        for (size_t t = s + 1; t < n && m_proxies[t].first <= rowEnd && !full(a); ++t) test(a, m_proxies[t].second);
        if (cy == kCellLimit) continue;
        const uint64_t first = CellKey(cx - 1, cy + 1), last = CellKey(cx + 1, cy + 1);
        while (below < n && m_proxies[below].first < first) ++below;
        for (size_t t = below; t < n && m_proxies[t].first <= last && !full(a); ++t) test(a, m_proxies[t].second);
    }
}

void PhysicsFluidSystem::FindBodyContacts(b2World& world) {
    m_bodyContacts.clear();
    const size_t n = m_wPos.size();
    b2Vec2 lower, upper;
    AabbOf(m_wPos.data(), n, &lower, &upper);
    const b2Vec2 pad(m_diameter, m_diameter);
    b2AABB area;
    area.lowerBound = lower - pad;
    area.upperBound = upper + pad;
    m_fixtures.clear();
    FixtureCollector collect;
    collect.out = &m_fixtures;
    world.QueryAABB(&collect, area);
    std::sort(m_fixtures.begin(), m_fixtures.end());
    m_fixtures.erase(std::unique(m_fixtures.begin(), m_fixtures.end()), m_fixtures.end());
    const float invMassP = 1.0f / ParticleMass();
    for (b2Fixture* fixture : m_fixtures) {
        b2Body* body = fixture->GetBody();
        const b2Shape& shape = *fixture->GetShape();
        const b2Transform& xf = body->GetTransform();
        const float invBm = body->GetType() == b2_dynamicBody && body->GetMass() > 0 ? 1.0f / body->GetMass() : 0.0f;
        const float invBI = body->GetType() == b2_dynamicBody && body->GetInertia() > 0 ? 1.0f / body->GetInertia() : 0;
        const b2Vec2 centre = body->GetWorldCenter();
        for (int32_t child = 0; child < shape.GetChildCount(); ++child) {
            const b2AABB& box = fixture->GetAABB(child);
            ForEachInBox(m_proxies, m_wPos.data(), m_invDiameter, b2Max(box.lowerBound - pad, area.lowerBound),
                         b2Min(box.upperBound + pad, area.upperBound), [&](int32_t i) {
                             const b2Vec2 p = m_wPos[static_cast<size_t>(i)];
                             float d;
                             b2Vec2 out;
                             if (!FluidShape_Distance(shape, xf, p, child, &d, &out) || d >= m_diameter) return;
                             const b2Vec2 nrm = -out;
                             const float rpn = b2Cross(p - centre, nrm);
                             const float invA = (m_wFlags[static_cast<size_t>(i)] & kFluidFlag_Wall) ? 0.0f : invMassP;
                             const float invM = invA + invBm + invBI * rpn * rpn;
                             m_bodyContacts.push_back(
                                 BodyContact{i, body, 1.0f - d * m_invDiameter, invM > 0 ? 1.0f / invM : 0.0f, nrm});
                         });
        }
    }
}

void PhysicsFluidSystem::ComputeWeights() {
    m_weight.assign(m_wPos.size(), 0.0f);
    for (const Contact& c : m_contacts) {
        m_weight[static_cast<size_t>(c.a)] += c.w;
        m_weight[static_cast<size_t>(c.b)] += c.w;
    }
    for (const BodyContact& c : m_bodyContacts) m_weight[static_cast<size_t>(c.index)] += c.w;
}

void PhysicsFluidSystem::SolvePressureAndDamping(float h) {
    const size_t n = m_wPos.size();
    const float critVel = m_diameter / h;
    const float critPressure = m_density * critVel * critVel;
    const float pressurePerWeight = m_pressureStrength * critPressure;
    const float velocityPerPressure = h / (m_density * m_diameter);
    const float invMassP = 1.0f / ParticleMass();
    // The pressure the weight of each neighbourhood makes.
    m_pressure.resize(n);
    for (size_t i = 0; i < n; ++i)
        m_pressure[i] = pressurePerWeight * std::max(0.0f, std::min(m_weight[i], kMaxWeight) - kMinWeight);

    for (const BodyContact& c : m_bodyContacts) {
        const auto a = static_cast<size_t>(c.index);
        const float ph = m_pressure[a] + pressurePerWeight * c.w;
        const b2Vec2 f = (velocityPerPressure * c.w * c.mass * ph) * c.n;
        m_wVel[a] -= invMassP * f;
        c.body->ApplyLinearImpulse(f, m_wPos[a], true);
    }
    for (const Contact& c : m_contacts) {
        const auto a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        const b2Vec2 f = (velocityPerPressure * c.w * (m_pressure[a] + m_pressure[b])) * c.n;
        m_wVel[a] -= f;
        m_wVel[b] += f;
    }

    // Damping of approach: a fraction of the closing speed along the normal goes.
    const float quadratic = 1.0f / critVel;
    for (const BodyContact& c : m_bodyContacts) {
        const auto a = static_cast<size_t>(c.index);
        const b2Vec2 p = m_wPos[a];
        const float vn = b2Dot(c.body->GetLinearVelocityFromWorldPoint(p) - m_wVel[a], c.n);
        if (vn >= 0.0f) continue;
        const float damping = std::max(m_damping * c.w, std::min(-quadratic * vn, 0.5f));
        const b2Vec2 f = (damping * c.mass * vn) * c.n;
        m_wVel[a] += invMassP * f;
        c.body->ApplyLinearImpulse(-f, p, true);
    }
    for (const Contact& c : m_contacts) {
        const auto a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        const float vn = b2Dot(m_wVel[b] - m_wVel[a], c.n);
        if (vn >= 0.0f) continue;
        const float damping = std::max(m_damping * c.w, std::min(-quadratic * vn, 0.5f));
        const b2Vec2 f = (0.5f * damping * vn) * c.n;
        m_wVel[a] += f;
        m_wVel[b] -= f;
    }
}

// A rigid group moves as one body: every particle takes the velocity of the group's motion at
// its place, and the group's transform follows.
void PhysicsFluidSystem::SolveRigidGroups(float h) {
    for (auto& owned : m_groups) {
        FluidGroup* g = owned.get();
        if ((g->groupFlags & kFluidGroup_Rigid) == 0 || g->Count() == 0) continue;
        UpdateStatistics(g);
        for (int32_t i = g->firstIndex; i < g->lastIndex; ++i) {
            const auto k = static_cast<size_t>(i);
            m_vel[k] = g->linearVelocity + b2Cross(g->angularVelocity, m_pos[k] - g->centre);
        }
        const b2Rot turn(g->angularVelocity * h);
        const b2Vec2 p = g->centre + h * g->linearVelocity + b2Mul(turn, g->transform.p - g->centre);
        g->transform.Set(p, g->transform.q.GetAngle() + g->angularVelocity * h);
    }
}

void PhysicsFluidSystem::LimitVelocity(float h) {
    const float crit = m_diameter / h, crit2 = crit * crit;
    for (b2Vec2& v : m_wVel) {
        const float v2 = b2Dot(v, v);
        if (v2 > crit2) v *= crit / std::sqrt(v2);
        else if (!(v2 == v2)) v.SetZero();  // NaN never spreads
    }
}

void PhysicsFluidSystem::SolveCollision(b2World& world, float h) {
    const size_t n = m_wPos.size();
    b2Vec2 lower(FLT_MAX, FLT_MAX), upper(-FLT_MAX, -FLT_MAX);
    for (size_t i = 0; i < n; ++i) {
        const b2Vec2 to = m_wPos[i] + h * m_wVel[i];
        lower = b2Min(lower, b2Min(m_wPos[i], to));
        upper = b2Max(upper, b2Max(m_wPos[i], to));
    }
    b2AABB area;
    area.lowerBound = lower;
    area.upperBound = upper;
    m_fixtures.clear();
    FixtureCollector collect;
    collect.out = &m_fixtures;
    world.QueryAABB(&collect, area);
    std::sort(m_fixtures.begin(), m_fixtures.end());
    m_fixtures.erase(std::unique(m_fixtures.begin(), m_fixtures.end()), m_fixtures.end());
    const float mass = ParticleMass(), invH = 1.0f / h;
    // Each particle moves at most a diameter (the speed limit), so only those within a diameter
    // of a fixture's box can cross it.
    const b2Vec2 pad(m_diameter, m_diameter);
    for (b2Fixture* fixture : m_fixtures) {
        b2Body* body = fixture->GetBody();
        for (int32_t child = 0; child < fixture->GetShape()->GetChildCount(); ++child) {
            const b2AABB& box = fixture->GetAABB(child);
            ForEachInBox(m_proxies, m_wPos.data(), m_invDiameter, box.lowerBound - pad, box.upperBound + pad,
                         [&](int32_t i) {
                             const auto k = static_cast<size_t>(i);
                             b2RayCastInput in;
                             in.p1 = m_wPos[k];
                             in.p2 = m_wPos[k] + h * m_wVel[k];
                             in.maxFraction = 1.0f;
                             b2RayCastOutput out;
                             if (in.p1 == in.p2 || !fixture->RayCast(&out, in, child)) return;
                             const b2Vec2 hit = (1.0f - out.fraction) * in.p1 + out.fraction * in.p2 +
                                                b2_linearSlop * out.normal;
                             const b2Vec2 v = invH * (hit - in.p1);
                             body->ApplyLinearImpulse(mass * (m_wVel[k] - v), hit, true);
                             m_wVel[k] = v;
                         });
        }
    }
}
