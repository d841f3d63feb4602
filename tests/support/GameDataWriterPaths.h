// Test-only writers of the PATH and TMLN chunks, added to a GameDataWriter:
//
//   mbtest::PathSpec p{.name = "pth_square", .closed = false};
//   p.points = {{0, 0, 100}, {10, 0, 100}};
//   mbtest::AddPathChunk(w, {p});
//   mbtest::TimelineSpec t{.name = "tl_main"};
//   t.moments = {{.step = 3, .code = codeIndex}};
//   mbtest::AddTimelineChunk(w, {t});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mbtest {

class GameDataWriter;

struct PathPointSpec {
    float x = 0, y = 0, speed = 100;
};

struct PathSpec {
    bool present = true;  // false: a zero offset in the path table
    std::string name = "path";
    uint32_t kind = 0;
    bool closed = true;
    uint32_t precision = 4;
    std::vector<PathPointSpec> points = {};
};

struct TimelineMomentSpec {
    int32_t step = 0;
    int32_t code = -1;          // code index of the moment's action, -1 none
    bool eventRecord = true;    // false: the moment has no event record (offset 0)
    bool action = true;         // false: the event record has no action (offset 0)
};

struct TimelineSpec {
    bool present = true;
    std::string name = "timeline";
    std::vector<TimelineMomentSpec> moments = {};
};

void AddPathChunk(GameDataWriter& writer, const std::vector<PathSpec>& paths);
void AddTimelineChunk(GameDataWriter& writer, const std::vector<TimelineSpec>& timelines);

}  // namespace mbtest
