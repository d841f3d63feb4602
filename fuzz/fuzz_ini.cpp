// Fuzz target: ini files. The bytes are "options.ini" as the runner reads it beside the game,
// and a file in the save area that game code opens, reads, writes a key into and closes. Whatever
// the file held, the key written is read back the same once the file is closed and opened again
// (a value with a double quote or a line end could not be: the file's form has no escapes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzCommon.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/Base/IniFile.h"
#include "Files/Runner/GameData/Runner_Options.h"

namespace {

void WriteSeeds(const fuzz::Seeds& seeds) {
    seeds.Add("options", std::string("[Windows]\r\nSleepMargin=4\r\nAlternateSync=1\r\n"
                                     "[Graphics]\nVertexBufferMethod = 2 ; a note\n[Debug]\nDebug=1\nTrace=0\n"));
    seeds.Add("game", std::string("\xEF\xBB\xBF[scores]\r\nplays=\"2.000000\"\r\nbest='9'\r\n# a comment\r\n"
                                  "[scores]\r\nplays=7\r\n[empty]\r\nkey\r\n=value\r\n[fuzz]\r\nkey=\"old\"\r\n"));
    seeds.Add("ragged", std::string("name before any section=1\n[a]x=1\n[b\n]=\"unclosed\n[c] k =  v  \t\n"));
}

void Fail(const char* what, const std::string& got) {
    std::fprintf(stderr, "==FUZZ== ini: %s (\"%s\")\n", what, got.c_str());
    std::abort();
}

// Game code's view: open, read, write a key, close; open again and read the key back.
void PlayGameFile() {
    fuzz::Value ignored, value;
    const fuzz::Value file("in.ini"), section("fuzz"), key("key"), written("written = value");
    if (!fuzz::CallBuiltin("ini_open", {file}, &ignored)) return;
    fuzz::CallBuiltin("ini_read_string", {fuzz::Value("Windows"), fuzz::Value("SleepMargin"), fuzz::Value("")}, &value);
    fuzz::CallBuiltin("ini_read_real", {section, key, fuzz::Value(0)}, &value);
    fuzz::CallBuiltin("ini_write_string", {section, key, written}, &ignored);
    fuzz::CallBuiltin("ini_close", {}, &ignored);
    fuzz::CallBuiltin("ini_open", {file}, &ignored);
    fuzz::CallBuiltin("ini_read_string", {section, key, fuzz::Value("")}, &value);
    if (value.Text() != "written = value") Fail("a key written is not read back", value.Text());
    fuzz::CallBuiltin("ini_close", {}, &ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    fuzz::SaveArea();
    Function_File_Register();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    IniFile* options = IniFile::FromText(text.c_str());
    OptionsIniResult result;
    Options_ReadIni(options, OptionsIniGiven{}, &result);
    delete options;

    const std::string path = fuzz::SaveArea() + "in.ini";
    if (!fuzz::WriteInput(path, data, size)) return 0;
    fuzz::RunCollected(PlayGameFile);
    return 0;
}
