#include "Files/Run/Run_Window.h"

#include "Host/Window/Host_Window.h"

float WindowToGuiMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

void GR_Window_GetClientSize(int32_t* width, int32_t* height) { Host_Window().GetClientSize(width, height); }
