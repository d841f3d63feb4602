// What running game code holds, for the collector. Native code that runs game code (a built-in
// that calls a script, game_end, a getter that collects) may start a collection while contexts
// are active; everything their code can still reach must survive it.
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectTable.h"
#include "Files/Code/VM_Exec.h"

namespace {

// The managed objects that exist now, by address, and the arrays by their record. The VM stack
// holds values of several widths without type tags, so a stack word that looks like a reference
// is taken only when it names a live object; the index is built on first need.
class LiveIndex {
public:
    CManagedObject* Object(const void* address) {
        Build();
        return m_objects.count(address) != 0 ? static_cast<CManagedObject*>(const_cast<void*>(address)) : nullptr;
    }
    CManagedObject* ArrayProxy(const void* array) {
        Build();
        auto found = m_arrays.find(array);
        return found != m_arrays.end() ? found->second : nullptr;
    }

private:
    void Build() {
        if (m_built) return;
        m_built = true;
        m_objects.reserve(static_cast<size_t>(g_ObjectTable.used));
        for (int32_t slot = 0; slot < g_ObjectTable.capacity; ++slot) {
            CManagedObject* object = g_ObjectTable.Get(slot);
            if (object == nullptr) continue;
            m_objects.insert(object);
            if (object->kind == OBJECT_KIND_ARRAY) {
                if (auto* proxy = dynamic_cast<ArrayGCProxy*>(object); proxy != nullptr && proxy->array != nullptr)
                    m_arrays.emplace(proxy->array, proxy);
            }
        }
    }

    bool m_built = false;
    std::unordered_set<const void*> m_objects;
    std::unordered_map<const void*, CManagedObject*> m_arrays;
};

class RootWalk {
public:
    explicit RootWalk(VMRootVisitor visit) : m_visit(visit) {}

    void Object(const CManagedObject* object) {
        if (object == nullptr) return;
        if (CManagedObject* live = m_live.Object(object)) m_visit(live);
    }

    void Value(const RValue& value) {
        switch (value.kind & RVALUE_KIND_MASK) {
        case VALUE_OBJECT:
        case VALUE_ACCESSOR:
            Object(value.obj);
            break;
        case VALUE_ARRAY:
            if (value.arr != nullptr)
                if (CManagedObject* proxy = m_live.ArrayProxy(value.arr)) m_visit(proxy);
            break;
        default:
            break;
        }
    }

    void Context(const VMExec* ctx) {
        Object(ctx->self);
        Object(ctx->other);
        Object(ctx->locals);
        if (ctx->stackBlock == nullptr || ctx->stackEnd == nullptr || ctx->stackEnd <= ctx->stackBlock) return;
        Frames(ctx);
        Stack(ctx);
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
            Object(m.callerSelf);
            Object(m.callerOther);
            Object(m.callerLocals);
            Object(m.savedPrototype);
            if (m.previousMarker < 0 || m.callerBuffer == nullptr) return;
            marker = ctx->stackEnd - m.previousMarker;
        }
    }

    // The context's stack pointer lives in its loop, and handlers move values below the one
    // they were entered with (argument padding) before they call out, so the whole block is
    // read: every 4-byte position may start a 16-byte value. Stale values below the stack
    // pointer can only keep objects that still exist alive a little longer.
    void Stack(const VMExec* ctx) {
        const uint8_t* end = ctx->stackEnd;
        const uint8_t* at = ctx->stackBlock + ((end - ctx->stackBlock) & 3);
        for (; at + sizeof(RValue) <= end; at += 4) {
            uint32_t kind;
            std::memcpy(&kind, at + offsetof(RValue, kind), sizeof kind);
            kind &= RVALUE_KIND_MASK;
            if (kind != VALUE_OBJECT && kind != VALUE_ACCESSOR && kind != VALUE_ARRAY) continue;
            RValue value;
            std::memcpy(static_cast<void*>(&value), at, sizeof value);
            Value(value);
        }
    }

    VMRootVisitor m_visit;
    LiveIndex m_live;
};

}  // namespace

void VM_MarkRoots(VMRootVisitor visit) {
    if (visit == nullptr) return;
    RootWalk walk(visit);
    for (const VMExec* ctx = g_pCurrentExec; ctx != nullptr; ctx = ctx->outer) walk.Context(ctx);
    // The value being thrown, held between the throw and its catch.
    walk.Value(g_VMException.pendingValue);
}
