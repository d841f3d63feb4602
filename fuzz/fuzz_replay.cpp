// Fuzz target: input replay files. The first byte chooses what the rest is: with bit 0 clear, the
// file itself as game code's replay loader reads it (a zlib stream); with it set, the replay's
// content, which the harness wraps into a zlib stream, so that the fuzzer reaches the header and
// the frames. The replay is then played to its end (or for a bounded number of frames). The same
// bytes are also played as a raw recording of whole frames, as "-playback" reads one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "FuzzCommon.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Recording.h"
#include "Files/Support/Support_Async.h"
#include "Platform/MemoryManager.h"

namespace {

// Frames played at most: a replay that records nothing per frame plays for ever.
constexpr int32_t kMostFrames = 256;

// The file's bytes for the input: as given, or its content as a zlib stream. The stream is made
// of stored blocks, which any inflater reads as the recorder's compressed ones: compressing every
// input would cost more than playing it.
std::vector<uint8_t> ReplayFile(const uint8_t* data, size_t size) {
    if ((data[0] & 1) == 0) return std::vector<uint8_t>(data + 1, data + size);
    const uint8_t* content = data + 1;
    const size_t length = size - 1;
    std::vector<uint8_t> file = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(length - at, 0xFFFF);
        const bool last = at + n == length;
        file.push_back(last ? 1 : 0);
        for (const uint16_t v : {static_cast<uint16_t>(n), static_cast<uint16_t>(~n)}) {
            file.push_back(static_cast<uint8_t>(v));
            file.push_back(static_cast<uint8_t>(v >> 8));
        }
        file.insert(file.end(), content + at, content + at + n);
        at += n;
    } while (at < length);
    const uLong check = adler32(adler32(0, nullptr, 0), content, static_cast<uInt>(length));
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(check >> shift));
    return file;
}

// A replay of a few frames with the pointers and the keyboard, recorded by the runner itself:
// as the file it saves, and as its content.
void WriteSeeds(const fuzz::Seeds& seeds) {
    fuzz::StartRunner();
    const std::string saveArea = fuzz::SaveArea();
    IO_Init();
    InputReplay_StartRecording(REPLAY_POINTERS | REPLAY_KEYBOARD);
    for (int32_t frame = 0; frame < 3; ++frame) {
        IO_FrameState.keyDown[37 + frame] = 1;
        IO_FrameState.deviceX[0] = 10 * frame;
        InputReplay_RecordFrame();
    }
    InputReplay_Save("seed.rec");
    int32_t size = 0;
    uint8_t* file = LoadSave_ReadFile((saveArea + "seed.rec").c_str(), &size);
    if (file == nullptr) {
        std::fprintf(stderr, "the recorder saved no replay\n");
        std::exit(1);
    }
    std::vector<uint8_t> seed{0};
    seed.insert(seed.end(), file, file + size);
    seeds.Add("file", seed);
    IBuffer packed(file, size, BUFFER_FIXED, 1, true);
    packed.m_usedSize = size;
    int32_t length = 0;
    uint8_t* content = packed.Decompress(&length);
    if (content == nullptr) {
        std::fprintf(stderr, "the replay the recorder saved does not inflate\n");
        std::exit(1);
    }
    seed = {1};
    seed.insert(seed.end(), content, content + length);
    seeds.Add("content", seed);
    MemoryManager::Free(content);
}

void PlayReplay(const std::vector<uint8_t>& file) {
    if (!fuzz::WriteInput(fuzz::SaveArea() + "in.rec", file.data(), file.size())) return;
    InputReplay_Load("in.rec");
    InputReplay_StartPlayback();
    for (int32_t frame = 0; frame < kMostFrames && InputReplay_IsPlaying(); ++frame) InputReplay_PlayFrame();
    InputReplay_Reset();
    FreeAllBuffers();
    AsyncRequest_FreeAll();
}

void PlayRaw(const uint8_t* data, size_t size) {
    const std::string path = fuzz::SaveArea() + "in.raw";
    if (!fuzz::WriteInput(path, data, size)) return;
    IO_SetRawRecording(path.c_str(), false, true);
    for (int32_t frame = 0; frame < kMostFrames && IO_ReadRecordedFrame(); ++frame) {
    }
    IO_CloseRawRecording();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    fuzz::SaveArea();
    IO_Init();
    // A small stream that claims a huge replay would only measure the fuzzer's memory limit.
    Buffer_SetInflateLimit(1 << 18);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    fuzz::RunCollected([data, size] {
        PlayReplay(ReplayFile(data, size));
        PlayRaw(data, size);
        IO_Init();
    });
    return 0;
}
