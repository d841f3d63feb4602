// The world's Box2D debug drawing through the runner's primitives (shared by the world's files).
#pragma once

#include <box2d/box2d.h>

#include "Files/Physics/PhysicsWorld_Class.h"

class CPhysicsWorld::DebugDraw final : public b2Draw {
public:
    explicit DebugDraw(CPhysicsWorld* world) : m_world(world) {}
    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;

private:
    CPhysicsWorld* m_world;
};

// The game's debug bits as Box2D's draw flags.
uint32_t Physics_DrawFlags(uint32_t gameFlags);
// A Box2D colour as a drawing colour word (red in the low byte), channels clamped to 255.
uint32_t Physics_ColourWord(const b2Color& colour);
