/*
 * Serialises the virtual machine's state into a DebugWriter in a fixed field order and finds
 * container elements for the debugger to change. VM_DebugWriteState drives the full record,
 * starting from g_pCurrentExec and passing the writer down through the position, instance, call
 * stack, globals and list writers, while values go through VM_DebugWriteValue. Sections of unknown
 * length reserve a count first and fill it in when their CountedList leaves scope. A section that
 * was not asked for, or has nothing to show, still writes its count or marker, because the reader
 * finds each field only by what came before it. Container pages and element changes share the same
 * numbering of elements, so a position seen in a page is the position to set.
 */
#include "Files/Debug/Run/VM_DebugWrite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Object/Instance.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"

// At this starting value no variable name counts as known, so instance members from
// VARIABLE_SLOT_BASE upward are sent with their names.
int32_t g_DebugKnownNamesLimit = VARIABLE_SLOT_BASE;

namespace {

constexpr uint32_t kMissing = 0xFFFFFFFFu;
// Shared by the paged containers: it caps one page and is also the largest size sent whole for a
// negative start.
constexpr int32_t kRangeLimit = 50;
// Counted in cells, not columns: a 20 by 20 grid (400) is sent whole, a 21 by 20 grid (420) is
// not.
constexpr int64_t kWholeGridLimit = 400;
constexpr int32_t kNestedFrameLimit = 100;
constexpr float kDegreesPerRadian = 180.0f / 3.1415927f;

// The kind word can carry bits outside the mask, so comparisons go through here, while
// VM_DebugWriteValue sends the word unmasked.
uint32_t KindOf(const RValue& v) { return v.kind & RVALUE_KIND_MASK; }
bool IsSet(const RValue& v) { return KindOf(v) != VALUE_UNSET; }
// A priority as the debugger reads it: numbers as they are, anything else 0.
double NumberOf(const RValue& v) {
    switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v.val;
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<double>(v.v64);
    default: return 0.0;
    }
}

// Counted lists: the count goes where the placeholder was once the items are written.
class CountedList {
public:
    // Reserves the count's place at once, so the list must be constructed exactly where the count
    // belongs in the record, before any item is written.
    explicit CountedList(DebugWriter& w) : m_w(w), m_at(w.Placeholder()) {}
    // Runs on early returns as well, which is how a list that stops before its first item still
    // ends up with a count of 0.
    ~CountedList() { m_w.PatchU32(m_at, m_count); }
    CountedList(const CountedList&) = delete;
    CountedList& operator=(const CountedList&) = delete;
    // Call once per complete item, however many fields the item has; a missed or extra call makes
    // the reader lose its place in everything that follows.
    void Add() { ++m_count; }

private:
    DebugWriter& m_w;
    size_t m_at;
    uint32_t m_count = 0;
};

// Calls visit(slot, value) for every member of the object's own that is set: its fixed slots
// first, then its property map in map order.
template <class Visit>
void ForEachOwnMember(const CManagedObject* object, Visit visit) {
    // A null object visits nothing, so callers may pass one and simply get an empty list.
    if (object == nullptr) return;
    if (object->slots != nullptr)
        for (uint32_t i = 0; i < object->slotCapacity; ++i)
            if (IsSet(object->slots[i])) visit(static_cast<int32_t>(i), object->slots[i]);
    if (object->properties != nullptr)
        for (const auto member : *object->properties)
            if (member.value != nullptr && IsSet(*member.value)) visit(member.key, *member.value);
}

// A frame's locals: the cells its code numbers (by their slots) and its Locals struct's members.
struct FrameLocals {
    // Gives the slot number of each cell: cells[i] belongs to the variable
    // buffer->localCellSlots[i].
    const VMBuffer* buffer;
    const RValue* cells;
    // May be null, in which case only the cells are listed.
    const CManagedObject* locals;
};

void WriteLocals(DebugWriter& w, const FrameLocals& f, bool send) {
    if (!send) {
        w.U32(0);
        return;
    }
    CountedList list(w);
    // Without the slot table the cells could not be told apart by the reader, so they are left out
    // unless buffer, cells and table are all there.
    if (f.buffer != nullptr && f.cells != nullptr && f.buffer->localCellSlots != nullptr)
        for (int32_t i = 0; i < f.buffer->localCellCount; ++i)
            if (IsSet(f.cells[i])) {
                w.S32(f.buffer->localCellSlots[i]);
                VM_DebugWriteValue(w, f.cells[i]);
                list.Add();
            }
    // These members join the same counted list, so the reader sees one run of slot and value pairs
    // whichever place a local lives in.
    ForEachOwnMember(f.locals, [&](int32_t slot, const RValue& value) {
        w.S32(slot);
        VM_DebugWriteValue(w, value);
        list.Add();
    });
}

void WriteArguments(DebugWriter& w, const RValue* arguments, int32_t count) {
    // The count is settled before it is written, so it always equals the number of values that
    // follow.
    if (arguments == nullptr || count < 0) count = 0;
    w.U32(static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) VM_DebugWriteValue(w, arguments[i]);
}

// Widened to 64 bits so that the field has one width whatever the pointer size of the platform.
uint64_t Address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// One frame of the call stack.
void WriteFrame(DebugWriter& w, const uint8_t* bytecode, int32_t pc, CManagedObject* self, CManagedObject* other,
                const RValue* arguments, int32_t argumentCount, const FrameLocals& locals) {
    w.U64(Address(bytecode));
    w.U32(static_cast<uint32_t>(pc));
    VM_DebugWriteInstanceRef(w, self);
    VM_DebugWriteInstanceRef(w, other);
    WriteArguments(w, arguments, argumentCount);
    WriteLocals(w, locals, true);
}

// The callers of the context's nested frames, innermost first, read from the frame markers.
void WriteNestedFrames(DebugWriter& w, const VMExec* ctx, CountedList& list) {
    // A marker holds what is needed to return to the caller: its code, position, self, other and
    // locals. Each step therefore describes the calling frame, and the context's current frame is
    // not among them.
    const uint8_t* marker = ctx->frameMarker;
    for (int32_t depth = std::min(ctx->nestedFrames, kNestedFrameLimit); depth > 0 && marker != nullptr; --depth) {
        // A marker is read only if it lies wholly inside the stack block and carries the magic.
        // Otherwise the walk ends, and the frames already written stay counted.
        if (marker < ctx->stackBlock || marker + VM_FRAME_MARKER_SIZE > ctx->stackEnd ||
            VM_GetMarkerMagic(marker) != VM_FRAME_MAGIC)
            break;
        VMFrameMarker m;
        VM_ReadMarker(marker, &m);
        if (m.callerBuffer == nullptr || m.previousMarker < 0) break;
        // previousMarker is a distance back from the stack's end, not an address: 256 means the
        // marker starts 256 bytes below stackEnd.
        const uint8_t* callerMarker = ctx->stackEnd - m.previousMarker;
        if (callerMarker < ctx->stackBlock || callerMarker + VM_FRAME_MARKER_SIZE > ctx->stackEnd) break;
        // A frame's arguments lie directly above its own marker, so the caller's are found from
        // the caller's marker, while their number comes from the marker of the frame it called.
        const auto* arguments = reinterpret_cast<const RValue*>(callerMarker + VM_FRAME_MARKER_SIZE);
        WriteFrame(w, m.callerBuffer->bytecode, m.returnPc, m.callerSelf, m.callerOther, arguments,
                   m.callerArgumentCount, FrameLocals{m.callerBuffer, m.callerLocalBase, m.callerLocals});
        list.Add();
        marker = callerMarker;
    }
}

// The running context's current frame's locals.
FrameLocals CurrentLocals(const VMExec* ctx) { return FrameLocals{ctx->buffer, ctx->localBase, ctx->locals}; }

void WriteRenderState(DebugWriter& w) {
    // The number of words that follow: 37 render states, the colour, the alpha and a closing zero.
    // Change it together with the writes below.
    w.U32(40);
    for (int32_t i = 1; i <= 37; ++i) w.S32(RenderStateManager::GetRenderState(i));
    // Clamped first so that the result fits the top byte of the colour word: 0.5 gives 127.5,
    // rounded to 128, and any alpha above 1 gives 255.
    const uint32_t alpha = static_cast<uint32_t>(std::lround(std::clamp(Graphics_GetAlpha(), 0.0, 1.0) * 255.0));
    w.U32((Graphics_GetColour() & 0xFFFFFFu) | (alpha << 24));
    w.U32(alpha);
    w.U32(0);
}

void WritePhysics(DebugWriter& w, const CInstance* instance) {
    const b2Body* body = instance->physicsObject != nullptr ? instance->physicsObject->body : nullptr;
    // Without a body the same 18 fields go out as zeros, which keeps the timeline fields after
    // them in place. A field added to one branch needs its match in the other.
    if (body == nullptr) {
        for (int32_t i = 0; i < 17; ++i) w.U32(0);
        w.F32(0.0f);
        return;
    }
    w.U32(body->IsEnabled() ? 1 : 0);
    w.U32(body->IsFixedRotation() ? 1 : 0);
    // Box2D works in radians; the record carries degrees, so a quarter turn per second goes as
    // about 90.
    w.F32(body->GetAngularVelocity() * kDegreesPerRadian);
    for (int32_t i = 0; i < 6; ++i) w.F32(0.0f);
    w.F32(body->GetAngle() * kDegreesPerRadian);
    w.U32(body->IsBullet() ? 1 : 0);
    w.F32(0.0f);
    w.F32(0.0f);
    // Two separate flags: a static body has 0 in both.
    w.U32(body->GetType() == b2_dynamicBody ? 1 : 0);
    w.U32(body->GetType() == b2_kinematicBody ? 1 : 0);
    // Box2D's inertia is already about the body's origin: the centre's share is in it.
    w.F32(body->GetInertia());
    w.F32(body->GetMass());
    // The sense is inverted here: the field is 1 for a sleeping body.
    w.U32(body->IsAwake() ? 0 : 1);
}

// The cells of a container and their number, or null.
struct Cells {
    RValue* items = nullptr;
    int32_t count = 0;
};

void WriteValues(DebugWriter& w, const RValue* items, int32_t from, int32_t n) {
    for (int32_t i = 0; i < n; ++i) VM_DebugWriteValue(w, items[from + i]);
}

void WriteMapRange(DebugWriter& w, CDsMap* map, int32_t start) {
    // Held from reading the size to the last entry, so that the count announced and the nodes
    // walked belong to the same state of the map.
    DsMutexScope lock;
    const int32_t size = map->Size();
    // Must come before the walk: it turns a negative start into 0 and writes the size and count
    // that head the entries.
    const int32_t n = VM_DebugWriteRange(w, size, &start);
    const DsMapNode* node = map->First();
    // A map has no access by position, so a page is reached by stepping from the first node; a
    // start of 100 takes 100 steps.
    for (int32_t i = 0; i < start && node != nullptr; ++i) node = map->Next(node);
    for (int32_t i = 0; i < n; ++i) {
        if (node == nullptr) {
            // The writers of the range said n entries would follow: the missing ones go as unset.
            RValue unset;
            RValue_SetUnset(&unset);
            VM_DebugWriteValue(w, unset);
            VM_DebugWriteValue(w, unset);
            continue;
        }
        VM_DebugWriteValue(w, node->key);
        VM_DebugWriteValue(w, node->value);
        node = map->Next(node);
    }
}

// Pages by column: start is a column index, and the header is width, height and the number of
// columns sent, not a size and a value count.
void WriteGridRange(DebugWriter& w, CDsGrid* grid, int32_t start) {
    w.U32(static_cast<uint32_t>(grid->width));
    w.U32(static_cast<uint32_t>(grid->height));
    int32_t first = start;
    int32_t columns = 0;
    if (!grid->HasCells()) {
        columns = 0;
    } else if (start < 0) {
        first = 0;
        // A grid over the limit reports its dimensions with no columns, and the debugger can then
        // ask for columns one at a time.
        columns = grid->CellCount() <= kWholeGridLimit ? grid->width : 0;
    } else {
        // One full column per request, whatever its height; kRangeLimit does not apply to grids.
        columns = start < grid->width ? 1 : 0;
    }
    w.U32(static_cast<uint32_t>(columns));
    // Column by column, top to bottom within each. With columns at 0 nothing is read, even if
    // first lies past the grid's width.
    for (int32_t x = first; x < first + columns; ++x)
        for (int32_t y = 0; y < grid->height; ++y) VM_DebugWriteValue(w, *grid->Cell(x, y));
}

// The element a setter changes, with the container's proxy and kind for the store; null when
// it is not there.
struct Target {
    RValue* cell = nullptr;
    // The address of the container's own proxy pointer, not a copy of it, as Ds_StoreInto is
    // handed the pointer itself.
    DsGCProxy** proxy = nullptr;
    int32_t dsKind = 0;
    void* container = nullptr;
};

// For everything but a grid, column is the element's position in the order VM_DebugWriteDsRange
// sends, and row is ignored. The pointers returned go stale once the container changes, so use
// them at once.
Target FindTarget(int32_t kind, int32_t index, int32_t column, int32_t row) {
    Target t;
    switch (kind) {
    case kDebugDs_List:
        if (CDsList* l = g_DsListPool.Get(index); l != nullptr && column >= 0 && column < l->count)
            t = Target{&l->items[column], &l->proxy, DS_KIND_LIST, l};
        break;
    case kDebugDs_Map:
        // The position counts nodes in map order, and the target is the node's value; keys cannot
        // be changed this way.
        if (CDsMap* m = g_DsMapPool.Get(index); m != nullptr && column >= 0 && column < m->Size()) {
            DsMapNode* node = m->First();
            for (int32_t i = 0; i < column && node != nullptr; ++i) node = m->Next(node);
            if (node != nullptr) t = Target{&node->value, &m->proxy, DS_KIND_MAP, m};
        }
        break;
    case kDebugDs_Stack:
        // Position 0 is the top of the stack: with 3 items, column 0 is items[2] and column 2 is
        // items[0].
        if (CDsStack* s = g_DsStackPool.Get(index); s != nullptr && column >= 0 && column < s->count)
            t = Target{&s->items[s->count - 1 - column], &s->proxy, DS_KIND_STACK, s};
        break;
    case kDebugDs_Queue:
        // Positions count from the front of the queue, so with head at 4, column 1 is items[5].
        if (CDsQueue* q = g_DsQueuePool.Get(index); q != nullptr && column >= 0 && column < q->Size())
            t = Target{&q->items[q->head + column], &q->proxy, DS_KIND_QUEUE, q};
        break;
    case kDebugDs_Priority:
        // Only the value is targeted; its priority stays as it is.
        if (CDsPriority* p = g_DsPriorityPool.Get(index); p != nullptr && column >= 0 && column < p->count)
            t = Target{&p->values[column], &p->proxy, DS_KIND_PRIORITY, p};
        break;
    case kDebugDs_Grid:
        if (CDsGrid* g = g_DsGridPool.Get(index); g != nullptr && g->Inside(column, row))
            t = Target{g->Cell(column, row), &g->proxy, DS_KIND_GRID, g};
        break;
    default: break;
    }
    return t;
}

}  // namespace

void VM_DebugWriteValue(DebugWriter& w, const RValue& value) {
    // The kind tells the reader how long the payload is. Kinds that fall to the default below have
    // none, so a new payload must be matched in the reader.
    w.U32(value.kind);
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL: w.F64(value.val); break;
    case VALUE_STRING: w.String(value.str != nullptr ? value.str->text : nullptr); break;
    // These four go as the raw 64 bits of the value; an array's contents are not sent.
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: w.U64(static_cast<uint64_t>(value.v64)); break;
    case VALUE_OBJECT:
        w.U64(Address(value.obj));
        w.S32(value.obj != nullptr ? value.obj->kind : 0);
        break;
    case VALUE_INT32: w.S32(value.v32); break;
    default: break;
    }
}

void VM_DebugWriteInstanceRef(DebugWriter& w, CManagedObject* object) {
    if (object != nullptr && object->kind == OBJECT_KIND_INSTANCE) {
        w.U32(static_cast<uint32_t>(AsInstance(object)->id));
        return;
    }
    // The marker tells the reader that a full value follows in place of an id, so both must be
    // written even when there is no object.
    w.U32(kMissing);
    RValue value;
    if (object != nullptr) {
        value.obj = object;
        value.flags = 0;
        value.kind = VALUE_OBJECT;
    } else {
        RValue_SetUnset(&value);
    }
    VM_DebugWriteValue(w, value);
}

void VM_DebugWriteInstanceVariables(DebugWriter& w, CManagedObject* instance) {
    CountedList list(w);
    ForEachOwnMember(instance, [&](int32_t slot, const RValue& value) {
        // For instance members the slot itself is sent, not its distance from VARIABLE_SLOT_BASE
        // as VM_DebugWriteGlobals does.
        if (slot < g_DebugKnownNamesLimit) {
            w.S32(slot);
        } else {
            // The -1 announces that a name comes before the value.
            w.S32(-1);
            w.String(Variable_GetName(slot));
        }
        VM_DebugWriteValue(w, value);
        list.Add();
    });
}

void VM_DebugWriteVariables(DebugWriter& w, CManagedObject* object) {
    CountedList list(w);
    // Prototype chains are short; a chain that loops (a broken prototype) is cut.
    int32_t guard = 0;
    for (CManagedObject* o = object; o != nullptr && guard < 64; o = o->prototype, ++guard) {
        // Members of a method's shared prototype are left out, but an object that is itself of
        // that class still shows its own, hence the test against the starting object.
        if (o != object && std::strcmp(o->ClassName() != nullptr ? o->ClassName() : "", "[[Method]]") == 0) continue;
        ForEachOwnMember(o, [&](int32_t slot, const RValue& value) {
            w.String(Variable_GetName(slot));
            // A property member holds an accessor object, which would tell the user nothing, so it
            // is read like a variable and the resulting value is sent.
            if (KindOf(value) == VALUE_OBJECT && value.obj != nullptr && value.obj->kind == OBJECT_KIND_PROPERTY) {
                RValue current;
                RValue_SetUndefined(&current);
                // A failed read may leave something in current, so it is reset to undefined; the
                // entry is still written, as its name has already gone out.
                if (!Variable_GetValue(o, slot, static_cast<int32_t>(0x80000000u), &current)) RValue_SetUndefined(&current);
                VM_DebugWriteValue(w, current);
                // The value read belongs to this function and is released once written; the plain
                // members below are only borrowed.
                RValue_Free(&current);
            } else {
                VM_DebugWriteValue(w, value);
            }
            list.Add();
        });
    }
}

void VM_DebugWriteGlobals(DebugWriter& w, bool send) {
    if (!send) {
        w.U32(0);
        return;
    }
    CountedList list(w);
    const int32_t names = VariableNames_Count();
    ForEachOwnMember(GlobalObject, [&](int32_t slot, const RValue& value) {
        // Lower slots would give a negative position, which the reader could take for the -1 that
        // announces a name.
        if (slot < VARIABLE_SLOT_BASE) return;
        // Methods, containers and empty object references are not listed as globals; other
        // objects, such as structs, are.
        if (KindOf(value) == VALUE_OBJECT &&
            (value.obj == nullptr || value.obj->kind == OBJECT_KIND_METHOD || value.obj->kind == OBJECT_KIND_CONTAINER))
            return;
        const int32_t position = slot - VARIABLE_SLOT_BASE;
        // With a base of 100000 and a limit of 100005, slot 100003 goes as position 3 and slot
        // 100007 as -1 and its name. A position past the name table has no name to look up, so it
        // goes as a number.
        if (slot >= g_DebugKnownNamesLimit && position < names) {
            w.S32(-1);
            w.String(Variable_GetName(slot));
        } else {
            w.S32(position);
        }
        VM_DebugWriteValue(w, value);
        list.Add();
    });
}

void VM_DebugWriteInstance(DebugWriter& w, CInstance* i) {
    // The box is brought up to date only when marked dirty, and before the bbox fields further
    // down are read.
    if ((i->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(i, false);
    w.U32(static_cast<uint32_t>(i->id));
    w.U32(static_cast<uint32_t>(i->objectIndex));
    for (float f : {i->x, i->y, i->direction, i->friction, i->gravity, i->gravityDirection, i->hspeed, i->vspeed,
                    i->speed, i->xprevious, i->yprevious})
        w.F32(f);
    w.U32(static_cast<uint32_t>(i->spriteIndex));
    w.F32(i->imageAlpha);
    w.F32(i->imageAngle);
    w.U32(i->imageBlend);
    w.F32(i->imageIndex);
    w.U32(static_cast<uint32_t>(i->GetImageNumber()));
    w.F32(i->imageSpeed);
    w.F32(i->imageXScale);
    w.F32(i->imageYScale);
    for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) w.U32(static_cast<uint32_t>(i->alarm[a]));
    // Null for an instance that has no path state. The defaults below then stand in, with -1 as
    // the index for no path, and the timeline fields near the end use the same pointer.
    const InstancePathState* p = i->GetPathState();
    w.U32(static_cast<uint32_t>(p != nullptr ? p->pathIndex : -1));
    w.F32(p != nullptr ? p->pathPosition : 0.0f);
    w.F32(p != nullptr ? p->pathPositionPrevious : 0.0f);
    w.U32(static_cast<uint32_t>(p != nullptr ? p->pathEndAction : 0));
    w.F32(p != nullptr ? p->pathScale : 1.0f);
    w.F32(p != nullptr ? p->pathSpeed : 0.0f);
    w.F32(p != nullptr ? p->pathOrientation : 0.0f);
    w.F32(i->xstart);
    w.F32(i->ystart);
    w.U32((i->instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
    w.F32(i->depth);
    w.U32((i->instanceFlags & INSTANCE_FLAG_VISIBLE) != 0 ? 1 : 0);
    w.S32(i->maskIndex);
    w.U32((i->instanceFlags & INSTANCE_FLAG_SOLID) != 0 ? 1 : 0);
    w.F32(i->bboxTop);
    w.F32(i->bboxBottom);
    w.F32(i->bboxLeft);
    w.F32(i->bboxRight);
    // Size and origin as scaled by the instance: a sprite 32 wide at a horizontal scale of 2 gives
    // 64, and a mirrored one at -1 gives -32.
    if (const CSprite* sprite = Sprite_Get(i->spriteIndex)) {
        w.F32(static_cast<float>(sprite->width) * i->imageXScale);
        w.F32(static_cast<float>(sprite->height) * i->imageYScale);
        w.F32(static_cast<float>(sprite->xorigin) * i->imageXScale);
        w.F32(static_cast<float>(sprite->yorigin) * i->imageYScale);
    } else {
        for (int32_t k = 0; k < 4; ++k) w.F32(0.0f);
    }
    WritePhysics(w, i);
    w.U32(static_cast<uint32_t>(p != nullptr ? p->timelineIndex : -1));
    w.U32((i->instanceFlags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0 ? 1 : 0);
    w.F32(p != nullptr ? p->timelineSpeed : -1.0f);
    w.F32(p != nullptr ? p->timelinePosition : -1.0f);
    w.U32((i->instanceFlags & INSTANCE_FLAG_TIMELINE_LOOP) != 0 ? 1 : 0);
    // The layer as the debugger's 4 bytes here have always read: 0.0.
    w.F32(0.0f);
    RValue self;
    self.obj = i;
    self.flags = 0;
    self.kind = VALUE_OBJECT;
    VM_DebugWriteValue(w, self);
    VM_DebugWriteInstanceVariables(w, i);
}

void VM_DebugWriteCallStack(DebugWriter& w, bool send) {
    if (!send) {
        // Not a zero count: the record normally starts with the argument count, so this value
        // marks the whole stack as not sent.
        w.U32(kMissing);
        return;
    }
    const VMExec* current = g_pCurrentExec;
    // The arguments of the running code come first, outside the list; the list itself holds only
    // callers.
    WriteArguments(w, current != nullptr ? g_VMArguments : nullptr, current != nullptr ? g_VMArgumentCount : 0);
    CountedList list(w);
    for (const VMExec* ctx = current; ctx != nullptr; ctx = ctx->outer) {
        // The current context's own position is left out, since VM_DebugWriteState has already
        // written it. An outer context adds the frame it is paused in, then that frame's callers,
        // which keeps the list innermost first.
        if (ctx != current) {
            WriteFrame(w, ctx->bytecode, ctx->currentPc, ctx->self, ctx->other, ctx->arguments, ctx->argumentCount,
                       CurrentLocals(ctx));
            list.Add();
        }
        WriteNestedFrames(w, ctx, list);
    }
}

void VM_DebugWriteInstanceList(DebugWriter& w, bool send) {
    CountedList list(w);
    // Returning here lets the list's destructor write a count of 0.
    if (!send || Run_Room == nullptr) return;
    for (CInstance* i = Run_Room->active.first; i != nullptr; i = i->nextActive) {
        w.U32(static_cast<uint32_t>(i->id));
        w.U32(static_cast<uint32_t>(i->objectIndex));
        list.Add();
    }
}

void VM_DebugWriteDsCounts(DebugWriter& w) {
    // The order is list, stack, map, queue, priority, grid. It differs from DebugDsKind, where map
    // comes before stack, so do not index one by the other.
    for (const DsPoolBase* pool : {static_cast<const DsPoolBase*>(&g_DsListPool), static_cast<const DsPoolBase*>(&g_DsStackPool),
                                   static_cast<const DsPoolBase*>(&g_DsMapPool), static_cast<const DsPoolBase*>(&g_DsQueuePool),
                                   static_cast<const DsPoolBase*>(&g_DsPriorityPool), static_cast<const DsPoolBase*>(&g_DsGridPool)})
        w.U32(static_cast<uint32_t>(pool->count));
}

int32_t VM_DebugWriteRange(DebugWriter& w, int32_t size, int32_t* start) {
    size = std::max(size, 0);
    int32_t n;
    if (*start < 0) {
        *start = 0;
        // A size of 30 sends all 30 values; a size of 51 sends none but still reports the size, so
        // the debugger can ask for pages.
        n = size <= kRangeLimit ? size : 0;
    } else {
        // For a size of 120, start 0 gives 50 values, start 100 gives 20 and start 120 gives none.
        // Testing start first keeps the subtraction from going negative.
        n = *start < size ? std::min(size - *start, kRangeLimit) : 0;
    }
    w.U32(static_cast<uint32_t>(size));
    w.U32(static_cast<uint32_t>(n));
    return n;
}

void VM_DebugWriteDsRange(DebugWriter& w, int32_t kind, int32_t index, int32_t start) {
    switch (kind) {
    case kDebugDs_List:
        if (CDsList* l = g_DsListPool.Get(index)) {
            // start is passed by address because a negative one comes back as 0, and only then can
            // it be used as an index. The other paged kinds rely on the same order.
            const int32_t n = VM_DebugWriteRange(w, l->count, &start);
            WriteValues(w, l->items, start, n);
            return;
        }
        break;
    case kDebugDs_Map:
        if (CDsMap* m = g_DsMapPool.Get(index)) {
            WriteMapRange(w, m, start);
            return;
        }
        break;
    case kDebugDs_Stack:
        if (CDsStack* s = g_DsStackPool.Get(index)) {
            const int32_t n = VM_DebugWriteRange(w, s->count, &start);
            // Newest first: with 5 items and start 1, the first value sent is items[3].
            for (int32_t k = 0; k < n; ++k) VM_DebugWriteValue(w, s->items[s->count - 1 - start - k]);
            return;
        }
        break;
    case kDebugDs_Queue:
        if (CDsQueue* q = g_DsQueuePool.Get(index)) {
            const int32_t n = VM_DebugWriteRange(w, q->Size(), &start);
            WriteValues(w, q->items, q->head + start, n);
            return;
        }
        break;
    case kDebugDs_Priority:
        if (CDsPriority* p = g_DsPriorityPool.Get(index)) {
            const int32_t n = VM_DebugWriteRange(w, p->count, &start);
            // Pairs in storage order, not sorted by priority; n counts pairs, so up to 50 values
            // and 50 priorities go out.
            for (int32_t k = start; k < start + n; ++k) {
                VM_DebugWriteValue(w, p->values[k]);
                w.F64(NumberOf(p->priorities[k]));
            }
            return;
        }
        break;
    case kDebugDs_Grid:
        if (CDsGrid* g = g_DsGridPool.Get(index)) {
            WriteGridRange(w, g, start);
            return;
        }
        break;
    default: break;
    }
    // Reached when the kind is unknown or the index finds no container. A paged size is never
    // negative, so it cannot be mistaken for this marker.
    w.U32(kMissing);
}

bool VM_DebugSetDsValue(int32_t kind, int32_t index, int32_t column, int32_t row, const RValue& value) {
    std::optional<DsMutexScope> lock;
    // Only maps take the lock. It is held until the function returns, so the node found is still
    // there when the value is stored.
    if (kind == kDebugDs_Map) lock.emplace();
    const Target t = FindTarget(kind, index, column, row);
    if (t.cell == nullptr) return false;
    Ds_StoreInto(*t.proxy, t.dsKind, t.container, t.cell, value);
    return true;
}

// Bits of flags choose the parts: 0x1 instance list, 0x2 render state, 0x8 globals, 0x10 locals,
// 0x20 the full self instance and 0x40 the call stack.
void VM_DebugWriteState(DebugWriter& w, int32_t flags, const VMDebugOutput& output) {
    VMExec* ctx = g_pCurrentExec;
    if (ctx == nullptr) {
        // All ones where the bytecode address would be means that no code is running, and the
        // record goes straight on to the globals.
        w.U64(~uint64_t{0});
    } else {
        w.U64(Address(ctx->bytecode));
        w.U32(static_cast<uint32_t>(ctx->currentPc));
        VM_DebugWriteInstanceRef(w, ctx->self);
        VM_DebugWriteInstanceRef(w, ctx->other);
        WriteLocals(w, CurrentLocals(ctx), (flags & 0x10) != 0);
        // Only an instance has the built-in fields, so when self is a struct the flag is answered
        // with 0. The kind test is also what makes the cast below valid.
        if ((flags & 0x20) != 0 && ctx->self != nullptr && ctx->self->kind == OBJECT_KIND_INSTANCE) {
            w.U32(1);
            VM_DebugWriteInstance(w, reinterpret_cast<CInstance*>(ctx->self));
        } else {
            w.U32(0);
        }
        VM_DebugWriteCallStack(w, (flags & 0x40) != 0);
    }
    VM_DebugWriteGlobals(w, (flags & 0x8) != 0);
    w.String(output.logText != nullptr ? output.logText : "");
    VM_DebugWriteDsCounts(w);
    VM_DebugWriteInstanceList(w, (flags & 0x1) != 0);
    if ((flags & 0x2) != 0) WriteRenderState(w);
    else w.U32(0);
    // Two empty counts stand in for the resources, so a callback must write data of that same
    // two-part shape for the error text to be found after it.
    if (output.writeResources != nullptr) {
        output.writeResources(w, flags);
    } else {
        w.U32(0);
        w.U32(0);
    }
    w.String(output.errorText != nullptr ? output.errorText : "");
}
