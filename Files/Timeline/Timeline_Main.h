// Timelines: lists of moments, each a step number with code to run when an instance's timeline
// position passes it; the table of the game's timelines, the TMLN chunk reader, and the changes
// game code makes at run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CEvent;
class CInstance;
class ChunkView;

// One moment of a timeline: its time and its code word, which holds either a CEvent pointer or,
// with the lowest bit set, (script index << 1) | 1 (a function id is accepted as well). 0 for a
// moment without code.
struct TimelineMoment {
    int32_t time;
    uintptr_t code;
};

class CTimeLine {
public:
    CTimeLine() = default;
    ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // Removes every moment.
    void Clear();
    int32_t Count() const { return static_cast<int32_t>(m_moments.size()); }
    const TimelineMoment* Moment(int32_t index) const;
    // The moment at exactly that step, -1 when none.
    int32_t FindMoment(int32_t step) const;
    // The first moment whose step is >= position (the count when none is).
    int32_t FirstMomentFrom(double position) const;
    // The last moment whose step is <= position (-1 when none is).
    int32_t LastMomentUpTo(double position) const;
    // A moment that runs the script; an existing moment at the step runs only the script from now.
    void AddScriptMoment(int32_t step, int32_t script);
    // A moment without code, unless the step has one.
    void AddEmptyMoment(int32_t step);
    // Inserts a moment holding the event (owned from now); for the chunk reader.
    void AppendEventMoment(int32_t step, CEvent* event);
    // Removes the moment at exactly that step, if any.
    void ClearMoment(int32_t step);

private:
    std::vector<TimelineMoment> m_moments;
};

// The number of slots (indices run from 0; a slot may be empty).
int32_t Timeline_Count();
// The number of slots that hold a timeline.
int32_t Timeline_CountExisting();
bool Timeline_Exists(int32_t timelineIndex);
// The timeline, or null for an index outside the table or an empty slot.
CTimeLine* Timeline_Get(int32_t timelineIndex);
// The timeline's name; "<undefined>" when the index names no timeline.
const char* Timeline_GetName(int32_t timelineIndex);
// The first timeline of exactly that name, -1 when none.
int32_t Timeline_FindByName(const char* name);
void Timeline_ListIndices(std::vector<int32_t>& out);
// Appends an empty timeline named "__newtimeline<index>"; the new index.
int32_t Timeline_Add();
// Deletes the timeline and empties its slot; later timelines keep their indices, so that indices
// held by game code and by running instances go on naming the same timelines. False when the
// index names none.
bool Timeline_Delete(int32_t timelineIndex);
void Timeline_FreeTables();
// The number of moments of a timeline, -1 when the index names no timeline.
int32_t Timeline_MomentCount(int32_t timelineIndex);
// A moment, or null when either index is out of range.
const TimelineMoment* Timeline_GetMoment(int32_t timelineIndex, int32_t momentIndex);
// Moment code removed while a moment may still be running it is kept until here: called when no
// moment runs.
void Timeline_FreeRemovedMoments();

bool TMLN_Load(const ChunkView& chunk);
void Timeline_RegisterChunkReader();

// Runs moment momentIndex of the timeline on self and other (nothing once a room change is pending).
void TimeLine_PerformMoment(CInstance* self, CInstance* other, int32_t timelineIndex, int32_t momentIndex);
