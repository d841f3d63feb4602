// Assembly of benchmark programs against the process's own name tables: strings collected in
// order, variables given their slots, names of the benchmark's scripts resolved to script ids
// and the rest to built-ins; and the collected strings installed as the running code's table.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VM_Instruction.h"
#include "Files/Code/Interpreter/Script_Main.h"

namespace bench {

class ScriptNames : public mbtest::AsmResolver {
public:
    // The benchmark's scripts, in script-id order: anything with a name.
    template <class Script, size_t N>
    explicit ScriptNames(const Script (&scripts)[N]) {
        for (const Script& s : scripts) m_scripts.emplace_back(s.name);
    }

    int32_t String(const std::string& text) override {
        for (size_t i = 0; i < strings.size(); ++i)
            if (strings[i] == text) return static_cast<int32_t>(i);
        strings.push_back(text);
        return static_cast<int32_t>(strings.size() - 1);
    }
    std::optional<int32_t> Variable(const std::string& name) override { return Variable_GetOrAddSlot(name.c_str()); }
    std::optional<int32_t> Function(const std::string& name) override {
        for (size_t i = 0; i < m_scripts.size(); ++i)
            if (name == m_scripts[i]) return VM_SCRIPT_ID_BASE + static_cast<int32_t>(i);
        int32_t index = -1;
        if (Function_Find(name.c_str(), &index)) return index;
        return std::nullopt;
    }

    // Makes the collected strings the string table that running code reads.
    void InstallStrings() const {
        static std::vector<uint8_t> image;
        static std::vector<uint8_t> offsets;
        image.assign(4, 0);
        offsets.clear();
        for (const std::string& s : strings) {
            const uint32_t at = static_cast<uint32_t>(image.size());
            const uint32_t length = static_cast<uint32_t>(s.size());
            image.insert(image.end(), reinterpret_cast<const uint8_t*>(&length),
                         reinterpret_cast<const uint8_t*>(&length) + 4);
            image.insert(image.end(), s.begin(), s.end());
            image.push_back(0);
            offsets.insert(offsets.end(), reinterpret_cast<const uint8_t*>(&at), reinterpret_cast<const uint8_t*>(&at) + 4);
        }
        g_CodeTables.data = image.data();
        g_CodeTables.dataSize = image.size();
        g_CodeTables.stringCount = static_cast<int32_t>(strings.size());
        g_CodeTables.stringOffsets = offsets.data();
    }

    std::vector<std::string> strings;

private:
    std::vector<std::string> m_scripts;
};

}  // namespace bench
