// Game controllers and joysticks: the devices attached, the state of standard pads in the
// XInput layout, the raw axes, buttons and hats of other devices, and rumble. One SDL2
// implementation; tests install a fake of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The kinds of pad the system can tell apart.
enum class HostPadType : int32_t {
    Unknown = 0,
    Gamepad,
    Wheel,
    ArcadeStick,
    FlightStick,
    DancePad,
    Guitar,
    DrumKit,
    ArcadePad,
};

struct HostJoystickDevice {
    int64_t id = 0;               // stays the same while the device is attached
    bool standard = false;        // a pad the system maps itself onto the standard layout
    uint8_t guid[16] = {};        // product identity as the mapping database spells it
    std::string name;
    HostPadType type = HostPadType::Unknown;
};

// A standard pad in the XInput layout: button bits 0..15 (dpad up, down, left, right, start,
// back, left stick, right stick, left shoulder, right shoulder, 10 and 11 unused, a, b, x, y),
// triggers 0..255 and sticks -32768..32767 with up positive.
struct HostPadState {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0, rightTrigger = 0;
    int16_t leftX = 0, leftY = 0, rightX = 0, rightY = 0;
};

// Raw state of any device: axes -1..1, buttons 0 or 1, hats as bits 1 up, 2 right, 4 down, 8 left.
struct HostRawState {
    std::vector<float> axes;
    std::vector<uint8_t> buttons;
    std::vector<uint8_t> hats;
};

class HostJoystick {
public:
    virtual ~HostJoystick() = default;
    // Whether the controller support could be started.
    virtual bool Available() = 0;
    // True when devices were attached or detached since the last call.
    virtual bool DevicesChanged() = 0;
    virtual std::vector<HostJoystickDevice> Devices() = 0;
    // False when the device no longer answers.
    virtual bool ReadPad(int64_t id, HostPadState* out) = 0;
    virtual bool ReadRaw(int64_t id, HostRawState* out) = 0;
    // Motor strengths 0..65535; sent only when they change.
    virtual void SetRumble(int64_t id, uint16_t left, uint16_t right) = 0;
    // Mapping lines the system knows, in the controller database's text format, one per line.
    virtual std::string BuiltinMappings() = 0;
};

// The implementation in use: the SDL one unless a test installed its own (null restores it).
HostJoystick* Host_Joystick();
void Host_Joystick_Install(HostJoystick* joystick);
// Stops the SDL controller support (end of the program).
void Host_Joystick_Shutdown();
