/*
 * Loads the game's shaders from a data chunk into a table, builds each program at its first lookup
 * and switches the device between them. A switch runs from Shader_SetByIndex through Shader_Get
 * and Shader_Request to Shader_CommitCurrent, which flushes the batch, sets the device's shader
 * and uploads the built-in uniforms. The request and its pending flag are shared by these steps,
 * and the device's own current shader only follows at the commit. A program that failed to build
 * stays in the table, and its error is reported when it is committed.
 */
#include "Files/Shader/Shader_Main.h"

#include <cstring>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Graphics/Graphics_Lights.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Runner/GameData/Runner_Form.h"

namespace {

// Owns the shaders; the position is the shader's index. A slot may be null, where the chunk has no
// entry.
std::vector<std::unique_ptr<CShader>> s_shaders;
// Points into the table without owning; null stands for no shader of the game's.
CShader* s_requested = nullptr;
// True while the request differs from what the device holds.
bool s_pending = false;

// The text at a file offset of the entry (0: none).
bool EntryText(const ChunkView& c, uint32_t at, const char** out, const char* what) {
    return c.String(at, out, what, true);
}

// An entry holds the name offset at 0, the type at 4, six data offsets from 8, the two stages at
// 32 and 36, the attribute count at 40 and the attribute offsets from 44. The data pointers kept
// in the shader point into the file image, which must therefore outlive it.
bool ReadEntry(const ChunkView& c, uint32_t at, int32_t index, CShader* s) {
    uint32_t nameAt = 0, type = 0, other[6] = {}, vertexAt = 0, pixelAt = 0, count = 0;
    if (!c.FileU32(at, &nameAt, "shader name") || !c.FileU32(at + 4, &type, "shader type")) return false;
    for (uint32_t k = 0; k < 6; ++k)
        if (!c.FileU32(at + 8 + 4 * k, &other[k], "shader data")) return false;
    if (!c.FileU32(at + 32, &vertexAt, "vertex stage") || !c.FileU32(at + 36, &pixelAt, "pixel stage") ||
        !c.FileU32(at + 40, &count, "attribute count"))
        return false;
    if (!c.String(nameAt, &s->name, "shader name", false)) return false;
    // Drops the top bit, so 0x80000001 gives kind 1.
    s->kind = static_cast<int32_t>(type & 0x7FFFFFFFu);
    if (!EntryText(c, other[0], &s->glslVertex, "vertex text") || !EntryText(c, other[1], &s->glslFragment, "fragment text"))
        return false;
    // Only the first byte of each block is checked to lie inside the file, as the entry gives no
    // length here. Offset 0 becomes null. The first two blocks are the same offsets as the two
    // texts above.
    for (uint32_t k = 0; k < 6; ++k) {
        if (other[k] && !c.FileHas(other[k], 1)) return c.Fail("shader %d: data %u lies outside the file", index, k);
        s->otherData[k] = other[k] ? c.Image() + other[k] : nullptr;
    }
    // A stage without a block of its own holds the build's message instead: a text.
    const char* vertexText = nullptr;
    const char* pixelText = nullptr;
    if (vertexAt && !EntryText(c, vertexAt, &vertexText, "vertex stage")) return false;
    if (pixelAt && !EntryText(c, pixelAt, &pixelText, "pixel stage")) return false;
    s->vertexBlock = reinterpret_cast<const uint8_t*>(vertexText);
    s->pixelBlock = reinterpret_cast<const uint8_t*>(pixelText);
    // The product is formed in 64 bits: a count of 0x40000000 would wrap to 0 in 32 bits and pass
    // the check. Once it holds, the reads of the offsets in the loop stay inside the file, which
    // is why their result is not tested.
    if (!c.FileHas(at + 44, 4ull * count)) return c.Fail("shader %d: %u attributes lie outside the file", index, count);
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t attributeAt = 0;
        const char* attribute = nullptr;
        c.FileU32(at + 44 + 4 * k, &attributeAt, "attribute");
        if (!c.String(attributeAt, &attribute, "attribute name", false)) return false;
        s->attributes.push_back(attribute);
    }
    return true;
}

// Values given to a vector uniform that holds fewer are an error of the game's shader; with
// errors suppressed they are still given (and cut to the uniform's size).
void UploadVectors(int32_t uniform, int32_t count, const float* values) {
    if (uniform < 0) return;
    if (!GR_Shader_HasCapacity(uniform, count)) ReportRuntimeError("shader_set_uniform_f_array: Array too large for shader");
    GR_Shader_SetUniformFloatArray(uniform, count, values);
}

// Writes to the program now current, so it may run only after the device has switched to s. The
// five matrices go up in one call, read in sequence from the first element of the device's array.
void UploadBuiltins(CShader* s) {
    if (s->uniformMatrices >= 0) GR_Shader_SetUniformMatrices(s->uniformMatrices, 5, &GR_D3D_Matrices()[0].m[0][0]);
    float direction[32], posRange[32], colour[32], ambient[4];
    Graphics_GetShaderLights(direction, posRange, colour, ambient);
    UploadVectors(s->uniformAmbientColour, 4, ambient);
    UploadVectors(s->uniformLightsDirection, 32, direction);
    UploadVectors(s->uniformLightsColour, 32, colour);
    UploadVectors(s->uniformLightsPosRange, 32, posRange);
    if (s->uniformLightingEnabled >= 0) {
        const double on = Graphics_Lights().lighting ? 1.0 : 0.0;
        const double values[4] = {on, 0, 0, 0};
        GR_Shader_SetUniformInts(s->uniformLightingEnabled, 1, values);
    }
}

}  // namespace

// Replaces the whole table. On a bad entry it stops with false, and the entries read before it
// remain until Shader_FreeAll.
bool SHDR_Load(const ChunkView& c) {
    Shader_FreeAll();
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    s_shaders.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = c.ListEntry(0, i);
        // The slot stays null instead of being closed up, so the shaders after it keep their
        // indices.
        if (at == 0) continue;
        auto s = std::make_unique<CShader>();
        if (!ReadEntry(c, at, static_cast<int32_t>(i), s.get())) return false;
        s->index = static_cast<int32_t>(i);
        s_shaders[i] = std::move(s);
    }
    return true;
}

void Shader_RegisterChunkReader() {
    GameData_RegisterChunkReader(
        GameData_Tag("SHDR"), [](GameImage&, const ChunkView& c) { return SHDR_Load(c); }, Shader_FreeAll);
}

// The request and the device's current shader both point into the table, so they are dropped along
// with it.
void Shader_FreeAll() {
    s_shaders.clear();
    s_requested = nullptr;
    GRShader_SetCurrent(nullptr);
    s_pending = false;
    GRShader_FreeAll();
}

int32_t Shader_Count() { return static_cast<int32_t>(s_shaders.size()); }

// Gives null for an index out of range and for an empty slot. A shader whose build failed is still
// returned, with errorText set.
CShader* Shader_Get(int32_t index) {
    CShader* s = index >= 0 && index < Shader_Count() ? s_shaders[static_cast<size_t>(index)].get() : nullptr;
    // Each program takes the driver a while to build: a game pays only for the shaders it uses,
    // when it first names them.
    if (s && !s->built) {
        // Set before the attempt, so a failing shader is not built again on each lookup.
        s->built = true;
        if (!GR_Shader_CreateForShader(s) && s->errorText.empty()) {
            MainLogConsole.Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n", s->name);
            s->errorText = "Invalid shader";
        }
    }
    return s;
}

// Goes through Shader_Get, so asking also builds the program, and a shader that failed to build
// still exists.
bool Shader_Exists(int32_t index) { return Shader_Get(index) != nullptr; }

const char* Shader_GetName(int32_t index) {
    CShader* s = Shader_Get(index);
    return s ? s->name : "<undefined>";
}

// Looks at the table directly and builds nothing. With duplicate names the lowest index wins; a
// null name gives -1.
int32_t Shader_FindByName(const char* name) {
    for (const auto& s : s_shaders)
        if (s && name && std::strcmp(s->name, name) == 0) return s->index;
    return -1;
}

// Only records the wish. Asking for B and then again for A while the device still holds A leaves
// nothing pending.
void Shader_Request(CShader* shader) {
    if (shader == s_requested) return;
    s_requested = shader;
    s_pending = s_requested != Shader_Current();
}

// An index out of range keeps the shader in force. An empty slot inside the range requests no
// shader, as -1 does, and still returns true.
bool Shader_SetByIndex(int32_t index) {
    if (index == -1) {
        Shader_Request(nullptr);
    } else if (index < 0 || index >= Shader_Count()) {
        ReportRuntimeError("Illegal shader handle");
        return false;
    } else {
        Shader_Request(Shader_Get(index));
    }
    if (s_pending) Shader_CommitCurrent();
    return true;
}

// Draws what is batched under the present shader first, then goes back to none; a change still
// pending is committed too.
void Shader_Reset() {
    GR_Batch_Flush();
    if (s_requested) Shader_Request(nullptr);
    if (s_pending) Shader_CommitCurrent();
}

int32_t Shader_GetCurrentIndex() { return s_requested ? s_requested->index : -1; }
// The device holds the current shader; every one it holds is an entry of this table.
CShader* Shader_Current() { return static_cast<CShader*>(GRShader_Current()); }
bool Shader_ChangePending() { return s_pending; }

// The flush comes first so that vertices already batched are drawn with the shader they were meant
// for.
void Shader_CommitCurrent() {
    GR_Batch_Flush();
    CShader* const current = s_requested;
    GRShader_SetCurrent(current);
    // Cleared before the report below, which can throw; the device has already switched by then.
    s_pending = false;
    // Reported at every commit of a broken shader, not just the first. An errorStage of 0 names
    // the vertex shader, any other value the fragment shader.
    if (current && !current->errorText.empty())
        ReportRuntimeError("%s%s", current->errorStage == 0 ? "FATAL ERROR in Vertex Shader compilation\n\nShaderName: "
                                                            : "FATAL ERROR in Fragment Shader compilation\n\nShaderName: ",
                           (std::string(current->name) + "\n\n" + current->errorText).c_str());
    // With no shader set, the batch binds its texture to stage 0, and there are no built-in
    // uniforms to fill.
    if (!current) {
        GR_Batch_SetTextureStage(0);
        return;
    }
    GR_Batch_SetTextureStage(current->baseTextureStage);
    // A negative nativeIndex skips the built-in uniforms.
    if (current->nativeIndex >= 0) UploadBuiltins(current);
}
