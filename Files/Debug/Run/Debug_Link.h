// The runner's side of the link to the editor's debugger: the debug server on the game's debug
// port, the ping that tells the editor where to find it, the debugger's state (paused, stepping,
// restarting, quitting), the pause loop, the thread that keeps the link alive while a modal dialog
// blocks the main thread, and the handling of the debugger's packets.
//
// The server listens on the loopback address unless the start-up asks for every address: the
// debugger reads and writes the game's memory and runs code in it, which no other machine may do.
// While the game is paused the link waits on its sockets rather than spinning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Files/Debug/Run/Debug_GameData.h"
#include "Files/Debug/Run/Debug_Packets.h"

// The debug port of a game whose header names none.
constexpr int32_t kDefaultDebuggerPort = 6502;

struct DebugLinkSettings {
    int32_t port = kDefaultDebuggerPort;  // the first of the five ports tried
    bool listenAnywhere = false;    // every address, not only the loopback one
    std::string editorAddress;      // where the ping goes; empty: no ping
    int32_t editorPort = -1;
    // The debug-information file as loaded (sent whole by command 21) and its instance names.
    const uint8_t* debugInfo = nullptr;
    size_t debugInfoSize = 0;
    DebugInstanceNames names;
};

// What the link asks of the profiler; the profiler hands these down when it starts. Null members
// do nothing, and without a profile writer the update carries an empty profile block.
struct DebugProfilerHooks {
    void (*writeProfile)(DebugWriter& w) = nullptr;
    void (*setPaused)(bool paused) = nullptr;
    void (*setDebuggerOutput)(bool on) = nullptr;
};
void Debug_SetProfilerHooks(const DebugProfilerHooks& hooks);

// Opens the debug server on the first of five ports that can be had, and the ping when the
// editor's address is known; the link then serves the debugger (Debug_Tick and the calls of
// Debug_NetworkInterface.h) and the game waits for the debugger's breakpoints. False (logged)
// when no port could be opened.
bool Debug_StartLink(const DebugLinkSettings& settings);
// Closes the server and the ping, and detaches the debugger from the interpreter.
void Debug_StopLink();
// The tick of the start-up wait: it waits a little on the sockets for the debugger.
void Debug_TickWaiting();
// The port the server listens on; -1 without one.
int32_t Debug_LinkPort();

// Handles one packet of the debugger as it came off the connection (header included), replying
// through `send`. False when the packet is damaged: the caller then closes the connection.
using DebugSendFn = void (*)(const uint8_t* bytes, size_t length, void* user);
bool Debug_ProcessPacket(const uint8_t* bytes, int32_t length, DebugSendFn send, void* user);

// The debugger commands.
enum DebugCommand : uint32_t {
    kDebugCmd_Update = 1,
    kDebugCmd_GameData = 2,
    kDebugCmd_Pause = 3,
    kDebugCmd_Resume = 4,
    kDebugCmd_Step = 6,
    kDebugCmd_Instances = 7,
    kDebugCmd_Objects = 8,
    kDebugCmd_Breakpoints = 9,
    kDebugCmd_Watches = 10,
    kDebugCmd_GameState = 11,
    kDebugCmd_Arrays = 12,
    kDebugCmd_DsContents = 13,
    kDebugCmd_Restart = 14,
    kDebugCmd_MouseInstance = 15,
    kDebugCmd_Buffers = 16,
    kDebugCmd_SetDsValue = 17,
    kDebugCmd_Pixels = 18,
    kDebugCmd_Batch = 19,
    kDebugCmd_Quit = 20,
    kDebugCmd_DebugInfo = 21,
};

// The link's own state beside DebuggerState, for the commands (Debug_Commands.cpp).
struct DebugLinkState {
    std::string errorText;          // the run-time error the game stopped on, until sent
    float samples[128] = {};        // frame rates, one a frame while running
    int32_t sampleCount = 0;
    int32_t mouseInstance = -1;     // the instance under the mouse, looked up while paused
    const uint8_t* debugInfo = nullptr;
    size_t debugInfoSize = 0;
    DebugInstanceNames names;
};
DebugLinkState& Debug_LinkState();
const DebugProfilerHooks& Debug_ProfilerHooks();

// The resume of the debugger's command 4 (and of a disconnection): the game runs on, its window
// raised.
void Debug_Resume();
// The restart of command 14.
void Debug_Restart();
// Command 3: the game halts; code that runs stops at its next instruction.
void Debug_Pause();
// Command 6: runs on until the step of that kind reaches a new line.
void Debug_Step(int32_t kind);
