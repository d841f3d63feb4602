/*
 * Holds the input state of each pad and answers questions about it through index words. The back
 * end sizes a pad with Resize and feeds it with Update, which keeps the last frame's values beside
 * the new ones; presses and releases come from comparing the two. Game-code constants first pass
 * through Gamepad_MapButtonIndex or Gamepad_MapAxisIndex, whose results the value methods take.
 * Connection changes go out through SetConnected, which finds the pad's number in the slot table,
 * so a pad should be in its slot before it is connected.
 */
#include "Files/IO/Gamepad_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/UTF8.h"
#include "Files/IO/Gamepad_Mapping.h"

namespace {

std::vector<CGamepad*> g_slots;

// Both vectors share one length, so only the first is tested. An unchanged count must leave the
// values alone: pads are resized on each poll, and zeroing them would lose the previous frame that
// presses are judged by.
template <class T>
void ResizeZeroed(std::vector<T>& a, std::vector<T>& b, int32_t count) {
    if (count < 0) count = 0;
    if (static_cast<int32_t>(a.size()) == count) return;
    a.assign(static_cast<size_t>(count), T{});
    b.assign(static_cast<size_t>(count), T{});
}

// XInput button numbers of the sixteen standard constants 0x8001..0x8010.
constexpr int32_t kStandardButtons[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};

}  // namespace

CGamepad::CGamepad(int32_t buttons, int32_t axes) { Resize(buttons, axes, 0); }

CGamepad::~CGamepad() {
    DropOwnMapping();
    for (GamepadOption& o : m_options) RValue_Free(&o.value);
}

void CGamepad::Resize(int32_t buttons, int32_t axes, int32_t hats) {
    ResizeZeroed(m_buttons, m_previousButtons, buttons);
    ResizeZeroed(m_axes, m_previousAxes, axes);
    if (hats >= 0) ResizeZeroed(m_hats, m_previousHats, hats);
}

// Both frames are zeroed, so a button held when the pad went away does not show up as released.
// Option names stay, but their values become undefined; threshold, dead zone and vibration are
// untouched.
void CGamepad::ClearValues() {
    for (auto* v : {&m_buttons, &m_previousButtons, &m_axes, &m_previousAxes}) std::fill(v->begin(), v->end(), 0.0f);
    std::fill(m_hats.begin(), m_hats.end(), 0);
    std::fill(m_previousHats.begin(), m_previousHats.end(), 0);
    for (GamepadOption& o : m_options) {
        RValue_Free(&o.value);
        RValue_SetUndefined(&o.value);
    }
}

void CGamepad::SetConnected(bool connected) {
    const bool changed = connected != m_connected;
    m_connected = connected;
    // Posted between storing the state and clearing the values: a listener sees the new state and,
    // for a lost pad, still the last input. A pad outside the table is reported as slot -1.
    if (changed) Gamepad_PostConnectionEvent(Gamepad_FindSlot(this), connected);
    if (!connected) ClearValues();
}

void CGamepad::SetDescription(const char* text) {
    if (text == nullptr || m_description == text) return;
    // Text is cut after 511 bytes.
    m_description.assign(text, strnlen(text, GAMEPAD_DESCRIPTION_MAX - 1));
}

// The flag bits are stripped to get the axis number: 0x3001 is the negative half of axis 1. With a
// dead zone of 0.2 a value of -0.6 then gives 0.6, while -0.1 or any positive value gives 0.
// Unlike AxisValue, the result is not rescaled past the dead zone.
float CGamepad::AxisButtonValue(int32_t index, const std::vector<float>& values) const {
    const int32_t axis = index & ~(GAMEPAD_INDEX_OTHER_KIND | GAMEPAD_INDEX_NEGATIVE | GAMEPAD_INDEX_IGNORED);
    if (axis < 0 || axis >= static_cast<int32_t>(values.size())) return 0.0f;
    const float v = values[static_cast<size_t>(axis)];
    if (index & GAMEPAD_INDEX_NEGATIVE) return v < -m_deadZone ? std::fabs(v) : 0.0f;
    return v > m_deadZone ? v : 0.0f;
}

float CGamepad::ButtonValue(int32_t index) const {
    if (index < 0) return 0.0f;
    if (index & GAMEPAD_INDEX_OTHER_KIND) return AxisButtonValue(index, m_axes);
    return index < static_cast<int32_t>(m_buttons.size()) ? m_buttons[static_cast<size_t>(index)] : 0.0f;
}

// The value arrays are parameters so that one test serves the current and the previous frame. Both
// are judged by today's threshold and dead zone, so changing those does not by itself make a
// steady value look pressed or released.
bool CGamepad::ButtonAbove(int32_t index, const std::vector<float>& buttons, const std::vector<float>& axes) const {
    if (index < 0) return false;
    if (index & GAMEPAD_INDEX_OTHER_KIND) return AxisButtonValue(index, axes) >= m_threshold;
    return index < static_cast<int32_t>(buttons.size()) && buttons[static_cast<size_t>(index)] >= m_threshold;
}

bool CGamepad::ButtonDown(int32_t index) const { return ButtonAbove(index, m_buttons, m_axes); }

bool CGamepad::ButtonPressed(int32_t index) const {
    return index >= 0 && ButtonAbove(index, m_buttons, m_axes) && !ButtonAbove(index, m_previousButtons, m_previousAxes);
}

bool CGamepad::ButtonReleased(int32_t index) const {
    return index >= 0 && !ButtonAbove(index, m_buttons, m_axes) && ButtonAbove(index, m_previousButtons, m_previousAxes);
}

float CGamepad::AxisValue(int32_t index) const {
    if (index < 0) return 0.0f;
    // A button read as an axis gives its plain value; neither dead zone nor inversion applies.
    if (index & GAMEPAD_INDEX_OTHER_KIND) {
        const int32_t button = index & ~GAMEPAD_INDEX_OTHER_KIND;
        return button < static_cast<int32_t>(m_buttons.size()) ? m_buttons[static_cast<size_t>(button)] : 0.0f;
    }
    float sign = 1.0f;
    if (index & GAMEPAD_INDEX_INVERT) {
        sign = -1.0f;
        index &= ~GAMEPAD_INDEX_INVERT;
    }
    if (index >= static_cast<int32_t>(m_axes.size())) return 0.0f;
    const float v = m_axes[static_cast<size_t>(index)];
    const float d = m_deadZone;
    // Written as a negated test so that a NaN dead zone, like zero or a negative one, leaves the
    // value as it is.
    if (!(d > 0.0f)) return v * sign;
    if (std::fabs(v) < d) return 0.0f;
    // A dead zone of 1 would make the division below divide by zero, so whatever reaches it counts
    // as full deflection.
    if (d >= 1.0f) return v >= 0.0f ? sign : -sign;
    // Stretches what lies beyond the dead zone back to 0..1, so the axis starts from 0 at the edge
    // instead of jumping: with a dead zone of 0.2, 0.6 becomes 0.4 / 0.8 = 0.5 and -0.6 becomes
    // -0.5.
    const float scaled = (std::fabs(v) - d) / (1.0f - d);
    return (v < 0.0f ? -scaled : scaled) * sign;
}

int32_t CGamepad::HatValue(int32_t index) const {
    return (index >= 0 && index < static_cast<int32_t>(m_hats.size())) ? m_hats[static_cast<size_t>(index)] : 0;
}

// Each array given must hold at least as many values as the pad does, so Resize belongs before
// this. A second call in one frame would overwrite the previous values and lose presses.
void CGamepad::Update(const float* buttons, const float* axes, const int32_t* hats) {
    m_previousButtons = m_buttons;
    m_previousAxes = m_axes;
    m_previousHats = m_hats;
    if (buttons) std::copy(buttons, buttons + m_buttons.size(), m_buttons.begin());
    if (axes) std::copy(axes, axes + m_axes.size(), m_axes.begin());
    if (hats) std::copy(hats, hats + m_hats.size(), m_hats.begin());
}

// Only stores the strengths; a standard pad's are sent at its next poll by UpdateStandard.
void CGamepad::SetVibration(float left, float right) {
    m_vibrationLeft = std::clamp(left, 0.0f, 1.0f);
    m_vibrationRight = std::clamp(right, 0.0f, 1.0f);
}

void CGamepad::DropOwnMapping() {
    if (m_ownsMapping) delete m_mapping;
    m_mapping = nullptr;
    m_ownsMapping = false;
}

void CGamepad::SetMappingForGUID(const uint8_t guid[16]) {
    DropOwnMapping();
    m_guid = GamepadMapping_GUIDText(guid);
    // This mapping belongs to the list, so m_ownsMapping stays false as DropOwnMapping left it,
    // and the pad must not use it after GamepadMapping_FreeAll.
    m_mapping = GamepadMapping_FindByGUID(guid);
    if (m_mapping == nullptr) {
        // Database lines often leave the device's version out.
        uint8_t unversioned[16];
        std::memcpy(unversioned, guid, 16);
        unversioned[12] = unversioned[13] = 0;
        m_mapping = GamepadMapping_FindByGUID(unversioned);
    }
    if (m_mapping == nullptr) MainLogConsole.Output("No gamepad mapping found for GUID %s\n", m_guid.c_str());
}

void CGamepad::RemoveMapping() { DropOwnMapping(); }

void CGamepad::SetMappingFromString(const char* text) {
    DropOwnMapping();
    m_mapping = GamepadMapping_Parse(text);
    // A parsed mapping is in no list, so the pad has to delete it. Text that doesn't parse leaves
    // the pad without a mapping, and the old one is already gone.
    m_ownsMapping = m_mapping != nullptr;
}

std::string CGamepad::GetMappingString() const { return m_mapping ? m_mapping->ComposeString() : std::string(); }

GamepadOption* CGamepad::FindOption(const char* name) {
    if (name == nullptr) return nullptr;
    for (GamepadOption& o : m_options)
        if (UTF8_CompareNoCase(o.name.c_str(), name) == 0) return &o;
    return nullptr;
}

bool CGamepad::SetOption(const char* name, const RValue* value) {
    GamepadOption* option = FindOption(name);
    if (option == nullptr) return false;
    RValue_Free(&option->value);
    RValue_Copy(&option->value, value);
    option->changed = true;
    return true;
}

// ---- Slots

void Gamepad_SetCount(int32_t count) {
    MainLogConsole.Output("Attempting to set gamepadcount to %d\n", count);
    if (count < 0) count = 0;
    // Shrinking drops pointers without deleting the pads, so the caller deletes them first. New
    // slots are null.
    if (count != static_cast<int32_t>(g_slots.size())) g_slots.resize(static_cast<size_t>(count), nullptr);
}

int32_t Gamepad_GetCount() { return static_cast<int32_t>(g_slots.size()); }

CGamepad* Gamepad_Get(int32_t slot) {
    return (slot >= 0 && slot < Gamepad_GetCount()) ? g_slots[static_cast<size_t>(slot)] : nullptr;
}

void Gamepad_SetSlot(int32_t slot, CGamepad* pad) {
    if (slot >= 0 && slot < Gamepad_GetCount()) g_slots[static_cast<size_t>(slot)] = pad;
}

int32_t Gamepad_FindSlot(const CGamepad* pad) {
    for (size_t i = 0; i < g_slots.size(); ++i)
        if (g_slots[i] == pad) return static_cast<int32_t>(i);
    return -1;
}

int32_t Gamepad_MapButtonIndex(int32_t slot, int32_t c) {
    if (c < 0x8000) return c;
    // For a standard slot 0x8007 gives 10, where UpdateStandard puts the left trigger; a constant
    // outside the sixteen gives button 0.
    if (slot >= 0 && slot < GAMEPAD_STANDARD_SLOTS) return (c >= 0x8001 && c <= 0x8010) ? kStandardButtons[c - 0x8001] : 0;
    if (c >= 0x8001 && c <= 0x8010) return c - 0x8001;
    // These twelve constants become 16..27, where GamepadMapping_UpdatePad puts keys 28..39.
    // Others come back unchanged: 0x8015 is past a pad's buttons and reads as 0.
    if (c >= 0x801F && c <= 0x802A) return c - 0x801F + 16;
    return c;
}

// Results can be 0x8000 or more themselves, so a constant must be mapped only once: 0x8012 on a
// standard slot gives 0x8001, axis 1 inverted, which a second pass would turn into axis 0.
int32_t Gamepad_MapAxisIndex(int32_t slot, int32_t c) {
    if (c < 0x8000) return c;
    if (slot >= 0 && slot < GAMEPAD_STANDARD_SLOTS) {
        // Standard pads report up as positive; the inversion makes down positive as elsewhere.
        switch (c) {
        case 0x8011: return 0;
        case 0x8012: return 1 | GAMEPAD_INDEX_INVERT;
        case 0x8013: return 2;
        case 0x8014: return 3 | GAMEPAD_INDEX_INVERT;
        default: return 0;
        }
    }
    return (c >= 0x8011 && c <= 0x8014) ? c - 0x8011 : c;
}

// For example 0x000C gives 2. Bits from 16 up are ignored, and an empty mask gives 0 just as bit 0
// does.
int32_t Gamepad_LowestBit(uint32_t mask) {
    for (int32_t b = 0; b < 16; ++b)
        if (mask & (1u << b)) return b;
    return 0;
}

void Gamepad_DisconnectAll() {
    for (CGamepad* pad : g_slots) {
        if (pad == nullptr) continue;
        // The devices stay assigned: other pads connect again at their next successful read,
        // standard pads at the next discovery.
        pad->SetConnected(false);
        pad->ClearValues();
    }
}

void Gamepad_PostDiscoveredForConnected() {
    for (size_t i = 0; i < g_slots.size(); ++i)
        if (g_slots[i] != nullptr && g_slots[i]->IsConnected()) Gamepad_PostConnectionEvent(static_cast<int32_t>(i), true);
}
