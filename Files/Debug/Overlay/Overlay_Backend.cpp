/*
 * Connects Dear ImGui to the runner: input state is copied into ImGui's IO before a frame, and the
 * draw lists ImGui produces afterwards become triangles in the runner's vertex batch.
 * DebugOverlay_InitImGui must run first, since the frame, font and draw calls use the context it
 * creates. Sizes and mouse positions are divided by the overlay scale on the way in, and the
 * renderer multiplies by the draw data's framebuffer scale on the way out. Drawing happens between
 * a begin and an end that share one saved state. The log text is kept here too, under its own
 * mutex.
 */
#include "Files/Debug/Overlay/Overlay_Backend.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Base/Console_OverlayLog.h"
#include "Files/Base/Maths.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/World/Run_Game.h"

namespace {

constexpr size_t kLogLimit = 10240;

bool s_ready = false;
GRTexture* s_fontTexture = nullptr;
std::string s_log;

// What a screen state replaces, given back by its end.
struct SavedScreen {
    // There is one slot, so begin and end pairs must not nest: a second begin would overwrite the
    // outer state.
    Matrix44 world, view, projection;
    int32_t viewport[4];
    bool active = false;
} s_saved;

struct OverlayVertex {
    // The member order is the vertex layout handed to the batch: 8 bytes of texture coordinates, 4
    // of colour and 12 of position, 24 in all.
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(OverlayVertex) == 24);

// Windows virtual-key codes of ImGui's named keys (ImGui 1.86 looks keys up by the codes its
// key map gives them; KeysDown is indexed by the same codes).
void MapKeys(ImGuiIO& io) {
    const struct {
        ImGuiKey key;
        int vk;
    } map[] = {{ImGuiKey_Tab, 9},       {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
               {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},   {ImGuiKey_PageDown, 34},   {ImGuiKey_Home, 36},
               {ImGuiKey_End, 35},      {ImGuiKey_Insert, 45},    {ImGuiKey_Delete, 46},     {ImGuiKey_Backspace, 8},
               {ImGuiKey_Space, 32},    {ImGuiKey_Enter, 13},     {ImGuiKey_Escape, 27},     {ImGuiKey_A, 'A'},
               {ImGuiKey_C, 'C'},       {ImGuiKey_V, 'V'},        {ImGuiKey_X, 'X'},         {ImGuiKey_Y, 'Y'},
               {ImGuiKey_Z, 'Z'}};
    for (const auto& m : map) io.KeyMap[m.key] = m.vk;
}

// Clamping keeps the divisions in ImGui_ImplKD_NewFrame away from zero; a stored scale of 0 acts
// as 0.5.
float Scale() { return std::clamp(DebugOverlay_State().scale, 0.5f, 4.0f); }

void AppendLogLine(const char* line) { DebugOverlay_AppendLog(line); }

// The end of the first line break that ends after `from` bytes (CR, LF, CR LF or LF CR); npos
// when there is none.
size_t BreakAfter(const std::string& text, size_t from) {
    // A two-character break counts as one: in "ab", CR, LF, "cd" with from 0, the CR at 2 pairs
    // with the LF and the result is 4, where "cd" starts. Two equal characters are two breaks.
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        const char pair = c == '\r' ? '\n' : '\r';
        return i + 1 < text.size() && text[i + 1] == pair ? i + 2 : i + 1;
    }
    return std::string::npos;
}

}  // namespace

void DebugOverlay_InitImGui() {
    if (s_ready) return;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the overlay is written beside the game
    io.LogFilename = nullptr;
    io.BackendPlatformName = "imgui_impl_KD";
    io.BackendRendererName = "imgui_impl_kd_gfx";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
    MapKeys(io);
    s_ready = true;
    Console_SetOverlayLogCallback(AppendLogLine);
}

bool DebugOverlay_ImGuiReady() { return s_ready; }

void ImGui_ImplKD_NewFrame() {
    ImGuiIO& io = ImGui::GetIO();
    int32_t w = 0, h = 0;
    GR_D3D_GetDisplaySize(&w, &h);
    const float scale = Scale();
    // At scale 2 a 1920 by 1080 window is laid out as 960 by 540 units; the mouse is divided
    // likewise so that it hits what is drawn.
    io.DisplaySize = ImVec2(static_cast<float>(w) / scale, static_cast<float>(h) / scale);
    // ImGui refuses a frame time of zero (a test clock that stands still).
    io.DeltaTime = std::max(static_cast<float>(Run_DeltaTime) / 1000000.0f, 1e-6f);
    io.MousePos = ImVec2(static_cast<float>(IO_MouseX) / scale, static_cast<float>(IO_MouseY) / scale);
    io.MouseDown[0] = IO_MouseDown(1, 0);
    io.MouseDown[1] = IO_MouseDown(2, 0);
    io.MouseDown[2] = IO_MouseDown(3, 0);
    for (int32_t vk = 0; vk < 256; ++vk) io.KeysDown[vk] = IO_KeyDown(vk);
    // The modifiers are refreshed every frame, so that one let go is never seen held.
    io.KeyCtrl = IO_KeyDown(17) || IO_KeyDown(162) || IO_KeyDown(163);
    // Windows has one code for either Shift and one for each side, so all three are asked; Ctrl
    // and Alt follow the same pattern.
    io.KeyShift = IO_KeyDown(16) || IO_KeyDown(160) || IO_KeyDown(161);
    io.KeyAlt = IO_KeyDown(18) || IO_KeyDown(164) || IO_KeyDown(165);
    io.KeySuper = IO_KeyDown(91) || IO_KeyDown(92);
}

void ImGui_ImplKD_AddInputCharacter(uint32_t code) {
    // Control characters are dropped here; Backspace, Tab and Enter reach ImGui as keys through
    // the key map instead.
    if (!s_ready || code < 32 || code == 127) return;
    ImGui::GetIO().AddInputCharacter(code);
}

void ImGui_ImplKdGfx_NewFrame() {
    if (s_fontTexture == nullptr) ImGui_ImplKdGfx_CreateFontsTexture();
}

void ImGui_ImplKdGfx_CreateFontsTexture() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* alpha = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&alpha, &w, &h);
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    // Coverage goes into the alpha of a white pixel, so the vertex colour alone decides the tint
    // of the text: coverage 0x80 becomes 0x80FFFFFF.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0x00FFFFFFu | static_cast<uint32_t>(alpha[i]) << 24;
    s_fontTexture = GR_Texture_CreateFromPixels(pixels.data(), static_cast<int32_t>(pixels.size() * 4), w, h, nullptr, 6);
    io.Fonts->SetTexID(static_cast<ImTextureID>(s_fontTexture));
}

void ImGui_ImplKdGfx_InvalidateFontsTexture() {
    // The atlas lets go of the texture before it is freed, so ImGui is not left holding a dead
    // pointer.
    ImGui::GetIO().Fonts->SetTexID(nullptr);
    if (s_fontTexture == nullptr) return;
    // The batch may still name it: it is drawn first.
    GR_Batch_Flush();
    GR_Batch_ForgetTexture(s_fontTexture);
    GR_Texture_Free(s_fontTexture);
    s_fontTexture = nullptr;
}

void DebugOverlay_BeginScreenState() {
    // Whatever is already queued gets drawn under its own state before anything is changed.
    GR_Batch_Flush();
    RenderStateManager::PushStates();
    GR_D3D_GetMatrix(kMatrix_World, s_saved.world);
    GR_D3D_GetMatrix(kMatrix_View, s_saved.view);
    GR_D3D_GetMatrix(kMatrix_Projection, s_saved.projection);
    GR_D3D_GetViewport(s_saved.viewport);
    s_saved.active = true;
    int32_t w = 0, h = 0;
    GR_D3D_GetDisplaySize(&w, &h);
    Matrix44 identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
    GR_D3D_SetMatrix(kMatrix_World, identity);
    Graphics_SetViewport(0, 0, w, h);
    Graphics_SetView2D(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f);
    RenderStateManager::SetRenderState(kRS_CullMode, 0);
    RenderStateManager::SetRenderState(kRS_ZTestEnable, 0);
    RenderStateManager::SetRenderState(kRS_Lighting, 0);
    RenderStateManager::SetRenderState(kRS_FogEnable, 0);
    RenderStateManager::SetRenderState(kRS_BlendEnable, 1);
    RenderStateManager::SetRenderState(kRS_AlphaTestEnable, 0);
}

void DebugOverlay_EndScreenState() {
    if (!s_saved.active) return;
    s_saved.active = false;
    // The overlay's last triangles must be drawn before its states and viewport are taken away.
    GR_Batch_Flush();
    RenderStateManager::PopStates(true);
    Graphics_SetViewport(s_saved.viewport[0], s_saved.viewport[1], s_saved.viewport[2], s_saved.viewport[3]);
    GR_D3D_SetMatrices(&s_saved.world, &s_saved.view, &s_saved.projection);
}

void ImGui_ImplKdGfx_RenderDrawData(ImDrawData* data) {
    const ImVec2 scale = data->FramebufferScale;
    const int fbW = static_cast<int>(data->DisplaySize.x * scale.x), fbH = static_cast<int>(data->DisplaySize.y * scale.y);
    if (fbW <= 0 || fbH <= 0) return;
    DebugOverlay_BeginScreenState();
    const ImVec2 origin = data->DisplayPos;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) {
                // This value is a marker, not a function that can be called; ending and beginning
                // again sets the overlay's state afresh.
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    DebugOverlay_EndScreenState();
                    DebugOverlay_BeginScreenState();
                } else {
                    GR_Batch_Flush();
                    cmd.UserCallback(list, &cmd);
                }
                continue;
            }
            // ClipRect holds left, top, right and bottom in ImGui units; at scale 2 a clip from 10
            // to 60 becomes pixels 20 to 120.
            const float left = (cmd.ClipRect.x - origin.x) * scale.x, top = (cmd.ClipRect.y - origin.y) * scale.y;
            const float right = std::min((cmd.ClipRect.z - origin.x) * scale.x, static_cast<float>(fbW));
            const float bottom = std::min((cmd.ClipRect.w - origin.y) * scale.y, static_cast<float>(fbH));
            if (right <= left || bottom <= top) continue;
            // The clip rectangle becomes the viewport, and the view shows exactly that part of
            // the window: the same pixels land where they would, and nothing outside it.
            GR_Batch_Flush();
            const int x = std::max(static_cast<int>(left), 0), y = std::max(static_cast<int>(top), 0);
            // Width is measured from the clamped left edge, so a clip from -5 to 40 gives x 0 and
            // width 40. Truncation can leave nothing: 10.2 to 10.9 gives width 0 and is skipped.
            const int w = static_cast<int>(right) - x, h = static_cast<int>(bottom) - y;
            if (w <= 0 || h <= 0) continue;
            Graphics_SetViewport(x, y, w, h);
            Graphics_SetView2D(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h), 0.0f);
            auto* texture = static_cast<GRTexture*>(cmd.TextureId);
            const auto count = static_cast<int32_t>(cmd.ElemCount);
            // The batch takes a plain triangle list, so indices are resolved here and shared
            // corners repeated: a quad of 4 vertices and 6 indices needs 6 entries.
            auto* out = static_cast<OverlayVertex*>(GR_Batch_AllocVertices(kPrim_TriangleList, texture, kVertexFormat_Textured, count));
            if (out == nullptr) continue;
            const ImDrawIdx* indices = list->IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vertices = list->VtxBuffer.Data + cmd.VtxOffset;
            for (int32_t k = 0; k < count; ++k) {
                const ImDrawVert& v = vertices[indices[k]];
                out[k] = OverlayVertex{v.uv.x, v.uv.y, v.col, v.pos.x * scale.x, v.pos.y * scale.y, 0.0f};
            }
        }
    }
    DebugOverlay_EndScreenState();
}

void DebugOverlay_AppendLog(const char* text) {
    if (text == nullptr) return;
    std::lock_guard<std::mutex> hold(DebugOverlay_TextMutex());
    s_log += text;
    if (s_log.size() <= kLogLimit) return;
    // The text keeps whole lines: it is cut after the first break beyond the excess, and not
    // at all while no such break exists.
    const size_t cut = BreakAfter(s_log, s_log.size() - kLogLimit);
    if (cut != std::string::npos) s_log.erase(0, cut);
}

std::mutex& DebugOverlay_TextMutex() {
    static std::mutex mutex;
    return mutex;
}

// The pointer holds only until the log next changes, so keep the mutex while reading it.
// DebugOverlay_AppendLog takes the same non-recursive mutex and must not be called by a thread
// that holds it.
const char* DebugOverlay_LogText() { return s_log.c_str(); }
void DebugOverlay_ClearLog() { s_log.clear(); }
