// Text tracks of a sequence element: the key's text laid out in the track's frame with the key's
// font and alignment, drawn in the node's colour through the text frame drawer.
#pragma once

#include <cstdint>

class Sequence;
class SequenceEvalNode;
class SequenceTrack;

// Draws the text of the key at HEAD in the track's local space (the world matrix in force),
// in COLOUR (0xBBGGRR) and ALPHA; the font, colour and alpha in use come back afterwards.
void TextTrack_Draw(const SequenceEvalNode* node, SequenceTrack* track, float head, const Sequence* sequence,
                    uint32_t colour, float alpha);
