/*
 * Fills the game's options from the OPTN chunk and collects the settings of options.ini. The chunk
 * reader picks one of two fixed layouts by the sign of the first word, then reads name/value
 * constants, some of which overwrite option fields while the rest are kept as pairs. The ini
 * reader writes to a separate result and skips settings the command line has already decided. Both
 * hand the sleep margin straight to the timing code, and wallpaper mode must be set before the
 * chunk is read.
 */
#include "Files/Runner/GameData/Runner_Options.h"

#include <cstdlib>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/Base/IniFile.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Support/Base/Support_Time.h"

namespace {
bool s_wallpaper = false;
// Describes the latest OPTN_Load call only. It is raised on entry and lowered on the two exits
// that are not damage, so any other return counts as damage.
bool s_damaged = false;

uint32_t Read32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// Parsing stops at the first non-digit, so "12b" gives 12, and text without a leading number gives
// 0.
int32_t Decimal(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }
}  // namespace

void Options_SetWallpaperMode(bool wallpaper) { s_wallpaper = wallpaper; }

bool OPTN_WasDamaged() { return s_damaged; }

bool OPTN_Load(const ChunkView& c, GameOptions* options) {
    s_damaged = true;
    GameOptions& o = *options;
    int32_t marker = 0;
    if (!c.I32(0, &marker)) return false;
    // The marker is read as signed, so a set top bit selects the later layout. Its fixed part is
    // 64 bytes long, against 144 in the other.
    const bool later = marker < 0;
    const size_t constantsAt = later ? 64 : 144;
    // This one check covers all the unchecked fixed-offset reads below, the constant count
    // included.
    if (!c.Has(0, constantsAt)) return c.Fail("options of %u bytes are too short for their layout", c.Length());
    const uint8_t* p = c.Payload();
    uint32_t colour = 0;
    if (later) {
        if (Read32(p + 4) != 2) {
            // Another version is ignored, not refused: lowering the flag lets the caller tell this
            // false from a damaged chunk.
            s_damaged = false;
            return false;
        }
        uint64_t flags = 0;
        std::memcpy(&flags, p + 8, 8);
        o.storedSwitch = (flags & OPTION_STORED_SWITCH) != 0;
        o.showCursor = (flags & OPTION_SHOW_CURSOR) != 0;
        o.altEnterFullscreen = (flags & OPTION_ALT_ENTER_FULLSCREEN) != 0;
        o.pauseWhenInactive = (flags & OPTION_PAUSE_WHEN_INACTIVE) != 0;
        o.errorsEndGame = (flags & OPTION_ERRORS_END_GAME) != 0;
        o.collisionCompatibility = (flags & OPTION_COLLISION_COMPATIBILITY) != 0;
        o.sandboxOff = !s_wallpaper && (flags & OPTION_SANDBOX_OFF) != 0;
        // This switch is a global outside the options, and a clear bit turns it off as well.
        g_ArrayCopyOnWrite = (flags & OPTION_ARRAY_COPY_ON_WRITE) != 0;
        colour = Read32(p + 20);
    } else {
        // This layout sets neither the collision, sandbox nor copy-on-write switch, so those keep
        // their earlier values.
        o.storedSwitch = Read32(p + 4) != 0;
        o.showCursor = Read32(p + 16) != 0;
        o.altEnterFullscreen = Read32(p + 60) != 0;
        o.pauseWhenInactive = Read32(p + 88) != 0;
        o.errorsEndGame = Read32(p + 128) != 0;
        colour = Read32(p + 32);
    }
    o.optionColour = colour;
    // The top byte is forced to 0xFF: 0x00102030 becomes 0xFF102030, while optionColour keeps the
    // raw word.
    o.windowColour = colour | 0xFF000000u;

    // The count is the last word of the fixed part, at 60 or 140, directly before the pairs.
    const uint32_t count = Read32(p + constantsAt - 4);
    // Each pair is two 4-byte text offsets. The 64-bit product matters: 0x20000000 pairs times 8
    // would wrap to 0 in 32 bits.
    if (!c.Has(constantsAt, static_cast<uint64_t>(count) * 8))
        return c.Fail("%u option constants do not fit in the chunk", count);
    // All texts are checked before any constant is applied, so a bad offset in the last pair
    // leaves none of them half applied.
    std::vector<std::pair<const char*, const char*>> pairs(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = p + constantsAt + 8ull * i;
        if (!c.String(Read32(e), &pairs[i].first, "option constant name") ||
            !c.String(Read32(e + 4), &pairs[i].second, "option constant value"))
            return false;
        // A zero offset gives null, which strcmp and std::string below must not receive.
        if (!pairs[i].first) pairs[i].first = "";
        if (!pairs[i].second) pairs[i].second = "";
    }
    // Pairs apply in file order, so a repeated "@@" name ends with its last value, while repeats
    // of other names are all kept.
    for (const auto& [name, value] : pairs) {
        if (std::strcmp(name, "@@SleepMargin") == 0) {
            const int32_t margin = Decimal(value);
            Timing_SetSleepMargin(margin > 0 ? margin : 0);
        } else if (std::strcmp(name, "@@DrawColour") == 0) {
            // Base 0 accepts decimal and 0x forms. The 64-bit parse lets "0xFFFFFFFF" through
            // whole where a 32-bit long would clamp it to 0x7FFFFFFF.
            o.startDrawColour = static_cast<uint32_t>(std::strtoll(value, nullptr, 0));
        } else if (std::strcmp(name, "@@VersionMajor") == 0) {
            o.versionMajor = Decimal(value);
        } else if (std::strcmp(name, "@@VersionMinor") == 0) {
            o.versionMinor = Decimal(value);
        } else if (std::strcmp(name, "@@VersionBuild") == 0) {
            o.versionBuild = Decimal(value);
        } else if (std::strcmp(name, "@@VersionRevision") == 0) {
            o.versionRevision = Decimal(value);
        } else {
            o.constants.emplace_back(name, value);
        }
    }
    s_damaged = false;
    return true;
}

// ---- options.ini ----

void Options_ReadIni(const IniFile* ini, const OptionsIniGiven& given, OptionsIniResult* result) {
    if (!ini) return;
    for (const IniSection* section : ini->Sections()) {
        const IniKey* file = section->FindKey("PreGraphicsInitFile");
        if (file == nullptr) continue;
        const IniKey* argument = section->FindKey("PreGraphicsInitArg");
        result->preGraphicsInit.emplace_back(file->value, argument != nullptr ? argument->value : std::string());
    }
    // Testing for the key first keeps the result at -1 when it is absent; ReadInt alone would give
    // 0.
    if (!given.vertexBufferMethod && ini->FindKey("Windows", "VertexBufferMethod"))
        result->vertexBufferMethod = ini->ReadInt("Windows", "VertexBufferMethod", 0);
    if (!given.manualVSync && ini->ReadInt("Windows", "AlternateSyncMethod", 0) != 0) result->alternateSync = true;
    // An absent key leaves the current margin alone, while a negative value is raised to 0.
    if (!given.sleepMargin && ini->FindKey("Windows", "SleepMargin")) {
        const int32_t margin = ini->ReadInt("Windows", "SleepMargin", 0);
        Timing_SetSleepMargin(margin > 0 ? margin : 0);
    }
    // The order must match the slots of the result's orientation array.
    static const char* const kOrient[4] = {"OrientLandscape", "OrientLandscapeFlipped", "OrientPortrait",
                                           "OrientPortraitFlipped"};
    for (int i = 0; i < 4; ++i) {
        const char* value = ini->ReadString("DEFAULT", kOrient[i], nullptr);
        // An absent key leaves the slot at -1, distinct from an explicit 0.
        if (!value) continue;
        if (std::strcmp(value, "True") == 0)
            result->orientation[i] = 1;
        else if (std::strcmp(value, "False") == 0)
            result->orientation[i] = 0;
        else
            result->orientation[i] = ini->ReadInt("DEFAULT", kOrient[i], 0) != 0 ? 1 : 0;
    }
    if (ini->ReadInt("DEFAULT", "Debug", 0) != 0) result->debug = true;
    if (ini->ReadInt("DEFAULT", "Trace", 0) != 0) result->trace = true;
    if (const char* ip = ini->ReadString("DEFAULT", "debugIP", nullptr)) {
        std::string text = ip;
        const size_t colon = text.find(':');
        // Without a colon, substr takes the whole text and the port stays -1. "host:6502" splits
        // into "host" and 6502, and "host:" gives port 0.
        result->debugAddress = text.substr(0, colon);
        if (colon != std::string::npos) result->debugPort = Decimal(text.c_str() + colon + 1);
        MainLogConsole.Output("debugIP=%s Port=%d\n", result->debugAddress.c_str(), result->debugPort);
    }
}
