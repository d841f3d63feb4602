// ds_grid container: sizing, copying, single cells, shuffle, sort and the text form. Cells lie
// row after row; the text form lists them column by column.
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Files/Support/Base/Support_Stream.h"
#include "Platform/MemoryManager.h"

namespace {
bool s_releaseMode = false;
}  // namespace

void Ds_SetReleaseMode(bool release) { s_releaseMode = release; }

bool Ds_ReleaseMode() { return s_releaseMode; }

namespace {
bool IsString(const RValue& v) { return v.kind == VALUE_STRING; }
bool IsStruct(const RValue& v) { return v.kind == VALUE_OBJECT; }
}  // namespace

// Knows only the cell, not its grid, so the caller must first ensure the proxy and open the
// ContextStackScope. For the add operation, "ab" and "cd" give "abcd", 5 and "x" give "x", and 5
// and 2 give the real 7.
void ApplyCellOp(int32_t op, RValue* cell, const RValue& value) {
    switch (op) {
    case DS_CELL_SET: Ds_Assign(cell, value); return;
    case DS_CELL_ADD: {
        if (IsString(*cell) && IsString(value)) {
            // The whole of both texts, however long.
            const char* a = RValue_GetText(cell);
            const char* b = RValue_GetText(&value);
            const size_t na = a ? std::strlen(a) : 0, nb = b ? std::strlen(b) : 0;
            char* joined = static_cast<char*>(MemoryManager::AllocChecked(na + nb + 1, __FILE__, __LINE__, false));
            if (na) std::memcpy(joined, a, na);
            if (nb) std::memcpy(joined + na, b, nb);
            joined[na + nb] = '\0';
            RefString* s = Ds_NewString(joined, static_cast<int64_t>(na + nb));
            MemoryManager::Free(joined);
            // Released only after joining, because a points into this cell's text, and so does b
            // when value is the same cell.
            Ds_Release(cell);
            cell->str = s;
            cell->kind = VALUE_STRING;
            cell->flags = 0;
            return;
        }
        // A string or struct that cannot be added replaces the cell instead.
        if (IsString(*cell) || IsString(value) || IsStruct(*cell) || IsStruct(value)) {
            Ds_Assign(cell, value);
            return;
        }
        // Worked out before the release, as value may be this very cell. The result is stored as a
        // real even when both sides were integers.
        const double sum = RValue_ToReal(cell) + RValue_ToReal(&value);
        Ds_Release(cell);
        cell->val = sum;
        cell->kind = VALUE_REAL;
        cell->flags = 0;
        return;
    }
    case DS_CELL_MULTIPLY: {
        // A string on either side leaves the cell as it was.
        if (IsString(*cell) || IsString(value)) return;
        const double product = RValue_ToReal(&value) * RValue_ToReal(cell);
        Ds_Release(cell);
        cell->val = product;
        cell->kind = VALUE_REAL;
        cell->flags = 0;
        return;
    }
    default: return;
    }
}

// SetSize releases whatever the members describe, so they must start out as an empty grid.
CDsGrid::CDsGrid(int32_t w, int32_t h) { SetSize(w, h); }

CDsGrid::~CDsGrid() {
    // Must run while width, height and cells still describe the block; the proxy is dropped after
    // the cells are gone.
    ReleaseCells();
    MemoryManager::Free(cells);
    cells = nullptr;
    width = height = 0;
    DsGCProxy_Drop(proxy);
}

void CDsGrid::ReleaseCells() {
    const int64_t n = CellCount();
    for (int64_t i = 0; i < n; ++i) Ds_Release(&cells[i]);
}

void CDsGrid::StoreCell(RValue* cell, const RValue& value) {
    Ds_StoreInto(proxy, DS_KIND_GRID, this, cell, value);
}

bool CDsGrid::SetSize(int32_t w, int32_t h) {
    // A side below 1 gives a grid without cells that still keeps the sizes it was given, for
    // instance 0 by 5. Other methods therefore test the cells and not just the sizes.
    const bool hasCells = w >= 1 && h >= 1;
    // Multiplied in 64 bits: 70000 by 70000 is 4.9 billion, beyond 32 bits. The limit is tested
    // before anything is released, so a refusal leaves the grid unchanged.
    const int64_t n = hasCells ? static_cast<int64_t>(w) * h : 0;
    if (n > DS_GRID_MAX_CELLS) return false;
    ReleaseCells();
    if (!hasCells) {
        MemoryManager::Free(cells);
        cells = nullptr;
    } else {
        cells = static_cast<RValue*>(MemoryManager::ReAlloc(cells, sizeof(RValue) * static_cast<size_t>(n)));
        // The block may still hold old bytes whose references were just released. They are wiped
        // so that no later store releases them a second time.
        std::memset(static_cast<void*>(cells), 0, sizeof(RValue) * static_cast<size_t>(n));
    }
    width = w;
    height = h;
    return true;
}

bool CDsGrid::Resize(int32_t w, int32_t h) {
    // Tested here as well, because once the old cells are detached a refusal by SetSize would lose
    // them.
    if (w >= 1 && h >= 1 && static_cast<int64_t>(w) * h > DS_GRID_MAX_CELLS) return false;
    RValue* oldCells = cells;
    const int32_t oldW = width, oldH = height;
    const int64_t oldCount = CellCount();
    // Detached so that SetSize sees an empty grid and allocates a new block, leaving the old cells
    // intact for the move.
    cells = nullptr;
    width = height = 0;
    SetSize(w, h);
    // Only the overlap moves. From 3 by 2 to 2 by 4, four cells move, the two of the old third
    // column are released below and four new cells stay zero. The row stride differs too: cell (1,
    // 1) was at 4 and is now at 3.
    for (int32_t y = 0; y < height && y < oldH && oldCells; ++y) {
        for (int32_t x = 0; x < width && x < oldW; ++x) {
            RValue* from = &oldCells[static_cast<int64_t>(y) * oldW + x];
            *Cell(x, y) = *from;  // moved: the reference goes with it
            // Without this the release loop below would drop a reference that the new cell now
            // owns.
            Ds_SetZero(from);
        }
    }
    for (int64_t i = 0; i < oldCount; ++i) Ds_Release(&oldCells[i]);
    MemoryManager::Free(oldCells);
    return true;
}

void CDsGrid::CopyFrom(const CDsGrid* source) {
    // Copying a grid onto itself would release the source cells in SetSize before they were read.
    if (source == this || source == nullptr) return;
    SetSize(source->width, source->height);
    // The source having a proxy is taken as the sign that its cells may need one; the copy gets
    // its own, pointing at this grid.
    if (proxy == nullptr && source->proxy != nullptr) proxy = new DsGCProxy(DS_KIND_GRID, this);
    ContextStackScope owner(proxy);
    const int64_t n = CellCount();
    for (int64_t i = 0; i < n; ++i) Ds_CopyInto(&cells[i], source->cells[i]);
}

void CDsGrid::Clear(const RValue& value) {
    if (!cells) return;
    DsGCProxy_Ensure(proxy, DS_KIND_GRID, this, value);
    ContextStackScope owner(proxy);
    for (int32_t x = 0; x < width; ++x)
        for (int32_t y = 0; y < height; ++y) Ds_Assign(Cell(x, y), value);
}

void CDsGrid::Shuffle() {
    if (!cells) return;
    // Eight random swaps per cell, 800 for a 10 by 10 grid. Cells are swapped as raw bits, so no
    // reference count changes.
    const int64_t steps = int64_t{8} * width * height;
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    for (int64_t s = 0; s < steps; ++s) {
        const uint32_t x1 = Random_Next() % w, x2 = Random_Next() % w;
        const uint32_t y1 = Random_Next() % h, y2 = Random_Next() % h;
        if (x1 == x2 && y1 == y2) continue;
        RValue* a = Cell(static_cast<int32_t>(x1), static_cast<int32_t>(y1));
        RValue* b = Cell(static_cast<int32_t>(x2), static_cast<int32_t>(y2));
        const RValue t = *a;
        *a = *b;
        *b = t;
    }
}

void CDsGrid::Sort(int32_t column, int32_t direction) {
    if (!cells || column < 0 || column >= width) return;
    int32_t* rows = new int32_t[static_cast<size_t>(height)];
    // Row numbers are sorted instead of rows, so the cells stay still while they are compared. A
    // negative direction reverses the order.
    for (int32_t y = 0; y < height; ++y) rows[y] = y;
    const double epsilon = g_DsPrecision;
    Ds_MergeSort(rows, height, [this, column, direction, epsilon](int32_t a, int32_t b) {
        return CompareValue(*Cell(column, a), *Cell(column, b), epsilon) * direction;
    });
    // Rows move bit for bit through a copy: no reference count changes.
    const size_t rowBytes = sizeof(RValue) * static_cast<size_t>(width);
    RValue* copy = static_cast<RValue*>(MemoryManager::AllocChecked(rowBytes * height, __FILE__, __LINE__, false));
    std::memcpy(copy, cells, rowBytes * height);
    // rows[j] is the old row that belongs at j. Column values 30, 10, 20 in ascending order give
    // rows 1, 2, 0, so new row 0 is read from old row 1 of the copy.
    for (int32_t j = 0; j < height; ++j)
        if (rows[j] != j) std::memcpy(Cell(0, j), copy + static_cast<int64_t>(rows[j]) * width, rowBytes);
    MemoryManager::Free(copy);
    delete[] rows;
}

// The grid index serves only the message. A position outside is logged and skipped, whereas
// SetCell skips it silently.
void CDsGrid::ApplyCell(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue& value) {
    if (!Inside(x, y)) {
        MainLogConsole.Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x, y, width,
                              height);
        return;
    }
    DsGCProxy_Ensure(proxy, DS_KIND_GRID, this, value);
    ContextStackScope owner(proxy);
    ApplyCellOp(op, Cell(x, y), value);
}

void CDsGrid::SetCell(int32_t x, int32_t y, const RValue& value) {
    if (Inside(x, y)) StoreCell(Cell(x, y), value);
}

char* CDsGrid::WriteToString() const {
    CStream stream;
    // The leading number is what ReadFromString hands to Ds_ModeForVersion to choose how values
    // are read. The sizes follow even when there are no cells.
    stream.WriteInt32(603);
    stream.WriteInt32(width);
    stream.WriteInt32(height);
    if (cells)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t y = 0; y < height; ++y) WriteValue(stream, cells[static_cast<int64_t>(y) * width + x]);
    return Ds_StreamToHex(stream);
}

bool CDsGrid::ReadFromString(const char* text, bool legacy) {
    CStream stream;
    stream.SetFromHex(text);
    ReadValueMode mode;
    if (stream.GetSize() < 4 || !Ds_ModeForVersion(stream.ReadInt32(), 600, legacy, &mode)) return false;
    const int32_t w = stream.ReadInt32();
    const int32_t h = stream.ReadInt32();
    // A size the text cannot fill is damage, not a grid to allocate.
    if (w >= 1 && h >= 1 && static_cast<int64_t>(w) * h > Ds_StreamRemaining(stream) / 4) return false;
    if (!SetSize(w, h)) return false;
    // Must follow the same column by column order as WriteToString, or values would land in the
    // wrong cells.
    for (int32_t x = 0; cells && x < width; ++x) {
        for (int32_t y = 0; y < height; ++y) {
            RValue v;
            RValue_SetUndefined(&v);
            ReadValue(v, stream, mode);
            // The value is moved into the cell, so v is not freed afterwards.
            Ds_MoveInto(proxy, DS_KIND_GRID, this, Cell(x, y), v);
        }
    }
    return true;
}

// Called from DsGCProxy::Mark, so that values held only by this grid are reached.
void CDsGrid::QueueChildren() const {
    const int64_t n = CellCount();
    for (int64_t i = 0; i < n; ++i) DsGC_QueueValue(cells[i]);
}
