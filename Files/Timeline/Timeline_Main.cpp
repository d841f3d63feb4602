/*
 * Holds the game's timelines in a table of slots, each timeline being a vector of moments sorted
 * by step with at most one moment per step. The TMLN reader and the run-time calls add moments
 * through the same binary search, which keeps that order. TimeLine_PerformMoment looks a moment up
 * and runs its script or event. Events taken out of a timeline are not deleted at once but
 * gathered in g_RemovedEvents, and Timeline_FreeRemovedMoments deletes them, which must happen
 * while no moment runs.
 */
#include "Files/Timeline/Timeline_Main.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Code/Interpreter/Script_Main.h"

namespace {

struct TimelineSlot {
    // Held by pointer, so a CTimeLine keeps its address when the table grows; null marks an empty
    // slot.
    std::unique_ptr<CTimeLine> timeline;
    std::string name;
};

std::vector<TimelineSlot> g_Timelines;
// Events of removed moments: a moment's own code may remove it (or clear its timeline) while it
// runs, so the event outlives the removal until no moment runs.
std::vector<CEvent*> g_RemovedEvents;

// A CEvent from new is aligned, so its address has the lowest bit clear and cannot be taken for a
// script.
bool IsScript(uintptr_t code) { return (code & 1u) != 0; }

// Script words own nothing and are simply dropped; only events need the delayed deletion.
void Release(uintptr_t code) {
    if (code != 0 && !IsScript(code)) g_RemovedEvents.push_back(reinterpret_cast<CEvent*>(code));
}

bool GameHasCode() { return g_CodeTables.compiled || g_CodeTables.codeOffsets != nullptr; }
int32_t CodeEntryCount() { return g_CodeTables.compiled ? g_CodeTables.compiledCount : g_CodeTables.codeCount; }

}  // namespace

// --- CTimeLine ---

CTimeLine::~CTimeLine() { Clear(); }

// The destructor comes through here as well, so deleting a whole timeline also delays the deletion
// of its events.
void CTimeLine::Clear() {
    for (const TimelineMoment& m : m_moments) Release(m.code);
    m_moments.clear();
}

const TimelineMoment* CTimeLine::Moment(int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return &m_moments[static_cast<size_t>(index)];
}

int32_t CTimeLine::FindMoment(int32_t step) const {
    const int32_t i = FirstMomentFrom(step);
    return i < Count() && m_moments[static_cast<size_t>(i)].time == step ? i : -1;
}

// With steps 10 and 20, position 15 gives index 1 and 20.5 gives 2, the count. The position stays
// a double so that fractions are not rounded to a step.
int32_t CTimeLine::FirstMomentFrom(double position) const {
    const auto it = std::lower_bound(m_moments.begin(), m_moments.end(), position,
                                     [](const TimelineMoment& m, double p) { return m.time < p; });
    return static_cast<int32_t>(it - m_moments.begin());
}

// With steps 10 and 20, position 15 gives index 0 and 5 gives -1.
int32_t CTimeLine::LastMomentUpTo(double position) const {
    const auto it = std::upper_bound(m_moments.begin(), m_moments.end(), position,
                                     [](double p, const TimelineMoment& m) { return p < m.time; });
    return static_cast<int32_t>(it - m_moments.begin()) - 1;
}

void CTimeLine::AddScriptMoment(int32_t step, int32_t script) {
    // Script 5 becomes 11, and shifting right by one gives 5 back. Going through uint32_t first
    // keeps a negative number from spreading its sign into the upper bits.
    const uintptr_t code = (static_cast<uintptr_t>(static_cast<uint32_t>(script)) << 1) | 1u;
    const int32_t at = FirstMomentFrom(step);
    if (at < Count() && m_moments[static_cast<size_t>(at)].time == step) {
        TimelineMoment& m = m_moments[static_cast<size_t>(at)];
        Release(m.code);
        m.code = code;
        return;
    }
    // Inserting at the lower bound keeps the order the searches need. Later moments move up one
    // index, and pointers from Moment may become invalid.
    m_moments.insert(m_moments.begin() + at, TimelineMoment{step, code});
}

// The new moment's word is a real event with a null code pointer, not 0, so performing it still
// calls Execute.
void CTimeLine::AddEmptyMoment(int32_t step) {
    const int32_t at = FirstMomentFrom(step);
    if (at < Count() && m_moments[static_cast<size_t>(at)].time == step) return;
    m_moments.insert(m_moments.begin() + at,
                     TimelineMoment{step, reinterpret_cast<uintptr_t>(new CEvent(nullptr, -1))});
}

void CTimeLine::AppendEventMoment(int32_t step, CEvent* event) {
    const int32_t at = FirstMomentFrom(step);
    const auto code = reinterpret_cast<uintptr_t>(event);
    // Two moments of one step in the file: the later one holds the step.
    if (at < Count() && m_moments[static_cast<size_t>(at)].time == step) {
        Release(m_moments[static_cast<size_t>(at)].code);
        m_moments[static_cast<size_t>(at)].code = code;
        return;
    }
    m_moments.insert(m_moments.begin() + at, TimelineMoment{step, code});
}

void CTimeLine::ClearMoment(int32_t step) {
    if (m_moments.empty()) return;
    // A step past the end is clamped to the last moment, whose time then differs: with steps 10
    // and 20, clearing 30 looks at 20 and leaves. The empty check above keeps the index from
    // becoming -1.
    const int32_t at = std::min(FirstMomentFrom(step), Count() - 1);
    if (m_moments[static_cast<size_t>(at)].time != step) return;
    Release(m_moments[static_cast<size_t>(at)].code);
    m_moments.erase(m_moments.begin() + at);
}

// --- The table ---

int32_t Timeline_Count() { return static_cast<int32_t>(g_Timelines.size()); }

int32_t Timeline_CountExisting() {
    return static_cast<int32_t>(std::count_if(g_Timelines.begin(), g_Timelines.end(),
                                              [](const TimelineSlot& s) { return s.timeline != nullptr; }));
}

CTimeLine* Timeline_Get(int32_t index) {
    if (index < 0 || index >= Timeline_Count()) return nullptr;
    return g_Timelines[static_cast<size_t>(index)].timeline.get();
}

bool Timeline_Exists(int32_t index) { return Timeline_Get(index) != nullptr; }

// The pointer leads into the slot's own string, so it must not be kept across adding or deleting
// timelines.
const char* Timeline_GetName(int32_t index) {
    if (!Timeline_Exists(index)) return "<undefined>";
    return g_Timelines[static_cast<size_t>(index)].name.c_str();
}

int32_t Timeline_FindByName(const char* name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < g_Timelines.size(); ++i)
        if (g_Timelines[i].timeline != nullptr && g_Timelines[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

void Timeline_ListIndices(std::vector<int32_t>& out) {
    for (size_t i = 0; i < g_Timelines.size(); ++i)
        if (g_Timelines[i].timeline != nullptr) out.push_back(static_cast<int32_t>(i));
}

int32_t Timeline_Add() {
    const int32_t index = Timeline_Count();
    char name[40];
    std::snprintf(name, sizeof name, "__newtimeline%d", index);
    g_Timelines.push_back(TimelineSlot{std::make_unique<CTimeLine>(), name});
    return index;
}

bool Timeline_Delete(int32_t index) {
    if (!Timeline_Exists(index)) return false;
    // Overwriting the slot destroys the timeline, but its events wait in g_RemovedEvents, so a
    // moment may delete the timeline it belongs to.
    g_Timelines[static_cast<size_t>(index)] = TimelineSlot{};
    return true;
}

// Clearing the table moves the events into g_RemovedEvents, so the freeing has to come second. It
// deletes them immediately, hence no moment may be running.
void Timeline_FreeTables() {
    g_Timelines.clear();
    g_Timelines.shrink_to_fit();
    Timeline_FreeRemovedMoments();
}

int32_t Timeline_MomentCount(int32_t index) {
    const CTimeLine* t = Timeline_Get(index);
    return t != nullptr ? t->Count() : -1;
}

const TimelineMoment* Timeline_GetMoment(int32_t index, int32_t moment) {
    const CTimeLine* t = Timeline_Get(index);
    return t != nullptr ? t->Moment(moment) : nullptr;
}

void Timeline_FreeRemovedMoments() {
    for (CEvent* e : g_RemovedEvents) {
        // The code is deleted through the event, so it must go first; for an event without code
        // the delete does nothing.
        delete e->code;
        delete e;
    }
    g_RemovedEvents.clear();
}

// --- The TMLN chunk ---

namespace {

// The moment's code entry from its event record, or null; false when the record is damaged.
bool ReadMomentCode(const ChunkView& c, uint32_t timeline, uint32_t eventOffset, CCode** code) {
    *code = nullptr;
    if (eventOffset == 0) return true;
    uint32_t actionOffset = 0;
    if (!c.FileU32(uint64_t{eventOffset} + 4, &actionOffset, "timeline moment action")) return false;
    if (actionOffset == 0) return true;
    uint32_t word = 0;
    if (!c.FileU32(uint64_t{actionOffset} + 32, &word, "timeline moment code index")) return false;
    const auto index = static_cast<int32_t>(word);
    // A moment without a code entry, or in a game without code, still loads, as an event that has
    // no code.
    if (index == -1 || !GameHasCode()) return true;
    if (index < 0 || index >= CodeEntryCount())
        return c.Fail("timeline %u: a moment names code entry %d of %d", timeline, index, CodeEntryCount());
    *code = new CCode(index);
    return true;
}

bool LoadEntry(const ChunkView& c, uint32_t index, uint32_t at, TimelineSlot* slot) {
    uint32_t nameOffset = 0, count = 0;
    if (!c.FileU32(at, &nameOffset, "timeline name") || !c.FileU32(uint64_t{at} + 4, &count, "timeline moment count"))
        return false;
    // Checked once for all moments, 8 bytes each, in 64 bits so that a huge count cannot wrap. The
    // loop below can therefore ignore its read results.
    if (!c.FileHas(uint64_t{at} + 8, uint64_t{count} * 8))
        return c.Fail("timeline %u: %u moments run past the end of the file", index, count);
    const char* name = nullptr;
    if (!c.String(nameOffset, &name, "timeline name")) return false;
    slot->name = name != nullptr ? name : "";
    slot->timeline = std::make_unique<CTimeLine>();
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t step = 0, eventOffset = 0;
        c.FileU32(uint64_t{at} + 8 + uint64_t{j} * 8, &step, "timeline moment step");
        c.FileU32(uint64_t{at} + 12 + uint64_t{j} * 8, &eventOffset, "timeline moment event");
        CCode* code = nullptr;
        if (!ReadMomentCode(c, index, eventOffset, &code)) return false;
        slot->timeline->AppendEventMoment(static_cast<int32_t>(step), new CEvent(code, -1));
    }
    return true;
}

}  // namespace

bool TMLN_Load(const ChunkView& c) {
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    // Comes after the list check, so a chunk that fails there leaves the current table alone,
    // while a later failure leaves it empty.
    Timeline_FreeTables();
    std::vector<TimelineSlot> slots(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = c.ListEntry(0, i);
        // Offset 0 leaves the slot empty but keeps its place, so later timelines retain their
        // indices.
        if (at != 0 && !LoadEntry(c, i, at, &slots[i])) {
            // Destroying the partly built timelines only queues their events; the next call
            // deletes them.
            slots.clear();
            Timeline_FreeRemovedMoments();
            return false;
        }
    }
    g_Timelines = std::move(slots);
    // Deletes the events that lost their step to a later moment during loading.
    Timeline_FreeRemovedMoments();
    return true;
}

void Timeline_RegisterChunkReader() {
    GameData_RegisterChunkReader(GameData_Tag("TMLN"), [](GameImage&, const ChunkView& c) { return TMLN_Load(c); },
                                 Timeline_FreeTables);
}

void TimeLine_PerformMoment(CInstance* self, CInstance* other, int32_t timelineIndex, int32_t momentIndex) {
    if (Event_RoomChangePending()) return;
    if (timelineIndex < 0 || timelineIndex >= Timeline_Count()) return;
    const TimelineMoment* moment = Timeline_GetMoment(timelineIndex, momentIndex);
    if (moment == nullptr || moment->code == 0) return;
    // A named object, so that the scope lasts until the moment's code has returned.
    CurrentEventScope current(kEventType_TimelineMoment, moment->time, timelineIndex);
    if ((moment->code & 1u) != 0) {
        RValue result;
        // Gives RValue_Free below a valid value even if the script sets no result; the result
        // itself is dropped.
        RValue_SetUndefined(&result);
        Script_Perform(static_cast<int32_t>(moment->code >> 1), self, other, 0, &result, nullptr);
        RValue_Free(&result);
    } else {
        // The moment is not read again once its code starts, since that code may change the vector
        // it lies in.
        reinterpret_cast<const CEvent*>(moment->code)->Execute(self, other);
    }
}
