// Streamed decoding as a streaming channel does it (16 KB at a time into the halves of its block,
// with its position marks and lock) against a plain libvorbisfile loop reading the same stream 16 KB
// at a time into one buffer. Target: at most 1.2 times the loop.
//
// Whole-sound Ogg Vorbis decoding as DecompressOgg does it (the memory reader and the PCM block
// that grows as the samples come) against a plain libvorbisfile loop over the same bytes (open on memory,
// one block of the stream's length, ov_read until it ends). Target: at most 1.2 times the loop.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "Files/Sound/Assets/Audio_SoundDecode.h"
#include "Files/Sound/Engine/Audio_OggStream.h"
#include "Platform/MemoryManager.h"

namespace {

const char* const kFiles[] = {"mono_44100_1s.ogg", "stereo_22050.ogg"};

const std::vector<uint8_t>& Fixture(int i) {
    static std::vector<uint8_t> bytes[2];
    if (bytes[i].empty()) {
        std::ifstream in(std::string(MB_SOUND_DATA_DIR) + "/" + kFiles[i], std::ios::binary);
        bytes[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes[i];
}

// The decoding of DecompressOgg, without its log line (one per sound, written to the console)
// and the buffer record it hands the samples to.
void BM_OggDecodeWhole(benchmark::State& state) {
    const std::vector<uint8_t>& ogg = Fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        DecodedOgg decoded;
        if (!Ogg_DecodeWhole(ogg.data(), ogg.size(), kFiles[state.range(0)], &decoded)) {
            state.SkipWithError("not decoded");
            break;
        }
        benchmark::DoNotOptimize(decoded.pcm);
        MemoryManager::Free(decoded.pcm);
    }
}

// The reference: what any program does with libvorbisfile to decode a whole image in memory.
struct Plain {
    const uint8_t* data;
    size_t length, at;
};
size_t PlainRead(void* p, size_t size, size_t n, void* s) {
    auto* r = static_cast<Plain*>(s);
    const size_t k = std::min(size * n, r->length - r->at);
    std::memcpy(p, r->data + r->at, k);
    r->at += k;
    return k / size;
}
int PlainSeek(void* s, ogg_int64_t off, int whence) {
    auto* r = static_cast<Plain*>(s);
    const size_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r->at : r->length;
    const auto base = static_cast<ogg_int64_t>(from);
    if (base + off < 0 || base + off > static_cast<ogg_int64_t>(r->length)) return -1;
    r->at = static_cast<size_t>(base + off);
    return 0;
}
long PlainTell(void* s) { return static_cast<long>(static_cast<Plain*>(s)->at); }

void BM_PlainVorbisfileLoop(benchmark::State& state) {
    const std::vector<uint8_t>& ogg = Fixture(static_cast<int>(state.range(0)));
    const ov_callbacks callbacks = {PlainRead, PlainSeek, nullptr, PlainTell};
    for (auto _ : state) {
        Plain reader{ogg.data(), ogg.size(), 0};
        OggVorbis_File vf;
        if (ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks) != 0) {
            state.SkipWithError("not opened");
            break;
        }
        const size_t size = static_cast<size_t>(ov_pcm_total(&vf, -1)) * 2 * (ov_info(&vf, -1)->channels == 1 ? 1 : 2);
        char* pcm = static_cast<char*>(std::malloc(size));
        size_t got = 0;
        int section = 0;
        while (got < size) {
            const long n = ov_read(&vf, pcm + got, static_cast<int>(std::min<size_t>(size - got, 65536)), 0, 2, 1, &section);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(pcm);
        std::free(pcm);
        ov_clear(&vf);
    }
}

// A whole stream through one channel: opened from memory, then buffer after buffer until it ends
// (no engine is open, so handing a buffer over costs only the call).
void BM_OggStreamChannel(benchmark::State& state) {
    const std::vector<uint8_t>& ogg = Fixture(static_cast<int>(state.range(0)));
    COggAudio audio(true);
    OggStreamThread thread(audio, 0);
    SOggChannel channel;
    channel.owner = &thread;
    const OggSoundRef sound{kFiles[state.range(0)], "", ogg.data(), static_cast<uint32_t>(ogg.size())};
    for (auto _ : state) {
        int32_t code = 0;
        if (channel.decoder.OpenSound(sound, &code) != OggSource::Open::Ok) {
            state.SkipWithError("not opened");
            break;
        }
        channel.total = channel.decoder.PcmTotal();
        channel.decodePosition = 0;
        while (thread.DecodeBuffer(channel, 0, false) > 0) {
            if (channel.marks.size() > 2) channel.marks.pop_front();
        }
        benchmark::DoNotOptimize(channel.pcm.data());
        channel.marks.clear();
        channel.decoder.Clear();
    }
}

void BM_PlainVorbisfileStream(benchmark::State& state) {
    const std::vector<uint8_t>& ogg = Fixture(static_cast<int>(state.range(0)));
    const ov_callbacks callbacks = {PlainRead, PlainSeek, nullptr, PlainTell};
    std::vector<char> pcm(16384);
    for (auto _ : state) {
        Plain reader{ogg.data(), ogg.size(), 0};
        OggVorbis_File vf;
        if (ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks) != 0) {
            state.SkipWithError("not opened");
            break;
        }
        int section = 0;
        for (;;) {
            int got = 0;
            while (got < 16384) {
                const long n = ov_read(&vf, pcm.data() + got, 16384 - got, 0, 2, 1, &section);
                if (n <= 0) break;
                got += static_cast<int>(n);
            }
            benchmark::DoNotOptimize(pcm.data());
            if (got < 16384) break;
        }
        ov_clear(&vf);
    }
}

BENCHMARK(BM_OggStreamChannel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainVorbisfileStream)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OggDecodeWhole)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainVorbisfileLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        reporter.PrintRatio("Ogg decoding, 1 s mono 44.1 kHz (ours / plain libvorbisfile loop)",
                            "BM_OggDecodeWhole/0", "BM_PlainVorbisfileLoop/0");
        reporter.PrintRatio("Ogg decoding, 0.1 s stereo 22.05 kHz (ours / plain libvorbisfile loop)",
                            "BM_OggDecodeWhole/1", "BM_PlainVorbisfileLoop/1");
        reporter.PrintRatio("Ogg streaming, 1 s mono 44.1 kHz (channel / plain 16 KB libvorbisfile loop)",
                            "BM_OggStreamChannel/0", "BM_PlainVorbisfileStream/0");
        reporter.PrintRatio("Ogg streaming, 0.1 s stereo 22.05 kHz (channel / plain 16 KB libvorbisfile loop)",
                            "BM_OggStreamChannel/1", "BM_PlainVorbisfileStream/1");
    });
}
