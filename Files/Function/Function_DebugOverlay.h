// The debug overlay's built-ins (ref_create, the dbg_* family and the overlay input queries).
#pragma once

void Function_DebugOverlay_Register();
