// The GPU-state built-ins: they request render and sampler states of the render-state manager
// (applied at the next batch flush) and read the requested values back; the state stack; and
// the copy of the whole state into a ds_map and back.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"

namespace {

// The one signature that kBuiltins can hold. The two instance parameters stay unnamed because the
// built-ins here work on global state, not on an instance.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

void SetReal(RValue& result, double value) { RValue_SetReal(&result, value); }

// States are 32-bit integer words, so a float travels as its bit pattern, not as a rounded number:
// 1.0f becomes 0x3F800000. The copy through memcpy avoids the undefined behaviour of a pointer
// cast.
int32_t FloatBits(float f) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    return i;
}

// The inverse of FloatBits. Use it only on words of states that were written as floats; an integer
// word read this way gives a meaningless number.
float BitsFloat(int32_t i) {
    float f;
    std::memcpy(&f, &i, 4);
    return f;
}

// Words with the top bit set must reach game code as positive numbers: the fog colour 0xFF0000FF
// reads as 4278190335, where a plain int32_t conversion would give a negative value.
double Unsigned(int32_t word) { return static_cast<uint32_t>(word); }
int32_t RS(int32_t state) { return RenderStateManager::GetRenderState(state); }
void SetRS(int32_t state, int32_t value) { RenderStateManager::SetRenderState(state, value); }

// ---- Setters --------------------------------------------------------------------------------

enum class Conv { Int, Bool, Float };

// Turns argument i into the word a state holds: 0 or 1 for Bool, the bit pattern for Float, the
// integer itself for Int. The reader of a state has to undo the same choice, so a state's Conv
// here and its getter change together.
int32_t Convert(Conv conv, int32_t n, RValue* a, int32_t i) {
    switch (conv) {
    case Conv::Bool: return Arg_GetBool(n, a, i) ? 1 : 0;
    case Conv::Float: return FloatBits(Arg_GetFloat(n, a, i));
    default: return Arg_GetInt32(n, a, i);
    }
}

// The -1 every setter gives, and its count check.
bool SetterStart(RValue& result, int32_t n, int32_t count, const char* message) {
    // Stored before the count check, so that a rejected call leaves -1 as well, whether or not the
    // error report returns.
    SetReal(result, -1);
    if (n == count) return true;
    ReportRuntimeError("%s", message);
    return false;
}

// The argument is converted only once the count is right, so a wrong call leaves the state as it
// was.
void SetOne(RValue& result, int32_t n, RValue* a, int32_t state, Conv conv, const char* message) {
    if (SetterStart(result, n, 1, message)) SetRS(state, Convert(conv, n, a, 0));
}

// Setters that take their values one by one or as one array: the values as `full` integers.
// False (after the message) when neither form fits.
bool SpreadInts(int32_t n, RValue* a, int32_t full, bool longerArrayOk, const char* countMessage,
                const char* arrayMessage, Conv const* convs, int32_t* out) {
    // The full count is tested first, so the array form is considered only for a call with a
    // single argument. The output is complete only when the result is true; callers return at once
    // on false and request nothing.
    if (n == full) {
        for (int32_t i = 0; i < full; ++i) out[i] = Convert(convs[i], n, a, i);
        return true;
    }
    if (n != 1) {
        ReportRuntimeError("%s", countMessage);
        return false;
    }
    const int32_t length = RValue_ArrayLength(&a[0]);
    // An exact length always fits; a longer array fits only where the caller allows it, and then
    // its extra items are ignored. A shorter one is refused, as the loop below reads `full` items.
    if (length != full && !(longerArrayOk && length > full)) {
        ReportRuntimeError("%s", arrayMessage);
        return false;
    }
    // The items are handed to Convert as if they were an argument list of `full` values, so the
    // array form and the separate form give the same words.
    ArrayItemCopies items(a[0], full);
    for (int32_t i = 0; i < full; ++i) out[i] = Convert(convs[i], full, items.Items(), i);
    return true;
}

// Serves callers with two values as well as four: SpreadInts reads only the first `full` entries.
constexpr Conv kInts[4] = {Conv::Int, Conv::Int, Conv::Int, Conv::Int};

// Stored as the integer given, not reduced to 0 or 1: a 2 stays 2 in the state and in a state map,
// while gpu_get_blendenable reports it as 1.
MB_BUILTIN(F_SetBlendEnable) {
    SetOne(result, n, a, kRS_BlendEnable, Conv::Int,
           "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)");
}
MB_BUILTIN(F_SetZTestEnable) {
    SetOne(result, n, a, kRS_ZTestEnable, Conv::Int,
           "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)");
}
MB_BUILTIN(F_SetZFunc) {
    SetOne(result, n, a, kRS_ZFunc, Conv::Int, "gpu_set_zfunc() - should be passed a single parameter");
}
MB_BUILTIN(F_SetZWriteEnable) {
    // Unlike the blend and z-test switches, this one goes through Bool, so the word is 0 or 1
    // whatever game code passes.
    SetOne(result, n, a, kRS_ZWriteEnable, Conv::Bool,
           "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)");
}
MB_BUILTIN(F_SetCullMode) {
    SetOne(result, n, a, kRS_CullMode, Conv::Int, "gpu_set_cullmode() - should be passed a single parameter");
}
MB_BUILTIN(F_SetAlphaTestEnable) {
    SetOne(result, n, a, kRS_AlphaTestEnable, Conv::Bool,
           "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)");
}
MB_BUILTIN(F_SetAlphaTestRef) {
    SetOne(result, n, a, kRS_AlphaTestRef, Conv::Int,
           "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)");
}

// Takes enable, colour, start and end, separately or as one array. All four are needed even to
// switch fog off, because the count is checked before the enable value is looked at.
MB_BUILTIN(F_SetFog) {
    SetReal(result, -1);
    constexpr Conv convs[4] = {Conv::Int, Conv::Int, Conv::Float, Conv::Float};
    int32_t v[4];
    if (!SpreadInts(n, a, 4, false,
                    "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                    "gpu_set_fog() - invalid array (must be 4 values)", convs, v))
        return;
    SetRS(kRS_FogEnable, v[0]);
    // Switching fog off keeps the earlier colour and range, so gpu_get_fog still reports them
    // afterwards.
    if (v[0] == 0) return;
    // The top byte is forced to 255 whatever the caller gave: colour 0x0000FF is stored as
    // 0xFF0000FF. The work is done unsigned because the constant does not fit a signed 32-bit
    // integer.
    SetRS(kRS_FogColour, static_cast<int32_t>(static_cast<uint32_t>(v[1]) | 0xFF000000u));
    // Already float bit patterns at this point, made by the Conv::Float entries above; another
    // conversion here would corrupt them.
    SetRS(kRS_FogStart, v[2]);
    SetRS(kRS_FogEnd, v[3]);
}

// Depth is kept by the graphics module instead of a render state, so it has no key in the state
// maps that gpu_get_state builds.
MB_BUILTIN(F_SetDepth) {
    if (SetterStart(result, n, 1, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)"))
        Graphics_SetDepthUnclamped(static_cast<float>(Arg_GetReal(n, a, 0)));
}

MB_BUILTIN(F_SetColourWriteEnable) {
    SetReal(result, -1);
    int32_t v[4];
    if (!SpreadInts(n, a, 4, false, "gpu_set_colourwriteenable() - should be passed four parameters",
                    "gpu_set_colourwriteenable() - invalid array (must be 4 values)", kInts, v))
        return;
    int32_t mask = 0;
    // Argument i becomes bit i, and any non-zero value counts as on: (1, 0, 1, 1) gives 1 + 4 + 8
    // = 13. F_GetColourWriteEnable unpacks the bits in the same order.
    for (int32_t i = 0; i < 4; ++i) mask |= (v[i] != 0 ? 1 : 0) << i;
    SetRS(kRS_ColourWriteEnable, mask);
}

// ---- Blending ---------------------------------------------------------------------------------

// The blend modes of gpu_set_blendmode; the last row stands for mode 0 and every unknown mode.
struct BlendMode {
    // One row holds the words for both factors and the equation. The equation is already in the
    // state's own coding, so it must not pass through EquationCode again.
    int32_t mode, src, dest, equation;
};
// The setter uses these rows forwards and F_GetBlendMode backwards. Each combination of src, dest
// and equation has to stay unique, or a mode would read back as another one. The mode 0 row has to
// stay last, since the setter picks its fallback by position.
constexpr BlendMode kBlendModes[] = {
    {1, 5, 2, 0}, {2, 5, 4, 0}, {3, 1, 4, 0}, {4, 2, 2, 3}, {5, 5, 2, 2}, {0, 5, 6, 0},
};
constexpr int32_t kBlendModeCount = sizeof kBlendModes / sizeof kBlendModes[0];

// The equation codes the state holds, from the numbers game code gives.
int32_t EquationCode(int32_t given) {
    // Game code's numbers are reordered here, for example 2 becomes 4 and 5 becomes 2. The number
    // 1 and any unknown number share code 0.
    switch (given) {
    case 2: return 4;
    case 3: return 1;
    case 4: return 3;
    case 5: return 2;
    default: return 0;
    }
}

// Writes the same factors and equation for colour and alpha. F_GetBlendMode depends on that: it
// reports a mode only while the two sets agree.
MB_BUILTIN(F_SetBlendMode) {
    if (!SetterStart(result, n, 1, "gpu_set_blendmode() - should be passed a single parameter")) return;
    const int32_t mode = Arg_GetInt32(n, a, 0);
    // Starts on the fallback row, which stays selected if the loop finds no match: mode 9 gives
    // the same states as mode 0.
    const BlendMode* row = &kBlendModes[kBlendModeCount - 1];
    for (const BlendMode& m : kBlendModes)
        if (m.mode == mode) row = &m;
    SetRS(kRS_SrcBlend, row->src);
    SetRS(kRS_DestBlend, row->dest);
    SetRS(kRS_BlendOp, row->equation);
    SetRS(kRS_SrcBlendAlpha, row->src);
    SetRS(kRS_DestBlendAlpha, row->dest);
    SetRS(kRS_BlendOpAlpha, row->equation);
    SetRS(kRS_SepAlphaEnable, 0);
}

// The one setter that accepts a longer array: [5, 6, 1] uses 5 and 6 and drops the rest.
MB_BUILTIN(F_SetBlendModeExt) {
    SetReal(result, -1);
    int32_t v[2];
    if (!SpreadInts(n, a, 2, true, "gpu_set_blendmode_ext() - should be passed two parameters",
                    "gpu_set_blendmode_ext() - invalid array (must be 2 values)", kInts, v))
        return;
    RenderStateManager::SetBlendFactors(v[0], v[1]);
    SetRS(kRS_SepAlphaEnable, 0);
}

// Takes source and destination for colour, then source and destination for alpha. The equations
// are left as they were.
MB_BUILTIN(F_SetBlendModeExtSepAlpha) {
    SetReal(result, -1);
    int32_t v[4];
    if (!SpreadInts(n, a, 4, false, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                    "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", kInts, v))
        return;
    SetRS(kRS_SrcBlend, v[0]);
    SetRS(kRS_DestBlend, v[1]);
    SetRS(kRS_SrcBlendAlpha, v[2]);
    SetRS(kRS_DestBlendAlpha, v[3]);
    // This flag is shared by the factor setters and the equation setters, so whichever of them ran
    // last decides whether alpha is treated separately.
    SetRS(kRS_SepAlphaEnable, 1);
}

// Replaces both equations but leaves the factors alone, so it can be combined with a blend mode
// set earlier. A later gpu_set_blendmode overwrites the equations again.
MB_BUILTIN(F_SetBlendEquation) {
    if (!SetterStart(result, n, 1, "gpu_set_blendequation() - should be passed a single parameter")) return;
    const int32_t code = EquationCode(Arg_GetInt32(n, a, 0));
    SetRS(kRS_BlendOp, code);
    SetRS(kRS_BlendOpAlpha, code);
    SetRS(kRS_SepAlphaEnable, 0);
}

MB_BUILTIN(F_SetBlendEquationSepAlpha) {
    if (!SetterStart(result, n, 2, "gpu_set_blendequation() - should be passed two parameters")) return;
    const int32_t colour = EquationCode(Arg_GetInt32(n, a, 0));
    const int32_t alpha = EquationCode(Arg_GetInt32(n, a, 1));
    // Both arguments were converted before the first state is written, so the pair is requested
    // together.
    SetRS(kRS_BlendOp, colour);
    SetRS(kRS_BlendOpAlpha, alpha);
    SetRS(kRS_SepAlphaEnable, 1);
}

// ---- Sampler setters --------------------------------------------------------------------------

enum class SamplerKind { Filter, Repeat, Int, Float, Aniso };

// Describes one sampler setting for both of its built-ins: kind chooses how the argument is
// converted, checked and applied, and each form has its own count message. The state is passed on
// only for kinds other than Filter and Repeat.
struct SamplerSetter {
    SamplerKind kind;
    int32_t state;
    const char* plainMessage;
    const char* extMessage;
};

constexpr SamplerSetter kTexFilter{SamplerKind::Filter, kSS_MagFilter,
    "gpu_set_texfilter() - should be passed a single parameter",
    "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"};
constexpr SamplerSetter kTexRepeat{SamplerKind::Repeat, kSS_AddressU,
    "gpu_set_texrepeat() - should be passed a single parameter",
    "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"};
constexpr SamplerSetter kTexMipFilter{SamplerKind::Int, kSS_MipFilter,
    "gpu_set_texmipfilter() - should be passed a single parameter",
    "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)"};
// The Float rows store bit patterns. Their getter rows and their sampler keys are marked as float
// too, and all three have to agree.
constexpr SamplerSetter kTexMipBias{SamplerKind::Float, kSS_MipBias,
    "gpu_set_texmipbias() - should be passed a single parameter",
    "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"};
constexpr SamplerSetter kTexMinMip{SamplerKind::Float, kSS_MinMip,
    "gpu_set_texminmip() - should be passed a single parameter",
    "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"};
constexpr SamplerSetter kTexMaxMip{SamplerKind::Float, kSS_MaxMip,
    "gpu_set_texmaxmip() - should be passed a single parameter",
    "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"};
// Converted and stored like an Int row; the separate kind exists for the range check in
// SamplerValueOk.
constexpr SamplerSetter kTexMaxAniso{SamplerKind::Aniso, kSS_MaxAniso,
    "gpu_set_texmaxaniso() - should be passed a single parameter",
    "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"};
constexpr SamplerSetter kTexMipEnable{SamplerKind::Int, kSS_MipEnable,
    "gpu_set_texmipenable() - should be passed a single parameter",
    "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"};

// Filter and Repeat go through calls of their own that take a yes or no, so the caller's value is
// reduced to a flag here. Other kinds write their word straight into the named state.
void ApplySampler(const SamplerSetter& s, int32_t stage, int32_t value) {
    switch (s.kind) {
    case SamplerKind::Filter: RenderStateManager::SetTexFilter(stage, value != 0); break;
    case SamplerKind::Repeat: RenderStateManager::SetTexRepeat(stage, value != 0); break;
    default: RenderStateManager::SetSamplerState(stage, s.state, value); break;
    }
}

// Has to match ApplySampler: it yields the flag that Filter and Repeat test, and the finished
// word, float bits included, that the other kinds store.
int32_t SamplerValue(const SamplerSetter& s, int32_t n, RValue* a, int32_t i) {
    switch (s.kind) {
    case SamplerKind::Filter:
    case SamplerKind::Repeat: return Convert(Conv::Bool, n, a, i);
    case SamplerKind::Float: return Convert(Conv::Float, n, a, i);
    default: return Convert(Conv::Int, n, a, i);
    }
}

// An anisotropy outside 1-16 is logged and changes nothing.
bool SamplerValueOk(const SamplerSetter& s, int32_t value) {
    // Only the Aniso kind has a range: 1 and 16 are accepted, 0 and 17 are not. Every other kind
    // passes without a look at its value.
    if (s.kind != SamplerKind::Aniso || (value >= 1 && value <= 16)) return true;
    MainLogConsole.Output("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
    return false;
}

// The value is converted and checked once, before the loop, so a refused value leaves all stages
// untouched and is logged once instead of once per stage.
void SetSamplerAll(RValue& result, int32_t n, RValue* a, const SamplerSetter& s) {
    if (!SetterStart(result, n, 1, s.plainMessage)) return;
    const int32_t value = SamplerValue(s, n, a, 0);
    if (!SamplerValueOk(s, value)) return;
    for (int32_t stage = 0; stage < kTextureStages; ++stage) ApplySampler(s, stage, value);
}

void SetSamplerStage(RValue& result, int32_t n, RValue* a, const SamplerSetter& s) {
    if (!SetterStart(result, n, 2, s.extMessage)) return;
    const int32_t stage = Arg_GetInt32(n, a, 0);
    const int32_t value = SamplerValue(s, n, a, 1);
    // A stage out of range is dropped without a message. The value is tested first, so a bad
    // anisotropy is logged even when the stage is wrong too.
    if (!SamplerValueOk(s, value) || stage < 0 || stage >= kTextureStages) return;
    ApplySampler(s, stage, value);
}

// Both built-ins of a pair share one row: the plain form sets every stage, the Ext form the one
// stage in its first argument. A change to a row therefore affects both.
MB_BUILTIN(F_SetTexFilter) { SetSamplerAll(result, n, a, kTexFilter); }
MB_BUILTIN(F_SetTexFilterExt) { SetSamplerStage(result, n, a, kTexFilter); }
MB_BUILTIN(F_SetTexRepeat) { SetSamplerAll(result, n, a, kTexRepeat); }
MB_BUILTIN(F_SetTexRepeatExt) { SetSamplerStage(result, n, a, kTexRepeat); }
MB_BUILTIN(F_SetTexMipFilter) { SetSamplerAll(result, n, a, kTexMipFilter); }
MB_BUILTIN(F_SetTexMipFilterExt) { SetSamplerStage(result, n, a, kTexMipFilter); }
MB_BUILTIN(F_SetTexMipBias) { SetSamplerAll(result, n, a, kTexMipBias); }
MB_BUILTIN(F_SetTexMipBiasExt) { SetSamplerStage(result, n, a, kTexMipBias); }
MB_BUILTIN(F_SetTexMinMip) { SetSamplerAll(result, n, a, kTexMinMip); }
MB_BUILTIN(F_SetTexMinMipExt) { SetSamplerStage(result, n, a, kTexMinMip); }
MB_BUILTIN(F_SetTexMaxMip) { SetSamplerAll(result, n, a, kTexMaxMip); }
MB_BUILTIN(F_SetTexMaxMipExt) { SetSamplerStage(result, n, a, kTexMaxMip); }
MB_BUILTIN(F_SetTexMaxAniso) { SetSamplerAll(result, n, a, kTexMaxAniso); }
MB_BUILTIN(F_SetTexMaxAnisoExt) { SetSamplerStage(result, n, a, kTexMaxAniso); }
MB_BUILTIN(F_SetTexMipEnable) { SetSamplerAll(result, n, a, kTexMipEnable); }
MB_BUILTIN(F_SetTexMipEnableExt) { SetSamplerStage(result, n, a, kTexMipEnable); }

// ---- Getters ----------------------------------------------------------------------------------

// The preset result, and the check that no argument came.
bool GetterStart(RValue& result, int32_t n, double preset, const char* message) {
    // The preset goes in before the check, so it is also what a call with unexpected arguments
    // returns.
    SetReal(result, preset);
    if (n == 0) return true;
    ReportRuntimeError("%s", message);
    return false;
}

// The caller reads the value before this function runs, so the state is read even for a call that
// is then refused; such a call still returns the preset.
void GetOne(RValue& result, int32_t n, double preset, const char* message, double value) {
    if (GetterStart(result, n, preset, message)) SetReal(result, value);
}

// Any non-zero word reads as 1, which evens out the switches that are stored as the integer given.
void GetFlag(RValue& result, int32_t n, int32_t state, const char* message) {
    GetOne(result, n, 0, message, RS(state) != 0 ? 1 : 0);
}

void GetArray(RValue& result, int32_t n, const char* message, int32_t count, const double* values) {
    if (!GetterStart(result, n, -1, message)) return;
    // Releases the preset -1 before the array takes its place. The order matters: freeing
    // afterwards would release the new array.
    RValue_Free(&result);
    Array_CreateReals(&result, count, values);
}

MB_BUILTIN(F_GetBlendEnable) {
    GetFlag(result, n, kRS_BlendEnable, "gpu_get_blendenable() - shouldn't take any arguments");
}
MB_BUILTIN(F_GetZTestEnable) {
    GetFlag(result, n, kRS_ZTestEnable, "gpu_get_ztestenable() - shouldn't take any arguments");
}
MB_BUILTIN(F_GetZWriteEnable) {
    GetFlag(result, n, kRS_ZWriteEnable, "gpu_get_zwriteenable() - shouldn't take any arguments");
}
MB_BUILTIN(F_GetAlphaTestEnable) {
    GetFlag(result, n, kRS_AlphaTestEnable, "gpu_get_alphatestenable() - shouldn't take any arguments");
}
// Reads from the graphics module, the counterpart of F_SetDepth, instead of a render state.
MB_BUILTIN(F_GetDepth) { GetOne(result, n, 0, "gpu_get_depth() - shouldn't take any arguments", Graphics_GetDepth()); }
MB_BUILTIN(F_GetZFunc) {
    GetOne(result, n, 0, "gpu_get_zfunc() - shouldn't take any arguments", Unsigned(RS(kRS_ZFunc)));
}
MB_BUILTIN(F_GetCullMode) {
    GetOne(result, n, 0, "gpu_get_cullmode() - shouldn't take any arguments", Unsigned(RS(kRS_CullMode)));
}
MB_BUILTIN(F_GetAlphaTestRef) {
    GetOne(result, n, 0, "gpu_get_alphatestref() - shouldn't take any arguments", Unsigned(RS(kRS_AlphaTestRef)));
}
// This and the destination getter report the colour factors only; alpha has its own pair, which
// differs from this one after gpu_set_blendmode_ext_sepalpha.
MB_BUILTIN(F_GetBlendModeSrc) {
    GetOne(result, n, 0, "gpu_get_blendmode_src() - shouldn't take any arguments", Unsigned(RS(kRS_SrcBlend)));
}
MB_BUILTIN(F_GetBlendModeDest) {
    GetOne(result, n, 0, "gpu_get_blendmode_dest() - shouldn't take any arguments", Unsigned(RS(kRS_DestBlend)));
}
MB_BUILTIN(F_GetBlendModeSrcAlpha) {
    GetOne(result, n, 0, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments",
           Unsigned(RS(kRS_SrcBlendAlpha)));
}
MB_BUILTIN(F_GetBlendModeDestAlpha) {
    GetOne(result, n, 0, "gpu_get_blendmode_destalpha() - shouldn't take any arguments",
           Unsigned(RS(kRS_DestBlendAlpha)));
}
MB_BUILTIN(F_GetBlendEquation) {
    GetOne(result, n, 0, "gpu_get_blendequation() - shouldn't take any arguments", Unsigned(RS(kRS_BlendOp)));
}

// Read back from the factors and the equations together, so that every mode the setter writes
// reads back as itself.
MB_BUILTIN(F_GetBlendMode) {
    // The preset -1 doubles as the answer for states that match no mode, such as factors set by
    // hand.
    if (!GetterStart(result, n, -1, "gpu_get_blendmode() - shouldn't take any arguments")) return;
    const int32_t src = RS(kRS_SrcBlend), dest = RS(kRS_DestBlend), equation = RS(kRS_BlendOp);
    // A mode describes colour and alpha alike, so differing sets have no mode number. The stored
    // words are compared, not the separate-alpha flag.
    if (src != RS(kRS_SrcBlendAlpha) || dest != RS(kRS_DestBlendAlpha) || equation != RS(kRS_BlendOpAlpha)) return;
    // At most one row can match because the rows differ, so no break is needed. Factors 5 and 6
    // with equation 0 give mode 0, which is also what an unknown mode reads back as.
    for (const BlendMode& m : kBlendModes)
        if (m.src == src && m.dest == dest && m.equation == equation) SetReal(result, m.mode);
}

MB_BUILTIN(F_GetBlendModeExt) {
    const double v[2] = {Unsigned(RS(kRS_SrcBlend)), Unsigned(RS(kRS_DestBlend))};
    GetArray(result, n, "gpu_get_blendmode_ext() - shouldn't take any arguments", 2, v);
}

MB_BUILTIN(F_GetBlendModeExtSepAlpha) {
    // The order is that of the setter's parameters: colour source, colour destination, alpha
    // source, alpha destination.
    const double v[4] = {Unsigned(RS(kRS_SrcBlend)), Unsigned(RS(kRS_DestBlend)), Unsigned(RS(kRS_SrcBlendAlpha)),
                         Unsigned(RS(kRS_DestBlendAlpha))};
    GetArray(result, n, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments", 4, v);
}

MB_BUILTIN(F_GetBlendEquationSepAlpha) {
    const double v[2] = {Unsigned(RS(kRS_BlendOp)), Unsigned(RS(kRS_BlendOpAlpha))};
    GetArray(result, n, "gpu_get_blendequation_sepalpha() - shouldn't take any arguments", 2, v);
}

// Arguments are ignored.
MB_BUILTIN(F_GetFog) {
    // The order is that of gpu_set_fog. The colour comes back with its forced top byte, so a
    // colour set as 255 reads as 4278190335; start and end are turned back from bit patterns.
    const double v[4] = {RS(kRS_FogEnable) != 0 ? 1.0 : 0.0, Unsigned(RS(kRS_FogColour)), BitsFloat(RS(kRS_FogStart)),
                         BitsFloat(RS(kRS_FogEnd))};
    RValue_Free(&result);
    Array_CreateReals(&result, 4, v);
}

MB_BUILTIN(F_GetColourWriteEnable) {
    const int32_t mask = RS(kRS_ColourWriteEnable);
    double v[4];
    // Undoes the packing of the setter: a mask of 13 gives 1, 0, 1, 1.
    for (int32_t i = 0; i < 4; ++i) v[i] = (mask >> i) & 1;
    // A call with arguments returns 0 here, where GetArray would leave -1.
    if (!GetterStart(result, n, 0, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
    RValue_Free(&result);
    Array_CreateReals(&result, 4, v);
}

// ---- Sampler getters --------------------------------------------------------------------------

enum class SamplerRead { Filter, Repeat, Int, Float };

// The read-side counterpart of SamplerSetter. The preset is what a refused call returns, and in
// the stage form also what a stage out of range returns.
struct SamplerGetter {
    SamplerRead read;
    int32_t state;
    double preset;
    const char* plainMessage;
    const char* extMessage;
};

// The two yes-or-no settings have preset 0, so a refused call looks like "off"; the numeric rows
// below use -1.
constexpr SamplerGetter kGetTexFilter{SamplerRead::Filter, kSS_MagFilter, 0,
    "gpu_get_texfilter() - shouldn't take any arguments",
    "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"};
// One state answers for the whole setting: addressu is read here, and addressv is not consulted.
// The filter row above likewise reads only the magnifying filter.
constexpr SamplerGetter kGetTexRepeat{SamplerRead::Repeat, kSS_AddressU, 0,
    "gpu_get_texrepeat() - shouldn't take any arguments",
    "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"};
constexpr SamplerGetter kGetTexMipFilter{SamplerRead::Int, kSS_MipFilter, -1,
    "gpu_get_texmipfilter() - shouldn't take any arguments",
    "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"};
constexpr SamplerGetter kGetTexMipBias{SamplerRead::Float, kSS_MipBias, -1,
    "gpu_get_texmipbias() - shouldn't take any parameters",
    "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"};
constexpr SamplerGetter kGetTexMinMip{SamplerRead::Float, kSS_MinMip, -1,
    "gpu_get_texminmip() - shouldn't take any parameters",
    "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"};
constexpr SamplerGetter kGetTexMaxMip{SamplerRead::Float, kSS_MaxMip, -1,
    "gpu_get_texmaxmip() - shouldn't take any parameters",
    "gpu_get_texmaxmip_ext() - should take stage index"};
constexpr SamplerGetter kGetTexMaxAniso{SamplerRead::Int, kSS_MaxAniso, -1,
    "gpu_get_texmaxaniso() - shouldn't take any parameters",
    "gpu_get_texmaxaniso_ext() - should take stage index"};
constexpr SamplerGetter kGetTexMipEnable{SamplerRead::Int, kSS_MipEnable, -1,
    "gpu_get_texmipenable() - shouldn't take any parameters",
    "gpu_get_texmipenable_ext() - should take stage index"};

// Filter is on only for word 1, and Repeat only for word 0, so their flags run opposite ways.
// Float words are turned back from bits, and the rest are reported as unsigned numbers.
double ReadSampler(const SamplerGetter& g, int32_t stage) {
    const int32_t word = RenderStateManager::GetSamplerState(stage, g.state);
    switch (g.read) {
    case SamplerRead::Filter: return word == 1 ? 1 : 0;
    case SamplerRead::Repeat: return word == 0 ? 1 : 0;
    case SamplerRead::Float: return BitsFloat(word);
    default: return Unsigned(word);
    }
}

// Answers for stage 0 alone. After a plain setter that holds for every stage, but a change made to
// stage 3 through an Ext setter does not show here.
void GetSampler(RValue& result, int32_t n, const SamplerGetter& g) {
    if (GetterStart(result, n, g.preset, g.plainMessage)) SetReal(result, ReadSampler(g, 0));
}

// A stage outside 0-7 keeps the preset result, without a message.
void GetSamplerStage(RValue& result, int32_t n, RValue* a, const SamplerGetter& g) {
    SetReal(result, g.preset);
    if (n != 1) {
        ReportRuntimeError("%s", g.extMessage);
        return;
    }
    // The index is read only after the count check, so there is an argument to convert.
    const int32_t stage = Arg_GetInt32(n, a, 0);
    if (stage >= 0 && stage < kTextureStages) SetReal(result, ReadSampler(g, stage));
}

// Paired like the setters: the plain form reads stage 0, the Ext form the stage it is given, and
// both use the same row.
MB_BUILTIN(F_GetTexFilter) { GetSampler(result, n, kGetTexFilter); }
MB_BUILTIN(F_GetTexFilterExt) { GetSamplerStage(result, n, a, kGetTexFilter); }
MB_BUILTIN(F_GetTexRepeat) { GetSampler(result, n, kGetTexRepeat); }
MB_BUILTIN(F_GetTexRepeatExt) { GetSamplerStage(result, n, a, kGetTexRepeat); }
MB_BUILTIN(F_GetTexMipFilter) { GetSampler(result, n, kGetTexMipFilter); }
MB_BUILTIN(F_GetTexMipFilterExt) { GetSamplerStage(result, n, a, kGetTexMipFilter); }
MB_BUILTIN(F_GetTexMipBias) { GetSampler(result, n, kGetTexMipBias); }
MB_BUILTIN(F_GetTexMipBiasExt) { GetSamplerStage(result, n, a, kGetTexMipBias); }
MB_BUILTIN(F_GetTexMinMip) { GetSampler(result, n, kGetTexMinMip); }
MB_BUILTIN(F_GetTexMinMipExt) { GetSamplerStage(result, n, a, kGetTexMinMip); }
MB_BUILTIN(F_GetTexMaxMip) { GetSampler(result, n, kGetTexMaxMip); }
MB_BUILTIN(F_GetTexMaxMipExt) { GetSamplerStage(result, n, a, kGetTexMaxMip); }
MB_BUILTIN(F_GetTexMaxAniso) { GetSampler(result, n, kGetTexMaxAniso); }
MB_BUILTIN(F_GetTexMaxAnisoExt) { GetSamplerStage(result, n, a, kGetTexMaxAniso); }
MB_BUILTIN(F_GetTexMipEnable) { GetSampler(result, n, kGetTexMipEnable); }
MB_BUILTIN(F_GetTexMipEnableExt) { GetSamplerStage(result, n, a, kGetTexMipEnable); }

// ---- State stack and state map ------------------------------------------------------------------

MB_BUILTIN(F_PushState) { RenderStateManager::PushStates(); }
MB_BUILTIN(F_PopState) { RenderStateManager::PopStates(false); }

// Links a map key to a state. The float flag is used in both directions, by StateNumber when a map
// is filled and by ConvertEntry when one is applied; a wrong flag would turn bit patterns into
// numbers or the reverse.
struct StateKey {
    const char* key;
    int32_t state;
    bool isFloat;
};

// Shared by F_GetState and F_SetState, so a new row is both saved and restored. The key texts are
// visible to game code, and renaming one would make maps filled under the old name lose that
// entry.
constexpr StateKey kRenderKeys[] = {
    {"blendenable", kRS_BlendEnable, false}, {"ztestenable", kRS_ZTestEnable, false},
    {"zfunc", kRS_ZFunc, false}, {"zwriteenable", kRS_ZWriteEnable, false},
    {"fogenable", kRS_FogEnable, false}, {"fogcolor", kRS_FogColour, false},
    {"fogstart", kRS_FogStart, true}, {"fogend", kRS_FogEnd, true},
    {"cullmode", kRS_CullMode, false}, {"srcblend", kRS_SrcBlend, false},
    {"destblend", kRS_DestBlend, false}, {"srcblendalpha", kRS_SrcBlendAlpha, false},
    {"destblendalpha", kRS_DestBlendAlpha, false}, {"sepalphaenable", kRS_SepAlphaEnable, false},
    {"colorwriteenable", kRS_ColourWriteEnable, false}, {"alphatestenable", kRS_AlphaTestEnable, false},
    {"alphatestref", kRS_AlphaTestRef, false}, {"alphatestfunc", kRS_AlphaTestFunc, false},
};

// Each stands once per stage in a map, with the stage number appended.
constexpr StateKey kSamplerKeys[] = {
    {"magfilter", kSS_MagFilter, false}, {"minfilter", kSS_MinFilter, false},
    {"mipfilter", kSS_MipFilter, false}, {"addressu", kSS_AddressU, false},
    {"addressv", kSS_AddressV, false}, {"mipmip", kSS_MinMip, true},
    {"maxmip", kSS_MaxMip, true}, {"mipbias", kSS_MipBias, true},
    {"maxaniso", kSS_MaxAniso, false}, {"mipenable", kSS_MipEnable, false},
};

// Gives the map plain numbers: a fog start of 100 is stored as 100, not as the integer value of
// its bits.
double StateNumber(int32_t word, bool isFloat) { return isFloat ? BitsFloat(word) : Unsigned(word); }

// Arguments are ignored.
MB_BUILTIN(F_GetState) {
    SetReal(result, -1);
    // Taken before the map is created and held until the last entry is in, as the map pointer is
    // used throughout.
    DsMutexScope lock;
    const int index = CreateDsMap(0);
    CDsMap* map = FindDsMap(index);
    // With no map to fill, the -1 set above is the result.
    if (!map) return;
    for (const StateKey& k : kRenderKeys) map->AddTextKey(k.key, StateNumber(RS(k.state), k.isFloat), nullptr);
    for (const StateKey& k : kSamplerKeys) {
        // Writes keys such as magfilter0 up to mipenable7, one per sampler key and stage.
        // ApplyStateEntry takes these names apart again.
        for (int32_t stage = 0; stage < kTextureStages; ++stage) {
            char key[256];
            std::snprintf(key, sizeof key, "%s%d", k.key, stage);
            map->AddTextKey(key, StateNumber(RenderStateManager::GetSamplerState(stage, k.state), k.isFloat), nullptr);
        }
    }
    // The index replaces -1 only once the map is full. The map is not released here: whoever
    // receives the index has to destroy it.
    SetReal(result, index);
}

// A value the built-in holds a reference to until it goes.
struct HeldValue {
    // Starting as undefined makes the release in the destructor valid even if nothing was ever
    // copied in.
    HeldValue() { RValue_SetUndefined(&v); }
    ~HeldValue() { RValue_Free(&v); }
    // Copying is ruled out because two holders of one value would each release it.
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;
    RValue v;
};

// Treats the value as an argument list of one, so map entries are converted by the same rules as
// arguments of the setters. The result is a state word, with floats as bits.
int32_t ConvertEntry(RValue* value, bool isFloat) {
    return isFloat ? FloatBits(Arg_GetFloat(1, value, 0)) : Arg_GetInt32(1, value, 0);
}

// One map entry: a render-state key, or a sampler key followed by its stage number (none is stage
// 0); anything else names no state. The value is a copy: converting it may run game code.
void ApplyStateEntry(const char* key, RValue* value) {
    // Render keys are tried first and must match in full, as they carry no stage number.
    for (const StateKey& k : kRenderKeys) {
        if (std::strcmp(key, k.key) != 0) continue;
        SetRS(k.state, ConvertEntry(value, k.isFloat));
        return;
    }
    for (const StateKey& k : kSamplerKeys) {
        const size_t length = std::strlen(k.key);
        // A prefix match, with the stage expected after it. No sampler key may be the beginning of
        // another one, or the earlier row would take the other's entries.
        if (std::strncmp(key, k.key, length) != 0) continue;
        // Text without digits gives 0, so "magfilter" and "magfilter0" both mean stage 0, while
        // "magfilter9" gives 9 and is dropped by the range check below.
        const long stage = std::strtol(key + length, nullptr, 10);
        // Converted ahead of the stage check, so the conversion and whatever it triggers happen
        // even for an entry that is then ignored.
        const int32_t v = ConvertEntry(value, k.isFloat);
        if (stage >= 0 && stage < kTextureStages)
            RenderStateManager::SetSamplerState(static_cast<int32_t>(stage), k.state, v);
        return;
    }
}

// Walks the map by key, finding the map again at every step: converting a value can run game code,
// which may change or destroy the map.
MB_BUILTIN(F_SetState) {
    // No path changes this, so -1 is returned after a successful call as well as a failed one.
    SetReal(result, -1);
    if (n != 1) {
        ReportRuntimeError("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    DsMutexScope lock;
    const int32_t index = Arg_GetInt32(n, a, 0);
    CDsMap* map = FindDsMap(index);
    if (!map) {
        ReportRuntimeError("gpu_set_state() - ds_map index is invalid");
        return;
    }
    // Lives outside the loop because the step at the end needs the key after the node it came from
    // may be gone.
    HeldValue key;
    for (DsMapNode* node = map->First(); node;) {
        HeldValue value;
        // Value and key are both copied out before anything is converted; from ApplyStateEntry on,
        // the node must not be read again.
        Ds_CopyOut(&value.v, node->value);
        Ds_CopyOut(&key.v, node->key);
        // Entries whose key is not a string are skipped, and the walk goes on past them.
        if (key.v.kind == VALUE_STRING) ApplyStateEntry(RValue_GetText(&key.v), &value.v);
        // If the map was destroyed in the meantime, the walk ends quietly, and the states applied
        // up to then stay in force.
        map = FindDsMap(index);
        node = map ? map->FindNextKey(key.v) : nullptr;
    }
}

// Holds what Function_Add needs for one name. The count of -1 stands on the built-ins that take
// either separate values or one array, and so check the count themselves through SpreadInts.
struct Registration {
    const char* name;
    BuiltinFn fn;
    int32_t args;
};

// Several names may lead to one function, as with the color and colour spellings or tex_filter and
// texfilter, so a change to that function reaches each of its names. Fixed counts have to match
// what the built-in checks for, or valid calls would be refused.
constexpr Registration kBuiltins[] = {
    {"gpu_set_blendenable", F_SetBlendEnable, 1},
    {"gpu_set_ztestenable", F_SetZTestEnable, 1},
    {"gpu_set_zfunc", F_SetZFunc, 1},
    {"gpu_set_zwriteenable", F_SetZWriteEnable, 1},
    {"gpu_set_fog", F_SetFog, -1},
    {"gpu_set_cullmode", F_SetCullMode, 1},
    {"gpu_set_blendmode", F_SetBlendMode, 1},
    {"gpu_set_blendmode_ext", F_SetBlendModeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_SetBlendModeExtSepAlpha, -1},
    {"gpu_set_blendequation", F_SetBlendEquation, 1},
    {"gpu_set_blendequation_sepalpha", F_SetBlendEquationSepAlpha, 2},
    {"gpu_set_colorwriteenable", F_SetColourWriteEnable, -1},
    {"gpu_set_colourwriteenable", F_SetColourWriteEnable, -1},
    {"gpu_set_alphatestenable", F_SetAlphaTestEnable, 1},
    {"gpu_set_alphatestref", F_SetAlphaTestRef, 1},
    {"gpu_set_depth", F_SetDepth, 1},
    {"gpu_set_tex_filter", F_SetTexFilter, 1},
    {"gpu_set_texfilter", F_SetTexFilter, 1},
    {"gpu_set_tex_filter_ext", F_SetTexFilterExt, 2},
    {"gpu_set_texfilter_ext", F_SetTexFilterExt, 2},
    {"gpu_set_tex_repeat", F_SetTexRepeat, 1},
    {"gpu_set_texrepeat", F_SetTexRepeat, 1},
    {"gpu_set_tex_repeat_ext", F_SetTexRepeatExt, 2},
    {"gpu_set_texrepeat_ext", F_SetTexRepeatExt, 2},
    {"gpu_set_tex_mip_filter", F_SetTexMipFilter, 1},
    {"gpu_set_tex_mip_filter_ext", F_SetTexMipFilterExt, 2},
    {"gpu_set_tex_mip_bias", F_SetTexMipBias, 1},
    {"gpu_set_tex_mip_bias_ext", F_SetTexMipBiasExt, 2},
    {"gpu_set_tex_min_mip", F_SetTexMinMip, 1},
    {"gpu_set_tex_min_mip_ext", F_SetTexMinMipExt, 2},
    {"gpu_set_tex_max_mip", F_SetTexMaxMip, 1},
    {"gpu_set_tex_max_mip_ext", F_SetTexMaxMipExt, 2},
    {"gpu_set_tex_max_aniso", F_SetTexMaxAniso, 1},
    {"gpu_set_tex_max_aniso_ext", F_SetTexMaxAnisoExt, 2},
    {"gpu_set_tex_mip_enable", F_SetTexMipEnable, 1},
    {"gpu_set_tex_mip_enable_ext", F_SetTexMipEnableExt, 2},
    {"gpu_get_blendenable", F_GetBlendEnable, 0},
    {"gpu_get_depth", F_GetDepth, 0},
    {"gpu_get_ztestenable", F_GetZTestEnable, 0},
    {"gpu_get_zfunc", F_GetZFunc, 0},
    {"gpu_get_zwriteenable", F_GetZWriteEnable, 0},
    {"gpu_get_fog", F_GetFog, 0},
    {"gpu_get_cullmode", F_GetCullMode, 0},
    {"gpu_get_blendmode", F_GetBlendMode, 0},
    {"gpu_get_blendmode_ext", F_GetBlendModeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GetBlendModeExtSepAlpha, 0},
    {"gpu_get_blendmode_src", F_GetBlendModeSrc, 0},
    {"gpu_get_blendmode_dest", F_GetBlendModeDest, 0},
    {"gpu_get_blendmode_srcalpha", F_GetBlendModeSrcAlpha, 0},
    {"gpu_get_blendmode_destalpha", F_GetBlendModeDestAlpha, 0},
    {"gpu_get_blendequation", F_GetBlendEquation, 0},
    {"gpu_get_blendequation_sepalpha", F_GetBlendEquationSepAlpha, 0},
    {"gpu_get_colorwriteenable", F_GetColourWriteEnable, 0},
    {"gpu_get_colourwriteenable", F_GetColourWriteEnable, 0},
    {"gpu_get_alphatestenable", F_GetAlphaTestEnable, 0},
    {"gpu_get_alphatestref", F_GetAlphaTestRef, 0},
    {"gpu_get_tex_filter", F_GetTexFilter, 0},
    {"gpu_get_texfilter", F_GetTexFilter, 0},
    {"gpu_get_tex_filter_ext", F_GetTexFilterExt, 1},
    {"gpu_get_texfilter_ext", F_GetTexFilterExt, 1},
    {"gpu_get_tex_repeat", F_GetTexRepeat, 0},
    {"gpu_get_texrepeat", F_GetTexRepeat, 0},
    {"gpu_get_tex_repeat_ext", F_GetTexRepeatExt, 1},
    {"gpu_get_texrepeat_ext", F_GetTexRepeatExt, 1},
    {"gpu_get_tex_mip_filter", F_GetTexMipFilter, 0},
    {"gpu_get_tex_mip_filter_ext", F_GetTexMipFilterExt, 1},
    {"gpu_get_tex_mip_bias", F_GetTexMipBias, 0},
    {"gpu_get_tex_mip_bias_ext", F_GetTexMipBiasExt, 1},
    {"gpu_get_tex_min_mip", F_GetTexMinMip, 0},
    {"gpu_get_tex_min_mip_ext", F_GetTexMinMipExt, 1},
    {"gpu_get_tex_max_mip", F_GetTexMaxMip, 0},
    {"gpu_get_tex_max_mip_ext", F_GetTexMaxMipExt, 1},
    {"gpu_get_tex_max_aniso", F_GetTexMaxAniso, 0},
    {"gpu_get_tex_max_aniso_ext", F_GetTexMaxAnisoExt, 1},
    {"gpu_get_tex_mip_enable", F_GetTexMipEnable, 0},
    {"gpu_get_tex_mip_enable_ext", F_GetTexMipEnableExt, 1},
    {"gpu_push_state", F_PushState, 0},
    {"gpu_pop_state", F_PopState, 0},
    {"gpu_get_state", F_GetState, 0},
    {"gpu_set_state", F_SetState, 1},
};

}  // namespace

// Registers the table row by row, so a new built-in needs only its function and a row in
// kBuiltins.
void Function_GpuState_Register() {
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
