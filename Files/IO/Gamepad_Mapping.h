// The gamepad mapping database: for a product GUID, which raw input of a device stands for each
// standard control, in the text format of the community controller database
// ("GUID,name,key:value,..."). Main thread only.
#pragma once

#include <cstdint>
#include <string>

class CGamepad;

constexpr int32_t MAPPING_KEY_COUNT = 40;

// Platforms a mapping line may name; lookups take the mappings of this host only.
enum : int32_t {
    MAPPING_PLATFORM_WINDOWS = 0,
    MAPPING_PLATFORM_MACOS = 1,
    MAPPING_PLATFORM_ANDROID = 4,
    MAPPING_PLATFORM_LINUX = 6,
    MAPPING_PLATFORM_HOST = MAPPING_PLATFORM_LINUX,
};

enum : int32_t { MAPPING_NONE = 0, MAPPING_AXIS = 1, MAPPING_BUTTON = 2, MAPPING_HAT = 3 };
enum : int32_t { MAPPING_POSITIVE = 1, MAPPING_NEGATIVE = 2, MAPPING_INVERTED = 4 };

struct MappingEntry {
    int32_t type = MAPPING_NONE;
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t flags = 0;
};

struct GamepadMapping {
    GamepadMapping* next = nullptr;
    std::string guid;
    std::string name;
    int32_t platform = MAPPING_PLATFORM_HOST;  // a line without a platform field is this host's
    bool fromList = false;                     // owned by the list; pads only borrow it
    MappingEntry entries[MAPPING_KEY_COUNT];

    // "GUID,name,platform:...,key:value,...," with every set entry, signs and inversion marks
    // left out.
    std::string ComposeString() const;
};

// The key names in entry order ("a", "b", ... "misc6").
const char* GamepadMapping_KeyName(int32_t key);
// A new mapping (not on the list) or null when the text has no GUID and name fields.
GamepadMapping* GamepadMapping_Parse(const char* text);
// Each line of the text that does not start with '#' goes in front of the list; lines that do
// not parse are logged. Returns the mappings added.
int32_t GamepadMapping_AddFromText(const char* data, size_t size);
// The file from the save area, else the game's directory; 0 when there is none.
int32_t GamepadMapping_AddFromFile(const char* name);
// Puts a parsed mapping in front of the list (the list owns it from then on).
void GamepadMapping_AddToList(GamepadMapping* mapping);
// The newest mapping of this host's platform for the GUID (32 hex digits, case ignored).
GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16]);
std::string GamepadMapping_GUIDText(const uint8_t guid[16]);
// The list, newest first.
const GamepadMapping* GamepadMapping_First();
// The built-in database, "gamecontrollerdb.txt" and $SDL_GAMECONTROLLERCONFIG, in that order,
// once per run. Reading them takes a while: it happens when the list is first used (a device
// looked up, the list read, a mapping added), not at start.
void GamepadMapping_AddSources();
// Frees the whole list (end of the run; no pad may hold a list mapping any more).
void GamepadMapping_FreeAll();

// The value of one standard control from a device's raw arrays.
float GamepadMapping_Value(const GamepadMapping& mapping, int32_t key, const float* axes, int32_t axisCount,
                           const float* buttons, int32_t buttonCount, const int32_t* hats, int32_t hatCount);
// Sets mark i for each raw axis (button) that an entry of the mapping names, below length.
void GamepadMapping_MarkAxes(const GamepadMapping& mapping, uint8_t* marks, int32_t length);
void GamepadMapping_MarkButtons(const GamepadMapping& mapping, uint8_t* marks, int32_t length);
// The standard layout of a mapped device (28 buttons and 4 axes, then the raw buttons and axes
// the mapping leaves unnamed) written into the pad.
void GamepadMapping_UpdatePad(CGamepad& pad, const GamepadMapping& mapping, const float* axes, int32_t axisCount,
                              const float* buttons, int32_t buttonCount, const int32_t* hats, int32_t hatCount);
