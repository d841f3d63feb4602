// The built-ins of the effect buses and effect structs: make a bus or an effect, list and clear
// a bus's emitters, and move an emitter onto a bus.
#pragma once

void Function_AudioBus_Register();
