// The object runtime: prototypes, plain objects, function objects and the property protocol
// (get, has, can-put, put, define, delete, descriptors), the calls of accessor members, the
// "Arguments" object, construction and the language's type tests. Main thread only.
#pragma once

#include <cstdint>

struct RValue;
class CInstance;
class CManagedObject;
class CMethodObject;

// The one type of every native entry the interpreter calls: the built-ins and the methods of the
// engine's own objects. The caller owns the arguments and has initialised the result. Self and
// other are any managed objects (structs too), handed over as CInstance*, which shares their
// address; an entry that wants the managed object casts back.
using BuiltinFn = void (*)(RValue& result, CInstance* self, CInstance* other, int32_t argumentCount,
                           RValue* arguments);
// Calls a native entry that a method's record keeps without its type (always a BuiltinFn).
inline void JS_CallNative(const void* entry, RValue* result, CManagedObject* self, CManagedObject* other,
                          int32_t argumentCount, RValue* arguments) {
    reinterpret_cast<BuiltinFn>(const_cast<void*>(entry))(*result, reinterpret_cast<CInstance*>(self),
                                                          reinterpret_cast<CInstance*>(other), argumentCount, arguments);
}

// Member attributes.
constexpr uint32_t JS_ATTR_ENUMERABLE = 0x1;
constexpr uint32_t JS_ATTR_CONFIGURABLE = 0x2;
constexpr uint32_t JS_ATTR_WRITABLE = 0x4;
constexpr uint32_t JS_ATTR_ALL = 0x7;
constexpr uint32_t JS_ATTR_HIDDEN = 0x6;  // configurable and writable, not enumerable

// ---- Prototypes and object creation ----

// The Object prototype: null until made; JS_CreateObjectPrototype makes it when missing and
// returns it.
CManagedObject* JS_GetObjectPrototype();
CManagedObject* JS_CreateObjectPrototype();
// The prototype of the function objects made here ("[[Method]]", with "toString"); made when missing.
CManagedObject* JS_GetFunctionPrototype();
CManagedObject* JS_CreateFunctionPrototype();
// Makes the object held by the value a plain struct: class name "Object", prototype the shared
// root struct prototype (made once; its own prototype is the Object prototype).
void Struct_SetRootPrototype(RValue* value);
// A new plain struct as game code makes them: prototype the root struct prototype, class
// "Object", extensible.
CManagedObject* Struct_NewPlain();
CManagedObject* JS_GetRootStructPrototype();
// Forgets the runtime's prototypes (the collector's reset at game end), so
// that the next game starts with fresh ones.
void JS_ForgetPrototypes();

// out becomes a new plain object (prototype the Object prototype, class "Object", default
// callbacks). out must hold nothing counted.
void JS_NewObject(RValue* out);
// A new plain object with no prototype yet (class "Object", default callbacks), for a caller that
// gives it one straight away: a constructor's statics.
CManagedObject* JS_NewObjectWithoutPrototype();
// A function object running the native entry, with the member "length" = argumentCount.
CMethodObject* JS_NewCppFunction(BuiltinFn native, int argumentCount);
// out becomes a function object without native entry and without "length".
void JS_NewFunctionObject(RValue* out);
// Installs the three default property callbacks.
void JS_SetDefaultCallbacks(CManagedObject* object);

// ---- Default property callbacks ----

void JS_GetOwnPropertyDefault(CManagedObject* object, RValue* out, const char* name);
void JS_DeleteProperty(CManagedObject* object, RValue* out, const char* name, bool strict);
// 1 accepted; 0 rejected, or 2 when rejected with the throw flag.
int JS_DefineOwnProperty(CManagedObject* object, const char* name, RValue* descriptor, bool throwOnReject);

// ---- The property protocol ----
// Members read here are borrowed: no reference is taken, and the value is valid until the member
// changes. Objects that carry no callback anywhere on their chain (engine structs) are read from
// their own member storage.

void JS_GetOwnProperty(CManagedObject* object, RValue* out, const char* name);
// The member along the chain; the result is its kind, VALUE_UNSET when there is none.
uint32_t JS_GetProperty(CManagedObject* object, RValue* out, const char* name);
bool JS_HasProperty(CManagedObject* object, const char* name);
bool JS_CanPut(CManagedObject* object, const char* name);
void JS_PutProperty(CManagedObject* object, const RValue* value, const char* name);
// The member's value, through its getter for an accessor member. Unlike JS_GetProperty, out
// holds its own reference (the caller frees it); VALUE_UNSET when there is no member.
void JS_Get(CManagedObject* object, RValue* out, const char* name);
int JS_DefineProperty(CManagedObject* object, const char* name, RValue* descriptor, bool throwOnReject);

bool JS_IsAccessorMember(const RValue* value);
bool JS_IsDataMember(const RValue* value);
// out (holding nothing counted) becomes the descriptor the object describes, with its own
// reference; 1 when the argument is no object or the descriptor is contradictory, else 0.
int JS_ToPropertyDescriptor(RValue* out, const RValue* descriptorObject);
// out (holding nothing counted) becomes a new plain object describing the member.
void JS_FromPropertyDescriptor(RValue* out, const RValue* member);
// A new accessor pair whose getter and setter are function objects wrapping the entries (either
// may be null).
CManagedObject* JS_NewNativeAccessor(BuiltinFn getter, BuiltinFn setter);
// A new, empty accessor pair.
CManagedObject* JS_NewAccessorPair();

// ---- Accessor calls and the "Arguments" object ----

// Calls the getter of an accessor pair for self; out (holding nothing counted) receives its result.
void JS_CallGetter(CManagedObject* self, RValue* out, RValue* accessor);
// Calls the setter with the value; the setter's result is dropped. A pair without setter makes
// *accessor undefined, so callers pass a copy of the member, never the member cell itself.
void JS_CallSetter(CManagedObject* self, const RValue* value, RValue* accessor);

void JS_CreateArgumentsObject(RValue* out, CMethodObject* method, int argumentCount, const RValue* arguments);
void JS_ArgumentsGetOwn(CManagedObject* object, RValue* out, const char* name);
void JS_ArgumentsPut(CManagedObject* object, const RValue* value, const char* name);

// Element rules of objects whose class name is "Array" (elements in the container of slot 1).
void JSArray_GetOwn(CManagedObject* object, RValue* out, const char* name);
void JSArray_Put(CManagedObject* object, const RValue* value, const char* name);
int JSArray_DefineElement(CManagedObject* object, const char* name, RValue* descriptor, bool throwOnReject);
bool JSArray_StoreElement(CManagedObject* container, uint32_t index, const RValue* value);
double JSArray_GetLength(CManagedObject* object);
void JSArray_SetLength(CManagedObject* object, uint32_t length);
bool JSArray_IsArray(const RValue* value);
// A copy (own reference) of element index into out, undefined outside the elements.
void JSArray_GetElement(CManagedObject* object, uint32_t index, RValue* out);
void JSArray_SetElement(CManagedObject* object, uint32_t index, const RValue* value);

// ---- Construction and type tests ----

// out (holding nothing counted) becomes a new object whose prototype is the method's slot-0
// member; a script method then runs with it as self.
void JS_Construct(RValue* out, CManagedObject* method, CManagedObject* other, int argumentCount, RValue* arguments);
// 1 when the candidate's chain holds the function's slot-0 member, 0 when not, 2 when that
// member is no object.
int JS_FunctionHasInstance(CManagedObject* function, RValue* candidate);
// The "toString" of the Object prototype: "{ name : value, ... }".
void JS_ObjectToString(RValue& result, CInstance* self, CInstance* other, int32_t argumentCount, RValue* arguments);
// The name "typeof" gives a value.
const char* JS_TypeOf(const RValue* value);
// The first instance that an id or object index names, or null.
CManagedObject* Instance_FindFirst(CManagedObject* self, CManagedObject* other, int32_t id);

// Appends the internal built-ins ("@@NewQELObject@@" ... "@@CopyStatic@@") to the built-in table.
void JS_RegisterFunctions();
