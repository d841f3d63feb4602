/*
 * Builds the payloads of the texture, sprite, background, font and texture group chunks, and
 * separate byte blocks for vector drawings and skeletons. A chunk builder keeps a copy of its
 * specs, interns names in Prepare, gives its length in Size and writes counts, absolute file
 * offsets and records in Emit, so the size helpers must match what Emit advances by. Sprites,
 * backgrounds and fonts name texture page entries by index. TpagEntryOffset turns the index into a
 * file offset from the writer's layout and the entry count that AddTexturePages stored, so these
 * offsets are valid only once Build() has placed the chunks.
 */
#include "support/GameDataWriterGraphics.h"

#include "Files/Sprite/Sprite_Skeleton.h"

#include <cstring>
#include <map>
#include <memory>

#include "support/GameDataWriter.h"

namespace mbtest {

namespace {

// Low byte first, so -2 is stored as FE FF. The image must already reach past at + 1, as nothing
// here grows it.
void PutI16(std::vector<uint8_t>& img, size_t at, int16_t v) {
    img[at] = static_cast<uint8_t>(v);
    img[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}
void PutF32(std::vector<uint8_t>& img, size_t at, float v) {
    // The bits go through memcpy because reading a float through an integer pointer would break
    // the aliasing rules.
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    PutU32(img, at, bits);
}
// Bytes into the image; an empty block copies nothing (its data() may be null).
void CopyBytes(std::vector<uint8_t>& img, size_t at, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) std::memcpy(img.data() + at, bytes.data(), bytes.size());
}
// Rounds up to a multiple of 4: 0 stays 0, 5 becomes 8 and 8 stays 8.
uint32_t Pad4(size_t n) { return static_cast<uint32_t>((n + 3) & ~size_t{3}); }

class TpagChunk : public ChunkBuilder {
public:
    explicit TpagChunk(std::vector<TpagSpec> e) : ChunkBuilder("TPAG"), m_entries(std::move(e)) {}
    uint32_t Size(const GameDataWriter&) const override {
        // One offset word and eleven 16-bit values per entry. A single entry takes 4 + 4 + 22 = 30
        // bytes, padded to 32 so that the chunk ends on a word.
        return Pad4(4 + 4 * m_entries.size() + 22 * m_entries.size());
    }
    void Emit(GameDataWriter&, std::vector<uint8_t>& img, uint32_t at) override {
        const uint32_t n = static_cast<uint32_t>(m_entries.size());
        PutU32(img, at, n);
        for (uint32_t i = 0; i < n; ++i) {
            // Records are packed without padding, so with at = 0 and two entries they start at 12
            // and 34. TpagEntryOffset repeats this formula and must change with it.
            const uint32_t r = at + 4 + 4 * n + 22 * i;
            PutU32(img, at + 4 + 4 * i, r);
            const TpagSpec& e = m_entries[i];
            // A target or full size of 0 falls back to w or h, so a spec with just a source
            // rectangle describes an untrimmed image. A literal 0 therefore reaches those words
            // only when w or h is 0 too.
            const int16_t f[11] = {e.x, e.y, e.w, e.h, e.xOffset, e.yOffset,
                                   e.targetW ? e.targetW : e.w, e.targetH ? e.targetH : e.h,
                                   e.fullW ? e.fullW : e.w, e.fullH ? e.fullH : e.h, e.page};
            for (int k = 0; k < 11; ++k) PutI16(img, r + 2 * k, f[k]);
        }
    }

private:
    std::vector<TpagSpec> m_entries;
};

class TxtrChunk : public ChunkBuilder {
public:
    explicit TxtrChunk(std::vector<TexturePageSpec> p) : ChunkBuilder("TXTR"), m_pages(std::move(p)) {}
    uint32_t Size(const GameDataWriter&) const override {
        size_t n = 4 + 4 * m_pages.size() + 28 * m_pages.size();
        for (const auto& p : m_pages) n += Pad4(p.image.size());
        return static_cast<uint32_t>(n);
    }
    void Emit(GameDataWriter&, std::vector<uint8_t>& img, uint32_t at) override {
        const uint32_t n = static_cast<uint32_t>(m_pages.size());
        PutU32(img, at, n);
        // Image bytes follow the last record, in page order. Pages of 5 and 8 bytes start at data
        // and data + 8, since the first is padded to 8.
        uint32_t data = at + 4 + 4 * n + 28 * n;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t r = at + 4 + 4 * n + 28 * i;
            const TexturePageSpec& p = m_pages[i];
            PutU32(img, at + 4 + 4 * i, r);
            // The length word holds the real byte count without padding. A page without image
            // bytes gets data offset 0 and takes no room, so the next page starts at the same
            // place.
            const uint32_t words[7] = {p.flags, p.mips, static_cast<uint32_t>(p.image.size()),
                                       static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height),
                                       p.indexInGroup, p.image.empty() ? 0u : data};
            for (int k = 0; k < 7; ++k) PutU32(img, r + 4 * k, words[k]);
            CopyBytes(img, data, p.image);
            data += Pad4(p.image.size());
        }
    }

private:
    std::vector<TexturePageSpec> m_pages;
};

// Entry counts of the TPAG chunks added, per writer: the records follow the offset list.
std::map<const GameDataWriter*, uint32_t>& TpagCounts() {
    // One table shared by all writers and keyed by address. A second AddTexturePages call on the
    // same writer replaces its count, in step with the layout, which keeps the last payload of a
    // tag.
    static std::map<const GameDataWriter*, uint32_t> counts;
    return counts;
}

// A negative index means no texture page entry and is written as offset 0.
uint32_t EntryOrZero(const GameDataWriter& w, int32_t index) { return index < 0 ? 0 : TpagEntryOffset(w, index); }

// In the old layout a count of 0 at +56 announces the count in the body, so a sprite without
// frames is always written that way.
bool CountInBody(const SpriteSpec& s) { return s.version || s.oldCountInBody || s.frames.empty(); }

// The old header ends after the word at +56. Version 1 adds four words (version, type, speed,
// speed type) for 76 bytes, version 2 a sequence offset, and version 3 a nine-slice offset.
// EmitSprite writes these last two words under the same version tests.
uint32_t SpriteHeaderSize(const SpriteSpec& s) {
    if (!s.version) return 60;
    return *s.version >= 3 ? 84 : *s.version == 2 ? 80 : 76;
}

// Header and frame body, then the sequence block (a skipped word and the record), then the
// nine-slice words.
uint32_t SpriteCoreSize(const SpriteSpec& s) {
    // For version 1, type 0, one frame and one 5-byte mask: 76 + 4 for the frame count + 4 for the
    // frame + 4 for the mask count + 5 = 93, padded to 96. The sequence block starts at that
    // padded end.
    uint32_t n = SpriteHeaderSize(s);
    if (s.type == 0) {
        if (CountInBody(s)) n += 4;
        n += 4 * static_cast<uint32_t>(s.frames.size()) + 4;
        for (const auto& m : s.masks) n += static_cast<uint32_t>(m.size());
    } else if (s.type == 2) {
        n += 4 + 4 * static_cast<uint32_t>(s.frames.size()) + static_cast<uint32_t>(s.body.size());
    } else {
        n += static_cast<uint32_t>(s.body.size());
    }
    return Pad4(n);
}
uint32_t SpriteSequenceSize(const GameDataWriter& w, const SpriteSpec& s) {
    // The extra 4 is the skipped word before the record, so 10 raw bytes take 14, padded to 16. A
    // sequenceSpec wins over raw sequence bytes, and EmitSprite makes the same choice.
    if (s.sequenceSpec) return Pad4(4 + SequenceRecordSize(w, *s.sequenceSpec));
    return s.sequence.empty() ? 0 : Pad4(4 + s.sequence.size());
}
bool HasSequence(const SpriteSpec& s) { return !s.sequence.empty() || s.sequenceSpec.has_value(); }

uint32_t SpriteSize(const GameDataWriter& w, const SpriteSpec& s) {
    if (!s.present) return 0;
    // The nine-slice block is ten words whenever any value is given, however many there are.
    return SpriteCoreSize(s) + SpriteSequenceSize(w, s) + (s.nineSlice.empty() ? 0 : 40);
}

// A sprite that is not present keeps its slot in the offset list with offset 0 and has no record,
// so the indices of later sprites do not shift.
class SprtChunk : public ChunkBuilder {
public:
    explicit SprtChunk(std::vector<SpriteSpec> s) : ChunkBuilder("SPRT"), m_sprites(std::move(s)) {}
    void Prepare(GameDataWriter& w) override {
        for (const auto& s : m_sprites) {
            if (s.present) w.Intern(s.name);
            // Names used inside a sequence record have to be interned here too, because the record
            // bytes are made in Emit, when string offsets are already fixed.
            if (s.present && s.sequenceSpec) InternSequenceRecord(w, *s.sequenceSpec);
        }
    }
    uint32_t Size(const GameDataWriter& w) const override {
        uint32_t n = 4 + 4 * static_cast<uint32_t>(m_sprites.size());
        for (const auto& s : m_sprites) n += SpriteSize(w, s);
        return n;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        const uint32_t n = static_cast<uint32_t>(m_sprites.size());
        PutU32(img, at, n);
        uint32_t r = at + 4 + 4 * n;
        for (uint32_t i = 0; i < n; ++i) {
            const SpriteSpec& s = m_sprites[i];
            PutU32(img, at + 4 + 4 * i, s.present ? r : 0);
            if (!s.present) continue;
            EmitSprite(w, img, r, s);
            // Must advance by exactly what Size() counted for this sprite; otherwise later offsets
            // would miss their records or the chunk would overrun.
            r += SpriteSize(w, s);
        }
    }

private:
    static void EmitSprite(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t r, const SpriteSpec& s) {
        const int32_t head[14] = {s.width, s.height, s.left, s.right, s.bottom, s.top, s.transparent, s.smooth,
                                  s.preload, s.bboxMode, s.collisionKind, s.xorigin, s.yorigin, 0};
        PutU32(img, r, w.TextOffsetOrZero(s.name));
        // The 13 words fill +4 to +55. The loop stops before the last element of head because the
        // word at +56 depends on the layout and is written below.
        for (int k = 0; k < 13; ++k) PutU32(img, r + 4 + 4 * k, static_cast<uint32_t>(head[k]));
        const uint32_t frames = static_cast<uint32_t>(s.frames.size());
        uint32_t b = r + SpriteHeaderSize(s);
        // File order is core, sequence, nine-slice. An offset of 0 says the block is absent.
        const uint32_t sequenceAt = HasSequence(s) ? r + SpriteCoreSize(s) : 0;
        const uint32_t nineAt = s.nineSlice.empty() ? 0 : r + SpriteCoreSize(s) + SpriteSequenceSize(w, s);
        if (s.version) {
            // All ones stands where the old layout keeps its frame count, which marks that a
            // version word follows.
            PutU32(img, r + 56, 0xFFFFFFFFu);
            PutU32(img, r + 60, static_cast<uint32_t>(*s.version));
            PutU32(img, r + 64, static_cast<uint32_t>(s.type));
            PutF32(img, r + 68, s.speed);
            PutU32(img, r + 72, static_cast<uint32_t>(s.speedType));
            if (*s.version >= 2) PutU32(img, r + 76, sequenceAt);
            if (*s.version >= 3) PutU32(img, r + 80, nineAt);
        } else {
            PutU32(img, r + 56, CountInBody(s) ? 0 : frames);
        }
        if (s.type == 0) {
            if (CountInBody(s)) {
                PutU32(img, b, frames);
                b += 4;
            }
            // A frame with a negative index keeps its place in the list as offset 0, so the frame
            // count still holds.
            for (uint32_t f = 0; f < frames; ++f) PutU32(img, b + 4 * f, EntryOrZero(w, s.frames[f]));
            b += 4 * frames;
            // This is the number of masks, which need not equal the number of frames. Masks follow
            // one another unpadded; only the core as a whole is padded.
            PutU32(img, b, static_cast<uint32_t>(s.masks.size()));
            b += 4;
            for (const auto& m : s.masks) {
                CopyBytes(img, b, m);
                b += static_cast<uint32_t>(m.size());
            }
        } else if (s.type == 2) {
            // Skeleton sprites: their page entries, then the skeleton block.
            PutU32(img, b, frames);
            for (uint32_t f = 0; f < frames; ++f) PutU32(img, b + 4 + 4 * f, EntryOrZero(w, s.frames[f]));
            CopyBytes(img, b + 4 + 4 * frames, s.body);
        } else {
            // Other types have a body of raw bytes alone, so their frames are not written here,
            // just as SpriteCoreSize leaves them out.
            CopyBytes(img, b, s.body);
        }
        // The header offset points at the skipped word, so the record itself starts 4 bytes later.
        // SequenceRecordBytes is given that file position along with the spec.
        if (sequenceAt && s.sequenceSpec) CopyBytes(img, sequenceAt + 4, SequenceRecordBytes(w, *s.sequenceSpec, sequenceAt + 4));
        else if (sequenceAt) CopyBytes(img, sequenceAt + 4, s.sequence);
        // Stops at ten because SpriteSize reserves 40 bytes; an eleventh value would run into the
        // next sprite. With fewer values the remaining words are left as the image holds them.
        for (size_t k = 0; k < s.nineSlice.size() && k < 10; ++k)
            PutU32(img, nineAt + 4 * static_cast<uint32_t>(k), static_cast<uint32_t>(s.nineSlice[k]));
    }

    std::vector<SpriteSpec> m_sprites;
};

uint32_t BackgroundSize(const BackgroundSpec& b) {
    if (!b.present) return 0;
    // Version 1 and below end after six words. Later ones add eight tile words and a 64-bit frame
    // length, making 64 bytes, then the tile ids: six ids give 64 + 24 = 88.
    return b.version > 1 ? 64 + 4 * static_cast<uint32_t>(b.tileIds.size()) : 24;
}

class BgndChunk : public ChunkBuilder {
public:
    explicit BgndChunk(std::vector<BackgroundSpec> b) : ChunkBuilder("BGND"), m_items(std::move(b)) {}
    void Prepare(GameDataWriter& w) override {
        for (const auto& b : m_items)
            if (b.present) w.Intern(b.name);
    }
    uint32_t Size(const GameDataWriter&) const override {
        uint32_t n = 4 + 4 * static_cast<uint32_t>(m_items.size());
        for (const auto& b : m_items) n += BackgroundSize(b);
        return n;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        const uint32_t n = static_cast<uint32_t>(m_items.size());
        PutU32(img, at, n);
        uint32_t r = at + 4 + 4 * n;
        for (uint32_t i = 0; i < n; ++i) {
            const BackgroundSpec& b = m_items[i];
            PutU32(img, at + 4 + 4 * i, b.present ? r : 0);
            if (!b.present) continue;
            const uint32_t head[6] = {w.TextOffsetOrZero(b.name), b.transparent, b.smooth, b.preload,
                                      EntryOrZero(w, b.tpag), static_cast<uint32_t>(b.version)};
            for (int k = 0; k < 6; ++k) PutU32(img, r + 4 * k, head[k]);
            if (b.version > 1) {
                // These words are written as the spec gives them. The number of ids that follow is
                // tileIds.size(), whatever the columns, frames or tile count say, so a fixture has
                // to keep them in agreement itself.
                const int32_t tiles[8] = {b.tileWidth, b.tileHeight, b.tileSepX,    b.tileSepY,
                                          b.columns,   b.framesPerTile, b.tileCount, b.collisionSprite};
                for (int k = 0; k < 8; ++k) PutU32(img, r + 24 + 4 * k, static_cast<uint32_t>(tiles[k]));
                PutU32(img, r + 56, static_cast<uint32_t>(b.frameLength));
                // High half of the frame length, after the low half. The cast comes before the
                // shift because shifting a 32-bit value by 32 is undefined.
                PutU32(img, r + 60, static_cast<uint32_t>(static_cast<uint64_t>(b.frameLength) >> 32));
                for (size_t k = 0; k < b.tileIds.size(); ++k)
                    PutU32(img, r + 64 + 4 * static_cast<uint32_t>(k), static_cast<uint32_t>(b.tileIds[k]));
            }
            r += BackgroundSize(b);
        }
    }

private:
    std::vector<BackgroundSpec> m_items;
};

// Eight 16-bit values make 16 bytes, and each kerning pair adds two more values. Three pairs give
// 28.
uint32_t GlyphSize(const GlyphSpec& g) { return 16 + 4 * static_cast<uint32_t>(g.kerning.size()); }

uint32_t FontSize(const FontSpec& f, bool newLayout) {
    if (!f.present) return 0;
    // The fixed part includes the glyph count word, at 0x38 in the new layout and 0x28 in the old.
    // One glyph with two kerning pairs takes 60 + 4 + 24 = 88 bytes in the new layout.
    uint32_t n = (newLayout ? 0x3C : 0x2C) + 4 * static_cast<uint32_t>(f.glyphs.size());
    for (const auto& g : f.glyphs) n += GlyphSize(g);
    return Pad4(n);
}

class FontChunk : public ChunkBuilder {
public:
    explicit FontChunk(std::vector<FontSpec> f) : ChunkBuilder("FONT"), m_fonts(std::move(f)) {}
    void Prepare(GameDataWriter& w) override {
        for (const auto& f : m_fonts)
            if (f.present) {
                w.Intern(f.name);
                w.Intern(f.family);
            }
    }
    uint32_t Size(const GameDataWriter& w) const override {
        uint32_t n = 4 + 4 * static_cast<uint32_t>(m_fonts.size());
        for (const auto& f : m_fonts) n += FontSize(f, NewLayout(w));
        return n;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        const bool nl = NewLayout(w);
        const uint32_t n = static_cast<uint32_t>(m_fonts.size());
        PutU32(img, at, n);
        uint32_t r = at + 4 + 4 * n;
        for (uint32_t i = 0; i < n; ++i) {
            const FontSpec& f = m_fonts[i];
            PutU32(img, at + 4 + 4 * i, f.present ? r : 0);
            if (!f.present) continue;
            PutU32(img, r, w.TextOffsetOrZero(f.name));
            PutU32(img, r + 4, w.TextOffsetOrZero(f.family));
            // The old layout stores the size as an integer and drops the fraction, so 12.5 becomes
            // 12.
            if (nl) PutF32(img, r + 8, f.size);
            else PutU32(img, r + 8, static_cast<uint32_t>(static_cast<int32_t>(f.size)));
            PutU32(img, r + 0x0C, f.bold);
            PutU32(img, r + 0x10, f.italic);
            PutU32(img, r + 0x14, f.rangeWord);
            PutU32(img, r + 0x18, f.last);
            PutU32(img, r + 0x1C, EntryOrZero(w, f.tpag));
            PutF32(img, r + 0x20, f.scaleX);
            PutF32(img, r + 0x24, f.scaleY);
            // Position of the glyph count. The new layout puts four more words first, which moves
            // it from 0x28 to 0x38.
            uint32_t list = r + 0x28;
            if (nl) {
                const int32_t more[4] = {f.ascenderOffset, f.ascender, f.sdfSpread, f.lineHeight};
                for (int k = 0; k < 4; ++k) PutU32(img, r + 0x28 + 4 * k, static_cast<uint32_t>(more[k]));
                list = r + 0x38;
            }
            const uint32_t g = static_cast<uint32_t>(f.glyphs.size());
            PutU32(img, list, g);
            // Glyph records vary in length with their kerning, so a running position is kept and
            // stored in the offset list, glyph by glyph.
            uint32_t p = list + 4 + 4 * g;
            for (uint32_t k = 0; k < g; ++k) {
                const GlyphSpec& gl = f.glyphs[k];
                PutU32(img, list + 4 + 4 * k, p);
                PutI16(img, p, static_cast<int16_t>(gl.ch));
                const int16_t fields[7] = {gl.x, gl.y, gl.w, gl.h, gl.shift, gl.offset,
                                           static_cast<int16_t>(gl.kerning.size())};
                for (int q = 0; q < 7; ++q) PutI16(img, p + 2 + 2 * q, fields[q]);
                for (size_t q = 0; q < gl.kerning.size(); ++q) {
                    PutI16(img, p + 16 + 4 * q, gl.kerning[q].first);
                    PutI16(img, p + 18 + 4 * q, gl.kerning[q].second);
                }
                p += GlyphSize(gl);
            }
            r += FontSize(f, nl);
        }
    }

private:
    // The const_cast is needed because Gen8() has no const form; the value is just read. The
    // version is taken during the build, so setting it after AddFontChunk still counts, but it
    // must not change between Size and Emit.
    static bool NewLayout(const GameDataWriter& w) { return const_cast<GameDataWriter&>(w).Gen8().bytecodeVersion >= 17; }
    std::vector<FontSpec> m_fonts;
};

class TginChunk : public ChunkBuilder {
public:
    TginChunk(std::vector<TextureGroupSpec> g, int32_t version)
        : ChunkBuilder("TGIN"), m_groups(std::move(g)), m_version(version) {}
    void Prepare(GameDataWriter& w) override {
        for (const auto& g : m_groups) {
            w.Intern(g.name);
            if (!g.directory.empty()) w.Intern(g.directory);
            if (!g.extension.empty()) w.Intern(g.extension);
        }
    }
    static uint32_t GroupSize(const TextureGroupSpec& g) {
        // The 32 bytes are three text offsets, the load type and four list offsets; the inner 4 is
        // one count word per list. Two textures and one sprite give 32 + 4 * 7 = 60.
        return 32 + 4 * static_cast<uint32_t>(4 + g.textures.size() + g.sprites.size() + g.fonts.size() + g.tilesets.size());
    }
    uint32_t Size(const GameDataWriter&) const override {
        uint32_t n = 8 + 4 * static_cast<uint32_t>(m_groups.size());
        for (const auto& g : m_groups) n += GroupSize(g);
        return n;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        const uint32_t n = static_cast<uint32_t>(m_groups.size());
        PutU32(img, at, static_cast<uint32_t>(m_version));
        PutU32(img, at + 4, n);
        uint32_t r = at + 8 + 4 * n;
        for (uint32_t i = 0; i < n; ++i) {
            const TextureGroupSpec& g = m_groups[i];
            PutU32(img, at + 8 + 4 * i, r);
            PutU32(img, r, w.TextOffsetOrZero(g.name));
            PutU32(img, r + 4, w.TextOffsetOrZero(g.directory));
            PutU32(img, r + 8, w.TextOffsetOrZero(g.extension));
            PutU32(img, r + 12, static_cast<uint32_t>(g.loadType));
            uint32_t l = r + 32;
            // The order of the lists fixes which header word points to which list. An empty list
            // still gets an offset and a count word of 0.
            const std::vector<int32_t>* lists[4] = {&g.textures, &g.sprites, &g.fonts, &g.tilesets};
            for (int k = 0; k < 4; ++k) {
                PutU32(img, r + 16 + 4 * k, l);
                PutU32(img, l, static_cast<uint32_t>(lists[k]->size()));
                for (size_t q = 0; q < lists[k]->size(); ++q)
                    PutU32(img, l + 4 + 4 * static_cast<uint32_t>(q), static_cast<uint32_t>((*lists[k])[q]));
                l += 4 + 4 * static_cast<uint32_t>(lists[k]->size());
            }
            r += GroupSize(g);
        }
    }

private:
    std::vector<TextureGroupSpec> m_groups;
    int32_t m_version;
};

}  // namespace

void AddTexturePages(GameDataWriter& w, const std::vector<TexturePageSpec>& pages, const std::vector<TpagSpec>& entries) {
    // The count is kept because TpagEntryOffset has to step over the offset list, whose length the
    // layout does not record.
    TpagCounts()[&w] = static_cast<uint32_t>(entries.size());
    w.AddChunk(std::make_unique<TpagChunk>(entries));
    w.AddChunk(std::make_unique<TxtrChunk>(pages));
}

// With the payload at 1000 and three entries, index 2 gives 1000 + 4 + 12 + 44 = 1060. Returns 0
// when the layout has no TPAG chunk or no count was stored for this writer. Negative indices must
// be filtered out first, as EntryOrZero does.
uint32_t TpagEntryOffset(const GameDataWriter& w, int32_t index) {
    const auto it = w.Layout().chunkPayload.find("TPAG");
    const auto n = TpagCounts().find(&w);
    if (it == w.Layout().chunkPayload.end() || n == TpagCounts().end()) return 0;
    return it->second + 4 + 4 * n->second + 22 * static_cast<uint32_t>(index);
}

// The specs are copied, so later changes to the vector do not reach the image. Frame indices are
// resolved during Build(), so texture pages may be added before or after this call.
void AddSpriteChunk(GameDataWriter& w, const std::vector<SpriteSpec>& sprites) {
    w.AddChunk(std::make_unique<SprtChunk>(sprites));
}

// Packs each row into whole bytes, leftmost pixel in the highest bit; '#' sets a bit and other
// characters leave it clear. The row "#..#....#" gives 0x90 0x80. Rows of different lengths take
// different numbers of bytes, and an empty row adds none.
std::vector<uint8_t> MaskFromRows(const std::vector<std::string>& rows) {
    std::vector<uint8_t> out;
    for (const std::string& row : rows) {
        const size_t bytes = (row.size() + 7) / 8;
        const size_t start = out.size();
        out.resize(start + bytes, 0);
        for (size_t x = 0; x < row.size(); ++x)
            if (row[x] == '#') out[start + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
    return out;
}

void AddBackgroundChunk(GameDataWriter& w, const std::vector<BackgroundSpec>& backgrounds) {
    w.AddChunk(std::make_unique<BgndChunk>(backgrounds));
}

void AddFontChunk(GameDataWriter& w, const std::vector<FontSpec>& fonts) {
    w.AddChunk(std::make_unique<FontChunk>(fonts));
}

void AddTextureGroupChunk(GameDataWriter& w, const std::vector<TextureGroupSpec>& groups, int32_t version) {
    w.AddChunk(std::make_unique<TginChunk>(groups, version));
}

namespace {
// Appends little-endian words to a growing buffer, so the code using it needs no size worked out
// beforehand.
struct Words {
    std::vector<uint8_t> bytes;
    void Word(uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    void Int(int32_t v) { Word(static_cast<uint32_t>(v)); }
    void Float(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        Word(v);
    }
};
}  // namespace

std::vector<uint8_t> VectorPayload(const VectorPayloadSpec& drawing) {
    Words w;
    // Version 4 has no version word and starts with 0. Other versions start with a marker word
    // whose top bit is set, followed by the version.
    if (drawing.version == 4) {
        w.Word(0);
    } else {
        w.Word(0x80000000u);
        w.Int(drawing.version);
    }
    w.Int(static_cast<int32_t>(drawing.shapes.size()));
    for (size_t i = 0; i < drawing.shapes.size(); ++i) {
        const VectorShapeSpec& shape = drawing.shapes[i];
        // The second word numbers the shapes from 1 in list order.
        w.Int(1), w.Int(static_cast<int32_t>(i + 1));
        for (int k = 0; k < 4; ++k) w.Int(0);
        w.Int(1);                    // one style group
        w.Int(1), w.Int(0), w.Int(1);  // one fill, no lines, one subshape
        w.Int(1), w.Word(shape.colour);
        // Eight coordinates make 4 points and six indices make 2 triangles. The loops below write
        // every value, so the lists must hold whole pairs and triples for the counts to match the
        // data.
        const auto points = static_cast<int32_t>(shape.xy.size() / 2);
        const auto triangles = static_cast<int32_t>(shape.triangles.size() / 3);
        for (int32_t v : {0, 0, -1, points, 0, triangles, 0, 0}) w.Int(v);
        // From version 5 the two fringe counts are present even when they are 0. Offsets without
        // edges are dropped, counts and data alike, and below version 5 neither is written.
        const bool fringe = drawing.version >= 5 && !shape.fringeEdges.empty();
        if (drawing.version >= 5) {
            w.Int(fringe ? static_cast<int32_t>(shape.fringeEdges.size() / 2) : 0);
            w.Int(fringe ? static_cast<int32_t>(shape.fringeOffsets.size() / 2) : 0);
        }
        if (drawing.version >= 6) w.Int(0), w.Int(0);
        for (float f : shape.xy) w.Float(f);
        for (int32_t t : shape.triangles) w.Int(t);
        if (fringe) {
            for (int32_t e : shape.fringeEdges) w.Int(e);
            for (float o : shape.fringeOffsets) w.Float(o);
        }
    }
    w.Int(0);
    w.Int(static_cast<int32_t>(drawing.frames.size()));
    for (float b : drawing.bounds) w.Float(b);
    w.Int(static_cast<int32_t>(drawing.masks.size())), w.Int(drawing.maskWidth), w.Int(drawing.maskHeight);
    for (const auto& frame : drawing.frames) {
        w.Int(static_cast<int32_t>(frame.size()));
        // The drawing's bounds are repeated in each frame, after its entry count.
        for (float b : drawing.bounds) w.Float(b);
        for (const VectorEntrySpec& e : frame) {
            w.Int(e.present), w.Int(e.item), w.Int(e.depth), w.Int(e.clipDepth);
            for (int k = 0; k < 4; ++k) w.Int(256);
            for (int k = 0; k < 4; ++k) w.Int(0);
            for (int k = 0; k < 4; ++k) w.Float(0);
            for (float m : e.m) w.Float(m);
            for (int k = 0; k < 3; ++k) w.Int(0);
        }
    }
    for (const auto& code : drawing.masks) {
        // The length word is the size before padding. Everything earlier is whole words, so
        // padding the total also aligns each mask: 5 bytes take 4 + 5 + 3 = 12.
        w.Int(static_cast<int32_t>(code.size()));
        w.bytes.insert(w.bytes.end(), code.begin(), code.end());
        while (w.bytes.size() % 4) w.bytes.push_back(0);
    }
    return w.bytes;
}

}  // namespace mbtest

namespace mbtest {

// Writes a header, the two scrambled texts back to back without padding and, above version 1, a
// 12-byte record per page. Version 2 with 10 bytes of JSON, 6 of atlas and one page gives 20 + 16
// + 12 = 48 bytes. The result can serve as the body of a type 2 sprite, which EmitSprite places
// after the page entries.
std::vector<uint8_t> SkeletonBlock(uint32_t version, const std::string& json, const std::string& atlas,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& pages) {
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    put(version);
    put(0);
    put(static_cast<uint32_t>(json.size()));
    put(static_cast<uint32_t>(atlas.size()));
    const bool old = version <= 1;
    if (old) {
        put(0);
        // Up to version 1 the header has room for one page, so further pages are ignored, and an
        // empty list writes zeros.
        put(pages.empty() ? 0 : pages[0].first);
        put(pages.empty() ? 0 : pages[0].second);
    } else {
        put(static_cast<uint32_t>(pages.size()));
    }
    // Scrambling works in place, so it is done on copies and the caller's strings stay readable.
    // Each text is scrambled separately from its own start, and the lengths already written still
    // hold.
    std::vector<uint8_t> j(json.begin(), json.end()), a(atlas.begin(), atlas.end());
    SkeletonText_Scramble(j.data(), j.size());
    SkeletonText_Scramble(a.data(), a.size());
    out.insert(out.end(), j.begin(), j.end());
    out.insert(out.end(), a.begin(), a.end());
    if (!old)
        for (const auto& p : pages) {
            put(p.first);
            put(p.second);
            put(0);
        }
    return out;
}

}  // namespace mbtest
