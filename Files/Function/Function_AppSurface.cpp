// The application surface's switches and place in the window; the video built-ins beside them
// live in Function_Video.cpp.
#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Display.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Video.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

namespace {

// The signature shared by these handlers: the two instance parameters stay unnamed because no
// handler here uses them, n is the argument count and a the arguments.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

MB_BUILTIN(F_AppSurfaceDrawEnable) {
    (void)result;
    // Numbers serve as switches: 1 turns it on, while 0.5 and below turn it off.
    AppSurface_Settings().autoDraw = Arg_GetReal(n, a, 0) > 0.5;
}

MB_BUILTIN(F_AppSurfaceEnable) {
    (void)result;
    AppSurface_SetEnabled(Arg_GetReal(n, a, 0) > 0.5);
}

MB_BUILTIN(F_AppSurfaceIsEnabled) {
    (void)n, (void)a;
    RValue_SetReal(&result, AppSurface_Settings().enabled ? 1 : 0);
}

// The window rectangle the application surface is shown in: letterboxed when the game keeps
// its aspect ratio and draws through the surface.
MB_BUILTIN(F_ApplicationGetPosition) {
    (void)n, (void)a;
    int32_t w = 0, h = 0;
    GR_Window_GetClientSize(&w, &h);
    const float W = static_cast<float>(w), H = static_cast<float>(h);
    // Left, top, right, bottom; the whole client area unless the letterbox below narrows it.
    double r[4] = {0, 0, W, H};
    const float sw = static_cast<float>(Surface_GetWidth(ApplicationSurfaceId));
    const float sh = static_cast<float>(Surface_GetHeight(ApplicationSurfaceId));
    // The size tests also keep the divisions by sh and by the aspect away from zero.
    if ((GR_D3D_GetDisplayFlags() & kDisplay_KeepAspect) && AppSurface_Settings().inUse && sw > 0 && sh > 0) {
        const float aspect = sw / sh;
        // The window is taller than the picture, so bars go above and below. A 1280x720 surface in
        // a 1000x1000 window scales to a height of 562.5, giving top 218 and bottom 780 after
        // truncation.
        if (H > W / aspect) {
            const float scaled = W / aspect;
            r[1] = static_cast<int32_t>((H - scaled) * 0.5f);
            r[3] = static_cast<int32_t>(scaled + static_cast<float>(r[1]));
        } else {
            // Otherwise bars go left and right: a 200x100 surface in a 500x200 window is 400 wide,
            // from 50 to 450.
            const float scaled = aspect * H;
            r[0] = static_cast<int32_t>((W - scaled) * 0.5f);
            // The already truncated left edge is added, so the right edge follows the whole-pixel
            // origin.
            r[2] = static_cast<int32_t>(scaled + static_cast<float>(r[0]));
        }
    }
    RValue_Free(&result);
    Array_CreateReals(&result, 4, r);
}

}  // namespace

void Function_AppSurface_Register() {
    Function_Add("application_surface_draw_enable", F_AppSurfaceDrawEnable, 1);
    Function_Add("application_surface_enable", F_AppSurfaceEnable, 1);
    Function_Add("application_surface_is_enabled", F_AppSurfaceIsEnabled, 0);
    Function_Add("application_get_position", F_ApplicationGetPosition, 0);
    Function_Video_Register();
}
