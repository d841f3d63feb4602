#include "Files/Sound/Audio_InterfaceJoins.h"

#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Sound/XQAL/XQAL.h"

// ---- XQALBufferEngine ----

void XQALBufferEngine::GenBuffers(int32_t count, int32_t* ids)
{
    // Buffer ids are small counts from 1: they fit both widths.
    xqalGenBuffers(count, reinterpret_cast<uint32_t*>(ids));
}

void XQALBufferEngine::DeleteBuffers(int32_t count, const int32_t* ids)
{
    xqalDeleteBuffers(count, reinterpret_cast<const uint32_t*>(ids));
}

void XQALBufferEngine::BufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency)
{
    xqalBufferData(static_cast<uint32_t>(id), format, data, size, frequency);
}

void XQALBufferEngine::BufferOwnData(int32_t id) { xqalBufferOwnData(static_cast<uint32_t>(id)); }
bool XQALBufferEngine::IsBuffer(int32_t id) { return id > 0 && xqalIsBuffer(static_cast<uint32_t>(id)); }
int32_t XQALBufferEngine::GetError() { return xqalGetError(); }
int32_t XQALBufferEngine::CheckError(const char* label) { return xqalCheckError(label); }
void XQALBufferEngine::Listenerf(int32_t parameter, float value) { xqalListenerf(parameter, value); }
void XQALBufferEngine::Listener3f(int32_t parameter, float x, float y, float z) { xqalListener3f(parameter, x, y, z); }
void XQALBufferEngine::Listenerfv(int32_t parameter, const float* values) { xqalListenerfv(parameter, values); }

// ---- AudioSoundJoin ----

EngineSound* AudioSoundJoin::Find(int32_t soundId)
{
    // The tables read any id at or above the streams' as a game sound's: a voice's id would
    // name some other sound.
    if (soundId >= kSoundInstanceIdBase) return nullptr;
    const CSound* record = m_assets.Find(soundId);
    auto it = m_views.find(soundId);
    if (!record) {
        if (it != m_views.end()) m_views.erase(it);
        return nullptr;
    }
    if (it == m_views.end() || it->second->record != record) {
        auto view = std::make_unique<View>();
        view->record = record;
        EngineSound& s = view->sound;
        s.gain.SetAtOnce(record->gain.Get());
        s.pitch = record->pitch;
        s.startPosition = record->startPosition;
        s.loopStart = record->loopStart;
        s.loopEnd = record->loopEnd;
        it = m_views.insert_or_assign(soundId, std::move(view)).first;
    }
    EngineSound& s = it->second->sound;
    if (s.name != record->name) s.name = record->name;
    s.buffer = record->engineBuffer > 0 ? static_cast<uint32_t>(record->engineBuffer) : 0;
    s.groupId = record->audioGroupId;
    s.streamed = record->IsOgg();
    if (s.length <= 0.0f && record->length > 0.0f) s.length = record->length;
    return &s;
}

bool AudioSoundJoin::GroupLoaded(int32_t groupId)
{
    // Sounds made while the game runs, and placeholders, belong to no group of the table.
    const AudioGroup* group = m_assets.Groups().Find(groupId);
    return !group || group->Usable();
}

float AudioSoundJoin::GroupGain(int32_t groupId)
{
    const AudioGroup* group = m_assets.Groups().Find(groupId);
    return group ? group->gain.Get() : 1.0f;
}

void AudioSoundJoin::QueueBufferDone(int32_t queueId, int32_t bufferIndex, bool shutdown)
{
    m_queueNotices.push_back({queueId, bufferIndex, static_cast<uint8_t>(shutdown ? 1 : 0)});
}

void AudioSoundJoin::Forget(const CSound& sound)
{
    std::erase_if(m_views, [&](const auto& entry) { return entry.second->record == &sound; });
}

std::vector<QueueNotice> AudioSoundJoin::TakeQueueNotices()
{
    std::vector<QueueNotice> out;
    out.swap(m_queueNotices);
    return out;
}

// ---- AudioNoticeJoin ----

AudioNoticeJoin::AudioNoticeJoin() : m_queue([this](int32_t slot) { return SourceOfSlot(slot); }) {}

int32_t AudioNoticeJoin::SourceOfSlot(int32_t slot) const
{
    if (!m_engine || slot < 0 || slot >= static_cast<int32_t>(m_engine->VoiceTable().size())) return 0;
    return static_cast<int32_t>(m_engine->SourceOf(*m_engine->VoiceTable()[static_cast<size_t>(slot)]));
}

void AudioNoticeJoin::Register(int32_t sourceSlot, int32_t instanceId, int32_t soundId)
{
    m_queue.Register(sourceSlot, instanceId, soundId);
}

void AudioNoticeJoin::MarkStopped(int32_t sourceSlot, int32_t) { m_queue.MarkStopped(sourceSlot); }

void AudioNoticeJoin::SourcesEnded(const uint32_t* ids, int32_t count)
{
    // The device thread: one id at a time, so that nothing is allocated in a mix pass.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t id = static_cast<int32_t>(ids[i]);
        m_queue.SourcesEnded(&id, 1);
    }
}
