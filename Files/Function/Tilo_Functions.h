// The OS and device built-ins, and the names of other platforms'
// services that games may call, bound to shared stubs.
#pragma once

// Appends the OS and device built-ins, then the stub families of other platforms.
void Tilo_Functions_Register();
// The stub families registered by Tilo_Functions_Register (consoles, achievements, phone tiles,
// the extension placeholders...).
void Tilo_Stubs_Register();
// The Windows 8 and Windows Store app families, each call logging that it is not supported.
void Win8Functions_Register();
