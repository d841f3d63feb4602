/*
 * Moves audio groups through Unloaded, Loading, Loaded and Unloading, and carries each group
 * file's memory block from reading to freeing. AudioGroup_Load reads and queues a file, TakeIn
 * checks it and attaches the sound images, and Audio_GroupStartLoad gives the sounds to a loader
 * thread that raises loadedFlag when done. The loader leaves the state alone: the start, the
 * unload and the tick change it. The tick also queues notices, which AudioGroup_ProcessEvents
 * turns into events and frees. Shutdown joins the loaders before it empties the queues.
 */
#include "Files/Sound/Groups/Audio_Groups.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "Files/Base/Console.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/Groups/Audio_GroupFile.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

// Indexed by the group's state in SetState, so the order must match the values of the AUDIO_GROUP_
// constants.
const char* const kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

// A group file read from disk and waiting to be taken in.
struct PendingGroupFile {
    std::string fileName;
    int32_t stage = 0;  // 2: read
    // An owning raw pointer with no destructor behind it: whoever frees the block or hands it on
    // must set this to null, or AudioGroup_ProcessPending frees it a second time.
    uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t groupId = -1;
};

// The notices the group tick leaves for the front end, and the files waiting to be taken in.
struct GroupQueues {
    std::deque<int32_t> loaded;
    std::deque<uint8_t*> released;
    std::deque<PendingGroupFile> pending;  // newest first
};

GroupQueues& Queues() {
    static GroupQueues queues;
    return queues;
}

AudioGroup* FindGroup(int32_t id) { return Audio_Sounds().Groups().Find(id); }

void SetState(AudioGroup& group, int32_t state) {
    if (group.state == state) return;
    group.state = state;
    MainLogConsole.Output("Audio group %d -> %s\n", group.id, kStateNames[state]);
}

// What a loader thread works through: the group's sounds as they stood when the load began.
struct LoaderWork {
    AudioGroup* group;
    std::vector<CSound*> sounds;
};

// Runs on the loader thread, or on the caller's when no thread starts. The percent is rounded
// down: three sounds give 33, 66 and 100. CanStartLoad refuses a group without sounds, so a load
// has at least one to count.
void MakeBuffers(LoaderWork& work) {
    const int32_t n = static_cast<int32_t>(work.sounds.size());
    for (CSound* sound : work.sounds) {
        Audio_Sounds().MakeEngineBuffer(*sound);
        // The count is the loader's own while it runs; the percent is what the game reads.
        ++work.group->loadedCount;
        work.group->progress.store(work.group->loadedCount * 100 / n, std::memory_order_relaxed);
    }
    // Raised after the last buffer. TickGroup's acquire load of the flag pairs with this, so once
    // it sees true it also sees the finished buffers.
    work.group->loadedFlag.exchange(true, std::memory_order_acq_rel);
}

// Takes ownership of the work, which is deleted when the thread's function returns.
int64_t LoaderEntry(void* argument) {
    std::unique_ptr<LoaderWork> work(static_cast<LoaderWork*>(argument));
    MakeBuffers(*work);
    return 0;
}

// Tells whether an unload must still wait. Voices whose id is negative or at kBufferSoundIdBase
// and above do not play a game sound and so belong to no group here.
bool AnyVoiceOf(int32_t groupId) {
    AudioEngine* engine = Audio_Engine();
    if (!engine) return false;
    for (const auto& voice : engine->VoiceTable()) {
        if (!voice->IsActive() || voice->soundId < 0 || voice->soundId >= kBufferSoundIdBase) continue;
        const CSound* sound = Audio_Sounds().Find(voice->soundId);
        if (sound && sound->audioGroupId == groupId) return true;
    }
    return false;
}

// The group's sounds give up their buffers and their images, which point into the file's block.
void ReleaseSounds(AudioGroup& group) {
    // The image pointers must be cleared before the block is queued as released, because the front
    // end frees that block later and they would then dangle.
    for (CSound* sound : group.sounds) {
        Audio_Sounds().FreeEngineBuffer(*sound);
        sound->audioImage = nullptr;
        sound->compressedData = nullptr;
        sound->compressedLength = 0;
    }
}

void TickGroup(AudioGroup& group) {
    if (group.id == 0) return;
    // Stopping a voice need not end it at once, so the buffers stay until no active voice uses the
    // group. Until then the test is simply repeated on the next tick.
    if (group.state == AUDIO_GROUP_UNLOADING && !AnyVoiceOf(group.id)) {
        ReleaseSounds(group);
        if (group.data) Queues().released.push_back(group.data);
        group.data = nullptr;
        group.dataSize = 0;
        SetState(group, AUDIO_GROUP_UNLOADED);
    } else if (group.state == AUDIO_GROUP_LOADING && group.loadedFlag.load(std::memory_order_acquire)) {
        SetState(group, AUDIO_GROUP_LOADED);
        group.JoinLoader();
        Queues().loaded.push_back(group.id);
    }
}

bool CanStartLoad(const AudioGroup* group) {
    // Group 0's sounds come with the game data file and are never loaded from a file.
    return group && group->id != 0 && !group->sounds.empty() && group->state == AUDIO_GROUP_UNLOADED;
}

// Uses up file.data on both paths: it is freed here on refusal, else passed to
// Audio_GroupStartLoad. It is set to null either way, so the caller has nothing left to free.
void TakeIn(PendingGroupFile& file) {
    AudioGroupFileView view;
    std::string why;
    const AudioGroupFileCheck check = AudioGroupFile_Read(file.data, static_cast<size_t>(file.size), &view, &why);
    if (check == AudioGroupFileCheck::BadChunk)
        MainLogConsole.Output("Format error loading %s, id=%08x, size=%08x\n", file.fileName.c_str(), view.tag, view.size);
    if (check == AudioGroupFileCheck::Damaged)
        MainLogConsole.Output("Format error loading %s: %s; the group is not loaded\n", file.fileName.c_str(), why.c_str());
    // Images are attached only to a group that will load: attaching frees the buffers the
    // sounds have, which a group already loaded still plays from.
    if (check != AudioGroupFileCheck::Ok || !CanStartLoad(FindGroup(file.groupId))) {
        MemoryManager::Free(file.data);
        file.data = nullptr;
        return;
    }
    // The images must be attached before the load starts, since the loader thread begins on the
    // sounds at once. An offset of 0 in the file arrives here as a null entry.
    for (size_t i = 0; i < view.entries.size(); ++i)
        Audio_AttachAudioImage(file.groupId, static_cast<int32_t>(i), view.entries[i]);
    Audio_GroupStartLoad(file.groupId, file.data, file.size);
    file.data = nullptr;
}

}  // namespace

// ---- Engine side ----

bool Audio_GroupStartLoad(int32_t groupId, uint8_t* data, int32_t size) {
    AudioGroup* group = FindGroup(groupId);
    // The block belongs to this function from the call on, even when it returns false, so callers
    // must not free or use it afterwards.
    if (!CanStartLoad(group)) {
        if (data) MemoryManager::Free(data);
        return false;
    }
    SetState(*group, AUDIO_GROUP_LOADING);
    if (group->data) MemoryManager::Free(group->data);
    group->data = data;
    group->dataSize = size;
    group->loadedCount = 0;
    group->progress.store(0, std::memory_order_relaxed);
    group->loadedFlag.store(false, std::memory_order_release);
    group->threadStarted = false;
    group->JoinLoader();
    // The thread gets its own copy of the sound list and does not walk the group's vector. The
    // group and the sounds are still plain pointers and must outlive the thread.
    auto work = std::make_unique<LoaderWork>(LoaderWork{group, group->sounds});
    group->loader = std::make_unique<CThread>();
    group->loader->SetPassSelf(false);
    // The work is given up only after a successful start; on failure it is still held here for the
    // fallback below. After a start the thread may already have deleted it, so it must not be read
    // again.
    if (group->loader->Start(LoaderEntry, work.get())) {
        work.release();  // the thread owns it now
        group->threadStarted = true;
        return true;
    }
    // Without a thread the buffers are made here; the next tick still reports the load.
    MainLogConsole.Output("Audio group %d: no loader thread could be started; loading it now\n", groupId);
    group->loader.reset();
    // Raises loadedFlag just as the thread would, so the group stays Loading until TickGroup makes
    // it Loaded and queues the notice.
    MakeBuffers(*work);
    return true;
}

bool Audio_GroupUnload(int32_t groupId) {
    AudioGroup* group = FindGroup(groupId);
    if (groupId == 0 || !group || group->state != AUDIO_GROUP_LOADED) return false;
    // From here Audio_GroupIsLoaded answers false, though the buffers and the file block are held
    // until TickGroup finds no active voice.
    SetState(*group, AUDIO_GROUP_UNLOADING);
    Audio_GroupStopAll(groupId);
    return true;
}

void Audio_GroupsTick() { Audio_Sounds().Groups().ForEach(TickGroup); }

bool Audio_GroupIsLoaded(int32_t groupId) {
    if (groupId == 0) return true;
    const AudioGroup* group = FindGroup(groupId);
    return group && group->state == AUDIO_GROUP_LOADED;
}

bool Audio_GroupIsLoading(int32_t groupId) {
    const AudioGroup* group = FindGroup(groupId);
    return group && group->state == AUDIO_GROUP_LOADING;
}

const char* Audio_GroupName(int32_t groupId) {
    const AudioGroup* group = FindGroup(groupId);
    return group ? group->name.c_str() : "";
}

float Audio_GroupGetGain(int32_t groupId) {
    const AudioGroup* group = FindGroup(groupId);
    return group ? group->gain.Get() : 1.0f;
}

double Audio_GroupLoadProgress(int32_t groupId) {
    if (groupId == 0) return 100.0;
    const AudioGroup* group = FindGroup(groupId);
    if (!group) return 0.0;
    if (group->state == AUDIO_GROUP_LOADED) return 100.0;
    // This can already read 100 while the group is still Loading, because the state changes only
    // at the next tick. Use Audio_GroupIsLoaded to learn whether the group is ready.
    if (group->state == AUDIO_GROUP_LOADING) return group->progress.load(std::memory_order_relaxed);
    return 0.0;
}

int32_t Audio_GroupCount() { return Audio_Sounds().Groups().Count(); }

std::vector<int32_t> Audio_GroupSoundIds(int32_t groupId) {
    std::vector<int32_t> ids;
    SoundAssets& sounds = Audio_Sounds();
    // Goes by each sound's own group id in the sound table, not by the group's list, so it needs
    // no group record and the ids come out ascending.
    for (int32_t id = 0, n = sounds.GameSoundCount(); id < n; ++id) {
        const CSound* sound = sounds.Find(id);
        if (sound && sound->audioGroupId == groupId) ids.push_back(id);
    }
    return ids;
}

void Audio_GroupSetGain(int32_t groupId, float gain, int32_t milliseconds) {
    AudioGroup* group = FindGroup(groupId);
    if (!group) return;
    // Written so that NaN fails the test and becomes 0 too.
    if (!(gain > 0.0f)) gain = 0.0f;
    AudioEngine* engine = Audio_Engine();
    // A fade needs the engine's clock and its list of fades, so without an engine the gain is set
    // at once whatever the time asked for.
    if (milliseconds <= 0 || !engine) return group->gain.SetAtOnce(gain);
    group->gain.Set(gain, milliseconds, engine->Now(), engine->Fades());
}

void Audio_GroupStopAll(int32_t groupId) {
    AudioEngine* engine = Audio_Engine();
    if (!engine) return;
    for (int32_t id : Audio_GroupSoundIds(groupId)) engine->StopSound(id);
}

int32_t Audio_GroupPopLoaded() {
    std::deque<int32_t>& loaded = Queues().loaded;
    if (loaded.empty()) return -1;
    const int32_t id = loaded.front();
    loaded.pop_front();
    return id;
}

uint8_t* Audio_GroupPopReleased() {
    std::deque<uint8_t*>& released = Queues().released;
    if (released.empty()) return nullptr;
    uint8_t* block = released.front();
    released.pop_front();
    return block;
}

void Audio_GroupsShutdown() {
    // Must come first: a running loader still works on its group's sounds, and a wait here ensures
    // that no thread is busy while the queues are emptied.
    Audio_Sounds().Groups().JoinLoaders();
    GroupQueues& queues = Queues();
    queues.loaded.clear();
    for (uint8_t* block : queues.released) MemoryManager::Free(block);
    queues.released.clear();
    for (PendingGroupFile& file : queues.pending)
        if (file.data) MemoryManager::Free(file.data);
    queues.pending.clear();
}

// ---- Front end ----

bool AudioGroup_Load(int32_t groupId) {
    if (!Audio_Engine() || groupId == 0 || groupId < 0 || groupId >= Audio_GroupCount()) return false;
    const AudioGroup* group = FindGroup(groupId);
    if (!group) return false;
    if (group->state != AUDIO_GROUP_UNLOADED) {
        MainLogConsole.Output("audio_group_load() -> Group '%s' is not unloaded\n", group->name.c_str());
        return false;
    }
    char name[128];
    // The longest id, 2147483647, gives a name of 24 characters, well within the buffer.
    std::snprintf(name, sizeof name, "audiogroup%d.dat", groupId);
    PendingGroupFile file;
    file.fileName = name;
    file.groupId = groupId;
    std::string path;
    LoadSave_BundlePath(path, name);
    file.data = path.empty() ? nullptr : LoadSave_ReadFile(path.c_str(), &file.size);
    if (!file.data) {
        MainLogConsole.Output("Failed to load %s\n", name);
        return false;
    }
    file.stage = 2;
    // The move copies the raw data pointer, so from here the block is the queue's and the local
    // record must not free it. The queue is worked off at once; a file refused there still gives
    // true, and only the later event confirms the load.
    Queues().pending.push_front(std::move(file));
    AudioGroup_ProcessPending();
    return true;
}

void AudioGroup_ProcessPending() {
    std::deque<PendingGroupFile>& pending = Queues().pending;
    while (!pending.empty()) {
        PendingGroupFile file = std::move(pending.front());
        // Removed from the queue before it is handled, so the local record is the block's single
        // owner. The free below catches a record whose stage is not 2.
        pending.pop_front();
        if (file.stage == 2) TakeIn(file);
        if (file.data) MemoryManager::Free(file.data);
    }
}

void AudioGroup_ProcessEvents() {
    AudioGroup_ProcessPending();
    for (int32_t id = Audio_GroupPopLoaded(); id != -1; id = Audio_GroupPopLoaded()) {
        const int map = CreateDsMap(2, "type", 0.0, "audiogroup_load", "group_id", static_cast<double>(id), nullptr);
        PostAsyncEvent(map, kAsyncAudioGroupLoad);
    }
    while (uint8_t* block = Audio_GroupPopReleased()) MemoryManager::Free(block);
}

void Audio_GroupsFrame() {
    if (!Audio_Engine()) return;
    // The tick goes first so that a group it finds finished gets its event, and a block it
    // releases is freed, in the same frame.
    Audio_GroupsTick();
    AudioGroup_ProcessEvents();
}
