/*
 * Performs joystick directions and buttons as subtypes of the Mouse event, for the first two
 * joysticks the host lists. Joystick_Reset sets whether the feature is off and forgets the earlier
 * decision; the first Joystick_Poll after it checks whether some object has such an event, and
 * later polls reuse the answer. While enabled, each poll reads the raw state and performs an event
 * for every direction and button that is active, so a held one repeats with each poll.
 */
#include "Files/IO/IO_LegacyJoystick.h"

#include <cstdint>
#include <vector>

#include "Files/IO/IO_Keyboard.h"
#include "Files/Object/Object_Lists.h"
#include "Host/Joystick/Host_Joystick.h"

namespace {

constexpr int32_t kMouseEvent = 6;
// Positions on the classic 0..65535 scale below and above which a direction counts.
constexpr double kLow = 20000, kHigh = 44000;

// enabled means something only once decided is true.
struct LegacyJoysticks {
    bool disabled = false;
    bool decided = false;
    bool enabled = false;
};
LegacyJoysticks g_legacy;

// The subtypes of joystick n (0 or 1): left, right, up, down, then buttons 1..8.
int32_t DirectionBase(int32_t n) { return n == 0 ? 16 : 31; }
// Joystick 0 uses 16 to 19 and 21 to 28, joystick 1 uses 31 to 34 and 36 to 43.
int32_t ButtonBase(int32_t n) { return n == 0 ? 21 : 36; }

bool AnyObjectUsesJoysticks() {
    for (int32_t n = 0; n < 2; ++n) {
        for (int32_t s = 0; s < 4; ++s)
            if (Object_EventListCount(kMouseEvent, DirectionBase(n) + s) > 0) return true;
        for (int32_t b = 0; b < 8; ++b)
            if (Object_EventListCount(kMouseEvent, ButtonBase(n) + b) > 0) return true;
    }
    return false;
}

// An axis of -1..1 on the classic scale.
double Position(const std::vector<float>& axes, size_t i) {
    // A missing axis reads as centred, 32767.5 on the scale, and so triggers no direction.
    const double v = i < axes.size() ? axes[i] : 0.0;
    // Maps -1 to 0 and 1 to 65535; the limits thus lie at about -0.39 and 0.34.
    return (v + 1.0) * 32767.5;
}

void PerformJoystick(int32_t n, const HostRawState& s) {
    const double x = Position(s.axes, 0), y = Position(s.axes, 1);
    const int32_t base = DirectionBase(n);
    // The axes are tested separately, so a diagonal performs two events.
    if (x < kLow) Event_PerformMouse(base);
    if (x > kHigh) Event_PerformMouse(base + 1);
    if (y < kLow) Event_PerformMouse(base + 2);
    if (y > kHigh) Event_PerformMouse(base + 3);
    for (size_t b = 0; b < 8 && b < s.buttons.size(); ++b)
        if (s.buttons[b] != 0) Event_PerformMouse(ButtonBase(n) + static_cast<int32_t>(b));
}

}  // namespace

void Joystick_Reset(bool disabled) { g_legacy = LegacyJoysticks{disabled, false, false}; }

void Joystick_Poll() {
    if (g_legacy.disabled) return;
    if (!g_legacy.decided) {
        // Set before the scan's answer is used, so the object lists are searched once per reset.
        g_legacy.decided = true;
        g_legacy.enabled = AnyObjectUsesJoysticks();
    }
    if (!g_legacy.enabled) return;
    HostJoystick* host = Host_Joystick();
    if (host == nullptr || !host->Available()) return;
    const std::vector<HostJoystickDevice> devices = host->Devices();
    for (int32_t n = 0; n < 2 && static_cast<size_t>(n) < devices.size(); ++n) {
        HostRawState state;
        // A device that cannot be read is skipped for this poll, and the other still gets its
        // turn.
        if (host->ReadRaw(devices[static_cast<size_t>(n)].id, &state)) PerformJoystick(n, state);
    }
}
