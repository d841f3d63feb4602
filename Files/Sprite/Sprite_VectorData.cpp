// The vector payload: read in one pass by a cursor that bounds every count and length by the
// bytes left, with every index checked against its array, so that damaged data is refused here
// and the drawer never reads outside the model.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/MemoryManager.h"

namespace {

// Builds a VectorSpriteData from a payload and installs it in a sprite. Sprite_LoadVectorFile
// finds and reads a file and passes its bytes to Sprite_LoadVectorData, which runs ReadPayload
// over a fresh model and calls ApplyToSprite only if the whole payload was accepted. The readers
// share one Cursor and must run in the order of the stored fields, since each one starts where the
// last stopped. A refused payload drops the half-built model, whose destructor frees the textures
// made so far. Mask code stays in the caller's bytes until ApplyToSprite expands it, so those
// bytes must live until then.
constexpr int32_t kMaxMaskSide = 16384;

// Reading position over borrowed bytes. m_at moves only after a length check, so it stays at or
// below m_size and Left() cannot wrap around. The error string must exist, as Fail writes through
// the pointer.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size, std::string* error) : m_data(data), m_size(size), m_error(error) {}

    bool Fail(const char* what) {
        // The first reason is kept. Callers may call Fail again on the way out without hiding the
        // more exact message from the inner read.
        if (m_error->empty()) {
            char text[160];
            std::snprintf(text, sizeof text, "%s at byte %zu of %zu", what, m_at, m_size);
            *m_error = text;
        }
        return false;
    }
    size_t Left() const { return m_size - m_at; }
    size_t At() const { return m_at; }
    bool Word(int32_t* out, const char* what) {
        if (Left() < 4) return Fail(what);
        uint32_t v;
        // Copied rather than cast, because the payload pointer need not be aligned to 4 bytes.
        std::memcpy(&v, m_data + m_at, 4);
        m_at += 4;
        *out = static_cast<int32_t>(v);
        return true;
    }
    bool Float(float* out, const char* what) {
        int32_t bits;
        if (!Word(&bits, what)) return false;
        std::memcpy(out, &bits, 4);
        return true;
    }
    // A count whose items take at least wordsEach words each, all of them inside the data.
    bool Count(int32_t* out, size_t wordsEach, const char* what) {
        if (!Word(out, what)) return false;
        // Refusing here keeps a damaged count from causing a huge resize in the caller: 10 frames
        // of at least 5 words each need 200 bytes left. The product is taken in 64 bits so that it
        // cannot wrap.
        if (*out < 0 || static_cast<uint64_t>(*out) * wordsEach * 4 > Left()) return Fail(what);
        return true;
    }
    bool Skip(size_t words, const char* what) {
        // The bytes left are divided instead of multiplying words, so a large word count cannot
        // overflow the test.
        if (Left() / 4 < words) return Fail(what);
        m_at += words * 4;
        return true;
    }
    // n bytes, then padding to a multiple of 4.
    bool Bytes(size_t n, const uint8_t** out, const char* what) {
        const size_t padded = (n + 3) & ~size_t{3};
        // Both tests are needed: for n close to the top of size_t the padded length wraps to a
        // small number, and only the first test catches it. Otherwise the padding has to be
        // present too, so 5 bytes need 8 left.
        if (n > Left() || padded > Left()) return Fail(what);
        *out = m_data + m_at;
        m_at += padded;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    std::string* m_error;
};

bool ReadMatrix(Cursor& c, float m[6]) {
    for (int k = 0; k < 6; ++k)
        if (!c.Float(&m[k], "matrix")) return false;
    return true;
}

bool ReadPoints(Cursor& c, int32_t count, std::vector<VectorPoint>* out) {
    // Allocates before reading, so the caller must already have checked that count is not negative
    // and is bounded by the data.
    out->resize(static_cast<size_t>(count));
    for (VectorPoint& p : *out)
        if (!c.Float(&p.x, "point") || !c.Float(&p.y, "point")) return false;
    return true;
}

// n groups of `per` indices, each below `limit`; the low 16 bits of each word are the index.
bool ReadIndices(Cursor& c, int32_t n, int32_t per, size_t limit, std::vector<uint16_t>* out, const char* what) {
    out->resize(static_cast<size_t>(n) * static_cast<size_t>(per));
    for (uint16_t& index : *out) {
        int32_t w;
        if (!c.Word(&w, what)) return false;
        index = static_cast<uint16_t>(w);
        // With no points the limit is 0 and the first index is refused. The model stores 16-bit
        // indices, so points past position 65535 cannot be named.
        if (index >= limit) return c.Fail(what);
    }
    return true;
}

// items holds what has been read so far, including the shape this fill belongs to, so a bitmap
// fill can only refer backwards.
bool ReadFill(Cursor& c, int32_t version, const std::vector<VectorItem>& items, VectorFillStyle* f) {
    if (!c.Word(&f->kind, "fill style")) return false;
    if (f->kind == VECTOR_FILL_SOLID) {
        int32_t colour;
        if (!c.Word(&colour, "solid colour")) return false;
        f->colour = static_cast<uint32_t>(colour);
    } else if (f->kind == VECTOR_FILL_GRADIENT) {
        if (!c.Word(&f->gradientKind, "gradient kind")) return false;
        // The page word exists from version 8 on; reading it for older data would shift every
        // field after it.
        if (version >= 8 && !c.Word(&f->pageIndex, "gradient page")) return false;
        int32_t count;
        if (!ReadMatrix(c, f->m) || !c.Skip(3, "gradient") || !c.Count(&count, 2, "gradient stop count")) return false;
        f->stops.resize(static_cast<size_t>(count));
        for (GradientStop& s : f->stops) {
            int32_t colour;
            if (!c.Word(&s.ratio, "gradient stop") || !c.Word(&colour, "gradient stop")) return false;
            s.colour = static_cast<uint32_t>(colour);
        }
        // The ramp needs all stops, so it is built once they are in. Its texture belongs to the
        // fill and is freed with the model, even if a later read fails.
        Gradient_BuildRamp(f);
    } else if (f->kind == VECTOR_FILL_BITMAP) {
        if (!c.Word(&f->bitmapFillKind, "bitmap fill") || !c.Word(&f->bitmapId, "bitmap fill") || !ReadMatrix(c, f->m) ||
            !c.Skip(3, "bitmap fill"))
            return false;
        // The first earlier item of that id; one that is not a bitmap is never drawn as one.
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].id == f->bitmapId) {
                // The search ends at the first matching id whatever its kind: if that item is a
                // shape, the fill gets -1 even when a bitmap with the same id follows.
                f->bitmapItem = items[i].kind == VECTOR_ITEM_BITMAP ? static_cast<int32_t>(i) : -1;
                break;
            }
    } else {
        // No words beyond the kind are consumed, so the next fill is read from the word right
        // after it.
        f->kind = 0;
    }
    return true;
}

bool ReadSubshape(Cursor& c, int32_t version, const VectorStyleGroup& g, VectorSubshape* s) {
    // Header words in use: 1 and 2 the styles, 3 fill points, 4 index pairs that are skipped, 5
    // fill triangles, 6 line points, 7 line triangles.
    int32_t h[8] = {};
    for (int k = 0; k < 8; ++k)
        if (!c.Word(&h[k], "subshape header")) return false;
    int32_t fringe[4] = {0, 0, 0, 0};
    // Version 5 adds the edge and offset counts of the fill fringe, version 6 those of the line
    // fringe as well. Counts that are not stored stay 0, and their arrays come out empty.
    for (int k = 0; k < (version >= 6 ? 4 : version >= 5 ? 2 : 0); ++k)
        if (!c.Word(&fringe[k], "subshape header")) return false;
    s->fillStyle = h[1], s->lineStyle = h[2];
    // Only the upper end is checked, because a negative index is valid and means no style.
    if (s->fillStyle >= static_cast<int32_t>(g.fills.size()) || s->lineStyle >= static_cast<int32_t>(g.lineColours.size()))
        return c.Fail("subshape style index beyond its group");
    // A coarse cap of one item per word left, so 400 bytes left allow at most 100. It limits the
    // resize calls below; the exact length is still checked word by word as the arrays are read.
    for (int32_t n : {h[3], h[4], h[5], h[6], h[7], fringe[0], fringe[1], fringe[2], fringe[3]})
        if (n < 0 || static_cast<uint64_t>(n) * 2 * 4 > c.Left() * 2) return c.Fail("subshape count");
    // Points come before the indices that name them, so each index can be checked against the size
    // of an array already filled.
    if (!ReadPoints(c, h[3], &s->fillPoints) || !c.Skip(2 * static_cast<size_t>(h[4]), "index pairs") ||
        !ReadIndices(c, h[5], 3, s->fillPoints.size(), &s->fillTriangles, "fill triangle index") ||
        !ReadPoints(c, h[6], &s->linePoints) ||
        !ReadIndices(c, h[7], 3, s->linePoints.size(), &s->lineTriangles, "line triangle index"))
        return false;
    // Fringe edges name points that have offsets.
    if (fringe[1] != 0 && fringe[1] != h[3]) return c.Fail("fill fringe offsets do not match the points");
    if (fringe[3] != 0 && fringe[3] != h[6]) return c.Fail("line fringe offsets do not match the points");
    if (!ReadIndices(c, fringe[0], 2, s->fillPoints.size(), &s->fillEdges, "fill fringe edge") ||
        !ReadPoints(c, fringe[1], &s->fillOffsets) ||
        !ReadIndices(c, fringe[2], 2, s->linePoints.size(), &s->lineEdges, "line fringe edge") ||
        !ReadPoints(c, fringe[3], &s->lineOffsets))
        return false;
    return true;
}

bool ReadShape(Cursor& c, int32_t version, const std::vector<VectorItem>& items, VectorItem* item) {
    int32_t groups;
    // Three words is the least a group takes: its fill, line and subshape counts.
    if (!c.Skip(4, "shape") || !c.Count(&groups, 3, "style group count")) return false;
    item->groups.resize(static_cast<size_t>(groups));
    for (VectorStyleGroup& g : item->groups) {
        int32_t fills, lines, subshapes;
        // All three counts precede the contents. The fills and line colours are then read before
        // the subshapes, because ReadSubshape checks its style indices against the sizes of those
        // arrays.
        if (!c.Count(&fills, 1, "fill style count") || !c.Count(&lines, 1, "line style count") ||
            !c.Count(&subshapes, 8, "subshape count"))
            return false;
        g.fills.resize(static_cast<size_t>(fills));
        for (VectorFillStyle& f : g.fills)
            if (!ReadFill(c, version, items, &f)) return false;
        g.lineColours.resize(static_cast<size_t>(lines));
        for (uint32_t& colour : g.lineColours) {
            int32_t w;
            if (!c.Word(&w, "line colour")) return false;
            colour = static_cast<uint32_t>(w);
        }
        g.subshapes.resize(static_cast<size_t>(subshapes));
        for (VectorSubshape& s : g.subshapes)
            if (!ReadSubshape(c, version, g, &s)) return false;
    }
    return true;
}

bool ReadBitmap(Cursor& c, int32_t version, const uint8_t* tables, size_t tablesLength, VectorItem* item) {
    int32_t kind, width, height;
    if (!c.Word(&kind, "bitmap kind") || !c.Word(&width, "bitmap size") || !c.Word(&height, "bitmap size")) return false;
    // From version 8 the pixels lie on a texture page, so no lengths or data follow, and the
    // item's own texture, width and height keep their defaults.
    if (version >= 8) return c.Word(&item->pageIndex, "bitmap page");
    int32_t l[3];
    for (int32_t& n : l)
        if (!c.Word(&n, "bitmap data length")) return false;
    uint64_t total = 0;
    // A negative length counts as an absent block. The sum is 64-bit because three int32 lengths
    // can exceed 32 bits.
    for (int32_t n : l) total += static_cast<uint64_t>(std::max(n, 0));
    const uint8_t* block = nullptr;
    // The three blocks are packed back to back and only their total is padded. Lengths 10, 0 and 5
    // take 16 bytes, with the third block starting at offset 10.
    if (total > c.Left() || !c.Bytes(static_cast<size_t>(total), &block, "bitmap data")) return c.Fail("bitmap data");
    VectorBitmapData d{kind, width, height, {}, {}, tables, tablesLength};
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        const size_t n = static_cast<size_t>(std::max(l[k], 0));
        // Empty blocks become null, which is what the decoders test for.
        d.data[k] = n > 0 ? block + at : nullptr;
        d.length[k] = n;
        at += n;
    }
    // The result is not checked: a bitmap that cannot be decoded leaves its item without a
    // texture, and the rest of the sprite still loads.
    VectorBitmap_Decode(item, d);
    return true;
}

bool ReadEntry(Cursor& c, size_t itemCount, VectorDisplayEntry* e) {
    // Words 0 to 3 are the plain fields, 4 to 7 the multipliers, 8 to 11 the additions and 16 to
    // 21 the matrix. The others are read to move the cursor but not kept.
    int32_t w[25];
    for (int32_t& v : w)
        if (!c.Word(&v, "display entry")) return false;
    e->present = w[0], e->item = w[1], e->depth = w[2], e->clipDepth = w[3];
    // Stored blue, green, red, alpha.
    e->mul[0] = w[6], e->mul[1] = w[5], e->mul[2] = w[4], e->mul[3] = w[7];
    e->add[0] = w[10], e->add[1] = w[9], e->add[2] = w[8], e->add[3] = w[11];
    // Matrix words hold float bits, so they are copied rather than converted.
    for (int k = 0; k < 6; ++k) std::memcpy(&e->m[k], &w[16 + k], 4);
    // Checked even for an entry not marked present, so every entry of an accepted model can index
    // the item list.
    if (e->item < 0 || static_cast<size_t>(e->item) >= itemCount) return c.Fail("display entry names no item");
    return true;
}

bool ReadBounds(Cursor& c, float out[4]) {
    for (int k = 0; k < 4; ++k) {
        if (!c.Float(&out[k], "bounds")) return false;
        // Twips to pixels: 2000 becomes 100.
        out[k] *= 0.05f;
        // The sprite's size and box are made of them: NaN, infinities and places beyond int32 are damage.
        if (!Real_FitsInt<int32_t>(out[k])) return c.Fail("bounds");
    }
    return true;
}

// Run-length masks: a byte's top bit is the pixel, its low 7 bits plus 1 the run.
void DecodeMask(const uint8_t* code, size_t length, int32_t w, int32_t h, std::vector<uint8_t>* mask) {
    const int32_t row = Mask_RowBytes(w);
    // Starts all clear, so only solid runs have to write.
    mask->assign(static_cast<size_t>(Mask_Bytes(w, h)), 0);
    size_t at = 0;
    // Run state lives outside both loops because a run may continue from the end of one row into
    // the next.
    int32_t run = 0;
    bool solid = false;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (run == 0) {
                if (at >= length) return;  // the code ran out: the rest stays empty
                solid = (code[at] & 0x80) != 0;
                // Code 0x83 is a solid run of 4 pixels and 0x03 an empty run of 4, so a run has 1
                // to 128 pixels.
                run = (code[at] & 0x7F) + 1;
                ++at;
            }
            // The leftmost pixel is the top bit of a byte: x = 10 sets 0x20 in byte 1 of the row.
            if (solid) (*mask)[static_cast<size_t>(y * row + x / 8)] |= static_cast<uint8_t>(0x80 >> (x & 7));
            --run;
        }
}

// Size and still encoded bytes of the collision masks. The pointers lead into the payload and own
// nothing.
struct Masks {
    int32_t width = 0, height = 0;
    std::vector<std::pair<const uint8_t*, size_t>> code;
};

bool ReadPayload(Cursor& c, std::unique_ptr<VectorSpriteData>& v, Masks* masks) {
    int32_t head;
    if (!c.Word(&head, "header")) return false;
    // The low 31 bits are the length of the JPEG tables and the top bit says that a version word
    // follows. 0x80000010 means a version word, then 16 bytes of tables.
    size_t tablesLength = static_cast<uint32_t>(head) & 0x7FFFFFFFu;
    if (head < 0) {
        if (!c.Word(&v->version, "version")) return false;
    } else {
        v->version = 4;
    }
    const uint8_t* tables = nullptr;
    if (tablesLength > 0 && !c.Bytes(tablesLength, &tables, "JPEG tables")) return false;
    int32_t itemCount;
    if (!c.Count(&itemCount, 2, "item count")) return false;
    v->items.reserve(static_cast<size_t>(itemCount));  // references to the items stay valid
    for (int32_t i = 0; i < itemCount; ++i) {
        // Kept in the model at once, so that the textures of an item read halfway are freed too.
        v->items.emplace_back();
        VectorItem& item = v->items.back();
        if (!c.Word(&item.kind, "item kind") || !c.Word(&item.id, "item id")) return false;
        if (item.kind == VECTOR_ITEM_SHAPE) {
            if (!ReadShape(c, v->version, v->items, &item)) return false;
        } else if (item.kind == VECTOR_ITEM_BITMAP) {
            if (!ReadBitmap(c, v->version, tables, tablesLength, &item)) return false;
        } else {
            // An unknown kind becomes an empty item but keeps its place, since display entries
            // refer to items by position.
            item.kind = VECTOR_ITEM_EMPTY, item.id = 0;
        }
    }
    int32_t first, frameCount, maskCount;
    // Five words is the least a frame takes: its entry count and four bounds. The first word of
    // the table is read only to step over it.
    if (!c.Word(&first, "frame table") || !c.Count(&frameCount, 5, "frame count") || !ReadBounds(c, v->bounds) ||
        !c.Count(&maskCount, 1, "mask count") || !c.Word(&masks->width, "mask size") || !c.Word(&masks->height, "mask size"))
        return false;
    // Frames follow the items because their entries are checked against the final item count.
    v->frames.resize(static_cast<size_t>(frameCount));
    for (VectorFrame& f : v->frames) {
        int32_t entries;
        if (!c.Count(&entries, 25, "entry count") || !ReadBounds(c, f.bounds)) return false;
        f.entries.resize(static_cast<size_t>(entries));
        for (VectorDisplayEntry& e : f.entries)
            if (!ReadEntry(c, v->items.size(), &e)) return false;
    }
    // Without masks the stored size is ignored, so odd values there do not refuse the payload.
    if (maskCount > 0 && (masks->width < 0 || masks->height < 0 || masks->width > kMaxMaskSide ||
                          masks->height > kMaxMaskSide))
        return c.Fail("mask size");
    for (int32_t m = 0; m < maskCount; ++m) {
        int32_t length;
        const uint8_t* code = nullptr;
        if (!c.Word(&length, "mask length") || length < 0 || !c.Bytes(static_cast<size_t>(length), &code, "mask data"))
            return c.Fail("mask data");
        masks->code.emplace_back(code, static_cast<size_t>(length));
    }
    return true;
}

// The sprite's fields from the model just read.
void ApplyToSprite(CSprite* s, std::unique_ptr<VectorSpriteData> v, const Masks& masks, int32_t ox, int32_t oy) {
    // Sprites added at run time take their collision kind, box and origin from the payload. Those
    // from the game data keep their collision kind, and their box and origin too unless that kind
    // is precise.
    const bool runtime = !s->fromGameData;
    s->FreeVectorData();
    if (masks.code.empty()) {
        // Without masks the size comes from the right and bottom bounds, cut to whole pixels: 99.8
        // gives 99.
        s->width = static_cast<int32_t>(v->bounds[1]);
        s->height = static_cast<int32_t>(v->bounds[3]);
        if (runtime) s->collisionKind = COLLISION_BOX;
    } else {
        s->width = masks.width;
        s->height = masks.height;
        if (runtime) s->collisionKind = COLLISION_PRECISE;
        // Earlier generated masks are released first, as the new ones may differ in number and
        // size.
        if (s->masksGenerated) s->FreeMasks();
        if (s->collisionKind == COLLISION_PRECISE) {
            s->generatedMasks.resize(masks.code.size());
            for (size_t m = 0; m < masks.code.size(); ++m)
                DecodeMask(masks.code[m].first, masks.code[m].second, s->width, s->height, &s->generatedMasks[m]);
            s->masksGenerated = true;
            // One mask serves all frames; with more than one they count as separate.
            s->separateMasks = masks.code.size() > 1;
        }
    }
    if (runtime) {
        s->bboxMode = BBOX_AUTOMATIC;
        s->preload = true;
    }
    if (runtime || s->collisionKind == COLLISION_PRECISE) {
        s->bboxLeft = v->bounds[0], s->bboxTop = v->bounds[2], s->bboxRight = v->bounds[1], s->bboxBottom = v->bounds[3];
        s->xorigin = ox, s->yorigin = oy;
    }
    s->frameCount = static_cast<int32_t>(v->frames.size());
    s->transparent = true;
    // The radius is the distance from the origin to the farthest corner of the box. For a box of
    // 0..30 by 0..40 with its origin at (0, 0) that is 50. It has to follow the assignments of box
    // and origin above.
    float far = 0;
    for (float bx : {s->bboxLeft, s->bboxRight})
        for (float by : {s->bboxTop, s->bboxBottom})
            far = std::max(far, std::hypot(bx - static_cast<float>(s->xorigin), by - static_cast<float>(s->yorigin)));
    s->radius = Real_ToIntSaturated<int32_t>(far);  // the origin is game code's, and may lie far off
    // Ownership passes to the sprite here, and FreeVectorData deletes the model later.
    s->vectorData = v.release();
}

}  // namespace

// Handles start at -1, so items and fills that never got a texture are skipped. This also covers a
// model abandoned halfway through reading.
VectorSpriteData::~VectorSpriteData() {
    for (VectorItem& item : items) {
        if (item.texture >= 0) Texture_Free(item.texture);
        for (VectorStyleGroup& g : item.groups)
            for (VectorFillStyle& f : g.fills)
                if (f.rampTexture >= 0) Texture_Free(f.rampTexture);
    }
}

void CSprite::FreeVectorData() {
    delete vectorData;
    // Cleared so that a second call deletes nothing.
    vectorData = nullptr;
}

bool Sprite_LoadVectorData(CSprite* sprite, const uint8_t* data, size_t size, int32_t ox, int32_t oy,
                           std::string* error) {
    std::string scratch;
    // Cursor writes through this pointer unconditionally, so a caller that passes null gets a
    // local string instead.
    if (!error) error = &scratch;
    // A leftover message would stop Fail from recording the new reason.
    error->clear();
    if (!sprite || !data) {
        *error = "no vector data";
        return false;
    }
    auto v = std::make_unique<VectorSpriteData>();
    Masks masks;
    Cursor c(data, size, error);
    // On failure v goes out of scope and frees its textures, and the sprite has not been touched
    // yet.
    if (!ReadPayload(c, v, &masks)) return false;
    ApplyToSprite(sprite, std::move(v), masks, ox, oy);
    return true;
}

bool Sprite_LoadVectorFile(CSprite* sprite, const char* fileName, int32_t ox, int32_t oy) {
    std::string path;
    LoadSave_SavePath(path, fileName);
    // The save area wins, so a file there replaces one of the same name in the bundle.
    if (path.empty() || !LoadSave_FileExists(path.c_str())) LoadSave_BundlePath(path, fileName);
    if (path.empty() || !LoadSave_FileExists(path.c_str())) return false;
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    if (!bytes) return false;
    std::string error;
    // A negative size is passed as 0, which then fails at the header word.
    const bool loaded = Sprite_LoadVectorData(sprite, bytes, static_cast<size_t>(std::max(size, 0)), ox, oy, &error);
    // The bytes can go now: the model holds copies, and the masks pointing into them were expanded
    // during the load.
    MemoryManager::Free(bytes);
    if (!loaded) {
        MainLogConsole.Output("Vector sprite %s is damaged: %s\n", fileName, error.c_str());
        return false;
    }
    // Set only after success, so a failed load leaves the sprite with its former type.
    sprite->type = SPRITE_VECTOR;
    return true;
}
