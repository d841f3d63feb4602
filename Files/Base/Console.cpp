#include "Files/Base/Console.h"
#include "Files/Base/Console_OverlayLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "Host/Dialogs/Host_Dialogs.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr size_t kLineSize = 4096;
constexpr uint32_t kCaptureSize = 32768;
constexpr size_t kTextBufferLineSize = 16384;

// Storage that is built at compile time and never torn down, so that static initialisers and
// destructors of any file can log at any time. A destroyed sink would drop back to the
// abstract class and abort on the next line.
template <class T>
union Immortal {
    template <class... Args>
    explicit constexpr Immortal(Args... args) : value(args...) {}
    ~Immortal() {}
    T value;
};

constinit Immortal<DebugConsole> g_main(static_cast<unsigned char>(1));
constinit Immortal<DebugConsole> g_second(static_cast<unsigned char>(0));
constinit Immortal<SwitchableConsole> g_loading;

// Log files, by selector. Set by the command line before threads start; read per line.
constinit std::atomic<char*> g_logFiles[2] = {nullptr, nullptr};
constinit std::atomic<bool> g_outputDebugString{false};
constinit std::atomic<LogCallback> g_callback{nullptr};
// The debug overlay's log text: a receiver of its own, so that it never displaces the other.
constinit std::atomic<LogCallback> g_overlayCallback{nullptr};

// The capture buffer: lines from several threads append under this lock, so a line is never
// half-written over another one.
constinit std::mutex g_captureLock;
constinit std::atomic<bool> g_captureOn{false};
constinit char* g_capture = nullptr;
constinit uint32_t g_captureLength = 0;
// Set while this thread makes the capture buffer, so that a line logged by the allocator
// itself skips the capture instead of recursing into it.
thread_local bool t_makingCapture = false;

void Capture(const char* line, uint32_t length) {
    if (t_makingCapture) return;
    std::unique_lock<std::mutex> hold(g_captureLock);
    if (g_capture == nullptr) {
        // Allocate without the lock: the allocator may log.
        hold.unlock();
        t_makingCapture = true;
        char* block = static_cast<char*>(MemoryManager::Alloc(kCaptureSize, __FILE__, __LINE__, true));
        t_makingCapture = false;
        if (block == nullptr) return;
        hold.lock();
        if (g_capture == nullptr) {
            g_capture = block;
            g_captureLength = 0;
            block = nullptr;
        }
        if (block != nullptr) {
            hold.unlock();
            MemoryManager::Free(block);
            hold.lock();
        }
    }
    if (g_captureLength + length < kCaptureSize - 1) {
        std::memcpy(g_capture + g_captureLength, line, length + 1);
        g_captureLength += length;
    }
}

void AppendToFile(const char* path, const char* line, size_t length) {
    // "e": the descriptor must not leak into programs the runner starts.
    FILE* file = std::fopen(path, "a+e");
    if (file == nullptr) return;
    std::fwrite(line, 1, length, file);
    std::fclose(file);
}

// Line endings of either order become one "\n" on the terminal.
void WriteToStandardOutput(const char* line, size_t length) {
    char folded[kLineSize];
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = line[i];
        if ((c == '\r' && line[i + 1] == '\n') || (c == '\n' && line[i + 1] == '\r')) {
            folded[n++] = '\n';
            ++i;
        } else {
            folded[n++] = c;
        }
    }
    std::fwrite(folded, 1, n, stdout);
    std::fflush(stdout);
}

void SetLogFile(unsigned char selector, const char* path) {
    char* copy = nullptr;
    if (path != nullptr && path[0] != '\0') copy = MemoryManager::DuplicateString(path);
    char* old = g_logFiles[selector].exchange(copy);
    if (old != nullptr) MemoryManager::Free(old);
}

}  // namespace

DebugConsole& MainLogConsole = g_main.value;
DebugConsole& SecondLogConsole = g_second.value;
constinit IConsole* LoadingLogConsole = &g_loading.value;

void ConsolePlatformReport::Log(const char* text) { MainLogConsole.Output("%s", text); }
void ConsolePlatformReport::LogStatistics(const char* text) { SecondLogConsole.Output("%s", text); }
void ConsolePlatformReport::Failure(const char* text) { MainLogConsole.Output("%s", text); }

void DebugConsole::Output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    OutputV(format, args);
    va_end(args);
}

void DebugConsole::OutputV(const char* format, va_list args) {
    if (format == nullptr) return;
    char line[kLineSize];
    int written = std::vsnprintf(line, sizeof line, format, args);
    if (written < 0) return;
    // Measured rather than taken from the result: the text may be cut, or hold a NUL.
    size_t length = std::strlen(line);

    if (g_captureOn.load(std::memory_order_relaxed)) Capture(line, static_cast<uint32_t>(length));
    if (LogCallback callback = g_callback.load(std::memory_order_acquire)) callback(line);
    if (LogCallback overlay = g_overlayCallback.load(std::memory_order_acquire)) overlay(line);
    if (g_outputDebugString.load(std::memory_order_relaxed)) {
        std::fwrite(line, 1, length, stderr);
        std::fflush(stderr);
    }
    if (const char* path = g_logFiles[m_fileSelector != 0 ? 1 : 0].load(std::memory_order_acquire)) {
        AppendToFile(path, line, length);
    }
    WriteToStandardOutput(line, length);
}

void SwitchableConsole::Output(const char* format, ...) {
    if (!IsLive()) return;
    va_list args;
    va_start(args, format);
    m_debug.OutputV(format, args);
    va_end(args);
}

TextBufferConsole::TextBufferConsole() : m_capacity(kInitialCapacity), m_length(0), m_text(nullptr) {
    m_text = static_cast<char*>(MemoryManager::AllocChecked(m_capacity, __FILE__, __LINE__, false));
    if (m_text == nullptr) throw std::bad_alloc();
    m_text[0] = '\0';
}

TextBufferConsole::~TextBufferConsole() { MemoryManager::Free(m_text); }

void TextBufferConsole::Output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendV(format, args);
    va_end(args);
}

char* TextBufferConsole::Append(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* at = AppendV(format, args);
    va_end(args);
    return at;
}

char* TextBufferConsole::AppendV(const char* format, va_list args) {
    if (format == nullptr) return m_text + m_length;
    // Formatted on the stack, not in a shared buffer: reports may be built on any thread.
    char line[kTextBufferLineSize];
    if (std::vsnprintf(line, sizeof line, format, args) < 0) return nullptr;
    uint32_t length = static_cast<uint32_t>(std::strlen(line));

    if (static_cast<uint64_t>(m_length) + length + 2 >= m_capacity) {
        uint64_t grown = static_cast<uint64_t>(m_capacity) + length + 1024;
        if (grown > UINT32_MAX) return nullptr;
        char* text = static_cast<char*>(MemoryManager::ReAlloc(m_text, static_cast<size_t>(grown)));
        if (text == nullptr) return nullptr;
        m_text = text;
        m_capacity = static_cast<uint32_t>(grown);
    }
    char* at = m_text + m_length;
    std::memcpy(at, line, length + 1);
    m_length += length;
    return at;
}

void TextBufferConsole::Clear() {
    m_text[0] = '\0';
    m_length = 0;
}

void Console_SetDebugOutputFile(const char* path) { SetLogFile(1, path); }
void Console_SetOutputFile(const char* path) { SetLogFile(0, path); }

const char* Console_GetLogFile(unsigned char fileSelector) {
    return g_logFiles[fileSelector != 0 ? 1 : 0].load(std::memory_order_acquire);
}

void Console_SetLoadingLogLive(bool live) { g_loading.value.SetLive(live); }

void Console_SetOutputDebugString(bool on) { g_outputDebugString.store(on, std::memory_order_relaxed); }
bool Console_GetOutputDebugString() { return g_outputDebugString.load(std::memory_order_relaxed); }

void Console_SetLogCallback(LogCallback callback) { g_callback.store(callback, std::memory_order_release); }
void Console_SetOverlayLogCallback(LogCallback callback) {
    g_overlayCallback.store(callback, std::memory_order_release);
}

void Console_SetCapture(bool on) { g_captureOn.store(on, std::memory_order_relaxed); }
bool Console_GetCapture() { return g_captureOn.load(std::memory_order_relaxed); }

char* Console_TakeCapturedText() {
    std::unique_lock<std::mutex> hold(g_captureLock);
    if (g_capture == nullptr) return nullptr;
    uint32_t length = g_captureLength;
    // Copied through a local block so that the allocator runs without the lock held.
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, g_capture, length);
    copy[length] = '\0';
    g_captureLength = 0;
    g_capture[0] = '\0';
    hold.unlock();

    char* text = static_cast<char*>(MemoryManager::AllocChecked(length + 1, __FILE__, __LINE__, false));
    if (text != nullptr) std::memcpy(text, copy, length + 1);
    std::free(copy);
    return text;
}

int ShowMessageBox(const char* text) { return Host_Dialogs_ShowCaptionedMessage(text); }
