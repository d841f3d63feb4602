// The classic joystick events: the first two joysticks' directions and buttons performed as
// Mouse event subtypes once per step, only in a game that has such events. Main thread only.
#pragma once

// A new run: the decision whether any object uses the events is made again, on the first poll.
// Disabled (the "-nodirectinput" option) nothing is ever read.
void Joystick_Reset(bool disabled);
// Once per step, in the keyboard and mouse phase.
void Joystick_Poll();
