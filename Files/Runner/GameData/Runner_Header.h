// The game header chunk (GEN8; the code pass also takes GEN7 and GENL): bytecode version, the
// game's identity, default window, room order and game speed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ChunkView;

// Info flag bits.
constexpr uint32_t GAME_INFO_FULLSCREEN = 0x1;
constexpr uint32_t GAME_INFO_INTERPOLATE = 0x8;
constexpr uint32_t GAME_INFO_SCALE_TO_FIT = 0x10;
constexpr uint32_t GAME_INFO_SHOW_CURSOR = 0x20;
constexpr uint32_t GAME_INFO_RESIZABLE = 0x40;
constexpr uint32_t GAME_INFO_STORE_BUILD = 0x1000;
constexpr uint32_t GAME_INFO_ROAMING_SAVES = 0x2000;
constexpr uint32_t GAME_INFO_BORDERLESS = 0x4000;
constexpr uint32_t GAME_INFO_EXTENSION_FLAG = 0x10000;

struct GameHeader {
    const uint8_t* payload = nullptr;  // the chunk's payload inside the image
    uint8_t debuggerDisabled = 0;
    int32_t bytecodeVersion = 0;
    const char* fileName = nullptr;    // in the image
    std::string configName = "Default";
    std::string projectName;
    uint32_t lastInstanceId = 0;
    uint32_t lastTileId = 0;
    uint32_t gameId = 0;
    uint32_t guid[4] = {0, 0, 0, 0};
    int32_t windowWidth = 0;   // the window's default size
    int32_t windowHeight = 0;
    int32_t roomWidth = 0;     // the same, as the views, rooms and surfaces read it
    int32_t roomHeight = 0;
    uint32_t infoFlags = 0;
    uint64_t featureMask = ~0ull;
    uint32_t debuggerPort = 0;
    bool storeBuild = false;      // set by info flag 0x1000, never cleared by the header
    bool extensionFlag = false;   // set by info flag 0x10000, likewise
    uint8_t unusedBlock16[16] = {};
    uint8_t unusedBlock8[8] = {};
    std::vector<int32_t> roomOrder;
    double gameSpeed = 0.0;
};

// "-inawindow": the full-screen info bit is cleared whenever the header is read.
void GameHeader_SetInAWindow(bool inAWindow);

// The code pass's read into the header (version, names, window, flags, feature mask, debugger
// port); sets the game's save-area name.
bool GEN8_ReadCodePass(const ChunkView& chunk, GameHeader* header);
// The data pass's read into the header (ids, window, room order, game speed); the speed becomes
// the frame timer's target rate.
bool GEN8_Load(const ChunkView& chunk, GameHeader* header);
