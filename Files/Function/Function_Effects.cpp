// The filter and effect built-ins: FX objects made by name, their parameters and single-layer
// flag, and the effects of room layers.
#include "Files/Function/Function_Effects.h"

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Shader/Effects/EffectsManager.h"

namespace {

// The caller's answer for a wrong count is whatever it put in the result beforehand, because it
// returns as soon as this gives false.
bool CountIs(int32_t argc, int32_t want, const char* name) {
    if (argc == want) return true;
    ReportRuntimeError("%s() - wrong number of arguments", name);
    return false;
}

// The FX object of an argument, or null after the message.
FXObject* FXArg(int32_t argc, RValue* args, int32_t index, const char* message) {
    // An index at or past argc gives null without touching args, so a missing argument gets the
    // same message as a value that is no FX object.
    FXObject* fx = index < argc ? FXObject_From(&args[index]) : nullptr;
    if (fx == nullptr) ReportRuntimeError("%s", message);
    return fx;
}

CLayer* LayerArg(int32_t argc, RValue* args) { return Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0); }

// Both pointers are tested before the parameter list is read, so an FX object lacking either one
// counts as having no parameters.
bool HasParameters(const FXObject* fx) {
    return fx->host != nullptr && fx->description != nullptr && !fx->description->params.empty();
}

// The result is -1 from the start and stays so when the count is wrong or CreateFX gives null.
FUNCTION_BUILTIN(F_FxCreate) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "fx_create")) return;
    const char* name = Arg_GetString(argc, args, 0);
    if (FXObject* fx = EffectsManager::CreateFX(name != nullptr ? name : "")) Result_SetObject(result, fx);
}

FUNCTION_BUILTIN(F_FxGetName) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "fx_get_name")) return;
    FXObject* fx = FXArg(argc, args, 0, "fx_get_name() - parameter should be an FX object");
    if (fx == nullptr) return;
    // An FX object without a description or a name answers with an empty string; -1 is kept for a
    // bad call.
    Result_SetString(result, fx->description && fx->description->name ? fx->description->name->c_str() : "");
}

FUNCTION_BUILTIN(F_FxGetParameterNames) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "fx_get_parameter_names")) return;
    FXObject* fx = FXArg(argc, args, 0, "fx_get_parameter_names() - parameter should be an FX object");
    // An effect with no parameters leaves -1 in the result, not an empty array.
    if (fx == nullptr || !HasParameters(fx)) return;
    RefArray* array = Result_NewArray(result);
    for (const EffectParameterInfo& p : fx->description->params) {
        // The length before growing is the index of the new element. A parameter without a name
        // still takes a place, as an empty string.
        const int32_t n = array->length;
        if (RefArray_Grow(array, n)) RValue_SetString(&array->items[n], p.name ? p.name->c_str() : "");
    }
}

FUNCTION_BUILTIN(F_FxGetParameter) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "fx_get_parameter")) return;
    FXObject* fx = FXArg(argc, args, 0, "fx_get_parameter() - first parameter should be an FX object");
    if (fx == nullptr) return;
    if (RValue* v = fx->GetParameter(Arg_GetString(argc, args, 1))) Result_SetCopy(result, v);
}

FUNCTION_BUILTIN(F_FxGetParameters) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "fx_get_parameters")) return;
    FXObject* fx = FXArg(argc, args, 0, "fx_get_parameters() - parameter should be an FX object");
    if (fx == nullptr) return;
    if (CManagedObject* p = fx->BuildParameterStruct()) Result_SetObject(result, p);
}

FUNCTION_BUILTIN(F_FxGetSingleLayer) {
    // Starts at 0 where the other FX getters start at -1, so a bad call or an absent member reads
    // as "not single layer".
    Result_SetReal(result, 0);
    if (!CountIs(argc, 1, "fx_get_single_layer")) return;
    FXObject* fx = FXArg(argc, args, 0, "fx_get_single_layer() - parameter should be an FX object");
    if (fx == nullptr || fx->host == nullptr) return;
    RValue* flag = Struct_FindMemberByName(fx->host, "kdAffectsSingleLayerOnly");
    // The member is passed as an argument list of one, which gives it the same conversion to a
    // boolean as a real argument.
    if (flag != nullptr && Arg_GetBool(1, flag, 0)) Result_SetReal(result, 1);
}

FUNCTION_BUILTIN(F_FxSetParameter) {
    Result_SetReal(result, -1);
    if (argc < 3) {
        ReportRuntimeError("fx_set_parameter() - wrong number of arguments");
        return;
    }
    FXObject* fx = FXArg(argc, args, 0, "fx_set_parameter() - first parameter should be an FX object");
    if (fx == nullptr) return;
    const char* name = Arg_GetString(argc, args, 1);
    // A single value goes through as it is, so an array from the game is not wrapped in a second
    // one.
    if (argc == 3) {
        fx->SetParameter(name, &args[2]);
        return;
    }
    RValue values;
    values.arr = RefArray_Create();
    values.flags = 0;
    values.kind = VALUE_ARRAY;
    // RefArray_Grow takes the last index wanted, not a count. With three values argc is 5: the
    // values are args 2 to 4, the index is 2, and they land in items 0 to 2.
    RefArray_Grow(values.arr, argc - 3);
    for (int32_t i = 2; i < argc; ++i) RValue_Copy(&values.arr->items[i - 2], &args[i]);
    fx->SetParameter(name, &values);
    // The array was made here, so this function's hold on it is released once SetParameter has
    // returned.
    RValue_Free(&values);
}

FUNCTION_BUILTIN(F_FxSetParameters) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "fx_set_parameters")) return;
    FXObject* fx = FXArg(argc, args, 0, "fx_set_parameters() - first parameter should be an FX object");
    if (fx == nullptr) return;
    // The kind is masked first, so that bits outside the mask do not spoil the comparison; obj is
    // read only once the kind is known to be an object.
    if ((args[1].kind & RVALUE_KIND_MASK) != VALUE_OBJECT || args[1].obj == nullptr) {
        ReportRuntimeError("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    if (fx->host == nullptr || fx->description == nullptr) return;
    // The walk follows the effect's own parameters, not the struct's members: members the effect
    // does not know are ignored, and parameters the struct leaves out are not touched.
    for (const EffectParameterInfo& p : fx->description->params) {
        if (!p.name) continue;
        if (RValue* v = Struct_FindMemberByName(args[1].obj, p.name->c_str())) fx->SetParameter(p.name->c_str(), v);
    }
}

FUNCTION_BUILTIN(F_FxSetSingleLayer) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "fx_set_single_layer")) return;
    FXObject* fx = FXArg(argc, args, 0, "fx_set_single_layer() - first parameter should be an FX object");
    if (fx == nullptr) return;
    const bool on = Arg_GetBool(argc, args, 1);
    if (fx->host != nullptr) Struct_SetInt32(fx->host, "kdAffectsSingleLayerOnly", on ? 1 : 0);
}

FUNCTION_BUILTIN(F_LayerSetFx) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_set_fx")) return;
    // The FX object is checked before the layer is looked up, so a bad second argument changes
    // nothing.
    FXObject* fx = FXArg(argc, args, 1, "layer_set_fx() - second parameter should be an FX object");
    if (fx == nullptr) return;
    CLayer* layer = LayerArg(argc, args);
    if (layer == nullptr) return;
    layer->effectObject = fx;
    // The layer's pointer and the room's record of FX layers change together; layer_clear_fx
    // undoes both.
    Layer_GetTargetRoom()->AddFXLayer(layer->id);
}

FUNCTION_BUILTIN(F_LayerGetFx) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_get_fx")) return;
    CLayer* layer = LayerArg(argc, args);
    if (layer == nullptr || layer->effectObject == nullptr) return;
    // The pointer is wrapped in a temporary value because FXObject_From takes one. The wrapper
    // only borrows the object, so it is not freed.
    RValue v;
    v.obj = layer->effectObject;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    if (FXObject_From(&v) != nullptr) Result_SetObject(result, layer->effectObject);
}

FUNCTION_BUILTIN(F_LayerClearFx) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_clear_fx")) return;
    CLayer* layer = LayerArg(argc, args);
    if (layer == nullptr) return;
    layer->effectObject = nullptr;
    Layer_GetTargetRoom()->RemoveFXLayer(layer->id);
}

FUNCTION_BUILTIN(F_LayerEnableFx) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_enable_fx")) return;
    CLayer* layer = LayerArg(argc, args);
    // Only the request flag is written, whether or not the layer has an effect.
    if (layer != nullptr) layer->effectEnabledRequested = Arg_GetBool(argc, args, 1);
}

FUNCTION_BUILTIN(F_LayerFxIsEnabled) {
    // Enabled is the default answer, so a layer that is not found reads as 1.
    Result_SetReal(result, 1);
    if (!CountIs(argc, 1, "layer_fx_is_enabled")) return;
    if (CLayer* layer = LayerArg(argc, args)) Result_SetReal(result, layer->effectEnabledRequested ? 1 : 0);
}

// The last number is the argument count and matches the one each function checks itself. It is -1
// for fx_set_parameter, which takes three or more.
const FunctionRow kRows[] = {
    {"fx_create", F_FxCreate, 1},
    {"fx_get_name", F_FxGetName, 1},
    {"fx_get_parameter_names", F_FxGetParameterNames, 1},
    {"fx_get_parameter", F_FxGetParameter, 2},
    {"fx_get_parameters", F_FxGetParameters, 1},
    {"fx_get_single_layer", F_FxGetSingleLayer, 1},
    {"fx_set_parameter", F_FxSetParameter, -1},
    {"fx_set_parameters", F_FxSetParameters, 2},
    {"fx_set_single_layer", F_FxSetSingleLayer, 2},
    {"layer_set_fx", F_LayerSetFx, 2},
    {"layer_get_fx", F_LayerGetFx, 1},
    {"layer_clear_fx", F_LayerClearFx, 1},
    {"layer_enable_fx", F_LayerEnableFx, 2},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1},
};

}  // namespace

void Function_Effects_Register() { Function_AddRows(kRows); }
