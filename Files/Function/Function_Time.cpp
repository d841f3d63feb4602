/*
 * Turns script calls about time sources into operations on TimeSource objects and writes the
 * answers back as script values. Handlers that act on or query a source object find it through
 * Registered, which logs an index that matches nothing. AsUser and HasState then decide what the
 * source allows, since built-in roots support only part of what user sources do. Creating,
 * reconfiguring, destroying and cancelling hand the index to the TimeSource functions instead.
 * Optional arguments are recognised by argc, so handlers that have them are registered with kAny
 * and must test argc before reading.
 */
#include "Files/Function/Function_Time.h"

#include <limits>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_TimeSource.h"

namespace {

constexpr int32_t kAny = FUNCTION_ARGCOUNT_VARIABLE;

// Only the low 32 bits of the reference are kept, as they hold the index. Going through uint32_t
// preserves the bits, so -1 stays -1.
int32_t SourceArg(int32_t argc, RValue* args, int32_t i) {
    return static_cast<int32_t>(static_cast<uint32_t>(Arg_GetRef(argc, args, i, REFTYPE_TIME_SOURCE, false)));
}

// The registered source an argument names, or null after the "Index" line.
TimeSource* Registered(int32_t argc, RValue* args) {
    const int32_t index = SourceArg(argc, args, 0);
    TimeSource* source = TimeSourceRegistry::Find(index);
    // Callers return at once on null without writing to result, so this log line is the only
    // response to an unknown source.
    if (source == nullptr)
        MainLogConsole.Output("Error: Index %d does not correspond to an existing time source\n", index);
    return source;
}

// static_cast checks nothing at run time, so the type has to be tested first. Sources made by
// call_later are user sources too; null and built-in roots give null.
UserTimeSource* AsUser(TimeSource* s) {
    return s && (s->type == TIMESOURCE_USER || s->type == TIMESOURCE_CALL_LATER) ? static_cast<UserTimeSource*>(s)
                                                                                : nullptr;
}

// A getter's answer: -1 reads as undefined.
void SetGetterResult(RValue& result, double value) {
    // -1 stands for "no value" among the getters, so a field that really holds -1 also reaches the
    // script as undefined.
    if (value == -1)
        Result_SetUndefined(result);
    else
        Result_SetReal(result, value);
}

// The getters of user sources: fn gives the value; a root answers -1.
template <class F>
void UserGetter(RValue& result, int32_t argc, RValue* args, F fn) {
    TimeSource* source = Registered(argc, args);
    if (source == nullptr) return;
    UserTimeSource* user = AsUser(source);
    // fn runs only for a user source, so the getters' lambdas can read the user fields without a
    // check of their own.
    SetGetterResult(result, user ? fn(*user) : -1);
}

// Sources in seconds store microseconds: 1500000 becomes 1.5. Sources in other units store the
// count itself, which is returned unchanged.
double InUnits(const UserTimeSource& s, int64_t value) {
    return s.units == TIMESOURCE_SECONDS ? static_cast<double>(value) / 1000000.0 : static_cast<double>(value);
}

// callback and arguments point into the call's own argument list, so the struct must not outlive
// the call.
struct ConfigureArgs {
    double period;
    int32_t units;
    const RValue* callback;
    const RValue* arguments;
    int64_t repetitions;
    int32_t expiry;
};

// The values from `first` on (period, units, callback, [arguments], [repetitions], [expiry]).
ConfigureArgs ReadConfigure(int32_t argc, RValue* args, int32_t first) {
    ConfigureArgs c;
    c.period = Arg_GetReal(argc, args, first);
    c.units = Arg_GetInt32(argc, args, first + 1);
    // Taken without a bounds check, so the caller must have made sure that argc is at least first
    // + 3. Both callers pass first = 1 and reject fewer than 4 arguments.
    c.callback = &args[first + 2];
    // With first = 1 the optional values sit at positions 4, 5 and 6. A missing one gives no
    // arguments, one repetition and TIMESOURCE_EXPIRE_AFTER.
    c.arguments = argc > first + 3 ? &args[first + 3] : nullptr;
    c.repetitions = argc > first + 4 ? Arg_GetInt64(argc, args, first + 4) : 1;
    c.expiry = argc > first + 5 ? Arg_GetInt32(argc, args, first + 5) : TIMESOURCE_EXPIRE_AFTER;
    return c;
}

FUNCTION_BUILTIN(F_TimeSourceCreate) {
    // The count has to be checked before ReadConfigure, which would otherwise point past the end
    // of args.
    if (argc < 4 || argc > 7) {
        ReportRuntimeError("time_source_create: 4-7 arguments are required");
        Result_SetReal(result, -1);
        return;
    }
    const int32_t parent = SourceArg(argc, args, 0);
    const ConfigureArgs c = ReadConfigure(argc, args, 1);
    const int32_t index =
        TimeSource_Create(parent, c.period, c.units, c.callback, c.arguments, c.repetitions, c.expiry);
    Result_SetRef(result, REFTYPE_TIME_SOURCE, index);
}

FUNCTION_BUILTIN(F_TimeSourceDestroy) {
    const int32_t index = SourceArg(argc, args, 0);
    // Without a second argument, or with false, the call goes to TimeSource_Destroy and not to the
    // tree form.
    if (argc > 1 && Arg_GetBool(argc, args, 1))
        TimeSource_DestroyTree(index);
    else
        TimeSource_Destroy(index);
}

// start, pause and resume: the game root and user sources; the global root has no state.
template <void (*Change)(TimeSource*)>
void StateChange(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The change is a template parameter, so that each instance keeps the plain built-in signature
    // and fits into kTimeRows.
    TimeSource* source = Registered(argc, args);
    if (source == nullptr) return;
    if (!source->HasState()) {
        MainLogConsole.Output("Error: Cannot change the state of a stateless built-in time source\n");
        return;
    }
    Change(source);
}

// Small free functions, because StateChange needs a function that takes a TimeSource pointer.
// Pause and resume go through the tree methods; start has no such form here.
void DoStart(TimeSource* s) { s->Start(); }
void DoPause(TimeSource* s) { s->PauseTree(); }
void DoResume(TimeSource* s) { s->ResumeTree(); }

FUNCTION_BUILTIN(F_TimeSourceStop) {
    TimeSource* source = Registered(argc, args);
    if (source == nullptr) return;
    // Stricter than StateChange: the game root has a state and can be paused, but it is refused
    // here along with the global root.
    if (AsUser(source) == nullptr) {
        MainLogConsole.Output("Error: Cannot stop a built-in time source\n");
        return;
    }
    source->StopTree();
}

FUNCTION_BUILTIN(F_TimeSourceReset) {
    TimeSource* source = Registered(argc, args);
    if (source == nullptr) return;
    UserTimeSource* user = AsUser(source);
    if (user == nullptr) {
        MainLogConsole.Output("Error: Cannot reset a built-in time source\n");
        return;
    }
    user->Reset();
}

FUNCTION_BUILTIN(F_TimeSourceReconfigure) {
    if (argc < 4 || argc > 7) {
        ReportRuntimeError("time_source_reconfigure: 4-7 arguments are required");
        return;
    }
    // Position 0 names the source itself here, where time_source_create has the parent, so the
    // configuration starts at position 1 in both.
    const int32_t index = SourceArg(argc, args, 0);
    const ConfigureArgs c = ReadConfigure(argc, args, 1);
    TimeSource_Reconfigure(index, c.period, c.units, c.callback, c.arguments, c.repetitions, c.expiry);
}

FUNCTION_BUILTIN(F_TimeSourceGetPeriod) {
    // The period is returned in the source's own units, not in the stored ones.
    UserGetter(result, argc, args, [](const UserTimeSource& s) { return InUnits(s, s.period); });
}

FUNCTION_BUILTIN(F_TimeSourceGetRepsCompleted) {
    UserGetter(result, argc, args, [](const UserTimeSource& s) { return static_cast<double>(s.completed); });
}

FUNCTION_BUILTIN(F_TimeSourceGetRepsRemaining) {
    UserGetter(result, argc, args, [](const UserTimeSource& s) { return static_cast<double>(s.remaining); });
}

FUNCTION_BUILTIN(F_TimeSourceGetUnits) {
    UserGetter(result, argc, args, [](const UserTimeSource& s) { return static_cast<double>(s.units); });
}

FUNCTION_BUILTIN(F_TimeSourceGetTimeRemaining) {
    UserGetter(result, argc, args, [](const UserTimeSource& s) {
        const int64_t left = s.period - s.elapsed;
        // An elapsed time beyond the period reads as 0, not as a negative rest. For a source in
        // seconds, period 1000000 and elapsed 250000 give 0.75.
        return InUnits(s, left > 0 ? left : 0);
    });
}

FUNCTION_BUILTIN(F_TimeSourceGetState) {
    TimeSource* source = Registered(argc, args);
    if (source == nullptr) return;
    // Works on the base source, so the game root answers with its state as well; a source without
    // a state answers undefined.
    SetGetterResult(result, source->HasState() ? source->state : -1);
}

FUNCTION_BUILTIN(F_TimeSourceGetParent) {
    // Reads the parent without a null check, so it relies on every user source having one. Roots
    // do not get here and answer undefined.
    UserGetter(result, argc, args, [](const UserTimeSource& s) { return static_cast<double>(s.parent->index); });
}

FUNCTION_BUILTIN(F_TimeSourceGetChildren) {
    TimeSource* source = Registered(argc, args);
    if (source == nullptr) return;
    // The array is made before the children are counted, so a source without children answers an
    // empty array.
    RefArray* array = Result_NewArray(result);
    const auto count = static_cast<int32_t>(source->children.size());
    if (count == 0 || !RefArray_Grow(array, count - 1)) return;
    // Only val is written; the kind of each slot is what RefArray_Grow gave it.
    for (int32_t i = 0; i < count; ++i) array->items[i].val = source->children[static_cast<size_t>(i)]->index;
}

FUNCTION_BUILTIN(F_TimeSourceExists) {
    Result_SetBool(result, false);
    if (argc < 1) return;
    const uint32_t kind = args[0].kind & RVALUE_KIND_MASK;
    // Undefined and object values answer false before any attempt to read them as a number.
    if (kind == VALUE_UNDEFINED || kind == VALUE_OBJECT) return;
    int32_t index;
    if (kind == VALUE_REF) {
        // A reference holds its type in the upper 32 bits and its index in the lower 32. One of
        // another type answers false even if its index matches a time source.
        if (static_cast<int32_t>(static_cast<uint64_t>(args[0].v64) >> 32) != REFTYPE_TIME_SOURCE) return;
        index = args[0].v32;
    } else {
        index = Arg_GetInt32(argc, args, 0);
    }
    Result_SetBool(result, TimeSourceRegistry::Find(index) != nullptr);
}

// 60 / x is its own inverse, so both conversions use it: 120 beats per minute give 0.5 seconds,
// and 0.5 seconds give 120. Zero, negative values and NaN fail the test and give infinity.
double PerMinute(double x) { return x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity(); }

FUNCTION_BUILTIN(F_TimeSecondsToBpm) { Result_SetReal(result, PerMinute(Arg_GetReal(argc, args, 0))); }
FUNCTION_BUILTIN(F_TimeBpmToSeconds) { Result_SetReal(result, PerMinute(Arg_GetReal(argc, args, 0))); }

FUNCTION_BUILTIN(F_CallLater) {
    const double period = Arg_GetReal(argc, args, 0);
    const int32_t units = Arg_GetInt32(argc, args, 1);
    RValue missing;
    // Stands in for a callback that was not passed, so TimeSource_CallLater gets a pointer to an
    // unset value and not null.
    RValue_SetUnset(&missing);
    const RValue* callback = argc > 2 ? &args[2] : &missing;
    const bool loop = argc > 3 && Arg_GetBool(argc, args, 3);
    const int32_t index = TimeSource_CallLater(period, units, callback, loop);
    // A negative index means that no source was made, and the script gets the plain number -1
    // instead of a reference.
    if (index < 0)
        Result_SetReal(result, -1);
    else
        Result_SetRef(result, REFTYPE_TIME_SOURCE, index);
}

FUNCTION_BUILTIN(F_CallCancel) { TimeSource_CallCancel(SourceArg(argc, args, 0)); }

const FunctionRow kTimeRows[] = {
    {"time_source_create", F_TimeSourceCreate, kAny},
    {"time_source_destroy", F_TimeSourceDestroy, kAny},
    {"time_source_start", StateChange<DoStart>, 1},
    {"time_source_stop", F_TimeSourceStop, 1},
    {"time_source_pause", StateChange<DoPause>, 1},
    {"time_source_resume", StateChange<DoResume>, 1},
    {"time_source_reset", F_TimeSourceReset, 1},
    {"time_source_reconfigure", F_TimeSourceReconfigure, kAny},
    {"time_source_get_period", F_TimeSourceGetPeriod, 1},
    {"time_source_get_reps_completed", F_TimeSourceGetRepsCompleted, 1},
    {"time_source_get_reps_remaining", F_TimeSourceGetRepsRemaining, 1},
    {"time_source_get_units", F_TimeSourceGetUnits, 1},
    {"time_source_get_time_remaining", F_TimeSourceGetTimeRemaining, 1},
    {"time_source_get_state", F_TimeSourceGetState, 1},
    {"time_source_get_parent", F_TimeSourceGetParent, 1},
    {"time_source_get_children", F_TimeSourceGetChildren, 1},
    {"time_source_exists", F_TimeSourceExists, 1},
    {"time_seconds_to_bpm", F_TimeSecondsToBpm, 1},
    {"time_bpm_to_seconds", F_TimeBpmToSeconds, 1},
    {"call_later", F_CallLater, kAny},
    {"call_cancel", F_CallCancel, 1},
};
// Stops the build when a row is added or lost without this count being changed along with it.
static_assert(sizeof(kTimeRows) / sizeof(kTimeRows[0]) == 21, "the time family has 21 entries");

}  // namespace

void Function_Time_Register() { Function_AddRows(kTimeRows); }
