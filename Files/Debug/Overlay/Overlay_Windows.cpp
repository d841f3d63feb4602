/*
 * Draws the overlay's FPS and console windows and carries out the commands typed into the console.
 * The FPS window turns the timing bars into a strip across its title bar and into time series for
 * a scrolling graph. The console edits its line through ImGui's input callback, which shares the
 * candidate list, the highlighted row and the chosen row with the popup and with Enter. A
 * submitted line is split into arguments, the first is resolved to something callable or readable,
 * the rest become values, and the result or the thrown value goes to the log.
 */
#include "Files/Debug/Overlay/Overlay_Windows.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Overlay/DebugViews.h"
#include "Files/Debug/Overlay/Overlay_Backend.h"
#include "Files/Debug/Overlay/Overlay_Driver.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"

namespace {

// Null until Console_SetAssetLookup hands one over; while it is null, Console_ParseArgument skips
// the asset step.
ConsoleAssetLookup s_assetLookup = nullptr;

// The kind is set after RValue_SetReal, so the payload stays the real 1.0 or 0.0 while the tag
// says bool. In the other order the setter would replace the tag.
void SetBool(RValue* v, bool b) {
    RValue_SetReal(v, b ? 1.0 : 0.0);
    v->kind = VALUE_BOOL;
}
// Stores the bare pointer; no reference is taken here.
void SetObject(RValue* v, CManagedObject* object) {
    RValue_SetUndefined(v);
    v->obj = object;
    v->kind = VALUE_OBJECT;
}

// The history of one plotted series: at most 2000 points, the oldest overwritten once full.
struct ScrollingBuffer {
    // The offset stays 0 until the buffer is full. From then on it is both the next slot to
    // overwrite and the index of the oldest point.
    int32_t maxSize = 2000, offset = 0;
    std::vector<ImVec2> points;
    ScrollingBuffer() { points.reserve(2000); }
    void Add(float x, float y) {
        if (static_cast<int32_t>(points.size()) < maxSize) {
            points.push_back(ImVec2(x, y));
        } else {
            // Point 2001 lands in slot 0 and moves the offset to 1. At(0) then reads slot 1, the
            // oldest, and At(1999) reads (1 + 1999) % 2000 = 0, the newest.
            points[static_cast<size_t>(offset)] = ImVec2(x, y);
            offset = (offset + 1) % maxSize;
        }
    }
    // Point i counted from the oldest.
    ImVec2 At(size_t i) const { return points[(static_cast<size_t>(offset) + i) % points.size()]; }
};

// Buffers, labels and colours run parallel to the overlay's bars: index i means bar i in all of
// them. Draw adds the samples, Plot reads them back.
class FpsWindow final : public DebugWindow {
public:
    FpsWindow() : DebugWindow("FPS", 2) {}
    void Draw() override;

private:
    void TitleStrip(const char* title);
    void Plot();
    // The time is a running sum of frame times in seconds and serves as the graph's x axis; the
    // history is how many seconds of it are visible.
    float m_time = 0.0f, m_history = 10.0f;
    bool m_stacked = false;
    // Draw calls still to be ignored after creation, and the number of bars the series were built
    // for.
    int32_t m_skip = 5, m_barCount = 0;
    // Top of the graph in seconds. Once it is above zero it can grow but not shrink.
    double m_yMax = 0.0;
    std::vector<ScrollingBuffer> m_buffers;
    std::vector<std::string> m_labels;
    std::vector<uint32_t> m_colours;
};

void FpsWindow::Draw() {
    // The first five calls open no window and record no sample, so those frames stay out of the
    // graph.
    if (m_skip > 0) {
        --m_skip;
        return;
    }
    const std::vector<TimingBar>& bars = DebugOverlay_Bars();
    const auto n = static_cast<int32_t>(bars.size());
    // Bar 0 is read without a check further down, so an empty list has to leave here.
    if (n == 0) return;
    // A changed bar count would break the match between bar i and series i, so the whole history
    // starts again empty.
    if (n != m_barCount || m_buffers.empty()) {
        m_buffers.assign(static_cast<size_t>(n), ScrollingBuffer());
        m_labels.clear();
        m_colours.clear();
        for (const TimingBar& b : bars) m_labels.emplace_back(b.label), m_colours.push_back(b.colour);
        m_barCount = n;
    }
    m_time += ImGui::GetIO().DeltaTime;
    // Bar times are in microseconds and the graph is in seconds: 16667 becomes about 0.0167. Bar 0
    // is plotted as it is and kept out of the running sum below.
    m_buffers[0].Add(m_time, static_cast<float>(bars[0].end - bars[0].start) / 1000000.0f);
    float sum = 0.0f;
    for (int32_t i = 1; i < n; ++i) {
        // Each series stores the sum up to its own bar, which stacks the lines. Bars of 2 ms and 3
        // ms give points at 0.002 and 0.005.
        sum += static_cast<float>(bars[static_cast<size_t>(i)].end - bars[static_cast<size_t>(i)].start) / 1000000.0f;
        m_buffers[static_cast<size_t>(i)].Add(m_time, sum);
    }
    // Rounds the scale up to a power of ten: a sum of 0.004 has a log10 of about -2.4, whose
    // ceiling -2 gives 0.01. Sums of a thirtieth of a second or more are ignored, so one long
    // stall does not flatten the graph for good, and zero is kept away from log10.
    if (sum < 1.0f / 30.0f && sum > 0.0f) m_yMax = std::max(m_yMax, std::pow(10.0, std::ceil(std::log10(sum))));
    // Plot divides by this value, so it must be positive even before a sum has set it.
    if (m_yMax <= 0.0) m_yMax = 1.0 / 60.0;

    // A height of 0 lets ImGui fit the window to its contents; the width is a default for the
    // first use.
    ImGui::SetNextWindowSize(ImVec2(ImGui::GetIO().DisplaySize.x * 0.8f, 0.0f), ImGuiCond_FirstUseEver);
    const GRBatchStats& stats = GR_Batch_Stats();
    char title[256];
    // ImGui builds the window's identity from the part starting at ###, so the changing numbers in
    // front of it do not make a new window each frame.
    std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", static_cast<int>(stats.reservations),
                  static_cast<int>(stats.batchesDrawn), static_cast<int>(DebugOverlay_FrameRate()), Name());
    if (ImGui::Begin(title, &open)) {
        TitleStrip(title);
        if (!ImGui::IsWindowCollapsed()) {
            ImGui::BeginGroup();
            ImGui::Checkbox("Stacked", &m_stacked);
            ImGui::SameLine();
            ImGui::TextUnformatted("       ");
            ImGui::SameLine();
            ImGui::SliderFloat("History", &m_history, 1.0f, 30.0f, "%.1f s");
            ImGui::EndGroup();
            Plot();
        }
    } else {
        // Begin also returns false for a collapsed window, whose title bar still shows, so the
        // strip is drawn on this path too.
        TitleStrip(title);
    }
    // Comes before End, while this window is still ImGui's current one. End itself is due whatever
    // Begin returned.
    RememberCollapse();
    ImGui::End();
}

// The frame's bars in the title bar: a sixtieth of a second per quarter of the strip.
void FpsWindow::TitleStrip(const char* title) {
    const std::vector<TimingBar>& bars = DebugOverlay_Bars();
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    const int t = static_cast<int>(std::ceil(ImGui::CalcTextSize(title).x));
    // Rounds up to a multiple of 50 beyond the title, so the strip does not shift with every digit
    // that changes. A title 230 pixels wide gives 250, and one of 250 gives 300.
    const int offset = (t + 50) / 50 * 50;
    const int width = static_cast<int>(size.x) - 50 - offset;
    // A narrow window leaves no room beside the title and the 50 pixels kept free on the right.
    if (width <= 0) return;
    const float left = pos.x + static_cast<float>(offset);
    const float top = pos.y + ImGui::GetStyle().FramePadding.y, height = ImGui::GetTextLineHeight();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), true);
    const auto x = [&](int64_t time) {
        // The strip spans 66666.664 microseconds, four sixtieths of a second. With a width of 400,
        // a bar ending 16667 microseconds into the frame reaches about 100 pixels, the first
        // quarter line.
        return static_cast<float>(time - DebugOverlay_FrameStart()) / 66666.664f * static_cast<float>(width) + left;
    };
    // Bar 0 is left out here. The others are at least one pixel wide, so a very short one still
    // shows.
    for (size_t i = 1; i < bars.size(); ++i)
        draw->AddRectFilled(ImVec2(x(bars[i].start), top), ImVec2(std::max(x(bars[i].end), x(bars[i].start) + 1.0f), top + height),
                            bars[i].colour);
    const int quarter = width / 4;
    // Five lines, because both edges of the strip get one as well as the three inner quarters.
    for (int q = 0; q <= 4; ++q)
        draw->AddLine(ImVec2(left + static_cast<float>(q * quarter), top),
                      ImVec2(left + static_cast<float>(q * quarter), top + height), 0xFFFFFFFF, 1.0f);
    draw->PopClipRect();
}

// A scrolling graph of the frame time and, stacked, of each bar, on the window's draw list.
void FpsWindow::Plot() {
    const float width = ImGui::GetContentRegionAvail().x, height = 200.0f;
    // InvisibleButton must not be given a zero size, and a window squeezed to nothing has no graph
    // to show.
    if (width <= 0.0f) return;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Drawing on the draw list does not advance ImGui's layout. The button reserves the rectangle,
    // so the text after the graph lands below it.
    ImGui::InvisibleButton("##Scrolling", ImVec2(width, height));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float alpha = std::clamp(DebugOverlay_State().alpha, 0.0f, 1.0f);
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), ImGui::GetColorU32(ImVec4(0.2f, 0.2f, 0.2f, alpha)));
    const float x0 = m_time - m_history;
    // Turns a time and a duration into screen pixels. Screen y grows downwards, so the value is
    // subtracted from the bottom edge: with a top of 0.01, a point at 0.005 sits halfway, 100
    // pixels down.
    const auto map = [&](ImVec2 p) {
        return ImVec2(at.x + (p.x - x0) / m_history * width,
                      at.y + height - static_cast<float>(p.y / m_yMax) * height);
    };
    const auto series = [&](size_t i, uint32_t colour) {
        const ScrollingBuffer& b = m_buffers[i];
        // Starts at the second point because a segment needs two. This also keeps At, which takes
        // a remainder by the point count, away from an empty buffer.
        for (size_t k = 1; k < b.points.size(); ++k) {
            const ImVec2 p = b.At(k - 1), q = b.At(k);
            // Drops a segment only when its newer end is left of the visible span. One that
            // crosses the edge is drawn and cut by the clip rectangle.
            if (q.x < x0) continue;
            draw->AddLine(map(p), map(q), colour, 1.0f);
        }
    };
    draw->PushClipRect(at, ImVec2(at.x + width, at.y + height), true);
    if (m_stacked)
        for (size_t i = 1; i < m_buffers.size(); ++i) series(i, m_colours[i]);
    // Drawn last so that the white frame line lies over the stacked ones.
    series(0, 0xFFFFFFFF);
    draw->PopClipRect();
    ImGui::TextUnformatted("FrameTime");
}

// The console: the log text and a command line with name completion and a history.
class LogWindow final : public DebugWindow {
public:
    LogWindow() : DebugWindow("Log", 4) { m_input[0] = '\0'; }
    void Draw() override;

private:
    static int Callback(ImGuiInputTextCallbackData* data);
    int OnCallback(ImGuiInputTextCallbackData* data);
    void Complete(ImGuiInputTextCallbackData* data);
    void History(ImGuiInputTextCallbackData* data);
    void Submit();
    void CloseList();
    bool Popup();
    char m_input[1024];
    // Both are one-shot requests: the first puts the keyboard into the input line at the next
    // Draw, the second brings the highlighted candidate into view once.
    bool m_focus = true, m_scrollToSelected = false;
    bool m_listOpen = false;
    // The highlighted row, the row waiting to be put into the line, and the word length the
    // candidates were built for. For all three, -1 means none.
    int32_t m_selected = -1, m_chosen = -1, m_lastWordLength = -1;
    std::vector<std::string> m_candidates;
    std::list<std::string> m_history;
    // The end iterator means that no old line is being shown. Appending to a std::list leaves
    // iterators valid, and the list must be declared first because this initialiser uses it.
    std::list<std::string>::iterator m_position = m_history.end();
    // Measured in Draw right after the input line and used by Popup once the console window has
    // ended.
    ImVec2 m_listAt, m_listSize;
};

// ImGui takes a plain function pointer, so the window itself travels in UserData.
int LogWindow::Callback(ImGuiInputTextCallbackData* data) { return static_cast<LogWindow*>(data->UserData)->OnCallback(data); }

// The word before the cursor starts after the nearest whitespace.
int WordStart(const ImGuiInputTextCallbackData* data) {
    // With "show_message ab" and the cursor at 15, the walk stops at 13, just after the space.
    // With no whitespace it stops at 0.
    int s = data->CursorPos;
    while (s > 0 && data->Buf[s - 1] != ' ' && data->Buf[s - 1] != '\t') --s;
    return s;
}

void LogWindow::Complete(ImGuiInputTextCallbackData* data) {
    const int s = WordStart(data);
    const std::string word(data->Buf + s, data->Buf + data->CursorPos);
    // Words under two bytes would match far too much. While the list is open this runs for every
    // callback, so a word as long as the last one is not looked up again.
    if (word.size() < 2 || static_cast<int32_t>(word.size()) == m_lastWordLength) return;
    m_lastWordLength = static_cast<int32_t>(word.size());
    m_candidates = Console_BuildCandidates(word);
    if (m_candidates.empty()) return;
    m_listOpen = true;
    m_selected = 0;
    m_chosen = -1;
    m_scrollToSelected = true;
}

// The arrow keys move the highlight while candidates are listed; otherwise they walk through the
// submitted lines.
void LogWindow::History(ImGuiInputTextCallbackData* data) {
    const bool up = data->EventKey == ImGuiKey_UpArrow;
    if (m_listOpen && !m_candidates.empty()) {
        const auto n = static_cast<int32_t>(m_candidates.size());
        // The remainder of a negative number is negative in C++, hence the added n. With 5
        // candidates, up from row 0 gives -1, then 4; down from row 4 gives 0.
        m_selected = ((m_selected + (up ? -1 : 1)) % n + n) % n;
        m_scrollToSelected = true;
        return;
    }
    if (m_history.empty()) return;
    // The first press shows the newest line, whichever arrow it was.
    if (m_position == m_history.end()) {
        m_position = std::prev(m_history.end());
    } else if (up) {
        // Going up past the oldest line wraps to the newest; the branch below wraps the other way.
        m_position = m_position == m_history.begin() ? std::prev(m_history.end()) : std::prev(m_position);
    } else {
        ++m_position;
        if (m_position == m_history.end()) m_position = m_history.begin();
    }
    // During a callback ImGui holds the text being edited. Its own functions keep the cursor and
    // the length in step with the change.
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, m_position->c_str());
}

int LogWindow::OnCallback(ImGuiInputTextCallbackData* data) {
    switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackCompletion: Complete(data); break;
    case ImGuiInputTextFlags_CallbackHistory: History(data); break;
    case ImGuiInputTextFlags_CallbackAlways:
        // This event arrives in every frame in which the input is active, but typing alone does
        // not open the list; Tab does.
        if (!m_listOpen) break;
        // With nothing chosen yet, the candidates follow the word as it is typed.
        if (m_chosen < 0) {
            Complete(data);
        } else if (m_chosen < static_cast<int32_t>(m_candidates.size())) {
            const int s = WordStart(data);
            // Deleting the word moves the cursor back to its start, so the insertion below lands
            // in the same place and text after the cursor is kept.
            data->DeleteChars(s, data->CursorPos - s);
            data->InsertChars(data->CursorPos, m_candidates[static_cast<size_t>(m_chosen)].c_str());
            // Clears the choice, so the candidate goes in once and not again at the next callback.
            CloseList();
        }
        break;
    default: break;
    }
    return 0;
}

void LogWindow::CloseList() {
    m_listOpen = false;
    m_selected = m_chosen = -1;
    // Forgetting the length lets Tab open the list again for the same word; Complete would
    // otherwise return early.
    m_lastWordLength = -1;
}

void LogWindow::Submit() {
    if (m_listOpen) {
        // Enter picks the selected candidate; the next callback puts it in the line.
        m_chosen = m_selected;
        // Enter takes the focus from the input line, and the callback that inserts the candidate
        // runs only while the line is active.
        m_focus = true;
        return;
    }
    const std::string line = m_input;
    const std::vector<std::string> arguments = Console_SplitArguments(line.c_str());
    if (!arguments.empty()) {
        // Kept as typed, quotes included, so a recalled line runs the same way again.
        m_history.push_back(line);
        SecondLogConsole.Output(">%s\n", line.c_str());
        Console_Execute(arguments);
    }
    m_input[0] = '\0';
    m_focus = true;
    // Leaves the history walk, so the next arrow press starts from the line just entered.
    m_position = m_history.end();
    CloseList();
}

void LogWindow::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    const bool shown = ImGui::Begin("console###Log", &open);
    if (shown) {
        // Held until the window's contents are done, because the log text is read while it is
        // drawn. Submit, and the command it runs, therefore execute with the lock held.
        std::lock_guard<std::mutex> hold(DebugOverlay_TextMutex());
        const ImGuiStyle& style = ImGui::GetStyle();
        // Room for the input line: one framed text row and two spacings. Padding 3, font 13 and
        // spacing 4 give 27. The negative height below tells ImGui to leave that much free at the
        // bottom.
        const float footer = 2 * style.FramePadding.y + ImGui::GetFontSize() + 2 * style.ItemSpacing.y;
        ImGui::BeginChild("scrolling", ImVec2(0, -footer), false, ImGuiWindowFlags_HorizontalScrollbar);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
        ImGui::TextUnformatted(DebugOverlay_LogText());
        ImGui::PopStyleVar();
        // Done in every frame, which keeps the newest output in view.
        ImGui::SetScrollHereY(1.0f);
        ImGui::EndChild();
        ImGui::Separator();
        // Focus requests apply to the next widget, so this has to come before InputText.
        if (ImGui::IsWindowAppearing() || m_focus) {
            ImGui::SetKeyboardFocusHere();
            m_focus = false;
        }
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 12 * style.ItemSpacing.x - 100.0f);
        // With EnterReturnsTrue the call below reports Enter and not each edit, which is what
        // makes it fit to trigger Submit.
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                    ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
        if (m_listOpen) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
        if (ImGui::InputText("##Console", m_input, sizeof m_input, flags, Callback, this)) Submit();
        // An offset of -1 means the widget just submitted. A click in the popup has taken the
        // focus from the line, which must be active for its callback to insert the choice.
        if (m_chosen >= 0) ImGui::SetKeyboardFocusHere(-1);
        // These refer to the last widget, so they must stay ahead of the buttons.
        const ImVec2 inputMin = ImGui::GetItemRectMin(), inputMax = ImGui::GetItemRectMax();
        m_listAt = ImVec2(inputMin.x, inputMax.y);
        // Four rows high, and 60 pixels narrower than the input line.
        m_listSize = ImVec2(inputMax.x - inputMin.x - 60.0f,
                            4 * (2 * style.FramePadding.y + ImGui::GetFontSize() + style.ItemSpacing.y));
        // The console has the focus but nothing in it is active: hand the keyboard back to the
        // input line. A frame with a mouse click is left out so that the buttons can take it.
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
            !ImGui::IsMouseClicked(0)) {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
                CloseList();
                // The line is inactive here, so ImGui is not holding an edited text of its own
                // that would overwrite the cleared one.
                std::memset(m_input, 0, sizeof m_input);
            }
            ImGui::SetKeyboardFocusHere(-1);
        }
        ImGui::SameLine();
        if (ImGui::Button("Clear")) DebugOverlay_ClearLog();
        ImGui::SameLine();
        if (ImGui::Button("Copy")) ImGui::LogToClipboard();
    }
    RememberCollapse();
    // Has to be read before End, while the console is still the current window.
    const bool consoleFocused = shown && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    ImGui::End();
    const bool listFocused = shown && m_listOpen && Popup();
    // The list stays open while the console or the list itself has the focus; a click anywhere
    // else closes it.
    if (m_listOpen && !consoleFocused && !listFocused) CloseList();
}

// The candidates under the input line; a click chooses one.
bool LogWindow::Popup() {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::SetNextWindowPos(m_listAt, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(std::max(m_listSize.x, 60.0f), m_listSize.y), ImGuiCond_Always);
    // The two navigation flags keep the arrow keys with the input line, and NoSavedSettings fits a
    // window that is placed anew each time.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_HorizontalScrollbar |
                                   ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
    bool listFocused = false;
    if (ImGui::Begin("input_popup", nullptr, flags)) {
        // Keeps Tab from stopping at the rows, since Tab asks for completion.
        ImGui::PushAllowKeyboardFocus(false);
        for (size_t i = 0; i < m_candidates.size(); ++i) {
            const bool selected = static_cast<int32_t>(i) == m_selected;
            if (selected) ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 0, 0, 1));
            // Records the row and nothing more. The text changes in the input callback, as it does
            // after Enter.
            if (ImGui::Selectable(m_candidates[i].c_str(), selected)) m_chosen = static_cast<int32_t>(i);
            if (selected) {
                ImGui::PopStyleColor();
                // Centres the highlighted row when it has changed. Repeating this in every frame
                // would undo the user's own scrolling.
                if (m_scrollToSelected) ImGui::SetScrollHereY(0.5f);
            }
        }
        m_scrollToSelected = false;
        ImGui::PopAllowKeyboardFocus();
        listFocused = ImGui::IsWindowFocused();
    }
    ImGui::End();
    ImGui::PopStyleVar();
    // The click gave the popup the focus; the next Draw passes it back to the input line.
    if (listFocused) m_focus = true;
    return listFocused;
}

// Matches the word anywhere in the name, case included, and skips null names.
void Collect(std::vector<std::string>& out, const char* name, const std::string& word) {
    if (name != nullptr && std::strstr(name, word.c_str()) != nullptr) out.emplace_back(name);
}

}  // namespace

std::string DebugOverlay_ValueText(const RValue& value) {
    // All mask bits set marks an unset value, which is caught before the conversion to text.
    if ((value.kind & RVALUE_KIND_MASK) == RVALUE_KIND_MASK) return "unset";
    char* buffer = nullptr;
    char* at = nullptr;
    int capacity = 0;
    // Starts without a buffer. The addresses are passed so that the call can allocate one and
    // report it back.
    RValue_AppendText(&at, &buffer, &capacity, &value);
    std::string text = buffer != nullptr ? buffer : "";
    // The text has already been copied into the string, so the buffer can go.
    if (buffer != nullptr) MemoryManager::Free(buffer);
    return text;
}

std::string Console_ExceptionText(const RValue& thrown) {
    // A struct's own member, as the error constructors set it.
    const auto member = [&](const char* name) -> RValue* {
        if (thrown.kind != VALUE_OBJECT || thrown.obj == nullptr) return nullptr;
        const int32_t slot = Variable_GetSlotId(name);
        if (slot < 0) return nullptr;
        // The slot cell is tried first, then the object's property map.
        RValue* cell = thrown.obj->SlotCell(slot);
        if (cell == nullptr && thrown.obj->properties != nullptr) cell = thrown.obj->properties->Find(slot);
        // An unset member counts as missing, so the caller falls back as if it were not there.
        return cell != nullptr && cell->kind != VALUE_UNSET ? cell : nullptr;
    };
    const RValue* message = member("message");
    // A thrown value without a message member, such as a plain string, is printed itself.
    std::string text = "ERROR : " + DebugOverlay_ValueText(message != nullptr ? *message : thrown) + "\n";
    // The loop has no length check: it ends at the first index for which Array_GetElementPtr
    // returns null.
    if (RValue* trace = member("stacktrace"); trace != nullptr && trace->kind == VALUE_ARRAY)
        for (int32_t i = 0; const RValue* entry = Array_GetElementPtr(trace, i); ++i)
            text += DebugOverlay_ValueText(*entry) + "\n";
    return text;
}

// Splits at whitespace outside quotes: say "hello world" 5 gives three arguments. An unclosed
// quote takes the rest of the line, and a null line gives an empty list.
std::vector<std::string> Console_SplitArguments(const char* line) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    for (const char* p = line; p != nullptr && *p != '\0'; ++p) {
        if (*p == '"') quoted = !quoted;
        if (!quoted && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
            // The flag, not the text's length, tells whether an argument has begun, so a run of
            // spaces adds no empty ones.
            if (any) out.push_back(current);
            current.clear();
            any = false;
            continue;
        }
        current += *p;
        any = true;
    }
    if (any) out.push_back(current);
    // Quotes were collected with the text and come off here, when they enclose a whole argument. A
    // bare pair of quotes leaves an empty argument, which Console_ParseArgument turns into
    // undefined.
    for (std::string& a : out)
        if (a.size() >= 2 && a.front() == '"' && a.back() == '"') a = a.substr(1, a.size() - 2);
    return out;
}

// The first match wins, so an asset name comes before a bool, a number or a string. Quotes are
// already gone, which means a quoted 12 still becomes a number.
void Console_ParseArgument(const std::string& text, RValue* out) {
    double number = 0;
    if (text.empty()) {
        RValue_SetUndefined(out);
    } else if (text == "global" && GlobalObject != nullptr) {
        SetObject(out, GlobalObject);
    } else if (s_assetLookup != nullptr && s_assetLookup(text.c_str(), out)) {
    } else if (text == "true" || text == "false") {
        SetBool(out, text == "true");
    } else if (Text_ParseNumber(text.c_str(), &number)) {
        RValue_SetReal(out, number);
    } else {
        RValue_SetString(out, text.c_str());
    }
}

void Console_Execute(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return;
    const std::string& name = arguments[0];
    int32_t index = -1;
    // A built-in function hides a script of the same name, and either hides a built-in variable.
    if (!Function_Find(name.c_str(), &index)) {
        const int32_t script = Script_FindFunctionIndex(name.c_str());
        if (script >= 0) index = script;
    }
    if (index < 0) {
        const int32_t variable = Variable_BuiltIn_Find(name.c_str());
        if (variable >= 0) {
            RValue value;
            RValue_SetUndefined(&value);
            // A variable's name prints its value, read at index 0 with the global object as the
            // instance. Further arguments are ignored.
            Variable_BuiltIn_Get(static_cast<CInstance*>(static_cast<void*>(GlobalObject)), variable, 0, &value);
            SecondLogConsole.Output("%s\n", DebugOverlay_ValueText(value).c_str());
            RValue_Free(&value);
        } else {
            SecondLogConsole.Output("ERROR : unknown command \"%s\"\n", name.c_str());
        }
        return;
    }
    // Given its full size before any address is taken; growing it later would leave the pointers
    // dangling.
    std::vector<RValue> values(arguments.size() - 1);
    std::vector<RValue*> pointers;
    for (size_t i = 1; i < arguments.size(); ++i) {
        Console_ParseArgument(arguments[i], &values[i - 1]);
        pointers.push_back(&values[i - 1]);
    }
    RValue callee, result;
    // The call takes the function to run as a value, so the index goes in as a real.
    RValue_SetReal(&callee, static_cast<double>(index));
    // Set before the call because it is freed at the end even when the call throws before writing
    // it.
    RValue_SetUndefined(&result);
    try {
        VM_CallMethod(GlobalObject, GlobalObject, &result, static_cast<int32_t>(pointers.size()), &callee, pointers.data());
        SecondLogConsole.Output("%s\n", DebugOverlay_ValueText(result).c_str());
    } catch (const XQQELException& e) {
        // Passed as an argument, not as the format, so a percent sign in the message prints as
        // itself.
        SecondLogConsole.Output("%s", Console_ExceptionText(e.Value()).c_str());
    } catch (...) {
        SecondLogConsole.Output("ERROR : unhandled exception\n");
    }
    RValue_Free(&result);
    for (RValue& v : values) RValue_Free(&v);
}

std::vector<std::string> Console_BuildCandidates(const std::string& word) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < Function_Count(); ++i) {
        const BuiltinFunctionEntry* e = Function_GetEntryPointer(i);
        // Names starting with two @ signs are left out of the list.
        if (e != nullptr && e->name != nullptr && !(e->name[0] == '@' && e->name[1] == '@')) Collect(out, e->name, word);
    }
    for (int32_t i = 0; i < Variable_BuiltIn_Count(); ++i) Collect(out, Variable_BuiltIn_GetName(i), word);
    for (int32_t i = 0; i < Object_Count(); ++i) Collect(out, Object_GetName(i), word);
    // Strings from the compiled code count as possible names too, unless they contain a space, a
    // line break or an @.
    for (int32_t i = 0; i < g_CodeTables.stringCount; ++i) {
        const char* s = Code_GetString(i);
        if (s == nullptr || std::strpbrk(s, " \r\n@") != nullptr || std::strstr(s, word.c_str()) == nullptr) continue;
        // The string table can repeat a name gathered above, so these are checked against the list
        // first.
        if (std::find(out.begin(), out.end(), s) == out.end()) out.emplace_back(s);
    }
    // Names beginning with the word come first, then shorter ones, then alphabetical order. For
    // "draw", draw_text precedes draw_sprite, and both precede my_draw although that is the
    // shortest.
    std::stable_sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
        const bool pa = a.rfind(word, 0) == 0, pb = b.rfind(word, 0) == 0;
        if (pa != pb) return pa;
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    });
    return out;
}

void Console_SetAssetLookup(ConsoleAssetLookup lookup) { s_assetLookup = lookup; }

// Makes new windows at each call and hands their ownership to the caller.
std::vector<std::unique_ptr<DebugWindow>> DebugOverlay_MakeWindows() {
    std::vector<std::unique_ptr<DebugWindow>> w;
    w.push_back(std::make_unique<FpsWindow>());
    w.push_back(std::make_unique<LogWindow>());
    w.push_back(DebugOverlay_MakeAudioWindow());
    w.push_back(DebugOverlay_MakeMemoryWindow());
    w.push_back(DebugOverlay_MakeTextureWindow());
    w.push_back(DebugView_MakeWindow());
    return w;
}
