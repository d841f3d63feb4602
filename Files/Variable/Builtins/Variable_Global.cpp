/*
 * Connects the names game code reads and writes to the engine's own state.
 * Variable_Global_Register hands pairs of getter and setter to the variable registry; later
 * accesses come back through those pointers with an array index and a value slot. A getter fills
 * its slot with a fresh value, and a setter converts the value and stores it or passes it to the
 * engine module that owns the state. Returning false means the access failed. Little is kept here:
 * the data lives in the running room, the virtual machine's argument array, the input state and
 * engine globals, so a missing room or argument has to be handled on each access.
 */
#include "Files/Variable/Builtins/Variable_Global.h"

#include <algorithm>

#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Variable/Builtins/Rollback_Variables.h"
#include "Files/Variable/Builtins/Tilo_Variables.h"
#include "Files/Base/UTF8.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Room/Room_Commands.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Base/Paths.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"
#include "Files/Variable/Builtins/Variable_Wallpaper.h"
#include "Host/Process/Host_Process.h"

using namespace builtin_values;

namespace {

// The old content goes first, while kind still says what it is; writing the payload before that
// would lose whatever the slot owned. The builders in builtin_values keep the same order.
bool Int64Value(RValue* out, int64_t value) {
    RValue_Free(out);
    out->v64 = value;
    out->flags = 0;
    out->kind = VALUE_INT64;
    return true;
}

// Differs from Int64Value in the kind alone, so that game code sees a pointer and not a number.
bool PtrValue(RValue* out, int64_t bits) {
    RValue_Free(out);
    out->v64 = bits;
    out->flags = 0;
    out->kind = VALUE_PTR;
    return true;
}

// A null record reads as empty text, so game code gets a string whether or not the engine has set
// one.
bool SharedText(RValue* out, RefString* text) {
    if (text == nullptr) return Text(out, "");
    RValue_SetStringFromRef(out, text);
    return true;
}

// Takes a string value's record into the slot; any other kind is a type error of the variable.
bool StoreSharedString(RefString** slot, const RValue* value, const char* variable) {
    // The kind is masked before the comparison because the field can carry other bits. A refused
    // value leaves the slot as it was.
    if ((value->kind & RVALUE_KIND_MASK) != VALUE_STRING) {
        ReportRuntimeError("unable to set built in variable %s: incorrect type (%s) expecting a string", variable,
                           RValue_GetKindName(value));
        return false;
    }
    // The new reference is taken before the old one is released. When a variable is assigned its
    // own current text, both are the same record, and releasing first could destroy it.
    RefString* taken = RefString_AddRef(value->str);
    RefString_ReleaseIfAny(*slot);
    *slot = taken;
    return true;
}

// Directory texts handed to game code end with a separator. The host's separator is used: a
// backslash would be part of the last name on this system. An empty text stays empty, so that
// joining it with a file name still names a file in the current directory.
std::string WithTrailingSeparator(std::string text) {
    // The empty test must come first, since back() on an empty string is undefined. A text already
    // ending in either kind of slash is left alone.
    if (!text.empty() && text.back() != '/' && text.back() != '\\') text.push_back('/');
    return text;
}

// --- Arguments ---

constexpr const char* kArgumentError = "illegal access of argument, argument is not provided to script";

bool GV_ArgumentRelative(CInstance*, int32_t, RValue* out) { return Real(out, ArgumentRelative ? 1.0 : 0.0); }

// Strict access by index: with three arguments passed, 0 to 2 can be read, and anything else, a
// negative index included, is a reported error. The numbered variables in GV_ArgumentN are milder
// and read as undefined.
bool GV_Argument(CInstance*, int32_t arrayIndex, RValue* out) {
    if (g_VMArguments == nullptr || arrayIndex < 0 || arrayIndex >= g_VMArgumentCount) {
        ReportRuntimeError("%s", kArgumentError);
        return false;
    }
    RValue_Free(out);
    RValue_Copy(out, &g_VMArguments[arrayIndex]);
    return true;
}

// An index outside 0 to 15 is taken as 0 before the count is checked. With two arguments passed,
// writing index 20 changes argument 0, while writing index 5 is an error.
bool SV_Argument(CInstance*, int32_t arrayIndex, RValue* value) {
    const int32_t slot = (arrayIndex >= 0 && arrayIndex <= 15) ? arrayIndex : 0;
    if (g_VMArguments == nullptr || slot >= g_VMArgumentCount) {
        ReportRuntimeError("%s", kArgumentError);
        return false;
    }
    RValue_Assign(&g_VMArguments[slot], value);
    return true;
}

// One instance per numbered variable, with N fixed at compile time. A missing argument reads as
// undefined and still counts as success, which lets a script test for optional arguments.
template <int N>
bool GV_ArgumentN(CInstance*, int32_t arrayIndex, RValue* out) {
    if (g_VMArguments == nullptr || g_VMArgumentCount < N + 1) return Undefined(out);
    RValue* argument = &g_VMArguments[N];
    // Without an index the whole argument is handed over. With one, the argument is treated as an
    // array: argument2[1] takes element 1 of the array held in argument 2.
    if (arrayIndex == ARRAY_INDEX_NONE) {
        RValue_Free(out);
        RValue_Copy(out, argument);
        return true;
    }
    RValue_Free(out);
    return Array_GetElement(out, argument, nullptr, arrayIndex, false, false);
}

// A write to a missing argument fails without a message of its own, unlike SV_Argument.
// Variable_Assign gets the array index too, so a plain write and an element write take the same
// path.
template <int N>
bool SV_ArgumentN(CInstance*, int32_t arrayIndex, RValue* value) {
    if (g_VMArguments == nullptr || g_VMArgumentCount < N + 1) return false;
    Variable_Assign(&g_VMArguments[N], value, nullptr, arrayIndex);
    return true;
}

// The fold over the comma operator runs from left to right, so the names are added in rising
// order, as the index access of the virtual machine needs. The name is a temporary string that
// lives only until the expression ends.
template <int... N>
void AddNumberedArguments(std::integer_sequence<int, N...>) {
    (Variable_BuiltIn_Add(("argument" + std::to_string(N)).c_str(), GV_ArgumentN<N>, SV_ArgumentN<N>), ...);
}

// Counts what the caller passed, so it can be above 16 or below the highest argument a script
// names.
bool GV_ArgumentCount(CInstance*, int32_t, RValue* out) { return Real(out, g_VMArgumentCount); }

// --- Constants ---

// The loaded header marks a game built without debugging.
bool GV_DebugMode(CInstance*, int32_t, RValue* out) {
    // Only the lowest bit counts: a field of 1 or 3 reads as 0, a field of 0 or 2 as 1.
    return Real(out, (GameData_Loaded().header.debuggerDisabled & 1) != 0 ? 0.0 : 1.0);
}
// A payload of -1 has all 64 bits set, which keeps it apart from the null pointer's 0.
bool GV_PointerInvalid(CInstance*, int32_t, RValue* out) { return PtrValue(out, -1); }
bool GV_PointerNull(CInstance*, int32_t, RValue* out) { return PtrValue(out, 0); }
bool GV_Undefined(CInstance*, int32_t, RValue* out) { return Undefined(out); }
// Built from the bit pattern of a quiet NaN, so the result has the same sign and payload on every
// read. Copying the bytes with memcpy is the defined way to turn the integer into a double.
bool GV_NaN(CInstance*, int32_t, RValue* out) {
    const uint64_t bits = 0x7FF8000000000000ull;
    double nan;
    std::memcpy(&nan, &bits, sizeof nan);
    return Real(out, nan);
}
bool GV_Infinity(CInstance*, int32_t, RValue* out) { return Real(out, HUGE_VAL); }

// --- Room, score, lives and health ---

bool GV_Room(CInstance*, int32_t, RValue* out) {
    // Without a running room the result is the plain number -1, not a room reference, so callers
    // can meet either kind.
    if (Run_Room == nullptr) return Real(out, -1.0);
    return Ref(out, kRefRoom, CurrentRoomIndex);
}

bool SV_Room(CInstance*, int32_t, RValue* value) {
    // The same request as room_goto: a room that does not exist is an error, and a game that
    // is ending keeps ending.
    Command_RoomGoto(Arg_GetInt32(1, value, 0));
    return true;
}

// First means first in the room order, not the lowest index: an order of 4, 0, 2 gives room 4 here
// and room 2 from GV_RoomLast. The empty test is needed because front() and back() on an empty
// list are undefined.
bool GV_RoomFirst(CInstance*, int32_t, RValue* out) {
    RoomTables& rooms = Room_Tables();
    if (rooms.order.empty()) return Real(out, -1.0);
    return Ref(out, kRefRoom, rooms.order.front());
}

bool GV_RoomLast(CInstance*, int32_t, RValue* out) {
    RoomTables& rooms = Room_Tables();
    if (rooms.order.empty()) return Real(out, -1.0);
    return Ref(out, kRefRoom, rooms.order.back());
}

bool GV_TransitionKind(CInstance*, int32_t, RValue* out) { return Real(out, TransitionKind); }

bool SV_TransitionKind(CInstance*, int32_t, RValue* value) {
    TransitionKind = ToRounded(value);
    MainLogConsole.Output(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
    TransitionKind = 0;
    return true;
}

// GV_Zero and SV_Ignore together make a variable that still exists for game code but holds
// nothing: it reads 0, and a write succeeds without effect.
bool GV_Zero(CInstance*, int32_t, RValue* out) { return Real(out, 0.0); }
bool SV_Ignore(CInstance*, int32_t, RValue*) { return true; }

bool GV_Score(CInstance*, int32_t, RValue* out) { return Real(out, Score); }
bool SV_Score(CInstance*, int32_t, RValue* value) {
    Score = ToRounded(value);
    return true;
}

bool GV_Lives(CInstance*, int32_t, RValue* out) { return Real(out, Lives); }
// The event fires only on the step from above 0 to below 1. Going from 1 to 0 fires it; going from
// 0 to -1 does not, so a game already out of lives is not told again.
bool SV_Lives(CInstance*, int32_t, RValue* value) {
    const int32_t old = Lives;
    Lives = ToRounded(value);
    // Lives is stored before the event runs, so handlers read the new value. A handler that lowers
    // it further does not start the event again, because the old value is then no longer above 0.
    if (old > 0 && Lives < 1) Event_PerformAll(kEventType_Other, kEventOther_NoMoreLives);
    return true;
}

bool GV_Health(CInstance*, int32_t, RValue* out) { return Real(out, Health); }
// Works as SV_Lives does, but on an unrounded value: falling from 100 to 0.4 leaves the player
// with health, and only 0 or less fires the event. A NaN compares false and fires nothing.
bool SV_Health(CInstance*, int32_t, RValue* value) {
    const double old = Health;
    Health = ToReal(value);
    if (old > 0.0 && Health <= 0.0) Event_PerformAll(kEventType_Other, kEventOther_NoMoreHealth);
    return true;
}

// --- Game names and directories ---

bool GV_GameId(CInstance*, int32_t, RValue* out) { return Real(out, GameId); }
bool GV_GameDisplayName(CInstance*, int32_t, RValue* out) { return SharedText(out, GameDisplayName); }
bool GV_GameProjectName(CInstance*, int32_t, RValue* out) { return SharedText(out, GameProjectName); }
bool GV_GameSaveId(CInstance*, int32_t, RValue* out) {
    return Text(out, WithTrailingSeparator(Win32_GetSavePrePend()).c_str());
}
bool GV_WorkingDirectory(CInstance*, int32_t, RValue* out) {
    return Text(out, WithTrailingSeparator(Game_GetFileDirectory()).c_str());
}
// The text is passed on as the engine gives it, with no separator added here, and a null directory
// reads as undefined. GV_CacheDirectory follows the same rule.
bool GV_TempDirectory(CInstance*, int32_t, RValue* out) {
    const char* dir = TempDir_Get();
    return dir != nullptr ? Text(out, dir) : Undefined(out);
}
bool GV_CacheDirectory(CInstance*, int32_t, RValue* out) {
    const char* dir = CacheDir_Get();
    return dir != nullptr ? Text(out, dir) : Undefined(out);
}
bool GV_ProgramDirectory(CInstance*, int32_t, RValue* out) {
    std::string dir = Host_Process_ExecutablePath();
    // The file name is cut off together with the slash before it, and the separator is then put
    // back: /opt/game/run becomes /opt/game and then /opt/game/. A path with no slash becomes
    // empty and stays so.
    if (!dir.empty()) {
        const size_t slash = dir.find_last_of("/\\");
        dir.resize(slash == std::string::npos ? 0 : slash);
    }
    return Text(out, WithTrailingSeparator(dir).c_str());
}

// --- Instances of the current room ---

bool GV_InstanceCount(CInstance*, int32_t, RValue* out) {
    // Counted afresh by walking the active list, so the cost grows with the number of instances on
    // each read. The list is followed only when it is marked present.
    int32_t count = 0;
    if (g_ActiveInstances.present)
        for (CInstance* i = g_ActiveInstances.first; i != nullptr; i = i->nextActive) ++count;
    return Real(out, count);
}

// Gives the id at a position in the active list: with ids 100005 and 100009, index 1 gives 100009
// and index 2 gives noone. Positions shift when the list changes, so an index is not a lasting
// name for an instance.
bool GV_InstanceId(CInstance*, int32_t arrayIndex, RValue* out) {
    if (arrayIndex >= 0 && g_ActiveInstances.present) {
        int32_t position = 0;
        // The list is linked, so each lookup walks from its start. Reading all ids through this
        // variable takes time that grows with the square of their number.
        for (CInstance* i = g_ActiveInstances.first; i != nullptr; i = i->nextActive, ++position)
            if (position == arrayIndex) return Real(out, i->id);
    }
    return Real(out, TARGET_NOONE);
}

// --- Room settings ---

template <int32_t CRoom::*Field>
bool GV_RoomInt(CInstance*, int32_t, RValue* out) {
    // The field is a template argument, so one body serves width and height. Without a room the
    // answer is -1, which game code has to tell from a real size.
    return Real(out, Run_Room != nullptr ? Run_Room->*Field : -1);
}

template <int32_t CRoom::*Field>
bool SV_RoomRounded(CInstance*, int32_t, RValue* value) {
    // Halves round to the even neighbour: 640.5 is stored as 640 and 641.5 as 642. Without a room
    // the write is dropped but still counts as done.
    const int32_t v = ToRounded(value);
    if (Run_Room != nullptr) Run_Room->*Field = v;
    return true;
}

bool GV_RoomCaption(CInstance*, int32_t, RValue* out) {
    return Text(out, Run_Room != nullptr ? Run_Room->caption : "");
}

bool SV_RoomCaption(CInstance*, int32_t, RValue* value) {
    // Without a room there is nothing to hold the caption; the write is dropped and no error
    // raised.
    if (Run_Room == nullptr) return true;
    Run_Room->SetCaption(RValue_GetText(value));
    return true;
}

bool GV_RoomSpeed(CInstance*, int32_t, RValue* out) { return Real(out, FrameTimer_GetFPS()); }

bool SV_RoomSpeed(CInstance*, int32_t, RValue* value) {
    const double v = ToReal(value);
    // A NaN would stop the frame pacing as surely as zero does.
    if (!(std::nearbyint(v) > 0.0)) {
        ReportRuntimeError("Trying to set the room speed to a value <= 0.");
        return false;
    }
    // Rounding serves only the test above, and the timer gets the value as written: 29.97 is set
    // as 29.97. A speed of 0.4 rounds to 0 and is refused, while 0.6 passes.
    FrameTimer_SetTargetFPS(v);
    return true;
}

bool GV_RoomPersistent(CInstance*, int32_t, RValue* out) {
    if (Run_Room == nullptr) return Real(out, -1.0);
    return Real(out, Run_Room->persistent != 0 ? 1.0 : 0.0);
}

bool SV_RoomPersistent(CInstance*, int32_t, RValue* value) {
    // The flag follows the rounded value: 0.5 rounds to 0 and switches persistence off, 0.6 rounds
    // to 1 and switches it on, and negative numbers switch it off. The view and show flags use the
    // same rule.
    const bool on = ToAtLeastOne(value);
    if (Run_Room != nullptr) Run_Room->persistent = on ? 1 : 0;
    return true;
}

// --- Views ---

CView* ViewOf(int32_t arrayIndex) {
    // Null stands for no running room. The callers test for it, the getters answering with a
    // fallback number and the setters dropping the write.
    if (Run_Room == nullptr) return nullptr;
    // An index outside the range falls back to view 0 instead of failing, so an access with index
    // -1 reaches the first view.
    return Run_Room->views[(arrayIndex >= 0 && arrayIndex < ROOM_VIEW_COUNT) ? arrayIndex : 0];
}

bool GV_ViewEnabled(CInstance*, int32_t, RValue* out) {
    if (Run_Room == nullptr) return Real(out, -1.0);
    return Real(out, Run_Room->viewsEnabled != 0 ? 1.0 : 0.0);
}

bool SV_ViewEnabled(CInstance*, int32_t, RValue* value) {
    const bool on = ToAtLeastOne(value);
    if (Run_Room != nullptr) Run_Room->viewsEnabled = on ? 1 : 0;
    return true;
}

bool GV_ViewCurrent(CInstance*, int32_t, RValue* out) { return Real(out, ViewCurrent); }

bool GV_ViewVisible(CInstance*, int32_t arrayIndex, RValue* out) {
    const CView* v = ViewOf(arrayIndex);
    return Real(out, v == nullptr ? -1.0 : (v->visible ? 1.0 : 0.0));
}

bool SV_ViewVisible(CInstance*, int32_t arrayIndex, RValue* value) {
    const bool on = ToAtLeastOne(value);
    if (CView* v = ViewOf(arrayIndex)) v->visible = on;
    return true;
}

// Fields are stored as float and widened to double for game code, so a written 0.1 reads back as
// the nearest float and not as exactly 0.1.
template <float CView::*Field>
bool GV_ViewFloat(CInstance*, int32_t arrayIndex, RValue* out) {
    const CView* v = ViewOf(arrayIndex);
    return Real(out, v == nullptr ? -1.0 : static_cast<double>(v->*Field));
}

// Area and angle: the projection follows them.
template <float CView::*Field>
bool SV_ViewFloat(CInstance*, int32_t arrayIndex, RValue* value) {
    const float f = ToFloat(value);
    if (CView* v = ViewOf(arrayIndex)) v->*Field = f;
    // Raised even when no view took the value. Without this flag a changed area or angle would not
    // be marked for the matrices that depend on it.
    Graphics_SetMatricesChanged(true);
    return true;
}

template <int32_t CView::*Field>
bool GV_ViewInt(CInstance*, int32_t arrayIndex, RValue* out) {
    const CView* v = ViewOf(arrayIndex);
    return Real(out, v == nullptr ? -1.0 : v->*Field);
}

// Matrices says whether the field affects the projection. The port fields pass true; borders,
// speeds, followed object and camera pass false and leave the matrices alone.
template <int32_t CView::*Field, bool Matrices>
bool SV_ViewInt(CInstance*, int32_t arrayIndex, RValue* value) {
    const int32_t i = ToRounded(value);
    if (CView* v = ViewOf(arrayIndex)) v->*Field = i;
    if (Matrices) Graphics_SetMatricesChanged(true);
    return true;
}

// Handed out as a surface reference, so game code can tell it from a bare number; only the answer
// without a view is the real -1.
bool GV_ViewSurfaceId(CInstance*, int32_t arrayIndex, RValue* out) {
    const CView* v = ViewOf(arrayIndex);
    if (v == nullptr) return Real(out, -1.0);
    return Ref(out, kRefSurface, v->surfaceId);
}

bool SV_ViewSurfaceId(CInstance*, int32_t arrayIndex, RValue* value) {
    const int32_t id = static_cast<int32_t>(Arg_GetRef(1, value, 0, kRefSurface, false));
    if (CView* v = ViewOf(arrayIndex)) v->surfaceId = id;
    return true;
}

// Without a view this reads 0, where the other getters that go through ViewOf give -1.
bool GV_ViewCamera(CInstance*, int32_t arrayIndex, RValue* out) {
    const CView* v = ViewOf(arrayIndex);
    return Real(out, v == nullptr ? 0.0 : v->cameraId);
}

// --- Input ---

bool GV_MouseX(CInstance*, int32_t, RValue* out) { return Real(out, IO_GetMouseRoomX()); }
bool GV_MouseY(CInstance*, int32_t, RValue* out) { return Real(out, IO_GetMouseRoomY()); }

// Reads one integer field of IO_FrameState, chosen at compile time. The setters do not write that
// structure directly but go through the IO functions.
template <int32_t IOInputState::*Field>
bool GV_Input(CInstance*, int32_t, RValue* out) {
    return Real(out, IO_FrameState.*Field);
}

// Only the first entry of the button array is shown to game code.
bool GV_MouseButton(CInstance*, int32_t, RValue* out) { return Real(out, IO_FrameState.mouseButton[0]); }
bool SV_MouseButton(CInstance*, int32_t, RValue* value) {
    IO_SetMouseButton(ToRounded(value));
    return true;
}

bool GV_MouseLastButton(CInstance*, int32_t, RValue* out) { return Real(out, IO_FrameState.mouseLastButton[0]); }
bool SV_MouseLastButton(CInstance*, int32_t, RValue* value) {
    IO_SetMouseLastButton(ToRounded(value));
    return true;
}

bool SV_KeyboardKey(CInstance*, int32_t, RValue* value) {
    IO_SetKey(ToRounded(value));
    return true;
}

bool SV_KeyboardLastKey(CInstance*, int32_t, RValue* value) {
    IO_SetLastKey(ToRounded(value));
    return true;
}

bool GV_KeyboardLastChar(CInstance*, int32_t, RValue* out) {
    // Five bytes hold the longest UTF-8 sequence, four bytes, and the closing zero. Clearing the
    // array gives the text its end whatever the length of the sequence.
    char text[5] = {};
    const int32_t c = IO_FrameState.keyboardLastChar;
    // With no character, or a negative code, the array stays zeroed and the variable reads as
    // empty text.
    if (c > 0) UTF8_Encode(text, static_cast<uint32_t>(c));
    return Text(out, text);
}

bool SV_KeyboardLastChar(CInstance*, int32_t, RValue* value) {
    const char* text = RValue_GetText(value);
    // An empty text has no character to store, so the last character is kept and the write still
    // succeeds.
    if (text == nullptr || text[0] == '\0') return true;
    // Only the first character counts: writing "abc" stores the code 97.
    IO_SetLastChar(static_cast<int32_t>(UTF8_Decode(text)));
    return true;
}

bool GV_KeyboardString(CInstance*, int32_t, RValue* out) { return Text(out, IO_GetKeyboardString()); }

bool SV_KeyboardString(CInstance*, int32_t, RValue* value) {
    IO_SetKeyboardString(RValue_GetText(value));
    return true;
}

bool GV_CursorSprite(CInstance*, int32_t, RValue* out) { return Real(out, CursorSprite); }
bool SV_CursorSprite(CInstance*, int32_t, RValue* value) {
    CursorSprite = ToRounded(value);
    return true;
}

// --- Score display ---

template <bool* Flag>
bool GV_Show(CInstance*, int32_t, RValue* out) {
    return Real(out, *Flag ? 1.0 : 0.0);
}

template <bool* Flag>
bool SV_Show(CInstance*, int32_t, RValue* value) {
    *Flag = ToAtLeastOne(value);
    // Any write to show_score, even one that turns it off, records that the game has made its own
    // choice. The lives and health flags leave no such mark.
    if (Flag == &ShowScore) ShowScoreSetByGame = true;
    return true;
}

template <RefString** Caption>
bool GV_Caption(CInstance*, int32_t, RValue* out) {
    return SharedText(out, *Caption);
}

// The caption setters pass their variable's name along so that a type error can say which one was
// written. Numbers are refused, not converted to text.
bool SV_CaptionScore(CInstance*, int32_t, RValue* value) { return StoreSharedString(&CaptionScore, value, "caption_score"); }
bool SV_CaptionLives(CInstance*, int32_t, RValue* value) { return StoreSharedString(&CaptionLives, value, "caption_lives"); }
bool SV_CaptionHealth(CInstance*, int32_t, RValue* value) {
    return StoreSharedString(&CaptionHealth, value, "caption_health");
}

// --- Timing, dates and the running event ---

bool GV_Fps(CInstance*, int32_t, RValue* out) { return Real(out, Run_Fps); }
bool GV_FpsReal(CInstance*, int32_t, RValue* out) { return Real(out, Run_FpsReal); }
bool GV_CurrentTime(CInstance*, int32_t, RValue* out) { return Real(out, static_cast<double>(Timing_Time() / 1000)); }

// The present date split in the time zone the date functions use. TZ is honoured for local time;
// the process locale plays no part.
std::tm PresentDate() {
    const std::time_t now = std::time(nullptr);
    // Starting from zeros keeps the fields defined even if the conversion below fails.
    std::tm parts{};
    if (Date_UseLocalTimeZone) {
        // localtime_r is not required to read TZ itself, so tzset comes first; otherwise a zone
        // changed while the game runs could go unnoticed.
        tzset();
        localtime_r(&now, &parts);
    } else {
        gmtime_r(&now, &parts);
    }
    return parts;
}

// The C library counts years from 1900, so a stored 124 reads as 2024. Each date variable takes
// the clock anew: reading the hour at 10:59:59 and the minute a second later gives 10 and 0, a mix
// of two moments.
bool GV_CurrentYear(CInstance*, int32_t, RValue* out) { return Real(out, PresentDate().tm_year + 1900); }
// The library's months run from 0 to 11 and are shifted to 1 to 12.
bool GV_CurrentMonth(CInstance*, int32_t, RValue* out) { return Real(out, PresentDate().tm_mon + 1); }
bool GV_CurrentDay(CInstance*, int32_t, RValue* out) { return Real(out, PresentDate().tm_mday); }
// Left unshifted: Sunday is 0 and Saturday is 6.
bool GV_CurrentWeekday(CInstance*, int32_t, RValue* out) { return Real(out, PresentDate().tm_wday); }
bool GV_CurrentHour(CInstance*, int32_t, RValue* out) { return Real(out, PresentDate().tm_hour); }
bool GV_CurrentMinute(CInstance*, int32_t, RValue* out) { return Real(out, PresentDate().tm_min); }
// A leap second (60) is shown as 59: the variable's range ends there.
bool GV_CurrentSecond(CInstance*, int32_t, RValue* out) { return Real(out, std::min(PresentDate().tm_sec, 59)); }

bool GV_EventType(CInstance*, int32_t, RValue* out) { return Real(out, Event_CurrentType); }
bool GV_EventNumber(CInstance*, int32_t, RValue* out) { return Real(out, Event_CurrentNumber); }
// Given as a plain number, not as an object reference; the other event variables are plain numbers
// as well.
bool GV_EventObject(CInstance*, int32_t, RValue* out) { return Real(out, Event_CurrentObject); }
bool GV_EventAction(CInstance*, int32_t, RValue* out) { return Real(out, Event_CurrentAction); }

// --- Errors and engine handles ---

bool GV_ErrorOccurred(CInstance*, int32_t, RValue* out) { return Real(out, g_ErrorState.occurred ? 1.0 : 0.0); }

bool SV_ErrorOccurred(CInstance*, int32_t, RValue* value) {
    const uint32_t kind = value->kind & RVALUE_KIND_MASK;
    // The kind test must stand before the read of val, which holds a number only for these kinds.
    // A real of 0.5 sets the flag and 0.4 clears it; a value of another kind, such as an int64,
    // clears it whatever it holds.
    g_ErrorState.occurred = (kind == VALUE_REAL || kind == VALUE_BOOL) && value->val >= 0.5;
    return true;
}

bool GV_ErrorLast(CInstance*, int32_t, RValue* out) { return SharedText(out, g_ErrorState.lastText); }
// Changes the text alone. The occurred flag is separate, so clearing one does not clear the other.
bool SV_ErrorLast(CInstance*, int32_t, RValue* value) {
    return StoreSharedString(&g_ErrorState.lastText, value, "error_last");
}

bool GV_ApplicationSurface(CInstance*, int32_t, RValue* out) { return Ref(out, kRefSurface, ApplicationSurfaceId); }

// Returned as an int64 and not as a real, unlike most numbers here.
bool GV_FontTexturePageSize(CInstance*, int32_t, RValue* out) { return Int64Value(out, FontTexturePageSize); }
bool SV_FontTexturePageSize(CInstance*, int32_t, RValue* value) {
    FontTexturePageSize = Arg_GetInt32(1, value, 0);
    return true;
}

bool GV_AudioBusMain(CInstance*, int32_t, RValue* out) {
    // Until a main bus exists the variable is undefined, so game code never gets an object value
    // with a null pointer.
    if (Audio_MainBus == nullptr) return Undefined(out);
    RValue_Free(out);
    // The slot points at the engine's own bus object, so changes made through it reach that bus
    // and not a copy.
    out->obj = Audio_MainBus;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

}  // namespace

void Variable_Global_Register() {
    // The argument family first and in this order: the virtual machine reaches it by index.
    Variable_BuiltIn_Add("argument_relative", GV_ArgumentRelative, nullptr);
    Variable_BuiltIn_Add("argument", GV_Argument, SV_Argument);
    // Adds argument0 to argument15 as the third to eighteenth entries: argument5 is the eighth. A
    // new variable placed among or before these would move the ones the virtual machine finds by
    // index.
    AddNumberedArguments(std::make_integer_sequence<int, 16>{});
    Variable_BuiltIn_Add("argument_count", GV_ArgumentCount, nullptr);
    // Constants.
    Variable_BuiltIn_Add("debug_mode", GV_DebugMode, nullptr);
    // Constants are added through their own call, which takes a getter and no setter.
    Variable_BuiltIn_AddConstant("pointer_invalid", GV_PointerInvalid);
    Variable_BuiltIn_AddConstant("pointer_null", GV_PointerNull);
    Variable_BuiltIn_AddConstant("undefined", GV_Undefined);
    Variable_BuiltIn_AddConstant("NaN", GV_NaN);
    Variable_BuiltIn_AddConstant("infinity", GV_Infinity);
    // Room, score, lives and health.
    Variable_BuiltIn_Add("room", GV_Room, SV_Room);
    Variable_BuiltIn_Add("room_first", GV_RoomFirst, nullptr);
    Variable_BuiltIn_Add("room_last", GV_RoomLast, nullptr);
    Variable_BuiltIn_Add("transition_kind", GV_TransitionKind, SV_TransitionKind);
    Variable_BuiltIn_Add("transition_steps", GV_Zero, SV_Ignore);
    Variable_BuiltIn_Add("score", GV_Score, SV_Score);
    Variable_BuiltIn_Add("lives", GV_Lives, SV_Lives);
    Variable_BuiltIn_Add("health", GV_Health, SV_Health);
    // Game names and directories.
    Variable_BuiltIn_Add("game_id", GV_GameId, nullptr);
    Variable_BuiltIn_Add("game_display_name", GV_GameDisplayName, nullptr);
    Variable_BuiltIn_Add("game_project_name", GV_GameProjectName, nullptr);
    Variable_BuiltIn_Add("game_save_id", GV_GameSaveId, nullptr);
    Variable_BuiltIn_Add("working_directory", GV_WorkingDirectory, nullptr);
    Variable_BuiltIn_Add("temp_directory", GV_TempDirectory, nullptr);
    Variable_BuiltIn_Add("cache_directory", GV_CacheDirectory, nullptr);
    Variable_BuiltIn_Add("program_directory", GV_ProgramDirectory, nullptr);
    // Instances of the current room.
    Variable_BuiltIn_Add("instance_count", GV_InstanceCount, nullptr);
    Variable_BuiltIn_Add("instance_id", GV_InstanceId, nullptr);
    // Room settings.
    Variable_BuiltIn_Add("room_width", GV_RoomInt<&CRoom::width>, SV_RoomRounded<&CRoom::width>);
    Variable_BuiltIn_Add("room_height", GV_RoomInt<&CRoom::height>, SV_RoomRounded<&CRoom::height>);
    Variable_BuiltIn_Add("room_caption", GV_RoomCaption, SV_RoomCaption);
    Variable_BuiltIn_Add("room_speed", GV_RoomSpeed, SV_RoomSpeed);
    Variable_BuiltIn_Add("room_persistent", GV_RoomPersistent, SV_RoomPersistent);
    // Views.
    Variable_BuiltIn_Add("view_enabled", GV_ViewEnabled, SV_ViewEnabled);
    Variable_BuiltIn_Add("view_current", GV_ViewCurrent, nullptr);
    Variable_BuiltIn_Add("view_visible", GV_ViewVisible, SV_ViewVisible);
    Variable_BuiltIn_Add("view_xview", GV_ViewFloat<&CView::xview>, SV_ViewFloat<&CView::xview>);
    Variable_BuiltIn_Add("view_yview", GV_ViewFloat<&CView::yview>, SV_ViewFloat<&CView::yview>);
    Variable_BuiltIn_Add("view_wview", GV_ViewFloat<&CView::wview>, SV_ViewFloat<&CView::wview>);
    Variable_BuiltIn_Add("view_hview", GV_ViewFloat<&CView::hview>, SV_ViewFloat<&CView::hview>);
    // The port rectangle is drawn from the integer template with the matrix flag on, unlike the
    // borders and speeds further down.
    Variable_BuiltIn_Add("view_xport", GV_ViewInt<&CView::xport>, SV_ViewInt<&CView::xport, true>);
    Variable_BuiltIn_Add("view_yport", GV_ViewInt<&CView::yport>, SV_ViewInt<&CView::yport, true>);
    Variable_BuiltIn_Add("view_wport", GV_ViewInt<&CView::wport>, SV_ViewInt<&CView::wport, true>);
    Variable_BuiltIn_Add("view_hport", GV_ViewInt<&CView::hport>, SV_ViewInt<&CView::hport, true>);
    Variable_BuiltIn_Add("view_angle", GV_ViewFloat<&CView::angle>, SV_ViewFloat<&CView::angle>);
    Variable_BuiltIn_Add("view_hborder", GV_ViewInt<&CView::hborder>, SV_ViewInt<&CView::hborder, false>);
    Variable_BuiltIn_Add("view_vborder", GV_ViewInt<&CView::vborder>, SV_ViewInt<&CView::vborder, false>);
    Variable_BuiltIn_Add("view_hspeed", GV_ViewInt<&CView::hspeed>, SV_ViewInt<&CView::hspeed, false>);
    Variable_BuiltIn_Add("view_vspeed", GV_ViewInt<&CView::vspeed>, SV_ViewInt<&CView::vspeed, false>);
    Variable_BuiltIn_Add("view_object", GV_ViewInt<&CView::object>, SV_ViewInt<&CView::object, false>);
    Variable_BuiltIn_Add("view_surface_id", GV_ViewSurfaceId, SV_ViewSurfaceId);
    // Reading needs its own getter for the different fallback, while writing is an ordinary
    // integer store.
    Variable_BuiltIn_Add("view_camera", GV_ViewCamera, SV_ViewInt<&CView::cameraId, false>);
    // Input.
    Variable_BuiltIn_Add("mouse_x", GV_MouseX, nullptr);
    Variable_BuiltIn_Add("mouse_y", GV_MouseY, nullptr);
    Variable_BuiltIn_Add("mouse_button", GV_MouseButton, SV_MouseButton);
    Variable_BuiltIn_Add("mouse_lastbutton", GV_MouseLastButton, SV_MouseLastButton);
    Variable_BuiltIn_Add("keyboard_key", GV_Input<&IOInputState::keyboardKey>, SV_KeyboardKey);
    Variable_BuiltIn_Add("keyboard_lastkey", GV_Input<&IOInputState::keyboardLastKey>, SV_KeyboardLastKey);
    Variable_BuiltIn_Add("keyboard_lastchar", GV_KeyboardLastChar, SV_KeyboardLastChar);
    Variable_BuiltIn_Add("keyboard_string", GV_KeyboardString, SV_KeyboardString);
    Variable_BuiltIn_Add("cursor_sprite", GV_CursorSprite, SV_CursorSprite);
    // Score display in the window caption.
    Variable_BuiltIn_Add("show_score", GV_Show<&ShowScore>, SV_Show<&ShowScore>);
    Variable_BuiltIn_Add("show_lives", GV_Show<&ShowLives>, SV_Show<&ShowLives>);
    Variable_BuiltIn_Add("show_health", GV_Show<&ShowHealth>, SV_Show<&ShowHealth>);
    Variable_BuiltIn_Add("caption_score", GV_Caption<&CaptionScore>, SV_CaptionScore);
    Variable_BuiltIn_Add("caption_lives", GV_Caption<&CaptionLives>, SV_CaptionLives);
    Variable_BuiltIn_Add("caption_health", GV_Caption<&CaptionHealth>, SV_CaptionHealth);
    // Timing, dates and the running event.
    Variable_BuiltIn_Add("fps", GV_Fps, nullptr);
    Variable_BuiltIn_Add("fps_real", GV_FpsReal, nullptr);
    Variable_BuiltIn_Add("current_time", GV_CurrentTime, nullptr);
    Variable_BuiltIn_Add("current_year", GV_CurrentYear, nullptr);
    Variable_BuiltIn_Add("current_month", GV_CurrentMonth, nullptr);
    Variable_BuiltIn_Add("current_day", GV_CurrentDay, nullptr);
    Variable_BuiltIn_Add("current_weekday", GV_CurrentWeekday, nullptr);
    Variable_BuiltIn_Add("current_hour", GV_CurrentHour, nullptr);
    Variable_BuiltIn_Add("current_minute", GV_CurrentMinute, nullptr);
    Variable_BuiltIn_Add("current_second", GV_CurrentSecond, nullptr);
    Variable_BuiltIn_Add("event_type", GV_EventType, nullptr);
    Variable_BuiltIn_Add("event_number", GV_EventNumber, nullptr);
    Variable_BuiltIn_Add("event_object", GV_EventObject, nullptr);
    Variable_BuiltIn_Add("event_action", GV_EventAction, nullptr);
    // Errors and engine handles.
    Variable_BuiltIn_Add("error_occurred", GV_ErrorOccurred, SV_ErrorOccurred);
    Variable_BuiltIn_Add("error_last", GV_ErrorLast, SV_ErrorLast);
    Variable_BuiltIn_Add("application_surface", GV_ApplicationSurface, nullptr);
    Variable_BuiltIn_Add("font_texture_page_size", GV_FontTexturePageSize, SV_FontTexturePageSize);
    Variable_BuiltIn_Add("audio_bus_main", GV_AudioBusMain, nullptr);
    // The OS and device family, then rollback's, then the live wallpaper's.
    Tilo_Variables_Register();
    Rollback_Variables_Register();
    Wallpaper_RegisterVariables();
}
