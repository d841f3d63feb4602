/*
 * Turns a sibling-linked list of tracks into an array or a single element, and checks an array
 * before it becomes such a list. Neither function changes a link: reading takes a snapshot, and
 * writing only fills a vector from which the caller relinks.
 */
#include "Files/Sequence/Sequence_TrackList.h"

#include "Files/Code/Values/Code_Error.h"
#include "Files/Sequence/Sequence_Property.h"
#include "Files/Sequence/Sequence_Track.h"

void TrackList_Read(RValue& result, SequenceTrack* first, int argc, RValue** args) {
    std::vector<CManagedObject*> tracks;
    for (SequenceTrack* t = first; t != nullptr; t = t->nextSibling) tracks.push_back(t);
    const auto n = static_cast<int32_t>(tracks.size());
    const int32_t index = SeqProperty_Index(argc, args, 0);
    // Tested before the range, so a request for the whole list is not reported as a bad index. On
    // an empty list, index 0 is out of range and reported.
    if (index == kSeqNoIndex) return SeqProperty_SetObjectArray(result, tracks.data(), n);
    if (index < 0 || index >= n) {
        ReportRuntimeError("trying to access index %d from an array with %d elements", index, n);
        return;
    }
    SeqProperty_SetObject(result, tracks[static_cast<size_t>(index)]);
}

bool TrackList_Written(int argc, RValue** args, const SequenceTrack* owner, std::vector<SequenceTrack*>* out) {
    if (SeqProperty_Index(argc, args, 1) != kSeqNoIndex) {
        ReportRuntimeError("Can't currently set an individual element of the tracks property");
        return false;
    }
    const RValue* value = SeqProperty_Value(argc, args);
    // A value that is no array is refused without a report. An empty array passes and yields no
    // tracks, which empties the caller's list.
    if ((value->kind & RVALUE_KIND_MASK) != VALUE_ARRAY || value->arr == nullptr) return false;
    const RefArray* array = value->arr;
    if (array->length > 0 && array->items == nullptr) {
        ReportRuntimeError("Invalid array passed to tracks property");
        return false;
    }
    for (int32_t i = 0; i < array->length; ++i) {
        auto* t = static_cast<SequenceTrack*>(SequenceObject_FromValue(&array->items[i], OBJECT_KIND_TRACK));
        if (t == nullptr) {
            ReportRuntimeError("Entry %d in array passed to tracks property is not a track", i);
            return false;
        }
        // Compares with each track accepted so far, so four distinct entries cost 0 + 1 + 2 + 3 =
        // 6 comparisons.
        for (const SequenceTrack* seen : *out)
            if (seen == t) {
                ReportRuntimeError("Entry %d in array passed to tracks property is a track already in the array", i);
                return false;
            }
        // The walk starts at the owner itself, so a track cannot be put in its own list either.
        // With a null owner there is nothing above to check.
        for (const SequenceTrack* up = owner; up != nullptr; up = up->parentTrack)
            if (up == t) {
                ReportRuntimeError("Entry %d in array passed to tracks property would contain itself", i);
                return false;
            }
        out->push_back(t);
    }
    return true;
}
