// The struct faces of keyframe data, one class per kind: what game code reads and writes on the
// data of a key's channel.
#include <string>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Property.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Platform/MemoryManager.h"

void KeyframeData_InitStruct(SequenceKeyframeData* data);

namespace {

// Getters and setters share this signature so that either can stand in a BuiltinStructMember row.
#define SEQ_ACCESSOR(name) \
    void name(CManagedObject* self, CManagedObject* other, RValue& result, int argc, RValue** args)

// ---- Data ----

SequenceKeyframeData* AsData(CManagedObject* self) {
    // The kind is checked before the downcast. For null or an object of another kind, the
    // accessors below leave both the result and the data alone.
    return self != nullptr && self->kind == OBJECT_KIND_KEYFRAME_DATA ? static_cast<SequenceKeyframeData*>(self) : nullptr;
}

SEQ_ACCESSOR(GetChannel) {
    (void)other;
    if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetReal(result, d->channel);
}
SEQ_ACCESSOR(SetChannel) {
    (void)other;
    (void)result;
    // The setters in this file share one pattern: a refused write returns early, and an accepted
    // one stores its fields and then calls MarkChanged. A new setter has to do the same, or the
    // change goes unannounced.
    if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_SetWhole(argc, args)) {
        d->channel = SeqProperty_ToInt(SeqProperty_Value(argc, args));
        d->MarkChanged();
    }
}

// A plain integer field of the data: read as a real, written as an integer.
#define DATA_INT(Name, field)                                                                    \
    SEQ_ACCESSOR(Get##Name) {                                                                    \
        (void)other;                                                                             \
        if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_GetWhole(argc, args)) \
            SeqProperty_SetReal(result, d->field);                                               \
    }                                                                                            \
    SEQ_ACCESSOR(Set##Name) {                                                                    \
        (void)other;                                                                             \
        (void)result;                                                                            \
        if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_SetWhole(argc, args)) { \
            d->field = SeqProperty_ToInt(SeqProperty_Value(argc, args));                         \
            d->MarkChanged();                                                                    \
        }                                                                                        \
    }

// The index field serves several kinds of data: the tables below expose it as "spriteIndex",
// "objectIndex" and "particleSystemIndex", and the sequence accessors use it too. These plain
// setters do not check that the number names an existing asset.
DATA_INT(Index, index)
DATA_INT(SoundIndex, soundIndex)
DATA_INT(EmitterIndex, emitterIndex)
DATA_INT(PlaybackMode, playbackMode)
DATA_INT(FontIndex, fontIndex)
DATA_INT(ImageIndex, imageIndex)

void SetInt32(RValue& result, int32_t v) {
    // The result may still hold a counted value such as a string, so it is released before its
    // fields are overwritten.
    RValue_Free(&result);
    result.v32 = v;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

// The curve a colour, real or audio-effect key no longer follows once its value is set.
void DropCurve(SequenceKeyframeData* d) {
    // Clears both ways of naming a curve, the table index and the embedded pointer. The embedded
    // curve is not freed, since it is a collected object and this data merely stops referring to
    // it.
    d->curveIndex = -1;
    d->embeddedCurveFlag = 0;
    d->embeddedCurve = nullptr;
}

SEQ_ACCESSOR(GetText) {
    (void)other;
    if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetText(result, d->text);
}
SEQ_ACCESSOR(SetText) {
    (void)other;
    (void)result;
    if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_SetWhole(argc, args)) {
        // The data owns its text. The new copy is made first, and only then is the old one freed
        // and replaced.
        char* text = SeqProperty_CopyText(SeqProperty_Value(argc, args));
        MemoryManager::Free(d->text);
        d->text = text;
        d->MarkChanged();
    }
}
SEQ_ACCESSOR(GetWrap) {
    (void)other;
    if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetReal(result, d->wrap ? 1 : 0);
}
SEQ_ACCESSOR(SetWrap) {
    (void)other;
    (void)result;
    if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_SetWhole(argc, args)) {
        d->wrap = RValue_ToBool(SeqProperty_Value(argc, args));
        d->MarkChanged();
    }
}
SEQ_ACCESSOR(GetAlignmentV) {
    (void)other;
    // One integer holds both alignments: the horizontal one in the low 8 bits, the vertical one
    // above them. An alignment of 0x0201 reads as 2 vertically and 1 horizontally. The shift is
    // done unsigned so that a negative integer does not drag its sign along.
    if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_GetWhole(argc, args))
        SetInt32(result, static_cast<int32_t>(static_cast<uint32_t>(d->alignment) >> 8));
}
SEQ_ACCESSOR(SetAlignmentV) {
    (void)other;
    (void)result;
    if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_SetWhole(argc, args)) {
        const auto v = static_cast<uint32_t>(SeqProperty_ToInt(SeqProperty_Value(argc, args)));
        // Keeps the horizontal byte and replaces the rest, so bits 16 and up become zero. Setting
        // 1 on 0x0201 gives 0x0101. Just the low 8 bits of the value count: 258 is stored as 2.
        d->alignment = static_cast<int32_t>((static_cast<uint32_t>(d->alignment) & 0xFFu) | ((v & 0xFFu) << 8));
        d->MarkChanged();
    }
}
SEQ_ACCESSOR(GetAlignmentH) {
    (void)other;
    if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_GetWhole(argc, args))
        SetInt32(result, d->alignment & 0xFF);
}
SEQ_ACCESSOR(SetAlignmentH) {
    (void)other;
    (void)result;
    if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_SetWhole(argc, args)) {
        const auto v = static_cast<uint32_t>(SeqProperty_ToInt(SeqProperty_Value(argc, args)));
        // The counterpart of the vertical setter: the bits above the low byte are kept, so setting
        // 2 on 0x0201 gives 0x0202.
        d->alignment = static_cast<int32_t>((static_cast<uint32_t>(d->alignment) & ~0xFFu) | (v & 0xFFu));
        d->MarkChanged();
    }
}

// `value`: a bool, a text or a real by the data's kind.
SEQ_ACCESSOR(GetValue) {
    (void)other;
    SequenceKeyframeData* d = AsData(self);
    if (d == nullptr || !SeqProperty_GetWhole(argc, args)) return;
    // A bool is handed out as the real 1 or 0, not as a value of bool kind.
    if (d->dataKind == KEYFRAME_BOOL) return SeqProperty_SetReal(result, d->flag ? 1 : 0);
    if (d->dataKind == KEYFRAME_STRING) return SeqProperty_SetText(result, d->text);
    SeqProperty_SetReal(result, d->value);
}
SEQ_ACCESSOR(SetValue) {
    (void)other;
    (void)result;
    SequenceKeyframeData* d = AsData(self);
    if (d == nullptr || !SeqProperty_SetWhole(argc, args)) return;
    const RValue* v = SeqProperty_Value(argc, args);
    // Each kind keeps its value in a field of its own, and the kind must be tested in the same
    // order of meaning as in GetValue. Only the numeric branch drops the curve, because only there
    // would a curve compete with the value just set.
    if (d->dataKind == KEYFRAME_BOOL) {
        d->flag = RValue_ToBool(v);
    } else if (d->dataKind == KEYFRAME_STRING) {
        char* text = SeqProperty_CopyText(v);
        MemoryManager::Free(d->text);
        d->text = text;
    } else {
        d->value = SeqProperty_ToFloat(v);
        DropCurve(d);
    }
    d->MarkChanged();
}

SEQ_ACCESSOR(GetSequence) {
    (void)other;
    // The data keeps an index and no pointer, so the sequence is looked up afresh at each read.
    if (SequenceKeyframeData* d = AsData(self); d != nullptr && SeqProperty_GetWhole(argc, args))
        SeqProperty_SetObject(result, reinterpret_cast<CManagedObject*>(Sequence_Get(d->index)));
}
SEQ_ACCESSOR(SetSequence) {
    (void)other;
    (void)result;
    SequenceKeyframeData* d = AsData(self);
    if (d == nullptr || !SeqProperty_SetWhole(argc, args)) return;
    const RValue* v = SeqProperty_Value(argc, args);
    // Accepts a sequence struct or a number. Both end in the same existence test below, so a
    // struct that is no longer in the table is refused along with a bad number, and the old index
    // stays.
    int32_t index = -1;
    if (SequenceObject* s = SequenceObject_FromValue(v, OBJECT_KIND_SEQUENCE)) {
        // A sequence destroyed since holds no slot; its old index may name another by now.
        auto* sequence = static_cast<Sequence*>(s);
        index = Sequence_TableContains(sequence) ? sequence->index : -1;
    } else {
        index = SeqProperty_ToInt(v);
    }
    if (!Sequence_Exists(index)) {
        ReportRuntimeError("Invalid sequence passed to sequence property of keyframe channel");
        return;
    }
    d->index = index;
    d->MarkChanged();
}

// Channel k of a packed colour: 0 alpha, 1 red, 2 green, 3 blue.
float ColourChannel(int32_t colour, int k) {
    // The shifts place alpha in the top byte, then blue, green and red downwards. For 0x80FF0040,
    // alpha is 128 / 255 = 0.50, red 64 / 255 = 0.25, green 0 and blue 1.
    static constexpr int kShift[4] = {24, 0, 8, 16};
    return static_cast<float>((static_cast<uint32_t>(colour) >> kShift[k]) & 0xFFu) / 255.0f;
}

SEQ_ACCESSOR(GetColour) {
    (void)other;
    SequenceKeyframeData* d = AsData(self);
    if (d == nullptr) return;
    // Unlike most getters here, this one also accepts an index, so that a single component can be
    // read without building an array.
    const int32_t index = SeqProperty_Index(argc, args, 0);
    if (index == kSeqNoIndex) {
        // A whole read builds a new array each time. Changing an element of it does not alter the
        // key; the array has to be assigned back.
        RefArray* array = SeqProperty_NewArray(result);
        // RefArray_Grow is given the last index wanted, not the count: 3 for four elements.
        if (RefArray_Grow(array, 3))
            for (int k = 0; k < 4; ++k) RValue_SetReal(&array->items[k], ColourChannel(d->colour, k));
        return;
    }
    if (index < 0 || index > 3) {
        ReportRuntimeError("trying to access index %d from an array with 4 elements", index);
        return;
    }
    SeqProperty_SetReal(result, ColourChannel(d->colour, index));
}
SEQ_ACCESSOR(SetColour) {
    (void)other;
    (void)result;
    SequenceKeyframeData* d = AsData(self);
    if (d == nullptr || !SeqProperty_SetWhole(argc, args)) return;
    const RValue* v = SeqProperty_Value(argc, args);
    int32_t colour = 0;
    // Either an array of four components from 0 to 1, or an already packed number. The array is
    // packed into a local first, so an invalid one leaves the key's colour and curve as they were.
    if ((v->kind & RVALUE_KIND_MASK) == VALUE_ARRAY) {
        const RefArray* array = v->arr;
        if (array == nullptr || array->length != 4 || array->items == nullptr) {
            ReportRuntimeError("Invalid array passed to color property");
            return;
        }
        // Has to match the shifts in ColourChannel, or a colour would read back with its
        // components swapped.
        static constexpr int kShift[4] = {24, 0, 8, 16};
        uint32_t packed = 0;
        for (int k = 0; k < 4; ++k) {
            // Components outside [0, 1] are held at its ends: cutting them to 8 bits would turn
            // a bright 1.5 dim and a slightly negative value nearly full.
            double c = RValue_ToReal(&array->items[k]) * 255.0;
            // Written as a negated test so that a NaN, for which each comparison is false, also
            // becomes 0. Converting NaN or a negative number to unsigned would be undefined.
            if (!(c > 0)) c = 0;
            if (c > 255) c = 255;
            // The fraction is cut off, not rounded. The array {1, 0.5, 0, 1} gives the bytes 255,
            // 127, 0 and 255, packed as 0xFFFF007F.
            packed |= (static_cast<uint32_t>(c) & 0xFFu) << kShift[k];
        }
        colour = static_cast<int32_t>(packed);
    } else {
        colour = SeqProperty_ToInt(v);
    }
    d->colour = colour;
    // Setting a fixed colour ends the key's link to a curve, just as setting a real value does.
    DropCurve(d);
    d->MarkChanged();
}

SEQ_ACCESSOR(GetCurve) {
    (void)other;
    SequenceKeyframeData* d = AsData(self);
    if (d == nullptr || !SeqProperty_GetWhole(argc, args)) return;
    // An embedded curve takes precedence and needs both its flag and its pointer; otherwise the
    // index is looked up in the curve table.
    if (d->embeddedCurveFlag != 0 && d->embeddedCurve != nullptr) return SeqProperty_SetObject(result, d->embeddedCurve);
    SeqProperty_SetObject(result, AnimCurve_Get(d->curveIndex));
}
SEQ_ACCESSOR(SetCurve) {
    (void)other;
    (void)result;
    SequenceKeyframeData* d = AsData(self);
    if (d == nullptr || !SeqProperty_SetWhole(argc, args)) return;
    const RValue* v = SeqProperty_Value(argc, args);
    // Tries the value as a curve struct first and then as a table index. An error is raised only
    // when both fail, and the key's present curve is then kept.
    auto* curve = static_cast<AnimationCurve*>(SequenceObject_FromValue(v, OBJECT_KIND_ANIMCURVE));
    if (curve == nullptr) {
        curve = AnimCurve_Get(SeqProperty_ToInt(v));
        if (curve == nullptr) {
            ReportRuntimeError("Invalid curve passed to curve property of keyframe channel");
            return;
        }
    }
    // A curve in the table is remembered by its index, any other by pointer with the flag set.
    // DropCurve runs before either is stored, so that just one of the two is in force afterwards;
    // running it later would wipe the new curve.
    const bool tabled = AnimCurveTable_Contains(curve);
    DropCurve(d);
    d->curveIndex = tabled ? curve->index : -1;
    if (!tabled) {
        d->embeddedCurve = curve;
        d->embeddedCurveFlag = 1;
    }
    // The data may now hold the curve by pointer, so the collector is told of the reference once
    // it has been stored.
    GC_WriteBarrier(d, curve);
    d->MarkChanged();
}

SEQ_ACCESSOR(GetEvents) {
    (void)other;
    SequenceKeyframeData* d = AsData(self);
    if (d == nullptr) return;
    const int32_t index = SeqProperty_Index(argc, args, 0);
    if (index == kSeqNoIndex) {
        RefArray* array = SeqProperty_NewArray(result);
        // The last index is passed here as well. With no events the growth is skipped and the new
        // array is returned empty.
        if (d->eventCount > 0 && RefArray_Grow(array, d->eventCount - 1))
            for (int32_t i = 0; i < d->eventCount; ++i) SeqProperty_SetText(array->items[i], d->events[i]);
        return;
    }
    // An index equal to the count is already out of range: with 3 events, 0 to 2 can be read.
    if (index < 0 || index >= d->eventCount) {
        ReportRuntimeError("Trying to access entry %d in an array with %d elements", index, d->eventCount);
        return;
    }
    SeqProperty_SetText(result, d->events[index]);
}
SEQ_ACCESSOR(SetEvents) {
    (void)other;
    (void)result;
    SequenceKeyframeData* d = AsData(self);
    if (d == nullptr) return;
    if (SeqProperty_Index(argc, args, 1) != kSeqNoIndex) {
        ReportRuntimeError("Can't currently set an individual element of the events property");
        return;
    }
    const RValue* v = SeqProperty_Value(argc, args);
    // A value that is not an array is ignored without an error, and the events stay as they are.
    if ((v->kind & RVALUE_KIND_MASK) != VALUE_ARRAY || v->arr == nullptr) return;
    const RefArray* array = v->arr;
    if (array->length > 0 && array->items == nullptr) {
        ReportRuntimeError("Invalid array passed to events property");
        return;
    }
    // All entries are checked before anything is allocated or freed, so one bad entry leaves the
    // old list whole.
    for (int32_t i = 0; i < array->length; ++i)
        if ((array->items[i].kind & RVALUE_KIND_MASK) != VALUE_STRING || RValue_GetText(&array->items[i]) == nullptr) {
            ReportRuntimeError("Entry %d in array passed to events property is not a string", i);
            return;
        }
    // An empty array is a valid way to clear the events: it stores a null list with a count of 0.
    char** names = array->length > 0 ? static_cast<char**>(Memory_AllocChecked(sizeof(char*) * static_cast<size_t>(array->length)))
                                     : nullptr;
    for (int32_t i = 0; i < array->length; ++i) names[i] = SeqProperty_CopyString(RValue_GetText(&array->items[i]));
    // The data owns both the list and each name in it, so the names go first and then the array
    // that held them. By now the new names have been copied.
    for (int32_t i = 0; i < d->eventCount && d->events != nullptr; ++i) MemoryManager::Free(d->events[i]);
    MemoryManager::Free(d->events);
    d->events = names;
    // The count must change together with the list, since GetEvents and the freeing loop above
    // rely on it as the list's length.
    d->eventCount = array->length;
    d->MarkChanged();
}

// The row that each of the tables below begins with, so channel can be read and set on every kind
// of data.
#define CHANNEL {"channel", GetChannel, SetChannel}
const BuiltinStructMember kChannelOnly[] = {CHANNEL};
const BuiltinStructMember kGraphic[] = {CHANNEL, {"spriteIndex", GetIndex, SetIndex}};
const BuiltinStructMember kAudio[] = {CHANNEL, {"soundIndex", GetSoundIndex, SetSoundIndex},
                                      {"emitterIndex", GetEmitterIndex, SetEmitterIndex},
                                      {"playbackMode", GetPlaybackMode, SetPlaybackMode}};
const BuiltinStructMember kReal[] = {CHANNEL, {"value", GetValue, SetValue}, {"curve", GetCurve, SetCurve}};
// Both spellings lead to the same accessors and so to the same field.
const BuiltinStructMember kColour[] = {CHANNEL, {"color", GetColour, SetColour}, {"colour", GetColour, SetColour},
                                       {"curve", GetCurve, SetCurve}};
const BuiltinStructMember kValue[] = {CHANNEL, {"value", GetValue, SetValue}};
const BuiltinStructMember kSequence[] = {CHANNEL, {"sequence", GetSequence, SetSequence}};
const BuiltinStructMember kFrames[] = {CHANNEL, {"imageIndex", GetImageIndex, SetImageIndex}};
const BuiltinStructMember kInstance[] = {CHANNEL, {"objectIndex", GetIndex, SetIndex}};
const BuiltinStructMember kMessage[] = {CHANNEL, {"events", GetEvents, SetEvents}};
const BuiltinStructMember kText[] = {CHANNEL, {"text", GetText, SetText}, {"wrap", GetWrap, SetWrap},
                                     {"alignmentV", GetAlignmentV, SetAlignmentV},
                                     {"alignmentH", GetAlignmentH, SetAlignmentH},
                                     {"fontIndex", GetFontIndex, SetFontIndex}};
const BuiltinStructMember kParticle[] = {CHANNEL, {"particleSystemIndex", GetIndex, SetIndex}};

struct MemberTable {
    const BuiltinStructMember* rows;
    int count;
};
// Takes the row count from the array's type, so adding a row to a table needs no second change.
template <size_t N>
constexpr MemberTable Table(const BuiltinStructMember (&rows)[N]) {
    return {rows, static_cast<int>(N)};
}

MemberTable MembersOf(int32_t kind) {
    switch (kind) {
    case KEYFRAME_GRAPHIC: return Table(kGraphic);
    case KEYFRAME_AUDIO: return Table(kAudio);
    case KEYFRAME_REAL:
    case KEYFRAME_AUDIO_EFFECT: return Table(kReal);
    case KEYFRAME_COLOUR: return Table(kColour);
    case KEYFRAME_BOOL:
    case KEYFRAME_STRING: return Table(kValue);
    case KEYFRAME_SEQUENCE: return Table(kSequence);
    case KEYFRAME_SPRITE_FRAMES: return Table(kFrames);
    case KEYFRAME_INSTANCE: return Table(kInstance);
    case KEYFRAME_MESSAGE: return Table(kMessage);
    case KEYFRAME_TEXT: return Table(kText);
    case KEYFRAME_PARTICLE: return Table(kParticle);
    // Kinds without a table of their own, moments among them, get the channel alone.
    default: return Table(kChannelOnly);
    }
}

// One prototype per kind, built the first time a data object of that kind is made.
CManagedObject* s_dataPrototypes[20] = {};

}  // namespace

// The data's kind must be set before this is called, because it decides the class name, the
// members and the prototype.
void KeyframeData_InitStruct(SequenceKeyframeData* data) {
    const char* className = KeyframeData_ClassName(data->dataKind);
    // The prototype's name is the class's with "Prototype" after it, so each needs a text of its own.
    static std::string prototypeNames[20];
    // Both arrays have 20 places, and a kind outside 0 to 19 falls back to slot 0. A kind numbered
    // 20 or more would need the two arrays and this test enlarged together.
    const int32_t slot = data->dataKind >= 0 && data->dataKind < 20 ? data->dataKind : 0;
    // The name is built once per slot and kept in static storage, so the pointer passed below
    // stays valid after this call returns.
    if (prototypeNames[slot].empty()) prototypeNames[slot] = std::string(className) + "Prototype";
    const MemberTable members = MembersOf(data->dataKind);
    InitBuiltinStruct(data, &s_dataPrototypes[slot], className, prototypeNames[slot].c_str(), members.rows, members.count);
    // A moment's function is bound when the game is prepared; until then it reads -1.
    if (data->dataKind == KEYFRAME_MOMENT) Struct_SetReal(data, "event", -1);
}
