// The render-state manager's dirty bits, its stack of saved states, and the translation of
// committed states into what the device is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "support/GraphicsFixture.h"

namespace {

// Sets states on the manager and checks the result in three places: the manager's own masks and
// getters, the draws and samplers the fake GPU recorded, and the console. Console lines pass
// through a plain callback and this shared pointer into the log of the running test, which the
// fixture connects in SetUp and cuts off in TearDown. A test that looks at the device allocates a
// triangle and flushes the batch first, so that the states it set take part in a draw. The last
// test leaves the fixture out and calls the translation functions directly.
std::vector<std::string>* g_log = nullptr;
void TakeLine(const char* line) {
    // A line that comes while no fixture has lent its log is dropped.
    if (g_log) g_log->push_back(line);
}

class RenderStateTest : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        // Set before the callback goes in, so the first line that comes already has a log to land
        // in.
        g_log = &log;
        Console_SetLogCallback(TakeLine);
    }
    void TearDown() override {
        // The callback goes before the pointer, and both before the fixture dies, because the log
        // they lead to is its member.
        Console_SetLogCallback(nullptr);
        g_log = nullptr;
        RenderStateManager::Reset();
        FakeGraphicsTest::TearDown();
    }
    int32_t Count(const std::string& text) const {
        int32_t n = 0;
        // The comparison adds 0 or 1, so this counts matching lines, not matches: a line holding
        // the text twice counts once.
        for (const std::string& l : log) n += l.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> log;
};

TEST_F(RenderStateTest, AStateSetAndSetBackBeforeACommitLeavesNothingPending) {
    // Clears what start-up left pending, so that the mask checked next shows this test's change
    // alone.
    RenderStateManager::CommitStates();
    RenderStateManager::SetRenderState(kRS_ZTestEnable, 1);
    EXPECT_EQ(RenderStateManager::RenderDirtyMask(), 1ull << kRS_ZTestEnable);
    EXPECT_NE(RenderStateManager::AnyPending(), 0u);
    // The bit drops because 0 is the committed value: the mask tells what differs from the last
    // commit, not which setters ran.
    RenderStateManager::SetRenderState(kRS_ZTestEnable, 0);
    EXPECT_EQ(RenderStateManager::RenderDirtyMask(), 0u);
    EXPECT_EQ(RenderStateManager::AnyPending(), 0u);
}

TEST_F(RenderStateTest, SamplerStatesClearExactlyTheirOwnBit) {
    RenderStateManager::CommitStates();
    struct Case {
        int32_t stage, state, word, bit;
    };
    // Both rows fit ten states to a stage, packed into 64-bit words: 3 * 10 + 1 = 31 lies in word
    // 0, and 6 * 10 + 5 = 65 is bit 1 of word 1.
    for (const Case& c : {Case{3, 1, 0, 31}, Case{6, 5, 1, 1}}) {
        const int32_t before = RenderStateManager::GetSamplerState(c.stage, c.state);
        // Adding to the value read makes this a real change whatever the start-up default is.
        RenderStateManager::SetSamplerState(c.stage, c.state, before + 7);
        EXPECT_EQ(RenderStateManager::SamplerDirtyWord(c.word), 1ull << c.bit);
        EXPECT_EQ(RenderStateManager::AnyPending(), 1u) << "bit 0 stands for any sampler";
        RenderStateManager::SetSamplerState(c.stage, c.state, before);
        EXPECT_EQ(RenderStateManager::SamplerDirtyWord(0) | RenderStateManager::SamplerDirtyWord(1), 0u);
    }
    RenderStateManager::SetSamplerState(8, 0, 5);  // out of range: ignored
    EXPECT_EQ(RenderStateManager::GetSamplerState(8, 0), 0);
}

TEST_F(RenderStateTest, TheStackHoldsThirtyOneStatesAndAPopBelowTheBottomChangesNothing) {
    // Each push saves its own number, 0 to 30, so a later pop shows by value which level it
    // restored.
    for (int32_t i = 0; i < 31; ++i) {
        RenderStateManager::SetRenderState(kRS_AlphaTestRef, i);
        RenderStateManager::PushStates();
    }
    EXPECT_EQ(Count("GPU state stack has run out of space"), 0);
    RenderStateManager::SetRenderState(kRS_AlphaTestRef, 99);
    // The 32nd push finds the stack full: it is reported and 99 is not saved, so the next pop
    // brings back 30.
    RenderStateManager::PushStates();
    EXPECT_EQ(Count("GPU state stack has run out of space"), 1);
    RenderStateManager::PopStates(false);
    EXPECT_EQ(RenderStateManager::GetRenderState(kRS_AlphaTestRef), 30) << "the 31st saved state";
    EXPECT_EQ(RenderStateManager::PeekPrevState(kRS_AlphaTestRef), 29);
    // With the pop above this makes 31, one for each push that was accepted.
    for (int32_t i = 0; i < 30; ++i) RenderStateManager::PopStates(false);
    EXPECT_EQ(RenderStateManager::StackDepth(), 0);
    // 50 was never pushed, so a wrong restore from the empty stack would show.
    RenderStateManager::SetRenderState(kRS_AlphaTestRef, 50);
    RenderStateManager::PopStates(false);
    EXPECT_EQ(Count("Attempting to drop below bottom of GPU state stack"), 1);
    EXPECT_EQ(RenderStateManager::GetRenderState(kRS_AlphaTestRef), 50) << "nothing restored";
    EXPECT_EQ(RenderStateManager::GetRenderState(kRS_ColourWriteEnable), 15);
    EXPECT_EQ(RenderStateManager::StackDepth(), 0);
    EXPECT_EQ(RenderStateManager::PeekPrevState(kRS_AlphaTestRef), 0);
    EXPECT_EQ(Count("state stack is empty so nothing to read"), 1);
}

TEST_F(RenderStateTest, CommittedStatesReachTheDeviceInItsTerms) {
    struct Case {
        const char* what;
        int32_t state, value;
    };
    const Case cases[] = {
        {"a both-ways factor becomes zero", kRS_SrcBlend, 12},
        {"a colour factor in the alpha slot becomes source alpha", kRS_SrcBlendAlpha, 3},
        {"reverse subtract", kRS_BlendOp, 1},
        {"wireframe for point fill", kRS_FillMode, 1},
        {"cull mode 3 culls nothing", kRS_CullMode, 3},
        {"never", kRS_ZFunc, 1},
        {"increment and clamp", kRS_StencilPass, 4},
    };
    // Nothing is set back between the cases, so the states pile up and the last draw carries all
    // seven.
    for (const Case& c : cases) {
        RenderStateManager::SetRenderState(c.state, c.value);
        GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Colour, 3);
        GR_Batch_Flush();
    }
    ASSERT_FALSE(gpu.draws.empty());
    // The expected numbers are device codes, not the values set: factor 12 arrives as 1, factor 3
    // in the alpha slot as 5, blend operation 1 as 3.
    const FakeGpu::DrawCall& d = gpu.draws.back();
    EXPECT_EQ(d.blend.srcColour, 1);
    EXPECT_EQ(d.blend.srcAlpha, 5);
    EXPECT_EQ(d.blend.opColour, 3);
    EXPECT_TRUE(d.raster.wireframe);
    EXPECT_EQ(d.raster.cull, 1);
    EXPECT_EQ(d.depth.depthFunc, 1);
    EXPECT_EQ(d.depth.stencilPass, 4);
    // The blend equation survives the manager's start-up on purpose, so put the default back
    // on the device before a later test draws with it.
    RenderStateManager::SetRenderState(kRS_BlendOp, 0);
    GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Colour, 3);
    GR_Batch_Flush();
}

TEST_F(RenderStateTest, TheAlphaTestFunctionAndSeparateAlphaAreKeptButNeverDrawnWith) {
    GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Colour, 3);
    GR_Batch_Flush();
    // The first flush applied the start-up states; clearing here leaves only the calls caused by
    // the two changes below.
    gpu.calls.clear();
    RenderStateManager::SetRenderState(kRS_AlphaTestFunc, 2);
    RenderStateManager::SetRenderState(kRS_SepAlphaEnable, 1);
    GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Colour, 3);
    GR_Batch_Flush();
    EXPECT_EQ(RenderStateManager::GetRenderState(kRS_AlphaTestFunc), 2);
    for (const std::string& call : gpu.calls) EXPECT_TRUE(call != "SetBlend" && call != "SetDepthStencil") << call;
}

TEST_F(RenderStateTest, ASamplerChangeOnAnEmptyStageWaitsForItsTexture) {
    GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Colour, 3);
    GR_Batch_Flush();  // the start-up's objects are built
    // Reads the filter the device has now and asks for the opposite, so the test holds for either
    // default.
    const bool linear = gpu.samplers[5].magLinear;
    RenderStateManager::SetSamplerState(5, kSS_MagFilter, linear ? 0 : 1);
    GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Colour, 3);
    GR_Batch_Flush();
    EXPECT_EQ(gpu.samplers[5].magLinear, linear) << "stage 5 holds no texture yet";
    GRTexture* t = GR_Texture_Create(2, 2, 0, 0, 6);
    GR_D3D_SetTexture(5, t);
    GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Colour, 3);
    GR_Batch_Flush();
    // No sampler setter ran since the last check: binding the texture was enough to let the
    // waiting change through.
    EXPECT_EQ(gpu.samplers[5].magLinear, !linear);
    GR_Texture_Free(t);
}

TEST(StateTranslation, FogRangeAndFactorTables) {
    GR_D3D_Descriptors().fogStart = 10.0f;
    // Start equals end, so the reciprocal would divide by zero; the result is 1 instead. With the
    // end at 14 it is 1 / (14 - 10) = 0.25.
    GR_D3D_Descriptors().fogEnd = 10.0f;
    EXPECT_EQ(GR_D3D_VertexMaterial().rcpFogRange, 1.0f);
    GR_D3D_Descriptors().fogEnd = 14.0f;
    EXPECT_EQ(GR_D3D_VertexMaterial().rcpFogRange, 0.25f);
    const int32_t colour[][2] = {{1, 1}, {2, 2}, {11, 11}, {12, 1}, {13, 1}, {14, 14}, {15, 15}, {16, 1}};
    for (const auto& c : colour) EXPECT_EQ(GR_D3D_ColourFactor(c[0]), c[1]) << c[0];
    // Colour factors have no meaning for alpha and move to their alpha partners: 3 to 5, 4 to 6, 9
    // to 7, 10 to 8. The unknown 0 becomes 1.
    const int32_t alpha[][2] = {{2, 2}, {3, 5}, {4, 6}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 7}, {10, 8}, {11, 11}, {0, 1}};
    for (const auto& c : alpha) EXPECT_EQ(GR_D3D_AlphaFactor(c[0]), c[1]) << c[0];
    // The codes are not a plain shift, since 1 gives 3 and 3 gives 4; the unknown 9 falls back to
    // the same 1 as operation 0.
    const int32_t ops[][2] = {{0, 1}, {1, 3}, {2, 2}, {3, 4}, {4, 5}, {9, 1}};
    for (const auto& c : ops) EXPECT_EQ(GR_D3D_BlendOp(c[0]), c[1]) << c[0];
}

}  // namespace
