// gamepad_* built-ins: slots, descriptions, thresholds, button, axis and hat reads through the
// game-code constants, vibration, mappings and options.
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"

namespace {

// The pad of the first argument, or null when the slot is out of range.
CGamepad* Pad(int32_t argc, RValue* args, int32_t* slot = nullptr) {
    // The slot number is handed out as well because callers need it to map button and axis
    // constants, or to name the pad in a log message.
    const int32_t s = Arg_GetInt32(argc, args, 0);
    if (slot) *slot = s;
    return Gamepad_Get(s);
}

void F_IsSupported(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, Gamepad_IsSupported() ? 1 : 0);
}

void F_DeviceCount(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(&result, Gamepad_GetCount()); }

void F_IsConnected(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CGamepad* pad = Pad(argc, args);
    // A slot out of range and a slot with nothing connected both give 0, so game code cannot tell
    // them apart here.
    RValue_SetReal(&result, pad && pad->IsConnected() ? 1 : 0);
}

void F_GetDescription(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CGamepad* pad = Pad(argc, args);
    RValue_SetString(&result, pad ? pad->Description() : "");
}

void F_GetThreshold(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CGamepad* pad = Pad(argc, args);
    RValue_SetReal(&result, pad ? pad->m_threshold : 0);
}

void F_SetThreshold(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Set before any exit, and nothing later changes it: the result is 0 whether the threshold was
    // stored or not.
    RValue_SetReal(&result, 0);
    CGamepad* pad = Pad(argc, args);
    if (pad == nullptr) return;
    const float value = Arg_GetFloat(argc, args, 1);
    // Written as a negated range test so that NaN is refused too: it fails both comparisons,
    // whereas testing for below 0 or above 1 would let it through. Exactly 0 and 1 are accepted.
    if (!(value >= 0.0f && value <= 1.0f)) return ReportRuntimeError("Button threshold is outside the accepted range");
    pad->m_threshold = value;
}

void F_GetDeadZone(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CGamepad* pad = Pad(argc, args);
    RValue_SetReal(&result, pad ? pad->m_deadZone : 0);
}

void F_SetDeadZone(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0);
    CGamepad* pad = Pad(argc, args);
    if (pad == nullptr) return;
    const float value = Arg_GetFloat(argc, args, 1);
    // Same form as in F_SetThreshold, for the same reason; a refused value leaves the old dead
    // zone in place.
    if (!(value >= 0.0f && value <= 1.0f)) return ReportRuntimeError("Axis dead zone is outside the accepted range");
    pad->m_deadZone = value;
}

// The counting method is a template argument, so each count becomes a plain function with the
// signature Function_Add takes, and one body serves buttons, axes and hats. A slot out of range
// counts 0.
template <int32_t (CGamepad::*Count)() const>
void F_Count(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CGamepad* pad = Pad(argc, args);
    RValue_SetReal(&result, pad ? (pad->*Count)() : 0);
}

// One body for the down, pressed and released tests, which differ only in the method chosen at
// registration.
template <bool (CGamepad::*Test)(int32_t) const>
void F_ButtonTest(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Gamepad_WarnUnsupported();
    int32_t slot = 0;
    CGamepad* pad = Pad(argc, args, &slot);
    // The game-code constant is translated for this slot first, since the same constant may stand
    // for different button indexes on two pads. The && keeps both the mapping and the test from
    // running without a pad.
    RValue_SetReal(&result, pad && (pad->*Test)(Gamepad_MapButtonIndex(slot, Arg_GetInt32(argc, args, 1))) ? 1 : 0);
}

void F_ButtonValue(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Gamepad_WarnUnsupported();
    int32_t slot = 0;
    CGamepad* pad = Pad(argc, args, &slot);
    // Goes through the same button mapping as F_ButtonTest, so a check and a value read with one
    // constant look at the same button.
    RValue_SetReal(&result, pad ? pad->ButtonValue(Gamepad_MapButtonIndex(slot, Arg_GetInt32(argc, args, 1))) : 0);
}

void F_AxisValue(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Gamepad_WarnUnsupported();
    int32_t slot = 0;
    CGamepad* pad = Pad(argc, args, &slot);
    // Axes have a mapping of their own; a button constant must not be sent through it.
    RValue_SetReal(&result, pad ? pad->AxisValue(Gamepad_MapAxisIndex(slot, Arg_GetInt32(argc, args, 1))) : 0);
}

void F_HatValue(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Gamepad_WarnUnsupported();
    CGamepad* pad = Pad(argc, args);
    // The hat index is passed on as given, with no per-slot mapping.
    RValue_SetReal(&result, pad ? pad->HatValue(Arg_GetInt32(argc, args, 1)) : 0);
}

void F_SetVibration(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Gamepad_WarnUnsupported();
    // Stays 0 with or without a pad, so the result does not show whether the vibration was set.
    RValue_SetReal(&result, 0);
    CGamepad* pad = Pad(argc, args);
    if (pad) pad->SetVibration(Arg_GetFloat(argc, args, 1), Arg_GetFloat(argc, args, 2));
}

// No light bar on these pads: the colour is read and nothing more.
void F_SetColour(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Gamepad_WarnUnsupported();
    RValue_SetReal(&result, 0);
    if (Pad(argc, args)) Arg_GetInt32(argc, args, 1);
}

void F_GetGuid(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CGamepad* pad = Pad(argc, args);
    const char* guid = pad ? pad->GetGUID() : nullptr;
    // Three answers share one string: a fixed text for a slot out of range, "none" for a pad
    // without a GUID, otherwise the GUID. Game code has to compare the text to tell them apart.
    RValue_SetString(&result, pad == nullptr ? "device index out of range" : guid ? guid : "none");
}

void F_GetMapping(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CGamepad* pad = Pad(argc, args);
    // Held in a local string so that the pointer from c_str() is still valid when RValue_SetString
    // reads it.
    const std::string mapping = pad ? pad->GetMappingString() : std::string();
    RValue_SetString(&result, pad == nullptr ? "device index out of range" : mapping.empty() ? "no mapping" : mapping.c_str());
}

void F_RemoveMapping(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (CGamepad* pad = Pad(argc, args)) pad->RemoveMapping();
}

void F_TestMapping(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The slot comes first and the mapping text second, and the mapping goes to this one pad.
    // F_AddMappingFromString takes only the text and adds to the shared list.
    if (CGamepad* pad = Pad(argc, args)) pad->SetMappingFromString(Arg_GetString(argc, args, 1));
}

void F_AddMappingFromString(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const char* text = Arg_GetString(argc, args, 0);
    GamepadMapping* mapping = GamepadMapping_Parse(text);
    // A null from the parser means the text was not understood. It is logged, not raised as an
    // error, and the list stays as it was.
    if (mapping == nullptr) return MainLogConsole.Output("Unable to parse mapping string - %s\n", text);
    // From here the mapping belongs to the linked list that F_GetHardwareMappings walks, so it
    // must not be freed in this function.
    GamepadMapping_AddToList(mapping);
}

void F_AddMappingFromFile(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, GamepadMapping_AddFromFile(Arg_GetString(argc, args, 0)));
}

void F_GetHardwareMappings(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    std::string text;
    // Every mapping is followed by a newline, the last one too: A and B give A, newline, B,
    // newline. An empty list gives an empty string.
    for (const GamepadMapping* m = GamepadMapping_First(); m != nullptr; m = m->next) text += m->ComposeString() + "\n";
    RValue_SetString(&result, text.c_str());
}

void F_SetOption(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Gamepad_WarnUnsupported();
    RValue_SetReal(&result, 0);
    int32_t slot = 0;
    CGamepad* pad = Pad(argc, args, &slot);
    if (pad == nullptr) return;
    // Only a real string is taken as the name. Anything else becomes null, which is passed on to
    // SetOption and shown as an empty name in the log.
    const char* name = (argc > 1 && args[1].kind == VALUE_STRING) ? RValue_GetText(&args[1]) : nullptr;
    // The result is 1 only if a value was supplied and the pad accepted it; a missing value falls
    // through to the message below.
    if (argc > 2 && pad->SetOption(name, &args[2])) return RValue_SetReal(&result, 1);
    MainLogConsole.Output("Failed to set option '%s' for gamepad %d.\n", name ? name : "", slot);
}

void F_GetOption(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Gamepad_WarnUnsupported();
    RValue_Free(&result);
    // Undefined is the answer for a slot out of range and for an unknown option, so game code can
    // tell both from an option whose value is 0.
    RValue_SetUndefined(&result);
    int32_t slot = 0;
    CGamepad* pad = Pad(argc, args, &slot);
    if (pad == nullptr) return;
    const char* name = (argc > 1 && args[1].kind == VALUE_STRING) ? RValue_GetText(&args[1]) : nullptr;
    // The value is copied out, so the option stays with the pad and the result has its own.
    if (const GamepadOption* option = pad->FindOption(name)) return RValue_Copy(&result, &option->value);
    MainLogConsole.Output("Could not get option '%s' for gamepad %d.\n", name ? name : "", slot);
}

// Does nothing and leaves the result alone; it is registered so that game code calling
// gamepad_enumerate still finds the name.
void F_Enumerate(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

}  // namespace

void Function_Gamepad_Register() {
    Function_Add("gamepad_is_supported", F_IsSupported, 0);
    Function_Add("gamepad_get_device_count", F_DeviceCount, 0);
    Function_Add("gamepad_is_connected", F_IsConnected, 1);
    Function_Add("gamepad_get_description", F_GetDescription, 1);
    Function_Add("gamepad_get_button_threshold", F_GetThreshold, 1);
    Function_Add("gamepad_set_button_threshold", F_SetThreshold, 2);
    Function_Add("gamepad_get_axis_deadzone", F_GetDeadZone, 1);
    Function_Add("gamepad_set_axis_deadzone", F_SetDeadZone, 2);
    // Each template instance named here is a separate function, so a new count or button test
    // needs only another line with its method.
    Function_Add("gamepad_button_count", F_Count<&CGamepad::ButtonCount>, 1);
    Function_Add("gamepad_axis_count", F_Count<&CGamepad::AxisCount>, 1);
    Function_Add("gamepad_hat_count", F_Count<&CGamepad::HatCount>, 1);
    Function_Add("gamepad_button_check", F_ButtonTest<&CGamepad::ButtonDown>, 2);
    Function_Add("gamepad_button_check_pressed", F_ButtonTest<&CGamepad::ButtonPressed>, 2);
    Function_Add("gamepad_button_check_released", F_ButtonTest<&CGamepad::ButtonReleased>, 2);
    Function_Add("gamepad_button_value", F_ButtonValue, 2);
    Function_Add("gamepad_axis_value", F_AxisValue, 2);
    Function_Add("gamepad_hat_value", F_HatValue, 2);
    Function_Add("gamepad_set_vibration", F_SetVibration, 3);
    // Both spellings lead to the same handler, so a change there covers the two names.
    Function_Add("gamepad_set_color", F_SetColour, 2);
    Function_Add("gamepad_set_colour", F_SetColour, 2);
    Function_Add("gamepad_get_guid", F_GetGuid, 1);
    Function_Add("gamepad_get_mapping", F_GetMapping, 1);
    Function_Add("gamepad_remove_mapping", F_RemoveMapping, 1);
    Function_Add("gamepad_test_mapping", F_TestMapping, 2);
    Function_Add("gamepad_add_hardware_mapping_from_string", F_AddMappingFromString, 1);
    Function_Add("gamepad_add_hardware_mapping_from_file", F_AddMappingFromFile, 1);
    Function_Add("gamepad_get_hardware_mappings", F_GetHardwareMappings, 0);
    Function_Add("gamepad_set_option", F_SetOption, 3);
    Function_Add("gamepad_get_option", F_GetOption, 2);
    Function_Add("gamepad_enumerate", F_Enumerate, 0);
}
