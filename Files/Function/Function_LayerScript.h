// The layer begin and end script built-ins.
#pragma once

void Function_LayerScript_Register();
