/*
 * Reads the header chunk in two steps that fill one shared GameHeader. The code-pass reader checks
 * the length its version needs, then takes names, flags, feature mask and debugger port; the
 * data-pass reader takes ids, room order and game speed. Both store the payload pointer and game
 * id, and from version 8 on both take the window through the same helper, so the windowed-mode
 * switch must be set before either runs.
 */
#include "Files/Runner/GameData/Runner_Header.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/Paths.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Support/Base/Support_Time.h"

namespace {
bool s_inAWindow = false;

// Copies through memcpy because a payload word may be unaligned. It checks no bounds, so callers
// must have tested the chunk length first.
uint32_t Read32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// Bytes the code pass reads, by version.
uint32_t CodePassNeeds(int version) {
    // Each size ends just after the last field the code pass reads: the port at 124, the mask at
    // 112 (8 bytes), or the flags at 68.
    if (version >= 14) return 128;
    if (version >= 12) return 120;
    return 72;
}

// Where the room count lies, by version.
uint32_t RoomCountOffset(int version) {
    if (version < 8) return 44;
    if (version < 10) return 100;
    if (version == 10) return 104;
    if (version == 11) return 112;
    if (version == 12) return 120;
    if (version == 13) return 124;
    return 128;
}

void TakeWindow(const uint8_t* p, GameHeader& h) {
    h.windowWidth = h.roomWidth = static_cast<int32_t>(Read32(p + 60));
    h.windowHeight = h.roomHeight = static_cast<int32_t>(Read32(p + 64));
    h.infoFlags = Read32(p + 68);
    // Only the stored copy loses the bit: flags 0x21 become 0x20, while the image keeps its value.
    if (s_inAWindow) h.infoFlags &= ~GAME_INFO_FULLSCREEN;
}
}  // namespace

void GameHeader_SetInAWindow(bool inAWindow) { s_inAWindow = inAWindow; }

bool GEN8_ReadCodePass(const ChunkView& c, GameHeader* header) {
    MainLogConsole.Output("Get Header Information\n");
    // The version is the second byte, so two bytes must exist before the needed length can be
    // worked out.
    if (c.Length() < 2) return c.Fail("the header is %u bytes long, too short for its version", c.Length());
    const uint8_t* p = c.Payload();
    const int version = p[1];
    if (c.Length() < CodePassNeeds(version))
        return c.Fail("a header of version %d needs %u bytes, this one has %u", version, CodePassNeeds(version),
                      c.Length());
    const char *fileName, *config, *project;
    // A zero offset passes and yields null, which the configuration and project names replace
    // below. The header is untouched until all three texts have passed.
    if (!c.String(Read32(p + 4), &fileName, "game file name") || !c.String(Read32(p + 8), &config, "configuration name") ||
        !c.String(Read32(p + 40), &project, "project name"))
        return false;
    GameHeader& h = *header;
    h.payload = p;
    h.debuggerDisabled = p[0];
    h.fileName = fileName;
    h.configName = config ? config : "Default";
    h.projectName = project ? project : "";
    const uint32_t flags = Read32(p + 68);
    h.gameId = Read32(p + 20);
    if (flags & GAME_INFO_STORE_BUILD) h.storeBuild = true;
    if (flags & GAME_INFO_EXTENSION_FLAG) h.extensionFlag = true;
    // Versions below 12 carry no mask, so every bit stays set.
    h.featureMask = ~0ull;
    if (version >= 12) std::memcpy(&h.featureMask, p + 112, 8);
    if (version >= 14) h.debuggerPort = Read32(p + 124);
    if (version >= 8) TakeWindow(p, h);
    Game_SetName(h.projectName.c_str());
    return true;
}

// Fields are written as they are read, so a false return can leave ids and window already filled
// in.
bool GEN8_Load(const ChunkView& c, GameHeader* header) {
    if (c.Length() < 72) return c.Fail("the header is %u bytes long, too short", c.Length());
    const uint8_t* p = c.Payload();
    GameHeader& h = *header;
    const int version = p[1];
    h.bytecodeVersion = version;
    h.gameId = Read32(p + 20);
    for (int i = 0; i < 4; ++i) h.guid[i] = Read32(p + 24 + 4 * i);
    h.lastInstanceId = Read32(p + 12);
    h.lastTileId = Read32(p + 16);
    h.payload = p;
    if (version >= 8) TakeWindow(p, h);
    // These blocks are optional: a chunk that ends before them leaves the arrays as they were.
    if (c.Has(76, 16)) std::memcpy(h.unusedBlock16, p + 76, 16);
    if (c.Has(92, 8)) std::memcpy(h.unusedBlock8, p + 92, 8);

    const uint32_t at = RoomCountOffset(version);
    uint32_t rooms = 0;
    if (!c.U32(at, &rooms)) return false;
    // The product is formed in 64 bits, as 0x40000000 rooms times 4 would wrap to 0 in 32.
    // Checking before the resize also bounds the allocation by the chunk's size.
    if (!c.Has(at + 4, static_cast<uint64_t>(rooms) * 4))
        return c.Fail("the room order claims %u rooms, more than the header holds", rooms);
    h.roomOrder.resize(rooms);
    for (uint32_t i = 0; i < rooms; ++i) h.roomOrder[i] = static_cast<int32_t>(Read32(p + at + 4 + 4 * i));
    if (version >= 14) {
        float speed = 0;
        // The speed moves with the room list: 3 rooms fill bytes 132 to 143, and the speed is read
        // at 184.
        if (!c.F32(172 + 4ull * rooms, &speed)) return false;
        // The rate divides the frame time: anything but a finite, non-negative number is damage.
        if (!std::isfinite(speed) || speed < 0) return c.Fail("game speed %g is not a frame rate", speed);
        h.gameSpeed = speed;
        FrameTimer_SetTargetFPS(h.gameSpeed);
    }
    return true;
}
