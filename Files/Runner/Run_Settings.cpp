#include "Files/Runner/Run_Settings.h"

#include "Files/Code/Run/Code_ErrorReport.h"
#include "Files/Code/Values/Code_GC.h"
#include "Host/Dialogs/Host_Dialogs.h"

namespace {
bool g_headless = false;
bool g_errorsShown = true;
bool g_errorsEndGame = false;

// The services that read the switches take them as values.
void HandDown() {
    Error_ConfigureShow(ErrorShowSettings{g_headless, g_errorsShown, g_errorsEndGame});
    GC_Configure(GCSettings{g_headless});
}
}  // namespace

void Run_SetHeadless(bool headless) {
    g_headless = headless;
    Host_Dialogs_SetHeadless(headless);
    HandDown();
}

bool Run_IsHeadless() { return g_headless; }

void Run_SetErrorsShown(bool shown) {
    g_errorsShown = shown;
    HandDown();
}

bool Run_GetErrorsShown() { return g_errorsShown; }

void Run_SetErrorsEndGame(bool on) {
    g_errorsEndGame = on;
    HandDown();
}

bool Run_GetErrorsEndGame() { return g_errorsEndGame; }

RunSettings g_RunSettings;
RunTestControls g_RunTestControls;
