/*
 * Loads five FFmpeg libraries at run time and hands out a table of pointers to their functions.
 * The first call to FFmpegCalls runs Load exactly once, even when several threads arrive together,
 * and its outcome is kept in a static for later callers. Load opens the libraries, fills the table
 * slot by slot and sets the ready flag last, so a half-filled table is not handed out.
 */
#include "Host/Video/Host_VideoLibraries.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <type_traits>

namespace {

// The libraries of the major versions the runner was built against.
std::string SharedName(const char* stem, int major) { return std::string(stem) + ".so." + std::to_string(major); }

struct Loaded {
    FFmpegCallTable table;
    const char* failure = nullptr;
    bool ready = false;
};

bool Open(void** handle, const std::string& name) {
    *handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    return *handle != nullptr;
}

void Load(Loaded& l) {
    void* libraries[5] = {};
    // Opened in dependency order, libavutil first; the && chain stops at the first library that
    // cannot be opened.
    const bool opened = Open(&libraries[0], SharedName("libavutil", LIBAVUTIL_VERSION_MAJOR)) &&
                        Open(&libraries[1], SharedName("libavcodec", LIBAVCODEC_VERSION_MAJOR)) &&
                        Open(&libraries[2], SharedName("libavformat", LIBAVFORMAT_VERSION_MAJOR)) &&
                        Open(&libraries[3], SharedName("libswscale", LIBSWSCALE_VERSION_MAJOR)) &&
                        Open(&libraries[4], SharedName("libswresample", LIBSWRESAMPLE_VERSION_MAJOR));
    if (!opened) {
        l.failure = "FFmpeg's libraries are not installed";
        return;
    }
    bool complete = true;
    // Each slot takes the first match in library order; one miss keeps complete false for good.
    auto find = [&](auto& slot, const char* name) {
        void* found = nullptr;
        for (void* library : libraries)
            if (found == nullptr) found = dlsym(library, name);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
        complete = complete && found != nullptr;
    };
// For av_frame_alloc this expands to find(l.table.av_frame_alloc, "av_frame_alloc"), so slot and
// symbol name cannot drift apart.
#define MB_FFMPEG_FIND(name) find(l.table.name, #name);
    MB_FFMPEG_CALLS(MB_FFMPEG_FIND)
#undef MB_FFMPEG_FIND
    // The libraries stay loaded for the rest of the run: decoders may still hold their code.
    if (!complete) {
        l.failure = "FFmpeg's libraries lack a call the runner needs";
        return;
    }
    l.table.av_log_set_level(AV_LOG_ERROR);
    l.ready = true;
}

}  // namespace

const FFmpegCallTable* FFmpegCalls(const char** why) {
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [] { Load(loaded); });
    // *why is written only on failure; a caller's earlier value survives success.
    if (!loaded.ready && why != nullptr) *why = loaded.failure;
    return loaded.ready ? &loaded.table : nullptr;
}
