// Built-ins that look inside sprites, tilesets and texture values, hint the texture loader and
// set the global texture scale.
#include "Files/Function/Function_SpriteInfo.h"

#include <cmath>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

namespace {

using builtin_values::kRefSprite;

// Gives the built-ins here one shared signature, so the table at the end can hold their addresses.
// The second instance stays unnamed because no body reads it, and self is read by F_SpriteGetUVs
// alone.
#define MB_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance*, int32_t n, RValue* a)

// The sprite argument after the reference check; null (after the message) for an empty slot.
CSprite* SpriteArg(int32_t n, RValue* a, const char* missing) {
    const int32_t index = Arg_GetRefIndex(n, a, 0, kRefSprite, Sprite_Count(), nullptr, false, false);
    CSprite* s = Sprite_Data(index);
    // A caller that passes null for missing gets the null sprite back with no message from here,
    // as F_SpriteGetInfo does. The text goes through "%s" so that a percent sign in it could not
    // be taken for a format.
    if (!s && missing) ReportRuntimeError("%s", missing);
    return s;
}

// The fallback keeps the element order PageEntry_UVs writes: the four edges, then the two trim
// offsets, then the two ratios. A change to one order has to be made in the other.
void DefaultUVs(double out[8]) {
    const double d[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    for (int i = 0; i < 8; ++i) out[i] = d[i];
}

// A tileset's page entry, or its texture id as a texture value.
int64_t TilesetTextureValue(const CBackground* b) {
    // Handles and plain ids travel as the same kind of value, with nothing to mark which one it
    // is. TextureIdOf sorts them out later by asking the texture table first and the page entries
    // second.
    return b->entry ? TexturePageEntry_Handle(b->entry) : b->textureId;
}

// ---- Sprites ----

MB_BUILTIN(F_SpriteGetTexture) {
    const CSprite* s = SpriteArg(n, a, "Trying to get texture from non-existing sprite.");
    // SpriteArg has already reported the missing sprite; result is left as it came in.
    if (!s) return;
    // These two types answer with a real -1, whereas a bitmap sprite without a matching entry ends
    // below with a -1 of pointer kind.
    if (s->type == SPRITE_VECTOR || s->type == SPRITE_SKELETON) {
        ReportRuntimeError(s->type == SPRITE_VECTOR ? "sprite_get_texture: not supported for vector sprites"
                                                    : "sprite_get_texture: not supported for skeleton based sprites");
        return Result_SetReal(result, -1);
    }
    // Truncation goes toward zero, so 2.9 picks frame 2 and -0.5 becomes zero rather than -1.
    const double frame = std::trunc(Arg_GetFloat(n, a, 1));
    // FrameEntry is asked only when the sprite has frames; an empty sprite takes the same null
    // path as a frame without a page entry.
    const TexturePageEntry* e = s->frameCount > 0 ? s->FrameEntry(frame) : nullptr;
    Result_SetTextureValue(result, e ? TexturePageEntry_Handle(e) : -1);
}

MB_BUILTIN(F_SpriteGetUVs) {
    const CSprite* s = SpriteArg(n, a, "Trying to get texture from non-existing sprite.");
    if (!s) return;
    if (s->type != SPRITE_BITMAP) return ReportRuntimeError("sprite_get_uvs: not supported for vector sprites");
    // The truncation comes before the sign test, so -0.5 turns into zero and means frame 0, while
    // -1 stays negative and selects the calling instance's current image.
    double frame = std::trunc(Arg_GetFloat(n, a, 1));
    // Only an instance has an image index to stand in for a negative frame.
    if (frame < 0) frame = self && self->kind == OBJECT_KIND_INSTANCE ? std::floor(self->GetImageIndex()) : 0;
    double uvs[8];
    // A sprite without frames passes null on purpose: PageEntry_UVs then fills in its defaults,
    // and the script still receives an array of eight numbers.
    PageEntry_UVs(s->frameCount > 0 && !s->frameEntries.empty() ? s->FrameEntry(frame) : nullptr, uvs);
    Array_CreateReals(&result, 8, uvs);
}

// The struct is placed in v before the entry is tested, so a frame without a page entry yields an
// empty struct. That keeps the position in the frames list equal to the frame number.
RValue FrameInfo(const TexturePageEntry* e) {
    CManagedObject* f = Struct_NewPlain();
    RValue v;
    RValue_SetUndefined(&v);
    Result_SetObject(v, f);
    if (!e) return v;
    Struct_SetReal(f, "x", e->x);
    Struct_SetReal(f, "y", e->y);
    Struct_SetReal(f, "w", e->width);
    Struct_SetReal(f, "h", e->height);
    Struct_SetReal(f, "x_offset", e->xOffset);
    Struct_SetReal(f, "y_offset", e->yOffset);
    Struct_SetReal(f, "crop_width", e->targetWidth);
    Struct_SetReal(f, "crop_height", e->targetHeight);
    Struct_SetReal(f, "original_width", e->fullWidth);
    Struct_SetReal(f, "original_height", e->fullHeight);
    // This is the plain texture id, not the page entry's handle that sprite_get_texture returns.
    Struct_SetReal(f, "texture", e->texture);
    return v;
}

// Stores the member with the value undefined instead of leaving it out, so a script finds the name
// on the struct in either case.
void SetUndefined(CManagedObject* o, const char* name) {
    RValue u;
    RValue_SetUndefined(&u);
    Struct_SetValue(o, name, &u, 0);
}

// Struct_SetList takes each element as a value, so its callbacks use this to wrap the struct they
// have just filled. The value is made undefined first, to give it a definite kind before it serves
// as a destination.
RValue StructValue(CManagedObject* f) {
    RValue v;
    RValue_SetUndefined(&v);
    Result_SetObject(v, f);
    return v;
}

// messages and frame_info of a sprite timed by sequence Q, each element from the first channel
// of its key.
void SetSequenceMembers(CManagedObject* o, const Sequence* q) {
    // Without a sequence there are no keys to read, yet both members are still written.
    if (q == nullptr) {
        SetUndefined(o, "frame_info");
        SetUndefined(o, "messages");
        return;
    }
    if (const SequenceKeyframeStore* m = q->messageEventKeyframes) {
        struct Message {
            float frame;
            const char* text;
        };
        // The events are flattened first because Struct_SetList wants the element count up front.
        // A key at frame 3 with two events gives two elements, both with frame 3, and a key
        // without a first channel gives none. The text only points at the event's characters, so
        // the sequence has to stay in place until the list is built.
        std::vector<Message> messages;
        for (int32_t k = 0; k < m->count; ++k)
            if (const SequenceKeyframeData* d = m->keys[k]->FirstChannel())
                for (int32_t e = 0; e < d->eventCount; ++e)
                    messages.push_back({m->keys[k]->frame, d->events[e] != nullptr ? d->events[e] : ""});
        Struct_SetList(o, "messages", static_cast<int32_t>(messages.size()), [&](int32_t i) {
            CManagedObject* f = Struct_NewPlain();
            Struct_SetReal(f, "frame", messages[static_cast<size_t>(i)].frame);
            Struct_SetString(f, "message", messages[static_cast<size_t>(i)].text);
            return StructValue(f);
        });
    } else {
        SetUndefined(o, "messages");
    }
    const SequenceTrack* frames = SpriteSequence_FramesTrack(q);
    const SequenceKeyframeStore* keys = frames != nullptr ? frames->keyframes : nullptr;
    // A sequence without a frames track, or a track without a key store, reports undefined; a
    // store that has no keys gives a list of length zero instead.
    if (keys == nullptr) return SetUndefined(o, "frame_info");
    // Unlike messages, this list has one element for each key: a key without a first channel is
    // kept and reports image_index 0.
    Struct_SetList(o, "frame_info", keys->count, [&](int32_t i) {
        const SequenceKeyframe* key = keys->keys[i];
        const SequenceKeyframeData* d = key->FirstChannel();
        CManagedObject* f = Struct_NewPlain();
        Struct_SetReal(f, "frame", key->frame);
        Struct_SetReal(f, "duration", key->length);
        Struct_SetReal(f, "image_index", d != nullptr ? d->imageIndex : 0);
        return StructValue(f);
    });
}

// The length is passed along, so the copy does not depend on a terminating zero. The caller owns
// the value returned and has to free it or hand it on.
RValue TextValue(const std::string& text) {
    RValue v;
    RValue_SetStringN(&v, text.data(), text.size());
    return v;
}

RValue BoneInfo(const skel::SkeletonData& d, const skel::BoneData& b) {
    CManagedObject* f = Struct_NewPlain();
    RValue v;
    RValue_SetUndefined(&v);
    Result_SetObject(v, f);
    // A negative parent index marks a bone without a parent, which reports undefined. The test has
    // to come before the lookup, since the index goes straight into d.bones.
    if (b.parent >= 0) Struct_SetString(f, "parent", d.bones[b.parent].name.c_str());
    else SetUndefined(f, "parent");
    Struct_SetString(f, "name", b.name.c_str());
    Struct_SetReal(f, "index", b.index);
    Struct_SetReal(f, "length", b.length);
    Struct_SetReal(f, "x", b.x);
    Struct_SetReal(f, "y", b.y);
    Struct_SetReal(f, "rotation", b.rotation);
    Struct_SetReal(f, "scale_x", b.scaleX);
    Struct_SetReal(f, "scale_y", b.scaleY);
    Struct_SetReal(f, "shear_x", b.shearX);
    Struct_SetReal(f, "shear_y", b.shearY);
    Struct_SetReal(f, "transform_mode", static_cast<int32_t>(b.transformMode));
    return v;
}

RValue SlotInfo(const CSkeletonSprite& k, const skel::SlotData& s) {
    const skel::SkeletonData& d = k.data;
    CManagedObject* f = Struct_NewPlain();
    RValue v;
    RValue_SetUndefined(&v);
    Result_SetObject(v, f);
    Struct_SetString(f, "name", s.name.c_str());
    Struct_SetReal(f, "index", s.index);
    // A slot without a bone reports the text "(none)", not undefined as a bone without a parent
    // does, so scripts have to test the two differently.
    Struct_SetString(f, "bone", s.bone >= 0 ? d.bones[s.bone].name.c_str() : "(none)");
    Struct_SetString(f, "attachment", s.attachmentName.c_str());
    Struct_SetReal(f, "red", s.colour.r);
    Struct_SetReal(f, "green", s.colour.g);
    Struct_SetReal(f, "blue", s.colour.b);
    Struct_SetReal(f, "alpha", s.colour.a);
    Struct_SetReal(f, "blend_mode", static_cast<int32_t>(s.blendMode));
    // The four dark members exist only on slots that have a dark colour. They are left out
    // otherwise, not set to undefined.
    if (s.hasDarkColour) {
        Struct_SetReal(f, "dark_red", s.darkColour.r);
        Struct_SetReal(f, "dark_green", s.darkColour.g);
        Struct_SetReal(f, "dark_blue", s.darkColour.b);
        Struct_SetReal(f, "dark_alpha", s.darkColour.a);
    }
    const std::vector<std::string> names = k.GetSlotAttachmentNames(s.name);
    RValue list;
    RValue_SetUndefined(&list);
    // The array belongs to list; arr is only a way to reach its items and must not be used once
    // list has been freed below.
    RefArray* arr = Result_NewArray(list);
    for (size_t i = 0; i < names.size(); ++i) {
        RValue name = TextValue(names[i]);
        // The argument is the index about to be written, 0 for the first name, not a length. The
        // items pointer is read afresh after each growth, because growing may move the storage.
        RefArray_Grow(arr, static_cast<int32_t>(i));
        RValue_Assign(&arr->items[i], &name);
        // The array element got its own hold on the string through RValue_Assign, so the temporary
        // gives up its hold here; without this each name would leak.
        RValue_Free(&name);
    }
    Struct_SetValue(f, "attachments", &list, 0);
    // Gives up the local hold on the array, which is why it comes after the struct has taken the
    // value.
    RValue_Free(&list);
    return v;
}

// Adds the skeleton members in two stages: the atlas facts come from the sprite object itself and
// are written in any case, while the names, bones and slots come from its parsed data and need a
// valid skeleton.
void SetSkeletonMembers(CManagedObject* o, const CSkeletonSprite& k) {
    Struct_SetReal(o, "num_atlas", k.GetAtlasPageCount());
    Struct_SetList(o, "atlas_textures", k.GetAtlasPageCount(), [&](int32_t i) {
        RValue v;
        RValue_SetReal(&v, k.GetAtlasPageTexture(i));
        return v;
    });
    Struct_SetBool(o, "premultiplied", k.GetPremultipliedAlpha());
    // Everything below reads k.data, so an invalid skeleton ends up with the atlas members and
    // none of the four lists.
    if (!k.IsValid()) return;
    const skel::SkeletonData& d = k.data;
    Struct_SetList(o, "animation_names", int32_t(d.animations.size()), [&](int32_t i) { return TextValue(d.animations[i].name); });
    Struct_SetList(o, "skin_names", int32_t(d.skins.size()), [&](int32_t i) { return TextValue(d.skins[i].name); });
    Struct_SetList(o, "bones", int32_t(d.bones.size()), [&](int32_t i) { return BoneInfo(d, d.bones[i]); });
    Struct_SetList(o, "slots", int32_t(d.slots.size()), [&](int32_t i) { return SlotInfo(k, d.slots[i]); });
}

MB_BUILTIN(F_SpriteGetInfo) {
    // With no message to give, a missing sprite just leaves result as it was.
    const CSprite* s = SpriteArg(n, a, nullptr);
    if (!s) return;
    CManagedObject* o = Struct_NewPlain();
    Result_SetObject(result, o);
    const bool bitmap = s->type == SPRITE_BITMAP;
    // A bitmap sprite whose first frame has no page entry reports num_subimages 0 whatever its
    // frame count is. The frames list further down does not use this flag and still has an element
    // for each slot.
    const bool noEntry = bitmap && (s->frameEntries.empty() || !s->frameEntries[0]);
    Struct_SetReal(o, "width", s->width);
    Struct_SetReal(o, "height", s->height);
    Struct_SetReal(o, "xoffset", s->xorigin);
    Struct_SetReal(o, "yoffset", s->yorigin);
    Struct_SetBool(o, "transparent", s->transparent);
    Struct_SetBool(o, "smooth", s->smooth);
    Struct_SetBool(o, "preload", s->preload);
    Struct_SetReal(o, "type", s->type);
    Struct_SetReal(o, "bbox_left", s->bboxLeft);
    Struct_SetReal(o, "bbox_top", s->bboxTop);
    Struct_SetReal(o, "bbox_right", s->bboxRight);
    Struct_SetReal(o, "bbox_bottom", s->bboxBottom);
    Struct_SetString(o, "name", Sprite_GetName(s->index));
    Struct_SetReal(o, "num_subimages", noEntry ? 0 : s->frameCount);
    const Sequence* q = Sprite_GetSequence(s);
    // Without a sequence the answers are 1 and -1; the sprite's own speed fields, which
    // sprite_get_speed falls back to, are not consulted here.
    Struct_SetReal(o, "frame_speed", q ? q->playbackSpeed : 1.0);
    Struct_SetReal(o, "frame_type", q ? q->playbackSpeedType : -1);
    Struct_SetBool(o, "use_mask", s->collisionKind == COLLISION_PRECISE);
    Struct_SetBool(o, "rotated_bounds", s->collisionKind == COLLISION_ROTATED_RECT);
    // Masks generated at run time take precedence; the count from the file applies only while
    // there are none.
    Struct_SetReal(o, "num_masks", s->generatedMasks.empty() ? s->fileMaskCount
                                                             : static_cast<int32_t>(s->generatedMasks.size()));
    if (bitmap) {
        // The smaller of the two counts keeps the callback inside frameEntries: a frame count of 5
        // with 3 entries lists 3 frames.
        const int32_t count = std::min<int32_t>(s->frameCount, static_cast<int32_t>(s->frameEntries.size()));
        Struct_SetList(o, "frames", count, [&](int32_t i) { return FrameInfo(s->frameEntries[static_cast<size_t>(i)]); });
    }
    if (s->type == SPRITE_SKELETON && s->skeleton != nullptr) SetSkeletonMembers(o, *s->skeleton);
    // Asking for the info does not create a nine-slice, whereas sprite_get_nineslice does.
    if (s->nineSlice)
        Struct_SetObject(o, "nineslice", s->nineSlice, 0);
    else
        SetUndefined(o, "nineslice");
    SetSequenceMembers(o, q);
}

// ---- Tilesets ----

MB_BUILTIN(F_TilesetGetTexture) {
    const CBackground* b = Background_Get(Arg_GetInt32(n, a, 0));
    if (!b) return ReportRuntimeError("Trying to get texture from non-existing background.");
    Result_SetTextureValue(result, TilesetTextureValue(b));
}

MB_BUILTIN(F_TilesetGetUVs) {
    const CBackground* b = Background_Get(Arg_GetInt32(n, a, 0));
    if (!b) return ReportRuntimeError("Trying to get texture from non-existing background.");
    double uvs[8];
    // A tileset without a page entry gets the defaults, whose edges 0, 0, 1, 1 span its whole
    // texture.
    PageEntry_UVs(b->entry, uvs);
    Array_CreateReals(&result, 8, uvs);
}

// ---- Texture values ----

// The texture id a texture value names: an id the table knows, else a page entry's texture; -1
// for none.
int32_t TextureIdOf(int64_t value) {
    // The range test has to precede the cast: 4294967301 would be cut down to 5 and could match an
    // unrelated texture.
    if (value >= 0 && value <= 0x7FFFFFFF && Texture_Prepare(static_cast<int32_t>(value)))
        return static_cast<int32_t>(value);
    const TexturePageEntry* e = TexturePageEntry_FromHandle(value);
    return e ? e->texture : -1;
}

// Answers the pixel size times the size of one texel, which is a share of the texture and not a
// number of pixels. A width of 1000 with a texel width of 1/1024 gives about 0.977, and 1024 with
// the same texel gives 1.
template <bool Width>
void TextureScale(RValue& result, int32_t n, RValue* a) {
    const int64_t value = Arg_GetNumberOrPtr(n, a, 0);
    // A value of -1 is what sprite_get_texture gives when there is no texture; it skips the lookup
    // and the answer is 1.
    const CTexture* t = value == -1 ? nullptr : Texture_Get(TextureIdOf(value));
    if (!t) return Result_SetReal(result, 1);
    const float size = Width ? t->width : t->height, texel = Width ? t->texelWidth : t->texelHeight;
    Result_SetReal(result, size * texel);
}

MB_BUILTIN(F_TextureGetWidth) { TextureScale<true>(result, n, a); }
MB_BUILTIN(F_TextureGetHeight) { TextureScale<false>(result, n, a); }

MB_BUILTIN(F_TextureGetUVs) {
    double uvs[8];
    // Only page entry handles are resolved here, with no second try as a texture id. A value that
    // names no entry gives the defaults.
    PageEntry_UVs(TexturePageEntry_FromHandle(Arg_GetNumberOrPtr(n, a, 0)), uvs);
    Array_CreateReals(&result, 8, uvs);
}

MB_BUILTIN(F_TexturePreload) {
    const auto id = static_cast<int32_t>(Arg_GetNumberOrPtr(n, a, 0));
    // An id the texture table does not know is passed over without a message. Texture_Get is
    // called for its effect alone, and its answer is dropped.
    if (Texture_Prepare(id)) Texture_Get(id, false, true);
}

MB_BUILTIN(F_TextureSetPriority) {
    const auto id = static_cast<int32_t>(Arg_GetNumberOrPtr(n, a, 0));
    (void)Arg_GetInt32(n, a, 1);
    Texture_Get(id);
}

MB_BUILTIN(F_TextureGlobalScale) {
    const int32_t scale = Arg_GetInt32(n, a, 0);
    // Subtracting 1 and masking clears the lowest set bit, so only a power of two leaves nothing:
    // 8 & 7 is 0, while 6 & 5 is 4. The sign test has to come first, because 0 would pass the mask
    // test and the lowest integer would overflow in the subtraction.
    if (scale <= 0 || (scale & (scale - 1)) != 0)
        return ReportRuntimeError("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
    Texture_SetGlobalScale(scale);
}

// Script name, function and number of arguments. The functions sit in an unnamed namespace, so a
// new built-in can be reached by scripts only through a row here.
const FunctionRow kBuiltins[] = {
    {"sprite_get_texture", F_SpriteGetTexture, 2},
    {"sprite_get_uvs", F_SpriteGetUVs, 2},
    {"sprite_get_info", F_SpriteGetInfo, 1},
    {"tileset_get_texture", F_TilesetGetTexture, 1},
    {"tileset_get_uvs", F_TilesetGetUVs, 1},
    {"texture_get_width", F_TextureGetWidth, 1},
    {"texture_get_height", F_TextureGetHeight, 1},
    {"texture_get_uvs", F_TextureGetUVs, 1},
    {"texture_preload", F_TexturePreload, 1},
    {"texture_set_priority", F_TextureSetPriority, 2},
    {"texture_global_scale", F_TextureGlobalScale, 1},
};

}  // namespace

// Frees the old value first, since result may still hold a string or an object. The number is
// stored as a full 64-bit integer because a double is exact only up to 2^53 and could round a
// handle.
void Result_SetTextureValue(RValue& result, int64_t value) {
    RValue_Free(&result);
    result.v64 = value;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

void PageEntry_UVs(const TexturePageEntry* e, double out[8]) {
    // The texture is looked up only for an existing entry, so one test below covers both a missing
    // entry and a missing texture.
    const CTexture* t = e ? Texture_Get(e->texture) : nullptr;
    if (!t) return DefaultUVs(out);
    // Multiplying by the texel size turns pixels into texture coordinates. With x 256, width 64
    // and a texel width of 1/1024, left is 0.25 and right is 320/1024 = 0.3125.
    out[0] = static_cast<float>(e->x) * t->texelWidth;
    out[1] = static_cast<float>(e->y) * t->texelHeight;
    out[2] = static_cast<float>(e->x + e->width) * t->texelWidth;
    out[3] = static_cast<float>(e->y + e->height) * t->texelHeight;
    out[4] = e->xOffset;
    out[5] = e->yOffset;
    // An entry without an original size (damaged data) keeps the ratio 1.
    out[6] = e->fullWidth ? static_cast<double>(e->targetWidth) / e->fullWidth : 1.0;
    // The cast keeps the division from being done in integers: a target height of 48 out of 64
    // gives 0.75, not 0.
    out[7] = e->fullHeight ? static_cast<double>(e->targetHeight) / e->fullHeight : 1.0;
}

void Function_SpriteInfo_Register() { Function_AddRows(kBuiltins); }
