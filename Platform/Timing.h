// The runner's one clock: microseconds since start-up, on the OS's monotonic counter or on a
// clock that tests install.
#pragma once

#include <atomic>
#include <cstdint>

// Sets up the clock; later calls change nothing. Start-up runs it before any other timing call;
// without it the clock starts at its first reading.
void Timing_Init();
// Microseconds since Timing_Init. Any thread.
int64_t Timing_Time();
// The raw clock reading taken at start-up; the random-number seeding mixes it in.
int64_t Timing_StartCounter();
// Waits on the timer for the given time: the installed clock's wait, else the OS sleep.
void Timing_TimerWait(int64_t micros);

// A replacement for the OS clock so that tests and the test driver can run frames without real
// pacing. Now() gives what Timing_Time returns; Wait() stands for the timer wait of a sleep.
class ITimingClock {
public:
    virtual ~ITimingClock() = default;
    virtual int64_t Now() = 0;
    virtual void Wait(int64_t micros) = 0;
};
// Installs a clock (nullptr returns to the OS clock). The clock must outlive its use.
void Timing_SetClock(ITimingClock* clock);

// A clock that moves only when told: a wait advances it by the time waited, and every reading
// advances it by `stepPerRead` (a precise sleep spins on readings, so it needs a step above 0).
class TimingManualClock final : public ITimingClock {
public:
    explicit TimingManualClock(int64_t start = 0, int64_t stepPerRead = 0) : m_now(start), m_step(stepPerRead) {}
    int64_t Now() override { return m_now.fetch_add(m_step.load()); }
    void Wait(int64_t micros) override {
        m_waitCount.fetch_add(1);
        m_waited.fetch_add(micros);
        m_now.fetch_add(micros);
    }
    void Set(int64_t micros) { m_now.store(micros); }
    void Advance(int64_t micros) { m_now.fetch_add(micros); }
    void SetStep(int64_t stepPerRead) { m_step.store(stepPerRead); }
    int64_t Peek() const { return m_now.load(); }
    int64_t TotalWaited() const { return m_waited.load(); }
    int WaitCount() const { return m_waitCount.load(); }

private:
    std::atomic<int64_t> m_now;
    std::atomic<int64_t> m_step;
    std::atomic<int64_t> m_waited{0};
    std::atomic<int> m_waitCount{0};
};
