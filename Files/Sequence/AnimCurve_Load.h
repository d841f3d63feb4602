// The animation-curve chunk "ACRV" and the curve records that other records embed.
#pragma once

#include "Files/Sequence/Sequence_Reader.h"

class AnimationCurve;

// Reads a curve record without its name at the cursor: into the curve table when REGISTER is
// set, else into a curve of its own. Null, the chunk refused, when the record is damaged.
AnimationCurve* AnimCurve_LoadEmbedded(SeqReader& reader, bool registerCurve);
// The whole chunk: curve i of the list goes into slot i of the curve table.
bool AnimCurve_Load(const ChunkView& chunk);
// Joins the data pass: the curve, sequence and sequence instance tables are emptied before every
// load.
void AnimCurve_RegisterChunkReader();
