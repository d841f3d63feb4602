// The sequence built-ins: create, find, test and destroy sequences, and the constructors of the
// structs a sequence is built of (tracks, keyframes, keyframe data).
#pragma once

class Sequence;
struct RValue;

// A sequence argument: a Sequence struct as it is (another struct gives null), a name, or a
// sequence reference checked against the sequence table.
Sequence* Arg_GetSequence(int argc, RValue* args, int index);

void Function_Sequence_Register();
