/*
 * Builds a small game from assembler text and runs it. A Script collects one event's instructions
 * as text, and Build assembles each script, attaches the code to one object, places an instance of
 * it in one room and returns the file's bytes. Run builds anew each time, so one game can be run
 * repeatedly with different options.
 */
#include "ScriptGame.h"

#include <cstdio>

#include "Assembler.h"
#include "GameDataWriter.h"
#include "GameDataWriterObjects.h"
#include "GameDataWriterRooms.h"

namespace mbtest {

namespace {

// Makes an assembler string literal: quotes and backslashes get a backslash, and a line break
// becomes \n, which keeps the instruction on one line.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Each kind ends as one variant on the stack, which is why strings and doubles are converted after
// the push.
std::string Script::Push(const ScriptArg& a) {
    switch (a.kind) {
    case ScriptArg::kString: return "push.s " + Quoted(a.text) + "\nconv.s.v\n";
    case ScriptArg::kNumber: {
        char text[64];
        // 17 significant digits bring a double back exactly.
        std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\n", a.number);
        return text;
    }
    case ScriptArg::kVariable: return "push.v self $" + a.text + "$\n";
    }
    return "";
}

Script& Script::Call(const std::string& result, const std::string& name, const std::vector<ScriptArg>& args) {
    // Arguments go on the stack last first.
    for (auto it = args.rbegin(); it != args.rend(); ++it) m_text += Push(*it);
    m_text += "call.i " + name + " " + std::to_string(args.size()) + "\n";
    // The call leaves its result on the stack, so it must be dropped or stored.
    m_text += result.empty() ? "popz.v\n" : "pop.v.v self $" + result + "$\n";
    return *this;
}

Script& Script::Show(const ScriptArg& value) {
    return Call("", "show_debug_message", {S("> {0}"), value});
}

Script& Script::ShowAll(const std::vector<ScriptArg>& values) {
    // Two values give the format "> {0} {1}", followed by the values as further arguments.
    std::string format = ">";
    for (size_t i = 0; i < values.size(); ++i) format += " {" + std::to_string(i) + "}";
    std::vector<ScriptArg> args = {S(format)};
    args.insert(args.end(), values.begin(), values.end());
    return Call("", "show_debug_message", args);
}

Script& Script::Read(const std::string& result, const std::string& builtin) {
    m_text += "push.v builtin $" + builtin + "$\npop.v.v self $" + result + "$\n";
    return *this;
}

Script& Script::Raw(const std::string& text) {
    m_text += text + "\n";
    return *this;
}

GameRunResult ScriptGame::Run(const GameRunOptions& options) const { return RunGame(Build(), options); }

std::vector<uint8_t> ScriptGame::Build() const {
    GameDataWriter w;
    ObjectSpec object{.name = "obj_script"};
    int n = 0;
    // The map is sorted by type and subtype, so the numbers in the code names do not depend on the
    // order in which a test added its events.
    for (const auto& [key, script] : m_events) {
        const std::string name = "gml_Object_obj_script_" + std::to_string(n++);
        object.events.push_back(
            {.type = key.first, .subtype = key.second, .code = w.AddCode(name, AssembleOrFail(script.Asm(), &w.Strings()))});
    }
    AddObjectChunk(w, {object});
    RoomSpec room;
    room.name = "rm_script";
    room.instances = {{.x = 0, .object = 0, .id = 100001}};
    if (!roomLayers.empty()) {
        room.formatVersion = 2;
        room.layers = roomLayers;
    }
    if (!roomViews.empty()) {
        room.flags = 1;
        room.views = roomViews;
    }
    AddRoomChunk(w, {room});
    // Room 0 is the only room, and so the first.
    w.Gen8().roomOrder = {0};
    // Instances made while the game runs take the ids after the room's own.
    w.Gen8().lastInstanceId = 100001;
    // Runs after the object and room chunks are added and the header fields set, so a test can
    // still change them.
    if (extraChunks) extraChunks(w);
    return w.Build();
}

}  // namespace mbtest
