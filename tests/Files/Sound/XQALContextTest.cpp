/*
 * Drives the AL-style calls against a live context and checks what they store, refuse and report.
 * Most tests make sources and buffers through the fixture, call a setter, then compare the error
 * word and the value read back, through the getters or straight from the context's objects.
 * Reading the error clears it, so each read covers the calls made since the last one. Samples are
 * rendered only where deleting a buffer must not disturb playback. The last test uses no fixture,
 * because it needs the state without a context.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/MemoryManager.h"
#include "XQALFixture.h"

namespace {

using XQALSources = XQALEngineTest;
using XQALBuffers = XQALEngineTest;

TEST_F(XQALSources, FloatParametersKeepTheirRangesAndRefuseTheRest)
{
    // NaN compares false with every number, so a check written as value < 0 would let it through.
    // The table expects it to be refused like -1.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // For a refused value readBack is the default of a new source, such as 1 for pitch. A pitch of
    // 0 is not refused but raised to 0.001, and the byte offset reads 0 because the source is not
    // playing.
    struct Row {
        int32_t parameter;
        float value;
        int32_t error;
        float readBack;  // what AL_... reads afterwards
    } rows[] = {
        {AL_PITCH, 0.0f, AL_NO_ERROR, 0.001f},
        {AL_PITCH, 2.5f, AL_NO_ERROR, 2.5f},
        {AL_PITCH, -1.0f, AL_INVALID_VALUE, 1.0f},
        {AL_PITCH, nan, AL_INVALID_VALUE, 1.0f},
        {AL_MIN_GAIN, 1.5f, AL_INVALID_VALUE, 0.0f},
        {AL_MAX_GAIN, 0.5f, AL_NO_ERROR, 0.5f},
        {AL_CONE_INNER_ANGLE, 361.0f, AL_INVALID_VALUE, 360.0f},
        {AL_CONE_OUTER_ANGLE, 180.0f, AL_NO_ERROR, 180.0f},
        {AL_CONE_OUTER_GAIN, 0.25f, AL_NO_ERROR, 0.25f},
        {AL_CONE_OUTER_GAIN, -0.25f, AL_INVALID_VALUE, 0.0f},
        {AL_REFERENCE_DISTANCE, -1.0f, AL_INVALID_VALUE, 1.0f},
        {AL_ROLLOFF_FACTOR, 2.0f, AL_NO_ERROR, 2.0f},
        {AL_MAX_DISTANCE, 100.0f, AL_NO_ERROR, 100.0f},
        {AL_SOURCE_DOPPLER_FACTOR, 1.5f, AL_INVALID_VALUE, 1.0f},
        {AL_SOURCE_DOPPLER_FACTOR, 0.5f, AL_NO_ERROR, 0.5f},
        {AL_BYTE_OFFSET, 3.0f, AL_NO_ERROR, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.parameter << " " << row.value);
        // Each row needs a source of its own, since a value accepted by an earlier row would
        // otherwise show up as the read-back of a refused one.
        const uint32_t source = Source();
        xqalSourcef(source, row.parameter, row.value);
        EXPECT_EQ(xqalGetError(), row.error);
        EXPECT_FLOAT_EQ(GetFloat(source, row.parameter), row.readBack);
    }
    // Parameters that are no float setting, or not one at all.
    const uint32_t source = Source();
    // The state is only readable, the position takes three values, looping is an integer setting
    // and 0x7777 is no parameter. All four give the enum error, not the value error.
    for (int32_t parameter : {AL_SOURCE_STATE, AL_POSITION, AL_LOOPING, 0x7777}) {
        xqalSourcef(source, parameter, 1.0f);
        EXPECT_EQ(xqalGetError(), AL_INVALID_ENUM) << std::hex << parameter;
    }
}

TEST_F(XQALSources, IntegerParametersAndTheirReaders)
{
    // A readBack of -12345 marks a row whose value is not read back. Flags take 0 or 1 here: 2 and
    // -1 are refused, and the source keeps its default.
    struct Row {
        int32_t parameter;
        int32_t value;
        int32_t error;
        int32_t readBack;
    } rows[] = {
        {AL_SOURCE_RELATIVE, 1, AL_NO_ERROR, 1},
        {AL_SOURCE_RELATIVE, 2, AL_INVALID_VALUE, 0},
        {AL_LOOPING, 1, AL_NO_ERROR, 1},
        {AL_LOOPING, -1, AL_INVALID_VALUE, 0},
        {AL_SOURCE_DISTANCE_MODEL, AL_EXPONENT_DISTANCE_SCALED, AL_NO_ERROR, AL_EXPONENT_DISTANCE_SCALED},
        {AL_SOURCE_DISTANCE_MODEL, AL_NONE, AL_NO_ERROR, AL_NONE},
        // An unknown model would mean no attenuation at all: refused, the old one kept.
        {AL_SOURCE_DISTANCE_MODEL, 0xD009, AL_INVALID_VALUE, AL_INVERSE_DISTANCE_CLAMPED},
        {AL_SOURCE_DISTANCE_MODEL, -1, AL_INVALID_VALUE, AL_INVERSE_DISTANCE_CLAMPED},
        {AL_GAIN, 1, AL_INVALID_ENUM, -12345},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.parameter << " " << row.value);
        const uint32_t source = Source();
        xqalSourcei(source, row.parameter, row.value);
        EXPECT_EQ(xqalGetError(), row.error);
        if (row.readBack != -12345) {
            EXPECT_EQ(GetInt(source, row.parameter), row.readBack);
        }
    }
    const uint32_t source = Source();
    EXPECT_EQ(GetInt(source, AL_SOURCE_STATE), AL_INITIAL);
    EXPECT_EQ(GetInt(source, AL_SOURCE_TYPE), AL_UNDETERMINED);
    // Float settings read as integers are truncated; the largest float stays the largest int.
    EXPECT_EQ(GetInt(source, AL_MAX_DISTANCE), INT32_MAX);
    xqalSourcef(source, AL_CONE_INNER_ANGLE, 45.9f);
    EXPECT_EQ(GetInt(source, AL_CONE_INNER_ANGLE), 45);
    // Unlike AL_SOURCE_RELATIVE, which refuses 2, this flag takes 5 as true without an error.
    xqalSourcei(source, AL_DIRECT_OUTPUT, 5);
    EXPECT_TRUE(context->FindSource(source)->direct);
    EXPECT_EQ(xqalGetError(), AL_NO_ERROR);
}

TEST_F(XQALSources, UnknownIdsAndMissingOutputs)
{
    // Setters ignore a source that does not exist; readers name the fault.
    xqalSourcef(999, AL_GAIN, 0.5f);
    xqalSourcei(999, AL_LOOPING, 1);
    xqalSource3f(999, AL_POSITION, 1, 2, 3);
    xqalSourced(999, AL_LOOP_START, 1.0);
    // One read covers all four setters above, since an error from any of them would still be
    // waiting here.
    EXPECT_EQ(xqalGetError(), AL_NO_ERROR);
    float f = 0;
    int32_t i = 0;
    xqalGetSourcef(999, AL_GAIN, &f);
    EXPECT_EQ(xqalGetError(), AL_INVALID_NAME);
    // Id 0 is treated like any other unknown name.
    xqalGetSourcei(0, AL_SOURCE_STATE, &i);
    EXPECT_EQ(xqalGetError(), AL_INVALID_NAME);
    const uint32_t source = Source();
    xqalGetSourcef(source, AL_GAIN, nullptr);
    EXPECT_EQ(xqalGetError(), AL_INVALID_VALUE);
    xqalGetSourcei(source, AL_SOURCE_STATE, nullptr);
    EXPECT_EQ(xqalGetError(), AL_INVALID_VALUE);
    // Gain is a valid parameter but a single float, so the call for three values refuses it with
    // the enum error.
    xqalSource3f(source, AL_GAIN, 1, 2, 3);
    EXPECT_EQ(xqalGetError(), AL_INVALID_ENUM);
}

// A deleted source is set aside, not destroyed, and the next request gets it back before a new id
// is used. Code that takes a source must therefore set what it relies on, since the defaults hold
// only for brand-new ones.
TEST_F(XQALSources, ADeletedSourceComesBackWithItsIdAndSettings)
{
    uint32_t ids[3];
    xqalGenSources(3, ids);
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[0] + 2);
    // Changed from the default of 1 before the delete, so that the read after the reuse can tell
    // kept settings from fresh ones.
    xqalSourcef(ids[1], AL_PITCH, 1.5f);
    xqalDeleteSources(1, &ids[1]);
    float pitch = 0;
    xqalGetSourcef(ids[1], AL_PITCH, &pitch);
    EXPECT_EQ(xqalGetError(), AL_INVALID_NAME);

    // The list now runs ids[0], ids[2], ids[1]: the source has its old id but not its old place.
    const uint32_t again = Source();
    EXPECT_EQ(again, ids[1]);
    EXPECT_FLOAT_EQ(GetFloat(again, AL_PITCH), 1.5f);
    // It joins the end of the list: the mix order is the order of the list.
    EXPECT_EQ(context->FindSource(ids[2])->next, context->FindSource(again));
    // A brand-new source takes the next unused id.
    EXPECT_EQ(Source(), ids[2] + 1);
}

TEST_F(XQALSources, PlayKeepsTheCursorAndPlayvRestartsAllButPausedSources)
{
    // 48000 frames at 48000 Hz make one second, so an offset in frames divided by 48000 is the
    // offset in seconds. Nothing is rendered in this test, so the cursor moves only through the
    // calls.
    const uint32_t buffer = Mono16(std::vector<int16_t>(48000, 100), 48000);
    const uint32_t source = Source(buffer);
    xqalSourcef(source, AL_SAMPLE_OFFSET, 100.0f);
    EXPECT_EQ(GetInt(source, AL_SAMPLE_OFFSET), 0);  // read as 0 unless playing or paused
    // The offset set before the first play was stored although it read as 0, and playback begins
    // from it.
    xqalSourcePlay(source);
    EXPECT_EQ(GetInt(source, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(GetInt(source, AL_SAMPLE_OFFSET), 100);
    EXPECT_FLOAT_EQ(GetFloat(source, AL_SEC_OFFSET), 100.0f / 48000.0f);

    xqalSourcePause(source);
    // The source is paused, so xqalSourcePlayv resumes at frame 100 and does not restart.
    xqalSourcePlayv(1, &source);
    EXPECT_EQ(GetInt(source, AL_SAMPLE_OFFSET), 100);

    xqalSourceStop(source);
    // Set after the stop, the offset survives xqalSourcePlay. The same stop followed by
    // xqalSourcePlayv goes back to 0.
    xqalSourcef(source, AL_SAMPLE_OFFSET, 50.0f);
    xqalSourcePlay(source);
    EXPECT_EQ(GetInt(source, AL_SAMPLE_OFFSET), 50);
    xqalSourceStop(source);
    xqalSourcePlayv(1, &source);
    EXPECT_EQ(GetInt(source, AL_SAMPLE_OFFSET), 0);

    // An offset past the end is held at the frame count.
    xqalSourcef(source, AL_SEC_OFFSET, 5.0f);
    // 5 seconds would be frame 240000. The source is still playing, so the read shows the held
    // cursor and not the 0 of a stopped source.
    EXPECT_EQ(GetInt(source, AL_SAMPLE_OFFSET), 48000);
}

// Paused counts as in use, just like playing. The refused change must leave the old buffer
// attached, and only after xqalSourceStop may it be taken off.
TEST_F(XQALSources, TheBufferCanOnlyBeSwappedWhileInitialOrStopped)
{
    const uint32_t a = Mono16(std::vector<int16_t>(100, 1), 48000);
    const uint32_t source = Source(a);
    EXPECT_EQ(GetInt(source, AL_BUFFER), 1);
    xqalSourcePlay(source);
    xqalSourcei(source, AL_BUFFER, 0);
    EXPECT_EQ(xqalGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(GetInt(source, AL_BUFFER), 1);
    xqalSourcePause(source);
    xqalSourcei(source, AL_BUFFER, 0);
    EXPECT_EQ(xqalGetError(), AL_INVALID_VALUE);
    xqalSourceStop(source);
    xqalSourcei(source, AL_BUFFER, 0);
    EXPECT_EQ(xqalGetError(), AL_NO_ERROR);
    EXPECT_EQ(GetInt(source, AL_BUFFER), 0);
}

TEST_F(XQALSources, QueueAndUnqueueFollowTheProcessedCount)
{
    const uint32_t a = Mono16({1, 2}, 48000), b = Mono16({3, 4}, 48000), c = Mono16({5, 6}, 48000);
    const uint32_t source = Source();
    const uint32_t queue[] = {a, 0, 777, b, c};  // zero and unknown ids are skipped
    xqalSourceQueueBuffers(source, 5, queue);
    EXPECT_EQ(GetInt(source, AL_BUFFERS_QUEUED), 3);
    // Queueing on a source without a buffer makes the first valid entry the current one.
    EXPECT_EQ(context->FindSource(source)->currentBuffer, context->FindBuffer(a));

    uint32_t out[3] = {};
    // Nothing has been processed on a source that has not played, so the request is refused as a
    // whole and the queue keeps its three buffers.
    xqalSourceUnqueueBuffers(source, 1, out);
    EXPECT_EQ(xqalGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(GetInt(source, AL_BUFFERS_QUEUED), 3);

    // Stopping marks the whole queue as processed even though the source never played. This is the
    // way to get back buffers that have not been heard.
    xqalSourceStop(source);
    EXPECT_EQ(GetInt(source, AL_BUFFERS_PROCESSED), 3);
    // Buffers come off oldest first: a and b are returned, c stays and still counts as processed.
    xqalSourceUnqueueBuffers(source, 2, out);
    EXPECT_EQ(xqalGetError(), AL_NO_ERROR);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    EXPECT_EQ(GetInt(source, AL_BUFFERS_QUEUED), 1);
    EXPECT_EQ(GetInt(source, AL_BUFFERS_PROCESSED), 1);
    // The current buffer went with the head; the source is left without one.
    EXPECT_EQ(GetInt(source, AL_BUFFER), 0);
    // The source has no current buffer at this point, so queueing picks the head of the queue.
    // That is c, left from before, not the newly added a.
    xqalSourceQueueBuffers(source, 1, &a);
    EXPECT_EQ(context->FindSource(source)->currentBuffer, context->FindBuffer(c));
}

// The rule covers a second place in the same queue as well as one in another source's queue. Both
// attempts give the value error and leave the two counts at 1 and 0.
TEST_F(XQALSources, ABufferJoinsOnlyOneQueue)
{
    const uint32_t a = Mono16({1, 2}, 48000);
    const uint32_t first = Source(), second = Source();
    xqalSourceQueueBuffers(first, 1, &a);
    xqalSourceQueueBuffers(second, 1, &a);
    EXPECT_EQ(xqalGetError(), AL_INVALID_VALUE);
    xqalSourceQueueBuffers(first, 1, &a);
    EXPECT_EQ(xqalGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(GetInt(first, AL_BUFFERS_QUEUED), 1);
    EXPECT_EQ(GetInt(second, AL_BUFFERS_QUEUED), 0);
}

TEST_F(XQALSources, LoopPointsAreFramesOfTheCurrentBuffer)
{
    // At 1000 Hz a frame lasts one millisecond, so 0.2 seconds is frame 200 and the whole buffer
    // ends at 1000.
    const uint32_t buffer = Mono16(std::vector<int16_t>(1000), 1000);
    const uint32_t source = Source(buffer);
    // The loop points are set through a source but stored in its buffer, so they are read from the
    // buffer here.
    const XQALBuffer* b = context->FindBuffer(buffer);
    struct Row {
        int32_t parameter;
        double seconds;
        uint32_t loopStart, loopEnd;
    } rows[] = {
        {AL_LOOP_START, 0.2, 200, 1000},
        {AL_LOOP_END, 0.0, 200, 1000},   // 0 means the whole buffer
        {AL_LOOP_END, 0.1, 200, 201},    // never at or before the start
        {AL_LOOP_END, 0.8, 200, 800},
        {AL_LOOP_START, 0.9, 799, 800},  // held below the end
        {AL_LOOP_START, -3.0, 0, 800},
        {AL_LOOP_END, 5.0, 0, 1000},
    };
    // The rows build on each other, as each starts from the points the last one left. An end of
    // 0.1 is frame 100, not after the start at 200, and becomes 201; a start of 0.9 is frame 900
    // and is held at 799, one below the end at 800.
    for (const Row& row : rows) {
        xqalSourced(source, row.parameter, row.seconds);
        EXPECT_EQ(b->loopStart, row.loopStart) << row.seconds;
        EXPECT_EQ(b->loopEnd, row.loopEnd) << row.seconds;
    }
    // Pitch is a float setting, and the call for doubles refuses it.
    xqalSourced(source, AL_PITCH, 1.0);
    EXPECT_EQ(xqalGetError(), AL_INVALID_ENUM);
    // Without a current buffer there is nothing to set.
    xqalSourced(Source(), AL_LOOP_START, 0.5);
    EXPECT_EQ(xqalGetError(), AL_NO_ERROR);
}

TEST_F(XQALBuffers, DataIsCheckedAgainstItsFormat)
{
    std::vector<uint8_t> bytes(4096);
    uint32_t id = 0;
    xqalGenBuffers(1, &id);
    // The size must be a whole number of frames: 1001 is no multiple of the 4 bytes of a stereo
    // 16-bit frame. 1024 would divide evenly by the 8 bytes of a quad frame, so that row is
    // refused for its format alone.
    struct Row {
        uint32_t id;
        int32_t format;
        int32_t size;
        int32_t rate;
        int32_t error;
    } rows[] = {
        {id, AL_FORMAT_STEREO16, 1001, 44100, AL_INVALID_VALUE},
        {id, AL_FORMAT_QUAD16, 1024, 44100, AL_INVALID_ENUM},
        {id, 0x1234, 1024, 44100, AL_INVALID_ENUM},
        {id, AL_FORMAT_MONO16, 0, 44100, AL_INVALID_VALUE},
        {0, AL_FORMAT_MONO16, 1024, 44100, AL_INVALID_VALUE},
        {id + 50, AL_FORMAT_MONO16, 1024, 44100, AL_INVALID_VALUE},
        {id, AL_FORMAT_MONO16, 1024, 0, AL_INVALID_VALUE},
        {id, AL_FORMAT_STEREO_DOUBLE, 1024, 8000, AL_NO_ERROR},
        {id, AL_FORMAT_STEREO8, 1000, 22050, AL_NO_ERROR},
    };
    // The order matters: the last row is accepted and replaces the data of the row before it, and
    // the reads below expect its values.
    for (const Row& row : rows) {
        xqalBufferData(row.id, row.format, bytes.data(), row.size, row.rate);
        EXPECT_EQ(xqalGetError(), row.error) << std::hex << row.format << std::dec << " " << row.size;
    }
    int32_t value = 0;
    const struct {
        int32_t parameter;
        int32_t expected;
    } reads[] = {{AL_FREQUENCY, 22050}, {AL_BITS, 8}, {AL_CHANNELS, 2}, {AL_SIZE, 1000}};
    for (const auto& read : reads) {
        xqalGetBufferi(id, read.parameter, &value);
        EXPECT_EQ(value, read.expected);
    }
    // 1000 bytes at 2 bytes per stereo 8-bit frame.
    EXPECT_EQ(context->FindBuffer(id)->frameCount, 500u);
    xqalGetBufferi(id, AL_GAIN, &value);
    EXPECT_EQ(xqalGetError(), AL_INVALID_ENUM);
    // Reading from id 0 gives the name error, while giving data to id 0 above gave the value
    // error.
    xqalGetBufferi(0, AL_SIZE, &value);
    EXPECT_EQ(xqalGetError(), AL_INVALID_NAME);
    xqalGetBufferi(id, AL_SIZE, nullptr);
    EXPECT_EQ(xqalGetError(), AL_INVALID_VALUE);
}

TEST_F(XQALBuffers, IdsCountUpAndAreNeverReused)
{
    uint32_t ids[2];
    xqalGenBuffers(2, ids);
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_FALSE(xqalIsBuffer(0));
    EXPECT_TRUE(xqalIsBuffer(ids[0]));
    xqalDeleteBuffers(1, ids);
    EXPECT_FALSE(xqalIsBuffer(ids[0]));
    uint32_t next = 0;
    xqalGenBuffers(1, &next);
    // Unlike a source, a deleted buffer does not give its id back: ids[0] is free, yet the next id
    // follows ids[1]. An old id kept by a caller thus cannot come to mean a newer buffer.
    EXPECT_EQ(next, ids[1] + 1);
    xqalBufferName(next, "steps");
    EXPECT_EQ(context->FindBuffer(next)->name, "steps");
}

TEST_F(XQALBuffers, OwnedBytesAreFreedOnceAndNewBytesStayTheCallers)
{
    uint32_t id = 0;
    xqalGenBuffers(1, &id);
    void* owned = MemoryManager::Alloc(64, __FILE__, __LINE__, true);
    xqalBufferData(id, AL_FORMAT_MONO16, owned, 64, 8000);
    // Handing over the bytes is a step of its own, after the data is set. From here on the test
    // must not free the block, as the buffer does.
    xqalBufferOwnData(id);
    EXPECT_TRUE(context->FindBuffer(id)->flags & XQALBuffer::kOwnsData);
    // New data in its place: the owned block goes now, and the caller's stays the caller's.
    std::vector<int16_t> mine(32, 5);
    xqalBufferData(id, AL_FORMAT_MONO16, mine.data(), 64, 8000);
    // The flag has to be cleared with the change of data. If it stayed set, deleting the buffer
    // would free memory that belongs to the vector, which then frees it again.
    EXPECT_FALSE(context->FindBuffer(id)->flags & XQALBuffer::kOwnsData);
    xqalDeleteBuffers(1, &id);
    EXPECT_EQ(mine[31], 5);
}

// Three kinds of user are covered: a source with a queue, a source with a single buffer and a
// deleted source waiting for reuse. Any of them left with a pointer to a freed buffer would read
// released memory later.
TEST_F(XQALBuffers, DeletingABufferInUseLetsEverySourceGoOfItFirst)
{
    // Each buffer holds one constant value, so a single rendered sample tells which buffer is
    // playing.
    const uint32_t a = Mono16(std::vector<int16_t>(4000, 1000), 48000);
    const uint32_t b = Mono16(std::vector<int16_t>(4000, 2000), 48000);
    const uint32_t c = Mono16(std::vector<int16_t>(4000, 3000), 48000);
    const uint32_t queued = Source();
    const uint32_t both[] = {a, b};
    xqalSourceQueueBuffers(queued, 2, both);
    // With direct output the samples of b reach the sink at their own value, which the exact 2000
    // at the end relies on.
    xqalSourcei(queued, AL_DIRECT_OUTPUT, 1);
    const uint32_t single = Source(c);
    const uint32_t deleted = Source(c);
    xqalDeleteSources(1, &deleted);
    xqalSourcePlay(queued);
    xqalSourcePlay(single);
    Render(1);

    // a is the buffer being played. The queue moves on to b and the source keeps playing, whereas
    // the source that has only c is stopped below.
    xqalDeleteBuffers(1, &a);
    EXPECT_EQ(GetInt(queued, AL_BUFFERS_QUEUED), 1);
    EXPECT_EQ(context->FindSource(queued)->currentBuffer, context->FindBuffer(b));
    EXPECT_EQ(GetInt(queued, AL_SOURCE_STATE), AL_PLAYING);
    xqalDeleteBuffers(1, &c);
    EXPECT_EQ(GetInt(single, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(GetInt(single, AL_BUFFER), 0);
    // The deleted source comes back without the freed buffer.
    EXPECT_EQ(Source(), deleted);
    EXPECT_EQ(GetInt(deleted, AL_BUFFER), 0);
    Render(2);
    // b plays on where a left off.
    EXPECT_EQ(sink.s16[2 * 1600], 2000);
}

TEST_F(XQALEngineTest, ListenerCallsAndTheContextDistanceModel)
{
    xqalListenerf(AL_GAIN, -1.0f);
    EXPECT_EQ(xqalGetError(), AL_INVALID_VALUE);
    // The call must match the number of values: position takes three and orientation six, so the
    // single and the triple call refuse them with the enum error.
    xqalListenerf(AL_POSITION, 1.0f);
    EXPECT_EQ(xqalGetError(), AL_INVALID_ENUM);
    xqalListener3f(AL_ORIENTATION, 1, 2, 3);
    EXPECT_EQ(xqalGetError(), AL_INVALID_ENUM);
    // The first three values are the facing direction and the last three the up vector, so at[0]
    // and up[2] are the ones equal to 1.
    const float orientation[] = {1, 0, 0, 0, 0, 1};
    xqalListenerfv(AL_ORIENTATION, orientation);
    const float gain[] = {0.5f};
    xqalListenerfv(AL_GAIN, gain);
    const float position[] = {4, 5, 6};
    xqalListenerfv(AL_POSITION, position);
    EXPECT_EQ(xqalGetError(), AL_NO_ERROR);
    EXPECT_EQ(context->listener.at[0], 1.0f);
    EXPECT_EQ(context->listener.up[2], 1.0f);
    EXPECT_EQ(context->listener.gain, 0.5f);
    EXPECT_EQ(context->listener.position[2], 6.0f);

    xqalDistanceModel(AL_LINEAR_DISTANCE);
    // The unknown model is refused and must not replace the linear one set just before.
    xqalDistanceModel(0xD00F);
    EXPECT_EQ(xqalGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(context->distanceModel, AL_LINEAR_DISTANCE);
}

TEST_F(XQALEngineTest, TheErrorWordIsProcessWideAndClearedByReading)
{
    xqalSourcei(Source(), AL_GAIN, 1);
    // The bad call came before the capture, yet its line is expected in the output: xqalCheckError
    // prints it when it reads the error, not the setter when it fails.
    testing::internal::CaptureStdout();
    EXPECT_EQ(xqalCheckError("step one"), AL_INVALID_ENUM);
    // The first check cleared the word, so this one answers no error and prints nothing.
    EXPECT_EQ(xqalCheckError("step two"), AL_NO_ERROR);
    xqalListenerf(AL_GAIN, -1.0f);
    // Without a label the line ends after the number. 40963 is AL_INVALID_VALUE, 0xA003.
    EXPECT_EQ(xqalCheckError(nullptr), AL_INVALID_VALUE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OpenAL error: 40962 (step one)\nOpenAL error: 40963\n");
    EXPECT_EQ(context->errorCode, AL_INVALID_VALUE);  // the context keeps its copy
}

TEST(XQALClosed, EveryEntryPointDoesNothingWithoutAContext)
{
    // The rest of the test means nothing while a context is open, so it ends here if an earlier
    // test left one behind.
    ASSERT_EQ(XQAL_CurrentContext(), nullptr);
    // The error word outlives a context, so whatever earlier tests left is cleared before the
    // check below.
    xqalGetError();
    // The 7s show that the calls making ids do not write to the output when there is no context.
    uint32_t ids[2] = {7, 7};
    xqalGenSources(2, ids);
    xqalGenBuffers(2, ids);
    EXPECT_EQ(ids[0], 7u);
    xqalSourcePlay(1);
    // With a context this gain gives the value error. Without one even the bad value has to leave
    // no error.
    xqalListenerf(AL_GAIN, -1.0f);
    EXPECT_FALSE(xqalIsBuffer(1));
    EXPECT_EQ(xqalGetError(), AL_NO_ERROR);
    // Shutting down with nothing open is harmless and answers false.
    EXPECT_FALSE(xqalShutdown());
}

}  // namespace
