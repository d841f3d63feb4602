// The filter and effect built-ins (fx_*) and the layer effect built-ins (layer_*_fx).
#pragma once

void Function_Effects_Register();
