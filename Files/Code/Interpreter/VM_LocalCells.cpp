#include "Files/Code/Interpreter/VM_LocalCells.h"

#include <algorithm>

#include "Files/Code/Interpreter/VM_Exec.h"
#include "Platform/MemoryManager.h"

thread_local LocalCellStack t_localCells = {nullptr, nullptr, nullptr, nullptr};

namespace {
// Cells of one thread: far more than any recursion the VM stack allows with a few locals a
// frame. The area is reserved, not cleared: only the pages that frames reach are ever touched.
constexpr size_t kLocalCellArea = size_t{1} << 24;
}  // namespace

void LocalCells_Grow(int32_t count, CCode* code) {
    LocalCellStack& cells = t_localCells;
    if (cells.end == nullptr) {
        auto* area = static_cast<RValue*>(
            MemoryManager::AllocChecked(kLocalCellArea * sizeof(RValue), __FILE__, __LINE__, false));
        cells.first = cells.top = cells.unsetEnd = area;
        cells.end = area + kLocalCellArea;
        if (cells.end - cells.top >= count) return;
    }
    VM_ReportStackOverflow(code);
}

void LocalCells_Reach(int32_t count, CCode* code) {
    LocalCellStack& cells = t_localCells;
    if (cells.end - cells.top < count) LocalCells_Grow(count, code);
    // (Past the top, unset cells run from the top on: a top above the mark has none yet.)
    RValue* const to = cells.top + count;
    const RValue unset = LocalCells_Unset();
    for (RValue* cell = std::max(cells.unsetEnd, cells.top); cell < to; ++cell) *cell = unset;
    cells.unsetEnd = to;
}
