// The game's own debug views: named windows of collapsible sections of controls that show or
// edit game variables through debug references. The dbg_* built-ins build them; the overlay's
// "DebugView" window draws them every overlay frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Values/RValue.h"

class DebugWindow;
struct DbgRefNode;
struct json_object;

class DbgItem {
public:
    DbgItem();
    virtual ~DbgItem() = default;
    DbgItem(const DbgItem&) = delete;
    DbgItem& operator=(const DbgItem&) = delete;
    virtual void Draw() = 0;
    virtual void WriteJson(json_object*) const {}
    virtual void ReadJson(const char*, json_object*) {}
    uint32_t layout = 0;  // 0: label and widget in two columns; 1: full width
    int32_t id;
};

class DbgControl : public DbgItem {
public:
    DbgControl(const char* label, DbgRefNode* ref, uint32_t layout);
    void WriteJson(json_object* object) const override;
    void ReadJson(const char* key, json_object* value) override;
    // What a test or the Copy button sees of the control.
    const std::string& Label() const { return m_label; }
    DbgRefNode* Ref() const { return m_ref; }
    virtual const char* Kind() const = 0;

protected:
    // The two-column row: the label, then the widget in the next column.
    void BeginRow() const;
    void EndRow() const;
    std::string m_label;
    DbgRefNode* m_ref;
};

class DbgSection : public DbgItem {
public:
    DbgSection(const char* name, bool open) : name(name != nullptr ? name : ""), openByDefault(open) { layout = 1; }
    void Draw() override;
    void Copy() const;
    void Paste(const char* text);
    std::string name;
    bool openByDefault;
    std::vector<std::unique_ptr<DbgControl>> controls;
};

class DbgView : public DbgItem {
public:
    DbgView(const char* name, bool visible, int32_t x, int32_t y, int32_t w, int32_t h)
        : name(name != nullptr ? name : ""), visible(visible), x(x), y(y), width(w), height(h) {}
    void Draw() override;
    std::string name;
    bool visible;
    bool collapsed = false;
    int32_t x, y, width, height;
    std::vector<std::unique_ptr<DbgSection>> sections;
};

// The view tree (the last view is the current one, its last section the current section).
DbgView* DebugView_CreateView(const char* name, bool visible, int32_t x, int32_t y, int32_t w, int32_t h);
DbgSection* DebugView_CreateSection(const char* name, bool open);
void DebugView_AddControl(std::unique_ptr<DbgControl> control);
bool DebugView_DeleteView(const void* view);
bool DebugView_ViewExists(const void* view);
bool DebugView_DeleteSection(const void* section);
bool DebugView_SectionExists(const void* section);
const std::vector<std::unique_ptr<DbgView>>& DebugView_Views();
// Ends every view (the end of a game: the references they use go with it).
void DebugView_Reset();

// The controls. Labels may be null (the reference's label is then used).
std::unique_ptr<DbgControl> DbgSameLine_Make();
std::unique_ptr<DbgControl> DbgWatch_Make(const char* label, DbgRefNode* ref);
std::unique_ptr<DbgControl> DbgText_Make(const char* label, DbgRefNode* ref);
std::unique_ptr<DbgControl> DbgSlider_Make(const char* label, DbgRefNode* ref, double minimum, double maximum);
std::unique_ptr<DbgControl> DbgSliderInt_Make(const char* label, DbgRefNode* ref, double minimum, double maximum);
std::unique_ptr<DbgControl> DbgDropDown_MakeFromText(const char* label, DbgRefNode* ref, const char* itemList);
std::unique_ptr<DbgControl> DbgDropDown_MakeFromValues(const char* label, DbgRefNode* ref, std::vector<std::string> names,
                                                       const std::vector<RValue>& values);
std::unique_ptr<DbgControl> DbgButton_Make(const char* label, DbgRefNode* ref, int32_t width, int32_t height);
std::unique_ptr<DbgControl> DbgTextInput_Make(const char* label, DbgRefNode* ref, char kindLetter);
std::unique_ptr<DbgControl> DbgCheckbox_Make(const char* label, DbgRefNode* ref);
std::unique_ptr<DbgControl> DbgColour_Make(const char* label, DbgRefNode* ref);
std::unique_ptr<DbgControl> DbgSprite_Make(const char* label, DbgRefNode* sprite, DbgRefNode* frame, int32_t width,
                                           int32_t height);

// Drop-down items as the control holds them (for tests): names and integer values.
bool DbgDropDown_Items(const DbgControl* control, std::vector<std::string>* names, std::vector<double>* values);
// The slider bounds as the control will draw them.
bool DbgSlider_Bounds(const DbgControl* control, double* minimum, double* maximum);
// The text input's value kind (1 string, 2 integer, 3 real); 0 for another control.
int32_t DbgTextInput_Kind(const DbgControl* control);
// The integer a text input of integer kind stores for the text ("0b" base 2, "0x" base 16).
int64_t DbgTextInput_ParseInteger(const char* text);

// Calls the buttons asked for, each once per press, with the global object as self and other.
void DebugView_DrainCalls();
int32_t DebugView_PendingCalls();

// The overlay's "DebugView" window and the items of its "Views" menu.
std::unique_ptr<DebugWindow> DebugView_MakeWindow();
void DebugView_MenuItems();
