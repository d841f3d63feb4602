#include "Files/Run/Run_Window.h"

#include "Files/Room/Room_Draw.h"
#include "Host/Window/Host_Window.h"

void Run_WindowToGui(float x, float y, double* guiX, double* guiY) {
    // The draw pass keeps the matrix up to date with the GUI size and the window: rows first,
    // translation in the last row.
    const Matrix44& m = GUI_WindowToGUI();
    *guiX = x * m.m[0][0] + y * m.m[1][0] + m.m[3][0];
    *guiY = x * m.m[0][1] + y * m.m[1][1] + m.m[3][1];
}

void GR_Window_GetClientSize(int32_t* width, int32_t* height) { Host_Window().GetClientSize(width, height); }
