// Whole-sound decoding: WAVE images made here (their layouts and their damage), Ogg Vorbis
// images decoded and compared with FFmpeg's own decoder, and raw PCM buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Sound/Assets/Audio_Sound.h"
#include "Files/Sound/Assets/Audio_SoundDecode.h"
#include "Platform/MemoryManager.h"
#include "SoundTestData.h"
#include "support/AudioBufferEngineFake.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriterSounds.h"

namespace {

using namespace mbtest;
using soundtest::ReadBytes;
using soundtest::ReadSamples;

// Hands WAVE, raw PCM and Ogg data to the decoders and inspects the buffers they make in a fake
// engine, which stands in for the sound library. Refusals follow one pattern: the id is 0, the
// engine holds no buffer, and the reason is in a string or the log where there is one. Ownership
// differs by path: WAVE and PCM buffers read the caller's memory, while decoded Ogg samples are a
// new block that must be freed or handed to the buffer. The helper gives n bytes counting up from
// a first value, wrapping from 255 to 0.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

TEST(WaveImageTest, LayoutsAndDamageGiveTheBufferOrARefusal) {
    // A format of 0 marks an image that must be refused; then the reason is compared and the byte
    // count is not used. For accepted images it is the other way round.
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        int32_t format;     // 0: refused
        size_t bytes;       // of the buffer made
        const char* why;    // of the refusal
    };
    // Six samples, 12 bytes, which make six mono frames or three stereo ones. Both ends of the
    // 16-bit range are among them.
    const std::vector<uint8_t> s16 = S16Bytes({100, -100, 2000, -2000, 32767, -32768});
    std::vector<uint8_t> cutData = MakeWave({.samples = s16});
    // Takes off the last sample while the length field still says 12, so the data chunk claims two
    // bytes more than the image has.
    cutData.resize(cutData.size() - 2);
    // Byte counts are those of the buffer, not of the input: 10 bytes of 16-bit stereo hold two
    // whole frames of 4 bytes, so 8 remain. The 3-byte chunk is followed by a pad byte that its
    // length does not count; a parser that forgot it would look for the next chunk one byte too
    // early.
    const Case cases[] = {
        {"16-bit mono", MakeWave({.samples = s16}), SoundAl::kFormatMono16, 12, ""},
        {"16-bit stereo", MakeWave({.channels = 2, .samples = s16}), SoundAl::kFormatStereo16, 12, ""},
        {"8-bit mono", MakeWave({.bits = 8, .samples = Bytes(5, 120)}), SoundAl::kFormatMono8, 5, ""},
        {"8-bit stereo", MakeWave({.channels = 2, .bits = 8, .samples = Bytes(6, 1)}), SoundAl::kFormatStereo8, 6, ""},
        {"a LIST chunk between fmt and data",
         MakeWave({.samples = s16, .chunksBeforeData = {{"LIST", Bytes(10, 0)}}}), SoundAl::kFormatMono16, 12, ""},
        {"an odd chunk and its pad byte", MakeWave({.samples = s16, .chunksBeforeData = {{"junk", Bytes(3, 9)}}}),
         SoundAl::kFormatMono16, 12, ""},
        {"a fmt chunk with extra bytes", MakeWave({.samples = s16, .fmtExtra = 2}), SoundAl::kFormatMono16, 12, ""},
        {"odd 8-bit data keeps its last sample", MakeWave({.bits = 8, .samples = Bytes(3, 7)}), SoundAl::kFormatMono8, 3, ""},
        {"a part of a frame at the end is left out", MakeWave({.channels = 2, .samples = Bytes(10, 0)}),
         SoundAl::kFormatStereo16, 8, ""},
        {"data before fmt", MakeWave({.samples = s16, .dataBeforeFmt = true}), 0, 0, "comes before the fmt chunk"},
        {"a float format", MakeWave({.formatTag = 3, .bits = 32, .samples = Bytes(8, 0)}), 0, 0, "not PCM"},
        {"24-bit samples", MakeWave({.bits = 24, .samples = Bytes(6, 0)}), 0, 0, "refused its samples"},
        {"three channels", MakeWave({.channels = 3, .samples = Bytes(6, 0)}), 0, 0, "refused its samples"},
        {"a data length past the end", MakeWave({.samples = s16, .dataLengthField = 0x100}), 0, 0,
         "data chunk runs past the end"},
        {"data cut by the end of the image", cutData, 0, 0, "data chunk runs past the end"},
        {"a skipped chunk longer than the rest", MakeWave({.samples = s16, .chunksBeforeData = {{"LIST", Bytes(40, 0)}}}),
         0, 0, "a chunk runs past"},
        {"not RIFF", std::vector<uint8_t>{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, 0, 0, "RIFF"},
        {"too short for a header", std::vector<uint8_t>{'R', 'I', 'F', 'F'}, 0, 0, "RIFF"},
        {"no data chunk", std::vector<uint8_t>{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, 0, 0, "no data chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy for this round, which can be patched below and stays in place while the buffer
        // points into it.
        std::vector<uint8_t> image = c.image;
        if (std::strcmp(c.what, "a skipped chunk longer than the rest") == 0) {
            // The LIST chunk claims more than the image holds after it, though less than the whole.
            const uint32_t claim = static_cast<uint32_t>(image.size() - 40);
            // The length field sits at 40: 12 bytes of RIFF header, 8 + 16 of fmt chunk and 4 of
            // the LIST id. The chunk's body starts at 44, so a claim of the size less 40 is four
            // bytes more than what follows.
            std::memcpy(image.data() + 12 + 8 + 16 + 4, &claim, 4);
        }
        AudioBufferEngineFake engine;
        std::string why;
        const int32_t id = LoadWaveImage(engine, image.data(), image.size(), &why);
        if (c.format == 0) {
            EXPECT_EQ(id, 0);
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_TRUE(engine.buffers.empty()) << "no buffer is left behind";
            continue;
        }
        const auto* b = engine.Find(id);
        ASSERT_NE(b, nullptr) << why;
        EXPECT_EQ(b->format, c.format);
        // No case sets a rate, so this is the one the writer uses by default.
        EXPECT_EQ(b->frequency, 22050);
        EXPECT_EQ(static_cast<size_t>(b->size), c.bytes);
        // The buffer reads the image in place: its samples are the data chunk's bytes.
        const uint8_t* data = static_cast<const uint8_t*>(b->data);
        EXPECT_GE(data, image.data());
        EXPECT_LE(data + b->size, image.data() + image.size());
        // A chunk's id and length take the 8 bytes before its body, so finding "data" there proves
        // that the buffer starts at the first sample, even after skipped chunks.
        EXPECT_EQ(std::memcmp(data - 8, "data", 4), 0);
    }
}

TEST(PcmBufferTest, OnlyOneOrTwoChannelsOfEightOrSixteenBitsAreMade) {
    const std::vector<uint8_t> pcm = Bytes(16, 0);
    // Format 0 again marks a refusal. Zero channels is among the rows because a frame size
    // computed from it would be 0.
    struct Case {
        int32_t channels, bits, format;
    } cases[] = {{1, 8, SoundAl::kFormatMono8},    {2, 8, SoundAl::kFormatStereo8}, {1, 16, SoundAl::kFormatMono16},
                 {2, 16, SoundAl::kFormatStereo16}, {0, 16, 0}, {3, 16, 0}, {2, 24, 0}, {1, 32, 0}};
    for (const Case& c : cases) {
        AudioBufferEngineFake engine;
        // 16 bytes are whole frames in each accepted layout, whose frames take 1, 2 or 4 bytes, so
        // a refusal here is due to the layout and not to the length.
        const int32_t id = CreatePcmBuffer(engine, pcm.data(), 16, c.channels, c.bits, 11025);
        if (c.format == 0) {
            EXPECT_EQ(id, 0) << c.channels << "x" << c.bits;
            EXPECT_TRUE(engine.buffers.empty());
            continue;
        }
        ASSERT_NE(engine.Find(id), nullptr);
        EXPECT_EQ(engine.Find(id)->format, c.format);
        // The same pointer comes back: the samples are not copied, and the caller must keep them
        // alive.
        EXPECT_EQ(engine.Find(id)->data, pcm.data());
    }
    // A refusal by the library gives 0 and deletes the buffer it made.
    AudioBufferEngineFake engine;
    // The layout is a good one, but 15 bytes do not divide into stereo 16-bit frames of 4, so the
    // refusal comes after the buffer was made.
    EXPECT_EQ(CreatePcmBuffer(engine, pcm.data(), 15, 2, 16, 11025), 0);
    EXPECT_TRUE(engine.buffers.empty());
}

// Every sample within 2 of FFmpeg's decode (a decoder that shares no code with libvorbis).
void ExpectNear(const int16_t* ours, const std::vector<int16_t>& theirs, size_t count) {
    // Keeps the largest difference and where it first occurs, so one failure line tells the worst
    // sample instead of thousands. Both inputs must hold at least count samples. The subtraction
    // is done in int, where even 32767 against -32768 fits.
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const int d = std::abs(ours[i] - theirs[i]);
        if (d > worst) worst = d, at = i;
    }
    EXPECT_LE(worst, 2) << "at sample " << at << ": " << ours[at] << " against " << theirs[at];
}

TEST(OggDecodeTest, MonoAndStereoMatchFfmpegsDecoder) {
    struct Case {
        const char* file;
        int32_t channels;
        size_t frames;
    } cases[] = {{"mono_22050", 1, 4410}, {"stereo_22050", 2, 2205}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> ogg = ReadBytes(std::string(c.file) + ".ogg");
        const std::vector<int16_t> expected = ReadSamples(std::string(c.file) + ".s16");
        // Counts samples of all channels, interleaved. It is an assertion because the comparison
        // below reads this many values.
        ASSERT_EQ(expected.size(), c.frames * c.channels);
        DecodedOgg d;
        ASSERT_TRUE(Ogg_DecodeWhole(ogg.data(), ogg.size(), c.file, &d));
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_EQ(d.rate, 22050);
        // Two bytes a sample: 4410 mono frames and 2205 stereo frames both come to 8820 bytes.
        EXPECT_EQ(d.bytes, c.frames * c.channels * 2);
        EXPECT_EQ(d.bytes, d.expectedBytes);
        ExpectNear(d.pcm, expected, expected.size());
        // The decoder leaves the samples to its caller, who has to give them back through
        // MemoryManager, not free or delete.
        MemoryManager::Free(d.pcm);
    }
}

TEST(OggDecodeTest, SixChannelsAreMixedDownToStereo) {
    const std::vector<uint8_t> ogg = ReadBytes("six_22050.ogg");
    const std::vector<int16_t> six = ReadSamples("six_22050.s16");
    DecodedOgg d;
    ASSERT_TRUE(Ogg_DecodeWhole(ogg.data(), ogg.size(), "six", &d));
    EXPECT_EQ(d.sourceChannels, 6);
    EXPECT_EQ(d.channels, 2);
    // 1102 frames of two channels at two bytes each, 4408 in all. The loop below compares that
    // many samples, so a wrong size stops the test here.
    ASSERT_EQ(d.bytes, 1102u * 4);
    // FFmpeg hands 5.1 out as FL FR FC LFE BL BR; Vorbis stores FL FC FR BL BR LFE.
    const int ffmpegIndex[6] = {0, 2, 1, 4, 5, 3};
    // The centre goes to both sides at 1/sqrt(2). Dividing by the sum of the weights, about 2.707,
    // keeps full scale in all channels from exceeding 16 bits.
    const double c = 0.70710678, sum = 1 + c + 1;
    // In Vorbis order. The LFE has weight 0 on both sides and is left out; a front channel ends up
    // at about 0.369 and the centre at about 0.261.
    const double left[6] = {1, c, 0, 1, 0, 0}, right[6] = {0, c, 1, 0, 1, 0};
    std::vector<int16_t> expected;
    for (size_t f = 0; f < 1102; ++f) {
        double l = 0, r = 0;
        for (int ch = 0; ch < 6; ++ch) {
            const double s = six[f * 6 + ffmpegIndex[ch]];
            l += s * left[ch] / sum;
            r += s * right[ch] / sum;
        }
        // Rounds to the nearest value where a plain cast would cut towards zero; what rounding
        // differences remain fall within the tolerance of ExpectNear.
        expected.push_back(static_cast<int16_t>(std::lround(l)));
        expected.push_back(static_cast<int16_t>(std::lround(r)));
    }
    ExpectNear(d.pcm, expected, expected.size());
    MemoryManager::Free(d.pcm);
}

// The sound points into the vector without copying it, so the vector must outlive the sound. The
// data starts at the Ogg stream itself, without the length that precedes it in a game file.
CSound OggSound(const std::vector<uint8_t>& ogg) {
    CSound s;
    s.name = "snd_ogg";
    s.compressedData = ogg.data();
    s.compressedLength = static_cast<uint32_t>(ogg.size());
    return s;
}

TEST(OggDecodeTest, DecompressOggMakesOneBufferOfTheWholeSound) {
    const std::vector<uint8_t> ogg = ReadBytes("mono_44100_1s.ogg");
    AudioBufferEngineFake engine;
    LogCapture log;
    const int32_t id = DecompressOgg(engine, OggSound(ogg));
    ASSERT_NE(engine.Find(id), nullptr);
    EXPECT_EQ(engine.Find(id)->format, SoundAl::kFormatMono16);
    EXPECT_EQ(engine.Find(id)->size, 88200);
    EXPECT_EQ(engine.Find(id)->frequency, 44100);
    EXPECT_TRUE(log.Contains("Decoding ogg snd_ogg ..."));
    engine.BufferOwnData(id);  // as the sound's loader does: the library frees the samples
}

TEST(OggDecodeTest, BadImagesGiveNoBufferAndSayWhy) {
    const std::vector<uint8_t> good = ReadBytes("mono_22050.ogg");
    // As long as the good file but without a single Ogg page, so it is the content and not the
    // size that gets it refused.
    std::vector<uint8_t> garbage(good.size(), 0x5A);
    // The headers (with the codebooks) take the first 3424 bytes; one page of audio follows.
    std::vector<uint8_t> cut(good.begin(), good.end() - 100);
    std::vector<uint8_t> scribbled = good;
    // The first 40 bytes of the audio page stay as they are. XOR with a value other than 0 changes
    // every byte it touches, and as an Ogg page carries a checksum over its whole content, the
    // page is lost as a unit.
    for (size_t i = 3424 + 40; i < scribbled.size(); i += 7) scribbled[i] ^= 0xA5;
    // Where the stream breaks decides the message: cuts at 200 and 1900 bytes fall inside the 3424
    // bytes of headers, so opening fails, while the last two rows open and then yield no samples.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool buffer;          // a part of the sound may still be decoded
        const char* message;  // a line the log must hold
    } cases[] = {
        {"no bytes", {}, false, ""},
        {"not Ogg", garbage, false, "opening ogg stream for snd_ogg"},
        {"the first page only", std::vector<uint8_t>(good.begin(), good.begin() + 200), false, "opening ogg stream"},
        {"the headers only", std::vector<uint8_t>(good.begin(), good.begin() + 1900), false, "opening ogg stream"},
        {"its audio page cut short", cut, false, "Ogg stream for snd_ogg holds no audio"},
        {"its audio page scribbled on", scribbled, false, "Ogg stream for snd_ogg holds no audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioBufferEngineFake engine;
        LogCapture log;
        const int32_t id = DecompressOgg(engine, OggSound(c.bytes));
        if (!c.buffer) {
            EXPECT_EQ(id, 0);
        }
        if (id != 0) {
            EXPECT_LT(engine.Find(id)->size, 4410 * 2) << "a damaged stream cannot give the whole sound";
            engine.BufferOwnData(id);
        }
        // The id and the engine must agree: a failed decode may not leave a buffer behind that
        // nobody knows of.
        EXPECT_EQ(engine.buffers.size(), id != 0 ? 1u : 0u);
        // An empty message means that the row makes no demand on the log.
        if (*c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << c.message;
        }
    }
}

TEST(OggDecodeTest, ABufferThatRefusesTheSamplesIsDeletedWithThem) {
    const std::vector<uint8_t> ogg = ReadBytes("mono_22050.ogg");
    AudioBufferEngineFake engine;
    // Makes the fake turn down the samples, so decoding succeeds and the failure comes at the last
    // step.
    engine.refuseData = true;
    EXPECT_EQ(DecompressOgg(engine, OggSound(ogg)), 0);
    // One buffer was generated, so the empty list on the next line means that it was deleted, not
    // that none was made.
    EXPECT_EQ(engine.gens, 1);
    EXPECT_TRUE(engine.buffers.empty());
    // The library's error state is looked at once, right after the upload, and under the label
    // that names the step.
    EXPECT_EQ(engine.checkedLabels, std::vector<std::string>{"DecompressOgg: xqalBufferData"});
}

}  // namespace
