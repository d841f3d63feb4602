/*
 * Reads controllers and joysticks through SDL2 and hands out their state by device id. SDL starts
 * at the first call that needs it; Devices then opens a handle for each device it lists and closes
 * the handles of devices that have gone. ReadPad, ReadRaw and SetRumble only look up these
 * handles, so they find nothing until Devices has run. Pads that SDL can map are kept in one
 * table, other devices in a second one. The free functions at the end choose between an installed
 * implementation and a single SDL object made on demand.
 */
#include "Host/Joystick/Host_Joystick.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "Platform/Platform_Report.h"

namespace {

class SdlJoystick final : public HostJoystick {
public:
    ~SdlJoystick() override { Stop(); }

    bool Available() override { return Start(); }

    // Compares the ordered list of instance ids with that of the previous call. SDL gives a device
    // a new id each time it is attached, so swapping one pad for another shows up though the count
    // stays the same. The first call answers true when anything is attached, because the
    // remembered list starts empty.
    bool DevicesChanged() override {
        if (!Start()) return false;
        // Updating the controllers also looks for devices attached or detached.
        SDL_GameControllerUpdate();
        std::vector<int64_t> ids;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) ids.push_back(SDL_JoystickGetDeviceInstanceID(i));
        const bool changed = ids != m_lastIds;
        m_lastIds = std::move(ids);
        return changed;
    }

    // A device that cannot be opened is left out of the list, and the next call tries it again.
    std::vector<HostJoystickDevice> Devices() override {
        std::vector<HostJoystickDevice> out;
        if (!Start()) return out;
        // Only the keys matter: they are the ids whose handles CloseMissing keeps.
        std::map<int64_t, bool> seen;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            HostJoystickDevice d;
            d.id = SDL_JoystickGetDeviceInstanceID(i);
            d.standard = SDL_IsGameController(i) == SDL_TRUE;
            const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(i);
            std::memcpy(d.guid, guid.data, 16);
            // The name's checksum in bytes 2 and 3 is not part of a database GUID.
            d.guid[2] = d.guid[3] = 0;
            const char* name = SDL_JoystickNameForIndex(i);
            d.name = name ? name : "";
            d.type = TypeOf(SDL_JoystickGetDeviceType(i));
            if (!Open(i, d)) continue;
            seen[d.id] = true;
            out.push_back(std::move(d));
        }
        CloseMissing(seen);
        return out;
    }

    // The values are those of SDL's latest update, which DevicesChanged asks for and this method
    // does not. On false, *out keeps its old contents.
    bool ReadPad(int64_t id, HostPadState* out) override {
        auto it = m_pads.find(id);
        if (it == m_pads.end() || !SDL_GameControllerGetAttached(it->second)) return false;
        SDL_GameController* c = it->second;
        // The index is the bit number in HostPadState::buttons: A stands at index 12, so it sets 1
        // << 12 = 0x1000. The two INVALID entries keep bits 10 and 11 clear and put the face
        // buttons on 12 to 15.
        static const SDL_GameControllerButton kOrder[16] = {
            SDL_CONTROLLER_BUTTON_DPAD_UP,       SDL_CONTROLLER_BUTTON_DPAD_DOWN,     SDL_CONTROLLER_BUTTON_DPAD_LEFT,
            SDL_CONTROLLER_BUTTON_DPAD_RIGHT,    SDL_CONTROLLER_BUTTON_START,         SDL_CONTROLLER_BUTTON_BACK,
            SDL_CONTROLLER_BUTTON_LEFTSTICK,     SDL_CONTROLLER_BUTTON_RIGHTSTICK,    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
            SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_INVALID,       SDL_CONTROLLER_BUTTON_INVALID,
            SDL_CONTROLLER_BUTTON_A,             SDL_CONTROLLER_BUTTON_B,             SDL_CONTROLLER_BUTTON_X,
            SDL_CONTROLLER_BUTTON_Y,
        };
        HostPadState s;
        for (int b = 0; b < 16; ++b)
            if (kOrder[b] != SDL_CONTROLLER_BUTTON_INVALID && SDL_GameControllerGetButton(c, kOrder[b]))
                s.buttons = static_cast<uint16_t>(s.buttons | (1u << b));
        s.leftTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        s.rightTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        // This system reports down as positive; the standard layout has up positive.
        s.leftX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        s.leftY = Flip(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
        s.rightX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
        s.rightY = Flip(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
        *out = s;
        return true;
    }

    bool ReadRaw(int64_t id, HostRawState* out) override {
        auto it = m_sticks.find(id);
        if (it == m_sticks.end() || !SDL_JoystickGetAttached(it->second)) return false;
        SDL_Joystick* j = it->second;
        // SDL reports a negative count on error; max turns that into an empty list before the cast
        // to an unsigned size.
        out->axes.resize(static_cast<size_t>(std::max(0, SDL_JoystickNumAxes(j))));
        // An axis runs from -32768 to 32767, so the lowest value divides to slightly below -1 and
        // the clamp brings it back.
        for (size_t a = 0; a < out->axes.size(); ++a)
            out->axes[a] = std::clamp(SDL_JoystickGetAxis(j, static_cast<int>(a)) / 32767.0f, -1.0f, 1.0f);
        out->buttons.resize(static_cast<size_t>(std::max(0, SDL_JoystickNumButtons(j))));
        for (size_t b = 0; b < out->buttons.size(); ++b) out->buttons[b] = SDL_JoystickGetButton(j, static_cast<int>(b));
        out->hats.resize(static_cast<size_t>(std::max(0, SDL_JoystickNumHats(j))));
        // The system's hat bits are already up 1, right 2, down 4, left 8.
        for (size_t h = 0; h < out->hats.size(); ++h) out->hats[h] = SDL_JoystickGetHat(j, static_cast<int>(h));
        return true;
    }

    void SetRumble(int64_t id, uint16_t left, uint16_t right) override {
        auto it = m_pads.find(id);
        if (it == m_pads.end()) return;
        // A new id starts with the entry {0, 0}, so a first request for no rumble sends nothing.
        auto& sent = m_rumble[id];
        if (sent.first == left && sent.second == right) return;
        sent = {left, right};
        // The longest duration the system takes; the next change replaces it.
        SDL_GameControllerRumble(it->second, left, right, 0xFFFFFFFFu);
    }

    std::string BuiltinMappings() override {
        std::string text;
        if (!Start()) return text;
        for (int i = 0; i < SDL_GameControllerNumMappings(); ++i) {
            char* line = SDL_GameControllerMappingForIndex(i);
            if (line == nullptr) continue;
            text += line;
            // A line that names no platform gets one, so each line of the result carries the
            // field.
            if (std::strstr(line, "platform:") == nullptr) text += ",platform:Linux";
            text += '\n';
            // SDL allocates each mapping string for the caller, who has to release it with
            // SDL_free.
            SDL_free(line);
        }
        return text;
    }

    // Closes the handles while the controller subsystem still runs, then leaves it. Clearing both
    // flags lets the next Start try again, even after a failure. A second call finds nothing left
    // to release.
    void Stop() {
        for (auto& [id, c] : m_pads) SDL_GameControllerClose(c);
        for (auto& [id, j] : m_sticks) SDL_JoystickClose(j);
        m_pads.clear();
        m_sticks.clear();
        m_rumble.clear();
        m_lastIds.clear();
        if (m_started) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        m_started = m_failed = false;
    }

private:
    // A failure is remembered, so SDL is tried and the message logged once rather than at each
    // poll, until Stop clears it. SDL counts the starts of a subsystem; m_started pairs one start
    // with the one quit in Stop.
    bool Start() {
        if (m_started) return true;
        if (m_failed) return false;
        // Pads keep working while the window is in the background; input goes to the game as
        // long as it runs.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
            Platform_Log("Unable to start the game controller support: %s\n", SDL_GetError());
            m_failed = true;
            return false;
        }
        m_started = true;
        return true;
    }

    // Makes sure the device has a handle in the table for its kind. The index holds only for the
    // current enumeration, while the id is the lasting key. An existing handle is kept, because
    // SDL counts opens and a second one would need a second close.
    bool Open(int index, const HostJoystickDevice& d) {
        if (d.standard) {
            if (m_pads.count(d.id)) return true;
            SDL_GameController* c = SDL_GameControllerOpen(index);
            if (c != nullptr) m_pads[d.id] = c;
            return c != nullptr;
        }
        if (m_sticks.count(d.id)) return true;
        SDL_Joystick* j = SDL_JoystickOpen(index);
        if (j != nullptr) m_sticks[d.id] = j;
        return j != nullptr;
    }

    // Erasing from a map invalidates the erased iterator, so each loop moves on either by ++it or
    // by what erase returns. The rumble entry goes with its pad.
    void CloseMissing(const std::map<int64_t, bool>& seen) {
        for (auto it = m_pads.begin(); it != m_pads.end();) {
            if (seen.count(it->first)) {
                ++it;
                continue;
            }
            SDL_GameControllerClose(it->second);
            m_rumble.erase(it->first);
            it = m_pads.erase(it);
        }
        for (auto it = m_sticks.begin(); it != m_sticks.end();) {
            if (seen.count(it->first)) {
                ++it;
                continue;
            }
            SDL_JoystickClose(it->second);
            it = m_sticks.erase(it);
        }
    }

    // Scales 0..32767 to 0..255, rounding down: 16384 gives 127. The product is computed as int,
    // since 32767 * 255 does not fit in 16 bits.
    static uint8_t Trigger(int16_t v) { return static_cast<uint8_t>(std::clamp(v, int16_t{0}, int16_t{32767}) * 255 / 32767); }
    // -32768 has no positive counterpart in 16 bits, so it becomes 32767.
    static int16_t Flip(int16_t v) { return static_cast<int16_t>(v == -32768 ? 32767 : -v); }

    static HostPadType TypeOf(SDL_JoystickType type) {
        switch (type) {
        case SDL_JOYSTICK_TYPE_GAMECONTROLLER: return HostPadType::Gamepad;
        case SDL_JOYSTICK_TYPE_WHEEL: return HostPadType::Wheel;
        case SDL_JOYSTICK_TYPE_ARCADE_STICK: return HostPadType::ArcadeStick;
        case SDL_JOYSTICK_TYPE_FLIGHT_STICK: return HostPadType::FlightStick;
        case SDL_JOYSTICK_TYPE_DANCE_PAD: return HostPadType::DancePad;
        case SDL_JOYSTICK_TYPE_GUITAR: return HostPadType::Guitar;
        case SDL_JOYSTICK_TYPE_DRUM_KIT: return HostPadType::DrumKit;
        case SDL_JOYSTICK_TYPE_ARCADE_PAD: return HostPadType::ArcadePad;
        default: return HostPadType::Unknown;
        }
    }

    bool m_started = false;
    bool m_failed = false;
    // Open handles by instance id, owned here until CloseMissing or Stop closes them.
    std::map<int64_t, SDL_GameController*> m_pads;
    std::map<int64_t, SDL_Joystick*> m_sticks;
    // Strengths last passed to SDL for each pad, left then right.
    std::map<int64_t, std::pair<uint16_t, uint16_t>> m_rumble;
    std::vector<int64_t> m_lastIds;
};

SdlJoystick* g_sdl = nullptr;
// Not owned: Shutdown deletes g_sdl only.
HostJoystick* g_installed = nullptr;

}  // namespace

HostJoystick* Host_Joystick() {
    if (g_installed != nullptr) return g_installed;
    if (g_sdl == nullptr) g_sdl = new SdlJoystick;
    return g_sdl;
}

void Host_Joystick_Install(HostJoystick* joystick) { g_installed = joystick; }

// Deleting the SDL object runs its Stop, and a later Host_Joystick call makes a new one.
void Host_Joystick_Shutdown() {
    delete g_sdl;
    g_sdl = nullptr;
}
