/*
 * Adds this group of built-in families to the function table by calling their register functions
 * one after another, with the variable and struct rows added from a local table in the middle.
 * Entries are appended, and their position is their function index, so the order of the calls and
 * of the rows matters: moving or inserting one shifts the index of those after it.
 */
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_DebugOverlay.h"

#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Extension.h"
#include "Files/Function/Function_Speed.h"
#include "Files/Function/Function_Variable.h"

namespace {

constexpr int32_t kAny = FUNCTION_ARGCOUNT_VARIABLE;

// Several names share one function, so instance and struct forms behave alike.
// Method_GetFunctionIndex searches from the end of the table by implementation, so a method
// wrapped around variable_instance_get reports the index of struct_get, the last row here with
// that function.
const FunctionRow kVariableRows[] = {
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_VariableInstanceExists, 2},
    {"variable_struct_exists", F_VariableInstanceExists, 2},
    {"struct_exists", F_VariableInstanceExists, 2},
    {"variable_instance_get", F_VariableInstanceGet, 2},
    {"variable_struct_get", F_VariableInstanceGet, 2},
    {"struct_get", F_VariableInstanceGet, 2},
    {"variable_instance_set", F_VariableInstanceSet, 3},
    {"variable_struct_set", F_VariableInstanceSet, 3},
    {"struct_set", F_VariableInstanceSet, 3},
    {"variable_struct_set_pre", F_VariableStructSetPre, 3},
    {"variable_struct_set_post", F_VariableStructSetPost, 3},
    {"variable_instance_get_names", F_VariableInstanceGetNames, 1},
    {"variable_struct_get_names", F_VariableInstanceGetNames, 1},
    {"struct_get_names", F_VariableInstanceGetNames, 1},
    {"variable_instance_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_names_count", F_VariableInstanceNamesCount, 1},
    {"struct_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_remove", F_VariableStructRemove, 2},
    {"struct_remove", F_VariableStructRemove, 2},
    {"variable_get_hash", F_VariableGetHash, 1},
    {"struct_get_from_hash", F_StructGetFromHash, 2},
    {"struct_set_from_hash", F_StructSetFromHash, 3},
    {"struct_foreach", F_StructForeach, 2},
    {"static_get", F_StaticGet, 1},
    {"static_set", F_StaticSet, 2},
    {"variable_clone", F_VariableClone, kAny},
};

}  // namespace

// The families of this file in their order; families that other subsystems bring (events,
// native calls, the window, GIF writing, the clipboard) take their places here when they come.
void Function_Misc_Register() {
    Function_Debug_Register();
    Function_DebugOverlay_Register();
    Function_Gif_Register();
    Function_Alarm_Register();
    // These rows take their indices between the alarm and collector families, so this call has to
    // stay between those two.
    Function_AddRows(kVariableRows);
    Function_Collector_Register();
    Function_Date_Register();
    Function_Speed_Register();
    Function_Extension_Register();
}
