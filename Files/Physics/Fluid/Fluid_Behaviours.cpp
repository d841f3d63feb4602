// What particle flags add to the plain water of the solver: viscosity, repulsion between groups,
// powder, surface tension and colour mixing. Each pass runs only when some particle has its flag,
// over the contacts of the sub-step (indices in the solver's grid order).
#include <box2d/b2_body.h>

#include <algorithm>

#include "Files/Physics/Fluid/Fluid_System.h"

namespace {

constexpr float kRepulsiveStrength = 1.0f;
constexpr float kPowderStrength = 0.5f;
constexpr float kPowderMinWeight = 0.25f;  // one less the lattice stride: closer than a lattice
constexpr float kTensionPressure = 0.2f;
constexpr float kTensionNormal = 0.2f;
constexpr float kMaxForce = 0.5f;
constexpr int32_t kColourMixing256 = 128;  // half of the difference moves per contact

}  // namespace

void PhysicsFluidSystem::SolveFlagged(uint32_t all, float h) {
    if (all & kFluidFlag_Viscous) SolveViscous();
    if (all & kFluidFlag_Repulsive) SolveRepulsive(h);
    if (all & kFluidFlag_Powder) SolvePowder(h);
    if (all & kFluidFlag_Tensile) SolveTensile(h);
}

void PhysicsFluidSystem::SolveViscous() {
    for (const Contact& c : m_contacts) {
        const auto a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        if (((m_wFlags[a] | m_wFlags[b]) & kFluidFlag_Viscous) == 0) continue;
        const b2Vec2 f = (0.5f * m_viscousStrength * c.w) * (m_wVel[b] - m_wVel[a]);
        m_wVel[a] += f;
        m_wVel[b] -= f;
    }
}

// Repulsive particles of different groups (or of none and a group) push each other apart.
void PhysicsFluidSystem::SolveRepulsive(float h) {
    const float strength = kRepulsiveStrength * m_diameter / h;
    for (const Contact& c : m_contacts) {
        const auto a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        if (((m_wFlags[a] | m_wFlags[b]) & kFluidFlag_Repulsive) == 0) continue;
        if (m_group[static_cast<size_t>(m_order[a])] == m_group[static_cast<size_t>(m_order[b])]) continue;
        const b2Vec2 f = (strength * c.w) * c.n;
        m_wVel[a] -= f;
        m_wVel[b] += f;
    }
}

// Powder grains keep their distance: anything closer than the lattice spacing is pushed out.
void PhysicsFluidSystem::SolvePowder(float h) {
    const float strength = kPowderStrength * m_diameter / h;
    const float invMassP = 1.0f / ParticleMass();
    for (const BodyContact& c : m_bodyContacts) {
        const auto a = static_cast<size_t>(c.index);
        if ((m_wFlags[a] & kFluidFlag_Powder) == 0 || c.w <= kPowderMinWeight) continue;
        const b2Vec2 f = (strength * (c.w - kPowderMinWeight) * c.mass) * c.n;
        m_wVel[a] -= invMassP * f;
        c.body->ApplyLinearImpulse(f, m_wPos[a], true);
    }
    for (const Contact& c : m_contacts) {
        const auto a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        if (((m_wFlags[a] | m_wFlags[b]) & kFluidFlag_Powder) == 0 || c.w <= kPowderMinWeight) continue;
        const b2Vec2 f = (strength * (c.w - kPowderMinWeight)) * c.n;
        m_wVel[a] -= f;
        m_wVel[b] += f;
    }
}

// Surface tension: a particle with neighbours on one side only (at a surface) is drawn in.
void PhysicsFluidSystem::SolveTensile(float h) {
    const float critVel = m_diameter / h;
    m_tension.assign(m_wPos.size(), b2Vec2(0, 0));
    for (const Contact& c : m_contacts) {
        const auto a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        if (((m_wFlags[a] | m_wFlags[b]) & kFluidFlag_Tensile) == 0) continue;
        const b2Vec2 wn = ((1.0f - c.w) * c.w) * c.n;
        m_tension[a] -= wn;
        m_tension[b] += wn;
    }
    const float pressure = kTensionPressure * critVel, normal = kTensionNormal * critVel;
    const float maxVariation = kMaxForce * critVel;
    for (const Contact& c : m_contacts) {
        const auto a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        if (((m_wFlags[a] | m_wFlags[b]) & kFluidFlag_Tensile) == 0) continue;
        const float hsum = m_weight[a] + m_weight[b];
        const b2Vec2 s = m_tension[b] - m_tension[a];
        const float fn = std::min(pressure * (hsum - 2.0f) + normal * b2Dot(s, c.n), maxVariation) * c.w;
        const b2Vec2 f = fn * c.n;
        m_wVel[a] -= f;
        m_wVel[b] += f;
    }
}

// Touching colour-mixing particles move their colours halfway towards each other's.
void PhysicsFluidSystem::MixColours() {
    auto mix = [](uint8_t& x, uint8_t& y) {
        const int32_t d = (kColourMixing256 * (static_cast<int32_t>(y) - static_cast<int32_t>(x))) / 256;
        x = static_cast<uint8_t>(x + d);
        y = static_cast<uint8_t>(y - d);
    };
    for (const Contact& c : m_contacts) {
        const auto a = static_cast<size_t>(m_order[static_cast<size_t>(c.a)]);
        const auto b = static_cast<size_t>(m_order[static_cast<size_t>(c.b)]);
        if ((m_flags[a] & m_flags[b] & kFluidFlag_ColourMixing) == 0) continue;
        FluidColour& x = m_colour[a];
        FluidColour& y = m_colour[b];
        mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b), mix(x.a, y.a);
    }
}
