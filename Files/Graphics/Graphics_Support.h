// The graphics layer over the device: its start, frames and sizes, the render-state manager, the
// culling rectangle over the device's transform matrices, and the draw state with its shape
// drawers: what every drawer of the runner reads and writes around the vertex batch.
#pragma once

#include <cstdint>

#include "Files/Base/Maths.h"
#include "Files/Graphics_API/StateManagerM.h"

struct GRTexture;
class IBuffer;

// ---- The graphics layer's start, frames and sizes -----------------------------------------------

// The whole start-up of the graphics layer on the main window: the device, the texture table, the
// render states, the viewport and the 2D view; true also without a device.
bool GR_D3D_Init(uint32_t displayFlags);
void Graphics_Shutdown();
bool Graphics_StartFrame();
bool Graphics_EndFrame(bool present);
void Graphics_PresentFrame();
// Texture-table id of the 1 x 1 white texture that untextured shapes draw with (-1 before start-up).
int32_t GR_D3D_WhitePixelTexture();
// The remembered viewport.
void Graphics_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
void Graphics_GetViewport(int32_t out[4]);
// The display reset that follows a change of window size or mode, and the render size.
void Graphics_ApplyWindowSize();
bool Graphics_ResetDisplayBuffers();
void GR_D3D_ResizeDisplay();
void Graphics_SetRenderSize(int32_t w, int32_t h);
void Graphics_GetRenderSize(int32_t* w, int32_t* h);

// ---- Render-state manager --------------------------------------------------------------------

constexpr int32_t kRenderStateCount = 38;
constexpr int32_t kSamplerStateCount = 10;
constexpr int32_t kTextureStages = 8;
constexpr int32_t kGPUStateStackSize = 31;

// Render state indices (with the name the gpu state built-ins use where they have one).
enum : int32_t {
    kRS_ZTestEnable = 1, kRS_FillMode = 2, kRS_Shading = 3, kRS_ZWriteEnable = 4, kRS_AlphaTestEnable = 5,
    kRS_SrcBlend = 6, kRS_DestBlend = 7, kRS_CullMode = 8, kRS_ZFunc = 9, kRS_AlphaTestRef = 10,
    kRS_AlphaTestFunc = 11, kRS_BlendEnable = 12, kRS_FogEnable = 13, kRS_FogColour = 15, kRS_FogStart = 17,
    kRS_FogEnd = 18, kRS_Lighting = 21, kRS_ColourWriteEnable = 24, kRS_StencilEnable = 25, kRS_StencilFail = 26,
    kRS_StencilZFail = 27, kRS_StencilPass = 28, kRS_StencilFunc = 29, kRS_StencilRef = 30,
    kRS_StencilReadMask = 31, kRS_StencilWriteMask = 32, kRS_SepAlphaEnable = 33, kRS_SrcBlendAlpha = 34,
    kRS_DestBlendAlpha = 35, kRS_BlendOp = 36, kRS_BlendOpAlpha = 37,
};
// Sampler state indices per stage.
enum : int32_t {
    kSS_MagFilter = 0, kSS_MinFilter = 1, kSS_AddressU = 2, kSS_AddressV = 3, kSS_MipFilter = 4, kSS_MinMip = 5,
    kSS_MaxMip = 6, kSS_MipBias = 7, kSS_MaxAniso = 8, kSS_MipEnable = 9,
};

namespace RenderStateManager {
void Init();
void Reset();
void SetRenderState(int32_t index, int32_t value);
void SetRenderStateFloat(int32_t index, float value);
void SetSamplerState(int32_t stage, int32_t state, int32_t value);
int32_t GetRenderState(int32_t index);
int32_t GetSamplerState(int32_t stage, int32_t state);
int32_t GetMipEnable(int32_t stage);
void SetStageTexture(int32_t stage, GRTexture* texture);
GRTexture* GetStageTexture(int32_t stage);
void ForgetTexture(GRTexture* texture);
void PushStates();
void PopStates(bool restoreTextures);
int32_t PeekPrevState(int32_t index);
int32_t PeekPrevSamplerState(int32_t stage, int32_t state);
void CommitStates();
void ForceCommitAll();
int32_t WriteRenderStates(IBuffer* buffer);
void ResetToDefaults(bool interpolate);

void SetBlendFactors(int32_t src, int32_t dst);
void SetBlendAdditive();
void SetCulling(bool on);
void SetLighting(bool on);
void SetShading(bool smooth);
void DisableFog();
bool GetAlphaTestEnable();
void SetAlphaTestRef(int32_t v);
int32_t GetAlphaTestRef();
void SetAlphaTestFunc(int32_t v);
int32_t GetAlphaTestFunc();
void SetAllTexFilters(bool linear);
void SetTexFilter(int32_t stage, bool linear);
void SetAllTexRepeat(bool repeat);
void SetTexRepeat(int32_t stage, bool repeat);
bool GetTexRepeat();
bool GetTexRepeatStage(int32_t stage);
bool GetTexFilter();

// The any-pending flag the batch reads; the dirty masks for tests.
uint64_t AnyPending();
uint64_t RenderDirtyMask();
uint64_t SamplerDirtyWord(int32_t word);
int32_t StackDepth();
}  // namespace RenderStateManager

// ---- Transform matrices ----------------------------------------------------------------------

// The matrix set itself is the device's (StateManagerM); setting one here also marks the culling
// rectangle stale.
void GR_D3D_SetMatrixAndMark(int32_t index, const Matrix44& m);

struct GRView2D {
    float x, y, width, height, angle;
};
void Graphics_SetView2D(float x, float y, float w, float h, float angle);
GRView2D Graphics_GetView2D();
void Graphics_SetViewFromMatrices(const Matrix44& view, const Matrix44& projection, const Matrix44* viewInverse,
                                  const Matrix44* viewProjectionInverse);
void Graphics_SetCullViewRect(float x, float y, float w, float h, float angle);
// left, top, right, bottom
void Graphics_GetCullViewRect(float out[4]);
void Graphics_UpdateCullRect();
// The culling rectangle is recomputed before its next use (a change of target or camera).
void Graphics_MarkCullRectStale();
void Graphics_GetCullRect(float out[4]);
void Graphics_GetFrustumPlanes(float planes[6][4]);
// Changes whenever the world, view or projection matrix is set: lets drawers keep what they
// derive from the matrices between sets.
uint32_t Graphics_MatrixGeneration();
void Graphics_ExtractFrustumPlanes(const Matrix44& m, float planes[6][4]);
bool Matrix_Invert(Matrix44& m);
void Matrix_SetIdentity(Matrix44& m);
uint32_t Colour_WithAlpha(uint32_t colour, uint8_t alpha);

// ---- Draw state and shapes -------------------------------------------------------------------

uint32_t Graphics_MakeColour(int32_t red, int32_t green, int32_t blue);
void Graphics_SetColour(uint32_t colour);
void Graphics_SetAlpha(double alpha);
void Graphics_SetColourRGB(int32_t a, int32_t b, int32_t c);
void Graphics_SetColourRGBAlpha(int32_t a, int32_t b, int32_t c, double alpha);
uint32_t Graphics_GetColour();
int32_t Graphics_GetColourRed();
int32_t Graphics_GetColourGreen();
int32_t Graphics_GetColourBlue();
double Graphics_GetAlpha();
void Graphics_SetDepth(float depth);
void Graphics_SetDepthUnclamped(float depth);
float Graphics_GetDepth();
float Graphics_ClampDepth(float depth);
void Graphics_SetCirclePrecision(int32_t n);
int32_t Graphics_GetCirclePrecision();
void Graphics_ResetCirclePrecision();
const uint32_t* Graphics_GetCornerColours(uint32_t colour, double alpha);
void Graphics_SetCornerIdMode(bool on);
bool Graphics_GetCornerIdMode();
// While set, sprite drawing does not cull against the view: the drawers of what must never be
// culled set it around their drawing, and the surface stack keeps it per target.
bool Graphics_GetSkipCulling();
void Graphics_SetSkipCulling(bool on);
void Graphics_Clear(uint32_t colourWord);
void Graphics_ClearAlpha(uint32_t colour, double alpha);
// Back to the start values (a new game in the same process).
void Graphics_ResetDrawState();

void Graphics_DrawPoint(float x, float y);
void Graphics_DrawPointColour(float x, float y, uint32_t colour);
void Graphics_DrawLine(float x1, float y1, float x2, float y2);
void Graphics_DrawLineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
void Graphics_DrawLineWidth(float x1, float y1, float x2, float y2, float width);
void Graphics_DrawLineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2);
void Graphics_DrawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void Graphics_DrawTriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1,
                                 uint32_t c2, uint32_t c3, bool outline);
void Graphics_DrawRectangle(float x1, float y1, float x2, float y2, bool outline);
void Graphics_DrawRectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                                  uint32_t c4, bool outline);
void Graphics_DrawEllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
void Graphics_DrawEllipse(float x1, float y1, float x2, float y2, bool outline);
void Graphics_DrawEllipseColourAlpha(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline);
void Graphics_DrawCircle(float x, float y, float r, bool outline);
void Graphics_DrawCircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline);
void Graphics_DrawRoundRect(float x1, float y1, float x2, float y2, float cw, float ch, bool outline);
void Graphics_DrawRoundRectColour(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t centre,
                                  uint32_t edge, bool outline);
void Graphics_DrawArrow(float x1, float y1, float x2, float y2, float size);
void Graphics_DrawButton(float x1, float y1, float x2, float y2, bool up);
void Graphics_DrawHealthBar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                            uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack,
                            bool showBorder);

// The game-built primitive. BeginTexture takes a texture id, -1, or a texture-page entry handle;
// false (with the game's error raised) for a value that names none of these.
void Graphics_PrimitiveBegin(int32_t type);
bool Graphics_PrimitiveBeginTexture(int32_t type, int64_t texture);
void Graphics_PrimitiveVertex(float x, float y);
void Graphics_PrimitiveVertexColour(float x, float y, uint32_t colour, double alpha);
void Graphics_PrimitiveVertexTexture(float x, float y, float u, float v);
void Graphics_PrimitiveVertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha);
void Graphics_PrimitiveEnd();
int32_t Graphics_PrimitiveVertexCount();
