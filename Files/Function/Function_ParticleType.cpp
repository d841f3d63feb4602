// The particle-type built-ins and the argument checks the whole particle family shares. Every
// built-in reads all its arguments before it acts; when errors are suppressed and a check returns,
// the index is tested again before anything is written.
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// Tags for sprite and layer references, used in the same role as the REFTYPE_ constants of the
// particle kinds: Arg_GetRef reads a reference against them.
constexpr int32_t kRefSprite = 0x1000001;
constexpr int32_t kRefLayer = 0x8000006;

// Gives the sprite test the exact signature that ParticleArg_Table expects for its exists
// parameter.
bool SpriteExists(int32_t index) { return Sprite_Exists(index); }

}  // namespace

// Reads a reference and asks exists whether it names a live entry. The index comes back even after
// a failed check, so a caller that runs on must not take the return value as proof that the entry
// exists. The table size serves only the message, where "max is" shows the number of slots: with 5
// slots the highest index is 4.
int32_t ParticleArg_Table(int32_t argc, RValue* args, int32_t index, int32_t tag, int32_t tableSize,
                          bool (*exists)(int32_t)) {
    const auto ref = static_cast<int32_t>(Arg_GetRef(argc, args, index, tag, false));
    if (!exists(ref))
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                           Function_GetRunningName(), index + 1, RefType_GetName(tag), ref, tableSize);
    return ref;
}

int32_t ParticleArg_Type(int32_t argc, RValue* args, int32_t index) {
    return ParticleArg_Table(argc, args, index, REFTYPE_PARTICLE_TYPE, ParticleType_TableSize(), ParticleType_Exists);
}

int32_t ParticleArg_System(int32_t argc, RValue* args, int32_t index) {
    return ParticleArg_Table(argc, args, index, REFTYPE_PARTICLE_SYSTEM, ParticleSystem_TableSize(),
                             ParticleSystem_Exists);
}

// Checks an emitter against the list of one system, so the caller passes a system it has already
// read. The test is by range alone: with 3 emitters, 0 to 2 pass.
int32_t ParticleArg_Emitter(int32_t argc, RValue* args, int32_t index, int32_t system) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    // A system that does not exist counts as having no emitters. Every emitter index is then
    // refused, and the null pointer is never followed.
    const int32_t count = s != nullptr ? static_cast<int32_t>(s->emitters.size()) : 0;
    const auto ref = static_cast<int32_t>(Arg_GetRef(argc, args, index, REFTYPE_PARTICLE_EMITTER, false));
    if (ref < 0 || ref >= count)
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                           Function_GetRunningName(), index + 1, RefType_GetName(REFTYPE_PARTICLE_EMITTER), ref, count);
    return ref;
}

// Assets are looked up by pointer and not through an exists function, so this check stands apart
// from ParticleArg_Table and its message has no maximum. Like the others it returns the index it
// refused.
int32_t ParticleArg_Asset(int32_t argc, RValue* args, int32_t index) {
    const auto ref = static_cast<int32_t>(Arg_GetRef(argc, args, index, REFTYPE_PARTICLE_ASSET, false));
    if (ParticleAsset_Get(ref) == nullptr)
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d", Function_GetRunningName(),
                           index + 1, RefType_GetName(REFTYPE_PARTICLE_ASSET), ref);
    return ref;
}

// For the exists built-ins, where an argument that names nothing is a normal question. It answers
// -1 for such values and makes no report of its own; plain numbers are still converted by
// Arg_GetInt32.
int32_t ParticleArg_Lenient(int32_t argc, RValue* args, int32_t index, int32_t tag) {
    // This has to come before args[index] is touched, since a missing argument has no entry to
    // read.
    if (index >= argc) return -1;
    const RValue& v = args[index];
    // The kind is masked first because the field can carry bits outside the mask, and those would
    // keep the cases from matching.
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
    case VALUE_OBJECT: return -1;
    // The upper 32 bits of a reference hold its tag and v32 holds the index. An emitter reference
    // with index 3 passed to part_system_exists therefore gives -1, even when system 3 is alive.
    // The unsigned cast keeps the shift free of sign bits.
    case VALUE_REF: return static_cast<int32_t>(static_cast<uint64_t>(v.v64) >> 32) == tag ? v.v32 : -1;
    // A plain number carries no tag, so 3 is taken as index 3 of whatever kind the caller asks
    // about.
    default: return Arg_GetInt32(argc, args, index);
    }
}

// Takes a layer by name or by ID. On failure it returns -1 and not the value it was given, so
// callers can test for -1 alone before they act.
int32_t ParticleArg_Layer(int32_t argc, RValue* args, int32_t index) {
    CRoom* room = Layer_GetTargetRoom();
    // The index is compared with argc before the kind is read. A missing argument therefore skips
    // the name branch and is left to Arg_GetRef below.
    if (index < argc && (args[index].kind & RVALUE_KIND_MASK) == VALUE_STRING) {
        const char* name = Arg_GetString(argc, args, index);
        // Without a target room no name can match, so that case ends in the same report as an
        // unknown name.
        CLayer* layer = room != nullptr ? Room_FindLayerByName(room, name) : nullptr;
        if (layer == nullptr) {
            ReportRuntimeError("%s invalid argument %d layer name (%s) does not exist", Function_GetRunningName(),
                               index + 1, name);
            return -1;
        }
        // The name is turned into the ID here, so callers handle one form whichever way the script
        // named the layer.
        return layer->id;
    }
    const auto id = static_cast<int32_t>(Arg_GetRef(argc, args, index, kRefLayer, false));
    // The room is tested before it is searched; an ID is only meaningful within the target room.
    if (room == nullptr || Room_FindLayer(room, id) == nullptr) {
        ReportRuntimeError("%s invalid argument %d layer ID (%d) does not exist", Function_GetRunningName(), index + 1,
                           id);
        return -1;
    }
    return id;
}

FUNCTION_BUILTIN(F_PartTypeCreate) { Result_SetRef(result, REFTYPE_PARTICLE_TYPE, ParticleType_Create()); }

FUNCTION_BUILTIN(F_PartTypeDestroy) { ParticleType_Destroy(ParticleArg_Type(argc, args, 0)); }

FUNCTION_BUILTIN(F_PartTypeExists) {
    Result_SetReal(result, ParticleType_Exists(ParticleArg_Lenient(argc, args, 0, REFTYPE_PARTICLE_TYPE)) ? 1 : 0);
}

FUNCTION_BUILTIN(F_PartTypeClear) { ParticleType_Reset(ParticleArg_Type(argc, args, 0)); }

FUNCTION_BUILTIN(F_PartTypeShape) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    ParticleType_SetShape(t, Arg_GetInt32(argc, args, 1));
}

FUNCTION_BUILTIN(F_PartTypeSprite) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    // The sprite goes through the shared table check, so its report has the same wording as the
    // one for a particle type. The index still comes back when the check fails.
    const int32_t sprite = ParticleArg_Table(argc, args, 1, kRefSprite, Sprite_Count(), SpriteExists);
    const bool animate = Arg_GetBool(argc, args, 2), stretch = Arg_GetBool(argc, args, 3);
    const bool random = Arg_GetBool(argc, args, 4);
    // With errors suppressed a missing sprite still changes nothing.
    if (!Sprite_Exists(sprite)) return;
    ParticleType_SetSprite(t, sprite, animate, stretch, random);
}

FUNCTION_BUILTIN(F_PartTypeSubimage) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    ParticleType_SetSubimage(t, Arg_GetInt32(argc, args, 1));
}

namespace {
// Four floats from argument 1 on.
struct Four {
    float v[4];
    // The loop reads indices 1 to 4 in order. Callers build this object after they have read the
    // type, so a bad type is reported before a bad number.
    Four(int32_t argc, RValue* args) {
        for (int k = 0; k < 4; ++k) v[k] = Arg_GetFloat(argc, args, 1 + k);
    }
};
}  // namespace

FUNCTION_BUILTIN(F_PartTypeSize) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const Four f(argc, args);
    ParticleType_SetSize(t, f.v[0], f.v[1], f.v[2], f.v[3]);
}

FUNCTION_BUILTIN(F_PartTypeSizeX) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const Four f(argc, args);
    ParticleType_SetSizeX(t, f.v[0], f.v[1], f.v[2], f.v[3]);
}

FUNCTION_BUILTIN(F_PartTypeSizeY) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const Four f(argc, args);
    ParticleType_SetSizeY(t, f.v[0], f.v[1], f.v[2], f.v[3]);
}

FUNCTION_BUILTIN(F_PartTypeScale) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2);
    ParticleType_SetScale(t, x, y);
}

FUNCTION_BUILTIN(F_PartTypeLife) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    // Lifetimes are read as whole numbers, and min and max are passed on without being compared.
    const int32_t min = Arg_GetInt32(argc, args, 1), max = Arg_GetInt32(argc, args, 2);
    ParticleType_SetLife(t, min, max);
}

FUNCTION_BUILTIN(F_PartTypeStep) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const int32_t number = Arg_GetInt32(argc, args, 1);
    // The second type is read by tag only, unlike argument 0. An index that names no particle type
    // is passed on without a report from here.
    const auto type = static_cast<int32_t>(Arg_GetRef(argc, args, 2, REFTYPE_PARTICLE_TYPE, false));
    ParticleType_SetStep(t, number, type);
}

FUNCTION_BUILTIN(F_PartTypeDeath) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const int32_t number = Arg_GetInt32(argc, args, 1);
    // As in F_PartTypeStep, the type to create is not checked for existence, while the type being
    // changed is.
    const auto type = static_cast<int32_t>(Arg_GetRef(argc, args, 2, REFTYPE_PARTICLE_TYPE, false));
    ParticleType_SetDeath(t, number, type);
}

FUNCTION_BUILTIN(F_PartTypeSpeed) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const Four f(argc, args);
    ParticleType_SetSpeed(t, f.v[0], f.v[1], f.v[2], f.v[3]);
}

FUNCTION_BUILTIN(F_PartTypeDirection) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const Four f(argc, args);
    ParticleType_SetDirection(t, f.v[0], f.v[1], f.v[2], f.v[3]);
}

FUNCTION_BUILTIN(F_PartTypeOrientation) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const Four f(argc, args);
    // The four floats take arguments 1 to 4, so the flag is at 5.
    const bool relative = Arg_GetBool(argc, args, 5);
    ParticleType_SetOrientation(t, f.v[0], f.v[1], f.v[2], f.v[3], relative);
}

FUNCTION_BUILTIN(F_PartTypeGravity) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const float amount = Arg_GetFloat(argc, args, 1), direction = Arg_GetFloat(argc, args, 2);
    ParticleType_SetGravity(t, amount, direction);
}

namespace {
// Reads N colours from argument 1 on. N must not exceed 6, the length of the array, or the loop
// would write past its end.
template <int N>
struct Colours {
    // The array has six entries for every N and starts at zero, so entries from N on are 0 and
    // never indeterminate.
    uint32_t c[6] = {};
    Colours(int32_t argc, RValue* args) {
        // The cast keeps the bit pattern, so a script value of -1 is stored as 0xFFFFFFFF.
        for (int k = 0; k < N; ++k) c[k] = static_cast<uint32_t>(Arg_GetInt32(argc, args, 1 + k));
    }
};
}  // namespace

FUNCTION_BUILTIN(F_PartTypeColourMix) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const Colours<2> c(argc, args);
    ParticleType_SetColourMix(t, c.c[0], c.c[1]);
}

FUNCTION_BUILTIN(F_PartTypeColourRGB) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const Colours<6> c(argc, args);
    // All six values, from arguments 1 to 6, are passed as a pointer into the local object. The
    // pointer is valid only until this built-in returns, so the setter has to copy what it wants
    // to keep.
    ParticleType_SetColourRGB(t, c.c);
}

FUNCTION_BUILTIN(F_PartTypeColourHSV) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const Colours<6> c(argc, args);
    ParticleType_SetColourHSV(t, c.c);
}

FUNCTION_BUILTIN(F_PartTypeColour1) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    // The same reader serves one, two, three and six colours, so the indices stay the same across
    // the colour built-ins.
    const Colours<1> c(argc, args);
    ParticleType_SetColour1(t, c.c[0]);
}

FUNCTION_BUILTIN(F_PartTypeColour2) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const Colours<2> c(argc, args);
    ParticleType_SetColour2(t, c.c[0], c.c[1]);
}

FUNCTION_BUILTIN(F_PartTypeColour3) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const Colours<3> c(argc, args);
    ParticleType_SetColour3(t, c.c[0], c.c[1], c.c[2]);
}

FUNCTION_BUILTIN(F_PartTypeAlpha1) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    // The alpha is passed on as read; no clamping to the range 0 to 1 takes place at this level.
    ParticleType_SetAlpha1(t, Arg_GetFloat(argc, args, 1));
}

FUNCTION_BUILTIN(F_PartTypeAlpha2) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    const float a = Arg_GetFloat(argc, args, 1), b = Arg_GetFloat(argc, args, 2);
    ParticleType_SetAlpha2(t, a, b);
}

FUNCTION_BUILTIN(F_PartTypeAlpha3) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    // One declaration reads a, b and c from left to right, which would not be certain if the three
    // reads were arguments of the setter call.
    const float a = Arg_GetFloat(argc, args, 1), b = Arg_GetFloat(argc, args, 2), c = Arg_GetFloat(argc, args, 3);
    ParticleType_SetAlpha3(t, a, b, c);
}

FUNCTION_BUILTIN(F_PartTypeBlend) {
    const int32_t t = ParticleArg_Type(argc, args, 0);
    ParticleType_SetBlend(t, Arg_GetBool(argc, args, 1));
}
