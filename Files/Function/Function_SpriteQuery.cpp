// The built-ins that ask about a sprite and change its origin, box, speed and nine-slice.
#include "Files/Function/Function_SpriteArgs.h"

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

using builtin_values::kRefSprite;

// Looks the sprite up without raising an error of its own, leaving the reaction to a null to the
// caller. The sign is tested on the 64-bit value, before the cast could turn a negative reference
// into a valid index.
CSprite* SpriteArg_Loose(int32_t n, RValue* a, int32_t i) {
    const int64_t ref = Arg_GetRef(n, a, i, kRefSprite, false);
    return ref < 0 ? nullptr : Sprite_Data(static_cast<int32_t>(ref));
}

// The argument number is the one shown to the user and counts from 1, so callers add 1 to their
// array position.
void SpriteArg_ReportInvalid(int32_t argument, int32_t index) {
    ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_GetRunningName(),
                       argument, RefType_GetName(kRefSprite), index, Sprite_Count());
}

// Reports an invalid sprite and still returns null, so callers have to test the result even after
// the message. The index is written out on failure too, which the speed and nine-slice built-ins
// use for their log line.
CSprite* SpriteArg_Strict(int32_t n, RValue* a, int32_t i, int32_t* indexOut) {
    const auto index = static_cast<int32_t>(Arg_GetRef(n, a, i, kRefSprite, false));
    CSprite* s = Sprite_Data(index);
    if (!s) SpriteArg_ReportInvalid(i + 1, index);
    if (indexOut) *indexOut = index;
    return s;
}

// Marks the instances that show this sprite, so that their boxes are worked out again after its
// shape or origin has changed. It walks every instance in the room on each call. Without a running
// room there is nothing to mark.
void Sprite_InvalidateInstanceBBoxes(int32_t sprite) {
    if (!Run_Room) return;
    // Inactive instances are included because they would otherwise come back with a box that
    // belongs to the old sprite shape.
    for (const RoomInstanceList* list : {&Run_Room->active, &Run_Room->inactive})
        for (CInstance* i = list->first; i; i = Instance_GetRoomNext(i))
            if (i->spriteIndex == sprite) {
                i->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
                i->MarkCollisionDirty();
            }
}

namespace {

#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

void SetReal(RValue& r, double v) { Result_SetReal(r, v); }

MB_BUILTIN(F_SpriteExists) {
    // The mask strips the extra bits stored beside the kind; without it the comparisons below
    // could miss.
    const int32_t kind = a[0].kind & RVALUE_KIND_MASK;
    // A value of some other kind, such as a string, leaves this at -1 and the answer is 0, with no
    // conversion attempted.
    int64_t ref = -1;
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL)
        ref = Arg_GetInt32(n, a, 0);
    else if (kind == VALUE_REF)
        ref = Arg_GetRef(n, a, 0, kRefSprite, true);
    SetReal(result, ref >= 0 && Sprite_Exists(static_cast<int32_t>(ref)) ? 1 : 0);
}

MB_BUILTIN(F_SpriteGetName) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefSprite, false);
    // Negative references become -1 before the narrowing, since a 64-bit value such as -4294967295
    // would otherwise be cut down to 1 and name a real sprite.
    Result_SetString(result, Sprite_GetName(ref < 0 ? -1 : static_cast<int32_t>(ref)));
}

// Runs get on the sprite, or answers -1 when there is none. Only the frame count and the width are
// asked this way, so for them an invalid sprite brings no message from here.
template <typename Get>
void LooseQuery(RValue& result, int32_t n, RValue* a, Get get) {
    const CSprite* s = SpriteArg_Loose(n, a, 0);
    SetReal(result, s ? get(s) : -1.0);
}
// Answers -1 like LooseQuery, but SpriteArg_Strict has raised the runtime error first.
template <typename Get>
void StrictQuery(RValue& result, int32_t n, RValue* a, Get get) {
    const CSprite* s = SpriteArg_Strict(n, a, 0);
    SetReal(result, s ? get(s) : -1.0);
}

MB_BUILTIN(F_SpriteGetNumber) { LooseQuery(result, n, a, [](const CSprite* s) { return double(s->frameCount); }); }
MB_BUILTIN(F_SpriteGetWidth) { LooseQuery(result, n, a, [](const CSprite* s) { return double(s->width); }); }
MB_BUILTIN(F_SpriteGetHeight) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->height); }); }
MB_BUILTIN(F_SpriteGetXOffset) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->xorigin); }); }
MB_BUILTIN(F_SpriteGetYOffset) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->yorigin); }); }
MB_BUILTIN(F_SpriteGetBBoxMode) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->bboxMode); }); }
MB_BUILTIN(F_SpriteGetBBoxLeft) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->bboxLeft); }); }
MB_BUILTIN(F_SpriteGetBBoxRight) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->bboxRight); }); }
MB_BUILTIN(F_SpriteGetBBoxTop) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->bboxTop); }); }
MB_BUILTIN(F_SpriteGetBBoxBottom) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->bboxBottom); }); }
// A sprite timed by a sequence answers with the sequence's speed.
MB_BUILTIN(F_SpriteGetSpeed) {
    StrictQuery(result, n, a, [](const CSprite* s) {
        const Sequence* q = Sprite_GetSequence(s);
        return double(q ? q->playbackSpeed : s->playbackSpeed);
    });
}
// Chooses between sequence and sprite just as sprite_get_speed does, so that a speed and its type
// come from the same place.
MB_BUILTIN(F_SpriteGetSpeedType) {
    StrictQuery(result, n, a, [](const CSprite* s) {
        const Sequence* q = Sprite_GetSequence(s);
        return double(q ? q->playbackSpeedType : s->playbackSpeedType);
    });
}

MB_BUILTIN(F_SpriteSetOffset) {
    (void)result;
    CSprite* s = SpriteArg_Strict(n, a, 0);
    if (!s) return;
    s->xorigin = Arg_GetInt32(n, a, 1);
    s->yorigin = Arg_GetInt32(n, a, 2);
    // The radius is recomputed once both origin coordinates are in place, and the instances are
    // marked last, so a box rebuilt because of the mark already sees the new origin.
    s->ComputeRadius();
    Sprite_InvalidateInstanceBBoxes(s->index);
}

MB_BUILTIN(F_SpriteSetBBoxMode) {
    (void)result;
    CSprite* s = SpriteArg_Strict(n, a, 0);
    if (!s) return;
    // The mode is applied before the instances are marked, so that the boxes they rebuild follow
    // the new mode.
    s->SetBBoxMode(Arg_GetInt32(n, a, 1));
    Sprite_InvalidateInstanceBBoxes(s->index);
}

MB_BUILTIN(F_SpriteSetBBox) {
    (void)result;
    CSprite* s = SpriteArg_Strict(n, a, 0);
    // The edges are converted before the sprite is tested, so bad edge arguments go through
    // conversion even when the sprite is missing. They arrive as left, top, right, bottom.
    const float l = Arg_GetFloat(n, a, 1), t = Arg_GetFloat(n, a, 2);
    const float r = Arg_GetFloat(n, a, 3), b = Arg_GetFloat(n, a, 4);
    if (!s) return;
    s->SetBBox(l, t, r, b);
    Sprite_InvalidateInstanceBBoxes(s->index);
}

MB_BUILTIN(F_SpriteGetTpe) {
    SpriteArg_Strict(n, a, 0);
    // The count is tested first so that a[1] is not read when only one argument was passed.
    if (n < 2 || (a[1].kind & RVALUE_KIND_MASK) != VALUE_REAL)
        ReportRuntimeError("%s argument %d should be a Real!", Function_GetRunningName(), 2);
    SetReal(result, 0);
}

MB_BUILTIN(F_SpriteSetSpeed) {
    (void)result;
    int32_t index = -1;
    CSprite* s = SpriteArg_Strict(n, a, 0, &index);
    if (!s) {
        MainLogConsole.Output("Sprite id %d not found\n", index);
        return;
    }
    s->playbackSpeed = Arg_GetFloat(n, a, 1);
    s->playbackSpeedType = Arg_GetInt32(n, a, 2);
    // The speed getters read the sequence first when there is one, so without this copy they would
    // go on answering with the old speed.
    if (Sequence* q = Sprite_GetSequence(s)) {
        q->playbackSpeed = s->playbackSpeed;
        q->playbackSpeedType = s->playbackSpeedType;
    }
}

// ---- Nine-slice ----

MB_BUILTIN(F_SpriteGetNineSlice) {
    // Set before any check, so that each early return answers -1; only the last line replaces it.
    Result_SetReal(result, -1);
    // The table registers this built-in with -1 as its argument count, so the check is made here.
    if (n != 1) return ReportRuntimeError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    int32_t index = -1;
    CSprite* s = SpriteArg_Strict(n, a, 0, &index);
    if (!s) {
        MainLogConsole.Output("Sprite id %d not found\n", index);
        return;
    }
    // Asking creates a nine-slice for a sprite that has none, so this getter changes the sprite,
    // and a later sprite_get_info reports an object instead of undefined.
    if (!s->nineSlice) s->SetNineSlice(new NineSlice());
    Result_SetObject(result, s->nineSlice);
}

MB_BUILTIN(F_SpriteSetNineSlice) {
    // No later path replaces this, so a successful call answers -1 as well.
    Result_SetReal(result, -1);
    if (n != 2)
        return ReportRuntimeError("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    int32_t index = -1;
    CSprite* s = SpriteArg_Strict(n, a, 0, &index);
    if (!s) {
        MainLogConsole.Output("Sprite id %d not found\n", index);
        return;
    }
    static const char* const kInvalid =
        "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n";
    if ((a[1].kind & RVALUE_KIND_MASK) == VALUE_OBJECT && a[1].obj) {
        // The value only says that it holds some object, and static_cast makes no check of its
        // own, so the object's kind has to be compared before the cast.
        if (a[1].obj->kind != OBJECT_KIND_NINESLICE) return MainLogConsole.Output("%s", kInvalid);
        return s->SetNineSlice(static_cast<NineSlice*>(a[1].obj));
    }
    // The number -1 takes the nine-slice off the sprite; other numbers fall through to the log
    // message.
    if (Arg_GetInt32(n, a, 1) == -1) return s->SetNineSlice(nullptr);
    MainLogConsole.Output("%s", kInvalid);
}

MB_BUILTIN(F_SpriteNineSliceCreate) {
    (void)n, (void)a;
    // The new object belongs to no sprite until a script passes it to sprite_set_nineslice.
    Result_SetObject(result, new NineSlice());
}

// One row of the table below. An args value of -1 is used by the built-ins that check n
// themselves.
struct Registration {
    const char* name;
    void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*);
    int32_t args;
};

const Registration kBuiltins[] = {
    {"sprite_exists", F_SpriteExists, 1},
    {"sprite_get_name", F_SpriteGetName, 1},
    {"sprite_get_number", F_SpriteGetNumber, 1},
    {"sprite_get_width", F_SpriteGetWidth, 1},
    {"sprite_get_height", F_SpriteGetHeight, 1},
    {"sprite_get_xoffset", F_SpriteGetXOffset, 1},
    {"sprite_get_yoffset", F_SpriteGetYOffset, 1},
    {"sprite_get_bbox_mode", F_SpriteGetBBoxMode, 1},
    {"sprite_get_bbox_left", F_SpriteGetBBoxLeft, 1},
    {"sprite_get_bbox_right", F_SpriteGetBBoxRight, 1},
    {"sprite_get_bbox_top", F_SpriteGetBBoxTop, 1},
    {"sprite_get_bbox_bottom", F_SpriteGetBBoxBottom, 1},
    {"sprite_get_speed", F_SpriteGetSpeed, 1},
    {"sprite_get_speed_type", F_SpriteGetSpeedType, 1},
    {"sprite_get_tpe", F_SpriteGetTpe, 2},
    {"sprite_set_offset", F_SpriteSetOffset, 3},
    {"sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2},
    {"sprite_set_bbox", F_SpriteSetBBox, 5},
    {"sprite_set_speed", F_SpriteSetSpeed, 3},
    {"sprite_get_nineslice", F_SpriteGetNineSlice, -1},
    {"sprite_set_nineslice", F_SpriteSetNineSlice, -1},
    {"sprite_nineslice_create", F_SpriteNineSliceCreate, 0},
};

}  // namespace

namespace {
// Sprites built by asynchronous requests change under instances that already show them.
class InstanceBoxesListener final : public SpriteFramesListener {
public:
    void FramesRebuilt(int32_t sprite) override { Sprite_InvalidateInstanceBBoxes(sprite); }
};
// Has static storage because its address is handed over at registration and is used whenever
// frames are rebuilt later.
InstanceBoxesListener s_boxesListener;
}  // namespace

void Function_SpriteQuery_Register() {
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
    // From here on a sprite whose frames are rebuilt marks its instances, just as the setters
    // above do by hand.
    Sprite_SetFramesListener(&s_boxesListener);
}
