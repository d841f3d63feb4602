// room_get_info: a room record described to game code as plain structs and arrays. It reads the
// room table's record, so what runs in the current room never shows.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_ResourceArgs.h"
#include "Files/Function/Function_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

namespace {

using builtin_values::kRefRoom;

// Moves code indexes into a range of their own, so a reader has to subtract it to get back to the
// index.
constexpr double kCodeIndexBias = 100000;

double CodeRef(const CCode* code) {
    // Masking off the top bit keeps the index from going negative, so a real entry never looks
    // like the -1 used for no code. Index 12 gives 100012, and 0x80000005 is masked to 5 and gives
    // 100005.
    return code != nullptr ? kCodeIndexBias + (code->codeIndex & 0x7FFFFFFF) : -1;
}

RValue ViewInfo(const CView* v) {
    CManagedObject* o;
    // value holds the new struct and o points at it for filling in; returning value hands the
    // struct to the caller. The other builders here that return an RValue struct work the same
    // way.
    RValue value = Struct_NewPlainValue(&o);
    // Stands in for a missing view, so the struct has the same members with the values of a
    // freshly made CView. It must be declared in the function body and not inside the if, because
    // v points at it until the last member is set.
    const CView blank;
    if (v == nullptr) v = &blank;
    Struct_SetBool(o, "visible", v->visible);
    Struct_SetReal(o, "xview", v->xview);
    Struct_SetReal(o, "yview", v->yview);
    Struct_SetReal(o, "wview", v->wview);
    Struct_SetReal(o, "hview", v->hview);
    Struct_SetReal(o, "xport", v->xport);
    Struct_SetReal(o, "yport", v->yport);
    Struct_SetReal(o, "wport", v->wport);
    Struct_SetReal(o, "hport", v->hport);
    Struct_SetReal(o, "hborder", v->hborder);
    Struct_SetReal(o, "vborder", v->vborder);
    Struct_SetReal(o, "hspeed", v->hspeed);
    Struct_SetReal(o, "vspeed", v->vspeed);
    Struct_SetReal(o, "object", v->object);
    Struct_SetReal(o, "cameraID", v->cameraId);
    return value;
}

RValue InstanceInfo(const RoomInstanceEntry& e) {
    CManagedObject* o;
    RValue value = Struct_NewPlainValue(&o);
    Struct_SetReal(o, "x", e.x);
    Struct_SetReal(o, "y", e.y);
    // An entry that names no object (room_instance_add takes any number) shows an empty name.
    const CObjectDef* def = ObjectDef_Find(e.objectIndex);
    Struct_SetString(o, "object_index", def != nullptr && def->name != nullptr ? def->name : "");
    Struct_SetReal(o, "id", e.id);
    // When Code_GetEntry finds no code, CodeRef turns its null into -1.
    Struct_SetReal(o, "creation_code", CodeRef(Code_GetEntry(e.creationCode)));
    Struct_SetReal(o, "pre_creation_code", CodeRef(Code_GetEntry(e.preCreateCode)));
    Struct_SetReal(o, "xscale", e.scaleX);
    Struct_SetReal(o, "yscale", e.scaleY);
    Struct_SetReal(o, "image_speed", e.imageSpeed);
    Struct_SetReal(o, "image_index", e.imageIndex);
    Struct_SetReal(o, "colour", static_cast<int32_t>(e.colour));
    Struct_SetReal(o, "angle", e.angle);
    return value;
}

// The cells of a tilemap in row order, from either form a record keeps: the plain cells of a
// copied room, or the coded runs of the game file, decoded only up to the cells the map has.
std::vector<TileData> TilemapCells(const CLayerTilemapElement* t) {
    // Widened before multiplying, so 100000 by 100000 gives 10000000000 and does not overflow an
    // int. A negative product becomes 0, which keeps the vector size below valid.
    const int64_t cells = std::max<int64_t>(0, static_cast<int64_t>(t->width) * t->height);
    if (t->coded == nullptr) return t->cells;
    // Filled with 0 first, so cells that the coded runs do not reach still have a value.
    std::vector<TileData> out(static_cast<size_t>(cells), 0);
    TileData_DecodeRLE(t->coded, t->codedSize, out.data(), cells);
    return out;
}

void SetTilemap(CManagedObject* o, const CLayerTilemapElement* t, bool tiles) {
    Struct_SetReal(o, "x", t->x);
    Struct_SetReal(o, "y", t->y);
    Struct_SetReal(o, "width", t->width);
    Struct_SetReal(o, "height", t->height);
    Struct_SetReal(o, "data_mask", static_cast<int32_t>(t->mask));
    Struct_SetReal(o, "tileset_index", t->tileset);
    // Without the tiles option the member is left out altogether, and the cost of decoding is
    // saved.
    if (!tiles) return;
    // Decoded once into a local that lives through the list building; the callback below then
    // picks cells by index instead of decoding for each one.
    const std::vector<TileData> cells = TilemapCells(t);
    Struct_SetList(o, "tiles", static_cast<int32_t>(cells.size()), [&](int32_t i) {
        RValue v;
        // Made a valid undefined value before the setter writes over it.
        RValue_SetUndefined(&v);
        Result_SetInt64(v, static_cast<int64_t>(cells[static_cast<size_t>(i)]));
        return v;
    });
}

void SetSpriteElement(CManagedObject* o, const CLayerSpriteElement* e) {
    Struct_SetReal(o, "sprite_index", e->sprite);
    Struct_SetReal(o, "image_index", e->imageIndex);
    Struct_SetReal(o, "image_speed", e->imageSpeed);
    Struct_SetReal(o, "speed_type", e->speedType);
    Struct_SetReal(o, "image_xscale", e->xscale);
    Struct_SetReal(o, "image_yscale", e->yscale);
    Struct_SetReal(o, "image_angle", e->angle);
    Struct_SetReal(o, "image_blend", e->blend);
    Struct_SetReal(o, "image_alpha", e->alpha);
    Struct_SetReal(o, "x", e->x);
    Struct_SetReal(o, "y", e->y);
}

// Member names are what scripts look up, and they differ between kinds: a background has
// blendColour and xscale where a sprite has image_blend and image_xscale. Making them uniform
// would break scripts that read them.
void SetBackground(CManagedObject* o, const LayerBackground& b) {
    Struct_SetBool(o, "visible", b.visible);
    Struct_SetReal(o, "sprite_index", b.sprite);
    Struct_SetBool(o, "htiled", b.htiled);
    Struct_SetBool(o, "vtiled", b.vtiled);
    Struct_SetReal(o, "xscale", b.xscale);
    Struct_SetReal(o, "yscale", b.yscale);
    Struct_SetBool(o, "stretch", b.stretch);
    Struct_SetReal(o, "blendColour", b.blend);
    Struct_SetReal(o, "blendAlpha", b.alpha);
    Struct_SetReal(o, "image_index", b.imageIndex);
    Struct_SetReal(o, "image_speed", b.imageSpeed);
    Struct_SetReal(o, "speed_type", b.speedType);
}

void SetTile(CManagedObject* o, const CLayerTileElement* t) {
    Struct_SetBool(o, "visible", t->visible);
    Struct_SetReal(o, "sprite_index", t->index);
    Struct_SetReal(o, "x", t->x);
    Struct_SetReal(o, "y", t->y);
    Struct_SetReal(o, "width", t->width);
    Struct_SetReal(o, "height", t->height);
    Struct_SetReal(o, "image_xscale", t->xscale);
    Struct_SetReal(o, "image_yscale", t->yscale);
    // The angle of a tile comes from the field called extra.
    Struct_SetReal(o, "image_angle", t->extra);
    Struct_SetReal(o, "image_blend", t->blend);
    Struct_SetReal(o, "image_alpha", std::trunc(t->alpha));
    Struct_SetReal(o, "xo", t->sourceLeft);
    Struct_SetReal(o, "yo", t->sourceTop);
}

void SetSequence(CManagedObject* o, const CLayerSequenceElement* s) {
    Struct_SetReal(o, "seq_id", s->sequence);
    Struct_SetReal(o, "image_speed", s->speedScale);
    Struct_SetReal(o, "speedType", s->speedType);
    Struct_SetReal(o, "image_xscale", s->xscale);
    Struct_SetReal(o, "image_yscale", s->yscale);
    Struct_SetReal(o, "image_angle", s->angle);
    Struct_SetReal(o, "image_blend", s->blend);
    Struct_SetReal(o, "image_alpha", std::trunc(s->alpha));
    // Positions are cut toward zero, so 10.9 shows as 10 and -10.9 as -10, unlike sprite and
    // particle elements, which show theirs as stored.
    Struct_SetReal(o, "x", std::trunc(s->x));
    Struct_SetReal(o, "y", std::trunc(s->y));
    Struct_SetReal(o, "head_position", std::trunc(s->headPosition));
}

void SetParticle(CManagedObject* o, const CLayerParticleElement* p) {
    Struct_SetReal(o, "x", p->x);
    Struct_SetReal(o, "y", p->y);
    Struct_SetReal(o, "ps", p->asset);
    Struct_SetReal(o, "xscale", p->xscale);
    Struct_SetReal(o, "yscale", p->yscale);
    Struct_SetReal(o, "angle", p->angle);
    Struct_SetReal(o, "blend", p->blend);
    Struct_SetReal(o, "alpha", p->alpha);
}

// Writes the members common to the elements, then lets kind pick the derived type. The casts are
// unchecked, so kind must match the class the element was made as, and a new kind needs a case
// here. An unlisted kind yields name, id and type alone.
RValue ElementInfo(const CLayerElement* e, bool tiles) {
    CManagedObject* o;
    RValue value = Struct_NewPlainValue(&o);
    // An element without a name has no name member at all, so scripts must test for it.
    if (e->name != nullptr) Struct_SetString(o, "name", e->name);
    Struct_SetReal(o, "id", e->id);
    Struct_SetReal(o, "type", e->kind);
    switch (e->kind) {
    case kLayerElement_Background:
        SetBackground(o, static_cast<const CLayerBackgroundElement*>(e)->background);
        break;
    case kLayerElement_Instance:
        Struct_SetReal(o, "inst_id", static_cast<const CLayerInstanceElement*>(e)->instanceId);
        break;
    case kLayerElement_Sprite: SetSpriteElement(o, static_cast<const CLayerSpriteElement*>(e)); break;
    case kLayerElement_Tilemap: SetTilemap(o, static_cast<const CLayerTilemapElement*>(e), tiles); break;
    case kLayerElement_Particle: SetParticle(o, static_cast<const CLayerParticleElement*>(e)); break;
    case kLayerElement_Tile: SetTile(o, static_cast<const CLayerTileElement*>(e)); break;
    case kLayerElement_Sequence: SetSequence(o, static_cast<const CLayerSequenceElement*>(e)); break;
    default: break;
    }
    return value;
}

RValue ParamInfo(const LayerEffectParam& p) {
    CManagedObject* o;
    RValue value = Struct_NewPlainValue(&o);
    Struct_SetString(o, "name", p.name.c_str());
    // Type 4 keeps its values in strings and the rest in floats. The count must come from the same
    // vector that the callback indexes, or it could read past the end.
    const bool text = p.type == 4;
    const auto count = static_cast<int32_t>(text ? p.strings.size() : p.floats.size());
    Struct_SetList(o, "values", count, [&](int32_t i) {
        RValue v;
        // Undefined is also what an unlisted type yields: with three floats the list then has
        // three undefined entries.
        RValue_SetUndefined(&v);
        const size_t k = static_cast<size_t>(i);
        switch (p.type) {
        case 1: RValue_SetReal(&v, p.floats[k]); break;
        case 2: RValue_SetReal(&v, Real_ToIntSaturated<int32_t>(p.floats[k])); break;
        // Any nonzero number counts as true, so 0.5 is true.
        case 3: Result_SetBool(v, p.floats[k] != 0.0f); break;
        case 4: Result_SetString(v, p.strings[k].c_str()); break;
        default: break;
        }
        return v;
    });
    return value;
}

void SetEffectInfo(CManagedObject* layer, const LayerEffectInfo& info) {
    CManagedObject* o;
    RValue value = Struct_NewPlainValue(&o);
    Struct_SetString(o, "name", info.name.c_str());
    Struct_SetBool(o, "singleLayerOnly", info.affectsSingleLayer);
    Struct_SetList(o, "effectParams", static_cast<int32_t>(info.params.size()),
            [&](int32_t i) { return ParamInfo(info.params[static_cast<size_t>(i)]); });
    Struct_SetValue(layer, "effectInfo", &value, 0);
    // The other builders return their value; this one keeps it, so it has to free it, and only
    // after the layer has received it.
    RValue_Free(&value);
}

RValue LayerInfo(const CLayer* l, bool elements, bool tiles) {
    CManagedObject* o;
    RValue value = Struct_NewPlainValue(&o);
    Struct_SetReal(o, "id", l->id);
    Struct_SetString(o, "name", l->name.c_str());
    Struct_SetReal(o, "depth", l->depth);
    Struct_SetReal(o, "xoffset", l->x);
    Struct_SetReal(o, "yoffset", l->y);
    Struct_SetReal(o, "hspeed", l->hspeed);
    Struct_SetReal(o, "vspeed", l->vspeed);
    Struct_SetBool(o, "visible", l->visible);
    Struct_SetReal(o, "beginScript", l->beginScript);
    Struct_SetReal(o, "endScript", l->endScript);
    // Room records hold no effect function: effects come as descriptions.
    Struct_SetReal(o, "effect", -1);
    Struct_SetBool(o, "effectEnabled", l->effectEnabled);
    Struct_SetBool(o, "effectToBeEnabled", l->effectEnabledRequested);
    Struct_SetReal(o, "shaderID", l->shader);
    // Scripts find effectInfo only on layers that have an effect description.
    if (l->effect != nullptr) SetEffectInfo(o, *l->effect);
    if (elements) {
        // Struct_SetList wants the count up front and asks for items by index, so the linked
        // elements are first gathered into a vector, in chain order.
        std::vector<const CLayerElement*> list;
        for (const CLayerElement* e = l->first; e != nullptr; e = e->next) list.push_back(e);
        Struct_SetList(o, "elements", static_cast<int32_t>(list.size()),
                [&](int32_t i) { return ElementInfo(list[static_cast<size_t>(i)], tiles); });
    }
    return value;
}

void SetSettings(CManagedObject* o, const CRoom* r) {
    Struct_SetReal(o, "width", r->width);
    Struct_SetReal(o, "height", r->height);
    Struct_SetBool(o, "persistent", r->persistent != 0);
    // The colour passes through a signed 32-bit number, so one with the top bit set shows as
    // negative: 0xFF000000 becomes -16777216.
    Struct_SetReal(o, "colour", static_cast<int32_t>(r->colour));
    Struct_SetReal(o, "creationCode", CodeRef(r->creationCode));
    Struct_SetBool(o, "physicsWorld", r->physicsWorld);
    Struct_SetReal(o, "physicsGravityX", r->physicsGravityX);
    Struct_SetReal(o, "physicsGravityY", r->physicsGravityY);
    Struct_SetReal(o, "physicsPixToMeters", r->physicsPixToMeters);
    Struct_SetBool(o, "enableViews", r->viewsEnabled != 0);
    Struct_SetBool(o, "clearDisplayBuffer", r->clearDisplayBuffer);
    Struct_SetBool(o, "clearViewportBackground", r->clearViewportBackground);
}

// A missing option counts as true, so room_get_info with just the room describes everything. Only
// the count is tested: an argument passed as undefined still goes to Arg_GetBool.
bool Option(int32_t n, RValue* a, int32_t index) { return index >= n || Arg_GetBool(n, a, index); }

void F_RoomGetInfo(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a) {
    const int32_t index = Arg_GetResourceIndex(n, a, 0, kRefRoom, Room_Count());
    const bool views = Option(n, a, 1), instances = Option(n, a, 2), layers = Option(n, a, 3);
    const bool elements = Option(n, a, 4), tiles = Option(n, a, 5);
    const CRoom* r = Room_Data(index);
    // For a missing room result is left untouched.
    if (r == nullptr) return;
    CManagedObject* o = Struct_NewPlain();
    // result gets the struct while it is still empty; o names the same struct, so members added
    // below show up in it.
    Result_SetObject(result, o);
    SetSettings(o, r);
    // The list has an entry for each view slot, and a missing view comes out blank, so position i
    // is always view i.
    if (views) Struct_SetList(o, "views", ROOM_VIEW_COUNT, [&](int32_t i) { return ViewInfo(r->views[i]); });
    // elements and tiles are passed down from here, so they have no effect when layers is false;
    // tiles also needs elements.
    if (layers) {
        std::vector<const CLayer*> list;
        for (const CLayer* l : r->layers) list.push_back(l);
        Struct_SetList(o, "layers", static_cast<int32_t>(list.size()),
                [&](int32_t i) { return LayerInfo(list[static_cast<size_t>(i)], elements, tiles); });
    }
    if (instances)
        Struct_SetList(o, "instances", static_cast<int32_t>(r->instanceEntries.size()),
                [&](int32_t i) { return InstanceInfo(r->instanceEntries[static_cast<size_t>(i)]); });
}

}  // namespace

// Registered with 1 though the function reads up to six arguments, which is why Option compares
// against n.
void Function_RoomInfo_Register() { Function_Add("room_get_info", F_RoomGetInfo, 1); }
