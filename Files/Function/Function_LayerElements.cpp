// Built-ins on background and sprite elements: creating, finding and destroying them, and a setter
// and a getter for each of their fields, generated from one table per kind.
#include <cmath>
#include <strings.h>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

// Lets scripts create, find, destroy and edit the background and sprite elements on a room's
// layers. Handwritten built-ins cover creation, destruction and lookup, while a setter and getter
// pair is stamped out for each row of two field tables. A built-in first writes a fallback result,
// then checks the argument count, then resolves the layer or element in the target room, so an
// early return still leaves a defined answer. An unknown element id is passed over quietly; a
// wrong count, or an unknown layer on creation, is reported. Edits go straight into the element
// objects.
void Function_LayerElements_Register();

namespace {

// Does not touch the result, so callers store their fallback before calling it and return on
// false. That return also keeps them from reading arguments that were not passed.
bool CountIs(int32_t argc, int32_t want, const char* name) {
    if (argc == want) return true;
    ReportRuntimeError("%s() - wrong number of arguments", name);
    return false;
}

// The element of that kind an argument names in the target room, null otherwise (silently).
template <typename T>
T* ElementOf(int32_t argc, RValue* args, int32_t kind) {
    CRoom* room = Layer_GetTargetRoom();
    const int32_t id = Arg_GetInt32(argc, args, 0);
    if (room == nullptr) return nullptr;
    CLayerElement* e = Layer_FindElement(room, id);
    // The cast is valid only because the kind was compared first and callers pair Bg with
    // kLayerElement_Background and Sp with kLayerElement_Sprite. An id of another kind gives null,
    // just like an unknown id.
    return e != nullptr && e->kind == kind ? static_cast<T*>(e) : nullptr;
}

// Going through uint32_t keeps a value with its top bit set from reading back negative: a blend of
// -1 comes out as 4294967295, while 255 stays 255.
double Unsigned(int32_t v) { return static_cast<double>(static_cast<uint32_t>(v)); }

// One field of a kind: its setter and getter names, how a value is stored and read, the
// getter's result once the count is right, and the setter's result.
template <typename T>
struct Field {
    // Both names serve twice: as the registered function name and as the name shown in the
    // wrong-count report.
    const char* setter;
    const char* getter;
    // Receives the whole argument list. Index 0 is the element id, so the new value is read from
    // index 1.
    void (*set)(T*, int32_t, RValue*);
    double (*get)(const T*);
    // Returned when no element of the kind has the id. It differs by field: 1 for a scale, -1 for
    // a sprite, 0 for a tiling flag.
    double empty;
    // Rows that leave this out return -1; layer_sprite_index is the one row that gives 0. The
    // value is the same whether or not an element was found.
    double setResult = -1;
};

using Bg = CLayerBackgroundElement;
using Sp = CLayerSpriteElement;

// These macros build lambdas without captures, which is what lets them convert to the plain
// function pointers in Field. Here b refers to the element's own LayerBackground, so writing
// b.sprite edits the element. A comma in body outside parentheses would be split off as another
// macro argument.
#define BG_SET(body) [](Bg* e, int32_t argc, RValue* args) { LayerBackground& b = e->background; body; }
#define BG_GET(expr) [](const Bg* e) -> double { const LayerBackground& b = e->background; return expr; }
#define SP_SET(body) [](Sp* e, int32_t argc, RValue* args) { body; }
#define SP_GET(expr) [](const Sp* e) -> double { return expr; }

const Field<Bg> kBackgroundFields[] = {
    {"layer_background_visible", "layer_background_get_visible", BG_SET(b.visible = Arg_GetBool(argc, args, 1)),
     BG_GET(b.visible ? 1 : 0), 1},
    {"layer_background_htiled", "layer_background_get_htiled", BG_SET(b.htiled = Arg_GetBool(argc, args, 1)),
     BG_GET(b.htiled ? 1 : 0), 0},
    {"layer_background_vtiled", "layer_background_get_vtiled", BG_SET(b.vtiled = Arg_GetBool(argc, args, 1)),
     BG_GET(b.vtiled ? 1 : 0), 0},
    {"layer_background_stretch", "layer_background_get_stretch", BG_SET(b.stretch = Arg_GetBool(argc, args, 1)),
     BG_GET(b.stretch ? 1 : 0), 0},
    {"layer_background_xscale", "layer_background_get_xscale", BG_SET(b.xscale = Arg_GetFloat(argc, args, 1)),
     BG_GET(b.xscale), 1},
    {"layer_background_yscale", "layer_background_get_yscale", BG_SET(b.yscale = Arg_GetFloat(argc, args, 1)),
     BG_GET(b.yscale), 1},
    {"layer_background_blend", "layer_background_get_blend", BG_SET(b.blend = Arg_GetInt32(argc, args, 1)),
     BG_GET(Unsigned(b.blend)), 0},
    {"layer_background_alpha", "layer_background_get_alpha", BG_SET(b.alpha = Arg_GetFloat(argc, args, 1)),
     BG_GET(b.alpha), 0},
    {"layer_background_speed", "layer_background_get_speed", BG_SET(b.imageSpeed = Arg_GetFloat(argc, args, 1)),
     BG_GET(b.imageSpeed), 0},
    {"layer_background_index", "layer_background_get_index",
     BG_SET({
         const float v = Arg_GetFloat(argc, args, 1);
         const CSprite* s = Sprite_Data(b.sprite);
         const float n = s != nullptr ? static_cast<float>(s->frameCount) : 0.0f;
         b.imageIndex = n > 0 && (v < 0 || v >= n) ? v - std::floor(v / n) * n : v;
     }),
     BG_GET(b.imageIndex), -1},
    {"layer_background_sprite", "layer_background_get_sprite", BG_SET(b.sprite = Arg_GetInt32(argc, args, 1)),
     BG_GET(b.sprite), -1},
};

// The index setter writes headPosition along with imageIndex so that the two agree after a jump.
// Unlike the background index, the value is stored without wrapping to the frame count.
const Field<Sp> kSpriteFields[] = {
    {"layer_sprite_change", "layer_sprite_get_sprite", SP_SET(e->sprite = Arg_GetInt32(argc, args, 1)),
     SP_GET(e->sprite), -1},
    {"layer_sprite_index", "layer_sprite_get_index",
     SP_SET({
         e->imageIndex = Arg_GetFloat(argc, args, 1);
         e->headPosition = e->imageIndex;
     }),
     SP_GET(e->imageIndex), -1, 0},
    {"layer_sprite_speed", "layer_sprite_get_speed", SP_SET(e->imageSpeed = Arg_GetFloat(argc, args, 1)),
     SP_GET(e->imageSpeed), 0},
    {"layer_sprite_xscale", "layer_sprite_get_xscale", SP_SET(e->xscale = Arg_GetFloat(argc, args, 1)),
     SP_GET(e->xscale), 1},
    {"layer_sprite_yscale", "layer_sprite_get_yscale", SP_SET(e->yscale = Arg_GetFloat(argc, args, 1)),
     SP_GET(e->yscale), 1},
    {"layer_sprite_angle", "layer_sprite_get_angle", SP_SET(e->angle = Arg_GetFloat(argc, args, 1)),
     SP_GET(e->angle), 0},
    {"layer_sprite_blend", "layer_sprite_get_blend", SP_SET(e->blend = Arg_GetInt32(argc, args, 1)),
     SP_GET(Unsigned(e->blend)), 0},
    {"layer_sprite_alpha", "layer_sprite_get_alpha", SP_SET(e->alpha = Arg_GetFloat(argc, args, 1)),
     SP_GET(e->alpha), 0},
    {"layer_sprite_x", "layer_sprite_get_x", SP_SET(e->x = Arg_GetFloat(argc, args, 1)), SP_GET(e->x), 0},
    {"layer_sprite_y", "layer_sprite_get_y", SP_SET(e->y = Arg_GetFloat(argc, args, 1)), SP_GET(e->y), 0},
};

// The built-in of a table row: a template over the row's index, so every row has its own function.
template <typename T, const Field<T>* Table, size_t Row, int32_t Kind>
void Setter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const Field<T>& f = Table[Row];
    // Stored before the count check, so a call with the wrong count returns the same value as a
    // good one.
    Result_SetReal(result, f.setResult);
    if (!CountIs(argc, 2, f.setter)) return;
    if (T* e = ElementOf<T>(argc, args, Kind)) f.set(e, argc, args);
}
template <typename T, const Field<T>* Table, size_t Row, int32_t Kind>
void Getter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const Field<T>& f = Table[Row];
    // Two fallbacks are told apart here: -1 for a wrong count, then f.empty for a missing element.
    // For example, layer_background_get_xscale gives -1 when called with no arguments and 1 when
    // the id is unknown.
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, f.getter)) return;
    Result_SetReal(result, f.empty);
    if (const T* e = ElementOf<T>(argc, args, Kind)) Result_SetReal(result, f.get(e));
}

// The index sequence supplies one Rows value per table row, and each value instantiates its own
// Setter and Getter. A new field therefore needs only a new table row.
template <typename T, const Field<T>* Table, int32_t Kind, size_t... Rows>
void AddFields(std::index_sequence<Rows...>) {
    // Expands to all the setters followed by all the getters, so the 11 background fields make 22
    // rows. The 2 and 1 match the counts that Setter and Getter check.
    const FunctionRow rows[] = {{Table[Rows].setter, Setter<T, Table, Rows, Kind>, 2}...,
                                {Table[Rows].getter, Getter<T, Table, Rows, Kind>, 1}...};
    Function_AddRows(rows);
}

FUNCTION_BUILTIN(F_BackgroundChange) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_background_sprite")) return;
    // Only the sprite number changes; imageIndex keeps its value and is not wrapped again for the
    // new sprite.
    if (Bg* e = ElementOf<Bg>(argc, args, kLayerElement_Background)) e->background.sprite = Arg_GetInt32(argc, args, 1);
}

FUNCTION_BUILTIN(F_BackgroundCreate) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_background_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = Layer_FromArgument(room, argc, args, 0);
    // Layer_FromArgument also gives null when there is no room, so this one check covers room as
    // well. It comes before the allocation, so a failed call takes nothing from the pool.
    if (l == nullptr) {
        ReportRuntimeError("layer_background_create() - could not find specified layer in current room");
        return;
    }
    auto* e = LayerPool_Alloc<Bg>();
    LayerBackground& b = e->background;
    b.visible = true;
    b.sprite = Arg_GetInt32(argc, args, 1);
    // All bits set, which layer_background_get_blend reports as 4294967295.
    b.blend = -1;
    b.imageSpeed = 1.0f;
    // Replaces the -1 fallback with what Layer_AddElement returns, once the fields are filled in.
    Result_SetReal(result, Layer_AddElement(room, l, e));
}

FUNCTION_BUILTIN(F_SpriteCreate) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 4, "layer_sprite_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = Layer_FromArgument(room, argc, args, 0);
    if (l == nullptr) {
        ReportRuntimeError("layer_sprite_create() - could not find specified layer in current room\n");
        return;
    }
    auto* e = LayerPool_Alloc<Sp>();
    // The sprite is the last argument: the order is layer, x, y, sprite.
    e->sprite = Arg_GetInt32(argc, args, 3);
    e->x = Arg_GetFloat(argc, args, 1);
    e->y = Arg_GetFloat(argc, args, 2);
    Result_SetReal(result, Layer_AddElement(room, l, e));
}

// Shared by both destroy built-ins, with name used just for the count report. The result is -1
// whether or not something was removed.
void Destroy(RValue& result, int32_t argc, RValue* args, const char* name) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    const int32_t id = Arg_GetInt32(argc, args, 0);
    if (CRoom* room = Layer_GetTargetRoom()) Layer_RemoveElementById(room, id, true);
}
FUNCTION_BUILTIN(F_BackgroundDestroy) { Destroy(result, argc, args, "layer_background_destroy"); }
FUNCTION_BUILTIN(F_SpriteDestroy) { Destroy(result, argc, args, "layer_sprite_destroy"); }

void Exists(RValue& result, int32_t argc, RValue* args, const char* name, int32_t kind) {
    Result_SetReal(result, 0);
    if (!CountIs(argc, 2, name)) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    if (l == nullptr) return;
    const int32_t id = Arg_GetInt32(argc, args, 1);
    // Searches the given layer alone, so an element that sits on another layer of the room counts
    // as not existing.
    for (const CLayerElement* e = l->first; e != nullptr; e = e->next)
        if (e->id == id) {
            // The first element with the id settles the answer; one of another kind gives 0.
            Result_SetReal(result, e->kind == kind ? 1 : 0);
            return;
        }
}
FUNCTION_BUILTIN(F_BackgroundExists) { Exists(result, argc, args, "layer_background_exists", kLayerElement_Background); }
FUNCTION_BUILTIN(F_SpriteExists) { Exists(result, argc, args, "layer_sprite_exists", kLayerElement_Sprite); }

// The first element of the layer named so (without case) when it is of the kind, else -1.
void IdByName(RValue& result, CLayer* l, const char* name, int32_t kind) {
    // These returns leave result as it was, so the caller must have stored -1 already. The layer
    // may be null here.
    if (l == nullptr || name == nullptr || *name == '\0') return;
    for (const CLayerElement* e = l->first; e != nullptr; e = e->next)
        if (e->name != nullptr && strcasecmp(e->name, name) == 0) {
            // A name match of the wrong kind also ends the search: if a sprite named "sky" comes
            // before a background named "sky", a background lookup keeps -1.
            if (e->kind == kind) Result_SetReal(result, e->id);
            return;
        }
}
FUNCTION_BUILTIN(F_BackgroundGetId) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_background_get_id")) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    // A background is looked up by its layer's own name, so no element name is passed in. The null
    // check is needed because l->name is read before IdByName can test l.
    if (l != nullptr) IdByName(result, l, l->name.c_str(), kLayerElement_Background);
}
FUNCTION_BUILTIN(F_SpriteGetId) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_sprite_get_id")) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    IdByName(result, l, Arg_GetString(argc, args, 1), kLayerElement_Sprite);
}

// Each number equals the count that the handler itself passes to CountIs; change the two together.
const FunctionRow kRows[] = {
    {"layer_background_create", F_BackgroundCreate, 2},
    {"layer_background_destroy", F_BackgroundDestroy, 1},
    {"layer_background_get_id", F_BackgroundGetId, 1},
    {"layer_background_exists", F_BackgroundExists, 2},
    {"layer_background_change", F_BackgroundChange, 2},
    {"layer_sprite_create", F_SpriteCreate, 4},
    {"layer_sprite_destroy", F_SpriteDestroy, 1},
    {"layer_sprite_get_id", F_SpriteGetId, 2},
    {"layer_sprite_exists", F_SpriteExists, 2},
};

}  // namespace

void Function_LayerElements_Register() {
    Function_AddRows(kRows);
    // The row count comes from the table's size, so adding or removing a field needs no edit here.
    // The kind must fit the element type, since ElementOf casts on the strength of it.
    AddFields<Bg, kBackgroundFields, kLayerElement_Background>(std::make_index_sequence<std::size(kBackgroundFields)>());
    AddFields<Sp, kSpriteFields, kLayerElement_Sprite>(std::make_index_sequence<std::size(kSpriteFields)>());
}
