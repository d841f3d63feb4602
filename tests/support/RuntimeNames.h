// Assembler names resolved against the process's own tables: each variable name is registered
// once and keeps its slot id, so code assembled with it runs without a loaded game.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include "support/Assembler.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Platform/MemoryManager.h"

namespace mbtest {

class RuntimeNames : public AsmResolver {
public:
    int32_t String(const std::string& text) override {
        strings.push_back(text);
        return static_cast<int32_t>(strings.size() - 1);
    }
    std::optional<int32_t> Variable(const std::string& name) override {
        auto it = ids.find(name);
        if (it != ids.end()) return it->second;
        const int32_t id = VariableNames_Add(MemoryManager::DuplicateString(name.c_str())) + VARIABLE_SLOT_BASE;
        Variable_RegisterName(name.c_str(), id);
        ids[name] = id;
        return id;
    }
    std::map<std::string, int32_t> ids;
    std::vector<std::string> strings;
};

}  // namespace mbtest
