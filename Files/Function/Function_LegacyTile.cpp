// The single-tile built-ins (layer_tile_*): tiles placed on a layer one by one, each an element
// showing a rectangle of a background or sprite image, read and changed by element id.
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

namespace {

using Tile = CLayerTileElement;

// The count message of a built-in: most quote their name, a few do not.
bool CountIs(int32_t argc, int32_t want, const char* name, bool quoted) {
    if (argc == want) return true;
    // The two texts differ only in the quotes. The SetTile and GetTile templates ask for the
    // quoted form, the built-ins written out in full for the plain one.
    if (quoted) ReportRuntimeError("\"%s\"() - wrong number of arguments", name);
    else ReportRuntimeError("%s() - wrong number of arguments", name);
    return false;
}

// The element the first argument names in the target room. The id is read before the room is
// tested, so a wrong kind of argument is reported even without a room.
CLayerElement* ElementArgument(int32_t argc, RValue* args) {
    const int32_t id = Arg_GetInt32(argc, args, 0);
    CRoom* room = Layer_GetTargetRoom();
    // Returns an element of any kind; callers that need tile fields go through TileArgument.
    return room != nullptr ? Layer_FindElement(room, id) : nullptr;
}

// The kind is tested before the cast, because the id may name a tilemap or another element without
// these fields. A missing element and one of another kind look the same to callers.
Tile* TileArgument(int32_t argc, RValue* args) {
    CLayerElement* e = ElementArgument(argc, args);
    return e != nullptr && e->kind == kLayerElement_Tile ? static_cast<Tile*>(e) : nullptr;
}

FUNCTION_BUILTIN(F_TileExists) {
    Result_SetReal(result, 0);
    if (argc != 1 && argc != 2) {
        ReportRuntimeError("layer_tile_exists() - takes one or two parameters");
        return;
    }
    if (argc == 1) {
        // In this form finding the element is enough, whatever its kind. The form with a layer
        // below also requires it to be a tile.
        if (ElementArgument(argc, args) != nullptr) Result_SetReal(result, 1);
        return;
    }
    // With a layer: that layer's own list, whatever the room's maps hold.
    CLayer* layer = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    if (layer == nullptr) return;
    const int32_t id = Arg_GetInt32(argc, args, 1);
    const CLayerElement* e = Layer_FindElementInLayer(layer, id);
    if (e != nullptr && e->kind == kLayerElement_Tile) Result_SetReal(result, 1);
}

FUNCTION_BUILTIN(F_TileCreate) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 8, "layer_tile_create", false)) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = Layer_FromArgument(room, argc, args, 0);
    if (layer == nullptr) {
        MainLogConsole.Output("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    Tile* t = LayerPool_AllocTileElement();
    // The arguments after the layer are x, y, image index, then left, top, width and height of the
    // source rectangle. Scale, blend and alpha are not arguments and keep what the pool's element
    // came with.
    t->index = Arg_GetInt32(argc, args, 3);
    t->x = Arg_GetFloat(argc, args, 1);
    t->y = Arg_GetFloat(argc, args, 2);
    t->sourceLeft = Arg_GetInt32(argc, args, 4);
    t->sourceTop = Arg_GetInt32(argc, args, 5);
    t->width = Arg_GetInt32(argc, args, 6);
    t->height = Arg_GetInt32(argc, args, 7);
    // Layer_LinkElement returns no id to this code, so one is taken here, before the tile is
    // linked and can be looked up by it.
    t->id = Layer_NewElementId();
    t->visible = true;
    // All fields are set before linking, and linking comes before the runtime part is created, so
    // neither step sees a half-filled tile.
    Layer_LinkElement(room, layer, t, false);
    // A tile placed in another room is built when that room starts.
    if (room == Run_Room) LayerElement_CreateRuntime(room, layer, t);
    Result_SetReal(result, t->id);
}

FUNCTION_BUILTIN(F_TileDestroy) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_tile_destroy", false)) return;
    CLayerElement* e = ElementArgument(argc, args);
    if (e == nullptr) return;
    // Looked up first so that an unknown id ends quietly above. The result is -1 after a removal
    // as well.
    Layer_RemoveElementById(Layer_GetTargetRoom(), e->id, true, false);
}

// Setters: the value is read only once the tile is found.
template <typename Field, Field Tile::*Member, Field (*Read)(int32_t, RValue*, int32_t)>
void SetTile(RValue& result, int32_t argc, RValue* args, const char* name) {
    // The member and its reader are template arguments, and both must match Field, so pairing a
    // float member with an integer reader does not compile. The result stays -1 even when the
    // value was stored.
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, name, true)) return;
    if (Tile* t = TileArgument(argc, args)) t->*Member = Read(argc, args, 1);
}

// These wrappers have exactly the signature that SetTile's Read parameter asks for.
int32_t ReadInt(int32_t argc, RValue* args, int32_t i) { return Arg_GetInt32(argc, args, i); }
float ReadFloat(int32_t argc, RValue* args, int32_t i) { return Arg_GetFloat(argc, args, i); }
// Any value other than 0 counts as visible, NaN included.
bool ReadVisible(int32_t argc, RValue* args, int32_t i) { return !(Arg_GetFloat(argc, args, i) == 0.0f); }

// Replaces only the image index; the source rectangle, position and scale stay as they were.
FUNCTION_BUILTIN(F_TileChange) { SetTile<int32_t, &Tile::index, ReadInt>(result, argc, args, "layer_tile_change"); }
FUNCTION_BUILTIN(F_TileX) { SetTile<float, &Tile::x, ReadFloat>(result, argc, args, "layer_tile_x"); }
FUNCTION_BUILTIN(F_TileY) { SetTile<float, &Tile::y, ReadFloat>(result, argc, args, "layer_tile_y"); }
FUNCTION_BUILTIN(F_TileXscale) {
    SetTile<float, &Tile::xscale, ReadFloat>(result, argc, args, "layer_tile_xscale");
}
FUNCTION_BUILTIN(F_TileYscale) {
    SetTile<float, &Tile::yscale, ReadFloat>(result, argc, args, "layer_tile_yscale");
}
// Stored as a signed integer; layer_tile_get_blend turns it back into an unsigned number.
FUNCTION_BUILTIN(F_TileBlend) { SetTile<int32_t, &Tile::blend, ReadInt>(result, argc, args, "layer_tile_blend"); }
FUNCTION_BUILTIN(F_TileAlpha) { SetTile<float, &Tile::alpha, ReadFloat>(result, argc, args, "layer_tile_alpha"); }
FUNCTION_BUILTIN(F_TileVisible) {
    SetTile<bool, &Tile::visible, ReadVisible>(result, argc, args, "layer_tile_visible");
}

FUNCTION_BUILTIN(F_TileRegion) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 5, "layer_tile_region", false)) return;
    Tile* t = TileArgument(argc, args);
    if (t == nullptr) return;
    // These are the same four fields, in the same order, that layer_tile_create takes as its last
    // arguments. Position and scale are not touched, and nothing is limited to the image's size
    // here.
    t->sourceLeft = Arg_GetInt32(argc, args, 1);
    t->sourceTop = Arg_GetInt32(argc, args, 2);
    t->width = Arg_GetInt32(argc, args, 3);
    t->height = Arg_GetInt32(argc, args, 4);
}

// Getters: the default stands for a missing tile or an element of another kind.
template <double (*Read)(const Tile*)>
void GetTile(RValue& result, int32_t argc, RValue* args, const char* name, double fallback) {
    // Two defaults apply in turn: -1 for a wrong argument count, then the getter's own fallback
    // once the count is right. For layer_tile_get_xscale a bad count gives -1 and a missing tile
    // gives 1.
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, name, true)) return;
    Result_SetReal(result, fallback);
    if (const Tile* t = TileArgument(argc, args)) Result_SetReal(result, Read(t));
}

// The index is returned without telling whether it names a background or a sprite.
double Sprite(const Tile* t) { return t->index; }
double X(const Tile* t) { return t->x; }
double Y(const Tile* t) { return t->y; }
double Xscale(const Tile* t) { return t->xscale; }
double Yscale(const Tile* t) { return t->yscale; }
// The cast through unsigned keeps colours with the top bit set positive: a stored -1 reads as
// 4294967295.
double Blend(const Tile* t) { return static_cast<uint32_t>(t->blend); }
double Alpha(const Tile* t) { return t->alpha; }
double Visible(const Tile* t) { return t->visible ? 1 : 0; }

FUNCTION_BUILTIN(F_TileGetSprite) { GetTile<Sprite>(result, argc, args, "layer_tile_get_sprite", -1); }
FUNCTION_BUILTIN(F_TileGetX) { GetTile<X>(result, argc, args, "layer_tile_get_x", 0); }
FUNCTION_BUILTIN(F_TileGetY) { GetTile<Y>(result, argc, args, "layer_tile_get_y", 0); }
// The fallback for scales is 1, the neutral factor, so arithmetic with the result of a missing
// tile changes nothing.
FUNCTION_BUILTIN(F_TileGetXscale) { GetTile<Xscale>(result, argc, args, "layer_tile_get_xscale", 1); }
FUNCTION_BUILTIN(F_TileGetYscale) { GetTile<Yscale>(result, argc, args, "layer_tile_get_yscale", 1); }
FUNCTION_BUILTIN(F_TileGetBlend) { GetTile<Blend>(result, argc, args, "layer_tile_get_blend", 0); }
FUNCTION_BUILTIN(F_TileGetAlpha) { GetTile<Alpha>(result, argc, args, "layer_tile_get_alpha", 0); }
FUNCTION_BUILTIN(F_TileGetVisible) { GetTile<Visible>(result, argc, args, "layer_tile_get_visible", 0); }

FUNCTION_BUILTIN(F_TileGetRegion) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_tile_get_region", false)) return;
    const Tile* t = TileArgument(argc, args);
    if (t == nullptr) return;
    // Left, top, width, height: the order layer_tile_region expects after the id, so the array's
    // entries can be passed back to it unchanged. A missing tile gives the number -1 instead of an
    // array.
    const double region[4] = {static_cast<double>(t->sourceLeft), static_cast<double>(t->sourceTop),
                              static_cast<double>(t->width), static_cast<double>(t->height)};
    // The result already holds the -1 default, so it is released before the array takes its place.
    RValue_Free(&result);
    Array_CreateReals(&result, 4, region);
}

const FunctionRow kRows[] = {
    // Taken with one or two arguments: registered without a count, so a one-argument call is not
    // padded into the two-argument form.
    {"layer_tile_exists", F_TileExists, -1},
    {"layer_tile_create", F_TileCreate, 8},
    {"layer_tile_destroy", F_TileDestroy, 1},
    {"layer_tile_change", F_TileChange, 2},
    {"layer_tile_x", F_TileX, 2},
    {"layer_tile_y", F_TileY, 2},
    {"layer_tile_xscale", F_TileXscale, 2},
    {"layer_tile_yscale", F_TileYscale, 2},
    {"layer_tile_blend", F_TileBlend, 2},
    {"layer_tile_alpha", F_TileAlpha, 2},
    {"layer_tile_visible", F_TileVisible, 2},
    {"layer_tile_region", F_TileRegion, 5},
    {"layer_tile_get_sprite", F_TileGetSprite, 1},
    {"layer_tile_get_x", F_TileGetX, 1},
    {"layer_tile_get_y", F_TileGetY, 1},
    {"layer_tile_get_xscale", F_TileGetXscale, 1},
    {"layer_tile_get_yscale", F_TileGetYscale, 1},
    {"layer_tile_get_blend", F_TileGetBlend, 1},
    {"layer_tile_get_alpha", F_TileGetAlpha, 1},
    {"layer_tile_get_visible", F_TileGetVisible, 1},
    {"layer_tile_get_region", F_TileGetRegion, 1},
};

}  // namespace

// The table and the built-ins are local to this file, so this call is how the layer_tile_* names
// reach the function list.
void Function_LegacyTile_Register() { Function_AddRows(kRows); }
