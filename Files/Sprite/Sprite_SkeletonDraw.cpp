// Drawing posed skeletons into the vertex batch: each slot's region or mesh as textured
// triangles turned by the instance angle, tinted, with per-slot blend factors when asked, clipped
// by clipping attachments; and the outlines of a skeleton's bounds.
#include <cmath>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Base/Support_Time.h"

namespace {

// One vertex exactly as it is laid into the batch memory, so the order of the fields matters as
// much as the size: 8 bytes of texture coordinates, 4 of colour, 12 of position.
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(Vertex24) == 24, "the textured vertex format is 24 bytes");

// Blend factors (source, destination) by slot blend mode, premultiplied or not.
constexpr int32_t kBlend[4][2][2] = {{{5, 6}, {2, 6}}, {{5, 2}, {2, 2}}, {{9, 6}, {9, 6}}, {{2, 4}, {2, 4}}};

// The tint last sent to the current shader, kept between draws so that a uniform is set, and the
// batch broken, only when the value changes. A `uniform` below 0 means the shader has no such
// uniform.
struct TintCache {
    const GRShaderEntry* shader = nullptr;
    int32_t uniform = -1;
    float last[4] = {};
    bool mustSend = true;
} g_Tint;

// Triangles ready for the batch: positions and texture coordinates as pairs, indices into them.
struct Triangles {
    std::vector<float> xy, uv;
    std::vector<uint16_t> index;
};

// Clips one triangle list against a convex polygon (Sutherland-Hodgman per triangle).
class Clipper {
public:
    // Takes effect for the slots drawn after this call, up to and including `endSlot`. A polygon
    // already in force is replaced, since there is room for one.
    void Start(const std::vector<float>& polygon, int endSlot) {
        clip_ = polygon;
        endSlot_ = endSlot;
        // Edges are taken counter-clockwise in the usual y-up sense; turn the polygon round if not.
        double area = 0;
        const size_t n = clip_.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            // Shoelace sum, twice the signed area: (0,0), (1,0), (1,1) gives 0 + 1 + 0 = 1 and
            // stays as it is, while the same points in reverse give -1 and are turned round.
            // Clip() relies on this, because it takes the left of each edge as inside.
            area += double(clip_[2 * i]) * clip_[2 * j + 1] - double(clip_[2 * j]) * clip_[2 * i + 1];
        }
        if (area < 0)
            for (size_t i = 0; i < n / 2; ++i) {
                std::swap(clip_[2 * i], clip_[2 * (n - 1 - i)]);
                std::swap(clip_[2 * i + 1], clip_[2 * (n - 1 - i) + 1]);
            }
        // Fewer than three points enclose nothing, so the clipper stays off and the following
        // slots draw whole.
        active_ = n >= 3;
    }
    bool Active() const { return active_; }
    int EndSlot() const { return endSlot_; }
    void End() { active_ = false; }

    // Each triangle is cut by one polygon edge after another, and what is left is added to `out`
    // as a fan. `out` is emptied first, so it must not be the same object as `in`.
    void Clip(const Triangles& in, Triangles& out) const {
        out.xy.clear(), out.uv.clear(), out.index.clear();
        std::vector<float> poly, next;
        for (size_t t = 0; t + 2 < in.index.size(); t += 3) {
            poly.clear();
            for (int k = 0; k < 3; ++k) {
                const size_t i = in.index[t + k];
                poly.insert(poly.end(), {in.xy[2 * i], in.xy[2 * i + 1], in.uv[2 * i], in.uv[2 * i + 1]});
            }
            const size_t n = clip_.size() / 2;
            for (size_t e = 0; e < n && !poly.empty(); ++e) {
                const float ax = clip_[2 * e], ay = clip_[2 * e + 1];
                const float bx = clip_[2 * ((e + 1) % n)], by = clip_[2 * ((e + 1) % n) + 1];
                // Cross product of the edge a-b with the point: positive to the left, 0 on the
                // line. Points on the line count as inside.
                auto side = [&](const float* p) { return (bx - ax) * (p[1] - ay) - (by - ay) * (p[0] - ax); };
                next.clear();
                const size_t m = poly.size() / 4;
                for (size_t i = 0; i < m; ++i) {
                    const float* p = &poly[4 * i];
                    const float* q = &poly[4 * ((i + 1) % m)];
                    const float sp = side(p), sq = side(q);
                    if (sp >= 0) next.insert(next.end(), p, p + 4);
                    if ((sp >= 0) != (sq >= 0)) {
                        // One of the two sides is negative and the other is not, so the divisor
                        // can't be 0. With sp = 3 and sq = -1, f is 0.75, and position and texture
                        // coordinates both move three quarters of the way from p to q, which keeps
                        // the texture in place along the cut.
                        const float f = sp / (sp - sq);
                        for (int c = 0; c < 4; ++c) next.push_back(p[c] + (q[c] - p[c]) * f);
                    }
                }
                poly.swap(next);
            }
            const size_t m = poly.size() / 4;
            // A triangle cut away entirely leaves fewer than three points. The second test keeps
            // every index within 16 bits; a triangle that no longer fits is left out, though a
            // later one with fewer points may still go in.
            if (m < 3 || out.xy.size() / 2 + m > 65535) continue;
            const uint16_t base = static_cast<uint16_t>(out.xy.size() / 2);
            for (size_t i = 0; i < m; ++i) {
                out.xy.insert(out.xy.end(), {poly[4 * i], poly[4 * i + 1]});
                out.uv.insert(out.uv.end(), {poly[4 * i + 2], poly[4 * i + 3]});
            }
            // A triangle cut by a convex polygon stays convex, so a fan from its first point
            // covers it: five points give (0,1,2), (0,2,3), (0,3,4), each shifted by `base`.
            for (size_t i = 1; i + 1 < m; ++i)
                out.index.insert(out.index.end(), {base, uint16_t(base + i), uint16_t(base + i + 1)});
        }
    }

private:
    std::vector<float> clip_;
    int endSlot_ = -1;
    bool active_ = false;
};

// Product of four factors as a colour byte, truncated rather than rounded: 0.5 gives 127. Above 1
// it wraps instead of stopping at 255, so 2.0 gives 510 and then 254. The range test turns NaN and
// values too large for an int32 into 0, as converting those would be undefined.
uint8_t Channel(float a, float b, float c, float d) {
    const float v = a * b * c * d * 255.0f;
    return static_cast<uint8_t>(static_cast<int32_t>(v > -2147483520.0f && v < 2147483520.0f ? v : 0) & 0xFF);
}

void SendTint(const skel::Slot& slot, float r, float g, float b, float alpha) {
    const GRShaderEntry* shader = GRShader_Current();
    if (shader == nullptr || g_Tint.uniform < 0) return;
    // Without a dark colour the tint is black, so r, g and b are sent as 0 and only alpha varies.
    const skel::Colour dark = slot.data->hasDarkColour ? slot.darkColour : skel::Colour{0, 0, 0, 1};
    const float value[4] = {r * dark.r, g * dark.g, b * dark.b, alpha};
    if (!g_Tint.mustSend && std::memcmp(value, g_Tint.last, sizeof value) == 0) return;
    // Vertices already batched belong to the previous tint and have to be drawn before the uniform
    // changes.
    GR_Batch_Flush();
    std::memcpy(g_Tint.last, value, sizeof value);
    g_Tint.mustSend = false;
    GR_Shader_SetUniformFloatArray(g_Tint.uniform, 4, value);
}

void DrawLine(float x1, float y1, float x2, float y2) { Graphics_DrawLine(x1, y1, x2, y2); }

}  // namespace

// The modulo joins the last point of a polygon to its first, closing the outline.
void SkeletonBounds_Draw(const skel::SkeletonBounds& b) {
    DrawLine(b.minX, b.minY, b.minX, b.maxY);
    DrawLine(b.minX, b.maxY, b.maxX, b.maxY);
    DrawLine(b.maxX, b.maxY, b.maxX, b.minY);
    DrawLine(b.maxX, b.minY, b.minX, b.minY);
    for (const std::vector<float>& p : b.polygons) {
        const size_t n = p.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            DrawLine(p[2 * i], p[2 * i + 1], p[2 * j], p[2 * j + 1]);
        }
    }
}

// Draws a skeleton that is already posed; nothing here moves bones or advances time. (x, y) is the
// pivot for `angleDeg` and has to match the position the skeleton was posed at, because the world
// vertices already include it.
void CSkeletonSprite::DrawSkeleton(const skel::Skeleton& sk, uint32_t colour, float alpha, float angleDeg, float x,
                                   float y) {
    // Read once, so that saving, setting and restoring the blend states all follow the same
    // answer.
    const bool blendModes = Skeleton_GetBlendModes();
    int32_t saved[4] = {};
    const int32_t states[4] = {kRS_SrcBlend, kRS_DestBlend, kRS_SrcBlendAlpha, kRS_DestBlendAlpha};
    if (blendModes)
        for (int i = 0; i < 4; ++i) saved[i] = RenderStateManager::GetRenderState(states[i]);
    // Red is the low byte: 0xFF8000 gives r = 0, g = 128/255, b = 1.
    const float dr = (colour & 0xFF) / 255.0f, dg = ((colour >> 8) & 0xFF) / 255.0f, db = ((colour >> 16) & 0xFF) / 255.0f;
    if (const GRShaderEntry* shader = GRShader_Current(); shader != g_Tint.shader) {
        g_Tint.shader = shader;
        // A newly selected shader has not been given the tint yet, so it must be sent even if it
        // equals the last value.
        g_Tint.mustSend = true;
        g_Tint.uniform = shader ? GR_Shader_FindUniform(shader, "kd_SpineTintBlackColour") : -1;
    }
    // The sign is flipped so that positive angles turn towards smaller y: at 90 degrees c is 0 and
    // s is -1, and a vertex at (x + 10, y) lands on (x, y - 10).
    const double a = -double(angleDeg) * 3.1415927410125732 / 180.0;
    const float c = float(std::cos(a)), s = float(std::sin(a));
    const float z = Graphics_GetDepth();
    // Kept between calls to reuse their memory. The clipper therefore also keeps its state, which
    // is why it is ended both before and after the loop.
    static thread_local Triangles tris, clipped;
    static thread_local Clipper clipper;
    clipper.End();
    for (int slotIndex : sk.drawOrder) {
        const skel::Slot& slot = sk.slots[slotIndex];
        const skel::Attachment* att = slot.attachment;
        if (att == nullptr) {
            // An empty slot can still be the one that ends the clipping; without this check the
            // clip would run on into later slots.
            if (clipper.Active() && clipper.EndSlot() == slotIndex) clipper.End();
            continue;
        }
        if (blendModes) {
            const int mode = int(slot.data->blendMode);
            // The flag serves as index 0 or 1: mode 1 gives factors 5, 2 without premultiplied
            // alpha and 2, 2 with it. A mode outside 0 to 3 falls back to 5, 6, the same as mode 0
            // without premultiplied alpha.
            const int32_t src = mode >= 0 && mode < 4 ? kBlend[mode][premultipliedAlpha][0] : 5;
            const int32_t dst = mode >= 0 && mode < 4 ? kBlend[mode][premultipliedAlpha][1] : 6;
            RenderStateManager::SetRenderState(kRS_SrcBlend, src);
            RenderStateManager::SetRenderState(kRS_SrcBlendAlpha, src);
            RenderStateManager::SetRenderState(kRS_DestBlend, dst);
            RenderStateManager::SetRenderState(kRS_DestBlendAlpha, dst);
        }
        const bool drawn = att->kind == skel::AttachmentKind::Region || att->kind == skel::AttachmentKind::Mesh;
        const skel::Colour ac = drawn ? att->colour : skel::Colour{};
        // Packed as 0xAABBGGRR, each channel being slot times skeleton times attachment times the
        // caller's colour or alpha.
        const uint32_t vc = uint32_t(Channel(slot.colour.a, sk.colour.a, ac.a, alpha)) << 24 |
                            uint32_t(Channel(slot.colour.b, sk.colour.b, ac.b, db)) << 16 |
                            uint32_t(Channel(slot.colour.g, sk.colour.g, ac.g, dg)) << 8 |
                            Channel(slot.colour.r, sk.colour.r, ac.r, dr);
        // Comes before any vertices of this slot are allocated, since it may flush the batch. It
        // gets the same products as the vertex colour, but as unrounded floats.
        SendTint(slot, slot.colour.r * sk.colour.r * ac.r * dr, slot.colour.g * sk.colour.g * ac.g * dg,
                 slot.colour.b * sk.colour.b * ac.b * db, slot.colour.a * sk.colour.a * ac.a * alpha);
        tris.xy.clear(), tris.uv.clear(), tris.index.clear();
        if (att->kind == skel::AttachmentKind::Region) {
            tris.xy.resize(8);
            skel::RegionWorldVertices(*att, sk.bones[slot.bone], tris.xy.data());
            tris.uv.assign(att->uvs, att->uvs + 8);
            // Four corners, two triangles sharing the edge from corner 0 to corner 2.
            tris.index = {0, 1, 2, 2, 3, 0};
        } else if (att->kind == skel::AttachmentKind::Mesh) {
            tris.xy.resize(size_t(att->vertexCount) * 2);
            skel::VertexWorldVertices(*att, sk, slot, tris.xy.data());
            tris.uv = att->meshUVs;
            tris.index = att->triangles;
            // The indices address positions and texture coordinates alike, so a mesh whose counts
            // differ is dropped rather than read past the end of the shorter array.
            if (tris.uv.size() != tris.xy.size()) tris.index.clear();
        } else if (att->kind == skel::AttachmentKind::Clipping) {
            std::vector<float> polygon(size_t(att->vertexCount) * 2);
            skel::VertexWorldVertices(*att, sk, slot, polygon.data());
            // A clipping attachment draws nothing itself; it only sets the polygon for the slots
            // that follow in draw order.
            clipper.Start(polygon, att->endSlot);
            continue;
        }
        const Triangles* out = &tris;
        if (clipper.Active() && !tris.index.empty()) {
            clipper.Clip(tris, clipped);
            out = &clipped;
        }
        const int32_t textureId = AtlasPageTexture_Id(static_cast<const AtlasPageTexture*>(att->rendererObject));
        const CTexture* texture = textureId >= 0 ? Texture_Get(textureId) : nullptr;
        if (!out->index.empty() && texture != nullptr) {
            // The batch takes plain triangles without indices, so one vertex is needed per index:
            // 6 for a region, 9 for a clipped fan of five points.
            auto* v = static_cast<Vertex24*>(GR_Batch_AllocVertices(kPrim_TriangleList, texture->texture,
                                                                    kVertexFormat_Textured, int32_t(out->index.size())));
            if (v != nullptr)
                for (uint16_t i : out->index) {
                    // Rotates about (x, y): the pivot is subtracted, the offset turned, and the
                    // pivot added back.
                    const float vx = out->xy[2 * i] - x, vy = out->xy[2 * i + 1] - y;
                    *v++ = Vertex24{out->uv[2 * i], out->uv[2 * i + 1], vc, vx * c - vy * s + x, vy * c + vx * s + y, z};
                }
        }
        // Tested after drawing, so the end slot itself is still clipped.
        if (clipper.Active() && clipper.EndSlot() == slotIndex) clipper.End();
    }
    // The end slot may come earlier in the draw order than the clipping slot, in which case
    // nothing in the loop ended the clip.
    clipper.End();
    if (blendModes)
        for (int i = 0; i < 4; ++i) RenderStateManager::SetRenderState(states[i], saved[i]);
}

void CSkeletonSprite::DrawForInstance(float f, float x, float y, float xs, float ys, float angleDeg, uint32_t colour,
                                      float alpha, const CSprite* sprite) {
    CInstance* owner = Skeleton_GetOwner();
    SkeletonOwnerLink* link = Skeleton_GetOwnerLink();
    CSkeletonInstance* own = owner && link ? link->SkeletonOf(owner) : nullptr;
    if (own == nullptr) {
        // With no skeleton of its own to use, the draw goes through a temporary one; the null
        // instance makes DrawAnimation create it.
        DrawAnimation(nullptr, nullptr, f, x, y, xs, ys, angleDeg, colour, alpha, nullptr, sprite);
        return;
    }
    if (!own->skeleton) return;
    own->UpdatePose(f, x, y, xs, ys, angleDeg, owner, sprite);
    DrawSkeleton(*own->skeleton, colour, alpha, angleDeg, own->skeleton->x, own->skeleton->y);
    if (own->drawCollision) SkeletonBounds_Draw(own->bounds);
}

// When `instance` has a skeleton, that one is changed and posed, so the animation and skin chosen
// here stay on it after the draw. Otherwise a temporary skeleton is used and freed on return.
void CSkeletonSprite::DrawAnimation(const char* anim, const char* skin, float f, float x, float y, float xs, float ys,
                                    float angleDeg, uint32_t colour, float alpha, CInstance* instance,
                                    const CSprite* sprite) {
    SkeletonOwnerLink* link = Skeleton_GetOwnerLink();
    CSkeletonInstance* own = instance && link ? link->SkeletonOf(instance) : nullptr;
    std::unique_ptr<CSkeletonInstance> temporary;
    if (own == nullptr) {
        temporary = std::make_unique<CSkeletonInstance>(this);
        own = temporary.get();
    }
    if (!own->skeleton) return;
    const skel::Animation* before = own->animation;
    if (anim != nullptr) {
        // Names are compared first so that drawing the same animation every frame does not set it
        // anew each time.
        if (own->GetTrackAnimationName(0) != anim) own->SetAnimation(anim, 0, true, nullptr);
    }  // without a name the skeleton keeps what it plays (a new one starts with the first animation)
    if (skin != nullptr) {
        if (own->GetSkinName() != skin) own->SetSkin(skin);
    } else {
        // Unlike a null animation name, a null skin does not skip the step: SetSkin is called with
        // null on every such draw.
        own->SetSkin(nullptr);
    }
    // Compares what was last started on track 0 before and after, so a repeated draw of the same
    // animation does not raise the flag. It has to be set before the pose update below.
    if (own->animation != before) own->reset = true;
    own->UpdatePose(f, x, y, xs, ys, angleDeg, nullptr, sprite);
    DrawSkeleton(*own->skeleton, colour, alpha, angleDeg, own->skeleton->x, own->skeleton->y);
}

// Poses a throwaway skeleton at a time in seconds, so no instance's playback is touched.
void CSkeletonSprite::DrawAtTime(const char* anim, const char* skin, float seconds, float x, float y, float xs,
                                 float ys, float angleDeg, uint32_t colour, float alpha) {
    CSkeletonInstance temp(this);
    if (!temp.skeleton) return;
    const int i = anim != nullptr ? data.findAnimation(anim) : (data.animations.empty() ? -1 : 0);
    if (i >= 0) temp.StartFirst(&data.animations[i]);
    const char* skinName = skin;
    if (skinName == nullptr && data.defaultSkin >= 0) skinName = data.skins[data.defaultSkin].name.c_str();
    if (skinName != nullptr && temp.GetSkinName() != skinName) temp.SetSkin(skinName);
    const double duration = temp.animation ? temp.animation->duration : 0.0;
    const double frames = duration * FrameTimer_GetFPS();
    // Turns the time into the nearest whole frame at the game speed: 0.5 s of a 2 s animation at
    // 60 fps is 0.25 * 120 = frame 30. Times past the end are not wrapped here, and an animation
    // of no length uses frame 0, which avoids dividing by 0.
    const double f = duration > 0 ? std::floor(seconds / duration * frames + 0.5) : 0.0;
    temp.UpdatePose(float(f), x, y, xs, ys, angleDeg, nullptr, nullptr);
    DrawSkeleton(*temp.skeleton, colour, alpha, angleDeg, temp.skeleton->x, temp.skeleton->y);
}

// Draws `source` with another animation and skin while leaving it unchanged: a clone is posed,
// then given the source's empty slots and custom attachments.
void CSkeletonSprite::DrawInstanceCopy(const CSkeletonInstance& source, const char* anim, const char* skin, float f,
                                       float x, float y, float xs, float ys, float angleDeg, uint32_t colour,
                                       float alpha) {
    CSkeletonInstance copy(nullptr);
    copy.CloneFrom(source);
    if (!copy.skeleton || !source.skeleton) return;
    copy.SetAnimation(anim, 0, true, nullptr);
    copy.SetSkin(skin);
    copy.UpdatePose(f, x, y, xs, ys, angleDeg, nullptr, nullptr);
    // Runs after the pose update so that the source's slots have the last word over what the
    // animation and skin showed.
    for (size_t i = 0; i < source.skeleton->slots.size() && i < copy.skeleton->slots.size(); ++i) {
        const skel::Attachment* a = source.skeleton->slots[i].attachment;
        skel::Slot& mine = copy.skeleton->slots[i];
        if (a == nullptr) {
            mine.attachment = nullptr;
            continue;
        }
        // Looked up by name among the clone's own custom attachments, so the slot points at
        // something the clone holds. If no name matches, the slot keeps what the pose gave it.
        for (const auto& custom : copy.customAttachments)
            if (custom->name == a->name) {
                mine.attachment = custom.get();
                break;
            }
    }
    DrawSkeleton(*copy.skeleton, colour, alpha, angleDeg, copy.skeleton->x, copy.skeleton->y);
}

void CSkeletonSprite::DrawCollision(const char* anim, float f, float x, float y, float xs, float ys, float angleDeg,
                                    const CSprite* sprite) {
    CSkeletonInstance temp(this);
    if (!temp.skeleton) return;
    const int i = anim != nullptr ? data.findAnimation(anim) : (data.animations.empty() ? -1 : 0);
    if (i >= 0) temp.StartFirst(&data.animations[i]);
    temp.UpdatePose(f, x, y, xs, ys, angleDeg, nullptr, sprite);
    // No UpdateBounds call comes in between, so the outlines depend on UpdatePose having refreshed
    // the bounds.
    SkeletonBounds_Draw(temp.bounds);
}

void CSprite::DrawSkeletonFrame(double index, float x, float y, float xscale, float yscale, float angle,
                                uint32_t colour, float alpha) const {
    // Sprites without a skeleton, or whose skeleton block failed to load, draw nothing.
    if (skeleton == nullptr || !skeleton->IsValid()) return;
    skeleton->DrawForInstance(static_cast<float>(index), x, y, xscale, yscale, angle, colour, alpha, this);
}
