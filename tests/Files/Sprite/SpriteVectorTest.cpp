// Vector sprites: the payload read (and refused when damaged), gradient colours, masks, and
// shapes drawn on OpenGL and read back at their edges and inside.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GraphicsFixture.h"

namespace {

using mbtest::VectorEntrySpec;
using mbtest::VectorPayloadSpec;
using mbtest::VectorShapeSpec;

// A square of side `side` pixels with its top-left corner at (x, y) pixels, in twips.
VectorShapeSpec Square(float x, float y, float side, uint32_t colour) {
    const float l = x * 20, t = y * 20, r = (x + side) * 20, b = (y + side) * 20;
    return {colour, {l, t, r, t, r, b, l, b}, {0, 1, 2, 0, 2, 3}};
}

VectorPayloadSpec TwoSquares() {
    VectorPayloadSpec drawing;
    drawing.shapes = {Square(0, 0, 10, 0xFF0000FFu), Square(0, 0, 20, 0xFF00FF00u)};
    drawing.frames = {{VectorEntrySpec{.item = 0}}, {VectorEntrySpec{.item = 1}}};
    drawing.bounds[1] = 20 * 20, drawing.bounds[3] = 20 * 20;
    return drawing;
}

TEST(VectorDataTest, PayloadBuildsFramesBoxAndRunTimeSettings) {
    for (int32_t version : {4, 5, 6, 7}) {
        VectorPayloadSpec drawing = TwoSquares();
        drawing.version = version;
        const std::vector<uint8_t> bytes = mbtest::VectorPayload(drawing);
        CSprite s;
        std::string error;
        ASSERT_TRUE(Sprite_LoadVectorData(&s, bytes.data(), bytes.size(), 3, 4, &error)) << version << ": " << error;
        ASSERT_NE(s.vectorData, nullptr);
        EXPECT_EQ(s.frameCount, 2);
        EXPECT_EQ(s.width, 20);
        EXPECT_EQ(s.bboxRight, 20.0f);
        EXPECT_EQ(s.xorigin, 3);
        EXPECT_EQ(s.collisionKind, COLLISION_BOX);  // added at run time without masks
        EXPECT_EQ(s.radius, 23);                   // (3, 4) to (20, 20): 23.35, truncated
        EXPECT_EQ(s.vectorData->items[1].groups[0].subshapes[0].fillPoints[2].x, 400.0f);
    }
}

// An origin far from the drawing (game code's) gives the greatest radius an integer holds.
TEST(VectorDataTest, AFarOriginHoldsTheRadiusAtItsLimit) {
    const std::vector<uint8_t> bytes = mbtest::VectorPayload(TwoSquares());
    CSprite s;
    ASSERT_TRUE(Sprite_LoadVectorData(&s, bytes.data(), bytes.size(), INT32_MIN, INT32_MIN, nullptr));
    EXPECT_EQ(s.radius, INT32_MAX);
}

TEST(VectorDataTest, MasksAreRunLengthCodedRowByRow) {
    VectorPayloadSpec drawing = TwoSquares();
    drawing.maskWidth = 10, drawing.maskHeight = 2;
    // Row 0: six solid, four empty; row 1: one empty then the rest solid.
    drawing.masks = {{0x85, 0x03, 0x00, 0x88}};
    const std::vector<uint8_t> bytes = mbtest::VectorPayload(drawing);
    CSprite s;
    ASSERT_TRUE(Sprite_LoadVectorData(&s, bytes.data(), bytes.size(), 0, 0, nullptr));
    EXPECT_EQ(s.width, 10);
    EXPECT_EQ(s.collisionKind, COLLISION_PRECISE);
    const uint8_t* m = s.GetMaskBits(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m[0], 0xFC);
    EXPECT_EQ(m[1], 0x00);
    EXPECT_EQ(m[2], 0x7F);
    EXPECT_EQ(m[3], 0xC0);
}

TEST(VectorDataTest, DamagedPayloadsAreRefusedWithTheReason) {
    const std::vector<uint8_t> sound = mbtest::VectorPayload(TwoSquares());
    // Every shorter prefix is refused, and the sprite stays as it was.
    for (size_t n = 0; n < sound.size(); ++n) {
        CSprite s;
        std::string error;
        EXPECT_FALSE(Sprite_LoadVectorData(&s, sound.data(), n, 0, 0, &error)) << n;
        EXPECT_FALSE(error.empty()) << n;
        EXPECT_EQ(s.vectorData, nullptr) << n;
    }
    struct Case {
        const char* what;
        VectorPayloadSpec drawing;
        const char* reason;
    } cases[] = {
        {"triangle beyond the points", {.shapes = {{0xFFu, {0, 0, 1, 0, 1, 1}, {0, 1, 3}}}, .frames = {}},
         "fill triangle index"},
        {"entry naming no item", {.shapes = {}, .frames = {{VectorEntrySpec{.item = 2}}}}, "display entry names no item"},
        {"negative entry item", {.shapes = {}, .frames = {{VectorEntrySpec{.item = -1}}}}, "display entry names no item"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = mbtest::VectorPayload(c.drawing);
        CSprite s;
        std::string error;
        EXPECT_FALSE(Sprite_LoadVectorData(&s, bytes.data(), bytes.size(), 0, 0, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    // The sprite's size and box come from the bounds: one that no integer holds is damage.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
        VectorPayloadSpec drawing = TwoSquares();
        drawing.bounds[1] = bad;
        const std::vector<uint8_t> bytes = mbtest::VectorPayload(drawing);
        CSprite s;
        std::string error;
        EXPECT_FALSE(Sprite_LoadVectorData(&s, bytes.data(), bytes.size(), 0, 0, &error)) << bad;
        EXPECT_NE(error.find("bounds"), std::string::npos) << bad << ": " << error;
    }
    // A huge count in the header asks for no memory: it is refused against the bytes there.
    std::vector<uint8_t> huge = sound;
    huge[8] = 0xFF, huge[9] = 0xFF, huge[10] = 0xFF, huge[11] = 0x7F;  // the item count
    CSprite s;
    std::string error;
    EXPECT_FALSE(Sprite_LoadVectorData(&s, huge.data(), huge.size(), 0, 0, &error));
    EXPECT_NE(error.find("item count"), std::string::npos) << error;
}

TEST(VectorGradientTest, ColoursBetweenStops) {
    VectorFillStyle f;
    EXPECT_EQ(Gradient_ColourAt(f, 10), 0u);  // no stops
    f.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
    // f = 128: (0 x 128) >> 8 + (255 x 128) >> 8 = 127, and alpha 127 + 127 = 254.
    EXPECT_EQ(Gradient_ColourAt(f, 128), 0xFE7F7F7Fu);
    EXPECT_EQ(Gradient_ColourAt(f, -5), 0xFF000000u);
    EXPECT_EQ(Gradient_ColourAt(f, 300), 0xFFFFFFFFu);
    f.stops = {{100, 0xFF0000FFu}, {100, 0xFF00FF00u}};
    EXPECT_EQ(Gradient_ColourAt(f, 100), 0xFF0000FFu);  // equal ratios: the earlier stop
    EXPECT_EQ(Gradient_ColourAt(f, 50), 0xFF0000FFu);
    f.stops = {{30, 0x11223344u}};
    EXPECT_EQ(Gradient_ColourAt(f, 200), 0x11223344u);
}

// ---- On OpenGL ----

class VectorPixelTest : public mbtest::GLGraphicsTest {
protected:
    void Load(const VectorPayloadSpec& drawing, int32_t ox = 0, int32_t oy = 0) {
        const std::vector<uint8_t> bytes = mbtest::VectorPayload(drawing);
        std::string error;
        ASSERT_TRUE(Sprite_LoadVectorData(&sprite, bytes.data(), bytes.size(), ox, oy, &error)) << error;
        sprite.type = SPRITE_VECTOR;
    }
    CSprite sprite;
    // A full channel drawn in white comes out at (255 x 255) >> 8 = 254, alpha too; blended over
    // the black frame that is 253 and alpha 254.
    static constexpr uint32_t kBlack = 0xFF000000u, kRed = 0xFE0000FDu, kGreen = 0xFE00FD00u;
    static constexpr uint32_t kDrawnBlack = 0xFE000000u;
};

TEST_F(VectorPixelTest, SolidShapeCoversItsPixelsAndNoMore) {
    if (!GR_D3D_IsInitialised()) GTEST_SKIP() << "no OpenGL";
    Load(TwoSquares());
    sprite.DrawExt(0, 5, 6, 1, 1, 0, 0xFFFFFF, 1);  // the 10-pixel red square at (5, 6)
    GR_Batch_Flush();
    EXPECT_EQ(FramePixel(5, 6), kRed);
    EXPECT_EQ(FramePixel(14, 15), kRed);
    EXPECT_EQ(FramePixel(10, 10), kRed);
    EXPECT_EQ(FramePixel(15, 10), kBlack);
    EXPECT_EQ(FramePixel(10, 16), kBlack);
    EXPECT_EQ(FramePixel(4, 10), kBlack);
    // Frame 1, scaled by 2 about an origin of (10, 10) and blended with red: only red stays.
    BeginFrame();
    VectorPayloadSpec drawing = TwoSquares();
    CSprite& s = sprite;
    s.FreeVectorData();
    Load(drawing, 10, 10);
    s.DrawExt(1, 30, 24, 0.5f, 0.5f, 0, 0x0000FF, 1);  // a 10-pixel square centred on (30, 24)
    GR_Batch_Flush();
    EXPECT_EQ(FramePixel(30, 24), kDrawnBlack);  // green times red is black
    EXPECT_EQ(FramePixel(24, 24), kBlack);
    BeginFrame();
    s.DrawExt(1, 30, 24, 0.5f, 0.5f, 0, 0xFFFFFF, 1);
    GR_Batch_Flush();
    EXPECT_EQ(FramePixel(25, 19), kGreen);
    EXPECT_EQ(FramePixel(34, 28), kGreen);
    EXPECT_EQ(FramePixel(35, 24), kBlack);
    EXPECT_EQ(FramePixel(24, 24), kBlack);
}

TEST_F(VectorPixelTest, ClipMasksLimitTheEntriesUnderThem) {
    if (!GR_D3D_IsInitialised()) GTEST_SKIP() << "no OpenGL";
    VectorPayloadSpec drawing;
    // A 10-pixel mask at (0, 0) over depths up to 5, a 20-pixel green square at depth 3, and a
    // 20-pixel red square at depth 6 (after the mask ends) moved right by 25 pixels.
    drawing.shapes = {Square(0, 0, 10, 0xFFFFFFFFu), Square(0, 0, 20, 0xFF00FF00u), Square(0, 0, 20, 0xFF0000FFu)};
    VectorEntrySpec moved{.item = 2, .depth = 6};
    moved.m[2] = 25 * 20;
    drawing.frames = {{VectorEntrySpec{.item = 0, .depth = 1, .clipDepth = 5}, VectorEntrySpec{.item = 1, .depth = 3},
                    moved}};
    drawing.bounds[1] = drawing.bounds[3] = 45 * 20;
    Load(drawing);
    sprite.DrawExt(0, 2, 2, 1, 1, 0, 0xFFFFFF, 1);
    GR_Batch_Flush();
    EXPECT_EQ(FramePixel(2 + 5, 2 + 5), kGreen);    // under the mask
    EXPECT_EQ(FramePixel(2 + 15, 2 + 5), kBlack);   // green outside the mask is clipped
    EXPECT_EQ(FramePixel(2 + 5, 2 + 15), kBlack);
    EXPECT_EQ(FramePixel(2 + 30, 2 + 15), kRed);    // after the mask ends, nothing is clipped
    EXPECT_EQ(RenderStateManager::GetRenderState(kRS_StencilEnable), 0);
}

// Fills that sample the game's texture pages: a square 16 pixels wide filled by a bitmap stored
// on a page (whole, and as a half-size copy), and by a gradient whose ramp lies on the page.
class VectorPageFillTest : public VectorPixelTest {
protected:
    // A 32 x 8 page: an 8 x 8 bitmap at x 8 (red left half, blue right half), a ramp at x 16
    // (green left half, white right half) and the bitmap's 4 x 4 copy at x 24.
    void SetUp() override {
        VectorPixelTest::SetUp();
        std::vector<uint32_t> px(32 * 8, 0xFF000000u);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x) {
                uint32_t& p = px[static_cast<size_t>(y * 32 + x)];
                if (x >= 8 && x < 16) p = x < 12 ? 0xFF0000FFu : 0xFFFF0000u;
                if (x >= 16 && x < 24) p = x < 20 ? 0xFF00FF00u : 0xFFFFFFFFu;
                if (x >= 24 && y < 4) p = x < 26 ? 0xFF0000FFu : 0xFFFF0000u;
                if (x < 8) p = 0xFF808080u;
            }
        page = Texture_CreateFromPixels(32, 8, px.data(), 32 * 8 * 4, 6);
        const auto t = static_cast<int16_t>(page);
        entries[0] = {0, 0, 8, 8, 0, 0, 8, 8, 8, 8, t};
        entries[1] = {8, 0, 8, 8, 0, 0, 8, 8, 8, 8, t};
        entries[2] = {16, 0, 8, 8, 0, 0, 8, 8, 8, 8, t};
        entries[3] = {24, 0, 4, 4, 0, 0, 8, 8, 8, 8, t};
        for (TexturePageEntry& e : entries) sprite.frameEntries.push_back(&e);
    }
    void TearDown() override {
        sprite.frameEntries.clear();
        Texture_Free(page);
        VectorPixelTest::TearDown();
    }
    // One frame: a 16-pixel square with the fill, and the bitmap item at index 1.
    void UseSolid() {
        VectorFillStyle red;
        red.kind = VECTOR_FILL_SOLID;
        red.colour = 0xFF0000FFu;
        Use(red, -1);
    }
    void Use(const VectorFillStyle& fill, int32_t bitmapEntry) {
        auto* data = new VectorSpriteData;
        data->version = 8;
        VectorItem square;
        square.kind = VECTOR_ITEM_SHAPE;
        VectorStyleGroup group;
        group.fills = {fill};
        VectorSubshape sub;
        sub.fillStyle = 0;
        sub.fillPoints = {{0, 0}, {320, 0}, {320, 320}, {0, 320}};
        sub.fillTriangles = {0, 1, 2, 0, 2, 3};
        group.subshapes = {sub};
        square.groups = {group};
        VectorItem bitmap;
        bitmap.kind = VECTOR_ITEM_BITMAP;
        bitmap.pageIndex = bitmapEntry;
        data->items = {square, bitmap};
        data->frames.resize(1);
        data->frames[0].entries.push_back(VectorDisplayEntry{.present = 1});
        sprite.FreeVectorData();
        sprite.vectorData = data;
        sprite.type = SPRITE_VECTOR;
        sprite.frameCount = 1;
    }
    // The pixels across the square's middle row at x 3 and 12, drawn in white at (0, 0).
    std::vector<uint32_t> Drawn() {
        BeginFrame();
        sprite.DrawExt(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        GR_Batch_Flush();
        return {FramePixel(3, 8), FramePixel(12, 8), FramePixel(20, 8)};
    }
    int32_t page = -1;
    TexturePageEntry entries[4];
    // Textured fills take the draw colour alone: full channels.
    static constexpr uint32_t kFullRed = 0xFF0000FFu, kFullBlue = 0xFFFF0000u, kFullGreen = 0xFF00FF00u,
                              kFullWhite = 0xFFFFFFFFu;
};

const char* kTexturingVertex = R"(
attribute vec3 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying vec2 v_vTexcoord;
varying vec4 v_vColour;
uniform mat4 kd_Matrices[5];
void main() {
    gl_Position = kd_Matrices[4] * vec4(in_Position, 1.0);
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
}
)";
const char* kTexturingFragment = R"(
precision mediump float;
varying vec2 v_vTexcoord;
varying vec4 v_vColour;
uniform sampler2D kd_BaseTexture;
void main() {
    gl_FragColor = v_vColour * texture2D(kd_BaseTexture, v_vTexcoord);
}
)";

// Under a game shader a solid fill samples the first page entry's top-left texel (grey here), so
// the shader's texture read gives the fill's colour at half strength; without the shader, the
// plain colour.
TEST_F(VectorPageFillTest, SolidsSampleTheFirstPageEntryUnderAGameShader) {
    if (!GR_D3D_IsInitialised()) GTEST_SKIP() << "no OpenGL";
    GRShaderEntry shader;
    shader.name = "sh_texturing";
    shader.glslVertex = kTexturingVertex;
    shader.glslFragment = kTexturingFragment;
    shader.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    ASSERT_TRUE(GR_Shader_CreateForShader(&shader)) << shader.errorText;
    UseSolid();
    EXPECT_EQ(Drawn()[1], kRed);
    GRShader_SetCurrent(&shader);
    const uint32_t shaded = Drawn()[1];
    GRShader_SetCurrent(nullptr);
    EXPECT_NEAR(static_cast<int>(shaded & 0xFF), 0x7F, 2) << std::hex << shaded;
    EXPECT_EQ(shaded & 0xFFFF00u, 0u) << std::hex << shaded;
}

TEST_F(VectorPageFillTest, BitmapAndGradientFillsSampleTheirPageRegions) {
    if (!GR_D3D_IsInitialised()) GTEST_SKIP() << "no OpenGL";
    VectorFillStyle bitmap;
    bitmap.kind = VECTOR_FILL_BITMAP;
    bitmap.bitmapFillKind = 1;  // clipped
    bitmap.bitmapItem = 1;
    // Shape twips to bitmap pixels: the 8-pixel image spans the 16-pixel square.
    bitmap.m[0] = bitmap.m[4] = 8.0f / 320;
    Use(bitmap, 1);
    EXPECT_EQ(Drawn(), (std::vector<uint32_t>{kFullRed, kFullBlue, kBlack}));
    // The page holds the image at half size: the fill's matrix still speaks of the full image.
    Use(bitmap, 3);
    EXPECT_EQ(Drawn(), (std::vector<uint32_t>{kFullRed, kFullBlue, kBlack}));

    VectorFillStyle gradient;
    gradient.kind = VECTOR_FILL_GRADIENT;
    gradient.pageIndex = 2;
    // Shape twips onto the gradient square -16384..16384.
    gradient.m[0] = gradient.m[4] = 32768.0f / 320;
    gradient.m[2] = gradient.m[5] = -16384;
    Use(gradient, -1);
    EXPECT_EQ(Drawn(), (std::vector<uint32_t>{kFullGreen, kFullWhite, kBlack}));

    // A page entry that is not there draws nothing.
    gradient.pageIndex = 9;
    Use(gradient, -1);
    EXPECT_EQ(Drawn(), (std::vector<uint32_t>{kBlack, kBlack, kBlack}));
}

}  // namespace

namespace {

class VectorBatchTest : public mbtest::FakeGraphicsTest {};

// Tiles start one tile before the region's edge, aligned to the position: a 32-pixel sprite at
// x 10 over a 100-pixel region starts at -22 and takes ceil(100 / 32) + 1 = 5 columns.
TEST_F(VectorBatchTest, TiledFramesCoverTheRegion) {
    VectorPayloadSpec drawing;
    drawing.shapes = {{0xFFFFFFFFu, {0, 0, 20, 0, 0, 20}, {0, 1, 2}}};  // a triangle at the frame's corner
    drawing.frames = {{VectorEntrySpec{}}};
    drawing.bounds[1] = drawing.bounds[3] = 32 * 20;
    const std::vector<uint8_t> bytes = mbtest::VectorPayload(drawing);
    CSprite s;
    ASSERT_TRUE(Sprite_LoadVectorData(&s, bytes.data(), bytes.size(), 0, 0, nullptr));
    s.type = SPRITE_VECTOR;
    TakeDraws();
    const float region[4] = {0, 0, 100, 100};
    s.DrawTiled(0, 10, 0, 1, 1, true, false, region, 0xFFFFFF, 1);
    std::vector<float> starts;
    for (const auto& d : TakeDraws()) {
        if (d.draw.stride != 16) continue;
        for (size_t at = 0; at + 48 <= d.vertices.size(); at += 48) {
            float x;
            std::memcpy(&x, d.vertices.data() + at, 4);
            starts.push_back(x);
        }
    }
    EXPECT_EQ(starts, (std::vector<float>{-22, 10, 42, 74, 106}));
}

}  // namespace

namespace {

// Colours of a solid red fill drawn in white: (255 x 255) >> 8 = 254 inside; with the fringe on,
// the outer fringe vertices have alpha 0, and half the draw alpha gives 126 inside.
TEST_F(VectorBatchTest, FringeAndColourTransformOfASolidFill) {
    VectorPayloadSpec drawing;
    drawing.shapes = {{0xFF0000FFu, {0, 0, 200, 0, 0, 200}, {0, 1, 2}, {0, 1}, {0, -1, 0, -1, -1, 0}}};
    drawing.frames = {{VectorEntrySpec{}}};
    drawing.bounds[1] = drawing.bounds[3] = 200;
    const std::vector<uint8_t> bytes = mbtest::VectorPayload(drawing);
    CSprite s;
    ASSERT_TRUE(Sprite_LoadVectorData(&s, bytes.data(), bytes.size(), 0, 0, nullptr));
    s.type = SPRITE_VECTOR;
    auto colours = [&] {
        std::vector<uint32_t> out;
        for (const auto& d : TakeDraws())
            for (size_t at = 12; d.draw.stride == 16 && at + 4 <= d.vertices.size(); at += 16) {
                uint32_t c;
                std::memcpy(&c, d.vertices.data() + at, 4);
                out.push_back(c);
            }
        return out;
    };
    TakeDraws();
    s.DrawExt(0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(colours(), std::vector<uint32_t>(3, 0xFE0000FEu));  // no fringe while anti-aliasing is off

    Vector_SetAntiAlias(true);
    s.DrawExt(0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<uint32_t> c = colours();
    Vector_SetAntiAlias(false);
    ASSERT_EQ(c.size(), 6u + 3u);  // one fringe quad before the triangle
    EXPECT_EQ(c[0], 0xFE0000FEu);  // inner points
    EXPECT_EQ(c[2], 0x000000FEu);  // the offset point: alpha 0
    EXPECT_EQ(c[8], 0xFE0000FEu);

    s.DrawExt(0, 10, 10, 1, 1, 0, 0xFFFFFF, 0.5f);
    EXPECT_EQ(colours()[0], 0x7E0000FEu);  // alpha (255 x 127 >> 8) x 256 >> 8 = 126
}

// Colour-mapped rows are 4-byte aligned; direct pixels are stored blue, green, red, alpha.
TEST_F(VectorBatchTest, BitmapItemsDecodeToTextures) {
    VectorItem mapped;
    const uint8_t rows[] = {0, 1, 0, 9, 1, 0, 1};  // 3 x 2 indices, the fourth byte padding
    const uint8_t palette[] = {10, 20, 30, 40, 50, 60, 70, 80};
    VectorBitmap_Decode(&mapped, {5, 3, 2, {rows, nullptr, palette}, {sizeof rows, 0, sizeof palette}, nullptr, 0});
    ASSERT_GE(mapped.texture, 0);
    EXPECT_EQ(mapped.width, 3);
    const std::vector<uint8_t> px = GR_Texture_ReadPixels(Texture_Get(mapped.texture)->texture, 0, 0, 3, 2);
    ASSERT_EQ(px.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), (std::vector<uint8_t>{30, 20, 10, 40}));
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 12, px.begin() + 16), (std::vector<uint8_t>{70, 60, 50, 80}));
    Texture_Free(mapped.texture);

    VectorItem direct;
    const uint8_t bgra[] = {0x10, 0x20, 0x30, 0x40};
    VectorBitmap_Decode(&direct, {6, 1, 1, {bgra, nullptr, nullptr}, {4, 0, 0}, nullptr, 0});
    ASSERT_GE(direct.texture, 0);
    EXPECT_EQ(GR_Texture_ReadPixels(Texture_Get(direct.texture)->texture, 0, 0, 1, 1),
              (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x40}));
    Texture_Free(direct.texture);

    // Data too short for the size, and unknown kinds, leave the item without a texture.
    VectorItem shortItem, unknown;
    VectorBitmap_Decode(&shortItem, {6, 2, 2, {bgra, nullptr, nullptr}, {4, 0, 0}, nullptr, 0});
    VectorBitmap_Decode(&unknown, {12, 1, 1, {bgra, nullptr, nullptr}, {4, 0, 0}, nullptr, 0});
    EXPECT_EQ(shortItem.texture, -1);
    EXPECT_EQ(unknown.texture, -1);
}

}  // namespace
