// Fonts added from TrueType and OpenType files: the face, the glyph table with metrics and
// kerning made up front, and the glyph cache that renders glyphs on first use.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Run/World/Run_Game.h"
#include "Host/System/Host_SystemFonts.h"
#include "Platform/MemoryManager.h"

namespace {

// Null until FreeType has started; a failed start puts it back to null, so the next font load
// tries again.
FT_Library s_library = nullptr;

// Turns FreeType's 26.6 fixed point into whole pixels, rounding up: 65 (one pixel and 1/64) gives
// 128 >> 6 = 2, while 64 gives 1. Negative values move towards zero, so a kerning of -100 becomes
// -1.
int32_t Ceil64(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

// The save area first, then the game's files, then the system's fonts.
std::string FindFontFile(const char* name) {
    std::string path;
    if (LoadSave_SavePath(path, name) == 0 && LoadSave_FileExists(path.c_str())) return path;
    path.clear();
    if (LoadSave_BundlePath(path, name) == 0 && LoadSave_FileExists(path.c_str())) return path;
    return Host_FindSystemFont(name);
}

// Puts the glyph and its kerning pairs into one zeroed block, 4 bytes for each pair. The font owns
// the block through ownGlyphs as a byte array, so a glyph pointer must not be deleted as a
// CFontGlyph.
uint8_t* NewGlyph(CFont* f, uint16_t ch, size_t pairs) {
    auto* bytes = new uint8_t[sizeof(CFontGlyph) + 4 * pairs]();
    f->ownGlyphs.push_back(bytes);
    auto* g = reinterpret_cast<CFontGlyph*>(bytes);
    g->ch = ch;
    g->kerningCount = static_cast<int16_t>(pairs);
    return bytes;
}

// Kerning amounts of every pair (P, R) of codes inside [first, last], keyed by R: the amount
// applies when R follows P. Pairs come out sorted by P.
std::map<uint32_t, std::vector<FontKerningPair>> ReadKerning(FT_Face face, const std::vector<uint32_t>& codes,
                                                             uint32_t first, uint32_t last) {
    std::map<uint32_t, std::vector<FontKerningPair>> out;
    if (!FT_HAS_KERNING(face)) return out;
    std::vector<std::pair<uint32_t, FT_UInt>> inRange;
    for (uint32_t c : codes)
        if (c >= first && c <= last) inRange.emplace_back(c, FT_Get_Char_Index(face, c));
    // Tries every ordered pair, so the cost is the square of the range; InitFromFile's limit of
    // 255 keeps that to 65536 lookups. The character map yields codes in ascending order, which is
    // why each list is sorted by P without a sort.
    for (const auto& [p, pi] : inRange)
        for (const auto& [r, ri] : inRange) {
            FT_Vector k{0, 0};
            if (FT_Get_Kerning(face, pi, ri, FT_KERNING_DEFAULT, &k) == 0 && k.x != 0)
                out[r].push_back(FontKerningPair{static_cast<int16_t>(p), static_cast<int16_t>(Ceil64(k.x))});
        }
    return out;
}

void BuildGlyphTable(CFont* f, FT_Face face) {
    std::vector<uint32_t> codes;
    FT_UInt index = 0;
    // FreeType reports the end of the character map with glyph index 0. Codes from 0x10000 up are
    // left out because a glyph stores its code in 16 bits.
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
        if (c < 0x10000) codes.push_back(static_cast<uint32_t>(c));
    const auto kerning = ReadKerning(face, codes, f->first, f->last);
    const FT_Pos ascender = face->size->metrics.ascender;

    // A space entry exists even if the font has none. Its width and height stay 0, so
    // CGlyphCache::Use never asks for a cell for it.
    auto* space = reinterpret_cast<CFontGlyph*>(NewGlyph(f, 32, 0));
    if (FT_Load_Char(face, 32, FT_LOAD_DEFAULT) == 0) space->shift = static_cast<int16_t>(Ceil64(face->glyph->advance.x));
    f->glyphs.push_back(space);
    for (uint32_t c : codes) {
        const auto k = kerning.find(c);
        const size_t pairs = k == kerning.end() ? 0 : k->second.size();
        auto* g = reinterpret_cast<CFontGlyph*>(NewGlyph(f, static_cast<uint16_t>(c), pairs));
        // The pair -1, -1 means "not in the texture" and is what CGlyphCache::Use tests. If the
        // load below fails, the size stays 0 and the glyph is never rendered.
        g->x = g->y = -1;
        if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            g->w = static_cast<int16_t>(Ceil64(m.width));
            // Height counts from the ascender line down to the glyph's bottom, not only the ink:
            // ascender 20, bearing 14 and height 18 pixels give 20 + 18 - 14 = 24.
            g->h = static_cast<int16_t>(Ceil64(ascender + m.height - m.horiBearingY));
            g->shift = static_cast<int16_t>(Ceil64(m.horiAdvance));
            g->offset = static_cast<int16_t>(Ceil64(m.horiBearingX));
        }
        if (pairs) std::memcpy(const_cast<FontKerningPair*>(g->Pairs()), k->second.data(), 4 * pairs);
        f->glyphs.push_back(g);
    }
    // Stability matters: if the font has its own code 32, the space made above stays in front of
    // it.
    std::stable_sort(f->glyphs.begin(), f->glyphs.end(),
                     [](const CFontGlyph* a, const CFontGlyph* b) { return a->ch < b->ch; });
    // One slot for each table entry, so this has to follow the last push.
    f->cacheSlots.assign(f->glyphs.size(), nullptr);
    (void)codes.size();
}

// Side of the cache texture: the page size, halved while it would hold far more cells than
// the font has glyphs.
int32_t CacheSide(FT_Face face, int32_t lineHeight, size_t codes) {
    // Example: page 1024, cells of 20 x 28 and 99 codes allow 400 cells. 1024 would hold 1872 and
    // 512 would hold 468, so both are halved; 256 holds 117 and is kept. Halving quarters the
    // area, hence the factor 4: about one cell for each glyph remains.
    int64_t s = FontTexturePageSize > 0 ? FontTexturePageSize : 1024;
    const int64_t cellW = Ceil64(face->size->metrics.max_advance) + 4, cellH = lineHeight + 4;
    // Keeps the division below from meeting a zero or negative cell size.
    if (cellW <= 0 || cellH <= 0) return static_cast<int32_t>(s);
    while (s > 1 && s * s / (cellW * cellH) > 4 * static_cast<int64_t>(codes + 1)) s /= 2;
    return static_cast<int32_t>(s);
}

}  // namespace

void Font_InitFreeType() {
    if (!s_library) {
        const FT_Error e = FT_Init_FreeType(&s_library);
        if (e) {
            MainLogConsole.Output("Error while initialising FreeType %d\n", e);
            s_library = nullptr;
            return;
        }
    }
    // Runs on each call, even when the library already exists. "bsdf" is FreeType's module that
    // makes distance fields from rendered bitmaps, the route AddGlyph takes.
    FT_UInt spread = 0;
    const FT_Error e = FT_Property_Get(s_library, "bsdf", "spread", &spread);
    if (e) MainLogConsole.Output("Couldn't get SDF spread value from FreeType %d\n", e);
    else Font_RecordLibrarySpread(static_cast<int32_t>(spread));
}

bool Font_SetLibrarySpread(int32_t spread) {
    if (spread == Font_GetLibrarySpread()) return true;
    FT_UInt value = static_cast<FT_UInt>(spread);
    if (!s_library || FT_Property_Set(s_library, "bsdf", "spread", &value) != 0) return false;
    // Recorded only once FreeType has accepted the value, so the early return above compares with
    // what the library really uses.
    Font_RecordLibrarySpread(spread);
    return true;
}

bool Font_LoadFreeType(CFont* f) {
    if (!s_library) Font_InitFreeType();
    const std::string path = FindFontFile(f->name.c_str());
    if (path.empty() || !s_library) {
        MainLogConsole.Output("FreeType :: unable to find font file %s\n", f->name.c_str());
        return f->valid = false;
    }
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    if (!bytes) {
        MainLogConsole.Output("FreeType :: unable to find font file %s\n", f->name.c_str());
        return f->valid = false;
    }
    // FreeType does not copy a memory face's data: fileData has to stay unchanged for as long as
    // the face is open.
    f->fileData.assign(bytes, bytes + size);
    MemoryManager::Free(bytes);
    FT_Face face = nullptr;
    FT_Error e = FT_New_Memory_Face(s_library, f->fileData.data(), static_cast<FT_Long>(f->fileData.size()), 0, &face);
    if (e) {
        MainLogConsole.Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, f->name.c_str());
        return f->valid = false;
    }
    if (!f->cache) f->cache = new CGlyphCache;
    // Stored before the remaining steps, so that after a failure the face is still reachable for
    // ReleaseFace.
    f->cache->face = face;
    // The size is in points at 96 dpi: 12 becomes 768 in 26.6 units and renders at 16 pixels per
    // em. Width 0 means "same as the height".
    if ((e = FT_Set_Char_Size(face, 0, Real_ToIntSaturated<FT_F26Dot6>(f->size * 64.0), 96, 96)) != 0) {
        MainLogConsole.Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
        return f->valid = false;
    }
    if ((e = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) != 0) {
        MainLogConsole.Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e, e);
        return f->valid = false;
    }
    // Needs both the size and the Unicode map set above, since metrics and codes come from them.
    BuildGlyphTable(f, face);
    f->lineHeight = Ceil64(face->size->metrics.height);
    // The count leaves out the extra space entry.
    const int32_t side = CacheSide(face, f->lineHeight, f->glyphs.size() - 1);
    f->cache->Init(side, side, face, f->sdfSpread);
    // A new cache still has -1 here; Font_Add creates the texture after this returns.
    f->texture = f->cache->textureId;
    return true;
}

void CFont::InitFromFile(const char* fileName, float fontSize, bool isBold, bool isItalic, int32_t firstCode,
                         int32_t lastCode) {
    name = fileName ? fileName : "";
    size = fontSize;
    bold = isBold;
    italic = isItalic;
    // The range is forced into 0..255 at its outer ends, so -5..300 becomes 0..255. While the
    // glyph table is built it limits only the kerning pairs; glyphs are made for codes outside it
    // too.
    first = static_cast<uint32_t>(std::max(0, firstCode));
    last = static_cast<uint32_t>(std::min(255, std::max(0, lastCode)));
    antialias = Font_GetAddEnableAA() ? 3 : 0;
    Font_LoadFreeType(this);
}
