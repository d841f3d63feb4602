/*
 * Opens an OpenGL context on the main window, then clears, presents and reads back its pixels
 * through function pointers fetched from SDL. Host_Gpu_Init has to succeed first: it fills the
 * context and pointer table that the other functions share, and without a context they return
 * early with false, 0 or an empty string. In a frame, Host_Gpu_BeginFrame fits the viewport to the
 * window, Host_Gpu_Clear wipes the chosen buffers and Host_Gpu_Present swaps.
 */
#include "Host/Gpu/Host_Gpu.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include "Files/Base/Console.h"
#include "Host/Window/Host_Window.h"

// Entry points are loaded through SDL so that the runner binds to whichever GL the video driver
// brings (GLX on a desktop, EGL under the offscreen driver).
namespace {
#ifndef GL_LOWER_LEFT
#define GL_LOWER_LEFT 0x8CA1
#endif
#ifndef GL_UPPER_LEFT
#define GL_UPPER_LEFT 0x8CA2
#endif
#ifndef GL_ZERO_TO_ONE
#define GL_ZERO_TO_ONE 0x935F
#endif

struct GlFunctions {
    void(APIENTRY* ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void(APIENTRY* ClearDepth)(GLdouble);
    void(APIENTRY* ClearStencil)(GLint);
    void(APIENTRY* Clear)(GLbitfield);
    void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY* ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
    const GLubyte*(APIENTRY* GetString)(GLenum);
    void(APIENTRY* DepthMask)(GLboolean);
    void(APIENTRY* ColorMask)(GLboolean, GLboolean, GLboolean, GLboolean);
    void(APIENTRY* StencilMask)(GLuint);
    void(APIENTRY* Disable)(GLenum);
    void(APIENTRY* ClipControl)(GLenum, GLenum);  // optional: ARB_clip_control / GL 4.5
};

SDL_GLContext g_context = nullptr;
GlFunctions g_gl{};
bool g_clipControl = false;

// Reports whether an address was found, which lets Host_Gpu_Init chain the loads with && and stop
// at the first one missing.
template <typename T>
bool Load(T* slot, const char* name) {
    *slot = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
    return *slot != nullptr;
}
}  // namespace

// A second call with a live context returns true and changes nothing.
bool Host_Gpu_Init() {
    if (g_context) return true;
    SDL_Window* window = static_cast<SDL_Window*>(Host_Window().NativeHandle());
    if (!window) {
        MainLogConsole.Output("Graphics: no main window to draw in\n");
        return false;
    }
    g_context = SDL_GL_CreateContext(window);
    if (!g_context) {
        MainLogConsole.Output("Graphics: no OpenGL 3.3 core context: %s\n", SDL_GetError());
        return false;
    }
    // Lookups come after this, since on some platforms an address is valid only for the context
    // that is current.
    SDL_GL_MakeCurrent(window, g_context);
    bool ok = Load(&g_gl.ClearColor, "glClearColor") && Load(&g_gl.ClearDepth, "glClearDepth") &&
              Load(&g_gl.ClearStencil, "glClearStencil") && Load(&g_gl.Clear, "glClear") &&
              Load(&g_gl.Viewport, "glViewport") && Load(&g_gl.ReadPixels, "glReadPixels") &&
              Load(&g_gl.GetString, "glGetString") && Load(&g_gl.DepthMask, "glDepthMask") &&
              Load(&g_gl.ColorMask, "glColorMask") && Load(&g_gl.StencilMask, "glStencilMask") &&
              Load(&g_gl.Disable, "glDisable");
    if (!ok) {
        MainLogConsole.Output("Graphics: the OpenGL driver lacks a core entry point\n");
        // Drops the context again, so that a later Host_Gpu_Init starts over instead of taking the
        // early return with a half-filled table.
        Host_Gpu_Shutdown();
        return false;
    }
    // The extension is asked about first because some drivers return an address even for a call
    // they do not support.
    g_clipControl = SDL_GL_ExtensionSupported("GL_ARB_clip_control") && Load(&g_gl.ClipControl, "glClipControl");
    if (g_clipControl) g_gl.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    MainLogConsole.Output("Graphics: %s, OpenGL %s%s\n", Host_Gpu_Renderer(), Host_Gpu_Version(),
                          g_clipControl ? "" : " (no clip control)");
    return true;
}

// Empties the pointer table too, as its addresses belong to the deleted context.
void Host_Gpu_Shutdown() {
    if (g_context) SDL_GL_DeleteContext(g_context);
    g_context = nullptr;
    g_gl = GlFunctions{};
    g_clipControl = false;
}

bool Host_Gpu_IsReady() { return g_context != nullptr; }

// The colour is packed as alpha, red, green, blue from the top byte down: 0x80FF0000 gives red
// 1.0, green and blue 0, and alpha 128 / 255, about 0.5.
void Host_Gpu_Clear(uint32_t flags, uint32_t colour, float depth, uint8_t stencil) {
    if (!g_context) return;
    GLbitfield mask = 0;
    if (flags & HOST_GPU_CLEAR_COLOUR) {
        // glClear obeys the write masks, so each one is opened before its buffer is cleared, and
        // it stays open afterwards.
        g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g_gl.ClearColor(((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, (colour & 0xFF) / 255.0f,
                        ((colour >> 24) & 0xFF) / 255.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & HOST_GPU_CLEAR_DEPTH) {
        g_gl.DepthMask(GL_TRUE);
        g_gl.ClearDepth(depth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & HOST_GPU_CLEAR_STENCIL) {
        g_gl.StencilMask(0xFF);
        g_gl.ClearStencil(stencil);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    // A clear covers the whole target, as it does on the device the runner was made for.
    g_gl.Disable(GL_SCISSOR_TEST);
    if (mask) g_gl.Clear(mask);
}

void Host_Gpu_BeginFrame() {
    if (!g_context) return;
    int32_t w = 0, h = 0;
    // The size is asked for on each call, so the viewport follows a resized window.
    Host_Window().GetClientSize(&w, &h);
    g_gl.Viewport(0, 0, w, h);
}

void Host_Gpu_Present() {
    if (!g_context) return;
    SDL_GL_SwapWindow(static_cast<SDL_Window*>(Host_Window().NativeHandle()));
}

bool Host_Gpu_SetSwapInterval(int32_t interval) {
    if (!g_context) return false;
    return SDL_GL_SetSwapInterval(interval) == 0;
}

// Returns the pixel in the packing Host_Gpu_Clear takes. In a window 600 high, y = 0 reads GL row
// 599. Call it before Host_Gpu_Present, as a swap leaves the back buffer undefined.
uint32_t Host_Gpu_ReadPixel(int32_t x, int32_t y) {
    if (!g_context) return 0;
    int32_t w = 0, h = 0;
    Host_Window().GetClientSize(&w, &h);
    uint8_t rgba[4] = {0, 0, 0, 0};
    // GL counts rows from the bottom of the window.
    g_gl.ReadPixels(x, h - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The casts come before the shifts because a byte promotes to signed int, where 0xFF << 24
    // would overflow.
    return static_cast<uint32_t>(rgba[3]) << 24 | static_cast<uint32_t>(rgba[0]) << 16 |
           static_cast<uint32_t>(rgba[1]) << 8 | rgba[2];
}

const char* Host_Gpu_Renderer() {
    if (!g_context) return "";
    // glGetString gives null on an error, which becomes an empty string. The text belongs to the
    // driver, so copy it if it must outlast the context.
    const GLubyte* s = g_gl.GetString(GL_RENDERER);
    return s ? reinterpret_cast<const char*>(s) : "";
}

const char* Host_Gpu_Version() {
    if (!g_context) return "";
    const GLubyte* s = g_gl.GetString(GL_VERSION);
    return s ? reinterpret_cast<const char*>(s) : "";
}
