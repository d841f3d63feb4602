/*
 * Owns the table of sync groups and carries the engine's calls to them by slot index. A slot keeps
 * its index for as long as its group lives, and an emptied one is used again by Create.
 * SyncGroupPlaySound only checks a sound and adds it as a track; nothing is heard until a PLAY
 * goes through SyncGroupCommand. Update is the step that prints what the groups' threads reported
 * and removes groups that failed.
 */
#include "Files/Sound/Engine/Audio_SyncGroups.h"

#include <cstdio>

#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/XQAL/XQAL.h"

int32_t AudioSyncGroups::Create(bool loop, int32_t capacity)
{
    int32_t slot = -1;
    // The last empty slot wins: with 1 and 3 free, 3 is taken.
    for (int32_t i = 0; i < Count(); ++i)
        if (!m_groups[static_cast<size_t>(i)]) slot = i;
    if (slot < 0) {
        slot = Count();
        m_groups.emplace_back();
    }
    auto group = std::make_unique<AudioSyncGroup>(slot, capacity, loop, m_suspended);
    // The group enters the table only once started; if that fails it is deleted here and the slot
    // stays empty for a later Create. Moving the pointer does not move the group, whose thread
    // already holds its address.
    if (!group->Start(m_manual)) return -1;
    m_groups[static_cast<size_t>(slot)] = std::move(group);
    return slot;
}

AudioSyncGroup* AudioSyncGroups::Find(int32_t index)
{
    if (index < 0 || index >= Count()) return nullptr;
    return m_groups[static_cast<size_t>(index)].get();
}

void AudioSyncGroups::Destroy(int32_t index)
{
    // The error text has to be taken before reset, which ends the thread and deletes the group.
    // The slot itself remains, so other indexes do not shift.
    AudioSyncGroup* group = Find(index);
    if (!group) return;
    bool failed = false;
    const std::string text = group->TakeErrors(&failed);
    m_groups[static_cast<size_t>(index)].reset();
    // What the thread had to say before it ended.
    if (!text.empty()) std::printf("%s", text.c_str());
}

void AudioSyncGroups::DestroyAll()
{
    for (int32_t i = 0; i < Count(); ++i) Destroy(i);
    m_groups.clear();
}

void AudioSyncGroups::Update()
{
    for (int32_t i = 0; i < Count(); ++i) {
        AudioSyncGroup* group = Find(i);
        if (!group) continue;
        bool failed = false;
        const std::string text = group->TakeErrors(&failed);
        if (!text.empty()) std::printf("Error (thread index %d): %s", i, text.c_str());
        // Destroying inside the loop is fine because it only empties the slot and leaves Count
        // unchanged.
        if (failed) Destroy(i);
    }
}

// Passes use the mix buffer and decoders without a lock, so this must not run beside the groups'
// own threads; it suits manual mode, where there are none.
void AudioSyncGroups::StepAll()
{
    for (auto& group : m_groups)
        if (group) group->Pass();
}

// True for a sound in a stopped group as well, since PlaysSound looks at the track list and not at
// the state.
bool AudioSyncGroups::AnyPlays(int32_t soundId)
{
    for (auto& group : m_groups)
        if (group && group->PlaysSound(soundId)) return true;
    return false;
}

void AudioSyncGroups::DebugInfo(int32_t selected, SyncGroupDebugInfo* out)
{
    *out = SyncGroupDebugInfo{};
    out->groupCount = Count();
    if (AudioSyncGroup* group = Find(selected)) group->DebugSnapshot(out);
}

// ---- The engine's calls ----

int32_t AudioEngine::SyncGroupCreate(bool loop)
{
    // The group's track capacity is the number of engine sources divided by kThreads, rounded
    // down.
    const int32_t index = m_syncGroups->Create(loop, static_cast<int32_t>(m_sourceNames.size()) / COggAudio::kThreads);
    xqalCheckError("XQAL_SyncGroupCreate");
    return index;
}

int32_t AudioEngine::SyncGroupPlaySound(int32_t groupIndex, int32_t soundId)
{
    AudioSyncGroup* group = m_syncGroups->Find(groupIndex);
    if (!group) return -1;
    EngineSound* sound = Sound(soundId);
    if (!sound) {
        std::printf("Error: no sound exists for soundid %d\n", soundId);
        return -1;
    }
    if (!sound->streamed) {
        std::printf("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    if (!m_options.sounds->GroupLoaded(sound->groupId)) {
        std::printf("%s: Audio Group %d is not loaded\n", sound->name.c_str(), sound->groupId);
        return -1;
    }
    // Must succeed before the sound's rate and channels are compared below.
    if (!StreamInfo(*sound)) return -1;
    // A group without tracks reports 0 and accepts any rate; after a first track at 44100 Hz, one
    // at 48000 is refused. Channels work the same way.
    const int32_t rate = group->SampleRate();
    if (rate > 0 && rate != sound->sampleRate) {
        std::printf("Error: Cannot mix assets of differing sample rates in a sync group.\nNote: Sync group %d uses "
                    "assets with a sample rate of %dHz, but asset %s has a sample rate of %dHz\n",
                    groupIndex, rate, sound->name.c_str(), sound->sampleRate);
        return -1;
    }
    const int32_t channels = group->Channels();
    if (channels > 0 && channels != sound->channels) {
        std::printf("Error: Cannot mix assets of differing channel formats in a sync group.\nNote: Sync group %d uses "
                    "assets with %d channel(s), but asset %s has %d channel(s)\n",
                    groupIndex, channels, sound->name.c_str(), sound->channels);
        return -1;
    }
    const OggSoundRef ref{sound->name, sound->fileName, sound->compressedData, sound->compressedLength};
    // The track keeps the address of the sound's gain, so later fades are heard in the mix and the
    // sound must outlive its use there.
    return group->AddTrack(soundId, ref, &sound->gain, sound->sampleRate, sound->channels);
}

void AudioEngine::SyncGroupCommand(int32_t groupIndex, uint32_t command)
{
    if (AudioSyncGroup* group = m_syncGroups->Find(groupIndex)) group->Command(command);
}

// A paused group counts as playing too. The answer includes commands still queued, so it is true
// right after an accepted PLAY.
bool AudioEngine::SyncGroupIsPlaying(int32_t groupIndex)
{
    AudioSyncGroup* group = m_syncGroups->Find(groupIndex);
    return group && group->EffectiveState() != 0;
}

bool AudioEngine::SyncGroupIsPaused(int32_t groupIndex)
{
    AudioSyncGroup* group = m_syncGroups->Find(groupIndex);
    return group && group->EffectiveState() == 2;
}

double AudioEngine::SyncGroupTrackPosition(int32_t groupIndex)
{
    AudioSyncGroup* group = m_syncGroups->Find(groupIndex);
    return group ? group->TrackPosition() : -1.0;
}

void AudioEngine::SyncGroupDestroy(int32_t groupIndex) { m_syncGroups->Destroy(groupIndex); }
