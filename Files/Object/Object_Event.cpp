/*
 * Turns numeric event codes into readable text and holds the globals that describe the running
 * event. One function for each family of subtypes maps a code to a name, and two composers build
 * whole event names on top of them: Event_GetCurrentName from the globals, Event_GetName from its
 * arguments. Fixed names are literals, while numbered ones are formatted into static buffers, so a
 * caller frees nothing but must copy a text it wants to keep.
 */
#include "Files/Object/Object_Event.h"

#include <cstdio>

#include "Files/Object/Object_Class.h"

// Type 0 is also Create, so this value alone cannot tell whether an event is running.
int32_t Event_CurrentType = 0;
int32_t Event_CurrentNumber = 0;
int32_t Event_CurrentObject = -1;
// CurrentEventScope saves and restores the three values above but leaves this one alone.
int32_t Event_CurrentAction = 0;

namespace {
constexpr const char* kUnknown = "<unknown>";
// Each function formats into a buffer of its own. The composers below read these texts while they
// write theirs, and snprintf must not have its source and destination overlap.
char g_keyName[64];
char g_mouseName[512];
char g_otherName[512];
}  // namespace

// Single codes are settled by the switch; the contiguous ranges after it are computed from the
// code.
const char* Event_GetKeyName(int32_t key) {
    switch (key) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
    }
    // In these two ranges the key code equals the ASCII code of the digit or capital letter, so it
    // can be printed as a character: 48 gives "0-key" and 65 gives "A-key".
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
        std::snprintf(g_keyName, sizeof g_keyName, "%c-key", static_cast<char>(key));
    } else if (key >= 96 && key <= 105) {
        // 96 gives "Keypad-0" and 105 gives "Keypad-9".
        std::snprintf(g_keyName, sizeof g_keyName, "Keypad-%d", key - 96);
    } else if (key >= 112 && key <= 123) {
        // Subtracting 111 makes the numbering start at one: 112 gives "F1" and 123 gives "F12".
        std::snprintf(g_keyName, sizeof g_keyName, "F%d", key - 111);
    } else {
        return kUnknown;
    }
    return g_keyName;
}

const char* Event_GetMouseSubtypeName(int32_t subtype) {
    // The position in the table is the subtype itself, so the order must stay as it is and the
    // bound tested below must match the twelve entries.
    static constexpr const char* kFirst[] = {
        "Left Button",   "Right Button",   "Middle Button",  "No Button",       "Left Pressed",  "Right Pressed",
        "Middle Pressed", "Left Released", "Right Released", "Middle Released", "Mouse Enter",   "Mouse Leave"};
    static constexpr const char* kGlob[] = {
        "Glob Left Button",   "Glob Right Button",   "Glob Middle Button",
        "Glob Left Pressed",  "Glob Right Pressed",  "Glob Middle Pressed",
        "Glob Left Released", "Glob Right Released", "Glob Middle Released"};
    static constexpr const char* kDirections[] = {"Left", "Right", "Up", "Down"};
    if (subtype >= 0 && subtype <= 11) return kFirst[subtype];
    // The nine global names start at code 50: 54 reads entry 4, "Glob Right Pressed".
    if (subtype >= 50 && subtype <= 58) return kGlob[subtype - 50];
    if (subtype == 60) return "Mouse Wheel Up";
    if (subtype == 61) return "Mouse Wheel Down";
    // Two joysticks of four directions and eight buttons each, 15 codes apart.
    for (int joystick = 1; joystick <= 2; ++joystick) {
        // The first joystick has directions 16 to 19 and buttons 21 to 28, the second 31 to 34 and
        // 36 to 43.
        const int base = joystick == 1 ? 16 : 31;
        if (subtype >= base && subtype <= base + 3) {
            std::snprintf(g_mouseName, sizeof g_mouseName, "Joystick %d %s", joystick, kDirections[subtype - base]);
            return g_mouseName;
        }
        // The code base + 4 belongs to neither range and falls through to the unknown name.
        // Subtracting 4 numbers the buttons from one: for base 16, code 21 is button 1 and 28 is
        // button 8.
        if (subtype >= base + 5 && subtype <= base + 12) {
            std::snprintf(g_mouseName, sizeof g_mouseName, "Joystick %d Button %d", joystick, subtype - base - 4);
            return g_mouseName;
        }
    }
    return kUnknown;
}

const char* Event_GetOtherSubtypeName(int32_t subtype) {
    static constexpr const char* kFirst[] = {"Outside Room",  "Intersect Boundary", "Game Start",   "Game End",
                                             "Room Start",    "Room End",           "No More Lives", "Animation End",
                                             "End Of Path",   "No More Health"};
    // The bound keeps the index inside the ten entries; a negative subtype matches no test and
    // ends as unknown.
    if (subtype >= 0 && subtype <= 9) return kFirst[subtype];
    if (subtype == 30) return "Close Button";
    if (subtype == 58) return "Animation Update";
    // The numbered families count from zero: 10 gives "User Defined 0" and 25 gives "User Defined
    // 15". The ranges do not overlap, so the order of the tests is free.
    if (subtype >= 10 && subtype <= 25) {
        std::snprintf(g_otherName, sizeof g_otherName, "User Defined %d", subtype - 10);
    } else if (subtype >= 40 && subtype <= 47) {
        std::snprintf(g_otherName, sizeof g_otherName, "Outside View %d", subtype - 40);
    } else if (subtype >= 50 && subtype <= 57) {
        std::snprintf(g_otherName, sizeof g_otherName, "Boundary View %d", subtype - 50);
    } else {
        return kUnknown;
    }
    return g_otherName;
}

// The codes have gaps, such as 64, 65 and 76 to 79, which give the unknown name. Every result is a
// literal, so later calls cannot change it.
const char* Event_GetAsyncSubtypeName(int32_t subtype) {
    switch (subtype) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 66: return "IAP";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    case 80: return "Audio Playback Ended";
    default: return kUnknown;
    }
}

// A normal step gets an empty prefix, which leaves the plain word "Step" in Event_GetName.
const char* Event_GetStepPrefix(int32_t subtype) {
    switch (subtype) {
    case kEventStep_Begin: return "Begin";
    case kEventStep_End: return "End";
    default: return "";
    }
}

namespace {
// Two buffers let a caller hold a result of Event_GetCurrentName and one of Event_GetName
// together.
char g_currentName[512];
char g_eventName[512];

const char* OtherOrAsyncName(int32_t subtype) {
    return subtype >= 60 ? Event_GetAsyncSubtypeName(subtype) : Event_GetOtherSubtypeName(subtype);
}
}  // namespace

// Describes whatever the globals hold at the time of the call, so during a nested event it names
// the inner one, and the outer one again once CurrentEventScope has restored the values.
const char* Event_GetCurrentName() {
    const int32_t subtype = Event_CurrentNumber;
    char* out = g_currentName;
    const size_t n = sizeof g_currentName;
    switch (Event_CurrentType) {
    case kEventType_Create: return "Create Event";
    case kEventType_Destroy: return "Destroy Event";
    case kEventType_Alarm: std::snprintf(out, n, "Alarm Event for alarm %d", subtype); break;
    case kEventType_Step: std::snprintf(out, n, " Step Event%d", subtype); break;
    case kEventType_Collision: std::snprintf(out, n, " Step Event%s", Object_GetName(subtype)); break;
    // The key name is inserted with its own brackets: key 32 gives "Keyboard Event for <Space>
    // Key".
    case kEventType_Keyboard: std::snprintf(out, n, "%s%s%s", "Keyboard Event for ", Event_GetKeyName(subtype), " Key"); break;
    case kEventType_Mouse: std::snprintf(out, n, "%s%s", "Mouse Event for ", Event_GetMouseSubtypeName(subtype)); break;
    case kEventType_Other:
        // Both families share one event type and are told apart by number alone: 62 gives "Async
        // Event: HTTP", 2 gives "Other Event: Game Start".
        if (subtype > 59)
            std::snprintf(out, n, "Async Event: %s", Event_GetAsyncSubtypeName(subtype));
        else
            std::snprintf(out, n, "%s%s", "Other Event: ", Event_GetOtherSubtypeName(subtype));
        break;
    case kEventType_Draw: return "Draw Event";
    case kEventType_KeyPress: std::snprintf(out, n, "%s%s%s", "Key Press Event for ", Event_GetKeyName(subtype), " Key"); break;
    case kEventType_KeyRelease:
        std::snprintf(out, n, "%s%s%s", "Key Release Event for ", Event_GetKeyName(subtype), " Key");
        break;
    case kEventType_PreCreate: return "PreCreate Event";
    default: return "<Unknown Event>";
    }
    return out;
}

// Works from its arguments only, so it can name an event that is not running.
const char* Event_GetName(int32_t type, int32_t subtype) {
    char* out = g_eventName;
    const size_t n = sizeof g_eventName;
    switch (type) {
    case kEventType_Create: return "Create";
    case kEventType_Destroy: return "Destroy";
    case kEventType_Alarm: std::snprintf(out, n, "Alarm %d", subtype); break;
    case kEventType_Step: std::snprintf(out, n, "%s%s", Event_GetStepPrefix(subtype), "Step"); break;
    // The subtype of a collision is the index of the other object, whose name stands for the
    // event.
    case kEventType_Collision: return Object_GetName(subtype);
    // This case and the next two may return the subtype function's own buffer, so a later direct
    // call of that function also changes the text.
    case kEventType_Keyboard: return Event_GetKeyName(subtype);
    case kEventType_Mouse: return Event_GetMouseSubtypeName(subtype);
    case kEventType_Other: return OtherOrAsyncName(subtype);
    case kEventType_Draw: return "Draw";
    // The prefix separates a press from a release and from the held key, which is the bare name:
    // key 13 gives "press <Enter>".
    case kEventType_KeyPress: std::snprintf(out, n, "%s%s", "press ", Event_GetKeyName(subtype)); break;
    case kEventType_KeyRelease: std::snprintf(out, n, "%s%s", "release ", Event_GetKeyName(subtype)); break;
    case kEventType_PreCreate: return "PreCreate";
    default: return "<Unknown Event>";
    }
    return out;
}
