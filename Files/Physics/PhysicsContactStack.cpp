#include "Files/Physics/PhysicsContactStack.h"

#include "Files/Base/Console.h"
#include "Files/Physics/Physics_Object.h"

uint64_t PhysicsContactStack::Key(const PhysicsFixtureInfo* a, const PhysicsFixtureInfo* b) {
    const uint32_t x = a->serial, y = b->serial;
    return x < y ? (uint64_t{x} << 32) | y : (uint64_t{y} << 32) | x;
}

PhysicsContactStack::Slot& PhysicsContactStack::Lookup(uint64_t key) {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;; i = (i + 1) & mask) {
        Slot& s = m_slots[i];
        if (s.stamp != m_stamp || s.key == key) return s;
    }
}

void PhysicsContactStack::Grow() {
    m_slots.assign(m_slots.empty() ? 64 : m_slots.size() * 2, Slot{0, 0, 0});
    m_stamp = 1;
    for (int32_t k = 0; k < m_count; ++k) {
        const PhysicsContactEntry& e = m_entries[static_cast<size_t>(k)];
        if (e.fixtureA == nullptr || e.fixtureB == nullptr) continue;
        Slot& s = Lookup(Key(e.fixtureA, e.fixtureB));
        s = {Key(e.fixtureA, e.fixtureB), k, m_stamp};
    }
}

void PhysicsContactStack::Push(b2Contact* contact) {
    PhysicsFixtureInfo* a = Physics_FixtureInfo(contact->GetFixtureA());
    PhysicsFixtureInfo* b = Physics_FixtureInfo(contact->GetFixtureB());
    if (a == nullptr || b == nullptr) return;
    if (static_cast<size_t>(m_count + 1) * 2 > m_slots.size()) Grow();
    const uint64_t key = Key(a, b);
    Slot& slot = Lookup(key);
    PhysicsContactEntry* e;
    if (slot.stamp == m_stamp) {
        e = &m_entries[static_cast<size_t>(slot.index)];
        if (e->manifoldCount >= PHYSICS_CONTACT_MANIFOLDS) {
            MainLogConsole.Output("WARNING: Too many manifolds in collision\n");
            return;
        }
    } else {
        if (static_cast<size_t>(m_count) == m_entries.size()) m_entries.resize(m_entries.size() + 10);
        slot = {key, m_count, m_stamp};
        e = &m_entries[static_cast<size_t>(m_count++)];
        e->manifoldCount = 0;
        e->fixtureA = a;
        e->fixtureB = b;
    }
    b2WorldManifold world;
    contact->GetWorldManifold(&world);
    PhysicsWorldManifold& m = e->manifolds[e->manifoldCount++];
    m.normal = world.normal;
    m.points[0] = world.points[0];
    m.points[1] = world.points[1];
    m.pointCount = contact->GetManifold()->pointCount;
}

PhysicsContactEntry* PhysicsContactStack::Pop() {
    if (m_count <= 0) return nullptr;
    --m_count;
    return &m_entries[static_cast<size_t>(m_count)];
}

void PhysicsContactStack::Forget(const PhysicsFixtureInfo* fixture) {
    // Entries past the count may still be in the middle of their events (popped, not cleared).
    for (PhysicsContactEntry& e : m_entries) {
        if (e.fixtureA == fixture) e.fixtureA = nullptr;
        if (e.fixtureB == fixture) e.fixtureB = nullptr;
    }
}

void PhysicsContactStack::Clear() {
    m_count = 0;
    if (++m_stamp == 0) {
        // After four billion frames the stamps start again from an empty table.
        for (Slot& s : m_slots) s.stamp = 0;
        m_stamp = 1;
    }
}
