// The transform matrices of all drawing, the 2D view over a rectangle, and the culling rectangle
// and frustum that drawers test against.
#include <cmath>
#include <cstring>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics/Graphics_Camera.h"

namespace {

// Starts raised so that the first Graphics_GetCullRect computes s_cull.
bool s_cullStale = true;
GRView2D s_view2D{0, 0, 1, 1, 0};
// Left, top, right and bottom of the view before the world matrix is considered; s_cull is the
// same area seen through the inverse world.
float s_cullView[4] = {0, 0, 0, 0};
float s_cull[4] = {0, 0, 0, 0};
// Kept between calls and refilled by Graphics_GetFrustumPlanes when the view has changed.
float s_frustum[6][4] = {};

}  // namespace

void Matrix_SetIdentity(Matrix44& m) {
    std::memset(&m, 0, sizeof m);
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
}

// Replaces the top byte: 0xFF112233 with alpha 0x80 becomes 0x80112233.
uint32_t Colour_WithAlpha(uint32_t colour, uint8_t alpha) {
    return static_cast<uint32_t>(alpha) << 24 | (colour & 0xFFFFFFu);
}

// Divides the matrix of cofactors by the determinant. The cofactors go to a separate array because
// each one reads the original elements. A zero determinant returns false and leaves the matrix
// untouched.
bool Matrix_Invert(Matrix44& matrix) {
    const float* m = &matrix.m[0][0];
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // The first row times the first column of the cofactor result gives the determinant without
    // further products.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f) return false;
    const float r = 1.0f / det;
    float* out = &matrix.m[0][0];
    for (int i = 0; i < 16; ++i) out[i] = inv[i] * r;
    return true;
}

// Marks the culling rectangle stale for any index, although only the world matrix feeds into it.
void GR_D3D_SetMatrixAndMark(int32_t index, const Matrix44& m) {
    GR_D3D_SetMatrix(index, m);
    s_cullStale = true;
}

uint32_t Graphics_MatrixGeneration() { return GR_D3D_MatrixGeneration(); }

// An unrotated view is padded by just under a pixel, so that truncation in Graphics_UpdateCullRect
// still covers partly visible pixels. A rotated view gets the upright box around it with the same
// centre: 640 by 480 at the origin, turned by 90, spans 80 to 560 across and -80 to 560 down.
void Graphics_SetCullViewRect(float x, float y, float w, float h, float angle) {
    if (std::fabs(angle) < 0.001f) {
        s_cullView[0] = x - 0.999f;
        s_cullView[1] = y - 0.999f;
        s_cullView[2] = x + w + 0.999f;
        s_cullView[3] = y + h + 0.999f;
    } else {
        const float s = std::fabs(std::sin(angle * kDegreesToRadians));
        const float c = std::fabs(std::cos(angle * kDegreesToRadians));
        const float W = c * w + s * h, H = s * w + c * h;
        s_cullView[0] = x + (w - W) / 2.0f;
        s_cullView[2] = x + (w + W) / 2.0f;
        s_cullView[1] = y + (h - H) / 2.0f;
        s_cullView[3] = y + (h + H) / 2.0f;
    }
    s_cullStale = true;
}

void Graphics_GetCullViewRect(float out[4]) { std::memcpy(out, s_cullView, sizeof s_cullView); }

void Graphics_SetView2D(float x, float y, float w, float h, float angle) {
    s_view2D = GRView2D{x, y, w, h, angle};
    Graphics_SetCullViewRect(x, y, w, h, angle);
    const float a = -angle * kDegreesToRadians;
    Matrix44 view, projection;
    // With the eye at z -16000 and planes at 1 and 32000, depths from -15999 to 16000 are visible.
    Matrix_BuildLookAt(view, Vec3{x + w / 2.0f, y + h / 2.0f, -16000.0f}, Vec3{x + w / 2.0f, y + h / 2.0f, 0.0f},
                       Vec3{std::sin(a), std::cos(a), 0.0f});
    Matrix_BuildOrtho(projection, w, -h, 1.0f, 32000.0f);
    GR_D3D_SetMatrices(nullptr, &view, &projection);
}

GRView2D Graphics_GetView2D() { return s_view2D; }

// Recovers the rectangle from matrices that were set directly, so that culling and
// Graphics_GetView2D can follow them. Callers that already have the inverses can pass them to save
// the work.
void Graphics_SetViewFromMatrices(const Matrix44& V, const Matrix44& P, const Matrix44* viewInverse,
                                  const Matrix44* viewProjectionInverse) {
    // A nonzero element here makes w depend on depth, as in a perspective projection. No single
    // rectangle fits that, so the whole room is used, or 1 by 1 without a room.
    if (P.m[2][3] != 0.0f) {
        int32_t roomWidth = 0, roomHeight = 0;
        const bool room = Graphics_World().RoomSize(&roomWidth, &roomHeight);
        const float w = room ? static_cast<float>(roomWidth) : 1.0f;
        const float h = room ? static_cast<float>(roomHeight) : 1.0f;
        s_view2D = GRView2D{0, 0, w, h, 0};
        Graphics_SetCullViewRect(0, 0, w, h, 0);
        return;
    }
    Matrix44 vinv = viewInverse ? *viewInverse : V;
    if (!viewInverse) Matrix_Invert(vinv);
    Matrix44 vpinv;
    if (viewProjectionInverse) {
        vpinv = *viewProjectionInverse;
    } else {
        Matrix_Multiply(vpinv, V, P);
        Matrix_Invert(vpinv);
    }
    const float* r0 = vpinv.m[0];
    const float* r1 = vpinv.m[1];
    // Clip space runs from -1 to 1, so the first row of the inverse spans half the width: a length
    // of 320 means 640. The second row gives the height in the same way.
    const float width = 2.0f * std::sqrt(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]);
    const float height = 2.0f * std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
    // The last row of the inverse view is the eye's position, which is the centre of the
    // rectangle.
    const float x = vinv.m[3][0] - width / 2.0f, y = vinv.m[3][1] - height / 2.0f;
    float c = height != 0.0f ? r1[1] / (height / 2.0f) : 1.0f;
    // Rounding can push the ratio slightly past 1, and acos would then return NaN.
    c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
    float angle = std::acos(c);
    // acos covers only half a turn, so the sign of the row's x picks the other half: 90 degrees
    // becomes 270.
    if (r1[0] < 0.0f) angle = 2.0f * 3.14159265f - angle;
    angle = angle * 360.0f / (2.0f * 3.14159265f);
    s_view2D = GRView2D{x, y, width, height, angle};
    Graphics_SetCullViewRect(x, y, width, height, angle);
}

// Needed after a world change that did not go through GR_D3D_SetMatrixAndMark.
void Graphics_MarkCullRectStale() { s_cullStale = true; }

// Takes the four corners of the view through the inverse world and keeps their bounds, so drawers
// can test untransformed coordinates. All four are needed because the world may rotate. A world
// that doubles sizes halves the rectangle.
void Graphics_UpdateCullRect() {
    if (!s_cullStale) return;
    Matrix44 inv;
    GR_D3D_GetMatrix(kMatrix_World, inv);
    Matrix_Invert(inv);  // a singular world leaves the copy as it was
    const float xs[4] = {s_cullView[0], s_cullView[2], s_cullView[2], s_cullView[0]};
    const float ys[4] = {s_cullView[1], s_cullView[1], s_cullView[3], s_cullView[3]};
    for (int i = 0; i < 4; ++i) {
        // With an identity world, a view from 10.5 to 650.5 is padded to 9.501 and 651.499 and
        // becomes 9 to 651.
        const float x = static_cast<float>(Double_TruncToInt32(xs[i] * inv.m[0][0] + ys[i] * inv.m[1][0] + inv.m[3][0]));
        const float y = static_cast<float>(Double_TruncToInt32(xs[i] * inv.m[0][1] + ys[i] * inv.m[1][1] + inv.m[3][1]));
        if (i == 0 || x < s_cull[0]) s_cull[0] = x;
        if (i == 0 || y < s_cull[1]) s_cull[1] = y;
        if (i == 0 || x > s_cull[2]) s_cull[2] = x;
        if (i == 0 || y > s_cull[3]) s_cull[3] = y;
    }
    s_cullStale = false;
}

void Graphics_GetCullRect(float out[4]) {
    Graphics_UpdateCullRect();
    std::memcpy(out, s_cull, sizeof s_cull);
}

// Points are row vectors, so each clip coordinate is a dot product with a column, and inside means
// -w <= x <= w, the same for y, and 0 <= z <= w. The planes come out as left, right, top, bottom,
// near, far, positive on the inside.
void Graphics_ExtractFrustumPlanes(const Matrix44& m, float planes[6][4]) {
    auto column = [&](int c, float out[4]) {
        for (int r = 0; r < 4; ++r) out[r] = m.m[r][c];
    };
    float c0[4], c1[4], c2[4], c3[4];
    column(0, c0);
    column(1, c1);
    column(2, c2);
    column(3, c3);
    for (int k = 0; k < 4; ++k) {
        planes[0][k] = c3[k] + c0[k];
        planes[1][k] = c3[k] - c0[k];
        planes[2][k] = c3[k] - c1[k];
        planes[3][k] = c3[k] + c1[k];
        // Depth starts at 0 rather than -w, so the near plane is the z column alone.
        planes[4][k] = c2[k];
        planes[5][k] = c3[k] - c2[k];
    }
    for (int p = 0; p < 6; ++p) {
        const float len = std::sqrt(planes[p][0] * planes[p][0] + planes[p][1] * planes[p][1] + planes[p][2] * planes[p][2]);
        // Unit normals make a plane's value at a point a true distance. A zero normal is left
        // alone to avoid dividing by zero.
        if (len > 0.0f)
            for (int k = 0; k < 4; ++k) planes[p][k] /= len;
    }
}

// Hands out the planes of the last computation unless a view change is reported; before the first
// one they are all zero.
void Graphics_GetFrustumPlanes(float planes[6][4]) {
    if (GR_D3D_TakeViewChange()) {
        const Matrix44* m = GR_D3D_Matrices();
        Matrix44 vp;
        Matrix_Multiply(vp, m[kMatrix_View], m[kMatrix_Projection]);
        Graphics_ExtractFrustumPlanes(vp, s_frustum);
    }
    std::memcpy(planes, s_frustum, sizeof s_frustum);
}
