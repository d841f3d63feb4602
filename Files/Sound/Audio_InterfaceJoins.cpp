/*
 * Translates between the voice slots by which the engine names its plays and the source ids which
 * the mixer reports as ended, and feeds both into one notice queue. The queue is given the slot
 * lookup when it is made, and on each drain a second callback that tells it which ended sources
 * are streams still going on.
 */
#include "Files/Sound/Audio_InterfaceJoins.h"

#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Sound/XQAL/XQAL.h"

// ---- AudioNoticeJoin ----

AudioNoticeJoin::AudioNoticeJoin() : m_queue([this](int32_t slot) { return SourceOfSlot(slot); }) {}

int32_t AudioNoticeJoin::SourceOfSlot(int32_t slot) const
{
    // 0 stands for no source: before SetEngine has been called, or for a slot outside the voice
    // table.
    if (!m_engine || slot < 0 || slot >= static_cast<int32_t>(m_engine->VoiceTable().size())) return 0;
    return static_cast<int32_t>(m_engine->SourceOf(*m_engine->VoiceTable()[static_cast<size_t>(slot)]));
}

bool AudioNoticeJoin::StreamGoesOn(int32_t source) const
{
    if (!m_engine) return false;
    const auto& voices = m_engine->VoiceTable();
    for (size_t slot = 0; slot < voices.size(); ++slot) {
        const SoundInstance& voice = *voices[slot];
        if (static_cast<int32_t>(m_engine->SourceOf(voice)) != source) continue;
        // The first voice that holds the source decides. Its slot number is also its Ogg channel
        // number.
        return voice.streamed && voice.IsActive() && m_engine->Ogg().ChannelActive(static_cast<int32_t>(slot));
    }
    return false;
}

void AudioNoticeJoin::CollectEnded()
{
    m_queue.Drain([this](int32_t source) { return StreamGoesOn(source); });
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
