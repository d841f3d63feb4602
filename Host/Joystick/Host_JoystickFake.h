// A joystick host that tests drive: devices come and go and their states are set by hand.
// Installed with Host_Joystick_Install.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Host/Joystick/Host_Joystick.h"

// Answers each call from public members that a test fills in directly or through Attach and
// Detach. Reads are gated by the device list: a stored state is visible only while its id is
// attached.
class FakeJoystick final : public HostJoystick {
public:
    bool Available() override { return available; }
    // Reports a change once: reading the flag clears it, however many devices came or went in
    // between.
    bool DevicesChanged() override {
        const bool was = changed;
        changed = false;
        return was;
    }
    std::vector<HostJoystickDevice> Devices() override { return devices; }
    bool ReadPad(int64_t id, HostPadState* out) override {
        if (!Attached(id) || !pads.count(id)) return false;
        *out = pads[id];
        return true;
    }
    // Attach makes no raw entry, so a test has to fill raw[id] before this answers true.
    bool ReadRaw(int64_t id, HostRawState* out) override {
        if (!Attached(id) || !raw.count(id)) return false;
        *out = raw[id];
        return true;
    }
    // Keeps the latest request for an id, attached or not, so a test can check what was asked for.
    void SetRumble(int64_t id, uint16_t left, uint16_t right) override { rumble[id] = {left, right}; }
    std::string BuiltinMappings() override { return builtin; }

    // A standard pad (id) or another device; announced as a device change.
    void Attach(int64_t id, bool standard, const std::string& name = "pad", const uint8_t* guid = nullptr) {
        HostJoystickDevice d;
        d.id = id;
        d.standard = standard;
        d.name = name;
        d.type = standard ? HostPadType::Gamepad : HostPadType::Unknown;
        if (guid) std::copy(guid, guid + 16, d.guid);
        devices.push_back(d);
        if (standard) pads[id] = HostPadState{};
        changed = true;
    }
    // Removes only the list entry. States and rumble stay in their maps for a test to inspect,
    // though the read methods now answer false.
    void Detach(int64_t id) {
        for (auto it = devices.begin(); it != devices.end(); ++it)
            if (it->id == id) {
                devices.erase(it);
                break;
            }
        changed = true;
    }
    bool Attached(int64_t id) const {
        for (const HostJoystickDevice& d : devices)
            if (d.id == id) return true;
        return false;
    }

    bool available = true;
    bool changed = false;
    std::vector<HostJoystickDevice> devices;
    std::map<int64_t, HostPadState> pads;
    std::map<int64_t, HostRawState> raw;
    std::map<int64_t, std::pair<uint16_t, uint16_t>> rumble;
    std::string builtin;
};
