/*
 * Makes and frees the sounds that game code builds at run time, keeping the record in the sound
 * tables, the library's buffers and sources, and the engine's view of the record in step. Queueing
 * a block first turns it into an ordinary buffer sound, then hangs that sound's buffer on the
 * queue's voice; freeing the queue unqueues the buffers and frees the buffer sounds behind them.
 * Streams hold no samples: creating one records the file's path and format, and destroying one
 * leaves its record waiting until nothing plays it.
 */
#include "Files/Sound/Assets/Audio_RuntimeSounds.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Sound/Assets/Audio_BufferEngine.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/XQAL/XQAL.h"
#include "Platform/MemoryManager.h"

namespace {

bool InRange(int32_t id, int32_t base) { return id >= base && id < base + kSoundIdRange; }

// Find accepts ids of other tables too, so the range test keeps a stream's id, say, from being
// treated as a buffer sound.
CSound* FindIn(EngineSoundView& view, int32_t id, int32_t base)
{
    return InRange(id, base) ? view.Sounds().Find(id) : nullptr;
}

void RefuseData()
{
    std::printf("audio_create_buffer_sound: can't create buffer from this data - please check the parameters\n");
}

}  // namespace

int32_t Audio_CreateBufferSound(EngineSoundView& view, const SampleMemory& memory, int32_t format, int32_t rate,
                                int64_t offset, int64_t length, int32_t layout)
{
    SoundAssets& sounds = view.Sounds();
    AudioBufferEngine* engine = sounds.Engine();
    if (!engine) return -1;
    // The record is added before its buffer exists, so both failure paths below must remove it
    // again, or a sound without samples would keep the id.
    const int32_t id = sounds.Add(SoundTable::BufferSounds, std::make_unique<CSound>());
    int32_t name = 0;
    engine->GenBuffers(1, &name);
    if (engine->CheckError("Audio_CreateBufferSound(1)") != SoundAl::kNoError || name == 0) {
        sounds.Remove(SoundTable::BufferSounds, id);
        return -1;
    }
    const int32_t channels = layout == 1 ? 2 : 1;
    const int32_t bytesPerSample = format == 1 ? 1 : 2;
    int32_t al = format == 1 ? SoundAl::kFormatMono8 : SoundAl::kFormatMono16;
    if (layout == 1) al = format == 1 ? SoundAl::kFormatStereo8 : SoundAl::kFormatStereo16;
    // The samples must lie inside the memory they were given, whatever the caller checked.
    const bool inside = memory.bytes && offset >= 0 && length > 0 && length <= INT32_MAX &&
                        offset <= memory.size && length <= memory.size - offset;
    // Comparing with size - offset avoids an overflowing sum: with 100 bytes and offset 60, a
    // length of 50 is refused because 50 > 40. A refused range leaves a null copy and fails below
    // just as a failed allocation does.
    void* copy = inside ? MemoryManager::Alloc(static_cast<size_t>(length), __FILE__, __LINE__, false) : nullptr;
    if (copy) {
        std::memcpy(copy, memory.bytes + offset, static_cast<size_t>(length));
        engine->BufferData(name, al, copy, static_cast<int32_t>(length), rate);
    }
    // The library does not own the copy until BufferOwnData, so this path must free it as well as
    // delete the buffer.
    if (!copy || engine->CheckError("Audio_CreateBufferSound(2)") != SoundAl::kNoError) {
        MemoryManager::Free(copy);
        engine->DeleteBuffers(1, &name);
        sounds.Remove(SoundTable::BufferSounds, id);
        RefuseData();
        return -1;
    }
    engine->BufferOwnData(name);
    CSound& sound = *sounds.Find(id);
    sound.engineBuffer = name;
    sound.channels = channels;
    sound.sampleRate = rate;
    // Whole frames over the rate: 44100 bytes of 16-bit stereo are 11025 frames, which at 22050 Hz
    // last 0.5 s. The integer division drops a trailing partial frame.
    sound.length = rate > 0 ? static_cast<float>(length / (bytesPerSample * channels)) / static_cast<float>(rate) : 0.0f;
    sound.sourceBufferIndex = memory.bufferIndex;
    sound.name = "buffer sound: " + std::to_string(id);
    return id;
}

int32_t Audio_FreeBufferSound(EngineSoundView& view, AudioEngine* engine, int32_t id)
{
    const CSound* sound = FindIn(view, id, kBufferSoundIdBase);
    if (!sound) return -1;
    // Voices must let go of the sound before its record goes. Without an engine nothing is
    // stopped, which suits a block that was never queued or has just been unqueued.
    if (engine) engine->StopVoicesHard(id);
    const int32_t index = sound->sourceBufferIndex;
    view.Sounds().Remove(SoundTable::BufferSounds, id);
    view.Forget(id);
    return index;
}

int32_t Audio_FreeBufferSoundOfBuffer(EngineSoundView& view, uint32_t buffer)
{
    SoundAssets& sounds = view.Sounds();
    std::vector<int32_t> ids(static_cast<size_t>(sounds.Count()));
    sounds.ListIds(ids.data());
    for (int32_t id : ids) {
        const CSound* sound = FindIn(view, id, kBufferSoundIdBase);
        if (sound && sound->engineBuffer == static_cast<int32_t>(buffer)) return Audio_FreeBufferSound(view, nullptr, id);
    }
    return -1;
}

int32_t Audio_CreatePlayQueue(EngineSoundView& view, int32_t format, int32_t rate, int32_t layout, bool notify)
{
    auto queue = std::make_unique<CSound>();
    queue->engineBuffer = -1;
    queue->channels = 1;
    queue->length = 0.0f;
    queue->sampleRate = rate;
    queue->queueSampleFormat = format;
    queue->queueChannelLayout = layout;
    queue->playQueue = 1;
    queue->queueNotify = notify ? 1 : 0;
    const int32_t id = view.Sounds().Add(SoundTable::PlayQueues, std::move(queue));
    view.Sounds().Find(id)->name = "play queue: " + std::to_string(id);
    std::printf("create queue %d\n", id);
    return id;
}

int32_t Audio_QueueBufferSound(EngineSoundView& view, AudioEngine& engine, int32_t queueId, const SampleMemory& memory,
                               int64_t offset, int64_t length)
{
    CSound* queue = FindIn(view, queueId, kPlayQueueIdBase);
    if (!queue || !queue->playQueue) {
        std::printf("audio_queue_buffer_sound: Invalid queue id: %d\n", queueId);
        return -1;
    }
    // The block takes the queue's own format, rate and layout, so all blocks on the voice match.
    const int32_t b = Audio_CreateBufferSound(view, memory, queue->queueSampleFormat, queue->sampleRate, offset, length,
                                              queue->queueChannelLayout);
    const CSound* block = view.Sounds().Find(b);
    if (!block) {
        std::printf("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", b);
        return -1;
    }
    SoundInstance* voice = engine.Voice_FindBySound(queueId);
    if (!voice) voice = engine.PrepareQueueVoice(queueId);
    if (!voice) {
        std::printf("audio_queue_buffer_sound: Failed to find free voice\n");
        // The block is on no source yet, so no unqueueing will ever release it; it has to be freed
        // here.
        Audio_FreeBufferSound(view, nullptr, b);
        return -1;
    }
    const uint32_t source = engine.SourceOf(*voice);
    const uint32_t buffer = static_cast<uint32_t>(block->engineBuffer);
    xqalSourceQueueBuffers(source, 1, &buffer);
    xqalCheckError("audio_queue_buffer_sound (queueing buffer)");
    // A looping source does not mark its queued buffers as processed, so played blocks could not
    // be handed back.
    xqalSourcei(source, AL_LOOPING, 0);
    return voice->instanceId;
}

bool Audio_FreePlayQueue(EngineSoundView& view, AudioEngine* engine, int32_t id)
{
    const CSound* queue = FindIn(view, id, kPlayQueueIdBase);
    if (!queue || !queue->playQueue) return false;
    SoundInstance* voice = engine ? engine->Voice_FindBySound(id) : nullptr;
    if (voice) {
        const uint32_t source = engine->SourceOf(*voice);
        // OpenAL ignores a stop on a source that has never played, which would leave its buffers
        // unprocessed. Playing first makes the stop take effect, and a stopped source counts its
        // whole queue as processed, so the loop below can unqueue the blocks not yet heard too.
        xqalSourcePlay(source);
        xqalSourceStop(source);
        int32_t processed = 0;
        xqalGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        for (int32_t i = 0; i < processed; ++i) {
            uint32_t buffer = 0;
            xqalSourceUnqueueBuffers(source, 1, &buffer);
            // OpenAL refuses to delete a buffer still attached to a source, so the sound is freed
            // only after its buffer is unqueued.
            const int32_t index = Audio_FreeBufferSoundOfBuffer(view, buffer);
            if (queue->queueNotify) view.AddNotice({id, index, 1});
        }
        engine->Voice_Stop(voice, true);
    }
    // The loop above reads queueNotify from this record, so it is removed only now.
    view.Sounds().Remove(SoundTable::PlayQueues, id);
    view.Forget(id);
    return true;
}

int32_t Audio_QueueGetQueuedCount(EngineSoundView& view, AudioEngine& engine, int32_t queueId)
{
    if (!FindIn(view, queueId, kPlayQueueIdBase)) return 0;
    SoundInstance* voice = engine.Voice_FindBySound(queueId);
    if (!voice) return 0;
    int32_t queued = 0;
    // Played blocks that have not been unqueued yet still count.
    xqalGetSourcei(engine.SourceOf(*voice), AL_BUFFERS_QUEUED, &queued);
    return queued;
}

int32_t Audio_CreateStream(EngineSoundView& view, const char* path)
{
    if (!path) return -1;
    OggStreamInfo info;
    if (!Ogg_ReadStreamInfo(OggSoundRef{path, path}, &info)) {
        if (info.code != 0)
            std::printf("audio_create_stream: %s is not an Ogg Vorbis stream that can play: %s\n", path,
                        VorbisErrorText(info.code));
        return -1;
    }
    if (info.channels < 1 || info.channels > 2) {
        std::printf("audio_create_stream: %s has %d channels: only mono and stereo streams play\n", path, info.channels);
        return -1;
    }
    auto stream = std::make_unique<CSound>();
    stream->engineBuffer = 0;
    stream->streamed = 1;
    stream->compressed = 1;
    stream->name = path;
    stream->fileName = path;
    stream->sampleRate = info.rate;
    stream->channels = info.channels;
    stream->totalSamples = info.frames;
    stream->length = info.seconds;
    return view.Sounds().Add(SoundTable::Streams, std::move(stream));
}

int32_t Audio_DestroyStream(EngineSoundView& view, AudioEngine* engine, int32_t id)
{
    if (!InRange(id, kStreamIdBase)) {
        std::printf("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    CSound* stream = view.Sounds().Find(id);  // one already waiting to go is not found
    if (!stream) return -1;
    if (engine) engine->StopVoicesHard(id);
    stream->destroyPending = 1;
    // The record outlives this call: ReleaseDestroyedStreams removes it and its view once nothing
    // plays the stream.
    view.AwaitStreamRelease(id);
    return 1;
}
