/*
 * Gives game code six built-in variables that report the state of rollback play.
 * Rollback_Variables_Register ties each name to a getter, which ignores the instance and index,
 * asks the rollback code for the current value at every read, writes it to out and returns true.
 */
#include "Files/Variable/Builtins/Rollback_Variables.h"

#include <string>

#include "Files/Code/Values/RValue.h"
#include "Files/Rollback/Glue/Rollback_Glue.h"
#include "Files/Rollback/Lib/Backends/RollbackApi.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

namespace {

// Overwrites out without freeing what it held, so out must not own a value on entry.
bool Int64(RValue* out, int64_t value) {
    out->v64 = value;
    out->flags = 0;
    out->kind = VALUE_INT64;
    return true;
}

bool GV_CurrentFrame(CInstance*, int32_t, RValue* out) { return Int64(out, Rollback_Glue().currentFrame); }
bool GV_ConfirmedFrame(CInstance*, int32_t, RValue* out) {
    RollbackSessionHolder* session = Rollback_Session();
    // Without a session the frame reads as -1, not as undefined.
    return Int64(out, session != nullptr ? session->GetConfirmedFrame() : -1);
}
bool GV_EventId(CInstance*, int32_t, RValue* out) { return Int64(out, Rollback_Glue().eventId); }
bool GV_EventParam(CInstance*, int32_t, RValue* out) {
    CManagedObject* param = Rollback_EventParam();
    if (param == nullptr) {
        RValue_SetUndefined(out);
        return true;
    }
    // Hands out the object itself, not a copy.
    out->obj = param;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}
bool GV_GameRunning(CInstance*, int32_t, RValue* out) {
    // A bool keeps its value in the double field, as 1.0 or 0.0.
    out->val = Rollback_Glue().running ? 1.0 : 0.0;
    out->flags = 0;
    out->kind = VALUE_BOOL;
    return true;
}
bool GV_ApiServer(CInstance*, int32_t, RValue* out) {
    const std::string host = Rollback_LaunchParameter("api_env");
    // A non-empty launch parameter replaces the default host. It is given without a scheme,
    // because the prefix is added either way.
    const std::string url = "https://" + (host.empty() ? Rollback_ApiHost() : host);
    RValue_InitString(out, url.c_str());
    return true;
}

}  // namespace

void Rollback_Variables_Register() {
    Variable_BuiltIn_Add("rollback_current_frame", GV_CurrentFrame, nullptr);
    Variable_BuiltIn_Add("rollback_confirmed_frame", GV_ConfirmedFrame, nullptr);
    Variable_BuiltIn_Add("rollback_event_id", GV_EventId, nullptr);
    Variable_BuiltIn_Add("rollback_event_param", GV_EventParam, nullptr);
    Variable_BuiltIn_Add("rollback_game_running", GV_GameRunning, nullptr);
    Variable_BuiltIn_Add("rollback_api_server", GV_ApiServer, nullptr);
}
