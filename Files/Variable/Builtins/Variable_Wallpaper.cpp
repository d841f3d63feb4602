#include "Files/Variable/Builtins/Variable_Wallpaper.h"

#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Files/Wallpaper/Wallpaper_Config.h"

namespace {

// Both have no value until the game made one: the read then fails.
bool GetConfig(CInstance*, int32_t, RValue* out) { return Wallpaper_GetConfig(out); }
bool GetSubscriptionData(CInstance*, int32_t, RValue* out) { return Wallpaper_GetSubscriptionData(out); }

}  // namespace

void Wallpaper_RegisterVariables() {
    Variable_BuiltIn_Add("wallpaper_config", GetConfig, nullptr);
    Variable_BuiltIn_Add("wallpaper_subscription_data", GetSubscriptionData, nullptr);
}
