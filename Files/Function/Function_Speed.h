// Alarms, the game's speed, and the queries of the game's extension packages.
#pragma once

#include "Files/Function/Function_Common.h"

// The option's value as extension_get_option_value gives it (undefined when the package or the
// option does not exist); for the runner interface handed to native extensions.
void Extension_GetOptionValueByName(RValue* result, const char* extensionName, const char* optionName);

// alarm_set and alarm_get.
void Function_Alarm_Register();
// game_set_speed, game_get_speed and the extension queries.
void Function_Speed_Register();
