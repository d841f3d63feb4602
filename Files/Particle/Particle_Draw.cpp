#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Particle/Particle_Kernels.h"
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
        int32_t got = 0;
        return Take(texture, wanted, 1, &got);
    }
    // Up to `take` quads in one piece (a run of `reserve` more being reserved when the texture
    // changes or the reserve is used up); null when the batch has none.
    Vertex* Take(GRTexture* texture, int32_t reserve, int32_t take, int32_t* got) {
        if (texture != m_texture || m_left == 0) {
            Close();
            const int32_t quads = std::clamp(reserve, 1, GR_Batch_GetMaxVertices() / 6);
            m_next = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrim_TriangleList, texture, kVertexFormat_Textured,
                                                                 quads * 6));
            if (m_next == nullptr) return nullptr;
            m_texture = texture;
            m_left = quads;
        }
        *got = std::min(m_left, take);
        Vertex* out = m_next;
        m_next += 6 * *got;
        m_left -= *got;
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

namespace {

// What one call draws with: the system, the emitter and the state that stays for all its
// particles.
struct EmitterDraw {
    const CParticleSystem* system;
    CEmitter* emitter;
    ParticleQuadStyle style;
    float z;
    bool cornerIds;
    QuadWriter quads;
    BlendStates blend;
    TypeLook look;
};

// One particle by the general path: sprites, the game's shape images, corner colours and uneven
// steps.
void DrawOne(EmitterDraw& d, int32_t i, int32_t left) {
    CParticleArrays& p = d.emitter->particles;
    const size_t at = p.first + static_cast<size_t>(i);
    const CParticleType* t = d.look.type;
    if (d.look.sprite != nullptr && t->animate) {
        if (t->stretch)
            p.image[at] = static_cast<float>(p.age[at]) * d.look.sprite->frameCount / p.life[at] + p.startImage[at];
        else p.image[at] += 1.0f;
    }
    float angle = p.angle[at] + (t->orientRelative ? p.direction[at] : 0.0f);
    if (t->orientWiggle != 0.0f) angle += Fold((p.age[at] + 2 * p.seed[at]) % 16) * t->orientWiggle;
    float xscale = p.xSize[at], yscale = p.ySize[at];
    if (t->sizeXWiggle != 0.0f || t->sizeYWiggle != 0.0f) {
        const float w4 = Fold((p.age[at] + p.seed[at]) % 16);
        xscale += w4 * t->sizeXWiggle, yscale += w4 * t->sizeYWiggle;
    }
    xscale *= t->scaleX, yscale *= t->scaleY;
    d.blend.Set(t->additive, d.quads);
    const ParticleQuadStyle& st = d.style;
    const int32_t c = st.tinted ? Particle_MultiplyColour(Particle_MultiplyColour(p.colour[at], st.colour), st.systemColour)
                                : p.colour[at];
    const float a = st.systemAlpha * p.alpha[at] * st.alpha;
    const float x = st.ox + p.x[at], y = st.oy + p.y[at];
    if (d.look.sprite != nullptr) {
        d.quads.Close();
        d.look.sprite->DrawExt(p.image[at], x, y, xscale, yscale, angle, static_cast<uint32_t>(c), a);
    } else if (d.look.image != nullptr) {
        d.quads.Close();
        TPE_DrawExt(const_cast<TexturePageEntry*>(static_cast<const TexturePageEntry*>(d.look.image)), 32.0f, 32.0f,
                    x, y, xscale, yscale, angle * 0.017453292f, static_cast<uint32_t>(c), a);
    } else if (Vertex* v = d.quads.Next(d.look.texture, left)) {
        if (d.cornerIds) {
            PutQuad(v, x, y, xscale, yscale, angle, d.z, Graphics_GetCornerColours(static_cast<uint32_t>(c), a));
        } else {
            const uint32_t word = Particle_ColourWord(c, a);
            const uint32_t corners[4] = {word, word, word, word};
            PutQuad(v, x, y, xscale, yscale, angle, d.z, corners);
        }
    }
}

// Particles [begin, end) of one shape type, walked forwards or backwards: their quads are worked
// out a chunk at a time over the arrays, then written in the walk's order straight into the batch.
void DrawShapeRun(EmitterDraw& d, int32_t begin, int32_t end, bool forwards) {
    static_assert(sizeof(Vertex) == 6 * sizeof(float));
    ParticleQuads q;
    int32_t which[kParticleQuadChunk];
    const int32_t* life = d.emitter->particles.Live(d.emitter->particles.life);
    int32_t left = end - begin;
    while (left > 0) {
        const int32_t n = std::min(left, kParticleQuadChunk);
        const int32_t from = forwards ? end - left : begin + left - n;
        left -= n;
        ParticleRun_Corners(d.emitter->particles, from, n, *d.look.type, d.style, q);
        // A particle that cannot be drawn is passed over; the others still are.
        int32_t count = 0;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t k = forwards ? j : n - 1 - j;
            if (life[from + k] > 0) which[count++] = k;
        }
        if (count > 0) d.blend.Set(d.look.type->additive, d.quads);
        for (int32_t done = 0, got = 0; done < count; done += got) {
            Vertex* v = d.quads.Take(d.look.texture, count - done + left, count - done, &got);
            if (v == nullptr) return;
            ParticleQuads_Write(q, which + done, got, d.z, &v->u);
        }
    }
}

}  // namespace

void ParticleEmitter_Draw(int32_t system, int32_t emitter, int32_t first, int32_t end, int32_t step, int32_t colour,
                          float alpha) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    CEmitter* e = ParticleEmitter_Get(system, emitter);
    if (s == nullptr || e == nullptr || step == 0) return;
    EmitterDraw d{s, e, {}, Graphics_GetDepth(), Graphics_GetCornerIdMode(), {}, {}, {}};
    d.style.ox = s->globalSpace ? 0.0f : s->x, d.style.oy = s->globalSpace ? 0.0f : s->y;
    d.style.systemAlpha = s->alpha, d.style.alpha = alpha;
    // White tints leave the particle's colour as it is: the common case skips both products.
    d.style.tinted = (colour & 0xFFFFFF) != 0xFFFFFF || (s->colour & 0xFFFFFF) != 0xFFFFFF;
    d.style.colour = colour, d.style.systemColour = s->colour;
    const int32_t* type = e->particles.Live(e->particles.type);
    const int32_t* life = e->particles.Live(e->particles.life);
    for (int32_t i = first; i != end;) {
        if (i < 0 || i >= e->particleCount) break;
        // The run of particles of this one's type in the walk's direction.
        int32_t next = i + step;
        while (next != end && next >= 0 && next < e->particleCount && type[next] == type[i]) next += step;
        if (type[i] != d.look.index) d.look.Find(type[i]);
        if (d.look.drawable && d.look.texture != nullptr && !d.cornerIds && (step == 1 || step == -1)) {
            DrawShapeRun(d, step > 0 ? i : next + 1, step > 0 ? next : i + 1, step > 0);
        } else if (d.look.drawable) {
            for (int32_t k = i; k != next; k += step)
                if (life[k] > 0) DrawOne(d, k, step > 0 ? (end - k) : (k - end));
        }
        i = next;
    }
    d.quads.Close();
    d.blend.Set(false, d.quads);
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
