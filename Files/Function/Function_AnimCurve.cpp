/*
 * Answers script calls on animation curves: a handler turns its arguments into a curve or channel
 * object, reports a runtime error when that fails, and leaves its answer in result. A curve
 * arrives either as a struct or as a reference into the curve table, and Arg_GetAnimCurve folds
 * the two into one pointer or null. The handlers that look up a curve store -1 in result first, so
 * an early return already carries the failure value. Function_AnimCurve_Register hands over the
 * table that ties script names to the handlers.
 */
#include "Files/Function/Function_AnimCurve.h"

#include <cstring>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_ResourceArgs.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/Sequence_Tables.h"

namespace {

constexpr int32_t REFTYPE_ANIMCURVE = REFTYPE_ASSET_BASE | ASSET_ANIMCURVE;

// Tells only the kind, with the bits outside the mask ignored. The object pointer may still be
// null, so callers test it before reading its kind.
bool IsObject(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT; }

// The first channel named exactly NAME (case-sensitive), or -1.
int32_t FindChannel(const AnimationCurve* curve, const char* name) {
    for (size_t i = 0; i < curve->channels.size(); ++i) {
        const AnimationCurveChannel* c = curve->channels[i];
        // Empty slots and channels without a name are skipped but still counted, so the number
        // returned is the slot in curve->channels and can index it directly.
        if (c != nullptr && c->name != nullptr && std::strcmp(c->name, name) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

FUNCTION_BUILTIN(F_AnimCurveGet) {
    Result_SetReal(result, -1);
    if (argc != 1) return ReportRuntimeError("animcurve_get() - requires a curve ID");
    AnimationCurve* curve = Arg_GetAnimCurve(argc, args, 0);
    if (curve == nullptr) return ReportRuntimeError("animcurve_get() - specified curve not valid");
    Result_SetObject(result, curve);
}

FUNCTION_BUILTIN(F_AnimCurveGetChannel) {
    Result_SetReal(result, -1);
    if (argc != 2) return ReportRuntimeError("animcurve_get_channel() - wrong number of arguments");
    AnimationCurve* curve = nullptr;
    // The struct case is tested here and not through Arg_GetAnimCurve, so that a null or wrong
    // struct gets its own error while a missing index stays quiet.
    if (IsObject(args[0])) {
        if (args[0].obj == nullptr || args[0].obj->kind != OBJECT_KIND_ANIMCURVE)
            return ReportRuntimeError(
                "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
        curve = static_cast<AnimationCurve*>(args[0].obj);
    } else {
        // An index beyond the table gives -1 quietly, unlike animcurve_get.
        curve = AnimCurve_Get(Arg_GetInt32(argc, args, 0));
        if (curve == nullptr) return;
    }
    // An unknown name leaves the -1 without an error; only a numeric index outside the list is
    // reported.
    if ((args[1].kind & RVALUE_KIND_MASK) == VALUE_STRING) {
        const int32_t at = FindChannel(curve, Arg_GetString(argc, args, 1));
        if (at >= 0) Result_SetObject(result, curve->channels[static_cast<size_t>(at)]);
        return;
    }
    const int32_t index = Arg_GetInt32(argc, args, 1);
    // The sign is tested before the cast, because a negative index would turn into a huge size_t.
    // With 3 channels, 0 to 2 pass and 3 is refused.
    if (index < 0 || static_cast<size_t>(index) >= curve->channels.size())
        return ReportRuntimeError("animcurve_get_channel() - specified channel index out of range");
    AnimationCurveChannel* channel = curve->channels[static_cast<size_t>(index)];
    if (channel == nullptr) return ReportRuntimeError("animcurve_get_channel() - specified channel is invalid");
    Result_SetObject(result, channel);
}

FUNCTION_BUILTIN(F_AnimCurveGetChannelIndex) {
    Result_SetReal(result, -1);
    if (argc != 2) return ReportRuntimeError("animcurve_get_channel_index() - wrong number of arguments");
    AnimationCurve* curve = Arg_GetAnimCurve(argc, args, 0);
    if (curve == nullptr) return ReportRuntimeError("animcurve_get() - specified curve not valid");
    if ((args[1].kind & RVALUE_KIND_MASK) != VALUE_STRING)
        return ReportRuntimeError("animcurve_get_channel() - second parameter must be channel name");
    // FindChannel's own -1 for an unknown name passes straight through as the result.
    Result_SetReal(result, FindChannel(curve, Arg_GetString(argc, args, 1)));
}

FUNCTION_BUILTIN(F_AnimCurveChannelEvaluate) {
    if (argc != 2) {
        // Failure gives 0 here, not the -1 of the curve lookups, since the result is a curve
        // value.
        Result_SetReal(result, 0);
        return ReportRuntimeError("animcurvechannel_evaluate() - wrong number of arguments");
    }
    if (!IsObject(args[0]) || args[0].obj == nullptr || args[0].obj->kind != OBJECT_KIND_ANIMCURVE_CHANNEL) {
        Result_SetReal(result, 0);
        return ReportRuntimeError("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
    }
    auto* channel = static_cast<AnimationCurveChannel*>(args[0].obj);
    // A plain number, the usual position, is read in place.
    if (args[1].kind != VALUE_REAL) Result_SetReal(result, 0);
    // The test is on the exact kind, without the mask; any other kind is converted by
    // Arg_GetFloat.
    const float x = args[1].kind == VALUE_REAL ? static_cast<float>(args[1].val) : Arg_GetFloat(argc, args, 1);
    Result_SetReal(result, channel->Evaluate(x));
}

FUNCTION_BUILTIN(F_AnimCurveCreate) {
    Result_SetReal(result, -1);
    AnimationCurve* curve = AnimCurve_New();
    if (curve == nullptr) return ReportRuntimeError("animcurve_create() - could not create new curve");
    Result_SetObject(result, curve);
}

FUNCTION_BUILTIN(F_AnimCurveDestroy) {
    Result_SetReal(result, -1);
    if (argc != 1) {
        ReportRuntimeError("animcurve_destroy() - requires a curve ID or object");
        // Surplus arguments are reported but the first one is still used; with no argument there
        // is nothing to destroy.
        if (argc < 1) return;
    }
    AnimationCurve* curve = Arg_GetAnimCurve(argc, args, 0);
    if (curve == nullptr) return ReportRuntimeError("animcurve_destroy() - specified curve not valid");
    // A curve with loadedFromData set is refused before AnimCurve_Free can touch it.
    if (curve->loadedFromData) return ReportRuntimeError("animcurve_destroy() - can't delete a curve created in the IDE");
    // The result stays -1 after a successful destroy too, so a script cannot tell success from it.
    AnimCurve_Free(curve);
}

FUNCTION_BUILTIN(F_AnimCurveExists) {
    Result_SetReal(result, -1);
    if (argc != 1) return ReportRuntimeError("animcurve_exists() - requires an animcurve ID or struct");
    if (IsObject(args[0])) {
        const CManagedObject* o = args[0].obj;
        // A struct counts as existing only while the curve table holds it. The kind is tested
        // first because the cast to AnimationCurve is valid for that kind alone.
        const bool live = o != nullptr && o->kind == OBJECT_KIND_ANIMCURVE &&
                          AnimCurveTable_Contains(static_cast<const AnimationCurve*>(o));
        return Result_SetReal(result, live ? 1 : 0);
    }
    // From here the answer is 0 or 1; the -1 remains only for a wrong argument count.
    Result_SetReal(result, AnimCurve_Exists(Arg_GetExistsIndex(argc, args, 0, REFTYPE_ANIMCURVE)) ? 1 : 0);
}

FUNCTION_BUILTIN(F_AnimCurveChannelNew) { Result_SetObject(result, new AnimationCurveChannel()); }

FUNCTION_BUILTIN(F_AnimCurvePointNew) { Result_SetObject(result, new CurvePoint()); }

// The number in a row agrees with the argc its handler tests for, where it tests one; change the
// two together.
const FunctionRow kRows[] = {
    {"animcurve_get", F_AnimCurveGet, 1},
    {"animcurve_get_channel", F_AnimCurveGetChannel, 2},
    {"animcurve_get_channel_index", F_AnimCurveGetChannelIndex, 2},
    {"animcurve_channel_evaluate", F_AnimCurveChannelEvaluate, 2},
    {"animcurve_create", F_AnimCurveCreate, 0},
    {"animcurve_destroy", F_AnimCurveDestroy, 1},
    {"animcurve_exists", F_AnimCurveExists, 1},
    {"animcurve_channel_new", F_AnimCurveChannelNew, 0},
    {"animcurve_point_new", F_AnimCurvePointNew, 0},
};

}  // namespace

AnimationCurve* Arg_GetAnimCurve(int argc, RValue* args, int index) {
    if (index < argc && IsObject(args[index])) {
        CManagedObject* o = args[index].obj;
        // A struct of another kind ends here as null and is not tried as a reference.
        return o != nullptr && o->kind == OBJECT_KIND_ANIMCURVE ? static_cast<AnimationCurve*>(o) : nullptr;
    }
    // Also reached when index is not below argc, so a missing argument is left to Arg_GetRefIndex.
    // The table's capacity is the bound given for the check, and a slot without a curve comes back
    // as null for the caller to report.
    const int32_t at = Arg_GetRefIndex(argc, args, index, REFTYPE_ANIMCURVE, AnimCurveTable.capacity, nullptr, false, false);
    return AnimCurve_Get(at);
}

void Function_AnimCurve_Register() { Function_AddRows(kRows); }
