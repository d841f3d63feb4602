// The display and window built-ins. They read and set what the window layer, the graphics back
// end, the frame pacing and the input state keep; the desktop is reached only through the host
// window.
#include "Files/Function/Function_Display.h"

#include <algorithm>
#include <vector>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Support/Base/Support_Time.h"
#include "Host/Window/Host_Window.h"

namespace {

using Args = RValue*;

// Game numbers are doubles, so the 32-bit integers answered through here, signed or unsigned,
// arrive exactly.
void SetReal(RValue& result, double value) { RValue_SetReal(&result, value); }
int32_t I(int32_t n, Args a, int32_t i) { return Arg_GetInt32(n, a, i); }
bool B(int32_t n, Args a, int32_t i) { return Arg_GetBool(n, a, i); }

// The instance parameters stay unnamed because no built-in here depends on who calls it. The
// bodies rely on the names result, n (how many arguments came) and a (the arguments). A body that
// never writes result leaves it as the caller passed it in, which is how most setters behave.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)
// Defines a built-in that answers one fixed number whatever its arguments, so game code asking
// about something that cannot vary here still gets a usable value: window_get_visible is 1,
// display_get_orientation is 0.
#define MB_CONSTANT(name, value) \
    MB_BUILTIN(name) {           \
        (void)n;                 \
        (void)a;                 \
        SetReal(result, value);  \
    }
// Defines a built-in that accepts the call and does nothing. As it reads no argument, one such
// function can stand behind names with different argument counts, like window_set_visible with one
// and window_default with none.
#define MB_NOTHING(name) \
    MB_BUILTIN(name) {   \
        (void)result;    \
        (void)n;         \
        (void)a;         \
    }

// ---- The display -----------------------------------------------------------------------------

MB_BUILTIN(F_DisplayGetWidth) { SetReal(result, static_cast<int32_t>(GR_Window_GetMonitorSize() & 0xFFFFFFFFu)); }
// The monitor size comes as one 64-bit number, width in the low half and height in the high half.
// For 1920 by 1080 the shift by 32 leaves 1080, while the mask in the width getter leaves 1920.
MB_BUILTIN(F_DisplayGetHeight) { SetReal(result, static_cast<int32_t>(GR_Window_GetMonitorSize() >> 32)); }
MB_BUILTIN(F_DisplayGetFrequency) {
    // The fraction is dropped, so 59.94 is answered as 59. A rate that is not above zero is
    // answered as 0.
    const float hz = Host_Window().RefreshRate();
    SetReal(result, hz > 0.0f ? static_cast<int32_t>(hz) : 0);
}
MB_BUILTIN(F_DisplayGetDpiX) { SetReal(result, Display_GetDpiX()); }
MB_BUILTIN(F_DisplayGetDpiY) { SetReal(result, Display_GetDpiY()); }
MB_CONSTANT(F_DisplayGetOrientation, 0)
MB_CONSTANT(F_DisplaySetUiVisibility, 0)
MB_CONSTANT(F_DisplaySetWindowsAlternateSync, 0)

// The new settings take effect in the display reset at the start of the next frame.
MB_BUILTIN(F_DisplayReset) {
    // Only the low byte of the level counts, so 256 becomes 0, which means no antialiasing.
    const int32_t level = I(n, a, 0) & 0xFF;
    const bool vsync = B(n, a, 1);
    // A level passes when it shares a bit with the mask of supported sample counts, otherwise
    // antialiasing is turned off. With a mask of 14 (2, 4 and 8), level 4 gives 4 & 14 = 4 and is
    // kept, while 16 gives 0 and is replaced by 0.
    GR_D3D_SetAntialias((static_cast<uint32_t>(level) & GR_D3D_MultisampleMask()) != 0 ? level : 0);
    GR_D3D_SetVsync(vsync);
    // The graphics back end and the run loop are both told, so that presenting and frame pacing
    // work from the same setting.
    Run_SetVsync(vsync);
    // Raised last, once the new settings are in place for the reset to pick up.
    GR_Window_State().pendingChange = 1;
}

MB_BUILTIN(F_DisplayMouseGetX) {
    // Starts at 0, so that is the answer if the host writes no position. The x and y getters each
    // ask the host anew, so a pair of calls can straddle a mouse movement.
    int32_t x = 0, y = 0;
    Host_Window().GetGlobalMouse(&x, &y);
    SetReal(result, x);
}
MB_BUILTIN(F_DisplayMouseGetY) {
    int32_t x = 0, y = 0;
    Host_Window().GetGlobalMouse(&x, &y);
    SetReal(result, y);
}
MB_BUILTIN(F_DisplayMouseSet) {
    // Declarators run left to right, so the last argument is converted first, as in the window
    // setters below. The order shows only if a conversion has an effect of its own.
    const int32_t y = I(n, a, 1), x = I(n, a, 0);
    // The pointer belongs to the whole desktop, so it is moved only while the game's window is
    // active; otherwise the call does nothing.
    if (GR_Window_State().windowActive) Host_Window().WarpMouseGlobal(x, y);
}

MB_BUILTIN(F_DisplaySetTimingMethod) {
    const int32_t method = I(n, a, 0);
    // A number outside this range is ignored and the method in force stays.
    if (method >= kTimingMethod_Sleep && method <= kTimingMethod_None) Run_SetTimingMethod(method);
}
MB_BUILTIN(F_DisplayGetTimingMethod) { SetReal(result, Run_GetTimingMethod()); }
MB_BUILTIN(F_DisplaySetSleepMargin) {
    Timing_SetSleepMargin(I(n, a, 0));
}
// Read back as unsigned: a margin of -1 would be answered as 4294967295.
MB_BUILTIN(F_DisplayGetSleepMargin) { SetReal(result, static_cast<uint32_t>(Timing_GetSleepMargin())); }

MB_BUILTIN(F_DrawEnableDrawEvent) { Run_SetDrawEnabled(B(n, a, 0)); }
MB_BUILTIN(F_DrawEnableSwfAA) { Vector_SetAntiAlias(B(n, a, 0)); }
MB_BUILTIN(F_DrawSetSwfAALevel) { Vector_SetAntiAliasLevel(Arg_GetFloat(n, a, 0)); }
MB_BUILTIN(F_DrawGetSwfAALevel) { SetReal(result, Vector_GetAntiAliasLevel()); }

// ---- The GUI layer ---------------------------------------------------------------------------

MB_BUILTIN(F_DisplaySetGuiSize) {
    GUISettings& gui = GUI_Settings();
    // Back to defaults first, so scales, offsets and the maximise flag from an earlier call do not
    // linger beside the new size.
    gui = GUISettings{};
    // A negative size is allowed and means no size of its own: GuiExtent then falls back to the
    // window or the application surface, each axis for itself.
    gui.width = I(n, a, 0);
    gui.height = I(n, a, 1);
    // Announced only after all fields are written, so whoever reacts sees the finished settings.
    GUI_SettingsChanged();
    SetReal(result, 0);
}

// Scales and offsets as given, up to four; an argument left out (undefined) keeps its default.
MB_BUILTIN(F_DisplaySetGuiMaximise) {
    (void)result;
    GUISettings& gui = GUI_Settings();
    // Arguments left out must fall back to the defaults, not to what the previous call set, hence
    // the fresh start.
    gui = GUISettings{};
    gui.maximise = true;
    // Exactly two arguments, both -1, ask for the default scales: the loop below is skipped but
    // maximise stays on. With three or four arguments a -1 is taken as an ordinary value.
    const bool reset = n == 2 && Arg_GetReal(n, a, 0) == -1.0 && Arg_GetReal(n, a, 1) == -1.0;
    // The order here is the argument order. A call with (2, undefined, 10) sets xscale to 2 and
    // xoffset to 10, and leaves yscale and yoffset at their defaults.
    float* const fields[4] = {&gui.xscale, &gui.yscale, &gui.xoffset, &gui.yoffset};
    for (int32_t i = 0; i < 4 && i < n && !reset; ++i)
        if ((a[i].kind & RVALUE_KIND_MASK) != VALUE_UNDEFINED) *fields[i] = Arg_GetFloat(n, a, i);
    GUI_SettingsChanged();
}

// The GUI's size in GUI units: its own, or the window's (maximised, or without an application
// surface), or the application surface's.
int32_t GuiExtent(int32_t own, int32_t window, int32_t (*surfaceSize)(int32_t), float scale) {
    // Serves both axes: the caller passes the matching size, scale and surface getter. The getter
    // is a function pointer so that it is called only when its answer is needed, never with
    // APPLICATION_SURFACE_NONE.
    const GUISettings& gui = GUI_Settings();
    float extent = static_cast<float>(own);
    // Zero counts as a size of its own; only a negative one falls back. A size set by the game
    // therefore wins over the window and the surface.
    if (own < 0)
        extent = static_cast<float>(gui.maximise || ApplicationSurfaceId == APPLICATION_SURFACE_NONE
                                        ? window
                                        : surfaceSize(ApplicationSurfaceId));
    // A window 1920 wide at scale 2 is 960 GUI units wide. A scale of 0 is treated as 1 to avoid
    // dividing by zero, and the saturating conversion covers tiny scales whose quotient would not
    // fit an int32_t.
    return Real_ToIntSaturated<int32_t>(extent / (scale != 0.0f ? scale : 1.0f));
}
MB_BUILTIN(F_DisplayGetGuiWidth) {
    const GUISettings& gui = GUI_Settings();
    SetReal(result, GuiExtent(gui.width, GR_Window_GetClientWidth(), Surface_GetWidth, gui.xscale));
}
MB_BUILTIN(F_DisplayGetGuiHeight) {
    const GUISettings& gui = GUI_Settings();
    SetReal(result, GuiExtent(gui.height, GR_Window_GetClientHeight(), Surface_GetHeight, gui.yscale));
}

// ---- The window ------------------------------------------------------------------------------

MB_NOTHING(F_WindowIgnored)
MB_CONSTANT(F_WindowAlwaysVisible, 1)
MB_CONSTANT(F_WindowAlwaysOff, 0)
MB_BUILTIN(F_WindowSetFullscreen) { GR_Window_SetFullscreen(B(n, a, 0)); }
MB_BUILTIN(F_WindowGetFullscreen) { SetReal(result, GR_Window_GetFullscreen() ? 1 : 0); }
MB_BUILTIN(F_WindowSetShowBorder) { GR_Window_SetShowBorder(B(n, a, 0)); }
MB_BUILTIN(F_WindowGetShowBorder) { SetReal(result, GR_Window_GetShowBorder() ? 1 : 0); }
MB_BUILTIN(F_WindowSetCaption) { GR_Window_SetCaption(Arg_GetString(n, a, 0)); }
MB_BUILTIN(F_WindowGetCaption) { RValue_SetString(&result, GR_Window_GetCaption()); }
MB_BUILTIN(F_WindowSetMinWidth) { GR_Window_SetMinWidth(I(n, a, 0)); }
MB_BUILTIN(F_WindowSetMaxWidth) { GR_Window_SetMaxWidth(I(n, a, 0)); }
MB_BUILTIN(F_WindowSetMinHeight) { GR_Window_SetMinHeight(I(n, a, 0)); }
MB_BUILTIN(F_WindowSetMaxHeight) { GR_Window_SetMaxHeight(I(n, a, 0)); }
MB_BUILTIN(F_WindowSetCursor) { GR_Window_SetCursor(I(n, a, 0)); }
MB_BUILTIN(F_WindowGetCursor) { SetReal(result, GR_Window_GetCursor()); }
// The colour is a bit pattern, so a negative argument keeps its bits: -1 becomes 0xFFFFFFFF.
MB_BUILTIN(F_WindowSetColour) { GR_Window_SetColour(static_cast<uint32_t>(I(n, a, 0))); }
MB_BUILTIN(F_WindowGetColour) { SetReal(result, GR_Window_GetColour()); }
MB_BUILTIN(F_WindowEnableBorderlessFullscreen) { GR_Window_SetBorderlessFullscreen(B(n, a, 0)); }
MB_BUILTIN(F_WindowGetBorderlessFullscreen) { SetReal(result, GR_Window_GetBorderlessFullscreen() ? 1 : 0); }

MB_BUILTIN(F_WindowSetPosition) {
    const int32_t y = I(n, a, 1), x = I(n, a, 0);
    GR_Window_SetPosition(x, y);
}
MB_BUILTIN(F_WindowSetSize) {
    const int32_t h = I(n, a, 1), w = I(n, a, 0);
    GR_Window_SetSize(w, h);
}
MB_BUILTIN(F_WindowSetRectangle) {
    // Position and size travel in one call, so the window layer can apply them as a single change
    // instead of two.
    const int32_t h = I(n, a, 3), w = I(n, a, 2), y = I(n, a, 1), x = I(n, a, 0);
    GR_Window_SetRectangle(x, y, w, h);
}
MB_BUILTIN(F_WindowCenter) { GR_Window_Center(); }
MB_BUILTIN(F_WindowGetX) { SetReal(result, GR_Window_GetClientX()); }
MB_BUILTIN(F_WindowGetY) { SetReal(result, GR_Window_GetClientY()); }
// The same client sizes that GuiExtent receives as the window's size, so a maximised GUI at scale
// 1 with no size of its own matches these numbers.
MB_BUILTIN(F_WindowGetWidth) { SetReal(result, GR_Window_GetClientWidth()); }
MB_BUILTIN(F_WindowGetHeight) { SetReal(result, GR_Window_GetClientHeight()); }

// Eight numbers a display: the part of the rectangle on it (zeros when none), then the display.
MB_BUILTIN(F_WindowGetVisibleRects) {
    // The arguments are two corners, not a corner and a size. They are not put in order, so the
    // caller has to give x1 no greater than x2 and y1 no greater than y2.
    const double x1 = Arg_GetReal(n, a, 0), y1 = Arg_GetReal(n, a, 1), x2 = Arg_GetReal(n, a, 2),
                 y2 = Arg_GetReal(n, a, 3);
    HostWindow& window = Host_Window();
    std::vector<double> numbers;
    for (int32_t i = 0; i < window.DisplayCount(); ++i) {
        HostRect d;
        // A display whose bounds cannot be had adds nothing, so the array may hold fewer than
        // eight numbers times DisplayCount, and group numbers need not equal display numbers.
        if (!window.DisplayBounds(i, &d)) continue;
        const double l = d.left, t = d.top, r = d.right, b = d.bottom;
        // Strict comparisons, so a rectangle that merely touches a display's edge is not on it.
        // With displays spanning x 0 to 1920 and 1920 to 3840, a rectangle from x 1800 to 2000 is
        // split into 1800 to 1920 on the first and 1920 to 2000 on the second.
        if (x2 > l && x1 < r && y2 > t && y1 < b)
            numbers.insert(numbers.end(), {std::max(x1, l), std::max(y1, t), std::min(x2, r), std::min(y2, b)});
        else
            numbers.insert(numbers.end(), {0.0, 0.0, 0.0, 0.0});
        // Added in both cases, which keeps every group at eight numbers so game code can step
        // through the array by eight.
        numbers.insert(numbers.end(), {l, t, r, b});
    }
    // Whatever result held is released before the array takes its place.
    RValue_Free(&result);
    Array_CreateReals(&result, static_cast<int32_t>(numbers.size()), numbers.data());
}

// ---- The mouse -------------------------------------------------------------------------------

MB_BUILTIN(F_WindowMouseGetX) { SetReal(result, IO_MouseX); }
// Window positions come from the stored input state, while the display_mouse getters ask the host
// at the moment of the call, so the two differ in timing as well as in origin.
MB_BUILTIN(F_WindowMouseGetY) { SetReal(result, IO_MouseY); }
MB_BUILTIN(F_WindowMouseSet) {
    const int32_t y = I(n, a, 1), x = I(n, a, 0);
    GR_Window_MouseSet(x, y);
}
MB_BUILTIN(F_WindowMouseSetLocked) { GR_Window_SetMouseLock(B(n, a, 0)); }
MB_BUILTIN(F_WindowMouseGetLocked) {
    // The answer is a true boolean, not a real, so it is built by hand: the old content is freed
    // while its kind is still known, then kind, flags and value are all replaced. The boolean
    // itself is kept as 1.0 or 0.0 in val.
    RValue_Free(&result);
    result.kind = VALUE_BOOL;
    result.flags = 0;
    result.val = GR_Window_GetMouseLock() ? 1.0 : 0.0;
}
MB_BUILTIN(F_WindowMouseGetDeltaX) { SetReal(result, IO_MouseDeltaX); }
MB_BUILTIN(F_WindowMouseGetDeltaY) { SetReal(result, IO_MouseDeltaY); }

// A view that maps nothing (out of range, invisible, of no size) leaves the window position.
void ViewMouse(RValue& result, int32_t view, bool wantY) {
    int32_t x = IO_MouseX, y = IO_MouseY;
    // x and y were preset to the window position, which is what remains when the view maps
    // nothing. Both axes are mapped together even though only one is answered.
    GR_Window_ViewMouseToRoom(view, IO_MouseX, IO_MouseY, &x, &y);
    SetReal(result, wantY ? y : x);
}
MB_BUILTIN(F_WindowViewMouseGetX) { ViewMouse(result, I(n, a, 0), false); }
MB_BUILTIN(F_WindowViewMouseGetY) { ViewMouse(result, I(n, a, 0), true); }

void ViewsMouse(RValue& result, bool wantY) {
    int32_t x = IO_MouseX, y = IO_MouseY;
    // Without a current room there is nothing to map into, so the plain window position is
    // answered.
    if (Run_Room) GR_Window_MouseToRoom(IO_MouseX, IO_MouseY, &x, &y);
    SetReal(result, wantY ? y : x);
}
MB_BUILTIN(F_WindowViewsMouseGetX) { ViewsMouse(result, false); }
MB_BUILTIN(F_WindowViewsMouseGetY) { ViewsMouse(result, true); }

// The mouse goes to the window point that shows the room point through a view (the lowest
// enabled one for the second form).
MB_BUILTIN(F_WindowViewMouseSet) {
    (void)result;
    // The room point is passed as floats, since it may lie between whole pixels, unlike the
    // integer window points of window_mouse_set.
    GR_Window_ViewMouseSet(I(n, a, 0), Arg_GetFloat(n, a, 1), Arg_GetFloat(n, a, 2));
}
MB_BUILTIN(F_WindowViewsMouseSet) {
    (void)result;
    // No view number here, so the room point starts at argument 0 instead of 1.
    GR_Window_ViewsMouseSet(Arg_GetFloat(n, a, 0), Arg_GetFloat(n, a, 1));
}

#undef MB_NOTHING
#undef MB_CONSTANT
#undef MB_BUILTIN

// One row of the table below: the name game code uses, the function behind it and the argument
// count given to Function_Add. Several rows may share a function, which is how alternative
// spellings work.
struct Registration {
    const char* name;
    BuiltinFn fn;
    int32_t args;
};

// The "colour" and "color" spellings share one implementation.
constexpr Registration kBuiltins[] = {
    {"display_get_width", F_DisplayGetWidth, 0},
    {"display_get_height", F_DisplayGetHeight, 0},
    {"display_get_frequency", F_DisplayGetFrequency, 0},
    {"display_get_orientation", F_DisplayGetOrientation, 0},
    {"display_get_dpi_x", F_DisplayGetDpiX, 0},
    {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    {"display_reset", F_DisplayReset, 2},
    {"display_set_gui_size", F_DisplaySetGuiSize, 2},
    {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2},
    {"display_set_gui_maximize", F_DisplaySetGuiMaximise, 2},
    {"display_get_gui_width", F_DisplayGetGuiWidth, 0},
    {"display_get_gui_height", F_DisplayGetGuiHeight, 0},
    {"display_mouse_get_x", F_DisplayMouseGetX, 0},
    {"display_mouse_get_y", F_DisplayMouseGetY, 0},
    {"display_mouse_set", F_DisplayMouseSet, 2},
    {"display_set_timing_method", F_DisplaySetTimingMethod, 1},
    {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1},
    {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},
    {"display_set_ui_visibility", F_DisplaySetUiVisibility, 1},
    {"display_set_windows_alternate_sync", F_DisplaySetWindowsAlternateSync, 1},
    {"draw_enable_drawevent", F_DrawEnableDrawEvent, 1},
    {"draw_enable_swf_aa", F_DrawEnableSwfAA, 1},
    {"draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1},
    {"draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0},
    {"window_set_visible", F_WindowIgnored, 1},
    {"window_get_visible", F_WindowAlwaysVisible, 0},
    {"window_set_fullscreen", F_WindowSetFullscreen, 1},
    {"window_get_fullscreen", F_WindowGetFullscreen, 0},
    {"window_set_showborder", F_WindowSetShowBorder, 1},
    {"window_get_showborder", F_WindowGetShowBorder, 0},
    {"window_set_showicons", F_WindowIgnored, 1},
    {"window_set_stayontop", F_WindowIgnored, 1},
    {"window_set_sizeable", F_WindowIgnored, 1},
    {"window_get_showicons", F_WindowAlwaysOff, 0},
    {"window_get_stayontop", F_WindowAlwaysOff, 0},
    {"window_get_sizeable", F_WindowAlwaysOff, 0},
    {"window_set_caption", F_WindowSetCaption, 1},
    {"window_get_caption", F_WindowGetCaption, 0},
    {"window_set_min_width", F_WindowSetMinWidth, 1},
    {"window_set_max_width", F_WindowSetMaxWidth, 1},
    {"window_set_min_height", F_WindowSetMinHeight, 1},
    {"window_set_max_height", F_WindowSetMaxHeight, 1},
    {"window_set_cursor", F_WindowSetCursor, 1},
    {"window_get_cursor", F_WindowGetCursor, 0},
    {"window_set_colour", F_WindowSetColour, 1},
    {"window_set_color", F_WindowSetColour, 1},
    {"window_get_colour", F_WindowGetColour, 0},
    {"window_get_color", F_WindowGetColour, 0},
    {"window_enable_borderless_fullscreen", F_WindowEnableBorderlessFullscreen, 1},
    {"window_get_borderless_fullscreen", F_WindowGetBorderlessFullscreen, 0},
    {"window_set_position", F_WindowSetPosition, 2},
    {"window_set_size", F_WindowSetSize, 2},
    {"window_set_rectangle", F_WindowSetRectangle, 4},
    {"window_center", F_WindowCenter, 0},
    {"window_default", F_WindowIgnored, 0},
    {"window_get_x", F_WindowGetX, 0},
    {"window_get_y", F_WindowGetY, 0},
    {"window_get_width", F_WindowGetWidth, 0},
    {"window_get_height", F_WindowGetHeight, 0},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4},
    {"window_mouse_get_x", F_WindowMouseGetX, 0},
    {"window_mouse_get_y", F_WindowMouseGetY, 0},
    {"window_mouse_set", F_WindowMouseSet, 2},
    {"window_mouse_set_locked", F_WindowMouseSetLocked, 1},
    {"window_mouse_get_locked", F_WindowMouseGetLocked, 0},
    {"window_mouse_get_delta_x", F_WindowMouseGetDeltaX, 0},
    {"window_mouse_get_delta_y", F_WindowMouseGetDeltaY, 0},
    {"window_view_mouse_get_x", F_WindowViewMouseGetX, 1},
    {"window_view_mouse_get_y", F_WindowViewMouseGetY, 1},
    {"window_views_mouse_get_x", F_WindowViewsMouseGetX, 0},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY, 0},
    {"window_view_mouse_set", F_WindowViewMouseSet, 3},
    {"window_views_mouse_set", F_WindowViewsMouseSet, 2},
};

}  // namespace

// Walks the table and adds each row. The functions are local to this file, so a new built-in stays
// out of game code's reach until it has a row in kBuiltins.
void Function_Display_Register() {
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
    // The application surface's built-ins are registered along with these, so the caller needs no
    // separate call for them.
    Function_AppSurface_Register();
}
