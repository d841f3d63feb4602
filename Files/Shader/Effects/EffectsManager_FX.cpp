// FX objects and their hosts: the built-in FilterHost of a filter, the game's own struct of an
// effect, and the parameters that live as members of the host.
#include <climits>
#include <cstring>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Shader/Effects/EffectsManager.h"
#include "Files/Shader/Effects/EffectsManager_Internal.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Timing.h"

namespace {

// Makes the host for a description, wraps it in an FXObject and keeps the parameter values as
// members of the host. CreateFX picks a FilterHost or a struct built by the game's constructor
// script, then writes the defaults. Values from a room or from game code land in the same members,
// so the FX object holds no copy that could go stale. Both kinds of host expose their methods as
// named members, which lets the manager call them alike. Effect constructors need the dummy
// instance that Init makes.
int32_t s_lastId = 0;
CManagedObject* s_filterHostPrototype = nullptr;

int32_t NextId() {
    // Wraps to 0 rather than overflow a signed integer. The first id is 1, and ids can repeat only
    // after a wrap.
    s_lastId = s_lastId == INT32_MAX ? 0 : s_lastId + 1;
    return s_lastId;
}

// The natives below get their self typed as an instance and can be called on some other object, so
// the kind is checked before the cast and a wrong self makes the call do nothing.
FilterHost* HostOf(CManagedObject* self) {
    return self != nullptr && self->kind == OBJECT_KIND_LAYER_EFFECT ? static_cast<FilterHost*>(self) : nullptr;
}

// Forgets the surface id without freeing the surface; RoomEndNative is the native that frees. It
// serves as both "cleanup" and "@@Dispose@@".
void ForgetSurface(RValue&, CInstance* instance, CInstance*, int32_t, RValue*) {
    CManagedObject* self = reinterpret_cast<CManagedObject*>(instance);
    if (FilterHost* h = HostOf(self)) h->tempSurface = -1;
}

void StepHost(RValue&, CInstance* instance, CInstance*, int32_t, RValue*) {
    CManagedObject* self = reinterpret_cast<CManagedObject*>(instance);
    FilterHost* h = HostOf(self);
    if (h == nullptr) return;
    const int64_t now = Timing_Time();
    // The first step only sets the start, leaving elapsed at 0. With a start of 1000, a step at
    // 1500 gives 500. Since it is a difference from the start and not a sum of steps, time spent
    // on a hidden, unstepped layer still counts.
    if (h->startTime < 0) h->startTime = now;
    else h->elapsed = now - h->startTime;
}

// Only the draw event with number 0 counts; under any other number the layer natives leave the
// drawing alone.
bool InDrawEvent() { return Event_CurrentType == kEventType_Draw && Event_CurrentNumber == 0; }

void LayerBeginNative(RValue&, CInstance* instance, CInstance*, int32_t, RValue*) {
    CManagedObject* self = reinterpret_cast<CManagedObject*>(instance);
    if (FilterHost* h = HostOf(self); h != nullptr && InDrawEvent()) h->LayerBegin();
}

void LayerEndNative(RValue&, CInstance* instance, CInstance*, int32_t, RValue*) {
    CManagedObject* self = reinterpret_cast<CManagedObject*>(instance);
    if (FilterHost* h = HostOf(self); h != nullptr && InDrawEvent()) h->LayerEnd();
}

void Nothing(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

void RoomEndNative(RValue&, CInstance* instance, CInstance*, int32_t, RValue*) {
    CManagedObject* self = reinterpret_cast<CManagedObject*>(instance);
    FilterHost* h = HostOf(self);
    if (h == nullptr) return;
    if (h->tempSurface != ApplicationSurfaceId && h->tempSurface >= 0) EffectsManager_FreeSurface(h->tempSurface);
    // Cleared in every case, so that a later call can't use or free the old id again.
    h->tempSurface = -1;
}

// The "@@Dispose@@" of an effect's struct: its own "cleanup", when it has one.
void DisposeEffectStruct(RValue&, CInstance* instance, CInstance*, int32_t, RValue*) {
    CManagedObject* self = reinterpret_cast<CManagedObject*>(instance);
    if (self == nullptr) return;
    RValue* cleanup = Struct_FindMemberByName(self, "cleanup");
    if (cleanup == nullptr) return;
    RValue result;
    RValue_SetUndefined(&result);
    Method_CallWithSelf(self, &result, cleanup, 0, nullptr);
    RValue_Free(&result);
}

void SetNative(CManagedObject* object, const char* name, BuiltinFn fn, int argumentCount) {
    Struct_SetObject(object, name, JS_NewCppFunction(fn, argumentCount), 0);
}

// -1 stands for a uniform that is not there, also when the shader itself is missing.
int32_t FindUniform(const CShader* s, const char* name) { return s != nullptr ? GR_Shader_FindUniform(s, name) : -1; }

// One value of a parameter as the host holds it: a real for float, an int32 for the others (a
// sampler's sprite index found by name).
void ValueAt(RValue* out, EffectParamType type, const EffectValueBlock& b, size_t i) {
    // Undefined is what remains when the block has no entry i or the type is unknown.
    RValue_SetUndefined(out);
    switch (type) {
        case kEffectParam_Float:
            if (i < b.floats.size()) RValue_SetReal(out, b.floats[i]);
            return;
        case kEffectParam_Int:
        case kEffectParam_Bool:
            if (i >= b.ints.size()) return;
            out->v64 = 0;
            out->v32 = type == kEffectParam_Bool ? (b.ints[i] != 0 ? 1 : 0) : b.ints[i];
            out->kind = VALUE_INT32;
            return;
        case kEffectParam_Sampler:
            if (i >= b.names.size()) return;
            out->v64 = 0;
            // A sampler entry without a name becomes -1 instead of a sprite index.
            out->v32 = b.names[i] ? Sprite_Find(b.names[i]->c_str()) : -1;
            out->kind = VALUE_INT32;
            return;
        default: return;
    }
}

size_t Entries(EffectParamType type, const EffectValueBlock& b) {
    switch (type) {
        case kEffectParam_Float: return b.floats.size();
        case kEffectParam_Int:
        case kEffectParam_Bool: return b.ints.size();
        case kEffectParam_Sampler: return b.names.size();
        default: return 0;
    }
}

// The member := one value, or an array of count values.
void StoreValues(CManagedObject* host, const char* name, EffectParamType type, const EffectValueBlock& b, int64_t count) {
    RValue v;
    // Counts of 0 and 1 both store a plain value, not an array of one.
    if (count < 2) {
        ValueAt(&v, type, b, 0);
    } else {
        v.arr = RefArray_Create();
        v.flags = 0;
        v.kind = VALUE_ARRAY;
        // Grown by highest index, not length: a count of 4 passes 3, and the loop then fills items
        // 0 to 3.
        RefArray_Grow(v.arr, static_cast<int32_t>(count - 1));
        for (int64_t i = 0; i < count; ++i) ValueAt(&v.arr->items[i], type, b, static_cast<size_t>(i));
    }
    Struct_SetValue(host, name, &v, 0);
    // The member has its own copy by now, so the local hold on the array is given up.
    RValue_Free(&v);
}

// Returns a pointer into the description, good only while that description is held. Parameters
// without a name never match.
const EffectParameterInfo* Declared(const EffectDescription* d, const char* name) {
    if (d == nullptr || name == nullptr) return nullptr;
    for (const EffectParameterInfo& p : d->params)
        if (p.name && *p.name == name) return &p;
    return nullptr;
}

}  // namespace

// ---- FXObject ----

FXObject::FXObject(CManagedObject* h, EffectDescriptionRef d) : CManagedObject(0, VALUE_UNSET), description(std::move(d)) {
    ManagedObject_Register(this, OBJECT_KIND_LAYER_EFFECT_PARAM);
    flags |= MANAGED_FLAG_EXTENSIBLE;
    host = h;
    // The host is stored straight into a field, so the collector has to be told of the new
    // reference.
    if (host != nullptr) GC_WriteBarrier(this, host);
    id = NextId();
}

FXObject::~FXObject() = default;

bool FXObject::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    // The base class knows nothing of the host field. Without this line a host held only by its FX
    // object could be collected while still in use.
    if (host != nullptr) GC_QueueForMark(host, false);
    return true;
}

void FXObject::Free(bool keepMap) {
    CManagedObject::Free(keepMap);
    // The object is gone after this, so the base class must do its part first and nothing may
    // follow.
    delete this;
}

void FXObject::FreeDeferred(bool keepMap, DecRefList* list) {
    CManagedObject::FreeDeferred(keepMap, list);
    delete this;
}

void FXObject::ReleaseWeakRefs() {
    // The host is a managed object in its own right and is not freed here. With the pointer null,
    // the parameter methods below do nothing or report failure.
    host = nullptr;
    CManagedObject::ReleaseWeakRefs();
}

RValue* FXObject::GetParameter(const char* name) {
    if (host == nullptr || Declared(description.get(), name) == nullptr) return nullptr;
    const int32_t slot = Variable_FindMemberSlot(name, true);
    RValue* cell = slot >= 0 ? host->FindOrAddSlot(slot) : nullptr;
    // An unset cell counts as missing to Struct_FindMemberByName; making it undefined turns the
    // parameter into a real member. The caller gets the live cell, so writing to it changes the
    // host.
    if (cell != nullptr && (cell->kind & RVALUE_KIND_MASK) == VALUE_UNSET) RValue_SetUndefined(cell);
    return cell;
}

bool FXObject::SetParameter(const char* name, const RValue* value) {
    if (host == nullptr || Declared(description.get(), name) == nullptr) return false;
    Struct_SetValue(host, name, value, 0);
    return true;
}

// The result is a snapshot: setting its members later does not reach the host. Reading through
// GetParameter also adds any parameter the host lacks, as undefined.
CManagedObject* FXObject::BuildParameterStruct() {
    if (host == nullptr || description == nullptr || description->params.empty()) return nullptr;
    RValue p;
    JS_NewObject(&p);
    CManagedObject* prototype = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
    prototype->flags |= MANAGED_FLAG_EXTENSIBLE;
    prototype->prototype = nullptr;
    prototype->SetClassName("[[EffectParameterObject]]");
    Struct_SetObject(prototype, "toString", JS_NewCppFunction(Method_ToString, 0), JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
    p.obj->prototype = prototype;
    GC_WriteBarrier(p.obj, prototype);
    p.obj->SetClassName("EffectParameterObject");
    for (const EffectParameterInfo& info : description->params) {
        if (!info.name) continue;
        if (RValue* v = GetParameter(info.name->c_str())) Struct_SetValue(p.obj, info.name->c_str(), v, 0);
    }
    return p.obj;
}

void FXObject::InitParamsFromDefaults() {
    if (host == nullptr || description == nullptr) return;
    for (const EffectParameterInfo& p : description->params) {
        // Parameters without defaults are passed over, so their member does not exist until
        // something sets or asks for it.
        if (!p.name || !p.defaults.present || Entries(p.type, p.defaults) == 0) continue;
        StoreValues(host, p.name->c_str(), p.type, p.defaults, p.Count());
    }
}

// Unlike SetParameter it does not ask whether the name is declared, and the number of values comes
// from the record: three floats are stored as an array of three whatever the description says. An
// empty record keeps the default.
void FXObject::SetParamFromRoom(const char* name, EffectParamType type, const EffectValueBlock& values) {
    if (host == nullptr || name == nullptr) return;
    const size_t n = Entries(type, values);
    if (n == 0) return;
    StoreValues(host, name, type, values, static_cast<int64_t>(n));
}

FXObject* FXObject_From(const RValue* v) {
    if (v == nullptr || (v->kind & RVALUE_KIND_MASK) != VALUE_OBJECT || v->obj == nullptr) return nullptr;
    return v->obj->kind == OBJECT_KIND_LAYER_EFFECT_PARAM ? static_cast<FXObject*>(v->obj) : nullptr;
}

// ---- FilterHost ----

FilterHost::FilterHost(int32_t shaderIndex, EffectDescriptionRef d)
    : CManagedObject(0, VALUE_UNSET), shader(shaderIndex), description(std::move(d)) {
    ManagedObject_Register(this, OBJECT_KIND_LAYER_EFFECT);
    InitBuiltinStruct(this, &s_filterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    // These names are what the manager calls by string; a name changed here would silently stop
    // being called, since a missing member is no error.
    SetNative(this, "cleanup", ForgetSurface, 0);
    SetNative(this, "step", StepHost, 0);
    SetNative(this, "layer_begin", LayerBeginNative, 1);
    SetNative(this, "layer_end", LayerEndNative, 1);
    SetNative(this, "room_start", Nothing, 0);
    SetNative(this, "room_end", RoomEndNative, 0);
    SetNative(this, "@@Dispose@@", ForgetSurface, 0);
    const CShader* s = Shader_Get(shader);
    // The order must match the enum of handles in FilterHost, as the loop pairs them by index.
    static const char* const kNames[kHandleCount] = {"kd_vTime", "kd_pTime", "kd_pSurfaceDimensions",
                                                     "kd_pSurfaceTexelSize", "kd_pCamOffset", "kd_pPreMultiplyAlpha"};
    for (int i = 0; i < kHandleCount; ++i) handles[i] = FindUniform(s, kNames[i]);
    LookupParamHandles();
}

FilterHost::~FilterHost() = default;

void FilterHost::Free(bool keepMap) {
    CManagedObject::Free(keepMap);
    delete this;
}

void FilterHost::FreeDeferred(bool keepMap, DecRefList* list) {
    CManagedObject::FreeDeferred(keepMap, list);
    delete this;
}

void FilterHost::LookupParamHandles() {
    const CShader* s = Shader_Get(shader);
    if (s == nullptr || description == nullptr) return;
    const size_t n = description->params.size();
    // The three lists run parallel to the description's parameters, with -1 where nothing was
    // found. When the shader or description is missing they keep their former size, which is empty
    // on a new host.
    valueHandles.assign(n, -1);
    dimensionHandles.assign(n, -1);
    texelHandles.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const EffectParameterInfo& p = description->params[i];
        const std::string name = p.name.value_or("");
        if (p.type == kEffectParam_Sampler) {
            // A sampler named "noise" also looks for the uniforms "noiseDimensions" and
            // "noiseTexelSize"; other types leave those two handles at -1.
            valueHandles[i] = GR_Shader_FindSampler(s, name.c_str());
            dimensionHandles[i] = FindUniform(s, (name + "Dimensions").c_str());
            texelHandles[i] = FindUniform(s, (name + "TexelSize").c_str());
        } else {
            valueHandles[i] = FindUniform(s, name.c_str());
        }
    }
}

// ---- Making FX objects ----

namespace {

CManagedObject* MakeEffectHost(const EffectDescription& d) {
    const int32_t function = Script_FindFunctionIndex(d.shaderName.c_str());
    int32_t newObject = -1;
    if (function < 0 || !Function_Find("@@NewQELObject@@", &newObject)) return nullptr;
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(newObject);
    if (entry == nullptr || entry->implementation == nullptr) return nullptr;
    RValue result, argument;
    RValue_SetUndefined(&result);
    RValue_SetUndefined(&argument);
    // The built-in constructs a struct from a script, which it is given as a function index in a
    // real.
    RValue_SetReal(&argument, static_cast<double>(function));
    // No instance is running while room effects are set up, so the dummy stands in as self. It is
    // null before Init has made it.
    entry->implementation(result, static_cast<CInstance*>(EffectsManager_DummyInstance()), nullptr, 1, &argument);
    if ((result.kind & RVALUE_KIND_MASK) != VALUE_OBJECT || result.obj == nullptr) {
        RValue_Free(&result);
        return nullptr;
    }
    SetNative(result.obj, "@@Dispose@@", DisposeEffectStruct, 0);
    // The result is not freed on this path, because its object is handed to the caller.
    return result.obj;
}

}  // namespace

FXObject* EffectsManager::CreateFX(const char* name) {
    EffectDescriptionRef d = GetDescription(name);
    CManagedObject* host = nullptr;
    if (d->kind == kEffectKind_Effect) {
        host = MakeEffectHost(*d);
    } else if (d->kind == kEffectKind_Filter) {
        const int32_t shader = Shader_FindByName(d->shaderName.c_str());
        // A filter whose shader is not found gets no host, so the caller gets null and the layer
        // stays without an effect.
        if (shader >= 0) host = new FilterHost(shader, d);
    }
    if (host == nullptr) return nullptr;
    auto* fx = new FXObject(host, d);
    fx->InitParamsFromDefaults();
    // Set after the defaults, so a parameter of the same name can't decide it. SetupLayerEffect
    // may then write the layer's own flag over it.
    Struct_SetInt32(host, "kdAffectsSingleLayerOnly", 0);
    return fx;
}
