// The sequence chunk "SEQN": sequences with their broadcast-message and moment keys, their track
// trees and each track's keys. Every count, offset and nesting is checked against the chunk; a
// damaged record refuses the chunk with its reason.
#pragma once

#include "Files/Sequence/Sequence_Reader.h"

class Sequence;

// Fills SEQUENCE from the record at the reader's cursor.
bool Sequence_LoadFromData(Sequence* sequence, SeqReader& reader);
bool Sequence_Load(const ChunkView& chunk);
void Sequence_RegisterChunkReader();
// Game prepare: each sequence's event functions become methods in its event members, and each
// moment key's function a method in its data's member "event".
void Sequence_BindEventFunctions();
