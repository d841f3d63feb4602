// Drawing vector sprites: each display entry's shape transformed on the CPU and written as
// triangle lists (an optional anti-aliasing fringe first), coloured by the draw colour and the
// entry's colour transform; clip masks made in the stencil buffer and taken out again.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

namespace {

// Both settings are shared by all vector sprites and are read at draw time, so a change affects
// the next draw and needs no rebuilding of shapes.
bool g_AntiAlias = false;
float g_AntiAliasLevel = 1.0f;

// Triangle and edge lists hold 16-bit indices, so 65536 points is the most they can address.
constexpr size_t kMaxPoints = 65536;
// The two run lengths keep one vertex allocation below 16384: 5461 triangles take 16383 vertices,
// and 2730 edges at six vertices each take 16380.
constexpr int32_t kTriangleRun = 5461;
constexpr int32_t kEdgeRun = 2730;

// The vertex structs are written straight into batch memory, so field order and size must match
// the vertex format passed with them: 16 bytes for kVertexFormat_Colour here, 24 bytes for
// kVertexFormat_Textured below.
struct V16 {
    float x, y, z;
    uint32_t colour;
};
struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// A 2-D affine map: x' = a x + c y + e, y' = b x + d y + f (the 2-D part of a row-vector matrix).
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    VectorPoint Apply(VectorPoint p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    // Leaves out the translation, which is what an offset needs: it is a displacement between two
    // points and must not move with the position.
    VectorPoint Linear(VectorPoint p) const { return {a * p.x + c * p.y, b * p.x + d * p.y}; }
};
// This one first, then `then`.
Affine Then(const Affine& m, const Affine& then) {
    // The order matters: scaling by 2 and then moving by 10 sends x = 3 to 16, while the reverse
    // order gives 26.
    return {m.a * then.a + m.b * then.c, m.a * then.b + m.b * then.d, m.c * then.a + m.d * then.c,
            m.c * then.b + m.d * then.d, m.e * then.a + m.f * then.c + then.e, m.e * then.b + m.f * then.d + then.f};
}
// Payload matrices: x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5.
Affine FromPayload(const float m[6]) { return {m[0], m[3], m[1], m[4], m[2], m[5]}; }

// Channels stay as wide integers, with alpha at index 3, so that sums may leave 0..255 and are
// clamped once, in Pack.
struct Colour4 {
    int32_t c[4];
};
uint32_t Pack(const int32_t k[4]) {
    uint32_t out = 0;
    // Clamping comes before the shift because a negative or oversized channel would otherwise
    // spill into its neighbours. Channel 0 ends up in the lowest byte.
    for (int i = 0; i < 4; ++i) out |= static_cast<uint32_t>(std::clamp(k[i], 0, 255)) << (8 * i);
    return out;
}

// What one draw of a shape needs besides the shape.
struct ShapeDraw {
    const CSprite* sprite;
    const VectorSpriteData* data;
    Affine m;
    float fringe;  // length of one unit of a stored offset, in shape units
    bool antiAlias;
    Colour4 colour, edge;
    // Points at the display entry's four multipliers, where 256 means unchanged; the four addends
    // follow and are added after the multiplication. Both are borrowed from the entry, not copied.
    const int32_t* mul;
    const int32_t* add;
    float z;
    // Under a game shader, solid fills and lines sample the sprite's first page entry at one texel.
    GRTexture* solidTexture;
    float cu, cv;
};

// Scratch tables: transformed points and fringe points, reused by every shape.
std::vector<VectorPoint>& Table(int i) {
    // The vectors keep their capacity between shapes, which saves allocations. Since they are
    // static, the contents last only until the next DrawPart, and two threads cannot draw vector
    // sprites at once.
    static std::vector<VectorPoint> tables[2];
    return tables[i];
}

// The sprite's texture-page entry n with its texture; false when either is missing.
bool PageEntry(const CSprite* sprite, int32_t n, const TexturePageEntry** entry, const CTexture** texture) {
    // The outputs are written only on success, so a caller must not read them after false. The
    // size tests also protect the later divisions by texture width and height.
    if (sprite == nullptr || n < 0 || static_cast<size_t>(n) >= sprite->frameEntries.size()) return false;
    const TexturePageEntry* e = sprite->frameEntries[static_cast<size_t>(n)];
    const CTexture* t = e != nullptr ? Texture_Get(e->texture) : nullptr;
    if (t == nullptr || t->texture == nullptr || t->textureWidth <= 0 || t->textureHeight <= 0) return false;
    *entry = e;
    *texture = t;
    return true;
}

// Changes the first sampler only. The fill functions leave the mode set, and Sprite_DrawVector
// puts the caller's modes back when the whole frame is drawn.
void SetAddressModes(int32_t mode) {
    RenderStateManager::SetSamplerState(0, kSS_AddressU, mode);
    RenderStateManager::SetSamplerState(0, kSS_AddressV, mode);
}

// A gradient samples its ramp: its own texture, or the region of a page entry.
bool GradientTexture(const ShapeDraw& s, const VectorFillStyle& f, GRTexture** texture, Affine* uv) {
    // The gradient square -16384..16384 onto 0..1.
    const Affine square = Then(FromPayload(f.m), Affine{1.0f / 32768, 0, 0, 1.0f / 32768, 0.5f, 0.5f});
    if (f.pageIndex >= 0) {
        const TexturePageEntry* e;
        const CTexture* t;
        // On a shared page, the 0..1 square is squeezed into the entry's region. The width less
        // one keeps the far end on the entry's last texel: an entry 256 wide at x = 10 on a 1024
        // texture runs from 10/1024 to 265/1024, not into its neighbour.
        if (!PageEntry(s.sprite, f.pageIndex, &e, &t)) return false;
        const auto tw = static_cast<float>(t->textureWidth), th = static_cast<float>(t->textureHeight);
        *texture = t->texture;
        *uv = Then(square, Affine{(static_cast<float>(e->width) - 1) / tw, 0, 0, (static_cast<float>(e->height) - 1) / th,
                                  static_cast<float>(e->x) / tw, static_cast<float>(e->y) / th});
    } else {
        const CTexture* t = f.rampTexture >= 0 ? Texture_Get(f.rampTexture) : nullptr;
        if (!t || !t->texture) return false;
        *texture = t->texture;
        *uv = square;
    }
    // Set only once a texture has been found, so a failed fill leaves the sampler as it was.
    SetAddressModes(1);
    return true;
}

// A bitmap fill samples the bitmap's own texture, or its region on a texture page, where it may be
// stored smaller than the image the fill's matrix is made for.
bool BitmapTexture(const ShapeDraw& s, const VectorFillStyle& f, GRTexture** texture, Affine* uv) {
    if (f.bitmapItem < 0 || static_cast<size_t>(f.bitmapItem) >= s.data->items.size()) return false;
    const VectorItem& bitmap = s.data->items[static_cast<size_t>(f.bitmapItem)];
    if (bitmap.pageIndex >= 0) {
        const TexturePageEntry* e;
        const CTexture* t;
        if (!PageEntry(s.sprite, bitmap.pageIndex, &e, &t) || e->width <= 0 || e->height <= 0) return false;
        // The fill matrix yields positions in the original image, so its size is needed as well as
        // the stored one. Without a positive target size the two are taken as equal.
        const float ow = e->targetWidth > 0 ? e->targetWidth : e->width;
        const float oh = e->targetHeight > 0 ? e->targetHeight : e->height;
        const float ew = e->width, eh = e->height;
        const auto tw = static_cast<float>(t->textureWidth), th = static_cast<float>(t->textureHeight);
        // The region's position is first expressed in original-image units, because the scale that
        // follows shrinks position and point together. For an image 200 wide stored as 100 at x =
        // 50 on a 1000 texture, image x = 200 becomes 200 + 100 = 300, then 300 * 0.5 / 1000 =
        // 0.15, which is (50 + 100) / 1000.
        const Affine toPage{1, 0, 0, 1, e->x * ow / ew, e->y * oh / eh};
        *texture = t->texture;
        *uv = Then(Then(FromPayload(f.m), toPage), Affine{ew / ow / tw, 0, 0, eh / oh / th, 0, 0});
    } else {
        const CTexture* t = bitmap.texture >= 0 ? Texture_Get(bitmap.texture) : nullptr;
        if (!t || !t->texture || t->textureWidth <= 0 || t->textureHeight <= 0) return false;
        *texture = t->texture;
        *uv = Then(FromPayload(f.m), Affine{1.0f / static_cast<float>(t->textureWidth), 0, 0,
                                            1.0f / static_cast<float>(t->textureHeight), 0, 0});
    }
    // Fill kinds 1 and 3 use the same address mode as gradients; the other kinds use mode 0.
    SetAddressModes((f.bitmapFillKind == 1 || f.bitmapFillKind == 3) ? 1 : 0);
    return true;
}

// The texture a fill samples and how shape points map into it; false: the fill draws nothing.
bool FillTexture(const ShapeDraw& s, const VectorFillStyle& f, GRTexture** texture, Affine* uv) {
    if (f.kind == VECTOR_FILL_GRADIENT) return GradientTexture(s, f, texture, uv);
    if (f.kind == VECTOR_FILL_BITMAP) return BitmapTexture(s, f, texture, uv);
    return false;
}

// Multiplies by the draw colour and then by the entry's transform, each in 256ths. Shifting by 8
// instead of dividing by 255 loses a little: 255 with a draw colour of 255 and a multiplier of 256
// gives 254. The result may lie outside 0..255 until Pack clamps it.
int32_t Channel(int32_t f, int32_t c, int32_t mul, int32_t add) { return (((f * c) >> 8) * mul >> 8) + add; }

// Emits a fringe (edges, as quads out to the offset points) then the stored triangles.
template <typename Vertex, typename Make>
void Emit(GRTexture* texture, int32_t format, const std::vector<uint16_t>& edges, bool fringe,
          const std::vector<uint16_t>& triangles, Make&& make) {
    if (fringe) {
        const int32_t count = static_cast<int32_t>(edges.size() / 2);
        for (int32_t start = 0; start < count; start += kEdgeRun) {
            const int32_t n = std::min(kEdgeRun, count - start);
            // Each run gets its own allocation. If one fails, the rest of the part is dropped,
            // including the triangles that would follow the fringe.
            auto* v = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrim_TriangleList, texture, format, 6 * n));
            if (!v) return;
            for (int32_t e = 0; e < n; ++e) {
                // Each edge is a pair of indices and becomes two triangles, inner-inner-outer and
                // outer-inner-outer, which share the diagonal from the second inner point to the
                // first outer point.
                const uint16_t i0 = edges[2 * static_cast<size_t>(start + e)], i1 = edges[2 * static_cast<size_t>(start + e) + 1];
                *v++ = make(i0, false), *v++ = make(i1, false), *v++ = make(i0, true);
                *v++ = make(i0, true), *v++ = make(i1, false), *v++ = make(i1, true);
            }
        }
    }
    const int32_t count = static_cast<int32_t>(triangles.size() / 3);
    for (int32_t start = 0; start < count; start += kTriangleRun) {
        const int32_t n = std::min(kTriangleRun, count - start);
        auto* v = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrim_TriangleList, texture, format, 3 * n));
        if (!v) return;
        // The index list is read from where the previous run stopped: the second run starts at
        // index 3 * 5461 = 16383.
        for (int32_t k = 0; k < 3 * n; ++k) *v++ = make(triangles[3 * static_cast<size_t>(start) + static_cast<size_t>(k)], false);
    }
}

// One part (fill or line) of a subshape.
void DrawPart(const ShapeDraw& s, const std::vector<VectorPoint>& points, const std::vector<VectorPoint>& offsets,
              const std::vector<uint16_t>& edges, const std::vector<uint16_t>& triangles, const VectorFillStyle* fill,
              uint32_t solid) {
    std::vector<VectorPoint>& p = Table(0);
    std::vector<VectorPoint>& q = Table(1);
    // The offsets run parallel to the points: entry i is the displacement of point i, so one count
    // serves both tables.
    const size_t n = std::min(points.size(), kMaxPoints);
    p.resize(n);
    for (size_t i = 0; i < n; ++i) p[i] = s.m.Apply(points[i]);
    // A part without stored offsets or edges still draws its triangles, just with a hard border.
    const bool fringe = s.antiAlias && !offsets.empty() && !edges.empty();
    if (fringe) {
        q.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const VectorPoint o = s.m.Linear({offsets[i].x * s.fringe, offsets[i].y * s.fringe});
            q[i] = {p[i].x + o.x, p[i].y + o.y};
        }
    }
    // Indices were checked against the points when read; points beyond the table are not drawn.
    auto inTable = [n](const std::vector<uint16_t>& list) {
        return std::all_of(list.begin(), list.end(), [n](uint16_t i) { return i < n; });
    };
    // One index past the table drops the whole part, so Emit can look points up without testing
    // each one.
    if (!inTable(triangles) || (fringe && !inTable(edges))) return;

    int32_t inner[4], edge[4];
    const bool textured = fill && fill->kind != VECTOR_FILL_SOLID;
    for (int k = 0; k < 4; ++k) {
        // A textured fill takes its base colour from the texture, so its vertices carry just the
        // draw colour and the entry's transform. A solid fill or a line has its own colour
        // multiplied in as well.
        if (textured) {
            inner[k] = ((s.colour.c[k] * s.mul[k]) >> 8) + s.add[k];
            edge[k] = ((s.edge.c[k] * s.mul[k]) >> 8) + s.add[k];
        } else {
            const auto f = static_cast<int32_t>((solid >> (8 * k)) & 0xFF);
            inner[k] = Channel(f, s.colour.c[k], s.mul[k], s.add[k]);
            edge[k] = Channel(f, s.edge.c[k], s.mul[k], s.add[k]);
        }
    }
    const uint32_t ci = Pack(inner), ce = Pack(edge);
    // Each vertex gets the same texture coordinate, so the shape reads one texel throughout and
    // its colour comes from the vertices.
    if (!textured && s.solidTexture != nullptr) {
        Emit<V24>(s.solidTexture, kVertexFormat_Textured, edges, fringe, triangles, [&](uint16_t i, bool out) {
            const VectorPoint& at = out ? q[i] : p[i];
            return V24{s.cu, s.cv, out ? ce : ci, at.x, at.y, s.z};
        });
        return;
    }
    if (!textured) {
        Emit<V16>(nullptr, kVertexFormat_Colour, edges, fringe, triangles, [&](uint16_t i, bool out) {
            const VectorPoint& at = out ? q[i] : p[i];
            return V16{at.x, at.y, s.z, out ? ce : ci};
        });
        return;
    }
    GRTexture* texture = nullptr;
    Affine uv;
    // Without a usable texture the part is left out; there is no fallback to a plain colour.
    if (!FillTexture(s, *fill, &texture, &uv)) return;
    Emit<V24>(texture, kVertexFormat_Textured, edges, fringe, triangles, [&](uint16_t i, bool out) {
        VectorPoint src = points[i];
        // Texture coordinates come from the untransformed shape points, since the fill's matrix is
        // defined in shape space. A fringe point is therefore moved in shape space too, so the
        // texture continues across the fringe instead of stretching.
        if (out) src = {src.x + offsets[i].x * s.fringe, src.y + offsets[i].y * s.fringe};
        const VectorPoint t = uv.Apply(src);
        const VectorPoint& at = out ? q[i] : p[i];
        return V24{t.x, t.y, out ? ce : ci, at.x, at.y, s.z};
    });
}

// Walks the style groups in stored order and draws each subshape's fill before its line, so the
// line lies on top. Style indices are local to their group, and a negative one means the subshape
// has no such part.
void DrawShape(const ShapeDraw& s, const VectorItem& shape) {
    if (shape.kind != VECTOR_ITEM_SHAPE) return;
    for (const VectorStyleGroup& g : shape.groups)
        for (const VectorSubshape& sub : g.subshapes) {
            if (sub.fillStyle >= 0 && !sub.fillTriangles.empty()) {
                // Refusing an oversized fill also skips the line of the same subshape, because
                // continue leaves the whole iteration.
                if (sub.fillPoints.size() > kMaxPoints) {
                    MainLogConsole.Output("SWF subshape has too many verts!!\n");
                    continue;
                }
                if (s.antiAlias && sub.fillOffsets.size() > kMaxPoints) {
                    MainLogConsole.Output("SWF subshape has too many aa verts!!\n");
                    continue;
                }
                const VectorFillStyle& f = g.fills[static_cast<size_t>(sub.fillStyle)];
                if (f.kind != 0)
                    DrawPart(s, sub.fillPoints, sub.fillOffsets, sub.fillEdges, sub.fillTriangles, &f, f.colour);
            }
            // A null fill tells DrawPart to use the solid colour. Lines have no point-count
            // message here; DrawPart cuts the table and drops the part if an index lies beyond it.
            if (sub.lineStyle >= 0 && !sub.lineTriangles.empty())
                DrawPart(s, sub.linePoints, sub.lineOffsets, sub.lineEdges, sub.lineTriangles, nullptr,
                         g.lineColours[static_cast<size_t>(sub.lineStyle)]);
        }
}

// The fringe width: one stored offset unit covers `level` pixels on screen.
float FringeWidth(const Affine& e) {
    if (!g_AntiAlias) return 1.0f;
    const Matrix44* mats = GR_D3D_Matrices();
    Matrix44 wv, f;
    // Size on screen depends on the matrices in force now as well as the sprite's own transform,
    // so the width is worked out again for each entry drawn with anti-aliasing.
    Matrix_Multiply(wv, mats[kMatrix_World], mats[kMatrix_View]);
    Matrix_Multiply(f, wv, mats[kMatrix_Projection]);
    int32_t viewport[4];
    Graphics_GetViewport(viewport);
    const float z = Graphics_GetDepth();
    auto project = [&](VectorPoint shape, float* sx, float* sy) {
        const VectorPoint p = e.Apply(shape);
        const float x = p.x * f.m[0][0] + p.y * f.m[1][0] + z * f.m[2][0] + f.m[3][0];
        const float y = p.x * f.m[0][1] + p.y * f.m[1][1] + z * f.m[2][1] + f.m[3][1];
        const float w = p.x * f.m[0][3] + p.y * f.m[1][3] + z * f.m[2][3] + f.m[3][3];
        *sx = w != 0 ? x / w * static_cast<float>(viewport[2]) : 0;
        *sy = w != 0 ? y / w * static_cast<float>(viewport[3]) : 0;
    };
    float x0, y0, x1, y1, x2, y2;
    project({0, 0}, &x0, &y0);
    project({1, 0}, &x1, &y1);
    project({0, 1}, &x2, &y2);
    // The axis that covers more pixels decides the width. If one shape unit covers 0.05 pixel, l
    // is 0.1 and w is 1 / 0.05 = 20 shape units, or one pixel, before the level scales it. A shape
    // collapsed to nothing gives l = 0 and falls back to 1 instead of dividing by zero.
    const float l = std::max(std::hypot(x1 - x0, y1 - y0), std::hypot(x2 - x0, y2 - y0));
    const float w = l * 0.5f > 0 ? 1.0f / (l * 0.5f) : 1.0f;
    return w * g_AntiAliasLevel;
}

// Works on a copy of the shared settings, so one entry's matrix and colour transform do not reach
// the next. The entry's own matrix applies first, in shape space, and then the sprite's placement.
void DrawEntry(const ShapeDraw& base, const VectorDisplayEntry& e, const Affine& ms, bool antiAlias) {
    ShapeDraw s = base;
    s.m = Then(FromPayload(e.m), ms);
    s.antiAlias = antiAlias && g_AntiAlias;
    s.fringe = s.antiAlias ? FringeWidth(s.m) : 1.0f;
    s.mul = e.mul, s.add = e.add;
    // An entry whose present field is 0 draws nothing, though the caller still counts it if it is
    // a mask.
    if (e.present != 0) DrawShape(s, s.data->items[static_cast<size_t>(e.item)]);
}

// Textured solids: the first page entry's texture and its top-left texel, when a game shader is
// set. A sprite without page entries (one from a ".xqs" file) draws its solids untextured.
void SolidTexture(const CSprite* sprite, ShapeDraw* s) {
    s->solidTexture = nullptr;
    const TexturePageEntry* e;
    const CTexture* t;
    // With no texture chosen, cu and cv are left alone; DrawPart reads them only when solidTexture
    // is set.
    if (!PageEntry(sprite, 0, &e, &t) || !Shader_HasCurrent()) return;
    s->solidTexture = t->texture;
    s->cu = static_cast<float>(e->x) / static_cast<float>(t->textureWidth);
    s->cv = static_cast<float>(e->y) / static_cast<float>(t->textureHeight);
}

}  // namespace

void Vector_SetAntiAlias(bool on) { g_AntiAlias = on; }
bool Vector_GetAntiAlias() { return g_AntiAlias; }
// Level 1 gives a fringe one pixel wide and level 0 one of no width.
void Vector_SetAntiAliasLevel(float level) { g_AntiAliasLevel = std::clamp(level, 0.0f, 1.0f); }
float Vector_GetAntiAliasLevel() { return g_AntiAliasLevel; }

// Draws one frame's entries in stored order. Entries with a clip depth act as masks, drawn into
// the stencil when reached and drawn again to be removed once a deeper entry arrives or the frame
// ends. Render and sampler states are saved first and restored last, so the early return must stay
// ahead of any state change.
void Sprite_DrawVector(const CSprite* sprite, int32_t frame, float ox, float oy, float x, float y, float xscale,
                       float yscale, float angle, uint32_t colour, float alpha) {
    const VectorSpriteData* data = sprite ? sprite->vectorData : nullptr;
    if (!data || data->frames.empty()) return;
    namespace RSM = RenderStateManager;
    // The order is relied on twice: maskTesting reads slots 0 and 1 as the depth and colour write
    // states, and the restore loop at the end pairs these slots with its own list.
    const int32_t saved[6] = {RSM::GetRenderState(kRS_ZWriteEnable),   RSM::GetRenderState(kRS_ColourWriteEnable),
                              RSM::GetRenderState(kRS_StencilEnable),  RSM::GetRenderState(kRS_StencilPass),
                              RSM::GetRenderState(kRS_StencilFunc),    RSM::GetRenderState(kRS_StencilRef)};
    const int32_t savedU = RSM::GetSamplerState(0, kSS_AddressU), savedV = RSM::GetSamplerState(0, kSS_AddressV);
    const auto count = static_cast<int32_t>(data->frames.size());
    frame %= count;
    // The remainder keeps the sign of the frame, so negative frames need one more step: with 10
    // frames, -1 becomes 9 and 12 becomes 2.
    if (frame < 0) frame += count;

    ShapeDraw base{};
    base.sprite = sprite, base.data = data, base.z = Graphics_GetDepth();
    SolidTexture(sprite, &base);
    // Saturates before packing: an alpha of 2.0 gives 510 and is held at 255. The top byte of
    // colour is not used; alpha comes from this parameter.
    const auto alphaByte = static_cast<int32_t>(std::min(Real_ToIntSaturated<uint32_t>(alpha * 255.0f), 255u));
    base.colour = {{static_cast<int32_t>(colour & 0xFF), static_cast<int32_t>((colour >> 8) & 0xFF),
                    static_cast<int32_t>((colour >> 16) & 0xFF), alphaByte}};
    base.edge = base.colour;
    // Only the alpha differs between edge and fill, so the fringe fades outward without changing
    // hue.
    base.edge.c[3] = 0;
    // Twips about the origin, scaled to pixels, turned, moved to the position.
    const float r = angle * 0.017453292f, c = std::cos(r), sn = std::sin(r);
    // The origin arrives in pixels and the shape is in twentieths of a pixel, so an origin of 10
    // becomes a shift of -200. Shifting before scaling and turning makes both happen about the
    // origin.
    const Affine toOrigin{1, 0, 0, 1, -ox / 0.05f, -oy / 0.05f};
    const Affine scale{xscale * 0.05f, 0, 0, yscale * 0.05f, 0, 0};
    // With angle 90 the point (1, 0) goes to (0, -1), so positive angles turn anticlockwise where
    // y grows downwards.
    const Affine turn{c, -sn, sn, c, 0, 0};
    const Affine ms = Then(Then(Then(toOrigin, scale), turn), Affine{1, 0, 0, 1, x, y});

    // Colour and depth writes go off, so a mask shape leaves its mark in the stencil alone. Pass
    // value 7 is used when a mask goes in and 8 when it is taken out.
    auto maskWriting = [&](int32_t pass) {
        RSM::SetRenderState(kRS_StencilFunc, 8);
        RSM::SetRenderState(kRS_StencilPass, pass);
        RSM::SetRenderState(kRS_ColourWriteEnable, 0);
        RSM::SetRenderState(kRS_ZWriteEnable, 0);
    };
    // The reference is the number of active masks, so this must run again whenever that number
    // changes. Colour and depth writes return to the caller's saved values, not simply to on.
    auto maskTesting = [&](int32_t active) {
        RSM::SetRenderState(kRS_StencilRef, active);
        RSM::SetRenderState(kRS_StencilFunc, 3);
        RSM::SetRenderState(kRS_StencilPass, 1);
        RSM::SetRenderState(kRS_ColourWriteEnable, saved[1]);
        RSM::SetRenderState(kRS_ZWriteEnable, saved[0]);
    };
    // Masks now in the stencil, in the order they were drawn. The pointers refer to the frame's
    // own entries, which stay put during the draw.
    std::vector<const VectorDisplayEntry*> masks;
    for (const VectorDisplayEntry& e : data->frames[static_cast<size_t>(frame)].entries) {
        for (size_t m = 0; m < masks.size();) {
            // A mask covers entries up to and including its clip depth: one with clip depth 5
            // still applies at depth 5 and is removed before an entry at depth 6 is drawn.
            if (masks[m]->clipDepth >= e.depth) {
                ++m;
                continue;
            }
            // Redrawing the same shape with the same placement touches the same pixels as before,
            // which is how the mask comes out without clearing the stencil. After the erase, m
            // already names the next mask and is not advanced.
            maskWriting(8);
            DrawEntry(base, *masks[m], ms, false);
            masks.erase(masks.begin() + static_cast<std::ptrdiff_t>(m));
            maskTesting(static_cast<int32_t>(masks.size()));
        }
        const bool isMask = e.clipDepth > 0;
        if (isMask) {
            masks.push_back(&e);
            RSM::SetRenderState(kRS_StencilEnable, 1);
            maskWriting(7);
        }
        // Runs after expired masks are gone, so entries outside any mask draw without the stencil
        // test.
        if (masks.empty()) RSM::SetRenderState(kRS_StencilEnable, 0);
        // Masks are drawn without a fringe, which would add its triangles to the stencil and widen
        // the clipped area. The later removal also passes false, so both passes cover the same
        // pixels.
        DrawEntry(base, e, ms, !isMask);
        if (isMask) maskTesting(static_cast<int32_t>(masks.size()));
    }
    // Masks that reach the end of the frame are taken out here, or their marks would remain in the
    // stencil for later drawing. Colour writes stay off until the restore below.
    if (!masks.empty()) {
        maskWriting(8);
        for (const VectorDisplayEntry* m : masks) DrawEntry(base, *m, ms, false);
    }
    const int32_t states[6] = {kRS_ZWriteEnable, kRS_ColourWriteEnable, kRS_StencilEnable,
                               kRS_StencilPass,  kRS_StencilFunc,       kRS_StencilRef};
    for (int k = 0; k < 6; ++k) RSM::SetRenderState(states[k], saved[k]);
    RSM::SetSamplerState(0, kSS_AddressU, savedU);
    RSM::SetSamplerState(0, kSS_AddressV, savedV);
}
