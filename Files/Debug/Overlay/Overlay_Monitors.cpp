// The overlay's monitoring windows: memory use and the collector, audio sources and the
// texture table. They read other areas' state and change nothing in it, except the collector's
// two buttons.
#include <imgui.h>
#include <malloc.h>

#include <algorithm>
#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <deque>

#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Overlay/Overlay_Driver.h"
#include "Files/Debug/Overlay/Overlay_Windows.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Sound/Audio_DebugViews.h"

namespace {

// One short of the 1000 frames that Graph's axis spans, so the newest sample has index 998 at most
// and stays inside the right edge.
constexpr size_t kHistory = 999;

// A history of at most 999 samples, the oldest dropped first.
struct History {
    std::deque<float> samples;
    void Add(float v) {
        // Makes room before the push, so the count never passes kHistory. Index 0 is the oldest
        // sample and is drawn at the left edge.
        if (samples.size() >= kHistory) samples.pop_front();
        samples.push_back(v);
    }
};

// Line graphs of histories over one frame axis that shows the last 1000 frames drawn.
void Graph(const char* id, const char* yLabel, const History* series[], const char* labels[], const ImU32 colours[],
           int32_t count) {
    // The series share one vertical scale, set by the largest sample among them, so their heights
    // can be compared.
    const float width = ImGui::GetContentRegionAvail().x, height = 200.0f;
    // InvisibleButton needs a size that is not zero, so a column with no room left gets no graph
    // at all.
    if (width <= 1.0f) return;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Draw list calls take no space in the layout; this button reserves the area. The cursor is
    // read before it because the button moves the cursor on.
    ImGui::InvisibleButton(id, ImVec2(width, height));
    float top = 0.0f;
    for (int32_t i = 0; i < count; ++i)
        for (float v : series[i]->samples) top = std::max(top, v);
    // With no samples, or only zeros, point would divide by zero; a top of 1 puts such lines along
    // the bottom instead.
    if (top <= 0.0f) top = 1.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), IM_COL32(51, 51, 51, 255));
    // Sample i lies i thousandths of the width from the left. Two pixels stay free above and
    // below: at height 200, v = 0 lands 198 below the top edge and v = top lands 2 below it.
    const auto point = [&](size_t i, float v) {
        return ImVec2(at.x + static_cast<float>(i) / 1000.0f * width, at.y + height - v / top * (height - 4.0f) - 2.0f);
    };
    for (int32_t s = 0; s < count; ++s) {
        const std::deque<float>& v = series[s]->samples;
        // Each segment joins a sample to the one before it, so a history needs two samples before
        // a line appears.
        for (size_t i = 1; i < v.size(); ++i) draw->AddLine(point(i - 1, v[i - 1]), point(i, v[i]), colours[s]);
        draw->AddText(ImVec2(at.x + width - 90.0f, at.y + 4.0f + 14.0f * static_cast<float>(s)), colours[s], labels[s]);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s (max %.2f)", yLabel, static_cast<double>(top));
    draw->AddText(ImVec2(at.x + 4.0f, at.y + 4.0f), IM_COL32_WHITE, text);
    draw->AddText(ImVec2(at.x + 4.0f, at.y + height - 16.0f), IM_COL32_WHITE, "frames");
}

// Declared apart from its definition because GCC does not accept the format attribute on a
// definition. The 2 is the position of the format parameter, which lets the compiler check the
// arguments after it.
void Row(const char* label, const char* format, ...) IM_FMTARGS(2);
void Row(const char* label, const char* format, ...) {
    // Expects two ImGui columns with the cursor in the left one. It steps on twice, after the
    // label and after the value, so the next Row starts on the left again.
    ImGui::TextUnformatted(label);
    ImGui::NextColumn();
    va_list args;
    va_start(args, format);
    ImGui::TextV(format, args);
    va_end(args);
    ImGui::NextColumn();
}

// Draw takes one sample for each of the four histories before opening the ImGui window, so the
// graphs advance together and keep advancing while the window is collapsed. Collector then shows
// the figures that Draw has already picked out.
class MemoryWindow final : public DebugWindow {
public:
    MemoryWindow() : DebugWindow("Memory", 512) {}
    void Draw() override;

private:
    void Collector(int32_t touched, int32_t collected);
    History m_alloc, m_free, m_touched, m_collected;
    int64_t m_frames = 0;
};

void MemoryWindow::Draw() {
    // The C heap's own figures stand for a walk of the heap.
    const struct mallinfo2 info = mallinfo2();
    const auto used = static_cast<long long>(info.uordblks), free = static_cast<long long>(info.fordblks);
    m_alloc.Add(static_cast<float>(static_cast<double>(used) / 1048576.0));
    m_free.Add(static_cast<float>(static_cast<double>(free) / 1048576.0));
    // Only a collection that completed since the last frame has figures.
    const GCState& gc = g_GC;
    // lastCollected indexes the generations array, so its range is checked along with the validity
    // flag. Frames without figures add 0 to both histories, which makes a collection show as a
    // spike that falls back to the bottom.
    const bool ran = gc.statsValid && gc.lastCollected >= 0 && gc.lastCollected < GC_GENERATION_COUNT;
    const int32_t touched = ran ? gc.generations[gc.lastCollected].touched : 0;
    const int32_t collected = ran ? gc.generations[gc.lastCollected].collected : 0;
    m_touched.Add(static_cast<float>(touched));
    m_collected.Add(static_cast<float>(collected));

    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Memory", &open)) {
        if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
            ImGui::Columns(2);
            // The first value fills both the decimal and the hexadecimal field, so it is passed
            // twice: 52428800 bytes reads as 0x03200000 and 50.00MB.
            Row("Allocated memory", "%lld (0x%08llx) bytes %.2fMB", used, used, static_cast<double>(used) / 1048576.0);
            Row("Free memory", "%lld (0x%08llx) bytes %.2fMB", free, free, static_cast<double>(free) / 1048576.0);
            ImGui::Columns(1);
            const History* series[] = {&m_alloc, &m_free};
            const char* labels[] = {"alloc", "free"};
            const ImU32 colours[] = {IM_COL32(255, 160, 60, 255), IM_COL32(80, 200, 255, 255)};
            Graph("Memory Graph", "MB", series, labels, colours, 2);
        }
        if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen))
            Collector(touched, collected);
    }
    // Must run even when Begin returned false, since that is what a collapsed window gives, and
    // must come before End, while the window is still current.
    RememberCollapse();
    ImGui::End();
    ++m_frames;
}

void MemoryWindow::Collector(int32_t touched, int32_t collected) {
    GCState& gc = g_GC;
    // The button only sets fields of the collector's state; no collection runs inside the drawing
    // of this window.
    if (ImGui::Button("Force Collection")) {
        // Deeper than gc_collect: every generation but the oldest.
        gc.forceRequested = true;
        gc.nextGeneration = 4;
    }
    ImGui::SameLine();
    if (ImGui::Button("Toggle GC")) gc.enabled = !gc.enabled;
    // The same test as in Draw, needed again because the traversal time below also indexes
    // generations by lastCollected.
    const bool ran = gc.statsValid && gc.lastCollected >= 0 && gc.lastCollected < GC_GENERATION_COUNT;
    int32_t perGeneration[GC_GENERATION_COUNT] = {};
    // Counts the live objects by walking every slot of the table on each frame that the header is
    // open. Empty slots are skipped, and so are generations out of range, which would write
    // outside perGeneration.
    for (int32_t slot = 0; slot < g_ObjectTable.capacity; ++slot) {
        const CManagedObject* o = g_ObjectTable.Get(slot);
        if (o != nullptr && o->generation >= 0 && o->generation < GC_GENERATION_COUNT) ++perGeneration[o->generation];
    }
    ImGui::Columns(2);
    Row("GC Enabled", "%s", gc.enabled ? "true" : "false");
    Row("Objects Touched", "%d", touched);
    Row("Objects Collected", "%d", collected);
    Row("Traversal Time", "%lld", ran ? static_cast<long long>(gc.generations[gc.lastCollected].traversalTime) : 0LL);
    Row("Collection Time", "%d", gc.collectionTime.load());
    Row("GC Frame", "%d", gc.stepCounter);
    Row("Generation Collected", "%d", gc.lastCollected);
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) {
        char label[32];
        std::snprintf(label, sizeof label, "Generation %d", g);
        Row(label, "%d", perGeneration[g]);
    }
    ImGui::Columns(1);
    const History* series[] = {&m_touched, &m_collected};
    const char* labels[] = {"touched", "collected"};
    const ImU32 colours[] = {IM_COL32(255, 220, 80, 255), IM_COL32(255, 80, 80, 255)};
    Graph("GC graph", "num objects", series, labels, colours, 2);
}

// Both halves of the window work from snapshots fetched during Draw: Waveforms plots the mix and
// Table lists the sources. Either half can drop out without the other, as each returns early on
// its own.
class AudioWindow final : public DebugWindow {
public:
    AudioWindow() : DebugWindow("Audio", 16) {}
    void Draw() override {
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
        if (ImGui::Begin("Audio", &open)) {
            ImGui::BeginChild("##Audio");
            Waveforms();
            Table();
            ImGui::EndChild();
        }
        RememberCollapse();
        ImGui::End();
    }

private:
    // The mixer's last block, a line of samples per channel, between the quietest and loudest
    // samples seen in the whole run (so that a loud moment keeps the scale wide).
    void Waveforms() {
        int32_t channels = 0;
        // The channel count is checked because it is a divisor below, and the mix because the
        // plots read from its data.
        if (!Audio_MixSnapshot(&m_mix, &channels) || channels <= 0 || m_mix.empty()) return;
        // The scale is widened only past this point, so blocks that arrive while the header is
        // closed do not affect it.
        if (!ImGui::CollapsingHeader("mix0", ImGuiTreeNodeFlags_DefaultOpen)) return;
        for (const float v : m_mix) {
            m_low = std::min(m_low, v);
            m_high = std::max(m_high, v);
        }
        struct Channel {
            const float* samples;
            int32_t stride, channel;
        };
        // The mix is interleaved, so a channel's samples lie stride apart. With two channels,
        // index 3 of channel 1 reads samples[7].
        const auto sample = [](void* data, int index) -> float {
            const auto* c = static_cast<const Channel*>(data);
            return c->samples[static_cast<size_t>(index) * static_cast<size_t>(c->stride) + static_cast<size_t>(c->channel)];
        };
        // Samples per channel: 1024 values in two channels make 512 points. The division drops an
        // incomplete last group, so the getter stays inside the mix.
        const int points = static_cast<int>(m_mix.size() / static_cast<size_t>(channels));
        // The channels share 200 pixels but get no less than 40 each: two get 100 each, while
        // eight get 40 rather than 25.
        const float height = std::max(200.0f / static_cast<float>(channels), 40.0f);
        // A negative width leaves that many pixels free at the right, here for the channel labels.
        // The plots use it because their own width is given as 0.
        ImGui::PushItemWidth(-40.0f);
        for (int32_t c = 0; c < channels; ++c) {
            char label[16];
            std::snprintf(label, sizeof label, "ch%d", static_cast<int>(c));
            // May be a local: PlotLines calls the getter before it returns and does not keep the
            // pointer.
            Channel channel{m_mix.data(), channels, c};
            ImGui::PlotLines(label, sample, &channel, points, 0, nullptr, m_low, m_high, ImVec2(0.0f, height));
        }
        ImGui::PopItemWidth();
    }
    void Table() {
        // When BeginTable returns false, EndTable must not be called, hence the return.
        if (!ImGui::BeginTable("##AudioTable", 8, ImGuiTableFlags_Resizable)) return;
        for (const char* h : {"source", "buffer", "numProcessed", "numQueued", "gain"})
            ImGui::TableSetupColumn(h, ImGuiTableColumnFlags_WidthFixed, 50.0f);
        ImGui::TableSetupColumn("name");
        ImGui::TableSetupColumn("pos", ImGuiTableColumnFlags_WidthFixed, 100.0f);
        ImGui::TableHeadersRow();
        if (Audio_SourcesSnapshot(&m_sources)) {
            for (const AudioSourceDebug& s : m_sources) {
                // Sources never played are left out.
                ImU32 colour = 0;
                // The colours are packed as alpha, blue, green, red, so states 1, 2 and 3 give
                // white, yellow and red text. Another state skips on before a row is begun or a
                // colour pushed, which leaves no blank row and keeps push and pop in step.
                if (s.state == 1) colour = 0xFFFFFFFF;
                else if (s.state == 2) colour = 0xFF00FFFF;
                else if (s.state == 3) colour = 0xFF0000FF;
                else continue;
                ImGui::TableNextRow();
                ImGui::PushStyleColor(ImGuiCol_Text, colour);
                // The value goes on to a printf-style call in its own type, so each format has to
                // suit the field passed with it.
                const auto cell = [](const char* format, auto value) {
                    ImGui::TableNextColumn();
                    ImGui::Text(format, value);
                };
                cell("%d", s.sourceId);
                cell("%d", s.bufferId);
                cell("%d", s.processed);
                cell("%d", static_cast<int>(s.queued));
                cell("%d", s.gain);
                cell("%-10s", s.name.c_str());
                cell("%08x", s.position);
                ImGui::PopStyleColor();
            }
        }
        ImGui::EndTable();
    }
    std::vector<AudioSourceDebug> m_sources;
    std::vector<float> m_mix;
    float m_low = FLT_MAX, m_high = FLT_MIN;  // the run's quietest and loudest samples
};

// ---- Texture window ----

// Render states that the picture's draw callbacks change and give back.
struct PictureStates {
    int32_t magFilter = 0, minFilter = 0;
    // Element i belongs to the state kBlendStates[i]; saving and restoring both rely on that
    // order.
    int32_t blend[5] = {};
};
// Kept at file level because the callbacks run when ImGui's draw data is rendered, after Draw has
// returned. It holds one set of values, so a keep and its restore must be finished before the next
// keep.
PictureStates s_picture;
constexpr int32_t kBlendStates[5] = {kRS_SrcBlend, kRS_DestBlend, kRS_SepAlphaEnable, kRS_SrcBlendAlpha, kRS_DestBlendAlpha};

// Saves the filters before switching to point sampling; in the other order the restore would bring
// back the changed values.
void KeepFilters(const ImDrawList*, const ImDrawCmd*) {
    s_picture.magFilter = RenderStateManager::GetSamplerState(0, kSS_MagFilter);
    s_picture.minFilter = RenderStateManager::GetSamplerState(0, kSS_MinFilter);
    RenderStateManager::SetTexFilter(0, false);
}
void KeepBlend(const ImDrawList*, const ImDrawCmd*) {
    for (int32_t i = 0; i < 5; ++i) s_picture.blend[i] = RenderStateManager::GetRenderState(kBlendStates[i]);
}
// The picture then shows its alpha as grey levels over the white backing.
void AlphaAsGrey(const ImDrawList*, const ImDrawCmd*) {
    // Replaces all five states that KeepBlend saved, so RestoreBlend undoes the whole change.
    RenderStateManager::SetRenderState(kRS_SrcBlend, 1);
    RenderStateManager::SetRenderState(kRS_DestBlend, 5);
    RenderStateManager::SetRenderState(kRS_SepAlphaEnable, 1);
    RenderStateManager::SetRenderState(kRS_SrcBlendAlpha, 1);
    RenderStateManager::SetRenderState(kRS_DestBlendAlpha, 2);
}
void RestoreBlend(const ImDrawList*, const ImDrawCmd*) {
    for (int32_t i = 0; i < 5; ++i) RenderStateManager::SetRenderState(kBlendStates[i], s_picture.blend[i]);
}
void RestoreFilters(const ImDrawList*, const ImDrawCmd*) {
    RenderStateManager::SetSamplerState(0, kSS_MagFilter, s_picture.magFilter);
    RenderStateManager::SetSamplerState(0, kSS_MinFilter, s_picture.minFilter);
}

// Draw picks a texture by index, lists its properties and draws it through Picture; while the
// mouse is over the result, Zoom calls Picture again for a small part of it inside a tooltip. The
// grid, alpha and colour settings therefore apply to both.
class TextureWindow final : public DebugWindow {
public:
    TextureWindow() : DebugWindow("Texture", 1024) {}
    void Draw() override;

private:
    void Properties(const CTexture* t);
    void Picture(ImDrawList* draw, ImVec2 at, ImVec2 size, ImVec2 uv0, ImVec2 uv1, float square, GRTexture* texture) const;
    void Zoom(ImVec2 at, ImVec2 size, GRTexture* texture) const;
    int m_index = 0, m_zoom = 1;
    bool m_grid = true, m_alpha = false, m_zoomEnable = true;
    float m_dark[3] = {0.125f, 0.125f, 0.125f}, m_light[3] = {0.5f, 0.5f, 0.5f};
};

void TextureWindow::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Textures###Texture", &open)) {
        ImGui::Columns(2);
        const int32_t count = TextureTable_Count();
        // The table can have shrunk since the last frame, and a value typed into the slider can
        // lie outside its range, so the index is brought back before use. An empty table gives 0.
        m_index = std::clamp(m_index, 0, std::max(count - 1, 0));
        // Looked up before the slider is drawn, so a new index shows its texture on the next
        // frame.
        CTexture* t = Texture_IsValid(m_index) ? Texture_Get(m_index) : nullptr;
        ImGui::TextUnformatted("Texture Index");
        ImGui::NextColumn();
        ImGui::SliderInt("##1", &m_index, 0, std::max(count - 1, 0), "%d");
        ImGui::NextColumn();
        if (t != nullptr && t->texture != nullptr) {
            Properties(t);
            ImGui::Columns(1);
            const auto avail = static_cast<int>(ImGui::GetContentRegionAvail().x);
            // The largest power of two strictly below the width available: 300 gives 256, but 256
            // gives 128.
            int w = 1;
            while (w * 2 < avail) w *= 2;
            // Keeps the proportions: a 1024x512 texture at w = 256 is 128 high. The max avoids
            // dividing by a zero width.
            const float h = static_cast<float>(t->height) * static_cast<float>(w) / static_cast<float>(std::max<int>(t->width, 1));
            const ImVec2 at = ImGui::GetCursorScreenPos(), size(static_cast<float>(w), h);
            Picture(ImGui::GetWindowDrawList(), at, size, ImVec2(0, 0), ImVec2(1, 1), 32.0f, t->texture);
            // Picture only adds to the draw list, so this button both reserves the space and gives
            // the hover test below an item to refer to. The minimum height keeps its size from
            // being zero.
            ImGui::InvisibleButton("##picture", ImVec2(size.x, std::max(size.y, 1.0f)));
            if (m_zoomEnable && ImGui::IsItemHovered()) Zoom(at, size, t->texture);
        } else {
            ImGui::Columns(1);
            ImGui::TextUnformatted("texture is NULL");
        }
    }
    RememberCollapse();
    ImGui::End();
}

void TextureWindow::Properties(const CTexture* t) {
    // Starts in the left of the two columns that Draw opened and returns to one column after the
    // rows, because the controls below run across the full width.
    const TextureGroup* group = TextureGroup_Get(t->groupIndex);
    Row("width", "%d", static_cast<int>(t->width));
    Row("height", "%d", static_cast<int>(t->height));
    // Guards against a missing group as well as a group without a name, as %s must not be given a
    // null pointer.
    Row("group", "%s", group != nullptr && group->name != nullptr ? group->name : "<unknown>");
    Row("index in group", "%d", t->indexInGroup);
    Row("num mips", "%d", t->mipLevels);
    ImGui::Columns(1);
    ImGui::Checkbox("Grid Enable", &m_grid);
    ImGui::SameLine();
    const ImGuiColorEditFlags plain = ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoInputs;
    ImGui::ColorEdit3("dark", m_dark, plain);
    ImGui::SameLine();
    ImGui::ColorEdit3("light", m_light, plain);
    ImGui::SameLine();
    ImGui::Checkbox("Draw Alpha Enable", &m_alpha);
    ImGui::SameLine();
    ImGui::Checkbox("Tooltip Zoom Enable", &m_zoomEnable);
    ImGui::TextUnformatted("zoom");
    ImGui::SameLine();
    ImGui::SliderInt("##2", &m_zoom, 1, 5);
}

// The texture over a checkerboard (or over white with its alpha shown as grey), point-sampled.
void TextureWindow::Picture(ImDrawList* draw, ImVec2 at, ImVec2 size, ImVec2 uv0, ImVec2 uv1, float square,
                            GRTexture* texture) const {
    // The callbacks are queued between the draw commands and run in this order at render time. The
    // states must be kept before anything changes them and given back after the image, or the rest
    // of the overlay would be drawn with them.
    draw->AddCallback(KeepFilters, nullptr);
    draw->AddCallback(KeepBlend, nullptr);
    if (m_grid) {
        const ImU32 dark = ImGui::ColorConvertFloat4ToU32(ImVec4(m_dark[0], m_dark[1], m_dark[2], 1.0f));
        const ImU32 light = ImGui::ColorConvertFloat4ToU32(ImVec4(m_light[0], m_light[1], m_light[2], 1.0f));
        int row = 0;
        // Squares at the right and bottom edges are cut to the picture: with square = 32 and a
        // height of 100, the last row starts at 96 and is 4 pixels high. Adding row and column
        // makes neighbours differ in colour.
        for (float y = 0; y < size.y; y += square, ++row) {
            int column = 0;
            for (float x = 0; x < size.x; x += square, ++column)
                draw->AddRectFilled(ImVec2(at.x + x, at.y + y),
                                    ImVec2(at.x + std::min(x + square, size.x), at.y + std::min(y + square, size.y)),
                                    (row + column) % 2 == 0 ? dark : light);
        }
    }
    if (m_alpha) {
        // The backing has to be drawn with the normal blending, so it comes before the callback.
        // It is opaque and covers the checkerboard when both options are on.
        draw->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), IM_COL32_WHITE);
        draw->AddCallback(AlphaAsGrey, nullptr);
    }
    draw->AddImage(static_cast<ImTextureID>(texture), at, ImVec2(at.x + size.x, at.y + size.y), uv0, uv1, IM_COL32_WHITE);
    // Queued even without the alpha view, in which case it writes back the values just kept.
    draw->AddCallback(RestoreBlend, nullptr);
    draw->AddCallback(RestoreFilters, nullptr);
}

// A square of the picture around the mouse, magnified in a tooltip.
void TextureWindow::Zoom(ImVec2 at, ImVec2 size, GRTexture* texture) const {
    // Limits typed slider values too, since the zoom is used as a shift count below.
    const int32_t zoom = std::clamp(m_zoom, 1, 5);
    // The region halves with each step while the tooltip stops growing at 256. Zoom 1 shows 64
    // pixels of the picture in 128 (twice the size), zoom 2 shows 32 in 256 (8 times) and zoom 5
    // shows 4 in 256 (64 times).
    const float region = 128.0f / static_cast<float>(1 << zoom);
    const float shown = std::min(64.0f * static_cast<float>(1 << zoom), 256.0f);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Centres the region on the mouse, then pushes it back inside the picture. In a picture 256
    // wide at zoom 1, a mouse 100 pixels in gives left = 68, and so a u range from 68/256 to
    // 132/256.
    const float left = std::clamp(mouse.x - at.x - region / 2, 0.0f, std::max(size.x - region, 0.0f));
    const float top = std::clamp(mouse.y - at.y - region / 2, 0.0f, std::max(size.y - region, 0.0f));
    const ImVec2 uv0(left / size.x, top / std::max(size.y, 1.0f));
    const ImVec2 uv1((left + region) / size.x, (top + region) / std::max(size.y, 1.0f));
    ImGui::BeginTooltip();
    // Read after BeginTooltip, so that the position and the draw list below are the tooltip's and
    // not the texture window's.
    const ImVec2 place = ImGui::GetCursorScreenPos();
    Picture(ImGui::GetWindowDrawList(), place, ImVec2(shown, shown), uv0, uv1, 16.0f, texture);
    // Gives the tooltip its size, as the drawing itself takes no layout space.
    ImGui::Dummy(ImVec2(shown, shown));
    ImGui::EndTooltip();
}

}  // namespace

// The classes are local to this file, so the windows are created through these functions; the
// caller owns each one through the base class, whose destructor is virtual.
std::unique_ptr<DebugWindow> DebugOverlay_MakeAudioWindow() { return std::make_unique<AudioWindow>(); }
std::unique_ptr<DebugWindow> DebugOverlay_MakeMemoryWindow() { return std::make_unique<MemoryWindow>(); }
std::unique_ptr<DebugWindow> DebugOverlay_MakeTextureWindow() { return std::make_unique<TextureWindow>(); }
