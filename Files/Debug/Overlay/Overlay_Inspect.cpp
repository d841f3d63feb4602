// The overlay's inspection windows: memory use, audio sources and the texture table. They read
// other areas' state and change nothing in it.
#include <imgui.h>
#include <malloc.h>

#include <algorithm>
#include <deque>

#include "Files/Debug/Overlay/Overlay_Driver.h"
#include "Files/Debug/Overlay/Overlay_Windows.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/TexturesM.h"

namespace {

// A history of at most 999 samples, the oldest dropped first.
struct History {
    std::deque<float> samples;
    // The drop comes before the push, so the size never passes 999: with 999 samples held, one
    // leaves the front and the new one makes 999 again.
    void Add(float v) {
        if (samples.size() >= 999) samples.pop_front();
        samples.push_back(v);
    }
    // PlotLines reads a contiguous array, which a deque is not, so the samples are copied into a
    // vector on each call. FLT_MAX for both ends of the scale makes ImGui fit it to the samples.
    void Plot(const char* label) const {
        std::vector<float> values(samples.begin(), samples.end());
        ImGui::PlotLines(label, values.data(), static_cast<int>(values.size()), 0, nullptr, FLT_MAX, FLT_MAX,
                         ImVec2(ImGui::GetContentRegionAvail().x, 100.0f));
    }
};

// Samples the heap before opening its ImGui window, so both histories gain one value per Draw even
// when the window or its header is collapsed.
class MemoryWindow final : public DebugWindow {
public:
    MemoryWindow() : DebugWindow("Memory", 512) {}
    void Draw() override {
        // The C heap's figures stand for the heap walk of other systems.
        const struct mallinfo2 info = mallinfo2();
        const auto used = static_cast<long long>(info.uordblks), free = static_cast<long long>(info.fordblks);
        m_alloc.Add(static_cast<float>(static_cast<double>(used) / 1048576.0));
        m_free.Add(static_cast<float>(static_cast<double>(free) / 1048576.0));
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
        if (ImGui::Begin("Memory", &open)) {
            if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
                ImGui::Columns(2);
                ImGui::TextUnformatted("Allocated memory");
                ImGui::NextColumn();
                // The same count in three forms: 52428800 bytes in use is shown as 0x03200000 and
                // 50.00MB.
                ImGui::Text("%lld (0x%08llx) bytes %.2fMB", used, used, static_cast<double>(used) / 1048576.0);
                ImGui::NextColumn();
                ImGui::TextUnformatted("Free memory");
                ImGui::NextColumn();
                ImGui::Text("%lld (0x%08llx) bytes %.2fMB", free, free, static_cast<double>(free) / 1048576.0);
                ImGui::NextColumn();
                ImGui::Columns(1);
                m_alloc.Plot("alloc");
                m_free.Plot("free");
            }
        }
        // Outside the if, because Begin returns false for a collapsed window, the very state to
        // remember, and before End, while this window is still the current one. End must run
        // whatever Begin returned.
        RememberCollapse();
        ImGui::End();
        ++m_frames;
    }

private:
    History m_alloc, m_free;
    int64_t m_frames = 0;
};

class AudioWindow final : public DebugWindow {
public:
    AudioWindow() : DebugWindow("Audio", 16) {}
    void Draw() override {
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
        if (ImGui::Begin("Audio", &open)) {
            ImGui::BeginChild("##Audio");
            // EndTable may follow only a BeginTable that returned true, while EndChild and End are
            // due whatever their Begin returned.
            if (ImGui::BeginTable("##AudioTable", 7)) {
                for (const char* h : {"source", "buffer", "numProcessed", "numQueued", "gain", "name", "pos"})
                    ImGui::TableSetupColumn(h);
                ImGui::TableHeadersRow();
                ImGui::EndTable();
            }
            ImGui::EndChild();
        }
        RememberCollapse();
        ImGui::End();
    }
};

class TextureWindow final : public DebugWindow {
public:
    TextureWindow() : DebugWindow("Texture", 1024) {}
    void Draw() override {
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
        if (ImGui::Begin("Textures###Texture", &open)) {
            // The range comes from the count learnt by earlier Draws, so on the first one only
            // index 0 can be picked by dragging.
            ImGui::SliderInt("Texture Index##1", &m_index, 0, std::max(m_count - 1, 0), "%d");
            CTexture* t = Texture_IsValid(m_index) ? Texture_Get(m_index) : nullptr;
            if (t != nullptr && t->texture != nullptr) {
                ImGui::Text("width %d", t->texture->width);
                ImGui::Text("height %d", t->texture->height);
                ImGui::Checkbox("Tooltip Zoom Enable", &m_zoomEnable);
                ImGui::SliderInt("zoom##2", &m_zoom, 1, 5);
                // The largest power of two below the width available.
                const auto avail = static_cast<int>(ImGui::GetContentRegionAvail().x);
                // With 300 pixels available w stops at 256; with exactly 256 it stops at 128,
                // since the doubled width must stay strictly below.
                int w = 1;
                while (w * 2 < avail) w *= 2;
                if (avail <= 1) w = 1;
                // The height keeps the texture's proportions: 1024x512 at w = 256 gives 128. The
                // max keeps a zero width from dividing.
                const float h = static_cast<float>(t->texture->height) * static_cast<float>(w) /
                                static_cast<float>(std::max(t->texture->width, 1));
                ImGui::Image(static_cast<ImTextureID>(t->texture), ImVec2(static_cast<float>(w), h));
            } else {
                ImGui::TextUnformatted("texture is NULL");
            }
            // The table's size is learnt by probing past the last texture seen.
            while (Texture_IsValid(m_count)) ++m_count;
        }
        RememberCollapse();
        ImGui::End();
    }

private:
    // m_count starts at 1 and only grows; the probe halts at the first invalid index.
    int m_index = 0, m_count = 1, m_zoom = 1;
    bool m_zoomEnable = true;
};

}  // namespace

// The window classes are local to this file, so these functions are the way to create them; the
// caller owns the result.
std::unique_ptr<DebugWindow> DebugOverlay_MakeAudioWindow() { return std::make_unique<AudioWindow>(); }
std::unique_ptr<DebugWindow> DebugOverlay_MakeMemoryWindow() { return std::make_unique<MemoryWindow>(); }
std::unique_ptr<DebugWindow> DebugOverlay_MakeTextureWindow() { return std::make_unique<TextureWindow>(); }
