// State of the running game that the main loop acts on between frames, and the one way out of
// the process.
#pragma once

#include <cstdint>

// The pending room change: a room index, or one of the codes below. The main loop acts on it
// after the frame.
constexpr int32_t kRoomChange_None = -1;
constexpr int32_t kRoomChange_EndGame = -100;
constexpr int32_t kRoomChange_Restart = -200;
constexpr int32_t kRoomChange_EndAfterError = -400;
extern int32_t RoomChangeCode;

// Index of the room the game is in; -1 before the first room.
extern int32_t CurrentRoomIndex;

// Asks the main loop to stop at its next turn (the quit message of the main window).
void Run_PostQuit();

// The exit code the process ends with; the unhandled-exception report sets it first.
extern int32_t Process_ExitCode;

// Ends the process with the code: the log is flushed and the at-exit handlers run, so that the
// display and audio devices are handed back. Every place that ends the process on purpose goes
// through here.
[[noreturn]] void Run_ExitProcess(int32_t code);
