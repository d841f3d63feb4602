// The shader built-ins and the texture-stage built-ins registered with them.
#include "Files/Function/Function_Shader.h"

#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"

namespace {

// Lets game code pick the current shader, look up and write its uniforms, ask about shaders, and
// bind or measure textures. Each built-in reads its arguments from a by index and answers through
// result. The uniform writers flush the batch and commit a pending shader selection before they
// write, so the values reach the shader chosen last. Number and array uniforms are converted into
// a temporary buffer that is handed over with a count, while matrices go as raw bytes to the
// current shader's native object. Function_Shader_Register binds the script names to these
// functions.
void SetReal(RValue& result, double value) { RValue_SetReal(&result, value); }

// Uniform writes go to the shader that will draw: a pending selection is committed first.
void Prepare() {
    // Geometry already queued was meant for the old uniform values, so it has to be drawn before
    // anything is changed.
    GR_Batch_Flush();
    if (Shader_ChangePending()) Shader_CommitCurrent();
}

// Callers set their failure answer before calling this, so an illegal handle leaves that answer
// standing and they only have to skip the null.
CShader* ShaderArg(int32_t n, RValue* a, int32_t i) {
    CShader* s = Shader_Get(Arg_GetInt32(n, a, i));
    if (!s) ReportRuntimeError("Illegal shader handle");
    return s;
}

#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

MB_BUILTIN(F_ShaderSet) { Shader_SetByIndex(Arg_GetInt32(n, a, 0)); }
MB_BUILTIN(F_ShaderReset) { Shader_Reset(); }
MB_BUILTIN(F_ShaderCurrent) { SetReal(result, Shader_GetCurrentIndex()); }
MB_BUILTIN(F_ShadersAreSupported) { SetReal(result, 1); }

MB_BUILTIN(F_ShaderGetName) {
    RValue_SetUndefined(&result);
    const int32_t index = Arg_GetInt32(n, a, 0);
    if (!Shader_Exists(index)) {
        ReportRuntimeError("Illegal shader index %d", index);
        return;
    }
    RValue_SetString(&result, Shader_GetName(index));
}

MB_BUILTIN(F_ShaderGetUniform) {
    SetReal(result, -1);
    if (CShader* s = ShaderArg(n, a, 0)) SetReal(result, GR_Shader_FindUniform(s, Arg_GetString(n, a, 1)));
}

MB_BUILTIN(F_ShaderGetSamplerIndex) {
    SetReal(result, -1);
    if (CShader* s = ShaderArg(n, a, 0)) SetReal(result, GR_Shader_FindSampler(s, Arg_GetString(n, a, 1)));
}

// A shader counts as compiled when its stored error text is empty; an illegal handle leaves the 0
// set first.
MB_BUILTIN(F_ShaderIsCompiled) {
    SetReal(result, 0);
    if (CShader* s = ShaderArg(n, a, 0)) SetReal(result, s->errorText.empty() ? 1 : 0);
}

void SetUniformNumbers(int32_t n, RValue* a, bool ints) {
    Prepare();
    double values[4] = {0, 0, 0, 0};
    // Argument 0 is the uniform, so the values number n - 1 and at most four are used. A call with
    // a uniform and two numbers has n = 3 and sends 2 values; a seventh argument would be ignored.
    const int32_t count = std::min(n - 1, 4);
    for (int32_t i = 0; i < count; ++i) values[i] = Arg_GetReal(n, a, i + 1);
    if (count < 1) return;
    if (ints) GR_Shader_SetUniformInts(Arg_GetInt32(n, a, 0), count, values);
    else GR_Shader_SetUniformFloats(Arg_GetInt32(n, a, 0), count, values);
}

MB_BUILTIN(F_ShaderSetUniformI) { SetUniformNumbers(n, a, true); }
MB_BUILTIN(F_ShaderSetUniformF) { SetUniformNumbers(n, a, false); }

// The array argument, or null after the game's error.
RefArray* ArrayArg(int32_t n, RValue* a, int32_t minimum) {
    // The kind is tested before arr is read, because the pointer is only meaningful for an array
    // value. An array shorter than minimum is refused as well, so callers may rely on at least
    // that many items.
    if (n < 2 || (a[1].kind & RVALUE_KIND_MASK) != VALUE_ARRAY || !a[1].arr) {
        ReportRuntimeError("Illegal argument type");
        return nullptr;
    }
    Prepare();
    if (a[1].arr->length < minimum) {
        ReportRuntimeError("Illegal array count");
        return nullptr;
    }
    return a[1].arr;
}

MB_BUILTIN(F_ShaderSetUniformIArray) {
    RefArray* array = ArrayArg(n, a, 1);
    if (!array) return;
    std::vector<int32_t> values(static_cast<size_t>(array->length));
    // Items are converted one by one, so an array may mix number kinds; fractions are truncated,
    // 2.9 becoming 2.
    for (int32_t i = 0; i < array->length; ++i) values[static_cast<size_t>(i)] = Double_TruncToInt32(RValue_ToReal(&array->items[i]));
    GR_Shader_SetUniformIntArray(Arg_GetInt32(n, a, 0), array->length, values.data());
}

MB_BUILTIN(F_ShaderSetUniformFArray) {
    RefArray* array = ArrayArg(n, a, 1);
    if (!array) return;
    // Four extra zero floats follow the copied items, but the count passed on is the array length
    // alone.
    std::vector<float> values(static_cast<size_t>(array->length) + 4, 0.0f);
    for (int32_t i = 0; i < array->length; ++i) values[static_cast<size_t>(i)] = static_cast<float>(RValue_ToReal(&array->items[i]));
    GR_Shader_SetUniformFloatArray(Arg_GetInt32(n, a, 0), array->length, values.data());
}

// Floats read from a buffer, count of them from the byte offset on; all of them must lie inside it.
MB_BUILTIN(F_ShaderSetUniformFBuffer) {
    const int32_t uniform = Arg_GetInt32(n, a, 0);
    const auto index = static_cast<int32_t>(Arg_GetRef(n, a, 1, kRefTag_Buffer, false));
    const int32_t offset = Arg_GetInt32(n, a, 2), count = Arg_GetInt32(n, a, 3);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        ReportRuntimeError("Illegal Buffer Index %d", index);
        return;
    }
    if (offset < 0) {
        ReportRuntimeError("Illegal Buffer Offset %d", offset);
        return;
    }
    // The sum is done in 64 bits so that a huge count cannot wrap around and pass. With a 16-byte
    // buffer and offset 4, a count of 3 ends at 4 + 12 = 16 and is accepted, while 4 ends at 20
    // and is refused.
    if (count <= 0 || static_cast<int64_t>(offset) + 4 * static_cast<int64_t>(count) > buffer->m_size) {
        ReportRuntimeError("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    Prepare();
    std::vector<float> values(static_cast<size_t>(count) + 4, 0.0f);
    RValue v;
    for (int32_t i = 0; i < count; ++i) {
        // v is reset on each round, so a value from the round before is not carried over.
        RValue_SetReal(&v, 0);
        buffer->Peek(offset + 4 * i, BUFFER_F32, &v);
        values[static_cast<size_t>(i)] = static_cast<float>(RValue_ToReal(&v));
    }
    GR_Shader_SetUniformFloatArray(uniform, count, values.data());
}

MB_BUILTIN(F_ShaderSetUniformMatrix) {
    Prepare();
    CShader* s = Shader_Current();
    GRShader* g = s ? GRShader_Get(s->nativeIndex) : nullptr;
    Matrix44 world;
    // The uniform gets the world matrix as it stands at this call; a later change of the matrix
    // needs another call. The size is 16 floats of 4 bytes, 64 in all.
    GR_D3D_GetMatrix(kMatrix_World, world);
    GRShader_SetUniformData(g, Arg_GetInt32(n, a, 0), &world.m[0][0], 64, s ? s->kind : 0);
}

MB_BUILTIN(F_ShaderSetUniformMatrixArray) {
    RefArray* array = ArrayArg(n, a, 16);
    if (!array) return;
    // Only whole matrices are sent. An array of 35 items gives 35 / 16 = 2 matrices, so 32 floats
    // or 128 bytes, and the last 3 items are ignored.
    const int32_t count = array->length / 16;
    std::vector<float> values(static_cast<size_t>(count) * 16);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(RValue_ToReal(&array->items[i]));
    CShader* s = Shader_Current();
    GRShader_SetUniformData(s ? GRShader_Get(s->nativeIndex) : nullptr, Arg_GetInt32(n, a, 0), values.data(),
                            count * 64, s ? s->kind : 0);
}

// A texture argument: a texture id, or a texture-page entry whose texture is meant; -1 for none.
int32_t TextureIdOf(int32_t n, RValue* a, int32_t i) {
    const int64_t value = Arg_GetNumberOrPtr(n, a, i);
    // The plain id is tried first and must fit a positive int32 before the cast; a value that
    // fails either test is then looked up as a page entry handle.
    if (value >= 0 && value <= 0x7FFFFFFF && Texture_Prepare(static_cast<int32_t>(value))) return static_cast<int32_t>(value);
    const TexturePageEntry* page = TexturePageEntry_FromHandle(value);
    return page ? page->texture : -1;
}

MB_BUILTIN(F_TextureSetStage) {
    // Queued geometry must be drawn with the texture the stage still has. The new one is then
    // given to both the render state manager and the device, and is null when no texture was
    // found.
    GR_Batch_Flush();
    const int32_t stage = Arg_GetInt32(n, a, 0);
    CTexture* t = Texture_Get(TextureIdOf(n, a, 1));
    GRTexture* texture = t ? t->texture : nullptr;
    RenderStateManager::SetStageTexture(stage, texture);
    GR_D3D_SetTexture(stage, texture);
}

MB_BUILTIN(F_TextureGetTexelWidth) {
    CTexture* t = Texture_Get(TextureIdOf(n, a, 0));
    // Without a texture the answer is 1.0, not 0, so a script may still divide by it.
    SetReal(result, t ? t->texelWidth : 1.0);
}

MB_BUILTIN(F_TextureGetTexelHeight) {
    CTexture* t = Texture_Get(TextureIdOf(n, a, 0));
    SetReal(result, t ? t->texelHeight : 1.0);
}

#undef MB_BUILTIN

}  // namespace

// The last number is the argument count. The two entries with -1 are those whose body works out
// the number of values from n.
void Function_Shader_Register() {
    Function_Add("shader_set", F_ShaderSet, 1);
    Function_Add("shader_get_name", F_ShaderGetName, 1);
    Function_Add("shader_reset", F_ShaderReset, 1);
    Function_Add("shader_current", F_ShaderCurrent, 0);
    Function_Add("shader_get_uniform", F_ShaderGetUniform, 2);
    Function_Add("shader_get_sampler_index", F_ShaderGetSamplerIndex, 2);
    Function_Add("shader_set_uniform_i", F_ShaderSetUniformI, -1);
    Function_Add("shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2);
    Function_Add("shader_set_uniform_f", F_ShaderSetUniformF, -1);
    Function_Add("shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2);
    Function_Add("shader_set_uniform_f_buffer", F_ShaderSetUniformFBuffer, 4);
    Function_Add("shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1);
    Function_Add("shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2);
    Function_Add("shader_is_compiled", F_ShaderIsCompiled, 1);
    Function_Add("shaders_are_supported", F_ShadersAreSupported, 0);
    Function_Add("texture_set_stage", F_TextureSetStage, 2);
    Function_Add("texture_get_texel_width", F_TextureGetTexelWidth, 1);
    Function_Add("texture_get_texel_height", F_TextureGetTexelHeight, 1);
}
