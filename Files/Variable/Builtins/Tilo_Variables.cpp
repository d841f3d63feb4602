/*
 * Answers game code's questions about its host through six getters, registered without setters.
 * Type, device and browser are fixed numbers, with -1 for device and browser, while the version
 * and the window size are asked for on each read. A getter writes a real into v and returns true,
 * so none of them reports failure.
 */
#include "Files/Variable/Builtins/Tilo_Variables.h"

#include "Files/Code/Values/RValue.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Host/System/Host_System.h"

namespace {

bool GetOsType(CInstance*, int32_t, RValue* v) {
    RValue_SetReal(v, 0);
    return true;
}
bool GetOsDevice(CInstance*, int32_t, RValue* v) {
    RValue_SetReal(v, -1);
    return true;
}
bool GetOsVersion(CInstance*, int32_t, RValue* v) {
    RValue_SetReal(v, Host_System_OsVersion());
    return true;
}
bool GetOsBrowser(CInstance*, int32_t, RValue* v) {
    RValue_SetReal(v, -1);
    return true;
}
bool GetBrowserWidth(CInstance*, int32_t, RValue* v) {
    // Both start at 0, so a size the call leaves unwritten reads as 0 rather than as stack
    // garbage.
    int32_t width = 0, height = 0;
    GR_Window_GetClientSize(&width, &height);
    RValue_SetReal(v, width);
    return true;
}
bool GetBrowserHeight(CInstance*, int32_t, RValue* v) {
    int32_t width = 0, height = 0;
    GR_Window_GetClientSize(&width, &height);
    RValue_SetReal(v, height);
    return true;
}

}  // namespace

void Tilo_Variables_Register() {
    Variable_BuiltIn_Add("os_type", GetOsType, nullptr);
    Variable_BuiltIn_Add("os_device", GetOsDevice, nullptr);
    Variable_BuiltIn_Add("os_version", GetOsVersion, nullptr);
    Variable_BuiltIn_Add("os_browser", GetOsBrowser, nullptr);
    Variable_BuiltIn_Add("browser_width", GetBrowserWidth, nullptr);
    Variable_BuiltIn_Add("browser_height", GetBrowserHeight, nullptr);
}
