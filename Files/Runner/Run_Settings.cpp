#include "Files/Runner/Run_Settings.h"

#include "Host/Dialogs/Host_Dialogs.h"

namespace {
bool g_headless = false;
bool g_errorsShown = true;
bool g_errorsEndGame = false;
}  // namespace

void Run_SetHeadless(bool headless) {
    g_headless = headless;
    Host_Dialogs_SetHeadless(headless);
}

bool Run_IsHeadless() { return g_headless; }

void Run_SetErrorsShown(bool shown) { g_errorsShown = shown; }

bool Run_GetErrorsShown() { return g_errorsShown; }

void Run_SetErrorsEndGame(bool on) { g_errorsEndGame = on; }

bool Run_GetErrorsEndGame() { return g_errorsEndGame; }

RunSettings g_RunSettings;
RunTestControls g_RunTestControls;
