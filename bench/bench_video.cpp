// A 1080p clip decoded and uploaded frame by frame the way the video player and video_draw do it
// (decode and conversion to RGBA on the playback thread, one texture upload a frame on the main
// thread), against the ffmpeg tool decoding the
// same clip to its null output. The clip (four seconds of FFmpeg's moving test pattern in H.264 at
// 30 frames a second) is made at start with scripts/make_video_clip.sh; the ratio printed at the
// end is ours / ffmpeg's, and the target is at most 1.3.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Host/Video/Host_Video.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 120;

const std::string& Clip() {
    static const std::string path = [] {
        const std::string out = "/tmp/mb_bench_video_1080p.mp4";
        const std::string command = std::string("sh " MB_SCRIPTS_DIR "/make_video_clip.sh ") + out + " pattern " +
                                    std::to_string(kWidth) + "x" + std::to_string(kHeight) + " 30 4";
        return std::system(command.c_str()) == 0 ? out : std::string();
    }();
    return path;
}

GRTexture* Target() {
    static GRTexture* texture = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (!Win32_CreateMainWindow("bench", 64, 64, 0) || !GR_D3D_Init(0) || !GR_D3D_IsInitialised()) {
            return static_cast<GRTexture*>(nullptr);
        }
        std::vector<uint8_t> black(static_cast<size_t>(kWidth) * kHeight * 4, 0);
        GRTexture* t = GR_Texture_CreateFromPixels(black.data(), static_cast<int32_t>(black.size()), kWidth, kHeight,
                                                   nullptr, 6);
        GR_Texture_Prepare(t, false, -1);
        return t;
    }();
    return texture;
}

// As in the runner: the playback thread decodes and converts each frame and hands it over under a
// lock; the main thread uploads the latest one (here every one) into a texture.
struct Handover {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint8_t> frame;
    bool full = false;
    bool done = false;
};

void Produce(HostVideo& video, Handover& h) {
    std::vector<uint8_t> next(static_cast<size_t>(kWidth) * kHeight * 4);
    int64_t time = 0;
    while (video.NextFrame(next.data(), &time)) {
        std::unique_lock<std::mutex> lock(h.lock);
        h.changed.wait(lock, [&] { return !h.full; });
        h.frame.swap(next);
        h.full = true;
        h.changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(h.lock);
    h.done = true;
    h.changed.notify_all();
}

int UploadAll(GRTexture* texture, Handover& h) {
    int frames = 0;
    for (;;) {
        std::unique_lock<std::mutex> lock(h.lock);
        h.changed.wait(lock, [&] { return h.full || h.done; });
        if (!h.full) return frames;
        GR_Texture_WritePixels(h.frame.data(), texture, kWidth, kHeight);
        h.full = false;
        h.changed.notify_all();
        ++frames;
    }
}

void BM_RunnerDecodeAndUpload(benchmark::State& state) {
    if (Clip().empty()) return state.SkipWithError("the clip could not be made (is ffmpeg installed?)");
    GRTexture* texture = Target();
    if (texture == nullptr) return state.SkipWithError("no OpenGL device");
    int frames = 0;
    for (auto _ : state) {
        std::string why;
        std::unique_ptr<HostVideo> video = Host_Video_Open(Clip().c_str(), &why);
        if (!video) return state.SkipWithError(why.c_str());
        Handover h;
        h.frame.resize(static_cast<size_t>(kWidth) * kHeight * 4);
        std::thread producer(Produce, std::ref(*video), std::ref(h));
        frames = UploadAll(texture, h);
        producer.join();
        // The uploads are done when the device says so.
        std::vector<uint8_t> pixel = GR_Texture_ReadPixels(texture, 0, 0, 1, 1);
        benchmark::DoNotOptimize(pixel.data());
    }
    if (frames != kFrames) state.SkipWithError("the clip did not decode whole");
    state.counters["frames"] = frames;
}
BENCHMARK(BM_RunnerDecodeAndUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same clip without the upload (argument 1) or without the conversion either (argument 0),
// to show where the time goes.
void BM_RunnerDecodeOnly(benchmark::State& state) {
    if (Clip().empty()) return state.SkipWithError("the clip could not be made (is ffmpeg installed?)");
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
    uint8_t* into = state.range(0) != 0 ? frame.data() : nullptr;
    for (auto _ : state) {
        std::string why;
        std::unique_ptr<HostVideo> video = Host_Video_Open(Clip().c_str(), &why);
        if (!video) return state.SkipWithError(why.c_str());
        int64_t time = 0;
        while (video->NextFrame(into, &time)) {
        }
    }
}
BENCHMARK(BM_RunnerDecodeOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FFmpegToNull(benchmark::State& state) {
    if (Clip().empty()) return state.SkipWithError("the clip could not be made (is ffmpeg installed?)");
    const std::string command = "ffmpeg -v error -nostdin -i " + Clip() + " -f null -";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(BM_FFmpegToNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& r) {
        r.PrintRatio("1080p decode and upload per frame, runner / ffmpeg to null (target <= 1.3)",
                     "BM_RunnerDecodeAndUpload/iterations:5/real_time", "BM_FFmpegToNull/iterations:5/real_time");
    });
}
