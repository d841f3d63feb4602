/*
 * Fatal checks, logging, settings, time and random numbers for the library, built on the Host_
 * calls. Settings arrive as environment text and become numbers or flags; the log reads two of
 * them on first use and keeps the answers in one shared LogState. Each log message is formatted
 * once and handed to the sink if one is installed, then, if logging is on, stamped with the time
 * and written out. The fatal check reports through the same log before it shows its dialog and
 * ends the process.
 */
#include "Files/Rollback/Lib/RollbackSupport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "Host/Dialogs/Host_Dialogs.h"
#include "Host/Net/Host_Net.h"
#include "Host/Process/Host_Process.h"
#include "Host/Time/Host_Time.h"

namespace {

constexpr size_t kSettingBuffer = 1024;
constexpr int kAssertExitCode = 1;

// The environment's value cut to what a 1024-byte buffer holds; false when it is not set.
bool ReadSetting(const char* name, char (&value)[kSettingBuffer]) {
    const char* text = Host_Process_GetEnv(name);
    if (text == nullptr) return false;
    std::strncpy(value, text, kSettingBuffer - 1);
    // strncpy writes no terminator when the text has 1023 characters or more.
    value[kSettingBuffer - 1] = '\0';
    return true;
}

class SystemClock final : public RollbackClock {
public:
    // Divides the counter by its ticks per millisecond: at 10,000,000 ticks a second, a counter of
    // 25,000,000 gives 2500. The cast keeps the low 32 bits, so the result wraps after about 49.7
    // days.
    uint32_t NowMs() override {
        int64_t frequency = Host_Time_Frequency();
        if (frequency <= 0) return static_cast<uint32_t>(Host_Time_TickMillis());
        return static_cast<uint32_t>(Host_Time_Counter() / (frequency / 1000));
    }
};

// What the log decided on first use; fixed for the life of the process.
struct LogState {
    std::once_flag once;
    bool enabled = false;
    bool toFile = false;
    uint32_t start = 0;
    std::mutex lock;  // the file and its opening
    std::FILE* file = nullptr;
};

LogState& Log() {
    static LogState state;
    return state;
}

std::atomic<RollbackLogSink> g_sink{nullptr};
std::atomic<void*> g_sinkUser{nullptr};

void InitialiseLog(LogState& log) {
    std::call_once(log.once, [&log] {
        log.enabled = Rollback_BoolSetting("rollback_log");
        if (!log.enabled) return;
        log.toFile = Rollback_BoolSetting("rollback_log_file");
        log.start = Rollback_SystemClock().NowMs();
    });
}

void WriteLine(LogState& log, const char* line) {
    std::lock_guard<std::mutex> hold(log.lock);
    if (log.toFile && log.file == nullptr) {
        char name[64];
        std::snprintf(name, sizeof name, "log-%d.log", Rollback_ProcessId());
        log.file = std::fopen(name, "we");  // a failed open is tried again with the next line
    }
    // When a file was asked for but cannot be opened, the line is dropped rather than sent to the
    // standard output.
    std::FILE* out = log.file != nullptr ? log.file : (log.toFile ? nullptr : stdout);
    if (out == nullptr) return;
    std::fputs(line, out);
    std::fflush(out);
}

}  // namespace

void Rollback_AssertFailed(const char* text, const char* file, int line) {
    char message[1024];
    std::snprintf(message, sizeof message, "Assertion: %s @ %s:%d (pid:%d)", text, file, line, Rollback_ProcessId());
    // The message goes through "%s" because condition texts may contain percent signs.
    Rollback_Log("%s\n\n\n\n", message);
    Host_Dialogs_ShowMessage("Rollback Assertion Failed", message);
    // A broken invariant is a failure: whoever started the game must not read it as success.
    std::fflush(stdout);
    Host_Process_ExitNow(kAssertExitCode);
}

bool Rollback_LogEnabled() {
    if (g_sink.load(std::memory_order_acquire) != nullptr) return true;
    LogState& log = Log();
    InitialiseLog(log);
    return log.enabled;
}

void Rollback_Log(const char* format, ...) {
    RollbackLogSink sink = g_sink.load(std::memory_order_acquire);
    LogState& log = Log();
    InitialiseLog(log);
    if (!log.enabled && sink == nullptr) return;

    char body[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(body, sizeof body, format, args);
    va_end(args);

    // The sink gets the bare message, without the time stamp.
    if (sink != nullptr) sink(g_sinkUser.load(std::memory_order_acquire), body);
    if (!log.enabled) return;
    uint32_t elapsed = Rollback_SystemClock().NowMs() - log.start;
    // Room for a full body of 2047 characters plus the longest stamp, 14 characters ("4294967.295
    // : "). An elapsed time of 12345 ms prints as "12.345 : ".
    char line[2100];
    std::snprintf(line, sizeof line, "%u.%03u : %s", elapsed / 1000, elapsed % 1000, body);
    WriteLine(log, line);
}

void Rollback_SetLogSink(RollbackLogSink sink, void* user) {
    // The user pointer is stored first, so that a thread that sees the new sink does not pair it
    // with the previous user pointer.
    g_sinkUser.store(user, std::memory_order_release);
    g_sink.store(sink, std::memory_order_release);
}

int Rollback_IntSetting(const char* name) {
    char value[kSettingBuffer];
    if (!ReadSetting(name, value)) return 0;
    return std::atoi(value);
}

bool Rollback_BoolSetting(const char* name) {
    char value[kSettingBuffer];
    if (!ReadSetting(name, value)) return false;
    // "2" and "TRUE" are true; "0", "yes" and an empty text are false, because atoi reads them as
    // 0.
    return std::atoi(value) != 0 || strcasecmp(value, "true") == 0;
}

int Rollback_ProcessId() { return Host_Process_Id(); }

RollbackClock& Rollback_SystemClock() {
    static SystemClock clock;
    return clock;
}

RollbackRandom::RollbackRandom(uint64_t seed) : m_state(seed) {
    if (m_state == 0) {
        std::random_device device;
        m_state = (static_cast<uint64_t>(device()) << 32) ^ device();
        if (m_state == 0) m_state = 0x9e3779b97f4a7c15ULL;
    }
}

uint32_t RollbackRandom::Next() {
    // splitmix64: every seed gives a full-period, well-mixed sequence.
    m_state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = m_state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // The top 31 bits of the mixed value, which gives the range 0 to 0x7fffffff.
    return static_cast<uint32_t>(z >> 33);
}

// Keeps the low 16 bits of a draw and draws again while they are 0, so one call may advance the
// state more than once.
uint16_t RollbackRandom::NonZero16() {
    uint16_t value;
    do value = static_cast<uint16_t>(Next());
    while (value == 0);
    return value;
}

HostNet& RollbackEnvironment::Net() const { return net != nullptr ? *net : Host_Net(); }
