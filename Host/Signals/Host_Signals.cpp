#include "Host/Signals/Host_Signals.h"

#include <SDL.h>
#include <signal.h>

#include <atomic>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Written by the handler, read by the main thread: lock-free so that the handler may touch it.
std::atomic<int> g_requested{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<void (*)()> g_notify{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

struct sigaction g_previous[kSignalCount];
bool g_installed = false;

void OnTermination(int signal) {
    int none = 0;
    if (g_requested.compare_exchange_strong(none, signal)) {
        if (void (*notify)() = g_notify.load()) notify();
        return;
    }
    // Asked twice: whatever the runner is doing has not ended it, so the default action does.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

}  // namespace

void Host_Signals_InstallTermination() {
    g_requested.store(0);
    if (g_installed) return;
    // SDL would otherwise turn both signals into a quit event that only the window's event pump
    // sees, which a game looping inside its code never reaches.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = OnTermination;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
    g_installed = true;
}

void Host_Signals_RemoveTermination() {
    if (!g_installed) return;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

int Host_Signals_TerminationSignal() { return g_requested.load(std::memory_order_relaxed); }

void Host_Signals_ClearTermination() { g_requested.store(0); }

void Host_Signals_SetNotify(void (*notify)()) { g_notify.store(notify); }
