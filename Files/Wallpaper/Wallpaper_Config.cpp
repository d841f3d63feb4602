/*
 * Turns the game's array of setting definitions into a nested config struct, keeps that struct
 * with the JSON texts made from it, and exchanges them with a host over a link. Setting a config
 * parses, stores, performs the config event and then sends; an update from the host replaces the
 * struct and performs the same event. The routines share one state object, reached through
 * State(), whose two struct values are reported to the garbage collector as roots. Subscription
 * data follows a similar path with its own event.
 */
#include "Files/Wallpaper/Wallpaper_Config.h"

#include <json-c/json.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Networking/NetworkManager.h"
#include "Files/Object/Object_Event.h"
#include "Files/Support/Values/Support_Json.h"

namespace {

// Sections nest at most this deep: a definition whose sections hold themselves ends here.
constexpr int kMaxSectionDepth = 128;
constexpr char kDesktopMouse[] = "desktop_mouse";

// The mode's state; each part is replaced as a whole.
struct WallpaperState {
    RValue config;            // the current config struct; unset before wallpaper_set_config
    RValue subscriptionData;  // the host's latest data; unset before wallpaper_set_subscriptions
    std::string initialConfigText;  // the config as wallpaper_set_config built it, as JSON
    std::string definitionText;     // the "config_definition" message
    std::string subscriptionsText;  // the "subscriptions" message
    // Each flag is raised together with its text, so a send requested before the game's first call
    // does nothing.
    bool haveDefinition = false;
    bool haveSubscriptions = false;

    WallpaperState() { Clear(); }
    // Serves the constructor as well, so the state after a game ends equals a freshly built one.
    void Clear() {
        RValue_SetUnset(&config);
        RValue_SetUnset(&subscriptionData);
        initialConfigText.clear();
        definitionText.clear();
        subscriptionsText.clear();
        haveDefinition = haveSubscriptions = false;
    }
};

void QueueRoots(int32_t generation);
void Forget();

// The state is built on first use. The holder is registered before the reference is returned, so
// no caller can store an object here that the collector has not been told about.
WallpaperState& State() {
    static WallpaperState state;
    static const GCRootHolder holder{QueueRoots, Forget};
    GC_AddRootHolder(&holder);
    return state;
}

// Numbers, strings and unset values are passed over, as only structs are held here. An object
// whose generation is above the one asked for is skipped too: with generation 0, an object of
// generation 1 is not queued.
void QueueValue(const RValue& v, int32_t generation) {
    if ((v.kind & RVALUE_KIND_MASK) != VALUE_OBJECT || v.obj == nullptr) return;
    if (v.obj->generation <= generation) GC_QueueForMark(v.obj, true);
}

void QueueRoots(int32_t generation) {
    WallpaperState& s = State();
    QueueValue(s.config, generation);
    QueueValue(s.subscriptionData, generation);
}

// The game ends: its values and texts go with it.
void Forget() { State().Clear(); }

NetworkManager* g_link = nullptr;

bool IsStruct(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v.obj != nullptr; }
// The array pointer may still be null here; the users of this test treat that as an empty array.
bool IsArray(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == VALUE_ARRAY; }
bool IsSet(const RValue& v) { return v.kind != VALUE_UNSET; }

// Stores the pointer itself and makes no copy, so the value and the caller refer to the same
// struct.
void SetObjectValue(RValue* out, CManagedObject* object) {
    out->obj = object;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

// Takes over the caller's reference: the node is released here and must not be used afterwards.
std::string JsonText(json_object* node) {
    std::string text = Json_ToText(node, 0);
    json_object_put(node);
    return text;
}

// A message object {"type": type, "value": value}, as JSON text.
std::string MessageText(const char* type, const RValue& value) {
    json_object* message = json_object_new_object();
    // The message takes ownership of the nodes added to it, so releasing it in JsonText releases
    // them as well.
    json_object_object_add(message, "type", json_object_new_string(type));
    json_object_object_add(message, "value", RValueToJson("value", &value));
    return JsonText(message);
}

void Send(const std::string& text) {
    if (g_link != nullptr) g_link->Send(text.data(), static_cast<int32_t>(text.size()));
}

// ---- Building the config struct from a definition ----

bool ParseConfigItems(const RValue& items, CManagedObject* target, int depth);

// A setting's value as the config keeps it; false for a kind it cannot keep.
bool ConfigValue(const RValue& value, RValue* out) {
    // A boolean is stored as a real, so its own kind is lost, while integers keep theirs. A string
    // without text becomes an empty one. Arrays and structs are refused, which leaves sections as
    // the way to nest.
    switch (value.kind & RVALUE_KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: RValue_SetReal(out, value.val); return true;
    case VALUE_STRING: RValue_SetString(out, RValue_GetText(&value) != nullptr ? RValue_GetText(&value) : ""); return true;
    case VALUE_INT32:
    case VALUE_INT64: *out = value; return true;
    default: return false;
    }
}

// The section's struct is filled first and attached to the target only after all its items have
// parsed, so a failure never leaves a half-filled section behind.
bool ParseSection(const RValue& children, const char* name, CManagedObject* target, int depth) {
    if (!IsArray(children)) {
        ReportRuntimeError("Error in LiveWallpaper config definition. Expected array in children property in section.");
        return false;
    }
    // Top-level items have depth 0 and each section adds 1, so 128 sections may nest (depths 0 to
    // 127) and the next one, met at depth 128, is refused. Without this limit a definition that
    // contains itself would recurse until the stack ran out.
    if (depth >= kMaxSectionDepth) {
        ReportRuntimeError("Error in LiveWallpaper config definition. Sections nest deeper than %d levels.",
                           kMaxSectionDepth);
        return false;
    }
    CManagedObject* section = Struct_NewPlain();
    // A section without a name yields nothing, but its items are checked all the same.
    if (!ParseConfigItems(children, section, depth + 1)) return false;
    if (name != nullptr) Struct_SetObject(target, name, section, 0);
    return true;
}

// Adds one item to the target. For example, a section named "audio" whose children hold the item
// "volume" with value 5 gives config.audio.volume = 5.
bool ParseConfigItem(const RValue& item, CManagedObject* target, int depth) {
    RValue type, name, value, children;
    JS_GetOwnProperty(item.obj, &type, "type");
    JS_GetOwnProperty(item.obj, &name, "name");
    JS_GetOwnProperty(item.obj, &value, "value");
    JS_GetOwnProperty(item.obj, &children, "children");
    const bool section = (type.kind & RVALUE_KIND_MASK) == VALUE_STRING && RValue_GetText(&type) != nullptr &&
                         std::strcmp(RValue_GetText(&type), "section") == 0;
    // Copied: building the members may move the item's own storage.
    std::string nameText;
    const bool named = (name.kind & RVALUE_KIND_MASK) == VALUE_STRING && RValue_GetText(&name) != nullptr;
    if (named) nameText = RValue_GetText(&name);
    // A section without children falls through and is treated as an ordinary setting.
    if (section && IsSet(children)) return ParseSection(children, named ? nameText.c_str() : nullptr, target, depth);
    // An item lacking a name or a value is skipped without an error, so parsing goes on with the
    // next one.
    if (!named || !IsSet(value)) return true;
    RValue converted;
    RValue_SetUndefined(&converted);
    if (!ConfigValue(value, &converted)) {
        ReportRuntimeError("Error in LiveWallpaper config definition. Unsupported value of property '%s' of kind '%i'.",
                           nameText.c_str(), static_cast<int>(value.kind & RVALUE_KIND_MASK));
        return false;
    }
    Struct_SetValue(target, nameText.c_str(), &converted, 0);
    RValue_Free(&converted);
    return true;
}

// Stops at the first bad item. The specific error is reported where it is found, and the false
// result climbs through the enclosing sections to Wallpaper_SetConfig. A null array counts as
// empty and succeeds.
bool ParseConfigItems(const RValue& items, CManagedObject* target, int depth) {
    const RefArray* array = items.arr;
    if (array == nullptr) return true;
    for (int32_t i = 0; i < array->length; ++i) {
        // Read by index each time: the items are game values, and nothing here changes them.
        const RValue& item = items.arr->items[i];
        if (!IsStruct(item)) {
            ReportRuntimeError("Error in LiveWallpaper config definition. Array members should be objects.");
            return false;
        }
        if (!ParseConfigItem(item, target, depth)) return false;
    }
    return true;
}

// ---- The link's side ----

class HostMessages final : public WallpaperHostMessages {
public:
    void ApplyConfigUpdate(const RValue& value) override { Wallpaper_ApplyConfigUpdate(value); }
    void ResetConfig() override { Wallpaper_ResetConfig(); }
    void ApplySubscriptionData(const RValue& value) override { Wallpaper_ApplySubscriptionData(value); }
    // Each of the three checks for itself whether there is anything to send, so this may be called
    // before the game has set up anything.
    void SendAll() override {
        Wallpaper_SendDefinition();
        Wallpaper_SendConfig();
        Wallpaper_SendSubscriptions();
    }
};

}  // namespace

void Wallpaper_SetLink(NetworkManager* link) { g_link = link; }
NetworkManager* Wallpaper_Link() { return g_link; }

WallpaperHostMessages* Wallpaper_HostMessages() {
    static HostMessages messages;
    return &messages;
}

void Wallpaper_SetConfig(const RValue& definition) {
    if (!IsArray(definition)) {
        ReportRuntimeError("Error in LiveWallpaper config definition. Expected array.");
        return;
    }
    // The struct is built apart from the state, so a bad definition leaves the previous config and
    // its texts in force.
    CManagedObject* config = Struct_NewPlain();
    if (!ParseConfigItems(definition, config, 0)) {
        ReportRuntimeError("Error parsing LiveWallpaper initial config.");
        return;
    }
    WallpaperState& s = State();
    s.definitionText = MessageText("config_definition", definition);
    s.haveDefinition = true;
    SetObjectValue(&s.config, config);
    s.initialConfigText = JsonText(RValueToJson("", &s.config));
    // The initial text is taken before this event, so changes the handlers make do not alter what
    // a reset returns to. Sending comes after it, so the host receives the config as the handlers
    // left it.
    Event_PerformAll(kEventType_Other, kEventOther_WallpaperConfig);
    Wallpaper_SendDefinition();
    Wallpaper_SendConfig();
}

void Wallpaper_SetSubscriptions(const RValue& names) {
    // This test comes first, so without a link even a wrong argument passes unreported.
    if (g_link == nullptr) return;
    if (!IsArray(names)) {
        ReportRuntimeError("Error in LiveWallpaper subscriptions definition. Expected array.");
        return;
    }
    json_object* list = json_object_new_array();
    const int32_t count = names.arr != nullptr ? names.arr->length : 0;
    for (int32_t i = 0; i < count; ++i) {
        const RValue& name = names.arr->items[i];
        const char* text = (name.kind & RVALUE_KIND_MASK) == VALUE_STRING ? RValue_GetText(&name) : nullptr;
        if (text == nullptr) {
            // No parent object owns the list yet, so it has to be released here. The state is
            // still untouched, and an earlier subscription stays in force.
            json_object_put(list);
            ReportRuntimeError("Error in LiveWallpaper subscriptions definition. Array members should be strings.");
            return;
        }
        // The desktop's mouse comes from a hook into every program's input, which this system
        // does not give: the name still goes to the host, but the runner captures nothing.
        if (std::strcmp(text, kDesktopMouse) == 0)
            MainLogConsole.Output("LiveWallpaper: the subscription \"%s\" is not available on Linux; the desktop's "
                                  "mouse input is not captured\n",
                                  kDesktopMouse);
        json_object_array_add(list, json_object_new_string(text));
    }
    // The names "a" and "b" give {"type": "subscriptions", "value": {"subscriber": "win_runner",
    // "subscriptions": ["a", "b"]}}.
    json_object* value = json_object_new_object();
    json_object_object_add(value, "subscriber", json_object_new_string("win_runner"));
    json_object_object_add(value, "subscriptions", list);
    json_object* message = json_object_new_object();
    json_object_object_add(message, "type", json_object_new_string("subscriptions"));
    json_object_object_add(message, "value", value);
    WallpaperState& s = State();
    s.subscriptionsText = JsonText(message);
    s.haveSubscriptions = true;
    // The empty struct also opens the way for the host's data: Wallpaper_ApplySubscriptionData
    // ignores whatever arrives until a struct is present.
    SetObjectValue(&s.subscriptionData, Struct_NewPlain());
    Wallpaper_SendSubscriptions();
}

bool Wallpaper_GetConfig(RValue* out) {
    const WallpaperState& s = State();
    if (!IsStruct(s.config)) return false;
    // The old value is released only once there is a config to replace it, so out must already
    // hold a valid value.
    RValue_Free(out);
    RValue_Copy(out, &s.config);
    return true;
}

bool Wallpaper_GetSubscriptionData(RValue* out) {
    const WallpaperState& s = State();
    if (!IsStruct(s.subscriptionData)) return false;
    RValue_Free(out);
    RValue_Copy(out, &s.subscriptionData);
    return true;
}

void Wallpaper_ApplyConfigUpdate(const RValue& value) {
    WallpaperState& s = State();
    // Updates that arrive before the game has set a config are dropped without a message.
    if (!IsStruct(s.config)) return;
    if (!IsStruct(value)) {
        MainLogConsole.Output("Error in LiveWallpaper config update. Expected object as argument.\n");
        return;
    }
    // The host's struct itself becomes the config.
    SetObjectValue(&s.config, value.obj);
    Event_PerformAll(kEventType_Other, kEventOther_WallpaperConfig);
}

void Wallpaper_ApplyConfigText(const char* text) {
    RValue value;
    RValue_SetUndefined(&value);
    if (!JsonText_ToValue(&value, text)) {
        MainLogConsole.Output("JSON parse error of LiveWallpaper config update.\n");
        return;
    }
    Wallpaper_ApplyConfigUpdate(value);
    RValue_Free(&value);
}

// Goes back to the config as the game first defined it, whatever updates came since. It takes the
// same path as a host update, so the config event is performed, and the result is then sent to the
// host.
void Wallpaper_ResetConfig() {
    const WallpaperState& s = State();
    // Copied: the config event may set a new config, and with it a new text.
    const std::string initial = s.initialConfigText;
    Wallpaper_ApplyConfigText(initial.empty() ? nullptr : initial.c_str());
    Wallpaper_SendConfig();
}

void Wallpaper_ApplySubscriptionData(const RValue& value) {
    WallpaperState& s = State();
    if (!IsStruct(s.subscriptionData)) return;
    if (!IsStruct(value)) {
        MainLogConsole.Output("Error in LiveWallpaper config update. Expected object as argument.\n");
        return;
    }
    // Stored before the event, so that handlers already read the new data. Nothing is sent back to
    // the host.
    SetObjectValue(&s.subscriptionData, value.obj);
    Event_PerformAll(kEventType_Other, kEventOther_WallpaperSubscriptionData);
}

void Wallpaper_SendDefinition() {
    const WallpaperState& s = State();
    if (g_link != nullptr && s.haveDefinition) Send(s.definitionText);
}

void Wallpaper_SendConfig() {
    const WallpaperState& s = State();
    // The config is turned into text anew for each send, unlike the definition and the
    // subscriptions, because its struct can change after it was set.
    if (g_link != nullptr && IsStruct(s.config)) Send(MessageText("config", s.config));
}

void Wallpaper_SendSubscriptions() {
    const WallpaperState& s = State();
    if (g_link != nullptr && s.haveSubscriptions) Send(s.subscriptionsText);
}
