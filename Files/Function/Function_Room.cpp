// Built-ins that read and edit the room table's records: names, sizes, views, cameras, the
// instance entries a room makes when it is entered, and the description room_get_info builds.
// They change how a room is built next time, never the room being run.
#include "Files/Function/Function_Room.h"

#include <cmath>

#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_ResourceArgs.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

namespace {

using builtin_values::kRefRoom;

// Shared signature of these built-ins, with the two instance arguments unnamed because no body
// uses them. A function that does not write result leaves it as the caller set it up.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

// The room an argument names after the range check (which reports an index outside the table);
// null for an index outside or an empty slot.
CRoom* RoomArg(int32_t n, RValue* a, int32_t index) {
    return Room_Data(Arg_GetResourceIndex(n, a, index, kRefRoom, Room_Count()));
}

// A view of a room record, null for a view number outside 0..7 or a missing record.
CView* ViewOf(CRoom* room, int32_t view) {
    if (room == nullptr || view < 0 || view >= ROOM_VIEW_COUNT) return nullptr;
    return room->views[view];
}

// Reads its index apart from RoomArg, whose range check would report an index outside the table
// when the script only wants to know whether the room exists.
MB_BUILTIN(F_RoomExists) { Result_SetReal(result, Room_Exists(Arg_GetExistsIndex(n, a, 0, kRefRoom)) ? 1 : 0); }

MB_BUILTIN(F_RoomGetName) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefRoom, false);
    Result_SetString(result, Room_GetName(static_cast<int32_t>(ref)));
}

MB_BUILTIN(F_RoomSetWidth) {
    // The value is read only once the room is found, so a call on a missing room changes nothing.
    if (CRoom* r = RoomArg(n, a, 0)) r->width = Arg_GetInt32(n, a, 1);
}
MB_BUILTIN(F_RoomSetHeight) {
    if (CRoom* r = RoomArg(n, a, 0)) r->height = Arg_GetInt32(n, a, 1);
}
MB_BUILTIN(F_RoomSetPersistent) {
    if (CRoom* r = RoomArg(n, a, 0)) r->persistent = Arg_GetBool(n, a, 1) ? 1 : 0;
}
MB_BUILTIN(F_RoomSetBackgroundColour) {
    CRoom* r = RoomArg(n, a, 0);
    if (r == nullptr) return;
    r->colour = static_cast<uint32_t>(Arg_GetInt32(n, a, 1));
    r->showColour = Arg_GetBool(n, a, 2);
}
MB_BUILTIN(F_RoomSetViewEnabled) {
    if (CRoom* r = RoomArg(n, a, 0)) r->viewsEnabled = Arg_GetBool(n, a, 1) ? 1 : 0;
}

MB_BUILTIN(F_RoomSetViewport) {
    CRoom* r = RoomArg(n, a, 0);
    CView* v = ViewOf(r, Arg_GetInt32(n, a, 1));
    // Leaves before arguments 2 to 6 are read, so an unknown room or view changes nothing.
    if (v == nullptr) return;
    v->visible = Arg_GetBool(n, a, 2);
    v->xport = Arg_GetInt32(n, a, 3);
    v->yport = Arg_GetInt32(n, a, 4);
    v->wport = Arg_GetInt32(n, a, 5);
    v->hport = Arg_GetInt32(n, a, 6);
}

MB_BUILTIN(F_RoomGetViewport) {
    CRoom* r = RoomArg(n, a, 0);
    const CView* v = ViewOf(r, Arg_GetInt32(n, a, 1));
    // Zeros stand for a missing room or view, so the array has five entries in any case. The order
    // follows the arguments of F_RoomSetViewport: a visible port at 0,0 of 640 by 480 gives 1, 0,
    // 0, 640, 480.
    double values[5] = {0, 0, 0, 0, 0};
    if (v != nullptr) {
        values[0] = v->visible ? 1 : 0;
        values[1] = v->xport;
        values[2] = v->yport;
        values[3] = v->wport;
        values[4] = v->hport;
    }
    Array_CreateReals(&result, 5, values);
}

MB_BUILTIN(F_RoomGetCamera) {
    CRoom* r = RoomArg(n, a, 0);
    const CView* v = ViewOf(r, Arg_GetInt32(n, a, 1));
    // A missing room or view answers -1.
    Result_SetReal(result, v != nullptr ? v->cameraId : -1);
}

MB_BUILTIN(F_RoomSetCamera) {
    CRoom* r = RoomArg(n, a, 0);
    const int32_t view = Arg_GetInt32(n, a, 1);
    const int32_t camera = Arg_GetInt32(n, a, 2);
    if (CView* v = ViewOf(r, view)) v->cameraId = camera;
}

MB_BUILTIN(F_RoomAdd) { Result_SetReal(result, Room_Add()); }

MB_BUILTIN(F_RoomDuplicate) {
    const int32_t index = Arg_GetResourceIndex(n, a, 0, kRefRoom, Room_Count());
    // The index can still name an empty slot after the range check, so existence is tested before
    // copying; a missing room answers -1.
    Result_SetReal(result, Room_Exists(index) ? Room_Duplicate(index) : -1);
}

MB_BUILTIN(F_RoomAssign) {
    // Target comes first and source second, as in an assignment. A false answer from Room_Assign
    // is what leads to the report.
    const int32_t target = Arg_GetResourceIndex(n, a, 0, kRefRoom, Room_Count());
    const int32_t source = Arg_GetResourceIndex(n, a, 1, kRefRoom, Room_Count());
    if (!Room_Assign(target, source)) ReportRuntimeError("Error assigning a room.");
}

MB_BUILTIN(F_RoomInstanceAdd) {
    const int32_t index = Arg_GetResourceIndex(n, a, 0, kRefRoom, Room_Count());
    // Stays -1 when the room does not exist. The result is an instance reference either way, so
    // scripts get one type to test.
    int32_t id = -1;
    if (Room_Exists(index)) {
        // The arguments are read from last to first, so when several are of a wrong type the
        // object is the first one converted.
        const int32_t object = Arg_GetInt32(n, a, 3);
        const float y = Arg_GetFloat(n, a, 2);
        const float x = Arg_GetFloat(n, a, 1);
        id = Room_AddInstanceEntry(index, x, y, object);
    }
    Result_SetRef(result, REFTYPE_INSTANCE, id);
}

MB_BUILTIN(F_RoomInstanceClear) {
    if (CRoom* r = RoomArg(n, a, 0)) {
        r->instanceEntries.clear();
        // clear() keeps the capacity, so a room that held 1000 entries would go on holding their
        // memory; shrink_to_fit asks for it back.
        r->instanceEntries.shrink_to_fit();
    }
}

}  // namespace

// The number is how many arguments the function reads, counted from its highest index:
// F_RoomSetViewport reads 0 to 6 and has 7. Change both together. The two spellings of colour lead
// to one function.
void Function_RoomEdit_Register() {
    Function_Add("room_exists", F_RoomExists, 1);
    Function_Add("room_get_name", F_RoomGetName, 1);
    Function_Add("room_set_width", F_RoomSetWidth, 2);
    Function_Add("room_set_height", F_RoomSetHeight, 2);
    Function_Add("room_set_persistent", F_RoomSetPersistent, 2);
    Function_Add("room_set_background_colour", F_RoomSetBackgroundColour, 3);
    Function_Add("room_set_background_color", F_RoomSetBackgroundColour, 3);
    Function_Add("room_set_viewport", F_RoomSetViewport, 7);
    Function_Add("room_get_viewport", F_RoomGetViewport, 2);
    Function_Add("room_set_view_enabled", F_RoomSetViewEnabled, 2);
    Function_Add("room_add", F_RoomAdd, 0);
    Function_Add("room_duplicate", F_RoomDuplicate, 1);
    Function_Add("room_assign", F_RoomAssign, 2);
    Function_Add("room_instance_add", F_RoomInstanceAdd, 4);
    Function_Add("room_instance_clear", F_RoomInstanceClear, 1);
    Function_Add("room_get_camera", F_RoomGetCamera, 2);
    Function_Add("room_set_camera", F_RoomSetCamera, 3);
}
