// The rollback library's own small platform layer: its fatal check, its log (silent unless the
// environment asks for it), its millisecond clock, its settings from the environment and its
// source of random numbers. The library is single-threaded; only the log's first-use set-up is
// safe to race.
#pragma once

#include <cstdint>
#include <string>

class HostNet;

// Ends the game when one of the library's own invariants is broken: the message (condition
// text, file, line, process id) goes to the log and to a message box titled "Rollback Assertion
// Failed", and the process ends with a non-zero exit code. Never used for anything a peer or
// the relay sent: such data is checked, logged and dropped.
[[noreturn]] void Rollback_AssertFailed(const char* text, const char* file, int line);

// The condition text is given explicitly so that the message names the invariant in the
// library's own terms.
#define RB_CHECK(condition, text)                                                   \
    do {                                                                            \
        if (!(condition)) Rollback_AssertFailed((text), __FILE__, __LINE__);        \
    } while (0)

// One log line (the format carries its own line end). Logging is on when the environment
// variable "rollback_log" is a non-zero number or "true" (any case), read once per process;
// "rollback_log_file" then sends the lines to "log-<pid>.log" in the working folder instead
// of the standard output. Each line starts with the seconds and milliseconds since the first.
void Rollback_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether a line would be written; callers that build texts for the log test it first.
bool Rollback_LogEnabled();

// Receives every log line, whatever the environment says, while installed (tests read the
// library's reports through it). Null removes it.
using RollbackLogSink = void (*)(void* user, const char* line);
void Rollback_SetLogSink(RollbackLogSink sink, void* user);

// The integer value of an environment variable as C's atoi reads it; 0 when it is not set.
int Rollback_IntSetting(const char* name);
// True when the variable is set to a non-zero number or to "true" in any case.
bool Rollback_BoolSetting(const char* name);

int Rollback_ProcessId();

// The library's clock: milliseconds of a monotonic clock, in 32 bits that wrap. Times are
// compared with Rollback_After, never with <, so that the wrap does no harm.
class RollbackClock {
public:
    virtual ~RollbackClock() = default;
    virtual uint32_t NowMs() = 0;
};
RollbackClock& Rollback_SystemClock();

// True when time a is strictly later than time b on the wrapping 32-bit clock.
inline bool Rollback_After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// The longest round trip a link may report; anything longer is an echo no ping of ours produced.
constexpr uint32_t kRollbackLongestRoundTripMs = 60000;

// The milliseconds from a time of ours that a peer echoed back until now. False for an echo
// from the future or from further back than any round trip: the peer made it up.
inline bool Rollback_RoundTrip(uint32_t now, uint32_t echoed, uint32_t* ms) {
    if (Rollback_After(echoed, now) || now - echoed > kRollbackLongestRoundTripMs) return false;
    *ms = now - echoed;
    return true;
}

// A small generator of the library's own (jitter of emulated delay, random inputs of a sync
// test, handshake values): it never touches the game's random state.
class RollbackRandom {
public:
    // Seed 0 takes a seed from the system's entropy.
    explicit RollbackRandom(uint64_t seed = 0);
    // Uniform in 0..0x7fffffff, as C's rand would be.
    uint32_t Next();
    // A 16-bit value that is never 0.
    uint16_t NonZero16();

private:
    uint64_t m_state;
};

// What a session needs of the machine; tests hand in a clock they drive and fixed seeds.
struct RollbackEnvironment {
    RollbackClock* clock = nullptr;  // null: the system clock
    uint64_t seed = 0;               // 0: from the system's entropy
    HostNet* net = nullptr;          // null: the network in use (Host_Net)

    RollbackClock& Clock() const { return clock != nullptr ? *clock : Rollback_SystemClock(); }
    HostNet& Net() const;
};
