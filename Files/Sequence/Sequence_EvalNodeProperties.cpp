// The struct face of an evaluation node: game code reads what a track evaluated to and may
// overwrite it until the next evaluation.
#include <iterator>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_ParamKind.h"
#include "Files/Sequence/Sequence_Property.h"
#include "Files/Sequence/Sequence_Track.h"

namespace {

// The signature shared by the accessors in kMembers. self arrives as a plain managed object, so a
// body has to pass it through AsNode before it can use any node field.
#define SEQ_ACCESSOR(name) \
    void name(CManagedObject* self, CManagedObject* other, RValue& result, int argc, RValue** args)

// The kind is tested before the cast because static_cast checks nothing itself; the node's
// constructor registers the matching kind. Accessors treat null as nothing to do and leave the
// result unwritten.
SequenceEvalNode* AsNode(CManagedObject* self) {
    return self != nullptr && self->kind == OBJECT_KIND_TRACK_NODE ? static_cast<SequenceEvalNode*>(self) : nullptr;
}
// TrackType answers 0 for a node without a track, so no separate null test of the track is needed
// here.
bool IsText(const SequenceEvalNode* n) { return n->TrackType() == TRACK_TEXT; }

// The pasted code sees n and result, and runs only for a real node whose arguments
// SeqProperty_GetWhole accepts. Commas in it must stand inside parentheses, because braces do not
// stop the preprocessor from splitting macro arguments.
#define NODE_GET(Name, read)                                                                              \
    SEQ_ACCESSOR(Get##Name) {                                                                             \
        (void)other;                                                                                      \
        if (SequenceEvalNode* n = AsNode(self); n != nullptr && SeqProperty_GetWhole(argc, args)) { read; } \
    }
// The pasted code sees n and v. It is part of the setter's own body, so a return inside it leaves
// the setter, which is how the text values drop writes on other tracks.
#define NODE_SET(Name, write)                                          \
    SEQ_ACCESSOR(Set##Name) {                                          \
        (void)other;                                                   \
        (void)result;                                                  \
        SequenceEvalNode* n = AsNode(self);                            \
        if (n == nullptr || !SeqProperty_SetWhole(argc, args)) return; \
        const RValue* v = SeqProperty_Value(argc, args);               \
        write;                                                         \
    }
// A transform value: the matrix follows it.
#define NODE_TRANSFORM(Name, field, extra)      \
    NODE_GET(Name, SeqProperty_SetReal(result, n->field)) \
    NODE_SET(Name, {                            \
        n->field = SeqProperty_ToFloat(v);      \
        extra;                                  \
        n->RebuildMatrix();                     \
    })
// A write sets the kind's bit in setKinds even when the value does not change, so HasKind tells
// that the value was written, not that it differs from the default.
#define NODE_VALUE(Name, field, kindMark)                 \
    NODE_GET(Name, SeqProperty_SetReal(result, n->field)) \
    NODE_SET(Name, {                                      \
        n->field = SeqProperty_ToFloat(v);                \
        n->MarkKind(kindMark);                            \
    })
// A value of text tracks only: other tracks read FALLBACK and ignore writes.
#define NODE_TEXT(Name, expr, fallback, kindMark)                                         \
    NODE_GET(Name, SeqProperty_SetReal(result, IsText(n) ? (expr) : (fallback)))          \
    NODE_SET(Name, {                                                                      \
        if (!IsText(n)) return;                                                           \
        expr = SeqProperty_ToFloat(v);                                                    \
        n->MarkKind(kindMark);                                                            \
    })
// IsText is tested first, so reading or writing a flag on another track does not create an effects
// record. Unlike the text values, a flag marks no kind.
#define NODE_TEXT_FLAG(Name, field)                                                                  \
    NODE_GET(Name, SeqProperty_SetReal(result, IsText(n) && n->TextEffects()->field ? 1 : 0))         \
    NODE_SET(Name, {                                                                                 \
        if (IsText(n)) n->TextEffects()->field = RValue_ToBool(v);                                   \
    })

// Position and scale have one kind for both axes, so writing posx alone marks posy as set too. The
// origins are recorded in overrideFlags instead of setKinds. Each of these setters rebuilds the
// whole matrix from the stored values, which discards elements written through the matrix member
// before it.
NODE_TRANSFORM(Posx, posx, n->MarkKind(PARAM_POSITION))
NODE_TRANSFORM(Posy, posy, n->MarkKind(PARAM_POSITION))
NODE_TRANSFORM(Rotation, rotation, n->MarkKind(PARAM_ROTATION))
NODE_TRANSFORM(Scalex, scalex, n->MarkKind(PARAM_SCALE))
NODE_TRANSFORM(Scaley, scaley, n->MarkKind(PARAM_SCALE))
NODE_TRANSFORM(Xorigin, xorigin, n->overrideFlags |= NODE_OVERRIDE_XORIGIN)
NODE_TRANSFORM(Yorigin, yorigin, n->overrideFlags |= NODE_OVERRIDE_YORIGIN)
NODE_VALUE(Gain, gain, PARAM_GAIN)
NODE_VALUE(Pitch, pitch, PARAM_PITCH)
NODE_VALUE(Falloff, falloff, PARAM_FALLOFF)
NODE_GET(ImageIndex, SeqProperty_SetReal(result, n->imageindex))
NODE_SET(ImageIndex, {
    n->imageindex = SeqProperty_ToFloat(v);
    n->overrideFlags |= NODE_OVERRIDE_IMAGE_INDEX;
    n->MarkKind(PARAM_IMAGE_INDEX);
})
NODE_GET(ImageSpeed, SeqProperty_SetReal(result, n->imagespeed))
NODE_SET(ImageSpeed, {
    n->imagespeed = SeqProperty_ToFloat(v);
    n->overrideFlags |= NODE_OVERRIDE_IMAGE_SPEED;
    n->MarkKind(PARAM_IMAGE_SPEED);
})

void SetRealArray(RValue& result, const float* values, int32_t count) {
    // The caller gets copies of the floats, so changing an element of the returned array does not
    // change the node; game code has to assign the array back.
    RefArray* array = SeqProperty_NewArray(result);
    // The growth is asked for by last index, not by length: 15 for the 16 floats of a matrix.
    // Nothing is written when it fails.
    if (RefArray_Grow(array, count - 1))
        for (int32_t i = 0; i < count; ++i) RValue_SetReal(&array->items[i], values[i]);
}
// The length must match exactly, so five elements are refused for a colour just as three are. A
// true result also promises non-null items, which lets callers index them without further tests.
bool IsArrayOf(const RValue* v, int32_t length) {
    return (v->kind & RVALUE_KIND_MASK) == VALUE_ARRAY && v->arr != nullptr && v->arr->length == length &&
           v->arr->items != nullptr;
}

SEQ_ACCESSOR(GetMatrix) {
    (void)other;
    SequenceEvalNode* n = AsNode(self);
    if (n == nullptr) return;
    // The matrix is read as 16 floats row by row, element row * 4 + column. The translation that
    // EvalTransform_Build stores in m[3][0] and m[3][1] is therefore found at indices 12 and 13.
    const float* m = &n->matrix.m[0][0];
    const int32_t index = SeqProperty_Index(argc, args, 0);
    // Without an index the whole matrix is returned. This test has to come before the range check,
    // which would otherwise have to tell the marker value from a bad index.
    if (index == kSeqNoIndex) return SetRealArray(result, m, 16);
    if (index < 0 || index > 15) return ReportRuntimeError("trying to access index %d from an array with 16 elements", index);
    SeqProperty_SetReal(result, m[index]);
}
// Writes the matrix directly and leaves posx, rotation, scalex and the other transform values as
// they were. The two then disagree until the next RebuildMatrix, which replaces what was written
// here.
SEQ_ACCESSOR(SetMatrix) {
    (void)other;
    (void)result;
    SequenceEvalNode* n = AsNode(self);
    if (n == nullptr) return;
    float* m = &n->matrix.m[0][0];
    const RValue* v = SeqProperty_Value(argc, args);
    // Setters look for the index at 1, where the getters look at 0.
    const int32_t index = SeqProperty_Index(argc, args, 1);
    if (index != kSeqNoIndex) {
        if (index < 0 || index > 15)
            return ReportRuntimeError("Trying to access index %d from an array with 16 elements", index);
        m[index] = SeqProperty_ToFloat(v);
    } else {
        // The array is checked before the first element is copied, so a refused one leaves the
        // matrix unchanged.
        if (!IsArrayOf(v, 16)) return ReportRuntimeError("Invalid array passed to matrix property");
        for (int i = 0; i < 16; ++i) m[i] = SeqProperty_ToFloat(&v->arr->items[i]);
    }
    // Matrix elements mix rotation, position and scale, so even a single written element marks all
    // three kinds. The error paths return earlier and mark none.
    n->MarkKind(PARAM_ROTATION);
    n->MarkKind(PARAM_POSITION);
    n->MarkKind(PARAM_SCALE);
}

// Colours are shown alpha first: element 0 is the stored fourth float, 1-3 red, green and blue.
constexpr int kStoredAt[4] = {3, 0, 1, 2};

// Translates from storage order to shown order: a stored {1, 0.5, 0, 0.25} reads back as the array
// [0.25, 1, 0.5, 0], and index 0 alone gives 0.25.
void GetColourFloats(RValue& result, const float* colour, int argc, RValue** args) {
    const int32_t index = SeqProperty_Index(argc, args, 0);
    if (index == kSeqNoIndex) {
        // Must list the elements in the same order as kStoredAt, or the whole array and a single
        // indexed read would disagree.
        const float shown[4] = {colour[3], colour[0], colour[1], colour[2]};
        return SetRealArray(result, shown, 4);
    }
    if (index < 0 || index > 3) return ReportRuntimeError("trying to access index %d from an array with 4 elements", index);
    SeqProperty_SetReal(result, colour[kStoredAt[index]]);
}
// Takes a single channel by index, an array of four, or a packed number. It returns true only
// after writing something, and the callers rely on that to decide whether to mark the kind.
bool SetColourFloats(float* colour, int argc, RValue** args, const char* invalidText) {
    const RValue* v = SeqProperty_Value(argc, args);
    const int32_t index = SeqProperty_Index(argc, args, 1);
    if (index != kSeqNoIndex) {
        if (index < 0 || index > 3) {
            ReportRuntimeError("Trying to access index %d from an array with 4 elements", index);
            return false;
        }
        colour[kStoredAt[index]] = SeqProperty_ToFloat(v);
        return true;
    }
    // The kind is tested apart from the shape so that an array of the wrong length is reported
    // instead of falling through to the number conversion below.
    if ((v->kind & RVALUE_KIND_MASK) == VALUE_ARRAY) {
        if (!IsArrayOf(v, 4)) {
            ReportRuntimeError("%s", invalidText);
            return false;
        }
        for (int k = 0; k < 4; ++k) colour[kStoredAt[k]] = SeqProperty_ToFloat(&v->arr->items[k]);
        return true;
    }
    // The packed form has alpha in the top byte, then red, green and blue. For 0x80FF0000 the
    // shift is 24 at k = 0, giving 128 / 255, about 0.502, for stored element 3; at k = 1 it is
    // 16, giving 1 for element 0; green and blue become 0.
    const auto argb = static_cast<uint32_t>(RValue_ToInt32(v));
    for (int k = 0; k < 4; ++k) colour[kStoredAt[k]] = static_cast<float>((argb >> (24 - 8 * k)) & 0xFFu) / 255.0f;
    return true;
}

SEQ_ACCESSOR(GetColorMultiply) {
    (void)other;
    if (SequenceEvalNode* n = AsNode(self)) GetColourFloats(result, n->colorMultiply, argc, args);
}
SEQ_ACCESSOR(SetColorMultiply) {
    (void)other;
    (void)result;
    SequenceEvalNode* n = AsNode(self);
    // A refused value must not mark the kind, so the mark depends on the setter's result.
    if (n != nullptr && SetColourFloats(n->colorMultiply, argc, args, "Invalid array passed to colorMultiply property"))
        n->MarkKind(PARAM_BLEND_MULTIPLY);
}
SEQ_ACCESSOR(GetColorAdd) {
    (void)other;
    if (SequenceEvalNode* n = AsNode(self)) GetColourFloats(result, n->colorAdd, argc, args);
}
SEQ_ACCESSOR(SetColorAdd) {
    (void)other;
    (void)result;
    SequenceEvalNode* n = AsNode(self);
    // The same three input forms as for the multiply colour, but only the add colour's kind is
    // marked, so the two can be overridden independently.
    if (n != nullptr && SetColourFloats(n->colorAdd, argc, args, "Invalid array passed to colorAdd property"))
        n->MarkKind(PARAM_BLEND_ADD);
}

// A text colour: the packed red, green and blue bytes beside a separate alpha float.
struct TextColour {
    // Red is in the lowest byte, then green, then blue, which is the reverse of the packed number
    // game code assigns. Both pointers lead into the node's effects record and are good only for
    // the current call, since ResetValues deletes that record.
    uint32_t* packed;
    float* alpha;
};
// k uses the shown order, alpha first. Channel 1 is red at shift 0 and channel 3 is blue at shift
// 16, so a packed 0x0000FF gives 1 for channel 1 and 0 for channels 2 and 3.
float TextChannel(const TextColour& c, int k) {
    if (k == 0) return *c.alpha;
    return static_cast<float>((*c.packed >> (8 * (k - 1))) & 0xFFu) / 255.0f;
}
// The fraction is cut off, not rounded: 0.5 gives 127.5 and so 127. The mask keeps the result
// within one byte, so shifting it into place cannot disturb the neighbouring channels.
uint32_t ToByte(const RValue* v) { return static_cast<uint32_t>(Double_TruncToInt32(RValue_ToReal(v) * 255.0)) & 0xFFu; }

void GetTextColour(SequenceEvalNode* n, TextColour c, RValue& result, int argc, RValue** args) {
    const int32_t index = SeqProperty_Index(argc, args, 0);
    const bool text = IsText(n);
    if (index == kSeqNoIndex) {
        // Other tracks still answer with an array of four, all zeros, so game code can index the
        // result whatever the track type.
        float shown[4] = {0, 0, 0, 0};
        for (int k = 0; text && k < 4; ++k) shown[k] = TextChannel(c, k);
        return SetRealArray(result, shown, 4);
    }
    // Comes before the range check, so on a track that is not text every index reads 0 and none
    // raises an error.
    if (!text) return SeqProperty_SetReal(result, 0);
    if (index < 0 || index > 3) return ReportRuntimeError("trying to access index %d from an array with 4 elements", index);
    SeqProperty_SetReal(result, TextChannel(c, index));
}
void SetTextColour(SequenceEvalNode* n, TextColour c, int32_t kindMark, int argc, RValue** args) {
    // Writes on other tracks are dropped before the arguments are looked at, so a bad index or
    // array raises no error there either.
    if (!IsText(n)) return;
    const RValue* v = SeqProperty_Value(argc, args);
    const int32_t index = SeqProperty_Index(argc, args, 1);
    if (index != kSeqNoIndex) {
        if (index < 0 || index > 3) return ReportRuntimeError("Trying to access index %d from an array with 4 elements", index);
        // Alpha is a float of its own and is stored as given, without the rounding down to a byte
        // that the other three channels go through.
        if (index == 0) {
            *c.alpha = SeqProperty_ToFloat(v);
        } else {
            // Clears only the chosen byte before the new one goes in. Index 2 is green: the shift
            // is 8, the mask removes 0xFF00, and red and blue stay.
            const int shift = 8 * (index - 1);
            *c.packed = (*c.packed & ~(0xFFu << shift)) | (ToByte(v) << shift);
        }
    } else if ((v->kind & RVALUE_KIND_MASK) == VALUE_ARRAY) {
        if (!IsArrayOf(v, 4)) return ReportRuntimeError("Invalid array passed to colorMultiply property");
        *c.alpha = SeqProperty_ToFloat(&v->arr->items[0]);
        *c.packed = ToByte(&v->arr->items[1]) | ToByte(&v->arr->items[2]) << 8 | ToByte(&v->arr->items[3]) << 16;
    } else {
        // Red and blue trade places between the two packed forms while green stays where it is:
        // 0x80FF0000 becomes alpha 128 / 255 and packed 0x0000FF.
        const auto argb = static_cast<uint32_t>(RValue_ToInt32(v));
        *c.alpha = static_cast<float>(argb >> 24) / 255.0f;
        *c.packed = ((argb >> 16) & 0xFFu) | (argb & 0xFF00u) | (argb & 0xFFu) << 16;
    }
    // Reached only after a write, as the error paths above have already returned.
    n->MarkKind(kindMark);
}
// These accessors skip the whole-value argument checks of NODE_GET and NODE_SET because a colour
// may be accessed by index. The effects record is fetched before the track type is tested, so it
// is created if absent even for a track that is not text.
#define NODE_TEXT_COLOUR(Name, colourField, alphaField, kindMark)                                  \
    SEQ_ACCESSOR(Get##Name) {                                                                      \
        (void)other;                                                                               \
        if (SequenceEvalNode* n = AsNode(self)) {                                                  \
            SequenceTextEffects* e = n->TextEffects();                                             \
            GetTextColour(n, {&e->colourField, &e->alphaField}, result, argc, args);               \
        }                                                                                          \
    }                                                                                              \
    SEQ_ACCESSOR(Set##Name) {                                                                      \
        (void)other;                                                                               \
        (void)result;                                                                              \
        if (SequenceEvalNode* n = AsNode(self)) {                                                  \
            SequenceTextEffects* e = n->TextEffects();                                             \
            SetTextColour(n, {&e->colourField, &e->alphaField}, kindMark, argc, args);             \
        }                                                                                          \
    }
// Each colour is paired with its own alpha, and both share one kind, so writing only the alpha
// channel marks the colour as set.
NODE_TEXT_COLOUR(CoreColour, coreColour, coreAlpha, PARAM_TEXT_CORE_COLOUR)
NODE_TEXT_COLOUR(GlowColour, glowColour, glowAlpha, PARAM_TEXT_GLOW_COLOUR)
NODE_TEXT_COLOUR(OutlineColour, outlineColour, outlineAlpha, PARAM_TEXT_OUTLINE_COLOUR)
NODE_TEXT_COLOUR(ShadowColour, shadowColour, shadowAlpha, PARAM_TEXT_SHADOW_COLOUR)

NODE_GET(SpriteIndex, SeqProperty_SetReal(result, n->TrackType() == TRACK_GRAPHIC ? n->spriteIndex : -1))
NODE_GET(EmitterIndex, SeqProperty_SetReal(result, n->TrackType() == TRACK_AUDIO ? n->emitterIndex : -1))
NODE_GET(SoundIndex, SeqProperty_SetReal(result, n->TrackType() == TRACK_AUDIO ? n->soundIndex : -1))
NODE_GET(InstanceID, SeqProperty_SetReal(result, n->TrackType() == TRACK_INSTANCE ? n->instanceID : -4))
NODE_GET(SequenceID, SeqProperty_SetReal(result, n->TrackType() == TRACK_SEQUENCE ? n->sequenceID : -1))
NODE_GET(Sequence, {
    if (n->TrackType() == TRACK_SEQUENCE && n->sequence != nullptr) SeqProperty_SetObject(result, n->sequence);
    else SeqProperty_SetReal(result, -1);
})
NODE_TEXT(FrameSizeX, n->frameSizeX, -1, PARAM_FRAME_SIZE)
NODE_TEXT(FrameSizeY, n->frameSizeY, -1, PARAM_FRAME_SIZE)
NODE_TEXT(CharacterSpacing, n->characterSpacing, -1, PARAM_CHARACTER_SPACING)
NODE_TEXT(LineSpacing, n->lineSpacing, -1, PARAM_LINE_SPACING)
NODE_TEXT(ParagraphSpacing, n->paragraphSpacing, -1, PARAM_PARAGRAPH_SPACING)
NODE_TEXT(Thickness, n->TextEffects()->thickness, 0, PARAM_TEXT_THICKNESS)
NODE_TEXT(GlowStart, n->TextEffects()->glowStart, 0, PARAM_TEXT_GLOW_START)
NODE_TEXT(GlowEnd, n->TextEffects()->glowEnd, 0, PARAM_TEXT_GLOW_END)
NODE_TEXT(OutlineDist, n->TextEffects()->outlineDist, 0, PARAM_TEXT_OUTLINE_DIST)
NODE_TEXT(ShadowSoftness, n->TextEffects()->shadowSoftness, 0, PARAM_TEXT_SHADOW_SOFTNESS)
NODE_TEXT(ShadowOffsetX, n->TextEffects()->shadowOffsetX, 0, PARAM_TEXT_SHADOW_OFFSET)
NODE_TEXT(ShadowOffsetY, n->TextEffects()->shadowOffsetY, 0, PARAM_TEXT_SHADOW_OFFSET)
NODE_TEXT_FLAG(EffectsEnabled, effectsEnabled)
NODE_TEXT_FLAG(GlowEnabled, glowEnabled)
NODE_TEXT_FLAG(OutlineEnabled, outlineEnabled)
NODE_TEXT_FLAG(DropShadowEnabled, dropShadowEnabled)
NODE_GET(Track, SeqProperty_SetObject(result, n->track))
NODE_GET(Parent, SeqProperty_SetObject(result, n->parent))

SEQ_ACCESSOR(GetActiveTracks) {
    (void)other;
    SequenceEvalNode* n = AsNode(self);
    if (n == nullptr) return;
    std::vector<CManagedObject*> children;
    // The sibling list has no stored count, so it is gathered first to allow the range check and
    // direct indexing. The order is that of the AddChild calls.
    for (SequenceEvalNode* c = n->activeTracks; c != nullptr; c = c->nextSibling) children.push_back(c);
    const auto count = static_cast<int32_t>(children.size());
    const int32_t index = SeqProperty_Index(argc, args, 0);
    if (index == kSeqNoIndex) return SeqProperty_SetObjectArray(result, children.data(), count);
    // With no children count is 0 and every index is an error, while reading without an index
    // passes a count of 0 to the array builder.
    if (index < 0 || index >= count)
        return ReportRuntimeError("trying to access index %d from an array with %d elements", index, count);
    SeqProperty_SetObject(result, children[static_cast<size_t>(index)]);
}

// Both spellings of a colour name lead to the same accessors, so they cannot drift apart. A null
// setter marks a member that has no write function, such as the links to the track and parent.
const BuiltinStructMember kMembers[] = {
    {"posx", GetPosx, SetPosx},
    {"posy", GetPosy, SetPosy},
    {"rotation", GetRotation, SetRotation},
    {"scalex", GetScalex, SetScalex},
    {"scaley", GetScaley, SetScaley},
    {"xorigin", GetXorigin, SetXorigin},
    {"yorigin", GetYorigin, SetYorigin},
    {"gain", GetGain, SetGain},
    {"pitch", GetPitch, SetPitch},
    {"falloff", GetFalloff, SetFalloff},
    {"imageindex", GetImageIndex, SetImageIndex},
    {"imagespeed", GetImageSpeed, SetImageSpeed},
    {"matrix", GetMatrix, SetMatrix},
    {"colormultiply", GetColorMultiply, SetColorMultiply},
    {"colourmultiply", GetColorMultiply, SetColorMultiply},
    {"coloradd", GetColorAdd, SetColorAdd},
    {"colouradd", GetColorAdd, SetColorAdd},
    {"spriteIndex", GetSpriteIndex, nullptr},
    {"emitterIndex", GetEmitterIndex, nullptr},
    {"soundIndex", GetSoundIndex, nullptr},
    {"instanceID", GetInstanceID, nullptr},
    {"sequenceID", GetSequenceID, nullptr},
    {"sequence", GetSequence, nullptr},
    {"frameSizeX", GetFrameSizeX, SetFrameSizeX},
    {"frameSizeY", GetFrameSizeY, SetFrameSizeY},
    {"characterSpacing", GetCharacterSpacing, SetCharacterSpacing},
    {"lineSpacing", GetLineSpacing, SetLineSpacing},
    {"paragraphSpacing", GetParagraphSpacing, SetParagraphSpacing},
    {"thickness", GetThickness, SetThickness},
    {"coreColor", GetCoreColour, SetCoreColour},
    {"coreColour", GetCoreColour, SetCoreColour},
    {"glowStart", GetGlowStart, SetGlowStart},
    {"glowEnd", GetGlowEnd, SetGlowEnd},
    {"glowColor", GetGlowColour, SetGlowColour},
    {"glowColour", GetGlowColour, SetGlowColour},
    {"outlineDist", GetOutlineDist, SetOutlineDist},
    {"outlineColor", GetOutlineColour, SetOutlineColour},
    {"outlineColour", GetOutlineColour, SetOutlineColour},
    {"shadowSoftness", GetShadowSoftness, SetShadowSoftness},
    {"shadowOffsetX", GetShadowOffsetX, SetShadowOffsetX},
    {"shadowOffsetY", GetShadowOffsetY, SetShadowOffsetY},
    {"shadowColor", GetShadowColour, SetShadowColour},
    {"shadowColour", GetShadowColour, SetShadowColour},
    {"effectsEnabled", GetEffectsEnabled, SetEffectsEnabled},
    {"glowEnabled", GetGlowEnabled, SetGlowEnabled},
    {"outlineEnabled", GetOutlineEnabled, SetOutlineEnabled},
    {"dropShadowEnabled", GetDropShadowEnabled, SetDropShadowEnabled},
    {"track", GetTrack, nullptr},
    {"parent", GetParent, nullptr},
    {"activeTracks", GetActiveTracks, nullptr},
};
// One pointer for all nodes, handed over by address on each registration, so it has to outlive any
// single node.
CManagedObject* s_prototype = nullptr;

}  // namespace

// Runs from the constructor for each new node. The count is taken from the table itself, so a new
// row needs no other change here.
void SequenceEvalNode_RegisterProperties(SequenceEvalNode* node) {
    InitBuiltinStruct(node, &s_prototype, "SequenceEvalNode", "SequenceEvalNodePrototype", kMembers,
                      static_cast<int>(std::size(kMembers)));
}
