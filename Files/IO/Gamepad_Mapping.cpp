/*
 * Turns lines of mapping text into bindings and uses them to bring a device's raw input into a
 * common pad layout. Parsed mappings go to the front of one linked list, which is filled from the
 * standing sources on first use and searched by GUID. A key number, the position of a name in
 * kKeyNames, ties parsing, composing and evaluation together. On each poll
 * GamepadMapping_UpdatePad evaluates the keys against the raw arrays, appends the inputs no key
 * uses, and hands the result to the pad.
 */
#include "Files/IO/Gamepad_Mapping.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/UTF8.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Support/Base/Support_FileM.h"
#include "Host/Joystick/Host_Joystick.h"
#include "Platform/MemoryManager.h"

namespace {

// The order is fixed, as other code uses the numbers directly: 0..15 and from 28 on are buttons,
// and 16..27 are four stick axes, each as whole, positive half and negative half.
constexpr const char* kKeyNames[MAPPING_KEY_COUNT] = {
    "a",        "b",      "x",      "y",       "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide",    "start",  "leftstick", "rightstick", "dpup",   "dpdown",        "dpleft",      "dpright",
    "leftx",    "+leftx", "-leftx", "lefty",   "+lefty",       "-lefty",        "rightx",      "+rightx",
    "-rightx",  "righty", "+righty", "-righty", "back",         "misc1",         "misc2",       "misc3",
    "misc4",    "paddle1", "paddle2", "paddle3", "paddle4",     "touchpad",      "misc5",       "misc6",
};
// Whole stick axes, and the negative halves, by key number.
constexpr int32_t kWholeAxes[4] = {16, 19, 22, 25};

GamepadMapping* g_list = nullptr;
// True from the moment loading starts, not when it ends; GamepadMapping_AddSources relies on that.
bool g_sourcesAdded = false;

bool EqualNoCase(const std::string& a, const char* b) { return UTF8_CompareNoCase(a.c_str(), b) == 0; }

// Empty parts are kept, so "a,,b" gives three and a trailing separator gives a last empty one.
// There is at least one part even for empty text.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Reads decimal digits at text[at]; false when there are none (or too many to be an index).
bool ReadNumber(const std::string& text, size_t& at, int32_t& out) {
    const size_t start = at;
    int64_t value = 0;
    // Nine digits at most keep the value below 1000000000, which fits an int32_t; a tenth digit
    // makes the final test fail.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - start < 9)
        value = value * 10 + (text[at++] - '0');
    out = static_cast<int32_t>(value);
    return at > start && (at == text.size() || !std::isdigit(static_cast<unsigned char>(text[at])));
}

// One binding: an optional sign, then aN with an optional '~', bN, or hN.M; nothing may follow.
bool ParseValue(const std::string& value, MappingEntry& entry) {
    size_t at = 0;
    entry.flags = 0;
    if (value[0] == '+') entry.flags = MAPPING_POSITIVE;
    if (value[0] == '-') entry.flags = MAPPING_NEGATIVE;
    if (entry.flags != 0) ++at;
    if (at >= value.size()) return false;
    const char kind = value[at++];
    // Type and index are built in a copy, so a binding that fails halfway, such as "h0.", leaves
    // those the entry had.
    MappingEntry parsed = entry;
    if (kind == 'a') {
        parsed.type = MAPPING_AXIS;
        if (!ReadNumber(value, at, parsed.index)) return false;
        if (at < value.size() && value[at] == '~') {
            parsed.flags |= MAPPING_INVERTED;
            ++at;
        }
    } else if (kind == 'b') {
        parsed.type = MAPPING_BUTTON;
        if (!ReadNumber(value, at, parsed.index)) return false;
    } else if (kind == 'h') {
        parsed.type = MAPPING_HAT;
        if (!ReadNumber(value, at, parsed.index) || at >= value.size() || value[at++] != '.' ||
            !ReadNumber(value, at, parsed.hatMask))
            return false;
    } else {
        return false;
    }
    // Leftover text rejects the whole binding, so "b3x" is not taken as button 3.
    if (at != value.size()) return false;
    entry = parsed;
    return true;
}

int32_t PlatformOf(const std::string& value) {
    if (EqualNoCase(value, "windows")) return MAPPING_PLATFORM_WINDOWS;
    if (EqualNoCase(value, "mac os x")) return MAPPING_PLATFORM_MACOS;
    if (EqualNoCase(value, "linux")) return MAPPING_PLATFORM_LINUX;
    if (EqualNoCase(value, "android")) return MAPPING_PLATFORM_ANDROID;
    // A name not listed above counts as Windows.
    return MAPPING_PLATFORM_WINDOWS;
}

int32_t KeyOf(const std::string& name) {
    for (int32_t k = 0; k < MAPPING_KEY_COUNT; ++k)
        if (EqualNoCase(name, kKeyNames[k])) return k;
    return -1;
}

}  // namespace

const char* GamepadMapping_KeyName(int32_t key) {
    return key >= 0 && key < MAPPING_KEY_COUNT ? kKeyNames[key] : "";
}

// The caller owns the result and passes it on to GamepadMapping_AddToList or a pad. Unknown keys
// are skipped silently and a bad binding is only logged, so one odd field doesn't cost the whole
// mapping. When a key comes twice, the later valid binding wins.
GamepadMapping* GamepadMapping_Parse(const char* text) {
    if (text == nullptr) return nullptr;
    const std::vector<std::string> fields = Split(text, ',');
    // A GUID and a name alone are not enough; at least one more field must follow.
    if (fields.size() < 3) return nullptr;
    auto* mapping = new GamepadMapping;
    mapping->guid = fields[0];
    mapping->name = fields[1];
    for (size_t i = 2; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        const size_t colon = field.find(':');
        if (colon == std::string::npos) break;  // a field without a key ends the mapping
        const std::string key = field.substr(0, colon), value = field.substr(colon + 1);
        if (EqualNoCase(key, "platform")) {
            mapping->platform = PlatformOf(value);
            continue;
        }
        if (value.empty()) continue;
        const int32_t k = KeyOf(key);
        if (k < 0) continue;
        if (!ParseValue(value, mapping->entries[k]))
            MainLogConsole.Output("Unable to parse gamepad mapping value - %s\n", value.c_str());
    }
    return mapping;
}

// Bindings come out in key order, whatever order the source had, and unbound keys are left out.
// The text ends in a comma, which gives an empty last field where GamepadMapping_Parse stops.
std::string GamepadMapping::ComposeString() const {
    std::string out = guid + "," + name + ",platform:";
    switch (platform) {
    case MAPPING_PLATFORM_MACOS: out += "Mac OS X"; break;
    case MAPPING_PLATFORM_ANDROID: out += "android"; break;
    case MAPPING_PLATFORM_LINUX: out += "linux"; break;
    default: out += "Windows"; break;
    }
    out += ",";
    for (int32_t k = 0; k < MAPPING_KEY_COUNT; ++k) {
        const MappingEntry& e = entries[k];
        if (e.type == MAPPING_NONE) continue;
        out += kKeyNames[k];
        out += ':';
        if (e.type == MAPPING_AXIS) out += "a" + std::to_string(e.index);
        else if (e.type == MAPPING_BUTTON) out += "b" + std::to_string(e.index);
        else out += "h" + std::to_string(e.index) + "." + std::to_string(e.hatMask);
        out += ',';
    }
    return out;
}

void GamepadMapping_AddToList(GamepadMapping* mapping) {
    // Null is accepted so that a failed parse can be passed straight in.
    if (mapping == nullptr) return;
    // The sources go below what the game adds: the game's own mappings are found first.
    GamepadMapping_AddSources();
    mapping->fromList = true;
    // Each mapping goes in front, so a later one hides an earlier one with the same GUID. The list
    // owns it from here until GamepadMapping_FreeAll.
    mapping->next = g_list;
    g_list = mapping;
}

int32_t GamepadMapping_AddFromText(const char* data, size_t size) {
    if (data == nullptr) return 0;
    int32_t added = 0;
    // The text ends at a NUL or at size, whichever is first, so the data needs no terminator.
    const std::string text(data, strnlen(data, size));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // Skips a whole run of line-end characters, which covers CR LF pairs and blank lines
        // alike.
        start = text.find_first_not_of("\r\n", end);
        if (start == std::string::npos) start = text.size();
        if (line.empty() || line[0] == '#') continue;
        if (GamepadMapping* mapping = GamepadMapping_Parse(line.c_str())) {
            GamepadMapping_AddToList(mapping);
            ++added;
        } else {
            MainLogConsole.Output("Unable to parse mapping string - %s\n", line.c_str());
        }
    }
    return added;
}

int32_t GamepadMapping_AddFromFile(const char* name) {
    std::string path;
    LoadSave_SavePath(path, name);
    // A file in the save area takes precedence over the bundled one of the same name.
    if (!LoadSave_FileExists(path.c_str())) LoadSave_BundlePath(path, name);
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    if (bytes == nullptr) return 0;
    const int32_t added = GamepadMapping_AddFromText(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    // The mappings hold their own copies of the text, so the buffer can go.
    MemoryManager::Free(bytes);
    return added;
}

// Gives 32 lower-case digits in byte order, the high half of each byte first: 0x5e becomes "5e".
std::string GamepadMapping_GUIDText(const uint8_t guid[16]) {
    static const char* kHex = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += kHex[guid[i] >> 4];
        text += kHex[guid[i] & 15];
    }
    return text;
}

GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16]) {
    GamepadMapping_AddSources();
    const std::string text = GamepadMapping_GUIDText(guid);
    for (GamepadMapping* m = g_list; m != nullptr; m = m->next)
        if (m->platform == MAPPING_PLATFORM_HOST && EqualNoCase(m->guid, text.c_str())) return m;
    return nullptr;
}

const GamepadMapping* GamepadMapping_First() {
    GamepadMapping_AddSources();
    return g_list;
}

void GamepadMapping_AddSources() {
    if (g_sourcesAdded) return;
    // Set before anything is loaded: adding a mapping calls back into this function, which would
    // otherwise never stop.
    g_sourcesAdded = true;
    // Later sources end up further forward, so the environment variable beats the file and the
    // file beats the built-in mappings.
    const std::string builtin = Host_Joystick()->BuiltinMappings();
    GamepadMapping_AddFromText(builtin.data(), builtin.size());
    GamepadMapping_AddFromFile("gamecontrollerdb.txt");
    if (char* config = Platform_GetEnv("SDL_GAMECONTROLLERCONFIG")) {
        GamepadMapping_AddToList(GamepadMapping_Parse(config));
        MemoryManager::Free(config);
    }
}

// Pads may still hold pointers into the list, so Gamepad_Shutdown deletes them first. The cleared
// flag makes the next lookup load the sources again.
void GamepadMapping_FreeAll() {
    while (g_list != nullptr) {
        GamepadMapping* next = g_list->next;
        delete g_list;
        g_list = next;
    }
    g_sourcesAdded = false;
}

// Finds the first usable binding for the key, brings its input to a fraction n of 0..1, and
// spreads n over the key's output range. Without a usable binding the result is 0.
float GamepadMapping_Value(const GamepadMapping& mapping, int32_t key, const float* axes, int32_t axisCount,
                           const float* buttons, int32_t buttonCount, const int32_t* hats, int32_t hatCount) {
    // A whole stick axis tries its own binding first, then its positive and negative halves, which
    // are the next two keys. Other keys have just the one try.
    int32_t tries[3] = {key, -1, -1};
    for (int32_t whole : kWholeAxes)
        if (key == whole) tries[1] = key + 1, tries[2] = key + 2;
    for (int32_t k : tries) {
        if (k < 0 || k >= MAPPING_KEY_COUNT) continue;
        const MappingEntry& e = mapping.entries[k];
        const bool whole = k == 16 || k == 19 || k == 22 || k == 25;
        const bool negativeHalf = k == 18 || k == 21 || k == 24 || k == 27;
        // A whole axis spans -1..1, a negative half -1..0, and a button or positive half 0..1.
        const float low = (whole || negativeHalf) ? -1.0f : 0.0f;
        const float high = negativeHalf ? 0.0f : 1.0f;
        float n = 0.0f;
        if (e.type == MAPPING_NONE) continue;
        if (e.type == MAPPING_AXIS) {
            // An index the device doesn't have is read as an axis at 0 rather than past the end of
            // the array.
            const float v = (e.index >= 0 && e.index < axisCount) ? axes[e.index] : 0.0f;
            // A signed binding gives way when the axis is on the other side, so the next try can
            // answer. With +leftx on +a0 and -leftx on -a0, a value of -0.3 is passed over by the
            // first; the second makes n 0.7, and -1 + 0.7 gives -0.3 back.
            if (e.flags & MAPPING_POSITIVE) {
                if (v < 0.0f) continue;
                n = v;
            } else if (e.flags & MAPPING_NEGATIVE) {
                if (v > 0.0f) continue;
                n = v + 1.0f;
            } else {
                // The full travel of the axis becomes 0..1: a trigger key reads 0 at -1, 0.5 at 0
                // and 1 at 1, while a whole stick axis gets its original value back.
                n = (v + 1.0f) / 2.0f;
            }
        } else if (e.type == MAPPING_BUTTON) {
            n = (e.index >= 0 && e.index < buttonCount) ? buttons[e.index] : 0.0f;
        } else if (e.type == MAPPING_HAT) {
            // One shared bit is enough, so a hat value of 3 satisfies both mask 1 and mask 2.
            n = (e.index >= 0 && e.index < hatCount && (hats[e.index] & e.hatMask) != 0) ? 1.0f : 0.0f;
        } else {
            MainLogConsole.Output("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n", e.type);
            continue;
        }
        return low + (high - low) * n;
    }
    return 0.0f;
}

namespace {
void Mark(const GamepadMapping& mapping, int32_t type, uint8_t* marks, int32_t length) {
    // Cleared on each call because GamepadMapping_UpdatePad uses one array for buttons and then
    // for axes.
    std::memset(marks, 0, static_cast<size_t>(length > 0 ? length : 0));
    for (const MappingEntry& e : mapping.entries)
        if (e.type == type && e.index >= 0 && e.index < length) marks[e.index] = 1;
}
}  // namespace

void GamepadMapping_MarkAxes(const GamepadMapping& mapping, uint8_t* marks, int32_t length) {
    Mark(mapping, MAPPING_AXIS, marks, length);
}

void GamepadMapping_MarkButtons(const GamepadMapping& mapping, uint8_t* marks, int32_t length) {
    Mark(mapping, MAPPING_BUTTON, marks, length);
}

void GamepadMapping_UpdatePad(CGamepad& pad, const GamepadMapping& mapping, const float* axes, int32_t axisCount,
                              const float* buttons, int32_t buttonCount, const int32_t* hats, int32_t hatCount) {
    // Bounds the arrays below: even if no raw input is bound, 256 of them still fit behind the
    // mapped ones. Raw buttons and axes past 256 are dropped.
    constexpr int32_t kMaxRaw = 256;
    axisCount = axisCount < kMaxRaw ? axisCount : kMaxRaw;
    buttonCount = buttonCount < kMaxRaw ? buttonCount : kMaxRaw;
    float outButtons[28 + kMaxRaw];
    float outAxes[4 + kMaxRaw];
    // Keys 0..15 keep their numbers, and keys from 28 on move down by 12 to fill 16..27, over the
    // gap left by the stick axes.
    for (int32_t k = 0; k < 16; ++k)
        outButtons[k] = GamepadMapping_Value(mapping, k, axes, axisCount, buttons, buttonCount, hats, hatCount);
    for (int32_t k = 28; k < MAPPING_KEY_COUNT; ++k)
        outButtons[k - 12] = GamepadMapping_Value(mapping, k, axes, axisCount, buttons, buttonCount, hats, hatCount);
    for (int32_t i = 0; i < 4; ++i)
        outAxes[i] = GamepadMapping_Value(mapping, kWholeAxes[i], axes, axisCount, buttons, buttonCount, hats, hatCount);
    uint8_t marks[kMaxRaw];
    // Mapped inputs take 28 buttons and 4 axes whether bound or not, so the layout is the same for
    // each mapped pad.
    int32_t nb = 28, na = 4;
    GamepadMapping_MarkButtons(mapping, marks, buttonCount);
    // Unbound raw buttons stay reachable from 28 up, in device order: with ten raw buttons and all
    // but 3 and 7 bound, 3 becomes 28, 7 becomes 29 and the pad has 30.
    for (int32_t i = 0; i < buttonCount; ++i)
        if (!marks[i]) outButtons[nb++] = buttons[i];
    GamepadMapping_MarkAxes(mapping, marks, axisCount);
    for (int32_t i = 0; i < axisCount; ++i)
        if (!marks[i]) outAxes[na++] = axes[i];
    // The counts depend only on mapping and device, so they hold from frame to frame and Resize
    // leaves the previous values alone. The pad's own hats are not touched; a device's hats arrive
    // only through the keys bound to them.
    pad.Resize(nb, na);
    pad.Update(outButtons, outAxes, nullptr);
}
