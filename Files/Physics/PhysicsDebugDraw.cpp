/*
 * Draws physics shapes as lines, triangles and ellipses for debugging, by two separate paths. For
 * a whole world, DrawDebug turns the game's bits into Box2D flags and lets Box2D call back the
 * DebugDraw methods, which divide metres by the world's scale and change the drawing colour only
 * for the length of one call. For a single object, DrawObject walks the body's fixtures and joints
 * itself, with a factor from its caller and in the drawing colour already set.
 */
#include "Files/Physics/PhysicsDebugDraw.h"

#include <algorithm>
#include <cmath>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Physics/Physics_Object.h"

// The two sets of bits differ in order, so they are mapped one by one: 0x45 gives shapes, centres
// of mass and pairs. Bits not listed here, such as 0x10, are dropped.
uint32_t Physics_DrawFlags(uint32_t game) {
    uint32_t flags = 0;
    if (game & 0x1) flags |= b2Draw::e_shapeBit;
    if (game & 0x2) flags |= b2Draw::e_jointBit;
    if (game & 0x4) flags |= b2Draw::e_centerOfMassBit;
    if (game & 0x8) flags |= b2Draw::e_aabbBit;
    if (game & 0x40) flags |= b2Draw::e_pairBit;
    return flags;
}

uint32_t Physics_ColourWord(const b2Color& c) {
    // The product is cut to a signed integer before the clamp, so that a negative channel ends at
    // 0 instead of wrapping. 0.5 gives 128, and 1.0 gives 256, which the clamp brings to 255.
    auto channel = [](float v) { return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(v * 256.0f), 0, 255)); };
    return channel(c.r) | (channel(c.g) << 8) | (channel(c.b) << 16);
}

namespace {

// Draws in a Box2D colour with the current alpha, and puts the previous colour back after.
class ColourScope {
public:
    explicit ColourScope(const b2Color& colour) : m_saved(Graphics_GetColour()) {
        Graphics_SetColour(Physics_ColourWord(colour));
    }
    explicit ColourScope(uint32_t word) : m_saved(Graphics_GetColour()) { Graphics_SetColour(word); }
    ~ColourScope() { Graphics_SetColour(m_saved); }
    // A copy would put the saved colour back a second time, at the end of its own life.
    ColourScope(const ColourScope&) = delete;
    ColourScope& operator=(const ColourScope&) = delete;

private:
    uint32_t m_saved;
};

}  // namespace

void CPhysicsWorld::DebugDraw::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    const float k = 1.0f / m_world->scale;
    ColourScope scope(colour);
    for (int32 i = 0; i < count; ++i) {
        const b2Vec2& a = v[i];
        // The remainder joins the last corner to the first: with four corners, i = 3 draws from
        // v[3] to v[0].
        const b2Vec2& b = v[(i + 1) % count];
        Graphics_DrawLine(a.x * k, a.y * k, b.x * k, b.y * k);
    }
}

void CPhysicsWorld::DebugDraw::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    if (count < 3) return;
    const float k = 1.0f / m_world->scale;
    ColourScope scope(colour);
    // A fan around v[0], which fills the shape correctly because Box2D's polygons are convex. Five
    // corners give the triangles 0-1-2, 0-2-3 and 0-3-4. The offset of 1 is added after scaling,
    // so it does not depend on the world's scale.
    for (int32 i = 1; i + 1 < count; ++i)
        Graphics_DrawTriangle(v[0].x * k + 1.0f, v[0].y * k + 1.0f, v[i].x * k + 1.0f, v[i].y * k + 1.0f,
                              v[i + 1].x * k + 1.0f, v[i + 1].y * k + 1.0f, false);
}

void CPhysicsWorld::DebugDraw::DrawCircle(const b2Vec2& c, float radius, const b2Color& colour) {
    const float k = 1.0f / m_world->scale;
    ColourScope scope(colour);
    const uint32_t word = Physics_ColourWord(colour);
    // The ellipse is given by the corners of its bounding box and takes its colours as arguments.
    // The last argument is what tells this outline from the filled circle below.
    Graphics_DrawEllipseColour((c.x - radius) * k, (c.y - radius) * k, (c.x + radius) * k, (c.y + radius) * k, word,
                               word, true);
}

// The axis is ignored, so a filled circle does not show how its body is turned.
void CPhysicsWorld::DebugDraw::DrawSolidCircle(const b2Vec2& c, float radius, const b2Vec2&, const b2Color& colour) {
    const float k = 1.0f / m_world->scale;
    ColourScope scope(colour);
    const uint32_t word = Physics_ColourWord(colour);
    Graphics_DrawEllipseColour((c.x - radius) * k, (c.y - radius) * k, (c.x + radius) * k, (c.y + radius) * k, word,
                               word, false);
}

void CPhysicsWorld::DebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
    const float k = 1.0f / m_world->scale;
    ColourScope scope(colour);
    Graphics_DrawLine(p1.x * k, p1.y * k, p2.x * k, p2.y * k);
}

void CPhysicsWorld::DebugDraw::DrawTransform(const b2Transform& xf) {
    const float k = 1.0f / m_world->scale;
    const b2Vec2 p = xf.p;
    // The two columns of the rotation are the body's own x and y axes. Each is drawn 0.4 metres
    // long, which is 4 units at a scale of 0.1.
    const b2Vec2 ax = p + 0.4f * b2Vec2(xf.q.c, xf.q.s);
    const b2Vec2 ay = p + 0.4f * b2Vec2(-xf.q.s, xf.q.c);
    {
        // The block ends the red scope first, so the blue one saves the caller's colour and not
        // red.
        ColourScope red(0x0000FFu);
        Graphics_DrawLine(p.x * k, p.y * k, ax.x * k, ax.y * k);
    }
    ColourScope blue(0xFF0000u);
    Graphics_DrawLine(p.x * k, p.y * k, ay.x * k, ay.y * k);
}

void CPhysicsWorld::DebugDraw::DrawPoint(const b2Vec2& p, float, const b2Color& colour) {
    const float k = 1.0f / m_world->scale;
    ColourScope scope(colour);
    Graphics_DrawPoint(p.x * k, p.y * k);
}

void CPhysicsWorld::DrawDebug(uint32_t gameFlags) {
    m_draw->SetFlags(Physics_DrawFlags(gameFlags));
    m_world->DebugDraw();
    // With the flags back at 0, as Construct leaves them, Box2D's debug walk draws nothing until
    // the next call here sets them.
    m_draw->SetFlags(0);
    // The fluid is not among Box2D's shapes, so it draws itself and needs the factor handed over.
    if (m_fluid) m_fluid->DrawDebug(1.0f / scale);
}

// Circle and polygon fixtures are outlined; edges and chains draw nothing. An object without a
// body is passed over.
void CPhysicsWorld::DrawObject(CPhysicsObject* object, float k) {
    if (object == nullptr || object->body == nullptr) return;
    b2Body* body = object->body;
    const b2Transform& xf = body->GetTransform();
    for (b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
        if (f->GetType() == b2Shape::e_circle) {
            const auto* c = static_cast<const b2CircleShape*>(f->GetShape());
            // Shape coordinates are relative to the body, so they are rotated and moved into the
            // world before scaling.
            const b2Vec2 centre = b2Mul(xf, c->m_p);
            const float r = c->m_radius;
            Graphics_DrawEllipse((centre.x - r) * k, (centre.y - r) * k, (centre.x + r) * k, (centre.y + r) * k, true);
        } else if (f->GetType() == b2Shape::e_polygon) {
            const auto* p = static_cast<const b2PolygonShape*>(f->GetShape());
            for (int32 i = 0; i < p->m_count; ++i) {
                const b2Vec2 a = b2Mul(xf, p->m_vertices[i]);
                const b2Vec2 b = b2Mul(xf, p->m_vertices[(i + 1) % p->m_count]);
                Graphics_DrawLine(a.x * k, a.y * k, b.x * k, b.y * k);
            }
        }
    }
    // A joint is in the lists of both its bodies, so drawing both objects draws it twice.
    for (b2JointEdge* e = body->GetJointList(); e != nullptr; e = e->next) {
        b2Joint* j = e->joint;
        const b2Vec2 a = k * j->GetAnchorA();
        // A rope is a distance joint to Box2D but draws nothing, as the other kinds.
        const CPhysicsJoint* record = CPhysicsJoint::FindByJoint(j);
        // Must come before the switch, where a rope would match the distance case.
        if (record != nullptr && record->kind == PHYSICS_JOINT_ROPE) continue;
        switch (j->GetType()) {
        case e_revoluteJoint:
            // The arms are added after scaling, so the cross stays 4 units wide at any factor.
            Graphics_DrawLine(a.x - 2.0f, a.y - 2.0f, a.x + 2.0f, a.y + 2.0f);
            Graphics_DrawLine(a.x - 2.0f, a.y + 2.0f, a.x + 2.0f, a.y - 2.0f);
            break;
        case e_prismaticJoint: {
            const b2Vec2 p = k * body->GetPosition();
            Graphics_DrawLine(a.x, a.y, p.x, p.y);
            break;
        }
        case e_distanceJoint: {
            const b2Vec2 b = k * j->GetAnchorB();
            Graphics_DrawLine(a.x, a.y, b.x, b.y);
            break;
        }
        case e_pulleyJoint: {
            auto* p = static_cast<b2PulleyJoint*>(j);
            // The rope is drawn on this body's side alone; the line between the two ground anchors
            // is the same from either body.
            const bool isA = j->GetBodyA() == body;
            const b2Vec2 own = k * (isA ? j->GetAnchorA() : j->GetAnchorB());
            const b2Vec2 ground = k * (isA ? p->GetGroundAnchorA() : p->GetGroundAnchorB());
            const b2Vec2 ga = k * p->GetGroundAnchorA(), gb = k * p->GetGroundAnchorB();
            Graphics_DrawLine(own.x, own.y, ground.x, ground.y);
            Graphics_DrawLine(ga.x, ga.y, gb.x, gb.y);
            break;
        }
        default:
            break;
        }
    }
}
