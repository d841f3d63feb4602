#include "Files/Run/Run_Window.h"

#include <cmath>

#include "Files/Room/Room_Main.h"
#include "Host/Window/Host_Window.h"

namespace {

const CView* VisibleView(int32_t index) {
    if (Run_Room == nullptr || Run_Room->viewsEnabled == 0 || index < 0 || index >= ROOM_VIEW_COUNT) return nullptr;
    const CView* v = Run_Room->views[index];
    return (v != nullptr && v->visible) ? v : nullptr;
}

bool PortHolds(const CView* v, int32_t wx, int32_t wy) {
    return wx >= v->xport && wx < v->xport + v->wport && wy >= v->yport && wy < v->yport + v->hport;
}

void ThroughView(const CView* v, int32_t wx, int32_t wy, int32_t* rx, int32_t* ry) {
    const double x = v->xview + static_cast<double>(wx - v->xport) * v->wview / v->wport;
    const double y = v->yview + static_cast<double>(wy - v->yport) * v->hview / v->hport;
    *rx = static_cast<int32_t>(std::floor(x));
    *ry = static_cast<int32_t>(std::floor(y));
}

}  // namespace

void GR_Window_GetClientSize(int32_t* width, int32_t* height) { Host_Window().GetClientSize(width, height); }

int32_t GR_Window_ViewUnderPoint(int32_t wx, int32_t wy) {
    for (int32_t i = ROOM_VIEW_COUNT - 1; i >= 0; --i) {
        const CView* v = VisibleView(i);
        if (v != nullptr && PortHolds(v, wx, wy)) return i;
    }
    return -1;
}

void GR_Window_ViewMouseToRoom(int32_t view, int32_t wx, int32_t wy, int32_t* rx, int32_t* ry) {
    const CView* v = VisibleView(view);
    if (v == nullptr || v->wport == 0 || v->hport == 0) return;
    ThroughView(v, wx, wy, rx, ry);
}

void GR_Window_MouseToRoom(int32_t wx, int32_t wy, int32_t* rx, int32_t* ry) {
    *rx = wx;
    *ry = wy;
    if (Run_Room == nullptr) return;
    const int32_t view = GR_Window_ViewUnderPoint(wx, wy);
    if (view >= 0) return GR_Window_ViewMouseToRoom(view, wx, wy, rx, ry);
    int32_t w = 0, h = 0;
    GR_Window_GetClientSize(&w, &h);
    if (w <= 0 || h <= 0 || Run_Room->width <= 0 || Run_Room->height <= 0) return;
    *rx = static_cast<int32_t>(static_cast<double>(wx) * Run_Room->width / w);
    *ry = static_cast<int32_t>(static_cast<double>(wy) * Run_Room->height / h);
}
