#include "Files/IO/IO_Gesture.h"

void Gesture_Process() {}
void Gesture_Reset() {}
void Gesture_RegisterBuiltins() {}
