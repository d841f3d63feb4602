/*
 * Turns lists of room descriptions into the bytes of a ROOM chunk in a test game data image.
 * RoomChunk keeps its own copy of the rooms and works in three steps that must agree: Prepare
 * interns the texts, Size adds up the bytes, and Emit writes the records with the offsets of those
 * texts. The size functions at the top repeat the layout Emit produces, so a field added on one
 * side has to be added on the other. Offsets stored in the records are positions in the whole
 * image, while RoomEntryOffset counts from the start of the chunk's payload. EncodeTileRuns stands
 * apart and makes the cell bytes that a tilemap layer carries unchanged.
 */
#include "GameDataWriterRooms.h"

#include <cstring>
#include <memory>

#include "GameDataWriter.h"
#include "GameDataWriterObjects.h"

namespace mbtest {

namespace {

// The last word of a room's fixed part is written at offset 92, which makes it 96 bytes long.
constexpr uint32_t kEntrySize = 96;
// Fourteen words, the length of the array that Emit fills for a view.
constexpr uint32_t kViewSize = 56;
// Twelve words, the last of them at offset 44.
constexpr uint32_t kInstanceSize = 48;

// Gives the exact bytes of one layer record, its type's data included. EmitLayers steps from layer
// to layer by this value rather than by what was written, so a mismatch with EmitLayerData would
// make records overlap or leave gaps.
uint32_t LayerSize(const RoomLayerSpec& l) {
    // The common header is twelve words, ending with the parameter count at offset 44; each
    // parameter adds a type and two text offsets.
    uint32_t size = 48 + 12 * static_cast<uint32_t>(l.params.size());
    switch (l.type) {
        case 1: return size + 40;
        case 2: return size + 4 + 4 * static_cast<uint32_t>(l.instanceIds.size());
        case 3:
            // Four list offsets come first. A tile costs 52 bytes, a 4-byte table slot plus a
            // 48-byte record; a sprite or sequence costs 4 + 44 and a particle system 4 + 32. The
            // tile and sprite lists keep their count word even when empty, but empty sequence and
            // particle lists take no bytes at all.
            return size + 16 + (4 + 52 * static_cast<uint32_t>(l.tiles.size())) +
                   (4 + 48 * static_cast<uint32_t>(l.sprites.size())) +
                   (l.sequences.empty() ? 0 : 4 + 48 * static_cast<uint32_t>(l.sequences.size())) +
                   (l.particles.empty() ? 0 : 4 + 36 * static_cast<uint32_t>(l.particles.size()));
        // Coded cells are counted without padding, so 10 coded bytes and no parameters give 48 +
        // 12 + 10 = 70, and the next layer then starts at an offset that is not a multiple of 4.
        case 4: return size + 12 + static_cast<uint32_t>(l.codedCells.size());
        default: return size;
    }
}

// A room without layers has no layer list, not even a zero count, which matches Emit leaving the
// list's offset at 0.
uint32_t LayersSize(const RoomSpec& r) {
    if (r.layers.empty()) return 0;
    uint32_t size = 4 + 4 * static_cast<uint32_t>(r.layers.size());
    for (const RoomLayerSpec& l : r.layers) size += LayerSize(l);
    return size;
}

// Sums the parts in the order Emit writes them: fixed entry, backgrounds, views, instances, tiles,
// the one-word sequence list, layers. A default room with nothing in it takes 96 + 5 * 4 = 116
// bytes; an absent room takes none.
uint32_t RoomSize(const RoomSpec& r) {
    if (!r.present) return 0;
    return kEntrySize + (4 + 4 * r.backgroundCount) + (4 + 4 * static_cast<uint32_t>(r.views.size())) +
           kViewSize * static_cast<uint32_t>(r.views.size()) + (4 + 4 * static_cast<uint32_t>(r.instances.size())) +
           kInstanceSize * static_cast<uint32_t>(r.instances.size()) + (4 + 4 * r.tileCount) + 4 + LayersSize(r);
}

// Copies the bit pattern instead of converting the value, so 1.0f is stored as 0x3F800000 and not
// as the integer 1.
void PutF32(std::vector<uint8_t>& image, size_t at, float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    PutU32(image, at, bits);
}

class RoomChunk : public ChunkBuilder {
public:
    explicit RoomChunk(std::vector<RoomSpec> rooms) : ChunkBuilder("ROOM"), m_rooms(std::move(rooms)) {}

    // Has to reach every text that Emit will ask an offset for, under the same conditions: a text
    // field added to Emit needs its Intern call here. Texts of sprites, sequences and particle
    // systems are interned whatever the layer's type, although only type 3 writes them.
    void Prepare(GameDataWriter& w) override {
        for (const RoomSpec& r : m_rooms) {
            if (!r.present) continue;
            w.Intern(r.name);
            if (r.caption) w.Intern(*r.caption);
            for (const RoomLayerSpec& l : r.layers) {
                w.Intern(l.name);
                if (!l.effect.empty()) w.Intern(l.effect);
                for (const RoomLayerParamSpec& p : l.params) {
                    w.Intern(p.name);
                    w.Intern(p.value);
                }
                for (const RoomSpriteSpec& s : l.sprites) w.Intern(s.name);
                for (const RoomSpriteSpec& s : l.sequences) w.Intern(s.name);
                for (const RoomParticleSpec& p : l.particles) w.Intern(p.name);
            }
        }
    }

    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 4 + 4 * static_cast<uint32_t>(m_rooms.size());
        for (const RoomSpec& r : m_rooms) size += RoomSize(r);
        return size;
    }

    // Writes the room table and then the rooms one behind another, with pos as the first free
    // position throughout. The image must already reach at least Size bytes past at, because the
    // coded cells are copied straight into its storage.
    void Emit(GameDataWriter& w, std::vector<uint8_t>& image, uint32_t at) override {
        PutU32(image, at, static_cast<uint32_t>(m_rooms.size()));
        uint32_t pos = at + 4 + 4 * static_cast<uint32_t>(m_rooms.size());
        for (size_t i = 0; i < m_rooms.size(); ++i) {
            const RoomSpec& r = m_rooms[i];
            // An absent room keeps its slot in the table, so the rooms after it keep their
            // indexes, but pos does not move.
            if (!r.present) {
                PutU32(image, at + 4 + 4 * i, 0);
                continue;
            }
            PutU32(image, at + 4 + 4 * i, pos);
            const uint32_t e = pos;
            PutU32(image, e + 0, w.TextOffset(r.name));
            PutU32(image, e + 4, r.caption ? w.TextOffset(*r.caption) : 0);
            PutU32(image, e + 8, static_cast<uint32_t>(r.width));
            PutU32(image, e + 12, static_cast<uint32_t>(r.height));
            PutU32(image, e + 16, static_cast<uint32_t>(r.speed));
            PutU32(image, e + 20, r.persistent ? 1 : 0);
            PutU32(image, e + 24, r.colour);
            PutU32(image, e + 28, r.showColour ? 1 : 0);
            PutU32(image, e + 32, static_cast<uint32_t>(r.creationCode));
            // Two 16-bit values share this word, the flags in the low half and the format version
            // in the high half: flags 1 with version 2 gives 0x00020001.
            PutU32(image, e + 36, static_cast<uint32_t>(r.flags) | static_cast<uint32_t>(static_cast<uint16_t>(r.formatVersion)) << 16);
            PutU32(image, e + 56, r.physics ? 1 : 0);
            PutF32(image, e + 76, r.gravityX);
            PutF32(image, e + 80, r.gravityY);
            PutF32(image, e + 84, r.pixToMeters);
            // Stays 0 for a room without layers; otherwise it is overwritten below, once the
            // position of the layer list is known.
            PutU32(image, e + 88, 0);
            pos += kEntrySize;

            // From here on each list is placed where the previous one ended, and its position goes
            // into the fixed entry just before its count is written. Moving a list means moving
            // its term in the order pos advances, not only its offset word.
            PutU32(image, e + 40, pos);
            PutU32(image, pos, r.backgroundCount);
            // Entries of this list have no records behind them, so each slot holds a zero offset
            // and costs just 4 bytes. The tile list below works the same way.
            for (uint32_t b = 0; b < r.backgroundCount; ++b) PutU32(image, pos + 4 + 4 * b, 0);
            pos += 4 + 4 * r.backgroundCount;

            PutU32(image, e + 44, pos);
            const uint32_t views = static_cast<uint32_t>(r.views.size());
            PutU32(image, pos, views);
            // Records start right after the offset table. With two views the first lies at pos +
            // 12 and the second at pos + 68.
            uint32_t item = pos + 4 + 4 * views;
            for (uint32_t v = 0; v < views; ++v) {
                const RoomViewSpec& s = r.views[v];
                PutU32(image, pos + 4 + 4 * v, item);
                // The order here is the order in the record. Signed values go through int32_t and
                // are stored as two's complement, so the default object of -1 becomes 0xFFFFFFFF.
                const int32_t f[14] = {s.visible ? 1 : 0, s.x, s.y, s.w, s.h, s.portX, s.portY, s.portW, s.portH,
                                       s.hborder, s.vborder, s.hspeed, s.vspeed, s.object};
                for (int k = 0; k < 14; ++k) PutU32(image, item + 4 * k, static_cast<uint32_t>(f[k]));
                item += kViewSize;
            }
            // After the loop item is the end of the last view, or the end of the bare count word
            // when there are none.
            pos = item;

            PutU32(image, e + 48, pos);
            const uint32_t count = static_cast<uint32_t>(r.instances.size());
            PutU32(image, pos, count);
            item = pos + 4 + 4 * count;
            for (uint32_t k = 0; k < count; ++k) {
                const RoomInstanceSpec& s = r.instances[k];
                PutU32(image, pos + 4 + 4 * k, item);
                PutU32(image, item + 0, static_cast<uint32_t>(s.x));
                PutU32(image, item + 4, static_cast<uint32_t>(s.y));
                PutU32(image, item + 8, static_cast<uint32_t>(s.object));
                PutU32(image, item + 12, static_cast<uint32_t>(s.id));
                PutU32(image, item + 16, static_cast<uint32_t>(s.creationCode));
                PutF32(image, item + 20, s.scaleX);
                PutF32(image, item + 24, s.scaleY);
                PutF32(image, item + 28, s.imageSpeed);
                PutU32(image, item + 32, static_cast<uint32_t>(s.imageIndex));
                PutU32(image, item + 36, s.colour);
                PutF32(image, item + 40, s.angle);
                PutU32(image, item + 44, static_cast<uint32_t>(s.preCreateCode));
                item += kInstanceSize;
            }
            pos = item;

            PutU32(image, e + 52, pos);
            PutU32(image, pos, r.tileCount);
            for (uint32_t t = 0; t < r.tileCount; ++t) PutU32(image, pos + 4 + 4 * t, 0);
            pos += 4 + 4 * r.tileCount;

            // An empty sequence list, read from format version 3 on.
            PutU32(image, e + 92, pos);
            PutU32(image, pos, 0);
            pos += 4;
            // The layers come last because their size varies most; pos takes the returned end so
            // that the next room starts directly behind them.
            if (!r.layers.empty()) {
                PutU32(image, e + 88, pos);
                pos = EmitLayers(w, image, r, pos);
            }
        }
    }

private:
    // Writes the count, the offset table and the layer records, and returns the position after the
    // last one. That end equals pos + LayersSize(r) as both rely on LayerSize.
    static uint32_t EmitLayers(GameDataWriter& w, std::vector<uint8_t>& image, const RoomSpec& r, uint32_t pos) {
        const uint32_t count = static_cast<uint32_t>(r.layers.size());
        PutU32(image, pos, count);
        uint32_t item = pos + 4 + 4 * count;
        for (uint32_t k = 0; k < count; ++k) {
            const RoomLayerSpec& l = r.layers[k];
            PutU32(image, pos + 4 + 4 * k, item);
            PutU32(image, item + 0, w.TextOffset(l.name));
            PutU32(image, item + 4, static_cast<uint32_t>(l.id));
            PutU32(image, item + 8, static_cast<uint32_t>(l.type));
            PutU32(image, item + 12, static_cast<uint32_t>(l.depth));
            PutF32(image, item + 16, l.x);
            PutF32(image, item + 20, l.y);
            PutF32(image, item + 24, l.hspeed);
            PutF32(image, item + 28, l.vspeed);
            PutU32(image, item + 32, l.visible ? 1 : 0);
            PutU32(image, item + 36, l.effectEnabled ? 1 : 0);
            // No effect is stored as a zero offset, and Prepare skips the empty text under the
            // same test.
            PutU32(image, item + 40, l.effect.empty() ? 0 : w.TextOffset(l.effect));
            PutU32(image, item + 44, static_cast<uint32_t>(l.params.size()));
            uint32_t at = item + 48;
            for (const RoomLayerParamSpec& p : l.params) {
                PutU32(image, at, static_cast<uint32_t>(p.type));
                PutU32(image, at + 4, w.TextOffset(p.name));
                PutU32(image, at + 8, w.TextOffset(p.value));
                at += 12;
            }
            // By now at has passed the parameters, so the type's data begins at item + 48 + 12 per
            // parameter.
            EmitLayerData(w, image, l, at);
            item += LayerSize(l);
        }
        return item;
    }

    // Writes the part that depends on the layer's type, starting at the position given. Types
    // without a branch here write nothing, and LayerSize adds nothing for them either.
    static void EmitLayerData(GameDataWriter& w, std::vector<uint8_t>& image, const RoomLayerSpec& l, uint32_t at) {
        if (l.type == 1) {
            const RoomBackgroundSpec& b = l.background;
            const uint32_t f[6] = {b.visible ? 1u : 0u, b.foreground ? 1u : 0u, static_cast<uint32_t>(b.sprite),
                                   b.htiled ? 1u : 0u, b.vtiled ? 1u : 0u, b.stretch ? 1u : 0u};
            for (int k = 0; k < 6; ++k) PutU32(image, at + 4 * k, f[k]);
            PutU32(image, at + 24, b.colour);
            PutF32(image, at + 28, b.imageIndex);
            PutF32(image, at + 32, b.imageSpeed);
            PutU32(image, at + 36, static_cast<uint32_t>(b.speedType));
        } else if (l.type == 2) {
            PutU32(image, at, static_cast<uint32_t>(l.instanceIds.size()));
            for (size_t k = 0; k < l.instanceIds.size(); ++k)
                PutU32(image, at + 4 + 4 * static_cast<uint32_t>(k), static_cast<uint32_t>(l.instanceIds[k]));
        } else if (l.type == 3) {
            // All list positions follow from the counts before anything is written. With one tile,
            // one sprite, no sequences and one particle system, tiles lie at + 16, sprites at + 72
            // and particles at + 124, and the data ends at + 164, just what LayerSize reserves
            // beyond the header.
            const uint32_t tiles = at + 16, tileCount = static_cast<uint32_t>(l.tiles.size());
            const uint32_t sprites = tiles + 4 + 52 * tileCount;
            PutU32(image, at, tiles);
            PutU32(image, at + 4, sprites);
            // Replaced further down when the layer has sequences; 0 marks an absent list.
            PutU32(image, at + 8, 0);
            // Sequences follow the sprites, particle systems the sequences.
            const uint32_t sequenceBytes =
                l.sequences.empty() ? 0 : 4 + 48 * static_cast<uint32_t>(l.sequences.size());
            const uint32_t particles = sprites + 4 + 48 * static_cast<uint32_t>(l.sprites.size()) + sequenceBytes;
            PutU32(image, at + 12, l.particles.empty() ? 0 : particles);
            for (uint32_t k = 0, n = static_cast<uint32_t>(l.particles.size()); k < n; ++k) {
                const RoomParticleSpec& p = l.particles[k];
                // Skips the count and all n table slots, then k records of 32 bytes.
                const uint32_t rec = particles + 4 + 4 * n + 32 * k;
                // Written inside the loop so that a layer without particle systems touches nothing
                // at this position, which then belongs to whatever follows the layer.
                if (k == 0) PutU32(image, particles, n);
                PutU32(image, particles + 4 + 4 * k, rec);
                PutU32(image, rec, w.TextOffset(p.name));
                PutU32(image, rec + 4, static_cast<uint32_t>(p.asset));
                PutU32(image, rec + 8, static_cast<uint32_t>(p.x));
                PutU32(image, rec + 12, static_cast<uint32_t>(p.y));
                PutF32(image, rec + 16, p.scaleX);
                PutF32(image, rec + 20, p.scaleY);
                PutU32(image, rec + 24, p.colour);
                PutF32(image, rec + 28, p.angle);
            }
            PutU32(image, tiles, tileCount);
            for (uint32_t k = 0; k < tileCount; ++k) {
                const RoomTileSpec& t = l.tiles[k];
                const uint32_t rec = tiles + 4 + 4 * tileCount + 48 * k;
                PutU32(image, tiles + 4 + 4 * k, rec);
                // The two trailing zeros fill words 7 and 8, which have no field in the spec; the
                // scales continue at offset 36.
                const int32_t f[9] = {t.x, t.y, t.index, t.sourceLeft, t.sourceTop, t.width, t.height, 0, 0};
                for (int q = 0; q < 9; ++q) PutU32(image, rec + 4 * q, static_cast<uint32_t>(f[q]));
                PutF32(image, rec + 36, t.scaleX);
                PutF32(image, rec + 40, t.scaleY);
                PutU32(image, rec + 44, t.colour);
            }
            const uint32_t spriteCount = static_cast<uint32_t>(l.sprites.size());
            const uint32_t sequences = sprites + 4 + 48 * spriteCount;
            if (!l.sequences.empty()) PutU32(image, at + 8, sequences);
            // Sprites and sequences share one 44-byte record, so a single writer serves both
            // lists. It always writes the count, even for an empty list.
            auto placed = [&](uint32_t list, const std::vector<RoomSpriteSpec>& specs) {
                const uint32_t count = static_cast<uint32_t>(specs.size());
                PutU32(image, list, count);
                for (uint32_t k = 0; k < count; ++k) {
                    const RoomSpriteSpec& s = specs[k];
                    const uint32_t rec = list + 4 + 4 * count + 44 * k;
                    PutU32(image, list + 4 + 4 * k, rec);
                    PutU32(image, rec, w.TextOffset(s.name));
                    PutU32(image, rec + 4, static_cast<uint32_t>(s.sprite));
                    PutU32(image, rec + 8, static_cast<uint32_t>(s.x));
                    PutU32(image, rec + 12, static_cast<uint32_t>(s.y));
                    PutF32(image, rec + 16, s.scaleX);
                    PutF32(image, rec + 20, s.scaleY);
                    PutU32(image, rec + 24, s.colour);
                    PutF32(image, rec + 28, s.imageSpeed);
                    PutU32(image, rec + 32, static_cast<uint32_t>(s.speedType));
                    PutF32(image, rec + 36, s.imageIndex);
                    PutF32(image, rec + 40, s.angle);
                }
            };
            placed(sprites, l.sprites);
            // The test is needed: an empty sequence list has no bytes reserved, and its count
            // would overwrite the particle count written above or the start of the next layer.
            if (!l.sequences.empty()) placed(sequences, l.sequences);
        } else if (l.type == 4) {
            PutU32(image, at, static_cast<uint32_t>(l.tileset));
            PutU32(image, at + 4, static_cast<uint32_t>(l.tilesWide));
            PutU32(image, at + 8, static_cast<uint32_t>(l.tilesHigh));
            // The bytes go in without a length of their own. The test keeps memcpy from being
            // handed the null pointer that an empty vector may return.
            if (!l.codedCells.empty()) std::memcpy(image.data() + at + 12, l.codedCells.data(), l.codedCells.size());
        }
    }

    std::vector<RoomSpec> m_rooms;
};

}  // namespace

// Produces a sequence of runs, each a control byte followed by 32-bit words. A set high bit means
// one word repeated, with the count less one in the low seven bits; a clear high bit means that
// many words follow literally. {5, 5, 5, 7} becomes 0x82, 5, 0x01, 7, ten bytes in all. Empty
// input gives empty output.
std::vector<uint8_t> EncodeTileRuns(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> out;
    // Lowest byte first, whatever the byte order of the host.
    auto put = [&](uint32_t w) {
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
    };
    size_t k = 0;
    while (k < words.size()) {
        // Stops at 128 because the count less one has to fit seven bits: 128 equal words give
        // 0xFF, and longer stretches start another run.
        size_t same = 1;
        while (k + same < words.size() && same < 128 && words[k + same] == words[k]) ++same;
        if (same > 1) {
            out.push_back(static_cast<uint8_t>(0x80 | (same - 1)));
            put(words[k]);
            k += same;
            continue;
        }
        // Grows while neighbours differ, up to 127 so that the high bit stays clear. It may take
        // the first word of a coming repeat: {1, 2, 2, 2} gives a literal run of 1, 2 and then a
        // repeat of two 2s.
        size_t n = 1;
        while (k + n < words.size() && n < 127 && words[k + n] != words[k + n - 1]) ++n;
        out.push_back(static_cast<uint8_t>(n));
        for (size_t q = 0; q < n; ++q) put(words[k + q]);
        k += n;
    }
    return out;
}

void AddRoomChunk(GameDataWriter& writer, const std::vector<RoomSpec>& rooms) {
    writer.AddChunk(std::make_unique<RoomChunk>(rooms));
}

// Adds the table and the sizes of the rooms before the index. For two default rooms, index 1 gives
// 12 + 116 = 128. An absent room yields the position where the next present one starts, and an
// index past the end yields the end of the chunk's data.
uint32_t RoomEntryOffset(const std::vector<RoomSpec>& rooms, size_t index) {
    uint32_t pos = 4 + 4 * static_cast<uint32_t>(rooms.size());
    for (size_t i = 0; i < index && i < rooms.size(); ++i) pos += RoomSize(rooms[i]);
    return pos;
}

// The instance's object 0 and the room order's 0 are indexes into the two lists added here, each
// of which holds one element.
void AddOneInstanceGame(GameDataWriter& writer, const std::string& objectName, int create) {
    ObjectSpec object{.name = objectName};
    object.events = {{.type = 0, .subtype = 0, .code = create}};
    AddObjectChunk(writer, {object});
    RoomSpec room;
    room.name = "rm_" + objectName;
    room.instances = {{.x = 0, .object = 0, .id = 100001}};
    AddRoomChunk(writer, {room});
    writer.Gen8().roomOrder = {0};
}

}  // namespace mbtest
