// An open engine on the null device in manual mode, with a clock the test moves and a sink that
// keeps every mixed block: a mix is then decided by the test alone.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "support/AudioPlainBuses.h"
#include "Files/Sound/XQAL/XQAL.h"
#include "Files/Sound/XQAL/XQAL_Context.h"
#include "Files/Sound/XQAL/XQAL_Device.h"
#include "Host/AudioDevice/Host_AudioDeviceNull.h"

// Time stands still until a test changes now. It starts at 1,000 ns, which tests that compute
// block time stamps count on.
class ManualClock final : public HostAudioClock {
public:
    int64_t Nanos() override { return now; }
    int64_t now = 1000;
};

// Appends blocks as interleaved samples, one after another, so block n starts at n x 1,600 x
// channels. Samples of 2 bytes go to s16 and any other width is read as float.
class BlockRecorder final : public HostAudioBlockSink {
public:
    void Block(const void* data, int32_t frames, const HostAudioFormat& format) override
    {
        const size_t count = static_cast<size_t>(frames) * format.channels;
        if (format.bytesPerSample == 2) {
            const auto* s = static_cast<const int16_t*>(data);
            s16.insert(s16.end(), s, s + count);
        } else {
            const auto* f = static_cast<const float*>(data);
            f32.insert(f32.end(), f, f + count);
        }
    }
    std::vector<int16_t> s16;
    std::vector<float> f32;
};

// Copies the ids in the order of their reports, so a source reported twice would appear twice.
class EndRecorder final : public XQALSourceEndListener {
public:
    void SourcesEnded(const uint32_t* ids, int32_t count) override { ended.insert(ended.end(), ids, ids + count); }
    std::vector<uint32_t> ended;
};

class XQALEngineTest : public ::testing::Test {
protected:
    void SetUp() override { Open(2, 2); }
    void TearDown() override { xqalShutdown(); }

    // Can be called again inside a test for another layout: it closes the open engine first, as
    // xqalInit would refuse otherwise, and empties the sink so that indices start at 0. The clock
    // and the recorded ends are not reset.
    void Open(int32_t channels, int32_t bytesPerSample)
    {
        xqalShutdown();
        sink.s16.clear();
        sink.f32.clear();
        XQALDeviceOptions options;
        options.nullOnly = true;
        options.manual = true;
        options.clock = &clock;
        options.sink = &sink;
        options.nullChannels = channels;
        options.nullBytesPerSample = bytesPerSample;
        ASSERT_TRUE(xqalInit("null", &options));
        context = XQAL_CurrentContext();
        // Buses and listener hang on the context, so they are set after every xqalInit.
        context->busMixer = &buses;
        context->endListener = &ends;
        xqalGetError();
    }

    // The cast relies on nullOnly, which keeps the device a null device.
    void Render(int32_t blocks) { static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost().RenderBlocks(blocks); }

    uint32_t Buffer(int32_t format, std::vector<uint8_t> bytes, int32_t rate)
    {
        // The bytes stay here until the fixture goes, and a deque does not move its elements when
        // it grows, so earlier pointers stay valid.
        data.push_back(std::move(bytes));
        uint32_t id = 0;
        xqalGenBuffers(1, &id);
        xqalBufferData(id, format, data.back().data(), static_cast<int32_t>(data.back().size()), rate);
        return id;
    }
    uint32_t Mono16(const std::vector<int16_t>& samples, int32_t rate)
    {
        std::vector<uint8_t> bytes(samples.size() * 2);
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        return Buffer(AL_FORMAT_MONO16, std::move(bytes), rate);
    }
    // Without a buffer the source is left empty, ready for a queue.
    uint32_t Source(uint32_t buffer = 0)
    {
        uint32_t id = 0;
        xqalGenSources(1, &id);
        if (buffer) xqalSourcei(id, AL_BUFFER, static_cast<int32_t>(buffer));
        return id;
    }
    int32_t GetInt(uint32_t source, int32_t parameter)
    {
        // An unlikely value, so that a query which writes nothing is noticed.
        int32_t value = -12345;
        xqalGetSourcei(source, parameter, &value);
        return value;
    }
    float GetFloat(uint32_t source, int32_t parameter)
    {
        float value = -12345.0f;
        xqalGetSourcef(source, parameter, &value);
        return value;
    }

    // These outlive the engine, because TearDown closes it before the members are destroyed.
    ManualClock clock;
    BlockRecorder sink;
    PlainBuses buses;
    EndRecorder ends;
    XQALContext* context = nullptr;
    std::deque<std::vector<uint8_t>> data;
};
