// The debug overlay's built-ins: debug references, views, sections and controls, extra font
// glyphs, and whether the overlay is using the mouse or keyboard.
#include "Files/Function/Function_DebugOverlay.h"

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Debug/Overlay/DbgRef.h"
#include "Files/Debug/Overlay/DebugViews.h"
#include "Files/Debug/Overlay/Overlay_Driver.h"
#include "Files/Debug/Overlay/Overlay_Windows.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Resource.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Object/Object_Main.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Platform/MemoryManager.h"

namespace {

// Lets scripts build debug windows around references to live values. ref_create makes an entry in
// the DbgRef table and returns its index as a dbgref; a control call resolves that index to a
// node, builds a control on it and hands it to DebugView_AddControl. Views and sections travel as
// raw pointers, returned by the create calls and passed back to the exists and delete calls. Text
// from Arg_GetString may be overwritten by a later read, which governs the order of reads and
// where a label is copied.
constexpr int32_t kScriptTag = REFTYPE_ASSET_BASE + 5;
// ref_create accepts references with this tag or the instance tag as targets, besides dbgrefs.
constexpr int32_t kObjectTag = REFTYPE_ASSET_BASE + 0;
// A font file larger than this is refused: the atlas reads it whole and keeps it.
constexpr int32_t kMaxFontBytes = 32 << 20;

// Undefined counts as absent, so a script can skip a label or size and still pass what follows it.
bool Given(int32_t argc, RValue* args, int32_t i) { return argc > i && args[i].kind != VALUE_UNDEFINED; }
uint32_t KindOf(const RValue& v) { return v.kind & RVALUE_KIND_MASK; }
// A reference holds its type tag in the upper 32 bits and an index in the lower 32:
// 0x0000000300000007 has tag 3 and index 7. Shifting as unsigned brings in zeros whatever the top
// bit is.
int32_t TagOf(const RValue& v) { return static_cast<int32_t>(static_cast<uint64_t>(v.v64) >> 32); }

// The dbgref argument i, or null (after the reference error for a number outside the table).
DbgRefNode* RefArgument(const char* builtin, int32_t argc, RValue* args, int32_t i, int32_t shownNumber) {
    // shownNumber is the position quoted in the error message. It counts from 1, so callers pass i
    // + 1.
    const int64_t payload = Arg_GetRef(argc, args, i, static_cast<int32_t>(DBGREF_TAG), false);
    // A result of -1 has two readings. For an argument that is missing or not a reference it ends
    // quietly here; a real reference that yields -1 goes on to the range test and is reported.
    if (payload == -1 && (argc <= i || KindOf(args[i]) != VALUE_REF)) return nullptr;
    const auto index = static_cast<int32_t>(payload & 0xFFFFFFFF);
    if (index < 0 || index >= DbgRef_Capacity()) {
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", builtin, shownNumber,
                           "dbgref", index, DbgRef_Capacity());
        return nullptr;
    }
    return DbgRef_Get(index);
}

// The pointer may go stale at the next text read, so this suits callers that read the label last.
// Null means no label, which differs from an empty one.
const char* LabelArgument(int32_t argc, RValue* args, int32_t i) {
    return Given(argc, args, i) ? Arg_GetString(argc, args, i) : nullptr;
}

// A label read before the control's references, kept as a copy of its own.
struct CopiedLabel {
    CopiedLabel(int32_t argc, RValue* args, int32_t i) : given(Given(argc, args, i)) {
        if (given) text = Arg_GetString(argc, args, i);
    }
    // Points into text, so it holds only while this struct lives. Null still tells a missing label
    // from an empty one.
    const char* get() const { return given ? text.c_str() : nullptr; }
    bool given;
    std::string text;
};

// The reset has to come first; done afterwards it would undo the kind set here.
void SetPointer(RValue& result, void* pointer) {
    RValue_SetUndefined(&result);
    result.ptr = pointer;
    result.kind = VALUE_PTR;
}
// Gives null for a missing argument or one of another kind. The pointer comes from the script and
// may name something already deleted, so it is only handed on and not dereferenced here.
const void* PointerArgument(int32_t argc, RValue* args, int32_t i) {
    return argc > i && KindOf(args[i]) == VALUE_PTR ? args[i].ptr : nullptr;
}

// Missing numbers fall back one by one: dbg_view("A", true, 10, 20) passes position 10, 20 with
// the size 500 by 400, and without a position both coordinates are -1.
FUNCTION_BUILTIN(F_DbgView) {
    const char* name = argc > 0 ? Arg_GetString(argc, args, 0) : "";
    const bool visible = argc > 1 ? Arg_GetBool(argc, args, 1) : true;
    const int32_t x = Given(argc, args, 2) ? Arg_GetInt32(argc, args, 2) : -1;
    const int32_t y = Given(argc, args, 3) ? Arg_GetInt32(argc, args, 3) : -1;
    const int32_t w = Given(argc, args, 4) ? Arg_GetInt32(argc, args, 4) : 500;
    const int32_t h = Given(argc, args, 5) ? Arg_GetInt32(argc, args, 5) : 400;
    SetPointer(result, DebugView_CreateView(name, visible, x, y, w, h));
}

// An undefined second argument opens the section, just as leaving it out does.
FUNCTION_BUILTIN(F_DbgSection) {
    const char* name = argc > 0 ? Arg_GetString(argc, args, 0) : "";
    const bool open = Given(argc, args, 1) ? Arg_GetBool(argc, args, 1) : true;
    SetPointer(result, DebugView_CreateSection(name, open));
}

FUNCTION_BUILTIN(F_DbgViewDelete) { DebugView_DeleteView(PointerArgument(argc, args, 0)); }
// A null pointer answers false without a lookup, so a value that is not a pointer is simply not a
// view.
FUNCTION_BUILTIN(F_DbgViewExists) {
    const void* p = PointerArgument(argc, args, 0);
    Result_SetBool(result, p != nullptr && DebugView_ViewExists(p));
}
FUNCTION_BUILTIN(F_DbgSectionDelete) { DebugView_DeleteSection(PointerArgument(argc, args, 0)); }
FUNCTION_BUILTIN(F_DbgSectionExists) {
    const void* p = PointerArgument(argc, args, 0);
    Result_SetBool(result, p != nullptr && DebugView_SectionExists(p));
}

// Shared body of both slider built-ins: integer picks the control to make, and builtin is the name
// quoted in a reference error. The label is read last, so no later read can disturb its text.
void Slider(const char* builtin, bool integer, int32_t argc, RValue* args) {
    DbgRefNode* ref = RefArgument(builtin, argc, args, 0, 1);
    const double lo = Given(argc, args, 1) ? Arg_GetReal(argc, args, 1) : 2.2250738585072014e-308;
    const double hi = Given(argc, args, 2) ? Arg_GetReal(argc, args, 2) : 1.7976931348623157e308;
    const char* label = LabelArgument(argc, args, 3);
    if (ref == nullptr) return;
    // (The slider itself brings bounds that cannot be drawn inside ImGui's range, in order.)
    DebugView_AddControl(integer ? DbgSliderInt_Make(label, ref, lo, hi) : DbgSlider_Make(label, ref, lo, hi));
}
FUNCTION_BUILTIN(F_DbgSlider) { Slider("dbg_slider", false, argc, args); }
FUNCTION_BUILTIN(F_DbgSliderInt) { Slider("dbg_slider_int", true, argc, args); }

// Takes (ref, items, label), (ref, items, names) or (ref, items, names, label), where items is an
// array or a single text. The kind of the third argument decides whether it is the names or the
// label.
FUNCTION_BUILTIN(F_DbgDropDown) {
    DbgRefNode* ref = RefArgument("dbg_drop_down", argc, args, 0, 1);
    const bool itemsArray = argc > 1 && KindOf(args[1]) == VALUE_ARRAY;
    const RefArray* items = itemsArray ? args[1].arr : nullptr;
    const std::string itemText = (!itemsArray && argc > 1) ? Arg_GetString(argc, args, 1) : "";  // (scratch text may be reused by later reads)
    const char* label = nullptr;
    std::string labelText;
    const RefArray* names = nullptr;
    if (argc >= 3) {
        // label is taken again after each assignment, since assigning to labelText may move its
        // characters. A third argument that is not an array is read after the fourth, so its text
        // wins when both are given.
        if (Given(argc, args, 3)) labelText = Arg_GetString(argc, args, 3), label = labelText.c_str();
        if (KindOf(args[2]) == VALUE_ARRAY) names = args[2].arr;
        else if (Given(argc, args, 2)) labelText = Arg_GetString(argc, args, 2), label = labelText.c_str();
    }
    if (ref == nullptr) return;
    // The text form is passed on whole, and a names array plays no part in it.
    if (!itemsArray) {
        DebugView_AddControl(DbgDropDown_MakeFromText(label, ref, itemText.c_str()));
        return;
    }
    std::vector<RValue> values;
    std::vector<std::string> texts;
    const int32_t count = items != nullptr ? items->length : 0;
    // Without a names array, each item's own text serves as its name.
    const RefArray* nameSource = names != nullptr ? names : items;
    for (int32_t i = 0; i < count; ++i) values.push_back(items->items[i]);
    // Stops at the end of the shorter array: three items with two names give three values and two
    // texts, and surplus names are dropped.
    for (int32_t i = 0; nameSource != nullptr && i < count && i < nameSource->length; ++i) {
        RValue* element = &nameSource->items[i];
        // The element is read as a one-argument list, which gives it the same conversion as a
        // built-in's argument. It is copied at once because the next turn's read may reuse the
        // text.
        texts.emplace_back(Arg_GetString(1, element, 0));
    }
    DebugView_AddControl(DbgDropDown_MakeFromValues(label, ref, texts, values));
}

// The label needs no copy, as no argument is read after it.
FUNCTION_BUILTIN(F_DbgWatch) {
    DbgRefNode* ref = RefArgument("dbg_watch", argc, args, 0, 1);
    const char* label = LabelArgument(argc, args, 1);
    if (ref != nullptr) DebugView_AddControl(DbgWatch_Make(label, ref));
}

FUNCTION_BUILTIN(F_DbgText) {
    // Referenced and fixed text share one control: this branch passes a node and no text, the
    // other a text and no node.
    if (argc > 0 && KindOf(args[0]) == VALUE_REF) {
        DbgRefNode* ref = RefArgument("dbg_text", argc, args, 0, 1);
        if (ref != nullptr) DebugView_AddControl(DbgText_Make(nullptr, ref));
        return;
    }
    if (argc < 1) return;
    const char* text = Arg_GetString(argc, args, 0);
    if (text != nullptr) DebugView_AddControl(DbgText_Make(text, nullptr));
}

FUNCTION_BUILTIN(F_DbgSprite) {
    DbgRefNode* sprite = RefArgument("dbg_sprite", argc, args, 0, 1);
    // The control needs both nodes, so a sprite reference without a valid frame reference adds
    // nothing.
    DbgRefNode* frame = RefArgument("dbg_sprite", argc, args, 1, 2);
    const CopiedLabel label(argc, args, 2);
    const int32_t w = Given(argc, args, 3) ? Arg_GetInt32(argc, args, 3) : -1;
    const int32_t h = Given(argc, args, 4) ? Arg_GetInt32(argc, args, 4) : -1;
    if (sprite != nullptr && frame != nullptr)
        DebugView_AddControl(DbgSprite_Make(label.get(), sprite, frame, w, h));
}

FUNCTION_BUILTIN(F_DbgTextInput) {
    // Copied at once, because the type below is another text read that could overwrite it.
    const CopiedLabel label(argc, args, 1);
    DbgRefNode* ref = RefArgument("dbg_text_input", argc, args, 0, 1);
    const char* type = Given(argc, args, 2) ? Arg_GetString(argc, args, 2) : "s";
    // Only the first character of the type is used, so "real" and "r" ask for the same input.
    if (ref != nullptr) DebugView_AddControl(DbgTextInput_Make(label.get(), ref, type[0]));
}

// The label is copied before the reference is resolved, so it stays intact until the control is
// made.
FUNCTION_BUILTIN(F_DbgCheckbox) {
    const CopiedLabel label(argc, args, 1);
    DbgRefNode* ref = RefArgument("dbg_checkbox", argc, args, 0, 1);
    if (ref != nullptr) DebugView_AddControl(DbgCheckbox_Make(label.get(), ref));
}

FUNCTION_BUILTIN(F_DbgColour) {
    const CopiedLabel label(argc, args, 1);
    DbgRefNode* ref = RefArgument("dbg_colour", argc, args, 0, 1);
    if (ref != nullptr) DebugView_AddControl(DbgColour_Make(label.get(), ref));
}

// The second argument picks one of two routes. A reference that is not a script's is resolved as a
// dbgref; a script reference, number or struct has to be callable. Other kinds end the call
// without an error or a button.
FUNCTION_BUILTIN(F_DbgButton) {
    if (argc < 2) return;
    DbgRefNode* ref = nullptr;
    const RValue& callable = args[1];
    const uint32_t kind = KindOf(callable);
    if (kind == VALUE_REF && TagOf(callable) != kScriptTag) {
        ref = RefArgument("dbg_button", argc, args, 1, 2);
    } else if (kind == VALUE_REAL || kind == VALUE_OBJECT || kind == VALUE_INT32 || kind == VALUE_INT64 ||
               kind == VALUE_REF) {
        if (!VM_IsCallable(&callable)) {
            ReportRuntimeError("argument 1 needs to be function");
            return;
        }
        // The callable lives in a hidden global variable, which the button's reference names.
        static int32_t s_hidden = 0;
        // The counter gives each callable a name of its own, @@DbgRef0@@, then @@DbgRef1@@ and so
        // on. With a fixed name, a new button would replace the callable of an earlier one.
        const std::string name = "@@DbgRef" + std::to_string(s_hidden++) + "@@";
        const int32_t slot = Variable_GetOrAddSlot(name.c_str());
        RValue copy;
        // This local copy is freed once the global is set; from then on the button reaches its
        // callable through the global, which must stay in place.
        RValue_Copy(&copy, &callable);
        Variable_SetValue(GlobalObject, slot, ARRAY_INDEX_NONE, &copy);
        RValue_Free(&copy);
        // The reference is made by name and slot like one from ref_create, with the same -1 that
        // ref_create passes when no index is given.
        ref = DbgRef_Get(DbgRef_CreateMember(name.c_str(), GlobalObject, slot, -1));
    } else {
        return;
    }
    // Kept as a string of its own because the width and height are still to be read.
    const std::string label = Arg_GetString(argc, args, 0);
    const int32_t w = Given(argc, args, 2) ? Arg_GetInt32(argc, args, 2) : 150;
    const int32_t h = Given(argc, args, 3) ? Arg_GetInt32(argc, args, 3) : 25;
    if (ref != nullptr) DebugView_AddControl(DbgButton_Make(label.c_str(), ref, w, h));
}

// Added to the view like any other control, so its effect depends on where the script calls it
// among the other controls.
FUNCTION_BUILTIN(F_DbgSameLine) { DebugView_AddControl(DbgSameLine_Make()); }

// Looks for the file under the save path first and the bundle path second, so a saved file hides a
// bundled one of the same name. When neither exists the call ends without an error.
FUNCTION_BUILTIN(F_DbgAddFontGlyphs) {
    if (argc < 1) return;
    const std::string name = Arg_GetString(argc, args, 0);
    const int32_t size = Given(argc, args, 1) ? Arg_GetInt32(argc, args, 1) : 8;
    const int32_t ranges = Given(argc, args, 2) ? Arg_GetInt32(argc, args, 2) : -1;
    std::string path;
    if (LoadSave_SavePath(path, name.c_str()) != 0 || path.empty() || !LoadSave_FileExists(path.c_str())) {
        // Cleared so that nothing of the failed save path is left when the bundle path is tested.
        path.clear();
        if (LoadSave_BundlePath(path, name.c_str()) != 0 || path.empty() || !LoadSave_FileExists(path.c_str())) return;
    }
    int32_t bytes = 0;
    uint8_t* data = LoadSave_ReadFile(path.c_str(), &bytes);
    if (data == nullptr) return;
    // The size limits are tested before the bytes are examined. The queue gets its own copy in a
    // vector, so the read buffer can be freed below whether the font was accepted or refused.
    if (bytes > 0 && bytes <= kMaxFontBytes && DebugOverlay_LooksLikeFont(data, bytes))
        DebugOverlay_QueueFont(std::vector<uint8_t>(data, data + bytes), size, ranges);
    MemoryManager::Free(data);
}

FUNCTION_BUILTIN(F_IsMouseOverDebugOverlay) { Result_SetBool(result, DebugOverlay_WantsMouse()); }
FUNCTION_BUILTIN(F_IsKeyboardUsedDebugOverlay) { Result_SetBool(result, DebugOverlay_WantsKeyboard()); }

// The object a ref_create target names: a struct itself, else the first instance it names.
CManagedObject* TargetObject(RValue& target, CInstance* self, CInstance* other) {
    // A struct is its own target. Anything else is read as a number and looked up with self and
    // other as context; the first match is taken, and null comes back when there is none.
    if (KindOf(target) == VALUE_OBJECT) return target.obj;
    InstanceIterator it;
    it.Begin(Arg_GetInt32(1, &target, 0), reinterpret_cast<CManagedObject*>(self), reinterpret_cast<CManagedObject*>(other));
    return it.Current();
}

// Works in two forms: with a dbgref first it derives a new reference from an existing one,
// otherwise it names a variable of a struct or instance. The result starts as undefined, so each
// early return leaves it that way.
FUNCTION_BUILTIN(F_RefCreate) {
    RValue_SetUndefined(&result);
    if (argc < 1) return;
    RValue& target = args[0];
    if (KindOf(target) == VALUE_REF) {
        const int32_t tag = TagOf(target);
        if (tag == static_cast<int32_t>(DBGREF_TAG)) {
            const auto d = static_cast<int32_t>(target.v64 & 0xFFFFFFFF);
            // The number comes from the script and may name no entry, so it is tested before
            // anything is derived from it.
            if (DbgRef_Get(d) == nullptr) {
                ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", "ref_create", 1,
                                   "dbgref", d, DbgRef_Capacity());
                return;
            }
            int32_t made = -1;
            if (argc == 1) {
                made = DbgRef_CreateElement(d, -1);
            } else if (KindOf(args[1]) == VALUE_REF) {
                // An index given as a reference must itself be a dbgref. Its entry number is
                // passed on, not a value read from it.
                if (TagOf(args[1]) != static_cast<int32_t>(DBGREF_TAG)) {
                    ReportRuntimeError("argument 1 invalid handle, expecting dbgref got %s", RefType_GetName(TagOf(args[1])));
                    return;
                }
                made = DbgRef_CreateElementByRef(d, static_cast<int32_t>(args[1].v64 & 0xFFFFFFFF));
            } else if (KindOf(args[1]) == VALUE_STRING) {
                const int32_t slot = Variable_GetOrAddSlot(Arg_GetString(argc, args, 1));
                // ref_create(r, "hp", 2) asks for index 2 of the member hp under r; without the
                // third argument the index is -1.
                made = DbgRef_CreateChildMember(d, slot, Given(argc, args, 2) ? Arg_GetInt32(argc, args, 2) : -1);
            } else {
                const int32_t index = argc == 2 ? Arg_GetInt32(argc, args, 1) : Arg_GetInt32(argc, args, 2);
                made = DbgRef_CreateElement(d, index);
            }
            // A negative number means that no entry was made, and the result stays undefined.
            if (made >= 0) Result_SetRef(result, static_cast<int32_t>(DBGREF_TAG), made);
            return;
        }
        if (tag != REFTYPE_INSTANCE && tag != kObjectTag)
            ReportRuntimeError("argument 0 invalid handle, expecting dbgref got %s", RefType_GetName(tag));
    }
    if (argc < 2) return;
    CManagedObject* object = TargetObject(target, self, other);
    int32_t slot;
    std::string name;
    // Both branches end with a slot and a name: a text is turned into its slot, added if new, and
    // a slot number is turned back into its name, or into an empty text when it has none.
    if (KindOf(args[1]) == VALUE_STRING) {
        name = Arg_GetString(argc, args, 1);
        slot = Variable_GetOrAddSlot(name.c_str());
    } else {
        slot = Arg_GetInt32(argc, args, 1);
        const char* n = Variable_GetName(slot);
        name = n != nullptr ? n : "";
    }
    // Tested after the variable has been read, so a new name keeps its slot even when the target
    // names no object.
    if (object == nullptr) {
        ReportRuntimeError("Unable to create a ref");
        return;
    }
    int32_t made;
    // The index may be a reference, whose low 32 bits give the entry number, or a plain number;
    // when it is missing, -1 is passed.
    if (argc >= 3 && KindOf(args[2]) == VALUE_REF) {
        made = DbgRef_CreateMemberByRef(name.c_str(), object, slot, static_cast<int32_t>(args[2].v64 & 0xFFFFFFFF));
    } else {
        made = DbgRef_CreateMember(name.c_str(), object, slot, argc >= 3 ? Arg_GetInt32(argc, args, 2) : -1);
    }
    if (made >= 0) Result_SetRef(result, static_cast<int32_t>(DBGREF_TAG), made);
}

bool AssetLookup(const char* name, RValue* out) { return Asset_GetRefByName(name, out); }

}  // namespace

// Besides filling the function table this hands AssetLookup to the console, so calling it changes
// console state too.
void Function_DebugOverlay_Register() {
    Console_SetAssetLookup(AssetLookup);
    Function_Add("ref_create", F_RefCreate, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_view", F_DbgView, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_section", F_DbgSection, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_view_delete", F_DbgViewDelete, 1);
    Function_Add("dbg_view_exists", F_DbgViewExists, 1);
    Function_Add("dbg_section_delete", F_DbgSectionDelete, 1);
    Function_Add("dbg_section_exists", F_DbgSectionExists, 1);
    Function_Add("dbg_slider", F_DbgSlider, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_slider_int", F_DbgSliderInt, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_drop_down", F_DbgDropDown, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_watch", F_DbgWatch, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_text", F_DbgText, 1);
    Function_Add("dbg_sprite", F_DbgSprite, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_text_input", F_DbgTextInput, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_checkbox", F_DbgCheckbox, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_colour", F_DbgColour, FUNCTION_ARGCOUNT_VARIABLE);
    // Second spelling of dbg_colour, bound to the same handler so that the two cannot drift apart.
    Function_Add("dbg_color", F_DbgColour, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_button", F_DbgButton, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("dbg_same_line", F_DbgSameLine, 0);
    Function_Add("dbg_add_font_glyphs", F_DbgAddFontGlyphs, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("is_mouse_over_debug_overlay", F_IsMouseOverDebugOverlay, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("is_keyboard_used_debug_overlay", F_IsKeyboardUsedDebugOverlay, FUNCTION_ARGCOUNT_VARIABLE);
}
