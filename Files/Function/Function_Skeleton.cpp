// The skeleton built-ins: animations on tracks, skins, attachments and slot colours, bone maps,
// bounds and hit tests of the calling instance's skeleton; name lists of a skeleton sprite; and
// the direct drawing of skeletons.
#include <cmath>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_SpriteArgs.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Support/Values/Support_Data_Structures.h"

namespace {

// The struct game code holds for a skin made by skeleton_skin_create.
class CSkeletonSkin final : public CManagedObject {
public:
    // Registers the struct under the kind that F_SkeletonSkinSet tests before it casts. The holder
    // pointer is the way back from the plain skin data to this struct, and the two hooks below
    // depend on it, so it must be set before the data is given to a skeleton.
    CSkeletonSkin() : CManagedObject(0, VALUE_UNSET) {
        ManagedObject_Register(this, OBJECT_KIND_SKELETON_SKIN);
        data.holder = this;
        // While a skeleton shows the skin the container keeps the struct alive.
        data.onFirstUse = [](CSkeletonSkinData* d) { ObjectContainer_Add(static_cast<CSkeletonSkin*>(d->holder)); };
        // Undoes the container entry made on first use, so the two hooks have to stay a matched
        // pair.
        data.onLastRelease = [](CSkeletonSkinData* d) {
            ObjectContainer_Release(static_cast<CSkeletonSkin*>(d->holder));
        };
    }
    // The base class cleans up first because the object is gone after delete this; nothing may
    // touch a member after that.
    void Free(bool keepMap) override {
        CManagedObject::Free(keepMap);
        delete this;
    }
    void FreeDeferred(bool keepMap, DecRefList* list) override {
        CManagedObject::FreeDeferred(keepMap, list);
        delete this;
    }
    // Held by value, so its address lives exactly as long as the struct. Skeletons are given a
    // pointer to it, which is why the struct must be kept alive while one shows the skin.
    CSkeletonSkinData data;
};

#define MB_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance*, int32_t n, RValue* a)

void Real(RValue& r, double v) { RValue_SetReal(&r, v); }
// Returns an owned copy, so the c_str() of a local stays valid through the calls that use it.
std::string Str(int32_t n, RValue* a, int32_t i) { return Arg_GetString(n, a, i); }
// The index is compared with n first, so an optional argument that was not passed counts as no
// string and a is not read past its end.
bool IsString(int32_t n, RValue* a, int32_t i) { return i < n && (a[i].kind & RVALUE_KIND_MASK) == VALUE_STRING; }

// The calling instance's skeleton after the instance-context check; the result is first set to
// the no-skeleton answer. Null when there is none (or no instance).
CSkeletonInstance* Skeleton(RValue& result, CInstance* self, double none) {
    // A failed check returns before the result is written, while a missing skeleton leaves none in
    // it. Callers see null in both cases and simply return.
    if (!Function_CheckInstanceContext(self)) return nullptr;
    Real(result, none);
    return self->GetSkeleton();
}

// Works like Skeleton but takes the skeleton from SyncSkeleton. The built-ins that read the track
// position or work on bones go through it, whereas those that only change settings use the plain
// one.
CSkeletonInstance* Synced(RValue& result, CInstance* self, double none) {
    if (!Function_CheckInstanceContext(self)) return nullptr;
    Real(result, none);
    return self->SyncSkeleton();
}

void RealArray(RValue& result, const std::vector<double>& values) {
    Array_CreateReals(&result, static_cast<int32_t>(values.size()), values.data());
}

// ---- Animation ----

void RestartUnmixed(CInstance* self, CSkeletonInstance* k, int32_t track) {
    // Reached when SetAnimation returned false. The instance's own frame counter and its carried
    // fraction are both cleared, since a leftover fraction would shift the restarted animation.
    self->imageIndex = 0;
    self->frameCarry = 0;
    if (track != 0) return;
    // The track entry is rewound only if there is one and the whole-frame rate is above zero. The
    // time of the last event goes back together with the track time, so events early in the
    // animation are not taken as already passed.
    if (skel::TrackEntry* t = k->Track(0); t != nullptr && Skeleton_WholeFps() > 0) {
        t->trackTime = 0;
        t->eventLast = 0;
        k->reset = true;
    }
}

MB_BUILTIN(F_SkeletonAnimationSet) {
    CSkeletonInstance* k = Skeleton(result, self, 0);
    if (k == nullptr) return;
    const std::string name = Str(n, a, 0);
    // Looping is optional and defaults to true when only the name is given.
    const bool loop = n > 1 ? Arg_GetBool(n, a, 1) : true;
    // The result is 1 whichever way SetAnimation answers; its false only leads to the restart. A
    // result of 0 therefore means there was no skeleton.
    if (!k->SetAnimation(name.c_str(), 0, loop, self)) RestartUnmixed(self, k, 0);
    Real(result, 1);
}

MB_BUILTIN(F_SkeletonAnimationSetExt) {
    CSkeletonInstance* k = Skeleton(result, self, -1);
    if (k == nullptr) return;
    const std::string name = Str(n, a, 0);
    const int32_t track = Arg_GetInt32(n, a, 1);
    const bool loop = n > 2 ? Arg_GetBool(n, a, 2) : true;
    // Only track 0 is tied to the instance's image index, so a false answer for another track
    // changes nothing here. Track 0 is rewound through SetTrackFrame, not through the entry's
    // fields as in RestartUnmixed.
    if (!k->SetAnimation(name.c_str(), track, loop, self) && track == 0) {
        self->imageIndex = 0;
        self->frameCarry = 0;
        k->SetTrackFrame(0, 0);
    }
    Real(result, 1);
}

MB_BUILTIN(F_SkeletonAnimationGet) {
    (void)n, (void)a;
    if (!Function_CheckInstanceContext(self)) return;
    CSkeletonInstance* k = self->GetSkeleton();
    // Without a skeleton the answer is an empty string, so scripts get a string in either case.
    Result_SetString(result, k ? k->GetTrackAnimationName(0).c_str() : "");
}

MB_BUILTIN(F_SkeletonAnimationGetExt) {
    if (!Function_CheckInstanceContext(self)) return;
    const int32_t track = Arg_GetInt32(n, a, 0);
    CSkeletonInstance* k = self->GetSkeleton();
    Result_SetString(result, k ? k->GetTrackAnimationName(track).c_str() : "");
}

MB_BUILTIN(F_SkeletonAnimationClear) {
    CSkeletonInstance* k = Skeleton(result, self, 0);
    if (k == nullptr) return;
    const int32_t track = Arg_GetInt32(n, a, 0);
    // Both trailing arguments are optional: without them the track is cleared with no reset and a
    // duration of 0. The result stays 0 on every path.
    const bool reset = n > 1 ? Arg_GetBool(n, a, 1) : false;
    const float duration = n > 2 ? Arg_GetFloat(n, a, 2) : 0.0f;
    k->ClearTrack(track, reset, duration);
}

MB_BUILTIN(F_SkeletonAnimationMix) {
    CSkeletonInstance* k = Skeleton(result, self, -1);
    if (k == nullptr) return;
    // Both names are copied into locals before the mix time is read. The result is -1 only when
    // there is no skeleton; otherwise it is 1.
    const std::string from = Str(n, a, 0), to = Str(n, a, 1);
    k->SetMix(from.c_str(), to.c_str(), Arg_GetFloat(n, a, 2));
    Real(result, 1);
}

MB_BUILTIN(F_SkeletonAnimationGetDuration) {
    CSkeletonInstance* k = Skeleton(result, self, 0);
    if (k != nullptr) Real(result, k->GetAnimationDuration(Str(n, a, 0).c_str()));
}

MB_BUILTIN(F_SkeletonAnimationGetFrames) {
    CSkeletonInstance* k = Skeleton(result, self, 0);
    if (k != nullptr) Real(result, k->GetAnimationFrames(Str(n, a, 0).c_str()));
}

MB_BUILTIN(F_SkeletonAnimationGetFrame) {
    // The track frame is read from the synced skeleton; -1 means there was none.
    CSkeletonInstance* k = Synced(result, self, -1);
    if (k != nullptr) Real(result, k->GetTrackFrame(Arg_GetInt32(n, a, 0)));
}

MB_BUILTIN(F_SkeletonAnimationSetFrame) {
    CSkeletonInstance* k = Skeleton(result, self, 0);
    if (k == nullptr) return;
    const float frame = Arg_GetFloat(n, a, 1);
    k->SetTrackFrame(Arg_GetInt32(n, a, 0), frame);
}

// Gives the duration in seconds, or 0 for a track without an entry or animation. The position
// built-ins turn that 0 into zero frames and return early.
double TrackDuration(CSkeletonInstance* k, int32_t track) {
    const skel::TrackEntry* t = k->Track(track);
    return t && t->animation ? t->animation->duration : 0.0;
}

MB_BUILTIN(F_SkeletonAnimationGetPosition) {
    CSkeletonInstance* k = Synced(result, self, -1);
    if (k == nullptr) return;
    const int32_t track = Arg_GetInt32(n, a, 0);
    if (k->Track(track) == nullptr) return;
    // The length is cut to whole frames: 1.26 seconds at 30 frames per second is 37.8, so 37. The
    // current frame is cut the same way, and frame 18.6 gives 18 / 37, about 0.49.
    const double frames = std::trunc(TrackDuration(k, track) * FrameTimer_GetFPS());
    // Prevents a division by zero for an empty track or one shorter than a frame; the result stays
    // -1.
    if (frames == 0) return;
    const double p = std::trunc(k->GetTrackFrame(track)) / frames;
    // The track frame may lie outside the truncated length, so the ratio is held between 0 and 1.
    Real(result, p < 0 ? 0 : p > 1 ? 1 : p);
}

MB_BUILTIN(F_SkeletonAnimationSetPosition) {
    CSkeletonInstance* k = Skeleton(result, self, 0);
    if (k == nullptr) return;
    const int32_t track = Arg_GetInt32(n, a, 0);
    double position = Arg_GetReal(n, a, 1);
    // An infinity minus its own truncation would be NaN and would spread into the frame number, so
    // such input is dropped here.
    if (!std::isfinite(position)) return;
    // Only the fraction counts, and negative values wrap from the end: 2.25 becomes 0.25, and
    // -0.25 becomes 0.75. A position of exactly 1 wraps to 0, the start and not the end.
    position -= std::trunc(position);
    if (position < 0) position += 1;
    const double frames = std::trunc(TrackDuration(k, track) * FrameTimer_GetFPS());
    if (frames == 0) return;
    // With 40 frames, position 0.75 gives frame 30. The upper limit of 39 matters for a tiny
    // negative position: adding 1 can round to exactly 1.0, which would otherwise give frame 40,
    // one past the last.
    const double f = std::min(std::max(std::trunc(frames * position), 0.0), frames - 1);
    k->SetTrackFrame(track, static_cast<float>(f));
}

MB_BUILTIN(F_SkeletonAnimationIsLooping) {
    if (!Function_CheckInstanceContext(self)) return;
    CSkeletonInstance* k = self->GetSkeleton();
    Result_SetBool(result, k != nullptr && k->IsTrackLooping(Arg_GetInt32(n, a, 0)));
}

MB_BUILTIN(F_SkeletonAnimationIsFinished) {
    if (!Function_CheckInstanceContext(self)) return;
    // Whether a track has finished depends on its current time, so this uses the synced skeleton
    // while the looping query above takes the plain one.
    CSkeletonInstance* k = self->SyncSkeleton();
    Result_SetBool(result, k != nullptr && k->IsTrackFinished(Arg_GetInt32(n, a, 0)));
}

MB_BUILTIN(F_SkeletonAnimationGetEventFrames) {
    if (!Function_CheckInstanceContext(self)) return;
    // The script passes the animation first and the event second; GetEventFrames takes them the
    // other way round.
    const std::string anim = Str(n, a, 0), event = Str(n, a, 1);
    CSkeletonInstance* k = self->GetSkeleton();
    std::vector<double> frames;
    if (k != nullptr)
        for (float f : k->GetEventFrames(event.c_str(), anim.c_str())) frames.push_back(f);
    // The script never receives an empty array: no skeleton and no matching event both give a
    // single -1.
    if (frames.empty()) frames.push_back(-1);
    RealArray(result, frames);
}

// ---- Attachments, skins and colours ----

bool IsMinusOne(const RValue& v) {
    // Each number kind keeps its value in a different field, so the kind has to be tested before
    // the matching field is read.
    const uint32_t kind = v.kind & RVALUE_KIND_MASK;
    return (kind == VALUE_REAL && v.val == -1.0) || (kind == VALUE_INT32 && v.v32 == -1) ||
           (kind == VALUE_INT64 && v.v64 == -1);
}

MB_BUILTIN(F_SkeletonAttachmentSet) {
    CSkeletonInstance* k = Skeleton(result, self, -1);
    if (k == nullptr) return;
    const std::string slot = Str(n, a, 0);
    // The second argument chooses one of three cases: a string names an attachment, a numeric -1
    // empties the slot, and anything else must be a sprite. The -1 test has to come before the
    // sprite lookup, or it would be treated as a sprite argument.
    if (IsString(n, a, 1)) {
        k->SetAttachment(slot.c_str(), Str(n, a, 1).c_str(), false);
    } else if (n > 1 && IsMinusOne(a[1])) {
        k->SetAttachment(slot.c_str(), nullptr, false);
    } else {
        const CSprite* s = SpriteArg_Strict(n, a, 1);
        if (s == nullptr) return;
        const char* name = s->name ? s->name : "";
        // The sprite is added under its own name the first time and reused afterwards, so repeated
        // calls do not pile up attachments. It enters as subimage 0 at its origin, with scale 1,
        // no rotation, white and full alpha.
        if (!k->HasAttachment(slot.c_str(), name, false))
            k->AddSpriteAttachment(name, *s, 0, float(s->xorigin), float(s->yorigin), 1, 1, 0, 0xFFFFFF, 1, false);
        k->SetAttachment(slot.c_str(), name, false);
    }
    Real(result, 1);
}

MB_BUILTIN(F_SkeletonAttachmentGet) {
    if (!Function_CheckInstanceContext(self)) return;
    CSkeletonInstance* k = self->GetSkeleton();
    Result_SetString(result, k ? k->GetSlotAttachmentName(Str(n, a, 0).c_str()).c_str() : "");
}

// Shared body of the create and replace built-ins. Arguments 0 to 7 are common to all four; tinted
// adds the colour at 8 and the alpha at 9, which fits the counts of 8 and 10 in the table, and
// replace is passed through to AddSpriteAttachment.
void CreateAttachment(RValue& result, CInstance* self, int32_t n, RValue* a, bool tinted, bool replace) {
    CSkeletonInstance* k = Skeleton(result, self, -1);
    if (k == nullptr) return;
    const std::string name = Str(n, a, 0);
    const CSprite* s = SpriteArg_Strict(n, a, 1);
    const int32_t subimg = Arg_GetInt32(n, a, 2);
    // A missing sprite or negative subimage ends the call with the result still -1 and nothing
    // added.
    if (s == nullptr || subimg < 0) return;
    if (s->type != SPRITE_BITMAP) {
        MainLogConsole.Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                              s->name ? s->name : "");
        return;
    }
    const float alpha = tinted ? Arg_GetFloat(n, a, 9) : 1.0f;
    // The mask keeps the low 24 bits, so -1 becomes 0xFFFFFF; opacity travels separately in alpha.
    // The untinted forms use white, which leaves the sprite's own colours unchanged.
    const uint32_t colour = tinted ? static_cast<uint32_t>(Arg_GetInt32(n, a, 8)) & 0xFFFFFFu : 0xFFFFFFu;
    const float rot = Arg_GetFloat(n, a, 7), ys = Arg_GetFloat(n, a, 6), xs = Arg_GetFloat(n, a, 5);
    const float y = Arg_GetFloat(n, a, 4), x = Arg_GetFloat(n, a, 3);
    k->AddSpriteAttachment(name.c_str(), *s, subimg, x, y, xs, ys, rot, colour, alpha, replace);
    Real(result, 1);
}

MB_BUILTIN(F_SkeletonAttachmentCreate) { CreateAttachment(result, self, n, a, false, false); }
MB_BUILTIN(F_SkeletonAttachmentCreateColour) { CreateAttachment(result, self, n, a, true, false); }
MB_BUILTIN(F_SkeletonAttachmentReplace) { CreateAttachment(result, self, n, a, false, true); }
MB_BUILTIN(F_SkeletonAttachmentReplaceColour) { CreateAttachment(result, self, n, a, true, true); }

MB_BUILTIN(F_SkeletonAttachmentDestroy) {
    if (!Function_CheckInstanceContext(self)) return;
    // The result is undefined whether or not the attachment was found; a name that is not there is
    // only logged.
    RValue_SetUndefined(&result);
    CSkeletonInstance* k = self->GetSkeleton();
    if (k == nullptr) return;
    const std::string name = Str(n, a, 0);
    if (!k->DestroyAttachment(name.c_str()))
        MainLogConsole.Output("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n",
                              name.c_str());
}

MB_BUILTIN(F_SkeletonAttachmentExists) {
    if (!Function_CheckInstanceContext(self)) return;
    CSkeletonInstance* k = self->GetSkeleton();
    if (k == nullptr) return;
    Result_SetBool(result, k->CustomAttachmentExists(Str(n, a, 0).c_str()));
}

MB_BUILTIN(F_SkeletonSkinSet) {
    CSkeletonInstance* k = Skeleton(result, self, -1);
    if (k == nullptr || n < 1) return;
    // Accepts a skin struct or a skin name. The object's kind must be checked before the cast,
    // because game code can pass any struct here and only this kind is a CSkeletonSkin.
    if ((a[0].kind & RVALUE_KIND_MASK) == VALUE_OBJECT && a[0].obj != nullptr &&
        a[0].obj->kind == OBJECT_KIND_SKELETON_SKIN) {
        k->SetCombinedSkin(&static_cast<CSkeletonSkin*>(a[0].obj)->data);
        return;
    }
    k->SetSkin(Str(n, a, 0).c_str());
    Real(result, 1);
}

MB_BUILTIN(F_SkeletonSkinGet) {
    (void)n, (void)a;
    if (!Function_CheckInstanceContext(self)) return;
    CSkeletonInstance* k = self->GetSkeleton();
    Result_SetString(result, k ? k->GetSkinName().c_str() : "");
}

MB_BUILTIN(F_SkeletonSkinCreate) {
    if (!Function_CheckInstanceContext(self)) return;
    const std::string name = Str(n, a, 0);
    // The array is checked before its items are read; n is tested first because a[1] exists only
    // when a second argument was passed.
    if (n < 2 || (a[1].kind & RVALUE_KIND_MASK) != VALUE_ARRAY || a[1].arr == nullptr) {
        ReportRuntimeError("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array",
                           n > 1 ? RValue_GetKindName(&a[1]) : "undefined");
        return;
    }
    std::vector<std::string> skins;
    const RefArray* arr = a[1].arr;
    for (int32_t i = 0; i < arr->length; ++i) {
        const RValue& item = arr->items[i];
        // An element that is no string is reported with its position and left out, and the loop
        // goes on with the rest.
        if ((item.kind & RVALUE_KIND_MASK) != VALUE_STRING) {
            ReportRuntimeError("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String",
                               i, RValue_GetKindName(&item));
            continue;
        }
        skins.emplace_back(RValue_GetText(&item));
    }
    CSkeletonInstance* k = self->GetSkeleton();
    // Tested before the struct is allocated, so a call without a skeleton leaves no unused object
    // behind.
    if (k == nullptr) return;
    auto* skin = new CSkeletonSkin();
    CSkeletonSkinData* made = SkeletonSkin_Create(*k, name.c_str(), skins);
    // Only the skin is moved out of the temporary. The struct's own data must stay in place
    // because it already carries the holder and the hooks set by the constructor; the emptied
    // temporary is then deleted.
    skin->data.skin = std::move(made->skin);
    delete made;
    Result_SetObject(result, skin);
}

MB_BUILTIN(F_SkeletonSlotColourSet) {
    CSkeletonInstance* k = Skeleton(result, self, -1);
    if (k == nullptr) return;
    const std::string slot = Str(n, a, 0);
    const uint32_t colour = static_cast<uint32_t>(Arg_GetInt32(n, a, 1));
    const float alpha = Arg_GetFloat(n, a, 2);
    // Colour and alpha are set by separate calls under the same slot name, and each can be read
    // back by its own getter.
    k->SetSlotColour(slot.c_str(), colour);
    k->SetSlotAlpha(slot.c_str(), alpha);
    Real(result, 1);
}

MB_BUILTIN(F_SkeletonSlotColourGet) {
    CSkeletonInstance* k = Skeleton(result, self, -1);
    if (k != nullptr) Real(result, k->GetSlotColour(Str(n, a, 0).c_str()));
}

MB_BUILTIN(F_SkeletonSlotAlphaGet) {
    CSkeletonInstance* k = Skeleton(result, self, -1);
    if (k != nullptr) Real(result, k->GetSlotAlpha(Str(n, a, 0).c_str()));
}

// ---- Bones, bounds and hit tests ----

MB_BUILTIN(F_SkeletonBoneDataGet) {
    CSkeletonInstance* k = Synced(result, self, -1);
    // Three answers are possible: -1 without a skeleton, 0 when GetBoneData reports failure and 1
    // when it succeeds. The other bone built-ins answer the same way.
    if (k != nullptr) Real(result, k->GetBoneData(Str(n, a, 0).c_str(), Arg_GetInt32(n, a, 1)) ? 1 : 0);
}

MB_BUILTIN(F_SkeletonBoneDataSet) {
    CSkeletonInstance* k = Synced(result, self, -1);
    if (k != nullptr) Real(result, k->SetBoneData(Str(n, a, 0).c_str(), Arg_GetInt32(n, a, 1)) ? 1 : 0);
}

MB_BUILTIN(F_SkeletonBoneStateGet) {
    CSkeletonInstance* k = Synced(result, self, -1);
    // The state calls also take the instance's image angle, which the data calls do not, so the
    // instance's rotation can enter into the result.
    if (k != nullptr) Real(result, k->GetBoneState(self->imageAngle, Str(n, a, 0).c_str(), Arg_GetInt32(n, a, 1)) ? 1 : 0);
}

MB_BUILTIN(F_SkeletonBoneStateSet) {
    CSkeletonInstance* k = Synced(result, self, -1);
    if (k != nullptr) Real(result, k->SetBoneState(self->imageAngle, Str(n, a, 0).c_str(), Arg_GetInt32(n, a, 1)) ? 1 : 0);
}

MB_BUILTIN(F_SkeletonGetMinMax) {
    (void)n, (void)a;
    if (!Function_CheckInstanceContext(self)) return;
    CSkeletonInstance* k = self->GetSkeleton();
    float box[4] = {0, 0, 0, 0};
    // The box is zeroed again because a failed GetBoundsBox may already have written part of it.
    // The script receives four numbers either way.
    if (k == nullptr || !k->GetBoundsBox(box)) box[0] = box[1] = box[2] = box[3] = 0;
    RealArray(result, {box[0], box[1], box[2], box[3]});
}

MB_BUILTIN(F_SkeletonGetNumBounds) {
    (void)n, (void)a;
    CSkeletonInstance* k = Skeleton(result, self, 0);
    if (k != nullptr) Real(result, k->GetBoundsCount());
}

MB_BUILTIN(F_SkeletonGetBounds) {
    if (!Function_CheckInstanceContext(self)) return;
    const int32_t index = Arg_GetInt32(n, a, 0);
    CSkeletonInstance* k = self->GetSkeleton();
    std::string name;
    std::vector<float> points;
    // Clearing both covers a bad index and a missing skeleton alike: the script then gets a count
    // of 0 and an empty name instead of partial data.
    if (k == nullptr || !k->GetBoundsPolygon(index, &name, &points)) points.clear(), name.clear();
    // The layout is the point count, the name, then the coordinates in pairs. A triangle has 6
    // floats, so the count is 3 and the array holds 8 items. The 0 only reserves the place of the
    // name.
    std::vector<double> values{double(points.size() / 2), 0};
    for (float p : points) values.push_back(p);
    RealArray(result, values);
    // The array is built from numbers alone, so the name can replace item 1 only after the array
    // exists. Item 1 is there even without points, because values starts with two entries.
    RValue_SetString(&result.arr->items[1], name.c_str());
}

MB_BUILTIN(F_SkeletonFindSlot) {
    if (!Function_CheckInstanceContext(self)) return;
    RValue_SetUndefined(&result);
    CSkeletonInstance* k = self->GetSkeleton();
    const float px = Arg_GetFloat(n, a, 0), py = Arg_GetFloat(n, a, 1);
    const int32_t list = Arg_GetInt32(n, a, 2);
    if (k == nullptr) return;
    // The list is checked here so that a bad index is reported before any search starts.
    if (g_DsListPool.Get(list) == nullptr) {
        ReportRuntimeError("Data structure with index does not exist.");
        return;
    }
    CSprite* s = Sprite_Data(self->spriteIndex);
    if (s == nullptr || s->type != SPRITE_SKELETON || s->skeleton == nullptr) return;
    // Track 0 supplies the animation length, turned into frames with the game's frame rate or the
    // sprite's own playback speed, depending on the speed type.
    const skel::TrackEntry* t = k->Track(0);
    double length = 0;
    if (t != nullptr && t->animation != nullptr)
        length = t->animation->duration * (s->playbackSpeedType == 1 ? FrameTimer_GetFPS() : s->playbackSpeed);
    double frame = self->GetImageIndex();
    // Wraps the image index into the animation: 2 seconds at 60 frames per second are 120 frames,
    // so index 130 becomes 10. A length of 0 is left out because fmod by zero gives NaN.
    if (length > 0) frame = std::fmod(frame, length);
    s->skeleton->FindSlotsAt(self, float(frame), self->x, self->y, self->imageXScale, self->imageYScale,
                             self->imageAngle, px, py, list);
}

MB_BUILTIN(F_SkeletonCollisionDrawSet) {
    CSkeletonInstance* k = Skeleton(result, self, -1);
    if (k == nullptr) return;
    k->drawCollision = Arg_GetBool(n, a, 0);
    Real(result, 1);
}

MB_BUILTIN(F_SkeletonSlotDataInstance) {
    // A null self is answered with -1 here, before Skeleton would run its instance-context check.
    if (self == nullptr) {
        Real(result, -1);
        return;
    }
    CSkeletonInstance* k = Skeleton(result, self, -1);
    if (k == nullptr) return;
    // ListSlotStates returns false when the list does not exist; the error is raised here and the
    // result stays -1.
    if (!k->ListSlotStates(Arg_GetInt32(n, a, 0))) {
        ReportRuntimeError("Data structure with index does not exist.");
        return;
    }
    Real(result, 1);
}

// ---- Lists of a skeleton sprite ----

CSkeletonSprite* SkeletonSpriteArg(int32_t n, RValue* a, const char* notSkeleton) {
    // Starting at -1 separates the two null cases below: an index of 0 or more with no sprite
    // returns silently, while anything else that is no valid skeleton sprite raises the caller's
    // message.
    int32_t index = -1;
    CSprite* s = SpriteArg_Strict(n, a, 0, &index);
    if (s == nullptr && index >= 0) return nullptr;  // reported as an invalid reference
    if (s == nullptr || s->type != SPRITE_SKELETON || s->skeleton == nullptr || !s->skeleton->IsValid()) {
        ReportRuntimeError("%s", notSkeleton);
        return nullptr;
    }
    return s->skeleton;
}

template <bool (CSkeletonSprite::*List)(int32_t) const>
void ListBuiltin(RValue& result, int32_t n, RValue* a, const char* notSkeleton, double done) {
    // The member function given as template argument fills the list named by argument 1. Every
    // failure leaves -1; done is written only after the list was filled.
    Real(result, -1);
    CSkeletonSprite* k = SkeletonSpriteArg(n, a, notSkeleton);
    if (k == nullptr) return;
    if (!(k->*List)(Arg_GetInt32(n, a, 1))) {
        ReportRuntimeError("Data structure with index does not exist.");
        return;
    }
    Real(result, done);
}

MB_BUILTIN(F_SkeletonAnimationList) {
    (void)self;
    ListBuiltin<&CSkeletonSprite::ListAnimations>(result, n, a, "skeleton_animation_list: Sprite is not a Skeleton", -1);
}
MB_BUILTIN(F_SkeletonSkinList) {
    (void)self;
    ListBuiltin<&CSkeletonSprite::ListSkins>(result, n, a, "skeleton_skin_list: Sprite is not a Skeleton", -1);
}
MB_BUILTIN(F_SkeletonBoneList) {
    (void)self;
    ListBuiltin<&CSkeletonSprite::ListBones>(result, n, a, "skeleton_bone_list: Sprite is not a Skeleton", -1);
}
MB_BUILTIN(F_SkeletonSlotList) {
    (void)self;
    ListBuiltin<&CSkeletonSprite::ListSlots>(result, n, a, "skeleton_slot_list: Sprite is not a Skeleton", -1);
}
// Answers 1 on success, unlike the four name lists above, which pass -1 as done and so return -1
// either way.
MB_BUILTIN(F_SkeletonSlotData) {
    (void)self;
    ListBuiltin<&CSkeletonSprite::ListSlotData>(result, n, a, "skeleton_slot_map: Sprite is not a Skeleton", 1);
}

// ---- Drawing ----

// The sprite of a draw built-in; null (nothing drawn, nothing said) for a sprite that is no
// skeleton sprite.
CSprite* DrawnSkeleton(int32_t n, RValue* a) {
    int32_t index = -1;
    CSprite* s = SpriteArg_Strict(n, a, 0, &index);
    // IsValid is asked last because it needs the skeleton pointer that the tests before it have
    // established.
    if (s == nullptr || s->type != SPRITE_SKELETON || s->skeleton == nullptr || !s->skeleton->IsValid()) return nullptr;
    return s;
}

// Arguments 3 to 10 of the three draw built-ins that take 11 arguments; the sprite or instance and
// the two names before them are read separately.
struct DrawArgs {
    float frame, x, y, xs, ys, rot;
    uint32_t colour;
    float alpha;
};

DrawArgs FetchDrawArgs(int32_t n, RValue* a) {
    DrawArgs d;
    d.alpha = Arg_GetFloat(n, a, 10);
    // Only the low 24 bits are colour; the alpha comes from its own argument.
    d.colour = static_cast<uint32_t>(Arg_GetInt32(n, a, 9)) & 0xFFFFFFu;
    d.rot = Arg_GetFloat(n, a, 8), d.ys = Arg_GetFloat(n, a, 7), d.xs = Arg_GetFloat(n, a, 6);
    d.y = Arg_GetFloat(n, a, 5), d.x = Arg_GetFloat(n, a, 4), d.frame = Arg_GetFloat(n, a, 3);
    return d;
}

MB_BUILTIN(F_DrawSkeleton) {
    Real(result, -1);
    CSprite* s = DrawnSkeleton(n, a);
    if (s == nullptr) return;
    // The caller is passed as owner only if it is a real instance that currently has the drawn
    // sprite. The kind is tested because self may be another sort of object; in all other cases
    // the drawing gets no owner.
    CInstance* owner = self && self->kind == OBJECT_KIND_INSTANCE && self->spriteIndex == s->index ? self : nullptr;
    const DrawArgs d = FetchDrawArgs(n, a);
    const std::string skin = IsString(n, a, 2) ? Str(n, a, 2) : "", anim = IsString(n, a, 1) ? Str(n, a, 1) : "";
    // A name that is not a string is passed as null, which keeps it distinct from an empty string.
    // The locals above own the text, so the pointers hold for the whole call.
    s->skeleton->DrawAnimation(IsString(n, a, 1) ? anim.c_str() : nullptr, IsString(n, a, 2) ? skin.c_str() : nullptr,
                               d.frame, d.x, d.y, d.xs, d.ys, d.rot, d.colour, d.alpha, owner, s);
}

MB_BUILTIN(F_DrawSkeletonTime) {
    (void)self;
    Real(result, -1);
    CSprite* s = DrawnSkeleton(n, a);
    if (s == nullptr) return;
    const DrawArgs d = FetchDrawArgs(n, a);
    const std::string skin = IsString(n, a, 2) ? Str(n, a, 2) : "", anim = IsString(n, a, 1) ? Str(n, a, 1) : "";
    // Reads the same arguments as F_DrawSkeleton, but argument 3 goes to DrawAtTime, and neither
    // an owner nor the sprite is passed.
    s->skeleton->DrawAtTime(IsString(n, a, 1) ? anim.c_str() : nullptr, IsString(n, a, 2) ? skin.c_str() : nullptr,
                            d.frame, d.x, d.y, d.xs, d.ys, d.rot, d.colour, d.alpha);
}

MB_BUILTIN(F_DrawSkeletonInstance) {
    (void)self;
    Real(result, -1);
    const int32_t id = Arg_GetInt32(n, a, 0);
    CInstance* target = Instance_Find(id);
    if (target == nullptr) {
        MainLogConsole.Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* k = target->GetSkeleton();
    if (k == nullptr) {
        MainLogConsole.Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    CSprite* s = Sprite_Data(target->spriteIndex);
    // Having a skeleton is not enough: the target's current sprite must be a skeleton sprite too,
    // because the drawing is done by that sprite with the target's skeleton as the source.
    if (s == nullptr || s->type != SPRITE_SKELETON || s->skeleton == nullptr) return;
    const DrawArgs d = FetchDrawArgs(n, a);
    // Here both names are always passed as strings, not as null as in the two functions above.
    const std::string skin = Str(n, a, 2), anim = Str(n, a, 1);
    s->skeleton->DrawInstanceCopy(*k, anim.c_str(), skin.c_str(), d.frame, d.x, d.y, d.xs, d.ys, d.rot, d.colour,
                                  d.alpha);
}

MB_BUILTIN(F_DrawSkeletonCollision) {
    (void)self;
    Real(result, -1);
    CSprite* s = DrawnSkeleton(n, a);
    if (s == nullptr) return;
    (void)Arg_GetInt32(n, a, 8);  // the colour is read and not used: outlines take the draw colour
    const float rot = Arg_GetFloat(n, a, 7), ys = Arg_GetFloat(n, a, 6), xs = Arg_GetFloat(n, a, 5);
    // There is no skin argument, so everything after the animation sits one place earlier than in
    // the other draws: the frame is argument 2 and the rotation argument 7.
    const float y = Arg_GetFloat(n, a, 4), x = Arg_GetFloat(n, a, 3), frame = Arg_GetFloat(n, a, 2);
    const std::string anim = IsString(n, a, 1) ? Str(n, a, 1) : "";
    s->skeleton->DrawCollision(IsString(n, a, 1) ? anim.c_str() : nullptr, frame, x, y, xs, ys, rot, s);
}

MB_BUILTIN(F_DrawEnableSkeletonBlendmodes) {
    (void)self;
    Real(result, -1);
    // This is one switch for all skeleton drawing, not a setting of an instance or sprite, so it
    // stays in force until it is set again.
    Skeleton_SetBlendModes(Arg_GetBool(n, a, 0));
}

MB_BUILTIN(F_DrawGetEnableSkeletonBlendmodes) {
    (void)self, (void)n, (void)a;
    Real(result, Skeleton_GetBlendModes() ? 1 : 0);
}

// One row of the table below. The function type must match the signature that MB_BUILTIN produces,
// or the rows no longer compile.
struct Registration {
    const char* name;
    void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*);
    int32_t args;
};

// Names with both spellings of colour point to the same function, so a change to one row's
// argument count has to be made in its twin as well. A function missing here cannot be reached
// from game code, since the namespace hides it from other files.
const Registration kBuiltins[] = {
    {"skeleton_animation_set", F_SkeletonAnimationSet, 1},
    {"skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2},
    {"skeleton_animation_get", F_SkeletonAnimationGet, 0},
    {"skeleton_animation_get_ext", F_SkeletonAnimationGetExt, 1},
    {"skeleton_animation_clear", F_SkeletonAnimationClear, 1},
    {"skeleton_animation_mix", F_SkeletonAnimationMix, 3},
    {"skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1},
    {"skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1},
    {"skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1},
    {"skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2},
    {"skeleton_animation_get_position", F_SkeletonAnimationGetPosition, 1},
    {"skeleton_animation_set_position", F_SkeletonAnimationSetPosition, 2},
    {"skeleton_animation_is_looping", F_SkeletonAnimationIsLooping, 1},
    {"skeleton_animation_is_finished", F_SkeletonAnimationIsFinished, 1},
    {"skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2},
    {"skeleton_attachment_set", F_SkeletonAttachmentSet, 2},
    {"skeleton_attachment_get", F_SkeletonAttachmentGet, 2},
    {"skeleton_attachment_create", F_SkeletonAttachmentCreate, 8},
    {"skeleton_attachment_create_colour", F_SkeletonAttachmentCreateColour, 10},
    {"skeleton_attachment_create_color", F_SkeletonAttachmentCreateColour, 10},
    {"skeleton_attachment_replace", F_SkeletonAttachmentReplace, 8},
    {"skeleton_attachment_replace_colour", F_SkeletonAttachmentReplaceColour, 10},
    {"skeleton_attachment_replace_color", F_SkeletonAttachmentReplaceColour, 10},
    {"skeleton_attachment_destroy", F_SkeletonAttachmentDestroy, 1},
    {"skeleton_attachment_exists", F_SkeletonAttachmentExists, 1},
    {"skeleton_skin_set", F_SkeletonSkinSet, 2},
    {"skeleton_skin_get", F_SkeletonSkinGet, 2},
    {"skeleton_skin_create", F_SkeletonSkinCreate, 2},
    {"skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_color_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_color_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1},
    {"skeleton_bone_data_get", F_SkeletonBoneDataGet, 2},
    {"skeleton_bone_data_set", F_SkeletonBoneDataSet, 2},
    {"skeleton_bone_state_get", F_SkeletonBoneStateGet, 2},
    {"skeleton_bone_state_set", F_SkeletonBoneStateSet, 2},
    {"skeleton_get_minmax", F_SkeletonGetMinMax, 0},
    {"skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0},
    {"skeleton_get_bounds", F_SkeletonGetBounds, 1},
    {"skeleton_find_slot", F_SkeletonFindSlot, 3},
    {"skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1},
    {"skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1},
    {"skeleton_animation_list", F_SkeletonAnimationList, 2},
    {"skeleton_skin_list", F_SkeletonSkinList, 2},
    {"skeleton_bone_list", F_SkeletonBoneList, 2},
    {"skeleton_slot_list", F_SkeletonSlotList, 2},
    {"skeleton_slot_data", F_SkeletonSlotData, 2},
    {"draw_skeleton", F_DrawSkeleton, 11},
    {"draw_skeleton_time", F_DrawSkeletonTime, 11},
    {"draw_skeleton_instance", F_DrawSkeletonInstance, 11},
    {"draw_skeleton_collision", F_DrawSkeletonCollision, 9},
    {"draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0},
};

}  // namespace

// Adds every row of the table. The names are string literals, so the pointers handed over stay
// valid for the whole run.
void Function_Skeleton_Register() {
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
