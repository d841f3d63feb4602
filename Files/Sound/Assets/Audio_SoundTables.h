// The sound tables: one id space for every sound (game sounds, buffer sounds, play queues,
// streams, and above them the voices), the four tables that hold the records, the asset names
// and the name index of the game's sounds, the audio groups they belong to, and the making of a
// sound's engine buffer from the data it was given.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Sound/Assets/Audio_Sound.h"
#include "Platform/Thread.h"

class AudioBufferEngine;

constexpr int32_t kSoundIdRange = 100000;
constexpr int32_t kBufferSoundIdBase = 100000;
constexpr int32_t kPlayQueueIdBase = 200000;
constexpr int32_t kStreamIdBase = 300000;
constexpr int32_t kSoundInstanceIdBase = 400000;

enum class SoundTable : int32_t { Game = 0, BufferSounds = 1, PlayQueues = 2, Streams = 3 };

// What a "SOND" entry tells about a sound.
struct SoundEntryDescription {
    const char* name = nullptr;
    const char* filePath = nullptr;  // resolved, for a sound streamed from its own file
    int32_t kind = SOUND_KIND_OGG_STREAMED;
    float gain = 1.0f;
    int32_t groupId = -1;
    int32_t audioFileIndex = -1;
};

enum AudioGroupState : int32_t {
    AUDIO_GROUP_UNLOADED = 0,
    AUDIO_GROUP_LOADING = 1,
    AUDIO_GROUP_LOADED = 2,
    AUDIO_GROUP_UNLOADING = 3,
};

// A named set of sounds whose data is loaded and released together; group 0 comes with the game
// data file.
struct AudioGroup {
    AudioGroup() = default;
    // Waits for a loader still at work and frees the group file's contents.
    ~AudioGroup();
    AudioGroup(const AudioGroup&) = delete;
    AudioGroup& operator=(const AudioGroup&) = delete;

    int32_t state = AUDIO_GROUP_UNLOADED;
    int32_t id = 0;
    std::string name;
    std::vector<CSound*> sounds;
    GainFader gain;
    // While the group is loading, loaded or unloading: the group file's contents (a memory
    // manager block), which its sounds' audio images point into.
    uint8_t* data = nullptr;
    int32_t dataSize = 0;
    int32_t loadedCount = 0;
    std::atomic<int32_t> progress{0};  // percent, written by the loader
    std::atomic<bool> loadedFlag{false};
    bool threadStarted = false;
    std::unique_ptr<CThread> loader;

    // Its sounds may have engine buffers.
    bool Usable() const { return state == AUDIO_GROUP_LOADING || state == AUDIO_GROUP_LOADED; }
    // Waits for the loader thread, if one was started.
    void JoinLoader();
};

class AudioGroupTable {
public:
    // A new group with the next id (0 first).
    int32_t Add(const char* name);
    AudioGroup* Find(int32_t id);
    const AudioGroup* Find(int32_t id) const;
    int32_t Count() const { return static_cast<int32_t>(m_groups.size()); }
    // Every group in id order.
    template <typename F>
    void ForEach(F&& action) {
        for (auto& [id, group] : m_groups) action(*group);
    }
    void JoinLoaders();
    void Clear();

private:
    std::map<int32_t, std::unique_ptr<AudioGroup>> m_groups;
    int32_t m_nextId = 0;
};

// What the sound tables ask of the voices, handed down by the engine that owns them. Unset, no
// voice plays anything.
struct SoundVoiceHooks {
    // The sound id that an instance id plays, or -1.
    std::function<int32_t(int32_t instanceId)> soundOfInstance;
    // Stops at once every voice that plays the sound.
    std::function<void(const CSound&)> stopVoicesOf;
    // The record is about to be freed: nothing may keep pointing at it.
    std::function<void(const CSound&)> soundFreed;
};

class SoundAssets {
public:
    SoundAssets() = default;
    ~SoundAssets();
    SoundAssets(const SoundAssets&) = delete;
    SoundAssets& operator=(const SoundAssets&) = delete;

    // The playback library buffers are made with; null until the engine starts. Buffers are
    // never made without one.
    void SetEngine(AudioBufferEngine* engine) { m_engine = engine; }
    AudioBufferEngine* Engine() const { return m_engine; }
    void SetVoiceHooks(SoundVoiceHooks hooks) { m_hooks = std::move(hooks); }

    AudioGroupTable& Groups() { return m_groups; }

    // --- the game data file's entries, in file order ---
    int32_t RegisterSound(const SoundEntryDescription& entry);
    // The group's id, or -1 when the table refuses it.
    int32_t RegisterGroup(const char* name);
    // Binds an embedded audio entry (checked by its reader: its length word and that many bytes
    // lie in memory that outlives the sound) to the first game sound of that group and audio-file
    // index, deleting the buffer it had. The sound, or null when none matched.
    CSound* AttachAudioImage(int32_t groupId, int32_t audioFileIndex, const uint8_t* entry);

    // --- look-ups ---
    // The record of a sound id (not an instance id), or null; a stream waiting for deletion is
    // absent.
    CSound* Find(int32_t id) const;
    int32_t FindByName(const char* name) const;
    // The asset name of a sound id, or of the sound an instance id plays; null when none.
    const char* GetName(int32_t id) const;
    const char* GetFileName(int32_t id) const;
    // 1 streamed, 0 not, -1 no such sound.
    int32_t IsStreamed(int32_t id) const;
    int32_t Count() const;
    // Every present record's id: game sounds, buffer sounds, play queues, streams, each in index
    // order. The destination holds Count() ids.
    void ListIds(int32_t* destination) const;
    int32_t GameSoundCount() const { return static_cast<int32_t>(m_tables[0].size()); }

    // Stops the sound's voices, takes it out of its group and frees it; the slot is reused.
    void Delete(int32_t gameSoundIndex);

    // --- run-time sounds: the slot rule of the three tables above the game sounds ---
    // Puts a record in the first empty slot, or appends it; returns its id.
    int32_t Add(SoundTable table, std::unique_ptr<CSound> sound);
    // Frees the record of an id in that table; false when there is none (game sounds: Delete).
    bool Remove(SoundTable table, int32_t id);

    // --- engine buffers ---
    // Makes the buffer of one sound from its data, when it has data and is not streamed.
    void MakeEngineBuffer(CSound& sound);
    // Deletes the sound's buffer when it is a valid one.
    void FreeEngineBuffer(CSound& sound);
    // Makes the buffer of every sound of a group, in its list order (the engine's start does it
    // for group 0, a group's load for its own).
    void MakeGroupBuffers(int32_t groupId);

    // Frees every record of the four tables and every group, and forgets the names.
    void FreeAll();

private:
    void AddToGroup(AudioGroup& group, CSound& sound);
    void FreeSound(std::unique_ptr<CSound>& slot);

    AudioBufferEngine* m_engine = nullptr;
    SoundVoiceHooks m_hooks;
    std::vector<std::unique_ptr<CSound>> m_tables[4];
    std::vector<std::optional<std::string>> m_assetNames;
    std::unordered_map<std::string, int32_t> m_nameIndex;
    AudioGroupTable m_groups;
};

// The game's sounds: the one set of tables that game code names sounds in.
SoundAssets& Audio_Sounds();

// The engine calls of the sound assets, on the game's tables.
int32_t Audio_RegisterSound(const SoundEntryDescription& entry);
int32_t Audio_RegisterGroup(const char* name);
CSound* Audio_AttachAudioImage(int32_t groupId, int32_t audioFileIndex, const uint8_t* entry);
int32_t Audio_SoundFindByName(const char* name);
const char* Audio_SoundGetName(int32_t id);
const char* Audio_SoundGetFileName(int32_t id);
int32_t Audio_SoundIsStreamed(int32_t id);
int32_t Audio_SoundCount();
void Audio_SoundListIds(int32_t* destination);
void Audio_SoundDelete(int32_t gameSoundIndex);
CSound* Sound_Find(int32_t id);
