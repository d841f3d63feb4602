// Game code that calls a built-in inside try, and on a run-time error shows
// "> caught <message>" and goes on: the wallpaper tests see what the state is after a refused
// call. The try hook takes the catch label's byte offset, so the code is assembled once to learn
// the labels and then written again with them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/ScriptGame.h"

namespace wallpapertest {

using Labels = std::map<std::string, int32_t>;

// name(args...) inside a try whose catch label is `label` (unique in the script).
inline void TryCall(mbtest::Script& s, const Labels& labels, const std::string& label, const std::string& name,
                    const std::vector<mbtest::ScriptArg>& args) {
    const auto at = labels.find(label);
    const int32_t catchAt = at == labels.end() ? 0 : at->second;
    s.Raw("push.i -1\nconv.i.v\npush.i " + std::to_string(catchAt) + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v")
        .Call("", name, args)
        .Raw("call.i @@try_unhook@@ 0\npopz.v\nb " + label + "_after\n" + label +
             ":\ncall.i @@try_unhook@@ 0\npopz.v\npop.v.v self $caught$")
        .Call("caught", "variable_struct_get", {mbtest::V("caught"), mbtest::S("message")})
        .ShowAll({mbtest::S("caught"), mbtest::V("caught")})
        .Raw("call.i @@finish_catch@@ 0\npopz.v\n" + label + "_after:");
}

// The script that `build` writes, with the labels it holds.
inline mbtest::Script WithLabels(const std::function<mbtest::Script(const Labels&)>& build) {
    mbtest::GameDataWriter probe;
    const mbtest::AsmProgram program = mbtest::AssembleOrFail(build(Labels{}).Asm(), &probe.Strings());
    Labels labels;
    for (const auto& [name, offset] : program.labels) labels[name] = static_cast<int32_t>(offset);
    return build(labels);
}

}  // namespace wallpapertest
