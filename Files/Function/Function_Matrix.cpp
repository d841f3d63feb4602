// The matrix built-ins: the back end's view, projection and world matrices, the usual builders,
// products and point transforms, a stack of combined matrices, and the two batch flushes.
#include "Files/Function/Function_Matrix.h"

#include <algorithm>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"

namespace {

// Matrices come in from game code as 16-element arrays, are checked, turned into Matrix44 by
// Matrix_FromArray, worked on, and go back as new arrays through Matrix_ToResult. A call that
// fails its checks reports and returns without setting a matrix or moving the stack. The stack
// built-ins share s_stack and s_top, and registration must run first because it puts the identity
// into entry 0, which the first push multiplies by. Setting the view or projection also refreshes
// the 2D view, so the two setters have to go through SetViewOrProjection.
constexpr int32_t kStackTop = 50;  // entries 0..50

// Each pushed entry holds the product of everything pushed below it; storage only, nothing here
// hands it to the GPU.
Matrix44 s_stack[kStackTop + 1];
// The index of the current top entry, not a count. It stays within 0..kStackTop between calls, and
// entry 0 is always there to be read.
int32_t s_top = 0;

#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

void SetReal(RValue& result, double value) { RValue_SetReal(&result, value); }

Matrix44 Identity() {
    Matrix44 m;
    Matrix_SetIdentity(m);
    return m;
}

// Argument i's array length; -1 when it is missing or no array.
int32_t ArgLength(int32_t n, const RValue* a, int32_t i) { return i < n ? RValue_ArrayLength(&a[i]) : -1; }

MB_BUILTIN(F_MatrixGet) {
    const int32_t type = Arg_GetInt32(n, a, 0);
    if (type < kMatrix_View || type > kMatrix_World) {
        ReportRuntimeError("Illegal matrix type");
        return;
    }
    Matrix44 m;
    GR_D3D_GetMatrix(type, m);
    Matrix_ToResult(result, m);
}

// The 2D view the back end culls with follows the view and projection game code sets. The camera
// code hands the GPU its projection mirrored in y, so a view set on its own is read through the
// same mirror.
void SetViewOrProjection(int32_t type, const Matrix44& m) {
    if (type == kMatrix_Projection) {
        Matrix44 view;
        // The view in force is read back because the 2D view needs both matrices, and only the
        // projection was passed in.
        GR_D3D_GetMatrix(kMatrix_View, view);
        GR_D3D_SetMatrix(kMatrix_Projection, m);
        Graphics_SetViewFromMatrices(view, m, nullptr, nullptr);
        return;
    }
    Matrix44 mirrored;
    GR_D3D_GetMatrix(kMatrix_Projection, mirrored);
    // Points are row vectors here, so column 1 of the four rows produces y, and negating it flips
    // y alone. Only this local copy changes; the projection on the device stays as it was.
    for (auto& row : mirrored.m) row[1] = -row[1];
    GR_D3D_SetMatrix(kMatrix_View, m);
    Graphics_SetViewFromMatrices(m, mirrored, nullptr, nullptr);
}

MB_BUILTIN(F_MatrixSet) {
    const int32_t type = Arg_GetInt32(n, a, 0);
    if (type < kMatrix_View || type > kMatrix_World) {
        ReportRuntimeError("Illegal matrix type");
        return;
    }
    const int32_t length = ArgLength(n, a, 1);
    if (length < 0) {
        ReportRuntimeError("Illegal argument type, expecting matrix");
        return;
    }
    if (length != 16) {
        ReportRuntimeError("Illegal matrix");
        return;
    }
    Matrix44 m;
    Matrix_FromArray(a[1], m);
    // The world matrix takes no part in the 2D view, so it goes straight to the back end and skips
    // the refresh.
    if (type == kMatrix_World) GR_D3D_SetMatrixAndMark(kMatrix_World, m);
    else SetViewOrProjection(type, m);
}

MB_BUILTIN(F_MatrixBuildIdentity) { Matrix_ToResult(result, Identity()); }

MB_BUILTIN(F_MatrixBuild) {
    if (n != 9) {
        ReportRuntimeError("Illegal argument count or type");
        return;
    }
    float v[9];
    // The arguments are converted from last to first, the reverse of F_MatrixBuildLookAt. The
    // order shows only where a conversion has an effect of its own, such as a report.
    for (int32_t i = 8; i >= 0; --i) v[i] = Arg_GetFloat(n, a, i);
    Matrix44 m;
    Matrix_BuildTransform(m, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    Matrix_ToResult(result, m);
}

MB_BUILTIN(F_MatrixBuildLookAt) {
    float v[9];
    for (int32_t i = 0; i < 9; ++i) v[i] = Arg_GetFloat(n, a, i);
    Matrix44 m;
    Matrix_BuildLookAt(m, Vec3{v[0], v[1], v[2]}, Vec3{v[3], v[4], v[5]}, Vec3{v[6], v[7], v[8]});
    Matrix_ToResult(result, m);
}

MB_BUILTIN(F_MatrixBuildOrtho) {
    Matrix44 m;
    Matrix_BuildOrtho(m, Arg_GetFloat(n, a, 0), Arg_GetFloat(n, a, 1), Arg_GetFloat(n, a, 2), Arg_GetFloat(n, a, 3));
    Matrix_ToResult(result, m);
}

MB_BUILTIN(F_MatrixBuildPerspective) {
    const float w = Arg_GetFloat(n, a, 0), h = Arg_GetFloat(n, a, 1);
    const float zNear = Arg_GetFloat(n, a, 2), zFar = Arg_GetFloat(n, a, 3);
    // A perspective projection divides by its width and height, so a zero would fill the matrix
    // with values that are not finite.
    if (w == 0.0f || h == 0.0f) {
        ReportRuntimeError("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    Matrix44 m;
    Matrix_BuildPerspective(m, w, h, zNear, zFar);
    Matrix_ToResult(result, m);
}

MB_BUILTIN(F_MatrixBuildPerspectiveFov) {
    const float fov = Arg_GetFloat(n, a, 0), aspect = Arg_GetFloat(n, a, 1);
    const float zNear = Arg_GetFloat(n, a, 2), zFar = Arg_GetFloat(n, a, 3);
    if (fov == 0.0f || aspect == 0.0f) {
        ReportRuntimeError("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    Matrix44 m;
    // Game code passes the angle in degrees and the builder gets radians: 60 becomes about 1.047.
    Matrix_BuildPerspectiveFOV(m, fov * kDegreesToRadians, aspect, zNear, zFar);
    Matrix_ToResult(result, m);
}

MB_BUILTIN(F_MatrixMultiply) {
    if (n != 2) {
        ReportRuntimeError("Illegal argument count expected 2 got %d", n);
        return;
    }
    const int32_t la = ArgLength(n, a, 0), lb = ArgLength(n, a, 1);
    if (la < 0 || lb < 0) {
        ReportRuntimeError("Illegal argument type expected array");
        return;
    }
    if (la != 16 || lb != 16) {
        ReportRuntimeError("Illegal matrix expected array with 16 elements");
        return;
    }
    Matrix44 ma, mb, out;
    Matrix_FromArray(a[0], ma);
    Matrix_FromArray(a[1], mb);
    Matrix_Multiply(out, ma, mb);
    Matrix_ToResult(result, out);
}

// A shorter array would be read past its end.
MB_BUILTIN(F_MatrixTransformVertex) {
    if (ArgLength(n, a, 0) < 16) {
        ReportRuntimeError("Illegal argument type");
        return;
    }
    Matrix44 m;
    Matrix_FromArray(a[0], m);
    const float x = Arg_GetFloat(n, a, 1), y = Arg_GetFloat(n, a, 2), z = Arg_GetFloat(n, a, 3);
    // With exactly four arguments the point has an implied w of 1 and the result has three
    // elements; a fifth argument supplies w and brings the fourth element back. With a last matrix
    // row of (10, 20, 0, 1) over an identity, the point (1, 2, 3) gives (11, 22, 3).
    const bool withW = n != 4;
    const float w = withW ? Arg_GetFloat(n, a, 4) : 1.0f;
    double out[4];
    for (int32_t c = 0; c < 4; ++c)
        out[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + w * m.m[3][c];
    Array_CreateReals(&result, withW ? 4 : 3, out);
}

MB_BUILTIN(F_MatrixStackPush) {
    // A push writes entry s_top + 1, so the last one allowed starts at 49 and fills entry 50, the
    // end of the array.
    if (s_top >= kStackTop) {
        ReportRuntimeError("matrix_stack_push() - stack is full");
        return;
    }
    if (n < 1) {
        // A push without a matrix repeats the top entry, so that later changes can be undone by
        // one pop.
        s_stack[s_top + 1] = s_stack[s_top];
        ++s_top;
        return;
    }
    const int32_t length = ArgLength(n, a, 0);
    if (length < 0) {
        ReportRuntimeError("matrix_stack_push() - argument must be matrix");
        return;
    }
    if (length != 16) {
        ReportRuntimeError("matrix_stack_push() - matrix not valid");
        return;
    }
    Matrix44 m;
    Matrix_FromArray(a[0], m);
    // The new matrix is the left operand and the old top the right one; products do not commute,
    // so swapping them changes the result. The index moves only after the entry is filled.
    Matrix_Multiply(s_stack[s_top + 1], m, s_stack[s_top]);
    ++s_top;
}

MB_BUILTIN(F_MatrixStackPop) {
    // Popping at the bottom is no error: the index goes to -1, is put back to 0, and entry 0
    // becomes the identity again, which also drops a matrix that matrix_stack_set had placed
    // there.
    if (--s_top >= 0) return;
    s_top = 0;
    s_stack[0] = Identity();
}

MB_BUILTIN(F_MatrixStackClear) {
    s_top = 0;
    s_stack[0] = Identity();
}

MB_BUILTIN(F_MatrixStackSet) {
    const int32_t length = n == 1 ? ArgLength(n, a, 0) : -1;
    if (length < 0) {
        ReportRuntimeError("matrix_stack_set() - expects matrix");
        return;
    }
    if (length != 16) {
        ReportRuntimeError("matrix_stack_set() - Illegal matrix");
        return;
    }
    // This replaces the top entry outright, without multiplying by the one below. Later pushes
    // build on the new value, and a pop returns to the untouched entry beneath.
    Matrix_FromArray(a[0], s_stack[s_top]);
}

MB_BUILTIN(F_MatrixStackTop) { Matrix_ToResult(result, s_stack[s_top]); }
// Empty means that no push is outstanding; entry 0 may still hold something other than the
// identity after matrix_stack_set.
MB_BUILTIN(F_MatrixStackIsEmpty) { SetReal(result, s_top == 0 ? 1 : 0); }

MB_BUILTIN(F_DrawFlush) {
    SetReal(result, 0);
    GR_Batch_Flush();
}

// Textures kept across a flush (the window-sized frame target) stay; every other texture loses
// its device objects, which are made again when it is next drawn.
MB_BUILTIN(F_DrawTextureFlush) {
    SetReal(result, 0);
    // Batched geometry is drawn first, while the textures it refers to still have their device
    // objects.
    GR_Batch_Flush();
    for (GRTexture* t = GR_Texture_ListHead(); t; t = t->next)
        if (!(t->flags & kTexFlag_Kept)) GR_Texture_Flush(t);
}

struct Registration {
    const char* name;
    BuiltinFn fn;
    int32_t args;
};

constexpr Registration kBuiltins[] = {
    {"matrix_get", F_MatrixGet, 1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_build_identity", F_MatrixBuildIdentity, 0},
    {"matrix_build", F_MatrixBuild, 9},
    {"matrix_build_lookat", F_MatrixBuildLookAt, 9},
    {"matrix_build_projection_ortho", F_MatrixBuildOrtho, 4},
    {"matrix_build_projection_perspective", F_MatrixBuildPerspective, 4},
    {"matrix_build_projection_perspective_fov", F_MatrixBuildPerspectiveFov, 4},
    {"matrix_multiply", F_MatrixMultiply, 2},
    {"matrix_transform_vertex", F_MatrixTransformVertex, 4},
    {"matrix_stack_push", F_MatrixStackPush, 0},
    {"matrix_stack_clear", F_MatrixStackClear, 0},
    {"matrix_stack_pop", F_MatrixStackPop, 0},
    {"matrix_stack_set", F_MatrixStackSet, 1},
    {"matrix_stack_top", F_MatrixStackTop, 0},
    {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0},
    {"draw_flush", F_DrawFlush, 0},
    {"draw_texture_flush", F_DrawTextureFlush, 0},
};

}  // namespace

// A value that is no array has length -1, which is raised to 0, so nothing is copied and its array
// pointer is never followed. A count of 16 on an array of 3 copies 3.
ArrayItemCopies::ArrayItemCopies(const RValue& array, int32_t count) {
    const int32_t length = std::max(RValue_ArrayLength(&array), 0);
    m_count = std::min({count, kMax, length});
    for (int32_t i = 0; i < m_count; ++i) RValue_Copy(&m_items[i], &array.arr->items[i]);
}

// Only the first m_count items were filled, so only those are released.
ArrayItemCopies::~ArrayItemCopies() {
    for (int32_t i = 0; i < m_count; ++i) RValue_Free(&m_items[i]);
}

// Elements past the end of a short array become 0, so an array of 3 gives three values and
// thirteen zeros. Callers that need a full matrix must check the length themselves. Plain reals
// skip the general conversion.
void Matrix_FromArray(const RValue& array, Matrix44& out) {
    ArrayItemCopies items(array, 16);
    float* e = &out.m[0][0];
    for (int32_t i = 0; i < 16; ++i) {
        const RValue* v = i < items.Count() ? &items.Items()[i] : nullptr;
        const bool real = v && (v->kind & RVALUE_KIND_MASK) == VALUE_REAL;
        e[i] = !v ? 0.0f : static_cast<float>(real ? v->val : RValue_ToReal(v));
    }
}

void Matrix_ToResult(RValue& result, const Matrix44& m) {
    double v[16];
    const float* e = &m.m[0][0];
    // Script numbers are doubles, so the floats are widened one by one, in the row order that
    // Matrix_FromArray reads back.
    for (int32_t i = 0; i < 16; ++i) v[i] = e[i];
    RValue_Free(&result);
    Array_CreateReals(&result, 16, v);
}

void Function_Matrix_Register() {
    s_stack[0] = Identity();
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
