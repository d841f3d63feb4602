// The view ports of the last drawn frame and the arithmetic between window pixels, port space and
// room coordinates.
#include <cmath>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Camera.h"

namespace {

// Window and room arithmetic on values the game chose: out-of-range results have a fixed value.
int32_t Trunc(double v) { return Double_TruncToInt32(v); }

// Window points to GUI points: rows first, translation in the last row.
Matrix44 s_windowToGui = [] {
    // Identity lets points pass unchanged until a caller writes another matrix through
    // GR_Window_WindowToGuiMatrix.
    Matrix44 m;
    Matrix_SetIdentity(m);
    return m;
}();

GRPort s_ports[kPortCount];
// Divisors in ToPortSpace; GR_Window_SetPortScale keeps them above zero.
float s_scaleX = 1.0f, s_scaleY = 1.0f;

// The application surface's size; the render size stands for it while the room is drawn
// straight into the window.
void SurfaceSize(float* w, float* h) {
    // Both results are at least 1, so callers can divide by either one and form the aspect ratio
    // without a check.
    int32_t rw = 0, rh = 0;
    Graphics_GetRenderSize(&rw, &rh);
    if (AppSurface_Settings().inUse && AppSurface_Size().width > 0 && AppSurface_Size().height > 0)
        rw = AppSurface_Size().width, rh = AppSurface_Size().height;
    *w = static_cast<float>(rw > 0 ? rw : 1);
    *h = static_cast<float>(rh > 0 ? rh : 1);
}

// At most one of the two offsets is nonzero, and both stay 0 unless the display keeps its aspect.
void LetterboxOffsets(float* left, float* top) {
    *left = *top = 0.0f;
    if (!(GR_D3D_GetDisplayFlags() & kDisplay_KeepAspect)) return;
    float W, H;
    SurfaceSize(&W, &H);
    int32_t bw = 0, bh = 0;
    GR_D3D_GetDisplaySize(&bw, &bh);
    const float a = W / H, BW = static_cast<float>(bw), BH = static_cast<float>(bh);
    // A 1600 x 900 surface on a 1600 x 1200 display: 1200 exceeds 1600 / a = 900, so the bars lie
    // above and below and top is (1200 - 900) / 2 = 150.
    if (BH > BW / a) *top = static_cast<float>(Trunc((BH - BW * H / W) * 0.5f));
    else *left = static_cast<float>(Trunc((BW - a * BH) * 0.5f));
}

// Takes the bar off the window pixel, then scales what is left by surface size over visible window
// size and divides by the port scale. With a 640-wide surface in a 1280-wide window, no bars and
// scale 1, x = 300 becomes 150.
void ToPortSpace(int32_t x, int32_t y, float* px, float* py) {
    float W, H, left, top;
    SurfaceSize(&W, &H);
    LetterboxOffsets(&left, &top);
    const float CW = static_cast<float>(GR_Window_State().width), CH = static_cast<float>(GR_Window_State().height);
    // A window that has no size yet maps one to one.
    const float spanW = CW - 2.0f * left, spanH = CH - 2.0f * top;
    const float fx = spanW > 0.0f ? W / spanW / s_scaleX : 1.0f, fy = spanH > 0.0f ? H / spanH / s_scaleY : 1.0f;
    *px = static_cast<float>(Trunc(fx * (static_cast<float>(x) - left)));
    *py = static_cast<float>(Trunc(fy * (static_cast<float>(y) - top)));
}

// A port of zero width or height is refused because GR_Window_ViewMouseToRoom divides by both.
bool PortValid(int32_t view) {
    return view >= 0 && view < kPortCount && s_ports[view].enabled && s_ports[view].portW != 0.0f &&
           s_ports[view].portH != 0.0f;
}

// The view-projection of a port's view: the same 2D view the room is drawn with.
Matrix44 ViewProjection(const GRPort& p) {
    // The angle is turned into the camera's up vector below: 0 degrees gives (0, 1, 0), 90 degrees
    // gives (-1, 0, 0).
    const float a = -p.angle * kDegreesToRadians;
    Matrix44 view, projection, vp;
    // The camera looks at the centre of the view from z = -16000, which puts the room plane at z =
    // 0 well inside the depth range of 1 to 32000.
    Matrix_BuildLookAt(view, Vec3{p.viewX + p.viewW / 2.0f, p.viewY + p.viewH / 2.0f, -16000.0f},
                       Vec3{p.viewX + p.viewW / 2.0f, p.viewY + p.viewH / 2.0f, 0.0f},
                       Vec3{std::sin(a), std::cos(a), 0.0f});
    // The negative height turns the y axis over. Both conversions between port and room negate y
    // to match, so the sign cannot change here alone.
    Matrix_BuildOrtho(projection, p.viewW, -p.viewH, 1.0f, 32000.0f);
    Matrix_Multiply(vp, view, projection);
    return vp;
}

// Decides which ports count for the mouse: the port must be enabled, its room view visible and its
// surfaceId -1.
bool Qualifies(int32_t n) {
    if (n < 0 || n >= ROOM_VIEW_COUNT) return false;
    CView* const* views = Graphics_World().RoomViews();
    return views && s_ports[n].enabled && views[n] && views[n]->visible && s_ports[n].surfaceId == -1;
}

bool Contains(const GRPort& p, float px, float py) {
    // Right and bottom edges are excluded, so of two ports meeting at x = 320 only the one that
    // starts there contains that column.
    return p.portX <= px && px < p.portX + p.portW && p.portY <= py && py < p.portY + p.portH;
}

}  // namespace

void GR_Window_SetPort(int32_t index, float px, float py, float pw, float ph, float vx, float vy, float vw, float vh,
                       float angle, int32_t surfaceId, int32_t cameraId) {
    if (index < 0 || index >= kPortCount) return;
    // The record takes the view rectangle before the port rectangle, the reverse of the parameter
    // order.
    s_ports[index] = GRPort{true, vx, vy, vw, vh, px, py, pw, ph, angle, surfaceId, cameraId};
}

void GR_Window_DisablePort(int32_t index) {
    // Only the flag is cleared; the rectangles stay readable through GR_Window_GetPort.
    if (index >= 0 && index < kPortCount) s_ports[index].enabled = false;
}

void GR_Window_DisableAllPorts() {
    for (GRPort& p : s_ports) p.enabled = false;
}

void GR_Window_ResetPorts() { GR_Window_DisableAllPorts(); }

// An index out of range yields port 0, so the reference is valid but the caller cannot tell the
// two cases apart.
const GRPort& GR_Window_GetPort(int32_t index) { return s_ports[index >= 0 && index < kPortCount ? index : 0]; }

void GR_Window_SetPortScale(float sx, float sy) {
    // Zero, negative and NaN scales all fail the comparison and become 1.
    s_scaleX = sx > 0.0f ? sx : 1.0f;
    s_scaleY = sy > 0.0f ? sy : 1.0f;
}

// Gives edges, not sizes: the 1600 x 900 surface on a 1600 x 1200 display yields top 150 and
// bottom 1050, with left 0 and right 1600.
void GR_Window_GetLetterboxRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    int32_t bw = 0, bh = 0;
    GR_D3D_GetDisplaySize(&bw, &bh);
    *left = *top = 0;
    *right = bw;
    *bottom = bh;
    if (!(GR_D3D_GetDisplayFlags() & kDisplay_KeepAspect)) return;
    float W, H, l, t;
    SurfaceSize(&W, &H);
    LetterboxOffsets(&l, &t);
    const float a = W / H;
    // The same comparison as in LetterboxOffsets, so the rectangle and the offsets agree on which
    // sides have bars.
    if (static_cast<float>(bh) > static_cast<float>(bw) / a) {
        *top = Trunc(t);
        *bottom = Trunc(static_cast<float>(bw) * H / W + t);
    } else {
        *left = Trunc(l);
        *right = Trunc(a * static_cast<float>(bh) + l);
    }
}

void GR_Window_ViewMouseToRoom(int32_t view, int32_t x, int32_t y, int32_t* roomX, int32_t* roomY) {
    // The outputs are left untouched here, so callers have to give them a value beforehand.
    if (!PortValid(view)) return;
    const GRPort& p = s_ports[view];
    float px, py;
    ToPortSpace(x, y, &px, &py);
    px -= static_cast<float>(Trunc(p.portX));
    py -= static_cast<float>(Trunc(p.portY));
    // Port pixels become -1 to 1 across the port: px = 80 in a port 320 wide gives nx = -0.5. With
    // an unrotated view at x = 100, 640 wide, that ends as room x 260.
    const float nx = px / p.portW * 2.0f - 1.0f, ny = py / p.portH * 2.0f - 1.0f;
    Matrix44 inv = ViewProjection(p);
    // Matrix_Invert works in place. A view that cannot be inverted or has no area falls back to
    // the pixel position within the port.
    if (!Matrix_Invert(inv) || p.viewW == 0.0f || p.viewH == 0.0f) {
        *roomX = Trunc(px);
        *roomY = Trunc(py);
        return;
    }
    // Port rows run downwards while clip space runs upwards: the y of the port is turned over.
    const float cy = -ny;
    *roomX = Trunc(inv.m[0][0] * nx + inv.m[1][0] * cy + inv.m[3][0] + 0.5f);
    *roomY = Trunc(inv.m[0][1] * nx + inv.m[1][1] * cy + inv.m[3][1] + 0.5f);
}

void GR_Window_MouseToRoom(int32_t x, int32_t y, int32_t* roomX, int32_t* roomY) {
    int32_t roomWidth = 0, roomHeight = 0;
    const bool room = Graphics_World().RoomSize(&roomWidth, &roomHeight);
    int32_t last = -1;
    if (room) {
        float px, py;
        ToPortSpace(x, y, &px, &py);
        // Where ports overlap, the highest number wins. The loop runs downwards, so last ends up
        // as the lowest qualifying view.
        for (int32_t n = kPortCount - 1; n >= 0; --n) {
            if (!Qualifies(n)) continue;
            last = n;
            if (Contains(s_ports[n], px, py)) {
                GR_Window_ViewMouseToRoom(n, x, y, roomX, roomY);
                return;
            }
        }
    }
    // The point lies outside every qualifying port: the lowest one is extended past its edges, so
    // the room position keeps following the mouse.
    if (last >= 0) {
        GR_Window_ViewMouseToRoom(last, x, y, roomX, roomY);
        return;
    }
    // No view qualifies: the whole room is taken as stretched over the window between the bars.
    // Without a room only the bar offset is removed.
    float left, top;
    LetterboxOffsets(&left, &top);
    const float rw = room ? static_cast<float>(roomWidth) : 1.0f;
    const float rh = room ? static_cast<float>(roomHeight) : 1.0f;
    const float CW = static_cast<float>(GR_Window_State().width), CH = static_cast<float>(GR_Window_State().height);
    // A window that has no size yet (or is all letterbox) maps one to one.
    const float spanW = CW - 2.0f * left, spanH = CH - 2.0f * top;
    *roomX = Trunc((static_cast<float>(x) - left) * (room && spanW > 0.0f ? rw / spanW : 1.0f));
    *roomY = Trunc((static_cast<float>(y) - top) * (room && spanH > 0.0f ? rh / spanH : 1.0f));
}

int32_t GR_Window_ViewUnderPoint(int32_t x, int32_t y) {
    if (!Graphics_World().RoomViews()) return -1;
    float px, py;
    ToPortSpace(x, y, &px, &py);
    // Same order and tests as GR_Window_MouseToRoom, so both pick the same view in an overlap;
    // here a point outside every port gives -1 instead of a fallback.
    for (int32_t n = kPortCount - 1; n >= 0; --n)
        if (Qualifies(n) && Contains(s_ports[n], px, py)) return n;
    return -1;
}

void GR_Window_RoomToPort(int32_t view, float roomX, float roomY, int32_t* x, int32_t* y) {
    *x = Trunc(std::lround(roomX));
    *y = Trunc(std::lround(roomY));
    // The rounded room position stored above is the answer when the port is unusable; viewW and
    // viewH must not be zero for the projection.
    if (view < 0 || view >= kPortCount || !s_ports[view].enabled || s_ports[view].viewW == 0.0f ||
        s_ports[view].viewH == 0.0f)
        return;
    const GRPort& p = s_ports[view];
    const Matrix44 vp = ViewProjection(p);
    // The point lies at z = 0, so the third matrix row adds nothing and is left out.
    const float cx = roomX * vp.m[0][0] + roomY * vp.m[1][0] + vp.m[3][0];
    const float cy = roomX * vp.m[0][1] + roomY * vp.m[1][1] + vp.m[3][1];
    const float cw = roomX * vp.m[0][3] + roomY * vp.m[1][3] + vp.m[3][3];
    const float nx = cx / cw, ny = -cy / cw;
    *x = Trunc((nx * 0.5f + 0.5f) * p.portW + p.portX);
    *y = Trunc((ny * 0.5f + 0.5f) * p.portH + p.portY);
}

void GR_Window_ViewMouseSet(int32_t view, float roomX, float roomY) {
    // Checked before the conversion, because GR_Window_RoomToPort would otherwise return its
    // unconverted fallback and the mouse would be moved there.
    if (!PortValid(view) || s_ports[view].viewW == 0.0f || s_ports[view].viewH == 0.0f) return;
    int32_t x, y;
    GR_Window_RoomToPort(view, roomX, roomY, &x, &y);
    GR_Window_MouseSet(x, y);
}

void GR_Window_ViewsMouseSet(float roomX, float roomY) {
    for (int32_t n = 0; n < kPortCount; ++n) {
        // Only the first enabled port is tried: if its size is zero the mouse stays put, even when
        // a later port could be used.
        if (!s_ports[n].enabled) continue;
        GR_Window_ViewMouseSet(n, roomX, roomY);
        return;
    }
}

// Maps to the game size held in the window state, not to the surface: with gameWidth 640, a window
// 1280 wide and no bars, x = 300 gives 150.
void GR_Window_ToWindowSize(int32_t x, int32_t y, int32_t* outX, int32_t* outY) {
    GRWindowState& state = GR_Window_State();
    float left, top;
    LetterboxOffsets(&left, &top);
    const float CW = static_cast<float>(state.width), CH = static_cast<float>(state.height);
    *outX = Trunc(static_cast<float>(state.gameWidth) / (CW - 2.0f * left) * (static_cast<float>(x) - left));
    *outY = Trunc(static_cast<float>(state.gameHeight) / (CH - 2.0f * top) * (static_cast<float>(y) - top));
}

// Hands out the matrix itself, so a write through the reference takes effect at the next
// Run_WindowToGui.
Matrix44& GR_Window_WindowToGuiMatrix() { return s_windowToGui; }

void Run_WindowToGui(float x, float y, double* guiX, double* guiY) {
    // The point is a row vector, so row 3 adds the translation. The results are not truncated,
    // which keeps fractions of a GUI unit.
    const Matrix44& m = s_windowToGui;
    *guiX = x * m.m[0][0] + y * m.m[1][0] + m.m[3][0];
    *guiY = x * m.m[0][1] + y * m.m[1][1] + m.m[3][1];
}
