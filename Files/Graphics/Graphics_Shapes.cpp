// The draw state (colour, alpha, depth, circle precision) and the untextured shapes and game-built
// primitives that go into the vertex batch.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Colour.h"
#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"

namespace {

// Written straight into batch memory for kVertexFormat_Colour, so the order of the fields is part
// of the format and must not change.
struct V16 {
    float x, y, z;
    uint32_t colour;
};
// The layout for kVertexFormat_Textured, with the colour ahead of the position, unlike V16.
// PrimitiveBuilder stores it too, so that the end of a primitive can copy its vertices in one
// block.
struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// Catches padding or an added field, but not two fields of the same size that have changed places.
static_assert(sizeof(V16) == 16 && sizeof(V24) == 24, "vertex layouts of the built-in formats");

// Alpha is in the top byte, then blue, green and red down to the lowest byte, as the getters read
// it. The top byte is kept equal to s_alpha by each function that sets either of them.
uint32_t s_colour = 0xFF000000u;
int32_t s_alpha = 255;
float s_depth = 0.0f;
// Number of segments in a full circle. 0 means the tables below are not filled yet, and the
// functions that use them then set 24 first.
int32_t s_precision = 0;
// One entry more than the largest precision of 64, because the closing point at the full turn is
// stored as well.
float s_sin[65], s_cos[65];
bool s_cornerId = false;
bool s_skipCulling = false;
uint32_t s_whiteCorners[4], s_whiteCornersId[4];
// Alpha for which the white corners were last filled. -1 marks them as not filled, since it
// differs from every alpha from 0 to 1 by more than the tolerance.
double s_whiteAlpha = -1.0;
// Shared result for colours other than white, overwritten by the next such call.
uint32_t s_corners[4];

// Upper limit for one game-built primitive; PrimitiveStore drops the vertices beyond it.
constexpr int32_t kMaxPrimitiveVertices = 1001;
// Collects one primitive between begin and end. With page set, texture coordinates are taken
// relative to that page entry and need pageWidth and pageHeight; with page null they are stored as
// given.
struct PrimitiveBuilder {
    int32_t type = 0;
    int32_t textureId = -1;
    const TexturePageEntry* page = nullptr;
    float pageWidth = 1.0f, pageHeight = 1.0f;
    int32_t count = 0;
    V24 vertices[kMaxPrimitiveVertices];
};
PrimitiveBuilder s_prim;

// Not a number counts as transparent.
uint8_t AlphaByte(double alpha) { return alpha > 0.0 ? static_cast<uint8_t>(std::min(alpha, 1.0) * 255.0) : 0; }
// Replaces the top byte, so an alpha carried in the colour is lost: with s_alpha at 128,
// 0xFF123456 becomes 0x80123456.
uint32_t WithDrawAlpha(uint32_t colour) { return static_cast<uint32_t>(s_alpha) << 24 | (colour & 0xFFFFFFu); }

// Gives null while the white texture does not exist.
GRTexture* WhiteTexture() {
    CTexture* t = Texture_Get(GR_D3D_WhitePixelTexture());
    return t ? t->texture : nullptr;
}

// Reserves n vertices in the batch and returns them unfilled; each caller writes them all.
V16* Alloc16(int32_t type, int32_t n) {
    return static_cast<V16*>(GR_Batch_AllocVertices(type, WhiteTexture(), kVertexFormat_Colour, n));
}
V24* Alloc24(int32_t type, int32_t n) {
    return static_cast<V24*>(GR_Batch_AllocVertices(type, WhiteTexture(), kVertexFormat_Textured, n));
}

// u and v stay 0: the white texture has one texel, so any coordinate samples white.
V24 At24(float x, float y, uint32_t colour) { return V24{0.0f, 0.0f, colour, x, y, s_depth}; }

// True for a value with no fraction: 3.0 passes, while 3.5 is floored to 3 and fails.
bool Integral(float v) { return static_cast<float>(Double_TruncToInt32(std::floor(v))) == v; }

}  // namespace

// Keeps the low 8 bits of each part, so 256 counts as 0. For 255, 128, 0 the sum is 255 + 32768 =
// 33023, or 0x80FF, with red in the lowest byte.
uint32_t Graphics_MakeColour(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint32_t>(r & 0xFF) + static_cast<uint32_t>(g & 0xFF) * 256u +
           static_cast<uint32_t>(b & 0xFF) * 65536u;
}

void Graphics_SetColour(uint32_t colour) { s_colour = WithDrawAlpha(colour); }

// The fraction is cut off, so 0.5 is stored as 127 and Graphics_GetAlpha then returns about 0.498.
// The current colour is rebuilt at once to carry the new alpha.
void Graphics_SetAlpha(double alpha) {
    s_alpha = AlphaByte(alpha);
    s_colour = WithDrawAlpha(s_colour);
}

// The first argument goes to bits 16 to 23 and the third to the lowest byte, the reverse of
// Graphics_MakeColour. Graphics_GetColourRed therefore returns the third argument.
void Graphics_SetColourRGB(int32_t a, int32_t b, int32_t c) {
    s_colour = static_cast<uint32_t>(s_alpha) << 24 | static_cast<uint32_t>(a & 0xFF) << 16 |
               static_cast<uint32_t>(b & 0xFF) << 8 | static_cast<uint32_t>(c & 0xFF);
}

void Graphics_SetColourRGBAlpha(int32_t a, int32_t b, int32_t c, double alpha) {
    // Alpha has to be set first, because Graphics_SetColourRGB builds the word from s_alpha.
    s_alpha = AlphaByte(alpha);
    Graphics_SetColourRGB(a, b, c);
}

uint32_t Graphics_GetColour() { return s_colour; }
bool Graphics_GetSkipCulling() { return s_skipCulling; }
void Graphics_SetSkipCulling(bool on) { s_skipCulling = on; }
int32_t Graphics_GetColourRed() { return static_cast<int32_t>(s_colour & 0xFF); }
int32_t Graphics_GetColourGreen() { return static_cast<int32_t>((s_colour >> 8) & 0xFF); }
int32_t Graphics_GetColourBlue() { return static_cast<int32_t>((s_colour >> 16) & 0xFF); }
double Graphics_GetAlpha() { return static_cast<double>(s_alpha) / 255.0; }
float Graphics_ClampDepth(float d) { return std::clamp(d, -16000.0f, 16000.0f); }
void Graphics_SetDepth(float d) { s_depth = Graphics_ClampDepth(d); }
void Graphics_SetDepthUnclamped(float d) { s_depth = d; }
float Graphics_GetDepth() { return s_depth; }

// Fills the sine and cosine tables for a circle of n segments.
void Graphics_SetCirclePrecision(int32_t n) {
    // Keeps n between 4 and 64 and rounds it down to a multiple of four, so 30 becomes 28.
    // BuildRoundRect depends on this, as it gives each corner a quarter of the table.
    n = n < 4 ? 4 : (n > 64 ? 64 : n & ~3);
    s_precision = n;
    // Entry n, the full turn, is stored too, so loops that read i + 1 need no wrap back to 0.
    for (int32_t i = 0; i <= n; ++i) {
        const float angle = (static_cast<float>(2 * i) * 3.1415927f) / static_cast<float>(n);
        s_cos[i] = std::cos(angle);
        s_sin[i] = std::sin(angle);
    }
}

int32_t Graphics_GetCirclePrecision() { return s_precision; }
void Graphics_ResetCirclePrecision() { Graphics_SetCirclePrecision(24); }
void Graphics_SetCornerIdMode(bool on) { s_cornerId = on; }
bool Graphics_GetCornerIdMode() { return s_cornerId; }

void Graphics_ResetDrawState() {
    s_colour = 0xFF000000u;
    s_alpha = 255;
    s_depth = 0.0f;
    s_cornerId = false;
    // Forces the white corner colours to be built again on the next request.
    s_whiteAlpha = -1.0;
    Graphics_ResetCirclePrecision();
    // Drops a primitive that was begun but not ended, with all its vertices.
    s_prim = PrimitiveBuilder{};
}

// Gives the colours for four corners as a pointer to static storage, to be used before the next
// call changes it. In corner-id mode each colour also carries the number of its corner in two
// bits.
const uint32_t* Graphics_GetCornerColours(uint32_t colour, double alpha) {
    const uint32_t a = std::min(Real_ToIntSaturated<uint32_t>(alpha * 255.0), 255u);  // NaN gives 0
    const uint32_t word = a << 24 | (colour & 0xFFFFFFu);
    auto fill = [word](uint32_t plain[4], uint32_t id[4]) {
        // Bits 0 and 16 are cleared to make room for the id. Opaque white gives the base
        // 0xFFFEFFFE, and corners 0 to 3 become 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE and 0xFFFFFFFF.
        // Each channel shifts by at most 1.
        const uint32_t base = word & ~0x10001u;
        for (uint32_t k = 0; k < 4; ++k) {
            plain[k] = word;
            id[k] = base | ((k == 1 || k == 3) ? 1u : 0u) | ((k == 2 || k == 3) ? 0x10000u : 0u);
        }
    };
    // White has its own pair of arrays, refilled only when alpha changes. Both variants are filled
    // together, so switching the corner-id mode needs no refill.
    if ((colour & 0xFFFFFFu) == 0xFFFFFFu) {
        if (std::fabs(alpha - s_whiteAlpha) > 0.0001) {
            fill(s_whiteCorners, s_whiteCornersId);
            s_whiteAlpha = alpha;
        }
        return s_cornerId ? s_whiteCornersId : s_whiteCorners;
    }
    uint32_t id[4];
    fill(s_corners, id);
    if (s_cornerId) std::memcpy(s_corners, id, sizeof id);
    return s_corners;
}

// Queued vertices are flushed first; otherwise they would be drawn after the clear and show on top
// of it.
void Graphics_Clear(uint32_t colourWord) {
    GR_Batch_Flush();
    GR_D3D_Clear(colourWord, 1.0f, 0, 7);
}

void Graphics_ClearAlpha(uint32_t colour, double alpha) {
    Graphics_Clear((colour & 0xFFFFFFu) | static_cast<uint32_t>(AlphaByte(alpha)) << 24);
}

// Points, lines, triangles and ellipses are all moved by 1 in x and y before they go to the batch.
void Graphics_DrawPoint(float x, float y) { *Alloc16(kPrim_PointList, 1) = V16{x + 1, y + 1, s_depth, s_colour}; }

// The colour argument supplies the three colour channels only; alpha comes from the draw state.
void Graphics_DrawPointColour(float x, float y, uint32_t colour) {
    *Alloc16(kPrim_PointList, 1) = V16{x + 1, y + 1, s_depth, WithDrawAlpha(colour)};
}

void Graphics_DrawLine(float x1, float y1, float x2, float y2) {
    V16* v = Alloc16(kPrim_LineList, 2);
    v[0] = V16{x1 + 1, y1 + 1, s_depth, s_colour};
    v[1] = V16{x2 + 1, y2 + 1, s_depth, s_colour};
}

void Graphics_DrawLineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) {
    V16* v = Alloc16(kPrim_LineList, 2);
    v[0] = V16{x1 + 1, y1 + 1, s_depth, WithDrawAlpha(c1)};
    v[1] = V16{x2 + 1, y2 + 1, s_depth, WithDrawAlpha(c2)};
}

namespace {
// Draws the line as two triangles. (a, b) is the direction scaled to half the width, and (-b, a)
// is at right angles to it. From (0, 0) to (10, 0) with width 4, a is 2 and b is 0, so the corners
// are (1, 3), (11, 3), (11, -1) and (1, -1).
void WideLine(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2) {
    const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // A line without length has no direction, and the division below would be by zero, so nothing
    // is drawn.
    if (len == 0.0f) return;
    const float half = width * 0.5f;
    const float a = half * (x2 - x1) / len, b = half * (y2 - y1) / len;
    const float p1x = x1 + 1, p1y = y1 + 1, p2x = x2 + 1, p2y = y2 + 1;
    V16* v = Alloc16(kPrim_TriangleList, 6);
    v[0] = V16{p1x - b, p1y + a, s_depth, c1};
    v[1] = V16{p2x - b, p2y + a, s_depth, c2};
    v[2] = V16{p2x + b, p2y - a, s_depth, c2};
    v[3] = V16{p2x + b, p2y - a, s_depth, c2};
    v[4] = V16{p1x + b, p1y - a, s_depth, c1};
    v[5] = V16{p1x - b, p1y + a, s_depth, c1};
}
}  // namespace

void Graphics_DrawLineWidth(float x1, float y1, float x2, float y2, float width) {
    WideLine(x1, y1, x2, y2, width, s_colour, s_colour);
}

void Graphics_DrawLineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2) {
    WideLine(x1, y1, x2, y2, width, WithDrawAlpha(c1), WithDrawAlpha(c2));
}

namespace {
// The outline is a strip of four vertices, the last repeating the first to close it. Colours are
// used as given, so callers put the draw alpha in beforehand.
void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3,
              bool outline) {
    V24* v = outline ? Alloc24(kPrim_LineStrip, 4) : Alloc24(kPrim_TriangleList, 3);
    v[0] = At24(x1 + 1, y1 + 1, c1);
    v[1] = At24(x2 + 1, y2 + 1, c2);
    v[2] = At24(x3 + 1, y3 + 1, c3);
    if (outline) v[3] = v[0];
}
}  // namespace

void Graphics_DrawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
    Triangle(x1, y1, x2, y2, x3, y3, s_colour, s_colour, s_colour, outline);
}

void Graphics_DrawTriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1,
                                 uint32_t c2, uint32_t c3, bool outline) {
    Triangle(x1, y1, x2, y2, x3, y3, WithDrawAlpha(c1), WithDrawAlpha(c2), WithDrawAlpha(c3), outline);
}

void Graphics_DrawRectangle(float x1, float y1, float x2, float y2, bool outline) {
    // s_colour already holds the draw alpha, so applying it again in the callee changes nothing.
    Graphics_DrawRectangleColour(x1, y1, x2, y2, s_colour, s_colour, s_colour, s_colour, outline);
}

// The colours go clockwise from the top left. They are tied to the sorted corners, so swapping the
// coordinates does not move them.
void Graphics_DrawRectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                                  uint32_t c4, bool outline) {
    // The far edges get 1 added so that the last pixel is included: x from 0 to 9 spans 0 to 10.
    float L = x1, T = y1, R = x2 + 1, B = y2 + 1;
    if (L > R) std::swap(L, R);
    if (T > B) std::swap(T, B);
    // Only whole-number edges are moved: 10 becomes 10.01, while 10.5 stays. It comes after the
    // swap, so it is the larger coordinate that gets it.
    if (Integral(R)) R += 0.01f;
    if (Integral(B)) B += 0.01f;
    const V24 tl = At24(L, T, WithDrawAlpha(c1)), tr = At24(R, T, WithDrawAlpha(c2));
    const V24 br = At24(R, B, WithDrawAlpha(c3)), bl = At24(L, B, WithDrawAlpha(c4));
    if (!outline) {
        V24* v = Alloc24(kPrim_TriangleList, 6);
        v[0] = tl, v[1] = tr, v[2] = br, v[3] = br, v[4] = bl, v[5] = tl;
        return;
    }
    // Five vertices, with the first repeated, close the outline.
    V24* s = Alloc24(kPrim_LineStrip, 5);
    s[0] = tl, s[1] = tr, s[2] = br, s[3] = bl, s[4] = tl;
    // The strip misses corner pixels: each corner is drawn as a point too.
    V24* p = Alloc24(kPrim_PointList, 4);
    p[0] = tl, p[1] = tr, p[2] = br, p[3] = bl;
}

// Takes both colours with the alpha they carry; Graphics_DrawEllipseColourAlpha is the variant
// that puts the draw alpha in.
void Graphics_DrawEllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
    const int32_t n = s_precision > 0 ? s_precision : 24;
    // The tables must be filled before the loops. Left at zero, they would put each rim point on
    // the centre.
    if (s_precision == 0) Graphics_SetCirclePrecision(24);
    const float X1 = x1 + 1, Y1 = y1 + 1, X2 = x2 + 1, Y2 = y2 + 1;
    const float cx = (X1 + X2) * 0.5f, cy = (Y1 + Y2) * 0.5f;
    // The absolute value lets the corners of the box come in either order.
    const float rx = std::fabs(X1 - X2) * 0.5f, ry = std::fabs(Y1 - Y2) * 0.5f;
    if (outline) {
        V16* v = Alloc16(kPrim_LineStrip, n + 1);
        for (int32_t i = 0; i <= n; ++i) v[i] = V16{cx + rx * s_cos[i], cy + ry * s_sin[i], s_depth, edge};
        return;
    }
    // A filled ellipse is n triangles around the centre, 72 vertices at precision 24. Neighbours
    // read the same table entry for their shared rim point, so no gap opens between them.
    V16* v = Alloc16(kPrim_TriangleList, 3 * n);
    for (int32_t i = 0; i < n; ++i) {
        v[3 * i] = V16{cx, cy, s_depth, centre};
        v[3 * i + 1] = V16{cx + rx * s_cos[i], cy + ry * s_sin[i], s_depth, edge};
        v[3 * i + 2] = V16{cx + rx * s_cos[i + 1], cy + ry * s_sin[i + 1], s_depth, edge};
    }
}

void Graphics_DrawEllipse(float x1, float y1, float x2, float y2, bool outline) {
    Graphics_DrawEllipseColour(x1, y1, x2, y2, s_colour, s_colour, outline);
}

void Graphics_DrawEllipseColourAlpha(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline) {
    Graphics_DrawEllipseColour(x1, y1, x2, y2, WithDrawAlpha(c1), WithDrawAlpha(c2), outline);
}

// The radius is turned into a box: centre (10, 10) with radius 5 gives 5 to 15, which the ellipse
// code moves by 1 to a centre of (11, 11).
void Graphics_DrawCircle(float x, float y, float r, bool outline) {
    Graphics_DrawEllipse(x - r, y - r, x + r, y + r, outline);
}

void Graphics_DrawCircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline) {
    Graphics_DrawEllipseColourAlpha(x - r, y - r, x + r, y + r, c1, c2, outline);
}

namespace {
// Builds one closed ring of points from four quarter arcs, then draws it as a line strip or as
// triangles around the centre. The straight sides come from joining the end of one arc to the
// start of the next.
void BuildRoundRect(float L, float T, float R, float B, float cornerW, float cornerH, uint32_t centre, uint32_t edge,
                    bool outline) {
    if (s_precision == 0) Graphics_SetCirclePrecision(24);
    const int32_t P = s_precision, Q = P / 4;
    const float X1 = L + 1, Y1 = T + 1, X2 = R + 1, Y2 = B + 1;
    const float w = std::fabs(X2 - X1), h = std::fabs(Y2 - Y1);
    // cornerW and cornerH are full widths of the corner ellipse, not radii. They are capped at the
    // size of the box; at the cap on both axes the arc centres meet and the shape is a plain
    // ellipse.
    const float cw = std::min(w, cornerW), ch = std::min(h, cornerH);
    const float cx = (X1 + X2) * 0.5f, cy = (Y1 + Y2) * 0.5f;
    // Distance from the middle to the arc centres. With w 100 and cw 20 it is 40, and the arc
    // radius of 10 then reaches the edge at 50.
    const float dx = w * 0.5f - cw * 0.5f, dy = h * 0.5f - ch * 0.5f;
    std::vector<std::pair<float, float>> ring;
    // Each arc includes both its end points, which gives P + 4 points, and the closing one makes P
    // + 5.
    ring.reserve(static_cast<size_t>(P + 5));
    // The order must follow the angles in the tables: the first quarter has positive sine and
    // cosine, so it belongs to the corner with the largest x and y.
    const float centresX[4] = {cx + dx, cx - dx, cx - dx, cx + dx};
    const float centresY[4] = {cy + dy, cy + dy, cy - dy, cy - dy};
    for (int32_t arc = 0; arc < 4; ++arc)
        for (int32_t k = arc * Q; k <= (arc == 3 ? P : (arc + 1) * Q); ++k)
            ring.emplace_back(centresX[arc] + cw / 2 * s_cos[k], centresY[arc] + ch / 2 * s_sin[k]);
    ring.push_back(ring.front());
    const auto count = static_cast<int32_t>(ring.size());
    if (outline) {
        V24* v = Alloc24(kPrim_LineStrip, count);
        for (int32_t i = 0; i < count; ++i) v[i] = At24(ring[static_cast<size_t>(i)].first, ring[static_cast<size_t>(i)].second, edge);
        return;
    }
    // One triangle for each step along the ring: precision 24 gives 29 points, 28 triangles and 84
    // vertices.
    V24* v = Alloc24(kPrim_TriangleList, 3 * (count - 1));
    for (int32_t k = 0; k < count - 1; ++k) {
        v[3 * k] = At24(cx, cy, centre);
        v[3 * k + 1] = At24(ring[static_cast<size_t>(k)].first, ring[static_cast<size_t>(k)].second, edge);
        v[3 * k + 2] = At24(ring[static_cast<size_t>(k + 1)].first, ring[static_cast<size_t>(k + 1)].second, edge);
    }
}

// Sorts the corners and nudges whole-number far edges before BuildRoundRect, which adds 1 to all
// four sides.
void OrderedRoundRect(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t c1, uint32_t c2,
                      bool outline) {
    float R = std::max(x1, x2), B = std::max(y1, y2);
    const float L = std::min(x1, x2), T = std::min(y1, y2);
    if (Integral(R)) R += 0.01f;
    if (Integral(B)) B += 0.01f;
    BuildRoundRect(L, T, R, B, cw, ch, c1, c2, outline);
}
}  // namespace

void Graphics_DrawRoundRect(float x1, float y1, float x2, float y2, float cw, float ch, bool outline) {
    OrderedRoundRect(x1, y1, x2, y2, cw, ch, s_colour, s_colour, outline);
}

void Graphics_DrawRoundRectColour(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t centre,
                                  uint32_t edge, bool outline) {
    OrderedRoundRect(x1, y1, x2, y2, cw, ch, WithDrawAlpha(centre), WithDrawAlpha(edge), outline);
}

// The head is a filled triangle with its tip at the end point, and its base is two thirds of its
// length. From (0, 0) to (30, 0) with size 9, the base points are (21, 3) and (21, -3). The head
// is no longer than the line, and a line of length zero draws nothing.
void Graphics_DrawArrow(float x1, float y1, float x2, float y2, float size) {
    const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (len == 0.0f) return;
    const float s = std::min(len, size);
    const float hx = (x2 - x1) * s / len, hy = (y2 - y1) * s / len;
    Graphics_DrawLine(x1, y1, x2, y2);
    Graphics_DrawTriangle(x2 - hx - hy / 3, y2 - hy + hx / 3, x2, y2, x2 - hx + hy / 3, y2 - hy - hx / 3, false);
}

// Two triangles split the box along the diagonal from bottom left to top right, one light and one
// dark. The face, inset by 2, covers all but their rim, and swapping the two shades makes the
// button look pressed.
void Graphics_DrawButton(float x1, float y1, float x2, float y2, bool up) {
    const uint32_t light = 0xFFFFFF, dark = 0x808080;
    const uint32_t a = up ? light : dark, b = up ? dark : light;
    Graphics_DrawTriangleColour(x1, y1, x2, y1, x1, y2, a, a, a, false);
    Graphics_DrawTriangleColour(x1, y2, x2, y1, x2, y2, b, b, b, false);
    Graphics_DrawRectangleColour(x1 + 2, y1 + 2, x2 - 2, y2 - 2, s_colour, s_colour, s_colour, s_colour, false);
}

// amount is a percentage, clamped to 0 to 100. At 0 only the background is drawn, if it was asked
// for. The rectangle function puts the draw alpha into each colour, so the border colour 0 comes
// out black.
void Graphics_DrawHealthBar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                            uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack,
                            bool showBorder) {
    if (showBack) {
        Graphics_DrawRectangleColour(x1, y1, x2, y2, back, back, back, back, false);
        if (showBorder) Graphics_DrawRectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    const float a = std::clamp(amount, 0.0f, 100.0f);
    if (a == 0.0f) return;
    const float f = a / 100.0f;
    float bx1 = x1, by1 = y1, bx2 = x2, by2 = y2;
    // The direction picks the side that stays fixed: 1 the right, 2 the top, 3 the bottom, any
    // other value the left. For x from 0 to 100 at 75, the default bar ends at 75 and direction 1
    // starts at 25.
    switch (direction) {
    case 1: bx1 = x2 - (x2 - x1) * f; break;
    case 2: by2 = y1 + (y2 - y1) * f; break;
    case 3: by1 = y2 - (y2 - y1) * f; break;
    default: bx2 = x1 + (x2 - x1) * f; break;
    }
    // The two halves of the range blend separately: 75 mixes the middle and maximum colours with
    // weight 0.5, and 25 mixes the minimum and middle ones with 0.5. At 50 the weight is 1.
    const uint32_t colour = a > 50.0f ? Colour_Merge(midColour, maxColour, (a - 50.0f) / 50.0f)
                                      : Colour_Merge(minColour, midColour, a / 50.0f);
    Graphics_DrawRectangleColour(bx1, by1, bx2, by2, colour, colour, colour, colour, false);
    if (showBorder) Graphics_DrawRectangleColour(bx1, by1, bx2, by2, 0, 0, 0, 0, true);
}

// ---- Game-built primitives -------------------------------------------------------------------

void Graphics_PrimitiveBegin(int32_t type) {
    // The type is not checked here; Graphics_PrimitiveEnd draws nothing for one it does not know.
    s_prim.type = type;
    s_prim.count = 0;
    s_prim.page = nullptr;
    s_prim.textureId = -1;
}

bool Graphics_PrimitiveBeginTexture(int32_t type, int64_t texture) {
    // Comes first, so that a refused texture leaves an empty, untextured primitive and not the
    // previous one.
    Graphics_PrimitiveBegin(type);
    if (texture == -1) return true;
    // The range is checked before the cast, as narrowing a large page handle could turn it into
    // the number of some other texture.
    if (texture >= 0 && texture <= 0x7FFFFFFF && Texture_Prepare(static_cast<int32_t>(texture))) {
        s_prim.textureId = static_cast<int32_t>(texture);
        return true;
    }
    // Only a live texture or a registered page entry is taken; any other number is refused.
    const TexturePageEntry* page = TexturePageEntry_FromHandle(texture);
    CTexture* t = page ? Texture_Get(page->texture) : nullptr;
    if (!page || !t) {
        ReportRuntimeError("Illegal texture supplied.");
        return false;
    }
    s_prim.textureId = page->texture;
    s_prim.page = page;
    // The texture size is needed to turn page coordinates into texture coordinates, which is why a
    // page without its texture is refused.
    s_prim.pageWidth = static_cast<float>(t->textureWidth);
    s_prim.pageHeight = static_cast<float>(t->textureHeight);
    return true;
}

namespace {
// Adds one vertex with the depth in force at this moment, so the depth may change within a
// primitive. Vertices beyond the limit are dropped without a message.
void PrimitiveStore(float x, float y, float u, float v, uint32_t colour) {
    if (s_prim.count >= kMaxPrimitiveVertices) return;
    if (s_prim.page) {
        const TexturePageEntry& p = *s_prim.page;
        // Maps 0 to 1 across the page onto its place in the texture. With a page 64 wide at x 128
        // in a texture 256 wide, u of 0.5 becomes (32 + 128) / 256 = 0.625.
        u = (static_cast<float>(p.fullWidth) * u + static_cast<float>(p.x)) / s_prim.pageWidth;
        v = (static_cast<float>(p.fullHeight) * v + static_cast<float>(p.y)) / s_prim.pageHeight;
    }
    s_prim.vertices[s_prim.count++] = V24{u, v, colour, x, y, s_depth};
}
}  // namespace

// The coordinates 0, 0 mean the origin of the page entry if the primitive was begun with one.
void Graphics_PrimitiveVertex(float x, float y) { PrimitiveStore(x, y, 0, 0, s_colour); }

// Alpha comes from the argument here, not from the draw state as in the coloured shapes.
void Graphics_PrimitiveVertexColour(float x, float y, uint32_t colour, double alpha) {
    PrimitiveStore(x, y, 0, 0, (colour & 0xFFFFFFu) | static_cast<uint32_t>(AlphaByte(alpha)) << 24);
}

void Graphics_PrimitiveVertexTexture(float x, float y, float u, float v) { PrimitiveStore(x, y, u, v, s_colour); }

void Graphics_PrimitiveVertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha) {
    PrimitiveStore(x, y, u, v, (colour & 0xFFFFFFu) | static_cast<uint32_t>(AlphaByte(alpha)) << 24);
}

int32_t Graphics_PrimitiveVertexCount() { return s_prim.count; }

// Sends the collected vertices to the batch. They stay in the builder, so the count can still be
// read until the next begin.
void Graphics_PrimitiveEnd() {
    const int32_t n = s_prim.count;
    int32_t whole = 0;  // vertices that make whole primitives of the type
    switch (s_prim.type) {
    case kPrim_PointList: whole = n; break;
    // Leftover vertices are cut off: 7 vertices make 6 for a line list and also 6 for a triangle
    // list. Strips and fans use every vertex once they have enough for one primitive.
    case kPrim_LineList: whole = n / 2 * 2; break;
    case kPrim_LineStrip: whole = n >= 2 ? n : 0; break;
    case kPrim_TriangleList: whole = n / 3 * 3; break;
    case kPrim_TriangleStrip: case kPrim_TriangleFan: whole = n >= 3 ? n : 0; break;
    default: return;
    }
    if (whole <= 0) return;
    // The builder keeps the texture's number, not a pointer, and looks it up only now. If there is
    // no such texture, the batch is given null.
    CTexture* t = s_prim.textureId >= 0 ? Texture_Get(s_prim.textureId) : nullptr;
    // Only whole primitives go to the batch, so that what follows in it stays in step.
    void* out = GR_Batch_AllocVertices(s_prim.type, t ? t->texture : nullptr, kVertexFormat_Textured, whole);
    std::memcpy(out, s_prim.vertices, sizeof(V24) * static_cast<size_t>(whole));
}
