// Gains that move to a target at once or over a time, and the list of those fading, which the
// audio engine steps once per tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

class GainFader;

// The gains that are fading, stepped once per engine tick.
class FadeList {
public:
    FadeList() = default;
    ~FadeList();
    FadeList(const FadeList&) = delete;
    FadeList& operator=(const FadeList&) = delete;
    void Add(GainFader* fader);
    void Remove(GainFader* fader);
    void Step(int64_t now);
    bool Contains(const GainFader* fader) const;
    size_t Size() const { return m_faders.size(); }

private:
    std::vector<GainFader*> m_faders;  // the head is the front
};

// A gain with a linear fade in milliseconds.
class GainFader {
public:
    explicit GainFader(float value = 1.0f) : m_current(value), m_start(value), m_target(value) {}
    // A fader freed while it fades (its sound went away) leaves the list first.
    ~GainFader();
    // A copy holds the other's gain as it stands, and fades on no list.
    GainFader(const GainFader& other) : GainFader(other.Get()) {}
    GainFader& operator=(const GainFader& other) {
        if (this != &other) SetAtOnce(other.Get());
        return *this;
    }

    float Get() const { return m_current.load(std::memory_order_relaxed); }
    // Moves to the value at once, ending a fade under way.
    void SetAtOnce(float value);
    float Target() const { return m_target; }
    // With milliseconds above 0 the fader joins list and moves from its current value to target.
    void Set(float target, int32_t milliseconds, int64_t now, FadeList& list);
    // True when the fade is over and the fader leaves the list.
    bool Step(int64_t now);

private:
    friend class FadeList;
    FadeList* m_list = nullptr;  // the list it is on, while it fades
    // Read by other threads (sync groups) while the main thread fades it.
    std::atomic<float> m_current;
    float m_start;
    float m_target;
    float m_delta = 0.0f;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    float m_reciprocal = 0.0f;
};

