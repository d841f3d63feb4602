// The two back ends of the gamepad slots over Host/Joystick: standard pads (the system maps them
// onto the XInput layout) in slots 0..3, and every other device in slots 4..11 through the
// mapping database, or in its raw layout without a mapping.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_Main.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Host/Joystick/Host_Joystick.h"

namespace {

// Null until set. Gamepad_PostConnectionEvent calls it synchronously, so it runs in the middle of
// discovery or polling.
GamepadConnectionListener g_connectionListener = nullptr;
GamepadSettings g_settings;

struct OtherDevice {
    int64_t id;
    std::string name;
    CGamepad* pad;  // null when all eight pads were taken
};

bool g_initialised = false;
bool g_supported = false;
bool g_warned = false;
bool g_otherDevices = false;               // slots 4..11 exist
// An entry outlives a failed read: after Gamepad_Init only DiscoverStandard puts -1 back, so a
// device that is still listed keeps its slot.
int64_t g_standardDevice[GAMEPAD_STANDARD_SLOTS];  // device id per standard slot, -1 none
// The slot table is what Gamepad_Shutdown deletes the pads through; this list and the free stack
// hold the same pointers without owning them.
std::vector<CGamepad*> g_otherPads;        // the eight pads, in the order made
std::vector<CGamepad*> g_freePads;         // back() is the top of the stack
std::vector<OtherDevice> g_others;

// While this is false DiscoverStandard and PollStandard return at once, so slots 0..3 exist but
// are neither connected nor read.
bool StandardPollingOn() { return (GameData_Loaded().header.featureMask & 4) != 0; }

const char* TypeDescription(HostPadType type) {
    switch (type) {
    case HostPadType::Gamepad: return "XInput STANDARD GAMEPAD";
    case HostPadType::Wheel: return "XInput WHEEL";
    case HostPadType::ArcadeStick: return "XInput ARCADE STICK";
    case HostPadType::FlightStick: return "XInput FLIGHT STICK";
    case HostPadType::DancePad: return "XInput DANCE PAD";
    case HostPadType::Guitar: return "XInput GUITAR";
    case HostPadType::DrumKit: return "XInput DRUM KIT";
    case HostPadType::ArcadePad: return "XInput ARCADE PAD";
    default: return "XInput device";
    }
}

void UpdateStandard(int32_t slot, CGamepad& pad, const HostPadState& s) {
    float buttons[16];
    // Button n is bit n, the numbering that kStandardButtons indexes. Entries 10 and 11 are then
    // overwritten with the analogue triggers: 128 of 255 gives about 0.502 and counts as down at
    // the default threshold of 0.5, while 127 gives about 0.498 and does not.
    for (int b = 0; b < 16; ++b) buttons[b] = (s.buttons >> b) & 1 ? 1.0f : 0.0f;
    buttons[10] = s.leftTrigger / 255.0f;
    buttons[11] = s.rightTrigger / 255.0f;
    const int16_t raw[4] = {s.leftX, s.leftY, s.rightX, s.rightY};
    float axes[4];
    // Adding 32768 moves the signed range to 0..65535, so both ends land on their limits: -32768
    // gives -1 and 32767 gives 1. A raw 0 is not the exact middle and gives about 0.000015.
    for (int a = 0; a < 4; ++a) axes[a] = static_cast<float>(((raw[a] + 32768.0) / 65535.0 - 0.5) * 2.0);
    // Update copies as many values as the pad holds, so these arrays must match the 16 buttons and
    // 4 axes that Gamepad_Init gives a standard pad.
    pad.Update(buttons, axes, nullptr);
    // Held in 0 to 1 by the pad, but a NaN that game code set stays NaN there.
    Host_Joystick()->SetRumble(g_standardDevice[slot], Real_ToIntSaturated<uint16_t>(pad.VibrationLeft() * 65535.0f),
                               Real_ToIntSaturated<uint16_t>(pad.VibrationRight() * 65535.0f));
}

// The device id stays in g_standardDevice, so the next discovery can connect the same slot again.
// The description is emptied first, so a listener called from SetConnected already finds it empty.
void DisconnectStandard(int32_t slot) {
    CGamepad* pad = Gamepad_Get(slot);
    if (pad == nullptr) return;
    pad->SetDescription("");
    pad->SetConnected(false);
}

// Standard slots follow the standard devices attached: a slot keeps its device while it stays,
// a new device takes the lowest free slot.
void DiscoverStandard(const std::vector<HostJoystickDevice>& devices) {
    if (!g_supported || !StandardPollingOn()) return;
    // Slots of departed devices are released before new devices are placed, so a slot freed here
    // can be taken again in the same call.
    for (int32_t slot = 0; slot < GAMEPAD_STANDARD_SLOTS; ++slot) {
        const bool present = std::any_of(devices.begin(), devices.end(), [&](const HostJoystickDevice& d) {
            return d.standard && d.id == g_standardDevice[slot];
        });
        if (!present) g_standardDevice[slot] = -1;
    }
    for (const HostJoystickDevice& d : devices) {
        if (!d.standard || std::find(g_standardDevice, g_standardDevice + GAMEPAD_STANDARD_SLOTS, d.id) !=
                               g_standardDevice + GAMEPAD_STANDARD_SLOTS)
            continue;
        // With four standard devices placed, a fifth gets no slot. It is considered again on the
        // next device change, since the loop walks the whole list.
        int64_t* free = std::find(g_standardDevice, g_standardDevice + GAMEPAD_STANDARD_SLOTS, int64_t{-1});
        if (free != g_standardDevice + GAMEPAD_STANDARD_SLOTS) *free = d.id;
    }
    for (int32_t slot = 0; slot < GAMEPAD_STANDARD_SLOTS; ++slot) {
        CGamepad* pad = Gamepad_Get(slot);
        HostPadState state;
        if (pad == nullptr) continue;
        // A listed device that can't be read leaves its pad disconnected but keeps the slot
        // reserved through its id.
        if (g_standardDevice[slot] < 0 || !Host_Joystick()->ReadPad(g_standardDevice[slot], &state)) {
            DisconnectStandard(slot);
            continue;
        }
        if (pad->IsConnected()) continue;
        pad->SetConnected(true);
        for (const HostJoystickDevice& d : devices)
            if (d.id == g_standardDevice[slot]) pad->SetDescription(TypeDescription(d.type));
    }
}

// The pad is not connected here: the first successful read in PollOthers does that, when mapping,
// description and values are all in place. The record is kept even without a pad, so
// EnumerateOthers knows the device and doesn't attach it twice.
void AttachOther(const HostJoystickDevice& d) {
    OtherDevice record{d.id, d.name, nullptr};
    if (!g_freePads.empty()) {
        record.pad = g_freePads.back();
        g_freePads.pop_back();
        record.pad->SetMappingForGUID(d.guid);
        const GamepadMapping* mapping = record.pad->GetMapping();
        record.pad->SetDescription(mapping ? mapping->name.c_str() : d.name.c_str());
    }
    g_others.push_back(record);
}

// The pad goes on top of the stack, so the next device takes the slot freed last: with devices in
// slots 4 and 5, losing the one in 4 gives the next arrival slot 4.
void DetachOther(const OtherDevice& record) {
    if (record.pad == nullptr) return;
    record.pad->SetConnected(false);
    record.pad->SetDescription("");
    g_freePads.push_back(record.pad);
}

void EnumerateOthers(const std::vector<HostJoystickDevice>& devices) {
    if (!g_otherDevices) return;
    for (auto it = g_others.begin(); it != g_others.end();) {
        const bool present = std::any_of(devices.begin(), devices.end(), [&](const HostJoystickDevice& d) {
            return !d.standard && d.id == it->id;
        });
        if (present) {
            ++it;
            continue;
        }
        // The pad has to be returned before the erase, which destroys the record pointing to it.
        DetachOther(*it);
        it = g_others.erase(it);
    }
    for (const HostJoystickDevice& d : devices) {
        if (d.standard) continue;
        const bool known = std::any_of(g_others.begin(), g_others.end(), [&](const OtherDevice& o) { return o.id == d.id; });
        if (!known) AttachOther(d);
    }
}

void PollOthers() {
    static HostRawState raw;
    static std::vector<float> buttons;
    static std::vector<int32_t> hats;
    for (OtherDevice& o : g_others) {
        // A failed read disconnects the pad but keeps the record, so a later read that succeeds
        // connects it again. The record itself goes only in EnumerateOthers or at shutdown.
        if (!Host_Joystick()->ReadRaw(o.id, &raw)) {
            if (o.pad != nullptr) o.pad->SetConnected(false);
            MainLogConsole.Output("Lost device -> %s - %08x\n", o.name.c_str(), 0x8007001Eu);
            continue;
        }
        if (o.pad == nullptr) continue;
        buttons.assign(raw.buttons.begin(), raw.buttons.end());
        hats.assign(raw.hats.begin(), raw.hats.end());
        const int32_t nb = static_cast<int32_t>(buttons.size()), na = static_cast<int32_t>(raw.axes.size());
        const int32_t nh = static_cast<int32_t>(hats.size());
        if (const GamepadMapping* mapping = o.pad->GetMapping()) {
            GamepadMapping_UpdatePad(*o.pad, *mapping, raw.axes.data(), na, buttons.data(), nb, hats.data(), nh);
        } else {
            // Resize comes first because Update copies as many values as the pad's arrays hold,
            // which must be the device's own counts here.
            o.pad->Resize(nb, na, nh);
            o.pad->Update(buttons.data(), raw.axes.data(), hats.data());
        }
        // Set after the values, so a listener told of a discovered pad can already read its input.
        o.pad->SetConnected(true);
    }
}

void PollStandard() {
    // While the window is inactive the standard pads keep their last values and no rumble value is
    // sent; PollOthers has no such test.
    if (!g_supported || !StandardPollingOn() || !IO_IsWindowActive()) return;
    for (int32_t slot = 0; slot < GAMEPAD_STANDARD_SLOTS; ++slot) {
        CGamepad* pad = Gamepad_Get(slot);
        if (pad == nullptr || !pad->IsConnected()) continue;
        HostPadState state;
        if (!Host_Joystick()->ReadPad(g_standardDevice[slot], &state)) {
            DisconnectStandard(slot);
            continue;
        }
        UpdateStandard(slot, *pad, state);
    }
}

void OnDevicesChanged() {
    const std::vector<HostJoystickDevice> devices = Host_Joystick()->Devices();
    DiscoverStandard(devices);
    EnumerateOthers(devices);
}

}  // namespace

void Gamepad_SetConnectionListener(GamepadConnectionListener listener) { g_connectionListener = listener; }

// Gamepad_Init reads the settings once, so this must come before it; a later change waits for
// Gamepad_Shutdown and a new Gamepad_Init.
void Gamepad_Configure(const GamepadSettings& settings) { g_settings = settings; }

void Gamepad_Init() {
    // A later game of the same run sees the pads that stayed plugged in.
    if (g_initialised) return Gamepad_PostDiscoveredForConnected();
    g_initialised = true;
    g_supported = Host_Joystick()->Available();
    g_otherDevices = g_settings.otherDevices;
    const int32_t others = g_otherDevices ? GAMEPAD_OTHER_SLOTS : 0;
    // The table must have its size before the pads go in, because Gamepad_SetSlot ignores a slot
    // outside it.
    Gamepad_SetCount(GAMEPAD_STANDARD_SLOTS + others);
    for (int32_t slot = 0; slot < GAMEPAD_STANDARD_SLOTS; ++slot) {
        Gamepad_SetSlot(slot, new CGamepad(16, 4));
        g_standardDevice[slot] = -1;
    }
    for (int32_t i = 0; i < others; ++i) {
        g_otherPads.push_back(new CGamepad(128, 40));
        Gamepad_SetSlot(GAMEPAD_STANDARD_SLOTS + i, g_otherPads.back());
    }
    // The first pad handed out is the first made.
    g_freePads.assign(g_otherPads.rbegin(), g_otherPads.rend());
    // Without host support the slots are still filled, so Gamepad_Get returns disconnected pads
    // rather than null.
    if (!g_supported) return;
    Host_Joystick()->DevicesChanged();
    OnDevicesChanged();
}

void Gamepad_Update() {
    if (!g_initialised || !g_supported) return;
    // Changes come first, so a device attached in this call is also read in it and one that has
    // left is not.
    if (Host_Joystick()->DevicesChanged()) OnDevicesChanged();
    if (g_otherDevices) PollOthers();
    PollStandard();
}

void Gamepad_DevicesChanged() {
    if (g_initialised && g_supported) OnDevicesChanged();
}

void Gamepad_Shutdown() {
    // The pads are deleted without being disconnected, so no "gamepad lost" is posted. They go
    // before GamepadMapping_FreeAll because they may point into its list.
    for (int32_t slot = 0; slot < Gamepad_GetCount(); ++slot) delete Gamepad_Get(slot);
    Gamepad_SetCount(0);
    g_otherPads.clear();
    g_freePads.clear();
    g_others.clear();
    GamepadMapping_FreeAll();
    g_initialised = false;
    g_warned = false;
}

bool Gamepad_IsSupported() { return g_supported; }

void Gamepad_WarnUnsupported() {
    // Needs Gamepad_Init to have run, since g_supported is false until then.
    if (g_supported || g_warned) return;
    g_warned = true;
    MainLogConsole.Output("!!!!! %s not found. Gamepad support disabled\n", "SDL game controller support");
}

void Gamepad_PostConnectionEvent(int32_t slot, bool connected) {
    if (g_connectionListener != nullptr) g_connectionListener(slot, connected);
    const int32_t map = CreateDsMap(2, "event_type", 0.0, connected ? "gamepad discovered" : "gamepad lost", "pad_index",
                                    static_cast<double>(slot), nullptr);
    PostAsyncEvent(map, 75);
}
