#include "Files/Sound/Assets/Audio_EngineSoundView.h"

#include <algorithm>

#include "Files/Sound/Assets/Audio_RuntimeSounds.h"

EngineSound* EngineSoundView::Find(int32_t soundId)
{
    // The tables read any id at or above the streams' as a game sound's: a voice's id would
    // name some other sound.
    if (soundId >= kSoundInstanceIdBase) return nullptr;
    const CSound* record = m_sounds.Find(soundId);
    if (!record) {
        m_views.erase(soundId);
        return nullptr;
    }
    Entry& entry = m_views[soundId];
    EngineSound& v = entry.view;
    if (entry.record != record) {
        // A new record in this slot: the view starts from what it says. Gain, pitch and the
        // other controls are the engine's from then on.
        entry.record = record;
        v = EngineSound{};
        v.gain.SetAtOnce(record->gain.Get());
        v.pitch = record->pitch;
        v.loopStart = record->loopStart;
        v.loopEnd = record->loopEnd;
        v.startPosition = record->startPosition;
        v.length = std::max(record->length, 0.0f);
        // Names are fixed once a record is in its table; the rest may change as groups load.
        v.name = record->name;
        v.fileName = record->streamed ? record->fileName : std::string();
    }
    v.buffer = record->engineBuffer > 0 ? static_cast<uint32_t>(record->engineBuffer) : 0;
    v.groupId = record->audioGroupId;
    v.streamed = record->IsOgg();
    v.fromFile = record->streamed != 0;
    v.compressedData = record->streamed ? nullptr : record->compressedData;
    v.compressedLength = record->streamed ? 0 : record->compressedLength;
    if (v.streamed && !v.compressedData && v.fileName.empty() && record->audioImage) {
        v.compressedData = record->ImageBytes();
        v.compressedLength = record->ImageLength();
    }
    if (v.sampleRate == 0 && record->sampleRate > 0) {
        v.sampleRate = record->sampleRate;
        v.channels = record->channels;
    }
    return &v;
}

bool EngineSoundView::GroupLoaded(int32_t groupId)
{
    // Sounds made while the game runs, and placeholders, belong to no group of the table.
    if (groupId <= 0) return true;
    const AudioGroup* group = m_sounds.Groups().Find(groupId);
    return !group || group->state == AUDIO_GROUP_LOADED;
}

float EngineSoundView::GroupGain(int32_t groupId)
{
    const AudioGroup* group = m_sounds.Groups().Find(groupId);
    return group ? group->gain.Get() : 1.0f;
}

int32_t EngineSoundView::ReleaseQueuedBuffer(uint32_t buffer) { return Audio_FreeBufferSoundOfBuffer(*this, buffer); }

void EngineSoundView::QueueBufferDone(int32_t queueId, int32_t bufferIndex, bool shutdown)
{
    const CSound* queue = m_sounds.Find(queueId);
    if (queue && queue->playQueue && queue->queueNotify) AddNotice({queueId, bufferIndex, uint8_t(shutdown ? 1 : 0)});
}

void EngineSoundView::ReleaseDestroyedStreams(const std::function<bool(int32_t)>& stillPlaying)
{
    std::sort(m_pendingStreams.begin(), m_pendingStreams.end(), std::greater<>());
    std::erase_if(m_pendingStreams, [&](int32_t id) {
        if (stillPlaying(id)) return false;
        m_sounds.Remove(SoundTable::Streams, id);
        m_views.erase(id);
        return true;
    });
}

void EngineSoundView::Forget(const CSound& sound)
{
    std::erase_if(m_views, [&](const auto& entry) { return entry.second.record == &sound; });
}

void EngineSoundView::Clear()
{
    m_views.clear();
    m_pendingStreams.clear();
    m_notices.clear();
}

void EngineSoundView::TakeNotices(QueueNotice* destination)
{
    if (destination) std::copy(m_notices.begin(), m_notices.end(), destination);
    m_notices.clear();
}

EngineSoundView& Audio_SoundView()
{
    static EngineSoundView view(Audio_Sounds());
    return view;
}
