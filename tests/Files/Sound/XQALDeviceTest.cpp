/*
 * Drives the engine's output and capture paths from end to end: the choice of a device, the
 * fallback when none opens, the replacement of a lost one, and the conversion of microphone input.
 * A second xqalInit is refused while the engine is open, so the tests that open it close it again,
 * before the bus set on their stack is destroyed. Environment variables pick SDL's driver and have
 * to be set before a device is opened. Tests with a real device thread poll until a state or
 * sample count is reached, while manual ones decide themselves when a block is mixed. Capture
 * tests feed known samples through FakeCapture or a file and compare what comes out with values
 * computed in the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "Files/Sound/XQAL/XQAL_Capture.h"
#include "XQALFixture.h"
#include "support/LoadProof.h"

namespace {

// Sets an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the environment changes.
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        // A variable that did not exist before is removed again rather than left empty, since the
        // two can mean different things to the code that reads it.
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Kept as a pointer, not a copy, so the name must outlive the object; the callers here pass
    // string literals.
    const char* m_name;
    std::string m_old;
    // Tells a variable that was set to an empty string from one that was not set at all, which
    // m_old alone could not do.
    bool m_had = false;
};

TEST(XQALOutput, WithoutAUsableOutputTheEngineRunsOnTheNullDevice)
{
    // SDL has no driver of this name, so opening the system output fails and the fallback is
    // taken.
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(xqalInit(nullptr, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Could not initialize audio output device.  Falling back to use dummy output.\n");
    ALCdevice_struct* device = xqalGetDevice();
    EXPECT_STREQ(device->TypeName(), "ALCdevice_null");
    EXPECT_EQ(device->frequency, 48000);
    EXPECT_EQ(device->format, AL_FORMAT_STEREO16);
    // An update is counted in frames: 1,600 at 48,000 Hz last 33.3 ms.
    EXPECT_EQ(device->updateSize, 1600);
    EXPECT_EQ(xqalGetError(), AL_NO_ERROR);
    // Opening twice, or with one of the two arguments, is refused.
    EXPECT_FALSE(xqalInit(nullptr, nullptr));
    EXPECT_TRUE(xqalShutdown());
    // The engine is closed by now, so these two refusals come from the mismatched arguments and
    // not from an engine that is already open.
    XQALDeviceOptions options;
    EXPECT_FALSE(xqalInit(nullptr, &options));
    EXPECT_FALSE(xqalInit("null", nullptr));
}

// The real device path: SDL's dummy driver consumes blocks in real time through the callback.
TEST(XQALOutput, TheSystemOutputPlaysASoundToItsEnd)
{
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    ASSERT_TRUE(xqalInit(nullptr, nullptr));
    ALCdevice_struct* device = xqalGetDevice();
    ASSERT_STREQ(device->TypeName(), "ALCdevice_sdl");
    EXPECT_EQ(FormatBytes(device->format), 4);
    EXPECT_GT(device->frequency, 0);
    PlainBuses buses;
    XQAL_CurrentContext()->busMixer = &buses;
    std::vector<int16_t> samples(device->frequency / 20, 1000);  // 50 ms
    uint32_t buffer = 0, source = 0;
    xqalGenBuffers(1, &buffer);
    // The size is in bytes, two for each mono sample. With the device's own rate as the buffer's
    // rate, one source frame is used for each output frame and the sound really lasts 50 ms.
    xqalBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<int32_t>(samples.size() * 2), device->frequency);
    xqalGenSources(1, &source);
    xqalSourcei(source, AL_BUFFER, static_cast<int32_t>(buffer));
    xqalSourcePlay(source);
    // Lives outside the lambda so that the last state read is still there for the check after the
    // wait.
    int32_t state = AL_PLAYING;
    mbtest::WaitUntil([&] {
        xqalGetSourcei(source, AL_SOURCE_STATE, &state);
        return state != AL_PLAYING;
    });
    EXPECT_EQ(state, AL_STOPPED);
    // The device thread stops before the bus set goes.
    EXPECT_TRUE(xqalShutdown());
}

using XQALDeviceChange = XQALEngineTest;

TEST_F(XQALDeviceChange, ANewDeviceCatchesUpOnTheTimeNoDevicePlayed)
{
    // One second of sound, far more than the 100 ms this test covers, so the source cannot end
    // before its offset is read.
    const uint32_t source = Source(Mono16(std::vector<int16_t>(48000, 5), 48000));
    xqalSourcei(source, AL_DIRECT_OUTPUT, 1);
    xqalSourcePlay(source);
    Render(1);
    EXPECT_FALSE(xqalCheckDevice());
    // Marks the device as unusable; the swap itself happens in the next xqalCheckDevice. That call
    // returns true once, and the one after it returns false because the new device is in order.
    xqalInvalidateDevice();
    EXPECT_TRUE(xqalCheckDevice());
    // Made after a change: it catches up.
    EXPECT_TRUE(xqalGetDevice()->catchUp.load());
    EXPECT_FALSE(xqalCheckDevice());
    // 100 ms after the first block began; it ended 33.3 ms in, so 3,200 frames were owed when
    // the new device renders: one block is skipped and one mixed.
    clock.now += 100000000;
    // The device is fetched again because the earlier one has been replaced.
    static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost().RenderBlocks(1);
    EXPECT_FALSE(xqalGetDevice()->catchUp.load());
    // 1,600 frames were mixed by the first device, 1,600 skipped and 1,600 mixed by the new one:
    // 4,800 frames, which is 100 ms at 48 kHz.
    EXPECT_EQ(GetInt(source, AL_SAMPLE_OFFSET), 4800);
}

// An input that hands out bytes queued by the test. Nothing here is locked, so the samples must be
// pushed before CaptureOpen, after which the capture thread reads them.
class FakeCapture final : public HostAudioCapture {
public:
    explicit FakeCapture(HostAudioFormat format) : m_format(format) {}
    HostAudioFormat Format() const override { return m_format; }
    bool Start() override { return true; }
    void Stop() override {}
    // Counts bytes, not frames or samples. It falls to 0 when the queue is used up and stays
    // there, as nothing refills it.
    uint32_t Available() override { return static_cast<uint32_t>(pending.size() - m_read); }
    uint32_t Read(void* out, uint32_t bytes) override
    {
        const uint32_t frame = static_cast<uint32_t>(m_format.channels * m_format.bytesPerSample);
        // Rounds down to whole frames so that a read never splits one. With two float channels a
        // frame has 8 bytes, so a request for 100 bytes yields 96.
        const uint32_t n = std::min(bytes, Available()) / frame * frame;
        std::memcpy(out, pending.data() + m_read, n);
        // Data that was read stays in the vector; the cursor alone moves on.
        m_read += n;
        return n;
    }
    void PushFloats(const std::vector<float>& values)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
        // Four bytes for each float, so the format given to the constructor must have 4 bytes per
        // sample for the frames to line up.
        pending.insert(pending.end(), bytes, bytes + values.size() * 4);
    }
    std::vector<uint8_t> pending;

private:
    HostAudioFormat m_format;
    size_t m_read = 0;
};

TEST(XQALCapture, TheRingKeepsOneByteFreeAndWraps)
{
    CaptureRing ring(8);
    const uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t out[10] = {};
    // A ring of 8 holds 7 bytes, so that a full ring can be told from an empty one. The write
    // takes what fits, 1 to 7, and reports it instead of failing.
    EXPECT_EQ(ring.Write(in, 10), 7u);
    EXPECT_EQ(ring.Free(), 0u);
    EXPECT_EQ(ring.Read(out, 3), 3u);
    // After three bytes were read there is room for exactly 8, 9 and 10.
    EXPECT_EQ(ring.Write(in + 7, 3), 3u);  // across the end of the array
    EXPECT_EQ(ring.Readable(), 7u);
    // Asking for more than is stored returns the 7 bytes there are, and an empty ring returns 0.
    EXPECT_EQ(ring.Read(out, 10), 7u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(ring.Read(out, 1), 0u);
}

TEST(XQALCapture, StereoFloatAt48kBecomesAveragedMono16k)
{
    auto host = std::make_unique<FakeCapture>(HostAudioFormat{48000, 2, 4});
    // The device takes ownership of the input, so this raw pointer is good for as long as the
    // device lives.
    FakeCapture* fake = host.get();
    ALCdevice_capture device(std::move(host));
    // 3,000 frames (more than the 8 KB scratch holds at once): frame i is (i/3000, -i/6000).
    // They are there before the capture thread starts, the only reader of the fake.
    std::vector<float> frames;
    for (int i = 0; i < 3000; ++i) frames.insert(frames.end(), {i / 3000.0f, -i / 6000.0f});
    fake->PushFloats(frames);
    // Capturing is switched on before the thread exists. In the other order the first packets
    // could be turned into silence and the comparison below would fail.
    device.CaptureStart();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(device.CaptureOpen(16000, 32000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Using audio input with stream format: 48000 Hz - 2 channel(s) - 32 bits/sample\n");
    // 3,000 frames at 48 kHz give 1,000 samples at 16 kHz. The wait accepts more, and the check
    // after it then fails if there are too many.
    mbtest::WaitUntil([&] { return device.AvailableSamples() >= 1000; });
    ASSERT_EQ(device.AvailableSamples(), 1000);
    std::vector<int16_t> samples(1000);
    device.CaptureSamples(samples.data(), 1000);
    // Samples 682 and 683 come from frames 2,046 and 2,049, on either side of frame 2,048, which
    // is a multiple of the 1,024 stereo float frames that fit into 8 KB. A slip in the step
    // between two fills would show there.
    for (int n : {0, 1, 333, 682, 683, 999}) {
        // One output sample for every third input frame, so sample 999 comes from frame 2,997.
        const int i = n * 3;
        // Both channels are scaled first and then averaged, in the same order as the expected
        // result needs for an exact match. For frame 2,997 that is (32,734.2 - 16,367.1) / 2 =
        // 8,183.5, cut to 8,183.
        const float mixed = ((i / 3000.0f) * 32767.0f + (-i / 6000.0f) * 32767.0f) * 0.5f;
        EXPECT_EQ(samples[n], static_cast<int16_t>(mixed)) << n;
    }
    EXPECT_EQ(device.AvailableSamples(), 0);
}

TEST(XQALCapture, WhileNotCapturingTheRingFillsWithSilence)
{
    auto host = std::make_unique<FakeCapture>(HostAudioFormat{16000, 1, 4});
    FakeCapture* fake = host.get();
    ALCdevice_capture device(std::move(host));
    // The input is loud and CaptureStart is never called, so zeros in the result mean that the
    // input was replaced and not merely quiet.
    fake->PushFloats(std::vector<float>(100, 0.5f));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(device.CaptureOpen(16000, 32000));
    testing::internal::GetCapturedStdout();
    mbtest::WaitUntil([&] { return device.AvailableSamples() >= 100; });
    // Filled with ones, so that the zeros expected below must have been written by the call.
    std::vector<int16_t> samples(100, 1);
    xqalcCaptureSamples(&device, samples.data(), 100);
    EXPECT_EQ(samples, std::vector<int16_t>(100, 0));
}

TEST(XQALCapture, SlowInputIsUpsampledWithoutDroppingAnything)
{
    auto host = std::make_unique<FakeCapture>(HostAudioFormat{8000, 1, 4});
    FakeCapture* fake = host.get();
    ALCdevice_capture device(std::move(host));
    fake->PushFloats(std::vector<float>(5000, 0.25f));  // one second would be 16,000 samples
    device.CaptureStart();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(device.CaptureOpen(16000, 32000));
    testing::internal::GetCapturedStdout();
    // Going from 8 kHz to 16 kHz doubles the count, 5,000 to 10,000. Nobody reads meanwhile, so
    // the ring has to hold them all at once.
    mbtest::WaitUntil([&] { return device.AvailableSamples() >= 10000; });
    EXPECT_EQ(device.AvailableSamples(), 10000);
}

TEST(XQALCapture, SixteenBitInputIsResampledToo)
{
    CaptureConverter converter;
    // The input is 32 kHz, one channel, 2 bytes per sample, so every second frame is taken.
    converter.SetInput(32000, 1, 2);
    const int16_t in[6] = {10, 20, 30, 40, 50, 60};
    int16_t out[8] = {};
    // Frames 0 and 2 of the three are taken, giving 10 and 30. The next position is 4, one frame
    // past the start of the second packet.
    EXPECT_EQ(converter.Convert(in, 3, out, 8), 2);
    // That packet starts at frame 3, so position 4 is its second value, 50. A converter that began
    // again at 0 would deliver 40 and 60.
    EXPECT_EQ(converter.Convert(in + 3, 3, out + 2, 6), 1);  // the half step carries over
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 30);
    EXPECT_EQ(out[2], 50);
}

TEST(XQALDeviceQueries, NamesAndCounts)
{
    const char* list = xqalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    // The list is a run of names, each closed by a zero byte, with an empty name at the end. The
    // loop leaves the offset of that last one, which is 0 if there are no devices.
    size_t at = 0;
    while (list[at] != '\0') at += std::strlen(list + at) + 1;  // ends at the empty name
    EXPECT_LT(at, 1024u);
    ALCdevice_struct plain;
    EXPECT_STREQ(xqalcGetString(&plain, ALC_DEVICE_SPECIFIER), "ZIVizaVU Device");
    EXPECT_EQ(xqalcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(xqalcGetString(&plain, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
    // Starts at a value other than the expected 0, so the last check shows that the sample count
    // was really written.
    int32_t value = 7;
    // 0x1234 is 4660 in the message. The query after it prints nothing, as the captured text has
    // no further line.
    xqalcGetIntegerv(&plain, 0x1234, 1, &value);
    xqalcGetIntegerv(&plain, ALC_CAPTURE_SAMPLES, 1, &value);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZIVizaVu xqalcGetString currently does not support getting the name of a device\n"
              "ZIVizaVu xqalcGetIntegerv currently does not support parameter 4660\n");
    EXPECT_EQ(value, 0);
}

}  // namespace

namespace {

std::string TempPath(const char* name)
{
    // The process id keeps two test processes running at once from using the same file.
    return testing::TempDir() + name + std::to_string(::getpid());
}

std::vector<float> ReadFloats(const std::string& path)
{
    // The file is bare floats in the machine's own byte order, without a header. A file that
    // cannot be opened gives an empty vector, and an incomplete float at the end is ignored.
    std::vector<float> values;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        float v;
        while (std::fread(&v, sizeof v, 1, f) == 1) values.push_back(v);
        std::fclose(f);
    }
    return values;
}

// What reached SDL's disk driver: every sample of a played sound, on both channels, in order.
TEST(XQALOutput, WhatThePlayedSoundMixedReachesTheSystemDevice)
{
    const std::string path = TempPath("xqal-out.raw");
    {
        ScopedEnv driver("SDL_AUDIODRIVER", "disk");
        ScopedEnv file("SDL_DISKAUDIOFILE", path.c_str());
        // The disk driver then does not wait between blocks, so the sound is written faster than
        // it would play.
        ScopedEnv delay("SDL_DISKAUDIODELAY", "0");
        ASSERT_TRUE(xqalInit(nullptr, nullptr));
        ALCdevice_struct* device = xqalGetDevice();
        ASSERT_STREQ(device->TypeName(), "ALCdevice_sdl");
        ASSERT_EQ(device->format, AL_FORMAT_STEREO_FLOAT32);
        PlainBuses buses;
        XQAL_CurrentContext()->busMixer = &buses;
        std::vector<int16_t> samples(4000);
        // Values run from 8 to 32,000: they fit 16 bits, none is zero, so the first sample can be
        // found after the silence, and no two are alike, so a lost or repeated frame shows.
        for (int i = 0; i < 4000; ++i) samples[i] = static_cast<int16_t>(8 * (i + 1));
        uint32_t buffer = 0, source = 0;
        xqalGenBuffers(1, &buffer);
        // 4,000 samples of 2 bytes, at the device's rate so that no resampling changes them.
        xqalBufferData(buffer, AL_FORMAT_MONO16, samples.data(), 8000, device->frequency);
        xqalGenSources(1, &source);
        xqalSourcei(source, AL_BUFFER, static_cast<int32_t>(buffer));
        // Direct output gives both channels a gain of 1, which is what allows an exact comparison
        // below.
        xqalSourcei(source, AL_DIRECT_OUTPUT, 1);
        xqalSourcePlay(source);
        int32_t state = AL_PLAYING;
        mbtest::WaitUntil([&] {
            xqalGetSourcei(source, AL_SOURCE_STATE, &state);
            return state != AL_PLAYING;
        });
        EXPECT_EQ(state, AL_STOPPED);
        // The device is closed before its file is read, and while the bus set still exists.
        xqalShutdown();
    }
    const std::vector<float> written = ReadFloats(path);
    // Removed before the checks, so a failed one leaves no file behind.
    std::remove(path.c_str());
    // Counts floats, not frames. It passes over the silence written before the sound was played
    // and stops at a left sample.
    size_t first = 0;
    while (first < written.size() && written[first] == 0.0f) ++first;
    // Makes sure that the last index read below, the left sample after the 3,999 frames, is inside
    // the data.
    ASSERT_LT(first + 2 * 3999, written.size());
    // The last frame of a sound is dropped: its step runs past the data.
    for (int i = 0; i < 3999; ++i) {
        // Dividing by 32,768 is exact for these values in a float, so equality can be demanded:
        // sample 0 is 8 / 32,768.
        ASSERT_EQ(written[first + 2 * i], 8 * (i + 1) / 32768.0f) << i;
        ASSERT_EQ(written[first + 2 * i + 1], 8 * (i + 1) / 32768.0f) << i;
    }
    EXPECT_EQ(written[first + 2 * 3999], 0.0f);
}

// SDL's disk driver plays a file into the microphone; the capture thread turns it into 16 kHz.
TEST(XQALCapture, TheSystemCaptureDeviceDeliversSixteenKilohertzMono)
{
    const std::string path = TempPath("xqal-in.raw");
    // Two seconds of a saw that repeats every 9,000 samples, each value of a period distinct.
    std::vector<float> input(96000);
    // Neighbouring values are about 3.3 apart after scaling to 16 bits, so they stay distinct when
    // cut to integers.
    for (int i = 0; i < 96000; ++i) input[i] = (i % 9000) * 1e-4f;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(input.data(), sizeof(float), input.size(), f);
        std::fclose(f);
    }
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILEIN", path.c_str());
    const char* list = xqalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list[0], '\0');
    testing::internal::CaptureStdout();
    // The list serves as a device name because a C string ends at its first zero byte, which is
    // the end of the first name.
    ALCdevice_struct* device = xqalcCaptureOpenDevice(list, 16000, AL_FORMAT_MONO16, 32000);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(device, nullptr) << said;
    EXPECT_EQ(said, "Using audio input with stream format: 48000 Hz - 1 channel(s) - 32 bits/sample\n");
    // Here the device is opened first and started later, so the ring already receives silence
    // before the saw.
    xqalcCaptureStart(device);
    int32_t available = 0;
    mbtest::WaitUntil([&] {
        xqalcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &available);
        return available >= 4000;
    });
    // Sized by the last count that was read. Samples that arrive after it stay in the ring.
    std::vector<int16_t> samples(available);
    xqalcCaptureSamples(device, samples.data(), available);
    EXPECT_TRUE(xqalcCaptureCloseDevice(device));
    std::remove(path.c_str());
    // Packets that came before the capture started are silence; then every third input sample.
    // The file is read at its real pace, so the start comes long before it ends.
    size_t at = 0;
    while (at < samples.size() && samples[at] == 0) ++at;
    // Leaves room for the 100 comparisons that follow the first audible sample.
    ASSERT_LT(at + 100, samples.size());
    // The start of capture is not known in advance, so the first audible sample is looked up in
    // one period of the saw. Without a match this stays -1 and the test stops.
    int32_t index = -1;
    for (int32_t i = 0; i < 9000; ++i)
        if (static_cast<int16_t>(input[i] * 32767.0f) == samples[at]) index = i;
    ASSERT_GE(index, 0);
    // Steps three input samples for each output sample and wraps with the saw: from index 8,998
    // the next is 9,001 % 9,000 = 1.
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(samples[at + k], static_cast<int16_t>(input[(index + 3 * k) % 9000] * 32767.0f)) << k;
}

}  // namespace

namespace {

// The null device on its own pacing thread, in real time, while the game thread keeps calling
// into the engine: every call waits for the mix pass it meets, and sounds still end.
TEST(XQALNullDevice, ItsThreadMixesInRealTimeWhileTheGameThreadCalls)
{
    // Manual mode is left off, so the device starts its own pacing thread and uses real time.
    XQALDeviceOptions options;
    options.nullOnly = true;
    ASSERT_TRUE(xqalInit("null", &options));
    PlainBuses buses;
    EndRecorder ends;
    XQAL_CurrentContext()->busMixer = &buses;
    XQAL_CurrentContext()->endListener = &ends;
    std::vector<int16_t> samples(2400, 300);  // 50 ms at 48 kHz
    uint32_t buffer = 0;
    xqalGenBuffers(1, &buffer);
    xqalBufferData(buffer, AL_FORMAT_MONO16, samples.data(), 4800, 48000);
    uint32_t sources[8];
    xqalGenSources(8, sources);
    for (uint32_t source : sources) {
        xqalSourcei(source, AL_BUFFER, static_cast<int32_t>(buffer));
        xqalSourcePlay(source);
    }
    const auto start = std::chrono::steady_clock::now();
    int32_t playing = 8;
    // The time limit turns a source that never ends into a failed check instead of a test that
    // hangs.
    while (playing > 0 && std::chrono::steady_clock::now() - start < mbtest::kLiveness) {
        // Counted anew in each pass, so the loop ends early when none of the eight sources is
        // found playing.
        playing = 0;
        for (uint32_t source : sources) {
            xqalSource3f(source, AL_POSITION, 1.0f, 0.0f, -1.0f);
            xqalSourcef(source, AL_GAIN, 0.5f);
            int32_t state = 0;
            xqalGetSourcei(source, AL_SOURCE_STATE, &state);
            playing += state == AL_PLAYING;
        }
        // Adds and removes a source in each pass, so the set of sources changes while the mix
        // thread runs.
        uint32_t spare = 0;
        xqalGenSources(1, &spare);
        xqalDeleteSources(1, &spare);
    }
    EXPECT_EQ(playing, 0);
    EXPECT_TRUE(xqalShutdown());
    // Read after the shutdown, when no mix can add to the list any more. Eight ends mean one for
    // each source; the spare ones were never played.
    EXPECT_EQ(ends.ended.size(), 8u);
}

TEST(XQALTick, TheTickStampsPlaysAndStartsTheMixClock)
{
    XQALDeviceOptions options;
    options.nullOnly = true;
    // With no thread rendering, the time stamps stay as the ticks leave them.
    options.manual = true;
    ASSERT_TRUE(xqalInit("null", &options));
    XQAL_SetTickTimeStamp(5000);
    // The first tick starts the mix clock at 5,000 and the second leaves that alone, but a play
    // takes the stamp of the latest tick, 7,000.
    XQAL_SetTickTimeStamp(7000);
    EXPECT_EQ(XQAL_CurrentContext()->blockTimeStamp.load(), 5000);
    uint32_t source = 0;
    xqalGenSources(1, &source);
    xqalSourcePlay(source);
    EXPECT_EQ(XQAL_CurrentContext()->FindSource(source)->playTimeStamp, 7000);
    xqalShutdown();
}

}  // namespace

namespace {

// A system output that opens or not as told, and can be lost.
class FakeOutput final : public HostAudioOutput {
public:
    // The state is static because the engine makes the objects itself through Make and the test
    // never holds one. It outlasts them, so a test has to reset it first.
    static inline int opens = 0;
    static inline bool openWorks = true;
    static inline std::atomic<bool> lost{false};
    static std::unique_ptr<HostAudioOutput> Make() { return std::make_unique<FakeOutput>(); }
    bool Open(HostAudioRenderer*) override
    {
        // Counts attempts, including those that fail.
        ++opens;
        return openWorks;
    }
    HostAudioFormat Format() const override { return {44100, 2, 4}; }
    bool StartPlayback() override { return true; }
    void StopPlayback() override {}
    bool StartThread() override { return true; }
    void StopThread() override {}
    bool Lost() const override { return lost.load(); }
};

TEST(XQALOutput, ALostSystemOutputIsReplacedAndTheNullDeviceTakesOverWhenNoneOpens)
{
    FakeOutput::opens = 0;
    FakeOutput::openWorks = true;
    FakeOutput::lost = false;
    XQALDeviceOptions options;
    options.systemOutput = &FakeOutput::Make;
    options.manual = true;
    ASSERT_TRUE(xqalInit("system", &options));
    EXPECT_STREQ(xqalGetDevice()->TypeName(), "ALCdevice_sdl");
    EXPECT_EQ(xqalGetDevice()->format, AL_FORMAT_STEREO_FLOAT32);
    EXPECT_EQ(xqalGetDevice()->frequency, 44100);
    uint32_t source = 0;
    xqalGenSources(1, &source);
    // A setting to look for after the device swap, to show that the source was kept.
    xqalSourcef(source, AL_PITCH, 1.5f);
    EXPECT_FALSE(xqalCheckDevice());

    // The system took the device away and no other opens: the null device keeps time.
    FakeOutput::lost = true;
    FakeOutput::openWorks = false;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(xqalCheckDevice());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Could not initialize audio output device.  Falling back to use dummy output.\n");
    // One attempt by xqalInit and one for the replacement. Taking the null device does not go
    // through this class.
    EXPECT_EQ(FakeOutput::opens, 2);
    EXPECT_STREQ(xqalGetDevice()->TypeName(), "ALCdevice_null");
    EXPECT_TRUE(xqalGetDevice()->catchUp.load());
    EXPECT_EQ(xqalGetError(), AL_NO_ERROR);
    // The context and its sources live on.
    float pitch = 0;
    xqalGetSourcef(source, AL_PITCH, &pitch);
    EXPECT_EQ(pitch, 1.5f);
    EXPECT_TRUE(xqalShutdown());
}

}  // namespace
