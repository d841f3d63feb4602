// Uniforms and samplers of a game shader on the recording device: how they are found by name,
// how values are packed into them, and that values survive the device being made again.
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Graphics_API/ShaderM.h"
#include "Files/Shader/Shader_Main.h"
#include "support/GraphicsFixture.h"

namespace {

// Tests how a shader's uniforms are looked up, packed and sent, on a fake device that records what
// it receives. SetUp gives the device a fixed list of uniforms and creates a native shader from
// it; the tests then address uniforms by their index in that list. Values go first into a shadow
// copy of bytes kept with the uniform, which Shadow reads back, and reach the device when a batch
// is flushed. Uniforms and samplers are numbered separately, each from 0.
constexpr uint32_t kFloat = 0x1406, kVec2 = 0x8B50, kVec4 = 0x8B52, kMat4 = 0x8B5C, kSampler2D = 0x8B5E;

class ShaderUniformTest : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        auto uniform = [](const char* name, uint32_t type, int32_t location, int32_t cols, int32_t rows,
                          int32_t elements, bool sampler = false) {
            HostGpuUniformInfo u;
            u.name = name;
            u.glType = type;
            u.location = location;
            u.columns = cols;
            u.rows = rows;
            u.elements = elements;
            u.sampler = sampler;
            return u;
        };
        // The list is set before the shader is created, since creation takes the uniforms from it.
        // Indexes differ from locations: the vec4 u_scale has index 1 and location 2, u_mat index
        // 3 and location 4. The order matters too, as the lookup test depends on _u_scale standing
        // ahead of u_scale.
        gpu.programUniforms = {uniform("_u_scale", kFloat, 1, 1, 1, 0), uniform("u_scale", kVec4, 2, 4, 1, 0),
                               uniform("u_offsets", kVec2, 3, 2, 1, 4), uniform("u_mat", kMat4, 4, 4, 4, 0),
                               uniform("sampler__kd_BaseTexture", kSampler2D, 5, 1, 1, 0, true),
                               uniform("u_other", kSampler2D, 6, 1, 1, 0, true)};
        shader.name = "sh";
        shader.glslVertex = "void main() {}";
        shader.glslFragment = "void main() {}";
        shader.kind = 1;
        // A failure here ends the test before Native is used on a shader that does not exist.
        ASSERT_TRUE(GR_Shader_CreateForShader(&shader));
    }
    void TearDown() override {
        // The shaders are freed while the fake device of the base class is still up.
        GRShader_FreeAll();
        FakeGraphicsTest::TearDown();
    }
    GRShader* Native() { return GRShader_Get(shader.nativeIndex); }
    // Copies the shadow bytes of a uniform out as floats, four bytes to each; the vec4's 16 bytes
    // give 4 values. The index must be valid, as it is not checked.
    std::vector<float> Shadow(int32_t uniform) {
        const ShaderUniform& u = Native()->uniforms[static_cast<size_t>(uniform)];
        std::vector<float> out(u.shadow.size() / 4);
        std::memcpy(out.data(), u.shadow.data(), u.shadow.size());
        return out;
    }
    CShader shader;
};

TEST_F(ShaderUniformTest, NamesAreFoundExactlyFirstOrAfterTheirPrefix) {
    EXPECT_EQ(GR_Shader_FindUniform(&shader, "u_scale"), 0) << "the underscored name comes first in the list";
    EXPECT_EQ(GR_Shader_FindUniform(&shader, "u_offsets"), 2);
    EXPECT_EQ(GR_Shader_FindUniform(&shader, "missing"), -1);
    EXPECT_EQ(GR_Shader_FindSampler(&shader, "kd_BaseTexture"), 0);
    EXPECT_EQ(GR_Shader_FindSampler(&shader, "u_other"), 1);
    EXPECT_EQ(shader.baseTextureStage, 0);
    EXPECT_EQ(GR_Shader_FindUniform(nullptr, "u_scale"), -1);
    const std::string longName(5000, 'x');
    EXPECT_EQ(GR_Shader_FindUniform(&shader, longName.c_str()), -1) << "no fixed buffer limits the name";
}

TEST_F(ShaderUniformTest, ArraysOfVectorsRefuseTooMuchOrTooLittleAndNothingIsWrittenPastAUniform) {
    const float eight[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Sizes are in bytes. Uniform 2 is an array of four vec2, so 32 bytes fill it completely.
    GRShader_SetUniformData(Native(), 2, eight, 32, 0);
    EXPECT_EQ(Shadow(2), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    GRShader_SetUniformData(Native(), 2, eight, 40, 0);  // ten floats: five vectors of two
    EXPECT_EQ(Shadow(2)[0], 1.0f) << "refused whole";
    GRShader_SetUniformData(Native(), 2, eight, 4, 0);  // one float: less than one vector
    EXPECT_EQ(Shadow(2)[0], 1.0f);
    // Unlike the array, a single vector cuts surplus data short: 16 of the 40 bytes are stored.
    GRShader_SetUniformData(Native(), 1, eight, 40, 0);  // a vec4 given ten floats takes four
    EXPECT_EQ(Shadow(1), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(ShaderUniformTest, AKindOneShaderTakesItsMatricesTransposed) {
    float m[16];
    // Each element holds its own index, so a value tells where it came from: after transposing,
    // place 1 holds element 4 and place 4 holds element 1.
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i);
    GRShader_SetUniformData(Native(), 3, m, 64 * 3, 1);  // three matrices into one: only one fits
    const std::vector<float> s = Shadow(3);
    EXPECT_EQ(s[1], 4.0f);
    EXPECT_EQ(s[4], 1.0f);
    // With 2 as the last argument instead of 1, the same shader stores the matrix as given.
    GRShader_SetUniformData(Native(), 3, m, 64, 2);
    EXPECT_EQ(Shadow(3)[1], 1.0f);
}

TEST_F(ShaderUniformTest, ValuesReachTheProgramAtTheDrawAndSurviveTheDeviceBeingMadeAgain) {
    // GR_Shader_SetUniformFloats takes no shader and acts on the current one, so the request has
    // to be committed first.
    Shader_Request(&shader);
    Shader_CommitCurrent();
    const double values[4] = {0.25, 0.5, 0.75, 1.0};
    ASSERT_TRUE(GR_Shader_SetUniformFloats(1, 4, values));
    EXPECT_TRUE(gpu.uniformValues.find(2) == gpu.uniformValues.end()) << "nothing is sent before a draw";
    GR_Batch_AllocVertices(4, nullptr, 24, 3);
    GR_Batch_Flush();
    ASSERT_EQ(gpu.uniformValues[2].size(), 16u);
    // Forgets the first draw's record, so that what is found below can only come from the shadow
    // copy sent after the program was made again.
    gpu.uniformValues.clear();
    GRShader_ReleaseAll();
    GRShader_RecreateAll();
    GR_Batch_AllocVertices(4, nullptr, 24, 3);
    GR_Batch_Flush();
    ASSERT_EQ(gpu.uniformValues[2].size(), 16u);
    float sent[4];
    std::memcpy(sent, gpu.uniformValues[2].data(), 16);
    EXPECT_EQ(sent[2], 0.75f);
    // Deselects the shader before TearDown frees it.
    Shader_Request(nullptr);
    Shader_CommitCurrent();
}

}  // namespace
