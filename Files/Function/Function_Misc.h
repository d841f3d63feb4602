// Miscellaneous built-ins: debug output.
#pragma once

struct RValue;

// Registers show_debug_message and show_debug_message_ext.
void Function_Misc_Register();

// Writes the value's text as one line on the second log (a string as it is, anything else as
// the interpreter prints it); texts above 1024 characters go out in pieces.
void DebugOutput_PrintValue(const RValue* value);
void DebugOutput_PrintText(const char* text);
