// The vertex batch on the recording device: which reservations share a draw, how fans become
// lists, how the ring of vertex buffers is filled, and when render states reach the device.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "support/GraphicsFixture.h"

namespace {

// The console callback is a plain function without a context argument, so TakeLine reaches the
// running test's log through this pointer. It is null between tests, and lines that arrive then
// are dropped.
std::vector<std::string>* g_log = nullptr;
void TakeLine(const char* line) {
    if (g_log) g_log->push_back(line);
}

// The tests reserve vertices, take the draws that came of them from the recording device, and
// compare those with what was reserved. Console lines are collected next to them, because a format
// that cannot be drawn shows itself only as a missing draw and a logged message.
class BatchTest : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        g_log = &log;
        Console_SetLogCallback(TakeLine);
    }
    void TearDown() override {
        // The callback goes first and the pointer after it: both must be gone before the fixture
        // is destroyed, since g_log points at its log member.
        Console_SetLogCallback(nullptr);
        g_log = nullptr;
        FakeGraphicsTest::TearDown();
    }
    // Reserves n coloured vertices numbered from first (their x holds the number).
    void Reserve(int32_t type, int32_t n, float first = 0.0f, GRTexture* texture = nullptr) {
        // A coloured vertex is 16 bytes, handled here as four floats: x, y, z and one slot that
        // holds the colour's four bytes. Vertex i therefore starts at v[i * 4].
        auto* v = static_cast<float*>(GR_Batch_AllocVertices(type, texture, kVertexFormat_Colour, n));
        for (int32_t i = 0; i < n; ++i) {
            v[i * 4] = first + static_cast<float>(i);
            v[i * 4 + 1] = v[i * 4 + 2] = 0.0f;
            // The colour is written as bytes, all 0xFF, because the slot holds packed channels and
            // not a float value.
            std::memset(&v[i * 4 + 3], 0xFF, 4);
        }
    }
    // Reads the x of each 16-byte vertex in a recorded draw, which gives back the numbers Reserve
    // wrote there. It suits only draws in the coloured format, as the stride is fixed.
    static std::vector<float> XsOf(const FakeGpu::DrawCall& d) {
        std::vector<float> xs;
        for (size_t at = 0; at + 16 <= d.vertices.size(); at += 16) {
            float x;
            std::memcpy(&x, d.vertices.data() + at, 4);
            xs.push_back(x);
        }
        return xs;
    }
    // Looks for the text anywhere within a line, so a prefix or a line end around the message does
    // not matter.
    bool Logged(const std::string& text) const {
        for (const std::string& l : log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> log;
};

TEST_F(BatchTest, MatchingListReservationsShareOneDraw) {
    // The batch memory grows by what one batch needed; once grown, batches merge within it.
    Reserve(kPrim_PointList, 1000);
    TakeDraws();
    Reserve(kPrim_TriangleList, 6);
    Reserve(kPrim_TriangleList, 6, 6);
    const auto draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    // Both reservations are in the one draw: 6 + 6 vertices.
    EXPECT_EQ(draws[0].draw.count, 12);
    EXPECT_EQ(draws[0].draw.topology, kPrim_TriangleList);
}

TEST_F(BatchTest, WhatDiffersStartsANewDraw) {
    GRTexture* other = GR_Texture_Create(4, 4, 0, 0, 6);
    struct Case {
        const char* what;
        int32_t secondType;
        GRTexture* secondTexture;
        // It comes last in the struct, so the last value of a row below is the type reserved
        // first.
        int32_t firstType;
    };
    const Case cases[] = {
        {"a strip is never extended", kPrim_TriangleStrip, nullptr, kPrim_TriangleStrip},
        {"another type", kPrim_LineList, nullptr, kPrim_TriangleList},
        {"another texture", kPrim_TriangleList, other, kPrim_TriangleList},
    };
    for (const Case& c : cases) {
        // The first reservation has no texture, so in the third case the texture is the only
        // difference between the two.
        Reserve(c.firstType, 3);
        Reserve(c.secondType, 3, 0, c.secondTexture);
        EXPECT_EQ(TakeDraws().size(), 2u) << c.what;
    }
    GR_Texture_Free(other);
}

// States asked for while vertices are pending apply to the next batch, never to the one drawn.
TEST_F(BatchTest, ARenderStateRequestSplitsTheBatchAndReachesOnlyTheSecondDraw) {
    // This batch is still pending when the state is requested below. It must be drawn with
    // blending on, the value in force when its vertices were reserved.
    Reserve(kPrim_TriangleList, 3);
    RenderStateManager::SetRenderState(kRS_BlendEnable, 0);
    Reserve(kPrim_TriangleList, 3);
    const auto draws = TakeDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_TRUE(draws[0].blend.enable);
    EXPECT_FALSE(draws[1].blend.enable);
    // Puts back the value the first draw was made with.
    RenderStateManager::SetRenderState(kRS_BlendEnable, 1);
}

TEST_F(BatchTest, AFanIsDrawnAsAListSharingItsFirstVertex) {
    Reserve(kPrim_TriangleFan, 5);
    auto draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].draw.topology, kPrim_TriangleList);
    // A fan of n vertices gives n - 2 triangles, each made of vertex 0 and two neighbours. Five
    // vertices give (0,1,2), (0,2,3) and (0,3,4), which is nine list vertices.
    EXPECT_EQ(XsOf(draws[0]), (std::vector<float>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    // Two vertices give 2 - 2 = 0 triangles, so no draw may be recorded, not even one with a count
    // of zero.
    Reserve(kPrim_TriangleFan, 2);
    EXPECT_TRUE(TakeDraws().empty()) << "a fan of two vertices has no triangle";
}

TEST_F(BatchTest, ListTrianglesThatRepeatTheirNeighboursCornersShareThemThroughIndices) {
    // Each case reserves a triangle list by vertex numbers: a number seen among the last four kept
    // is the same vertex again. The draw must show exactly the vertices reserved, in order.
    struct Case {
        const char* what;
        std::vector<float> numbers;
        bool indexed;
        // How many vertices stay in the buffer. The two quads reserve 12 but have 8 distinct
        // corners, so 8 are kept. In the third case 0 returns when the last four are 2, 3, 4 and
        // 5, so it is not found. In the last case only the 2 repeats, which would save one vertex
        // of 12, and the list stays as it was.
        int32_t kept;
    } cases[] = {
        {"two quads as a sprite writes them", {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}, true, 8},
        {"triangles with nothing in common", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false, 9},
        {"a corner too far back to be found", {0, 1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10}, false, 12},
        {"too little shared to pay", {0, 1, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, 12},
    };
    for (const Case& c : cases) {
        // The vertices are written here and not by Reserve, which can only number them upwards and
        // so cannot repeat a corner.
        auto* v = static_cast<float*>(
            GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Colour, static_cast<int32_t>(c.numbers.size())));
        for (size_t i = 0; i < c.numbers.size(); ++i) {
            v[i * 4] = c.numbers[i];
            v[i * 4 + 1] = v[i * 4 + 2] = 0.0f;
            std::memset(&v[i * 4 + 3], 0xFF, 4);
        }
        Reserve(kPrim_PointList, 1, 100.0f);  // the next draw's place shows how much was written
        const auto draws = TakeDraws();
        ASSERT_EQ(draws.size(), 2u) << c.what;
        // An index buffer of 0 marks a draw made straight from the vertices.
        EXPECT_EQ(draws[0].draw.indexBuffer != 0, c.indexed) << c.what;
        // The count is that of the corners drawn, repeated ones included, whether or not indices
        // are used. The saving shows only in the offsets compared below.
        EXPECT_EQ(draws[0].draw.count, static_cast<int32_t>(c.numbers.size())) << c.what;
        EXPECT_EQ(XsOf(draws[0]), c.numbers) << c.what;
        // Both draws use 16-byte vertices, so the second begins right where the first one's data
        // ends: 8 * 16 = 128 bytes on for the shared quads, against 12 * 16 = 192 for a list left
        // whole.
        EXPECT_EQ(draws[1].draw.offset - draws[0].draw.offset, c.kept * 16) << c.what;
    }
}

TEST_F(BatchTest, TheRingBufferIsFilledFrontToBackWithinAFrame) {
    Reserve(kPrim_TriangleList, 3);  // 48 bytes at 0
    // Closes the first batch, so the next one has to find its place behind the 48 bytes already
    // written.
    GR_Batch_Flush();
    auto* v = static_cast<uint8_t*>(GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Normal, 3));
    // Three vertices of 36 bytes each.
    std::memset(v, 0, 3 * 36);
    const auto draws = TakeDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].draw.offset, 0);
    // 48 is not a multiple of 36: one stride ends at 36, before the used bytes do, and two end at
    // 72.
    EXPECT_EQ(draws[1].draw.offset, 72) << "48 raised to the next multiple of the 36-byte stride";
    EXPECT_EQ(draws[0].draw.buffer, draws[1].draw.buffer);
    EXPECT_EQ(gpu.buffers[draws[0].draw.buffer].size(), 589824u);
}

TEST_F(BatchTest, ABatchLargerThanTheRingsBuffersGetsABufferOfItsOwnSize) {
    // 40000 vertices of 16 bytes pass the 589824 bytes of an ordinary ring buffer.
    Reserve(kPrim_PointList, 40000);  // 640000 bytes
    const auto draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].draw.count, 40000);
    EXPECT_EQ(gpu.buffers[draws[0].draw.buffer].size(), 640000u);
}

TEST_F(BatchTest, AFullBufferInAFrameAddsAnotherAndTheNextFrameReusesTheFirst) {
    // 36864 vertices, which fill one ring buffer to its last byte, so even a single further vertex
    // has no room in it.
    const int32_t perBuffer = 589824 / 16;
    Reserve(kPrim_PointList, perBuffer);
    GR_Batch_Flush();
    Reserve(kPrim_PointList, 10);
    auto draws = TakeDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_NE(draws[0].draw.buffer, draws[1].draw.buffer);
    const uint32_t first = draws[0].draw.buffer;
    GR_D3D_EndFrame();
    GR_D3D_StartFrame();
    // Leaves out anything recorded before this point, so the draws taken next belong to the new
    // frame's reservation alone.
    gpu.draws.clear();
    Reserve(kPrim_PointList, perBuffer);
    draws = TakeDraws();
    // The same full-size reservation fits again, which is possible only if filling starts over at
    // the front of the first buffer.
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].draw.buffer, first);
    EXPECT_EQ(GR_Batch_Stats().ringBuffers, 2u) << "no buffer is made once the ring suffices";
}

TEST_F(BatchTest, AFlushWithNothingPendingOnlyCommitsStates) {
    RenderStateManager::SetRenderState(kRS_CullMode, 2);
    GR_Batch_Flush();
    EXPECT_TRUE(gpu.draws.empty());
    // The flush has handed the request on although there was no draw to carry it, and the
    // descriptors checked next show the new value.
    EXPECT_EQ(RenderStateManager::AnyPending(), 0u);
    EXPECT_EQ(GR_D3D_Descriptors().cullMode, 2);
    // Sets the cull mode to 0 again so that the 2 does not stay behind in the render states.
    RenderStateManager::SetRenderState(kRS_CullMode, 0);
}

TEST_F(BatchTest, AnUnknownCustomFormatIsLoggedAndDrawsNothing) {
    // 77 is 0x4d, the low part of the id in the message below. No format was built under it, and
    // the returned pointer is left alone because there is no known stride to write with.
    GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_CustomBit | 77, 3);
    EXPECT_TRUE(TakeDraws().empty());
    EXPECT_TRUE(Logged("Invalid vertex format: 0x100004d"));
    EXPECT_TRUE(Logged("Draw failed due to invalid input layout"));
}

// Unlike the unknown id above, this format is registered and has a stride. It fails later, when a
// shader pair is sought for its elements.
TEST_F(BatchTest, ACustomFormatThatNoEmbeddedPairReadsDrawsNothing) {
    ASSERT_EQ(VertexFormat_Begin(), nullptr);
    VertexFormat_Add(kVET_Float3, kVEU_Position);
    VertexFormat_Add(kVET_Float3, kVEU_Normal);  // no colour: no embedded pair fits
    CVertexFormat* f = VertexFormat_End();
    GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, f->id, 3);
    EXPECT_TRUE(TakeDraws().empty());
    EXPECT_TRUE(Logged("Draw failed due to invalid input layout"));
    VertexFormat_FreeAll();
}

TEST_F(BatchTest, ACustomFormatOfPositionColourAndTexcoordDrawsWithTheTexturedPair) {
    ASSERT_EQ(VertexFormat_Begin(), nullptr);
    VertexFormat_Add(kVET_Float2, kVEU_Position);
    VertexFormat_Add(kVET_Colour, kVEU_Colour);
    VertexFormat_Add(kVET_Float2, kVEU_TexCoord);
    CVertexFormat* f = VertexFormat_End();
    // Two floats, a four-byte colour and two floats: 8 + 4 + 8 = 20.
    EXPECT_EQ(f->stride, 20);
    // 22 is 2 + 4 + 16, one bit for each of the three usages added. The full mask below is 1 + 2 +
    // 4, also three bits.
    EXPECT_EQ(f->usageMask, 22u);
    EXPECT_EQ(f->fullMask, 7u);
    // Three vertices of 20 bytes each.
    std::memset(GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, f->id, 3), 0, 60);
    const auto draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    const auto& layout = gpu.layouts[draws[0].draw.layout];
    // The size is asserted before the elements are indexed, since a shorter layout would be read
    // past its end. Each offset is the sum of the sizes before it: 0, then 8, then 8 + 4 = 12.
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_EQ(layout[0].offset, 0);   // position
    EXPECT_EQ(layout[0].components, 2);
    EXPECT_EQ(layout[1].offset, 8);   // colour
    EXPECT_EQ(layout[2].offset, 12);  // texture coordinates
    // Ends the life of the format made above; f is not used past this point.
    VertexFormat_FreeAll();
}

}  // namespace
