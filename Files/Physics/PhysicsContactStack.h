// The touching fixture pairs one world step found, with their manifolds, kept until the world
// raises their collision events. One entry per pair of bound fixtures whose events some game code
// handles; a pair nobody listens to is judged once a frame and then passed over at no cost. A
// pair is found again first in the fixture record of its lower serial, which Push reads anyway,
// and only for a fixture touching more partners than that record holds through a hash on the
// pair, so that a crowded step costs no search and (mostly) no second cache miss per contact.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <vector>

struct PhysicsFixtureInfo;

constexpr int32_t PHYSICS_CONTACT_MANIFOLDS = 8;

struct PhysicsWorldManifold {
    b2Vec2 normal;
    b2Vec2 points[2];
    int32_t pointCount;
};

// One cache line: the first manifold is kept in the entry; a frame of several sub-steps puts the
// others in a block the stack lends until it is cleared.
struct PhysicsContactEntry {
    // Cleared when the fixture goes away before the events are raised.
    PhysicsFixtureInfo* fixtureA = nullptr;
    PhysicsFixtureInfo* fixtureB = nullptr;
    PhysicsWorldManifold* more = nullptr;  // manifolds 1 and up
    int32_t manifoldCount = 0;
    bool hashed = false;  // found through the stack's hash rather than a fixture's own pairs
    PhysicsWorldManifold first;

    const PhysicsWorldManifold& Manifold(int32_t m) const { return m == 0 ? first : more[m - 1]; }
};
static_assert(sizeof(PhysicsContactEntry) <= 64);

// The pairs one fixture (the one of lower serial) has entries for in the frame being recorded;
// it lives in the fixture's record, beside what Push reads anyway.
struct PhysicsPairCache {
    static constexpr int32_t kSize = 3;
    struct Pair {
        uint32_t partner;  // the other fixture's serial
        int32_t index;     // its entry, or PhysicsContactStack::kUnheard
    };
    // The stack frame these pairs belong to; stale otherwise. 32 bits keep the record in one
    // cache line; only a record left untouched for a multiple of 2^32 frames (over two years at
    // 60 frames a second) could be misread.
    uint32_t frame = 0;
    int32_t count = 0;
    Pair pairs[kSize];
};

// Whether the events of a pair of fixtures would run any game code; asked once a frame per pair
// as it is first pushed.
class PhysicsContactAudience {
public:
    virtual ~PhysicsContactAudience() = default;
    virtual bool Hears(const PhysicsFixtureInfo* a, const PhysicsFixtureInfo* b) = 0;
};

class PhysicsContactStack {
public:
    // The index remembered for a pair that no one listens to this frame.
    static constexpr int32_t kUnheard = -2;

    // Without an audience every pair is recorded.
    void SetAudience(PhysicsContactAudience* audience) { m_audience = audience; }
    // Records a touching contact (its fixtures carry their PhysicsFixtureInfo).
    void Push(b2Contact* contact);
    // The last entry, removed; null when empty.
    PhysicsContactEntry* Pop();
    PhysicsContactEntry* Get(int32_t index) { return index >= 0 && index < Count() ? &m_entries[index] : nullptr; }
    int32_t Count() const { return m_count; }
    // Drops every reference to the fixture from the entries still to be (or being) raised.
    void Forget(const PhysicsFixtureInfo* fixture);
    // Empties the stack (after the events were raised).
    void Clear();

private:
    // Overflow pairs -> entry index for the frame being recorded: open addressing, kept between
    // frames and emptied by moving on to the next frame.
    struct Slot {
        uint64_t key;
        uint64_t frame;
        int32_t index;
    };
    static uint64_t Key(uint32_t lower, uint32_t upper) { return (uint64_t{lower} << 32) | upper; }
    static uint64_t Key(const PhysicsContactEntry& e);
    // The entry of the pair, kUnheard, or -1 when the pair is new this frame.
    int32_t Find(const PhysicsFixtureInfo* lower, uint32_t upper);
    void Remember(PhysicsFixtureInfo* lower, uint32_t upper, int32_t index);
    // The slot of the key, or the empty slot where it would go.
    Slot& Lookup(uint64_t key);
    void Grow();

    // Storage for the manifolds past an entry's first, lent out in blocks until Clear.
    PhysicsWorldManifold* LendBlock();

    std::vector<PhysicsContactEntry> m_entries;
    int32_t m_count = 0;
    std::vector<std::unique_ptr<PhysicsWorldManifold[]>> m_blocks;
    size_t m_blocksLent = 0;
    std::vector<Slot> m_slots;
    int32_t m_hashed = 0;
    uint64_t m_frame = 1;
    PhysicsContactAudience* m_audience = nullptr;
};
