/*
 * Turns sound images held in memory into PCM buffers of the audio engine. For Ogg, Ogg_DecodeWhole
 * reads the image through memory callbacks, decodes it into a growing PcmBlock (mixing down when
 * there are more than two channels) and gives the block to its caller; DecompressOgg then puts an
 * engine buffer over it. For WAVE, LoadWaveImage walks the chunks and passes the samples, still
 * inside the image, to CreatePcmBuffer. The functions that make buffers return id 0 on failure.
 */
#include "Files/Sound/Assets/Audio_SoundDecode.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Sound/Assets/Audio_BufferEngine.h"
#include "Files/Sound/Assets/Audio_Sound.h"
#include "Platform/MemoryManager.h"

namespace {

// ---- Reading an Ogg image from memory ----

struct MemoryReader {
    // The bytes are borrowed, not copied. position stays between 0 and length, so the subtraction
    // in ReaderRead cannot wrap.
    const uint8_t* data;
    size_t length;
    size_t position;
};

size_t ReaderRead(void* destination, size_t size, size_t count, void* source) {
    auto* r = static_cast<MemoryReader*>(source);
    if (size == 0) return 0;
    // A product too large for size_t becomes the largest size_t, and the min below cuts it to the
    // bytes left. With 10 bytes left, a request for 4 items of 4 bytes copies 10 and returns 2,
    // the number of whole items.
    const size_t wanted = count > std::numeric_limits<size_t>::max() / size ? std::numeric_limits<size_t>::max()
                                                                              : size * count;
    const size_t n = std::min(r->length - r->position, wanted);
    if (n == 0) return 0;
    std::memcpy(destination, r->data + r->position, n);
    r->position += n;
    return n / size;
}

// As the C library's seek: from the end adds the offset. A target past the end stops at the end
// and fails; one before the start fails and does not move.
int ReaderSeek(void* source, ogg_int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(source);
    ogg_int64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<ogg_int64_t>(r->position); break;
    case SEEK_END: base = static_cast<ogg_int64_t>(r->length); break;
    default: return -1;
    }
    constexpr ogg_int64_t kMost = std::numeric_limits<ogg_int64_t>::max();
    // base is never negative, so only a positive offset can overflow the sum. The capped target
    // still counts as past the end: at position 100 of 1000 the largest offset is cut by 100,
    // position becomes 1000 and the result is -1.
    if (offset > 0 && base > kMost - offset) offset = kMost - base;
    const ogg_int64_t target = base + offset;
    if (target < 0) return -1;
    if (static_cast<uint64_t>(target) > r->length) {
        r->position = r->length;
        return -1;
    }
    r->position = static_cast<size_t>(target);
    return 0;
}

long ReaderTell(void* source) { return static_cast<long>(static_cast<MemoryReader*>(source)->position); }

// The order is read, seek, close, tell. With no close function ov_clear leaves the image alone; it
// belongs to the caller. Seek and tell must work for ov_pcm_total, which fails on a stream that
// cannot seek.
const ov_callbacks kMemoryCallbacks = {ReaderRead, ReaderSeek, nullptr, ReaderTell};

// ---- Mixing more than two channels down to two ----

// Left and right weights of each channel in Vorbis's channel order for its channel count.
void DownmixWeights(int32_t channels, float* left, float* right) {
    constexpr float C = 0.70710678f;
    struct Weights {
        float l, r;
    };
    static const Weights kL{1, 0}, kR{0, 1}, kC{C, C}, kLfe{0, 0};
    // The first index is the channel count. The rows for 0 to 2 hold null pointers, so this
    // function needs at least three channels, which Ogg_DecodeWhole ensures.
    static const Weights* const kOrders[9][8] = {
        {},
        {},
        {},
        {&kL, &kC, &kR},
        {&kL, &kR, &kL, &kR},
        {&kL, &kC, &kR, &kL, &kR},
        {&kL, &kC, &kR, &kL, &kR, &kLfe},
        {&kL, &kC, &kR, &kL, &kR, &kC, &kLfe},
        {&kL, &kC, &kR, &kL, &kR, &kL, &kR, &kLfe},
    };
    // Only the left weights are summed, as the right side never adds up to more. Six channels give
    // 1 + 0.707 + 1 = 2.707 on either side, so a front channel ends at about 0.369 and the centre
    // at 0.261. Nine channels put five on the left and four on the right, and both sides are
    // divided by 5.
    float sum = 0;
    for (int32_t c = 0; c < channels; ++c) {
        // Beyond eight channels the order is the encoder's own: alternate sides.
        const Weights& w = channels <= 8 ? *kOrders[channels][c] : (c % 2 == 0 ? kL : kR);
        left[c] = w.l;
        right[c] = w.r;
        sum += w.l;
    }
    // Full scale on every channel stays inside full scale after the mix.
    for (int32_t c = 0; c < channels; ++c) {
        left[c] /= sum;
        right[c] /= sum;
    }
}

int16_t ToS16(float v) {
    // A sample of 1.0 scales to 32768, one more than int16_t can hold, so the conversion has to
    // saturate.
    const float scaled = std::rint(v * 32768.0f);
    return Real_ToIntSaturated<int16_t>(scaled);  // a decoded NaN as silence
}

// Room for decoded bytes that grows as they arrive, never past what the stream promised: a
// damaged length field cannot make it reserve more than the audio that is really there.
class PcmBlock {
public:
    explicit PcmBlock(size_t limit) : m_limit(limit) {}
    ~PcmBlock() { MemoryManager::Free(m_data); }
    // Room for at least `want` more bytes (fewer at the limit); null when memory runs out.
    uint8_t* Room(size_t want, size_t* room) {
        // Capacity doubles until it reaches half the limit, then goes straight to the limit. With
        // a limit of 5,000,000 bytes, a first block of 1,048,576 grows to 2,097,152, then
        // 4,194,304, then 5,000,000. The block may move, so a pointer from an earlier call must
        // not be used after this one.
        const size_t needed = std::min(m_limit, m_used + want);
        if (needed > m_capacity) {
            const size_t grown = std::min(m_limit, std::max(needed, m_capacity < m_limit / 2 ? m_capacity * 2 : m_limit));
            auto* data = static_cast<uint8_t*>(MemoryManager::ReAlloc(m_data, grown));
            if (!data) return nullptr;
            m_data = data;
            m_capacity = grown;
        }
        *room = m_capacity - m_used;
        return m_data + m_used;
    }
    void Used(size_t n) { m_used += n; }
    size_t Size() const { return m_used; }
    size_t Limit() const { return m_limit; }
    // Ownership passes to the caller, and the destructor then finds a null pointer. Size keeps its
    // value.
    uint8_t* Release() {
        uint8_t* data = m_data;
        m_data = nullptr;
        return data;
    }

private:
    uint8_t* m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_used = 0;
    size_t m_limit;
};

constexpr size_t kFirstBlock = size_t{1} << 20;
constexpr size_t kReadStep = 64 * 1024;

// One chained section that changes the channel count ends the decoding: its samples would be
// read with the wrong layout.
bool SameLayout(OggVorbis_File& vf, int section, int32_t channels) {
    const vorbis_info* info = ov_info(&vf, section);
    return info && info->channels == channels;
}

void ReadStereoOrMono(OggVorbis_File& vf, int32_t channels, const char* name, PcmBlock& block) {
    int section = 0;
    // Ends at the promised size, at the end of the stream, on a decoder error or when memory runs
    // out, and keeps what was counted so far. ov_read may return fewer bytes than asked for, so
    // the write position follows its result.
    while (block.Size() < block.Limit()) {
        size_t room = 0;
        uint8_t* at = block.Room(kReadStep, &room);
        if (!at) break;
        const long n = ov_read(&vf, reinterpret_cast<char*>(at), static_cast<int>(std::min(room, kReadStep)), 0, 2, 1,
                               &section);
        if (n == 0) break;
        if (n < 0) {
            MainLogConsole.Output("ov_read error: %d\n", static_cast<int>(n));
            break;
        }
        // Checked before Used, so a piece with another channel count is written to the block but
        // never counted as audio.
        if (!SameLayout(vf, section, channels)) {
            MainLogConsole.Output("Ogg stream for %s changes its channel count; decoding stops there\n", name);
            break;
        }
        block.Used(static_cast<size_t>(n));
    }
}

void ReadDownmixed(OggVorbis_File& vf, int32_t channels, const char* name, PcmBlock& block) {
    float left[256], right[256];
    DownmixWeights(channels, left, right);
    int section = 0;
    while (block.Size() < block.Limit()) {
        size_t room = 0;
        auto* at = reinterpret_cast<int16_t*>(block.Room(kReadStep, &room));
        if (!at || room < 4) break;
        float** pcm = nullptr;
        // pcm is set to one float array per channel, owned by the decoder and good only until the
        // next call, so the frames are mixed at once. An output frame takes 4 bytes, so a full
        // step of 65536 bytes asks for at most 16384 frames.
        const long frames = ov_read_float(&vf, &pcm, static_cast<int>(std::min(room, kReadStep) / 4), &section);
        if (frames == 0) break;
        if (frames < 0) {
            MainLogConsole.Output("ov_read error: %d\n", static_cast<int>(frames));
            break;
        }
        if (!SameLayout(vf, section, channels)) {
            MainLogConsole.Output("Ogg stream for %s changes its channel count; decoding stops there\n", name);
            break;
        }
        for (long f = 0; f < frames; ++f) {
            float l = 0, r = 0;
            for (int32_t c = 0; c < channels; ++c) {
                l += pcm[c][f] * left[c];
                r += pcm[c][f] * right[c];
            }
            at[2 * f] = ToS16(l);
            at[2 * f + 1] = ToS16(r);
        }
        block.Used(static_cast<size_t>(frames) * 4);
    }
}

}  // namespace

// A stream that decodes short still counts as a success: the mismatch is logged, and bytes differs
// from expectedBytes. False means the stream did not open, has an unusable format, holds no frames
// or too many, or the first block could not be allocated.
bool Ogg_DecodeWhole(const uint8_t* bytes, size_t length, const char* name, DecodedOgg* out) {
    *out = DecodedOgg{};
    if (!name) name = "";
    MemoryReader reader{bytes, bytes ? length : 0, 0};
    OggVorbis_File vf;
    // A failed open cleans up after itself, so that path returns without ov_clear. Every later
    // path must reach the ov_clear at the end.
    const int opened = ov_open_callbacks(&reader, &vf, nullptr, 0, kMemoryCallbacks);
    if (opened != 0) {
        MainLogConsole.Output("Error %d opening ogg stream for %s\n", opened, name);
        return false;
    }
    const vorbis_info* info = ov_info(&vf, -1);
    const ogg_int64_t frames = ov_pcm_total(&vf, -1);
    const int32_t channels = info ? info->channels : 0;
    const int32_t stored = channels == 1 ? 1 : 2;
    bool ok = false;
    if (!info || channels < 1 || channels > 255 || info->rate <= 0 || info->rate > std::numeric_limits<int32_t>::max()) {
        MainLogConsole.Output("Ogg stream for %s has no usable format\n", name);
    } else if (frames <= 0) {
        MainLogConsole.Output("Ogg stream for %s holds no audio\n", name);
    } else if (static_cast<uint64_t>(frames) > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) / (2 * stored)) {
        // One engine buffer holds at most 2 GiB.
        MainLogConsole.Output("Ogg stream for %s is too long to decode whole (%lld frames)\n", name,
                              static_cast<long long>(frames));
    } else {
        // The check above keeps this product within int32_t: stereo allows 2147483647 / 4 =
        // 536870911 frames, which is 2147483644 bytes. DecompressOgg relies on that when it casts
        // the byte count.
        const size_t expected = static_cast<size_t>(frames) * 2 * static_cast<size_t>(stored);
        PcmBlock block(expected);
        size_t room = 0;
        if (!block.Room(std::min(expected, kFirstBlock), &room)) {
            MainLogConsole.Output("ERROR: failed to allocate buffer of %lld bytes for sound %s\n",
                                  static_cast<long long>(expected), name);
        } else {
            if (channels <= 2)
                ReadStereoOrMono(vf, channels, name, block);
            else
                ReadDownmixed(vf, channels, name, block);
            if (block.Size() != expected)
                MainLogConsole.Output("Ogg unexpected decompressed size: %d (expected: %lld)\n",
                                      static_cast<int>(block.Size()), static_cast<long long>(expected));
            out->bytes = block.Size();
            out->expectedBytes = expected;
            out->channels = stored;
            out->sourceChannels = channels;
            out->rate = static_cast<int32_t>(info->rate);
            out->pcm = reinterpret_cast<int16_t*>(block.Release());
            ok = true;
        }
    }
    ov_clear(&vf);
    return ok;
}

int32_t DecompressOgg(AudioBufferEngine& engine, const CSound& sound) {
    if (!sound.compressedData || sound.compressedLength == 0) return 0;
    MainLogConsole.Output("Decoding ogg %s ...\n", sound.name.c_str());
    DecodedOgg decoded;
    if (!Ogg_DecodeWhole(sound.compressedData, sound.compressedLength, sound.name.c_str(), &decoded)) return 0;
    int32_t buffer = 0;
    engine.GenBuffers(1, &buffer);
    const int32_t format = decoded.channels == 1 ? SoundAl::kFormatMono16 : SoundAl::kFormatStereo16;
    engine.BufferData(buffer, format, decoded.pcm, static_cast<int32_t>(decoded.bytes), decoded.rate);
    if (engine.CheckError("DecompressOgg: xqalBufferData") != 0 || buffer == 0) {
        // A buffer that did not take the samples would play nothing and keep them forever.
        if (buffer != 0) engine.DeleteBuffers(1, &buffer);
        // Freed only after the buffer that refers to it is gone.
        MemoryManager::Free(decoded.pcm);
        return 0;
    }
    return buffer;
}

int32_t CreatePcmBuffer(AudioBufferEngine& engine, const void* data, int32_t length, int32_t channels, int32_t bits,
                        int32_t rate) {
    // Unsupported layouts are refused before a buffer is made, so nothing has to be undone. A
    // length of 0 passes this check.
    if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || length < 0) return 0;
    int32_t buffer = 0;
    engine.GenBuffers(1, &buffer);
    if (engine.GetError() != 0 || buffer == 0) return 0;
    const int32_t format = bits == 8 ? (channels == 1 ? SoundAl::kFormatMono8 : SoundAl::kFormatStereo8)
                                     : (channels == 1 ? SoundAl::kFormatMono16 : SoundAl::kFormatStereo16);
    engine.BufferData(buffer, format, data, length, rate);
    if (engine.GetError() != 0) {
        engine.DeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

namespace {

uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32At(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// No buffer, and why.
int32_t Refused(std::string* why, const char* reason) {
    if (why) *why = reason;
    return 0;
}

struct WaveFormat {
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
};

}  // namespace

int32_t LoadWaveImage(AudioBufferEngine& engine, const uint8_t* image, size_t length, std::string* why) {
    if (!image || length < 12 || std::memcmp(image, "RIFF", 4) != 0)
        return Refused(why, "the WAVE image does not start with RIFF");
    if (std::memcmp(image + 8, "WAVE", 4) != 0) return Refused(why, "the RIFF image is not a WAVE");
    size_t at = 12;
    bool haveFormat = false;
    WaveFormat format;
    // at never passes length: it starts at 12, each chunk is checked against the remaining bytes
    // before at moves over it, and the pad byte is added only while at is below length. The
    // unsigned subtraction therefore cannot wrap. Fewer than 8 bytes at the end cannot hold a
    // header and are ignored.
    while (length - at >= 8) {
        const uint8_t* header = image + at;
        const uint32_t chunkLength = U32At(header + 4);
        const uint8_t* body = header + 8;
        const size_t remaining = length - at - 8;
        // Every length is held to the bytes after its own header, not to the whole image.
        if (chunkLength > remaining) {
            if (std::memcmp(header, "data", 4) == 0) return Refused(why, "the data chunk runs past the end of the image");
            return Refused(why, "a chunk runs past the end of the image");
        }
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (chunkLength < 16) return Refused(why, "the fmt chunk is shorter than 16 bytes");
            format.tag = U16At(body);
            format.channels = U16At(body + 2);
            format.rate = U32At(body + 4);
            format.bits = U16At(body + 14);
            if (format.tag != 1) return Refused(why, "the WAVE image is not PCM");
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // The format is needed to trim and describe the samples. The first data chunk decides
            // the result; chunks after it are not looked at.
            if (!haveFormat) return Refused(why, "the data chunk comes before the fmt chunk");
            if (format.rate == 0 || format.rate > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
                return Refused(why, "the sample rate is out of range");
            // A trailing part of a frame has no sample for every channel: it is left out.
            const uint32_t frame = static_cast<uint32_t>(format.channels) * (format.bits / 8u);
            uint32_t bytes = chunkLength;
            // For 16-bit stereo a frame is 2 * 2 = 4 bytes, so 1003 bytes become 1000. Zero
            // channels or fewer than 8 bits make frame 0, which cannot be a divisor;
            // CreatePcmBuffer refuses such a layout afterwards.
            if (frame != 0) bytes -= bytes % frame;
            if (bytes > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
                return Refused(why, "the data chunk is too large");
            const int32_t buffer = CreatePcmBuffer(engine, body, static_cast<int32_t>(bytes), format.channels,
                                                   format.bits, static_cast<int32_t>(format.rate));
            if (buffer == 0) return Refused(why, "the engine refused its samples (1 or 2 channels of 8 or 16 bits only)");
            return buffer;
        }
        // A 5-byte chunk at offset 36 ends at 36 + 8 + 5 = 49, and its pad byte puts the next
        // header at 50.
        at += 8 + static_cast<size_t>(chunkLength);
        if (chunkLength % 2 != 0 && at < length) ++at;  // the pad byte of an odd chunk
    }
    return Refused(why, "the WAVE image has no data chunk");
}
