/*
 * Runs gain fades over time and keeps the list of voices attached to each emitter. Setting a gain
 * with a duration puts the fader on a FadeList, whose Step moves it along and drops it once the
 * end time is reached. List and fader point at each other, so each destructor clears the other's
 * side. An emitter holds plain pointers to voices it does not own, and a voice has to be removed
 * from it before it goes away.
 */
#include "Files/Sound/Engine/Audio_Voices.h"

#include <algorithm>

#include "Files/Sound/XQAL/XQAL.h"

FadeList::~FadeList()
{
    for (GainFader* fader : m_faders) fader->m_list = nullptr;
}

void FadeList::Add(GainFader* fader)
{
    m_faders.insert(m_faders.begin(), fader);
    fader->m_list = this;
}

void FadeList::Remove(GainFader* fader)
{
    std::erase(m_faders, fader);
    if (fader->m_list == this) fader->m_list = nullptr;
}

bool FadeList::Contains(const GainFader* fader) const
{
    return std::find(m_faders.begin(), m_faders.end(), fader) != m_faders.end();
}

void FadeList::Step(int64_t now)
{
    std::erase_if(m_faders, [now](GainFader* fader) {
        if (!fader->Step(now)) return false;
        fader->m_list = nullptr;
        return true;
    });
}

GainFader::~GainFader()
{
    if (m_list) m_list->Remove(this);
}

void GainFader::Set(float target, int32_t milliseconds, int64_t now, FadeList& list)
{
    // Leaving the list first means a fader is never on it twice; a new fade replaces the old one
    // and starts from the gain reached so far.
    list.Remove(this);
    m_target = target;
    if (milliseconds > 0) {
        // Times are in nanoseconds, so 500 milliseconds become 500000000.
        const int64_t duration = static_cast<int64_t>(milliseconds) * 1000000;
        m_start = Get();
        m_delta = m_target - m_start;
        m_startTime = now;
        m_endTime = now + duration;
        m_reciprocal = 1.0f / static_cast<float>(duration);
        list.Add(this);
    } else {
        m_current.store(target, std::memory_order_relaxed);
        m_endTime = now;
    }
}

void GainFader::SetAtOnce(float value)
{
    if (m_list) m_list->Remove(this);
    m_start = m_target = value;
    m_delta = 0.0f;
    m_reciprocal = 0.0f;
    m_current.store(value, std::memory_order_relaxed);
}

bool GainFader::Step(int64_t now)
{
    if (now >= m_endTime) {
        // Stores the target itself, so no rounding remains at the end.
        m_current.store(m_target, std::memory_order_relaxed);
        return true;
    }
    const float t = std::clamp(static_cast<float>(now - m_startTime) * m_reciprocal, 0.0f, 1.0f);
    // A fade from 1 to 0 over 500 milliseconds has t = 0.25 after 125, which gives 0.75.
    m_current.store(m_start + m_delta * t, std::memory_order_relaxed);
    return false;
}

void AudioEmitter::Reset(uint32_t defaultListenerMask)
{
    x = y = z = 0.0f;
    vx = vy = vz = 0.0f;
    inUse = false;
    falloffReference = 100.0f;
    falloffMax = 100000.0f;
    falloffFactor = 1.0f;
    gain = 1.0f;
    pitch = 1.0f;
    listenerMask = defaultListenerMask;
    voices.clear();
}

void AudioEmitter::AddVoice(SoundInstance* voice)
{
    for (SoundInstance*& slot : voices) {
        // Slots emptied by RemoveVoice or held by an inactive voice are reused before the list
        // grows.
        if (!slot || !slot->IsActive()) {
            slot = voice;
            return;
        }
    }
    voices.push_back(voice);
}

void AudioEmitter::RemoveVoice(SoundInstance* voice)
{
    for (SoundInstance*& slot : voices)
        if (slot == voice) slot = nullptr;
    if (voice && voice->emitter == this) voice->emitter = nullptr;
}

void AudioEmitter::BindBus(MixBus* bus)
{
    m_bus = bus;
    if (!m_sourceNames) return;
    for (SoundInstance* voice : voices) {
        if (!voice || voice->sourceSlot < 0 || voice->sourceSlot >= static_cast<int32_t>(m_sourceNames->size()))
            continue;
        xqalSourceBus((*m_sourceNames)[voice->sourceSlot], bus);
    }
}
