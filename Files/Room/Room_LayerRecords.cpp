// The layer records of a ROOM entry: layers with their backgrounds, instance ids, assets, tilemaps
// and effect descriptions, read into a room definition.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_LayerScripts.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData/Runner_Form.h"

namespace {

// Bounded reads of one room's layer records; every failure names the room.
struct LayerReader {
    // Held by reference, so a reader must not outlive the chunk view it was made from.
    const ChunkView& c;
    int32_t room;

    // Offsets are 64-bit so that sums past 4 GiB do not wrap before the range check. The value is
    // copied bytewise because a field may sit at an unaligned address, and a failed read leaves
    // the output as it was.
    bool U32(uint64_t at, uint32_t* out) const {
        if (!c.FileHas(at, 4)) return c.Fail("room %d: a layer record field at %llu lies past the file", room,
                                             static_cast<unsigned long long>(at));
        std::memcpy(out, c.Image() + at, 4);
        return true;
    }
    bool I32(uint64_t at, int32_t* out) const {
        uint32_t u = 0;
        if (!U32(at, &u)) return false;
        std::memcpy(out, &u, 4);
        return true;
    }
    bool F32(uint64_t at, float* out) const {
        uint32_t u = 0;
        if (!U32(at, &u)) return false;
        // Reinterprets the four bytes as a float; a cast would convert the integer value instead.
        std::memcpy(out, &u, 4);
        return true;
    }
    // The field holds the offset of a string rather than the text itself, so both the field and
    // the string it leads to can fail.
    bool Text(uint64_t at, const char** out) const {
        uint32_t offset = 0;
        if (!U32(at, &offset)) return false;
        return c.String(offset, out, "layer name");
    }
    // A list of record offsets: a count and that many offsets, each record `size` bytes in the file.
    bool List(uint32_t at, uint32_t size, std::vector<uint32_t>* out) const {
        // Cleared first so that a caller can reuse one vector for several lists, as ReadAssets
        // does.
        out->clear();
        // A zero offset stands for an empty list and counts as success.
        if (at == 0) return true;
        uint32_t count = 0;
        if (!U32(at, &count)) return false;
        // Comes before reserve, so the memory asked for is bounded by what the file can hold and
        // not by a damaged count. It also means the reads in the loop stay inside the file.
        if (!c.FileHas(static_cast<uint64_t>(at) + 4, static_cast<uint64_t>(count) * 4))
            return c.Fail("room %d: a layer list of %u entries at %u runs past the file", room, count, at);
        out->reserve(count);
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t record = 0;
            U32(static_cast<uint64_t>(at) + 4 + 4ull * k, &record);
            // Zero entries are skipped, so the result can be shorter than the stored count.
            if (record == 0) continue;
            // Checking the whole fixed part here is what lets callers read a record's fields
            // without testing each result.
            if (!c.FileHas(record, size)) return c.Fail("room %d: a layer record at %u ends past the file", room, record);
            out->push_back(record);
        }
        return true;
    }
};

// The low 24 bits are the blend colour and the top byte is the alpha: 0x80FFFFFF gives blend
// 0xFFFFFF and alpha 128 / 255, about 0.5.
void SetColour(uint32_t colour, int32_t* blend, float* alpha) {
    *blend = static_cast<int32_t>(colour & 0xFFFFFFu);
    *alpha = static_cast<float>(colour >> 24) / 255.0f;
}

// The parameter range is checked even when there is no effect name, because ReadLayer steps over
// the parameters to find the layer's own data and relies on a count that is not negative.
bool ReadEffect(const LayerReader& r, uint32_t at, uint32_t effectName, int32_t paramCount, CLayer* layer) {
    if (paramCount < 0 || !r.c.FileHas(static_cast<uint64_t>(at) + 48, static_cast<uint64_t>(paramCount) * 12))
        return r.c.Fail("room %d: the effect parameters of a layer run past the file", r.room);
    if (effectName == 0) return true;
    const char* name = nullptr;
    if (!r.c.String(effectName, &name, "effect name")) return false;
    auto* info = new LayerEffectInfo();
    // Handed to the layer before the parameters are read, so a failure halfway leaves the
    // description with its owner.
    layer->effect = info;
    info->name = name != nullptr ? name : "";
    const char* previous = nullptr;
    for (int32_t k = 0; k < paramCount; ++k) {
        // Each parameter takes 12 bytes after the 48-byte layer header: type, name offset, value
        // offset.
        const uint64_t e = static_cast<uint64_t>(at) + 48 + 12ull * k;
        int32_t type = 0;
        const char* pname = nullptr;
        const char* value = nullptr;
        if (!r.I32(e, &type) || !r.Text(e + 4, &pname) || !r.Text(e + 8, &value)) return false;
        if (value == nullptr) value = "";
        // Values naming an image file are dropped before the previous name is updated, so they
        // neither open a parameter nor break a run of equal names.
        if (std::strstr(value, ".png") != nullptr || std::strstr(value, ".jpg") != nullptr) continue;
        if (pname == nullptr) pname = "";
        // Neighbouring entries with the same name build one parameter: three entries "a" with the
        // values 1, 2 and 3 become one parameter with three floats. The same name after a
        // different one opens a new parameter.
        if (previous == nullptr || std::strcmp(previous, pname) != 0) {
            info->params.emplace_back();
            info->params.back().name = pname;
            // Only two stored types result: 4 keeps strings, 1 keeps floats. The first entry of a
            // run decides for the whole run.
            info->params.back().type = type == 2 ? 4 : 1;
        }
        previous = pname;
        LayerEffectParam& p = info->params.back();
        if (p.type == 4) {
            p.strings.emplace_back(value);
        } else if (type == 1) {
            uint32_t word = 0;
            // A colour becomes four floats, lowest byte first: "#FF8040C0" gives 0xC0, 0x40, 0x80
            // and 0xFF over 255, about 0.75, 0.25, 0.5 and 1. Text without the leading # gives
            // four zeros.
            if (value[0] == '#') word = static_cast<uint32_t>(std::strtoul(value + 1, nullptr, 16));
            for (int b = 0; b < 4; ++b) p.floats.push_back(static_cast<float>((word >> (8 * b)) & 0xFF) / 255.0f);
        } else {
            p.floats.push_back(static_cast<float>(std::strtod(value, nullptr)));
        }
    }
    return true;
}

// The element gets a fresh id and is linked before its fields are filled in, so the room already
// owns it if a later read fails.
template <typename T>
T* Add(CRoom* room, CLayer* layer) {
    T* e = LayerPool_Alloc<T>();
    e->id = Layer_NewElementId();
    Layer_LinkElement(room, layer, e, false);
    return e;
}

bool ReadBackground(const LayerReader& r, uint64_t at, CRoom* room, CLayer* layer) {
    int32_t f[10];
    // All ten words are read before the element is made, so a record cut short adds no half-filled
    // background.
    for (int k = 0; k < 10; ++k)
        if (!r.I32(at + 4ull * k, &f[k])) return false;
    auto* e = Add<CLayerBackgroundElement>(room, layer);
    LayerBackground& b = e->background;
    b.visible = f[0] != 0;
    b.foreground = f[1] != 0;
    b.sprite = f[2];
    b.htiled = f[3] != 0;
    b.vtiled = f[4] != 0;
    b.stretch = f[5] != 0;
    SetColour(static_cast<uint32_t>(f[6]), &b.blend, &b.alpha);
    // Words 7 and 8 hold float bits that were read as integers, so they are copied over and not
    // converted.
    std::memcpy(&b.imageIndex, &f[7], 4);
    std::memcpy(&b.imageSpeed, &f[8], 4);
    b.speedType = f[9];
    // Borrows the text of the layer's own name, which must stay unchanged and alive as long as the
    // element uses it.
    e->name = layer->name.c_str();
    return true;
}

bool ReadInstances(const LayerReader& r, uint64_t at, CRoom* room, CLayer* layer) {
    int32_t count = 0;
    if (!r.I32(at, &count)) return false;
    // With the whole id array checked here, the reads in the loop need no check of their own.
    if (count < 0 || !r.c.FileHas(at + 4, static_cast<uint64_t>(count) * 4))
        return r.c.Fail("room %d: the instance ids of layer %d run past the file", r.room, layer->id);
    for (int32_t k = 0; k < count; ++k) {
        int32_t id = 0;
        r.I32(at + 4 + 4ull * k, &id);
        // Just the id is known at load time; the instance pointer is filled in when the live room
        // starts.
        Add<CLayerInstanceElement>(room, layer)->instanceId = id;
    }
    return true;
}

// Sprite and sequence records share one 44-byte layout: name, asset, whole-number position,
// scales, colour, playback speed and its kind, playback position, angle.
struct PlacedAsset {
    int32_t asset = -1;
    float xscale = 1.0f, yscale = 1.0f;
    uint32_t colour = 0;
    float speed = 0.0f;
    int32_t speedType = 0;
    float position = 0.0f, angle = 0.0f;
};

template <class Element>
PlacedAsset ReadPlacedAsset(const LayerReader& r, uint32_t s, Element* e) {
    // The field reads go unchecked because List has already made sure that 44 bytes are there, and
    // the last field ends at offset 44.
    PlacedAsset a;
    int32_t x = 0, y = 0;
    r.Text(s, &e->name);
    r.I32(s + 4, &a.asset);
    r.I32(s + 8, &x);
    r.I32(s + 12, &y);
    r.F32(s + 16, &a.xscale);
    r.F32(s + 20, &a.yscale);
    r.U32(s + 24, &a.colour);
    r.F32(s + 28, &a.speed);
    r.I32(s + 32, &a.speedType);
    r.F32(s + 36, &a.position);
    r.F32(s + 40, &a.angle);
    // Positions are stored as whole numbers while the element keeps floats, so this is a
    // conversion and not a copy of bits.
    e->x = static_cast<float>(x);
    e->y = static_cast<float>(y);
    return a;
}

bool ReadAssets(const LayerReader& r, uint64_t at, CRoom* room, CLayer* layer) {
    // The layer data is four list offsets: tiles, sprites, sequences and particles, with records
    // of 48, 44, 44 and 32 bytes. The sizes given to List must cover each field read below.
    uint32_t lists[4];
    for (int k = 0; k < 4; ++k)
        if (!r.U32(at + 4ull * k, &lists[k])) return false;
    std::vector<uint32_t> items;
    if (!r.List(lists[0], 48, &items)) return false;
    for (uint32_t t : items) {
        int32_t f[12];
        for (int k = 0; k < 12; ++k) r.I32(t + 4ull * k, &f[k]);
        auto* e = Add<CLayerTileElement>(room, layer);
        e->x = static_cast<float>(f[0]);
        e->y = static_cast<float>(f[1]);
        e->index = f[2];
        e->sourceLeft = f[3];
        e->sourceTop = f[4];
        e->width = f[5];
        e->height = f[6];
        // Words 7 and 8 are passed over; the scales are float bits in words 9 and 10.
        std::memcpy(&e->xscale, &f[9], 4);
        std::memcpy(&e->yscale, &f[10], 4);
        SetColour(static_cast<uint32_t>(f[11]), &e->blend, &e->alpha);
        e->visible = true;
    }
    if (!r.List(lists[1], 44, &items)) return false;
    for (uint32_t s : items) {
        auto* e = Add<CLayerSpriteElement>(room, layer);
        const PlacedAsset a = ReadPlacedAsset(r, s, e);
        e->sprite = a.asset;
        e->xscale = a.xscale;
        e->yscale = a.yscale;
        e->imageSpeed = a.speed;
        e->speedType = a.speedType;
        e->imageIndex = a.position;
        e->angle = a.angle;
        SetColour(a.colour, &e->blend, &e->alpha);
        // Playback starts at the stored image, so the head has to match the image index from the
        // outset.
        e->headPosition = e->imageIndex;
    }
    if (!r.List(lists[2], 44, &items)) return false;
    for (uint32_t s : items) {
        auto* e = Add<CLayerSequenceElement>(room, layer);
        const PlacedAsset a = ReadPlacedAsset(r, s, e);
        e->sequence = a.asset;
        e->xscale = a.xscale;
        e->yscale = a.yscale;
        e->speedScale = a.speed;
        e->speedType = a.speedType;
        e->headPosition = a.position;
        e->angle = a.angle;
        SetColour(a.colour, &e->blend, &e->alpha);
    }
    if (!r.List(lists[3], 32, &items)) return false;
    for (uint32_t s : items) {
        // A particle record is laid out like the sprite one but has no speed, speed type or
        // playback position, so the angle follows the colour directly and ReadPlacedAsset does not
        // fit.
        auto* e = Add<CLayerParticleElement>(room, layer);
        int32_t x = 0, y = 0;
        uint32_t colour = 0;
        r.Text(s, &e->name);
        r.I32(s + 4, &e->asset);
        r.I32(s + 8, &x);
        r.I32(s + 12, &y);
        r.F32(s + 16, &e->xscale);
        r.F32(s + 20, &e->yscale);
        r.U32(s + 24, &colour);
        r.F32(s + 28, &e->angle);
        e->x = static_cast<float>(x);
        e->y = static_cast<float>(y);
        SetColour(colour, &e->blend, &e->alpha);
    }
    return true;
}

bool ReadTilemap(const LayerReader& r, uint64_t at, CRoom* room, CLayer* layer) {
    int32_t tileset = 0, width = 0, height = 0;
    if (!r.I32(at, &tileset) || !r.I32(at + 4, &width) || !r.I32(at + 8, &height)) return false;
    // A negative tileset means the layer has no tilemap. That is a success, and it is settled
    // before the size is judged.
    if (tileset < 0) return true;
    // Multiplied in 64 bits: 100000 x 100000 would overflow an int32_t. The signs are tested
    // separately because two negative sizes give a positive product.
    const int64_t cells = static_cast<int64_t>(width) * height;
    if (width < 0 || height < 0 || cells > kTilemapMaxCells)
        return r.c.Fail("room %d: layer %d has a tilemap of %d x %d cells", r.room, layer->id, width, height);
    const uint64_t from = at + 12;
    // The header records no length for the cell data, so everything up to the end of the file
    // counts as available. With 10 bytes left, the test below accepts at most 2 * 128 + 127 = 383
    // cells, which stops a tiny file from claiming a huge map that CopyTilemap would then
    // allocate.
    const uint64_t available = from <= r.c.ImageSize() ? r.c.ImageSize() - from : 0;
    // Each five bytes of runs stand for at most 128 words.
    if (static_cast<uint64_t>(cells) > (available / 5) * 128 + 127)
        return r.c.Fail("room %d: the tilemap of layer %d needs more cell data than the file holds", r.room, layer->id);
    auto* e = Add<CLayerTilemapElement>(room, layer);
    e->tileset = tileset;
    e->width = width;
    e->height = height;
    // Points into the file image without copying, so the image must stay loaded while this
    // definition is in use. The cells are decoded when CopyTilemap makes a live copy.
    e->coded = r.c.Image() + from;
    e->codedSize = static_cast<size_t>(available);
    e->name = layer->name.c_str();
    return true;
}

bool ReadLayer(const LayerReader& r, uint32_t at, CRoom* room) {
    const char* name = nullptr;
    int32_t id = 0, type = 0, depth = 0, visible = 0, fx = 0, paramCount = 0;
    uint32_t effectName = 0;
    CLayer* layer = LayerPool_AllocLayer();
    // The chain stops at the first field that cannot be read, and the rest keep their initial
    // values. The result is acted on only after the layer is in the room, so that a failed layer
    // still has an owner.
    bool ok = r.Text(at, &name) && r.I32(at + 4, &id) && r.I32(at + 8, &type) && r.I32(at + 12, &depth) &&
              r.F32(at + 16, &layer->x) && r.F32(at + 20, &layer->y) && r.F32(at + 24, &layer->hspeed) &&
              r.F32(at + 28, &layer->vspeed) && r.I32(at + 32, &visible) && r.I32(at + 36, &fx) &&
              r.U32(at + 40, &effectName) && r.I32(at + 44, &paramCount);
    layer->id = id;
    layer->depth = static_cast<float>(depth);
    layer->visible = visible != 0;
    layer->effectEnabled = layer->effectEnabledRequested = fx != 0;
    if (name != nullptr) layer->name = name;
    // Placed first so that the room owns it whatever the rest of the record holds.
    Room_InsertLayer(room, layer);
    if (!ok) return false;
    Layer_NoteLoadedId(id);
    if (!ReadEffect(r, at, effectName, paramCount, layer)) return false;
    // Type 6 has no data of its own in the switch below; its effect, if it has one, is marked as
    // not limited to a single layer.
    if (type == 6 && layer->effect != nullptr) layer->effect->affectsSingleLayer = false;
    // The layer's data follows the header and the parameters: a record at 1000 with 2 parameters
    // has its data at 1000 + 48 + 24 = 1072. The unsigned cast relies on ReadEffect having turned
    // down negative counts.
    const uint64_t data = static_cast<uint64_t>(at) + 48 + 12ull * static_cast<uint32_t>(paramCount);
    switch (type) {
        case 1: return ReadBackground(r, data, room, layer);
        case 2: return ReadInstances(r, data, room, layer);
        case 3: return ReadAssets(r, data, room, layer);
        case 4: return ReadTilemap(r, data, room, layer);
        // Other types load as a layer without elements and are not an error.
        default: return true;
    }
}

}  // namespace

// A list offset of zero means a room without layers and succeeds. Loading stops at the first bad
// record, and the layers read up to then stay in the room.
bool Room_LoadLayers(CRoom* room, const ChunkView& chunk, uint32_t listOffset, int32_t roomIndex) {
    if (room == nullptr || listOffset == 0) return true;
    // The readers take their records from the pools, so the first room loaded sets them up if
    // nothing else has.
    if (!LayerPools_Initialised()) LayerPools_Init();
    const LayerReader r{chunk, roomIndex};
    std::vector<uint32_t> records;
    if (!r.List(listOffset, 48, &records)) return false;
    for (uint32_t at : records)
        if (!ReadLayer(r, at, room)) return false;
    return true;
}

// --- Live rooms ---

void Room_ResetLayerMaps(CRoom* room) {
    if (room == nullptr) return;
    // Each map keeps the capacity it has grown to, but never starts below kRoomMapCapacity.
    room->layerMap.Init(std::max(room->layerMap.Capacity(), kRoomMapCapacity));
    room->elementMap.Init(std::max(room->elementMap.Capacity(), kRoomMapCapacity));
    room->instanceElementMap.Init(std::max(room->instanceElementMap.Capacity(), kRoomMapCapacity));
    // The cached element must not outlive the maps it was looked up in.
    room->cachedElement = nullptr;
}

void Room_FreeLayers(CRoom* room, bool remakeMaps) {
    if (room == nullptr) return;
    // Takes the first layer again on each round, since the loop frees the one it just looked at.
    // Elements go before their layer, and the layer is unlinked before it is freed because the
    // pool reuses its links.
    while (CLayer* l = room->layers.first) {
        while (l->first != nullptr) Layer_RemoveElement(room, l, l->first, false);
        room->layers.Unlink(l);
        LayerPool_FreeLayer(l);
    }
    // With remakeMaps the room can take new layers at once; without it the maps give up their
    // storage and must be initialised again before use.
    if (remakeMaps) {
        Room_ResetLayerMaps(room);
        return;
    }
    room->layerMap.Free();
    room->elementMap.Free();
    room->instanceElementMap.Free();
    room->cachedElement = nullptr;
}

// A control byte with the high bit set repeats the next word; otherwise that many separate words
// follow. The bytes 82 05 00 00 00 give 5, 5, 5, and 02 followed by eight bytes gives two words.
// The result is the number of words described, which can be below or above the expected number.
int64_t TileData_DecodeRLE(const uint8_t* source, size_t size, TileData* out, int64_t expected) {
    int64_t described = 0;
    size_t at = 0;
    auto word = [&](size_t from) {
        TileData w = 0;
        // Built up byte by byte, lowest first, so neither the alignment of the source nor the byte
        // order of the machine matters.
        for (int b = 0; b < 4; ++b) w |= static_cast<TileData>(source[from + b]) << (8 * b);
        return w;
    };
    while (described < expected && at < size) {
        const uint8_t c = source[at++];
        if ((c & 0x80) != 0) {
            // A run whose word is cut off ends the decoding; the caller sees it as a low count.
            if (size - at < 4) break;
            const TileData w = word(at);
            at += 4;
            // One is added, so a repeat covers 1 to 128 words: 0x80 gives one and 0xFF gives 128.
            const int64_t n = (c & 0x7F) + 1;
            // Words beyond the expected number are counted but not written, which protects the
            // output and still lets the caller notice the mismatch.
            for (int64_t k = 0; k < n; ++k, ++described)
                if (described < expected) out[described] = w;
        } else {
            // No one is added here: a control byte of 0 describes nothing, and decoding moves on
            // to the next byte.
            const int64_t n = c & 0x7F;
            for (int64_t k = 0; k < n; ++k, ++described) {
                if (size - at < 4) return described;
                if (described < expected) out[described] = word(at);
                at += 4;
            }
        }
    }
    return described;
}

namespace {

// A copy of an element from its kind's pool, unlinked, with the source's id and no run-time part.
template <typename T>
T* CopyOf(const CLayerElement* source) {
    T* c = LayerPool_Alloc<T>();
    *c = *static_cast<const T*>(source);
    // The assignment also brought over the source's links and layer. Left in place, they would tie
    // the copy to the source's list.
    c->next = c->prev = nullptr;
    c->layer = nullptr;
    // Cleared so that the copy is not taken to have the run-time part that belongs to the source.
    c->runtimeBuilt = false;
    return c;
}

// Copied field by field so that the copy has its own cells and the pointer into the file image is
// not carried over.
CLayerTilemapElement* CopyTilemap(const CLayerTilemapElement* t) {
    CLayerTilemapElement* c = LayerPool_AllocTilemapElement();
    c->id = t->id;
    c->name = t->name;
    c->tileset = t->tileset;
    c->x = t->x;
    c->y = t->y;
    c->width = t->width;
    c->height = t->height;
    c->frame = t->frame;
    const int64_t cells = static_cast<int64_t>(t->width) * t->height;
    if (t->coded != nullptr) {
        // Zero-filled first, so cells that short data does not reach hold 0 and not leftovers.
        c->cells.assign(static_cast<size_t>(cells), 0);
        const int64_t got = TileData_DecodeRLE(t->coded, t->codedSize, c->cells.data(), cells);
        // A mismatch is logged and the copy is kept with whatever was decoded.
        if (got != cells)
            MainLogConsole.Output("size mismatch got %d expected %d - sz=%d\n", static_cast<int32_t>(got),
                                  static_cast<int32_t>(cells), static_cast<int32_t>(cells - got));
    } else {
        // A source without coded data already has its cells decoded, so they are copied as they
        // are.
        c->cells = t->cells;
    }
    return c;
}

CLayerOldTilemapElement* CopyOldTiles(const CLayerOldTilemapElement* s) {
    // An element with neither tiles nor blocks is not copied at all; Room_CopyLayers skips the
    // null.
    if (s->tiles.empty() && s->blocks.first == nullptr) return nullptr;
    CLayerOldTilemapElement* c = LayerPool_AllocOldTilemapElement();
    c->id = s->id;
    c->name = s->name;
    c->tiles = s->tiles;
    c->tileCount = s->tileCount;
    for (const TileBlock* b = s->blocks.first; b != nullptr; b = b->next) {
        // Each block needs a record of its own, since a block can be on one list at a time. Adding
        // at the back keeps the order of the source.
        TileBlock* copy = LayerPool_AllocTileBlock();
        std::copy(std::begin(b->tiles), std::end(b->tiles), std::begin(copy->tiles));
        copy->used = b->used;
        c->blocks.PushBack(copy);
        // Having blocks means the run-time form exists already, so the copy is marked as built.
        c->runtimeBuilt = true;
    }
    return c;
}

CLayerElement* CopyElement(const CLayerElement* s) {
    switch (s->kind) {
        case kLayerElement_Background: return CopyOf<CLayerBackgroundElement>(s);
        case kLayerElement_Instance: {
            auto* c = CopyOf<CLayerInstanceElement>(s);
            // The pointer belongs to the source's room; the copy keeps the instance id, from which
            // it is bound again.
            c->instance = nullptr;
            return c;
        }
        case kLayerElement_OldTiles: return CopyOldTiles(static_cast<const CLayerOldTilemapElement*>(s));
        case kLayerElement_Sprite: {
            auto* c = CopyOf<CLayerSpriteElement>(s);
            // The copy starts playing at its image index, not at the point the source's playback
            // had reached.
            c->headPosition = c->imageIndex;
            return c;
        }
        case kLayerElement_Tilemap: return CopyTilemap(static_cast<const CLayerTilemapElement*>(s));
        case kLayerElement_Particle: return CopyOf<CLayerParticleElement>(s);
        case kLayerElement_Tile: return CopyOf<CLayerTileElement>(s);
        case kLayerElement_Sequence: return CopyOf<CLayerSequenceElement>(s);
        default: return nullptr;
    }
}

}  // namespace

void Room_CopyLayers(CRoom* target, const CRoom* source) {
    // Copying a room onto itself has to stop here, because the next step frees the target's layers
    // and would destroy the source.
    if (target == nullptr || source == nullptr || target == source) return;
    Room_FreeLayers(target);
    target->fxLayers = source->fxLayers;
    for (const CLayer* s : source->layers) {
        CLayer* l = LayerPool_AllocLayer();
        l->id = s->id;
        l->depth = s->depth;
        l->x = s->x;
        l->y = s->y;
        l->hspeed = s->hspeed;
        l->vspeed = s->vspeed;
        l->visible = s->visible;
        l->effectEnabled = s->effectEnabled;
        l->effectEnabledRequested = s->effectEnabledRequested;
        l->shader = s->shader;
        l->beginScript = s->beginScript;
        l->endScript = s->endScript;
        l->name = s->name;
        // The description is duplicated so that each layer owns one, unlike the effect object
        // below, which is shared.
        if (s->effect != nullptr) l->effect = new LayerEffectInfo(*s->effect);
        // A room entered again shares the FX objects its definition was given at game start.
        l->effectObject = s->effectObject;
        // Layer scripts run on the shared instance, which the room before let go.
        if (LayerScript_Has(l, false) || LayerScript_Has(l, true)) LayerScript_EnsureInstance();
        // Added at the back so the layers keep the source's order. The layer is in the list and
        // the id map before its elements are linked to it.
        target->layers.PushBack(l);
        target->layerMap.Insert(l->id, l);
        // Linked at the front one by one: the copy lists them in reverse.
        for (const CLayerElement* e = s->first; e != nullptr; e = e->next)
            if (CLayerElement* c = CopyElement(e)) Layer_LinkElement(target, l, c, false);
    }
}

// Releases the run-time parts but leaves the layers and elements in place. The script instance is
// let go even when there is no room.
void Room_EndLayers(CRoom* room) {
    if (room != nullptr)
        for (CLayer* l : room->layers)
            for (CLayerElement* e = l->first; e != nullptr; e = e->next) LayerElement_ReleaseRuntime(room, e);
    LayerScript_ForgetInstance();
}

void Room_UpdateLayers(CRoom* room) {
    if (room == nullptr) return;
    for (CLayer* l : room->layers) {
        // Speeds are added whole on each call, so they are distances per call: an x of 10 with a
        // speed of 2 becomes 12.
        l->x += l->hspeed;
        l->y += l->vspeed;
    }
}

void Room_StartLayers(CRoom* room) {
    if (room == nullptr) return;
    // Binding an instance may take it from an element elsewhere in the room, so the walk holds
    // ids and finds each element again.
    std::vector<int32_t> ids;
    for (CLayer* l : room->layers)
        for (CLayerElement* e = l->first; e != nullptr; e = e->next) ids.push_back(e->id);
    for (int32_t id : ids) {
        CLayer* layer = nullptr;
        // An id that is no longer found belongs to an element removed by an earlier binding, and
        // is passed over.
        if (CLayerElement* e = Layer_FindElement(room, id, &layer)) LayerElement_CreateRuntime(room, layer, e);
    }
    // Runs after the stored elements have been bound, so only instances that still lack the layer
    // flag are placed. Deactivated instances are included.
    for (RoomInstanceList* list : {&room->active, &room->inactive})
        for (CInstance* i = list->first; i != nullptr; i = i->nextActive)
            if ((i->instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) Layer_PlaceInstance(room, i);
    // Instance elements whose instances do not exist go; so do automatic layers they leave empty.
    for (CLayer* l = room->layers.first; l != nullptr;) {
        // Read ahead because Layer_Destroy may take this layer away before the loop moves on; the
        // element loop does the same.
        CLayer* nextLayer = l->next;
        for (CLayerElement* e = l->first; e != nullptr;) {
            CLayerElement* next = e->next;
            if (e->kind == kLayerElement_Instance && static_cast<CLayerInstanceElement*>(e)->instance == nullptr)
                Layer_RemoveElement(room, l, e, false);
            e = next;
        }
        // Tested after the element loop, since removing unbound elements may be what emptied the
        // layer. Layers that are not automatic stay even when empty.
        if (l->automatic && l->count == 0) Layer_Destroy(room, l);
        l = nextLayer;
    }
    // Comes last, when the element lists have taken their final shape and no layer is about to be
    // destroyed.
    for (CLayer* l : room->layers) Layer_MoveDeactivatedToEnd(l);
}
