// Precise collision tests: the worked placements, then random placements against an independent
// brute-force reading of the same rules in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Files/Sprite/Sprite_TileCollision.h"
#include "SpriteFixture.h"

namespace {

using spritetest::MaskedSprite;
using spritetest::SolidSprite;

SpritePlacement At(float x, float y, SpriteBox box, float xs = 1, float ys = 1, float angle = 0) {
    return SpritePlacement{box, x, y, xs, ys, angle};
}

TEST(SpriteCollision, TouchingSquaresMeetOnlyWhenTheyOverlapAPixel) {
    const auto a = SolidSprite(16), b = SolidSprite(16);
    EXPECT_FALSE(a->CollideSprite(0, At(0, 0, {0, 0, 16, 16}), b.get(), 0, At(16, 0, {16, 0, 32, 16})));
    EXPECT_TRUE(a->CollideSprite(0, At(0, 0, {0, 0, 16, 16}), b.get(), 0, At(15, 0, {15, 0, 31, 16})));
    EXPECT_TRUE(a->CollideSpriteInt(0, At(0, 0, {0, 0, 15, 15}), b.get(), 0, At(15, 0, {15, 0, 30, 15})));
    EXPECT_FALSE(a->CollideSpriteInt(0, At(0, 0, {0, 0, 15, 15}), b.get(), 0, At(16, 0, {16, 0, 31, 15})));
    // No other sprite or a zero scale never collides.
    EXPECT_FALSE(a->CollideSprite(0, At(0, 0, {0, 0, 16, 16}), nullptr, 0, At(15, 0, {15, 0, 31, 16})));
    EXPECT_FALSE(a->CollideSprite(0, At(0, 0, {0, 0, 16, 16}, 0), b.get(), 0, At(15, 0, {15, 0, 31, 16})));
}

TEST(SpriteCollision, MasksDecideInsideTheBoxes) {
    // Two frames: a hollow square, and its centre pixel alone.
    const auto s = MaskedSprite({{"###", "#.#", "###"}, {"...", ".#.", "..."}});
    const auto dot = SolidSprite(1);
    const SpriteBox box{10, 10, 13, 13};
    struct Case {
        int32_t frame;
        float px, py;
        bool hit;
    };
    for (const Case c : {Case{0, 11, 11, false}, Case{0, 10, 12, true}, Case{1, 11, 11, true}, Case{1, 12, 11, false},
                         Case{-1, 11, 11, true}}) {
        EXPECT_EQ(s->CollideSprite(c.frame, At(10, 10, box), dot.get(), 0, At(c.px, c.py, {c.px, c.py, c.px + 1, c.py + 1})),
                  c.hit)
            << c.frame << " " << c.px << "," << c.py;
        EXPECT_EQ(s->CollidePoint(c.frame, 10, 10, 1, 1, 0, c.px + 0.5f, c.py + 0.5f), c.hit);
        EXPECT_EQ(s->CollideRect(c.frame, At(10, 10, box), {c.px + 0.2f, c.py + 0.2f, c.px + 0.8f, c.py + 0.8f}),
                  c.hit);
    }
}

TEST(SpriteCollision, MirroredScalesAndRotations) {
    const auto s = MaskedSprite({{"#..."}});  // 4 x 1, solid at local x 0
    // Mirrored at x = 10: local x = (px - 10) * -1, so room pixel 9 is the solid one.
    const SpritePlacement mirrored = At(10, 0, {6, 0, 10, 1}, -1, 1);
    EXPECT_TRUE(s->CollideRect(0, mirrored, {9, 0, 9.9f, 0.9f}));
    EXPECT_FALSE(s->CollideRect(0, mirrored, {6, 0, 6.9f, 0.9f}));
    EXPECT_TRUE(s->CollideRectInt(0, At(10, 0, {6, 0, 10, 1}, -1, 1), {9, 0, 9, 0}));
    // Turned by 90 degrees (counter-clockwise on screen) the solid pixel lies above the position.
    const SpritePlacement up = At(10, 10, {9, 6, 11, 11}, 1, 1, 90);
    EXPECT_TRUE(s->CollideRect(0, up, {10, 9.1f, 10.9f, 9.9f}));
    EXPECT_FALSE(s->CollideRect(0, up, {10, 6.1f, 10.9f, 6.9f}));
}

TEST(SpriteCollision, PointLineAndEllipseForms) {
    const auto s = MaskedSprite({{"#...", "....", "...#"}}, 1, 1);  // origin (1, 1)
    // A point on the position probes the origin pixel, which is empty here.
    EXPECT_FALSE(s->CollidePoint(0, 20, 20, 1, 1, 0, 20, 20));
    EXPECT_TRUE(s->CollidePoint(0, 20, 20, 1, 1, 0, 19, 19));
    EXPECT_TRUE(s->CollidePointInt(0, 20, 20, 1, 1, 0, 19, 19));
    // Lines through the two solid corners, and one between them.
    const SpritePlacement p = At(20, 20, {19, 19, 23, 22});
    EXPECT_TRUE(s->CollideLine(0, p, 19, 19.5f, 23, 19.5f));
    EXPECT_FALSE(s->CollideLine(0, p, 19, 20.5f, 23, 20.5f));
    EXPECT_TRUE(s->CollideLine(0, p, 22.5f, 19, 22.5f, 22));
    // A horizontal integer line is a one-pixel-high rectangle.
    EXPECT_TRUE(s->CollideLineInt(0, p, 19, 21, 23, 21));
    EXPECT_FALSE(s->CollideLineInt(0, p, 19, 20, 23, 20));
    EXPECT_TRUE(s->CollideLineInt(0, p, 18, 18, 23, 23));
    EXPECT_TRUE(s->CollideEllipse(0, p, {21, 20, 23, 22}));
    EXPECT_FALSE(s->CollideEllipse(0, p, {20, 20, 21, 21}));
    // Without a mask the box test of the caller decides; without frames nothing collides.
    CSprite bare;
    bare.frameCount = 1;
    EXPECT_TRUE(bare.CollideRect(0, p, {0, 0, 1, 1}));
    bare.frameCount = 0;
    EXPECT_FALSE(bare.CollidePoint(0, 0, 0, 1, 1, 0, 0, 0));
}

// ---- Random placements against a brute-force reading in doubles ----

struct Placed {
    const CSprite* s;
    SpritePlacement p;
};

bool OracleProbe(const CSprite* s, double lx, double ly) {
    const SpriteBox lb{std::max(s->bboxLeft, 0.0f), std::max(s->bboxTop, 0.0f),
                       std::min(s->bboxRight + 1, static_cast<float>(s->width)),
                       std::min(s->bboxBottom + 1, static_cast<float>(s->height))};
    if (lx < lb.left || lx >= lb.right || ly < lb.top || ly >= lb.bottom) return false;
    return Mask_TestBit(s->GetMaskBits(0), static_cast<int>(lx), static_cast<int>(ly), s->width);
}

bool OracleLocal(const Placed& a, double px, double py) {
    const double ang = -static_cast<double>(a.p.angle) * M_PI / 180.0;
    const double dx = px - a.p.x, dy = py - a.p.y;
    const double rx = dx * std::cos(ang) + dy * std::sin(ang), ry = dy * std::cos(ang) - dx * std::sin(ang);
    return OracleProbe(a.s, rx / a.p.xscale + a.s->xorigin, ry / a.p.yscale + a.s->yorigin);
}

bool Oracle(const Placed& a, const Placed& b) {
    const double l = std::floor(std::max(a.p.box.left, b.p.box.left)), r = std::ceil(std::min(a.p.box.right, b.p.box.right));
    const double t = std::floor(std::max(a.p.box.top, b.p.box.top)), d = std::ceil(std::min(a.p.box.bottom, b.p.box.bottom));
    for (double px = l + 0.5; px < r; px += 1)
        for (double py = t + 0.5; py < d; py += 1)
            if (OracleLocal(a, px, py) && OracleLocal(b, px, py)) return true;
    return false;
}

// Samples that land within a hair of a pixel edge may round either way between single and double
// precision; those placements are skipped rather than argued over.
bool NearEdge(const Placed& a, double px, double py) {
    const double ang = -static_cast<double>(a.p.angle) * M_PI / 180.0;
    const double dx = px - a.p.x, dy = py - a.p.y;
    const double lx = (dx * std::cos(ang) + dy * std::sin(ang)) / a.p.xscale + a.s->xorigin;
    const double ly = (dy * std::cos(ang) - dx * std::sin(ang)) / a.p.yscale + a.s->yorigin;
    auto near = [](double v) { return std::fabs(v - std::round(v)) < 1e-3; };
    return near(lx) || near(ly);
}

bool AnyNearEdge(const Placed& a, const Placed& b) {
    for (double px = std::floor(std::max(a.p.box.left, b.p.box.left)) + 0.5; px < std::ceil(std::min(a.p.box.right, b.p.box.right)); px += 1)
        for (double py = std::floor(std::max(a.p.box.top, b.p.box.top)) + 0.5; py < std::ceil(std::min(a.p.box.bottom, b.p.box.bottom)); py += 1)
            if (NearEdge(a, px, py) || NearEdge(b, px, py)) return true;
    return false;
}

TEST(SpriteCollision, FloatFormAgreesWithABruteForceReading) {
    const auto ring = MaskedSprite({{"..####..", ".#....#.", "#......#", "#..##..#", "#..##..#", "#......#", ".#....#.", "..####.."}}, 4, 4);
    const auto bar = MaskedSprite({{"##########", "##########"}}, 5, 1);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-6, 6), angle(-180, 180), scale(0.5f, 2.5f);
    int hits = 0, compared = 0;
    for (int n = 0; n < 1000; ++n) {
        const bool rotate = n % 2 == 1;
        Placed a{ring.get(), At(pos(rng), pos(rng), {-20, -20, 20, 20}, scale(rng), scale(rng), rotate ? angle(rng) : 0)};
        Placed b{bar.get(), At(pos(rng), pos(rng), {-20, -20, 20, 20}, n % 3 ? scale(rng) : -1.0f, scale(rng),
                              rotate ? angle(rng) : 0)};
        if (AnyNearEdge(a, b)) continue;
        ++compared;
        const bool expected = Oracle(a, b);
        hits += expected;
        ASSERT_EQ(ring->CollideSprite(0, a.p, bar.get(), 0, b.p), expected) << "placement " << n;
    }
    // The table is only worth something when it holds both answers.
    EXPECT_GT(compared, 300);
    EXPECT_GT(hits, 20);
    EXPECT_LT(hits, compared - 20);
}

// ---- Tiles ----

TileQuad Square(float l, float t, float size) { return TileQuad{{l, l + size, l + size, l}, {t, t, t + size, t + size}}; }

TEST(TileCollision, SourceMappingAndEdges) {
    const TileQuad room = Square(32, 32, 16), source = Square(48, 0, 16);
    float sx, sy;
    ASSERT_TRUE(Tile_MapToSource(room, source, 40.5f, 40.5f, &sx, &sy));
    EXPECT_FLOAT_EQ(sx, 56.5f);
    EXPECT_FLOAT_EQ(sy, 8.5f);
    // A mirrored tile maps the room's left edge to the source's right edge.
    const TileQuad mirrored{{64, 48, 48, 64}, {0, 0, 16, 16}};
    ASSERT_TRUE(Tile_MapToSource(room, mirrored, 32, 40, &sx, &sy));
    EXPECT_FLOAT_EQ(sx, 64);
    // A rectangle that only touches the right edge samples nothing.
    EXPECT_FALSE(Tile_CollideRect({}, room, source, {48, 32, 60, 48}));
    EXPECT_TRUE(Tile_CollideRect({}, room, source, {47, 32, 60, 48}));
    // A zero-size room quad never collides instead of dividing by zero.
    EXPECT_FALSE(Tile_CollideRect({}, Square(0, 0, 0), source, {-5, -5, 5, 5}));
}

TEST(TileCollision, MaskedTilesAgainstShapes) {
    // A 32 x 16 tileset of two 16 x 16 tiles: tile 0 solid only in its left half, tile 1 empty.
    std::vector<std::string> rows(16, std::string(8, '#') + std::string(24, '.'));
    const std::vector<uint8_t> bits = mbtest::MaskFromRows(rows);
    const TilesetMask mask{bits.data(), 32, 16};
    const TileQuad room = Square(100, 100, 16), tile0 = Square(0, 0, 16), tile1 = Square(16, 0, 16);
    EXPECT_TRUE(Tile_CollideRect(mask, room, tile0, {100, 100, 104, 104}));
    EXPECT_FALSE(Tile_CollideRect(mask, room, tile0, {110, 100, 116, 116}));
    EXPECT_FALSE(Tile_CollideRect(mask, room, tile1, {100, 100, 116, 116}));
    EXPECT_TRUE(Tile_CollideEllipse(mask, room, tile0, {98, 104, 104, 110}));
    EXPECT_FALSE(Tile_CollideEllipse(mask, room, tile0, {110, 104, 116, 110}));
    EXPECT_TRUE(Tile_CollideEllipseBox(room, {110, 104, 116, 110}));
    EXPECT_TRUE(Tile_CollideLine(mask, room, tile0, 90, 108, 120, 108));
    EXPECT_FALSE(Tile_CollideLine(mask, room, tile0, 110, 90, 112, 130));
    EXPECT_TRUE(Tile_CollideLineBox(room, 110, 90, 112, 130));
    EXPECT_FALSE(Tile_CollideLineBox(room, 90, 90, 95, 130));
    EXPECT_TRUE(Tile_CollideLineBox(room, 100, 100, 100, 100));
    EXPECT_FALSE(Tile_CollideLineBox(room, 116, 100, 116, 100));
    // A source quad outside the tileset's mask reads nothing past its end.
    EXPECT_FALSE(Tile_CollideRect(mask, room, Square(64, 64, 16), {100, 100, 116, 116}));

    const auto block = SolidSprite(4);
    EXPECT_TRUE(Tile_CollideSpriteMask(block.get(), 0, At(102, 102, {102, 102, 106, 106}), room, tile0, mask));
    EXPECT_FALSE(Tile_CollideSpriteMask(block.get(), 0, At(110, 102, {110, 102, 114, 106}), room, tile0, mask));
    EXPECT_TRUE(Tile_CollideSpriteMask(block.get(), 0, At(110, 102, {110, 102, 114, 106}), room, tile0, {}));
}

}  // namespace
