// Track lists as the "tracks" property of sequences and tracks reads and writes them.
#pragma once

#include <vector>

#include "Files/Code/Values/RValue.h"

class CManagedObject;
class SequenceTrack;

// The list from FIRST through the next-sibling links: the whole array, or one track by index.
void TrackList_Read(RValue& result, SequenceTrack* first, int argc, RValue** args);
// The tracks of an array written whole to the list of OWNER (a track, or null for a sequence's
// top-level list), in array order; false, after the report when one is due, when refused. A
// track may stand in the array once, and never above itself: either would close a circle that
// every walk of the tree would run round for ever.
bool TrackList_Written(int argc, RValue** args, const SequenceTrack* owner, std::vector<SequenceTrack*>* out);
