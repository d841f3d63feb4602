/*
 * Lets scripts query, create, delete and edit timelines by index. The functions that edit or
 * measure one turn their first argument into an index with TimelineIndex, fetch the timeline and
 * work on it directly; a null fetch ends them quietly, with -1 from the two that measure. The row
 * table pairs each function with its script name and argument count, and reaches the function
 * table through Function_Timeline_Register.
 */
#include "Files/Function/Function_Timeline.h"

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_ResourceArgs.h"
#include "Files/Timeline/Timeline_Main.h"

namespace {

int32_t TimelineIndex(int32_t argc, RValue* args) {
    return Arg_GetResourceIndex(argc, args, 0, REFTYPE_TIMELINE, Timeline_Count());
}

FUNCTION_BUILTIN(F_TimelineExists) {
    Result_SetReal(result, Timeline_Exists(Arg_GetExistsIndex(argc, args, 0, REFTYPE_TIMELINE)) ? 1 : 0);
}

FUNCTION_BUILTIN(F_TimelineGetName) {
    const auto index = static_cast<int32_t>(Arg_GetRef(argc, args, 0, REFTYPE_TIMELINE, false));
    Result_SetString(result, Timeline_GetName(index));
}

FUNCTION_BUILTIN(F_TimelineAdd) { Result_SetRef(result, REFTYPE_TIMELINE, Timeline_Add()); }

FUNCTION_BUILTIN(F_TimelineDelete) {
    const int32_t index = TimelineIndex(argc, args);
    if (!Timeline_Delete(index)) {
        ReportRuntimeError("Trying to delete non-existing timeline.");
        return Result_SetReal(result, 0);
    }
    Result_SetReal(result, 1);
}

FUNCTION_BUILTIN(F_TimelineMomentClear) {
    const int32_t index = TimelineIndex(argc, args);
    CTimeLine* t = Timeline_Get(index);
    if (t == nullptr) return;
    t->ClearMoment(Arg_GetInt32(argc, args, 1));
}

FUNCTION_BUILTIN(F_TimelineClear) {
    if (CTimeLine* t = Timeline_Get(TimelineIndex(argc, args))) t->Clear();
}

FUNCTION_BUILTIN(F_TimelineSize) {
    const CTimeLine* t = Timeline_Get(TimelineIndex(argc, args));
    // -1 marks a timeline that is not there; an empty one gives 0.
    Result_SetReal(result, t != nullptr ? t->Count() : -1);
}

FUNCTION_BUILTIN(F_TimelineMaxMoment) {
    const CTimeLine* t = Timeline_Get(TimelineIndex(argc, args));
    if (t == nullptr) return Result_SetReal(result, -1);
    // Taking the last moment as the latest relies on the list being kept in rising time: with
    // moments at 0, 10 and 25 the count is 3 and Moment(2) gives 25. The count test keeps an empty
    // timeline from asking for moment -1.
    Result_SetReal(result, t->Count() > 0 ? t->Moment(t->Count() - 1)->time : 0);
}

FUNCTION_BUILTIN(F_TimelineMomentAddScript) {
    CTimeLine* t = Timeline_Get(TimelineIndex(argc, args));
    if (t == nullptr) return;
    const int32_t step = Arg_GetInt32(argc, args, 1);
    // The argc test comes first so that args[2] is not touched when absent. A callable value gives
    // its function index, anything else is read as a number.
    const int32_t script = argc > 2 && JS_IsCallable(&args[2]) ? Method_GetFunctionIndex(&args[2])
                                                               : Arg_GetInt32(argc, args, 2);
    // An existing moment keeps its code: game code adds moments, it does not replace them.
    if (t->FindMoment(step) >= 0) return;
    t->AddScriptMoment(step, script);
}

const FunctionRow kRows[] = {
    {"timeline_exists", F_TimelineExists, 1},
    {"timeline_get_name", F_TimelineGetName, 1},
    {"timeline_add", F_TimelineAdd, 0},
    {"timeline_delete", F_TimelineDelete, 1},
    {"timeline_moment_clear", F_TimelineMomentClear, 2},
    {"timeline_clear", F_TimelineClear, 1},
    {"timeline_size", F_TimelineSize, 1},
    {"timeline_max_moment", F_TimelineMaxMoment, 1},
    {"timeline_moment_add_script", F_TimelineMomentAddScript, 3},
};

}  // namespace

void Function_Timeline_Register() { Function_AddRows(kRows); }
