// Textured quads into the vertex batch: whole textures named by id and regions of texture pages.
#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"

namespace {

// Vertices are written straight into the batch memory, so the field order is the vertex format
// itself: texture coordinates at byte 0, colour at 8, position at 12. Reordering the fields would
// still pass the size check below but scramble every quad.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(Vertex) == 24, "the textured vertex format is 24 bytes");

// Corner positions from offsets (left, top, right, bottom) around the anchor, turned by the angle
// when it passes the threshold: corner = (x + c px + s py, y - s px + c py).
void Place(float x, float y, float l, float t, float r, float b, float angle, float threshold, float xs[4], float ys[4]) {
    // Corners go top-left, top-right, bottom-right, bottom-left; the colour and texture-coordinate
    // arrays use the same order, so index k means the same corner everywhere.
    const float px[4] = {l, r, r, l}, py[4] = {t, t, b, b};
    // Small angles take plain sums, which keeps unrotated quads exact and skips the trigonometry.
    // Callers that never rotate pass angle 0 with threshold 1 to land here.
    if (std::fabs(angle) < threshold) {
        for (int k = 0; k < 4; ++k) {
            xs[k] = x + px[k];
            ys[k] = y + py[k];
        }
        return;
    }
    // With y growing downwards a positive angle turns counter-clockwise: at a quarter turn (s = 1,
    // c = 0) the offset (10, 0) becomes (0, -10), straight up from the anchor.
    const float s = std::sin(angle), c = std::cos(angle);
    for (int k = 0; k < 4; ++k) {
        xs[k] = x + c * px[k] + s * py[k];
        ys[k] = y - s * px[k] + c * py[k];
    }
}

// Four colours built from the arguments, with the corner number in the low bits of red and blue
// when the corner-id mode is on.
void BuildColours(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint32_t alphaByte, uint32_t out[4]) {
    const uint32_t in[4] = {c1, c2, c3, c4};
    const bool id = Graphics_GetCornerIdMode();
    for (uint32_t k = 0; k < 4; ++k) {
        // The top byte of the incoming colour is dropped and replaced, so alpha comes only from
        // alphaByte, which must already be at most 255.
        out[k] = (in[k] & 0xFFFFFFu) | alphaByte << 24;
        // Bits 0 and 16 are cleared first so that the colour cannot disturb the corner number.
        // White gives 0xFEFFFE, 0xFEFFFF, 0xFFFFFE and 0xFFFFFF for corners 0 to 3.
        if (id) out[k] = (out[k] & ~0x10001u) | ((k == 1 || k == 3) ? 1u : 0u) | ((k == 2 || k == 3) ? 0x10000u : 0u);
    }
}

// NaN (clamping keeps it) gives 0.
uint32_t AlphaTruncated(float alpha) { return std::min(Real_ToIntSaturated<uint32_t>(alpha * 255.0f), 255u); }
// Differs from the truncating form just above a half: alpha 0.999 is 254.745, which gives 255 here
// and 254 there. Each caller picks one, so swapping them shifts the blended result by one step.
uint32_t AlphaRounded(float alpha) { return std::min(Real_RoundToIntSaturated<uint32_t>(alpha * 255.0f), 255u); }

// A resident whole texture (the Texture_ forms never borrow).
CTexture* Resident(int32_t id) {
    // Preparing comes first because Texture_Get may answer with the fallback's texture; stopping
    // here keeps that out of the Texture_ forms.
    if (!Texture_Prepare(id)) return nullptr;
    CTexture* t = Texture_Get(id);
    return t && t->texture ? t : nullptr;
}

// The page texture of an entry, the fallback's included.
CTexture* PageTexture(const TexturePageEntry* e) {
    if (!e) return nullptr;
    // There is no Texture_Prepare test here, so a fallback is accepted. The entry's texture field
    // must already be a texture id, not a page index of the file.
    CTexture* t = Texture_Get(e->texture);
    return t && t->texture ? t : nullptr;
}

// Zero drawn sizes are repaired in the record, as every page drawer expects a drawable size.
void RepairTarget(TexturePageEntry* e) {
    // This writes to the caller's record, so the new size stays for later draws. It has to run
    // before DrawPageRegion divides by the target size.
    if (e->targetWidth == 0) e->targetWidth = 1;
    if (e->targetHeight == 0) e->targetHeight = 1;
}

// Clips a part rectangle given in full-image pixels to the stored region (moving the anchor along
// the turned axes by what is cut from the left and top); false when nothing is left.
bool ClipPart(const TexturePageEntry* e, float* left, float* top, float* width, float* height, float* x, float* y,
              float xscale, float yscale, float s, float c) {
    // Example: xOffset 4, left 1, width 10 cuts d = 3, leaving width 7 and left 0, and moves the
    // anchor 3 * xscale along the turned x axis (c, -s), so the visible pixels stay where they
    // were. On both paths left ends up relative to the stored region.
    if (*left < e->xOffset) {
        const float d = e->xOffset - *left;
        *width -= d;
        *left = 0;
        *x += d * xscale * c;
        *y -= d * xscale * s;
    } else {
        *left -= e->xOffset;
    }
    // The same for the top edge, but along the turned y axis (s, c). These directions must match
    // the rotation in Place, or clipped parts would drift when rotated.
    if (*top < e->yOffset) {
        const float d = e->yOffset - *top;
        *height -= d;
        *top = 0;
        *x += d * yscale * s;
        *y += d * yscale * c;
    } else {
        *top -= e->yOffset;
    }
    // The right and bottom limits are tested only now, because left and top have just become
    // relative to the region. A part starting beyond the region gets a negative size here, which
    // the return below turns into false.
    if (*left + *width > e->targetWidth) *width = e->targetWidth - *left;
    if (*top + *height > e->targetHeight) *height = e->targetHeight - *top;
    return *width > 0 && *height > 0;
}

}  // namespace

void Texture_BatchQuad(GRTexture* texture, const float xs[4], const float ys[4], float uLeft, float vTop, float uRight,
                       float vBottom, const uint32_t colours[4]) {
    // Six vertices are claimed in one call; when the batch gives none the quad is dropped and the
    // callers still report success.
    auto* v = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrim_TriangleList, texture, kVertexFormat_Textured, 6));
    if (!v) return;
    const float z = Graphics_GetDepth();
    const float us[4] = {uLeft, uRight, uRight, uLeft}, vs[4] = {vTop, vTop, vBottom, vBottom};
    // The quad is split along the diagonal from top-left to bottom-right: triangles 0-1-2 and
    // 2-3-0, both winding the same way.
    static const int kOrder[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        const int k = kOrder[i];
        v[i] = Vertex{us[k], vs[k], colours[k], xs[k], ys[k], z};
    }
}

bool Texture_Draw(int32_t id, float x, float y) {
    CTexture* t = Resident(id);
    if (!t) return false;
    float xs[4], ys[4];
    Place(x, y, 0, 0, t->width, t->height, 0, 1, xs, ys);
    // Pixel sizes times the texel size give the texture coordinates, so an image 64 wide with
    // texelWidth 1/128 ends at u = 0.5 rather than 1.
    Texture_BatchQuad(t->texture, xs, ys, 0, 0, t->width * t->texelWidth, t->height * t->texelHeight,
                      Graphics_GetCornerColours(0xFFFFFFu, Graphics_GetAlpha()));
    return true;
}

bool Texture_DrawExt(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                     float angle, uint32_t colour, float alpha) {
    CTexture* t = Resident(id);
    // A texture of no size has nothing to show; drawing it at a made-up size would only put wrong
    // coordinates into the shared entry.
    if (!t || t->width == 0 || t->height == 0) return t != nullptr;
    // The origin is given in unscaled image pixels and becomes the pivot at (x, y). With width 32,
    // xorigin 16 and xscale 2 the quad runs from -32 to 32 around x.
    const float left = -xscale * xorigin, top = -yscale * yorigin;
    float xs[4], ys[4];
    Place(x, y, left, top, t->width * xscale + left, t->height * yscale + top, angle, 0.001f, xs, ys);
    Texture_BatchQuad(t->texture, xs, ys, 0, 0, t->width * t->texelWidth, t->height * t->texelHeight,
                      Graphics_GetCornerColours(colour, alpha));
    return true;
}

bool Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha) {
    CTexture* t = Resident(id);
    if (!t) return false;
    float xs[4], ys[4];
    // The part's top-left corner sits on (x, y) and is the pivot of the rotation. The part is not
    // clipped to the image: a rectangle reaching outside it gives texture coordinates outside the
    // image too.
    Place(x, y, 0, 0, width * xscale, height * yscale, angle, 0.001f, xs, ys);
    Texture_BatchQuad(t->texture, xs, ys, left * t->texelWidth, top * t->texelHeight, (left + width) * t->texelWidth,
                      (top + height) * t->texelHeight, Graphics_GetCornerColours(colour, alpha));
    return true;
}

bool Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha) {
    CTexture* t = Resident(id);
    if (!t) return false;
    uint32_t colours[4];
    // c1 to c4 follow the corner order, clockwise from the top-left. This form truncates alpha,
    // while TPE_DrawGeneral rounds it.
    BuildColours(c1, c2, c3, c4, AlphaTruncated(alpha), colours);
    float xs[4], ys[4];
    Place(x, y, 0, 0, width * xscale, height * yscale, angle, 0.0001f, xs, ys);
    Texture_BatchQuad(t->texture, xs, ys, left * t->texelWidth, top * t->texelHeight, (left + width) * t->texelWidth,
                      (top + height) * t->texelHeight, colours);
    return true;
}

bool TPE_Draw(TexturePageEntry* e, float x, float y) {
    CTexture* t = PageTexture(e);
    if (!t) return false;
    RepairTarget(e);
    float xs[4], ys[4];
    // Adding the offsets puts the trimmed region where it would lie inside the full image. The
    // quad takes the target size while the texture coordinates take the stored size, so a region
    // stored 50 wide with targetWidth 100 is stretched to twice its width.
    Place(x + e->xOffset, y + e->yOffset, 0, 0, e->targetWidth, e->targetHeight, 0, 1, xs, ys);
    Texture_BatchQuad(t->texture, xs, ys, e->x * t->texelWidth, e->y * t->texelHeight, (e->x + e->width) * t->texelWidth,
                      (e->y + e->height) * t->texelHeight, Graphics_GetCornerColours(0xFFFFFFu, Graphics_GetAlpha()));
    return true;
}

bool TPE_DrawExt(TexturePageEntry* e, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                 float angle, uint32_t colour, float alpha) {
    CTexture* t = PageTexture(e);
    if (!t) return false;
    RepairTarget(e);
    // The origin refers to the full image, so the trimmed margin is taken off before scaling. With
    // xorigin 16, xOffset 4 and xscale 2 the left edge is at -24; a targetWidth of 20 then puts
    // the right edge at 16.
    const float left = -(xorigin - e->xOffset) * xscale, top = -(yorigin - e->yOffset) * yscale;
    float xs[4], ys[4];
    Place(x, y, left, top, e->targetWidth * xscale + left, e->targetHeight * yscale + top, angle, 0.001f, xs, ys);
    Texture_BatchQuad(t->texture, xs, ys, e->x * t->texelWidth, e->y * t->texelHeight, (e->x + e->width) * t->texelWidth,
                      (e->y + e->height) * t->texelHeight, Graphics_GetCornerColours(colour, alpha));
    return true;
}

namespace {

// Shared body of TPE_DrawPart and TPE_DrawGeneral, which differ only in their colours and in the
// angle below which rotation is skipped.
bool DrawPageRegion(TexturePageEntry* e, float left, float top, float width, float height, float x, float y,
                    float xscale, float yscale, float angle, float threshold, const uint32_t colours[4]) {
    CTexture* t = PageTexture(e);
    if (!t) return false;
    RepairTarget(e);
    // Computed even for angles under the threshold, since ClipPart needs the axes to move the
    // anchor.
    const float s = std::sin(angle), c = std::cos(angle);
    // A part lying wholly in the trimmed margin is a success with nothing drawn; false is kept for
    // an unusable texture.
    if (!ClipPart(e, &left, &top, &width, &height, &x, &y, xscale, yscale, s, c)) return true;
    // Ratios from target pixels to stored pixels: with width 50 and targetWidth 100, rx is 0.5 and
    // a left of 20 reads from 10 pixels into the region on the page.
    const float rx = static_cast<float>(e->width) / e->targetWidth, ry = static_cast<float>(e->height) / e->targetHeight;
    const float uLeft = (e->x + left * rx) * t->texelWidth, vTop = (e->y + top * ry) * t->texelHeight;
    float xs[4], ys[4];
    Place(x, y, 0, 0, width * xscale, height * yscale, angle, threshold, xs, ys);
    Texture_BatchQuad(t->texture, xs, ys, uLeft, vTop, uLeft + width * rx * t->texelWidth,
                      vTop + height * ry * t->texelHeight, colours);
    return true;
}

}  // namespace

bool TPE_DrawPart(TexturePageEntry* e, float left, float top, float width, float height, float x, float y,
                  float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    return DrawPageRegion(e, left, top, width, height, x, y, xscale, yscale, angle, 0.001f,
                          Graphics_GetCornerColours(colour, alpha));
}

bool TPE_DrawGeneral(TexturePageEntry* e, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                     float alpha) {
    uint32_t colours[4];
    BuildColours(c1, c2, c3, c4, AlphaRounded(alpha), colours);
    return DrawPageRegion(e, left, top, width, height, x, y, xscale, yscale, angle, 0.0001f, colours);
}

namespace {
// No tiled draw lays more tiles than this, whatever the scale and area.
constexpr int64_t kMaxTiles = 1 << 20;

// First tile position on one axis: the anchor moved back by whole steps to just before the area.
int64_t FirstTile(int32_t anchor, int32_t step, float start) {
    // The step must be positive, which the caller checks. The remainder keeps the anchor's sign,
    // so p starts in the range -step < p <= 0: anchor 70 with step 32 gives r = 6 and p = -26. For
    // start 100 the next line then adds ceil(94 / 32) = 3 steps, and the tile at 70 covers 100.
    const int32_t r = anchor % step;
    int64_t p = r >= 1 ? r - step : r;
    // Whole steps held inside int32, so that a start far out (game code's) cannot overflow the product.
    if (p + step < start) p += int64_t{Real_ToIntSaturated<int32_t>(std::ceil((start - step - p) / step))} * step;
    return p;
}
}  // namespace

bool Texture_DrawTiled(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                       bool tileH, bool tileV, float left, float top, float width, float height, uint32_t colour,
                       float alpha) {
    CTexture* t = Resident(id);
    if (!t) return false;
    // The step is cut to whole pixels while the quads keep their exact scaled size, so width 10 at
    // scale 1.25 steps by 12 and draws 12.5. A negative scale or a size under one pixel leaves no
    // positive step and is refused, which also keeps the loops below finite.
    const auto sx = Real_ToIntSaturated<int32_t>(t->width * xscale);
    const auto sy = Real_ToIntSaturated<int32_t>(t->height * yscale);
    if (sx <= 0 || sy <= 0) return false;
    uint32_t colours[4];
    BuildColours(colour, colour, colour, colour, AlphaRounded(alpha), colours);
    const float u1 = t->width * t->texelWidth, v1 = t->height * t->texelHeight;
    const auto x0 = Real_RoundToIntSaturated<int32_t>(x), y0 = Real_RoundToIntSaturated<int32_t>(y);
    // Positions are 64-bit because the anchor may be saturated at the int32 limits, where adding a
    // step would overflow. An untiled axis starts at the anchor itself.
    const int64_t ixStart = tileH ? FirstTile(x0, sx, left) : x0;
    const int64_t iyStart = tileV ? FirstTile(y0, sy, top) : y0;
    int64_t tiles = 0;
    for (int64_t ix = ixStart; ix < left + width; ix += sx) {
        for (int64_t iy = iyStart; iy < top + height; iy += sy) {
            // Past the limit the tiles laid so far stay in the batch and the call still counts as
            // drawn.
            if (++tiles > kMaxTiles) return true;
            const float l = ix - xscale * xorigin, r = ix + t->width * xscale - xscale * xorigin;
            const float tp = iy - yscale * yorigin, b = iy + t->height * yscale - yscale * yorigin;
            const float xs[4] = {l, r, r, l}, ys[4] = {tp, tp, b, b};
            Texture_BatchQuad(t->texture, xs, ys, 0, 0, u1, v1, colours);
            // An untiled axis gets a single pass, but the loop condition still applies: an anchor
            // at or beyond the far edge of the area draws nothing.
            if (!tileV) break;
        }
        if (!tileH) break;
    }
    return true;
}

bool TPE_DrawTiled(TexturePageEntry* e, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                   bool tileH, bool tileV, uint32_t colour, float alpha) {
    if (!e || std::fabs(xscale) < 0.0001f || std::fabs(yscale) < 0.0001f) return false;
    CTexture* t = PageTexture(e);
    if (!t) return false;
    // Without a plain 2-D view there is no rectangle to fill, so one ordinary copy is drawn
    // instead.
    if (!Graphics_TilingIs2D() || (!tileH && !tileV))
        return TPE_DrawExt(e, xorigin, yorigin, x, y, xscale, yscale, 0.0f, colour, alpha);
    RepairTarget(e);
    // The step is the full, untrimmed size, so trimmed margins reappear as gaps between tiles. The
    // absolute scale keeps the step positive for mirrored tiles.
    const float stepX = e->fullWidth * std::fabs(xscale), stepY = e->fullHeight * std::fabs(yscale);
    // The negated comparisons refuse NaN as well as zero, ahead of the divisions and fmod below.
    if (!(stepX > 0.0f) || !(stepY > 0.0f)) return false;
    const GRView2D view = Graphics_GetView2D();
    const float vl = view.x, vt = view.y, vr = view.x + view.width, vb = view.y + view.height;
    // Enough steps to cover the view, rounded up, plus two because the start lies up to two steps
    // before the edge. A view 320 wide with step 64 gives 5 + 2 = 7 tiles.
    const float spanX = tileH ? (std::floor((vr - vl + stepX - 1) / stepX) + 2) * stepX : stepX;
    const float spanY = tileV ? (std::floor((vb - vt + stepY - 1) / stepY) + 2) * stepY : stepY;
    // fmod keeps the sign of its argument, so one more step is taken off to start at or before the
    // view's edge. For view 0, step 64 and x 100 the first tile is at 36 - 64 = -28 and the
    // seventh ends at 420.
    const float startX = tileH ? std::fmod(x - vl, stepX) + vl - stepX : x;
    const float startY = tileV ? std::fmod(y - vt, stepY) + vt - stepY : y;
    // Counts are capped as doubles before they are multiplied or cast, so a huge view over a tiny
    // step cannot overflow. Too many tiles means nothing is drawn, unlike Texture_DrawTiled, which
    // stops partway.
    const double nx = std::min<double>(spanX / stepX, kMaxTiles), ny = std::min<double>(spanY / stepY, kMaxTiles);
    if (!(nx >= 1) || !(ny >= 1) || nx * ny > kMaxTiles) return false;
    const uint32_t* colours = Graphics_GetCornerColours(colour, alpha);
    const float u0 = e->x * t->texelWidth, v0 = e->y * t->texelHeight;
    const float u1 = (e->x + e->width) * t->texelWidth, v1 = (e->y + e->height) * t->texelHeight;
    for (int32_t j = 0; j < static_cast<int32_t>(ny); ++j) {
        // Offset and step use the absolute scale but the extent keeps its sign, so a negative
        // yscale puts y1 above y0 and mirrors the tile without changing the grid.
        const float y0 = startY + e->yOffset * std::fabs(yscale) + j * stepY, y1 = y0 + e->targetHeight * yscale;
        for (int32_t i = 0; i < static_cast<int32_t>(nx); ++i) {
            const float x0 = startX + e->xOffset * std::fabs(xscale) + i * stepX, x1 = x0 + e->targetWidth * xscale;
            const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
            Texture_BatchQuad(t->texture, xs, ys, u0, v0, u1, v1, colours);
        }
    }
    return true;
}
