#include "Files/Code/Values/Code_Array.h"

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <unordered_map>

ArrayIndexError g_ArrayIndexError = {false, 0, 0};
ArrayGCProxy* g_LastWrittenArray = nullptr;
CManagedObject* g_ArrayWriteOwner = nullptr;

namespace {

void RecordIndexError(int32_t index, int32_t length) { g_ArrayIndexError = ArrayIndexError{true, index, length}; }

CManagedObject* WriteOwnerOrGlobal() { return g_ArrayWriteOwner ? g_ArrayWriteOwner : GlobalObject; }

CManagedObject* ContextTopOrGlobal() {
    CManagedObject* top = ContextStack_Top();
    return top ? top : GlobalObject;
}

void SetNumberZero(RValue* value) {
    if (RValue_IsCounted(value->kind)) RValue_Free(value);
    value->val = 0.0;
    value->flags = 0;
    value->kind = VALUE_REAL;
}

// The value drops what it held and holds a new empty array, barriered under owner. Flags stay:
// the cell may be a member with property attributes.
RefArray* MakeArray(RValue* value, CManagedObject* owner) {
    RValue_Free(value);
    RefArray* array = RefArray_Create();
    value->arr = array;
    value->kind = VALUE_ARRAY;
    GC_WriteBarrier(owner, array->proxy);
    return array;
}

// An immutable array is reported and, when the report comes back (errors suppressed), still
// left as it is.
bool WritableOrReported(RefArray* array) {
    if (!(array->flags & REFARRAY_FLAG_IMMUTABLE)) return true;
    ReportRuntimeError("Unable to write to immutable array");
    return false;
}

void ClaimOwner(RefArray* array) {
    if (array->owner == 0) array->owner = g_CurrentArrayOwner;
}

// Copy-on-write before a write through a variable: an array another scope owns and someone else
// shares is replaced, in this value only, by a private copy.
void SeparateForWrite(RValue* value) {
    RefArray* array = value->arr;
    if (!g_ArrayCopyOnWrite || array == nullptr) return;
    if (array->owner == g_CurrentArrayOwner || array->refCount == 1) return;
    RefArray* copy = RefArray_CopyRange(array, 0, ARRAY_COPY_ALL);
    value->arr = copy;
    GC_WriteBarrier(ContextTopOrGlobal(), copy->proxy);
}

// A number stored over a number, or appended where the block has room, needs none of the
// general store's work: no barrier (nothing counted moves), no setter (a number cell holds
// none), no growth. False leaves the store to the general path.
[[gnu::always_inline]] inline bool StorePlainElement(RefArray* array, const RValue* source, int32_t index) {
    constexpr uint32_t kPlain = (1u << VALUE_REAL) | (1u << VALUE_INT32) | (1u << VALUE_INT64) | (1u << VALUE_BOOL) |
                                (1u << VALUE_UNDEFINED);
    const auto plain = [](uint32_t kind) { return kind < 32 && ((kPlain >> kind) & 1u) != 0; };
    if (!plain(source->kind)) return false;
    const int32_t length = array->length;
    if (index < length) {
        RValue* element = &array->items[index];
        if (!plain(element->kind)) return false;
        *element = *source;
        return true;
    }
    if (index != length || index >= array->capacity || index >= g_ArrayGrowLimit) return false;
    array->items[index] = *source;
    array->length = length + 1;
    return true;
}

// Array_StorePlainInPlace's rarer stores, out of its way: into an array that no scope owns yet
// (claimed for the running one), and past the block, where the growth makes the element the
// number 0 (and any before it) and the number goes over it as over any other.
[[gnu::noinline]] bool StorePlainClaimingOrGrowing(RefArray* array, const RValue* source, int32_t index);

}  // namespace

RefArray* RefArray_Create() {
    ArrayGCProxy* proxy = ArrayGCProxy::Take();
    ManagedObject_Register(proxy, OBJECT_KIND_ARRAY);
    RefArray* array = proxy->array;
    if (g_ArrayCopyOnWrite) array->refCount = 1;
    return array;
}

int32_t g_ArrayGrowLimit = ARRAY_MAX_LENGTH;

bool RefArray_Grow(RefArray* array, int32_t index) {
    if (index >= g_ArrayGrowLimit) {
        RecordIndexError(index, array->length);
        return false;
    }
    const int32_t oldLength = array->length;
    const int32_t newLength = index + 1;
    if (newLength <= oldLength) return true;
    if (array->items == nullptr && array->proxy != nullptr && array->proxy->spareItems != nullptr &&
        array->proxy->spareCapacity >= newLength) {
        // The block a dead array left with the proxy: no allocation for a small new array.
        array->items = array->proxy->spareItems;
        array->capacity = array->proxy->spareCapacity;
        array->proxy->spareItems = nullptr;
        array->proxy->spareCapacity = 0;
    }
    const int32_t capacity = array->capacity > oldLength ? array->capacity : oldLength;
    if (newLength > capacity) {
        // Doubling keeps appending at amortised constant cost, and from eight elements on gives
        // blocks of the memory manager's pool sizes, which fit them without waste.
        constexpr int64_t kMinCapacity = 8;
        int64_t grown = int64_t{capacity} * 2;
        if (grown < kMinCapacity) grown = kMinCapacity;
        if (grown < newLength) grown = newLength;
        if (grown > g_ArrayGrowLimit) grown = g_ArrayGrowLimit;
        // Uncleared: the elements past the length are never read, and those the array takes on
        // now are set below. Clearing the whole new block would write every page of it once
        // more than the program does (a quarter of an appending loop's time on large arrays).
        auto* items = static_cast<RValue*>(
            MemoryManager::ReAllocUncleared(array->items, static_cast<size_t>(grown) * sizeof(RValue)));
        if (items == nullptr) return false;
        array->items = items;
        array->capacity = static_cast<int32_t>(grown);
    }
    // The new elements are the number 0: all of them, whether the block just grew or they lie
    // where shrinking or popping left whatever was there. The rest of the block stays as it is.
    std::memset(static_cast<void*>(array->items + oldLength), 0,
                static_cast<size_t>(newLength - oldLength) * sizeof(RValue));
    array->length = newLength;
    return true;
}

void RefArray_Resize(RefArray* array, int32_t newLength) {
    if (array == nullptr) return;
    if (newLength < 0) newLength = 0;
    const int32_t oldLength = array->length;
    if (newLength > oldLength) {
        RefArray_Grow(array, newLength - 1);
        return;
    }
    if (newLength == oldLength) return;
    for (int32_t i = newLength; i < oldLength; ++i) RValue_Free(&array->items[i]);
    array->length = newLength;
    const int32_t capacity = array->capacity > oldLength ? array->capacity : oldLength;
    if (newLength == 0) {
        MemoryManager::Free(array->items);
        array->items = nullptr;
        array->capacity = 0;
    } else if (newLength < capacity / 2) {
        array->items = static_cast<RValue*>(
            MemoryManager::ReAlloc(array->items, static_cast<size_t>(newLength) * sizeof(RValue)));
        array->capacity = newLength;
    }
}

RefArray* RefArray_CopyRange(RefArray* source, int32_t start, int32_t count) {
    if (source == nullptr) return nullptr;
    const int64_t owner = g_CurrentArrayOwner;
    // Callers keep the range inside the source; clamping keeps a slip from reading past it.
    if (start < 0) start = 0;
    if (start > source->length) start = source->length;
    if (count == ARRAY_COPY_ALL || count > source->length - start) count = source->length - start;
    if (count < 0) count = 0;

    RefArray* copy = RefArray_Create();
    copy->owner = owner;
    if (count > 0) {
        // Every element is written below before anything can read it.
        copy->items = static_cast<RValue*>(MEM_ALLOC_UNCLEARED(static_cast<size_t>(count) * sizeof(RValue)));
        copy->length = count;
        copy->capacity = count;
        ContextStackScope scope(copy->proxy);
        for (int32_t i = 0; i < count; ++i) RValue_Copy(&copy->items[i], &source->items[start + i]);
    }
    if (g_ArrayCopyOnWrite) --source->refCount;
    return copy;
}

bool Array_GetElement(RValue* result, RValue* value, CManagedObject* self, int32_t index, bool forWrite, bool grow) {
    if (index == ARRAY_INDEX_NONE) {
        if (RValue_IsPropertyAccessor(value)) {
            Property_GetValue(result, value, self, index);
            return true;
        }
        if (g_ArrayCopyOnWrite && value->kind == VALUE_ARRAY && value->arr) ClaimOwner(value->arr);
        RValue_Assign(result, value);
        return true;
    }

    if (value->kind != VALUE_ARRAY || (forWrite && value->arr == nullptr)) {
        if (!forWrite) {
            if (RValue_IsPropertyAccessor(value)) {
                Property_GetValue(result, value, self, index);
                return true;
            }
            ReportRuntimeError("trying to index a variable which is not an array");
            RValue_Assign(result, value);
            return true;
        }
        MakeArray(value, WriteOwnerOrGlobal());
    }

    RefArray* array = value->arr;
    if (array) ClaimOwner(array);

    if (index >= 0 && array) {
        if (forWrite && grow) {
            if (g_ArrayCopyOnWrite && array->owner != g_CurrentArrayOwner) {
                array = RefArray_CopyRange(array, 0, ARRAY_COPY_ALL);
                value->arr = array;
                GC_WriteBarrier(WriteOwnerOrGlobal(), array->proxy);
            }
            if (index >= array->length && (!WritableOrReported(array) || !RefArray_Grow(array, index))) {
                SetNumberZero(result);
                return false;
            }
        }
        if (index < array->length) {
            RValue* element = &array->items[index];
            if (forWrite) {
                if (element->kind != VALUE_ARRAY) {
                    if (!WritableOrReported(array)) {
                        SetNumberZero(result);
                        return false;
                    }
                    MakeArray(element, array->proxy);
                }
                if (RValue_IsCounted(result->kind)) RValue_Free(result);
                result->ptr = element;
                result->flags = 0;
                result->kind = VALUE_PTR;
                g_LastWrittenArray = array->proxy;
                return true;
            }
            if (RValue_IsPropertyAccessor(element))
                Property_GetValue(result, element, self, index);
            else
                RValue_Assign(result, element);
            g_LastWrittenArray = nullptr;
            return true;
        }
    }

    RecordIndexError(index, array ? array->length : 0);
    SetNumberZero(result);
    return false;
}

void Array_SetElement(RValue* arrayValue, const RValue* source, CManagedObject* self, int32_t index) {
    RefArray* array = arrayValue->kind == VALUE_ARRAY ? arrayValue->arr : nullptr;
    if (array == nullptr) {
        RecordIndexError(index, 0);
        return;
    }
    if (!WritableOrReported(array)) return;
    if (index >= 0 && StorePlainElement(array, source, index)) return;
    if (index >= array->length && index >= 0) {
        RValue* oldItems = array->items;
        const int32_t oldLength = array->length;
        if (!RefArray_Grow(array, index)) return;
        // The source may be an element of this same array, which the growth has moved.
        if (oldItems && source >= oldItems && source < oldItems + oldLength)
            source = array->items + (source - oldItems);
    }
    if (index < 0) {
        RecordIndexError(index, array->length);
        return;
    }
    ContextStackScope scope(array->proxy);
    Property_Assign(&array->items[index], source, self, index);
}

void Variable_Assign(RValue* destination, const RValue* source, CManagedObject* self, int32_t index) {
    if (RValue_IsPropertyAccessor(destination)) {
        Property_Assign(destination, source, self, index);
        return;
    }
    if (index == ARRAY_INDEX_NONE) {
        if (destination->kind != VALUE_ARRAY) {
            Property_Assign(destination, source, self, index);
            return;
        }
        if (destination == source) return;
        if (source->kind == VALUE_ARRAY && source->arr) ClaimOwner(source->arr);
        RValue_Free(destination);
        RValue_Copy(destination, source);
        return;
    }

    // The destination is about to be replaced; a source in the same cell must survive that.
    RValue saved;
    if (source == destination) {
        RValue_Copy(&saved, source);
        source = &saved;
    }
    struct Release {
        RValue* held;
        ~Release() {
            if (held) RValue_Free(held);
        }
    } release{source == &saved ? &saved : nullptr};

    if (destination->kind == VALUE_ARRAY && destination->arr)
        SeparateForWrite(destination);
    else
        MakeArray(destination, ContextStack_Top());
    ClaimOwner(destination->arr);
    Array_SetElement(destination, source, self, index);
}

bool Array_ReadPlainElement(const RValue* value, int32_t index, RValue* result) {
    if (value->kind != VALUE_ARRAY || value->arr == nullptr) return false;
    const RefArray* array = value->arr;
    if (array->owner == 0 || static_cast<uint32_t>(index) >= static_cast<uint32_t>(array->length)) return false;
    const RValue* element = &array->items[index];
    if (!RValue_IsPlainKind(element->kind)) return false;
    if (RValue_IsCounted(result->kind)) RValue_Free(result);
    *result = *element;
    g_LastWrittenArray = nullptr;
    return true;
}

bool Array_StorePlainInPlace(RValue* destination, const RValue* source, int32_t index) {
    if (destination->kind != VALUE_ARRAY || destination->arr == nullptr || index < 0 ||
        !RValue_IsPlainKind(source->kind))
        return false;
    RefArray* array = destination->arr;
    // The cases where SeparateForWrite would copy; ClaimOwner's claim is made here.
    if (g_ArrayCopyOnWrite && array->owner != g_CurrentArrayOwner && array->refCount != 1) return false;
    if (array->flags & REFARRAY_FLAG_IMMUTABLE) return false;
    if (array->owner == 0 || !StorePlainElement(array, source, index)) return StorePlainClaimingOrGrowing(array, source, index);
    return true;
}

namespace {

bool StorePlainClaimingOrGrowing(RefArray* array, const RValue* source, int32_t index) {
    if (!StorePlainElement(array, source, index)) {
        if (index < array->length || index >= g_ArrayGrowLimit || !RefArray_Grow(array, index)) return false;
        array->items[index] = *source;
    }
    ClaimOwner(array);
    return true;
}

}  // namespace

RValue* Array_GetElementPtr(RValue* value, int32_t index) {
    if (value->kind == VALUE_UNSET) {
        ReportRuntimeError("ARRAY argument is unset");
        return nullptr;
    }
    if (value->kind != VALUE_ARRAY || value->arr == nullptr) return nullptr;
    if (index < 0 || index >= value->arr->length) return nullptr;
    return &value->arr->items[index];
}

RValue* Array_GetElementPtrForWrite(RValue* value, int32_t index) {
    if (value->kind != VALUE_ARRAY || value->arr == nullptr) {
        RefArray* array = MakeArray(value, ContextStack_Top());
        array->owner = g_CurrentArrayOwner;
    } else {
        SeparateForWrite(value);
    }
    RefArray* array = value->arr;
    if (!WritableOrReported(array)) return nullptr;
    if (index < 0) return nullptr;
    if (index >= array->length && !RefArray_Grow(array, index)) return nullptr;
    return &array->items[index];
}

void RValue_CopyArrayDeep(RValue* destination, const RValue* source) {
    destination->kind = source->kind;
    destination->flags = source->flags;
    switch (source->kind) {
    case VALUE_STRING:
        destination->str = RefString_AddRef(source->str);
        break;
    case VALUE_ARRAY: {
        RefArray* array = source->arr;
        RefArray* copy = RefArray_CopyRange(array, 0, ARRAY_COPY_ALL);
        // The copy leaves the source held where it was; only the new array is a new reference.
        if (array && g_ArrayCopyOnWrite) ++array->refCount;
        destination->arr = copy;
        if (copy) GC_WriteBarrier(ContextStack_Top(), copy->proxy);
        break;
    }
    case VALUE_INT32:
        destination->v64 = 0;
        destination->v32 = source->v32;
        break;
    case VALUE_OBJECT:
        destination->obj = source->obj;
        if (source->obj) GC_WriteBarrier(ContextStack_Top(), source->obj);
        break;
    default:
        destination->v64 = source->v64;
        break;
    }
}

void ArrayOwner_Renumber() {
    // The owner each object went by, and the one it goes by from now on.
    std::unordered_map<int64_t, int64_t> renamed;
    renamed.reserve(static_cast<size_t>(g_ObjectTable.used));
    uint32_t serial = 0;
    for (int32_t slot = 0; slot < g_ObjectTable.capacity; ++slot) {
        CManagedObject* object = g_ObjectTable.Get(slot);
        if (object == nullptr) continue;
        const int64_t before = ArrayOwner_Of(object);
        object->ownerSerial = ++serial;
        renamed[before] = ArrayOwner_Of(object);
    }
    // Numbers compiled code set stay; owners by serial follow their object or are gone.
    auto follow = [&](int64_t owner) {
        if ((owner & 0xFFFFFFFF) != 0 || owner == 0) return owner;
        auto found = renamed.find(owner);
        return found != renamed.end() ? found->second : ARRAY_OWNER_GONE;
    };
    for (int32_t slot = 0; slot < g_ObjectTable.capacity; ++slot) {
        CManagedObject* object = g_ObjectTable.Get(slot);
        if (object == nullptr || object->kind != OBJECT_KIND_ARRAY) continue;
        if (auto* proxy = dynamic_cast<ArrayGCProxy*>(object); proxy != nullptr && proxy->array != nullptr)
            proxy->array->owner = follow(proxy->array->owner);
    }
    g_CurrentArrayOwner = follow(g_CurrentArrayOwner);
    ObjectTable_SetNextSerial(serial + 1);
}
