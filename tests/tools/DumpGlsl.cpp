// Writes the runner's embedded GLSL into a folder (NAME.vert and NAME.frag each), for the shader
// validator to check.
#include <cstdio>
#include <string>

#include "Files/Graphics_API/VertexBuilderM.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dump_glsl FOLDER\n");
        return 2;
    }
    int32_t count = 0;
    const EmbeddedShaderSource* sources = VertexBuilder_ShaderSources(&count);
    for (int32_t i = 0; i < count; ++i) {
        for (const auto& [suffix, text] : {std::pair{".vert", sources[i].vertex}, std::pair{".frag", sources[i].pixel}}) {
            const std::string path = std::string(argv[1]) + "/" + sources[i].name + suffix;
            FILE* f = std::fopen(path.c_str(), "w");
            if (!f || std::fputs(text, f) < 0) return 1;
            std::fclose(f);
        }
    }
    return 0;
}
