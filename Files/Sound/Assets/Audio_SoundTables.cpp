/*
 * Keeps the sound records in four tables, along with the audio groups they belong to, and makes
 * and frees the engine buffers of those records. An id is the table number times kSoundIdRange
 * plus the slot. RegisterSound and RegisterGroup link sounds and groups in either order,
 * AttachAudioImage gives a sound its bytes, and MakeGroupBuffers then makes the buffers of a
 * group. Groups hold plain pointers to sounds, so Delete takes a sound out of its group before
 * freeing it. The free functions at the end pass their calls on to one shared instance.
 */
#include "Files/Sound/Assets/Audio_SoundTables.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Sound/Assets/Audio_BufferEngine.h"
#include "Files/Sound/Assets/Audio_SoundDecode.h"
#include "Platform/MemoryManager.h"

// ---- Groups ----

AudioGroup::~AudioGroup() {
    JoinLoader();
    if (data) MemoryManager::Free(data);
}

void AudioGroup::JoinLoader() {
    // The loader is dropped once it has been joined, so a second call does nothing and ~AudioGroup
    // may follow JoinLoaders.
    if (!loader) return;
    loader->Join();
    loader.reset();
}

void AudioGroupTable::JoinLoaders() {
    for (auto& [id, group] : m_groups) group->JoinLoader();
}

int32_t AudioGroupTable::Add(const char* name) {
    auto group = std::make_unique<AudioGroup>();
    group->id = m_nextId++;
    group->name = name ? name : "";
    const int32_t id = group->id;
    m_groups[id] = std::move(group);
    return id;
}

AudioGroup* AudioGroupTable::Find(int32_t id) {
    const auto it = m_groups.find(id);
    return it != m_groups.end() ? it->second.get() : nullptr;
}

const AudioGroup* AudioGroupTable::Find(int32_t id) const {
    const auto it = m_groups.find(id);
    return it != m_groups.end() ? it->second.get() : nullptr;
}

void AudioGroupTable::Clear() {
    // Destroying a group joins its loader and frees its data. Numbering restarts at 0 so that the
    // ids of the next load follow its own file order.
    m_groups.clear();
    m_nextId = 0;
}

// ---- Sounds ----

SoundAssets::~SoundAssets() {
    // The engine has gone by the time the process ends: only the records go.
    m_engine = nullptr;
    FreeAll();
}

int32_t SoundAssets::RegisterSound(const SoundEntryDescription& entry) {
    auto sound = std::make_unique<CSound>();
    sound->name = entry.name ? entry.name : "";
    sound->gain.SetAtOnce(entry.gain);
    sound->pitch = 1.0f;
    sound->SetKind(entry.kind);
    if (entry.kind == SOUND_KIND_STREAMED_FILE && entry.filePath) sound->fileName = entry.filePath;
    sound->length = -1.0f;
    sound->engineBuffer = 0;
    sound->audioGroupId = entry.groupId;
    sound->audioFileIndex = entry.audioFileIndex;
    // Taken before the moves below leave sound null; the record itself stays at the same address.
    CSound& record = *sound;

    std::vector<std::unique_ptr<CSound>>& table = m_tables[0];
    int32_t index = -1;
    // The first empty slot is used before the table grows: with slots 0, 1 and 3 taken, the new
    // sound gets index 2.
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i]) {
            index = static_cast<int32_t>(i);
            break;
        }
    if (index >= 0) {
        table[static_cast<size_t>(index)] = std::move(sound);
        // Add does not touch m_assetNames, so its size is checked here and not assumed to match
        // the table.
        if (m_assetNames.size() <= static_cast<size_t>(index)) m_assetNames.resize(static_cast<size_t>(index) + 1);
        m_assetNames[static_cast<size_t>(index)] = record.name;
    } else {
        table.push_back(std::move(sound));
        index = static_cast<int32_t>(table.size() - 1);
        m_assetNames.resize(table.size());
        m_assetNames.back() = record.name;
    }
    m_nameIndex.emplace(record.name, index);  // the first sound of a name keeps it

    // A group that does not exist yet is no error: RegisterGroup picks up the sounds already
    // waiting for its id.
    if (AudioGroup* group = m_groups.Find(record.audioGroupId)) AddToGroup(*group, record);
    return index;
}

int32_t SoundAssets::RegisterGroup(const char* name) {
    const int32_t id = m_groups.Add(name);
    AudioGroup* group = m_groups.Find(id);
    if (!group) return -1;
    for (const std::unique_ptr<CSound>& sound : m_tables[0])
        if (sound && sound->audioGroupId == id) AddToGroup(*group, *sound);
    return id;
}

void SoundAssets::AddToGroup(AudioGroup& group, CSound& sound) {
    if (group.Usable()) MakeEngineBuffer(sound);
    group.sounds.push_back(&sound);
}

CSound* SoundAssets::AttachAudioImage(int32_t groupId, int32_t audioFileIndex, const uint8_t* entry) {
    for (const std::unique_ptr<CSound>& sound : m_tables[0]) {
        if (!sound || sound->audioGroupId != groupId || sound->audioFileIndex != audioFileIndex) continue;
        // The old buffer was made from the old image, so it goes first. No new one is made here;
        // MakeGroupBuffers does that. The entry is kept as a pointer, so its bytes must stay in
        // place while the sound uses them.
        FreeEngineBuffer(*sound);
        sound->audioImage = entry;
        return sound.get();
    }
    return nullptr;
}

CSound* SoundAssets::Find(int32_t id) const {
    if (id < 0) return nullptr;
    // With kSoundIdRange as R, the id 2 * R + 5 means slot 5 of table 2. A quotient outside 1 to 3
    // uses table 0.
    const int32_t quotient = id / kSoundIdRange;
    const size_t table = quotient >= 1 && quotient <= 3 ? static_cast<size_t>(quotient) : 0;
    const size_t slot = static_cast<size_t>(id % kSoundIdRange);
    if (slot >= m_tables[table].size()) return nullptr;
    CSound* sound = m_tables[table][slot].get();
    if (sound && table == 3 && sound->destroyPending) return nullptr;
    return sound;
}

int32_t SoundAssets::FindByName(const char* name) const {
    if (!name) return -1;
    const auto it = m_nameIndex.find(name);
    return it != m_nameIndex.end() ? it->second : -1;
}

const char* SoundAssets::GetName(int32_t id) const {
    // m_assetNames covers table 0 alone, so an instance id is first turned into the id of its
    // sound. Without the hook it has no name.
    if (id >= kSoundInstanceIdBase) id = m_hooks.soundOfInstance ? m_hooks.soundOfInstance(id) : -1;
    if (id < 0 || static_cast<size_t>(id) >= m_assetNames.size()) return nullptr;
    const std::optional<std::string>& name = m_assetNames[static_cast<size_t>(id)];
    return name ? name->c_str() : nullptr;
}

const char* SoundAssets::GetFileName(int32_t id) const {
    const CSound* sound = Find(id);
    return sound && !sound->fileName.empty() ? sound->fileName.c_str() : nullptr;
}

int32_t SoundAssets::IsStreamed(int32_t id) const {
    const CSound* sound = Find(id);
    return sound ? (sound->streamed ? 1 : 0) : -1;
}

int32_t SoundAssets::Count() const {
    int32_t n = 0;
    for (const auto& table : m_tables)
        for (const std::unique_ptr<CSound>& sound : table) n += sound ? 1 : 0;
    return n;
}

// Writes one id for each record that Count counts, so destination needs room for Count() values.
void SoundAssets::ListIds(int32_t* destination) const {
    for (int32_t t = 0; t < 4; ++t)
        for (size_t i = 0; i < m_tables[t].size(); ++i)
            if (m_tables[t][i]) *destination++ = t * kSoundIdRange + static_cast<int32_t>(i);
}

// The order matters: voices stop while the record and its buffer still exist, the loader ends
// before the group's list changes, and the list drops its pointer before FreeSound destroys the
// record.
void SoundAssets::Delete(int32_t gameSoundIndex) {
    std::vector<std::unique_ptr<CSound>>& table = m_tables[0];
    if (gameSoundIndex < 0 || static_cast<size_t>(gameSoundIndex) >= table.size()) return;
    std::unique_ptr<CSound>& slot = table[static_cast<size_t>(gameSoundIndex)];
    if (!slot) return;
    if (m_hooks.stopVoicesOf) m_hooks.stopVoicesOf(*slot);
    if (AudioGroup* group = m_groups.Find(slot->audioGroupId)) {
        group->JoinLoader();  // a loader may be making this sound's buffer
        std::erase(group->sounds, slot.get());
    }
    // Only this sound's own entry leaves the index: a later sound of the same name never had one.
    const auto named = m_nameIndex.find(slot->name);
    if (named != m_nameIndex.end() && named->second == gameSoundIndex) m_nameIndex.erase(named);
    if (static_cast<size_t>(gameSoundIndex) < m_assetNames.size()) m_assetNames[static_cast<size_t>(gameSoundIndex)].reset();
    FreeSound(slot);
}

// An emptied slot is used again, so the id of a removed sound can later mean another one.
int32_t SoundAssets::Add(SoundTable which, std::unique_ptr<CSound> sound) {
    const auto t = static_cast<size_t>(which);
    std::vector<std::unique_ptr<CSound>>& table = m_tables[t];
    size_t slot = table.size();
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i]) {
            slot = i;
            break;
        }
    if (slot == table.size()) table.emplace_back();
    table[slot] = std::move(sound);
    return static_cast<int32_t>(t) * kSoundIdRange + static_cast<int32_t>(slot);
}

bool SoundAssets::Remove(SoundTable which, int32_t id) {
    // Game sounds have names and groups to leave: they go through Delete.
    if (which == SoundTable::Game) return false;
    const auto t = static_cast<size_t>(which);
    // An id from another table is refused, not reduced to a slot. With kSoundIdRange as R, table 2
    // takes ids from 2 * R up to 3 * R - 1.
    if (id < static_cast<int32_t>(t) * kSoundIdRange || id >= static_cast<int32_t>(t + 1) * kSoundIdRange) return false;
    const size_t slot = static_cast<size_t>(id % kSoundIdRange);
    if (slot >= m_tables[t].size() || !m_tables[t][slot]) return false;
    FreeSound(m_tables[t][slot]);
    return true;
}

// slot must hold a sound. The hook runs first, while the record is still whole. The emptied slot
// stays in the table, so other sounds keep their ids.
void SoundAssets::FreeSound(std::unique_ptr<CSound>& slot) {
    if (m_hooks.soundFreed) m_hooks.soundFreed(*slot);
    FreeEngineBuffer(*slot);
    slot->queueVoice = nullptr;
    slot.reset();
}

// ---- Engine buffers ----

void SoundAssets::MakeEngineBuffer(CSound& sound) {
    if (!m_engine || !sound.audioImage || sound.streamed) return;
    // A second request (a group made usable twice) keeps the buffer it has.
    if (sound.engineBuffer > 0 && m_engine->IsBuffer(sound.engineBuffer)) return;
    const uint32_t length = sound.ImageLength();
    // decompressOnLoad comes first and decodes the whole sound now; compressed alone only records
    // where the bytes are; with neither flag the image is read as WAVE.
    if (sound.decompressOnLoad || sound.compressed) {
        sound.compressedData = sound.ImageBytes();
        sound.compressedLength = length;
        if (!sound.decompressOnLoad) return;  // the Ogg layer decodes it while it plays
        const int32_t buffer = DecompressOgg(*m_engine, sound);
        // The PCM block was allocated for this buffer alone, so the engine takes it over. A WAVE
        // buffer lies over the image instead and is not handed over.
        if (buffer != 0) m_engine->BufferOwnData(buffer);
        sound.engineBuffer = buffer;
        return;
    }
    std::string why;
    const int32_t buffer = LoadWaveImage(*m_engine, sound.ImageBytes(), length, &why);
    if (buffer == 0 || m_engine->GetError() != 0) {
        if (buffer != 0) m_engine->DeleteBuffers(1, &buffer);
        if (!why.empty()) MainLogConsole.Output("Error: sound '%s': %s\n", sound.name.c_str(), why.c_str());
        MainLogConsole.Output("Error: Failed to create AL buffer from file image\n");
        return;
    }
    sound.engineBuffer = buffer;
}

void SoundAssets::FreeEngineBuffer(CSound& sound) {
    // Both 0 and -1 mean no buffer, so a second call does nothing.
    if (!m_engine || sound.engineBuffer <= 0 || !m_engine->IsBuffer(sound.engineBuffer)) return;
    m_engine->DeleteBuffers(1, &sound.engineBuffer);
    sound.engineBuffer = -1;
}

void SoundAssets::MakeGroupBuffers(int32_t groupId) {
    AudioGroup* group = m_groups.Find(groupId);
    if (!group) return;
    for (CSound* sound : group->sounds) MakeEngineBuffer(*sound);
}

// The groups still point to freed sounds until m_groups.Clear at the end, and nothing here follows
// those pointers in between. Unlike Delete, this path does not call stopVoicesOf.
void SoundAssets::FreeAll() {
    // A group's loader works on the sounds: it finishes before they go.
    m_groups.JoinLoaders();
    for (auto& table : m_tables) {
        for (std::unique_ptr<CSound>& sound : table)
            if (sound) FreeSound(sound);
        table.clear();
    }
    m_assetNames.clear();
    m_nameIndex.clear();
    m_groups.Clear();
}

// ---- The game's tables ----

SoundAssets& Audio_Sounds() {
    // Made on the first call and destroyed when the process exits, which runs ~SoundAssets.
    static SoundAssets sounds;
    return sounds;
}

int32_t Audio_RegisterSound(const SoundEntryDescription& entry) { return Audio_Sounds().RegisterSound(entry); }
int32_t Audio_RegisterGroup(const char* name) { return Audio_Sounds().RegisterGroup(name); }
CSound* Audio_AttachAudioImage(int32_t groupId, int32_t audioFileIndex, const uint8_t* entry) {
    return Audio_Sounds().AttachAudioImage(groupId, audioFileIndex, entry);
}
int32_t Audio_SoundFindByName(const char* name) { return Audio_Sounds().FindByName(name); }
const char* Audio_SoundGetName(int32_t id) { return Audio_Sounds().GetName(id); }
const char* Audio_SoundGetFileName(int32_t id) { return Audio_Sounds().GetFileName(id); }
int32_t Audio_SoundIsStreamed(int32_t id) { return Audio_Sounds().IsStreamed(id); }
int32_t Audio_SoundCount() { return Audio_Sounds().Count(); }
void Audio_SoundListIds(int32_t* destination) { Audio_Sounds().ListIds(destination); }
void Audio_SoundDelete(int32_t gameSoundIndex) { Audio_Sounds().Delete(gameSoundIndex); }
CSound* Sound_Find(int32_t id) { return Audio_Sounds().Find(id); }
