// Alarms and the game's speed.
#pragma once

#include "Files/Function/Function_Common.h"

// alarm_set and alarm_get.
void Function_Alarm_Register();
// game_set_speed and game_get_speed.
void Function_Speed_Register();
