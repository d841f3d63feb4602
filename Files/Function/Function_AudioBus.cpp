/*
 * Lets scripts make audio buses and effects and connect emitters to buses. The handlers take the
 * bus struct out of the script argument, then call the engine with the bus's Buses() and Handle().
 * A default result goes in first, so an early return leaves a defined answer. Registration adds
 * the table of names and handlers.
 */
#include "Files/Function/Function_AudioBus.h"

#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Sound/Effects/AudioBus_Engine.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/Structs/AudioBusStruct.h"
#include "Files/Sound/Structs/AudioEffectStruct.h"

namespace {

bool AudioOff() { return Audio_Engine() == nullptr; }

// The bus struct an argument holds, or null.
AudioBus* BusArgument(int32_t argc, RValue* args, int32_t index) {
    // The object kind must be tested before the cast, since an argument can hold a struct that is
    // not a bus.
    if (index >= argc || (args[index].kind & RVALUE_KIND_MASK) != VALUE_OBJECT) return nullptr;
    CManagedObject* object = args[index].obj;
    return object && object->kind == OBJECT_KIND_AUDIO_BUS ? static_cast<AudioBus*>(object) : nullptr;
}

// A struct result; undefined for none (audio off, a refused kind), which no member access can
// mistake for a struct.
void SetStruct(RValue& result, CManagedObject* object) {
    if (!object) return Result_SetUndefined(result);
    Result_SetObject(result, object);
}

FUNCTION_BUILTIN(F_AudioBusCreate) {
    Result_SetUndefined(result);
    if (AudioOff()) return;
    SetStruct(result, AudioBus_Create());
}

// The argument count is checked here because the second argument, a struct of initial values, is
// optional. Anything but an object in that place is ignored.
FUNCTION_BUILTIN(F_AudioEffectCreate) {
    Result_SetUndefined(result);
    if (argc < 1) return ReportRuntimeError("audio_effect_create requires at least 1 argument");
    if (AudioOff()) return;
    const int32_t type = Arg_GetInt32(argc, args, 0);
    CManagedObject* init = nullptr;
    if (argc >= 2 && (args[1].kind & RVALUE_KIND_MASK) == VALUE_OBJECT) init = args[1].obj;
    AudioEffectStruct* effect = AudioEffectStruct_Create(type, init);
    LiveEffectStructs_Add(effect);
    SetStruct(result, effect);
}

// The array becomes the result before any check, so a missing engine or bus gives an empty array.
FUNCTION_BUILTIN(F_AudioBusGetEmitters) {
    RefArray* array = Result_NewArray(result);
    AudioEngine* engine = Audio_Engine();
    AudioBus* bus = BusArgument(argc, args, 0);
    if (!engine || !bus || !bus->Buses()) return;
    // The id list is sized to the whole emitter table, so a bus holding every emitter still fits.
    std::vector<int32_t> ids(static_cast<size_t>(engine->EmitterTableSize()));
    const int32_t n = Audio_BusGetEmitters(*bus->Buses(), static_cast<uint32_t>(bus->Handle()), ids);
    // RefArray_Grow takes the highest index, not a count: 3 emitters need index 2.
    if (n <= 0 || !RefArray_Grow(array, n - 1)) return;
    for (int32_t i = 0; i < n; ++i) RValue_SetReal(&array->items[i], ids[static_cast<size_t>(i)]);
}

FUNCTION_BUILTIN(F_AudioBusClearEmitters) {
    Result_SetUndefined(result);
    AudioBus* bus = BusArgument(argc, args, 0);
    if (AudioOff() || !bus || !bus->Buses()) return;
    Audio_BusClearEmitters(*bus->Buses(), static_cast<uint32_t>(bus->Handle()));
}

// A missing bus, a bus without Buses() and a nonzero answer from EmitterSetBus all end in the same
// run-time error.
FUNCTION_BUILTIN(F_AudioEmitterBus) {
    Result_SetUndefined(result);
    AudioEngine* engine = Audio_Engine();
    if (!engine) return;
    const int32_t emitter = Arg_GetInt32(argc, args, 0);
    AudioBus* bus = BusArgument(argc, args, 1);
    // A bus of an engine that has gone names no bus of this one.
    if (!bus || !bus->Buses() || engine->EmitterSetBus(emitter, static_cast<uint32_t>(bus->Handle())) != 0)
        ReportRuntimeError("Audio emitter with index %d does not exist!\n", emitter);
}

const FunctionRow kRows[] = {
    {"audio_bus_create", F_AudioBusCreate, 0},
    {"audio_effect_create", F_AudioEffectCreate, -1},
    {"audio_bus_get_emitters", F_AudioBusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_AudioBusClearEmitters, 1},
    {"audio_emitter_bus", F_AudioEmitterBus, 2},
};

}  // namespace

void Function_AudioBus_Register() { Function_AddRows(kRows); }
