// The text dump of an instance that debugging tools write to a console: one line per field,
// then every variable it has set.
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Base/Maths.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// Field names are padded to 23 characters before "= ".
void Real(IConsole& out, const char* name, float value) {
    out.Output("%-23s= %f\n", name, static_cast<double>(value));
}

// Taking int64_t lets narrower integer fields share one printer. The cast to long long is there
// because %lld expects exactly that type through the variadic call, and int64_t may be a plain
// long on some platforms.
void Whole(IConsole& out, const char* name, int64_t value) {
    out.Output("%-23s= %lld\n", name, static_cast<long long>(value));
}

// An unset value prints nothing, so the dump lists just what holds a value. The text buffer starts
// as null with capacity 0, is filled by RValue_AppendText through the three pointers, and belongs
// to this function, which must release it with MemoryManager::Free on the way out.
void Variable(IConsole& out, int32_t slotId, const RValue* value) {
    if (value == nullptr || (value->kind & RVALUE_KIND_MASK) == VALUE_UNSET) return;
    char* text = nullptr;
    char* end = nullptr;
    int capacity = 0;
    RValue_AppendText(&end, &text, &capacity, value);
    const char* name = Variable_GetName(slotId);
    out.Output("%s = %s\n", name != nullptr ? name : "<unknown>", text != nullptr ? text : "");
    MemoryManager::Free(text);
}

}  // namespace

// Fields are read as stored. The method is const and does not refresh the box, so an instance
// still flagged dirty shows the bounds of its last computation.
void CInstance::Dump(IConsole& out) const {
    out.Output("i_id                   = %d\n", id);
    const char* sprite = spriteIndex >= 0 ? Sprite_GetName(spriteIndex) : nullptr;
    out.Output("%-23s= %d (%s)\n", "i_spriteindex", spriteIndex, sprite != nullptr ? sprite : "<undefined>");
    Real(out, "i_imageindex", imageIndex);
    Real(out, "i_imagespeed", imageSpeed);
    Real(out, "i_imagescalex", imageXScale);
    Real(out, "i_imagescaley", imageYScale);
    Real(out, "i_imageangle", imageAngle);
    Real(out, "i_imagealpha", imageAlpha);
    Whole(out, "i_imageblend", imageBlend);
    Whole(out, "i_maskindex", maskIndex);
    Real(out, "i_depth", depth);
    const std::pair<const char*, float> motion[] = {
        {"i_x", x},           {"i_y", y},
        {"i_xstart", xstart}, {"i_ystart", ystart},
        {"i_xprevious", xprevious}, {"i_yprevious", yprevious},
        {"i_direction", direction}, {"i_speed", speed},
        {"i_friction", friction},   {"i_gravitydir", gravityDirection},
        {"i_gravity", gravity},     {"i_hspeed", hspeed},
        {"i_vspeed", vspeed},
    };
    for (const auto& [name, value] : motion) Real(out, name, value);
    // Box edges are kept as floats but printed as whole numbers, so a fractional edge does not
    // show here.
    Whole(out, "i_bbox_left", Double_TruncToInt32(bboxLeft));
    Whole(out, "i_bbox_top", Double_TruncToInt32(bboxTop));
    Whole(out, "i_bbox_right", Double_TruncToInt32(bboxRight));
    Whole(out, "i_bbox_bottom", Double_TruncToInt32(bboxBottom));
    out.Output("i_objindex             = %d\n", objectIndex);
    for (int32_t i = 0; i < INSTANCE_ALARM_COUNT; ++i) out.Output("i_timer[%d]           = %d\n", i, alarm[i]);
    // Variables live in two stores: an array indexed directly by slot id, which may be null, and a
    // keyed table. The table is walked by position, so its variables come out in table order.
    for (uint32_t s = 0; slots != nullptr && s < slotCapacity; ++s) Variable(out, static_cast<int32_t>(s), &slots[s]);
    if (properties != nullptr)
        for (int s = 0; s < properties->Capacity(); ++s)
            if (properties->IsOccupied(s)) Variable(out, properties->KeyAt(s), properties->ValueAt(s));
}
