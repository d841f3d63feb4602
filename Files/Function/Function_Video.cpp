// The video built-ins: they open one video file of the game's own, control its playback, and copy
// its latest frame into a surface that game code draws.
#include "Files/Function/Function_Video.h"

#include <string>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Video.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

namespace {

constexpr int32_t kSurfaceRGBA8 = 6;

// What video_draw keeps between calls: the surface that shows the video, the buffer the frame is
// copied through, and the frame size they were made for; negative values mean none.
struct VideoDrawTarget {
    double surface = -4;
    double buffer = -4;
    double width = -4;
    double height = -4;
};
VideoDrawTarget g_VideoDrawTarget;

#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

// The host path of a video named by game code: a file among the game's own files or in its save
// area. Anything else (a URL, a device, a path outside both) gets an empty result and is never
// handed to the decoder.
std::string VideoPath(const char* name) {
    std::string path;
    if (name == nullptr || name[0] == '\0') return path;
    if (LoadSave_BundlePath(path, name) == 0 && !path.empty() && LoadSave_FileExists(path.c_str())) return path;
    if (LoadSave_SavePath(path, name) == 0 && !path.empty() && LoadSave_FileExists(path.c_str())) return path;
    return std::string();
}

MB_BUILTIN(F_VideoOpen) {
    RValue_SetReal(&result, 0);
    const char* name = Arg_GetString(n, a, 0);
    const std::string path = VideoPath(name);
    if (path.empty()) {
        MainLogConsole.Output("video_open: \"%s\" is not a file of the game or its save area\n", name ? name : "");
        return;
    }
    Video_Open(path.c_str());
}

MB_BUILTIN(F_VideoClose) {
    RValue_SetReal(&result, 0);
    Video_RequestClose();
}

MB_BUILTIN(F_VideoSetVolume) {
    RValue_SetReal(&result, 0);
    Video_SetVolume(Arg_GetReal(n, a, 0));
}

MB_BUILTIN(F_VideoGetVolume) { RValue_SetReal(&result, Video_GetVolume()); }

MB_BUILTIN(F_VideoPause) {
    RValue_SetReal(&result, 0);
    Video_Pause();
}

MB_BUILTIN(F_VideoResume) {
    RValue_SetReal(&result, 0);
    Video_Resume();
}

MB_BUILTIN(F_VideoEnableLoop) {
    RValue_SetReal(&result, 0);
    Video_EnableLoop(Arg_GetReal(n, a, 0));
}

MB_BUILTIN(F_VideoIsLooping) { RValue_SetReal(&result, Video_IsLooping()); }

MB_BUILTIN(F_VideoSeekTo) {
    RValue_SetReal(&result, 0);
    Video_SeekTo(Arg_GetReal(n, a, 0));
}

MB_BUILTIN(F_VideoGetDuration) { RValue_SetReal(&result, Video_GetDuration()); }
MB_BUILTIN(F_VideoGetPosition) { RValue_SetReal(&result, Video_GetPosition()); }
MB_BUILTIN(F_VideoGetStatus) { RValue_SetReal(&result, Video_GetStatus()); }
MB_BUILTIN(F_VideoGetFormat) { RValue_SetReal(&result, Video_GetFormat()); }

// ---- video_draw ----

void DropSurface(VideoDrawTarget& t) {
    const int32_t id = static_cast<int32_t>(t.surface);
    if (t.surface < 0 || !Surface_Exists(id)) return;
    GR_Batch_Flush();
    Surface_FreeTexture(id);
    Surface_RemoveFromTable(id);
}

void DropBuffer(VideoDrawTarget& t) {
    if (t.buffer >= 0 && Buffer_Get(static_cast<int32_t>(t.buffer)) != nullptr) FreeBuffer(static_cast<int32_t>(t.buffer));
    t.buffer = -1;
}

void MakeTarget(VideoDrawTarget& t, int32_t w, int32_t h, bool depth) {
    const bool wasDepth = Surface_GetDepthEnabled();
    Surface_SetDepthEnabled(depth && wasDepth);
    t.surface = Surface_Create(w, h, -1, kSurfaceRGBA8);
    Surface_SetDepthEnabled(wasDepth);
    DropBuffer(t);
    t.buffer = CreateBufferOfType(w * h * 4, BUFFER_FIXED, 1);
}

void DrawResult(RValue& result, double status, int32_t surface) {
    const double values[2] = {status, -1};
    RValue_Free(&result);
    Array_CreateReals(&result, 2, values);
    RValue& ref = result.arr->items[1];
    ref.kind = VALUE_REF;
    ref.flags = 0;
    ref.v64 = RValue_MakeRefPayload(builtin_values::kRefSurface, surface);
}

// Keeps the video surface in step with the player and copies the latest frame into it.
MB_BUILTIN(F_VideoDraw) {
    VideoDrawTarget& t = g_VideoDrawTarget;
    const int32_t state = Video_GetState();
    if (Video_GetOpenStatus() < 0) {
        DropSurface(t);
        DropBuffer(t);
        t = {-1, -1, -1, -1};
        DrawResult(result, -1, -1);
        return;
    }
    const bool surfaceExists = t.surface >= 0 && Surface_Exists(static_cast<int32_t>(t.surface));
    if (state == kVideo_Paused) {
        DrawResult(result, 0, surfaceExists ? static_cast<int32_t>(t.surface) : -1);
        return;
    }
    if (!surfaceExists) {
        t.width = t.height = 1;
        MakeTarget(t, 1, 1, true);
    }
    const double w = Video_GetWidth(), h = Video_GetHeight();
    if (w != 0 && h != 0 && (w != t.width || h != t.height)) {
        t.width = w;
        t.height = h;
        DropSurface(t);
        MakeTarget(t, static_cast<int32_t>(w), static_cast<int32_t>(h), false);
    }
    IBuffer* buffer = t.buffer >= 0 ? Buffer_Get(static_cast<int32_t>(t.buffer)) : nullptr;
    if (!Video_HasFrame() || buffer == nullptr) {
        DrawResult(result, -1, -1);
        return;
    }
    Video_CopyFrame(buffer->m_data, static_cast<int32_t>(t.width), static_cast<int32_t>(t.height));
    buffer->SetSurface(static_cast<int32_t>(t.surface), 0);
    DrawResult(result, 0, static_cast<int32_t>(t.surface));
}

}  // namespace

void VideoBuiltins_Reset() { g_VideoDrawTarget = {}; }

void Function_Video_Register() {
    Function_Add("video_open", F_VideoOpen, 1);
    Function_Add("video_close", F_VideoClose, 0);
    Function_Add("video_draw", F_VideoDraw, 0);
    Function_Add("video_set_volume", F_VideoSetVolume, 1);
    Function_Add("video_pause", F_VideoPause, 0);
    Function_Add("video_resume", F_VideoResume, 0);
    Function_Add("video_enable_loop", F_VideoEnableLoop, 1);
    Function_Add("video_seek_to", F_VideoSeekTo, 1);
    Function_Add("video_get_duration", F_VideoGetDuration, 0);
    Function_Add("video_get_position", F_VideoGetPosition, 0);
    Function_Add("video_get_status", F_VideoGetStatus, 0);
    Function_Add("video_get_format", F_VideoGetFormat, 0);
    Function_Add("video_is_looping", F_VideoIsLooping, 0);
    Function_Add("video_get_volume", F_VideoGetVolume, 0);
}
