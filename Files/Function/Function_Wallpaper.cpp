/*
 * Exposes two one-argument built-ins that pass their argument straight to the wallpaper
 * configuration code, and adds both to the function table from one list of rows.
 */
#include "Files/Function/Function_Wallpaper.h"

#include "Files/Function/Function_Common.h"
#include "Files/Wallpaper/Wallpaper_Config.h"

namespace {

FUNCTION_BUILTIN(F_WallpaperSetConfig) { Wallpaper_SetConfig(args[0]); }

FUNCTION_BUILTIN(F_WallpaperSetSubscriptions) { Wallpaper_SetSubscriptions(args[0]); }

const FunctionRow kRows[] = {
    {"wallpaper_set_config", F_WallpaperSetConfig, 1},
    {"wallpaper_set_subscriptions", F_WallpaperSetSubscriptions, 1},
};

}  // namespace

void Wallpaper_RegisterFunctions() { Function_AddRows(kRows); }
