// The serialised form of a value: its kind, then its payload by kind, written and read through
// the buffer's typed writes and reads.
#include <algorithm>
#include <utility>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// The bits outside the mask are not part of the kind and must not reach the output.
inline uint32_t KindOf(const RValue* value) { return value->kind & RVALUE_KIND_MASK; }

// Nested arrays deeper than this are neither written nor read: each level costs only 8 bytes of
// input but a native stack frame.
constexpr int kMaxSerialisedDepth = 1024;

// The arrays and structs being written, outermost first: one met again is a cycle.
std::vector<const void*>& SerialisePath() {
    // One path is shared by all calls. An entry is pushed before the elements of its container are
    // written and popped after them, so the path is empty again once the outermost call returns.
    static std::vector<const void*> path;
    return path;
}

// A struct is written with its members by name, so that it reads back in another run of the
// game whatever ids its names got there. Other objects (methods, instances, engine objects) are
// written with the member count -1 and read back as undefined.
constexpr int32_t kNotAStruct = -1;

bool IsPlainStruct(const RValue* value) {
    return value->obj != nullptr && value->obj->kind == OBJECT_KIND_STRUCT;
}

// Lists the set members up front, because their number is written before them. The pointers lead
// into the object's own storage and hold as long as its slots and properties are left alone.
void CollectMembers(const CManagedObject* o, std::vector<std::pair<int32_t, const RValue*>>* out) {
    auto take = [out](int32_t slotId, const RValue* v) {
        if (v != nullptr && (v->kind & RVALUE_KIND_MASK) != VALUE_UNSET) out->emplace_back(slotId, v);
    };
    // In the slot array the index is the slot id; in the property map the key is.
    if (o->slots != nullptr)
        for (uint32_t i = 0; i < o->slotCapacity; ++i) take(static_cast<int32_t>(i), &o->slots[i]);
    if (o->properties != nullptr) {
        const PropertyMap& map = *o->properties;
        for (int i = 0; i < map.Capacity(); ++i)
            if (map.IsOccupied(i)) take(map.KeyAt(i), map.ValueAt(i));
    }
}

void WriteInt(IBuffer* buffer, int32_t type, int64_t bits) {
    // The value travels as a 64-bit integer and Write narrows it to the element type, so one
    // helper serves the 32-bit and 64-bit elements.
    RValue v;
    v.v64 = bits;
    v.flags = 0;
    v.kind = VALUE_INT64;
    buffer->Write(type, &v);
}

void WriteDouble(IBuffer* buffer, double value) {
    RValue v;
    v.val = value;
    v.flags = 0;
    v.kind = VALUE_REAL;
    buffer->Write(BUFFER_F64, &v);
}

// Reads one element of a numeric type; false when the buffer is exhausted.
bool ReadNumber(IBuffer* buffer, int32_t type, RValue* out) {
    // Read releases what out holds before filling it, so a fresh cell must first be given a kind
    // that holds nothing.
    RValue_SetUndefined(out);
    return buffer->Read(type, out) == 0;
}

bool DeserialiseAt(RValue* value, IBuffer* buffer, int depth);

// Reads the member count, then a name and a value for each member. On failure the value may
// already hold a partly filled struct, which DeserialiseAt releases.
bool DeserialiseStruct(RValue* value, IBuffer* buffer, int depth) {
    RValue countValue;
    if (!ReadNumber(buffer, BUFFER_S32, &countValue)) return false;
    const int32_t count = countValue.v32;
    if (count == kNotAStruct) return true;  // undefined
    // A name's NUL and a kind word at the least for each member.
    if (count < 0 || count > buffer->Remaining() / 5) {
        // With 23 bytes left at most 23 / 5 = 4 members are accepted, so a damaged count is
        // refused before the object is made.
        MainLogConsole.Output("Error: serialised struct of %d members does not fit the %d bytes left\n", count,
                              buffer->Remaining());
        return false;
    }
    // The same limit as in RValue_Serialise: the outermost container has depth 0 here and an empty
    // path there. Plain values at the limit are still read.
    if (depth >= kMaxSerialisedDepth) {
        MainLogConsole.Output("Error: serialised values nested deeper than %d\n", kMaxSerialisedDepth);
        return false;
    }
    CManagedObject* object =
        AllocManagedObject(std::max(ValueModel_Settings().structSlotCount, 0), VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The struct is tied to value before its members are read, so that a failure further down can
    // release it through value.
    value->obj = object;
    value->kind = VALUE_OBJECT;
    // DeserialiseArray asks for the top of the context stack when it links a new array, so the
    // struct is entered there while its members are read.
    ContextStackScope owner(object);
    for (int32_t i = 0; i < count; ++i) {
        RValue name;
        RValue_SetUndefined(&name);
        if (buffer->Read(BUFFER_STRING, &name) != 0 || name.kind != VALUE_STRING) {
            RValue_Free(&name);
            return false;
        }
        // The text belongs to name, so the slot has to be found before name is released.
        const int32_t slot = Variable_FindMemberSlot(RValue_GetText(&name), true);
        RValue_Free(&name);
        RValue member;
        // A failed DeserialiseAt leaves member undefined, so there is nothing to release here.
        if (!DeserialiseAt(&member, buffer, depth + 1)) return false;
        RValue* cell = slot >= 0 ? object->FindOrAddSlot(slot) : nullptr;
        // A member without a cell has still been read in full, which keeps the cursor in step with
        // the next name.
        if (cell == nullptr) {
            RValue_Free(&member);
            continue;
        }
        // When a name occurs twice the later value wins, and the earlier one is released first.
        RValue_Free(cell);
        *cell = member;
        // Arrays got their write barrier in DeserialiseArray; struct members get theirs here, once
        // they are stored.
        if ((member.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && member.obj != nullptr) GC_WriteBarrier(object, member.obj);
    }
    return true;
}

bool DeserialiseArray(RValue* value, IBuffer* buffer, int depth) {
    RValue lengthValue;
    if (!ReadNumber(buffer, BUFFER_S32, &lengthValue)) return false;
    int32_t length = lengthValue.v32;
    // Every element needs at least its four-byte kind word, which bounds the count by the input.
    if (length < 0 || length > buffer->Remaining() / 4) {
        // With 10 bytes left at most 10 / 4 = 2 elements are accepted, and the memory asked for
        // below stays in proportion to the input.
        MainLogConsole.Output("Error: serialised array length %d does not fit the %d bytes left\n", length,
                              buffer->Remaining());
        return false;
    }
    if (depth >= kMaxSerialisedDepth) {
        MainLogConsole.Output("Error: serialised arrays nested deeper than %d\n", kMaxSerialisedDepth);
        return false;
    }
    RefArray* array = RefArray_Create();
    value->arr = array;
    value->kind = VALUE_ARRAY;
    GC_WriteBarrier(ContextStack_Top(), array->proxy);
    if (length > 0) {
        array->items = static_cast<RValue*>(MEM_ALLOC(static_cast<size_t>(length) * sizeof(RValue)));
        // The full length is set before the elements are read. If one fails, the items after it
        // are still the zero bytes from MEM_ALLOC when the array is released.
        array->length = length;
        array->capacity = length;
    }
    ContextStackScope owner(array->proxy);
    for (int32_t i = 0; i < length; ++i) {
        if (!DeserialiseAt(&array->items[i], buffer, depth + 1)) return false;
    }
    return true;
}

// Reads a kind word and the payload that goes with it. The value starts undefined and is undefined
// again on every failing path, so callers need not clean up after a false.
bool DeserialiseAt(RValue* value, IBuffer* buffer, int depth) {
    RValue_SetUndefined(value);
    RValue kindValue;
    if (!ReadNumber(buffer, BUFFER_S32, &kindValue)) {
        MainLogConsole.Output("Error: serialised value cut short\n");
        return false;
    }
    const uint32_t kind = static_cast<uint32_t>(kindValue.v32);
    RValue item;
    RValue_SetUndefined(&item);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        if (!ReadNumber(buffer, BUFFER_F64, &item)) break;
        // Booleans are stored as doubles too, and the kind word tells the two apart.
        value->val = item.val;
        value->kind = kind;
        return true;
    case VALUE_STRING:
        if (buffer->Read(BUFFER_STRING, &item) != 0 || item.kind != VALUE_STRING) {
            RValue_Free(&item);
            break;
        }
        *value = item;
        value->flags = 0;
        return true;
    case VALUE_ARRAY:
        if (DeserialiseArray(value, buffer, depth)) return true;
        // Releases whatever part of the array was built; if none was, value is still undefined.
        RValue_Free(value);
        RValue_SetUndefined(value);
        return false;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        if (!ReadNumber(buffer, BUFFER_U64, &item)) break;
        value->v64 = item.v64;
        // An address from outside means nothing in this process: keep the bits as a number.
        value->kind = kind == VALUE_PTR ? VALUE_INT64 : kind;
        return true;
    case VALUE_INT32:
        if (!ReadNumber(buffer, BUFFER_S32, &item)) break;
        // v32 shares storage with v64, so the upper half is cleared before the lower one is set.
        value->v64 = 0;
        value->v32 = item.v32;
        value->kind = VALUE_INT32;
        return true;
    case VALUE_OBJECT:
        // True also covers the member count -1, where value stays undefined.
        if (DeserialiseStruct(value, buffer, depth)) return true;
        RValue_Free(value);
        RValue_SetUndefined(value);
        return false;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
    case VALUE_UNSET:
        value->v64 = 0;
        value->kind = kind;
        return true;
    case VALUE_VEC3:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
    case VALUE_ITERATOR:
        // Written as their kind alone; without their payload they can only be undefined.
        return true;
    default:
        // The payload length of an unknown kind cannot be known, so reading cannot go on behind
        // it.
        MainLogConsole.Output("Error: serialised value of unknown kind %u\n", kind);
        return false;
    }
    // Reached by the cases that break out because their payload was missing.
    MainLogConsole.Output("Error: serialised value of kind %u cut short\n", kind);
    RValue_SetUndefined(value);
    return false;
}

}  // namespace

// Writes the kind word, then the payload that DeserialiseAt expects for it. Arrays and structs
// call back into this function for their contents.
void RValue_Serialise(const RValue* value, IBuffer* buffer) {
    const uint32_t kind = KindOf(value);
    const void* container = kind == VALUE_ARRAY ? static_cast<const void*>(value->arr)
                            : kind == VALUE_OBJECT && IsPlainStruct(value) ? static_cast<const void*>(value->obj)
                                                                            : nullptr;
    if (container != nullptr) {
        auto& path = SerialisePath();
        // Just the containers around this one are on the path. An array held twice side by side is
        // no cycle and is written out twice.
        if (std::find(path.begin(), path.end(), container) != path.end()) {
            MainLogConsole.Output("Warning: recursive array or struct written as undefined\n");
            // Undefined has no payload, so the reader finds the next value right after this word.
            WriteInt(buffer, BUFFER_U32, VALUE_UNDEFINED);
            return;
        }
        if (path.size() >= static_cast<size_t>(kMaxSerialisedDepth)) {
            MainLogConsole.Output("Warning: arrays nested deeper than %d written as undefined\n", kMaxSerialisedDepth);
            WriteInt(buffer, BUFFER_U32, VALUE_UNDEFINED);
            return;
        }
    }
    WriteInt(buffer, BUFFER_U32, kind);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        WriteDouble(buffer, value->val);
        break;
    case VALUE_STRING: {
        const char* text = RValue_GetText(value);
        // WriteString would turn a null into the text "(null)"; the empty text keeps the string
        // empty.
        buffer->WriteString(text ? text : "");
        break;
    }
    case VALUE_ARRAY: {
        RefArray* array = value->arr;
        if (array == nullptr) break;
        WriteInt(buffer, BUFFER_S32, array->length);
        auto& path = SerialisePath();
        path.push_back(array);
        // The destructor takes the entry off however the case is left. It has to be declared after
        // the push.
        struct Pop {
            std::vector<const void*>& path;
            ~Pop() { path.pop_back(); }
        } pop{path};
        for (int32_t i = 0; i < array->length; ++i) RValue_Serialise(&array->items[i], buffer);
        break;
    }
    case VALUE_OBJECT: {
        if (!IsPlainStruct(value)) {
            WriteInt(buffer, BUFFER_S32, kNotAStruct);
            break;
        }
        std::vector<std::pair<int32_t, const RValue*>> members;
        CollectMembers(value->obj, &members);
        WriteInt(buffer, BUFFER_S32, static_cast<int32_t>(members.size()));
        auto& path = SerialisePath();
        path.push_back(value->obj);
        struct Pop {
            std::vector<const void*>& path;
            ~Pop() { path.pop_back(); }
        } pop{path};
        for (const auto& [slot, member] : members) {
            // Name before value, the order in which DeserialiseStruct reads them.
            buffer->WriteString(Variable_GetName(slot));
            RValue_Serialise(member, buffer);
        }
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        WriteInt(buffer, BUFFER_U64, value->v64);
        break;
    case VALUE_INT32:
        WriteInt(buffer, BUFFER_S32, value->v32);
        break;
    // These kinds are the kind word alone.
    default:
        break;
    }
}

bool RValue_Deserialise(RValue* value, IBuffer* buffer) {
    // On failure the cursor stays where reading stopped; it is not put back to the start of the
    // value.
    if (DeserialiseAt(value, buffer, 0)) return true;
    RValue_SetUndefined(value);
    return false;
}
