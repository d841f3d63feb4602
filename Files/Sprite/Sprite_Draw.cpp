// Sprites into the vertex batch: frame choice, culling against the view and the drawer of the
// sprite's kind. Skeleton sprites, drawn by a later part of the runner, draw nothing yet.
#include <algorithm>
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Debug/Profiler/Profiler.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Vector.h"

namespace {
// Borrowed, never freed here: the setter stores the pointer as given and the getter returns it, so
// whoever sets an instance must set another or null before that instance is destroyed. It is null
// until the first set.
CInstance* g_DrawingInstance = nullptr;
}  // namespace

CInstance* Sprite_GetDrawingInstance() { return g_DrawingInstance; }
void Sprite_SetDrawingInstance(CInstance* instance) { g_DrawingInstance = instance; }

namespace {

// The page-entry drawers get radians, so bitmap paths multiply by this (90 degrees becomes about
// 1.5708). Sprite_DrawVector and the nine-slice drawer are handed the angle in degrees unchanged.
constexpr float kDegToRad = 3.1415927f / 180.0f;

// Each drawing path passes its own code, so a log line tells which one failed; DrawExt passes 0,
// which prints without a number. Where a path has two codes, one means the sprite has no page
// entries and the other that the draw call itself returned false. A null name is printed as empty
// text because %s must not be given null.
void Fail(int32_t code, const CSprite* s) {
    if (code == 0) MainLogConsole.Output("Error attempting to draw sprite %s\n", s->name ? s->name : "");
    else MainLogConsole.Output("Error attempting to draw sprite (%d) %s\n", code, s->name ? s->name : "");
}

// Skeleton sprites are exempt from the view test, so they reach DrawSkeletonFrame wherever they
// are placed.
bool Culls(const CSprite* s) { return !Graphics_GetSkipCulling() && s->type != SPRITE_SKELETON; }

// Draws a bitmap frame by its page entry (or own texture when the sprite has no entries).
bool DrawFrameExt(const CSprite* s, int32_t frame, float ox, float oy, float x, float y, float xs, float ys,
                  float radians, uint32_t colour, float alpha) {
    // The cast to size_t turns a negative frame into a huge number, so the one comparison covers
    // both ends of the list. A frame outside it gives a null entry, not a read past the vector.
    if (!s->frameEntries.empty()) {
        TexturePageEntry* e = static_cast<size_t>(frame) < s->frameEntries.size() ? s->frameEntries[static_cast<size_t>(frame)] : nullptr;
        return TPE_DrawExt(e, ox, oy, x, y, xs, ys, radians, colour, alpha);
    }
    // Without entries nothing is drawn; false makes the caller log the failure.
    return false;
}

// Only sprites with a sequence refuse a negative index; for others it goes on to the frame choice.
// DrawInstance and DrawInstanceSimple do not make this test.
bool HasSequenceAndNegative(const CSprite* s, double index) { return s->sequence != nullptr && index < 0; }

}  // namespace

namespace {

// The frustum planes and the world's largest axis scale, kept until a matrix is set again: every
// sprite of a frame tests against the same ones.
struct CullCache {
    uint32_t generation = 0;
    float planes[6][4];
    Matrix44 world;
    float scale = 0;
};
CullCache s_cull;

// Refreshes lazily: the first test after a matrix change recomputes planes, world matrix and scale
// together, and later tests reuse them while the generation number stays equal. Code that changes
// a matrix without a new generation would leave the culling on old values.
const CullCache& Cull() {
    const uint32_t generation = Graphics_MatrixGeneration();
    if (s_cull.generation == generation) return s_cull;
    Graphics_GetFrustumPlanes(s_cull.planes);
    const Matrix44& w = GR_D3D_Matrices()[kMatrix_World];
    s_cull.world = w;
    s_cull.scale = 0;
    // Takes the length of each of the three columns of the upper 3x3 part and keeps the largest.
    // Row 3, the translation, is left out since it does not change sizes. A world that only scales
    // by 2, 3 and 1 gives 3.
    for (int c = 0; c < 3; ++c)
        s_cull.scale =
            std::max(s_cull.scale, std::sqrt(w.m[0][c] * w.m[0][c] + w.m[1][c] * w.m[1][c] + w.m[2][c] * w.m[2][c]));
    s_cull.generation = generation;
    return s_cull;
}

}  // namespace

// Moves the centre into world space, scales the radius to match and rejects the sphere once it
// lies wholly behind one plane. With plane (1, 0, 0, 0) and r = 10, a centre at tx = -8 still
// counts as visible and one at -12 does not. A sphere near a corner of the view may pass though
// nothing of it shows, which costs a draw but loses no sprite.
bool Sprite_SphereInView(float x, float y, float z, float radius) {
    const CullCache& c = Cull();
    const Matrix44& w = c.world;
    const float r = radius * c.scale;
    // The point is a row vector, so the translation comes from row 3 of the matrix.
    const float tx = x * w.m[0][0] + y * w.m[1][0] + z * w.m[2][0] + w.m[3][0];
    const float ty = x * w.m[0][1] + y * w.m[1][1] + z * w.m[2][1] + w.m[3][1];
    const float tz = x * w.m[0][2] + y * w.m[1][2] + z * w.m[2][2] + w.m[3][2];
    for (const auto& p : c.planes)
        if (p[0] * tx + p[1] * ty + p[2] * tz + p[3] < -r) return false;
    return true;
}

// Checks run from cheap to costly: frame count, frame choice, view test, then the drawer for the
// type. The sphere is centred on x, y, the sprite's origin, so radius has to reach from the origin
// to the farthest corner for any rotation to be covered.
void CSprite::DrawExt(double index, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                      float alpha) const {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_SpriteDraw);
    if (frameCount < 1 || HasSequenceAndNegative(this, index)) return;
    const int32_t frame = FrameOf(index);
    // The larger absolute scale is used because a mirrored sprite has a negative one: radius 20 at
    // scales -3 and 1 tests a sphere of 60.
    if (Culls(this) &&
        !Sprite_SphereInView(x, y, Graphics_GetDepth(), radius * std::max(std::fabs(xscale), std::fabs(yscale))))
        return;
    // The skeleton drawer gets the raw index, not the whole frame number, so its fraction is kept.
    if (type == SPRITE_SKELETON) return DrawSkeletonFrame(index, x, y, xscale, yscale, angle, colour, alpha);
    if (type == SPRITE_VECTOR)
        return Sprite_DrawVector(this, frame, static_cast<float>(xorigin), static_cast<float>(yorigin), x, y, xscale,
                                 yscale, angle, colour, alpha);
    if (type != SPRITE_BITMAP) return;
    // Nine-slice takes a target size in place of a scale: a sprite 64 wide at xscale 2 is passed
    // as 128.
    if (NineSliceEnabled())
        return nineSlice->Draw(x, y, static_cast<float>(width) * xscale, static_cast<float>(height) * yscale, angle,
                               colour, alpha, frame, this, false);
    if (!DrawFrameExt(this, frame, static_cast<float>(xorigin), static_cast<float>(yorigin), x, y, xscale, yscale,
                      angle * kDegToRad, colour, alpha))
        Fail(0, this);
}

// Takes its placement from the instance's values and follows the same path as DrawExt, but a
// negative image index is not refused for sequence sprites.
void CSprite::DrawInstance(const SpriteInstanceDraw& inst) const {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_SpriteDraw);
    if (frameCount < 1) return;
    const float xs = inst.xscale, ys = inst.yscale;
    if (Culls(this) && !Sprite_SphereInView(inst.x, inst.y, Graphics_GetDepth(), radius * std::max(std::fabs(xs), std::fabs(ys))))
        return;
    if (type == SPRITE_SKELETON)
        return DrawSkeletonFrame(inst.imageIndex, inst.x, inst.y, xs, ys, inst.angle, inst.blend, inst.alpha);
    const int32_t frame = FrameOf(inst.imageIndex);
    if (type == SPRITE_VECTOR)
        return Sprite_DrawVector(this, frame, static_cast<float>(xorigin), static_cast<float>(yorigin), inst.x, inst.y,
                                 xs, ys, inst.angle, inst.blend, inst.alpha);
    if (type != SPRITE_BITMAP) return;
    if (NineSliceEnabled())
        return nineSlice->Draw(inst.x, inst.y, static_cast<float>(width) * xs, static_cast<float>(height) * ys,
                               inst.angle, inst.blend, inst.alpha, frame, this, false);
    if (!DrawFrameExt(this, frame, static_cast<float>(xorigin), static_cast<float>(yorigin), inst.x, inst.y, xs, ys,
                      inst.angle * kDegToRad, inst.blend, inst.alpha))
        Fail(frameEntries.empty() ? 4 : 3, this);
}

// The unscaled, unrotated form: white blend, full alpha. Skeletons leave before the view test, and
// the radius needs no scaling.
void CSprite::Draw(double index, float x, float y) const {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_SpriteDrawSimple);
    if (frameCount < 1 || HasSequenceAndNegative(this, index)) return;
    const int32_t frame = FrameOf(index);
    if (type == SPRITE_SKELETON) return DrawSkeletonFrame(index, x, y, 1, 1, 0, 0xFFFFFFu, 1);
    if (Culls(this) && !Sprite_SphereInView(x, y, Graphics_GetDepth(), static_cast<float>(radius))) return;
    if (type == SPRITE_VECTOR)
        return Sprite_DrawVector(this, frame, static_cast<float>(xorigin), static_cast<float>(yorigin), x, y, 1, 1, 0,
                                 0xFFFFFFu, 1);
    if (type != SPRITE_BITMAP) return;
    if (NineSliceEnabled())
        return nineSlice->Draw(x, y, static_cast<float>(width), static_cast<float>(height), 0, 0xFFFFFFu, 1, frame,
                               this, false);
    // Tested apart from the draw so that a sprite without entries logs 6 and a refused draw logs
    // 7.
    if (frameEntries.empty()) {
        Fail(6, this);
        return;
    }
    TexturePageEntry* e = static_cast<size_t>(frame) < frameEntries.size() ? frameEntries[static_cast<size_t>(frame)] : nullptr;
    // TPE_Draw has no origin argument, so the origin is taken off the position first: x = 100 with
    // xorigin 16 draws at 84.
    if (!TPE_Draw(e, x - static_cast<float>(xorigin), y - static_cast<float>(yorigin))) Fail(7, this);
}

// Ignores the instance's scale, angle, blend and alpha. The skeleton branch comes before the frame
// count test, so a skeleton sprite is passed on even with a count below 1.
void CSprite::DrawInstanceSimple(const SpriteInstanceDraw& inst) const {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_SpriteDrawSimple);
    if (type == SPRITE_SKELETON)
        return DrawSkeletonFrame(inst.imageIndex, inst.x, inst.y, 1, 1, 0, 0xFFFFFFu, 1);
    if (Culls(this) && !Sprite_SphereInView(inst.x, inst.y, Graphics_GetDepth(), static_cast<float>(radius))) return;
    if (frameCount < 1) return;
    // Truncation here, where the transformed form floors: -0.5 is frame 0.
    int32_t frame = Double_TruncToInt32(inst.imageIndex) % frameCount;
    // The remainder keeps the sign of the index in C++, so negative results are lifted back into
    // range: with 4 frames, index -5 gives -1 and then frame 3.
    if (frame < 0) frame += frameCount;
    if (type == SPRITE_VECTOR)
        return Sprite_DrawVector(this, frame, static_cast<float>(xorigin), static_cast<float>(yorigin), inst.x, inst.y,
                                 1, 1, 0, 0xFFFFFFu, 1);
    if (type != SPRITE_BITMAP) return;
    if (NineSliceEnabled())
        return nineSlice->Draw(inst.x, inst.y, static_cast<float>(width), static_cast<float>(height), 0, 0xFFFFFFu, 1,
                               frame, this, false);
    if (frameEntries.empty()) {
        Fail(8, this);
        return;
    }
    TexturePageEntry* e = static_cast<size_t>(frame) < frameEntries.size() ? frameEntries[static_cast<size_t>(frame)] : nullptr;
    if (!TPE_Draw(e, inst.x - static_cast<float>(xorigin), inst.y - static_cast<float>(yorigin))) Fail(9, this);
}

// Fits the frame to w by h with x, y as its corner, hence the zero origin. The scale is target
// over sprite size (200 over 50 gives 4), so the first line must turn away sprites of zero size
// before the division. There is no view test on this path.
void CSprite::DrawStretched(double index, float x, float y, float w, float h, uint32_t colour, float alpha) const {
    if (frameCount < 1 || w <= 0 || h <= 0 || width <= 0 || height <= 0 || HasSequenceAndNegative(this, index)) return;
    if (type == SPRITE_VECTOR)
        return Sprite_DrawVector(this, Double_TruncToInt32(index), 0, 0, x, y, w / static_cast<float>(width),
                                 h / static_cast<float>(height), 0, colour, alpha);
    if (type != SPRITE_BITMAP) return;
    // The wanted size goes in directly, without a division. The last argument is true here and
    // false in the draws that place the sprite by its origin.
    if (NineSliceEnabled()) return nineSlice->Draw(x, y, w, h, 0, colour, alpha, FrameOf(index), this, true);
    if (!DrawFrameExt(this, FrameOf(index), 0, 0, x, y, w / static_cast<float>(width), h / static_cast<float>(height), 0,
                      colour, alpha))
        Fail(frameEntries.empty() ? 11 : 10, this);
}

// The nine-slice refusal is reached only by bitmap sprites, since vector sprites have already left
// for DrawVectorTiled.
void CSprite::DrawTiled(double index, float x, float y, float xscale, float yscale, bool tileH, bool tileV,
                        const float region[4], uint32_t colour, float alpha) const {
    if (frameCount < 1 || HasSequenceAndNegative(this, index)) return;
    if (type == SPRITE_VECTOR) return DrawVectorTiled(Double_TruncToInt32(index), x, y, xscale, yscale, tileH, tileV, region, colour, alpha);
    if (type != SPRITE_BITMAP || RefusesNineSlice()) return;
    // Page frames tile over the current view; the region is for vector frames.
    const int32_t frame = FrameOf(index);
    TexturePageEntry* e = static_cast<size_t>(frame) < frameEntries.size() ? frameEntries[static_cast<size_t>(frame)] : nullptr;
    if (!TPE_DrawTiled(e, static_cast<float>(xorigin), static_cast<float>(yorigin), x, y, xscale, yscale, tileH, tileV,
                       colour, alpha))
        Fail(frameEntries.empty() ? 17 : 16, this);
}

void CSprite::DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileH, bool tileV,
                              const float region[4], uint32_t colour, float alpha) const {
    // A zero scale would make tiles of no size, which could not fill the region.
    if (xscale == 0 || yscale == 0) return;
    const float tw = std::fabs(xscale) * static_cast<float>(width), th = std::fabs(yscale) * static_cast<float>(height);
    // The distance from the tile's left edge to its origin. When mirrored, the origin counts from
    // the other side: width 32, xorigin 8, xscale -1 gives -8 + 32 = 24.
    const float ox = static_cast<float>(xorigin) * xscale + (xscale < 0 ? tw : 0);
    const float oy = static_cast<float>(yorigin) * yscale + (yscale < 0 ? th : 0);
    const float vx = tileH ? region[0] : 0, vy = tileV ? region[1] : 0;
    // fmod keeps the sign of its first argument, so a size is added and the remainder taken again:
    // -90 with size 32 gives -26, then 6. A value already within the tile is returned unchanged.
    auto wrap = [](float d, float size) {
        return size > 0 && (d < 0 || d >= size) ? std::fmod(std::fmod(d, size) + size, size) : d;
    };
    // When tiling, the phase of the grid against the region's edge, from 0 up to one tile. A phase
    // above 0 starts one tile earlier so that the edge is covered. Region left 100, x = 10, tile
    // 32 and origin 0 give phase 6 and a start at 74.
    const float dx = wrap(x - vx - ox, tw), dy = wrap(y - vy - oy, th);
    const float startX = ox + vx + (dx > 0 ? dx - tw : dx), startY = oy + vy + (dy > 0 ? dy - th : dy);
    // A view far larger than the tiles is capped rather than looped over without end.
    constexpr double kMaxTiles = 65536;
    // The extra column makes up for starting up to a tile early. With the start at 74 and a region
    // 320 wide, 10 + 1 columns reach 426, past the right edge at 420.
    const double columns = tileH && tw > 0 ? std::ceil(region[2] / tw) + 1 : 1;
    const double rows = tileV && th > 0 ? std::ceil(region[3] / th) + 1 : 1;
    // Written as negated comparisons so that NaN is refused too. The counts stay doubles until
    // this cap has passed, which keeps the casts to int32_t below in range; 256 by 256 tiles are
    // just allowed.
    if (!(columns >= 1) || !(rows >= 1) || columns * rows > kMaxTiles) return;
    for (int32_t i = 0; i < static_cast<int32_t>(rows); ++i)
        for (int32_t j = 0; j < static_cast<int32_t>(columns); ++j)
            Sprite_DrawVector(this, frame, static_cast<float>(xorigin), static_cast<float>(yorigin),
                              startX + static_cast<float>(j) * tw, startY + static_cast<float>(i) * th, xscale, yscale,
                              0, colour, alpha);
}

// A sprite may carry a nine-slice that is switched off; it then draws as a plain bitmap.
bool CSprite::NineSliceEnabled() const { return nineSlice != nullptr && nineSlice->enabled; }

// Reports the error itself, so callers only have to return. Callers test it after the frame count
// and index checks, so a sprite that those already turn away raises no error.
bool CSprite::RefusesNineSlice() const {
    if (!NineSliceEnabled()) return false;
    ReportRuntimeError("This function can't be used to draw sprites that have nine-slice drawing enabled");
    return true;
}

// Draws the rectangle left, top, w, h of the frame. The sprite's origin is not applied, and there
// is no view test.
void CSprite::DrawPart(double index, float left, float top, float w, float h, float x, float y, float xscale,
                       float yscale, uint32_t colour, float alpha) const {
    if (frameCount < 1 || HasSequenceAndNegative(this, index) || type != SPRITE_BITMAP || RefusesNineSlice()) return;
    const int32_t frame = FrameOf(index);
    TexturePageEntry* e = static_cast<size_t>(frame) < frameEntries.size() ? frameEntries[static_cast<size_t>(frame)] : nullptr;
    if (!TPE_DrawPart(e, left, top, w, h, x, y, xscale, yscale, 0, colour, alpha)) Fail(frameEntries.empty() ? 13 : 12, this);
}

void CSprite::DrawGeneral(double index, float left, float top, float w, float h, float x, float y, float xscale,
                          float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          float alpha) const {
    if (frameCount < 1 || HasSequenceAndNegative(this, index) || type != SPRITE_BITMAP) return;
    const float radians = angle * kDegToRad;
    if (!Graphics_GetSkipCulling()) {
        // The sphere sits at the middle of the turned rectangle with half its diagonal as radius:
        // 30 by 40 gives 25. At 90 degrees the middle is x + dh / 2, y - dw / 2, since y grows
        // downwards. Negative scales move the middle to the other side while the squares keep the
        // radius positive.
        const float dw = w * xscale, dh = h * yscale, c = std::cos(radians), s = std::sin(radians);
        if (!Sprite_SphereInView(x + (dw * c + dh * s) / 2, y + (dh * c - dw * s) / 2, Graphics_GetDepth(),
                                 std::sqrt(dw * dw + dh * dh) / 2))
            return;
    }
    // Comes after the culling, so a nine-slice sprite out of view returns without an error.
    if (RefusesNineSlice()) return;
    const int32_t frame = FrameOf(index);
    TexturePageEntry* e = static_cast<size_t>(frame) < frameEntries.size() ? frameEntries[static_cast<size_t>(frame)] : nullptr;
    if (!TPE_DrawGeneral(e, left, top, w, h, x, y, xscale, yscale, radians, c1, c2, c3, c4, alpha))
        Fail(frameEntries.empty() ? 15 : 14, this);
}

// Bypasses the page-entry drawers and batches one quad at the caller's four corners, so neither
// origin nor scale takes part.
void CSprite::DrawPos(double index, const float xs[4], const float ys[4], float alpha) const {
    if (frameCount < 1 || HasSequenceAndNegative(this, index) || RefusesNineSlice() || frameEntries.empty()) return;
    const int32_t frame = FrameOf(index);
    const TexturePageEntry* e = static_cast<size_t>(frame) < frameEntries.size() ? frameEntries[static_cast<size_t>(frame)] : nullptr;
    CTexture* t = e ? Texture_Get(e->texture) : nullptr;
    if (!t || !t->texture) {
        Fail(5, this);
        return;
    }
    // Texture coordinates are the entry's pixel edges times the size of a texel: x = 256 on a page
    // with texelWidth 1/1024 gives 0.25.
    const float uL = e->x * t->texelWidth, vT = e->y * t->texelHeight;
    const float uR = (e->x + e->width) * t->texelWidth, vB = (e->y + e->height) * t->texelHeight;
    Texture_BatchQuad(t->texture, xs, ys, uL, vT, uR, vB, Graphics_GetCornerColours(0xFFFFFFu, alpha));
}
