#include "Files/Code/Interpreter/VM_LocalCells.h"

#include "Files/Code/Interpreter/VM_Exec.h"
#include "Platform/MemoryManager.h"

thread_local LocalCellStack t_localCells = {nullptr, nullptr, nullptr};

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
        cells.first = cells.top = area;
        cells.end = area + kLocalCellArea;
        if (cells.end - cells.top >= count) return;
    }
    VM_ReportStackOverflow(code);
}
