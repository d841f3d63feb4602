/*
 * Fills the caller's table with OpenGL addresses that SDL finds by name.
 */
#include "Host/Gpu/Host_GpuGLFunctions.h"

#include <SDL.h>

bool GLFunctions_Load(GLFunctions* gl) {
    bool ok = true;
#define MB_GL_LOAD(name, upper)                                                           \
    gl->name = reinterpret_cast<PFNGL##upper##PROC>(SDL_GL_GetProcAddress("gl" #name)); \
    ok = ok && gl->name != nullptr;
    MB_GL_FUNCTIONS(MB_GL_LOAD)
#undef MB_GL_LOAD
    gl->ClipControl = reinterpret_cast<PFNGLCLIPCONTROLPROC>(SDL_GL_GetProcAddress("glClipControl"));
    // ClipControl takes no part in ok, so a null there still returns true.
    return ok;
}
