// The time-source built-ins, the tempo conversions, call_later and call_cancel.
#pragma once

// Appends the family's 21 entries to the built-in function table.
void Function_Time_Register();
