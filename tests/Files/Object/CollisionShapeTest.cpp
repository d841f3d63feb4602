// Motion coupling, bounding boxes and the shape tests of one instance.
#include <gtest/gtest.h>

#include <cmath>

#include "CollisionWorldFixture.h"
#include "Files/Object/Instance_Motion.h"

namespace {

// Checks one instance at a time, or one pair, against numbers worked out by hand. Motion is set
// through the setters and read back in its other form. Boxes are computed from position, scale,
// angle and the compatibility option, and the point, rectangle, ellipse, line and instance tests
// are then run against those boxes. Scale and angle are written straight to the fields, so the
// tests call Compute_BoundingBox after such writes.
class CollisionShapeTest : public CollisionWorldTest {};

TEST_F(CollisionShapeTest, MotionFormsStayCoupled) {
    Object(0, -1);
    CInstance* i = Make(100001, 0);
    i->SetHSpeed(0.0f);
    i->SetVSpeed(3.0f);
    // The y axis points down, so a positive vspeed alone is direction 270.
    EXPECT_EQ(i->direction, 270.0f);
    EXPECT_EQ(i->speed, 3.0f);
    i->SetDirection(-90.0f);
    // Directions wrap into one turn: -90 + 360 = 270.
    EXPECT_EQ(i->direction, 270.0f);
    i->SetDirection(0.0f);
    i->SetSpeed(0.99995f);
    EXPECT_EQ(i->hspeed, 1.0f) << "values within 1e-4 of an integer snap to it";
    // Adds (0, -1) to (1, 0), which gives (1, -1): direction 45 and a speed of about 1.41.
    i->AddMotion(90.0f, 1.0f);
    EXPECT_EQ(i->direction, 45.0f);
    // Friction that would flip the sign stops the instance.
    i->friction = 5.0f;
    // Friction 5 is more than the speed of 1.41, so the result is 0 and not -3.59.
    i->ApplyFrictionGravity();
    EXPECT_EQ(i->speed, 0.0f);
    // An alarm index out of range reads as -1, and a write to one is dropped without touching
    // alarm 0.
    EXPECT_EQ(i->GetAlarm(12), -1);
    i->SetAlarm(-1, 5);
    EXPECT_EQ(i->GetAlarm(0), -1);
}

TEST_F(CollisionShapeTest, BoxesFollowScaleAngleAndTheBoundsMode) {
    Object(0, kBoxSprite);
    struct Case {
        // In integer mode the right and bottom edges name the last pixel, one less than in float
        // mode: at scale 2 the right edge is 10 + 32 - 1 = 41.
        bool integer;
        float xscale, angle;
        float l, t, r, b;
    } cases[] = {
        {false, 1, 0, 10, 10, 26, 26},
        {true, 1, 0, 10, 10, 25, 25},
        {false, -1, 0, -6, 10, 10, 26},  // a mirrored sprite still gives min <= max
        {false, 1, 90, 10, -6, 26, 10},  // turned a quarter anticlockwise: up from the origin
        {true, 2, 0, 10, 10, 41, 25},
    };
    for (const Case& c : cases) {
        // The option is set before the box is computed, because it decides which kind of edges the
        // box gets.
        m_game.options.collisionCompatibility = c.integer;
        CInstance* i = Make(100001 + static_cast<int32_t>(&c - cases), 0, 10, 10);
        i->imageXScale = c.xscale;
        i->imageAngle = c.angle;
        Compute_BoundingBox(i, false);
        EXPECT_NEAR(i->bboxLeft, c.l, 1e-4) << (&c - cases);
        EXPECT_NEAR(i->bboxTop, c.t, 1e-4) << (&c - cases);
        EXPECT_NEAR(i->bboxRight, c.r, 1e-4) << (&c - cases);
        EXPECT_NEAR(i->bboxBottom, c.b, 1e-4) << (&c - cases);
    }
}

// The box shrinks to the point (5, 7). Even a rectangle from 0 to 10 around that point misses, so
// the missing sprite decides and not the geometry.
TEST_F(CollisionShapeTest, AnInstanceWithoutASpriteIsAPointThatMeetsNothing) {
    Object(0, -1);
    CInstance* i = Make(100001, 0, 5, 7);
    Compute_BoundingBox(i, false);
    EXPECT_EQ(i->bboxLeft, 5);
    EXPECT_EQ(i->bboxRight, 5);
    EXPECT_FALSE(i->CollisionPoint(5, 7, false));
    EXPECT_FALSE(i->CollisionRectangle(0, 0, 10, 10, false));
}

TEST_F(CollisionShapeTest, ShapeTestsAgainstABoxInBothModes) {
    Object(0, kBoxSprite);  // box 10..26 (float) or 10..25 (integer)
    struct Case {
        const char* what;
        bool integer;
        int shape;  // 0 point, 1 rectangle, 2 ellipse, 3 line
        // A point uses only x1 and y1. A rectangle starting at 25.6 overlaps the float box by 0.4
        // and misses, while one starting at 24.9 overlaps by 1.1 and hits. The ellipse from 0 to
        // 11 has centre and radius 5.5, so the corner (10, 10) lies outside it although the two
        // boxes overlap.
        float x1, y1, x2, y2;
        bool hit;
    } cases[] = {
        {"point past the integer right edge", true, 0, 26, 12, 0, 0, false},
        {"point inside the last integer pixel", true, 0, 25.5f, 12, 0, 0, true},
        {"point on the float right edge", false, 0, 26, 12, 0, 0, false},
        {"rectangle overlapping less than half a pixel", false, 1, 25.6f, 12, 40, 14, false},
        {"rectangle overlapping a whole pixel", false, 1, 24.9f, 12, 40, 14, true},
        {"rectangle corners reversed", false, 1, 40, 14, 20, 12, true},
        {"ellipse of zero width acts as a rectangle", true, 2, 20, 0, 20, 40, true},
        {"zero-width rectangle misses a float box", false, 1, 20, 0, 20, 40, false},
        {"ellipse whose box corner is outside it", false, 2, 0, 0, 11, 11, false},
        {"ellipse reaching the box corner", false, 2, 0, 0, 24, 24, true},
        {"line crossing", false, 3, 0, 0, 40, 40, true},
        {"line passing above", false, 3, 0, 0, 40, 5, false},
        {"vertical line just inside the float right edge", false, 3, 25.999995f, 0, 25.999995f, 40, true},
        {"vertical line on the integer right pixel", true, 3, 25, 0, 25, 40, true},
    };
    for (const Case& c : cases) {
        m_game.options.collisionCompatibility = c.integer;
        CInstance* i = Make(100001 + static_cast<int32_t>(&c - cases), 0, 10, 10);
        bool got = false;
        switch (c.shape) {
        case 0: got = i->CollisionPoint(c.x1, c.y1, false); break;
        case 1: got = i->CollisionRectangle(c.x1, c.y1, c.x2, c.y2, false); break;
        case 2: got = i->CollisionEllipse(c.x1, c.y1, c.x2, c.y2, false); break;
        default: got = i->CollisionLine(c.x1, c.y1, c.x2, c.y2, false); break;
        }
        EXPECT_EQ(got, c.hit) << c.what;
    }
}

TEST_F(CollisionShapeTest, PreciseMasksAndRotatedBoxesNarrowTheBox) {
    Object(0, kPreciseSprite);
    Object(1, kRotatedSprite);
    Object(2, kBoxSprite);
    CInstance* p = Make(100001, 0, 0, 0);  // mask covers 0..3 of the 8x8 box
    EXPECT_TRUE(p->CollisionPoint(2, 2, true));
    EXPECT_FALSE(p->CollisionPoint(6, 6, true));
    EXPECT_TRUE(p->CollisionPoint(6, 6, false)) << "without the precise request the box decides";
    EXPECT_FALSE(p->CollisionRectangle(5, 5, 7, 7, true));
    // The line runs down x = 5, inside the box but right of the mask.
    EXPECT_FALSE(p->CollisionLine(5, 0, 5, 7, true));

    // A 16x16 box centred at (100, 100) turned 45 degrees: its corners point along the axes.
    CInstance* r = Make(100002, 1, 100, 100);
    r->imageAngle = 45.0f;
    // Half the diagonal is about 11.3, so the box spans roughly 88.7 to 111.3. A point is inside
    // the quad when its x and y distances from the centre add up to less than 11.3.
    Compute_BoundingBox(r, false);
    EXPECT_TRUE(r->CollisionPoint(100, 100, false));
    EXPECT_FALSE(r->CollisionPoint(r->bboxLeft + 1, r->bboxTop + 1, false)) << "box corner, outside the quad";
    EXPECT_FALSE(r->CollisionRectangle(88, 88, 91, 91, false));
    EXPECT_TRUE(r->CollisionRectangle(95, 95, 99, 99, false));
    EXPECT_FALSE(r->CollisionEllipse(86, 86, 91, 91, false));
    // Another box instance placed in the corner of the rotated one's box: the quads do not meet.
    CInstance* b = Make(100003, 2, 87, 87);
    // A quarter of 16 is 4, so this box spans 87 to 91. It overlaps the other's bounding box by
    // about 2.3 units, yet its nearest corner is 9 + 9 = 18 from the centre, which only the quad
    // test notices.
    b->imageXScale = b->imageYScale = 0.25f;
    Compute_BoundingBox(b, false);
    EXPECT_FALSE(Collision_Instance(r, b, true));
    b->SetPosition(95, 95);
    EXPECT_TRUE(Collision_Instance(r, b, true));
}

TEST_F(CollisionShapeTest, InstancePairsTouchingOrGone) {
    Object(0, kBoxSprite);
    CInstance* a = Make(100001, 0, 0, 0);
    CInstance* b = Make(100002, 0, 16, 0);
    EXPECT_FALSE(Collision_Instance(a, b, true)) << "boxes that only touch";
    b->SetPosition(15.6f, 0);
    EXPECT_FALSE(Collision_Instance(a, b, true)) << "less than half a pixel of overlap";
    // An overlap of a whole pixel, 15 to 16, is enough, and the order of the two arguments does
    // not matter.
    b->SetPosition(15, 0);
    EXPECT_TRUE(Collision_Instance(a, b, true));
    EXPECT_TRUE(Collision_Instance(b, a, true));
    EXPECT_FALSE(Collision_Instance(a, a, true));
    // The boxes still overlap here, so the flag alone makes the pair miss.
    b->instanceFlags |= INSTANCE_FLAG_REMOVED;
    EXPECT_FALSE(Collision_Instance(a, b, true));
}

}  // namespace
