// What the game data loader records for the rest of the runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GameImage;
struct LoadedGame;
struct RunningGame;

// Finds and reads the game's data file (the path that the command line gave, or the "data.win"
// beside the executable) into its image, unless the image holds one already: sets the game
// directory once per run, reads "options.ini" into the settings and the debug-information file.
// The path becomes the one the file was read from. False, with the exit code set to 1, when there
// is no game.
bool RunnerLoadGame(RunningGame& game);
// Gets the loaded game ready to start: per-game state, scripts and objects. False when the scripts
// cannot be compiled.
bool PrepareGame();

// Tells whoever started the runner that the game cannot be played: one line on standard error,
// "Cannot play "<file>": <reason>", that names the game file as the command line gave it (or the
// "data.win" found beside the runner), and `boxText`, when given, in the message box where a
// player can see one. Every refused start-up says it once, here.
void Runner_RefuseGame(const RunningGame& game, const std::string& reason, const char* boxText = nullptr);

// Hands what the code pass read to the services that use it: the value model's struct size and
// bytecode layout, and the header's identity and names that game code reads.
void Runner_TakeCodePassResults(const GameImage& image);
// Hands what the data pass read to its users: the option that makes errors end the game, and
// the starting draw colour.
void Runner_TakeDataPassResults(const LoadedGame& game);

// The directory part of a path, with its separator: up to the last '/', or the last '\' when
// there is no '/'; "" when there is neither.
std::string Runner_DirectoryOf(const std::string& path);

// "options.ini" in the directory of the game file.
std::string Options_IniPath(const char* gamePath);

// Finds a file named `name` in `directory` whatever the case of its letters; the exact name
// wins. Returns the full path, or "" when none is there.
std::string Runner_FindFileNoCase(const std::string& directory, const char* name);

// The debug-information file (".xqdebug" beside the game file), when one was read.
struct DebugInfo {
    uint8_t* image = nullptr;
    size_t size = 0;
    bool walked = false;             // its FORM framing held
    const uint8_t* dbgi = nullptr;   // chunk payloads inside the image
    uint32_t dbgiLength = 0;
    const uint8_t* scpt = nullptr;
    uint32_t scptLength = 0;
    const uint8_t* inst = nullptr;
    uint32_t instLength = 0;
};
// Frees the file's image and forgets it.
void DebugInfo_Free(DebugInfo* info);
// The line table of code entry i: its word count and words; false when it has none.
bool DebugInfo_LineTable(const DebugInfo& info, int32_t codeIndex, uint32_t* count, const uint8_t** words);
// The source text of code entry i (zero-terminated inside the file); null when it has none.
const char* DebugInfo_SourceText(const DebugInfo& info, int32_t codeIndex);
// The code entries made from now on take their source texts and line tables from the file (null:
// from none), which stays loaded while they live.
void DebugInfo_Install(const DebugInfo* info);
