// Built-ins that draw sprites and ask about and change sprites and tilesets.
#pragma once

void Function_Sprite_Register();
