/*
 * Gathers the contacts of one frame into one entry per fixture pair, then hands the entries back
 * last first. Push asks Find for the pair's index and either adds a manifold to that entry, passes
 * the pair over, or makes an entry and has Remember file it. Both the fixture records and the hash
 * are stamped with m_frame, so Clear must run once the popped entries have been dealt with.
 * Popping lowers only the count, which leaves an entry's data in place until a later Push reuses
 * it.
 */
#include "Files/Physics/PhysicsContactStack.h"

#include <algorithm>

#include "Files/Base/Console.h"
#include "Files/Physics/Physics_Object.h"

// Linear probing that ends at the key or at a slot of an older frame, which counts as empty. The
// mask needs a power-of-two size (64, then doubled), and the table must not be empty; Remember
// keeps at least half of it free, so the loop ends.
PhysicsContactStack::Slot& PhysicsContactStack::Lookup(uint64_t key) {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;; i = (i + 1) & mask) {
        Slot& s = m_slots[i];
        if (s.frame != m_frame || s.key == key) return s;
    }
}

uint64_t PhysicsContactStack::Key(const PhysicsContactEntry& e) {
    const uint32_t a = e.fixtureA->serial, b = e.fixtureB->serial;
    return a < b ? Key(a, b) : Key(b, a);
}

void PhysicsContactStack::Grow() {
    // Frame 0 marks the new slots empty, since m_frame starts at 1 and only rises.
    m_slots.assign(m_slots.empty() ? 64 : m_slots.size() * 2, Slot{0, 0, 0});
    for (int32_t k = 0; k < m_count; ++k) {
        const PhysicsContactEntry& e = m_entries[static_cast<size_t>(k)];
        // A pair that lost a fixture is never looked for again.
        if (e.hashed && e.fixtureA != nullptr && e.fixtureB != nullptr) Lookup(Key(e)) = {Key(e), m_frame, k};
    }
}

PhysicsWorldManifold* PhysicsContactStack::LendBlock() {
    if (m_blocksLent == m_blocks.size())
        m_blocks.push_back(std::make_unique<PhysicsWorldManifold[]>(PHYSICS_CONTACT_MANIFOLDS - 1));
    return m_blocks[m_blocksLent++].get();
}

int32_t PhysicsContactStack::Find(const PhysicsFixtureInfo* lower, uint32_t upper) {
    const PhysicsPairCache& c = lower->pairs;
    // Pairs reach the hash only after this record has filled in the current frame, so a stale
    // record means a new pair.
    if (c.frame != static_cast<uint32_t>(m_frame)) return -1;
    for (int32_t k = 0; k < c.count; ++k)
        if (c.pairs[k].partner == upper) return c.pairs[k].index;
    // Only a full cache sent pairs on to the hash.
    if (c.count < PhysicsPairCache::kSize || m_hashed == 0) return -1;
    const Slot& s = Lookup(Key(lower->serial, upper));
    return s.frame == m_frame ? s.index : -1;
}

void PhysicsContactStack::Remember(PhysicsFixtureInfo* lower, uint32_t upper, int32_t index) {
    PhysicsPairCache& c = lower->pairs;
    if (c.frame != static_cast<uint32_t>(m_frame)) {
        c.frame = static_cast<uint32_t>(m_frame);
        c.count = 0;
    }
    if (c.count < PhysicsPairCache::kSize) {
        c.pairs[c.count++] = {upper, index};
        return;
    }
    // Growing comes first because it replaces the slots. With 64 slots, the 33rd pair gives 66 >
    // 64 and doubles the table.
    if (static_cast<size_t>(m_hashed + 1) * 2 > m_slots.size()) Grow();
    const uint64_t key = Key(lower->serial, upper);
    Lookup(key) = {key, m_frame, index};
    // An unheard pair has no entry; should the hash grow, it is judged again.
    if (index >= 0) m_entries[static_cast<size_t>(index)].hashed = true;
    ++m_hashed;
}

void PhysicsContactStack::Push(b2Contact* contact) {
    PhysicsFixtureInfo* a = Physics_FixtureInfo(contact->GetFixtureA());
    PhysicsFixtureInfo* b = Physics_FixtureInfo(contact->GetFixtureB());
    if (a == nullptr || b == nullptr) return;
    PhysicsFixtureInfo* lower = a->serial < b->serial ? a : b;
    const uint32_t upper = a->serial < b->serial ? b->serial : a->serial;
    const int32_t found = Find(lower, upper);
    if (found == kUnheard) return;
    PhysicsContactEntry* e;
    if (found >= 0) {
        e = &m_entries[static_cast<size_t>(found)];
        if (e->manifoldCount >= PHYSICS_CONTACT_MANIFOLDS) {
            MainLogConsole.Output("WARNING: Too many manifolds in collision\n");
            return;
        }
    } else if (m_audience != nullptr && !m_audience->Hears(a, b)) {
        Remember(lower, upper, kUnheard);
        return;
    } else {
        if (static_cast<size_t>(m_count) == m_entries.size()) m_entries.resize(m_entries.size() + 10);
        // Entries are reused from earlier frames, so each field read before it is written has to
        // be reset here.
        const int32_t index = m_count++;
        e = &m_entries[static_cast<size_t>(index)];
        e->manifoldCount = 0;
        e->hashed = false;
        e->more = nullptr;
        e->fixtureA = a;
        e->fixtureB = b;
        Remember(lower, upper, index);
    }
    b2WorldManifold world;
    contact->GetWorldManifold(&world);
    // The second manifold borrows the block; the third, at count 2, then goes to more[1].
    if (e->manifoldCount == 1 && e->more == nullptr) e->more = LendBlock();
    PhysicsWorldManifold& m = e->manifoldCount == 0 ? e->first : e->more[e->manifoldCount - 1];
    ++e->manifoldCount;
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
    // The entries still to be raised, and the one popped last, which may be in the middle of its
    // events; those above it were raised already and are never read again.
    const size_t live = std::min(static_cast<size_t>(m_count) + 1, m_entries.size());
    // After entry 3 is popped the count is 3, so entries 0 to 3 are searched.
    for (size_t k = 0; k < live; ++k) {
        PhysicsContactEntry& e = m_entries[k];
        if (e.fixtureA == fixture) e.fixtureA = nullptr;
        if (e.fixtureB == fixture) e.fixtureB = nullptr;
    }
}

void PhysicsContactStack::Clear() {
    m_count = 0;
    m_hashed = 0;
    m_blocksLent = 0;
    // This one step makes the filled slots and fixture records stale without visiting them.
    ++m_frame;
}
