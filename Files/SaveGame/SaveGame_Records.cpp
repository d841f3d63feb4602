/*
 * Writes instances, views, layers and whole rooms as flat records and reads them back into Saved
 * structures, which leave the running room untouched. Room_Write and Room_Read are the outer pair;
 * they call the view, layer and instance pairs in turn, and the layer pair handles four kinds of
 * element. The records carry no field names, so each reader must take values in the order and
 * width its writer used, and the minimum sizes must follow any change. The variables of all
 * instances of a room gather in one OwnedValues list, in which each instance keeps a range.
 */
#include "Files/SaveGame/SaveGame_Records.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/SaveGame/SaveGame_Stream.h"

namespace savegame {

namespace {

// A missing caption or creation text travels as this one-byte text, which no game writes.
constexpr char kNoText[] = "\x04";

// The smallest record of each kind, in bytes: counts read from a file are bounded by them.
constexpr int32_t kMinInstanceBytes = 4 * (4 + 9 + 13 + 4 + 1 + 12 + 1 + 1 + 1);
// Comes to 69 bytes: thirteen words with the name counted as one, another byte for the name, and
// the four element counts. A layer without elements takes no less, so the bytes left limit how
// many layers there can be: 690 bytes hold ten at most.
constexpr int32_t kMinLayerBytes = 4 * 13 + 1 + 4 * 4;
constexpr int32_t kBackgroundBytes = 13 * 4;
constexpr int32_t kMinTilemapBytes = 4 * 7 + 1 + 4;
constexpr int32_t kSpriteBytes = 10 * 4;
constexpr int32_t kTileBytes = 13 * 4;
constexpr int32_t kMaxRecords = 1 << 24;

// An id that names a variable of this game ("<unknown variable>" and its built-in kin do not).
// Names are only ever added while a game runs: ids found once are remembered.
bool KnownVariable(int32_t slotId) {
    if (slotId < 0) return false;
    // One remembered id per value of the low eight bits. Ids 5 and 261 share an entry and push
    // each other out, which costs only another look-up of the name. The id is stored plus one so
    // that the zeros the table starts with do not pass for id 0.
    static int32_t known[256] = {};
    int32_t& remembered = known[slotId & 255];
    if (remembered == slotId + 1) return true;
    const char* name = Variable_GetName(slotId);
    if (name == nullptr || std::strncmp(name, "<u", 2) == 0) return false;
    remembered = slotId + 1;
    return true;
}

// Appends the values the instance really holds: the slot array is indexed by slot id, the property
// map is keyed by it, and unset values are skipped in both. The pointers lead into the instance,
// so the list is good only while its variables stay put.
void CollectVariables(CInstance* i, std::vector<std::pair<int32_t, const RValue*>>* out) {
    auto take = [out](int32_t slotId, const RValue* value) {
        if (value != nullptr && (value->kind & RVALUE_KIND_MASK) != VALUE_UNSET) out->emplace_back(slotId, value);
    };
    if (i->slots != nullptr)
        for (uint32_t s = 0; s < i->slotCapacity; ++s) take(static_cast<int32_t>(s), &i->slots[s]);
    if (i->properties != nullptr) {
        const PropertyMap& map = *i->properties;
        for (int s = 0; s < map.Capacity(); ++s)
            if (map.IsOccupied(s)) take(map.KeyAt(s), map.ValueAt(s));
    }
}

// A script field as a number: -1 for a method (kept by the script table, not by the record).
int32_t ScriptNumber(int32_t field) { return field < 0 ? -1 : field; }

}  // namespace

// Releases what the list still holds, including the values of a load that was refused halfway.
OwnedValues::~OwnedValues() {
    for (auto& item : items)
        if (RValue_MayRelease(item.second.kind)) RValue_Free(&item.second);
}

// ---- Instance record ----

void Instance_Write(Writer& w, CInstance* i) {
    // The first 44 words, from here to the path flag, have the layout that Instance_Read may take
    // as one block into SavedInstance. A new value among them has to go into that structure at the
    // same place, and into the sum of kMinInstanceBytes.
    w.S32(i->id);
    w.U32(i->instanceFlags);
    w.S32(i->objectIndex);
    w.S32(i->spriteIndex);
    for (float f : {i->imageIndex, i->imageSpeed, i->imageXScale, i->imageYScale, i->imageAngle, i->imageAlpha})
        w.F32(f);
    w.U32(i->imageBlend);
    w.S32(i->maskIndex);
    w.F32(i->depth);
    for (float f : {i->x, i->y, i->xstart, i->ystart, i->xprevious, i->yprevious, i->direction, i->speed, i->friction,
                    i->gravityDirection, i->gravity, i->hspeed, i->vspeed})
        w.F32(f);
    // The stored box may be out of date, so a dirty one is worked out afresh before its four sides
    // are saved.
    if ((i->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(i, false);
    for (float f : {i->bboxLeft, i->bboxRight, i->bboxTop, i->bboxBottom}) w.F32(f);
    w.Bool((i->instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0);
    for (int32_t a : i->alarm) w.S32(a);
    const InstancePathState* p = i->GetPathState();
    w.Bool(p != nullptr);
    if (p != nullptr) {
        w.S32(p->pathIndex);
        for (float f : {p->pathPosition, p->pathPositionPrevious, p->pathSpeed, p->pathScale, p->pathOrientation})
            w.F32(f);
        w.S32(p->pathEndAction);
        w.F32(p->pathXStart);
        w.F32(p->pathYStart);
        w.S32(p->timelineIndex);
        for (float f : {p->timelinePositionPrevious, p->timelinePosition, p->timelineSpeed}) w.F32(f);
    }
    w.S32(i->layerId);
    // Kept between instances: a save of many instances allocates it once.
    static std::vector<std::pair<int32_t, const RValue*>> variables;
    variables.clear();
    CollectVariables(i, &variables);
    w.S32(static_cast<int32_t>(variables.size()));
    for (const auto& [slotId, value] : variables) {
        w.S32(slotId);
        w.Value(*value);
    }
}

bool Instance_Read(Reader& r, SavedInstance* out, OwnedValues* variables) {
    // Block fills everything from id up to and including hasPath at once; when it declines, the
    // branch reads the same members one by one. Both ways must leave the same result, which is why
    // the two flags are read as plain words here.
    if (!r.Block(reinterpret_cast<unsigned char*>(out) + offsetof(SavedInstance, id), kSavedInstanceFixedBytes)) {
        out->id = r.S32();
        out->flags = r.U32();
        out->objectIndex = r.S32();
        out->spriteIndex = r.S32();
        for (float* f : {&out->imageIndex, &out->imageSpeed, &out->xscale, &out->yscale, &out->angle, &out->alpha})
            *f = r.F32();
        out->blend = r.U32();
        out->maskIndex = r.S32();
        out->depth = r.F32();
        for (float& f : out->motion) f = r.F32();
        for (float& f : out->box) f = r.F32();
        out->persistent = r.S32();
        for (int32_t& a : out->alarms) a = r.S32();
        out->hasPath = r.S32();
    }
    if (out->hasPath) {
        SavedPath& p = out->path;
        p.pathIndex = r.S32();
        for (float* f : {&p.position, &p.positionPrevious, &p.speed, &p.scale, &p.orientation}) *f = r.F32();
        p.endAction = r.S32();
        p.xStart = r.F32();
        p.yStart = r.F32();
        p.timelineIndex = r.S32();
        for (float* f : {&p.timelinePrevious, &p.timelinePosition, &p.timelineSpeed}) *f = r.F32();
    }
    out->layerId = r.S32();
    if (r.Ok() && ObjectDef_Find(out->objectIndex) == nullptr) {
        r.Fail("instance " + std::to_string(out->id) + " names no object of this game (" +
               std::to_string(out->objectIndex) + ")");
        return false;
    }
    // A slot id and a kind word at the least for each variable.
    const int32_t count = r.Count("variable", 8, kMaxRecords);
    // The instance remembers a start and a count in the shared list, not a pointer, because the
    // list may move as it grows. After a first instance with 3 variables the next one starts at
    // index 3.
    out->firstVariable = static_cast<uint32_t>(variables->items.size());
    for (int32_t k = 0; k < count && r.Ok(); ++k) {
        const int32_t slotId = r.S32();
        if (r.Ok() && !KnownVariable(slotId)) {
            r.Fail("instance " + std::to_string(out->id) + " has a variable this game does not know (" +
                   std::to_string(slotId) + ")");
            break;
        }
        // The value is put into the list before it is read, so the list owns whatever the read
        // makes even if it fails partway.
        variables->items.emplace_back(slotId, RValue{});
        r.Value(&variables->items.back().second);
        ++out->variableCount;
    }
    return r.Ok();
}

// ---- Views ----

void View_Write(Writer& w, const CView& v) {
    w.Bool(v.visible);
    // The region is kept as the floats it is: a view at 10.75 comes back at 10.75.
    for (float f : {v.xview, v.yview, v.wview, v.hview}) w.F32(f);
    for (int32_t p : {v.xport, v.yport, v.wport, v.hport}) w.S32(p);
    w.F32(v.angle);
    for (int32_t n : {v.hborder, v.vborder, v.hspeed, v.vspeed, v.object, v.surfaceId, v.cameraId}) w.S32(n);
}

bool View_Read(Reader& r, SavedView* out) {
    out->visible = r.Bool();
    for (float& f : out->region) f = r.F32();
    for (int32_t& p : out->port) p = r.S32();
    out->angle = r.F32();
    for (int32_t* n : {&out->hborder, &out->vborder, &out->hspeed, &out->vspeed, &out->object, &out->surface,
                       &out->camera})
        *n = r.S32();
    return r.Ok();
}

// ---- Layers ----

namespace {

// Takes 13 words, the 52 bytes of kBackgroundBytes; a bool fills a whole word like the numbers.
void Background_Write(Writer& w, const LayerBackground& b) {
    w.Bool(b.visible);
    w.Bool(b.foreground);
    w.S32(b.sprite);
    w.Bool(b.htiled);
    w.Bool(b.vtiled);
    w.F32(b.xscale);
    w.F32(b.yscale);
    w.Bool(b.stretch);
    w.S32(b.blend);
    w.F32(b.alpha);
    w.F32(b.imageIndex);
    w.F32(b.imageSpeed);
    w.S32(b.speedType);
}

void Background_Read(Reader& r, LayerBackground* b) {
    b->visible = r.Bool();
    b->foreground = r.Bool();
    b->sprite = r.S32();
    b->htiled = r.Bool();
    b->vtiled = r.Bool();
    b->xscale = r.F32();
    b->yscale = r.F32();
    b->stretch = r.Bool();
    b->blend = r.S32();
    b->alpha = r.F32();
    b->imageIndex = r.F32();
    b->imageSpeed = r.F32();
    b->speedType = r.S32();
}

void Tilemap_Write(Writer& w, const CLayerTilemapElement* t) {
    w.S32(t->tileset);
    w.String(t->name != nullptr ? t->name : "");
    w.F32(t->x);
    w.F32(t->y);
    // A live room's tilemap holds its cells decoded; a size without them is written empty.
    const bool cellsHeld = static_cast<int64_t>(t->cells.size()) == static_cast<int64_t>(t->width) * t->height;
    // A 20 x 15 map whose cell list is empty goes out as 0 x 0, so the reader looks for no cells
    // and finds the mask right after the frame.
    w.S32(cellsHeld ? t->width : 0);
    w.S32(cellsHeld ? t->height : 0);
    w.F32(t->frame);
    if (cellsHeld)
        for (TileData cell : t->cells) w.U32(cell);
    w.U32(t->mask);
}

bool Tilemap_Read(Reader& r, SavedTilemap* t) {
    t->tileset = r.S32();
    t->name = r.String();
    t->x = r.F32();
    t->y = r.F32();
    t->width = r.S32();
    t->height = r.S32();
    t->frame = r.F32();
    if (!r.Ok()) return false;
    const int64_t cells = static_cast<int64_t>(t->width) * t->height;
    // Each side is tested by itself because -3 x -4 would pass as 12 cells. The product is 64 bits
    // wide and held to the limit before it is turned into bytes; the extra 4 bytes are the mask,
    // so 10 x 5 cells need 204 bytes left. Only then is memory set aside for the cells.
    if (t->width < 0 || t->height < 0 || cells > kTilemapMaxCells || cells * 4 + 4 > r.Remaining()) {
        r.Fail("a tilemap of " + std::to_string(t->width) + " x " + std::to_string(t->height) +
               " cells does not fit the file");
        return false;
    }
    t->cells.resize(static_cast<size_t>(cells));
    for (uint32_t& cell : t->cells) cell = r.U32();
    t->mask = r.U32();
    return r.Ok();
}

void Sprite_Write(Writer& w, const CLayerSpriteElement* s) {
    w.S32(s->sprite);
    w.F32(s->imageSpeed);
    w.S32(s->speedType);
    w.F32(s->xscale);
    w.F32(s->yscale);
    w.F32(s->angle);
    // The blend crosses as unsigned bits and is cast back on reading, so -1 travels as 0xFFFFFFFF
    // and returns as -1.
    w.U32(static_cast<uint32_t>(s->blend));
    w.F32(s->alpha);
    w.F32(s->x);
    w.F32(s->y);
}

void Sprite_Read(Reader& r, CLayerSpriteElement* s) {
    s->sprite = r.S32();
    s->imageSpeed = r.F32();
    s->speedType = r.S32();
    s->xscale = r.F32();
    s->yscale = r.F32();
    s->angle = r.F32();
    s->blend = static_cast<int32_t>(r.U32());
    s->alpha = r.F32();
    s->x = r.F32();
    s->y = r.F32();
}

// One order for both directions: size after position, the source corner last.
void Tile_Write(Writer& w, const CLayerTileElement* t) {
    w.Bool(t->visible);
    w.S32(t->index);
    w.F32(t->x);
    w.F32(t->y);
    w.S32(t->width);
    w.S32(t->height);
    w.F32(t->xscale);
    w.F32(t->yscale);
    w.F32(t->extra);
    w.U32(static_cast<uint32_t>(t->blend));
    w.F32(t->alpha);
    w.S32(t->sourceLeft);
    w.S32(t->sourceTop);
}

void Tile_Read(Reader& r, CLayerTileElement* t) {
    t->visible = r.Bool();
    t->index = r.S32();
    t->x = r.F32();
    t->y = r.F32();
    t->width = r.S32();
    t->height = r.S32();
    t->xscale = r.F32();
    t->yscale = r.F32();
    t->extra = r.F32();
    t->blend = static_cast<int32_t>(r.U32());
    t->alpha = r.F32();
    t->sourceLeft = r.S32();
    t->sourceTop = r.S32();
}

template <typename T>
int32_t CountKind(const CLayer* layer, int32_t kind) {
    int32_t n = 0;
    for (const CLayerElement* e = layer->first; e != nullptr; e = e->next) n += e->kind == kind ? 1 : 0;
    return n;
}

// Writes a count and then the records of one kind. Both walks use the same test, so count and
// records agree. The caller must pair T with its kind, because the cast relies on the kind alone.
template <typename T, typename F>
void WriteKind(Writer& w, const CLayer* layer, int32_t kind, F write) {
    w.S32(CountKind<T>(layer, kind));
    for (const CLayerElement* e = layer->first; e != nullptr; e = e->next)
        if (e->kind == kind) write(w, static_cast<const T*>(e));
}

}  // namespace

void Layer_Write(Writer& w, const CLayer* layer) {
    w.S32(layer->id);
    w.String(layer->name.c_str());
    // The depth travels as a 32-bit integer, so a fraction in it is not kept.
    w.S32(Real_ToIntSaturated<int32_t>(layer->depth));
    w.F32(layer->x);
    w.F32(layer->y);
    w.F32(layer->hspeed);
    w.F32(layer->vspeed);
    w.Bool(layer->visible);
    w.Bool(layer->automatic);
    w.S32(ScriptNumber(layer->beginScript));
    w.S32(ScriptNumber(layer->endScript));
    // A layer's effect is an object of its own and does not travel.
    w.S32(-1);
    w.S32(layer->shader);
    // The four kinds go out in a fixed order that Layer_Read repeats. Order within a kind is kept,
    // but how elements of different kinds were mixed in the chain is not recorded, and elements of
    // other kinds are left out.
    WriteKind<CLayerBackgroundElement>(w, layer, kLayerElement_Background,
                                       [](Writer& w2, const CLayerBackgroundElement* e) { Background_Write(w2, e->background); });
    WriteKind<CLayerTilemapElement>(w, layer, kLayerElement_Tilemap, Tilemap_Write);
    WriteKind<CLayerSpriteElement>(w, layer, kLayerElement_Sprite, Sprite_Write);
    WriteKind<CLayerTileElement>(w, layer, kLayerElement_Tile, Tile_Write);
}

bool Layer_Read(Reader& r, SavedLayer* out) {
    out->id = r.S32();
    out->name = r.String();
    out->depth = r.S32();
    out->x = r.F32();
    out->y = r.F32();
    out->hspeed = r.F32();
    out->vspeed = r.F32();
    out->visible = r.Bool();
    out->automatic = r.Bool();
    out->beginScript = r.S32();
    out->endScript = r.S32();
    // Layer_Write puts -1 here, but the word must still be taken or the shader would be read from
    // its place.
    out->effect = r.S32();
    out->shader = r.S32();
    out->backgrounds.resize(static_cast<size_t>(r.Count("background", kBackgroundBytes, kMaxRecords)));
    for (LayerBackground& b : out->backgrounds) Background_Read(r, &b);
    out->tilemaps.resize(static_cast<size_t>(r.Count("tilemap", kMinTilemapBytes, kMaxRecords)));
    for (SavedTilemap& t : out->tilemaps)
        if (!Tilemap_Read(r, &t)) return false;
    out->sprites.resize(static_cast<size_t>(r.Count("sprite element", kSpriteBytes, kMaxRecords)));
    for (CLayerSpriteElement& s : out->sprites) Sprite_Read(r, &s);
    out->tiles.resize(static_cast<size_t>(r.Count("tile", kTileBytes, kMaxRecords)));
    for (CLayerTileElement& t : out->tiles) Tile_Read(r, &t);
    return r.Ok();
}

// ---- Rooms ----

void Room_Write(Writer& w, CRoom* room) {
    if (room->physics != nullptr || room->physicsWorld)
        ReportRuntimeError("ERROR: game_save unavailable for rooms using physics");
    // The marker keeps a missing caption apart from an empty one; Room_Read turns it into a false
    // hasCaption.
    w.String(room->caption != nullptr ? room->caption : kNoText);
    w.S32(room->width);
    w.S32(room->height);
    w.S32(room->speed);
    w.Bool(room->persistent != 0);
    w.U32(room->colour);
    w.Bool(room->showColour);
    w.String(room->creationCodeText != nullptr ? room->creationCodeText : kNoText);
    w.Bool(room->viewsEnabled != 0);
    // No count is written for views, so an empty place gets a default view to keep the number of
    // records fixed.
    for (const CView* v : room->views) View_Write(w, v != nullptr ? *v : CView());
    int32_t layers = 0;
    for (const CLayer* l = room->layers.first; l != nullptr; l = l->next) ++layers;
    w.S32(layers);
    for (const CLayer* l = room->layers.first; l != nullptr; l = l->next) Layer_Write(w, l);
    // The counts kept by the lists are written as they are, so they must match the chains walked;
    // one too many would make the reader take the following bytes for an instance.
    w.S32(room->active.count);
    for (CInstance* i = room->active.first; i != nullptr; i = i->nextActive) Instance_Write(w, i);
    w.S32(room->inactive.count);
    for (CInstance* i = room->inactive.first; i != nullptr; i = i->nextActive) Instance_Write(w, i);
}

bool Room_Read(Reader& r, SavedRoom* out) {
    out->caption = r.String();
    out->hasCaption = out->caption != kNoText;
    out->width = r.S32();
    out->height = r.S32();
    out->speed = r.S32();
    out->persistent = r.Bool();
    out->colour = r.U32();
    out->showColour = r.Bool();
    out->creationText = r.String();
    out->hasCreationText = out->creationText != kNoText;
    out->viewsEnabled = r.Bool();
    for (SavedView& v : out->views) View_Read(r, &v);
    out->layers.resize(static_cast<size_t>(r.Count("layer", kMinLayerBytes, kMaxRecords)));
    for (SavedLayer& l : out->layers)
        if (!Layer_Read(r, &l)) return false;
    for (SavedInstances* list : {&out->active, &out->inactive}) {
        const int32_t n = r.Count("instance", kMinInstanceBytes, kMaxRecords);
        list->reserve(static_cast<size_t>(n));
        for (int32_t k = 0; k < n && r.Ok(); ++k) {
            list->emplace_back();
            Instance_Read(r, &list->back(), &out->variables);
            // Instances of a room mostly carry alike variables: the first one's count sizes the
            // list for the rest at once (bounded by the bytes left, 8 at least per variable).
            if (k == 0 && r.Ok()) {
                // With 100 instances and 6 variables in the first, 6 x 99 = 594 more are expected;
                // with 2400 bytes left the figure drops to 300. The guess only sets room aside, so
                // instances with more or fewer variables still read correctly.
                const int64_t each = list->back().variableCount;
                const int64_t wanted = std::min<int64_t>(each * (n - 1), r.Remaining() / 8);
                out->variables.items.reserve(out->variables.items.size() + static_cast<size_t>(std::max<int64_t>(wanted, 0)));
            }
        }
    }
    return r.Ok();
}

}  // namespace savegame
