// The read-only built-in variables of a rollback game: its frame numbers, the last session event
// and its parameters, whether it runs, and the web games service's API address.
#pragma once

void Rollback_Variables_Register();
