/*
 * Turns the game's GLSL ES shader pairs into desktop GLSL programs and feeds their uniforms.
 * GR_Shader_CreateForShader translates and builds a pair, reads back its uniforms, samplers and
 * inputs, and stores in the entry an index into a shared list. The setters act on the current
 * entry's shader and only change a CPU copy of each value; Shader_CurrentProgramForDraw uploads
 * the changed ones just before a draw. Because sources and copies stay in the list,
 * GRShader_ReleaseAll followed by GRShader_RecreateAll can rebuild the programs after a device
 * loss.
 */
#include "Files/Graphics_API/ShaderM.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Graphics_API/StateManagerM.h"

namespace {

// Entries refer to this list by position, so shaders are only appended until GRShader_FreeAll
// clears it. The unique_ptr keeps each GRShader at its address while the vector grows.
std::vector<std::unique_ptr<GRShader>> s_native;
GRShaderEntry* s_current = nullptr;
// Affects Shader_HasCurrent alone; the setters and Shader_CurrentProgramForDraw still work on
// s_current while it is set.
bool s_aside = false;

constexpr const char* kBaseTexture = "kd_BaseTexture";

// GLSL types of uniforms (the values the device reports).
constexpr uint32_t kTypeFloatMat4 = 0x8B5C;
constexpr uint32_t kTypeInt = 0x1404;
constexpr uint32_t kTypeBool = 0x8B56;
bool IsIntType(uint32_t t) { return t == kTypeInt || t == kTypeBool || (t >= 0x8B53 && t <= 0x8B55) || (t >= 0x8B57 && t <= 0x8B59); }

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Calls visit(start, length) for every word of the text: a longest run of letters, digits and '_'.
template <typename Visit>
void ForEachWord(const std::string& text, Visit visit) {
    for (size_t i = 0; i < text.size();) {
        if (!IsWordChar(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && IsWordChar(text[end])) ++end;
        visit(i, end - i);
        i = end;
    }
}

using Renames = std::vector<std::pair<std::string_view, std::string_view>>;

// The text with each whole word that the table names replaced, in one pass: a name inside a longer
// word ("texture2D" in "texture2DLod") is left alone.
std::string RenameWords(const std::string& text, const Renames& renames) {
    std::string out;
    out.reserve(text.size() + 64);
    // Source text before this offset is already in out. For "varying vec2 v;" with varying renamed
    // to in, the match moves it from 0 to 7 and the final append adds " vec2 v;".
    size_t copied = 0;
    ForEachWord(text, [&](size_t start, size_t length) {
        const std::string_view word(text.data() + start, length);
        for (const auto& [from, to] : renames) {
            if (word != from) continue;
            out.append(text, copied, start - copied);
            out.append(to);
            copied = start + length;
            break;
        }
    });
    out.append(text, copied, std::string::npos);
    return out;
}

bool HasWord(const std::string& text, std::string_view name) {
    bool found = false;
    ForEachWord(text, [&](size_t start, size_t length) {
        found = found || std::string_view(text.data() + start, length) == name;
    });
    return found;
}

// A "#version" line at the very start gives way to the device's own; its line break stays, so the
// game's line numbers hold.
std::string WithoutLeadingVersion(const std::string& source) {
    size_t i = source.find_first_not_of(" \t");
    if (i == std::string::npos || source.compare(i, 8, "#version") != 0) return source;
    const size_t end = source.find('\n', i);
    return end == std::string::npos ? std::string() : source.substr(end);
}

// Usage of a vertex input from its name: the engine's names hold the semantic in words.
int32_t UsageOfAttribute(std::string name) {
    // Lower case makes in_Colour and IN_COLOUR match alike. The tests run in order, so a name with
    // both "position" and "colour" is a position, and a name with none of the words is a texture
    // coordinate.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.find("position") != std::string::npos) return kVEU_Position;
    if (name.find("colour") != std::string::npos || name.find("color") != std::string::npos) return kVEU_Colour;
    if (name.find("normal") != std::string::npos) return kVEU_Normal;
    return kVEU_TexCoord;
}

// Needs a built program. Rebuilds the shader's three lists from what the device reports;
// GR_Shader_FindUniform hands out positions in the uniform list, so indexes held across a rebuild
// rely on the same order of uniforms.
void CollectInterface(GRShader* g) {
    HostGpu& gpu = Host_Gpu();
    const std::vector<HostGpuUniformInfo> found = gpu.ProgramUniforms(g->program);
    std::vector<ShaderUniform> uniforms;
    std::vector<ShaderSampler> samplers;
    int32_t nextStage = 1;
    for (const HostGpuUniformInfo& u : found) {
        if (u.sampler) {
            // The base texture takes stage 0, the batch's stage; the others follow in order.
            const bool base = u.name == kBaseTexture || u.name == std::string("sampler__") + kBaseTexture;
            // The first seven other samplers take stages 1 to 7; further ones share stage 7.
            const int32_t stage = base ? 0 : std::min(nextStage++, 7);
            samplers.push_back({u.name, stage});
            const int32_t value = stage;
            gpu.SetUniform(g->program, u, &value, 4);
            continue;
        }
        ShaderUniform s;
        s.name = u.name;
        s.location = u.location;
        s.glType = u.glType;
        s.columns = u.columns;
        s.rows = u.rows;
        s.elements = u.elements;
        // Bytes for the whole uniform: a mat4 array of 5 takes 4 * 4 * 5 * 4 = 320. An element
        // count of 0 is treated as 1.
        s.size = u.columns * u.rows * std::max(u.elements, 1) * 4;
        // A shader built again after a device loss keeps the values it was given.
        for (const ShaderUniform& old : g->uniforms)
            if (old.name == s.name && static_cast<int32_t>(old.shadow.size()) == s.size) s.shadow = old.shadow;
        if (s.shadow.empty()) s.shadow.assign(static_cast<size_t>(s.size), 0);
        // A fresh program knows none of the values, so kept ones and zeros alike must go up with
        // the first draw.
        s.dirty = true;
        uniforms.push_back(std::move(s));
    }
    // The old list is replaced after the loop because the loop copies shadows out of it.
    g->uniforms = std::move(uniforms);
    g->samplers = std::move(samplers);
    g->inputs.clear();
    // Counts inputs per usage to number them: two texture coordinates read by the shader get 0 and
    // 1. The kVEU_ values index this array, so they must stay below 16.
    std::vector<int32_t> perUsage(16, 0);
    for (const std::string& name : g->attributes) {
        const int32_t location = gpu.ProgramInput(g->program, name.c_str());
        if (location < 0) continue;  // not read by the shader
        const int32_t usage = UsageOfAttribute(name);
        g->inputs.push_back({usage, perUsage[static_cast<size_t>(usage)]++, location});
    }
}

uint32_t BuildProgram(GRShader* g, std::string* error, int32_t* failedStage) {
    HostGpuProgramBindings none;
    return Host_Gpu().CreateProgram(g->vertexSource.c_str(), g->pixelSource.c_str(), none, error, failedStage);
}

// The uniform of the current shader, or null with the reasons the setters refuse.
GRShader* CurrentNative(int32_t uniform) {
    // Returns the shader rather than the uniform, after checking the index, so callers may index
    // g->uniforms without a further test.
    GRShaderEntry* current = s_current;
    if (uniform < 0 || !current) return nullptr;
    GRShader* g = GRShader_Get(current->nativeIndex);
    if (!g || uniform >= static_cast<int32_t>(g->uniforms.size())) return nullptr;
    return g;
}

int32_t CurrentKind() {
    GRShaderEntry* current = s_current;
    return current ? current->kind : 0;
}

}  // namespace

std::string GRShader_TranslateES(const std::string& source, bool vertex) {
    // The old version line has to go before the new head is put in front, since GLSL accepts
    // #version only at the start.
    const std::string text = WithoutLeadingVersion(source);
    std::string head = "#version 330 core\n";
    Renames renames = {{"texture2D", "texture"}, {"texture2DProj", "textureProj"},
                       {"texture2DLod", "textureLod"}, {"textureCube", "texture"}};
    if (vertex) {
        renames.insert(renames.end(), {{"attribute", "in"}, {"varying", "out"}});
    } else if (HasWord(text, "gl_FragData")) {
        renames.insert(renames.end(), {{"varying", "in"}, {"gl_FragData", "mb_FragData"}});
        head += "out vec4 mb_FragData[4];\n";
    } else {
        renames.insert(renames.end(), {{"varying", "in"}, {"gl_FragColor", "mb_FragColor"}});
        head += "out vec4 mb_FragColor;\n";
    }
    return head + "#line 1\n" + RenameWords(text, renames);
}

int32_t GRShader_Create(const char* vertex, const char* pixel, const std::vector<std::string>& attributes,
                        std::string* error) {
    auto g = std::make_unique<GRShader>();
    g->vertexSource = GRShader_TranslateES(vertex, true);
    g->pixelSource = GRShader_TranslateES(pixel, false);
    g->attributes = attributes;
    int32_t failed = 0;
    g->program = BuildProgram(g.get(), error, &failed);
    // -1 stands for the vertex stage and -2 for any other; failed starts at 0, so a failure that
    // names no stage counts as vertex. The unfinished shader is freed here and takes no slot in
    // the list.
    if (!g->program) return failed == 0 ? -1 : -2;
    CollectInterface(g.get());
    s_native.push_back(std::move(g));
    return static_cast<int32_t>(s_native.size() - 1);
}

// Null for -1, the index of an entry whose build failed, and for anything past the end, so callers
// can pass nativeIndex unchecked.
GRShader* GRShader_Get(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(s_native.size()) ? s_native[static_cast<size_t>(index)].get()
                                                                         : nullptr;
}

bool GR_Shader_CreateForShader(GRShaderEntry* shader) {
    shader->nativeIndex = -1;
    if (!shader->glslVertex || !shader->glslFragment) {
        // Without both texts the entry carries the build's message for the stage that has one.
        if (shader->glslVertex || shader->vertexBlock) {
            // The block of a stage without GLSL text is read as a message string. A vertex text
            // without a pixel text puts the error on stage 1; without a vertex text, vertexBlock
            // gives the message for stage 0.
            shader->errorText = shader->glslVertex ? "Pixel shader not compatible with this device"
                                                   : reinterpret_cast<const char*>(shader->vertexBlock);
            shader->errorStage = shader->glslVertex ? 1 : 0;
        } else if (shader->glslFragment || shader->pixelBlock) {
            shader->errorText = shader->glslFragment ? "Vertex shader not compatible with this device"
                                                     : reinterpret_cast<const char*>(shader->pixelBlock);
            shader->errorStage = shader->glslFragment ? 0 : 1;
        }
        return false;
    }
    std::vector<std::string> attributes(shader->attributes.begin(), shader->attributes.end());
    std::string error;
    const int32_t index = GRShader_Create(shader->glslVertex, shader->glslFragment, attributes, &error);
    if (index < 0) {
        MainLogConsole.Output("Shader \"%s\" does not build: %s\n", shader->name, error.c_str());
        shader->errorText = index == -1 ? "Vertex shader not compatible with this device"
                                        : "Pixel shader not compatible with this device";
        shader->errorStage = index == -1 ? 0 : 1;
        return false;
    }
    // The lookups below find the shader through nativeIndex, so it has to be set before them.
    shader->nativeIndex = index;
    shader->baseTextureStage = std::max(0, GR_Shader_FindSampler(shader, kBaseTexture));
    shader->uniformMatrices = GR_Shader_FindUniform(shader, "kd_Matrices");
    shader->uniformLightsDirection = GR_Shader_FindUniform(shader, "kd_Lights_Direction");
    shader->uniformLightsPosRange = GR_Shader_FindUniform(shader, "kd_Lights_PosRange");
    shader->uniformLightsColour = GR_Shader_FindUniform(shader, "kd_Lights_Colour");
    shader->uniformAmbientColour = GR_Shader_FindUniform(shader, "kd_AmbientColour");
    shader->uniformLightingEnabled = GR_Shader_FindUniform(shader, "kd_LightingEnabled");
    return true;
}

// The result is a position in g->uniforms, not a device location, and -1 when nothing matches.
// Samplers are kept in their own list and are not found here.
int32_t GR_Shader_FindUniform(const GRShaderEntry* shader, const char* name) {
    GRShader* g = shader && name ? GRShader_Get(shader->nativeIndex) : nullptr;
    if (!g) return -1;
    const std::string underscored = std::string("_") + name;
    for (size_t i = 0; i < g->uniforms.size(); ++i)
        if (g->uniforms[i].name == name || g->uniforms[i].name == underscored) return static_cast<int32_t>(i);
    return -1;
}

int32_t GR_Shader_FindSampler(const GRShaderEntry* shader, const char* name) {
    GRShader* g = shader && name ? GRShader_Get(shader->nativeIndex) : nullptr;
    if (!g) return -1;
    const std::string prefixed = std::string("sampler__") + name;
    for (const ShaderSampler& s : g->samplers)
        if (s.name == name || s.name == prefixed) return s.stage;
    return -1;
}

void GRShader_SetUniformData(GRShader* g, int32_t uniform, const void* data, int32_t bytes, int32_t kind) {
    if (!g || uniform < 0 || uniform >= static_cast<int32_t>(g->uniforms.size()) || !data || bytes <= 0) return;
    ShaderUniform& u = g->uniforms[static_cast<size_t>(uniform)];
    // One-row uniforms of a width other than 4 are checked by element: for a vec3 array of 2, 8
    // bytes give count 0 and 36 bytes give 3, and both are refused. Vec4 and matrix uniforms skip
    // this and are cut to size below.
    if (u.columns != 4 && u.elements != 0 && u.rows == 1 && u.columns > 0) {
        const int32_t elementBytes = u.columns * 4;
        const int32_t count = bytes / elementBytes;
        if (count < 1) {
            SecondLogConsole.Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        if (count > u.elements) {
            SecondLogConsole.Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
            return;
        }
    }
    // Only whole values fit, and never more than the uniform holds.
    const int32_t n = std::min(bytes, u.size);
    // For shaders of kind 1 each 64-byte matrix is transposed on the way in: in[4] lands in
    // out[1]. Bytes beyond the last whole matrix are dropped.
    if (kind == 1 && u.glType == kTypeFloatMat4) {
        const auto* in = static_cast<const float*>(data);
        auto* out = reinterpret_cast<float*>(u.shadow.data());
        for (int32_t m = 0; m < n / 64; ++m)
            for (int32_t i = 0; i < 4; ++i)
                for (int32_t j = 0; j < 4; ++j) out[m * 16 + i * 4 + j] = in[m * 16 + j * 4 + i];
    } else {
        std::memcpy(u.shadow.data(), data, static_cast<size_t>(n));
    }
    // The device sees the value at the next GRShader_BindForDraw, so several sets between draws
    // cost one upload.
    u.dirty = true;
}

// n counts single 4-byte numbers, not elements: a vec4 array of 8 holds 32.
bool GR_Shader_HasCapacity(int32_t uniform, int32_t n) {
    GRShader* g = CurrentNative(uniform);
    if (!g) return false;
    const ShaderUniform& u = g->uniforms[static_cast<size_t>(uniform)];
    return u.rows * u.columns * std::max(u.elements, 1) >= n;
}

namespace {

// Values given as numbers go to the uniform in its own kind: integers or floats.
bool SetNumbers(int32_t uniform, int32_t n, const double* values, bool asInts) {
    GRShader* g = CurrentNative(uniform);
    if (!g) return false;
    n = std::clamp(n, 1, 4);
    uint8_t bytes[16] = {};
    for (int32_t i = 0; i < n; ++i) {
        if (asInts) {
            const int32_t v = Double_TruncToInt32(values[i]);
            std::memcpy(bytes + 4 * i, &v, 4);
        } else {
            const auto v = static_cast<float>(values[i]);
            std::memcpy(bytes + 4 * i, &v, 4);
        }
    }
    // GLSL has no implicit conversion on upload: the shadow holds what the uniform reads.
    const ShaderUniform& u = g->uniforms[static_cast<size_t>(uniform)];
    // An integer 3 for a float uniform is stored again as 3.0f, because the bits of integer 3 read
    // as a float would be almost zero.
    if (IsIntType(u.glType) != asInts) {
        for (int32_t i = 0; i < n; ++i) {
            if (asInts) {
                int32_t v;
                std::memcpy(&v, bytes + 4 * i, 4);
                const auto f = static_cast<float>(v);
                std::memcpy(bytes + 4 * i, &f, 4);
            } else {
                float f;
                std::memcpy(&f, bytes + 4 * i, 4);
                const int32_t v = Double_TruncToInt32(f);
                std::memcpy(bytes + 4 * i, &v, 4);
            }
        }
    }
    GRShader_SetUniformData(g, uniform, bytes, 4 * n, CurrentKind());
    // True means that a current shader and a valid uniform were found; GRShader_SetUniformData may
    // still have refused the data.
    return true;
}

bool CheckArray(int32_t uniform, int32_t n, const char* who) {
    if (!GR_Shader_HasCapacity(uniform, n)) ReportRuntimeError("%s: Array too large for shader", who);
    return true;
}

}  // namespace

bool GR_Shader_SetUniformInts(int32_t uniform, int32_t n, const double values[4]) {
    return SetNumbers(uniform, n, values, true);
}

bool GR_Shader_SetUniformFloats(int32_t uniform, int32_t n, const double values[4]) {
    return SetNumbers(uniform, n, values, false);
}

bool GR_Shader_SetUniformFloat(int32_t uniform, double value) { return SetNumbers(uniform, 1, &value, false); }

// Unlike SetNumbers, the array calls copy the bits unconverted, so this one needs a uniform of an
// integer type. n counts numbers, as in GR_Shader_HasCapacity.
bool GR_Shader_SetUniformIntArray(int32_t uniform, int32_t n, const int32_t* values) {
    GRShader* g = CurrentNative(uniform);
    if (!g || n <= 0) return false;
    CheckArray(uniform, n, "shader_set_uniform_i_array");
    GRShader_SetUniformData(g, uniform, values, 4 * n, CurrentKind());
    return true;
}

bool GR_Shader_SetUniformFloatArray(int32_t uniform, int32_t n, const float* values) {
    GRShader* g = CurrentNative(uniform);
    if (!g || n <= 0) return false;
    CheckArray(uniform, n, "shader_set_uniform_f_array");
    GRShader_SetUniformData(g, uniform, values, 4 * n, CurrentKind());
    return true;
}

bool GR_Shader_SetUniformMatrices(int32_t uniform, int32_t n, const float* matrices) {
    GRShader* g = CurrentNative(uniform);
    if (!g || n <= 0) return false;
    GRShader_SetUniformData(g, uniform, matrices, 64 * n, CurrentKind());
    return true;
}

// Each dirty uniform goes up whole, even if a set touched just a part of it. The values stay with
// the program object, so clean ones need no upload when the shader is used again.
void GRShader_BindForDraw(GRShader* g) {
    for (ShaderUniform& u : g->uniforms) {
        if (!u.dirty) continue;
        HostGpuUniformInfo info;
        info.name = u.name;
        info.location = u.location;
        info.glType = u.glType;
        info.columns = u.columns;
        info.rows = u.rows;
        info.elements = u.elements;
        Host_Gpu().SetUniform(g->program, info, u.shadow.data(), u.size);
        u.dirty = false;
    }
}

// Drops the device objects but keeps sources, attribute names, shadows and list positions, which
// GRShader_RecreateAll builds from. Program 0 marks a shader as waiting to be rebuilt.
void GRShader_ReleaseAll() {
    for (auto& g : s_native) {
        if (g->program) Host_Gpu().DestroyProgram(g->program);
        g->program = 0;
        InputLayout_ReleaseCache(&g->layouts);
    }
}

void GRShader_RecreateAll() {
    for (auto& g : s_native) {
        if (g->program) continue;
        std::string error;
        int32_t failed = 0;
        g->program = BuildProgram(g.get(), &error, &failed);
        // A failed rebuild leaves program at 0: draws with it are refused and the next call tries
        // again.
        if (g->program) CollectInterface(g.get());
    }
}

void GRShader_FreeAll() {
    // Runs before the clear because the list holds the program handles needed to destroy them.
    GRShader_ReleaseAll();
    s_native.clear();
    s_aside = false;
}

// The entry is not owned and must stay alive while it is current; null means no shader.
void GRShader_SetCurrent(GRShaderEntry* shader) { s_current = shader; }
GRShaderEntry* GRShader_Current() { return s_current; }

bool Shader_HasCurrent() { return !s_aside && s_current != nullptr; }

bool Shader_CurrentProgramForDraw(int32_t formatId, uint32_t* program, uint32_t* layout) {
    GRShaderEntry* current = s_current;
    GRShader* g = current ? GRShader_Get(current->nativeIndex) : nullptr;
    // Program is 0 between a release and a successful rebuild. On false, neither output is
    // written.
    if (!g || !g->program) return false;
    GRShader_BindForDraw(g);
    *program = g->program;
    *layout = InputLayout_GetForFormat(formatId, &g->layouts, g->inputs);
    return true;
}

void Shader_SetAside(bool aside) { s_aside = aside; }

void Shader_UploadMatrices() {
    GRShaderEntry* current = s_current;
    if (!current || current->uniformMatrices < 0) return;
    // Five consecutive matrices, 320 bytes, are read from the address of the first; the setter
    // transposes them for kind 1.
    GR_Shader_SetUniformMatrices(current->uniformMatrices, 5, &GR_D3D_Matrices()[0].m[0][0]);
}
