// ds_grid regions, disks, grid-to-grid regions, statistics and searches. Every walk goes column
// by column (x outer, y inner); searches and minimum and maximum depend on that order.
#include <algorithm>
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Support/Values/Support_DsContainers.h"

namespace {

// Both ends are included. An empty span has lo above hi, which makes the loops over it run zero
// times.
struct Span {
    int32_t lo, hi;
    bool Empty() const { return lo > hi; }
};

// The corners' range cut to [0, size - 1].
Span Cut(int32_t a, int32_t b, int32_t size) {
    // The corners may come in either order: 7 and -2 on a size of 5 give 0 to 4. Corners 6 and 9
    // give 6 to 4, which is empty.
    return Span{std::max(std::min(a, b), 0), std::min(std::max(a, b), size - 1)};
}

// The candidate range of a disk along one axis, clamped in double precision so that huge centres
// or radii cannot leave the 32-bit range.
Span DiskSpan(double centre, double r, int32_t size) {
    // Rounded outwards, so the range may hold cells outside the disk; WalkDisk tests the distance
    // of each. Centre 2.5 with radius 1 gives 1 to 4, of which only 2 and 3 are near enough.
    const double lo = std::max(0.0, std::floor(centre - r));
    const double hi = std::min(static_cast<double>(size) - 1.0, std::ceil(centre + r));
    // Stands before the casts because lo has no upper clamp: a centre of 1e12 leaves it far too
    // large for an int32_t, but then it exceeds hi and the range is empty.
    if (!(lo <= hi)) return Span{0, -1};
    return Span{static_cast<int32_t>(lo), static_cast<int32_t>(hi)};
}

// Calls visit(x, y, cell) for every cell of the region; a false result ends the walk.
template <class F>
void WalkRegion(CDsGrid& g, int32_t x1, int32_t y1, int32_t x2, int32_t y2, F&& visit) {
    if (!g.HasCells()) return;
    const Span xs = Cut(x1, x2, g.width), ys = Cut(y1, y2, g.height);
    for (int32_t x = xs.lo; x <= xs.hi; ++x)
        for (int32_t y = ys.lo; y <= ys.hi; ++y)
            if (!visit(x, y, g.Cell(x, y))) return;
}

template <class F>
void WalkDisk(CDsGrid& g, double xm, double ym, double r, F&& visit) {
    // Not-a-number input is turned away here, since it would slip through the minimum and maximum
    // in DiskSpan.
    if (!g.HasCells() || std::isnan(xm) || std::isnan(ym) || std::isnan(r)) return;
    const Span xs = DiskSpan(xm, r, g.width), ys = DiskSpan(ym, r, g.height);
    const double r2 = r * r;
    for (int32_t x = xs.lo; x <= xs.hi; ++x) {
        for (int32_t y = ys.lo; y <= ys.hi; ++y) {
            const double dx = x - xm, dy = y - ym;
            // The rim counts as inside: from centre (0, 0) with radius 5, cell (3, 4) gives 9 + 16
            // = 25 and is visited.
            if (dx * dx + dy * dy <= r2 && !visit(x, y, g.Cell(x, y))) return;
        }
    }
}

// The statistics share one shape: a walk over some cells, then a result.
struct Best {
    // Points into the grid until Finish copies the value out, so the grid must not be resized or
    // written between the two.
    RValue* cell = nullptr;
    bool mixed = false;
    bool highest;
    void Visit(RValue* c) {
        if (cell == nullptr) {
            cell = c;
            return;
        }
        // Comparing with the present best is enough: up to the first mismatch, the cells seen are
        // either all strings or all non-strings.
        if (!Ds_ReleaseMode() && ((c->kind == VALUE_STRING) != (cell->kind == VALUE_STRING))) mixed = true;
        const int order = CompareValue(*cell, *c, g_DsPrecision);
        // A tie keeps the earlier cell, so among equal values the first in walk order wins.
        if (highest ? order < 0 : order > 0) cell = c;
    }
    void Finish(RValue* result, const char* name) {
        // When no cell was visited the result is left untouched, so the caller has to give it a
        // value beforehand.
        if (cell == nullptr) return;
        if (mixed) MainLogConsole.Output("Warning:: %s called on grid with mix of strings and numerical values\n", name);
        Ds_CopyOut(result, *cell);
    }
};

struct Mean {
    double sum = 0;
    int64_t counted = 0;
    void Visit(const RValue* c) {
        // Other kinds count neither in the sum nor in the divisor: reals 2 and 4 with a string
        // between them have the mean 3.
        if (c->kind != VALUE_REAL) return;
        sum += c->val;
        ++counted;
    }
};

}  // namespace

void CDsGrid::ApplyRegion(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value) {
    // Done once before the walk, since every cell receives the same value, and done even if the
    // region turns out empty.
    DsGCProxy_Ensure(proxy, DS_KIND_GRID, this, value);
    ContextStackScope owner(proxy);
    WalkRegion(*this, x1, y1, x2, y2, [&](int32_t, int32_t, RValue* cell) {
        ApplyCellOp(op, cell, value);
        return true;
    });
}

void CDsGrid::ApplyDisk(int32_t op, double xm, double ym, double r, const RValue& value) {
    DsGCProxy_Ensure(proxy, DS_KIND_GRID, this, value);
    ContextStackScope owner(proxy);
    WalkDisk(*this, xm, ym, r, [&](int32_t, int32_t, RValue* cell) {
        ApplyCellOp(op, cell, value);
        return true;
    });
}

void CDsGrid::ApplyGridRegion(int32_t op, CDsGrid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                              int32_t xpos, int32_t ypos) {
    if (source == nullptr || !source->HasCells() || !HasCells()) return;
    const Span sx = Cut(x1, x2, source->width), sy = Cut(y1, y2, source->height);
    if (sx.Empty() || sy.Empty()) return;
    // Destination is source plus shift. The shift is taken from the cut corner, so a region
    // starting at column -4 puts source column 0 at xpos.
    const int64_t shiftX = int64_t{xpos} - sx.lo, shiftY = int64_t{ypos} - sy.lo;
    // Only source columns and rows whose destination lies inside this grid take part.
    const int64_t colLo = std::max<int64_t>(sx.lo, sx.lo - int64_t{xpos});
    // Source columns 2 to 5 placed at xpos -1 in a grid 3 wide have the shift -3. The lower limit
    // becomes 3 and the upper one 5, so columns 3 to 5 land on 0 to 2, and column 2, which would
    // land on -1, is left out.
    const int64_t colHi = std::min<int64_t>(sx.hi, width - 1 - shiftX);
    const int64_t rowLo = std::max<int64_t>(sy.lo, sy.lo - int64_t{ypos});
    const int64_t rowHi = std::min<int64_t>(sy.hi, height - 1 - shiftY);
    if (colLo > colHi || rowLo > rowHi) return;
    // Cells may bring collectable values with them, so the proxy must exist before the first one
    // is written.
    if (proxy == nullptr && source->proxy != nullptr) proxy = new DsGCProxy(DS_KIND_GRID, this);
    ContextStackScope owner(proxy);
    // Walking away from the shift reads every source cell before an overlapping write reaches it.
    const int64_t colStep = shiftX > 0 ? -1 : 1, rowStep = shiftY > 0 ? -1 : 1;
    // With source and target the same grid and columns 0 to 2 shifted by 1, the order is 2, 1, 0;
    // going upwards would spread column 0 over the others. The condition tests both limits because
    // c may run either way. With no column shift, the row direction alone protects the overlap.
    for (int64_t c = shiftX > 0 ? colHi : colLo; colLo <= c && c <= colHi; c += colStep) {
        for (int64_t r = shiftY > 0 ? rowHi : rowLo; rowLo <= r && r <= rowHi; r += rowStep) {
            const auto dx = static_cast<int32_t>(c + shiftX), dy = static_cast<int32_t>(r + shiftY);
            if (!Inside(dx, dy) || !source->Inside(static_cast<int32_t>(c), static_cast<int32_t>(r))) continue;
            ApplyCellOp(op, Cell(dx, dy), *source->Cell(static_cast<int32_t>(c), static_cast<int32_t>(r)));
        }
    }
}

// The caller's function decides what each cell is worth, so cells that are not reals can count
// here, unlike in GetMean and the disk versions.
double CDsGrid::GetSum(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double (*number)(RValue* cell)) {
    double sum = 0;
    WalkRegion(*this, x1, y1, x2, y2, [&](int32_t, int32_t, RValue* cell) {
        sum += number(cell);
        return true;
    });
    return sum;
}

double CDsGrid::GetMean(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Mean m;
    WalkRegion(*this, x1, y1, x2, y2, [&](int32_t, int32_t, RValue* cell) {
        m.Visit(cell);
        return true;
    });
    // With no real in the region the answer is 0, which avoids dividing by zero.
    return m.counted ? m.sum / static_cast<double>(m.counted) : 0.0;
}

// Uses the same tally as the means, so only reals are added.
double CDsGrid::GetDiskSum(double xm, double ym, double r) {
    Mean m;
    WalkDisk(*this, xm, ym, r, [&](int32_t, int32_t, RValue* cell) {
        m.Visit(cell);
        return true;
    });
    return m.sum;
}

double CDsGrid::GetDiskMean(double xm, double ym, double r) {
    Mean m;
    WalkDisk(*this, xm, ym, r, [&](int32_t, int32_t, RValue* cell) {
        m.Visit(cell);
        return true;
    });
    return m.counted ? m.sum / static_cast<double>(m.counted) : 0.0;
}

// The name appears only in the warning about mixed kinds.
void CDsGrid::GetBest(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool highest, const char* name) {
    Best best{.highest = highest};
    WalkRegion(*this, x1, y1, x2, y2, [&](int32_t, int32_t, RValue* cell) {
        best.Visit(cell);
        return true;
    });
    best.Finish(result, name);
}

void CDsGrid::GetDiskBest(RValue* result, double xm, double ym, double r, bool highest, const char* name) {
    Best best{.highest = highest};
    WalkDisk(*this, xm, ym, r, [&](int32_t, int32_t, RValue* cell) {
        best.Visit(cell);
        return true;
    });
    best.Finish(result, name);
}

bool CDsGrid::FindValue(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value, int32_t* fx, int32_t* fy) {
    bool found = false;
    WalkRegion(*this, x1, y1, x2, y2, [&](int32_t x, int32_t y, RValue* cell) {
        // Equal means within the tolerance. Returning true goes on with the walk and false ends it
        // at the first hit, so a match at (0, 5) is reported before one at (1, 0). Without a hit,
        // fx and fy are not written.
        if (CompareValue(*cell, value, g_DsPrecision) != 0) return true;
        *fx = x;
        *fy = y;
        found = true;
        return false;
    });
    return found;
}

// Reports the first match in column order, which need not be the one nearest to the centre.
bool CDsGrid::FindDiskValue(double xm, double ym, double r, const RValue& value, int32_t* fx, int32_t* fy) {
    bool found = false;
    WalkDisk(*this, xm, ym, r, [&](int32_t x, int32_t y, RValue* cell) {
        if (CompareValue(*cell, value, g_DsPrecision) != 0) return true;
        *fx = x;
        *fy = y;
        found = true;
        return false;
    });
    return found;
}
