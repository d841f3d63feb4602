// A sequence element drawn on its layer: its evaluated node tree walked beside the track tree,
// each node's matrix multiplied into the world matrix, graphic tracks drawn as sprites and nested
// sequences drawn at their own head.
#pragma once

struct CLayer;
struct CLayerSequenceElement;

void SequenceElement_Draw(const CLayer* layer, CLayerSequenceElement* element);
// Hands the layer code what makes, frees and draws the instances of sequence elements.
void Sequence_InstallLayerHandlers();
