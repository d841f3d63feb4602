// The instance built-ins: creation, copy, change, destruction, the room's list by position, and
// activation and deactivation.
#pragma once

#include <cstdint>

class CInstance;

// Destroys one instance for the built-ins: with events Destroy and Clean Up (once), without only
// Clean Up; removed and deactivated instances are left alone.
void Instance_Destroy(CInstance* instance, bool performEvents, bool force);

void Function_Instance_Register();
