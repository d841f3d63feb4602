/*
 * Gives structs, functions and accessor pairs their prototype chains, and finds, writes, deletes
 * and describes members along those chains. Reads start at JS_GetOwnProperty, which uses the
 * nearest read hook on the chain; JS_GetProperty repeats that for each prototype, and JS_Get adds
 * the getter call and a reference. Writes go from JS_PutProperty through JS_CanPut to a setter, an
 * element rule or JS_DefineProperty, whose default end is JS_DefineOwnProperty. The three
 * prototypes are shared state, made on first need and dropped together by JS_ForgetPrototypes.
 * Attribute bits travel in the flags of the member value itself, so a copy of a member also
 * carries its attributes.
 */
#include "Files/Code/Values/JS_Object.h"

#include <cstring>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Convert.h"

namespace {

// A prototype chain longer than this is a cycle; walks stop rather than hang.
constexpr int kMaxChainHops = 100000;

// The finished chain is plain struct, root struct prototype, Object prototype, null. Function
// objects hang off s_functionPrototype alone, whose own prototype is null, so they do not inherit
// from the Object prototype.
CManagedObject* s_objectPrototype = nullptr;
CManagedObject* s_functionPrototype = nullptr;
CManagedObject* s_rootStructPrototype = nullptr;

// The null test matters because accessor pairs are made with a null class name.
bool ClassIs(const CManagedObject* object, const char* name) {
    return object->ClassName() != nullptr && std::strcmp(object->ClassName(), name) == 0;
}

// Decided by class name, not by object kind, so giving an object another class name also changes
// how digit names are deleted from it.
bool HasElementRules(const CManagedObject* object) { return ClassIs(object, "Array") || ClassIs(object, "Arguments"); }

// The own cell of a slot id without creating it.
RValue* OwnCell(CManagedObject* object, int32_t slotId) {
    // A negative id stands for a name without a slot. The object's direct cells are tried before
    // the properties map, which may be null.
    if (slotId < 0) return nullptr;
    if (RValue* cell = object->SlotCell(slotId)) return cell;
    return object->properties != nullptr ? object->properties->Find(slotId) : nullptr;
}

// Own storage read for objects that carry no callback on their chain.
void ReadOwnStorage(CManagedObject* object, RValue* out, const char* name) {
    // A name that was never registered cannot be a member, so the lookup ends without registering
    // it; out keeps what the caller put there.
    const int32_t* entry = Variable_FindNameEntry(name);
    if (entry == nullptr) return;
    if (const RValue* cell = OwnCell(object, *entry)) *out = *cell;
}

// Treats a member holding undefined like a missing one. JS_DefineOwnProperty and JS_CanPut use
// this test, while JS_HasProperty and JS_GetProperty look for VALUE_UNSET alone and so do find
// such a member.
bool IsAbsent(const RValue* v) { return v->kind == VALUE_UNSET || v->kind == VALUE_UNDEFINED; }

// A member slot of an accessor pair (0 getter, 1 setter).
RValue* PairSlot(CManagedObject* pair, int slot) { return pair->FindOrAddSlot(slot); }

// Tests only that the slot is filled. A pair may have one half empty, as when JS_NewNativeAccessor
// gets a null entry, and OwnCell then answers without creating the slot.
bool SlotHoldsFunction(CManagedObject* pair, int slot) {
    const RValue* cell = OwnCell(pair, slot);
    return cell != nullptr && cell->kind != VALUE_UNSET && cell->kind != VALUE_UNDEFINED;
}

// Stores value into cell with a reference, the owner on the context stack around the copy; the
// new reference is taken before the old one goes, which may be the same string.
void StoreWithReference(CManagedObject* owner, RValue* cell, const RValue* value, uint32_t flags) {
    // Storing a cell into itself changes no reference count, so only the attributes are written.
    if (cell == value) {
        cell->flags = flags;
        return;
    }
    RValue copy;
    {
        ContextStackScope scope(owner);
        RValue_Copy(&copy, value);
    }
    RValue_Free(cell);
    *cell = copy;
    // The copy may bring the source's flags along, so the wanted attributes are written last.
    cell->flags = flags;
}

// A function object whose native entry is the given one, stored as a hidden member.
void SetFunctionMember(CManagedObject* object, const char* name, BuiltinFn native) {
    // The count 0 becomes the function's "length" member.
    CMethodObject* function = JS_NewCppFunction(native, 0);
    Struct_SetObject(object, name, function, JS_ATTR_HIDDEN);
}

}  // namespace

// ---- Prototypes ----

CManagedObject* JS_GetObjectPrototype() { return s_objectPrototype; }

// Returns the existing prototype on every call after the first, so callers use it as a plain
// getter that cannot give a stale null. Its own prototype is null, which ends the chain of every
// plain object.
CManagedObject* JS_CreateObjectPrototype() {
    if (s_objectPrototype != nullptr) return s_objectPrototype;
    CManagedObject* prototype = AllocManagedObject(ValueModel_Settings().structSlotCount, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
    prototype->prototype = nullptr;
    prototype->SetClassName("Object");
    prototype->flags |= MANAGED_FLAG_EXTENSIBLE;
    JS_SetDefaultCallbacks(prototype);
    // Set before the member is made: making a function object may come back here.
    s_objectPrototype = prototype;
    ObjectContainer_Add(prototype);
    SetFunctionMember(prototype, "toString", JS_ObjectToString);
    return prototype;
}

CManagedObject* JS_GetFunctionPrototype() { return s_functionPrototype; }

// Works like JS_CreateObjectPrototype, but is re-entered while it runs: SetFunctionMember reaches
// NewFunction, which calls back here and must find the static already set, or the calls would
// never end.
CManagedObject* JS_CreateFunctionPrototype() {
    if (s_functionPrototype != nullptr) return s_functionPrototype;
    CManagedObject* prototype = AllocManagedObject(ValueModel_Settings().structSlotCount, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
    prototype->prototype = nullptr;
    prototype->SetClassName("[[Method]]");
    prototype->flags |= MANAGED_FLAG_EXTENSIBLE;
    JS_SetDefaultCallbacks(prototype);
    // Its own "toString" is a function object whose prototype is this one.
    s_functionPrototype = prototype;
    ObjectContainer_Add(prototype);
    SetFunctionMember(prototype, "toString", Method_ToString);
    return prototype;
}

CManagedObject* JS_GetRootStructPrototype() { return s_rootStructPrototype; }

// Changes the object in place and replaces whatever prototype it had; a value that holds no object
// is left alone. The first call also builds the shared root.
void Struct_SetRootPrototype(RValue* value) {
    if (value == nullptr || value->kind != VALUE_OBJECT || value->obj == nullptr) return;
    CManagedObject* object = value->obj;
    if (s_rootStructPrototype == nullptr) {
        CManagedObject* root = AllocManagedObject(ValueModel_Settings().structSlotCount, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
        root->SetClassName("___struct___");  // instanceof names plain structs "struct"
        JS_SetDefaultCallbacks(root);
        // Linking the root to the Object prototype is what lets a plain struct find "toString",
        // two steps up its chain.
        root->prototype = JS_CreateObjectPrototype();
        GC_WriteBarrier(root, root->prototype);
        s_rootStructPrototype = root;
        ObjectContainer_Add(root);
    }
    object->SetClassName("Object");
    object->prototype = s_rootStructPrototype;
    // The prototype pointer is assigned directly, so the collector has to be told of the new link
    // by hand.
    GC_WriteBarrier(object, s_rootStructPrototype);
}

// The object is first linked to the Object prototype by JS_NewObject and then moved under the root
// struct prototype.
CManagedObject* Struct_NewPlain() {
    RValue value;
    JS_NewObject(&value);
    Struct_SetRootPrototype(&value);
    return value.obj;
}

// Only the pointers are dropped; no object is freed here. All three go together because the root
// links to the Object prototype: keeping the root alone would tie new structs to the old one.
void JS_ForgetPrototypes() {
    s_objectPrototype = nullptr;
    s_functionPrototype = nullptr;
    s_rootStructPrototype = nullptr;
}

// The order is read, delete, define. Chain walks take the first hook they meet, so objects further
// down the chain without hooks of their own use these too.
void JS_SetDefaultCallbacks(CManagedObject* object) {
    object->SetHooks(JS_GetOwnPropertyDefault, JS_DeleteProperty, JS_DefineOwnProperty);
}

// The caller sets the prototype and owes the write barrier for it, as JS_NewObject shows.
CManagedObject* JS_NewObjectWithoutPrototype() {
    CManagedObject* object = AllocManagedObject(ValueModel_Settings().structSlotCount, VALUE_UNSET, OBJECT_KIND_STRUCT);
    object->flags |= MANAGED_FLAG_EXTENSIBLE;
    object->objectClass = &ObjectClass::kObject;
    return object;
}

void JS_NewObject(RValue* out) {
    // The prototype is fetched before the object is allocated, so no other allocation falls
    // between making the object and linking it.
    CManagedObject* prototype = JS_CreateObjectPrototype();
    CManagedObject* object = JS_NewObjectWithoutPrototype();
    object->prototype = prototype;
    GC_WriteBarrier(object, prototype);
    out->obj = object;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

namespace {
// Shared by native and script function objects. The prototype comes first, since making it for the
// first time runs this function once more for its "toString".
CMethodObject* NewFunction() {
    CManagedObject* prototype = JS_CreateFunctionPrototype();
    auto* function = new CMethodObject();
    function->prototype = prototype;
    function->SetClassName("Function");
    function->flags |= MANAGED_FLAG_EXTENSIBLE;
    JS_SetDefaultCallbacks(function);
    function->SetHasInstance(JS_FunctionHasInstance);
    GC_WriteBarrier(function, prototype);
    return function;
}
}  // namespace

// The entry is stored untyped and cast back to BuiltinFn by JS_CallNative, so no other signature
// may be passed.
CMethodObject* JS_NewCppFunction(BuiltinFn native, int argumentCount) {
    CMethodObject* function = NewFunction();
    function->SetNative(reinterpret_cast<void*>(native));
    const int32_t slotId = Variable_GetOrAddSlot("length");
    if (RValue* cell = slotId >= 0 ? function->FindOrAddSlot(slotId) : nullptr) {
        RValue_Free(cell);
        cell->val = static_cast<double>(argumentCount);
        // Flags 0 make "length" read-only, not enumerable and not configurable: JS_CanPut refuses
        // to assign it and JS_DeleteProperty refuses to remove it.
        cell->flags = 0;
        cell->kind = VALUE_REAL;
    }
    return function;
}

void JS_NewFunctionObject(RValue* out) {
    out->obj = NewFunction();
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

// ---- Default callbacks ----

void JS_GetOwnPropertyDefault(CManagedObject* object, RValue* out, const char* name) {
    // Unset is the answer for a missing member, and it is what makes JS_GetProperty go on to the
    // next prototype.
    RValue_SetUnset(out);
    if (object == nullptr || object->properties == nullptr) return;
    const int32_t slotId = Variable_GetOrAddSlot(name);
    if (slotId < 0) return;
    // A plain struct copy that takes no reference: the caller must not free it, and must use
    // RValue_Copy to keep it.
    if (const RValue* cell = object->properties->Find(slotId)) *out = *cell;
}

// Answers in out with a bool, which is true also when there was nothing to delete. Elements and
// named members take separate paths.
void JS_DeleteProperty(CManagedObject* object, RValue* out, const char* name, bool strict) {
    auto answer = [out](bool value) {
        // Releases the old contents, so out must be an initialised value on entry.
        RValue_Free(out);
        out->val = value ? 1.0 : 0.0;
        out->flags = 0;
        out->kind = VALUE_BOOL;
    };
    if (object == nullptr || name == nullptr) {
        answer(true);
        return;
    }
    const size_t length = std::strlen(name);
    // Only names made wholly of digits are elements; "-1" or "1.5" go on as ordinary names, and so
    // does an empty name.
    if (length > 0 && std::strspn(name, "0123456789") == length && HasElementRules(object)) {
        // Slot 1 of the object holds the container with the elements.
        const RValue* holder = OwnCell(object, 1);
        CManagedObject* container =
            (holder != nullptr && holder->kind == VALUE_OBJECT) ? holder->obj : nullptr;
        // More than ten digits is beyond every element count.
        uint64_t index = UINT64_MAX;
        if (length <= 10) {
            index = 0;
            // "12" gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. Ten digits reach at most
            // 9999999999, which needs the 64-bit type.
            for (size_t i = 0; i < length; ++i) index = index * 10 + static_cast<uint64_t>(name[i] - '0');
        }
        if (container == nullptr || index >= container->slotCount) {
            answer(false);
            return;
        }
        RValue* element = container->FindOrAddSlot(static_cast<int32_t>(index));
        if (element != nullptr) {
            RValue_Free(element);
            // The element becomes undefined and the container keeps its size, so later elements do
            // not move.
            RValue_SetUndefined(element);
        }
        answer(true);
        return;
    }
    const int32_t* entry = Variable_FindNameEntry(name);
    RValue* cell = entry != nullptr ? OwnCell(object, *entry) : nullptr;
    // A cell already marked unset counts as deleted, so deleting the same member twice succeeds
    // both times.
    if (cell == nullptr || cell->kind == VALUE_UNSET) {
        answer(true);
        return;
    }
    if ((cell->flags & JS_ATTR_CONFIGURABLE) == 0) {
        if (strict) ReportRuntimeError("Trying to delete a non-configurable variable in a strict mode script.");
        answer(false);
        return;
    }
    RValue_Free(cell);
    RValue_SetUndefined(cell);
    // The cell stays in the storage but reads as missing, so lookups reach the prototype's member
    // again. A later define can fill the same cell.
    cell->kind = VALUE_UNSET;
    answer(true);
}

// Compares the wanted member with the current one and then stores value and attributes in one
// step. The descriptor's flags are the wanted attributes; 1 means accepted, also when nothing had
// to change.
int JS_DefineOwnProperty(CManagedObject* object, const char* name, RValue* descriptor, bool throwOnReject) {
    const int reject = throwOnReject ? 2 : 0;
    if (object == nullptr || name == nullptr || descriptor == nullptr) return reject;
    ContextStackScope owner(object);
    RValue current;
    JS_GetOwnProperty(object, &current, name);

    if (IsAbsent(&current)) {
        // A non-extensible object refuses new names. Since IsAbsent covers undefined, a member
        // that holds undefined falls under this test as well.
        if ((object->flags & MANAGED_FLAG_EXTENSIBLE) == 0) return reject;
        const int32_t slotId = Variable_GetOrAddSlot(name);
        RValue* cell = slotId >= 0 ? object->FindOrAddSlot(slotId) : nullptr;
        if (cell == nullptr) return reject;
        StoreWithReference(object, cell, descriptor, descriptor->flags);
        return 1;
    }
    if (descriptor->kind == VALUE_UNSET) return 1;
    // An identical definition is accepted before the attribute checks, so repeating it works even
    // on a locked member.
    if (JS_SameValue(&current, descriptor) && current.flags == descriptor->flags) return 1;

    const uint32_t have = current.flags;
    // Without the configurable bit, neither that bit nor the enumerable bit can be switched on.
    if ((have & JS_ATTR_CONFIGURABLE) == 0) {
        if (descriptor->flags & JS_ATTR_CONFIGURABLE) return reject;
        if ((descriptor->flags & JS_ATTR_ENUMERABLE) && (have & JS_ATTR_ENUMERABLE) == 0) return reject;
    }
    uint32_t attributes = descriptor->flags;
    const bool currentAccessor = JS_IsAccessorMember(&current);
    const bool newAccessor = JS_IsAccessorMember(descriptor);
    if (currentAccessor != newAccessor) {
        if ((have & JS_ATTR_CONFIGURABLE) == 0) return reject;
        // Removes the enumerable and configurable bits that the old member lacks. With have = 0x6
        // and a descriptor of 0x7, the mask is 0x3 & ~0x6 = 0x1, so 0x6 is stored.
        attributes &= ~((JS_ATTR_ENUMERABLE | JS_ATTR_CONFIGURABLE) & ~have);
    } else if (currentAccessor) {
        ReportRuntimeError("these are both accessors i guess??");
    } else if ((have & (JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE)) == 0) {
        if (descriptor->flags & JS_ATTR_WRITABLE) return reject;
        if (!JS_SameValue(&current, descriptor)) return reject;
    }

    if (const int32_t* entry = Variable_FindNameEntry(name)) {
        RValue* cell = object->FindOrAddSlot(*entry);
        if (cell == nullptr) return reject;
        StoreWithReference(object, cell, descriptor, attributes);
    } else {
        Struct_SetValue(object, name, descriptor, attributes);
    }
    return 1;
}

// ---- The protocol ----

void JS_GetOwnProperty(CManagedObject* object, RValue* out, const char* name) {
    RValue_SetUnset(out);
    if (object == nullptr || name == nullptr) return;
    int hops = 0;
    for (CManagedObject* p = object; p != nullptr && hops < kMaxChainHops; p = p->prototype, ++hops) {
        if (GetOwnPropertyFn getOwn = p->GetOwnHook()) {
            // The hook gets the object that was asked, not the p that carries the hook. Passing p
            // would return the prototype's member as if it were the object's own.
            getOwn(object, out, name);
            return;
        }
    }
    ReadOwnStorage(object, out, name);
}

// Stops at the first member that is not unset, so an own member holding undefined hides an
// inherited one. An accessor comes back as its pair, without running the getter.
uint32_t JS_GetProperty(CManagedObject* object, RValue* out, const char* name) {
    RValue_SetUnset(out);
    int hops = 0;
    for (CManagedObject* p = object; p != nullptr && hops < kMaxChainHops; p = p->prototype, ++hops) {
        JS_GetOwnProperty(p, out, name);
        if (out->kind != VALUE_UNSET) return out->kind;
    }
    return VALUE_UNSET;
}

// True also for a member that holds undefined, and no getter is run.
bool JS_HasProperty(CManagedObject* object, const char* name) {
    if (object == nullptr) return false;
    RValue member;
    JS_GetOwnProperty(object, &member, name);
    if (member.kind != VALUE_UNSET) return true;
    return object->prototype != nullptr && JS_GetProperty(object->prototype, &member, name) != VALUE_UNSET;
}

// A member is an accessor when it holds an object of the pair kind. The functions inside the pair
// have the kind VALUE_ACCESSOR, so they do not pass this test themselves.
bool JS_IsAccessorMember(const RValue* value) {
    return value->kind == VALUE_OBJECT && value->obj != nullptr && value->obj->kind == OBJECT_KIND_ACCESSOR;
}

bool JS_IsDataMember(const RValue* value) { return value->kind != VALUE_UNSET && !JS_IsAccessorMember(value); }

// The object's own member decides first, then an inherited one, then the extensible flag.
bool JS_CanPut(CManagedObject* object, const char* name) {
    if (object == nullptr) return false;
    const bool extensible = (object->flags & MANAGED_FLAG_EXTENSIBLE) != 0;
    RValue own;
    JS_GetOwnProperty(object, &own, name);
    if (IsAbsent(&own)) {
        if (object->prototype == nullptr) return extensible;
        RValue inherited;
        JS_GetOwnProperty(object, &inherited, name);
        if (IsAbsent(&inherited)) JS_GetProperty(object->prototype, &inherited, name);
        if (inherited.kind == VALUE_UNSET || JS_IsAccessorMember(&inherited)) return extensible;
        // An inherited read-only member blocks the assignment although the object itself has no
        // such member. The inherited "toString" has 0x6, and 0x6 & 0x4 is not 0, so a struct can
        // be given its own.
        return (inherited.flags & JS_ATTR_WRITABLE) != 0;
    }
    if (JS_IsAccessorMember(&own)) return SlotHoldsFunction(own.obj, 1);
    return (own.flags & JS_ATTR_WRITABLE) != 0;
}

// An assignment that JS_CanPut refuses is dropped without a report.
void JS_PutProperty(CManagedObject* object, const RValue* value, const char* name) {
    if (object == nullptr || value == nullptr || name == nullptr) return;
    if (!JS_CanPut(object, name)) return;
    RValue own;
    JS_GetOwnProperty(object, &own, name);
    RValue descriptor;
    // Borrows the payload without a reference; JS_DefineOwnProperty takes one when it stores the
    // value.
    descriptor.v64 = value->v64;
    descriptor.kind = value->kind;
    // With no own data member, an accessor anywhere on the chain takes the value through its
    // setter. Otherwise a new own member with all attributes is made, which hides the inherited
    // one.
    if (own.kind == VALUE_UNSET || JS_IsAccessorMember(&own)) {
        RValue found;
        JS_GetProperty(object, &found, name);
        if (JS_IsAccessorMember(&found)) {
            JS_CallSetter(object, value, &found);
            return;
        }
        descriptor.flags = JS_ATTR_ALL;
        JS_DefineProperty(object, name, &descriptor, false);
        return;
    }
    // Assignment keeps the attributes: a hidden member with 0x6 still has 0x6 afterwards and does
    // not turn enumerable.
    descriptor.flags = own.flags;
    if (ClassIs(object, "Arguments")) {
        JS_ArgumentsPut(object, &descriptor, name);
    } else if (ClassIs(object, "Array")) {
        JSArray_Put(object, &descriptor, name);
    } else {
        JS_DefineProperty(object, name, &descriptor, false);
    }
}

// The getter runs with the object that was asked as self, even when the pair sits on a prototype.
void JS_Get(CManagedObject* object, RValue* out, const char* name) {
    RValue member;
    JS_GetProperty(object, &member, name);
    if (!JS_IsAccessorMember(&member)) {
        RValue_Copy(out, &member);
        return;
    }
    // A pair with only a setter reads as undefined.
    if (!SlotHoldsFunction(member.obj, 0)) {
        RValue_SetUndefined(out);
        return;
    }
    RValue_SetUndefined(out);
    JS_CallGetter(object, out, &member);
}

// As in JS_GetOwnProperty, the nearest hook on the chain is used but works on the object passed
// in. A chain without a hook falls back to the default rule.
int JS_DefineProperty(CManagedObject* object, const char* name, RValue* descriptor, bool throwOnReject) {
    if (object == nullptr) return throwOnReject ? 2 : 0;
    int hops = 0;
    for (CManagedObject* p = object; p != nullptr && hops < kMaxChainHops; p = p->prototype, ++hops)
        if (DefinePropertyFn define = p->DefineHook()) return define(object, name, descriptor, throwOnReject);
    return JS_DefineOwnProperty(object, name, descriptor, throwOnReject);
}

// ---- Descriptors ----

CManagedObject* JS_NewAccessorPair() {
    // Two slots: 0 for the getter, 1 for the setter. With no prototype and no class name, the pair
    // inherits nothing and matches no class test.
    CManagedObject* pair = AllocManagedObject(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR);
    pair->prototype = nullptr;
    pair->SetClassName(nullptr);
    return pair;
}

namespace {
void SetPairSlot(CManagedObject* pair, int slot, CManagedObject* function) {
    RValue* cell = PairSlot(pair, slot);
    if (cell == nullptr) return;
    RValue_Free(cell);
    cell->obj = function;
    cell->flags = 0;
    // This kind marks the function as half of a pair; JS_FromPropertyDescriptor looks for it and
    // turns it back into VALUE_OBJECT.
    cell->kind = VALUE_ACCESSOR;
    GC_WriteBarrier(pair, function);
}

bool IsMethodValue(const RValue* v) {
    return v->kind == VALUE_OBJECT && v->obj != nullptr && v->obj->kind == OBJECT_KIND_METHOD;
}
}  // namespace

CManagedObject* JS_NewNativeAccessor(BuiltinFn getter, BuiltinFn setter) {
    CManagedObject* pair = JS_NewAccessorPair();
    ContextStackScope owner(pair);
    // A null entry leaves its slot unset, which SlotHoldsFunction reports as a missing getter or
    // setter.
    if (getter != nullptr) SetPairSlot(pair, 0, JS_NewCppFunction(getter, 0));
    if (setter != nullptr) SetPairSlot(pair, 1, JS_NewCppFunction(setter, 0));
    return pair;
}

// Members are looked up along the chain, so a descriptor object may inherit them. On failure out
// is left undefined.
int JS_ToPropertyDescriptor(RValue* out, const RValue* descriptorObject) {
    RValue_SetUndefined(out);
    if (descriptorObject == nullptr || descriptorObject->kind != VALUE_OBJECT || descriptorObject->obj == nullptr)
        return 1;
    CManagedObject* object = descriptorObject->obj;
    RValue member;
    const bool hasValue = JS_GetProperty(object, &member, "value") != VALUE_UNSET;
    if (hasValue) RValue_Copy(out, &member);
    // Attributes that are not mentioned stay off: a value of 5 with only "writable" true gives 5
    // with flags 0x4.
    uint32_t attributes = 0;
    bool hasWritable = false;
    static const struct {
        const char* name;
        uint32_t bit;
    } kFlags[] = {{"enumerable", JS_ATTR_ENUMERABLE}, {"configurable", JS_ATTR_CONFIGURABLE}, {"writable", JS_ATTR_WRITABLE}};
    for (const auto& flag : kFlags) {
        if (JS_GetProperty(object, &member, flag.name) == VALUE_UNSET) continue;
        // Records that the member is present, not that it is true, because even a false "writable"
        // contradicts a getter or setter.
        if (flag.bit == JS_ATTR_WRITABLE) hasWritable = true;
        if (JS_ToBoolean(&member)) attributes |= flag.bit;
    }
    RValue getter;
    RValue setter;
    const bool hasGetter = JS_GetProperty(object, &getter, "get") != VALUE_UNSET;
    const bool hasSetter = JS_GetProperty(object, &setter, "set") != VALUE_UNSET;
    // Refused are a getter or setter that is neither undefined nor a method, and a mix of accessor
    // members with "value" or "writable".
    if ((hasGetter && getter.kind != VALUE_UNDEFINED && !IsMethodValue(&getter)) ||
        (hasSetter && setter.kind != VALUE_UNDEFINED && !IsMethodValue(&setter)) ||
        ((hasGetter || hasSetter) && (hasValue || hasWritable))) {
        RValue_Free(out);
        RValue_SetUndefined(out);
        return 1;
    }
    if (hasGetter || hasSetter) {
        RValue_Free(out);
        CManagedObject* pair = JS_NewAccessorPair();
        // An undefined "get" is allowed and leaves the slot empty, but it still makes the result
        // an accessor.
        if (hasGetter && IsMethodValue(&getter)) SetPairSlot(pair, 0, getter.obj);
        if (hasSetter && IsMethodValue(&setter)) SetPairSlot(pair, 1, setter.obj);
        out->obj = pair;
        out->kind = VALUE_OBJECT;
    }
    out->flags = attributes;
    return 0;
}

// The reverse of JS_ToPropertyDescriptor: a data member gives "value" and "writable", an accessor
// "get" and "set", and both give "enumerable" and "configurable".
void JS_FromPropertyDescriptor(RValue* out, const RValue* member) {
    if (member == nullptr || member->kind == VALUE_UNSET || member->kind == VALUE_UNDEFINED) {
        RValue_SetUndefined(out);
        return;
    }
    JS_NewObject(out);
    CManagedObject* object = out->obj;
    auto define = [object](const char* name, const RValue* value) {
        // Works on a copy so that the described member keeps its own flags; the new object's
        // members are fully open.
        RValue descriptor = *value;
        descriptor.flags = JS_ATTR_ALL;
        JS_DefineProperty(object, name, &descriptor, false);
    };
    auto flag = [&define](const char* name, bool on) {
        RValue v;
        // The attribute members are numbers, 1.0 or 0.0, not bools.
        v.val = on ? 1.0 : 0.0;
        v.flags = 0;
        v.kind = VALUE_REAL;
        define(name, &v);
    };
    if (JS_IsAccessorMember(member)) {
        for (int slot = 0; slot < 2; ++slot) {
            RValue function;
            // An empty half of the pair is still written, as undefined, so "get" and "set" are
            // both handed to the define step.
            RValue_SetUndefined(&function);
            const RValue* cell = OwnCell(member->obj, slot);
            if (cell != nullptr && cell->kind == VALUE_ACCESSOR && cell->obj != nullptr) {
                function.obj = cell->obj;
                function.kind = VALUE_OBJECT;
            }
            define(slot == 0 ? "get" : "set", &function);
        }
    } else {
        define("value", member);
        flag("writable", (member->flags & JS_ATTR_WRITABLE) != 0);
    }
    flag("enumerable", (member->flags & JS_ATTR_ENUMERABLE) != 0);
    flag("configurable", (member->flags & JS_ATTR_CONFIGURABLE) != 0);
}
