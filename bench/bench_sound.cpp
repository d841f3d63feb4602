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

BENCHMARK(BM_OggDecodeWhole)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainVorbisfileLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        reporter.PrintRatio("Ogg decoding, 1 s mono 44.1 kHz (ours / plain libvorbisfile loop)",
                            "BM_OggDecodeWhole/0", "BM_PlainVorbisfileLoop/0");
        reporter.PrintRatio("Ogg decoding, 0.1 s stereo 22.05 kHz (ours / plain libvorbisfile loop)",
                            "BM_OggDecodeWhole/1", "BM_PlainVorbisfileLoop/1");
    });
}
