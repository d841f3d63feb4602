// Built-ins for the begin and end scripts that run around a layer in every drawing pass.
#include "Files/Function/Function_LayerScript.h"

#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_LayerScripts.h"
#include "Files/Room/Room_Layers.h"

namespace {

// The layer named by the first argument, after the count check; null (nothing reported) when the
// target room has no such layer.
CLayer* CheckedLayer(int32_t argc, RValue* args, int32_t count, const char* name) {
    if (argc != count) {
        ReportRuntimeError("%s() - wrong number of arguments", name);
        return nullptr;
    }
    return Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
}

void SetScript(RValue& result, int32_t argc, RValue* args, bool end) {
    Result_SetReal(result, -1);
    if (CLayer* l = CheckedLayer(argc, args, 2, end ? "layer_script_end" : "layer_script_begin"))
        LayerScript_Set(l, end, args[1]);
}

void GetScript(RValue& result, int32_t argc, RValue* args, bool end) {
    Result_SetReal(result, -1);
    if (CLayer* l = CheckedLayer(argc, args, 1, end ? "layer_get_script_end" : "layer_get_script_begin")) {
        RValue_Free(&result);
        LayerScript_Get(l, end, &result);
    }
}

FUNCTION_BUILTIN(F_LayerScriptBegin) { SetScript(result, argc, args, false); }
FUNCTION_BUILTIN(F_LayerScriptEnd) { SetScript(result, argc, args, true); }
FUNCTION_BUILTIN(F_LayerGetScriptBegin) { GetScript(result, argc, args, false); }
FUNCTION_BUILTIN(F_LayerGetScriptEnd) { GetScript(result, argc, args, true); }

const FunctionRow kRows[] = {
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
};

}  // namespace

void Function_LayerScript_Register() { Function_AddRows(kRows); }
