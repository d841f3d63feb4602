// The embedded shaders: four pairs that draw everything while no game shader is current (each
// pixel shader also built with MB_PLAIN defined, for draws without alpha test and fog). Their
// constant blocks hold exactly what the state manager uploads; vertex inputs sit at fixed
// locations (0 position, 1 colour, 2 texture coordinates, 3 normal).
#include "Files/Graphics_API/VertexBuilderM.h"

namespace {

// Opens a vertex shader string, since GLSL wants #version before any other code. Under std140 the
// matrices sit at bytes 0, 64 and 128 and the four scalars fill 16 bytes, so reordering a member
// breaks the match with the uploaded data. FogOf turns view depth into a fog amount: with fogstart
// 100 and rcpfogrange 0.005, depth 200 gives 0.5. The result is left unclamped so that it
// interpolates linearly over the triangle; Finish clamps it per pixel.
#define MB_GLSL_VERTEX_BLOCKS                                                                  \
    "#version 330 core\n"                                                                      \
    "layout(std140) uniform ModelViewProjectionConstantBuffer {\n"                             \
    "    mat4 worldmat;\n"                                                                     \
    "    mat4 worldviewmat;\n"                                                                 \
    "    mat4 worldviewprojmat;\n"                                                             \
    "};\n"                                                                                     \
    "layout(std140) uniform MaterialConstantBuffer {\n"                                        \
    "    int lightingenable;\n"                                                                \
    "    int fogenable;\n"                                                                     \
    "    float fogstart;\n"                                                                    \
    "    float rcpfogrange;\n"                                                                 \
    "};\n"                                                                                     \
    "float FogOf(vec4 p) {\n"                                                                  \
    "    return fogenable != 0 ? ((worldviewmat * p).z - fogstart) * rcpfogrange : 0.0;\n"    \
    "}\n"

// Finish is the last step of both pixel shaders. The alpha test drops a pixel whose alpha equals
// the reference: with alpharef 0.5, alpha 0.5 is discarded and 0.51 stays. Fog then blends only
// rgb, so alpha reaches blending unchanged. The instance name pixelMaterial keeps fogenable apart
// from the member of the same name in the vertex block when both stages link. MB_PLAIN has to be
// defined after the #version line, which must stay first.
#define MB_GLSL_PIXEL_BLOCK                                                                    \
    "#version 330 core\n"                                                                      \
    "layout(std140) uniform PixelMaterialConstantBuffer {\n"                                   \
    "    int fogenable;\n"                                                                     \
    "    int alphatestenable;\n"                                                               \
    "    float alpharef;\n"                                                                    \
    "    float pad;\n"                                                                         \
    "    vec4 fogcol;\n"                                                                       \
    "} pixelMaterial;\n"                                                                                     \
    "out vec4 out_Colour;\n"                                                                   \
    "vec4 Finish(vec4 c, float fog) {\n"                                                       \
    "#ifndef MB_PLAIN\n"                                                                      \
    "    if (pixelMaterial.alphatestenable != 0 && pixelMaterial.alpharef >= c.a) discard;\n"  \
    "    if (pixelMaterial.fogenable != 0)\n"                                                   \
    "        c.rgb = c.rgb + clamp(fog, 0.0, 1.0) * (pixelMaterial.fogcol.rgb - c.rgb);\n"     \
    "#endif\n"                                                                                \
    "    return c;\n"                                                                          \
    "}\n"

// Position and colour only, for vertices that carry no texture coordinates. Its outputs pair by
// name with the inputs of kColourPS, so a rename must be made in both.
const char kColourVS[] = MB_GLSL_VERTEX_BLOCKS
    "layout(location = 0) in vec3 in_Position;\n"
    "layout(location = 1) in vec4 in_Colour;\n"
    "out vec4 v_Colour;\n"
    "out float v_Fog;\n"
    "void main() {\n"
    "    vec4 p = vec4(in_Position, 1.0);\n"
    "    gl_Position = worldviewprojmat * p;\n"
    "    v_Colour = in_Colour;\n"
    "    v_Fog = FogOf(p);\n"
    "}\n";

// Takes the interpolated vertex colour as the pixel colour, so the alpha test in Finish compares
// the vertex alpha alone.
const char kColourPS[] = MB_GLSL_PIXEL_BLOCK
    "in vec4 v_Colour;\n"
    "in float v_Fog;\n"
    "void main() {\n"
    "    out_Colour = Finish(v_Colour, v_Fog);\n"
    "}\n";

// Adds texture coordinates to what kColourVS passes on; they go through untransformed, with no
// texture matrix applied.
const char kTexturedVS[] = MB_GLSL_VERTEX_BLOCKS
    "layout(location = 0) in vec3 in_Position;\n"
    "layout(location = 1) in vec4 in_Colour;\n"
    "layout(location = 2) in vec2 in_TexCoord;\n"
    "out vec4 v_Colour;\n"
    "out vec2 v_TexCoord;\n"
    "out float v_Fog;\n"
    "void main() {\n"
    "    vec4 p = vec4(in_Position, 1.0);\n"
    "    gl_Position = worldviewprojmat * p;\n"
    "    v_Colour = in_Colour;\n"
    "    v_TexCoord = in_TexCoord;\n"
    "    v_Fog = FogOf(p);\n"
    "}\n";

// Serves three of the four pairs, so kTexturedVS, kUnlitVS and kLitVS must all write v_Colour,
// v_TexCoord and v_Fog with these types. The texel is multiplied by the vertex colour, alpha
// included, before the alpha test: texel alpha 0.8 with vertex alpha 0.5 gives 0.4, which an
// alpharef of 0.5 discards.
const char kTexturedPS[] = MB_GLSL_PIXEL_BLOCK
    "uniform sampler2D simpleTexture;\n"
    "in vec4 v_Colour;\n"
    "in vec2 v_TexCoord;\n"
    "in float v_Fog;\n"
    "void main() {\n"
    "    out_Colour = Finish(texture(simpleTexture, v_TexCoord) * v_Colour, v_Fog);\n"
    "}\n";

// Declares the same four inputs as kLitVS, but the vertex colour passes through whatever
// lightingenable holds.
const char kUnlitVS[] = MB_GLSL_VERTEX_BLOCKS
    "layout(location = 0) in vec3 in_Position;\n"
    "layout(location = 1) in vec4 in_Colour;\n"
    "layout(location = 2) in vec2 in_TexCoord;\n"
    "layout(location = 3) in vec3 in_Normal;\n"
    "out vec4 v_Colour;\n"
    "out vec2 v_TexCoord;\n"
    "out float v_Fog;\n"
    "void main() {\n"
    "    vec4 p = vec4(in_Position, 1.0);\n"
    "    gl_Position = worldviewprojmat * p;\n"
    "    v_Colour = in_Colour;\n"
    "    v_TexCoord = in_TexCoord;\n"
    "    v_Fog = FogOf(p);\n"
    "}\n";

// Sums eight directional and eight point lights per vertex in world space. No light count exists,
// so an idle slot must hold a black diffusecol. Directions point away from the light, hence -n,
// and their length scales the brightness. A point light has full strength inside its range (w) and
// none from there on; len > 0.0 avoids dividing by zero. Ambient is added after the vertex colour
// is multiplied in: light 0.5, colour 0.4 and ambient 0.1 give 0.3. Alpha is kept. In std140 the
// arrays start at bytes 16 and 272.
const char kLitVS[] = MB_GLSL_VERTEX_BLOCKS
    "struct Light {\n"
    "    vec4 posdir_range;\n"
    "    vec4 diffusecol;\n"
    "};\n"
    "layout(std140) uniform LightingConstantBuffer {\n"
    "    vec4 ambientcol;\n"
    "    Light m_dirlights[8];\n"
    "    Light m_pointlights[8];\n"
    "};\n"
    "layout(location = 0) in vec3 in_Position;\n"
    "layout(location = 1) in vec4 in_Colour;\n"
    "layout(location = 2) in vec2 in_TexCoord;\n"
    "layout(location = 3) in vec3 in_Normal;\n"
    "out vec4 v_Colour;\n"
    "out vec2 v_TexCoord;\n"
    "out float v_Fog;\n"
    "void main() {\n"
    "    vec4 p = vec4(in_Position, 1.0);\n"
    "    gl_Position = worldviewprojmat * p;\n"
    "    vec4 colour = in_Colour;\n"
    "    if (lightingenable != 0) {\n"
    "        vec3 n = normalize(mat3(worldmat) * in_Normal);\n"
    "        vec3 wp = (worldmat * p).xyz;\n"
    "        vec3 light = vec3(0.0);\n"
    "        for (int i = 0; i < 8; ++i) {\n"
    "            light += max(dot(-n, m_dirlights[i].posdir_range.xyz), 0.0) * m_dirlights[i].diffusecol.rgb;\n"
    "            vec3 d = wp - m_pointlights[i].posdir_range.xyz;\n"
    "            float len = length(d);\n"
    "            if (len < m_pointlights[i].posdir_range.w && len > 0.0)\n"
    "                light += max(dot(-n, d / len), 0.0) * m_pointlights[i].diffusecol.rgb;\n"
    "        }\n"
    "        colour.rgb = min(light * colour.rgb + ambientcol.rgb, vec3(1.0));\n"
    "    }\n"
    "    v_Colour = colour;\n"
    "    v_TexCoord = in_TexCoord;\n"
    "    v_Fog = FogOf(p);\n"
    "}\n";

#undef MB_GLSL_VERTEX_BLOCKS
#undef MB_GLSL_PIXEL_BLOCK

// A row pairs a vertex shader with a pixel shader whose inputs it fills.
const EmbeddedShaderSource kSources[] = {
    {"colour", kColourVS, kColourPS},
    {"textured", kTexturedVS, kTexturedPS},
    {"unlit", kUnlitVS, kTexturedPS},
    {"lit", kLitVS, kTexturedPS},
};

}  // namespace

// The count must not be null, as it is written unchecked. The table and its strings are static, so
// the caller frees nothing.
const EmbeddedShaderSource* VertexBuilder_ShaderSources(int32_t* count) {
    *count = static_cast<int32_t>(sizeof kSources / sizeof kSources[0]);
    return kSources;
}
