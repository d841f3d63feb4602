// The shapes and game-built primitives as vertices in the batch, and the draw state they read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Base/Colour.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "support/GraphicsFixture.h"

namespace {

// Calls the drawing functions and reads back the raw vertices the fake GPU received, so the checks
// are on corner positions, vertex counts and packed colours and not on pixels. The fixture turns
// both vertex layouts into this one simple form. Taking the draws also empties the record, so a
// test can draw and check several shapes in a row. Draw state such as colour, alpha and circle
// precision is shared by the whole program, and TearDown resets it. The colour conversions at the
// end need no device.
struct Vertex {
    float x, y;
    uint32_t colour;
};

class ShapesTest : public mbtest::FakeGraphicsTest {
protected:
    void TearDown() override {
        Graphics_ResetDrawState();
        FakeGraphicsTest::TearDown();
    }
    // Vertices of every draw since the last call, with the draws' topologies.
    std::vector<Vertex> Drawn(std::vector<int32_t>* topologies = nullptr) {
        std::vector<Vertex> out;
        for (const FakeGpu::DrawCall& d : TakeDraws()) {
            if (topologies) topologies->push_back(d.draw.topology);
            // Steps by whole strides and stops when less than one is left, so a partial vertex at
            // the end is never read.
            for (size_t at = 0; at + static_cast<size_t>(d.draw.stride) <= d.vertices.size(); at += static_cast<size_t>(d.draw.stride)) {
                Vertex v{};
                const uint8_t* p = d.vertices.data() + at;
                // 16-byte vertices start with x, y; 24-byte ones with u, v, colour, then x, y.
                const size_t xy = d.draw.stride == 24 ? 12 : 0, c = d.draw.stride == 24 ? 8 : 12;
                // Copied bytewise, because the data is a plain byte buffer and reading it through
                // a float pointer would break the aliasing rules.
                std::memcpy(&v.x, p + xy, 4);
                std::memcpy(&v.y, p + xy + 4, 4);
                std::memcpy(&v.colour, p + c, 4);
                out.push_back(v);
            }
        }
        return out;
    }
};

TEST_F(ShapesTest, ARectangleCoversItsSecondCornerPlusOneNudgedOffIntegers) {
    struct Case {
        float x1, y1, x2, y2;
        float L, T, R, B;
    };
    // The far corner gets + 1, and + 0.01 more where it is a whole number: 9 gives 10.01 but 9.5
    // gives 10.5. In the last row the second corner 0 becomes 1 first, and only then are 1 and 10
    // put in order.
    const Case cases[] = {
        {0, 0, 9, 9, 0, 0, 10.01f, 10.01f},
        {0, 0, 9.5f, 9.5f, 0, 0, 10.5f, 10.5f},
        {10, 10, 0, 0, 1, 1, 10.01f, 10.01f},  // ordered after the + 1
    };
    for (const Case& c : cases) {
        Graphics_DrawRectangle(c.x1, c.y1, c.x2, c.y2, false);
        const std::vector<Vertex> v = Drawn();
        // Two triangles; corner 0 is the top left and corner 2 the bottom right.
        ASSERT_EQ(v.size(), 6u);
        EXPECT_FLOAT_EQ(v[0].x, c.L);
        EXPECT_FLOAT_EQ(v[0].y, c.T);
        EXPECT_FLOAT_EQ(v[2].x, c.R);
        EXPECT_FLOAT_EQ(v[2].y, c.B);
    }
}

TEST_F(ShapesTest, VertexCountsOfTheShapes) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*draw)();
        size_t vertices;
    };
    // The circle counts fit 24 steps: 24 * 3 = 72 for the filled triangles and 24 + 1 = 25 for the
    // closed outline. The rounded rectangle fits 28 steps in the same way: 84 and 29.
    const Case cases[] = {
        {"outline rectangle: strip of 5 and 4 corner points", [] { Graphics_DrawRectangle(0, 0, 5, 5, true); }, 9},
        {"filled circle", [] { Graphics_DrawCircle(10, 10, 5, false); }, 72},
        {"outline circle", [] { Graphics_DrawCircle(10, 10, 5, true); }, 25},
        {"filled rounded rectangle", [] { Graphics_DrawRoundRect(0, 0, 40, 30, 10, 10, false); }, 84},
        {"outline rounded rectangle", [] { Graphics_DrawRoundRect(0, 0, 40, 30, 10, 10, true); }, 29},
        {"thick line", [] { Graphics_DrawLineWidth(0, 0, 10, 0, 2); }, 6},
        {"thick line of no length", [] { Graphics_DrawLineWidth(3, 3, 3, 3, 2); }, 0},
        {"arrow", [] { Graphics_DrawArrow(0, 0, 10, 0, 4); }, 5},
        {"arrow of no length", [] { Graphics_DrawArrow(3, 3, 3, 3, 4); }, 0},
    };
    for (const Case& c : cases) {
        c.draw();
        EXPECT_EQ(Drawn().size(), c.vertices) << c.what;
    }
}

TEST_F(ShapesTest, CirclePrecisionIsAMultipleOfFourFromFourToSixtyFour) {
    // Values are cut down to a multiple of four, so 30 gives 28 and 63 gives 60, and then kept
    // within 4 and 64.
    const int32_t cases[][2] = {{1, 4}, {5, 4}, {30, 28}, {63, 60}, {64, 64}, {100, 64}};
    for (const auto& c : cases) {
        Graphics_SetCirclePrecision(c[0]);
        EXPECT_EQ(Graphics_GetCirclePrecision(), c[1]) << c[0];
    }
}

TEST_F(ShapesTest, DrawStateClampsAndKeepsTheAlphaInTheColourWord) {
    Graphics_SetAlpha(2.0);
    EXPECT_EQ(Graphics_GetColour() >> 24, 255u);
    Graphics_SetAlpha(-1.0);
    EXPECT_EQ(Graphics_GetColour() >> 24, 0u);
    // 0.5 * 255 = 127.5 is cut to 127, which is 0x7F. Setting the colour afterwards replaces the
    // low 24 bits and must leave that byte alone.
    Graphics_SetAlpha(0.5);
    Graphics_SetColour(0x123456);
    EXPECT_EQ(Graphics_GetColour(), 0x7F123456u);
    Graphics_SetDepth(20000.0f);
    EXPECT_EQ(Graphics_GetDepth(), 16000.0f);
}

TEST_F(ShapesTest, CornerColoursCarryTheCornerNumberWhenAsked) {
    const uint32_t* plain = Graphics_GetCornerColours(0xFFFFFF, 0.5);
    EXPECT_EQ(plain[0], 0x7FFFFFFFu);
    EXPECT_EQ(plain[3], 0x7FFFFFFFu);
    Graphics_SetCornerIdMode(true);
    const uint32_t* id = Graphics_GetCornerColours(0xFFFFFF, 0.5);
    // The corner number is split over two low bits: its bit 0 goes to bit 0 of the colour and its
    // bit 1 to bit 16. Corner 2 thus has bit 16 set and bit 0 clear, 0x7FFFFFFE.
    EXPECT_EQ(id[0], 0x7FFEFFFEu);
    EXPECT_EQ(id[1], 0x7FFEFFFFu);
    EXPECT_EQ(id[2], 0x7FFFFFFEu);
    EXPECT_EQ(id[3], 0x7FFFFFFFu);
}

TEST_F(ShapesTest, HealthBarColourFollowsTheAmount) {
    const uint32_t red = 0x0000FF, green = 0x00FF00, mid = Colour_Merge(red, green, 0.5f);
    struct Case {
        float amount;
        size_t vertices;
        uint32_t colour;
    };
    // An amount of 0 leaves only the background's 6 vertices. 150 counts as 100 and takes the full
    // colour.
    const Case cases[] = {{0, 6, 0}, {50, 12, mid}, {150, 12, green}};
    for (const Case& c : cases) {
        Graphics_DrawHealthBar(0, 0, 99, 9, c.amount, 0x404040, red, mid, green, 7, true, false);
        const std::vector<Vertex> v = Drawn();
        ASSERT_EQ(v.size(), c.vertices) << c.amount;
        if (c.vertices == 12) {
            EXPECT_EQ(v[6].colour & 0xFFFFFF, c.colour) << c.amount;
            // Vertex 7 is the bar's right edge: at 50 it lies at 99 * 0.5 + 1 = 50.5, and at 150
            // at 99 + 1 + 0.01 = 100.01.
            EXPECT_FLOAT_EQ(v[7].x, 0 + (99 - 0) * std::min(c.amount, 100.0f) / 100 + 1 + (c.amount >= 100 ? 0.01f : 0));
        }
    }
}

TEST_F(ShapesTest, APrimitiveKeepsAtMost1001VerticesAndHandsOverWholePrimitives) {
    Graphics_PrimitiveBegin(kPrim_PointList);
    for (int i = 0; i < 1005; ++i) Graphics_PrimitiveVertex(static_cast<float>(i), 0);
    EXPECT_EQ(Graphics_PrimitiveVertexCount(), 1001);
    // Beginning again throws away the points above, which were never ended and so never drawn.
    Graphics_PrimitiveBegin(kPrim_TriangleList);
    for (int i = 0; i < 7; ++i) Graphics_PrimitiveVertex(static_cast<float>(i), 0);
    Graphics_PrimitiveEnd();
    EXPECT_EQ(Drawn().size(), 6u) << "the seventh vertex would put what follows out of step";
    // Ending does not empty the list, so two more ends hand over the same 6 vertices twice.
    Graphics_PrimitiveEnd();
    Graphics_PrimitiveEnd();
    EXPECT_EQ(Drawn().size(), 12u) << "ending again draws the same vertices again";
    // The new begin does empty it; two vertices make no whole triangle, so nothing is drawn.
    Graphics_PrimitiveBegin(kPrim_TriangleList);
    Graphics_PrimitiveVertex(0, 0);
    Graphics_PrimitiveVertex(1, 0);
    Graphics_PrimitiveEnd();
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(ShapesTest, PrimitiveVerticesTakeNoOffsetAndTheirOwnColour) {
    Graphics_PrimitiveBegin(kPrim_LineList);
    Graphics_PrimitiveVertexColour(3, 4, 0x00FF00, 0.5);
    Graphics_PrimitiveVertex(5, 6);
    Graphics_PrimitiveEnd();
    const std::vector<Vertex> v = Drawn();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].x, 3.0f);
    EXPECT_EQ(v[0].colour, 0x7F00FF00u);
    // The plain vertex takes the current draw colour, here opaque black, and not the colour given
    // to the vertex before it.
    EXPECT_EQ(v[1].colour, 0xFF000000u);
}

TEST(Colour, ConversionsAndMerge) {
    struct Hsv {
        uint32_t colour;
        float h, s, v;
    };
    // Red is the low byte, and hue runs from 0 to 255 instead of 360, so green lies at a third,
    // 85, and blue at two thirds, 170.
    for (const Hsv& c : {Hsv{0x0000FF, 0, 255, 255}, Hsv{0x00FF00, 85, 255, 255}, Hsv{0xFF0000, 170, 255, 255},
                         Hsv{0x808080, 0, 0, 128}}) {
        const ColourHSV hsv = Colour_RGBToHSV(c.colour);
        EXPECT_NEAR(hsv.hue, c.h, 1e-3) << std::hex << c.colour;
        EXPECT_NEAR(hsv.saturation, c.s, 1e-3);
        EXPECT_NEAR(hsv.value, c.v, 1e-3);
    }
    EXPECT_EQ(Colour_HSVToRGB({0, 0, 255}), 0xFFFFFFu);
    // Hue 255 is the full turn and gives the same red as hue 0.
    EXPECT_EQ(Colour_HSVToRGB({255, 255, 255}), 0x0000FFu);
    // Out-of-range parts are clamped and not wrapped: 300 becomes 255 and -5 becomes 0.
    const ColourHSV clamped = ColourHSV_Make(300, -5, 128);
    EXPECT_EQ(clamped.hue, 255.0f);
    EXPECT_EQ(clamped.saturation, 0.0f);
    EXPECT_EQ(Colour_Merge(0x000000, 0x0000FF, 0.5f), 0x000080u) << "127.5 rounds to the even 128";
    EXPECT_EQ(Colour_Merge(0x123456, 0x654321, 0.0f), 0x123456u);
    EXPECT_EQ(Colour_Merge(0x123456, 0x654321, 1.0f), 0x654321u);
    EXPECT_EQ(Colour_Merge(0x000000, 0x000080, 2.0f), 0x000000u) << "256 keeps its low 8 bits";
}

}  // namespace
