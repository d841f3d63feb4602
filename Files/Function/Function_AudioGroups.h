// The audio-group built-ins: load and unload groups from their files, and ask after their state,
// name, gain and sounds.
#pragma once

void Function_AudioGroups_Register();
