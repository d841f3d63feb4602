// The "Arguments" object of a script call and the element rules of "Array" objects: both keep
// their elements in a container object held in member slot 1.
#include <cstring>

#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Values/JS_Object.h"
#include "Platform/MemoryManager.h"

namespace {

// A declared "length" beyond this is not turned into elements: game code can write the member.
constexpr double kMaxDeclaredElements = 0x10000;
// Containers with a slot array grow it; an index this large would be an unbounded allocation.
constexpr uint32_t kMaxSlotArrayElements = 1u << 24;
// Indices past this cannot be counted in the element count.
constexpr uint32_t kMaxElementIndex = 0x7FFFFFFE;

bool ClassIs(const CManagedObject* object, const char* name) {
    return object != nullptr && object->ClassName() != nullptr && std::strcmp(object->ClassName(), name) == 0;
}

// The cell the object itself holds: the slot array is asked first, then the property map.
// Prototypes are not searched, so an inherited member never passes for an own one. Null when
// neither place has the slot.
RValue* OwnCell(CManagedObject* object, int32_t slotId) {
    if (RValue* cell = object->SlotCell(slotId)) return cell;
    return object->properties != nullptr ? object->properties->Find(slotId) : nullptr;
}

// Null for a null object, for an object without slot 1, and for a slot 1 that holds something
// other than an object. The callers test for null and then treat the name as an ordinary member or
// give their empty answer.
CManagedObject* ContainerOf(CManagedObject* object) {
    if (object == nullptr) return nullptr;
    const RValue* holder = OwnCell(object, 1);
    return (holder != nullptr && holder->kind == VALUE_OBJECT) ? holder->obj : nullptr;
}

// The index a name of decimal digits stands for; false for any other name. The empty name reads
// as 0 only where allowEmpty says so.
bool DigitsIndex(const char* name, bool allowEmpty, uint64_t* index) {
    if (name == nullptr) return false;
    const size_t length = std::strlen(name);
    if ((length == 0 && !allowEmpty) || std::strspn(name, "0123456789") != length) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        // Leading zeros are accepted, so "007" and "7" both give 7. Digits are folded in one at a
        // time: "42" goes 4, then 4 * 10 + 2.
        value = value * 10 + static_cast<uint64_t>(name[i] - '0');
        if (value > UINT32_MAX) value = UINT64_MAX / 16;  // beyond every element count; no overflow
    }
    *index = value;
    return true;
}

CManagedObject* NewContainer(uint32_t count) {
    CManagedObject* container = AllocManagedObject(static_cast<int>(count), VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
    container->prototype = nullptr;
    container->objectClass = &ObjectClass::kPlain;
    // The readers and writers below bound an index by slotCount, so it acts as the element count
    // and covers elements that have not been written yet.
    container->slotCount = count;
    return container;
}

// Copies value into the element with a reference; the owners sit on the context stack.
void StoreElementValue(CManagedObject* container, uint32_t index, const RValue* value, uint32_t attributes) {
    RValue* cell = container->FindOrAddSlot(static_cast<int32_t>(index));
    if (cell == nullptr) return;
    // The copy is finished before the old cell is freed. If value is the element being replaced,
    // or is kept alive only by it, freeing first would leave nothing valid to copy.
    RValue copy;
    {
        ContextStackScope owner(container);
        RValue_Copy(&copy, value);
    }
    RValue_Free(cell);
    *cell = copy;
    // Attributes that came along with the copied value are replaced, so an element carries what
    // the caller passed, whatever flags the source had.
    cell->flags = attributes;
}

// The element as a borrowed value: undefined when it was never written.
void ReadElement(CManagedObject* container, uint32_t index, RValue* out) {
    const RValue* cell = OwnCell(container, static_cast<int32_t>(index));
    // A cell that exists but is unset reads the same as a missing one, so gaps left by growing or
    // shortening an array come out as undefined.
    if (cell == nullptr || cell->kind == VALUE_UNSET) {
        RValue_SetUndefined(out);
        return;
    }
    *out = *cell;
}

double MethodLength(CManagedObject* method) {
    RValue length;
    // A null method or one without a "length" member counts as declaring no parameters, and so
    // does a length of a kind not listed in the switch.
    if (method == nullptr || JS_GetProperty(method, &length, "length") == VALUE_UNSET) return 0;
    switch (length.kind) {
    case VALUE_REAL:
    case VALUE_BOOL: return length.val;
    case VALUE_INT32: return length.v32;
    case VALUE_INT64: return static_cast<double>(length.v64);
    default: return 0;
    }
}

}  // namespace

// ---- "Arguments" ----

void JS_CreateArgumentsObject(RValue* out, CMethodObject* method, int argumentCount, const RValue* arguments) {
    if (argumentCount < 0) argumentCount = 0;
    JS_NewObject(out);
    CManagedObject* object = out->obj;
    ContextStackScope owner(object);
    object->flags |= MANAGED_FLAG_EXTENSIBLE;
    object->SetGetOwnHook(JS_ArgumentsGetOwn);
    object->SetClassName("Arguments");

    const int32_t lengthSlot = Variable_GetOrAddSlot("length");
    if (RValue* cell = lengthSlot >= 0 ? object->FindOrAddSlot(lengthSlot) : nullptr) {
        RValue_Free(cell);
        // The member holds the number of arguments really passed, not the element count worked out
        // below. A method declaring 3 parameters and called with 1 argument gets length 1 but a
        // container of 3 elements.
        cell->val = argumentCount;
        cell->flags = JS_ATTR_HIDDEN;
        cell->kind = VALUE_REAL;
    }

    double declared = MethodLength(reinterpret_cast<CManagedObject*>(method));
    // The test is negated because a comparison with NaN is false. Written as declared > limit, NaN
    // would slip through to the integer cast below, which is undefined for it.
    if (!(declared <= kMaxDeclaredElements)) declared = kMaxDeclaredElements;  // NaN included
    // The larger of the two counts wins. A negative declared length loses to argumentCount, which
    // is at least 0 by now, so the unsigned cast never sees a negative number.
    const uint32_t count =
        declared > argumentCount ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(argumentCount);
    CManagedObject* container = NewContainer(count);
    if (RValue* holder = object->FindOrAddSlot(1)) {
        RValue_Free(holder);
        holder->obj = container;
        holder->flags = 0;
        holder->kind = VALUE_OBJECT;
        // The container pointer was written straight into the cell, so the collector has to be
        // told about the new link from object to container.
        GC_WriteBarrier(object, container);
    }
    for (int i = argumentCount - 1; i >= 0; --i)
        StoreElementValue(container, static_cast<uint32_t>(i), &arguments[i], JS_ATTR_ALL);

    // No reference is taken or released for callee here; it is a plain view of the method, or
    // undefined when there is no method.
    RValue callee;
    callee.obj = reinterpret_cast<CManagedObject*>(method);
    callee.flags = JS_ATTR_HIDDEN;
    callee.kind = method != nullptr ? VALUE_OBJECT : VALUE_UNDEFINED;
    JS_DefineProperty(object, "callee", &callee, false);
}

void JS_ArgumentsGetOwn(CManagedObject* object, RValue* out, const char* name) {
    ContextStackScope owner(nullptr);
    uint64_t index = 0;
    CManagedObject* container = ContainerOf(object);
    // The element is handed out like every other member: borrowed, without a reference, so that
    // readers that keep it take their own and readers that do not leak nothing.
    if (container != nullptr && DigitsIndex(name, true, &index) && index < container->slotCount) {
        // Any index below slotCount is answered from the container, including a declared parameter
        // that got no argument, which reads as undefined. Names at or past the count go on to the
        // default lookup.
        ReadElement(container, static_cast<uint32_t>(index), out);
        return;
    }
    JS_GetOwnPropertyDefault(object, out, name);
}

void JS_ArgumentsPut(CManagedObject* object, const RValue* value, const char* name) {
    uint64_t index = 0;
    CManagedObject* container = ContainerOf(object);
    // Writing never adds elements: with 3 elements, "2" replaces the last one while "3" becomes an
    // ordinary property of the object, where the default lookup of JS_ArgumentsGetOwn searches for
    // it. The empty name is a property here too.
    if (container != nullptr && DigitsIndex(name, false, &index) && index < container->slotCount) {
        ContextStackScope owner(object);
        StoreElementValue(container, static_cast<uint32_t>(index), value, JS_ATTR_ALL);
        return;
    }
    RValue descriptor = *value;
    JS_DefineProperty(object, name, &descriptor, false);
}

// ---- "Array" objects ----

void JSArray_GetOwn(CManagedObject* object, RValue* out, const char* name) {
    uint64_t index = 0;
    CManagedObject* container = ContainerOf(object);
    if (container != nullptr && DigitsIndex(name, false, &index)) {
        // An index past the end gives undefined at once and does not reach the default lookup,
        // unlike the "Arguments" rule above.
        if (index < container->slotCount)
            ReadElement(container, static_cast<uint32_t>(index), out);
        else
            RValue_SetUndefined(out);
        return;
    }
    JS_GetOwnPropertyDefault(object, out, name);
}

bool JSArray_StoreElement(CManagedObject* container, uint32_t index, const RValue* value) {
    // The limit keeps index + 1 within a signed 32-bit number, so neither the count nor the slot
    // id, which is cast to int32_t, can overflow.
    if (container == nullptr || index > kMaxElementIndex) return false;
    if (container->slots != nullptr && index >= container->slotCapacity) {
        if (index >= kMaxSlotArrayElements) return false;
        // Growing by half keeps repeated appends from reallocating each time. With a capacity of
        // 10, index 10 grows it to 15, while index 40 needs more than that and gives exactly 41.
        uint64_t capacity = static_cast<uint64_t>(container->slotCapacity) * 3 / 2;
        if (capacity < index + 1u) capacity = index + 1u;
        auto* grown = static_cast<RValue*>(
            MemoryManager::ReAlloc(container->slots, sizeof(RValue) * static_cast<size_t>(capacity)));
        if (grown == nullptr) return false;
        // The added cells hold raw memory. They must be unset before anything looks at them,
        // because StoreElementValue frees the old content of the cell it writes.
        for (uint64_t i = container->slotCapacity; i < capacity; ++i) RValue_SetUnset(&grown[i]);
        container->slots = grown;
        container->slotCapacity = static_cast<uint32_t>(capacity);
    } else if (container->slots == nullptr && index >= container->slotCapacity) {
        // Without a slot array the capacity is only a number to keep in step; the cell itself
        // comes from FindOrAddSlot.
        container->slotCapacity = index + 1;
    }
    // Storing past the end raises the count over the gap. Writing index 5 of a 2-element array
    // makes the count 6, and elements 2 to 4 read as undefined.
    if (index >= container->slotCount) container->slotCount = index + 1;
    StoreElementValue(container, index, value, JS_ATTR_HIDDEN);
    return true;
}

int JSArray_DefineElement(CManagedObject* object, const char* name, RValue* descriptor, bool throwOnReject) {
    uint64_t index = 0;
    CManagedObject* container = ContainerOf(object);
    // For an element only the descriptor's value is used; its attributes are dropped. The result
    // is 1 when stored, and for a refused store 2 or 0, depending on throwOnReject.
    if (container != nullptr && DigitsIndex(name, false, &index) && index <= kMaxElementIndex)
        return JSArray_StoreElement(container, static_cast<uint32_t>(index), descriptor) ? 1 : (throwOnReject ? 2 : 0);
    return JS_DefineOwnProperty(object, name, descriptor, throwOnReject);
}

void JSArray_Put(CManagedObject* object, const RValue* value, const char* name) {
    uint64_t index = 0;
    CManagedObject* container = ContainerOf(object);
    if (container != nullptr && DigitsIndex(name, false, &index) && index <= kMaxElementIndex) {
        // The result is not passed on: an index the store refuses leaves the array unchanged and
        // the caller hears nothing.
        JSArray_StoreElement(container, static_cast<uint32_t>(index), value);
        return;
    }
    RValue descriptor = *value;
    JS_DefineProperty(object, name, &descriptor, false);
}

double JSArray_GetLength(CManagedObject* object) {
    if (!ClassIs(object, "Array")) return 0;
    CManagedObject* container = ContainerOf(object);
    return container != nullptr ? container->slotCount : 0;
}

void JSArray_SetLength(CManagedObject* object, uint32_t length) {
    if (!ClassIs(object, "Array")) return;
    CManagedObject* container = ContainerOf(object);
    if (container == nullptr || length > kMaxSlotArrayElements) return;
    const uint32_t count = container->slotCount;
    // Elements past the new length are released while the old block still holds them; once the
    // block is cut, their references could no longer be reached. Going from 4 to 2 frees elements
    // 2 and 3.
    for (uint32_t i = length; i < count; ++i) {
        if (RValue* cell = OwnCell(container, static_cast<int32_t>(i))) {
            RValue_Free(cell);
            RValue_SetUnset(cell);
        }
    }
    RValue undefined;
    RValue_SetUndefined(&undefined);
    // A length of 0 keeps the block and its capacity and only drops the count, so no reallocation
    // to zero bytes is asked for.
    if (container->slots != nullptr && length != container->slotCapacity && length > 0) {
        auto* resized =
            static_cast<RValue*>(MemoryManager::ReAlloc(container->slots, sizeof(RValue) * static_cast<size_t>(length)));
        if (resized == nullptr) return;
        for (uint32_t i = container->slotCapacity; i < length; ++i) RValue_SetUnset(&resized[i]);
        container->slots = resized;
        container->slotCapacity = length;
    } else if (container->slots == nullptr) {
        container->slotCapacity = length;
    }
    container->slotCount = length;
    // Runs only when the array grows: the new elements are written as real undefined values, not
    // left as unset gaps. Undefined holds no reference, so one value can be copied plainly into
    // each cell.
    for (uint32_t i = count; i < length; ++i) {
        if (RValue* cell = container->FindOrAddSlot(static_cast<int32_t>(i))) {
            RValue_Free(cell);
            *cell = undefined;
            cell->flags = JS_ATTR_HIDDEN;
        }
    }
}

bool JSArray_IsArray(const RValue* value) {
    return value != nullptr && value->kind == VALUE_OBJECT && ClassIs(value->obj, "Array");
}

void JSArray_GetElement(CManagedObject* object, uint32_t index, RValue* out) {
    CManagedObject* container = ClassIs(object, "Array") ? ContainerOf(object) : nullptr;
    if (container == nullptr || index >= container->slotCount) {
        RValue_SetUndefined(out);
        return;
    }
    RValue element;
    // ReadElement only lends the value, so the copy after it takes a reference of its own. Unlike
    // JSArray_GetOwn, the caller therefore owns what it gets and must free it.
    ReadElement(container, index, &element);
    RValue_Copy(out, &element);
}

void JSArray_SetElement(CManagedObject* object, uint32_t index, const RValue* value) {
    CManagedObject* container = ClassIs(object, "Array") ? ContainerOf(object) : nullptr;
    if (container == nullptr) return;
    // Keeps the array on the context stack during the store, which itself adds only the container.
    ContextStackScope owner(object);
    JSArray_StoreElement(container, index, value);
}
