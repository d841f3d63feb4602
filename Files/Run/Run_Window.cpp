#include "Files/Run/Run_Window.h"

#include "Host/Window/Host_Window.h"

namespace {
// Window points to GUI points: rows first, translation in the last row.
const float kWindowToGui[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
}  // namespace

void Run_WindowToGui(float x, float y, double* guiX, double* guiY) {
    const float(&m)[4][4] = kWindowToGui;
    *guiX = x * m[0][0] + y * m[1][0] + m[3][0];
    *guiY = x * m[0][1] + y * m[1][1] + m[3][1];
}

void GR_Window_GetClientSize(int32_t* width, int32_t* height) { Host_Window().GetClientSize(width, height); }
