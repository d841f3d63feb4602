// The struct faces of curves, channels and points: what game code reads and writes on them.
#include <iterator>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/Sequence_Property.h"
#include "Platform/MemoryManager.h"

namespace {

// Gives every accessor the one signature that the member tables below expect.
#define SEQ_ACCESSOR(name) \
    void name(CManagedObject* self, CManagedObject* other, RValue& result, int argc, RValue** args)

template <class T, int32_t Kind>
T* As(CManagedObject* self) {
    // The kind is compared before the cast, so a null or an object of another kind gives null and
    // the accessors then do nothing.
    return self != nullptr && self->kind == Kind ? static_cast<T*>(self) : nullptr;
}
constexpr auto AsPoint = As<CurvePoint, OBJECT_KIND_ANIMCURVE_POINT>;
constexpr auto AsChannel = As<AnimationCurveChannel, OBJECT_KIND_ANIMCURVE_CHANNEL>;
constexpr auto AsCurve = As<AnimationCurve, OBJECT_KIND_ANIMCURVE>;

// ---- Points ----

SEQ_ACCESSOR(GetPosX) {
    (void)other;
    // RESULT is left untouched when SELF is no point or GetWhole refuses the arguments.
    if (CurvePoint* p = AsPoint(self); p != nullptr && SeqProperty_GetWhole(argc, args)) SeqProperty_SetReal(result, p->posx);
}
SEQ_ACCESSOR(SetPosX) {
    (void)other;
    (void)result;
    if (CurvePoint* p = AsPoint(self); p != nullptr && SeqProperty_SetWhole(argc, args)) {
        p->posx = SeqProperty_ToFloat(SeqProperty_Value(argc, args));
        // Without a new stamp, channels holding this point would go on answering from their old
        // samples.
        p->MarkChanged();
    }
}
SEQ_ACCESSOR(GetValue) {
    (void)other;
    if (CurvePoint* p = AsPoint(self); p != nullptr && SeqProperty_GetWhole(argc, args)) SeqProperty_SetReal(result, p->value);
}
SEQ_ACCESSOR(SetValue) {
    (void)other;
    (void)result;
    if (CurvePoint* p = AsPoint(self); p != nullptr && SeqProperty_SetWhole(argc, args)) {
        p->value = SeqProperty_ToFloat(SeqProperty_Value(argc, args));
        p->MarkChanged();
    }
}

const BuiltinStructMember kPointMembers[] = {{"posx", GetPosX, SetPosX}, {"value", GetValue, SetValue}};
// Shared by all points: CurvePoint_InitStruct passes its address for each one constructed.
CManagedObject* s_pointPrototype = nullptr;

// ---- Arrays of points and channels ----

// An indexed read of a list of structs; the whole list without an index.
template <class T>
void ReadList(RValue& result, const std::vector<T*>& list, int argc, RValue** args) {
    // A read has its index at argument 0, whereas WrittenList looks for it at argument 1.
    const int32_t index = SeqProperty_Index(argc, args, 0);
    const auto n = static_cast<int32_t>(list.size());
    // The cast reads the list as base class pointers, which holds as long as converting a T* to
    // CManagedObject* leaves the address unchanged.
    if (index == kSeqNoIndex)
        return SeqProperty_SetObjectArray(result, reinterpret_cast<CManagedObject* const*>(list.data()), n);
    // With 3 elements, indices 0 to 2 are valid. Any other is reported and RESULT stays unset.
    if (index < 0 || index >= n) {
        ReportRuntimeError("Trying to access entry %d in an array with %d elements", index, n);
        return;
    }
    SeqProperty_SetObject(result, list[static_cast<size_t>(index)]);
}

// The elements of an array written whole, when every one is a struct of KIND; false (after the
// report, when one is due) when the write is refused.
template <class T>
bool WrittenList(int argc, RValue** args, int32_t kind, const char* property, const char* elementName,
                 std::vector<T*>* out) {
    // Lists are replaced as a whole, so an indexed write is reported and refused.
    if (SeqProperty_Index(argc, args, 1) != kSeqNoIndex) {
        ReportRuntimeError("Can't currently set an individual element of the %s property", property);
        return false;
    }
    const RValue* value = SeqProperty_Value(argc, args);
    // A value that is no array is refused without a report. The mask strips any other bits from
    // the kind before the comparison.
    if ((value->kind & RVALUE_KIND_MASK) != VALUE_ARRAY || value->arr == nullptr) return false;
    const RefArray* array = value->arr;
    // An array of length 0 is accepted even without items, and it empties the property.
    if (array->length > 0 && array->items == nullptr) {
        ReportRuntimeError("Invalid array passed to %s property", property);
        return false;
    }
    // Elements before a bad one are already in OUT when the write is refused. Callers therefore
    // collect into a local list and hand it on only after true, which leaves the object's own list
    // unchanged on failure.
    for (int32_t i = 0; i < array->length; ++i) {
        SequenceObject* element = SequenceObject_FromValue(&array->items[i], kind);
        if (element == nullptr) {
            ReportRuntimeError("Entry %d in array passed to %s property is not %s", i, property, elementName);
            return false;
        }
        out->push_back(static_cast<T*>(element));
    }
    return true;
}

// ---- Channels ----

SEQ_ACCESSOR(GetChannelName) {
    (void)other;
    if (AnimationCurveChannel* c = AsChannel(self); c != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetText(result, c->name);
}
SEQ_ACCESSOR(SetChannelName) {
    (void)other;
    (void)result;
    AnimationCurveChannel* c = AsChannel(self);
    if (c == nullptr || !SeqProperty_SetWhole(argc, args)) return;
    char* text = SeqProperty_CopyText(SeqProperty_Value(argc, args));
    c->SetName(text);
    // SetName keeps a copy of its own, so the temporary text has to be freed here.
    MemoryManager::Free(text);
    // NeedsResample has already noted the check as done, so its true answer must be followed by
    // the rebuild at once. MarkChanged comes last to give the rename a stamp of its own.
    if (c->NeedsResample()) c->Resample();
    c->MarkChanged();
}
// Whether a channel of these settings may be had; when not, the refusal is reported (and the
// channel stays as it was).
bool SamplesFit(int32_t type, int32_t iterations, size_t pointCount) {
    // Two Catmull-Rom points may have 4194303 iterations, which make 4194304 samples, exactly the
    // limit; one iteration more is refused.
    if (AnimCurve_SampleCount(type, iterations, pointCount) <= kAnimCurveMostSamples) return true;
    ReportRuntimeError("animcurve channel of %lld points at %d iterations makes more than %lld samples",
                       static_cast<long long>(pointCount), iterations, static_cast<long long>(kAnimCurveMostSamples));
    return false;
}

SEQ_ACCESSOR(GetType) {
    (void)other;
    if (AnimationCurveChannel* c = AsChannel(self); c != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetReal(result, c->type);
}
SEQ_ACCESSOR(SetType) {
    (void)other;
    (void)result;
    if (AnimationCurveChannel* c = AsChannel(self); c != nullptr && SeqProperty_SetWhole(argc, args)) {
        const int32_t type = SeqProperty_ToInt(SeqProperty_Value(argc, args));
        // A linear channel accepts any iteration count, since its samples are just its points. The
        // type change is therefore where a large count can first be refused.
        if (SamplesFit(type, c->iterations, c->points.size())) c->SetType(type);
    }
}
SEQ_ACCESSOR(GetIterations) {
    (void)other;
    if (AnimationCurveChannel* c = AsChannel(self); c != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetReal(result, c->iterations);
}
SEQ_ACCESSOR(SetIterations) {
    (void)other;
    (void)result;
    if (AnimationCurveChannel* c = AsChannel(self); c != nullptr && SeqProperty_SetWhole(argc, args)) {
        const int32_t iterations = SeqProperty_ToInt(SeqProperty_Value(argc, args));
        // Zero or negative iterations pass. A smooth channel of two or more points is then left
        // with the sample of its last point, and that value holds everywhere.
        if (SamplesFit(c->type, iterations, c->points.size())) c->SetIterations(iterations);
    }
}
SEQ_ACCESSOR(GetPoints) {
    (void)other;
    if (AnimationCurveChannel* c = AsChannel(self)) ReadList(result, c->points, argc, args);
}
SEQ_ACCESSOR(SetPoints) {
    (void)other;
    (void)result;
    AnimationCurveChannel* c = AsChannel(self);
    std::vector<CurvePoint*> points;
    // The order matters: SamplesFit needs the number of points that WrittenList has collected, and
    // a null channel stops the chain before anything is reported.
    if (c != nullptr && WrittenList(argc, args, OBJECT_KIND_ANIMCURVE_POINT, "points", "a point", &points) &&
        SamplesFit(c->type, c->iterations, points.size()))
        c->SetPoints(std::move(points));
}

// Each row pairs a property name with its getter and setter; a property added here is picked up
// through std::size in AnimationCurveChannel_InitStruct.
const BuiltinStructMember kChannelMembers[] = {
    {"name", GetChannelName, SetChannelName},
    {"type", GetType, SetType},
    {"iterations", GetIterations, SetIterations},
    {"points", GetPoints, SetPoints},
};
CManagedObject* s_channelPrototype = nullptr;

// ---- Curves ----

SEQ_ACCESSOR(GetCurveName) {
    (void)other;
    if (AnimationCurve* c = AsCurve(self); c != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetText(result, c->name);
}
SEQ_ACCESSOR(SetCurveName) {
    (void)other;
    (void)result;
    AnimationCurve* c = AsCurve(self);
    if (c == nullptr || !SeqProperty_SetWhole(argc, args)) return;
    char* text = SeqProperty_CopyText(SeqProperty_Value(argc, args));
    c->SetName(text);
    MemoryManager::Free(text);
    // Brings the curve up to date against its old stamp before MarkChanged takes a new one, the
    // same order as in SetChannels.
    c->RefreshIfStale(c->changeStamp);
    c->MarkChanged();
}
SEQ_ACCESSOR(GetChannels) {
    (void)other;
    if (AnimationCurve* c = AsCurve(self)) ReadList(result, c->channels, argc, args);
}
SEQ_ACCESSOR(SetChannels) {
    (void)other;
    (void)result;
    AnimationCurve* c = AsCurve(self);
    std::vector<AnimationCurveChannel*> channels;
    if (c != nullptr &&
        WrittenList(argc, args, OBJECT_KIND_ANIMCURVE_CHANNEL, "channels", "an animation curve channel", &channels))
        c->SetChannels(std::move(channels));
}

const BuiltinStructMember kCurveMembers[] = {{"name", GetCurveName, SetCurveName}, {"channels", GetChannels, SetChannels}};
CManagedObject* s_curvePrototype = nullptr;

}  // namespace

void CurvePoint_InitStruct(CurvePoint* point) {
    // Called from the constructor, so every new point has its members before game code can reach
    // it. The count is taken from the table itself and cannot drift from it.
    InitBuiltinStruct(point, &s_pointPrototype, "CurvePoint", "CurvePointPrototype", kPointMembers,
                      static_cast<int>(std::size(kPointMembers)));
}

void AnimationCurveChannel_InitStruct(AnimationCurveChannel* channel) {
    InitBuiltinStruct(channel, &s_channelPrototype, "AnimationCurveChannel", "AnimationCurveChannelPrototype",
                      kChannelMembers, static_cast<int>(std::size(kChannelMembers)));
}

void AnimationCurve_InitStruct(AnimationCurve* curve) {
    // Curves and channels are set up the same way as points, each with a prototype and member
    // table of their own.
    InitBuiltinStruct(curve, &s_curvePrototype, "AnimationCurve", "AnimationCurvePrototype", kCurveMembers,
                      static_cast<int>(std::size(kCurveMembers)));
}
