// The mixer's sample readers against a reading done one frame at a time: the readers take whole
// runs of frames at once, and must come out the same at every edge a run can meet (a loop end,
// the join into the next queued buffer, the end of the data, steps of many frames).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Sound/XQAL/XQAL_Context.h"
#include "Files/Sound/XQAL/XQAL_Mixer.h"

namespace {

constexpr uint32_t kOne = 16384;

struct Shape {
    int32_t channels, bytes;
};

const XQALBuffer* Next(const XQALBuffer* b)
{
    const XQALBuffer* n = b->queueNext;
    return n && n->format == b->format && n->frameCount > 0 ? n : nullptr;
}

bool Loops(const XQALSource& s, const XQALBuffer* b)
{
    return s.looping && b->loopEnd > b->loopStart && b->loopEnd <= b->frameCount;
}

uint64_t Wrap(uint64_t frame, const XQALBuffer* b)
{
    return (frame - b->loopEnd) % (b->loopEnd - b->loopStart) + b->loopStart;
}

float Mix(const uint8_t* a, const uint8_t* b, int32_t bytes, uint32_t fraction)
{
    if (bytes == 4) {
        float x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        const float t = static_cast<float>(fraction) / kOne;
        return x * (1.0f - t) + y * t;
    }
    int32_t x, y;
    if (bytes == 1) {
        x = *a - 128;
        y = *b - 128;
    } else {
        int16_t p, q;
        std::memcpy(&p, a, 2);
        std::memcpy(&q, b, 2);
        x = p;
        y = q;
    }
    const float scale = (bytes == 1 ? 1.0f / 128.0f : 1.0f / 32768.0f) / kOne;
    const int32_t w = static_cast<int32_t>(fraction);
    return static_cast<float>(x * (static_cast<int32_t>(kOne) - w) + y * w) * scale;
}

// One frame at a time: its partner, its samples, its step, then the wrap or the move on.
int32_t ReadFrameByFrame(const XQALSource& s, Shape shape, float* out, int32_t frames, uint32_t step)
{
    const size_t frameBytes = static_cast<size_t>(shape.channels) * shape.bytes;
    const XQALBuffer* b = s.currentBuffer;
    uint64_t frame = s.cursorFrame;
    uint32_t fraction = s.cursorFraction;
    while (b && frame >= b->frameCount) {
        frame -= b->frameCount;
        b = Next(b);
    }
    if (!b) return 0;
    for (int32_t n = 0; n < frames; ++n) {
        const uint8_t* current = b->data + frame * frameBytes;
        const uint8_t* partner = current;
        const uint64_t after = frame + 1;
        if (Loops(s, b) && frame < b->loopEnd && after >= b->loopEnd)
            partner = b->data + Wrap(after, b) * frameBytes;
        else if (after < b->frameCount)
            partner = current + frameBytes;
        else if (const XQALBuffer* next = Next(b); next && after - b->frameCount < next->frameCount)
            partner = next->data + (after - b->frameCount) * frameBytes;
        for (int32_t c = 0; c < shape.channels; ++c)
            out[static_cast<size_t>(c) * frames + n] =
                Mix(current + c * shape.bytes, partner + c * shape.bytes, shape.bytes, fraction);
        const uint64_t before = frame;
        fraction += step;
        frame += fraction / kOne;
        fraction %= kOne;
        if (Loops(s, b) && before < b->loopEnd && frame >= b->loopEnd) {
            frame = Wrap(frame, b);
            continue;
        }
        while (frame >= b->frameCount) {
            frame -= b->frameCount;
            b = Next(b);
            if (!b) return n;
        }
    }
    return frames;
}

// A small generator of its own, so that the cases are the same on every run.
struct Cases {
    uint32_t state = 12345;
    uint32_t Next(uint32_t below)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }
};

struct Sound {
    std::vector<std::vector<uint8_t>> data;
    std::vector<XQALBuffer> buffers;
};

// One to three queued buffers of random samples (floats within -1 to 1), each with loop points
// that may or may not be usable.
void MakeSound(Cases& r, Shape shape, Sound& sound)
{
    const uint32_t count = 1 + r.Next(3);
    sound.data.resize(count);
    sound.buffers.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t frames = r.Next(4) == 0 ? r.Next(3000) : r.Next(40);
        std::vector<uint8_t>& d = sound.data[i];
        d.resize(static_cast<size_t>(frames) * shape.channels * shape.bytes);
        for (size_t k = 0; k < d.size(); ++k) d[k] = static_cast<uint8_t>(r.Next(256));
        if (shape.bytes == 4)
            for (size_t k = 0; k + 4 <= d.size(); k += 4) {
                const float f = static_cast<float>(static_cast<int32_t>(r.Next(20001)) - 10000) / 10000.0f;
                std::memcpy(&d[k], &f, 4);
            }
        XQALBuffer& b = sound.buffers[i];
        b.data = d.data();
        b.format = 1;
        b.frameCount = frames;
        b.loopStart = r.Next(frames + 2);
        b.loopEnd = r.Next(4) == 0 ? frames : r.Next(frames + 3);
        if (i > 0) sound.buffers[i - 1].queueNext = &b;
    }
}

void ExpectSameReading(const XQALSource& source, Shape shape, int32_t frames, uint32_t step, const char* what)
{
    std::vector<float> expected(static_cast<size_t>(frames) * shape.channels, -7.0f), read = expected;
    const int32_t want = ReadFrameByFrame(source, shape, expected.data(), frames, step);
    const XQALSampleReader reader = XQAL_ChooseReader(shape.channels, shape.bytes);
    ASSERT_NE(reader, nullptr);
    const int32_t got = reader(source, read.data(), frames, step);
    ASSERT_EQ(got, want) << what << ", step " << step;
    // Every frame counted, and the one whose step ran past the data, which is written too.
    for (int32_t c = 0; c < shape.channels; ++c)
        for (int32_t n = 0; n < frames && n <= want; ++n)
            ASSERT_EQ(read[static_cast<size_t>(c) * frames + n], expected[static_cast<size_t>(c) * frames + n])
                << what << ", step " << step << ", channel " << c << ", frame " << n;
}

TEST(XQALReaders, EveryReaderReadsAsFrameByFrameDoes)
{
    const Shape shapes[] = {{1, 1}, {1, 2}, {1, 4}, {2, 1}, {2, 2}, {2, 4}};
    const uint32_t steps[] = {0, 1, 8192, 15052, 16383, 16384, 16385, 40000, 300000, 2147483647u};
    Cases r;
    for (int32_t i = 0; i < 3000; ++i) {
        const Shape shape = shapes[i % 6];
        const uint32_t step = i % 3 == 0 ? r.Next(70000) : steps[r.Next(10)];
        Sound sound;
        MakeSound(r, shape, sound);
        XQALSource source;
        source.currentBuffer = &sound.buffers[0];
        source.looping = r.Next(2) == 1;
        source.cursorFrame = r.Next(sound.buffers[0].frameCount + 3);
        source.cursorFraction = r.Next(kOne);
        const int32_t frames = 1 + static_cast<int32_t>(r.Next(1700));
        ExpectSameReading(source, shape, frames, step, ("case " + std::to_string(i)).c_str());
    }
}

// A block that covers more than 2^32 in 14-bit fractions of frames: a long sound read with a
// step of many frames, where a cursor kept in 32 bits would wrap.
TEST(XQALReaders, AStepOfManyFramesThroughALongSoundKeepsItsPlace)
{
    Cases r;
    for (const Shape shape : {Shape{1, 1}, Shape{1, 2}, Shape{2, 2}, Shape{1, 4}}) {
        Sound sound;
        sound.data.resize(1);
        sound.buffers.resize(1);
        std::vector<uint8_t>& d = sound.data[0];
        d.resize(static_cast<size_t>(700000) * shape.channels * shape.bytes);
        for (size_t k = 0; k < d.size(); ++k) d[k] = static_cast<uint8_t>(r.Next(256));
        if (shape.bytes == 4)
            for (size_t k = 0; k < d.size(); k += 4) {
                const float f = static_cast<float>(k % 1000) / 1000.0f;
                std::memcpy(&d[k], &f, 4);
            }
        sound.buffers[0].data = d.data();
        sound.buffers[0].format = 1;
        sound.buffers[0].frameCount = 700000;
        for (const uint32_t step : {3000000u, 40000000u, 2147483647u}) {
            XQALSource source;
            source.currentBuffer = &sound.buffers[0];
            source.cursorFrame = 17;
            source.cursorFraction = 5000;
            ExpectSameReading(source, shape, 1600, step, "long sound");
        }
    }
}

}  // namespace
