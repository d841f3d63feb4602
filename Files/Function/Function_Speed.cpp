// Alarms of the calling instance and the game's speed.
#include "Files/Function/Function_Speed.h"

#include <cstring>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Object/Instance.h"
#include "Files/Support/Base/Support_Time.h"

namespace {

// The instance whose alarms a call reaches; a struct's method has none.
CInstance* AlarmOwner(CInstance* self) {
    // A method can run with a plain struct as self, so the kind is read through the common
    // CManagedObject layout before anything treats the pointer as an instance. A null self comes
    // back as null.
    auto* object = reinterpret_cast<CManagedObject*>(self);
    return object != nullptr && object->kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

FUNCTION_BUILTIN(F_AlarmSet) {
    const int32_t index = Arg_GetInt32(argc, args, 0);
    const int32_t value = Arg_GetInt32(argc, args, 1);
    CInstance* owner = AlarmOwner(self);
    // The cast folds both range ends into one test: index -1 becomes 4294967295 and fails just as
    // one past the end does. A set that reaches no alarm is dropped without a report.
    if (owner == nullptr || static_cast<uint32_t>(index) >= INSTANCE_ALARM_COUNT) return;
    owner->alarm[index] = value;
}

FUNCTION_BUILTIN(F_AlarmGet) {
    const int32_t index = Arg_GetInt32(argc, args, 0);
    CInstance* owner = AlarmOwner(self);
    // The owner is tested first, because the read below dereferences it. With no owner or an index
    // out of range the script gets -1.
    const bool inside = owner != nullptr && static_cast<uint32_t>(index) < INSTANCE_ALARM_COUNT;
    Result_SetReal(result, inside ? owner->alarm[index] : -1);
}

FUNCTION_BUILTIN(F_GameSetSpeed) {
    const double speed = Arg_GetReal(argc, args, 0);
    const int32_t type = Arg_GetInt32(argc, args, 1);
    if (speed < 0) {
        ReportRuntimeError("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is handled ahead of the types so that type 1 never divides by it. Type 1 takes
    // microseconds per frame: 20000 gives 1000000 / 20000 = 50 frames per second. Another type
    // returns with the timer untouched.
    double target;
    if (speed == 0)
        target = 0;
    else if (type == 0)
        target = speed;
    else if (type == 1)
        target = 1000000.0 / speed;
    else
        return;
    FrameTimer_SetTargetFPS(target);
    FrameTimer_Reset();
}

FUNCTION_BUILTIN(F_GameGetSpeed) {
    const int32_t type = Arg_GetInt32(argc, args, 0);
    // Written as a negation so that a NaN target also answers 0.
    if (!(FrameTimer_GetTargetFPS() > 0)) {
        Result_SetReal(result, 0);
        return;
    }
    const double fps = FrameTimer_GetFPS();
    Result_SetReal(result, type == 0 ? fps : 1000000.0 / fps);
}

}  // namespace

void Function_Alarm_Register() {
    Function_Add("alarm_set", F_AlarmSet, 2);
    Function_Add("alarm_get", F_AlarmGet, 1);
}

void Function_Speed_Register() {
    Function_Add("game_set_speed", F_GameSetSpeed, 2);
    Function_Add("game_get_speed", F_GameGetSpeed, 2);
}
