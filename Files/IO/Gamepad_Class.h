// Gamepads as the rest of the runner sees them: numbered slots, each holding a CGamepad with its
// button, axis and hat values of this and the previous frame, the threshold and dead zone that
// turn analogue values into button states, vibration, a description and a mapping. Slots 0..3
// are standard pads; 4..11 exist unless "-nodirectinput" and take any other device. Main thread
// only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/Values/RValue.h"

struct GamepadMapping;

constexpr int32_t GAMEPAD_STANDARD_SLOTS = 4;
constexpr int32_t GAMEPAD_OTHER_SLOTS = 8;
constexpr int32_t GAMEPAD_DESCRIPTION_MAX = 512;

// Bits of the button and axis index words.
enum : int32_t {
    GAMEPAD_INDEX_OTHER_KIND = 0x1000,  // a button read from an axis, or an axis from a button
    GAMEPAD_INDEX_NEGATIVE = 0x2000,    // with 0x1000 in a button read: the axis's negative half
    GAMEPAD_INDEX_IGNORED = 0x4000,
    GAMEPAD_INDEX_INVERT = 0x8000,      // an axis read comes back negated
};

struct GamepadOption {
    std::string name;
    RValue value;
    bool changed = false;
};

class CGamepad {
public:
    CGamepad(int32_t buttons, int32_t axes);
    ~CGamepad();
    CGamepad(const CGamepad&) = delete;
    CGamepad& operator=(const CGamepad&) = delete;

    // Counts that change reallocate their arrays (zeroed); -1 hats keeps the hat count.
    void Resize(int32_t buttons, int32_t axes, int32_t hats = -1);
    void ClearValues();
    // A change posts "gamepad discovered" or "gamepad lost"; a pad that goes away is zeroed.
    void SetConnected(bool connected);
    bool IsConnected() const { return m_connected; }
    void SetDescription(const char* text);
    const char* Description() const { return m_description.c_str(); }

    int32_t ButtonCount() const { return m_connected ? static_cast<int32_t>(m_buttons.size()) : 0; }
    int32_t AxisCount() const { return m_connected ? static_cast<int32_t>(m_axes.size()) : 0; }
    int32_t HatCount() const { return m_connected ? static_cast<int32_t>(m_hats.size()) : 0; }

    float ButtonValue(int32_t index) const;
    bool ButtonDown(int32_t index) const;
    bool ButtonPressed(int32_t index) const;
    bool ButtonReleased(int32_t index) const;
    // The half of an axis (index with its kind bits) read as a button from the given values.
    float AxisButtonValue(int32_t index, const std::vector<float>& values) const;
    float AxisValue(int32_t index) const;
    int32_t HatValue(int32_t index) const;
    // The previous values take the current ones, which take the given ones (null: unchanged).
    void Update(const float* buttons, const float* axes, const int32_t* hats);
    void SetVibration(float left, float right);
    float VibrationLeft() const { return m_vibrationLeft; }
    float VibrationRight() const { return m_vibrationRight; }

    float m_threshold = 0.5f;
    float m_deadZone = 0.0f;

    // ---- Mapping: the pad borrows mappings of the list and owns the ones set from a string.
    // Looks the mapping up for the device's GUID: exactly, then with the device version cleared.
    void SetMappingForGUID(const uint8_t guid[16]);
    const GamepadMapping* GetMapping() const { return m_mapping; }
    const char* GetGUID() const { return m_guid.empty() ? nullptr : m_guid.c_str(); }
    void SetGUID(const char* text) { m_guid = text ? text : ""; }
    void RemoveMapping();
    void SetMappingFromString(const char* text);
    // The mapping's composed text; empty without a mapping.
    std::string GetMappingString() const;

    // ---- Named options (the runner defines none).
    GamepadOption* FindOption(const char* name);
    bool SetOption(const char* name, const RValue* value);

private:
    bool ButtonAbove(int32_t index, const std::vector<float>& buttons, const std::vector<float>& axes) const;
    void DropOwnMapping();

    bool m_connected = false;
    std::vector<float> m_buttons, m_previousButtons;
    std::vector<float> m_axes, m_previousAxes;
    std::vector<int32_t> m_hats, m_previousHats;
    float m_vibrationLeft = 0.0f, m_vibrationRight = 0.0f;
    std::string m_description;
    std::string m_guid;
    const GamepadMapping* m_mapping = nullptr;
    bool m_ownsMapping = false;
    std::vector<GamepadOption> m_options;
};

// ---- Slots
void Gamepad_SetCount(int32_t count);
int32_t Gamepad_GetCount();
CGamepad* Gamepad_Get(int32_t slot);
void Gamepad_SetSlot(int32_t slot, CGamepad* pad);
int32_t Gamepad_FindSlot(const CGamepad* pad);
// Game-code constants (0x8001 ...) to index words of the slot's layout.
int32_t Gamepad_MapButtonIndex(int32_t slot, int32_t constant);
int32_t Gamepad_MapAxisIndex(int32_t slot, int32_t constant);
int32_t Gamepad_LowestBit(uint32_t mask);
// Every connected pad is lost (one event each) and every pad zeroed.
void Gamepad_DisconnectAll();
// "gamepad discovered" for every connected slot: the game sees the pads plugged in before it.
void Gamepad_PostDiscoveredForConnected();
// Where connection changes go: the asynchronous system event of the slot.
void Gamepad_PostConnectionEvent(int32_t slot, bool connected);
// Tests watch connection changes through a listener, called before the event is posted (null:
// none).
using GamepadConnectionListener = void (*)(int32_t slot, bool connected);
void Gamepad_SetConnectionListener(GamepadConnectionListener listener);

// ---- The back ends over Host/Joystick (Gamepad_Backend.cpp)
// What start-up hands the back ends: whether devices other than standard pads get slots 4..11
// ("-nodirectinput" takes them away).
struct GamepadSettings {
    bool otherDevices = true;
};
void Gamepad_Configure(const GamepadSettings& settings);
// Makes the slots and attaches the devices present (at game load; again only after shutdown).
void Gamepad_Init();
// Once per frame from IO_Update: device changes, then the other devices, then standard pads.
void Gamepad_Update();
// The window's device-change message: standard slots are discovered again and other devices
// re-enumerated.
void Gamepad_DevicesChanged();
// Deletes every slot and the mapping list.
void Gamepad_Shutdown();
// Whether controller support could be started.
bool Gamepad_IsSupported();
// Logs once per run that controller support is missing.
void Gamepad_WarnUnsupported();
// Registers the gamepad built-ins and reads the mapping sources.
void Function_Gamepad_Register();
