/*
 * Turns a text of assembly sections into the bytes of a small playable game. The text is cut at
 * its "== " headers, each section is assembled against the string table of one GameDataWriter, and
 * the resulting code is registered as scripts. A generated event that calls the main script is
 * assembled the same way and hung on a single object placed in one room, after which the writer
 * builds the image.
 */
#include "support/AsmGame.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"

namespace mbtest {
namespace {

// Exits with status 2 and does not return, so the callers go on without checking whether a step
// worked.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "asm game: %s\n", message.c_str());
    std::exit(2);
}

struct Section {
    std::string name;
    uint16_t args = 0;
    bool constructor = false;
    std::string source;
    int firstLine = 0;
};

std::vector<Section> SplitSections(const std::string& file, const std::string& program) {
    std::vector<Section> out;
    std::istringstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.rfind("== ", 0) == 0) {
            std::istringstream words(line.substr(3));
            Section s;
            s.firstLine = number;
            words >> s.name;
            for (std::string w; words >> w;) {
                if (w.rfind("args=", 0) == 0)
                    s.args = static_cast<uint16_t>(std::atoi(w.c_str() + 5));
                else if (w == "constructor")
                    s.constructor = true;
                else
                    Fail(program + ".asm line " + std::to_string(number) + ": unknown field " + w);
            }
            out.push_back(s);
        } else if (!out.empty()) {
            // getline drops the newline, so it is put back; the assembler counts lines by it,
            // blank and comment lines included.
            out.back().source += line + "\n";
        } else if (!line.empty() && line[0] != ';') {
            Fail(program + ".asm line " + std::to_string(number) + ": code outside a section");
        }
    }
    return out;
}

AsmProgram AssembleSection(GameDataWriter& w, const std::string& program, const Section& s) {
    AsmProgram code;
    std::string error;
    if (!Assemble(s.source, w.Strings(), &code, &error))
        Fail(program + ".asm, section at line " + std::to_string(s.firstLine) + ": " + error);
    return code;
}

int AddAssembled(GameDataWriter& w, const std::string& program, const Section& s) {
    return w.AddCode(s.name, AssembleSection(w, program, s), 0, s.args);
}

// A section with ".entry" lines is one block of several functions, as a script file of many
// compiles to: a script for each entry. Any other section is a script of its own.
void AddScripts(GameDataWriter& w, const std::string& program, const Section& s) {
    const AsmProgram code = AssembleSection(w, program, s);
    const int first = w.AddCode(s.name, code, 0, s.args);
    if (code.entries.empty()) {
        w.AddScript(s.name, first, s.constructor);
        return;
    }
    // Entry i takes code index first + i: with first 4, the third entry points at code 6. The
    // constructor mark of the section is not passed on here.
    for (size_t i = 0; i < code.entries.size(); ++i) w.AddScript(code.entries[i].name, first + static_cast<int>(i));
}

}  // namespace

std::vector<uint8_t> BuildAsmGame(const std::string& program, const std::string& text, int64_t size,
                                  uint64_t optionFlags) {
    GameDataWriter w;
    if (optionFlags != 0) w.Options().flags = optionFlags;
    for (const Section& s : SplitSections(text, program)) AddScripts(w, program, s);
    Section create;
    create.name = "gml_Object_obj_bench_Create_0";
    create.firstLine = 0;
    // The result of the first call stays on the stack while the format string is pushed over it,
    // and the two become the arguments of show_debug_message. Each popz.v drops a return value
    // that is not used.
    create.source = "push.d " + std::to_string(size) +
                    "\nconv.d.v\ncall.i qel_Script_main 1\npush.s \"> result {0}\"\nconv.s.v\n"
                    "call.i show_debug_message 2\npopz.v\ncall.i game_end 0\npopz.v\nexit.i\n";
    AddOneInstanceGame(w, "obj_bench", AddAssembled(w, program, create));
    return w.Build();
}

std::vector<uint8_t> BuildAsmGameMeasured(const std::string& program, const std::string& text, int64_t size) {
    GameDataWriter w;
    w.Gen8().debuggerDisabled = 0;
    for (const Section& s : SplitSections(text, program)) AddScripts(w, program, s);
    Section step;
    step.name = "gml_Object_obj_bench_Step_0";
    step.firstLine = 0;
    step.source = "push.d " + std::to_string(size) +
                  "\nconv.d.v\ncall.i qel_Script_main 1\npush.s \"> result {0}\"\nconv.s.v\n"
                  "call.i show_debug_message 2\npopz.v\ncall.i game_end 0\npopz.v\nexit.i\n";
    ObjectSpec object{.name = "obj_bench"};
    object.events = {{.type = 3, .subtype = 0, .code = AddAssembled(w, program, step)}};
    AddObjectChunk(w, {object});
    RoomSpec room;
    room.name = "rm_obj_bench";
    // Object 0 is the one object added above, and the 0 in roomOrder below is this room.
    room.instances = {{.x = 0, .object = 0, .id = 100001}};
    AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

std::string ReadAsmProgram(const std::string& directory, const std::string& program) {
    const std::string path = directory + "/" + program + ".asm";
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace mbtest
