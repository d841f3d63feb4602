// Switches of a run that the command line and the game's options set once, and that the rest
// of the runner reads.
#pragma once

// "-headless": nobody watches the run, so nothing may wait for an answer in a dialog.
void Run_SetHeadless(bool headless);
bool Run_IsHeadless();

// Whether run-time errors are shown in the "Code Error" dialog; on by default, off with
// "-noerrors". It holds for the whole run: reading the options chunk leaves it alone, so a
// player who asked for no dialogs never gets one.
void Run_SetErrorsShown(bool shown);
bool Run_GetErrorsShown();

// The game option that makes every shown error end the game (bit 21 of the options flags).
constexpr unsigned long long kOption_ErrorsEndGame = 1ull << 21;
void Run_SetErrorsEndGame(bool on);
bool Run_GetErrorsEndGame();
