/*
 * Keeps one FrontEnd object alive while audio runs, and its presence is the test for "audio
 * enabled" throughout. Init hands the library its memory, file, mutex and thread functions, starts
 * the engine with the front end's sound view and notice queue, then hooks the sound tables up to
 * the voices; Quit undoes this in reverse, engine first. Once per frame ProcessEvents ticks the
 * engine, applies the listener and turns waiting notices into asynchronous events. The register of
 * known streams lies outside the FrontEnd, so it survives a Quit and a new Init.
 */
#include "Files/Sound/Audio_Interface.h"

#include <cstdio>
#include <memory>
#include <unordered_map>

#include "Files/Base/Console.h"
#include "Files/Base/Paths.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Sound/Assets/Audio_EngineSoundView.h"
#include "Files/Sound/Assets/Audio_Listener.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Sound/Assets/Audio_XqalBuffers.h"
#include "Files/Sound/Audio_InterfaceJoins.h"
#include "Files/Sound/Engine/Audio_Services.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

// ---- The runner's services as the engine's tables ----

void* ServiceAllocate(size_t bytes)
{
    // A request for nothing gives null without the failure message below.
    if (bytes == 0) return nullptr;
    void* block = MemoryManager::Alloc(bytes, __FILE__, __LINE__, true);
    // The engine's own threads ask too: the failure is logged, never raised.
    if (!block) MainLogConsole.Output("Memory allocation failed: Attempting to allocate %llu bytes\n",
                                      static_cast<unsigned long long>(bytes));
    return block;
}
// The two argument orders differ: the service table passes the alignment first, the memory manager
// takes the size first.
void* ServiceAllocateAligned(size_t alignment, size_t bytes) { return MemoryManager::AllocAligned(bytes, alignment); }
void ServiceFree(void* block) { MemoryManager::Free(block); }

void* ServiceOpen(const char* path) { return path ? std::fopen(path, "rb") : nullptr; }
void ServiceClose(void* file) { if (file) std::fclose(static_cast<FILE*>(file)); }
size_t ServiceRead(void* to, size_t size, size_t count, void* file)
{
    return std::fread(to, size, count, static_cast<FILE*>(file));
}
int32_t ServiceSeek(void* file, int64_t offset, int32_t origin)
{
    return std::fseek(static_cast<FILE*>(file), static_cast<long>(offset), origin);
}
int64_t ServiceTell(void* file) { return std::ftell(static_cast<FILE*>(file)); }

// The library sees a mutex only as an opaque pointer; what is created here is owned by it until
// ServiceMutexDestroy deletes it.
void* ServiceMutexCreate() { return new CMutex("XQAL"); }
void ServiceMutexDestroy(void* mutex) { delete static_cast<CMutex*>(mutex); }
void ServiceMutexLock(void* mutex) { static_cast<CMutex*>(mutex)->Lock(); }
void ServiceMutexUnlock(void* mutex) { static_cast<CMutex*>(mutex)->Unlock(); }

// One thread of the audio library, made by ServiceThreadCreate and deleted by ServiceThreadJoin.
// Its address is the handle the library holds, so it must stay in place while the thread runs.
struct EngineThread {
    CThread thread;
    void (*function)(void*) = nullptr;
    void* argument = nullptr;
};
// Adapts the library's thread function, which returns nothing, to the entry form that CThread
// expects.
int64_t EngineThreadEntry(void* self)
{
    auto* t = static_cast<EngineThread*>(self);
    t->function(t->argument);
    return 0;
}
int32_t ServiceThreadCreate(void** handle, void (*function)(void*), void* argument)
{
    auto* t = new EngineThread;
    t->function = function;
    t->argument = argument;
    // EngineThreadEntry casts what it receives to EngineThread, so it has to be given t, the
    // argument passed to Start.
    t->thread.SetPassSelf(false);
    *handle = t;
    // The handle was stored before this call, so the new thread can already find it set. The
    // result is 0 for a started thread and 1 for a failure.
    return t->thread.Start(EngineThreadEntry, t) ? 0 : 1;
}
void ServiceThreadJoin(void* handle)
{
    auto* t = static_cast<EngineThread*>(handle);
    if (!t) return;
    // The request comes before the wait, so that a loop polling ServiceThreadStopRequested can
    // end; otherwise Join could wait forever. The record is deleted last because the thread reads
    // its function and argument from it.
    t->thread.RequestStop();
    t->thread.Join();
    delete t;
}
void ServiceThreadSleep(int32_t milliseconds) { CThread::Sleep(milliseconds); }
bool ServiceThreadStopRequested(void* handle)
{
    // The entry receives its argument, not the record: a thread asks through the record it is
    // handed by the engine.
    return handle && static_cast<EngineThread*>(handle)->thread.IsStopRequested();
}

void InstallServices()
{
    // The tables are static, so the pointers given to the library stay valid for the life of the
    // process.
    static const XQALAllocatorFunctions allocator{ServiceAllocate, ServiceAllocateAligned, ServiceFree};
    static const XQALFilesystemFunctions files{ServiceOpen, ServiceClose, ServiceRead, ServiceSeek, ServiceTell};
    static const XQALMutexFunctions mutexes{ServiceMutexCreate, ServiceMutexDestroy, ServiceMutexLock,
                                            ServiceMutexUnlock};
    static const XQALThreadFunctions threads{ServiceThreadCreate, ServiceThreadJoin, ServiceThreadSleep,
                                             ServiceThreadStopRequested};
    // Each setter returns nonzero when it refuses its table.
    if (XQAL_SetAllocatorFunctions(&allocator)) ReportRuntimeError("Failed to set XQAL allocator functions\n");
    if (XQAL_SetFilesystemFunctions(&files)) ReportRuntimeError("Failed to set XQAL filesystem functions\n");
    if (XQAL_SetMutexFunctions(&mutexes)) ReportRuntimeError("Failed to set XQAL mutex functions\n");
    if (XQAL_SetThreadFunctions(&threads)) ReportRuntimeError("Failed to set XQAL thread functions\n");
}

// ---- The front end's state while audio runs ----

struct FrontEnd {
    // The two references name objects that live outside the front end; the notices and the
    // listener below are its own and go when it is reset.
    AudioBufferEngine& buffers = Audio_XqalBufferEngine();
    EngineSoundView& sounds = Audio_SoundView();
    AudioNoticeJoin notices;
    ListenerState listener;
};

std::unique_ptr<FrontEnd>& TheFrontEnd()
{
    static std::unique_ptr<FrontEnd> frontEnd;
    return frontEnd;
}

// Lives for the process: a stream found once is not looked for again.
std::unordered_map<int32_t, std::string>& KnownStreams()
{
    static std::unordered_map<int32_t, std::string> streams;
    return streams;
}

void PostPlaybackEnds(FrontEnd& f)
{
    PlaybackNotice notice;
    // Take returns 0 for as long as it hands out a notice, so one call empties the queue and posts
    // one event per notice.
    while (f.notices.Take(&notice) == 0) {
        const int map = CreateDsMap(3, "sound_id", static_cast<double>(notice.instanceId), nullptr, "asset_id",
                                    static_cast<double>(notice.soundId), nullptr, "was_stopped",
                                    static_cast<double>(notice.stopped ? 1 : 0), nullptr);
        PostAsyncEvent(map, kAsyncAudioPlayback);
    }
}

}  // namespace

void AudioInterface_Init(const AudioInterfaceOptions& options)
{
    // A second Init while audio runs changes nothing.
    if (!options.enabled || TheFrontEnd()) return;
    // The services must be in place before Audio_Start, since the library allocates, locks and
    // starts threads through them.
    InstallServices();
    TheFrontEnd() = std::make_unique<FrontEnd>();
    FrontEnd& f = *TheFrontEnd();
    AudioEngineOptions engine;
    engine.device = options.device;
    engine.clock = options.clock;
    engine.sounds = &f.sounds;
    engine.notices = &f.notices;
    engine.endListener = &f.notices;
    Audio_Start(engine);
    // The engine needs the notice queue in its options and the queue needs the engine, so this
    // second half of the link waits until the engine exists.
    f.notices.SetEngine(Audio_Engine());

    SoundAssets& assets = Audio_Sounds();
    SoundVoiceHooks hooks;
    // The hooks ask for the engine on each call instead of capturing it, so one that runs without
    // an engine finds null and does nothing or answers -1.
    hooks.soundOfInstance = [](int32_t instanceId) {
        AudioEngine* e = Audio_Engine();
        const SoundInstance* voice = e ? e->Voice_FindByInstance(instanceId) : nullptr;
        return voice ? voice->soundId : -1;
    };
    hooks.stopVoicesOf = [](const CSound& sound) {
        AudioEngine* e = Audio_Engine();
        if (!TheFrontEnd() || !e) return;
        for (const auto& voice : e->VoiceTable())
            if (voice->IsActive() && Sound_Find(voice->soundId) == &sound)
                e->Voice_Stop(voice.get(), true);
    };
    hooks.soundFreed = [](const CSound& sound) {
        // The sound view must drop what it holds for the record before the record's memory is
        // freed.
        if (FrontEnd* fe = TheFrontEnd().get()) fe->sounds.Forget(sound);
    };
    assets.SetVoiceHooks(std::move(hooks));
    // Has to come before MakeGroupBuffers, because the tables make no buffer without an engine.
    assets.SetEngine(&f.buffers);
    if (AudioGroup* group = assets.Groups().Find(0)) {
        // Group 0 comes with the game data file: it is ready from the start.
        if (group->state == AUDIO_GROUP_UNLOADED) group->state = AUDIO_GROUP_LOADED;
    }
    // Sounds registered before the engine started have no buffer yet and get it here.
    assets.MakeGroupBuffers(0);
    // What the engine's start gives the context: looking along +z with +y up.
    f.listener.SetOrientation(0, 0, 1, 0, 1, 0);
    Listener_Apply(f.listener, f.buffers);
}

void AudioInterface_Quit()
{
    if (!TheFrontEnd()) return;
    // The engine holds pointers to the front end's sound view and notice queue, so it stops while
    // both still exist; the reset comes last.
    Audio_Stop();
    SoundAssets& assets = Audio_Sounds();
    // The engine's buffers went with it: the records keep none.
    assets.SetEngine(nullptr);
    assets.SetVoiceHooks({});
    TheFrontEnd().reset();
}

void AudioInterface_Suspend()
{
    if (AudioEngine* e = AudioInterface_Engine()) e->Suspend();
}

void AudioInterface_Resume()
{
    if (AudioEngine* e = AudioInterface_Engine()) e->Resume();
}

void AudioInterface_ProcessEvents()
{
    FrontEnd* f = TheFrontEnd().get();
    AudioEngine* e = Audio_Engine();
    if (!f || !e) return;
    // Ticking first lets the notices that this tick produces go out as events in the same frame.
    e->Tick();
    Listener_Apply(f->listener, f->buffers);
    PostPlaybackEnds(*f);
}

void AudioInterface_PostSystemStatus()
{
    const char* status = AudioInterface_Engine() ? "available" : "unavailable";
    // The status travels as the entry's text, and the 0.0 beside it only fills the number's place.
    const int map = CreateDsMap(2, "event_type", 0.0, "audio_system_status", "status", 0.0, status);
    PostAsyncEvent(map, kAsyncAudioSystemStatus);
}

AudioEngine* AudioInterface_Engine() { return TheFrontEnd() ? Audio_Engine() : nullptr; }

ListenerState* AudioInterface_Listener()
{
    return TheFrontEnd() ? &TheFrontEnd()->listener : nullptr;
}

void AudioInterface_SetMasterGain(double gain)
{
    FrontEnd* f = TheFrontEnd().get();
    if (!f) return;
    f->listener.SetGain(gain < 0.0 ? 0.0f : static_cast<float>(gain), &f->buffers);
}

// Checks that a streamed sound's file exists, then copies the request into the engine's form. A
// sound without a file name skips the check, and a missing file is reported only after the engine
// was asked.
int32_t AudioInterface_PlaySound(const PlaySoundParams& params)
{
    AudioEngine* e = AudioInterface_Engine();
    if (!e) return -1;
    // Ids from 400000 up name playing voices, not sounds, so no file name is looked up for them.
    const char* file = params.sound < kSoundInstanceIdBase ? Audio_SoundGetFileName(params.sound) : nullptr;
    std::string missing;
    // The disk is searched until the file has been found once; later plays of the same id skip
    // this block.
    if (file && !AudioInterface_IsKnownStream(params.sound)) {
        std::string path;
        LoadSave_BundlePath(path, file);
        if (File_Exists(path.c_str())) {
            AudioInterface_AddKnownStream(params.sound, path);
        } else {
            missing = path;
        }
    }
    SoundPlayRequest request;
    request.positionKind = params.mode;
    request.soundId = params.sound;
    request.priority = static_cast<float>(params.priority);
    request.loop = params.loop;
    request.gain = static_cast<float>(params.gain);
    request.offset = static_cast<float>(params.offset);
    request.pitch = static_cast<float>(params.pitch);
    request.listenerMask = params.listenerMask;
    request.x = params.x;
    request.y = params.y;
    request.z = params.z;
    request.falloffReference = params.falloffRef;
    request.falloffMax = params.falloffMax;
    request.falloffFactor = params.falloffFac;
    // The emitter counts only in mode 2; in the other modes -1 goes to the engine, whatever the
    // caller left in the field.
    request.emitterIndex = params.mode == 2 ? params.emitter : -1;
    const int32_t voice = e->Play(request);
    // The engine is asked all the same; the error (which unwinds) comes after.
    if (!missing.empty()) ReportRuntimeError("Failed to find streamed sound with path '%s'\n", missing.c_str());
    return voice;
}

// Adding an id again replaces its path.
void AudioInterface_AddKnownStream(int32_t soundId, const std::string& path) { KnownStreams()[soundId] = path; }
// After this, the next play of the id looks for the file on disk again; an unknown id is ignored.
void AudioInterface_RemoveKnownStream(int32_t soundId) { KnownStreams().erase(soundId); }
bool AudioInterface_IsKnownStream(int32_t soundId) { return KnownStreams().count(soundId) != 0; }

void AudioInterface_SetDebugView(bool on)
{
    if (!AudioInterface_Engine()) return;
    // The flags word is assigned as a whole: 0x40000010 for on, 0 for off.
    DebugOverlay_State().showFlags = on ? (kAudioDebugOverlay | kAudioDebugView) : 0;
}

void AudioInterface_SetSyncDebugText(int32_t group)
{
    if (!AudioInterface_Engine()) return;
    // The group decides only between on and off here; which group gets drawn comes from the
    // engine's own SyncGroupDebug selection.
    DebugOverlay_State().showFlags = group == -1 ? 0 : (kAudioDebugOverlay | kAudioDebugSyncText);
}

bool AudioInterface_GetSourceInfo(std::vector<AudioSourceInfo>* out)
{
    AudioEngine* e = AudioInterface_Engine();
    if (!e || !out) return false;
    // An engine without sources counts as success with an empty list, and the engine's query is
    // not made.
    if (e->SourceCount() == 0) {
        out->clear();
        return true;
    }
    // The engine answers 0 for success, which becomes true here.
    return e->GetSourceDebugInfo(out) == 0;
}
