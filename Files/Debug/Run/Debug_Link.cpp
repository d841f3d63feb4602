/*
 * Runs the debug server through which the editor's debugger pauses, steps and restarts the game.
 * Debug_StartLink opens a DebugLink and registers it with the networking code, the interpreter
 * hooks and the debug interface, which then call it for ticks, break loops, connections and
 * packets. Ticks, the pause loop and the helper thread share one path, Service, so a lock guards
 * it. Commands act by changing DebuggerState and g_VMDebug, which the pause loop checks after each
 * service. Debug_StopLink unregisters the link before deleting it, since the others hold a plain
 * pointer to it.
 */
#include "Files/Debug/Run/Debug_Link.h"

#include <memory>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_LineInfo.h"
#include "Files/Code/Interpreter/VM_Debug.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Run/Debug_Watch.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Networking/Networking_Protocol.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/xqServer.h"
#include "Files/Networking/xqSocket.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Win32/Win32_MainWindow.h"
#include "Host/Net/Host_Net.h"
#include "Host/Signals/Host_Signals.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

namespace {

constexpr int32_t kPortTries = 5;
// Half a second between pings, in the microseconds of Timing_Time.
constexpr int64_t kPingMicros = 500000;
// How long one service waits on the sockets while the game stands still: short enough that the
// window stays responsive, long enough that a paused game costs no processor time.
constexpr int kPausedWaitMs = 16;
// Must not exceed the length of DebugLinkState::samples, which TickWaiting fills up to this index.
constexpr int32_t kSampleLimit = 128;

// Kept apart from s_state so that the profiler's hooks survive Debug_StartLink, which resets
// s_state.
DebugProfilerHooks s_profiler;
DebugLinkState s_state;

class DebugLink final : public DebugLinkService, public NetDebuggerLink {
public:
    bool Open(const DebugLinkSettings& settings);
    void Close();
    int32_t Port() const { return m_server && m_server->listening ? m_server->listening->port : -1; }

    void Tick() override { TickWaiting(DebuggerState.paused ? kPausedWaitMs : 0); }
    // The tick, waiting up to waitMs on the sockets for the debugger to say something.
    void TickWaiting(int waitMs);
    bool BreakLoop() override;
    void StartThread() override;
    void StopThread() override;
    void GameRestarted() override;

    void Connected() override;
    void Disconnected() override;
    void ProcessPacket(IBuffer* packetBuffer, const uint8_t* bytes, int32_t length) override;

    // One service of the server: waits up to waitMs for something to read first.
    void Service(int waitMs);

private:
    bool Listen(int32_t port, bool anywhere);
    void Ping();
    void DestroyPing();
    void LookUpMouseInstance();
    xqSocket* Client() const;
    static int64_t ThreadBody(void* self);

    // Null before Open and after Close; the other methods test it to learn whether the link still
    // exists.
    std::unique_ptr<xqServer> m_server;
    // Exists only while the editor still has to be told where the game is: dropped on connection
    // and on Close.
    std::unique_ptr<xqSocket> m_ping;
    std::string m_editorAddress;
    int32_t m_editorPort = -1;
    int64_t m_lastPing = 0;
    bool m_mouseWasDown = false;
    std::unique_ptr<CThread> m_thread;
    // Serialises Service between the main thread and the thread of StartThread.
    CMutex m_serviceLock;
};

// Owned here although it is a plain pointer: Debug_StopLink deletes it.
DebugLink* s_link = nullptr;

// Tries consecutive ports, with a fresh server for each: a start at 6502 goes on to 6506 at most.
// On failure m_server is left null.
bool DebugLink::Listen(int32_t port, bool anywhere) {
    for (int32_t i = 0; i < kPortTries; ++i) {
        const int32_t at = port + i;
        MainLogConsole.Output("Creating Debugger server port:%d\n", at);
        m_server = std::make_unique<xqServer>(false);
        // One debugger at a time: a second connection is refused.
        const int r = m_server->Listen(eSocketType_tcp, at, 1, true,
                                       anywhere ? NetListenScope::AnyAddress : NetListenScope::LoopbackOnly);
        if (r == 0) {
            MainLogConsole.Output("[DbgServer]%d\n", m_server->listening->port);
            return true;
        }
        m_server.reset();
    }
    return false;
}

// Only the server decides the result. A ping socket that can't be created is dropped, and the
// debugger can still connect by itself.
bool DebugLink::Open(const DebugLinkSettings& settings) {
    if (!Listen(settings.port, settings.listenAnywhere)) return false;
    m_editorAddress = settings.editorAddress;
    m_editorPort = settings.editorPort;
    if (!m_editorAddress.empty() && m_editorPort > 0) {
        MainLogConsole.Output("DebuggerCreateIPSocket\n");
        m_ping = std::make_unique<xqSocket>(eSocketType_udp);
        if (m_ping->Create() < 0 || m_ping->handle < 0) m_ping.reset();
    }
    return true;
}

// The thread goes first because it uses m_server in Service; Join guarantees that it has left
// before the server is destroyed.
void DebugLink::Close() {
    StopThread();
    DestroyPing();
    m_server.reset();
}

void DebugLink::DestroyPing() {
    if (!m_ping) return;
    MainLogConsole.Output("DebuggerDestroyIPSocket %d\n", m_ping->id);
    m_ping.reset();
}

void DebugLink::Ping() {
    if (!m_ping) return;
    const int64_t now = Timing_Time();
    // m_lastPing moves only when a ping is sent, so a tick 400000 microseconds after the last one
    // sends nothing and one at 500001 does.
    if (now - m_lastPing <= kPingMicros) return;
    CMutexLock hold(SocketMutex());
    m_lastPing = now;
    MainLogConsole.Output("PingIP %s Port:%d\n", m_editorAddress.c_str(), m_editorPort);
    // Eight bytes of text without a terminating zero; sizeof gives exactly the length sent.
    static const uint8_t kPing[] = {'K', 'D', 'Z', ':', 'P', 'i', 'n', 'g'};
    const int sent = m_ping->SendTo(m_editorAddress.c_str(), m_editorPort, kPing, sizeof kPing, true);
    MainLogConsole.Output("---sent= %d\n", sent);
}

xqSocket* DebugLink::Client() const {
    if (!m_server || !m_server->clients) return nullptr;
    for (int32_t i = 0; i < m_server->clients->Count(); ++i) {
        xqSocket* member = m_server->clients->Get(i);
        // The server's list can hold the listening socket too, which is no debugger. With one
        // connection allowed, the first other member is the client.
        if (member != m_server->listening.get()) return member;
    }
    return nullptr;
}

void DebugLink::Service(int waitMs) {
    if (!m_server || !m_server->clients) return;
    // Held during the poll as well, so a second caller may wait up to waitMs before its turn.
    CMutexLock hold(m_serviceLock);
    if (waitMs > 0) {
        std::vector<NetPollEntry> entries;
        for (int32_t i = 0; i < m_server->clients->Count(); ++i) {
            NetPollEntry e;
            e.handle = m_server->clients->Get(i)->handle;
            e.wantRead = true;
            entries.push_back(e);
        }
        // Returns early once a socket has something to read; waitMs is only the upper limit.
        // Process runs afterwards in either case.
        if (!entries.empty()) Host_Net().Poll(entries.data(), entries.size(), waitMs);
    }
    m_server->Process();
}

void DebugLink::LookUpMouseInstance() {
    // A click in the paused game's window picks the instance the debugger shows.
    const bool down = IO_MouseDown(1, 0);
    // Acts on the change from up to down, so holding the button picks once instead of on every
    // tick.
    if (down == m_mouseWasDown) return;
    m_mouseWasDown = down;
    if (!down || Run_Room == nullptr) return;
    int32_t x = 0, y = 0;
    GR_Window_MouseToRoom(IO_MouseX, IO_MouseY, &x, &y);
    // A click that hits nothing clears the previous pick.
    s_state.mouseInstance = -1;
    for (CInstance* i = Run_Room->active.first; i != nullptr; i = i->nextActive) {
        // An instance with any one of these three flag bits set can't be picked.
        if ((i->instanceFlags & (0x1u | 0x2u | 0x100000u)) != 0) continue;
        // The first hit in the order of the active list wins; overlapping instances are not
        // compared by depth.
        if (Instance_CollisionPoint(i, static_cast<float>(x), static_cast<float>(y), true)) {
            s_state.mouseInstance = i->id;
            return;
        }
    }
}

void DebugLink::TickWaiting(int waitMs) {
    if (!m_server) return;
    g_VMDebug.lastTick = Timing_Time();
    // Packets are handled with the breakpoints disarmed. They are armed again after the service,
    // except during a restart, where GameRestarted does it.
    VM_DisarmBreakpoints();
    Service(waitMs);
    if (!DebuggerState.restarting) VM_ArmBreakpoints();
    if (DebuggerState.waiting && !DebuggerState.paused) DebuggerState.waiting = false;
    Ping();
    // Clicks are looked up while paused, frame rates collected while running. Once 128 samples are
    // held, further ones are dropped until sampleCount is lowered.
    if (DebuggerState.paused) LookUpMouseInstance();
    else if (s_state.sampleCount < kSampleLimit) s_state.samples[s_state.sampleCount++] = static_cast<float>(Run_FpsReal);
    // A quit takes effect only after the debugger has disconnected. Close destroys the server, so
    // this has to come after Service has returned; later ticks then stop at the m_server test.
    if (!DebuggerState.connected && DebuggerState.quitRequested) {
        MainLogConsole.Output("Killing debug server\n");
        DebuggerState.quitRequested = false;
        Close();
    }
}

// Holds the interpreter where it stopped, still serving the window and the debugger. Returns true
// when a step was requested, false when the game was resumed or is ending.
bool DebugLink::BreakLoop() {
    if (Debug_ErrorText != nullptr) {
        s_state.errorText = Debug_ErrorText;
        // A step mode left over from before the error would end the loop below on its first pass.
        g_VMDebug.stepMode = -1;
    }
    DebuggerState.paused = true;
    while (DebuggerState.paused) {
        LookUpMouseInstance();
        // Refreshed on each pass so that the time spent stopped doesn't count as time since the
        // last tick.
        g_VMDebug.lastTick = Timing_Time();
        Win32_PumpMessages();
        Service(kPausedWaitMs);
        // Tested before the loop condition: Debug_Step also clears paused, and leaving through
        // that condition would report a plain resume.
        if (g_VMDebug.stepMode >= 0) return true;
        // The window closed, the process was told to end, or the link went away.
        if (Run_GetRunState() == 0 || Host_Signals_TerminationSignal() != 0 || !m_server) {
            DebuggerState.paused = false;
            break;
        }
    }
    return false;
}

int64_t DebugLink::ThreadBody(void* self) {
    // The body receives the CThread itself; the link is the argument that StartThread stored in
    // it.
    auto* thread = static_cast<CThread*>(self);
    auto* link = static_cast<DebugLink*>(thread->Argument());
    while (!thread->IsStopRequested()) {
        link->Service(0);
        // Sleeps here, outside the service lock, instead of passing a wait to Service, which would
        // hold up the main thread.
        CThread::Sleep(16);
    }
    return 0;
}

void DebugLink::StartThread() {
    // Comes before the early return, so the profiler is paused even when a thread already runs or
    // there is no server.
    if (s_profiler.setPaused != nullptr) s_profiler.setPaused(true);
    if (m_thread || !m_server) return;
    m_thread = std::make_unique<CThread>();
    // Set before Start, because ThreadBody reads it as soon as it runs.
    m_thread->SetArgument(this);
    if (!m_thread->Start(ThreadBody, this)) m_thread.reset();
}

void DebugLink::StopThread() {
    if (s_profiler.setPaused != nullptr) s_profiler.setPaused(false);
    if (!m_thread) return;
    m_thread->RequestStop();
    m_thread->Join();
    m_thread.reset();
}

void DebugLink::GameRestarted() {
    // Does nothing unless Debug_Restart began a restart, as breakpoints are otherwise armed by the
    // tick.
    if (!m_server || !DebuggerState.restarting) return;
    DebuggerState.restarting = false;
    VM_ArmBreakpoints();
}

void DebugLink::Connected() {
    DestroyPing();
    DebuggerState.connected = true;
    MainLogConsole.Output("Debugger connected\n");
    VM_AttachDebugger(true);
}

// Takes back what the debugger imposed: breakpoints, a pending step or pause, and the halt itself.
// Without this a game whose debugger vanished would stay stopped with nobody to resume it.
void DebugLink::Disconnected() {
    VM_DisarmBreakpoints();
    VM_ClearBreakpoints();
    g_VMDebug.stepMode = -1;
    g_VMDebug.pauseRequest = false;
    Debug_Resume();
    DebuggerState.connected = false;
    MainLogConsole.Output("Debugger disconnected\n");
    Run_SetFramePacing(true);
    if (s_profiler.setDebuggerOutput != nullptr) s_profiler.setDebuggerOutput(false);
    VM_AttachDebugger(false);
}

void SendToClient(const uint8_t* bytes, size_t length, void* user) {
    static_cast<xqSocket*>(user)->SendStream(bytes, static_cast<int32_t>(length));
}

// Replies go to the client through SendToClient. A packet reported as damaged costs the debugger
// its connection, since the following bytes can't be relied on either.
void DebugLink::ProcessPacket(IBuffer*, const uint8_t* bytes, int32_t length) {
    xqSocket* client = Client();
    if (client == nullptr) return;
    if (!Debug_ProcessPacket(bytes, length, SendToClient, client)) client->RequestClose(NetCloseReason::Broken);
}

// ---- Hooks of the interpreter ----

void TickHook() { Debug_Tick(); }

void BreakHook() { Debug_BreakLoop(); }

// The condition is kept in its packet form and read anew for each evaluation, so names are
// resolved against the present tables. False means damaged or not evaluable, not that the
// condition is false.
bool EvaluateHook(const uint8_t* condition, int32_t length, RValue* result) {
    DebugReader r(condition, length);
    DebugWatch watch;
    if (!DebugWatch_Read(r, DebugWatchForm::Condition, &watch)) return false;
    return DebugWatch_Evaluate(watch, result);
}

void StoppingHook() {
    if (s_profiler.setPaused != nullptr) s_profiler.setPaused(true);
    if (s_profiler.setDebuggerOutput != nullptr) s_profiler.setDebuggerOutput(false);
}

}  // namespace

void Debug_SetProfilerHooks(const DebugProfilerHooks& hooks) { s_profiler = hooks; }
const DebugProfilerHooks& Debug_ProfilerHooks() { return s_profiler; }
DebugLinkState& Debug_LinkState() { return s_state; }

bool Debug_StartLink(const DebugLinkSettings& settings) {
    // An earlier link is stopped before the ports are tried, so its own port can be had again. If
    // Open then fails, no link is left.
    Debug_StopLink();
    auto link = std::make_unique<DebugLink>();
    if (!link->Open(settings)) return false;
    s_link = link.release();
    s_state = DebugLinkState{};
    // Only the pointer is stored, so the loaded file must outlive the link; the names point into
    // memory in the same way.
    s_state.debugInfo = settings.debugInfo;
    s_state.debugInfoSize = settings.debugInfoSize;
    s_state.names = settings.names;
    DebuggerState = DebuggerStateRecord{};
    DebuggerState.waiting = true;
    g_VMDebug = VMDebugState{};
    VM_ClearBreakpoints();
    VMDebugHooks hooks;
    hooks.tick = TickHook;
    hooks.breakLoop = BreakHook;
    hooks.evaluate = EvaluateHook;
    hooks.stopping = StoppingHook;
    VM_SetDebugHooks(hooks);
    // Registered last, when s_link and the state that its callbacks use are ready.
    Network_SetDebuggerLink(s_link);
    Debug_SetLinkService(s_link);
    return true;
}

void Debug_StopLink() {
    if (s_link == nullptr) return;
    // Run by hand while the link is whole, so that the game is released before the server goes.
    if (DebuggerState.connected) s_link->Disconnected();
    s_link->Close();
    Debug_SetLinkService(nullptr);
    Network_SetDebuggerLink(nullptr);
    VM_SetDebugHooks(VMDebugHooks{});
    VM_AttachDebugger(false);
    VM_ClearBreakpoints();
    delete s_link;
    s_link = nullptr;
    DebuggerState = DebuggerStateRecord{};
}

void Debug_TickWaiting() {
    if (s_link != nullptr) s_link->TickWaiting(kPausedWaitMs);
}

int32_t Debug_LinkPort() { return s_link != nullptr ? s_link->Port() : -1; }

void Debug_Resume() {
    if (s_profiler.setPaused != nullptr) s_profiler.setPaused(false);
    DebuggerState.paused = false;
    g_VMDebug.pauseRequest = false;
    HostWindow& window = Host_Window();
    // A fullscreen window is left as it is.
    if (window.Exists() && !GR_Window_State().fullscreenInEffect) window.Show();
}

// Breakpoints stay disarmed from here until GameRestarted. A paused game is resumed last, because
// it has to run on to reach the room change.
void Debug_Restart() {
    DebuggerState.restarting = true;
    VM_DisarmBreakpoints();
    RoomChangeCode = kRoomChange_Restart;
    Debug_AddMessage(kDebugMessage_Game, "Game restarted");
    if (DebuggerState.paused) Debug_Resume();
}

void Debug_Pause() {
    if (s_profiler.setPaused != nullptr) s_profiler.setPaused(true);
    if (s_profiler.setDebuggerOutput != nullptr) s_profiler.setDebuggerOutput(false);
    DebuggerState.paused = true;
    // Code running now (a long computation that ticked the link) stops at its next instruction.
    if (g_pCurrentExec != nullptr) g_VMDebug.pauseRequest = true;
}

// Records the code, line and call depth the step starts from, for the interpreter to compare with.
// The kind must not be negative, as BreakLoop takes a negative stepMode for no step.
void Debug_Step(int32_t kind) {
    const VMExec* ctx = g_pCurrentExec;
    if (ctx != nullptr) {
        g_VMDebug.stepCode = ctx->code;
        g_VMDebug.stepLine = Code_GetFrameLine(ctx->lineTable, ctx->lineSource, ctx->currentPc);
        g_VMDebug.stepDepth = VM_CallDepth();
    } else {
        g_VMDebug.stepCode = nullptr;
        g_VMDebug.stepLine = -1;
        g_VMDebug.stepDepth = 0;
    }
    g_VMDebug.stepMode = kind;
    DebuggerState.paused = false;
}
