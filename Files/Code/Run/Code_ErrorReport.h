// The run's side of run-time errors: the report's texts that name where in the game an error
// happened (event, object, room, timeline, shader) with the interpreter's location and call
// stack, the showing of an error in the "Code Error" dialog, and the end of the game after it.
#pragma once

#include <cstdint>

#include "Files/Code/Values/Code_Error.h"

struct VMCodeLocation;
struct VMStackEntry;

// The reporter that start-up installs (Errors_SetReporter) for the error routines.
ErrorReporter* Error_RunReporter();

// Builds the full report of the message from the current state of the game and the VM.
void Error_BuildReport(const char* message, ErrorReport* report);
// The same, reading the running code through the given calls instead of the VM's own
// (VM_GetCurrentLocation and VM_VisitCallStack).
struct ErrorCodeSource {
    bool (*getLocation)(VMCodeLocation* out);
    void (*visitCallStack)(void (*visitor)(void* userData, const VMStackEntry& entry), void* userData);
};
void Error_BuildReportFrom(const char* message, const ErrorCodeSource& source, ErrorReport* report);

// Lays the text out for the dialog and shows it; true when the player chose to end the game.
bool Error_ShowDialog(const char* text, bool allowIgnore);

// Where a shader compilation failed, for the report's header while the event type is the one of
// shader compilation. Stage 0 is the vertex part, 1 the fragment part. The name is not copied.
void Error_SetRuntimeContext(const char* sourceName, uint8_t stage);

// The switches of the show step, which start-up sets from the command line and the game's
// options.
struct ErrorShowSettings {
    bool headless = false;       // "-headless": nobody could answer a dialog
    bool dialogsShown = true;    // off with "-noerrors"
    bool errorsEndGame = false;  // the game option that makes every shown error end the game
};
void Error_ConfigureShow(const ErrorShowSettings& settings);
