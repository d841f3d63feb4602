#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Support/Base/Support_Time.h"
#include "Platform/MemoryManager.h"

namespace {

// Inheritance copies handlers into every descendant's map, so a hostile file with long parent
// chains could ask for a number of entries that grows with the square of its size. The budget
// grows with the number of objects instead; honest games stay far below it.
constexpr int64_t kBaseHandlerEntries = int64_t{1} << 20;
constexpr int64_t kHandlerEntriesPerObject = 16;
int64_t s_maxHandlerEntries = kBaseHandlerEntries;
int64_t s_handlerEntries = 0;

void StartHandlerBudget(uint32_t objectCount) {
    s_handlerEntries = 0;
    s_maxHandlerEntries = kBaseHandlerEntries + kHandlerEntriesPerObject * static_cast<int64_t>(objectCount);
}

bool GameHasCode() { return g_CodeTables.compiled || g_CodeTables.codeOffsets != nullptr; }

int32_t CodeEntryCount() { return g_CodeTables.compiled ? g_CodeTables.compiledCount : g_CodeTables.codeCount; }

// A u32 at entry + rel, checked against the file.
bool EntryU32(const ChunkView& c, uint64_t entry, uint32_t rel, uint32_t* out, const char* what) {
    return c.FileU32(entry + rel, out, what);
}

// N u32 from entry + rel on: read at once when all lie in the file, else one by one so that the
// first one outside it is named (NAMES[i], or NAME for all of them).
bool EntryWords(const ChunkView& c, uint64_t entry, uint32_t rel, uint32_t n, uint32_t* out,
                const char* const* names, const char* name) {
    if (c.FileHas(entry + rel, uint64_t{n} * 4)) {
        std::memcpy(out, c.Image() + entry + rel, size_t{n} * 4);
        return true;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (!EntryU32(c, entry, rel + i * 4, &out[i], names != nullptr ? names[i] : name)) return false;
    return true;
}

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

bool CObjectDef::LoadFromChunk(const ChunkView& c, uint32_t entryOffset, int32_t bytecodeVersion) {
    Clear();
    const uint64_t e = entryOffset;
    uint32_t w[9];
    static const char* const kFields[9] = {"object name",  "object sprite", "object visible",
                                           "object managed", "object solid", "object depth",
                                           "object persistent", "object parent", "object mask"};
    if (!EntryWords(c, e, 0, 9, w, kFields, nullptr)) return false;
    uint32_t spriteWord = w[1];
    // Bit 31 is a marker, not part of the index, unless the index is a negative number.
    if ((spriteWord & 0x70000000u) == 0) spriteWord &= 0x7FFFFFFFu;
    sprite = static_cast<int32_t>(spriteWord);
    if (w[2] != 0) flags |= OBJECT_FLAG_VISIBLE; else flags &= ~OBJECT_FLAG_VISIBLE;
    if (w[3] != 0) {
        flags |= OBJECT_FLAG_MANAGED;
        Object_SetAnyManaged(true);
    }
    if (w[4] != 0) flags |= OBJECT_FLAG_SOLID;
    depth = static_cast<int32_t>(w[5]);
    if (w[6] != 0) flags |= OBJECT_FLAG_PERSISTENT;
    parentIndex = static_cast<int32_t>(w[7]);
    mask = static_cast<int32_t>(w[8]);

    uint64_t at = e + 36;
    if (bytecodeVersion >= 6) {
        uint32_t p[9];
        if (!EntryWords(c, e, 36, 9, p, nullptr, "object physics settings")) return false;
        physics = p[0] != 0;
        sensor = p[1] != 0;
        shape = static_cast<int32_t>(p[2]);
        density = AsFloat(p[3]);
        restitution = AsFloat(p[4]);
        group = static_cast<int32_t>(p[5]);
        linearDamping = AsFloat(p[6]);
        angularDamping = AsFloat(p[7]);
        const uint32_t n = p[8];
        at = e + 72;
        if (bytecodeVersion >= 9) {
            uint32_t q[3];
            if (!EntryWords(c, e, 72, 3, q, nullptr, "object physics settings")) return false;
            friction = AsFloat(q[0]);
            awake = q[1] != 0;
            kinematic = q[2] != 0;
            at = e + 84;
        } else {
            friction = 0.2f;
            awake = true;
            kinematic = false;
        }
        if (!c.FileHas(at, uint64_t{n} * 8))
            return c.Fail("object %d: %u physics points at file offset %llu run past the end of the file", index, n,
                          static_cast<unsigned long long>(at));
        MemoryManager::Free(shapePoints);
        shapePoints = nullptr;
        if (n > 0) {
            shapePoints = static_cast<float*>(MemoryManager::AllocChecked(size_t{n} * 2 * sizeof(float), __FILE__, __LINE__, false));
            std::memcpy(shapePoints, c.Image() + at, size_t{n} * 2 * sizeof(float));
        }
        pointCount = static_cast<int32_t>(n);
        at += uint64_t{n} * 8;
    }

    uint32_t typeCount = 0;
    if (!c.FileU32(at, &typeCount, "object event type count")) return false;
    if (!c.FileHas(at + 4, uint64_t{typeCount} * 4))
        return c.Fail("object %d: %u event types run past the end of the file", index, typeCount);
    const bool hasCode = GameHasCode();
    for (uint32_t k = 0; k < typeCount; ++k) {
        uint32_t listOffset = 0, m = 0;
        if (!c.FileU32(at + 4 + uint64_t{k} * 4, &listOffset, "object event list")) return false;
        if (!c.FileU32(listOffset, &m, "object event count")) return false;
        if (!c.FileHas(uint64_t{listOffset} + 4, uint64_t{m} * 4))
            return c.Fail("object %d: %u events of type %u run past the end of the file", index, m, k);
        for (uint32_t j = 0; j < m; ++j) {
            uint32_t eventOffset = 0, subtype = 0, actionOffset = 0, codeWord = 0;
            if (!c.FileU32(uint64_t{listOffset} + 4 + uint64_t{j} * 4, &eventOffset, "object event")) return false;
            if (!c.FileU32(eventOffset, &subtype, "event subtype")) return false;
            if (!c.FileU32(uint64_t{eventOffset} + 8, &actionOffset, "event action")) return false;
            if (!c.FileU32(uint64_t{actionOffset} + 32, &codeWord, "event code index")) return false;
            if (++s_handlerEntries > s_maxHandlerEntries)
                return c.Fail("object %d: more than %lld event handlers", index, static_cast<long long>(s_maxHandlerEntries));
            const int32_t codeIndex = static_cast<int32_t>(codeWord);
            CCode* code = nullptr;
            if (codeIndex != -1 && hasCode) {
                if (codeIndex < 0 || codeIndex >= CodeEntryCount())
                    return c.Fail("object %d: event (%u, %u) names code entry %d of %d", index, k, subtype, codeIndex,
                                  CodeEntryCount());
                code = new CCode(codeIndex);
            }
            SetEvent(static_cast<int32_t>(k), static_cast<int32_t>(subtype), new CEvent(code, index));
        }
    }
    return true;
}

namespace {

// Definitions with every parent before its children. False when the parent links form a cycle.
bool ParentsFirst(std::vector<CObjectDef*>* order) {
    std::vector<CObjectDef*> all;
    for (int32_t i = 0; i < Object_Count(); ++i)
        if (CObjectDef* d = ObjectDef_Find(i)) all.push_back(d);
    order->clear();
    order->reserve(all.size());
    for (CObjectDef* d : all)
        if (d->parent == nullptr) order->push_back(d);
    for (size_t at = 0; at < order->size(); ++at) {
        CObjectDef* d = (*order)[at];
        for (int s = 0; s < d->children.Capacity(); ++s)
            if (d->children.IsOccupied(s) && d->children.ValueAt(s) != nullptr) order->push_back(d->children.ValueAt(s));
    }
    return order->size() == all.size();
}

// Inserts the handler under the key when the map lacks it; false when the budget is spent.
bool AddMissing(CObjectDef* d, uint64_t key, CEvent* handler) {
    if (d->events.Contains(key)) return true;
    if (++s_handlerEntries > s_maxHandlerEntries) return false;
    d->events.Insert(key, handler);
    return true;
}

bool HasChildren(const CObjectDef* d) { return d != nullptr && d->children.Count() > 0; }

// Whether the map holds a collision handler.
bool HasCollisionKeys(const EventMap& events) {
    for (int s = 0; s < events.Capacity(); ++s)
        if (events.IsOccupied(s) && Event_KeyType(events.KeyAt(s)) == 4) return true;
    return false;
}

// Collision handlers of d for descendants of their other object, then the parent's. The parent
// is resolved first (the caller walks parents before children). KEYED, when given, says by
// object index which resolved objects hold collision handlers: a parent known to hold none is
// not read again.
bool ResolveCollisions(CObjectDef* x, std::vector<uint8_t>* keyed = nullptr) {
    if ((x->flags & OBJECT_FLAG_COLLISIONS_RESOLVED) != 0) return true;
    struct Handler {
        int32_t other;
        CEvent* event;
    };
    std::vector<Handler> handlers;
    bool ownKeys = false;
    for (int s = 0; s < x->events.Capacity(); ++s) {
        if (!x->events.IsOccupied(s)) continue;
        const uint64_t key = x->events.KeyAt(s);
        if (Event_KeyType(key) != 4) continue;
        ownKeys = true;
        const int32_t other = Event_KeySubtype(key);
        if (HasChildren(ObjectDef_Find(other))) handlers.push_back({other, x->events.ValueAt(s)});
    }
    const auto recordKeys = [&] {
        const size_t at = static_cast<size_t>(x->index);
        if (keyed != nullptr && x->index >= 0 && at < keyed->size())
            (*keyed)[at] = ownKeys || HasCollisionKeys(x->events) ? 1 : 0;
    };
    std::vector<CObjectDef*> work;
    for (const Handler& h : handlers) {
        work.clear();
        CObjectDef* target = ObjectDef_Find(h.other);
        for (int s = 0; s < target->children.Capacity(); ++s)
            if (target->children.IsOccupied(s) && target->children.ValueAt(s) != nullptr) work.push_back(target->children.ValueAt(s));
        while (!work.empty()) {
            CObjectDef* d = work.back();
            work.pop_back();
            const uint64_t key = Event_Key(4, d->index);
            // Below a descendant that x handles itself, its own handler rules.
            if (x->events.Contains(key)) continue;
            if (!AddMissing(x, key, h.event)) return false;
            for (int s = 0; s < d->children.Capacity(); ++s)
                if (d->children.IsOccupied(s) && d->children.ValueAt(s) != nullptr) work.push_back(d->children.ValueAt(s));
        }
    }
    CObjectDef* p = x->parent;
    const bool parentKeyed = p == nullptr || keyed == nullptr || p->index < 0 ||
                             static_cast<size_t>(p->index) >= keyed->size() || (*keyed)[static_cast<size_t>(p->index)] != 0;
    if (p != nullptr && parentKeyed) {
        for (int s = 0; s < p->events.Capacity(); ++s) {
            if (!p->events.IsOccupied(s)) continue;
            const uint64_t key = p->events.KeyAt(s);
            if (Event_KeyType(key) != 4 || !Object_Exists(Event_KeySubtype(key))) continue;
            if (!AddMissing(x, key, p->events.ValueAt(s))) return false;
        }
    }
    x->flags |= OBJECT_FLAG_COLLISIONS_RESOLVED;
    recordKeys();
    return true;
}

bool LinkAndInherit(const ChunkView* c) {
    auto fail = [&](const char* text) {
        if (c != nullptr) return c->Fail("%s", text);
        MainLogConsole.Output("%s\n", text);
        return false;
    };
    for (int32_t i = 0; i < Object_Count(); ++i) {
        CObjectDef* d = ObjectDef_Find(i);
        if (d == nullptr || d->parent != nullptr) continue;
        if (d->parentIndex >= 0 && d->parentIndex < OBJECT_INDEX_LIMIT) {
            if (CObjectDef* p = ObjectDef_Find(d->parentIndex)) {
                d->parent = p;
                p->children.Insert(d->index, d);
            }
        }
    }
    std::vector<CObjectDef*> order;
    // A cycle would make every walk up the parents endless.
    if (!ParentsFirst(&order)) return fail("the objects' parents form a cycle");
    // With parents done first, the parent's map already holds what it inherits, nearest first.
    for (CObjectDef* d : order) {
        CObjectDef* p = d->parent;
        if (p == nullptr) continue;
        for (int s = 0; s < p->events.Capacity(); ++s)
            if (p->events.IsOccupied(s) && !AddMissing(d, p->events.KeyAt(s), p->events.ValueAt(s)))
                return fail("inheritance makes too many event handlers");
    }
    std::vector<uint8_t> keyed(static_cast<size_t>(std::max(Object_Count(), 0)), 1);
    for (CObjectDef* d : order) {
        // An object without collision handlers of its own, whose parent has none, has none at
        // all: its map is not read (at a million objects, that read is most of the pass).
        const size_t at = static_cast<size_t>(d->index);
        const bool inRange = d->index >= 0 && at < keyed.size();
        const CObjectDef* p = d->parent;
        const bool parentKeyed = p != nullptr && (p->index < 0 || static_cast<size_t>(p->index) >= keyed.size() ||
                                                  keyed[static_cast<size_t>(p->index)] != 0);
        if (inRange && (d->flags & OBJECT_FLAG_OWN_COLLISIONS) == 0 && !parentKeyed) {
            d->flags |= OBJECT_FLAG_COLLISIONS_RESOLVED;
            keyed[at] = 0;
            continue;
        }
        if (!ResolveCollisions(d, &keyed)) return fail("collision events make too many event handlers");
    }
    return true;
}

bool ReadObjects(const ChunkView& c) {
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    const int32_t version = GameData_Loaded().header.bytecodeVersion;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = c.ListEntry(0, i);
        if (offset == 0) continue;
        auto* d = new CObjectDef(static_cast<int32_t>(i));
        uint32_t nameOffset = 0;
        const char* name = nullptr;
        if (!d->LoadFromChunk(c, offset, version) || !c.FileU32(offset, &nameOffset, "object name") ||
            !c.String(nameOffset, &name, "object name")) {
            delete d;
            return false;
        }
        d->SetName(name);
        Object_AdoptDefinition(d);
    }
    return true;
}

bool ObjtReader(GameImage&, const ChunkView& c) { return OBJT_Load(c); }
void ObjtReset() { Object_FreeAll(); }

}  // namespace

void CObjectDef::ResolveCollisionEvents() {
    if (parent != nullptr) parent->ResolveCollisionEvents();
    ResolveCollisions(this);
}

bool OBJT_Load(const ChunkView& c) {
    Object_InitTable();
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    StartHandlerBudget(count);
    if (!ReadObjects(c)) {
        Object_FreeAll();
        return false;
    }
    const int64_t start = Timing_Time();
    if (!LinkAndInherit(&c)) {
        Object_FreeAll();
        return false;
    }
    LoadingLogConsole->Output("Collision Event time(microsecs)=%ld\n", static_cast<long>(Timing_Time() - start));
    // The count covers the indices without an object too.
    Object_SetCount(static_cast<int32_t>(count));
    Object_AddInternal();
    return true;
}

void Object_LinkAndInherit() {
    StartHandlerBudget(static_cast<uint32_t>(std::max(Object_Count(), 0)));
    LinkAndInherit(nullptr);
}

void Object_RegisterChunkReader() { GameData_RegisterChunkReader(GameData_Tag("OBJT"), ObjtReader, ObjtReset); }
