// The game's SDF shaders around text of a distance-field font, on the recording device: which
// shader each pass selects, the uniforms it is fed, and what is left as it was afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../Runner/LoadFixture.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Effects.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"
#include "support/GameDataWriterShaders.h"
#include "support/GraphicsFixture.h"

namespace {

// Runs the game's text drawing on a fake graphics device and checks the shader state it leaves
// behind. The fixture loads a small game image holding one user shader and the three built-in SDF
// shaders, then marks the default font as a distance-field font with effects on. Each test adjusts
// the font's effects, draws or opens an SDF pass directly, and reads uniforms back by shader name.
// Pass counts come from batch reservations rather than from recorded draws.
constexpr uint32_t kFloat = 0x1406, kVec2 = 0x8B50, kVec4 = 0x8B52;

// Declares attributes only: the uniforms come from the list the fake device reports, so the source
// needs none.
const char* kVertex = R"(
attribute vec3 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
void main() {}
)";

// Makes the load fixture usable as a plain member: the empty TestBody lets it be instantiated, and
// the using lines make its steps callable from another fixture.
struct Loader : loadtest::LoadTest {
    void TestBody() override {}
    using LoadTest::SetUp;
    using LoadTest::TearDown;
    using LoadTest::Load;
    using LoadTest::Error;
};

class SDFShaderTest : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        loader.SetUp();
        Shader_RegisterChunkReader();
        int32_t location = 1;
        // Gives each uniform its own location, counting up from 1, with columns as its number of
        // components.
        auto uniform = [&](const char* name, uint32_t type, int32_t columns) {
            HostGpuUniformInfo u;
            u.name = name;
            u.glType = type;
            u.location = location++;
            u.columns = columns;
            u.rows = 1;
            return u;
        };
        // Every program of the fake device reports the uniforms of both SDF shaders.
        gpu.programUniforms = {uniform("kd_SDF_DrawGlow", kFloat, 1),     uniform("kd_SDF_Glow_MinMax", kVec2, 2),
                               uniform("kd_SDF_Glow_Col", kVec4, 4),      uniform("kd_SDF_DrawOutline", kFloat, 1),
                               uniform("_kd_SDF_Outline_Thresh", kFloat, 1), uniform("kd_SDF_Outline_Col", kVec4, 4),
                               uniform("kd_SDF_Core_Thresh", kFloat, 1),  uniform("kd_SDF_Core_Col", kVec4, 4),
                               uniform("kd_SDF_Blur_MinMax", kVec2, 2),   uniform("kd_SDF_Blur_Col", kVec4, 4)};
        mbtest::GameDataWriter w;
        std::vector<mbtest::ShaderEntry> shaders;
        // "sh_user" plays the game's own shader; the other three names are those the SDF passes
        // are checked under.
        for (const char* name : {"sh_user", "__xq_sdf_shader", "__xq_sdf_effect_shader", "__xq_sdf_blur_shader"}) {
            mbtest::ShaderEntry shader;
            shader.name = name;
            shader.vertex = kVertex;
            shader.fragment = "void main() {}";
            shaders.push_back(shader);
        }
        mbtest::AddShaderChunk(w, shaders);
        image = w.Build();
        // A fatal failure here leaves SetUp at once and skips the test body, so no test runs with
        // font still null.
        ASSERT_TRUE(loader.Load(image)) << loader.Error();
        Graphics_SetView2D(0, 0, 640, 480, 0);
        Font_SetCurrent(-1);
        font = Font_EnsureDefault();
        // The default font's glyphs serve unchanged, since the tests look at passes and uniforms,
        // not at pixels. The spread of 8 enters every threshold expected below.
        font->sdfEnabled = true;
        font->sdfSpread = 8;
        font->effects.effectsEnabled = true;
    }
    // Undoes SetUp with the device last: the shader selection is dropped before the shaders are
    // freed, and the chunk reader registered in SetUp is removed.
    void TearDown() override {
        Shader_Reset();
        Font_Reset();
        Text_Shutdown();
        Shader_FreeAll();
        GameData_UnregisterChunkReader(GameData_Tag("SHDR"));
        loader.TearDown();
        Graphics_ResetDrawState();
        FakeGraphicsTest::TearDown();
    }
    // The values a shader's uniform holds.
    std::vector<float> Uniform(const char* shader, const char* name) {
        const CShader* s = Shader_Get(Shader_FindByName(shader));
        const int32_t u = GR_Shader_FindUniform(s, name);
        // An unknown uniform gives an empty vector, which equals none of the expected values, so a
        // missing name fails instead of passing for zero.
        if (u < 0) return {};
        const ShaderUniform& su = GRShader_Get(s->nativeIndex)->uniforms[static_cast<size_t>(u)];
        // The shadow is raw bytes, four to a float: a vec2 of 8 bytes gives two values.
        std::vector<float> out(su.shadow.size() / 4);
        std::memcpy(out.data(), su.shadow.data(), su.shadow.size());
        return out;
    }
    // Glyph quads reserved in the batch by a call (the fake device has no inputs for a game
    // shader's draw, so its draws are not recorded).
    template <typename Call>
    uint32_t Glyphs(Call call) {
        // The counter runs on across calls, so only the difference belongs to this one.
        const uint32_t before = GR_Batch_Stats().reservations;
        call();
        GR_Batch_Flush();
        return GR_Batch_Stats().reservations - before;
    }

    Loader loader;
    std::vector<uint8_t> image;
    CFont* font = nullptr;
};

TEST_F(SDFShaderTest, TheEffectPassFeedsThresholdsAndColours) {
    font->effects.glowEnable = true;
    // Red is the low byte, so this reads back as 1, 0, 0, with coreAlpha as the fourth component.
    font->effects.coreColour = 0x0000FF;
    font->effects.coreAlpha = 0.5f;
    EXPECT_EQ(Glyphs([] { Text_Draw(10, 20, "AB", -1, -1); }), 2u);
    using V = std::vector<float>;
    EXPECT_EQ(Uniform("__xq_sdf_effect_shader", "kd_SDF_Core_Thresh"), V{0.5f});
    EXPECT_EQ(Uniform("__xq_sdf_effect_shader", "kd_SDF_Glow_MinMax"), (V{0.001f, 0.5f}));
    EXPECT_EQ(Uniform("__xq_sdf_effect_shader", "kd_SDF_DrawGlow"), V{1.0f});
    EXPECT_EQ(Uniform("__xq_sdf_effect_shader", "kd_SDF_DrawOutline"), V{0.0f});
    EXPECT_EQ(Uniform("__xq_sdf_effect_shader", "kd_SDF_Outline_Thresh"), V{Font_SDFThreshold(1, 8)});
    EXPECT_EQ(Uniform("__xq_sdf_effect_shader", "kd_SDF_Core_Col"), (V{1.0f, 0.0f, 0.0f, 0.5f}));
    // The blur shader was not used: it holds nothing set.
    EXPECT_EQ(Uniform("__xq_sdf_blur_shader", "kd_SDF_Blur_MinMax"), (V{0.0f, 0.0f}));
    // Afterwards no shader is current, no SDF kind is active and the filters are as they were.
    EXPECT_EQ(Shader_Current(), nullptr);
    EXPECT_EQ(Font_ActiveSDFKind(), kSDF_None);
    EXPECT_EQ(RenderStateManager::GetSamplerState(0, kSS_MagFilter), 0);
    EXPECT_EQ(RenderStateManager::GetSamplerState(0, kSS_MinFilter), 0);
}

TEST_F(SDFShaderTest, TheShadowPassBlursWithItsOwnRange) {
    font->effects.dropShadowEnable = true;
    font->effects.dropShadowSoftness = 4;
    font->effects.dropShadowColour = 0xFF00FF00;
    // Two glyphs in two passes, shadow and text, make four quads.
    EXPECT_EQ(Glyphs([] { Text_Draw(10, 20, "AB", -1, -1); }), 4u);
    using V = std::vector<float>;
    // A threshold is 0.5 - distance / (2 x spread). Softness 4 reaches 2 to either side of the
    // edge, and 2 / 16 = 0.125 gives 0.375 and 0.625.
    EXPECT_EQ(Uniform("__xq_sdf_blur_shader", "kd_SDF_Blur_MinMax"), (V{0.375f, 0.625f}));
    EXPECT_EQ(Uniform("__xq_sdf_blur_shader", "kd_SDF_Blur_Col"), (V{0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(Uniform("__xq_sdf_effect_shader", "kd_SDF_Core_Thresh"), V{0.5f});
}

TEST_F(SDFShaderTest, AUserShaderDrawsTheTextOnceAndKeepsTheFilters) {
    font->effects.dropShadowEnable = true;
    RenderStateManager::SetSamplerState(0, kSS_MagFilter, 0);
    ASSERT_TRUE(Shader_SetByIndex(Shader_FindByName("sh_user")));
    // The shadow is enabled, yet two quads mean a single pass: a current user shader replaces the
    // SDF passes.
    EXPECT_EQ(Glyphs([] { Text_Draw(10, 20, "AB", -1, -1); }), 2u);
    EXPECT_EQ(Shader_Current(), Shader_Get(Shader_FindByName("sh_user")));
    EXPECT_EQ(Font_ActiveSDFKind(), kSDF_None);
    EXPECT_EQ(RenderStateManager::GetSamplerState(0, kSS_MagFilter), 0);
    using V = std::vector<float>;
    // Still zero, where a pass through the effect shader would have left 0.5.
    EXPECT_EQ(Uniform("__xq_sdf_effect_shader", "kd_SDF_Core_Thresh"), V{0.0f});
}

TEST_F(SDFShaderTest, WithoutEffectsThePlainShaderDrawsAndFiltersAreLinearMeanwhile) {
    font->effects.effectsEnabled = false;
    // Opened by hand because Text_Draw restores the state before it returns, which would hide the
    // shader and filters in between.
    Font_BeginSDF(false, nullptr);
    EXPECT_EQ(Font_ActiveSDFKind(), kSDF_Plain);
    EXPECT_EQ(Shader_Current(), Shader_Get(Shader_FindByName("__xq_sdf_shader")));
    EXPECT_EQ(RenderStateManager::GetSamplerState(0, kSS_MagFilter), 1);
    EXPECT_EQ(RenderStateManager::GetSamplerState(0, kSS_MinFilter), 1);
    // A second set-up while one is active changes nothing.
    Font_BeginSDF(true, nullptr);
    EXPECT_EQ(Font_ActiveSDFKind(), kSDF_Plain);
    // One end is enough after two begins, as the second did not nest.
    Font_EndSDF();
    EXPECT_EQ(Shader_Current(), nullptr);
    EXPECT_EQ(RenderStateManager::GetSamplerState(0, kSS_MagFilter), 0);
}

}  // namespace
