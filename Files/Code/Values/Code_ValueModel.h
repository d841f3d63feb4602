// What the value model takes from the floors above it: the loaded game's settings, which the
// loader hands down, and the calls into the interpreter and the world that value code makes
// (methods, instances), which start-up hands down. Both are held here and read inline: the
// settings are read wherever an object is made.
#pragma once

#include <cstdint>

struct RValue;
class CManagedObject;
class CMethodObject;

// What the loader tells the value model about the loaded game.
struct ValueModelSettings {
    int32_t structSlotCount = 0;  // slots given to plain structs, the object container and prototypes
    bool gameLoaded = false;      // a game is loaded: structs' dispose methods may run
    bool newBytecode = true;      // the game's code is bytecode of version 15 or later
};

// The calls that value code makes into the floors above. An entry left null stands for a floor
// that is not there (a program of values alone): see each entry for what happens then.
struct ValueCalls {
    // Calls the method with self and other (Method_Call): 0 when done, 2 when a game-code
    // exception is on its way. Null: nothing is called and the result is left as it is (1).
    int (*callMethod)(CManagedObject* self, CManagedObject* other, RValue* result, CMethodObject* method,
                      int argumentCount, RValue* arguments) = nullptr;
    // Whether the value can be called: a method, or a built-in's or a script's index or
    // reference. Null: only method objects.
    bool (*isCallable)(const RValue* value) = nullptr;
    // The id of an instance (an object of OBJECT_KIND_INSTANCE). Null: -1.
    int32_t (*instanceId)(const CManagedObject* instance) = nullptr;
    // The built-in variables, whose ids lie below the slot ids of the game's names: the id of a
    // name (-1 for none) and the name of an id. Null: there are none.
    int32_t (*builtinVariableFind)(const char* name) = nullptr;
    const char* (*builtinVariableName)(int32_t id) = nullptr;
    // Destroys and frees the physics object of an instance and clears the instance's field, as
    // the object container lets the instance go. Null while there is no physics.
    void (*releaseInstancePhysics)(CManagedObject* instance) = nullptr;
};

// The value model's service state; changed only through the functions below.
class ValueModelState {
    static inline ValueModelSettings s_settings{};
    static inline ValueCalls s_calls{};
    static inline CManagedObject* s_methodPrototype = nullptr;

    friend const ValueModelSettings& ValueModel_Settings();
    friend void ValueModel_Configure(const ValueModelSettings& settings);
    friend const ValueCalls& ValueModel_Calls();
    friend void ValueModel_SetCalls(const ValueCalls& calls);
    friend CManagedObject* Method_GetPrototype();
    friend void Method_SetPrototype(CManagedObject* prototype);
};

inline const ValueModelSettings& ValueModel_Settings() { return ValueModelState::s_settings; }
// Set by the loader as it learns them, and again when a game ends or restarts.
inline void ValueModel_Configure(const ValueModelSettings& settings) { ValueModelState::s_settings = settings; }
inline void ValueModel_SetGameLoaded(bool loaded) {
    ValueModelSettings settings = ValueModel_Settings();
    settings.gameLoaded = loaded;
    ValueModel_Configure(settings);
}

inline const ValueCalls& ValueModel_Calls() { return ValueModelState::s_calls; }
inline void ValueModel_SetCalls(const ValueCalls& calls) { ValueModelState::s_calls = calls; }

// Method_Call through the handed-down call; 1 (nothing called) without one.
inline int ValueModel_CallMethod(CManagedObject* self, CManagedObject* other, RValue* result, CMethodObject* method,
                                 int argumentCount, RValue* arguments) {
    const auto call = ValueModel_Calls().callMethod;
    return call != nullptr ? call(self, other, result, method, argumentCount, arguments) : 1;
}

// ValueCalls::isCallable, or whether the value holds a method object without it.
bool ValueModel_IsCallable(const RValue* value);
// ValueCalls::instanceId, or -1 without it.
int32_t ValueModel_InstanceId(const CManagedObject* instance);
// ValueCalls::builtinVariableFind and builtinVariableName; without them no name is a built-in
// variable's, and every id below the game's is unknown.
inline int32_t ValueModel_FindBuiltinVariable(const char* name) {
    const auto find = ValueModel_Calls().builtinVariableFind;
    return find != nullptr ? find(name) : -1;
}
const char* ValueModel_BuiltinVariableName(int32_t id);

// The prototype shared by all method objects ("[[Method]]" with "toString"), or null before the
// interpreter made it (Method_CreatePrototype). Read inline: every method object made or
// recycled links to it.
inline CManagedObject* Method_GetPrototype() { return ValueModelState::s_methodPrototype; }
inline void Method_SetPrototype(CManagedObject* prototype) { ValueModelState::s_methodPrototype = prototype; }
