// The link to the editor's debugger as the rest of the runner sees it: the debugger's state, the
// messages queued for its next update, and the calls that reach the link itself (which the
// start-up hands down when it opens the debug server). Main thread only, unless noted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DebuggerStateRecord {
    bool connected = false;            // a debugger is attached
    bool waiting = false;              // the runner waits for a debugger before running game code
    bool paused = false;               // the game is halted in the debugger
    bool breakpointsReceived = false;  // the debugger has sent its first breakpoint list
    bool restarting = false;           // a restart the debugger asked for is under way
    bool quitRequested = false;        // the debugger asked the link to close
};
extern DebuggerStateRecord DebuggerState;

// The run-time error handed to the debugger instead of the "Code Error" dialog; null when none.
// Not owned: the error display keeps the text alive until it clears this again.
extern const char* Debug_ErrorText;
// The debugger's answer to the handed error; -1 while it has not answered.
extern int Debug_ErrorAnswer;

// What the link does for the calls below; the start-up hands one down when the debug server
// opened, and takes it back when the server goes.
class DebugLinkService {
public:
    virtual void Tick() = 0;
    virtual bool BreakLoop() = 0;
    virtual void StartThread() = 0;
    virtual void StopThread() = 0;
    virtual void GameRestarted() = 0;

protected:
    ~DebugLinkService() = default;
};
void Debug_SetLinkService(DebugLinkService* service);
DebugLinkService* Debug_LinkService();

// The per-frame service of the link: the end of every main-loop frame, the start-up wait.
void Debug_Tick();
// Runs the debugger's pause loop until the debugger resumes the game (true) or the link is gone
// or the run is quitting (false).
bool Debug_BreakLoop();
// Around a modal dialog that blocks the main thread: the link is served from a thread of its
// own meanwhile.
void Debug_StartThread();
void Debug_StopThread();
// The runner's restart, between the end of the old game and the start of the new one.
void Debug_GameRestarted();

// Messages for the debugger's next update, by category.
constexpr uint16_t kDebugMessage_Dialog = 1;     // dialogs and errors
constexpr uint16_t kDebugMessage_Game = 2;       // restarts, saves, loads, room switches
constexpr uint16_t kDebugMessage_Graphics = 4;   // surfaces and textures
constexpr int32_t kDebugMessageLimit = 4096;
constexpr int32_t kDebugMessageTextLimit = 511;
struct DebugMessage {
    uint16_t category;
    std::string text;
};
// Queues a message (cut at 511 bytes) while a debug server exists; once 4096 wait, further ones
// are dropped until the next update takes them.
void Debug_AddMessage(uint16_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Hands the queued messages over and empties the queue.
std::vector<DebugMessage> Debug_TakeMessages();
