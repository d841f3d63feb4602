/*
 * Lets game code read and change object definitions: name, sprite, mask, parent, physics and the
 * solid, visible and persistent flags. Most built-ins find the definition through ObjectArg, whose
 * lookup can still give null after the range check; they then answer with a default or change
 * nothing. Setters write into the definition itself, so later getters see the new value.
 * Function_Object_Register hands the row table to the built-in table.
 */
#include "Files/Function/Function_Object.h"

#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_ResourceArgs.h"
#include "Files/Object/Object_Class.h"

namespace {

// The definition that argument i names (after the range check), or null.
CObjectDef* ObjectArg(int32_t argc, RValue* args, int32_t i) {
    return ObjectDef_Find(Arg_GetResourceIndex(argc, args, i, REFTYPE_OBJECT, Object_Count()));
}

FUNCTION_BUILTIN(F_ObjectExists) {
    // A missing object is an ordinary answer here, so no object count is passed for a range check
    // and a failed lookup gives false.
    Result_SetBool(result, ObjectDef_Find(Arg_GetExistsIndex(argc, args, 0, REFTYPE_OBJECT)) != nullptr);
}

FUNCTION_BUILTIN(F_ObjectGetName) {
    const CObjectDef* d = ObjectDef_Find(static_cast<int32_t>(Arg_GetRef(argc, args, 0, REFTYPE_OBJECT, false)));
    // A missing definition and one without a name give the same placeholder text.
    Result_SetString(result, d != nullptr && d->name != nullptr ? d->name : "<undefined>");
}

// Shared body of the one-value getters: get runs only on a definition that was found, otherwise
// missing is the result, which is -1 for sprite and mask and 0 for flags and physics.
template <class Get>
void Getter(RValue& result, int32_t argc, RValue* args, double missing, Get get) {
    const CObjectDef* d = ObjectArg(argc, args, 0);
    Result_SetReal(result, d != nullptr ? get(*d) : missing);
}

template <uint32_t Flag>
FUNCTION_BUILTIN(F_ObjectGetFlag) {
    Getter(result, argc, args, 0, [](const CObjectDef& d) { return (d.flags & Flag) != 0 ? 1 : 0; });
}
template <uint32_t Flag>
FUNCTION_BUILTIN(F_ObjectSetFlag) {
    CObjectDef* d = ObjectArg(argc, args, 0);
    const bool on = Arg_GetBool(argc, args, 1);
    // Both arguments have been read by now, so the second is converted even when the object is
    // missing and only the write is skipped.
    if (d == nullptr) return;
    if (on) d->flags |= Flag;
    else d->flags &= ~Flag;
}

FUNCTION_BUILTIN(F_ObjectGetSprite) { Getter(result, argc, args, -1, [](const CObjectDef& d) { return d.sprite; }); }
FUNCTION_BUILTIN(F_ObjectGetMask) { Getter(result, argc, args, -1, [](const CObjectDef& d) { return d.mask; }); }
FUNCTION_BUILTIN(F_ObjectGetPhysics) { Getter(result, argc, args, 0, [](const CObjectDef& d) { return d.physics ? 1 : 0; }); }

FUNCTION_BUILTIN(F_ObjectGetParent) {
    const CObjectDef* d = ObjectArg(argc, args, 0);
    Result_SetRef(result, REFTYPE_OBJECT, d != nullptr ? d->parentIndex : -1);
}

FUNCTION_BUILTIN(F_ObjectSetSprite) {
    CObjectDef* d = ObjectArg(argc, args, 0);
    const int32_t sprite = Arg_GetInt32(argc, args, 1);
    if (d != nullptr) d->sprite = sprite;
}

FUNCTION_BUILTIN(F_ObjectSetMask) {
    CObjectDef* d = ObjectArg(argc, args, 0);
    const int32_t mask = Arg_GetInt32(argc, args, 1);
    if (d != nullptr) d->mask = mask;
}

FUNCTION_BUILTIN(F_ObjectIsAncestor) {
    const CObjectDef* d = ObjectArg(argc, args, 0);
    if (d == nullptr) return Result_SetReal(result, 0);
    const int32_t ancestor = Arg_GetResourceIndex(argc, args, 1, REFTYPE_OBJECT, Object_Count());
    // A loop of parents in damaged game data ends after as many steps as there are objects.
    for (int32_t steps = 0; d != nullptr && steps <= Object_Count(); ++steps) {
        // The parent index is compared before it is looked up, and the object itself is not tested
        // first. With parents 5 to 3 to 1, asking 5 about 1 compares 3, moves to object 3,
        // compares 1 and answers 1.
        if (d->parentIndex == ancestor) return Result_SetReal(result, 1);
        d = ObjectDef_Find(d->parentIndex);
    }
    Result_SetReal(result, 0);
}

const FunctionRow kRows[] = {
    {"object_exists", F_ObjectExists, 1},
    {"object_get_name", F_ObjectGetName, 1},
    {"object_get_sprite", F_ObjectGetSprite, 1},
    {"object_get_solid", F_ObjectGetFlag<OBJECT_FLAG_SOLID>, 1},
    {"object_get_visible", F_ObjectGetFlag<OBJECT_FLAG_VISIBLE>, 1},
    {"object_get_persistent", F_ObjectGetFlag<OBJECT_FLAG_PERSISTENT>, 1},
    {"object_get_mask", F_ObjectGetMask, 1},
    {"object_get_parent", F_ObjectGetParent, 1},
    {"object_get_physics", F_ObjectGetPhysics, 1},
    {"object_is_ancestor", F_ObjectIsAncestor, 2},
    {"object_set_sprite", F_ObjectSetSprite, 2},
    {"object_set_solid", F_ObjectSetFlag<OBJECT_FLAG_SOLID>, 2},
    {"object_set_visible", F_ObjectSetFlag<OBJECT_FLAG_VISIBLE>, 2},
    {"object_set_persistent", F_ObjectSetFlag<OBJECT_FLAG_PERSISTENT>, 2},
    {"object_set_mask", F_ObjectSetMask, 2},
};

}  // namespace

void Function_Object_Register() { Function_AddRows(kRows); }
