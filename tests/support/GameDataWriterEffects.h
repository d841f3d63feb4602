// Test-only writer of the FEDS chunk: effect descriptions, each a name and its JSON text.
//
//   mbtest::AddEffectChunk(w, {{.name = "ripple", .json = R"({"name":"ripple","type":"filter"})"}});
//
// The override fields write a raw word in place of an offset, for fixtures that damage the chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mbtest {

class GameDataWriter;

struct EffectEntry {
    std::string name;
    std::string json;
    std::optional<uint32_t> entryOffset, nameOffset, jsonOffset;
};

// countOverride: the entry count written in place of the number of entries.
void AddEffectChunk(GameDataWriter& writer, const std::vector<EffectEntry>& entries,
                    std::optional<int32_t> countOverride = std::nullopt);

}  // namespace mbtest
