// The cells of the locals that a frame's code names: preparation numbers the locals of each
// function of a block (VMBuffer::localCellCount), and a frame takes that many cells, in one run,
// on a stack of its thread's own. A local's cell is then the frame's first cell plus its number, which the
// loop works out from the operand word alone, with no look-up. The runs nest as the frames do:
// a frame's exit releases what its cells hold and gives the run back.
#pragma once

#include <cstdint>

#include "Files/Code/Values/RValue.h"

class CCode;

struct LocalCellStack {
    RValue* top;    // the first free cell
    RValue* end;    // past the last cell of the area; null before the thread's first frame
    RValue* first;  // the area's first cell
    // The free cells from the top up to here are unset: a frame's exit leaves its cells so, and
    // the first frame to reach a cell sets it. A frame then takes its cells as they are.
    RValue* unsetEnd;
};
extern thread_local LocalCellStack t_localCells;

// Makes the thread's area (at its first frame); ends the process as a stack overflow does when
// COUNT cells do not fit.
void LocalCells_Grow(int32_t count, CCode* code);
// LocalCells_Take's way for cells past any that a frame reached before (or past the area).
void LocalCells_Reach(int32_t count, CCode* code);

// COUNT unset cells for a frame of CODE, on top of the thread's stack.
inline RValue* LocalCells_Take(int32_t count, CCode* code) {
    LocalCellStack& cells = t_localCells;
    RValue* const base = cells.top;
    if (__builtin_expect(cells.unsetEnd - base < count, 0)) LocalCells_Reach(count, code);
    cells.top = base + count;
    return base;
}

// The value of a cell that no frame has set.
inline RValue LocalCells_Unset() { return RValue{{0}, 0, VALUE_UNSET}; }

// Releases what the cells from BASE to the top hold, and gives them back unset: a frame's own,
// and those of any frame above it that was left without giving its own back.
inline void LocalCells_Give(RValue* base) {
    LocalCellStack& cells = t_localCells;
    const RValue unset = LocalCells_Unset();
    for (RValue* cell = base; cell < cells.top; ++cell) {
        if (RValue_MayRelease(cell->kind)) RValue_Free(cell);
        *cell = unset;
    }
    cells.top = base;
}

// The top of the thread's stack, where a run of code starts taking cells (the area is made first).
inline RValue* LocalCells_RunStart(CCode* code) {
    if (__builtin_expect(t_localCells.end == nullptr, 0)) LocalCells_Grow(0, code);
    return t_localCells.top;
}

// The cells in use on this thread, for the collector's roots.
inline const RValue* LocalCells_First() { return t_localCells.first; }
inline const RValue* LocalCells_Top() { return t_localCells.top; }
