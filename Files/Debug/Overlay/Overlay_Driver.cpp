/*
 * Runs the overlay's frame and keeps its timing bars, windows and fonts in one shared Driver.
 * DebugOverlay_BeginFrame starts a timing frame and, if none is pending, an ImGui frame; pushes
 * and pops then record nested bars, and DebugOverlay_FinishFrame closes them, works out the frame
 * rate and draws the windows when the overlay is open. Whether a window is open or collapsed is
 * kept in the overlay state's flag words. Queued fonts wait until just before an ImGui frame
 * starts, because the atlas may not change during one.
 */
#include "Files/Debug/Overlay/Overlay_Driver.h"

#include <imgui.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cfloat>
#include <list>
#include <memory>

#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Overlay/DebugViews.h"
#include "Files/Debug/Overlay/Overlay_Backend.h"
#include "Files/Debug/Overlay/Overlay_Windows.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Platform/Timing.h"

namespace {

constexpr int32_t kMaxBars = 1024, kMaxOpen = 20;

struct PendingFont {
    std::vector<uint8_t> data;
    int32_t pixelSize, rangeKind;
};

struct Driver {
    bool initialised = false;
    bool frameBegun = false;
    // True from ImGui::NewFrame until DrawImGuiFrame has rendered; ImGui needs a begun frame ended
    // before another starts.
    bool imguiPending = false;
    std::vector<TimingBar> bars;
    // Indices into bars of those not yet closed, innermost last.
    std::vector<int32_t> open;
    int32_t pushesIgnored = 0;
    int64_t frameStart = 0;
    float frameRate = 0.0f;
    bool rateTaken = true;  // no frame has ended since the rate was last taken
    std::vector<std::unique_ptr<DebugWindow>> owned;
    std::vector<DebugWindow*> windows;
    std::list<PendingFont> pending;  // newest first
    // The bytes of every font given to the atlas, which reads them whenever it is rebuilt.
    std::list<std::vector<uint8_t>> kept;
};
Driver d;

uint32_t& Flags() { return DebugOverlay_State().showFlags; }
uint32_t& Collapsed() { return DebugOverlay_State().collapsedFlags; }
bool OverlayOpen() { return (Flags() & DEBUG_OVERLAY_OPEN) != 0; }

const ImWchar* GlyphRanges(ImFontAtlas* atlas, int32_t kind) {
    // Ranges are pairs of first and last code, ended by 0. The array is static because ImGui keeps
    // the pointer, not a copy.
    static const ImWchar greek[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};
    switch (kind) {
    case 0: return greek;
    case 1: return atlas->GetGlyphRangesKorean();
    case 2: return atlas->GetGlyphRangesJapanese();
    case 3: return atlas->GetGlyphRangesChineseFull();
    case 4: return atlas->GetGlyphRangesChineseSimplifiedCommon();
    case 5: return atlas->GetGlyphRangesCyrillic();
    case 6: return atlas->GetGlyphRangesThai();
    case 7: return atlas->GetGlyphRangesVietnamese();
    default: return atlas->GetGlyphRangesDefault();
    }
}

void AddQueuedFonts() {
    if (d.pending.empty()) return;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // Merged fonts need an earlier font to merge into, so the default one goes first. Where fonts
    // share a character the earlier one wins, and as the queue runs newest first, a newer font
    // beats an older one of the same batch.
    if (atlas->Fonts.empty()) atlas->AddFontDefault();
    for (PendingFont& font : d.pending) {
        d.kept.push_back(std::move(font.data));
        // The atlas is told not to own these bytes, so they must stay put: a list does not move
        // its elements when it grows.
        std::vector<uint8_t>& bytes = d.kept.back();
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        config.OversampleH = 3;
        config.OversampleV = 1;
        config.GlyphMaxAdvanceX = FLT_MAX;
        config.MergeMode = true;
        config.RasterizerMultiply = 1.0f;
        config.EllipsisChar = static_cast<ImWchar>(-1);
        const float size = font.pixelSize > 0 ? static_cast<float>(font.pixelSize) : 13.0f;
        atlas->AddFontFromMemoryTTF(bytes.data(), static_cast<int>(bytes.size()), size, &config,
                                    GlyphRanges(atlas, font.rangeKind));
    }
    d.pending.clear();
    atlas->Build();
    ImGui_ImplKdGfx_InvalidateFontsTexture();
    ImGui_ImplKdGfx_CreateFontsTexture();
}

void MenuBar() {
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("Debug")) {
        for (DebugWindow* w : d.windows)
            if (ImGui::MenuItem(w->Name(), nullptr, w->open)) w->open = !w->open;
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Views")) {
        DebugView_MenuItems();
        ImGui::EndMenu();
    }
    DebugOverlayState& state = DebugOverlay_State();
    if (ImGui::BeginMenu("System")) {
        if (ImGui::BeginMenu("Scale")) {
            const struct {
                const char* label;
                float value;
            } scales[] = {{"x0.5", 0.5f}, {"x1", 1.0f}, {"x2", 2.0f}, {"x3", 3.0f}, {"x4", 4.0f}};
            for (const auto& s : scales) {
                // The lowest entry also stands for anything below it, as a scale of 0.3 is drawn
                // at 0.5. The others need an exact match, so 1.5 marks nothing.
                const bool marked = s.value == 0.5f ? state.scale <= 0.5f : state.scale == s.value;
                if (ImGui::MenuItem(s.label, nullptr, marked)) state.scale = s.value;
            }
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Alpha")) {
            const struct {
                const char* label;
                float value;
            } alphas[] = {{"0.5", 0.5f}, {"0.8", 0.8f}, {"1.0", 1.0f}};
            for (const auto& a : alphas) {
                const bool marked = a.value == 0.5f ? state.alpha <= 0.5f : state.alpha == a.value;
                if (ImGui::MenuItem(a.label, nullptr, marked)) state.alpha = a.value;
            }
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    ImGui::SameLine(ImGui::GetWindowWidth() - 400.0f);
    ImGui::Text("Morrowbox v%d.%d.%d.%d", 2024, 4, 1, 202);
    const GameHeader& header = GameData_Loaded().header;
    if (!header.projectName.empty()) {
        ImGui::SameLine();
        ImGui::Text(" - %s", header.projectName.c_str());
    }
    ImGui::EndMainMenuBar();
}

void DrawImGuiFrame() {
    ImGuiIO& io = ImGui::GetIO();
    const float scale = std::clamp(DebugOverlay_State().scale, 0.5f, 4.0f);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    // Refresh must come before the menu bar, or it would overwrite the choice just clicked;
    // WriteBack comes last to store what the menu and the windows changed.
    for (DebugWindow* w : d.windows) w->Refresh();
    MenuBar();
    for (DebugWindow* w : d.windows) {
        // Prepare sets options for the next window begun, so calling it for a closed window would
        // pass them to another one.
        if (!w->open) continue;
        w->Prepare();
        w->Draw();
    }
    ImGui::Render();
    ImGui_ImplKdGfx_RenderDrawData(ImGui::GetDrawData());
    d.imguiPending = false;
    for (DebugWindow* w : d.windows) w->WriteBack();
}

}  // namespace

void DebugWindow::Refresh() { open = m_bit != 0 && (Flags() & m_bit) != 0; }

void DebugWindow::Prepare() {
    // The condition makes the shared flag win over ImGui's own memory each frame, so a click on
    // the collapse arrow lasts only if RememberCollapse stores it.
    ImGui::SetNextWindowCollapsed((Collapsed() & m_bit) != 0, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(std::clamp(DebugOverlay_State().alpha, 0.0f, 1.0f));
}

void DebugWindow::RememberCollapse() {
    // ImGui answers for the current window, so this belongs between the window's Begin and End.
    if (ImGui::IsWindowCollapsed())
        Collapsed() |= m_bit;
    else
        Collapsed() &= ~m_bit;
}

void DebugWindow::WriteBack() {
    if (open)
        Flags() |= m_bit;
    else
        Flags() &= ~m_bit;
}

void DebugOverlay_Init() {
    if (d.initialised) return;
    d.initialised = true;
    d.bars.reserve(kMaxBars);
    DebugOverlay_InitImGui();
    d.owned = DebugOverlay_MakeWindows();
    for (auto& w : d.owned) d.windows.push_back(w.get());
}

bool DebugOverlay_IsInitialised() { return d.initialised; }

void DebugOverlay_BeginFrame() {
    if (!d.initialised && GR_D3D_IsInitialised()) DebugOverlay_Init();
    // Set before the push of "Total" below, which would otherwise begin the frame again, without
    // end.
    d.frameBegun = true;
    d.open.clear();
    d.bars.clear();
    d.pushesIgnored = 0;
    d.frameStart = Timing_Time();
    // While the overlay is closed the begun ImGui frame stays pending: no second one starts.
    if (d.initialised && !d.imguiPending) {
        AddQueuedFonts();
        ImGui_ImplKD_NewFrame();
        ImGui_ImplKdGfx_NewFrame();
        ImGui::NewFrame();
        d.imguiPending = true;
    }
    DebugOverlay_PushTiming(kTimingTotal, "Total");
}

void DebugOverlay_PushTiming(uint32_t colour, const char* label) {
    if (!d.frameBegun) DebugOverlay_BeginFrame();
    // With 20 bars open a 21st push is only counted, and the pop that belongs to it lowers the
    // count again.
    if (static_cast<int32_t>(d.bars.size()) >= kMaxBars || static_cast<int32_t>(d.open.size()) >= kMaxOpen) {
        ++d.pushesIgnored;
        return;
    }
    d.bars.push_back(TimingBar{Timing_Time(), 0, colour, label});
    d.open.push_back(static_cast<int32_t>(d.bars.size()) - 1);
}

void DebugOverlay_PopTiming() {
    // A pop whose push was ignored closes nothing: the bars recorded stay paired.
    if (d.pushesIgnored > 0) {
        --d.pushesIgnored;
        return;
    }
    if (d.open.empty()) return;
    d.bars[static_cast<size_t>(d.open.back())].end = Timing_Time();
    d.open.pop_back();
}

void DebugOverlay_FinishFrame(const DebugOverlayView* views, int32_t viewCount) {
    if (!d.frameBegun) DebugOverlay_BeginFrame();
    // Bars still open close now, "Total" last.
    d.pushesIgnored = 0;
    while (!d.open.empty()) DebugOverlay_PopTiming();
    if (!d.bars.empty()) {
        // A clock that did not move counts as 1 us.
        const int64_t total = std::max<int64_t>(d.bars[0].end - d.bars[0].start, 1);
        // Times are in microseconds: a "Total" of 20000 gives 50 frames per second, and a clock
        // that stood still gives 1000000.
        d.frameRate = 1000000.0f / static_cast<float>(total);
        d.rateTaken = false;
    }
    // A closed overlay skips drawing, and its ImGui frame stays pending until a frame finishes
    // with the overlay open.
    if (d.initialised && d.imguiPending && OverlayOpen() && GR_D3D_IsInitialised()) DrawImGuiFrame();
    DebugOverlay_EndFrame(views, viewCount);
    d.frameBegun = false;
}

const std::vector<TimingBar>& DebugOverlay_Bars() { return d.bars; }
int64_t DebugOverlay_FrameStart() { return d.frameStart; }
float DebugOverlay_FrameRate() { return d.frameRate; }
bool DebugOverlay_TakeFrameRate(float* rate) {
    // A finished frame's rate is handed out once; until another frame ends this returns false and
    // leaves the caller's value untouched.
    if (d.rateTaken) return false;
    d.rateTaken = true;
    *rate = d.frameRate;
    return true;
}

// The order matters: ImGui has a context only after initialisation, so GetIO is reached last.
bool DebugOverlay_WantsMouse() { return d.initialised && OverlayOpen() && ImGui::GetIO().WantCaptureMouse; }
bool DebugOverlay_WantsKeyboard() { return d.initialised && OverlayOpen() && ImGui::GetIO().WantCaptureKeyboard; }

void DebugOverlay_QueueFont(std::vector<uint8_t> data, int32_t pixelSize, int32_t rangeKind) {
    // Nothing reaches the atlas yet: DebugOverlay_BeginFrame passes the queue on before it next
    // starts an ImGui frame.
    d.pending.push_front(PendingFont{std::move(data), pixelSize, rangeKind});
}
bool DebugOverlay_LooksLikeFont(const uint8_t* data, int32_t size) {
    if (data == nullptr || size < 12) return false;
    // Index 0 is the first font, whether the data is a single font or a collection; a negative
    // offset means neither was recognised.
    const int offset = stbtt_GetFontOffsetForIndex(data, 0);
    if (offset < 0 || offset >= size) return false;
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, data, offset) != 0;
}
int32_t DebugOverlay_QueuedFontCount() { return static_cast<int32_t>(d.pending.size()); }

const std::vector<DebugWindow*>& DebugOverlay_Windows() { return d.windows; }
