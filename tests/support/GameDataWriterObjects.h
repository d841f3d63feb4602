// Test-only writer of the OBJT chunk, added to a GameDataWriter:
//
//   mbtest::ObjectSpec player{.name = "obj_player"};
//   player.events.push_back({.type = 3, .subtype = 0, .code = stepCode});
//   mbtest::AddObjectChunk(w, {player});  // object index = position in the list
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mbtest {

class GameDataWriter;

struct ObjectEventSpec {
    int32_t type = 0;
    uint32_t subtype = 0;
    int32_t code = -1;  // code index, -1 none
};

struct ObjectSpec {
    bool present = true;  // false: a zero offset in the object table
    std::string name = "object";
    int32_t sprite = -1;
    bool visible = true;
    bool managed = false;
    bool solid = false;
    int32_t depth = 0;
    bool persistent = false;
    int32_t parent = -1;
    int32_t mask = -1;
    // The physics block (bytecode version 6 and later).
    bool physics = false, sensor = false;
    int32_t shape = 0;
    float density = 0.5f, restitution = 0.1f;
    int32_t group = 0;
    float linearDamping = 0.1f, angularDamping = 0.1f;
    float friction = 0.2f;             // version 9 and later
    bool awake = true, kinematic = false;  // version 9 and later
    std::vector<std::pair<float, float>> points = {};
    std::vector<ObjectEventSpec> events = {};
};

// Adds an OBJT chunk with the objects at the end of the chunk order; the physics block follows
// the writer's bytecode version at Build() time.
void AddObjectChunk(GameDataWriter& writer, const std::vector<ObjectSpec>& objects);
// Where object i's entry lies, from the chunk payload's start, for fixtures that damage it.
uint32_t ObjectEntryOffset(const std::vector<ObjectSpec>& objects, size_t index, int bytecodeVersion);

}  // namespace mbtest
