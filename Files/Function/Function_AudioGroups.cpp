/*
 * Gives scripts control of audio groups by passing a group number on to the engine's group
 * functions. Handlers that answer a query write their default first, or return it directly, and
 * replace it once the engine is known to exist. Stopping a group and setting its gain write no
 * result. No state is kept here, and registration adds the table of names and handlers.
 */
#include "Files/Function/Function_AudioGroups.h"

#include "Files/Code/Values/Code_Array.h"
#include "Files/Function/Function_Common.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/Groups/Audio_Groups.h"

namespace {

// Without an engine ("-noaudio") every call answers its fixed default and touches nothing.
bool AudioOff() { return Audio_Engine() == nullptr; }

FUNCTION_BUILTIN(F_AudioGroupLoad) {
    Result_SetBool(result, false);
    if (AudioOff()) return;
    Result_SetBool(result, AudioGroup_Load(Arg_GetInt32(argc, args, 0)));
}

FUNCTION_BUILTIN(F_AudioGroupUnload) {
    Result_SetBool(result, false);
    if (AudioOff()) return;
    Result_SetBool(result, Audio_GroupUnload(Arg_GetInt32(argc, args, 0)));
}

FUNCTION_BUILTIN(F_AudioGroupIsLoaded) {
    Result_SetBool(result, false);
    if (AudioOff()) return;
    Result_SetBool(result, Audio_GroupIsLoaded(Arg_GetInt32(argc, args, 0)));
}

// Without an engine the progress is 0, which a script cannot tell apart from a load that has not
// begun.
FUNCTION_BUILTIN(F_AudioGroupLoadProgress) {
    Result_SetReal(result, 0);
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GroupLoadProgress(Arg_GetInt32(argc, args, 0)));
}

FUNCTION_BUILTIN(F_AudioGroupName) {
    if (AudioOff()) return Result_SetString(result, "<undefined>");
    Result_SetString(result, Audio_GroupName(Arg_GetInt32(argc, args, 0)));
}

FUNCTION_BUILTIN(F_AudioGroupStopAll) {
    if (AudioOff()) return;
    Audio_GroupStopAll(Arg_GetInt32(argc, args, 0));
}

// The arguments are read in script order: group, gain, then a whole number handed on unchanged.
FUNCTION_BUILTIN(F_AudioGroupSetGain) {
    if (AudioOff()) return;
    const int32_t group = Arg_GetInt32(argc, args, 0);
    const float gain = Arg_GetFloat(argc, args, 1);
    Audio_GroupSetGain(group, gain, Arg_GetInt32(argc, args, 2));
}

FUNCTION_BUILTIN(F_AudioGroupGetGain) {
    Result_SetReal(result, 0);
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GroupGetGain(Arg_GetInt32(argc, args, 0)));
}

// The result is already an empty array before the engine is asked, so a script can loop over it in
// every case.
FUNCTION_BUILTIN(F_AudioGroupGetAssets) {
    RefArray* array = Result_NewArray(result);
    if (AudioOff()) return;
    const std::vector<int32_t> ids = Audio_GroupSoundIds(Arg_GetInt32(argc, args, 0));
    // Growth is by highest index, so 4 ids ask for index 3. The empty test comes first because an
    // empty list would ask for index -1.
    if (ids.empty() || !RefArray_Grow(array, static_cast<int32_t>(ids.size()) - 1)) return;
    for (size_t i = 0; i < ids.size(); ++i) {
        RValue& cell = array->items[i];
        // The full 64 bits are cleared first, as the 32-bit store that follows would leave the
        // upper half as it was.
        cell.v64 = 0;
        cell.v32 = ids[i];
        cell.flags = 0;
        cell.kind = VALUE_INT32;
    }
}

const FunctionRow kRows[] = {
    {"audio_group_load", F_AudioGroupLoad, 1},
    {"audio_group_unload", F_AudioGroupUnload, 1},
    {"audio_group_is_loaded", F_AudioGroupIsLoaded, 1},
    {"audio_group_load_progress", F_AudioGroupLoadProgress, 1},
    {"audio_group_name", F_AudioGroupName, 1},
    {"audio_group_stop_all", F_AudioGroupStopAll, 1},
    {"audio_group_set_gain", F_AudioGroupSetGain, 3},
    {"audio_group_get_gain", F_AudioGroupGetGain, 1},
    {"audio_group_get_assets", F_AudioGroupGetAssets, 1},
};

}  // namespace

void Function_AudioGroups_Register() { Function_AddRows(kRows); }
