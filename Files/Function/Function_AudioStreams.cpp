/*
 * Gives scripts sounds made at run time from buffers, play queues and streams, along with sync
 * groups and recording. Arguments are checked here and the work is passed to the sound view, the
 * engine or its recorders. Buffers used for samples are shared with the buffer table: a reference
 * is added once the sound or queue block is accepted, and released when the sound is freed or the
 * block's notice arrives. Once a frame AudioStreams_PostEvents turns waiting notices and captured
 * samples into asynchronous events.
 */
#include "Files/Function/Function_AudioStreams.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Sound/Assets/Audio_RuntimeSounds.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Engine/Audio_AsyncEvents.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"

namespace {

// The same tag is used to build sound references and to read them back from arguments, so the two
// sides must agree.
constexpr int32_t kRefTag_Sound = 0x1000002;
// The two game buffer types accepted as sample formats. They are the numbers scripts pass, not the
// engine's own, which EngineFormat supplies.
constexpr int32_t kBufferU8 = 1;
constexpr int32_t kBufferS16 = 4;

// An id of -1 makes a reference that names no sound, used as the failure result.
void SetSoundRef(RValue& result, int32_t id) { Result_SetRef(result, kRefTag_Sound, id); }

// The engine format of a game buffer type: 1 for 8-bit unsigned, 2 for 16-bit signed.
int32_t EngineFormat(int32_t bufferType) { return bufferType == kBufferU8 ? 1 : 2; }

// The checks shared by the two built-ins that take samples from a game buffer; the buffer, or
// null after the run-time error. `prefix` names the built-in in the messages.
IBuffer* SampleBuffer(const char* prefix, int32_t index, int32_t* used)
{
    // The pointer stays owned by the buffer table. The size goes to the caller through the out
    // parameter only when all three checks pass, so it must not be relied on after a null return.
    IBuffer* b = Buffer_Get(index);
    if (!b) {
        ReportRuntimeError("%s: invalid buffer id: %d\n", prefix, index);
        return nullptr;
    }
    if (b->m_type == BUFFER_GROW) {
        ReportRuntimeError("%s: unsupported buffer type (buffer_grow)\n", prefix);
        return nullptr;
    }
    // The test is on the bytes in use, not the capacity, so a large buffer that nothing has been
    // written to is refused too.
    if (b->m_usedSize == 0) {
        ReportRuntimeError("%s: buffer with index %d is empty\n", prefix, index);
        return nullptr;
    }
    *used = b->m_usedSize;
    return b;
}

// Both ends are allowed: 8000 and 48000 pass, 7999 and 48001 do not.
bool ValidRate(int32_t rate) { return rate >= 8000 && rate <= 48000; }

// All argument checks come before the engine test, so a script's mistakes are reported even when
// audio is off. Each failure leaves the -1 reference set at the start.
FUNCTION_BUILTIN(F_AudioCreateBufferSound)
{
    SetSoundRef(result, -1);
    const char* name = "audio_create_buffer_sound";
    const int32_t index = Arg_GetInt32(argc, args, 0);
    const int32_t format = Arg_GetInt32(argc, args, 1);
    const int32_t rate = Arg_GetInt32(argc, args, 2);
    const int32_t offset = Arg_GetInt32(argc, args, 3);
    const int32_t length = Arg_GetInt32(argc, args, 4);
    const int32_t channels = Arg_GetInt32(argc, args, 5);
    int32_t used = 0;
    IBuffer* b = SampleBuffer(name, index, &used);
    if (!b) return;
    if (format != kBufferU8 && format != kBufferS16)
        return ReportRuntimeError("%s: unsupported format (use buffer_u8 or buffer_s16)\n", name);
    if (!ValidRate(rate))
        return ReportRuntimeError("%s: unsupported sample rate (use a value between 8kHz and 48kHz)\n", name);
    if (offset < 0) return ReportRuntimeError("%s: offset cannot be a negative value\n", name);
    // The sum is made in 64 bits, as a large offset plus a length could overflow 32. With 1000
    // bytes used and offset 600, length 400 passes and 401 fails. A negative length can pass here
    // and is caught by the later length test.
    if (static_cast<int64_t>(used) < static_cast<int64_t>(offset) + length)
        return ReportRuntimeError("%s: not enough data in buffer to create sound with offset %d length %d", name,
                                  offset, length);
    if (channels < 0 || channels > 2)
        return ReportRuntimeError("%s: channels should be audio_mono, audio_stereo, or audio_3d", name);
    if (length <= 0) return ReportRuntimeError("%s: length must be greater than zero", name);
    if (!Audio_Engine()) return;
    // The samples are described by pointer, used size and buffer index. The index lets the sound
    // be traced back to its buffer when it is freed.
    const SampleMemory memory{b->m_data, used, index};
    const int32_t id = Audio_CreateBufferSound(Audio_SoundView(), memory, EngineFormat(format), rate, offset, length,
                                               channels);
    if (id < 0) return;
    // The reference is taken only after the sound exists, so a failed creation leaves the buffer's
    // count alone. F_AudioFreeBufferSound gives it back.
    Buffer_AddRef(index);
    SetSoundRef(result, id);
}

// Audio_FreeBufferSound answers with the index of the buffer behind the sound, or -1 when nothing
// was freed. That index is what allows the reference taken at creation to be released.
FUNCTION_BUILTIN(F_AudioFreeBufferSound)
{
    Result_SetBool(result, false);
    AudioEngine* engine = Audio_Engine();
    if (!engine) return;
    const int32_t index = Audio_FreeBufferSound(Audio_SoundView(), engine, static_cast<int32_t>(Arg_GetRef(argc, args, 0, kRefTag_Sound, true)));
    if (index == -1) return;
    Result_SetBool(result, true);
    // The slot is looked up again first, since the buffer may no longer be in the table.
    if (Buffer_Get(index)) Buffer_Release(index);
}

// The result is a plain number rather than a sound reference, and stays -1 if a check fails or
// there is no engine. No buffer is involved yet; those arrive through F_AudioQueueSound.
FUNCTION_BUILTIN(F_AudioCreatePlayQueue)
{
    Result_SetReal(result, -1);
    const int32_t format = Arg_GetInt32(argc, args, 0);
    const int32_t rate = Arg_GetInt32(argc, args, 1);
    const int32_t channels = Arg_GetInt32(argc, args, 2);
    if (channels < 0 || channels > 2)
        return ReportRuntimeError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
    if (!ValidRate(rate))
        return ReportRuntimeError(
            "audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
    if (format != kBufferU8 && format != kBufferS16)
        return ReportRuntimeError("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)");
    if (!Audio_Engine()) return;
    Result_SetReal(result, Audio_CreatePlayQueue(Audio_SoundView(), EngineFormat(format), rate, channels, true));
}

// Drains the waiting notices, each standing for one queued block that was played or shut down. It
// runs every frame and also straight after a queue is freed.
void PostQueueNotices()
{
    EngineSoundView& view = Audio_SoundView();
    const int32_t count = view.NoticeCount();
    if (count == 0) return;
    // The list must have room for the full count, because TakeNotices receives only a pointer and
    // no size.
    std::vector<QueueNotice> notices(static_cast<size_t>(count));
    view.TakeNotices(notices.data());
    for (const QueueNotice& n : notices) {
        // Gives back the one reference that F_AudioQueueSound took for this block. A buffer queued
        // three times holds three references and needs three notices to lose them.
        if (Buffer_Get(n.bufferIndex)) Buffer_Release(n.bufferIndex);
        // Each map entry is a key, a number and a string. A null string marks the entry as
        // numeric.
        const int32_t map = CreateDsMap(3, "queue_id", static_cast<double>(n.queueId), nullptr, "buffer_id",
                                        static_cast<double>(n.bufferIndex), nullptr, "queue_shutdown",
                                        static_cast<double>(n.shutdown), nullptr);
        PostAsyncEvent(map, kAsyncAudioPlayQueue);
    }
}

FUNCTION_BUILTIN(F_AudioFreePlayQueue)
{
    Result_SetBool(result, false);
    AudioEngine* engine = Audio_Engine();
    if (!engine) return;
    Result_SetBool(result, Audio_FreePlayQueue(Audio_SoundView(), engine, Arg_GetInt32(argc, args, 0)));
    // The queue's blocks are reported, and their buffers let go, in this same frame.
    PostQueueNotices();
}

// Queues a stretch of a buffer on a play queue. The checks match those for a buffer sound, except
// that format, rate and channels were already settled when the queue was made.
FUNCTION_BUILTIN(F_AudioQueueSound)
{
    Result_SetReal(result, -1);
    const char* name = "audio_queue_sound";
    const int32_t queue = Arg_GetInt32(argc, args, 0);
    const int32_t index = Arg_GetInt32(argc, args, 1);
    const int32_t offset = Arg_GetInt32(argc, args, 2);
    const int32_t length = Arg_GetInt32(argc, args, 3);
    int32_t used = 0;
    IBuffer* b = SampleBuffer(name, index, &used);
    if (!b) return;
    if (offset < 0) return ReportRuntimeError("%s: offset cannot be a negative value\n", name);
    // Added in 64 bits for the same overflow reason. The end may equal the used size: 512 bytes
    // used, offset 256 and length 256 just fits.
    if (static_cast<int64_t>(used) < static_cast<int64_t>(offset) + length)
        return ReportRuntimeError("%s: not enough data in buffer to queue sound with offset %d and length %d", name,
                                  offset, length);
    if (length <= 0) return ReportRuntimeError("%s: length must be greater than zero", name);
    AudioEngine* engine = Audio_Engine();
    if (!engine) return;
    const int32_t voice =
        Audio_QueueBufferSound(Audio_SoundView(), *engine, queue, SampleMemory{b->m_data, used, index}, offset, length);
    // One reference per accepted block keeps the count in step with the notices, and
    // PostQueueNotices releases it. A refused block (-1) produces no reference.
    if (voice != -1) Buffer_AddRef(index);
    Result_SetReal(result, voice);
}

// ---- streams ----

FUNCTION_BUILTIN(F_AudioCreateStream)
{
    SetSoundRef(result, -1);
    const char* file = Arg_GetString(argc, args, 0);
    std::string path;
    // The save area is tried before the bundle, so a file the game has saved takes the place of a
    // bundled one with the same name. A path that cannot be built counts the same as a file that
    // is not there.
    if (LoadSave_SavePath(path, file) != 0 || !LoadSave_FileExists(path.c_str())) {
        if (LoadSave_BundlePath(path, file) != 0 || !LoadSave_FileExists(path.c_str()))
            return ReportRuntimeError("audio_create_stream: could not find file '%s'\n", file);
    }
    // A missing file is reported even with audio off, because this test comes after the search.
    if (!Audio_Engine()) return;
    const int32_t id = Audio_CreateStream(Audio_SoundView(), path.c_str());
    if (id >= 0) SetSoundRef(result, id);
}

// The answer of Audio_DestroyStream is passed on as it is; -1 also stands for having no engine.
FUNCTION_BUILTIN(F_AudioDestroyStream)
{
    Result_SetReal(result, -1);
    AudioEngine* engine = Audio_Engine();
    if (!engine) return;
    const int32_t id = static_cast<int32_t>(Arg_GetRef(argc, args, 0, kRefTag_Sound, true));
    Result_SetReal(result, Audio_DestroyStream(Audio_SoundView(), engine, id));
}

// ---- sync groups ----

int32_t GroupArg(int32_t argc, RValue* args) { return Arg_GetInt32(argc, args, 0); }

// The argument is a truth value: anything above zero, such as 0.5 or 1, counts as true, while 0
// and negative numbers count as false.
FUNCTION_BUILTIN(F_AudioCreateSyncGroup)
{
    Result_SetReal(result, -1);
    if (AudioEngine* engine = Audio_Engine()) Result_SetReal(result, engine->SyncGroupCreate(Arg_GetReal(argc, args, 0) > 0.0));
}

FUNCTION_BUILTIN(F_AudioDestroySyncGroup)
{
    if (AudioEngine* engine = Audio_Engine()) engine->SyncGroupDestroy(GroupArg(argc, args));
}

// The sound is checked before the group sees it. The error text counts arguments from one, so the
// sound at index 1 is called argument 2.
FUNCTION_BUILTIN(F_AudioPlayInSyncGroup)
{
    Result_SetReal(result, -1);
    const int32_t group = GroupArg(argc, args);
    const int32_t sound = static_cast<int32_t>(Arg_GetRef(argc, args, 1, kRefTag_Sound, true));
    AudioEngine* engine = Audio_Engine();
    if (!engine || !engine->SoundExists(sound))
        return ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d", "audio_play_in_sync_group", 2,
                                  "sound", sound);
    Result_SetReal(result, engine->SyncGroupPlaySound(group, sound));
}

// The command is a template argument, so start, pause, resume and stop share this body while each
// still gives the table a plain function pointer.
template <uint32_t Command>
FUNCTION_BUILTIN(F_AudioSyncGroupCommand)
{
    if (AudioEngine* engine = Audio_Engine()) engine->SyncGroupCommand(GroupArg(argc, args), Command);
}

// Zero is the answer without an engine, the same number a track at its beginning could give.
FUNCTION_BUILTIN(F_AudioSyncGroupGetTrackPos)
{
    Result_SetReal(result, 0);
    if (AudioEngine* engine = Audio_Engine()) Result_SetReal(result, engine->SyncGroupTrackPosition(GroupArg(argc, args)));
}

FUNCTION_BUILTIN(F_AudioSyncGroupDebug)
{
    AudioEngine* engine = Audio_Engine();
    if (!engine) return;
    const int32_t group = GroupArg(argc, args);
    // The text takes the overlay to itself, as the audio view does: every other debug bit goes.
    AudioInterface_SetSyncDebugText(group);
    engine->SetSyncGroupDebug(group);
}

// The engine pointer is tested first and the && stops there when it is null, so the result is
// false without audio.
FUNCTION_BUILTIN(F_AudioSyncGroupIsPlaying)
{
    AudioEngine* engine = Audio_Engine();
    Result_SetBool(result, engine && engine->SyncGroupIsPlaying(GroupArg(argc, args)));
}

FUNCTION_BUILTIN(F_AudioSyncGroupIsPaused)
{
    AudioEngine* engine = Audio_Engine();
    Result_SetBool(result, engine && engine->SyncGroupIsPaused(GroupArg(argc, args)));
}

// ---- recording ----

FUNCTION_BUILTIN(F_AudioStartRecording)
{
    Result_SetReal(result, -1);
    if (AudioEngine* engine = Audio_Engine())
        Result_SetReal(result, engine->Recorders().StartRecording(Arg_GetInt32(argc, args, 0)));
}

FUNCTION_BUILTIN(F_AudioStopRecording)
{
    Result_SetReal(result, -1);
    if (AudioEngine* engine = Audio_Engine())
        Result_SetReal(result, engine->Recorders().StopRecording(Arg_GetInt32(argc, args, 0)));
}

// Without an engine there are 0 recorders, so a script looping over them does nothing.
FUNCTION_BUILTIN(F_AudioGetRecorderCount)
{
    AudioEngine* engine = Audio_Engine();
    Result_SetReal(result, engine ? engine->Recorders().RecorderCount() : 0);
}

// Builds a new map describing one recorder. A reference of -1 remains when there is no engine or
// RecorderName fails, which it signals with a nonzero answer.
FUNCTION_BUILTIN(F_AudioGetRecorderInfo)
{
    Result_SetRef(result, REFTYPE_DS_MAP, -1);
    AudioEngine* engine = Audio_Engine();
    if (!engine) return;
    const int32_t recorder = Arg_GetInt32(argc, args, 0);
    const char* name = nullptr;
    if (engine->Recorders().RecorderName(recorder, &name) != 0) return;
    // Only the name and index depend on the recorder; format, rate and channels are fixed values.
    // The name entry passes a string and its number is just a filler. The format uses the script's
    // buffer type number, so it can be passed back to audio_create_buffer_sound.
    const int32_t map = CreateDsMap(5, "name", 0.0, name, "index", static_cast<double>(recorder), nullptr,
                                    "data_format", static_cast<double>(kBufferS16), nullptr, "sample_rate", 16000.0,
                                    nullptr, "channels", 0.0, nullptr);
    Result_SetRef(result, REFTYPE_DS_MAP, map);
}

// Moves captured samples into new buffers, one for each recording that has data, and posts an
// event for each.
void PostRecordings(AudioEngine& engine)
{
    AudioRecorders& recorders = engine.Recorders();
    const int32_t active = recorders.RecordingActive();
    for (int32_t id = 0; id < active; ++id) {
        int32_t bytes = 0;
        // An id whose query fails or that has no bytes is skipped, so no empty buffers or events
        // are made.
        if (recorders.RecordingAvailable(id, &bytes) != 0 || bytes <= 0) continue;
        // Once stored in its slot the buffer belongs to the table, which is why the failure path
        // calls FreeBuffer with the slot and does not delete the pointer.
        const int32_t slot = AllocBufferIndex();
        auto* b = new CFastBuffer(bytes, 1);
        Buffer_Store(slot, b);
        // A failed fetch ends the whole pass, so later ids are not looked at until the next call.
        if (recorders.GetData(id, b->m_data, bytes) != 0) {
            MainLogConsole.Output("Error: Failed to fetch data for audio input handle %d\n", id);
            FreeBuffer(slot);
            return;
        }
        // GetData writes straight into the memory without going through the buffer's Write, so the
        // used size has to be set by hand. It is held to the buffer's size.
        b->m_usedSize = std::min(bytes, b->m_size);
        const int32_t map = CreateDsMap(3, "buffer_id", static_cast<double>(slot), nullptr, "channel_index",
                                        static_cast<double>(id), nullptr, "data_len", static_cast<double>(bytes), nullptr);
        // The slot travels with the event as well as in the map, so the event code knows which
        // buffer belongs to it.
        PostAsyncEventWithBuffer(map, slot, kAsyncAudioRecording);
    }
}

// The last number in a row is the argument count. The four command rows differ only in the
// template argument.
const FunctionRow kRows[] = {
    {"audio_create_buffer_sound", F_AudioCreateBufferSound, 6},
    {"audio_free_buffer_sound", F_AudioFreeBufferSound, 1},
    {"audio_create_play_queue", F_AudioCreatePlayQueue, 3},
    {"audio_free_play_queue", F_AudioFreePlayQueue, 0},
    {"audio_queue_sound", F_AudioQueueSound, 4},
    {"audio_start_recording", F_AudioStartRecording, 1},
    {"audio_stop_recording", F_AudioStopRecording, 1},
    {"audio_get_recorder_count", F_AudioGetRecorderCount, 0},
    {"audio_get_recorder_info", F_AudioGetRecorderInfo, 1},
    {"audio_create_sync_group", F_AudioCreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_AudioDestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 4},
    {"audio_start_sync_group", F_AudioSyncGroupCommand<OGG_PLAY>, 1},
    {"audio_pause_sync_group", F_AudioSyncGroupCommand<OGG_PAUSE>, 1},
    {"audio_resume_sync_group", F_AudioSyncGroupCommand<OGG_RESUME>, 1},
    {"audio_stop_sync_group", F_AudioSyncGroupCommand<OGG_STOP>, 1},
    {"audio_sync_group_get_track_pos", F_AudioSyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_AudioSyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_AudioSyncGroupIsPlaying, 1},
    {"audio_sync_group_is_paused", F_AudioSyncGroupIsPaused, 1},
    {"audio_create_stream", F_AudioCreateStream, 1},
    {"audio_destroy_stream", F_AudioDestroyStream, 1},
};

}  // namespace

void Function_AudioStreams_Register() { Function_AddRows(kRows); }

// Meant to run once a frame after the audio tick. Queue notices go first, so their events are
// posted ahead of those for recordings.
void AudioStreams_PostEvents()
{
    AudioEngine* engine = Audio_Engine();
    if (!engine) return;
    PostQueueNotices();
    PostRecordings(*engine);
}
