#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

GRTexture* s_textures[kParticleShapeCount] = {};

// The embedded images of the loaded game that stand in for the shapes, found again whenever
// another game's table is served.
const void* s_shapeImages[kParticleShapeCount] = {};
const void* s_shapeTableSeen = nullptr;
size_t s_shapeCountSeen = 0;

constexpr const char* kShapeNames[kParticleShapeCount] = {
    "pt_shape_pixel", "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring", "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};

struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Quads of one texture written straight into the batch, reserved a run at a time. Whatever is
// reserved and not written goes back before anything else touches the batch or the states.
class QuadWriter {
public:
    ~QuadWriter() { Close(); }
    Vertex* Next(GRTexture* texture, int32_t wanted) {
        if (texture != m_texture || m_left == 0) {
            Close();
            const int32_t quads = std::clamp(wanted, 1, GR_Batch_GetMaxVertices() / 6);
            m_next = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrim_TriangleList, texture, kVertexFormat_Textured,
                                                                 quads * 6));
            if (m_next == nullptr) return nullptr;
            m_texture = texture;
            m_left = quads;
        }
        Vertex* out = m_next;
        m_next += 6;
        --m_left;
        return out;
    }
    void Close() {
        if (m_left > 0) GR_Batch_ReturnVertices(m_left * 6);
        m_left = 0;
        m_next = nullptr;
        m_texture = nullptr;
    }

private:
    GRTexture* m_texture = nullptr;
    Vertex* m_next = nullptr;
    int32_t m_left = 0;
};

// Made on first use: a game without particles never draws the shapes.
GRTexture* ShapeTexture(int32_t shape) {
    if (s_textures[shape] == nullptr) s_textures[shape] = BuiltinImage_Decode(1 + shape, nullptr);
    return s_textures[shape];
}

int32_t MultiplyColour(int32_t a, int32_t b) {
    int32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= (((a >> shift) & 0xFF) * ((b >> shift) & 0xFF) / 255) << shift;
    return out;
}

float Fold(int32_t phase) {
    const float f = static_cast<float>(phase) * 0.25f;
    return (f > 2.0f ? 4.0f - f : f) - 1.0f;
}

void PutQuad(Vertex* v, float x, float y, float xscale, float yscale, float angle, const uint32_t* c) {
    const float cx = std::trunc(x), cy = std::trunc(y);
    float dx[4] = {-32.0f * xscale, 32.0f * xscale, 32.0f * xscale, -32.0f * xscale};
    float dy[4] = {-32.0f * yscale, -32.0f * yscale, 32.0f * yscale, 32.0f * yscale};
    float px[4], py[4];
    if (std::fabs(angle) >= 0.0001f) {
        const float a = angle * 0.017453292f, ca = std::cos(a), sa = std::sin(a);
        for (int k = 0; k < 4; ++k) {
            px[k] = cx + dx[k] * ca + dy[k] * sa;
            py[k] = cy - dx[k] * sa + dy[k] * ca;
        }
    } else {
        for (int k = 0; k < 4; ++k) px[k] = cx + dx[k], py[k] = cy + dy[k];
    }
    const float z = Graphics_GetDepth();
    static const int kCorner[6] = {0, 1, 2, 2, 3, 0};
    static const float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int i = 0; i < 6; ++i) {
        const int k = kCorner[i];
        v[i] = Vertex{kU[k], kV[k], c[k], px[k], py[k], z};
    }
}

// The four blend factors as they were when the emitter's drawing began; put back when an
// additive particle is followed by a normal one and when the drawing ends.
struct BlendStates {
    int32_t saved[4];
    bool additive = false;
    static constexpr int32_t kStates[4] = {kRS_SrcBlend, kRS_DestBlend, kRS_SrcBlendAlpha, kRS_DestBlendAlpha};
    BlendStates() {
        for (int k = 0; k < 4; ++k) saved[k] = RenderStateManager::GetRenderState(kStates[k]);
    }
    void Set(bool on, QuadWriter& quads) {
        if (on == additive) return;
        quads.Close();
        static const int32_t kAdditive[4] = {5, 2, 5, 2};
        for (int k = 0; k < 4; ++k) RenderStateManager::SetRenderState(kStates[k], on ? kAdditive[k] : saved[k]);
        additive = on;
    }
};

}  // namespace

void Particle_FreeTextures() {
    for (GRTexture*& t : s_textures) {
        if (t == nullptr) continue;
        GR_Batch_ForgetTexture(t);
        GR_Texture_Free(t);
        t = nullptr;
    }
}

void Particle_FindShapeImages() {
    const auto& images = GameData_Loaded().kept.embeddedImages;
    s_shapeTableSeen = images.data();
    s_shapeCountSeen = images.size();
    for (int32_t s = 0; s < kParticleShapeCount; ++s) {
        s_shapeImages[s] = nullptr;
        for (const auto& e : images)
            if (e.name != nullptr && e.data != nullptr && std::strstr(e.name, kShapeNames[s]) != nullptr) {
                s_shapeImages[s] = e.data;
                break;
            }
    }
}

const void* Particle_ShapeImage(int32_t shape) {
    const auto& images = GameData_Loaded().kept.embeddedImages;
    if (images.data() != s_shapeTableSeen || images.size() != s_shapeCountSeen) Particle_FindShapeImages();
    return shape >= 0 && shape < kParticleShapeCount ? s_shapeImages[shape] : nullptr;
}

void ParticleEmitter_Draw(int32_t system, int32_t emitter, int32_t first, int32_t end, int32_t step, int32_t colour,
                          float alpha) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    CEmitter* e = ParticleEmitter_Get(system, emitter);
    if (s == nullptr || e == nullptr || step == 0) return;
    const float ox = s->globalSpace ? 0.0f : s->x, oy = s->globalSpace ? 0.0f : s->y;
    QuadWriter quads;
    BlendStates blend;
    const CParticleType* t = nullptr;
    int32_t typeIndex = -2;
    for (int32_t i = first; i != end; i += step) {
        if (i < 0 || i >= e->particleCount) break;
        CParticle& p = e->particles[static_cast<size_t>(i)];
        // A particle that cannot be drawn is passed over; the others still are.
        if (p.life <= 0) continue;
        if (p.type != typeIndex) typeIndex = p.type, t = ParticleType_Get(p.type);
        if (t == nullptr) continue;
        const CSprite* sprite = Sprite_Data(t->sprite);
        if (sprite != nullptr && sprite->frameCount <= 0) continue;
        if (sprite == nullptr && (t->shape < 0 || t->shape >= kParticleShapeCount)) continue;
        if (sprite != nullptr && t->animate) {
            if (t->stretch) p.image = static_cast<float>(p.age) * sprite->frameCount / p.life + p.startImage;
            else p.image += 1.0f;
        }
        const float angle = p.angle + (t->orientRelative ? p.direction : 0.0f) +
                            Fold((p.age + 2 * p.seed) % 16) * t->orientWiggle;
        const float w4 = Fold((p.age + p.seed) % 16);
        const float xscale = (w4 * t->sizeXWiggle + p.xSize) * t->scaleX;
        const float yscale = (w4 * t->sizeYWiggle + p.ySize) * t->scaleY;
        blend.Set(t->additive, quads);
        const int32_t c = MultiplyColour(MultiplyColour(p.colour, colour), s->colour);
        const float a = s->alpha * p.alpha * alpha;
        const float x = ox + p.x, y = oy + p.y;
        if (sprite != nullptr) {
            quads.Close();
            sprite->DrawExt(p.image, x, y, xscale, yscale, angle, static_cast<uint32_t>(c), a);
        } else if (const void* image = Particle_ShapeImage(t->shape)) {
            quads.Close();
            TPE_DrawExt(const_cast<TexturePageEntry*>(static_cast<const TexturePageEntry*>(image)), 32.0f, 32.0f, x, y,
                        xscale, yscale, angle * 0.017453292f, static_cast<uint32_t>(c), a);
        } else {
            GRTexture* texture = ShapeTexture(t->shape);
            const int32_t left = step > 0 ? (end - i) : (i - end);
            Vertex* v = texture != nullptr ? quads.Next(texture, left) : nullptr;
            if (v != nullptr) PutQuad(v, x, y, xscale, yscale, angle, Graphics_GetCornerColours(static_cast<uint32_t>(c), a));
        }
    }
    quads.Close();
    blend.Set(false, quads);
}

void ParticleSystem_Draw(int32_t system, int32_t colour, float alpha) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    Matrix44 saved;
    const bool global = s->globalSpace;
    if (global) {
        GR_D3D_GetMatrix(kMatrix_World, saved);
        Matrix44 identity;
        Matrix_SetIdentity(identity);
        GR_D3D_SetMatrix(kMatrix_World, identity);
    }
    for (int32_t k = 0; k < static_cast<int32_t>(s->emitters.size()); ++k) {
        const CEmitter* e = s->emitters[static_cast<size_t>(k)].get();
        if (!e->enabled || (!e->exists && !e->draining)) continue;
        if (s->oldToNew) ParticleEmitter_Draw(system, k, 0, e->particleCount, 1, colour, alpha);
        else ParticleEmitter_Draw(system, k, e->particleCount - 1, -1, -1, colour, alpha);
    }
    if (global) GR_D3D_SetMatrix(kMatrix_World, saved);
}

void ParticleElement_Draw(const CLayer*, CLayerParticleElement* element) {
    CParticleSystem* s = ParticleSystem_Get(element->system);
    if (s == nullptr || !s->automaticDraw) return;
    const float a = (s->angle + element->angle) * 0.017453292f;
    const float ca = std::cos(a), sa = std::sin(a);
    const float sx = element->xscale, sy = element->yscale, px = s->x, py = s->y;
    Matrix44 m;
    Matrix_SetIdentity(m);
    m.m[0][0] = sx * ca, m.m[0][1] = -sx * sa;
    m.m[1][0] = sy * sa, m.m[1][1] = sy * ca;
    m.m[3][0] = -px * m.m[0][0] - py * m.m[1][0] + px + element->x;
    m.m[3][1] = -px * m.m[0][1] - py * m.m[1][1] + py + element->y;
    Matrix44 saved;
    GR_D3D_GetMatrix(kMatrix_World, saved);
    GR_D3D_SetMatrix(kMatrix_World, m);
    s->worldMatrix = m;
    Graphics_MarkCullRectStale();
    ParticleSystem_Draw(element->system, element->blend & 0xFFFFFF, element->alpha);
    GR_D3D_SetMatrix(kMatrix_World, saved);
    Graphics_MarkCullRectStale();
}
