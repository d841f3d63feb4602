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

void PutQuad(Vertex* v, float x, float y, float xscale, float yscale, float angle, float z, const uint32_t* c) {
    const float cx = std::trunc(x), cy = std::trunc(y);
    float dx[4] = {-32.0f * xscale, 32.0f * xscale, 32.0f * xscale, -32.0f * xscale};
    float dy[4] = {-32.0f * yscale, -32.0f * yscale, 32.0f * yscale, 32.0f * yscale};
    float px[4], py[4];
    if (std::fabs(angle) >= 0.0001f) {
        float sa = 0, ca = 0;
        Maths_SinCosDegrees(angle, &sa, &ca);
        for (int k = 0; k < 4; ++k) {
            px[k] = cx + dx[k] * ca + dy[k] * sa;
            py[k] = cy - dx[k] * sa + dy[k] * ca;
        }
    } else {
        for (int k = 0; k < 4; ++k) px[k] = cx + dx[k], py[k] = cy + dy[k];
    }
    static const int kCorner[6] = {0, 1, 2, 2, 3, 0};
    static const float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int i = 0; i < 6; ++i) {
        const int k = kCorner[i];
        v[i] = Vertex{kU[k], kV[k], c[k], px[k], py[k], z};
    }
}

// What drawing needs of a particle's type, found once for each run of particles of one type.
struct TypeLook {
    int32_t index = -2;
    const CParticleType* type = nullptr;
    const CSprite* sprite = nullptr;
    const void* image = nullptr;    // the game's own picture of the shape, when it has one
    GRTexture* texture = nullptr;  // the runner's picture of the shape otherwise
    bool drawable = false;

    void Find(int32_t i) {
        index = i;
        type = ParticleType_Get(i);
        sprite = nullptr, image = nullptr, texture = nullptr, drawable = false;
        if (type == nullptr) return;
        sprite = Sprite_Data(type->sprite);
        if (sprite != nullptr) {
            drawable = sprite->frameCount > 0;
            return;
        }
        if (type->shape < 0 || type->shape >= kParticleShapeCount) return;
        image = Particle_ShapeImage(type->shape);
        if (image == nullptr) texture = ShapeTexture(type->shape);
        drawable = image != nullptr || texture != nullptr;
    }
};

// The vertex colour word of a colour and an alpha, as the drawing of shapes makes it.
uint32_t ColourWord(int32_t colour, float alpha) {
    const double a = static_cast<double>(alpha) * 255.0;
    const uint32_t level = a > 0.0 ? (a < 255.0 ? static_cast<uint32_t>(a) : 255u) : 0u;
    return level << 24 | (static_cast<uint32_t>(colour) & 0xFFFFFFu);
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
    TypeLook look;
    const float z = Graphics_GetDepth();
    // White tints leave the particle's colour as it is: the common case skips both products.
    const bool tinted = (colour & 0xFFFFFF) != 0xFFFFFF || (s->colour & 0xFFFFFF) != 0xFFFFFF;
    const bool cornerIds = Graphics_GetCornerIdMode();
    for (int32_t i = first; i != end; i += step) {
        if (i < 0 || i >= e->particleCount) break;
        CParticle& p = e->particles[static_cast<size_t>(i)];
        // A particle that cannot be drawn is passed over; the others still are.
        if (p.life <= 0) continue;
        if (p.type != look.index) look.Find(p.type);
        if (!look.drawable) continue;
        const CParticleType* t = look.type;
        if (look.sprite != nullptr && t->animate) {
            if (t->stretch) p.image = static_cast<float>(p.age) * look.sprite->frameCount / p.life + p.startImage;
            else p.image += 1.0f;
        }
        float angle = p.angle + (t->orientRelative ? p.direction : 0.0f);
        if (t->orientWiggle != 0.0f) angle += Fold((p.age + 2 * p.seed) % 16) * t->orientWiggle;
        float xscale = p.xSize, yscale = p.ySize;
        if (t->sizeXWiggle != 0.0f || t->sizeYWiggle != 0.0f) {
            const float w4 = Fold((p.age + p.seed) % 16);
            xscale += w4 * t->sizeXWiggle, yscale += w4 * t->sizeYWiggle;
        }
        xscale *= t->scaleX, yscale *= t->scaleY;
        blend.Set(t->additive, quads);
        const int32_t c = tinted ? MultiplyColour(MultiplyColour(p.colour, colour), s->colour) : p.colour;
        const float a = s->alpha * p.alpha * alpha;
        const float x = ox + p.x, y = oy + p.y;
        if (look.sprite != nullptr) {
            quads.Close();
            look.sprite->DrawExt(p.image, x, y, xscale, yscale, angle, static_cast<uint32_t>(c), a);
        } else if (look.image != nullptr) {
            quads.Close();
            TPE_DrawExt(const_cast<TexturePageEntry*>(static_cast<const TexturePageEntry*>(look.image)), 32.0f, 32.0f,
                        x, y, xscale, yscale, angle * 0.017453292f, static_cast<uint32_t>(c), a);
        } else {
            const int32_t left = step > 0 ? (end - i) : (i - end);
            Vertex* v = quads.Next(look.texture, left);
            if (v == nullptr) continue;
            if (cornerIds) {
                PutQuad(v, x, y, xscale, yscale, angle, z, Graphics_GetCornerColours(static_cast<uint32_t>(c), a));
            } else {
                const uint32_t word = ColourWord(c, a);
                const uint32_t corners[4] = {word, word, word, word};
                PutQuad(v, x, y, xscale, yscale, angle, z, corners);
            }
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
