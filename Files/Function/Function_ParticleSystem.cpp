// The particle system, particle and emitter built-ins.
#include <cmath>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Particle/Particle_Main.h"

namespace {

// A failed creation goes through here too: index -1 is still packed with the particle system tag,
// so the script gets a typed reference to no system and not an undefined value.
void SetSystemRef(RValue& result, int32_t index) { Result_SetRef(result, REFTYPE_PARTICLE_SYSTEM, index); }

// The asset argument of the creators: refused by the check, and once more by name of the
// resource when the check's report returns.
bool AssetOrReport(int32_t argc, RValue* args, int32_t index, int32_t* asset) {
    *asset = ParticleArg_Asset(argc, args, index);
    // The lookup is repeated because ParticleArg_Asset returns the index it read even when its own
    // check failed. Without this test the creators would go on to instantiate an index that has no
    // asset behind it.
    if (ParticleAsset_Get(*asset) != nullptr) return true;
    ReportRuntimeError("%s particle system resource %d does not exist", Function_GetRunningName(), *asset);
    return false;
}

// Accepts 0 or 1 as the unit. The value is returned whether or not it passed, so a report that
// returns does not replace it with a default. The message counts arguments from 1, so index 4 is
// reported as argument 5.
int32_t TimeUnit(int32_t argc, RValue* args, int32_t index) {
    const int32_t unit = Arg_GetInt32(argc, args, index);
    if (unit != 0 && unit != 1)
        ReportRuntimeError("%s invalid argument %d expecting a time source unit", Function_GetRunningName(), index + 1);
    return unit;
}

// Drops the fraction towards zero but stays a float: 2.9 gives 2 and -2.9 gives -2. No integer
// conversion takes place, so a large count cannot overflow here.
float Truncated(int32_t argc, RValue* args, int32_t index) { return std::trunc(Arg_GetFloat(argc, args, index)); }

}  // namespace

// ParticleArg_Lenient turns an argument that cannot name an asset, such as undefined or a
// reference of another kind, into -1. The question is then answered by a lookup and not by an
// error.
FUNCTION_BUILTIN(F_ParticleExists) {
    Result_SetBool(result, ParticleAsset_Get(ParticleArg_Lenient(argc, args, 0, REFTYPE_PARTICLE_ASSET)) != nullptr);
}

FUNCTION_BUILTIN(F_PartSystemCreate) {
    // Without an argument the system starts with no asset. It gets the same -1 for the layer and
    // true for persistence as the asset form below, so both forms make systems of the same
    // standing.
    if (argc < 1) return SetSystemRef(result, ParticleSystem_Create(-1, true));
    int32_t asset = -1;
    // The result has to be set on this path as well, so the script receives a reference with index
    // -1.
    if (!AssetOrReport(argc, args, 0, &asset)) return SetSystemRef(result, -1);
    SetSystemRef(result, ParticleSystemAsset_Instantiate(asset, -1, true, nullptr));
}

// The layer, the persistence flag and the asset are all read before anything is created, so a bad
// argument never leaves a half-made system behind.
FUNCTION_BUILTIN(F_PartSystemCreateLayer) {
    const int32_t layer = ParticleArg_Layer(argc, args, 0);
    // Persistence is false when the argument is left out, whereas F_PartSystemCreate passes true.
    const bool persistent = argc > 1 && Arg_GetBool(argc, args, 1);
    int32_t asset = -1;
    // With fewer than three arguments asset keeps its -1, and that value selects the plain system
    // at the end. A given asset that fails the check leaves here and does not fall back to a plain
    // system.
    if (argc > 2 && !AssetOrReport(argc, args, 2, &asset)) return SetSystemRef(result, -1);
    // ParticleArg_Layer returns -1 when it finds no layer. F_PartSystemCreate uses the same -1 to
    // ask for a system without a layer, so without this line a wrong layer name would produce such
    // a system.
    if (layer == -1) return SetSystemRef(result, -1);
    SetSystemRef(result, asset >= 0 ? ParticleSystemAsset_Instantiate(asset, layer, persistent, nullptr)
                                    : ParticleSystem_Create(layer, persistent));
}

FUNCTION_BUILTIN(F_PartSystemGetLayer) {
    Result_SetReal(result, ParticleSystem_GetLayer(ParticleArg_System(argc, args, 0)));
}

FUNCTION_BUILTIN(F_PartSystemLayer) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    const int32_t layer = ParticleArg_Layer(argc, args, 1);
    // After a failed layer lookup the system stays on the layer it had.
    if (layer != -1) ParticleSystem_SetLayer(ps, layer);
}

FUNCTION_BUILTIN(F_PartSystemGlobalSpace) {
    // The system is read in a statement of its own because C++ does not fix the order in which the
    // arguments of one call are evaluated. This way a bad system is reported before argument 1 is
    // looked at, and the setters below follow the same pattern.
    const int32_t ps = ParticleArg_System(argc, args, 0);
    ParticleSystem_SetGlobalSpace(ps, Arg_GetBool(argc, args, 1));
}

FUNCTION_BUILTIN(F_PartSystemDestroy) {
    // The reference is read by its tag alone and not through ParticleArg_System, so this built-in
    // makes no report about a system that no longer exists.
    ParticleSystem_Destroy(static_cast<int32_t>(Arg_GetRef(argc, args, 0, REFTYPE_PARTICLE_SYSTEM, false)));
}

FUNCTION_BUILTIN(F_PartSystemExists) {
    Result_SetReal(result,
                   ParticleSystem_Exists(ParticleArg_Lenient(argc, args, 0, REFTYPE_PARTICLE_SYSTEM)) ? 1 : 0);
}

FUNCTION_BUILTIN(F_PartSystemClear) { ParticleSystem_Clear(ParticleArg_System(argc, args, 0), true); }

FUNCTION_BUILTIN(F_PartSystemDrawOrder) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    ParticleSystem_SetDrawOrder(ps, Arg_GetBool(argc, args, 1));
}

FUNCTION_BUILTIN(F_PartSystemDepth) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    ParticleSystem_SetDepth(ps, Arg_GetFloat(argc, args, 1));
}

FUNCTION_BUILTIN(F_PartSystemColour) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    // Reading the colour here leaves one reading call inside the setter call, which keeps the
    // arguments in script order.
    const int32_t colour = Arg_GetInt32(argc, args, 1);
    ParticleSystem_SetColour(ps, colour, Arg_GetFloat(argc, args, 2));
}

FUNCTION_BUILTIN(F_PartSystemPosition) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    // Declarators in one declaration are initialised from left to right, so x is read before y.
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2);
    ParticleSystem_SetPosition(ps, x, y);
}

FUNCTION_BUILTIN(F_PartSystemAngle) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    ParticleSystem_SetAngle(ps, Arg_GetFloat(argc, args, 1));
}

FUNCTION_BUILTIN(F_PartSystemAutomaticUpdate) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    ParticleSystem_SetAutomaticUpdate(ps, Arg_GetBool(argc, args, 1));
}

FUNCTION_BUILTIN(F_PartSystemAutomaticDraw) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    ParticleSystem_SetAutomaticDraw(ps, Arg_GetBool(argc, args, 1));
}

FUNCTION_BUILTIN(F_PartSystemUpdate) { ParticleSystem_Update(ParticleArg_System(argc, args, 0)); }

FUNCTION_BUILTIN(F_PartSystemDrawit) { ParticleSystem_Draw(ParticleArg_System(argc, args, 0), 0xFFFFFF, 1.0f); }

FUNCTION_BUILTIN(F_PartParticlesCreate) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2);
    // The type is checked before the number of particles is read, though both belong to the same
    // call.
    const int32_t type = ParticleArg_Type(argc, args, 3);
    ParticleSystem_CreateParticles(ps, x, y, type, Arg_GetInt32(argc, args, 4));
}

FUNCTION_BUILTIN(F_PartParticlesCreateColour) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2);
    const int32_t type = ParticleArg_Type(argc, args, 3);
    // The colour takes argument 4, so the number of particles moves to argument 5 here, one later
    // than in F_PartParticlesCreate.
    const int32_t colour = Arg_GetInt32(argc, args, 4);
    ParticleSystem_CreateParticlesColour(ps, x, y, type, colour, Arg_GetInt32(argc, args, 5));
}

FUNCTION_BUILTIN(F_PartParticlesBurst) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2);
    ParticleSystem_BurstAsset(ps, x, y, ParticleArg_Asset(argc, args, 3));
}

FUNCTION_BUILTIN(F_PartParticlesClear) { ParticleSystem_ClearParticles(ParticleArg_System(argc, args, 0)); }

FUNCTION_BUILTIN(F_PartParticlesCount) {
    Result_SetReal(result, ParticleSystem_CountParticles(ParticleArg_System(argc, args, 0)));
}

// The reference holds the emitter's index but not its system. Emitter indices count within one
// system, which is why the built-ins for a single emitter take both.
FUNCTION_BUILTIN(F_PartEmitterCreate) {
    Result_SetRef(result, REFTYPE_PARTICLE_EMITTER, ParticleEmitter_Create(ParticleArg_System(argc, args, 0)));
}

// Both references are read without an existence check, so destroying an emitter of a system that
// is already gone is not reported at this level.
FUNCTION_BUILTIN(F_PartEmitterDestroy) {
    const auto ps = static_cast<int32_t>(Arg_GetRef(argc, args, 0, REFTYPE_PARTICLE_SYSTEM, false));
    const auto ind = static_cast<int32_t>(Arg_GetRef(argc, args, 1, REFTYPE_PARTICLE_EMITTER, false));
    ParticleEmitter_Destroy(ps, ind);
}

FUNCTION_BUILTIN(F_PartEmitterDestroyAll) { ParticleEmitter_DestroyAll(ParticleArg_System(argc, args, 0)); }

FUNCTION_BUILTIN(F_PartEmitterEnable) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    // The system must be read first, because the valid range for the emitter is the length of that
    // system's emitter list.
    const int32_t ind = ParticleArg_Emitter(argc, args, 1, ps);
    ParticleEmitter_SetEnabled(ps, ind, Arg_GetBool(argc, args, 2));
}

// Neither argument raises a report for being absent or undefined. Each becomes -1 on its own, and
// ParticleEmitter_Exists is asked about the pair.
FUNCTION_BUILTIN(F_PartEmitterExists) {
    const int32_t ps = ParticleArg_Lenient(argc, args, 0, REFTYPE_PARTICLE_SYSTEM);
    const int32_t ind = ParticleArg_Lenient(argc, args, 1, REFTYPE_PARTICLE_EMITTER);
    Result_SetReal(result, ParticleEmitter_Exists(ps, ind) ? 1 : 0);
}

FUNCTION_BUILTIN(F_PartEmitterClear) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    ParticleEmitter_Reset(ps, ParticleArg_Emitter(argc, args, 1, ps));
}

FUNCTION_BUILTIN(F_PartEmitterRegion) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    const int32_t ind = ParticleArg_Emitter(argc, args, 1, ps);
    float v[4];
    // The four region values sit in arguments 2 to 5: k = 0 reads index 2 and k = 3 reads index 5.
    // The shape and the distribution follow at 6 and 7.
    for (int k = 0; k < 4; ++k) v[k] = Arg_GetFloat(argc, args, 2 + k);
    const int32_t shape = Arg_GetInt32(argc, args, 6), distribution = Arg_GetInt32(argc, args, 7);
    ParticleEmitter_SetRegion(ps, ind, v[0], v[1], v[2], v[3], shape, distribution);
}

FUNCTION_BUILTIN(F_PartEmitterBurst) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    const int32_t ind = ParticleArg_Emitter(argc, args, 1, ps);
    const int32_t type = ParticleArg_Type(argc, args, 2);
    // The number loses its fraction before it reaches the emitter, so 3.7 is passed as 3. It stays
    // a float, as the stream built-in below also passes it.
    ParticleEmitter_Burst(ps, ind, type, Truncated(argc, args, 3));
}

FUNCTION_BUILTIN(F_PartEmitterStream) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    const int32_t ind = ParticleArg_Emitter(argc, args, 1, ps);
    const int32_t type = ParticleArg_Type(argc, args, 2);
    ParticleEmitter_SetStream(ps, ind, type, Truncated(argc, args, 3));
}

FUNCTION_BUILTIN(F_PartEmitterDelay) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    const int32_t ind = ParticleArg_Emitter(argc, args, 1, ps);
    // The two bounds are passed on as given: they are not compared or swapped here, so a min above
    // max reaches the emitter unchanged.
    const float min = Arg_GetFloat(argc, args, 2), max = Arg_GetFloat(argc, args, 3);
    ParticleEmitter_SetDelay(ps, ind, min, max, TimeUnit(argc, args, 4));
}

FUNCTION_BUILTIN(F_PartEmitterInterval) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    const int32_t ind = ParticleArg_Emitter(argc, args, 1, ps);
    const float min = Arg_GetFloat(argc, args, 2), max = Arg_GetFloat(argc, args, 3);
    // The unit is read last, inside the call, so a bad unit is reported after the system, the
    // emitter and both bounds have been read.
    ParticleEmitter_SetInterval(ps, ind, min, max, TimeUnit(argc, args, 4));
}

FUNCTION_BUILTIN(F_PartEmitterRelative) {
    const int32_t ps = ParticleArg_System(argc, args, 0);
    const int32_t ind = ParticleArg_Emitter(argc, args, 1, ps);
    ParticleEmitter_SetRelative(ps, ind, Arg_GetBool(argc, args, 2));
}
