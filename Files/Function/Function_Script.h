// The script built-ins: existence, names, and calls of scripts and built-ins chosen at run time.
#pragma once

void Function_Script_Register();
