#include "Host/Window/Host_Window.h"

#include <SDL.h>

#include "Files/Base/Console.h"
#include "Host/Gpu/Host_Gpu.h"

namespace {
SDL_Window* g_window = nullptr;
bool g_videoOwned = false;  // this file started SDL's video and must stop it
}  // namespace

bool Host_Window_Create(int32_t width, int32_t height, const char* caption) {
    if (g_window) return true;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            MainLogConsole.Output("Unable to start the video system: %s\n", SDL_GetError());
            return false;
        }
        g_videoOwned = true;
    }
    // The context that Host_Gpu makes on the window is OpenGL 3.3 core, as the back end expects.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    if (width <= 0) width = 640;
    if (height <= 0) height = 480;
    g_window = SDL_CreateWindow(caption ? caption : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!g_window) {
        MainLogConsole.Output("Unable to create the main window: %s\n", SDL_GetError());
        if (g_videoOwned) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            g_videoOwned = false;
        }
        return false;
    }
    return true;
}

void Host_Window_Destroy() {
    Host_Gpu_Shutdown();
    if (g_window) {
        SDL_DestroyWindow(g_window);
        g_window = nullptr;
    }
    if (g_videoOwned) {
        // Events left in the queue belong to the window just closed; the next game starts clean.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        g_videoOwned = false;
    }
}

bool Host_Window_Exists() { return g_window != nullptr; }

void* Host_Window_Handle() { return g_window; }

void Host_Window_GetSize(int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    if (g_window) SDL_GetWindowSize(g_window, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void Host_Window_SetCaption(const char* caption) {
    if (g_window) SDL_SetWindowTitle(g_window, caption ? caption : "");
}

bool Host_Window_PumpEvents() {
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return false;
    bool quit = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) quit = true;
        else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
    }
    return quit;
}

void Host_Window_PostQuit() {
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

float Host_Window_GetRefreshRate() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0.0f;
    int display = g_window ? SDL_GetWindowDisplayIndex(g_window) : 0;
    if (display < 0) display = 0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0.0f;
    return static_cast<float>(mode.refresh_rate);
}
