// Built-ins on whole layers: finding, creating, destroying, their fields, the target room and the
// forced drawing depth, and the elements a layer holds.
#include "Files/Function/Function_Layer.h"

#include <cstdio>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Function/Function_Common.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

// These four add further groups of layer built-ins; InitLayerFunctions calls them after
// registering the table of this file.
void Function_LayerTilemap_Register();
void Function_LayerElements_Register();
void Function_LayerSequence_Register();
void Function_LegacyTile_Register();

using builtin_values::kRefLayer;

// Finds the layer an argument names, or null. A string is taken as a name even if it looks like a
// number: "12" searches for a layer called 12, while the number 12 searches for the id. The caller
// decides whether a missing layer is silent, logged or an error.
CLayer* Layer_FromArgument(CRoom* room, int32_t argc, RValue* args, int32_t index) {
    if (index < argc && args[index].kind == VALUE_STRING) {
        const char* text = Arg_GetString(argc, args, index);
        return room != nullptr && text != nullptr ? Room_FindLayerByName(room, text) : nullptr;
    }
    // The argument is converted even when there is no room, so an argument of the wrong type is
    // treated the same with or without one.
    const int64_t id = Arg_GetRef(argc, args, index, kRefLayer, false);
    return room != nullptr ? Room_FindLayer(room, static_cast<int32_t>(id)) : nullptr;
}

namespace {

// Tests the argument count and reports the message if it differs. Callers return at once on false,
// which leaves the default result they set beforehand. The message is passed as data to "%s", so a
// percent sign in it would not be read as a format.
bool CountIs(int32_t argc, int32_t want, const char* message) {
    if (argc == want) return true;
    ReportRuntimeError("%s", message);
    return false;
}

// Writes a notice and lets the game run on, unlike ReportRuntimeError. It returns void so that a
// built-in can log and leave in one return statement.
void Log(const char* text) { MainLogConsole.Output("%s", text); }

// Appends a number or reference (nothing counted) to a new array.
void PushPlain(RefArray* a, const RValue& v) {
    // The new item goes at the old length: 0 for an empty array. The items pointer is read after
    // RefArray_Grow, since growing may move the storage; if growing fails, the value is dropped.
    const int32_t n = a->length;
    if (RefArray_Grow(a, n)) a->items[n] = v;
}

FUNCTION_BUILTIN(F_LayerGetId) {
    // The invalid reference is set before anything can fail, so each early return yields layer -1.
    Result_SetRef(result, kRefLayer, -1);
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    if (!CountIs(argc, 1, "layer_get_id() - takes a single argument")) return;
    const char* name = Arg_GetString(argc, args, 0);
    if (name == nullptr) return;
    if (CLayer* l = Room_FindLayerByName(room, name)) Result_SetRef(result, kRefLayer, l->id);
}

// Gives an array on every path: the references of the matching layers, or a single real -1 when
// there are none. Game code can therefore read element 0 without testing the type first.
FUNCTION_BUILTIN(F_LayerGetIdAtDepth) {
    auto minusOne = [&] {
        RefArray* a = Result_NewArray(result);
        RValue v;
        v.kind = VALUE_REAL;
        v.flags = 0;
        v.val = -1;
        PushPlain(a, v);
    };
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr || argc != 1) {
        // The array is made before the error is reported, so the result is already complete at
        // that point.
        minusOne();
        if (room != nullptr) ReportRuntimeError("layer_get_id_at_depth() - takes a single argument");
        return;
    }
    // The depth is cut to a whole number and compared exactly, so a layer at depth 100.5 is not
    // found by 100 or 100.5. Large values round in the float: 16777217 becomes 16777216.
    // layer_create and layer_depth convert the same way, so a depth set there is found again here.
    const float depth = static_cast<float>(Arg_GetInt32(argc, args, 0));
    std::vector<int32_t> ids;
    for (const CLayer* l : room->layers)
        if (l->depth == depth && !l->automatic) ids.push_back(l->id);
    // Collecting the ids first shows whether there are any before the kind of array is chosen.
    if (ids.empty()) {
        minusOne();
        return;
    }
    RefArray* a = Result_NewArray(result);
    for (int32_t id : ids) {
        RValue v;
        v.kind = VALUE_REF;
        v.flags = 0;
        v.v64 = RValue_MakeRefPayload(kRefLayer, id);
        PushPlain(a, v);
    }
}

FUNCTION_BUILTIN(F_LayerExists) {
    Result_SetReal(result, 0);
    if (!CountIs(argc, 1, "layer_exists() - wrong number of arguments")) return;
    // Needs no room test of its own: without a room the lookup gives null and the answer stays 0.
    if (Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0) != nullptr) Result_SetReal(result, 1);
}

FUNCTION_BUILTIN(F_LayerGetName) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    CRoom* room = Layer_GetTargetRoom();
    // A missing room returns silently with -1; a layer not found in an existing room is logged as
    // well.
    if (room == nullptr) return;
    CLayer* l = Layer_FromArgument(room, argc, args, 0);
    if (l == nullptr) return Log("layer_get_name() - can't find specified layer\n");
    Result_SetString(result, l->name.c_str());
}

FUNCTION_BUILTIN(F_LayerGetDepth) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_get_depth() - wrong number of arguments")) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    if (l == nullptr) return Log("layer_get_depth() - layer not found in current room\n");
    Result_SetReal(result, l->depth);
}

// Returns plain numbers, whereas layer_get_id_at_depth returns references. Automatic layers are
// left out; a room that holds nothing else gives an empty array, while having no room gives -1.
FUNCTION_BUILTIN(F_LayerGetAll) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    RefArray* a = Result_NewArray(result);
    for (const CLayer* l : room->layers) {
        if (l->automatic) continue;
        RValue v;
        v.kind = VALUE_REAL;
        v.flags = 0;
        v.val = l->id;
        PushPlain(a, v);
    }
}

// Lists the ids of all elements in the order of the layer's chain, whatever their kind. An
// automatic layer named by the caller is accepted here.
FUNCTION_BUILTIN(F_LayerGetAllElements) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    CLayer* l = Layer_FromArgument(room, argc, args, 0);
    if (l == nullptr) return Log("layer_get_all_elements() - can't find specified layer\n");
    RefArray* a = Result_NewArray(result);
    for (const CLayerElement* e = l->first; e != nullptr; e = e->next) {
        RValue v;
        v.kind = VALUE_REAL;
        v.flags = 0;
        v.val = e->id;
        PushPlain(a, v);
    }
}

FUNCTION_BUILTIN(F_LayerCreate) {
    Result_SetRef(result, kRefLayer, -1);
    if (argc < 1) {
        ReportRuntimeError("layer_create() - must have at least 1 argument");
        return;
    }
    const int32_t depth = Arg_GetInt32(argc, args, 0);
    // A null name marks that none was given; the name is then built below from the id, which
    // exists only after the layer has been created.
    const char* name = argc >= 2 ? Arg_GetString(argc, args, 1) : nullptr;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) {
        // Without a room the layer would belong to none; it takes its id and is gone.
        Result_SetRef(result, kRefLayer, Layer_NewLayerId());
        return;
    }
    CLayer* l = Layer_Create(room, static_cast<float>(depth), name, false);
    // The result still holds the invalid reference, so a failed creation returns layer -1.
    if (l == nullptr) {
        ReportRuntimeError("layer_create() - can't create layer");
        return;
    }
    if (name == nullptr) {
        // Sixteen bytes are exactly enough: "_layer_" takes 7, a 32-bit id at most 8 hex digits,
        // and the terminator 1. An id of 31 gives "_layer_1f". A longer prefix needs a larger
        // buffer.
        char text[16];
        std::snprintf(text, sizeof text, "%s_%x", "_layer", static_cast<unsigned>(l->id));
        l->name = text;
    }
    Result_SetRef(result, kRefLayer, l->id);
}

// The result is -1 whether or not a layer was destroyed, so game code cannot read success from it.
FUNCTION_BUILTIN(F_LayerDestroy) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_destroy() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = Layer_FromArgument(room, argc, args, 0);
    if (l == nullptr) return Log("layer_destroy() - layer not found in current room\n");
    // The room is not null here: without one the lookup would have given no layer.
    Layer_Destroy(room, l);
}

// Every instance on the layer goes with its Destroy and Clean Up events; the layer stays, even an
// automatic one left empty. The events may change the list, so its instance elements are taken
// by id first, and one that has gone or moved meanwhile is passed over.
FUNCTION_BUILTIN(F_LayerDestroyInstances) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_destroy_instances() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    CLayer* l = Layer_FromArgument(room, argc, args, 0);
    if (l == nullptr) return Log("layer_destroy_instances() - can't find specified layer\n");
    // The id is kept instead of the pointer because a Destroy event may remove the layer itself;
    // after the gathering loop l is not touched again.
    const int32_t layerId = l->id;
    std::vector<int32_t> elements;
    for (const CLayerElement* e = l->first; e != nullptr; e = e->next)
        if (e->kind == kLayerElement_Instance) elements.push_back(e->id);
    for (int32_t id : elements) {
        CLayer* on = nullptr;
        // The element is looked up afresh each time. If an event moved instance element 40 to
        // another layer, on names that layer, the ids differ and the instance survives.
        if (Layer_FindElement(room, id, &on) == nullptr || on == nullptr || on->id != layerId) continue;
        Layer_RemoveElementById(room, id, false, true);
    }
}

// The float fields: setters take (layer, value), getters (layer); both silent when not found.
template <float CLayer::*Field>
void SetField(RValue& result, int32_t argc, RValue* args, const char* message) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, message)) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    // Read before the layer is tested, so the value is converted even if the layer does not exist.
    const float v = Arg_GetFloat(argc, args, 1);
    if (l != nullptr) l->*Field = v;
}
// The field is a member pointer fixed at compile time, so each getter reads its own float. A
// missing layer and a field that holds 0 both give 0; layer_exists tells them apart.
template <float CLayer::*Field>
void GetField(RValue& result, int32_t argc, RValue* args, const char* message) {
    Result_SetReal(result, 0);
    if (!CountIs(argc, 1, message)) return;
    if (CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0)) Result_SetReal(result, l->*Field);
}

// Each wrapper binds a field to the error text that names its built-in; the two have to be changed
// together when one is copied.
FUNCTION_BUILTIN(F_LayerX) { SetField<&CLayer::x>(result, argc, args, "layer_x() - wrong number of arguments"); }
FUNCTION_BUILTIN(F_LayerY) { SetField<&CLayer::y>(result, argc, args, "layer_y() - wrong number of arguments"); }
FUNCTION_BUILTIN(F_LayerHspeed) {
    SetField<&CLayer::hspeed>(result, argc, args, "layer_hspeed() - wrong number of arguments");
}
FUNCTION_BUILTIN(F_LayerVspeed) {
    SetField<&CLayer::vspeed>(result, argc, args, "layer_vspeed() - wrong number of arguments");
}
FUNCTION_BUILTIN(F_LayerGetX) { GetField<&CLayer::x>(result, argc, args, "layer_get_x() - wrong number of arguments"); }
FUNCTION_BUILTIN(F_LayerGetY) { GetField<&CLayer::y>(result, argc, args, "layer_get_y() - wrong number of arguments"); }
FUNCTION_BUILTIN(F_LayerGetHspeed) {
    GetField<&CLayer::hspeed>(result, argc, args, "layer_get_hspeed() - wrong number of arguments");
}
FUNCTION_BUILTIN(F_LayerGetVspeed) {
    GetField<&CLayer::vspeed>(result, argc, args, "layer_get_vspeed() - wrong number of arguments");
}

FUNCTION_BUILTIN(F_LayerSetVisible) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_set_visible() - wrong number of arguments")) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    // Both arguments are converted before a missing layer is logged, as in SetField.
    const bool visible = Arg_GetBool(argc, args, 1);
    if (l == nullptr) return Log("layer_set_visible() - could not find specified layer in current room\n");
    l->visible = visible;
}

FUNCTION_BUILTIN(F_LayerGetVisible) {
    Result_SetReal(result, 0);
    if (!CountIs(argc, 1, "layer_get_visible() - wrong number of arguments")) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    // The answer stays 0, the same as for a hidden layer; the log line is the difference.
    if (l == nullptr) return Log("layer_get_visible() - could not find specified layer in current room\n");
    Result_SetReal(result, l->visible ? 1 : 0);
}

// Moves a layer to another depth and carries the instances on it along. The new depth is cut to a
// whole number, so 99.7 sets 99.
FUNCTION_BUILTIN(F_LayerDepth) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_depth() - wrong number of parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    CLayer* l = Layer_FromArgument(room, argc, args, 0);
    if (l == nullptr) return Log("layer_depth() - can't find specified layer\n");
    const float depth = static_cast<float>(Arg_GetInt32(argc, args, 1));
    // An unchanged depth ends the call, so no instance is handed to DepthChange_Add for nothing.
    if (depth == l->depth) return;
    // Goes through Layer_SetDepth with the room instead of a plain store, unlike the position and
    // speed fields.
    Layer_SetDepth(room, l, depth);
    for (CInstance* i : l->instances) {
        // The depth is stored before the instance is handed over, so DepthChange_Add sees the new
        // value.
        i->depth = depth;
        DepthChange_Add(i);
    }
}

// Stores the number as given and stays silent when the layer is not found; the result is -1 in
// both cases.
FUNCTION_BUILTIN(F_LayerShader) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_shader() - wrong number of arguments")) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    const int32_t shader = Arg_GetInt32(argc, args, 1);
    if (l != nullptr) l->shader = shader;
}

FUNCTION_BUILTIN(F_LayerGetShader) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_get_shader() - wrong number of arguments")) return;
    // A missing layer leaves -1 without a log line.
    if (CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0)) Result_SetReal(result, l->shader);
}

// The target is a global that stays set across calls until it is changed or reset, so later layer
// built-ins of any script are affected by it. Resetting writes -1.
FUNCTION_BUILTIN(F_LayerSetTargetRoom) { Layer_TargetRoom = Arg_GetInt32(argc, args, 0); }
FUNCTION_BUILTIN(F_LayerGetTargetRoom) { Result_SetReal(result, Layer_TargetRoom); }
FUNCTION_BUILTIN(F_LayerResetTargetRoom) { Layer_TargetRoom = -1; }

// Takes the switch and the depth together. The depth is passed on even when forcing is turned off:
// (false, 50) leaves the switch off and still hands over 50. The depth is read as a whole number
// before it becomes a float.
FUNCTION_BUILTIN(F_LayerForceDrawDepth) {
    if (!CountIs(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
    Layer_DepthForced = Arg_GetBool(argc, args, 0);
    Layer_SetForcedDepth(static_cast<float>(Arg_GetInt32(argc, args, 1)));
}
FUNCTION_BUILTIN(F_LayerIsDrawDepthForced) { Result_SetReal(result, Layer_DepthForced ? 1 : 0); }
// Returns the stored depth whether or not forcing is on; layer_is_draw_depth_forced tells whether
// it applies.
FUNCTION_BUILTIN(F_LayerGetForcedDepth) { Result_SetReal(result, Layer_ForcedDepth); }

// Moves a live instance to another layer. A missing layer or instance is a runtime error here, not
// just a log line as in most queries, and the result is -1 even after a successful move.
FUNCTION_BUILTIN(F_LayerAddInstance) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_add_instance() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = Layer_FromArgument(room, argc, args, 0);
    if (l == nullptr) {
        ReportRuntimeError("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    // Rooms other than the current one hold no live instances to move.
    if (room != Run_Room) return;
    CInstance* i = Instance_Find(Arg_GetInt32(argc, args, 1));
    if (i == nullptr) {
        ReportRuntimeError("layer_add_instance() - could not find specified instance");
        return;
    }
    // Removal comes first and searches by room, so the old layer need not be known. In the other
    // order the instance would stand in two layers for a moment, and the removal could take it off
    // the new one.
    Layer_RemoveInstanceFromRoom(room, i);
    Layer_AddInstance(room, l, i);
}

FUNCTION_BUILTIN(F_LayerHasInstance) {
    Result_SetBool(result, false);
    if (!CountIs(argc, 2, "layer_has_instance() - wrong number of arguments")) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    if (l == nullptr) return Log("layer_has_instance() - could not find specified layer in current room\n");
    const int32_t v = Arg_GetInt32(argc, args, 1);
    // Numbers from 100000 up are looked up as instances, smaller ones are object indices. So
    // 100005 asks about that one instance, while 7 asks whether the layer holds any instance of
    // object 7 or of an object descending from it.
    if (v >= 100000) {
        CInstance* i = Instance_Find(v);
        if (i == nullptr) return Log("layer_has_instance() - could not find specified instance\n");
        // Both conditions are needed: layerId counts only while the flag says that the instance is
        // on a layer.
        Result_SetBool(result, (i->instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0 && i->layerId == l->id);
        return;
    }
    // The first match settles the answer. An instance without an object definition cannot match
    // and is skipped.
    for (const CInstance* i : l->instances)
        if (i->objectDef != nullptr && i->objectDef->IsOrDescendsFrom(v)) {
            Result_SetBool(result, true);
            return;
        }
}

// The deactivated instances stand at the end of the layer's list: activation walks from the end and
// stops at the first active instance, deactivation from the front and stops at the first inactive
// one. The instances are gathered first, since their lists change under the calls.
FUNCTION_BUILTIN(F_InstanceActivateLayer) {
    Result_SetReal(result, 0);
    if (!CountIs(argc, 1, "instance_activate_layer() - wrong number of arguments")) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    if (l == nullptr) return;
    std::vector<CInstance*> members;
    // With the list A, B, c, d, where c and d are deactivated, this gathers d, then c, and stops
    // at B. The calls below then run in that order, last instance first.
    for (auto it = l->instances.rbegin(); it != l->instances.rend(); ++it) {
        if (((*it)->instanceFlags & INSTANCE_FLAG_DEACTIVATED) == 0) break;
        members.push_back(*it);
    }
    for (CInstance* i : members) i->Activate();
}

FUNCTION_BUILTIN(F_InstanceDeactivateLayer) {
    Result_SetReal(result, 0);
    if (!CountIs(argc, 1, "instance_deactivate_layer() - wrong number of arguments")) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    if (l == nullptr) return;
    std::vector<CInstance*> members;
    // With the same list A, B, c, d this gathers A and B and stops at c. It depends on the order
    // of the list: an active instance behind a deactivated one would be missed.
    for (CInstance* i : l->instances) {
        if ((i->instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) break;
        members.push_back(i);
    }
    for (CInstance* i : members) i->Deactivate();
}

// Element built-ins that name an element by id.
FUNCTION_BUILTIN(F_LayerGetElementLayer) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_get_element_layer() - takes a single parameter")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return Log("layer_get_element_layer() - room is invalid\n");
    // Layer_FindElement returns the element and writes its layer here. The two are tested apart,
    // so an element without a layer gets its own log text; each failure leaves -1.
    CLayer* layer = nullptr;
    if (Layer_FindElement(room, Arg_GetInt32(argc, args, 0), &layer) == nullptr)
        return Log("layer_get_element_layer() - can't find specified element\n");
    if (layer == nullptr) return Log("layer_get_element_layer() - element is not on a valid layer\n");
    Result_SetReal(result, layer->id);
}

FUNCTION_BUILTIN(F_LayerGetElementType) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_get_element_type() - takes a single parameter")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return Log("layer_get_element_type() - room is invalid\n");
    CLayerElement* e = Layer_FindElement(room, Arg_GetInt32(argc, args, 0));
    if (e == nullptr) return Log("layer_get_element_type() - can't find specified element\n");
    // The kind goes out as its plain number, so game code sees the values of the element kinds;
    // renumbering them would change what scripts compare against.
    Result_SetReal(result, e->kind);
}

// The instance reference of an instance element, whether or not that instance still exists.
FUNCTION_BUILTIN(F_LayerInstanceGetInstance) {
    // An unknown element and an element of another kind both leave -4, without a log line; the
    // neighbouring element queries leave -1.
    Result_SetReal(result, -4);
    if (!CountIs(argc, 1, "layer_instance_get_instance() - wrong number of arguments")) return;
    const int32_t id = Arg_GetInt32(argc, args, 0);
    CLayerElement* e = Layer_FindElement(Layer_GetTargetRoom(), id);
    if (e == nullptr || e->kind != kLayerElement_Instance) return;
    // The cast is valid because the kind was checked just above. The id comes from the element
    // itself and no instance is looked up.
    Result_SetRef(result, REFTYPE_INSTANCE, static_cast<CLayerInstanceElement*>(e)->instanceId);
}

FUNCTION_BUILTIN(F_LayerElementMove) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_element_move() - takes two parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return Log("layer_element_move() - room is invalid\n");
    // The element and the target layer are both looked up in the same target room, so this call
    // does not move an element from one room to another.
    CLayerElement* e = Layer_FindElement(room, Arg_GetInt32(argc, args, 0));
    if (e == nullptr) return Log("layer_element_move() - can't find specified element\n");
    // Layers are named here by id only: a name goes through the number conversion.
    const int32_t id = args[1].kind == VALUE_STRING ? Arg_GetInt32(argc, args, 1)
                                                   : static_cast<int32_t>(Arg_GetRef(argc, args, 1, kRefLayer, false));
    CLayer* target = Room_FindLayer(room, id);
    if (target == nullptr) return Log("layer_element_move() - can't find target layer\n");
    Layer_MoveElement(room, e, target);
}

// Each row gives the name, the function and the argument count. layer_create has -1 because its
// name argument is optional, and it checks the count itself. Most others test the count again with
// CountIs, so a changed count has to be changed in both places; the target room functions have no
// test of their own.
const FunctionRow kRows[] = {
    {"layer_get_id", F_LayerGetId, 1},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
    {"layer_exists", F_LayerExists, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_create", F_LayerCreate, -1},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_x", F_LayerX, 2},
    {"layer_y", F_LayerY, 2},
    {"layer_hspeed", F_LayerHspeed, 2},
    {"layer_vspeed", F_LayerVspeed, 2},
    {"layer_get_x", F_LayerGetX, 1},
    {"layer_get_y", F_LayerGetY, 1},
    {"layer_get_hspeed", F_LayerGetHspeed, 1},
    {"layer_get_vspeed", F_LayerGetVspeed, 1},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_shader", F_LayerGetShader, 1},
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
};

}  // namespace

// Adds the table above, then the tile map, element, sequence and legacy tile groups, so one call
// makes the whole set of layer built-ins known.
void InitLayerFunctions() {
    Function_AddRows(kRows);
    Function_LayerTilemap_Register();
    Function_LayerElements_Register();
    Function_LayerSequence_Register();
    Function_LegacyTile_Register();
}
