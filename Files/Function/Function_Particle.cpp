// The particle information structs, the effect built-ins and the registration of the family.
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

namespace {

// Fills a struct the caller has already made with the settings of one particle type. The index is
// passed separately and stored as "ind". EmitterStruct uses this for the nested "parttype" struct.
void SetTypeMembers(CManagedObject* o, int32_t index, const CParticleType& t) {
    Struct_SetReal(o, "ind", index);
    Struct_SetReal(o, "sprite", t.sprite);
    Struct_SetReal(o, "frame", t.subimage);
    Struct_SetBool(o, "animate", t.animate);
    Struct_SetBool(o, "stretch", t.stretch);
    Struct_SetBool(o, "random", t.randomStart);
    Struct_SetReal(o, "shape", t.shape);
    // The float settings go through small name and value tables. Two tables are used rather than
    // one so that the life, death and step members are still set between the size group and the
    // speed group.
    const struct {
        const char* name;
        float value;
    } reals[] = {{"size_xmin", t.sizeXMin},   {"size_xmax", t.sizeXMax},     {"size_ymin", t.sizeYMin},
                 {"size_ymax", t.sizeYMax},   {"size_xincr", t.sizeXIncr},   {"size_yincr", t.sizeYIncr},
                 {"size_xwiggle", t.sizeXWiggle}, {"size_ywiggle", t.sizeYWiggle}, {"xscale", t.scaleX},
                 {"yscale", t.scaleY}};
    for (const auto& r : reals) Struct_SetReal(o, r.name, r.value);
    Struct_SetReal(o, "life_min", t.lifeMin);
    Struct_SetReal(o, "life_max", t.lifeMax);
    Struct_SetReal(o, "death_type", t.deathType);
    Struct_SetReal(o, "death_number", t.deathNumber);
    Struct_SetReal(o, "step_type", t.stepType);
    Struct_SetReal(o, "step_number", t.stepNumber);
    const struct {
        const char* name;
        float value;
    } motion[] = {{"speed_min", t.speedMin},   {"speed_max", t.speedMax},       {"speed_incr", t.speedIncr},
                  {"speed_wiggle", t.speedWiggle}, {"dir_min", t.dirMin},     {"dir_max", t.dirMax},
                  {"dir_incr", t.dirIncr},     {"dir_wiggle", t.dirWiggle},     {"grav_amount", t.gravityAmount},
                  {"grav_dir", t.gravityDir},  {"ang_min", t.orientMin},        {"ang_max", t.orientMax},
                  {"ang_incr", t.orientIncr},  {"ang_wiggle", t.orientWiggle}};
    // The first motion entry is set after "step_number" and the last before "ang_relative"; moving
    // a row changes the order in which the members are set.
    for (const auto& r : motion) Struct_SetReal(o, r.name, r.value);
    Struct_SetBool(o, "ang_relative", t.orientRelative);
    // The member names count from 1 while colourParam counts from 0, so "color3" comes from
    // element 2.
    Struct_SetReal(o, "color1", t.colourParam[0]);
    Struct_SetReal(o, "color2", t.colourParam[1]);
    Struct_SetReal(o, "color3", t.colourParam[2]);
    Struct_SetReal(o, "alpha1", t.alpha1);
    Struct_SetReal(o, "alpha2", t.alpha2);
    Struct_SetReal(o, "alpha3", t.alpha3);
    Struct_SetBool(o, "additive", t.additive);
}

// Builds the struct for one emitter, with its particle type nested inside, and returns the value
// that holds it. It serves both running emitters and emitter assets, since SystemStruct receives
// both as CEmitter pointers.
RValue EmitterStruct(const CEmitter& e) {
    CManagedObject* o = nullptr;
    // The new struct comes back twice: v is the value to return, and o points at the same object
    // so that the members can be set on it.
    RValue v = Struct_NewPlainValue(&o);
    Struct_SetString(o, "name", e.name != nullptr ? e.name : "");
    Struct_SetReal(o, "mode", e.mode);
    Struct_SetReal(o, "number", e.number);
    Struct_SetBool(o, "relative", e.relative);
    Struct_SetReal(o, "delay_min", e.delayMin);
    Struct_SetReal(o, "delay_max", e.delayMax);
    Struct_SetReal(o, "delay_unit", e.delayUnit);
    Struct_SetReal(o, "interval_min", e.intervalMin);
    Struct_SetReal(o, "interval_max", e.intervalMax);
    Struct_SetReal(o, "interval_unit", e.intervalUnit);
    Struct_SetReal(o, "xmin", e.xMin);
    Struct_SetReal(o, "xmax", e.xMax);
    Struct_SetReal(o, "ymin", e.yMin);
    Struct_SetReal(o, "ymax", e.yMax);
    Struct_SetReal(o, "distribution", e.distribution);
    Struct_SetReal(o, "shape", e.shape);
    Struct_SetBool(o, "enabled", e.enabled);
    // An emitter whose type is gone describes no type rather than a record that is not there.
    RValue type;
    // The lookup result is tested because an emitter keeps just the index of its type, and that
    // type can be destroyed while the emitter lives on. Without a type, the value stored below is
    // the untouched default one.
    if (const CParticleType* t = ParticleType_Get(e.particleType)) {
        CManagedObject* to = nullptr;
        type = Struct_NewPlainValue(&to);
        SetTypeMembers(to, e.particleType, *t);
    }
    Struct_SetValue(o, "parttype", &type, 0);
    // The local value is released after the store, which reads it through the pointer; the two
    // lines must not be swapped. The release also runs when no type was found.
    RValue_Free(&type);
    return v;
}

// The system struct, its members set in order; `emitters` stays the number 0 without emitters.
void SystemStruct(RValue& result, const char* name, double x, double y, bool oldToNew, bool global,
                  const std::vector<const CEmitter*>& emitters) {
    CManagedObject* o = Struct_NewPlain();
    // The result takes the struct before it is filled, and the calls below go on writing to the
    // same object through o.
    Result_SetObject(result, o);
    Struct_SetString(o, "name", name != nullptr ? name : "");
    Struct_SetReal(o, "xorigin", x);
    Struct_SetReal(o, "yorigin", y);
    Struct_SetBool(o, "oldtonew", oldToNew);
    Struct_SetBool(o, "global_space", global);
    // The callback turns entry i of the vector into its emitter struct. It dereferences the
    // pointer without a test, so callers must fill the vector with non-null entries that stay
    // alive during this call.
    Struct_SetList(o, "emitters", static_cast<int32_t>(emitters.size()),
                   [&](int32_t i) { return EmitterStruct(*emitters[static_cast<size_t>(i)]); });
}

// Describes a live system from its current state: position, order and space come from the system
// itself, and just the name comes from the asset it refers to. An index without a system leaves
// the result as it was on entry.
void RunningSystemInfo(RValue& result, int32_t ps) {
    const CParticleSystem* s = ParticleSystem_Get(ps);
    if (s == nullptr) return;
    std::vector<const CEmitter*> emitters;
    // The vector borrows the pointers while the system keeps ownership, so no emitter may be
    // removed until the struct is built.
    for (const auto& e : s->emitters) emitters.push_back(e.get());
    const CParticleSystemAsset* a = ParticleAsset_Get(s->assetIndex);
    // A system that has no asset behind it gets an empty name instead of failing.
    SystemStruct(result, a != nullptr ? a->name.get() : "", s->x, s->y, s->oldToNew, s->globalSpace, emitters);
}

}  // namespace

FUNCTION_BUILTIN(F_PartSystemGetInfo) { RunningSystemInfo(result, ParticleArg_System(argc, args, 0)); }

// Accepts a running system or a system asset and gives both the same struct layout. Only a
// reference tagged as a particle system takes the running path; a plain number such as 3 is read
// as an asset index.
FUNCTION_BUILTIN(F_ParticleGetInfo) {
    // The tests run in this order for a reason: argument 0 is touched only if it was passed, and
    // v64 is read as a reference only once the kind says so. The upper 32 bits of a reference hold
    // its type tag, and the unsigned cast keeps the shift free of sign bits.
    const bool running = argc > 0 && (args[0].kind & RVALUE_KIND_MASK) == VALUE_REF &&
                         static_cast<int32_t>(static_cast<uint64_t>(args[0].v64) >> 32) == REFTYPE_PARTICLE_SYSTEM;
    if (running) return RunningSystemInfo(result, ParticleArg_System(argc, args, 0));
    const CParticleSystemAsset* a = ParticleAsset_Get(ParticleArg_Asset(argc, args, 0));
    if (a == nullptr) return;
    std::vector<const CEmitter*> emitters;
    // Emitter assets that cannot be found are left out, so the list can be shorter than
    // EmitterCount: three entries with the second missing give two structs.
    for (int32_t i = 0; i < a->EmitterCount(); ++i)
        if (const CParticleEmitterAsset* e = ParticleEmitterAsset_Get(a->EmitterAt(i))) emitters.push_back(e);
    // The asset stores its order as a number where the running system has a flag; 0 corresponds to
    // old to new being true.
    SystemStruct(result, a->name.get(), a->originX, a->originY, a->drawOrder == 0, a->globalSpace, emitters);
}

namespace {

// The five arguments the effect built-ins share. The starting position differs: 0 for the below
// and above effects, 1 for the layer and depth effects, whose argument 0 says where the effect
// goes.
struct EffectArgs {
    int32_t kind, size, colour;
    float x, y;
    // kind, x, y, size, colour from argument `first` on.
    EffectArgs(int32_t argc, RValue* args, int32_t first)
        : kind(Arg_GetInt32(argc, args, first)),
          size(0),
          colour(0),
          x(Arg_GetFloat(argc, args, first + 1)),
          y(Arg_GetFloat(argc, args, first + 2)) {
        // Members are initialised in declaration order, which puts size and colour ahead of x and
        // y. Reading these two in the body instead keeps the arguments read from left to right:
        // kind, x, y, size, colour.
        size = Arg_GetInt32(argc, args, first + 3);
        colour = Arg_GetInt32(argc, args, first + 4);
    }
};

// Creates an effect in one of the two shared systems. The caller passes the function that reports
// the system's id rather than the id itself, because the id may not exist until the setup below
// has run.
void SharedEffect(int32_t (*which)(), const EffectArgs& a) {
    int32_t system = which();
    if (system == -1) {
        Effect_EnsureSetup();
        // The id has to be asked for again, since the -1 read earlier does not change when the
        // setup makes the systems.
        system = which();
    }
    Effect_Create(system, a.kind, a.x, a.y, a.size, a.colour);
}

// The effect system of the layer, made on the layer (not persistent) when it names none.
void LayerEffect(CLayer* layer, const EffectArgs& a) {
    // The id is stored on the layer, so later effects on that layer reuse the system. Testing that
    // the system exists, rather than comparing with an unset id, also replaces one that has been
    // destroyed since.
    if (!ParticleSystem_Exists(layer->effectSystem)) layer->effectSystem = ParticleSystem_Create(layer->id, false);
    Effect_Create(layer->effectSystem, a.kind, a.x, a.y, a.size, a.colour);
}

}  // namespace

// The arguments are converted while EffectArgs is built, before SharedEffect starts, so any setup
// of the shared systems comes after they have been read.
FUNCTION_BUILTIN(F_EffectCreateBelow) { SharedEffect(Effect_BelowSystem, EffectArgs(argc, args, 0)); }
FUNCTION_BUILTIN(F_EffectCreateAbove) { SharedEffect(Effect_AboveSystem, EffectArgs(argc, args, 0)); }

FUNCTION_BUILTIN(F_EffectCreateLayer) {
    const int32_t id = ParticleArg_Layer(argc, args, 0);
    const EffectArgs a(argc, args, 1);
    CRoom* room = Layer_GetTargetRoom();
    // The lookup is skipped without a target room or with the -1 of a failed layer argument; both
    // cases end in the error below, as does an id the room does not have.
    CLayer* layer = room != nullptr && id != -1 ? Room_FindLayer(room, id) : nullptr;
    if (layer == nullptr) {
        ReportRuntimeError("Specified layer does not exist");
        return;
    }
    LayerEffect(layer, a);
}

FUNCTION_BUILTIN(F_EffectCreateDepth) {
    const int32_t depth = Arg_GetInt32(argc, args, 0);
    const EffectArgs a(argc, args, 1);
    // Without a room the layer of that depth would belong to nothing: no effect is made.
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    CLayer* layer = Layer_CreateAtDepth(room, static_cast<float>(depth));
    // A null layer ends the call quietly, unlike effect_create_layer, which reports an error.
    // Otherwise the effect uses the same per-layer system as that built-in.
    if (layer != nullptr) LayerEffect(layer, a);
}

FUNCTION_BUILTIN(F_EffectClear) { Effect_ClearShared(); }

namespace {

// Each row gives the script name, the function and its argument count. Names with color and colour
// are separate rows leading to the same function, so a change to one spelling's row needs the same
// change in the other.
const FunctionRow kRows[] = {
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_PartTypeDestroy, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_PartTypeClear, 1},
    {"part_type_shape", F_PartTypeShape, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_subimage", F_PartTypeSubimage, 2},
    {"part_type_size", F_PartTypeSize, 5},
    {"part_type_size_x", F_PartTypeSizeX, 5},
    {"part_type_size_y", F_PartTypeSizeY, 5},
    {"part_type_scale", F_PartTypeScale, 3},
    {"part_type_life", F_PartTypeLife, 3},
    {"part_type_step", F_PartTypeStep, 3},
    {"part_type_death", F_PartTypeDeath, 3},
    {"part_type_speed", F_PartTypeSpeed, 5},
    {"part_type_direction", F_PartTypeDirection, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_PartTypeGravity, 3},
    {"part_type_color_mix", F_PartTypeColourMix, 3},
    {"part_type_color_rgb", F_PartTypeColourRGB, 7},
    {"part_type_color_hsv", F_PartTypeColourHSV, 7},
    {"part_type_color1", F_PartTypeColour1, 2},
    {"part_type_color2", F_PartTypeColour2, 3},
    {"part_type_color3", F_PartTypeColour3, 4},
    {"part_type_colour_mix", F_PartTypeColourMix, 3},
    {"part_type_colour_rgb", F_PartTypeColourRGB, 7},
    {"part_type_colour_hsv", F_PartTypeColourHSV, 7},
    {"part_type_colour1", F_PartTypeColour1, 2},
    {"part_type_colour2", F_PartTypeColour2, 3},
    {"part_type_colour3", F_PartTypeColour3, 4},
    {"part_type_alpha1", F_PartTypeAlpha1, 2},
    {"part_type_alpha2", F_PartTypeAlpha2, 3},
    {"part_type_alpha3", F_PartTypeAlpha3, 4},
    {"part_type_blend", F_PartTypeBlend, 2},
    {"particle_get_info", F_ParticleGetInfo, 1},
    {"particle_exists", F_ParticleExists, 1},
    {"part_system_create", F_PartSystemCreate, -1},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_PartSystemClear, 1},
    {"part_system_draw_order", F_PartSystemDrawOrder, 2},
    {"part_system_depth", F_PartSystemDepth, 2},
    {"part_system_color", F_PartSystemColour, 3},
    {"part_system_colour", F_PartSystemColour, 3},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_angle", F_PartSystemAngle, 2},
    {"part_system_automatic_update", F_PartSystemAutomaticUpdate, 2},
    {"part_system_automatic_draw", F_PartSystemAutomaticDraw, 2},
    {"part_system_update", F_PartSystemUpdate, 1},
    {"part_system_drawit", F_PartSystemDrawit, 1},
    {"part_system_create_layer", F_PartSystemCreateLayer, -1},
    {"part_system_get_layer", F_PartSystemGetLayer, 1},
    {"part_system_layer", F_PartSystemLayer, 2},
    {"part_system_global_space", F_PartSystemGlobalSpace, 2},
    {"part_system_get_info", F_PartSystemGetInfo, 1},
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColour, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColour, 6},
    {"part_particles_burst", F_PartParticlesBurst, 4},
    {"part_particles_clear", F_PartParticlesClear, 1},
    {"part_particles_count", F_PartParticlesCount, 1},
    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
    {"part_emitter_enable", F_PartEmitterEnable, 3},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_PartEmitterBurst, 4},
    {"part_emitter_stream", F_PartEmitterStream, 4},
    {"part_emitter_delay", F_PartEmitterDelay, 5},
    {"part_emitter_interval", F_PartEmitterInterval, 5},
    {"part_emitter_relative", F_PartEmitterRelative, 3},
    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_create_layer", F_EffectCreateLayer, 6},
    {"effect_create_depth", F_EffectCreateDepth, 6},
    {"effect_clear", F_EffectClear, 0},
};
// Both spellings count towards the 78. Adding or removing a row stops the build until this number
// is changed, and the comment in Function_Particle.h states the same count.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 78, "the particle family has 78 entries");

}  // namespace

void Particle_Register() { Function_AddRows(kRows); }
