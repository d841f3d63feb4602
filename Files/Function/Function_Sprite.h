// Built-ins that draw sprites and text and ask about sprites and fonts.
#pragma once

void Function_Sprite_Register();
