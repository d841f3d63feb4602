// ds_priority container: unsorted pairs of value and priority, found by linear scans.
#include <cstring>

#include "Files/Support/Values/Support_DsContainers.h"
#include "Files/Support/Base/Support_Stream.h"
#include "Platform/MemoryManager.h"

CDsPriority::~CDsPriority() { Clear(); }

void CDsPriority::Clear() {
    for (int32_t i = 0; i < capacity; ++i) {
        Ds_Release(&values[i]);
        Ds_Release(&priorities[i]);
    }
    MemoryManager::Free(values);
    MemoryManager::Free(priorities);
    values = priorities = nullptr;
    count = capacity = 0;
    DsGCProxy_Drop(proxy);
}

void CDsPriority::StoreCell(RValue* cell, const RValue& value) {
    Ds_StoreInto(proxy, DS_KIND_PRIORITY, this, cell, value);
}

void CDsPriority::Add(const RValue& value, const RValue& priority) {
    if (count >= capacity) {
        Ds_ResizeCells(values, capacity, count + 16);
        Ds_ResizeCells(priorities, capacity, count + 16);
        capacity = count + 16;
    }
    StoreCell(&values[count], value);
    StoreCell(&priorities[count], priority);
    ++count;
}

int32_t CDsPriority::FindValue(const RValue& value) const {
    for (int32_t i = 0; i < count; ++i)
        if (CompareValue(values[i], value, g_DsPrecision) == 0) return i;
    return -1;
}

void CDsPriority::ChangePriority(const RValue& value, const RValue& priority) {
    const int32_t i = FindValue(value);
    if (i >= 0) StoreCell(&priorities[i], priority);
}

const RValue* CDsPriority::FindPriority(const RValue& value) const {
    const int32_t i = FindValue(value);
    return i >= 0 ? &priorities[i] : nullptr;
}

void CDsPriority::RemoveAt(int32_t index) {
    Ds_Release(&values[index]);
    Ds_Release(&priorities[index]);
    const int32_t last = count - 1;
    // The last pair fills the gap: a move, no reference changes hands.
    values[index] = values[last];
    priorities[index] = priorities[last];
    Ds_SetZero(&values[last]);
    Ds_SetZero(&priorities[last]);
    --count;
}

void CDsPriority::DeleteValue(const RValue& value) {
    const int32_t i = FindValue(value);
    if (i >= 0) RemoveAt(i);
}

namespace {

// Whether a number priority leaves the best so far in place: its difference from the best is
// within epsilon or the other way. A NaN difference does not, and is left to the general rule.
template <bool kHighest>
inline bool Keeps(double difference, double bound) {
    return kHighest ? difference <= bound : difference >= bound;
}
template <bool kHighest>
inline bool KeepsBest(const RValue& p, double bestValue, double bound) {
    return Keeps<kHighest>(p.val - bestValue, bound);
}

// Four pairs that all hold numbers and all keep the best: skipped as one step, with no branch
// per pair (most pairs of a long queue take no lead).
template <bool kHighest>
inline bool FourKeepBest(const RValue* p, double bestValue, double bound) {
    const uint32_t kinds = (p[0].kind | p[1].kind | p[2].kind | p[3].kind) & RVALUE_KIND_MASK;
    static_assert(VALUE_REAL == 0, "the kinds of four number pairs or together to zero");
    const unsigned all = static_cast<unsigned>(kinds == VALUE_REAL) &
                         static_cast<unsigned>(KeepsBest<kHighest>(p[0], bestValue, bound)) &
                         static_cast<unsigned>(KeepsBest<kHighest>(p[1], bestValue, bound)) &
                         static_cast<unsigned>(KeepsBest<kHighest>(p[2], bestValue, bound)) &
                         static_cast<unsigned>(KeepsBest<kHighest>(p[3], bestValue, bound));
    return all != 0;
}

// The pairs from the first on whose priorities are numbers, while each difference from the best
// so far is a number: the general comparison answers for two numbers by that difference against
// epsilon (when epsilon is not negative), so they are settled here without it. Every removal
// scans every pair, and priorities are nearly always numbers. Gives the first pair it leaves to
// the general comparison (count when none).
template <bool kHighest>
int32_t ScanNumbers(const RValue* priorities, int32_t count, double eps, int32_t* best) {
    if (!(eps >= 0) || (priorities[0].kind & RVALUE_KIND_MASK) != VALUE_REAL) return 1;
    const double bound = kHighest ? eps : -eps;
    double bestValue = priorities[0].val;
    int32_t i = 1;
    for (;;) {
        while (i + 4 <= count && FourKeepBest<kHighest>(priorities + i, bestValue, bound)) i += 4;
        if (i >= count || (priorities[i].kind & RVALUE_KIND_MASK) != VALUE_REAL) break;
        const double d = priorities[i].val - bestValue;
        if (!Keeps<kHighest>(d, bound)) {
            if (d != d) break;  // NaN: the general rule
            *best = i;
            bestValue = priorities[i].val;
        }
        ++i;
    }
    return i;
}

}  // namespace

int32_t CDsPriority::FindBest(bool highest) const {
    if (count == 0) return -1;
    int32_t best = 0;
    int32_t i = highest ? ScanNumbers<true>(priorities, count, g_DsPrecision, &best)
                        : ScanNumbers<false>(priorities, count, g_DsPrecision, &best);
    for (; i < count; ++i) {
        const int c = CompareValue(priorities[i], priorities[best], g_DsPrecision);
        if (highest ? c > 0 : c < 0) best = i;
    }
    return best;
}

void CDsPriority::DeleteBest(RValue* result, bool highest) {
    RValue zero;
    Ds_SetZero(&zero);
    RValue_Assign(result, &zero);
    const int32_t best = FindBest(highest);
    if (best < 0) return;
    Ds_CopyOut(result, values[best]);
    RemoveAt(best);
}

void CDsPriority::CopyFrom(const CDsPriority* source) {
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        return;
    }
    if (proxy == nullptr && source->proxy != nullptr) proxy = new DsGCProxy(DS_KIND_PRIORITY, this);
    for (int32_t i = 0; i < count; ++i) {
        Ds_Release(&values[i]);
        Ds_Release(&priorities[i]);
    }
    if (values) std::memset(static_cast<void*>(values), 0, sizeof(RValue) * static_cast<size_t>(capacity));
    if (priorities) std::memset(static_cast<void*>(priorities), 0, sizeof(RValue) * static_cast<size_t>(capacity));
    Ds_ResizeCells(values, capacity, source->capacity);
    Ds_ResizeCells(priorities, capacity, source->capacity);
    capacity = source->capacity;
    count = source->count;
    ContextStackScope owner(proxy);
    for (int32_t i = 0; i < count; ++i) {
        Ds_CopyInto(&values[i], source->values[i]);
        Ds_CopyInto(&priorities[i], source->priorities[i]);
    }
}

char* CDsPriority::WriteToString() const {
    CStream stream;
    stream.WriteInt32(503);
    stream.WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) WriteValue(stream, priorities[i]);
    for (int32_t i = 0; i < count; ++i) WriteValue(stream, values[i]);
    return Ds_StreamToHex(stream);
}

bool CDsPriority::ReadFromString(const char* text, bool legacy) {
    CStream stream;
    stream.SetFromHex(text);
    ReadValueMode mode;
    if (stream.GetSize() < 4 || !Ds_ModeForVersion(stream.ReadInt32(), 500, legacy, &mode)) return false;
    Clear();
    // Each pair takes two records.
    int32_t n = Ds_BoundCount(stream.ReadInt32(), stream);
    if (n > Ds_StreamRemaining(stream) / 8) n = static_cast<int32_t>(Ds_StreamRemaining(stream) / 8);
    Ds_ResizeCells(priorities, 0, n);
    Ds_ResizeCells(values, 0, n);
    capacity = count = n;
    for (RValue* cells : {priorities, values}) {
        for (int32_t i = 0; i < n; ++i) {
            RValue v;
            RValue_SetUndefined(&v);
            ReadValue(v, stream, mode);
            Ds_MoveInto(proxy, DS_KIND_PRIORITY, this, &cells[i], v);
        }
    }
    return true;
}

void CDsPriority::QueueChildren() const {
    for (int32_t i = 0; i < count; ++i) DsGC_QueueValue(values[i]);
    for (int32_t i = 0; i < count; ++i) DsGC_QueueValue(priorities[i]);
}
