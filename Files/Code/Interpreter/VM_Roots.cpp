// What running game code holds, for the collector. Native code that runs game code (a built-in
// that calls a script, game_end, a getter that collects) may start a collection while contexts
// are active, and the interpreter collects at its safe points in the middle of a long event;
// everything their code can still reach must survive it.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VM_LocalCells.h"

namespace {

// The VM stack holds values of several widths without type tags, and "with" keeps the saved
// self and other there as bare pointers, so every 8-byte word at every 4-byte position of the
// live part is a candidate: a word is taken as a reference only when it is the address of a
// live object or the record of a live array. Words are gathered first and checked in one pass over the object table,
// so that no stale word is ever read through.
class RootWalk {
public:
    void Word(uintptr_t word) {
        // Objects and array records are at least 8-byte aligned and never in the first page.
        if (word >= 4096 && (word & 7) == 0) m_words.push_back(word);
    }
    void Object(const CManagedObject* object) { Word(reinterpret_cast<uintptr_t>(object)); }
    // A frame's Locals struct: one that its frame owns has no table entry to be found by, and
    // is handed to the visitor as it is.
    void Locals(CManagedObject* locals) {
        if (locals != nullptr && locals->tableSlot < 0)
            m_unlisted.push_back(locals);
        else
            Object(locals);
    }
    // The statics link a frame keeps aside while it has made no Locals struct (VMExec::ownsLocals);
    // the other values of that word are never an object's address.
    void StaticsLink(int64_t ownsLocals) { Word(static_cast<uintptr_t>(ownsLocals)); }
    void VisitUnlisted(VMRootVisitor visit) {
        for (CManagedObject* locals : m_unlisted) visit(locals);
    }

    void Value(const RValue& value) {
        switch (value.kind & RVALUE_KIND_MASK) {
        case VALUE_OBJECT:
        case VALUE_ACCESSOR: Object(value.obj); break;
        case VALUE_ARRAY: Word(reinterpret_cast<uintptr_t>(value.arr)); break;
        default: break;
        }
    }

    void Context(const VMExec* ctx) {
        Object(ctx->self);
        Object(ctx->other);
        Locals(ctx->locals);
        StaticsLink(ctx->ownsLocals);
        if (ctx->stackBlock == nullptr || ctx->stackEnd == nullptr || ctx->stackEnd <= ctx->stackBlock) return;
        Frames(ctx);
        Stack(ctx);
    }

    // Hands every live object in table slots [low, high) that a gathered word names to visit,
    // once. Most entries are named by no word: a bitmap of the words' hashes turns them away
    // before the search, and only array proxies (named by their array's address) are read.
    void Visit(VMRootVisitor visit, int32_t low, int32_t high) {
        if (m_words.empty()) return;
        std::sort(m_words.begin(), m_words.end());
        m_words.erase(std::unique(m_words.begin(), m_words.end()), m_words.end());
        // A byte per bucket rather than a bit: the test of each entry is then one load.
        uint8_t filter[kFilterBuckets] = {};
        for (const uintptr_t word : m_words) filter[FilterBucket(word)] = 1;
        auto named = [&](const void* address) {
            const auto word = reinterpret_cast<uintptr_t>(address);
            return filter[FilterBucket(word)] != 0 &&
                   std::binary_search(m_words.begin(), m_words.end(), word);
        };
        // Every entry of the range passes here at each collection, nearly all of them named by
        // no word: the filter's test comes first and the empty entry's test after it, and the
        // table's arrays are read through locals that the visits cannot change.
        CManagedObject* const* entries = g_ObjectTable.entries;
        const uint8_t* info = g_ObjectTable.info;
        if (entries == nullptr || info == nullptr) return;
        auto visitEntry = [&](int32_t slot) {
            CManagedObject* object = entries[slot];
            const auto word = reinterpret_cast<uintptr_t>(object);
            if (filter[FilterBucket(word)] != 0 && object != nullptr &&
                std::binary_search(m_words.begin(), m_words.end(), word)) {
                visit(object);
            } else if ((info[slot] & ObjectTable::kInfoArrayProxy) != 0 && object != nullptr) {
                // An emptied entry keeps its info byte until it is taken again.
                if (auto* proxy = dynamic_cast<ArrayGCProxy*>(object); proxy != nullptr && named(proxy->array))
                    visit(proxy);
            }
        };
        int32_t slot = std::max(low, 0);
        const int32_t end = std::min(high, g_ObjectTable.capacity);
        // Four entries at a time: one test turns away a group that no word names and that holds
        // no array's proxy, as nearly every group does.
        for (; slot + 4 <= end; slot += 4) {
            const auto w0 = reinterpret_cast<uintptr_t>(entries[slot]);
            const auto w1 = reinterpret_cast<uintptr_t>(entries[slot + 1]);
            const auto w2 = reinterpret_cast<uintptr_t>(entries[slot + 2]);
            const auto w3 = reinterpret_cast<uintptr_t>(entries[slot + 3]);
            uint32_t proxies;
            std::memcpy(&proxies, info + slot, sizeof proxies);
            const uint32_t hits = filter[FilterBucket(w0)] | filter[FilterBucket(w1)] | filter[FilterBucket(w2)] |
                                  filter[FilterBucket(w3)] | (proxies & (ObjectTable::kInfoArrayProxy * 0x01010101u));
            if (hits == 0) [[likely]]
                continue;
            for (int32_t k = 0; k < 4; ++k) visitEntry(slot + k);
        }
        for (; slot < end; ++slot) visitEntry(slot);
    }

private:
    // The callers' state that each frame marker saved: their self, other, Locals struct, and
    // the prototype a constructor call replaced.
    void Frames(const VMExec* ctx) {
        const uint8_t* marker = ctx->frameMarker;
        for (int32_t guard = 0; guard <= ctx->nestedFrames && marker != nullptr; ++guard) {
            if (marker < ctx->stackBlock || marker + VM_FRAME_MARKER_SIZE > ctx->stackEnd ||
                VM_GetMarkerMagic(marker) != VM_FRAME_MAGIC)
                return;
            VMFrameMarker m;
            VM_ReadMarker(marker, &m);
            Locals(m.callerLocals);
            StaticsLink(m.callerOwnsLocals);
            Object(m.callerSelf);
            Object(m.callerOther);
            Object(m.savedPrototype);
            if (m.previousMarker < 0 || m.callerBuffer == nullptr) return;
            marker = ctx->stackEnd - m.previousMarker;
        }
    }

    // Above the stack pointer that the context's last handler was entered with, every word
    // counts. Below it only whole values do: handlers move values there (argument padding)
    // before they call out, and the blocks come from a pool, so that stale words of earlier runs
    // (old frame markers, say) lie there too; a stale value can only keep an object that still
    // exists alive a little longer. A debugger's loop keeps its own stack pointer: the whole
    // block counts then. At a safe point the branch handler of the only context is running, and
    // no handler below it has put anything under the stack pointer: only the live part counts.
    void Stack(const VMExec* ctx) {
        const uint8_t* end = ctx->stackEnd;
        const uint8_t* at = ctx->stackBlock + ((end - ctx->stackBlock) & 3);
        const uint8_t* live = ctx->currentSp;
        if (live == nullptr || live < at || live > end || VM_GetHost().runDebugLoop != nullptr) live = at;
        if (g_GC.atSafePoint && live != at) at = live;
        for (; at + sizeof(RValue) <= live; at += 4) {
            uint32_t kind;
            std::memcpy(&kind, at + offsetof(RValue, kind), sizeof kind);
            kind &= RVALUE_KIND_MASK;
            if (kind != VALUE_OBJECT && kind != VALUE_ACCESSOR && kind != VALUE_ARRAY) continue;
            uint64_t word;
            std::memcpy(&word, at, sizeof word);
            Word(static_cast<uintptr_t>(word));
        }
        for (at = live; at + sizeof(uint64_t) <= end; at += 4) {
            uint64_t word;
            std::memcpy(&word, at, sizeof word);
            Word(static_cast<uintptr_t>(word));
        }
    }

    // The bucket is the top bits of a multiplicative hash: a multiply and a shift per entry of
    // the range, whose objects lie at multiples of their pool's block size and would crowd the
    // buckets of a hash of their low bits.
    static constexpr int kFilterBits = 12;
    static constexpr int kFilterBuckets = 1 << kFilterBits;
    static uint32_t FilterBucket(uintptr_t word) {
        return static_cast<uint32_t>((static_cast<uint64_t>(word) * 0x9E3779B97F4A7C15ull) >> (64 - kFilterBits));
    }

    std::vector<uintptr_t> m_words;
    std::vector<CManagedObject*> m_unlisted;
};

}  // namespace

void VM_MarkRoots(VMRootVisitor visit) {
    if (visit == nullptr) return;
    RootWalk walk;
    for (const VMExec* ctx = g_pCurrentExec; ctx != nullptr; ctx = ctx->outer) walk.Context(ctx);
    // The cells of the frames' locals (collections run on the main thread, whose cells these are).
    for (const RValue* cell = LocalCells_First(); cell != nullptr && cell < LocalCells_Top(); ++cell) walk.Value(*cell);
    // The value being thrown, held between the throw and its catch.
    walk.Value(g_VMException.pendingValue);
    // What the variable and array code keeps between the instructions of one assignment: the
    // array whose element was handed out for writing, the owner being written, the owners
    // receiving stored references.
    walk.Object(g_LastWrittenArray);
    walk.Object(g_ArrayWriteOwner);
    for (int32_t i = 0; i < g_ContextStack.count; ++i) walk.Object(g_ContextStack.owners[i]);
    // Only the objects of the collection in progress can be marked through a root: the rest of
    // the table is older, and what it holds of the young is remembered.
    if (g_GC.rangeHigh > g_GC.rangeLow)
        walk.Visit(visit, g_GC.rangeLow, g_GC.rangeHigh);
    else
        walk.Visit(visit, 0, g_ObjectTable.capacity);
    walk.VisitUnlisted(visit);
}
