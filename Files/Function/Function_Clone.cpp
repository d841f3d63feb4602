// variable_clone: a deep copy of a value down to a depth. Arrays and structs shared in the source
// stay shared in the copy and cycles come out as cycles; methods bound to a struct that was
// copied are rebound to its copy by a second pass over the result.
//
// Everything the copy keeps track of lives for one call and is released however the call ends,
// so an error raised half way (an unset member, a statics struct) leaves nothing behind that a
// later clone could mistake for its own.
#include <unordered_map>
#include <unordered_set>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Function/Function_Variable.h"
#include "Files/Variable/Interpreter/Variable_Access.h"

namespace {

// Used when the script gives no depth argument.
constexpr int32_t kDefaultDepth = 128;
// Deeper nesting is shared rather than copied: each level is a native stack frame.
constexpr int32_t kMaxDepth = 4096;

struct CloneState {
    // Source array record or object -> its clone (a value holding its own reference).
    std::unordered_map<const void*, RValue> clones;
    // Source object (or array proxy, or method) -> its copy, for the rebinding pass.
    std::unordered_map<CManagedObject*, CManagedObject*> oldToNew;
    // Filled by Fixup only. Without it a struct that contains itself would be walked again on each
    // level until the depth ran out.
    std::unordered_set<const CManagedObject*> visited;

    // Gives back the references that Record took; the result holds its own.
    ~CloneState() {
        for (auto& [key, value] : clones) RValue_Free(&value);
    }
    // Takes a reference of its own for the map, so held is not freed here: the entry carries it
    // until the destructor. Clone looks the source up before it copies, so a key is new when it
    // arrives here.
    void Record(const void* source, const RValue& clone) {
        RValue held;
        RValue_Copy(&held, &clone);
        clones.emplace(source, held);
    }
};

// The mask strips the flag bits from the kind before the comparison; a null object is not a
// method.
bool IsMethod(const RValue& v) {
    return (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v.obj != nullptr && v.obj->kind == OBJECT_KIND_METHOD;
}

// The old value is released first, so to must not be the only holder of what from refers to.
void CopyValue(RValue* to, const RValue* from) {
    RValue_Free(to);
    RValue_Copy(to, from);
}

// A method object with every field of the source, its members included.
CMethodObject* CopyMethod(const CMethodObject* source) {
    // The copy still has the source's bound self at the end of this function; Fixup re-points it
    // later, when all copies are known.
    auto* copy = new CMethodObject();
    copy->SetClassName(source->ClassName());
    copy->function = source->function;
    copy->natives = source->natives;
    copy->statics = source->statics;
    copy->name = source->name;
    copy->prototype = source->prototype;
    copy->flags = source->flags;
    ContextStackScope owner(copy);
    RValue_Copy(&copy->boundValue, &source->boundValue);
    RValue_Copy(&copy->boundSelf, &source->boundSelf);
    // statics and prototype were assigned as raw pointers above, so the collector has to be told
    // about them separately.
    GC_WriteBarrier(copy, copy->statics);
    GC_WriteBarrier(copy, copy->prototype);
    // Members are copied with CopyValue and not with Clone, so an array or struct kept on a method
    // stays shared with the source.
    if (const PropertyMap* map = source->properties) {
        for (int i = 0; i < map->Capacity(); ++i)
            if (map->IsOccupied(i))
                if (RValue* cell = copy->FindOrAddSlot(map->KeyAt(i))) CopyValue(cell, map->ValueAt(i));
    }
    return copy;
}

// The caller must have checked IsMethod, as the cast relies on it. A method without a bound object
// has nothing to re-point, so the callers share it and make no copy.
bool BoundToObject(const RValue& method) {
    const RValue& self = static_cast<const CMethodObject*>(method.obj)->boundSelf;
    return self.kind == VALUE_OBJECT && self.obj != nullptr;
}

void Clone(CloneState& state, RValue* result, const RValue& source, int32_t depth);

void CloneArray(CloneState& state, RValue* result, const RValue& source, int32_t depth) {
    const RefArray* from = source.arr;
    RValue_Free(result);
    RefArray* to = RefArray_Create();
    to->owner = g_CurrentArrayOwner;
    result->arr = to;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    // Has to come before the loop: in an array that contains itself, the element then finds this
    // clone in the map. Recorded after the loop, the cycle would be copied again level by level.
    state.Record(from, *result);
    // oldToNew is keyed by managed objects, so an array is entered through its proxy.
    state.oldToNew[from->proxy] = to->proxy;
    // Runs from the last index down, so the first write already reaches the final length: an array
    // of 3 is written at 2, 1 and 0.
    for (int32_t i = from->length - 1; i >= 0; --i) {
        const RValue& element = from->items[i];
        if (IsMethod(element)) {
            // The method goes in shared at first; if it is bound to an object, the copy below
            // takes its place, so that Fixup can change the binding without touching the source's
            // method.
            Array_SetElement(result, &element, nullptr, i);
            if (!BoundToObject(element)) continue;
            CMethodObject* copy = CopyMethod(static_cast<CMethodObject*>(element.obj));
            state.oldToNew[element.obj] = copy;
            RValue value;
            value.obj = copy;
            value.flags = 0;
            value.kind = VALUE_OBJECT;
            Array_SetElement(result, &value, nullptr, i);
            continue;
        }
        RValue scratch;
        // Clone frees the old content of its target, so scratch must hold a valid kind before the
        // call.
        RValue_SetUnset(&scratch);
        // At depth 1 the outer array is copied, while an array inside it is reached with depth 0
        // and shared.
        Clone(state, &scratch, element, depth - 1);
        Array_SetElement(result, &scratch, nullptr, i);
        RValue_Free(&scratch);
    }
}

// Builds a plain struct with the class name and prototype of the source and fills in its members;
// no constructor is run.
void CloneStruct(CloneState& state, RValue* result, const RValue& source, int32_t depth) {
    CManagedObject* from = source.obj;
    CManagedObject* to = Struct_NewPlain();
    to->SetClassName(from->ClassName());
    to->prototype = from->prototype;
    GC_WriteBarrier(to, to->prototype);
    Result_SetObject(*result, to);
    // Recorded before the members are visited, for the same reason as in CloneArray: a member that
    // leads back to the source must find this copy.
    state.Record(from, *result);
    state.oldToNew[from] = to;
    const PropertyMap* map = from->properties;
    for (int i = 0; map != nullptr && i < map->Capacity(); ++i) {
        if (!map->IsOccupied(i)) continue;
        const int32_t slot = map->KeyAt(i);
        const RValue& member = *map->ValueAt(i);
        if (IsMethod(member)) {
            RValue value;
            RValue_Copy(&value, &member);
            // Stores the shared method by the ordinary way of setting a variable; when that
            // refuses, the member is left at that and no copy is made.
            const bool stored = Variable_SetValue(to, slot, ARRAY_INDEX_NONE, &value);
            RValue_Free(&value);
            if (!stored || !BoundToObject(member)) continue;
            CMethodObject* copy = CopyMethod(static_cast<CMethodObject*>(member.obj));
            state.oldToNew[member.obj] = copy;
            // The bound copy is then written straight into the cell, which is why the old value is
            // freed by hand and the write barrier is called explicitly.
            if (RValue* cell = to->FindOrAddSlot(slot)) {
                RValue_Free(cell);
                cell->obj = copy;
                cell->kind = VALUE_OBJECT;
                GC_WriteBarrier(to, copy);
            }
            continue;
        }
        RValue scratch;
        RValue_SetUnset(&scratch);
        Clone(state, &scratch, member, depth - 1);
        Variable_SetValue(to, slot, ARRAY_INDEX_NONE, &scratch);
        RValue_Free(&scratch);
    }
}

// Copies one value, calling CloneArray and CloneStruct, which call back here for their elements
// with one level less.
void Clone(CloneState& state, RValue* result, const RValue& source, int32_t depth) {
    const uint32_t kind = source.kind & RVALUE_KIND_MASK;
    const void* key = kind == VALUE_ARRAY ? static_cast<const void*>(source.arr)
                      : kind == VALUE_OBJECT ? static_cast<const void*>(source.obj)
                                             : nullptr;
    // Looked up before the depth is considered, so a source that was already copied yields its
    // copy even at depth 0. In [s, s] both elements end up as the same new struct.
    if (key != nullptr) {
        auto found = state.clones.find(key);
        if (found != state.clones.end()) {
            CopyValue(result, &found->second);
            return;
        }
    }
    switch (kind) {
    case VALUE_UNSET: ReportRuntimeError("STRING argument is unset"); return;
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: CopyValue(result, &source); return;
    case VALUE_ARRAY:
        // With no depth left the array is shared with the source, not emptied or refused.
        if (depth <= 0 || source.arr == nullptr)
            CopyValue(result, &source);
        else
            CloneArray(state, result, source, depth);
        return;
    case VALUE_OBJECT: {
        const CManagedObject* object = source.obj;
        if (object == nullptr) {
            ReportRuntimeError("variable_clone(): Trying to clone variable of object type but object pointer is null");
            return;
        }
        if (object->kind == OBJECT_KIND_PROTOTYPE) {
            ReportRuntimeError("variable_clone(): Unable to clone a static structure");
            return;
        }
        if (object->kind != OBJECT_KIND_STRUCT && object->kind != OBJECT_KIND_METHOD) {
            MainLogConsole.Output(
                "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n");
            CopyValue(result, &source);
            return;
        }
        if (depth <= 0)
            CopyValue(result, &source);
        else
            CloneStruct(state, result, source, depth);
        return;
    }
    default: return;  // vectors, accessors, null and iterators are not cloned
    }
}

// Re-points the bound selves of the copy's methods at the copies of their selves.
void Fixup(CloneState& state, const RValue& value, int32_t depth) {
    const uint32_t kind = value.kind & RVALUE_KIND_MASK;
    if (depth <= 0 || (kind != VALUE_ARRAY && kind != VALUE_OBJECT)) return;
    if (kind == VALUE_ARRAY && value.arr == nullptr) {
        ReportRuntimeError("Fixup_Scriptrefs: NULL array pointer");
        return;
    }
    if (kind == VALUE_OBJECT && value.obj == nullptr) {
        ReportRuntimeError("Fixup_Scriptrefs: NULL object pointer");
        return;
    }
    const CManagedObject* self = kind == VALUE_ARRAY ? value.arr->proxy : value.obj;
    // insert reports false for a container met before, which ends cycles and spares shared ones a
    // second walk.
    if (!state.visited.insert(self).second) return;
    auto visit = [&](const RValue& member) {
        if (!IsMethod(member)) {
            Fixup(state, member, depth - 1);
            return;
        }
        auto* method = static_cast<CMethodObject*>(member.obj);
        // The method's own members are not entered; only its bound self is considered.
        state.visited.insert(method);
        if (!BoundToObject(member)) return;
        auto found = state.oldToNew.find(method->boundSelf.obj);
        // A self that was not copied keeps its place: a method bound to a struct outside the
        // cloned value still acts on that struct in the copy.
        if (found == state.oldToNew.end()) return;
        // For a struct s with a method bound to s, oldToNew leads from s to its copy, so the
        // copied method now acts on the copy.
        method->boundSelf.obj = found->second;
        GC_WriteBarrier(method, found->second);
    };
    if (kind == VALUE_ARRAY) {
        const RefArray* array = value.arr;
        for (int32_t i = array->length - 1; i >= 0; --i)
            if (i < array->length) visit(array->items[i]);
        return;
    }
    const PropertyMap* map = value.obj->properties;
    for (int i = 0; map != nullptr && i < map->Capacity(); ++i)
        if (map->IsOccupied(i)) visit(*map->ValueAt(i));
}

}  // namespace

FUNCTION_BUILTIN(F_VariableClone) {
    int32_t depth = kDefaultDepth;
    if (argc > 1) {
        depth = Arg_GetInt32(argc, args, 1);
        // Anything below 1 becomes 0, which shares arrays and structs: -3 gives 0, and 5000 is cut
        // to 4096 by the next limit.
        if (depth < 1) depth = 0;
    }
    if (depth > kMaxDepth) depth = kMaxDepth;
    CloneState state;
    RValue source;
    // Without arguments the source stays unset, and Clone reports that as an error.
    RValue_SetUnset(&source);
    // Borrows the argument without taking a reference, so source must not be freed here.
    if (argc > 0) source = args[0];
    Clone(state, &result, source, depth);
    // Must follow the complete copy, because a method can be met before its self: in [s, m] with m
    // bound to s, the loop reaches m at index 1 first, when s has no copy yet.
    Fixup(state, result, depth);
}
