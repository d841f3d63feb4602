/*
 * Converts runtime values to json-c trees and text, and back. Writing runs through RValueToJson,
 * which applies the filter and then recurses through maps, lists, arrays and structs; reading
 * parses the text and builds either structs and arrays through RValueFromJson or ds maps and lists
 * through DsMapFromJsonObject and DsListFromJsonArray. Numbers and refs that JSON cannot express
 * travel as strings starting with "@", which the reading side decodes again. The filter, reviver
 * and marker setting are shared state set through JsonConversionScope before a conversion, and a
 * null json_object pointer stands for JSON null throughout.
 */
#include "Files/Support/Values/Support_Json.h"

#include <json-c/json.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Platform/MemoryManager.h"

namespace {
// The settings in force. The recursive functions read them here instead of passing them down, so
// they must not change in the middle of a conversion except through a nested scope.
JsonConversion s_conversion;
}  // namespace

const JsonConversion& Json_Conversion() { return s_conversion; }

// Saves the current settings and puts them back on destruction, so scopes must end in reverse
// order of creation. The filter and reviver are held as pointers, so the values they point at must
// outlive the scope.
JsonConversionScope::JsonConversionScope(const JsonConversion& conversion) : m_saved(s_conversion) {
    s_conversion = conversion;
}

JsonConversionScope::~JsonConversionScope() { s_conversion = m_saved; }

namespace {

// Containers whose conversion is under way, outermost first: one that holds itself comes out as
// null. Only the path from the root is ever held, so a short array searched from its end serves.
std::vector<const void*>& Visiting() {
    static std::vector<const void*> path;
    return path;
}
// Marks a container as being converted for as long as the object lives. Because the mark goes away
// afterwards, a container that appears twice side by side is written twice; only one inside itself
// becomes null.
struct Visit {
    explicit Visit(const void* w) { Visiting().push_back(w); }
    ~Visit() { Visiting().pop_back(); }
};
bool IsVisiting(const void* w) {
    const std::vector<const void*>& path = Visiting();
    // Counting from size() and reading i - 1 keeps the unsigned index from passing below zero on
    // an empty path.
    for (size_t i = path.size(); i > 0; --i)
        if (path[i - 1] == w) return true;
    return false;
}

// The lock is taken once for a whole conversion: nested values find it held.
int g_lockDepth = 0;
struct ConversionLock {
    ConversionLock() {
        // Only the change from 0 to 1 enters the mutex, and only the change back to 0 leaves it.
        if (g_lockDepth++ == 0) DsMutex_Enter();
    }
    ~ConversionLock() {
        if (--g_lockDepth == 0) DsMutex_Leave();
    }
};

// The key of item i, needed only by a filter or reviver.
std::string ItemKey(int i, bool wanted) { return wanted ? std::to_string(i) : std::string(); }

// Written only when a parse fails; a later success does not clear it.
std::string g_lastError;
// Nesting limit given to the json-c tokener: text nested deeper fails to parse, which also bounds
// the recursion of the functions that walk the tree.
constexpr int kMaxDepth = 128;

// Callbacks between asset indexes and names. Until Json_SetAssetNames supplies them, asset refs
// are written with empty brackets and read back as undefined.
JsonAssetNames g_assetNames;

bool IsMethodValue(const RValue* v) {
    return v && (v->kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v->obj && v->obj->kind == OBJECT_KIND_METHOD;
}

// Calls a filter or reviver with (key, value); the callable's result, or undefined / 0 when it
// is callable but no method value.
void CallHook(const RValue* hook, const char* key, const RValue* value, RValue* out) {
    RValue args[2];
    args[0].flags = 0;
    RValue_InitString(&args[0], key ? key : "");
    Ds_CopyInto(&args[1], *value);
    // Strips the ds marks, so the hook sees a nested map or list as its plain slot number.
    args[1].kind &= RVALUE_KIND_MASK;
    if (IsMethodValue(hook))
        ValueModel_CallMethod(GlobalObject, GlobalObject, out, static_cast<CMethodObject*>(hook->obj), 2, args);
    RValue_Free(&args[0]);
    RValue_Free(&args[1]);
}

// The top byte of the tag says how the ref is written: a tag of 0x02000001 gives 2.
char RefCategory(int32_t tag) { return static_cast<char>((static_cast<uint32_t>(tag) >> 24) & 0xFF); }

// A ds ref is valid only while its slot is in use. Tags of other types are not checked here and
// pass.
bool RefIsValid(int32_t tag, int32_t index) {
    switch (tag) {
    case REFTYPE_DS_MAP: return g_DsMapPool.Holds(index);
    case REFTYPE_DS_LIST: return g_DsListPool.Holds(index);
    case REFTYPE_DS_GRID: return g_DsGridPool.Holds(index);
    case REFTYPE_DS_QUEUE: return g_DsQueuePool.Holds(index);
    case REFTYPE_DS_STACK: return g_DsStackPool.Holds(index);
    case REFTYPE_DS_PRIORITY: return g_DsPriorityPool.Holds(index);
    default: return true;
    }
}

json_object* RefMarker(int64_t payload) {
    // The type tag is the upper half of the payload and the index the lower: 0x0200000100000007
    // splits into tag 0x02000001 and index 7, and category 2 writes the index as "(7)".
    const auto tag = static_cast<int32_t>(static_cast<uint64_t>(payload) >> 32);
    const auto index = static_cast<int32_t>(payload);
    std::string text = "@ref ";
    text += RefType_GetName(tag);
    const char category = RefCategory(tag);
    // Category 1 is written by asset name instead of index. Categories not listed here get no
    // brackets at all, and DecodeMarker turns such a text into undefined.
    if (category == 1) {
        const char* name = g_assetNames.nameOf ? g_assetNames.nameOf(index, tag & 0xFFFF) : nullptr;
        text += "(";
        if (name != nullptr) text += name;
        text += ")";
    } else if (category == 2 || category == 4 || category == 8) {
        text += "(" + std::to_string(index) + ")";
    }
    return json_object_new_string(text.c_str());
}

json_object* NumberToJson(double d) {
    // JSON has no NaN or infinity, so they go out as marker strings that DecodeMarker knows.
    if (std::isnan(d)) return json_object_new_string("@@nan$$");
    if (std::isinf(d)) return json_object_new_string(d > 0 ? "@@infinity$$" : "@@-infinity$$");
    return json_object_new_double(d);
}

json_object* Int64ToJson(int64_t v) {
    if (v > INT32_MIN && v < INT32_MAX) return json_object_new_int64(v);
    // A wider value is written as a double only if it survives the round trip. 4294967296 does;
    // 9007199254740993 would come back as 9007199254740992, so it becomes
    // "@i64@20000000000001$i64$". The range test must come before the cast back, because values
    // near INT64_MAX round up to 2^63, which int64 cannot hold.
    const auto d = static_cast<double>(v);
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == v)
        return json_object_new_double(d);
    char text[32];
    std::snprintf(text, sizeof text, "@i64@%" PRIx64 "$i64$", static_cast<uint64_t>(v));
    return json_object_new_string(text);
}

json_object* ItemsToJson(const RValue* items, int32_t count) {
    json_object* out = json_object_new_array_ext(count > 0 ? count : 0);
    for (int32_t i = 0; i < count; ++i) {
        // The index serves as the item's key, built only when a filter will see it. A null result
        // is added as it is and prints as null.
        const std::string key = ItemKey(i, s_conversion.filter != nullptr);
        json_object_array_add(out, RValueToJson(key.c_str(), &items[i]));
    }
    return out;
}
json_object* ListToJson(CDsList* list) { return ItemsToJson(list->items, list->count); }
json_object* ArrayToJson(RefArray* array) { return ItemsToJson(array->items, array->length); }

json_object* ConvertValue(const RValue* value) {
    // The marks have to be tested before the switch: a nested map is a number with an extra bit,
    // and the masked kind alone would write it as its slot number. The bare copy shares the
    // payload and is not freed.
    if (value->kind & DS_MARK_MAP) {
        RValue bare = *value;
        bare.kind &= RVALUE_KIND_MASK;
        CDsMap* map = g_DsMapPool.Get(RValue_ToInt32(&bare));
        // A slot no longer in use and a map already on the path both come out as null.
        if (map == nullptr || IsVisiting(map)) return nullptr;
        Visit v(map);
        return DsMapToJson(map);
    }
    if (value->kind & DS_MARK_LIST) {
        RValue bare = *value;
        bare.kind &= RVALUE_KIND_MASK;
        CDsList* list = g_DsListPool.Get(RValue_ToInt32(&bare));
        if (list == nullptr || IsVisiting(list)) return nullptr;
        Visit v(list);
        return ListToJson(list);
    }
    switch (value->kind & RVALUE_KIND_MASK) {
    case VALUE_REAL: return NumberToJson(value->val);
    case VALUE_STRING: return json_object_new_string(RValue_GetText(value) ? RValue_GetText(value) : "");
    case VALUE_ARRAY: {
        if (value->arr == nullptr || IsVisiting(value->arr)) return nullptr;
        Visit v(value->arr);
        return ArrayToJson(value->arr);
    }
    case VALUE_PTR: {
        if (value->ptr == nullptr) return nullptr;
        // The address as Windows' C library prints a pointer: sixteen upper-case digits, no prefix.
        char text[24];
        std::snprintf(text, sizeof text, "%016" PRIX64, static_cast<uint64_t>(value->v64));
        return json_object_new_string(text);
    }
    case VALUE_OBJECT: {
        if (value->obj == nullptr || IsVisiting(value->obj)) return nullptr;
        // The path is kept here and not in Struct_ToJsonObject, so a direct call of that function
        // does not put its own root on the path.
        Visit v(value->obj);
        return Struct_ToJsonObject(value->obj);
    }
    case VALUE_INT32: return json_object_new_int64(value->v32);
    case VALUE_INT64: return Int64ToJson(value->v64);
    case VALUE_BOOL: return json_object_new_boolean(value->val != 0);
    case VALUE_REF: return RefMarker(value->v64);
    default: return nullptr;
    }
}

// ---- Reading ----

void DecodeMarker(RValue* result, const char* s) {
    // Frees result before reading s, so s must not point into the string that result holds.
    RValue_Free(result);
    const size_t n = std::strlen(s);
    if (std::strncmp(s, "@ref ", 5) == 0) {
        // From here on, each early return leaves undefined: a ref that cannot be resolved does not
        // come back as text.
        RValue_SetUndefined(result);
        const char* open = std::strchr(s + 5, '(');
        if (open == nullptr) return;
        // For "@ref x(3)" the type is "x" and the inner text "3". If the closing bracket is
        // missing, the rest of the string is taken.
        const std::string type(s + 5, static_cast<size_t>(open - (s + 5)));
        const char* close = std::strchr(open + 1, ')');
        const std::string inner(open + 1, close ? static_cast<size_t>(close - open - 1) : std::strlen(open + 1));
        const int32_t tag = RefType_FromName(type.c_str());
        const char category = tag < 0 ? 0 : RefCategory(tag);
        int32_t index = 0;
        if (category == 1) {
            int32_t found = -1;
            if (g_assetNames.find == nullptr) return;
            index = g_assetNames.find(inner.c_str(), &found);
            // The name must exist and belong to the same type as the tag's low 24 bits; a name now
            // used by an asset of another type gives undefined.
            if (index < 0 || found != (tag & 0xFFFFFF)) return;
        } else if (category == 2 || category == 4 || category == 8) {
            if (!Text_ParseInt32(inner.c_str(), &index)) return;
        } else {
            return;
        }
        if (!RefIsValid(tag, index)) return;
        *result = DsRef(tag, index);
        return;
    }
    // Prefix and suffix take five characters each, so more than ten leaves at least one digit. For
    // "@i64@ff$i64$" the scan reads 255, stops at the "$" and finds the suffix; with a stray
    // character after the digits the tail differs and the string stays plain text.
    if (std::strncmp(s, "@i64@", 5) == 0 && n > 10 && std::strcmp(s + n - 5, "$i64$") == 0) {
        unsigned long long bits = 0;
        char tail[6] = {0};
        if (std::sscanf(s, "@i64@%llx%5s", &bits, tail) == 2 && std::strcmp(tail, "$i64$") == 0) {
            result->v64 = static_cast<int64_t>(bits);
            result->flags = 0;
            result->kind = VALUE_INT64;
            return;
        }
    }
    // 0.0 stands for no match, which works because none of the three markers means zero.
    const double special = std::strcmp(s, "@@nan$$") == 0        ? NAN
                           : std::strcmp(s, "@@infinity$$") == 0  ? HUGE_VAL
                           : std::strcmp(s, "@@-infinity$$") == 0 ? -HUGE_VAL
                                                                  : 0.0;
    if (special != 0.0 || std::isnan(special)) {
        result->val = special;
        result->flags = 0;
        result->kind = VALUE_REAL;
        return;
    }
    result->flags = 0;
    RValue_InitString(result, s);
}

void StringFromJson(RValue* result, const char* s, bool markers) {
    // Only strings starting with "@" are worth decoding. With markers false even those stay as
    // they are.
    if (markers && s[0] == '@') {
        DecodeMarker(result, s);
        return;
    }
    RValue_Free(result);
    result->flags = 0;
    RValue_InitString(result, s);
}

void SetNumber(RValue* result, double d) {
    RValue_Free(result);
    result->val = d;
    result->flags = 0;
    result->kind = VALUE_REAL;
}

void StructFromJsonObject(RValue* result, json_object* node) {
    RValue_Free(result);
    CManagedObject* object = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    result->obj = object;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
    // Takes result itself, so its object and kind must be set before this call.
    Struct_SetRootPrototype(result);
    object->SetClassName("___struct___");
    json_object_iter it;
    json_object_object_foreachC(node, it) {
        RValue temp;
        // temp must be a valid value before the call, because RValueFromJson frees what it is
        // given.
        temp.val = 0;
        temp.flags = 0;
        temp.kind = VALUE_REAL;
        RValueFromJson(&temp, it.key, it.val);
        // The cell is looked up only after the member is converted, so no pointer into the object
        // is held while nested values are built and the reviver runs.
        RValue* cell = object->FindOrAddSlot(Variable_GetOrAddSlot(it.key));
        {
            ContextStackScope owner(object);
            RValue_Assign(cell, &temp);
        }
        RValue_Free(&temp);
    }
}

void ScalarToDsValue(json_object* node, RValue* out) {
    switch (json_object_get_type(node)) {
    // The ds form has no booleans: true and false become the numbers 1 and 0, where RValueFromJson
    // keeps them as VALUE_BOOL.
    case json_type_boolean: SetNumber(out, json_object_get_boolean(node) ? 1 : 0); return;
    case json_type_double: SetNumber(out, json_object_get_double(node)); return;
    case json_type_int: {
        int64_t v = json_object_get_int64(node);
        // Integers are clamped to 32 bits here, so 5000000000 becomes 2147483647; RValueFromJson
        // would make it an int64.
        if (v < INT32_MIN) v = INT32_MIN;
        if (v > INT32_MAX) v = INT32_MAX;
        SetNumber(out, static_cast<double>(v));
        return;
    }
    // Markers are always decoded on the ds path, whatever keepMarkers says.
    case json_type_string: StringFromJson(out, json_object_get_string(node), true); return;
    default:
        RValue_Free(out);
        RValue_SetUndefined(out);
        return;
    }
}

// The ds value of one member or item: nested containers become marked slot numbers.
RValue DsValueOf(json_object* node) {
    RValue v;
    RValue_SetUndefined(&v);
    switch (json_object_get_type(node)) {
    case json_type_null: return v;
    case json_type_object:
        // The nested map is built first and the parent holds its slot number. The mark is what
        // lets ConvertValue tell it from an ordinary number later.
        v.val = DsMapFromJsonObject(node);
        v.kind = VALUE_REAL | DS_MARK_MAP;
        return v;
    case json_type_array:
        v.val = DsListFromJsonArray(node);
        v.kind = VALUE_REAL | DS_MARK_LIST;
        return v;
    default: ScalarToDsValue(node, &v); return v;
    }
}

}  // namespace

void Json_SetAssetNames(const JsonAssetNames& names) { g_assetNames = names; }

json_object* RValueToJson(const char* key, const RValue* value) {
    RValue filtered;
    RValue_SetUndefined(&filtered);
    // The filter sees a value before its children are converted, and its result replaces the
    // value, so the children visited are those of the result. A filter that is not callable is
    // ignored.
    if (s_conversion.filter && ValueModel_IsCallable(s_conversion.filter)) {
        if (IsMethodValue(s_conversion.filter))
            CallHook(s_conversion.filter, key, value, &filtered);
        else
            filtered.kind = VALUE_REAL;  // a callable that is no method gives the number 0
        value = &filtered;
    }
    json_object* out;
    {
        ConversionLock hold;
        out = ConvertValue(value);
    }
    // value may point at filtered, so it can be freed only once the conversion is done.
    RValue_Free(&filtered);
    return out;
}

json_object* DsMapToJson(CDsMap* map) {
    json_object* object = json_object_new_object();
    for (DsMapNode* node = map->First(); node; node = map->Next(node)) {
        std::string name;
        if ((node->key.kind & RVALUE_KIND_MASK) == VALUE_STRING && RValue_GetText(&node->key)) {
            name = RValue_GetText(&node->key);
        } else {
            char* start = nullptr;
            char* write = nullptr;
            int capacity = 0;
            // A key that is not a string is turned into text. The name is copied before the buffer
            // is freed; if nothing was written, start stays null and the name is empty.
            RValue bare = node->key;
            bare.kind &= RVALUE_KIND_MASK;
            RValue_AppendText(&write, &start, &capacity, &bare);
            name = start ? start : "";
            MemoryManager::Free(start);
        }
        // Keys with the same text share one member, since json_object_object_add replaces an
        // existing name: the later node wins.
        json_object_object_add(object, name.c_str(), RValueToJson(name.c_str(), &node->value));
    }
    return object;
}

json_object* Struct_ToJsonObject(CManagedObject* object) {
    json_object* out = json_object_new_object();
    int hops = 0;
    // Walks from the object up its prototypes, so the nearest definition of a name is written
    // first and kept. The hop limit ends a chain that loops back on itself.
    for (CManagedObject* o = object; o != nullptr && hops < 1024; o = o->prototype, ++hops) {
        if (o->properties == nullptr) continue;
        const PropertyMap& map = *o->properties;
        for (int slot = 0; slot < map.Capacity(); ++slot) {
            if (!map.IsOccupied(slot)) continue;
            const RValue* cell = map.ValueAt(slot);
            const int32_t id = map.KeyAt(slot);
            if (cell == nullptr || cell->kind == VALUE_UNSET || id == 99999) continue;
            if (cell->kind == VALUE_OBJECT && cell->obj && cell->obj->kind == OBJECT_KIND_METHOD) continue;
            const char* name = Variable_GetName(id);
            // Own members are unique; only inherited ones can repeat a name already written.
            if (name == nullptr || (o != object && json_object_object_get_ex(out, name, nullptr))) continue;
            RValue value;
            RValue_SetUndefined(&value);
            // An accessor is evaluated against the original object, not against the prototype that
            // defines it, so an inherited getter works on the object being written.
            if (RValue_IsPropertyAccessor(cell))
                Property_GetValue(&value, cell, object, ARRAY_INDEX_NONE);
            else
                RValue_Copy(&value, cell);
            json_object_object_add(out, name, RValueToJson(name, &value));
            RValue_Free(&value);
        }
    }
    return out;
}

// Replaces result, which must hold a valid value. Nested values are finished before the reviver
// sees their container, so it runs from the innermost values outwards and last on the root, whose
// key is empty.
void RValueFromJson(RValue* result, const char* key, json_object* node) {
    switch (json_object_get_type(node)) {
    case json_type_null:
        RValue_Free(result);
        RValue_SetUndefined(result);
        break;
    case json_type_boolean:
        RValue_Free(result);
        result->val = json_object_get_boolean(node) ? 1.0 : 0.0;
        result->flags = 0;
        result->kind = VALUE_BOOL;
        break;
    case json_type_double: SetNumber(result, json_object_get_double(node)); break;
    case json_type_int: {
        const int64_t v = json_object_get_int64(node);
        // The range is symmetric: -2147483647 becomes a number, while -2147483648 and 2147483648
        // become int64.
        if (v > INT32_MAX || v < -INT32_MAX) {
            RValue_Free(result);
            result->v64 = v;
            result->flags = 0;
            result->kind = VALUE_INT64;
        } else {
            SetNumber(result, static_cast<double>(v));
        }
        break;
    }
    case json_type_object: StructFromJsonObject(result, node); break;
    case json_type_array: {
        RValue_Free(result);
        result->arr = RefArray_Create();
        result->flags = 0;
        result->kind = VALUE_ARRAY;
        // Runs from the last item to the first, so the first assignment already reaches the
        // array's final length. A reviver therefore sees the items in descending order.
        for (int i = static_cast<int>(json_object_array_length(node)) - 1; i >= 0; --i) {
            RValue temp;
            temp.val = 0;
            temp.flags = 0;
            temp.kind = VALUE_REAL;
            const std::string index = ItemKey(i, s_conversion.reviver != nullptr);
            RValueFromJson(&temp, index.c_str(), json_object_array_get_idx(node, static_cast<size_t>(i)));
            Variable_Assign(result, &temp, nullptr, i);
            RValue_Free(&temp);
        }
        break;
    }
    case json_type_string: StringFromJson(result, json_object_get_string(node), !s_conversion.keepMarkers); break;
    }
    if (s_conversion.reviver && ValueModel_IsCallable(s_conversion.reviver)) {
        RValue revived;
        RValue_SetUndefined(&revived);
        // A reviver that is callable but no method leaves revived undefined, and that replaces the
        // value. result is freed only after the call that reads it, then takes over revived
        // without a copy.
        if (IsMethodValue(s_conversion.reviver)) CallHook(s_conversion.reviver, key, result, &revived);
        RValue_Free(result);
        *result = revived;
    }
}

// Text "null" also yields a null root, so callers need failed to tell it from an error. The caller
// owns the root and gives it back with json_object_put.
json_object* Json_Parse(const char* text, bool* failed) {
    json_tokener* tok = json_tokener_new_ex(kMaxDepth);
    json_object* root = json_tokener_parse_ex(tok, text, -1);
    const json_tokener_error error = json_tokener_get_error(tok);
    *failed = root == nullptr && error != json_tokener_success;
    if (*failed) g_lastError = json_tokener_error_desc(error);
    json_tokener_free(tok);
    return root;
}

std::string Json_ToText(json_object* node, int style) {
    const int flags = style == 1 ? JSON_C_TO_STRING_PRETTY : (style == 2 ? JSON_C_TO_STRING_SPACED : JSON_C_TO_STRING_PLAIN);
    if (node == nullptr) return "null";
    // The text belongs to the node, so it is copied into the returned string before the caller can
    // release the tree.
    const char* text = json_object_to_json_string_ext(node, flags);
    return text ? text : "";
}

bool JsonText_ToValue(RValue* result, const char* text) {
    RValue_Free(result);
    RValue_SetUndefined(result);
    // Missing text counts as success with undefined. A failed parse also leaves undefined but
    // returns false, with the reason in JsonText_LastError.
    if (text == nullptr) return true;
    bool failed = false;
    json_object* root = Json_Parse(text, &failed);
    if (failed) return false;
    RValueFromJson(result, "", root);
    json_object_put(root);
    return true;
}

// The pointer leads into g_lastError, so it holds only until the next failed parse.
const char* JsonText_LastError() { return g_lastError.c_str(); }

int DsMapFromJsonObject(json_object* node) {
    // Nested objects and arrays come back here through DsValueOf and enter again, so the mutex
    // must allow the same thread to enter more than once.
    DsMutexScope hold;
    auto* map = new CDsMap();
    json_object_iter it;
    json_object_object_foreachC(node, it) {
        RValue key;
        key.flags = 0;
        RValue_InitString(&key, it.key);
        RValue value = DsValueOf(it.val);
        map->Add(key, value);
        RValue_Free(&key);
        Ds_Release(&value);
    }
    // The slot is taken only after the map is filled, so nested containers get theirs first and
    // the index never leads to a half-built map.
    const int32_t index = AllocDsMapIndex();
    g_DsMapPool.Set(index, map);
    return index;
}

int DsListFromJsonArray(json_object* node) {
    DsMutexScope hold;
    auto* list = new CDsList();
    const size_t n = json_object_array_length(node);
    for (size_t i = 0; i < n; ++i) {
        RValue value = DsValueOf(json_object_array_get_idx(node, i));
        list->Add(value);
        Ds_Release(&value);
    }
    const int32_t index = AllocDsListIndex();
    g_DsListPool.Set(index, list);
    return index;
}

int DsMapFromJsonText(const char* text) {
    if (text == nullptr) return -1;
    bool failed = false;
    json_object* root = Json_Parse(text, &failed);
    // Covers both a failed parse and the text "null". A root that is no object, such as an array,
    // also ends as -1, after the tree is released.
    if (root == nullptr) return -1;
    int index = -1;
    if (json_object_get_type(root) == json_type_object) index = DsMapFromJsonObject(root);
    json_object_put(root);
    return index;
}
