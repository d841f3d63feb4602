// The OpenGL entry points the graphics device uses, loaded through SDL so that the runner binds
// to whichever OpenGL the video driver brings (GLX on a desktop, EGL under the offscreen driver).
#pragma once

#include <GL/glcorearb.h>

// Each row gives an entry point twice: without its gl prefix, and again in capitals, because the
// preprocessor cannot change case and the glcorearb.h pointer types are spelled in capitals. The
// struct and the loader both expand this list, so one new row declares a slot, loads it and makes
// it required: if its lookup gives null, GLFunctions_Load returns false. An optional entry point
// therefore stays out of the list, as ClipControl does. The last row also ends in a backslash, so
// the blank line after it ends the macro; without that line the struct's opening would become part
// of the list.
#define MB_GL_FUNCTIONS(X) \
    X(ActiveTexture, ACTIVETEXTURE) \
    X(AttachShader, ATTACHSHADER) \
    X(BindBuffer, BINDBUFFER) \
    X(BindBufferBase, BINDBUFFERBASE) \
    X(BindFramebuffer, BINDFRAMEBUFFER) \
    X(BindRenderbuffer, BINDRENDERBUFFER) \
    X(BindSampler, BINDSAMPLER) \
    X(BindTexture, BINDTEXTURE) \
    X(BindVertexArray, BINDVERTEXARRAY) \
    X(BlendColor, BLENDCOLOR) \
    X(BlendEquationSeparate, BLENDEQUATIONSEPARATE) \
    X(BlendFuncSeparate, BLENDFUNCSEPARATE) \
    X(BlitFramebuffer, BLITFRAMEBUFFER) \
    X(BufferData, BUFFERDATA) \
    X(BufferSubData, BUFFERSUBDATA) \
    X(ClearBufferfi, CLEARBUFFERFI) \
    X(ClearBufferfv, CLEARBUFFERFV) \
    X(ColorMask, COLORMASK) \
    X(CompileShader, COMPILESHADER) \
    X(CompressedTexImage2D, COMPRESSEDTEXIMAGE2D) \
    X(CompressedTexSubImage2D, COMPRESSEDTEXSUBIMAGE2D) \
    X(CreateProgram, CREATEPROGRAM) \
    X(CreateShader, CREATESHADER) \
    X(CullFace, CULLFACE) \
    X(DeleteBuffers, DELETEBUFFERS) \
    X(DeleteFramebuffers, DELETEFRAMEBUFFERS) \
    X(DeleteProgram, DELETEPROGRAM) \
    X(DeleteRenderbuffers, DELETERENDERBUFFERS) \
    X(DeleteSamplers, DELETESAMPLERS) \
    X(DeleteShader, DELETESHADER) \
    X(DeleteTextures, DELETETEXTURES) \
    X(DeleteVertexArrays, DELETEVERTEXARRAYS) \
    X(DepthFunc, DEPTHFUNC) \
    X(DepthMask, DEPTHMASK) \
    X(Disable, DISABLE) \
    X(DrawArrays, DRAWARRAYS) \
    X(DrawElementsBaseVertex, DRAWELEMENTSBASEVERTEX) \
    X(DrawBuffers, DRAWBUFFERS) \
    X(Enable, ENABLE) \
    X(EnableVertexAttribArray, ENABLEVERTEXATTRIBARRAY) \
    X(FramebufferRenderbuffer, FRAMEBUFFERRENDERBUFFER) \
    X(FramebufferTexture2D, FRAMEBUFFERTEXTURE2D) \
    X(FrontFace, FRONTFACE) \
    X(GenBuffers, GENBUFFERS) \
    X(GenFramebuffers, GENFRAMEBUFFERS) \
    X(GenRenderbuffers, GENRENDERBUFFERS) \
    X(GenSamplers, GENSAMPLERS) \
    X(GenTextures, GENTEXTURES) \
    X(GenVertexArrays, GENVERTEXARRAYS) \
    X(GetActiveUniform, GETACTIVEUNIFORM) \
    X(GetAttribLocation, GETATTRIBLOCATION) \
    X(GetIntegerv, GETINTEGERV) \
    X(GetProgramInfoLog, GETPROGRAMINFOLOG) \
    X(GetProgramiv, GETPROGRAMIV) \
    X(GetShaderInfoLog, GETSHADERINFOLOG) \
    X(GetShaderiv, GETSHADERIV) \
    X(GetString, GETSTRING) \
    X(GetUniformBlockIndex, GETUNIFORMBLOCKINDEX) \
    X(GetUniformLocation, GETUNIFORMLOCATION) \
    X(LinkProgram, LINKPROGRAM) \
    X(MapBufferRange, MAPBUFFERRANGE) \
    X(PixelStorei, PIXELSTOREI) \
    X(PolygonMode, POLYGONMODE) \
    X(ReadBuffer, READBUFFER) \
    X(ReadPixels, READPIXELS) \
    X(RenderbufferStorage, RENDERBUFFERSTORAGE) \
    X(SamplerParameterf, SAMPLERPARAMETERF) \
    X(SamplerParameteri, SAMPLERPARAMETERI) \
    X(Scissor, SCISSOR) \
    X(ShaderSource, SHADERSOURCE) \
    X(StencilFunc, STENCILFUNC) \
    X(StencilMask, STENCILMASK) \
    X(StencilOp, STENCILOP) \
    X(TexImage2D, TEXIMAGE2D) \
    X(TexParameteri, TEXPARAMETERI) \
    X(TexSubImage2D, TEXSUBIMAGE2D) \
    X(Uniform1fv, UNIFORM1FV) \
    X(Uniform1i, UNIFORM1I) \
    X(Uniform1iv, UNIFORM1IV) \
    X(Uniform2fv, UNIFORM2FV) \
    X(Uniform2iv, UNIFORM2IV) \
    X(Uniform3fv, UNIFORM3FV) \
    X(Uniform3iv, UNIFORM3IV) \
    X(Uniform4fv, UNIFORM4FV) \
    X(Uniform4iv, UNIFORM4IV) \
    X(UniformBlockBinding, UNIFORMBLOCKBINDING) \
    X(UniformMatrix2fv, UNIFORMMATRIX2FV) \
    X(UniformMatrix3fv, UNIFORMMATRIX3FV) \
    X(UniformMatrix4fv, UNIFORMMATRIX4FV) \
    X(UnmapBuffer, UNMAPBUFFER) \
    X(UseProgram, USEPROGRAM) \
    X(VertexAttribIPointer, VERTEXATTRIBIPOINTER) \
    X(VertexAttribPointer, VERTEXATTRIBPOINTER) \
    X(Viewport, VIEWPORT) \

// The slots have no initial values, so a table declared as a plain local holds indeterminate
// pointers until GLFunctions_Load has run. The load does not stop at the first miss: it writes
// every slot, leaving null where a lookup gave null. ClipControl needs its own null check before a
// call, even after a load that returned true.
struct GLFunctions {
// Pastes the capitals into the type name and uses the other spelling for the member: X(BindBuffer,
// BINDBUFFER) becomes "PFNGLBINDBUFFERPROC BindBuffer;", and the loader fills that member from
// "glBindBuffer". A misspelt capital form fails to compile, while a misspelt name compiles and
// shows up only at load time.
#define MB_GL_SLOT(name, upper) PFNGL##upper##PROC name;
    MB_GL_FUNCTIONS(MB_GL_SLOT)
#undef MB_GL_SLOT
    PFNGLCLIPCONTROLPROC ClipControl;  // ARB_clip_control, checked apart
};

// Fills every slot; false when a core entry point is missing.
bool GLFunctions_Load(GLFunctions* gl);
