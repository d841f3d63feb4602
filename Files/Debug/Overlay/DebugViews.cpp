/*
 * Builds and draws the debug views: windows of collapsible sections whose controls show and edit
 * game values through debug references. New sections go to the last view and new controls to its
 * last section, with defaults made when there is none. While drawing, a control reads its
 * reference afresh, is disabled when that fails, and writes back only when the user changes it. A
 * pressed button only queues its callable; DebugView_DrainCalls runs the queue later. Sections can
 * also copy their values to the clipboard as JSON and paste them back.
 */
#include "Files/Debug/Overlay/DebugViews.h"

#include <imgui.h>
#include <json-c/json.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Overlay/DbgRef.h"
#include "Files/Debug/Overlay/Overlay_Driver.h"
#include "Files/Debug/Overlay/Overlay_Windows.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Values/Support_Compare.h"
#include "Host/Window/Host_Window.h"

namespace {

// Shared by views, sections and controls and not set back by DebugView_Reset, so ids pushed to
// ImGui are not handed out again to later items.
int32_t s_nextId = 0;
// In order of creation. The last view is the current one that new sections and controls go to.
std::vector<std::unique_ptr<DbgView>> s_views;
// Callables of pressed buttons, kept alive by the engine's container until they are called.
std::deque<RValue> s_calls;

bool IsObject(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v.obj != nullptr; }
// Each Hold needs one matching Release before the value is freed, because Release reads the object
// pointer from it. Values that are not objects pass through both without effect.
void Hold(const RValue& v) {
    if (IsObject(v)) ObjectContainer_Add(v.obj);
}
void Release(const RValue& v) {
    if (IsObject(v)) ObjectContainer_Remove(v.obj);
}

// Adds its bits and leaves the other windows' flags as they are. 0x100 is the same bit as the 256
// that DebugViewWindow gives its base class.
void OpenOverlay() { DebugOverlay_State().showFlags |= DEBUG_OVERLAY_OPEN | 0x100u; }

// A reference's value, or false (and the caller draws disabled) when it cannot be evaluated.
bool Read(const DbgRefNode* ref, RValue* out) {
    RValue_SetUndefined(out);
    return ref != nullptr && ref->Get(out);
}

// The result of Set is dropped: a failed write changes nothing here, and the next frame shows
// whatever the reference then reads.
void Assign(const DbgRefNode* ref, const RValue& value) {
    if (ref != nullptr) ref->Set(value);
}

void AssignReal(const DbgRefNode* ref, double d) {
    RValue v;
    RValue_SetReal(&v, d);
    Assign(ref, v);
}

std::string Text(const DbgRefNode* ref) {
    RValue v;
    if (!Read(ref, &v)) return "Unable to evaluate";
    std::string text = DebugOverlay_ValueText(v);
    RValue_Free(&v);
    return text;
}

// Puts the next control on the line of the one before it. It has no reference, so it takes no part
// in copy and paste.
class SameLine final : public DbgControl {
public:
    // Layout 1 keeps it out of the two-column rows, as a column change would come between the
    // controls it joins.
    SameLine() : DbgControl(nullptr, nullptr, 1) {}
    void Draw() override { ImGui::SameLine(); }
    const char* Kind() const override { return "same_line"; }
    void WriteJson(json_object*) const override {}
    void ReadJson(const char*, json_object*) override {}
};

// A read-only row. The empty JSON methods keep its value out of the clipboard and stop a paste
// from writing to a place that the view only displays.
class Watch final : public DbgControl {
public:
    using DbgControl::DbgControl;
    void Draw() override {
        BeginRow();
        ImGui::TextUnformatted(Text(m_ref).c_str());
        EndRow();
    }
    const char* Kind() const override { return "watch"; }
    void WriteJson(json_object*) const override {}
    void ReadJson(const char*, json_object*) override {}
};

class TextItem final : public DbgControl {
public:
    using DbgControl::DbgControl;
    // A reference wins over the label; the label is the text only when there is no reference. The
    // temporary string lives to the end of the full expression, so its pointer holds for the call.
    void Draw() override { ImGui::TextUnformatted(m_ref != nullptr ? Text(m_ref).c_str() : m_label.c_str()); }
    const char* Kind() const override { return "text"; }
    void WriteJson(json_object*) const override {}
    void ReadJson(const char*, json_object*) override {}
};

// ImGui's sliders refuse bounds beyond half the float range and a minimum above the maximum:
// bounds are brought inside and put in order before they are drawn.
class Slider final : public DbgControl {
public:
    Slider(const char* label, DbgRefNode* ref, double lo, double hi, bool integer)
        : DbgControl(label, ref, 0), integer(integer) {
        const double limit = integer ? INT32_MAX / 2 : FLT_MAX / 2;
        // Non-finite bounds are replaced before the clamp and the swap, since NaN has no order. An
        // integer slider given 5 and infinity runs from 5 to 1073741823; one given 10.7 and -3.2
        // is swapped and truncated to run from -3 to 10.
        lo = std::clamp(std::isfinite(lo) ? lo : 0.0, -limit, limit);
        hi = std::clamp(std::isfinite(hi) ? hi : limit, -limit, limit);
        if (lo > hi) std::swap(lo, hi);
        minimum = integer ? std::trunc(lo) : lo;
        maximum = integer ? std::trunc(hi) : hi;
    }
    void Draw() override {
        BeginRow();
        RValue v;
        const bool ok = Read(m_ref, &v);
        ImGui::BeginDisabled(!ok);
        char id[32];
        // The ## hides the id from display, as BeginRow has already drawn the label. The object's
        // address keeps the ids of controls with equal labels apart.
        std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
        if (integer) {
            int value = ok ? RValue_ToInt32(&v) : 0;
            // The ok test keeps the stand-by value 0 of an unreadable reference from being written
            // to the game.
            if (ImGui::SliderInt(id, &value, static_cast<int>(minimum), static_cast<int>(maximum), "%d") && ok)
                AssignReal(m_ref, value);
        } else {
            float value = ok ? static_cast<float>(RValue_ToReal(&v)) : 0.0f;
            if (ImGui::SliderFloat(id, &value, static_cast<float>(minimum), static_cast<float>(maximum), "%.3f") && ok)
                AssignReal(m_ref, value);
        }
        ImGui::EndDisabled();
        RValue_Free(&v);
        EndRow();
    }
    const char* Kind() const override { return integer ? "slider_int" : "slider"; }
    bool integer;
    double minimum, maximum;
};

// Offers a fixed list of choices for one value. names runs parallel to numbers when the list came
// from text, or to values when it came from an array; whether values is empty tells the two apart.
class DropDown final : public DbgControl {
public:
    DropDown(const char* label, DbgRefNode* ref) : DbgControl(label, ref, 0) {}
    ~DropDown() override {
        for (RValue& v : values) {
            // The hold goes first, while the value still has its object pointer.
            Release(v);
            RValue_Free(&v);
        }
    }
    void Draw() override {
        BeginRow();
        RValue v;
        const bool ok = Read(m_ref, &v);
        // A value that matches no item shows the first one, but nothing is written until the user
        // picks an item.
        int selected = 0;
        if (ok) {
            for (size_t i = 0; i < names.size(); ++i) {
                // Numbers from an item text must match exactly, while array values are compared
                // with a tolerance of 1e-5. The first match wins, so of two items with equal
                // values the later one is not shown as selected.
                const bool match = values.empty() ? numbers[i] == RValue_ToReal(&v) : CompareValue(values[i], v, 1e-5) == 0;
                if (match) {
                    selected = static_cast<int>(i);
                    break;
                }
            }
        }
        RValue_Free(&v);
        // These pointers lead into names, which does not change before the combo has been drawn.
        std::vector<const char*> items;
        for (const std::string& n : names) items.push_back(n.c_str());
        char id[32];
        std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
        ImGui::BeginDisabled(!ok);
        if (ImGui::Combo(id, &selected, items.data(), static_cast<int>(items.size()), 4) && ok) {
            if (values.empty())
                AssignReal(m_ref, numbers[static_cast<size_t>(selected)]);
            else
                Assign(m_ref, values[static_cast<size_t>(selected)]);
        }
        ImGui::EndDisabled();
        EndRow();
    }
    const char* Kind() const override { return "drop_down"; }
    std::vector<std::string> names;
    std::vector<double> numbers;  // with an item text
    std::vector<RValue> values;   // with an items array
};

// Shows a button for a callable value, disabled while the reference cannot be read or its value
// cannot be called. A press is only queued, because a call made here could add or delete views
// while the loops over views, sections and controls are still running.
class Button final : public DbgControl {
public:
    Button(const char* label, DbgRefNode* ref, int32_t w, int32_t h) : DbgControl(label, ref, 1), width(w), height(h) {}
    void Draw() override {
        RValue v;
        const bool ok = Read(m_ref, &v) && VM_IsCallable(&v);
        ImGui::BeginDisabled(!ok);
        if (ImGui::Button(m_label.c_str(), ImVec2(static_cast<float>(width), static_cast<float>(height))) && ok) {
            RValue copy;
            RValue_Copy(&copy, &v);
            // The queue outlives this frame's value, so the object is held until
            // DebugView_DrainCalls or DebugView_Reset lets it go.
            Hold(copy);
            s_calls.push_back(copy);
        }
        ImGui::EndDisabled();
        RValue_Free(&v);
    }
    const char* Kind() const override { return "button"; }
    void WriteJson(json_object*) const override {}
    void ReadJson(const char*, json_object*) override {}
    int32_t width, height;
};

// Edits a value as text and stores it back as the type its kind names: 2 for an integer, 3 for a
// real, anything else for a string.
class TextInput final : public DbgControl {
public:
    TextInput(const char* label, DbgRefNode* ref, int32_t kind) : DbgControl(label, ref, 0), kind(kind) {}
    void Draw() override {
        BeginRow();
        RValue v;
        const bool ok = Read(m_ref, &v);
        // The value's text is cut to the field's capacity.
        const std::string text = ok ? DebugOverlay_ValueText(v) : std::string();
        RValue_Free(&v);
        // The buffer is filled again from the reference each frame; while the field is being
        // edited ImGui works on its own copy of the text. At most 1023 bytes are shown, which
        // leaves room for the terminator.
        const size_t n = std::min(text.size(), sizeof buffer - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        char id[32];
        std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
        ImGui::BeginDisabled(!ok);
        // InputText reports each edit, so the reference is written while the user types, not only
        // once the field is left.
        if (ImGui::InputText(id, buffer, sizeof buffer) && ok) Store(buffer);
        ImGui::EndDisabled();
        EndRow();
    }
    void Store(const char* text) const {
        RValue out;
        if (kind == 2) {
            RValue_SetUndefined(&out);
            // The integer goes in directly, not through a double, which would lose exactness
            // beyond 2 to the power of 53. The kind is set along with it, so that readers look at
            // v64.
            out.v64 = DbgTextInput_ParseInteger(text);
            out.kind = VALUE_INT64;
        } else if (kind == 3) {
            double d = 0;
            Text_ParseNumber(text, &d);
            RValue_SetReal(&out, d);
        } else {
            RValue_SetString(&out, text);
        }
        Assign(m_ref, out);
        RValue_Free(&out);
    }
    const char* Kind() const override { return "text_input"; }
    int32_t kind;
    char buffer[1024] = {};
};

class Checkbox final : public DbgControl {
public:
    using DbgControl::DbgControl;
    void Draw() override {
        BeginRow();
        RValue v;
        const bool ok = Read(m_ref, &v);
        bool state = ok && RValue_ToBool(&v);
        RValue_Free(&v);
        char id[32];
        std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
        ImGui::BeginDisabled(!ok);
        if (ImGui::Checkbox(id, &state) && ok) {
            RValue b;
            // The number is stored as a real first and then marked as a boolean, so the value
            // carries 1.0 or 0.0 under the boolean kind.
            RValue_SetReal(&b, state ? 1.0 : 0.0);
            b.kind = VALUE_BOOL;
            Assign(m_ref, b);
        }
        ImGui::EndDisabled();
        EndRow();
    }
    const char* Kind() const override { return "checkbox"; }
};

// Edits a colour packed in an integer with red in the lowest byte, then green, then blue. The top
// byte is not shown.
class Colour final : public DbgControl {
public:
    using DbgControl::DbgControl;
    void Draw() override {
        BeginRow();
        RValue v;
        const bool ok = Read(m_ref, &v);
        // An unreadable colour becomes -1, all bits set, and so shows as white in the disabled
        // field.
        const auto bits = static_cast<uint32_t>(ok ? RValue_ToInt32(&v) : -1);
        RValue_Free(&v);
        float rgb[3] = {static_cast<float>(bits & 0xFF) / 255.0f, static_cast<float>(bits >> 8 & 0xFF) / 255.0f,
                        static_cast<float>(bits >> 16 & 0xFF) / 255.0f};
        char id[32];
        std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
        ImGui::BeginDisabled(!ok);
        if (ImGui::ColorEdit3(id, rgb) && ok) {
            RValue out;
            RValue_SetUndefined(&out);
            // Each channel is cut, not rounded, to a whole number: 0.5 becomes 127. The top byte
            // is carried over from the value read. The sum is unsigned before it is widened, so
            // full red with a top byte of 0x80 is stored as 2147483903 and not as a negative
            // number.
            out.v64 = static_cast<int64_t>(static_cast<uint32_t>(rgb[0] * 255.0f) | static_cast<uint32_t>(rgb[1] * 255.0f) << 8 |
                                           static_cast<uint32_t>(rgb[2] * 255.0f) << 16 | (bits & 0xFF000000u));
            out.kind = VALUE_INT64;
            Assign(m_ref, out);
        }
        ImGui::EndDisabled();
        EndRow();
    }
    const char* Kind() const override { return "colour"; }
};

// Shows one frame of a sprite, with both the sprite and the frame number read from references. An
// unknown sprite, one without frames or one whose texture page is not there leaves the cell
// without an image.
class SpriteItem final : public DbgControl {
public:
    SpriteItem(const char* label, DbgRefNode* sprite, DbgRefNode* frame, int32_t w, int32_t h)
        : DbgControl(label, sprite, 0), frame(frame), width(w), height(h) {}
    void Draw() override {
        BeginRow();
        RValue s, f;
        const bool ok = Read(m_ref, &s) && Read(frame, &f);
        CSprite* sprite = ok ? Sprite_Get(RValue_ToInt32(&s)) : nullptr;
        if (sprite != nullptr && sprite->frameCount > 0 && !sprite->frameEntries.empty()) {
            // The smaller of the two counts bounds the index, so it stays inside frameEntries.
            // With 4 frames, frame 5 shows index 1 and frame -1 shows index 3.
            const int32_t n = std::min<int32_t>(sprite->frameCount, static_cast<int32_t>(sprite->frameEntries.size()));
            // A negative frame counts back from the last, never before the frame list.
            const int32_t index = ((RValue_ToInt32(&f) % n) + n) % n;
            ImGui::Text("%s - frame %d/%d", sprite->name != nullptr ? sprite->name : "", index, sprite->frameCount);
            const TexturePageEntry* e = sprite->frameEntries[static_cast<size_t>(index)];
            CTexture* page = e != nullptr ? Texture_Get(e->texture) : nullptr;
            if (page != nullptr && page->texture != nullptr && e->width > 0 && e->height > 0) {
                const float tw = static_cast<float>(page->texture->width), th = static_cast<float>(page->texture->height);
                const float w = width > 0 ? static_cast<float>(width) : e->width;
                // Without a height of its own the image keeps the frame's proportions, cut to a
                // whole pixel: a 32 by 48 frame drawn 64 wide is 96 high.
                const float h = height > 0 ? static_cast<float>(height) : static_cast<float>(static_cast<int>(e->height * w / e->width));
                const ImVec2 start = ImGui::GetCursorPos();
                ImGui::SetCursorPos(ImVec2(start.x + e->xOffset, start.y + e->yOffset));
                // The frame's place on its page is divided by the page size, as ImGui takes
                // texture coordinates from 0 to 1: x 128 on a page 512 wide begins at 0.25.
                ImGui::Image(static_cast<ImTextureID>(page->texture), ImVec2(w, h), ImVec2(e->x / tw, e->y / th),
                             ImVec2((e->x + e->width) / tw, (e->y + e->height) / th));
                ImGui::SetCursorPos(ImVec2(start.x + w, start.y + h));
            }
        }
        if (ok) {
            RValue_Free(&s);
            RValue_Free(&f);
        }
        EndRow();
    }
    // Both references are written and read, each under its own label, so a paste can bring back
    // the sprite and the frame.
    void WriteJson(json_object* object) const override {
        if (m_ref != nullptr) m_ref->WriteJson(object);
        if (frame != nullptr) frame->WriteJson(object);
    }
    void ReadJson(const char* key, json_object* value) override {
        if (m_ref != nullptr) m_ref->ReadJson(key, value);
        if (frame != nullptr) frame->ReadJson(key, value);
    }
    const char* Kind() const override { return "sprite"; }
    DbgRefNode* frame;
    int32_t width, height;
};

// Makes a view when there is none, so callers need no null check. The position of -1, -1 leaves
// its placing to ImGui.
DbgView* CurrentView() {
    if (s_views.empty()) DebugView_CreateView("Default", true, -1, -1, 500, 400);
    return s_views.back().get();
}

// One overlay window stands for all the views; each view opens an ImGui window of its own inside
// this Draw.
class DebugViewWindow final : public DebugWindow {
public:
    DebugViewWindow() : DebugWindow("DebugView", 256) {}
    void Draw() override {
        for (auto& view : s_views) view->Draw();
    }
};

}  // namespace

DbgItem::DbgItem() : id(s_nextId++) {}

// A control without a label takes its reference's label. With neither, the label stays empty.
DbgControl::DbgControl(const char* label, DbgRefNode* ref, uint32_t layout) : m_ref(ref) {
    this->layout = layout;
    if (label != nullptr) m_label = label;
    else if (ref != nullptr) m_label = ref->label;
}

void DbgControl::WriteJson(json_object* object) const {
    if (m_ref != nullptr) m_ref->WriteJson(object);
}
void DbgControl::ReadJson(const char* key, json_object* value) {
    if (m_ref != nullptr) m_ref->ReadJson(key, value);
}
// Puts the label in the left column and leaves the cursor in the right one for the widget. It
// needs the two columns that DbgSection::Draw sets up for layout 0, and each call needs an EndRow,
// or later rows would land in the wrong column.
void DbgControl::BeginRow() const {
    ImGui::TextUnformatted(m_label.c_str());
    ImGui::NextColumn();
}
void DbgControl::EndRow() const { ImGui::NextColumn(); }

// Draws the header with its Copy and Paste buttons, then the controls, switching between two
// columns and full width as their layouts ask.
void DbgSection::Draw() {
    // The header spans the full width, so it must allow overlap for the buttons drawn on it to
    // receive clicks.
    const ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_AllowItemOverlap | (openByDefault ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    const bool open = ImGui::CollapsingHeader(name.c_str(), flags);
    const float right = ImGui::GetWindowContentRegionMax().x;
    // The buttons are set from the right edge with a gap of 2: with the edge at 500, Copy covers
    // 378 to 438 and Paste 440 to 500.
    ImGui::SameLine(right - 122.0f);
    if (ImGui::Button("Copy##foo", ImVec2(60, 20))) Copy();
    ImGui::SameLine(right - 60.0f);
    if (ImGui::Button("Paste##foo", ImVec2(60, 20)) && Host_Window().HasClipboardText())
        Paste(Host_Window().GetClipboardText().c_str());
    // This comes after the buttons, so a collapsed section can still be copied and pasted.
    if (!open) return;
    // Starts as full width, the state before any columns are set, so a first control with layout 0
    // opens the columns and one with layout 1 changes nothing.
    uint32_t previous = 1;
    bool columns = false;
    for (auto& control : controls) {
        ImGui::PushID(control->id);
        // Only a change in the lowest layout bit switches columns. Layouts 0, 0, 1, 0 open two
        // columns before the first control, close them before the third and open them again before
        // the fourth.
        if (((previous ^ control->layout) & 1u) != 0) {
            if ((control->layout & 1u) != 0) {
                if (columns) ImGui::Columns(1);
                columns = false;
            } else {
                ImGui::Columns(2);
                columns = true;
            }
        }
        previous = control->layout;
        control->Draw();
        ImGui::PopID();
    }
    // Columns left open would carry over into whatever the view draws next.
    if (columns) ImGui::Columns(1);
}

void DbgSection::Copy() const {
    json_object* object = json_object_new_object();
    for (const auto& control : controls) control->WriteJson(object);
    const char* text = object != nullptr ? json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY) : "null";
    // The text belongs to the JSON object, so the clipboard must be set before the object is
    // released.
    Host_Window().SetClipboardText(text);
    if (object != nullptr) json_object_put(object);
}

// Offers each key to every control, and those whose reference has that label take the value, so
// controls that share a place all match. Values go straight to the references: a slider's bounds
// and a drop-down's list do not limit them.
void DbgSection::Paste(const char* text) {
    json_object* parsed = json_tokener_parse(text);
    // Text that does not parse ends here, and so does a plain JSON null, which json-c also returns
    // as a null pointer.
    if (parsed == nullptr) return;
    // Only an object names the controls' values; any other JSON changes nothing.
    if (json_object_is_type(parsed, json_type_object)) {
        json_object_object_foreach(parsed, key, value) {
            for (auto& control : controls) control->ReadJson(key, value);
        }
    }
    // Releases the whole tree, including the values handed to the controls, so none of them may
    // keep one.
    json_object_put(parsed);
}

void DbgView::Draw() {
    // The position is applied when either coordinate is given. Like the size, it counts only on
    // the window's first use, so a window that the user moved stays where it was put.
    if (x != -1 || y != -1) ImGui::SetNextWindowPos(ImVec2(static_cast<float>(x), static_cast<float>(y)), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)), ImGuiCond_FirstUseEver);
    // The field is imposed on every frame and read back below, so both a change made by code and
    // the user's own click on the window take effect.
    ImGui::SetNextWindowCollapsed(collapsed, ImGuiCond_Always);
    if (!visible) return;
    ImGui::PushID(id);
    // ImGui clears visible when the user closes the window, and the view then stops drawing until
    // the flag is set again, for example by DebugView_MenuItems.
    if (ImGui::Begin(name.c_str(), &visible)) {
        ImGui::BeginChild("##Sections");
        for (auto& section : sections) {
            ImGui::PushID(section->id);
            section->Draw();
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    // Must be asked before End, while this view's window is still the current one. End is called
    // whatever Begin returned, as ImGui requires.
    collapsed = ImGui::IsWindowCollapsed();
    ImGui::End();
    ImGui::PopID();
}

// The new view becomes the current one. The returned pointer stays good while other views are
// added, as each view has its own allocation, and ends with its deletion or DebugView_Reset.
DbgView* DebugView_CreateView(const char* name, bool visible, int32_t x, int32_t y, int32_t w, int32_t h) {
    s_views.push_back(std::make_unique<DbgView>(name, visible, x, y, w, h));
    OpenOverlay();
    return s_views.back().get();
}

DbgSection* DebugView_CreateSection(const char* name, bool open) {
    DbgView* view = CurrentView();
    view->sections.push_back(std::make_unique<DbgSection>(name, open));
    OpenOverlay();
    return view->sections.back().get();
}

// Takes ownership of the control and puts it at the end of the current view's last section. A null
// control is ignored and does not open the overlay.
void DebugView_AddControl(std::unique_ptr<DbgControl> control) {
    if (!control) return;
    DbgView* view = CurrentView();
    if (view->sections.empty()) view->sections.push_back(std::make_unique<DbgSection>("Default", true));
    view->sections.back()->controls.push_back(std::move(control));
    OpenOverlay();
}

// The pointer is only compared, not followed, so one to a view already deleted can be passed.
// Deleting the last view makes the one before it current.
bool DebugView_DeleteView(const void* view) {
    for (auto it = s_views.begin(); it != s_views.end(); ++it)
        if (it->get() == view) {
            s_views.erase(it);
            return true;
        }
    return false;
}

bool DebugView_ViewExists(const void* view) {
    return std::any_of(s_views.begin(), s_views.end(), [&](const auto& v) { return v.get() == view; });
}

bool DebugView_DeleteSection(const void* section) {
    for (auto& view : s_views)
        for (auto it = view->sections.begin(); it != view->sections.end(); ++it)
            if (it->get() == section) {
                // The erase makes the iterator invalid, so the search has to end here.
                view->sections.erase(it);
                return true;
            }
    return false;
}

bool DebugView_SectionExists(const void* section) {
    for (auto& view : s_views)
        for (auto& s : view->sections)
            if (s.get() == section) return true;
    return false;
}

const std::vector<std::unique_ptr<DbgView>>& DebugView_Views() { return s_views; }

// Calls still waiting are dropped without being run; their holds are released so that the
// container does not keep the objects.
void DebugView_Reset() {
    s_views.clear();
    for (RValue& v : s_calls) {
        Release(v);
        RValue_Free(&v);
    }
    s_calls.clear();
}

std::unique_ptr<DbgControl> DbgSameLine_Make() { return std::make_unique<SameLine>(); }
std::unique_ptr<DbgControl> DbgWatch_Make(const char* label, DbgRefNode* ref) { return std::make_unique<Watch>(label, ref, 0); }
std::unique_ptr<DbgControl> DbgText_Make(const char* label, DbgRefNode* ref) { return std::make_unique<TextItem>(label, ref, 1); }
std::unique_ptr<DbgControl> DbgSlider_Make(const char* label, DbgRefNode* ref, double lo, double hi) {
    return std::make_unique<Slider>(label, ref, lo, hi, false);
}
std::unique_ptr<DbgControl> DbgSliderInt_Make(const char* label, DbgRefNode* ref, double lo, double hi) {
    return std::make_unique<Slider>(label, ref, lo, hi, true);
}

// Items are separated by commas, with an optional number after a colon. An item without one takes
// the previous number plus 1, and the first counts from 0: "Low,Mid:5,High" gives 0, 5 and 6. An
// empty or null list still gives one item, with an empty name and the number 0.
std::unique_ptr<DbgControl> DbgDropDown_MakeFromText(const char* label, DbgRefNode* ref, const char* itemList) {
    auto d = std::make_unique<DropDown>(label, ref);
    const std::string items = itemList != nullptr ? itemList : "";
    double value = -1;
    size_t start = 0;
    while (true) {
        const size_t comma = items.find(',', start);
        const std::string item = items.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = item.find(':');
        // atoi reads whole numbers only, so 1.5 becomes 1 and text that is no number becomes 0.
        value = colon == std::string::npos ? value + 1 : std::atoi(item.c_str() + colon + 1);
        d->names.push_back(item.substr(0, colon));
        d->numbers.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return d;
}

// The values decide the number of items, and surplus names are ignored. Each copied value is held
// until the control is destroyed.
std::unique_ptr<DbgControl> DbgDropDown_MakeFromValues(const char* label, DbgRefNode* ref, std::vector<std::string> names,
                                                       const std::vector<RValue>& values) {
    auto d = std::make_unique<DropDown>(label, ref);
    for (size_t i = 0; i < values.size(); ++i) {
        RValue copy;
        RValue_Copy(&copy, &values[i]);
        Hold(copy);
        d->values.push_back(copy);
        // An item without a name of its own shows its value.
        d->names.push_back(i < names.size() ? names[i] : DebugOverlay_ValueText(values[i]));
    }
    return d;
}

std::unique_ptr<DbgControl> DbgButton_Make(const char* label, DbgRefNode* ref, int32_t w, int32_t h) {
    return std::make_unique<Button>(label, ref, w, h);
}
std::unique_ptr<DbgControl> DbgTextInput_Make(const char* label, DbgRefNode* ref, char letter) {
    // The letter picks the type that TextInput::Store writes. Letters not listed here give kind 1,
    // a string.
    const int32_t kind = (letter == 'd' || letter == 'i') ? 2 : (letter == 'f' || letter == 'g' || letter == 'r') ? 3 : 1;
    return std::make_unique<TextInput>(label, ref, kind);
}
std::unique_ptr<DbgControl> DbgCheckbox_Make(const char* label, DbgRefNode* ref) { return std::make_unique<Checkbox>(label, ref, 0); }
std::unique_ptr<DbgControl> DbgColour_Make(const char* label, DbgRefNode* ref) { return std::make_unique<Colour>(label, ref, 0); }
std::unique_ptr<DbgControl> DbgSprite_Make(const char* label, DbgRefNode* sprite, DbgRefNode* frame, int32_t w, int32_t h) {
    return std::make_unique<SpriteItem>(label, sprite, frame, w, h);
}

// Returns false and leaves both outputs alone when the control is no drop-down. Array values are
// converted to reals, so the two lists come out equally long whichever way the items were made.
bool DbgDropDown_Items(const DbgControl* control, std::vector<std::string>* names, std::vector<double>* values) {
    const auto* d = dynamic_cast<const DropDown*>(control);
    if (d == nullptr) return false;
    *names = d->names;
    values->clear();
    if (d->values.empty()) *values = d->numbers;
    for (const RValue& v : d->values) values->push_back(RValue_ToReal(&v));
    return true;
}

// Gives the bounds after the constructor has limited and ordered them, which may differ from those
// passed in.
bool DbgSlider_Bounds(const DbgControl* control, double* minimum, double* maximum) {
    const auto* s = dynamic_cast<const Slider*>(control);
    if (s == nullptr) return false;
    *minimum = s->minimum;
    *maximum = s->maximum;
    return true;
}

int32_t DbgTextInput_Kind(const DbgControl* control) {
    const auto* t = dynamic_cast<const TextInput*>(control);
    return t != nullptr ? t->kind : 0;
}

// A prefix of 0b or 0x at the very start picks the base: 0b101 gives 5, 0x1F gives 31 and -12
// gives -12. Reading stops at the first character that does not fit, text without digits gives 0,
// and a number out of range stops at the int64 limit.
int64_t DbgTextInput_ParseInteger(const char* text) {
    if (text == nullptr) return 0;
    if (text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) return std::strtoll(text + 2, nullptr, 2);
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return std::strtoll(text + 2, nullptr, 16);
    return std::strtoll(text, nullptr, 10);
}

// Runs the queued button calls in the order they were pressed, including those queued meanwhile,
// with the global object as both self and other and a single argument of 0.
void DebugView_DrainCalls() {
    while (!s_calls.empty()) {
        RValue callee = s_calls.front();
        // Taken off the queue before the call, so a callable that throws is not run again and a
        // DebugView_Reset made by the callable cannot free it a second time.
        s_calls.pop_front();
        RValue zero, result;
        RValue_SetReal(&zero, 0.0);
        RValue_SetUndefined(&result);
        RValue* arguments[1] = {&zero};
        try {
            VM_CallMethod(GlobalObject, GlobalObject, &result, 1, &callee, arguments);
        } catch (...) {
            // The same release as on the normal path, before the exception goes on. Later calls
            // stay queued for the next drain.
            Release(callee);
            RValue_Free(&callee);
            RValue_Free(&result);
            throw;
        }
        RValue_Free(&result);
        // The hold lasts until the call has returned, so the callable's object is kept alive while
        // it runs.
        Release(callee);
        RValue_Free(&callee);
    }
}
int32_t DebugView_PendingCalls() { return static_cast<int32_t>(s_calls.size()); }

std::unique_ptr<DebugWindow> DebugView_MakeWindow() { return std::make_unique<DebugViewWindow>(); }

void DebugView_MenuItems() {
    for (auto& view : s_views) {
        ImGui::PushID(view->id);
        // The tick shows whether the view is visible, and choosing the item flips that, which also
        // brings back a view that was closed. The pushed id keeps views with equal names apart.
        if (ImGui::MenuItem(view->name.c_str(), nullptr, view->visible)) view->visible = !view->visible;
        ImGui::PopID();
    }
}
