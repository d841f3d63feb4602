// Masks and bounding boxes built at run time from frame pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Sprite/Sprite_Class.h"
#include "support/GameDataWriterGraphics.h"

namespace {

// ARGB frames from text rows: '#' opaque, '+' alpha 0x80, '.' transparent.
std::vector<uint32_t> Frame(const std::vector<std::string>& rows) {
    // All three kinds of pixel share one colour, so only alpha can decide what is solid. Rows are
    // joined without padding and must each be as long as the sprite is wide.
    std::vector<uint32_t> px;
    for (const auto& r : rows)
        for (char c : r) px.push_back(c == '#' ? 0xFF102030u : c == '+' ? 0x80102030u : 0x00102030u);
    return px;
}

// A run-time sprite (no texture-page entries) of the frames' size.
struct RuntimeSprite {
    CSprite sprite;
    // Owns the pixels that Pixels() points into, so it must stay unchanged while those pointers
    // are in use.
    std::vector<std::vector<uint32_t>> frames;
    std::vector<const uint32_t*> Pixels() const {
        std::vector<const uint32_t*> p;
        for (const auto& f : frames) p.push_back(f.data());
        return p;
    }
    // The size is not taken from the rows, so w and h must match them, or the mask code would read
    // the wrong pixels.
    RuntimeSprite(int32_t w, int32_t h, const std::vector<std::vector<std::string>>& rows) {
        sprite.width = w;
        sprite.height = h;
        sprite.frameCount = static_cast<int32_t>(rows.size());
        for (const auto& r : rows) frames.push_back(Frame(r));
    }
};

std::vector<float> Box(const CSprite& s) { return {s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}; }

TEST(SpriteMask, PreciseMasksFollowAlphaAboveTheTolerance) {
    RuntimeSprite r(10, 3, {{"..........", "..##+.....", ".........#"}});
    // The tolerance sits in the alpha byte and must be exceeded: 0x80 passes 0x7F but not 0x80.
    // The box edges are inclusive and span both rows with solid pixels, from x 2 to 9 and y 1 to
    // 2.
    r.sprite.SetCollisionMask(true, BBOX_AUTOMATIC, {}, MASK_PRECISE, 0x7F000000u, r.Pixels());
    EXPECT_EQ(Box(r.sprite), (std::vector<float>{2, 1, 9, 2}));
    const uint8_t* m = r.sprite.GetMaskBits(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(m, m + 6), mbtest::MaskFromRows({"..........", "..###.....", ".........#"}));
    // A tolerance of 0x80 leaves the half-transparent pixel out of mask and box.
    r.sprite.SetCollisionMask(true, BBOX_AUTOMATIC, {}, MASK_PRECISE, 0x80000000u, r.Pixels());
    // The masks were rebuilt, so the pointer is fetched again and the old one not reused.
    m = r.sprite.GetMaskBits(0);
    EXPECT_EQ(std::vector<uint8_t>(m, m + 6), mbtest::MaskFromRows({"..........", "..##......", ".........#"}));
}

TEST(SpriteMask, BoxModesAndShapes) {
    const std::vector<std::string> opaque(4, "####");
    struct Case {
        const char* what;
        int32_t mode;
        SpriteBox manual;
        MaskShape shape;
        uint32_t tolerance;
        std::vector<float> box;
        std::vector<std::string> mask;  // empty: no generated mask
    };
    // Alpha 255 does not exceed tolerance 255, which leaves a mask with no bits set, whereas a
    // rectangle needs no mask beyond its box. The box 0 to 3 has its centre between pixels, at
    // 1.5, and the diamond's tips fall away; the box 1 to 3 by 0 to 2 is centred on pixel (2, 1),
    // and the tips reach its edges.
    const Case cases[] = {
        {"tolerance 255 lets no pixel through", BBOX_AUTOMATIC, {}, MASK_PRECISE, 0xFF000000u, {0, 0, 0, 0},
         {"....", "....", "....", "...."}},
        {"manual box is clamped to the image", BBOX_MANUAL, {-5, -5, 1000, 1000}, MASK_RECTANGLE, 0, {0, 0, 3, 3}, {}},
        {"ellipse on a full 4 x 4 box", BBOX_FULL, {}, MASK_ELLIPSE, 0, {0, 0, 3, 3}, {".##.", "####", "####", ".##."}},
        {"diamond on a full 4 x 4 box", BBOX_FULL, {}, MASK_DIAMOND, 0, {0, 0, 3, 3}, {"....", ".##.", ".##.", "...."}},
        {"diamond in a manual box", BBOX_MANUAL, {1, 0, 3, 2}, MASK_DIAMOND, 0, {1, 0, 3, 2}, {"..#.", ".###", "..#.", "...."}},
    };
    for (const Case& c : cases) {
        // A new sprite for each case, so no mask or box carries over from the one before.
        RuntimeSprite r(4, 4, {opaque});
        r.sprite.SetCollisionMask(true, c.mode, c.manual, c.shape, c.tolerance, r.Pixels());
        EXPECT_EQ(Box(r.sprite), c.box) << c.what;
        const uint8_t* m = r.sprite.GetMaskBits(0);
        if (c.mask.empty()) {
            EXPECT_EQ(m, nullptr) << c.what;
            EXPECT_FALSE(r.sprite.masksGenerated) << c.what;
        } else {
            ASSERT_NE(m, nullptr) << c.what;
            // Four pixels fit in one byte per row, so the mask is 4 bytes long.
            EXPECT_EQ(std::vector<uint8_t>(m, m + 4), mbtest::MaskFromRows(c.mask)) << c.what;
        }
    }
}

TEST(SpriteMask, SharedMasksCarryFrameZeroIntoEveryFrame) {
    RuntimeSprite r(4, 1, {{"#..."}, {"..#."}});
    // Without separate masks, frame 1 gets frame 0's bits joined to its own: 0x80 | 0x20 = 0xA0.
    // It does not work backwards, so frame 0 stays 0x80.
    r.sprite.SetCollisionMask(false, BBOX_FULL, {}, MASK_PRECISE, 0, r.Pixels());
    EXPECT_EQ(r.sprite.GetMaskBits(0)[0], 0x80);
    EXPECT_EQ(r.sprite.GetMaskBits(1)[0], 0xA0);
    // Going back to separate masks must start from empty bits, or frame 1 would keep 0x80 as well.
    r.sprite.SetCollisionMask(true, BBOX_FULL, {}, MASK_PRECISE, 0, r.Pixels());
    EXPECT_EQ(r.sprite.GetMaskBits(1)[0], 0x20);
}

TEST(SpriteMask, GameFileSpritesAndOtherKindsKeepTheirMasks) {
    RuntimeSprite r(4, 1, {{"####"}});
    uint8_t fileMask = 0x10;
    TexturePageEntry* fileEntry = reinterpret_cast<TexturePageEntry*>(&fileMask);  // never read
    r.sprite.frameEntries = {fileEntry};
    r.sprite.fileMasks = &fileMask;
    r.sprite.fileMaskCount = 1;
    r.sprite.SetCollisionMask(true, BBOX_FULL, {}, MASK_PRECISE, 0, r.Pixels());
    EXPECT_EQ(r.sprite.GetMaskBits(0), &fileMask);
    // The call changes nothing at all: a full box on this 4-pixel sprite would have set the right
    // edge to 3.
    EXPECT_EQ(r.sprite.bboxRight, 0.0f);
    // With the entry gone, the sprite's kind is the only thing left to stop the next call.
    r.sprite.frameEntries.clear();

    r.sprite.type = SPRITE_VECTOR;
    r.sprite.SetCollisionMask(true, BBOX_FULL, {}, MASK_PRECISE, 0, r.Pixels());
    EXPECT_EQ(r.sprite.GetMaskBits(0), &fileMask);
}

TEST(SpriteMask, DefaultMasksOnlyForTransparentPreciseSprites) {
    for (bool transparent : {true, false})
        for (int32_t kind : {COLLISION_PRECISE, COLLISION_BOX}) {
            RuntimeSprite r(2, 1, {{"#."}});
            r.sprite.transparent = transparent;
            r.sprite.collisionKind = kind;
            r.sprite.GenerateMasks(r.Pixels());
            // Both conditions must hold, so just one of the four combinations builds a mask; its
            // single solid pixel is the top bit, 0x80.
            const bool wanted = transparent && kind == COLLISION_PRECISE;
            EXPECT_EQ(r.sprite.GetMaskBits(0) != nullptr, wanted);
            if (wanted) {
                EXPECT_EQ(r.sprite.GetMaskBits(0)[0], 0x80);
            }
        }
}

TEST(SpriteMask, BBoxModeChanges) {
    RuntimeSprite r(6, 4, {{"......", "..#...", "......", "......"}});
    // Set directly, because SetBBoxMode would recompute the box on a change of mode.
    r.sprite.bboxMode = BBOX_MANUAL;
    r.sprite.SetBBox(1, 1, 2, 2);
    r.sprite.SetBBoxMode(BBOX_MANUAL);  // unchanged mode: nothing recomputed
    EXPECT_EQ(Box(r.sprite), (std::vector<float>{1, 1, 2, 2}));
    // 3 is not accepted as a mode, and the current one stays in force.
    r.sprite.SetBBoxMode(3);
    EXPECT_EQ(r.sprite.bboxMode, BBOX_MANUAL);
    r.sprite.SetBBoxMode(BBOX_FULL);
    EXPECT_EQ(Box(r.sprite), (std::vector<float>{0, 0, 5, 3}));
    r.sprite.SetBBox(2, 2, 3, 3);  // ignored outside manual mode
    EXPECT_EQ(Box(r.sprite), (std::vector<float>{0, 0, 5, 3}));
    // Written to the field because SetBBoxMode takes no pixels, and the automatic box needs them.
    // The one solid pixel at (2, 1) then gives equal left and right, and equal top and bottom.
    r.sprite.bboxMode = BBOX_AUTOMATIC;
    r.sprite.ComputeBBox(r.Pixels());
    EXPECT_EQ(Box(r.sprite), (std::vector<float>{2, 1, 2, 1}));
    // With no frames there is nothing to measure, so the box falls back to zeros instead of
    // keeping the last one.
    r.sprite.frameCount = 0;
    r.sprite.ComputeBBox();
    EXPECT_EQ(Box(r.sprite), (std::vector<float>{0, 0, 0, 0}));
}

}  // namespace
