// Whole games made of built-in calls, for tests of the built-in families as game code meets
// them: each event's code is a list of calls whose results land in instance variables and whose
// values are shown with show_debug_message("> {0}", value).
//
//   mbtest::ScriptGame game;
//   game.Create().Call("f", "file_text_open_write", {mbtest::S("a.txt")}).Show(mbtest::V("f"));
//   mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
//   EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 1"}));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GameDataWriterRooms.h"
#include "GameRun.h"

namespace mbtest {

// One argument of a call: a text, a number or an instance variable.
struct ScriptArg {
    enum Kind { kString, kNumber, kVariable } kind;
    std::string text;
    double number = 0;
};
inline ScriptArg S(std::string text) { return {ScriptArg::kString, std::move(text)}; }
inline ScriptArg N(double number) { return {ScriptArg::kNumber, std::string(), number}; }
inline ScriptArg V(std::string name) { return {ScriptArg::kVariable, std::move(name)}; }

class Script {
public:
    // result := name(args...); an empty result drops the value.
    Script& Call(const std::string& result, const std::string& name, const std::vector<ScriptArg>& args = {});
    // Writes "> " followed by the value's text.
    Script& Show(const ScriptArg& value);
    // Writes "> " and the values' texts, separated by blanks.
    Script& ShowAll(const std::vector<ScriptArg>& values);
    // Writes "> " and the text.
    Script& Say(const std::string& text) { return Call("", "show_debug_message", {S("> " + text)}); }
    // result := the built-in variable of that name.
    Script& Read(const std::string& result, const std::string& builtin);
    // Assembler text of its own, placed as it is.
    Script& Raw(const std::string& text);
    std::string Asm() const { return m_text + "exit.i\n"; }
    bool Empty() const { return m_text.empty(); }

private:
    static std::string Push(const ScriptArg& a);
    std::string m_text;
};

class ScriptGame {
public:
    // The code of one event of the game's single object (one instance in one room).
    Script& On(int32_t type, uint32_t subtype) { return m_events[{type, subtype}]; }
    Script& Create() { return On(0, 0); }
    Script& Step() { return On(3, 0); }
    GameRunResult Run(const GameRunOptions& options = GameRunOptions()) const;
    // The game file itself, for a run by other means (the real executable).
    std::vector<uint8_t> Build() const;
    // Layer records of the game's room (the room then has the format that carries them).
    std::vector<RoomLayerSpec> roomLayers;
    // Views of the game's room (the room then has its views enabled).
    std::vector<RoomViewSpec> roomViews;
    // Called on the writer before the game is built (chunks of a test's own).
    std::function<void(GameDataWriter&)> extraChunks;

private:
    std::map<std::pair<int32_t, uint32_t>, Script> m_events;
};

}  // namespace mbtest
