// The light built-ins (draw_set_lighting, draw_light_*).
#pragma once

void Function_Light_Register();
