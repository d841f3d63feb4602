// What `new` of a script keeps between calls: per script id, where the global of its name lies
// and the constructor it last entered there, so that the running code can enter it again after
// a few loads and compares, without a call.
#pragma once

#include <cstdint>

#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Values/Code_Globals.h"

class CCode;

// An entry holds for as long as the name table it was found in. PLACE is where the global's
// member map held the member last time: the map's entry there is the member only when it is
// occupied by that very key. METHOD, FUNCTION and CODE: the constructor entered last time,
// kept only when neither bound values nor a declared length took part in letting it in.
struct ConstructorSlot {
    int32_t id;
    uint32_t epoch;
    int32_t slot;
    int32_t place;
    const CMethodObject* method;
    const void* function;
    CCode* code;
};
constexpr uint32_t kConstructorSlotCount = 64;
extern ConstructorSlot g_ConstructorSlots[kConstructorSlotCount];

// The code of the constructor a script's reference names when it is the one kept for the
// script and still stands as it was (a method object made anew at the same address may be
// another script's, or no constructor), with *CONSTRUCTOR set; else null, and
// JS_EnterableConstructor, which keeps what it lets in, decides.
inline CCode* JS_KeptConstructor(const RValue* callee, CMethodObject** constructor) {
    if (callee->kind != VALUE_REF) return nullptr;
    const int32_t id = callee->v32;
    const ConstructorSlot& kept = g_ConstructorSlots[static_cast<uint32_t>(id) % kConstructorSlotCount];
    if (kept.id != id || kept.epoch != g_VariableNames.epoch || kept.method == nullptr) return nullptr;
    const CManagedObject* global = GlobalObject;
    if (global == nullptr || global->slots != nullptr || global->properties == nullptr) return nullptr;
    const PropertyMap* map = global->properties;
    const int32_t place = kept.place;
    if (place < 0 || place >= map->Capacity() || map->HashAt(place) == 0 || map->KeyAt(place) != kept.slot)
        return nullptr;
    const RValue* cell = map->ValueAt(place);
    if (cell->kind != VALUE_OBJECT || cell->obj != kept.method) return nullptr;
    const auto* method = static_cast<const CMethodObject*>(kept.method);
    if (method->kind != OBJECT_KIND_METHOD || method->function != kept.function ||
        (method->flags & MANAGED_FLAG_CONSTRUCTOR) == 0 || method->properties != nullptr || method->slots != nullptr)
        return nullptr;
    *constructor = const_cast<CMethodObject*>(method);
    return kept.code;
}
