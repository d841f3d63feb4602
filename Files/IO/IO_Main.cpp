#include "Files/IO/IO_Main.h"

// The input state arrays do not exist yet: nothing to clear.
void IO_Clear() {}

#include "Files/Room/Room_Main.h"

IOInputState IO_FrameState;
IOInputState IO_LiveState;

void IO_SetLastKey(int32_t key) {
    IO_FrameState.keyboardLastKey = key;
    IO_LiveState.keyboardLastKey = key;
    IO_LiveState.keyboardKey = 0;
}

namespace {
// The view whose port holds the point, else view 0.
const CView* MouseView(int32_t wx, int32_t wy) {
    if (Run_Room == nullptr || Run_Room->viewsEnabled == 0) return nullptr;
    for (const CView* v : Run_Room->views)
        if (v != nullptr && v->visible && wx >= v->xport && wx < v->xport + v->wport && wy >= v->yport &&
            wy < v->yport + v->hport)
            return v;
    return Run_Room->views[0];
}
}  // namespace

double IO_GetMouseRoomX() {
    const int32_t wx = IO_FrameState.mouseWindowX, wy = IO_FrameState.mouseWindowY;
    const CView* v = MouseView(wx, wy);
    if (v == nullptr || v->wport == 0) return wx;
    return v->xview + static_cast<double>(wx - v->xport) * v->wview / v->wport;
}

double IO_GetMouseRoomY() {
    const int32_t wx = IO_FrameState.mouseWindowX, wy = IO_FrameState.mouseWindowY;
    const CView* v = MouseView(wx, wy);
    if (v == nullptr || v->hport == 0) return wy;
    return v->yview + static_cast<double>(wy - v->yport) * v->hview / v->hport;
}
