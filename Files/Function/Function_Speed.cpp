// Alarms of the calling instance, the game's speed, and the queries of the extension packages
// the game declares.
#include "Files/Function/Function_Speed.h"

#include <cstring>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Support/Base/Support_Time.h"

namespace {

// The instance whose alarms a call reaches; a struct's method has none.
CInstance* AlarmOwner(CInstance* self) {
    auto* object = reinterpret_cast<CManagedObject*>(self);
    return object != nullptr && object->kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

FUNCTION_BUILTIN(F_AlarmSet) {
    const int32_t index = Arg_GetInt32(argc, args, 0);
    const int32_t value = Arg_GetInt32(argc, args, 1);
    CInstance* owner = AlarmOwner(self);
    if (owner == nullptr || static_cast<uint32_t>(index) >= INSTANCE_ALARM_COUNT) return;
    owner->alarm[index] = value;
}

FUNCTION_BUILTIN(F_AlarmGet) {
    const int32_t index = Arg_GetInt32(argc, args, 0);
    CInstance* owner = AlarmOwner(self);
    const bool inside = owner != nullptr && static_cast<uint32_t>(index) < INSTANCE_ALARM_COUNT;
    Result_SetReal(result, inside ? owner->alarm[index] : -1);
}

FUNCTION_BUILTIN(F_GameSetSpeed) {
    const double speed = Arg_GetReal(argc, args, 0);
    const int32_t type = Arg_GetInt32(argc, args, 1);
    if (speed < 0) {
        ReportRuntimeError("game_set_speed() - game time can't run backwards");
        return;
    }
    double target;
    if (speed == 0)
        target = 0;
    else if (type == 0)
        target = speed;
    else if (type == 1)
        target = 1000000.0 / speed;
    else
        return;
    FrameTimer_SetTargetFPS(target);
    FrameTimer_Reset();
}

FUNCTION_BUILTIN(F_GameGetSpeed) {
    const int32_t type = Arg_GetInt32(argc, args, 0);
    if (!(FrameTimer_GetTargetFPS() > 0)) {
        Result_SetReal(result, 0);
        return;
    }
    const double fps = FrameTimer_GetFPS();
    Result_SetReal(result, type == 0 ? fps : 1000000.0 / fps);
}

// The package an argument names, or -1; false when the argument count is wrong (reported).
bool Package(int32_t argc, RValue* args, int32_t wanted, const char* message, int32_t* package) {
    if (argc != wanted) {
        ReportRuntimeError("%s", message);
        return false;
    }
    *package = Extension_FindByName(Arg_GetString(argc, args, 0));
    return true;
}

const ExtensionPackage* PackageAt(int32_t index) {
    return Extension_Package(index);
}

FUNCTION_BUILTIN(F_ExtensionExists) {
    int32_t package;
    if (!Package(argc, args, 1, "extension_exists() - requires one argument to be passed in", &package)) return;
    Result_SetReal(result, package >= 0 ? 1 : 0);
}

FUNCTION_BUILTIN(F_ExtensionGetVersion) {
    int32_t package;
    if (!Package(argc, args, 1, "extension_get_version() - requires one argument to be passed in", &package)) return;
    if (const ExtensionPackage* p = PackageAt(package)) Result_SetString(result, p->version);
}

FUNCTION_BUILTIN(F_ExtensionGetOptionValue) {
    int32_t package;
    if (!Package(argc, args, 2, "extension_get_option_value() - requires two arguments to be passed in", &package))
        return;
    if (package >= 0) Extension_GetOptionValue(package, Arg_GetString(argc, args, 1), &result);
}

FUNCTION_BUILTIN(F_ExtensionGetOptions) {
    int32_t package;
    if (!Package(argc, args, 1, "extension_get_options() - requires one argument to be passed in", &package)) return;
    const ExtensionPackage* p = PackageAt(package);
    if (p == nullptr) return;
    CManagedObject* options = Struct_NewPlain();
    Result_SetObject(result, options);
    for (int32_t i = 0; p->options != nullptr && i < p->optionCount; ++i) {
        RValue value;
        RValue_SetUndefined(&value);
        Extension_GetOptionValue(package, p->options[i].name, &value);
        Struct_SetValue(options, p->options[i].name, &value, 0);
        RValue_Free(&value);
    }
}

FUNCTION_BUILTIN(F_ExtensionGetOptionCount) {
    int32_t package;
    if (!Package(argc, args, 1, "extension_get_option_count() - requires one argument to be passed in", &package))
        return;
    if (const ExtensionPackage* p = PackageAt(package)) Result_SetReal(result, p->optionCount);
}

FUNCTION_BUILTIN(F_ExtensionGetOptionNames) {
    int32_t package;
    if (!Package(argc, args, 1, "extension_get_option_names() - requires one argument to be passed in", &package))
        return;
    const ExtensionPackage* p = PackageAt(package);
    if (p == nullptr) return;
    Result_NewArray(result);
    for (int32_t i = p->optionCount - 1; p->options != nullptr && i >= 0; --i) {
        RValue name;
        RValue_InitString(&name, p->options[i].name);
        Array_SetElement(&result, &name, nullptr, i);
        RValue_Free(&name);
    }
}

}  // namespace

void Extension_GetOptionValueByName(RValue* result, const char* extensionName, const char* optionName) {
    RValue_Free(result);
    RValue_SetUndefined(result);
    const int32_t package = Extension_FindByName(extensionName);
    if (package >= 0) Extension_GetOptionValue(package, optionName, result);
}

void Function_Alarm_Register() {
    Function_Add("alarm_set", F_AlarmSet, 2);
    Function_Add("alarm_get", F_AlarmGet, 1);
}

void Function_Speed_Register() {
    Function_Add("game_set_speed", F_GameSetSpeed, 2);
    Function_Add("game_get_speed", F_GameGetSpeed, 2);
    Function_Add("extension_exists", F_ExtensionExists, 1);
    Function_Add("extension_get_version", F_ExtensionGetVersion, 1);
    Function_Add("extension_get_option_value", F_ExtensionGetOptionValue, 2);
    Function_Add("extension_get_options", F_ExtensionGetOptions, 1);
    Function_Add("extension_get_option_count", F_ExtensionGetOptionCount, 1);
    Function_Add("extension_get_option_names", F_ExtensionGetOptionNames, 1);
}
