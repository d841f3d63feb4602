// Test-only writer of the SHDR chunk: each shader's GLSL ES texts in the first two data offsets,
// and, for a shader that did not build, the build's message in place of a stage block.
//
//   mbtest::ShaderEntry tint{.name = "sh_tint", .vertex = kVertexText, .fragment = kFragmentText};
//   mbtest::AddShaderChunk(w, {tint});  // shader index = position in the list
#pragma once

#include <string>
#include <vector>

namespace mbtest {

class GameDataWriter;

struct ShaderEntry {
    bool present = true;
    std::string name = "shader";
    int32_t kind = 2;
    std::string vertex;    // "" for none
    std::string fragment;  // "" for none
    std::string vertexMessage;  // text in place of the vertex stage block ("" for none)
    std::string pixelMessage;
    std::vector<std::string> attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
};

void AddShaderChunk(GameDataWriter& writer, const std::vector<ShaderEntry>& shaders);

}  // namespace mbtest
