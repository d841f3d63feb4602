// The touching fixture pairs one world step found, with their manifolds, kept until the world
// raises their collision events. One entry per pair of bound fixtures, found again through a hash
// on the pair so that a crowded step costs no search per contact.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

struct PhysicsFixtureInfo;

constexpr int32_t PHYSICS_CONTACT_MANIFOLDS = 8;

struct PhysicsWorldManifold {
    b2Vec2 normal;
    b2Vec2 points[2];
    int32_t pointCount;
};

struct PhysicsContactEntry {
    int32_t manifoldCount = 0;
    // Cleared when the fixture goes away before the events are raised.
    PhysicsFixtureInfo* fixtureA = nullptr;
    PhysicsFixtureInfo* fixtureB = nullptr;
    PhysicsWorldManifold manifolds[PHYSICS_CONTACT_MANIFOLDS];
};

class PhysicsContactStack {
public:
    // Records a touching contact (its fixtures carry their PhysicsFixtureInfo).
    void Push(b2Contact* contact);
    // The last entry, removed; null when empty.
    PhysicsContactEntry* Pop();
    PhysicsContactEntry* Get(int32_t index) { return index >= 0 && index < Count() ? &m_entries[index] : nullptr; }
    int32_t Count() const { return m_count; }
    // Drops every reference to the fixture.
    void Forget(const PhysicsFixtureInfo* fixture);
    // Empties the stack (after the events were raised).
    void Clear();

private:
    // Fixture pair -> entry index for the frame being recorded: open addressing, kept between
    // frames and emptied by moving on to the next stamp.
    struct Slot {
        uint64_t key;
        int32_t index;
        uint32_t stamp;
    };
    static uint64_t Key(const PhysicsFixtureInfo* a, const PhysicsFixtureInfo* b);
    // The slot of the key, or the empty slot where it would go.
    Slot& Lookup(uint64_t key);
    void Grow();

    std::vector<PhysicsContactEntry> m_entries;
    int32_t m_count = 0;
    std::vector<Slot> m_slots;
    uint32_t m_stamp = 1;
};
