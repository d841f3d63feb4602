// The game's options: the OPTN chunk, its defaults, and the keys of "options.ini".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ChunkView;
class IniFile;

// Bits of the options flags word of the later OPTN layout.
constexpr uint64_t OPTION_STORED_SWITCH = 1ull << 1;
constexpr uint64_t OPTION_SHOW_CURSOR = 1ull << 4;
constexpr uint64_t OPTION_ALT_ENTER_FULLSCREEN = 1ull << 9;
constexpr uint64_t OPTION_PAUSE_WHEN_INACTIVE = 1ull << 15;
constexpr uint64_t OPTION_ERRORS_END_GAME = 1ull << 21;
constexpr uint64_t OPTION_COLLISION_COMPATIBILITY = 1ull << 27;
constexpr uint64_t OPTION_SANDBOX_OFF = 1ull << 28;
constexpr uint64_t OPTION_ARRAY_COPY_ON_WRITE = 1ull << 29;

// The game's option values. Copy-on-write arrays and the sleep margin live with their users
// (RValue, Support_Time) and are set through them.
struct GameOptions {
    bool showCursor = true;
    bool altEnterFullscreen = true;
    bool pauseWhenInactive = false;
    bool storedSwitch = false;
    bool collisionCompatibility = false;
    bool sandboxOff = false;
    bool errorsEndGame = false;  // every shown error ends the game
    uint32_t windowColour = 0xFF000000u;
    uint32_t optionColour = 0xFFFFFFu;
    uint32_t startDrawColour = 0xFFFFFFFFu;
    int32_t versionMajor = 0, versionMinor = 0, versionBuild = 0, versionRevision = 0;
    // Constants the runner does not understand, kept as name/value pairs.
    std::vector<std::pair<std::string, std::string>> constants;
};

// "-wallpaper": the sandbox can then never be turned off by the game.
void Options_SetWallpaperMode(bool wallpaper);
// Reads the OPTN chunk into the options. False (without a load error: the chunk is then
// ignored) for a later layout of another version than 2; false with a load error for a damaged
// chunk.
bool OPTN_Load(const ChunkView& chunk, GameOptions* options);
// Whether OPTN_Load's false was a damaged chunk rather than an ignored version.
bool OPTN_WasDamaged();

// ---- options.ini ----

// What the command line already decided, so that the ini file does not override it.
struct OptionsIniGiven {
    bool sleepMargin = false;         // "-sleepmargin"
    bool manualVSync = false;         // "-manualvsync"
    bool vertexBufferMethod = false;  // "-multivb" or "-novb"
};
// What the ini file asked for beyond the sleep margin (which it sets directly).
struct OptionsIniResult {
    bool alternateSync = false;      // the "-manualvsync" switch
    int32_t vertexBufferMethod = -1; // read, not acted on
    int32_t orientation[4] = {-1, -1, -1, -1};  // Landscape, LandscapeFlipped, Portrait, PortraitFlipped
    bool debug = false;              // as "-debug"
    bool trace = false;              // as "-trace"
    std::string debugAddress;        // empty when not given
    int32_t debugPort = -1;          // -1 when not given
    // Per section with a "PreGraphicsInitFile", in the document's order: that list of libraries
    // and the section's "PreGraphicsInitArg" ("" when absent).
    std::vector<std::pair<std::string, std::string>> preGraphicsInit;
};
// Reads the options of a loaded ini document; a null document reads nothing.
void Options_ReadIni(const IniFile* ini, const OptionsIniGiven& given, OptionsIniResult* result);
