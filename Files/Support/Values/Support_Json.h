// Values to JSON text and back, through json-c trees: the data-structure flavour (ds_maps and
// ds_lists) and the value flavour (structs and arrays), sharing marker strings for what JSON
// cannot hold (NaN, infinities, wide int64s, typed references).
#pragma once

#include <cstdint>
#include <string>

struct RValue;
struct json_object;
class CDsMap;
class CManagedObject;

// The conversion settings of the running json_stringify / json_parse.
struct JsonConversion {
    const RValue* filter = nullptr;   // json_stringify's filter
    const RValue* reviver = nullptr;  // json_parse's reviver
    bool keepMarkers = false;         // json_parse keeps the marker strings as they are
};
const JsonConversion& Json_Conversion();
// Sets the settings for a scope and puts the earlier ones back at its end, so that a filter or
// reviver may itself call the JSON built-ins.
class JsonConversionScope {
public:
    explicit JsonConversionScope(const JsonConversion& conversion);
    ~JsonConversionScope();
    JsonConversionScope(const JsonConversionScope&) = delete;
    JsonConversionScope& operator=(const JsonConversionScope&) = delete;

private:
    JsonConversion m_saved;
};

// How a reference marker names an asset and how reading finds the asset again. The asset tables
// sit above this code, so the built-ins hand these down when they are registered; until then an
// asset marker carries no name and reads back as undefined.
struct JsonAssetNames {
    const char* (*nameOf)(int32_t index, int32_t type) = nullptr;   // null when there is none
    int32_t (*find)(const char* name, int32_t* type) = nullptr;     // -1 when no asset has it
};
void Json_SetAssetNames(const JsonAssetNames& names);

// One value as a json-c tree (null for JSON null); key is handed to the filter.
json_object* RValueToJson(const char* key, const RValue* value);
json_object* DsMapToJson(CDsMap* map);
// A struct's members, own ones first, then those of its prototypes (Struct_ToJsonObject).
json_object* Struct_ToJsonObject(CManagedObject* object);

// The value flavour of one node into a result the caller initialised; key goes to the reviver.
void RValueFromJson(RValue* result, const char* key, json_object* node);
// Parses text into result; false (with the error text kept for JsonText_LastError) on failure.
bool JsonText_ToValue(RValue* result, const char* text);
const char* JsonText_LastError();

// The data-structure flavour: new maps and lists, nested ones marked; the new slot.
int DsMapFromJsonObject(json_object* node);
int DsListFromJsonArray(json_object* node);
// -1 when the text does not parse or its root is no object.
int DsMapFromJsonText(const char* text);

// Parses with the runner's settings (non-strict, 128 levels); null with *failed set on error.
json_object* Json_Parse(const char* text, bool* failed);
// Serialised text of a tree: 0 plain, 1 pretty, 2 spaced (json-c's default form).
std::string Json_ToText(json_object* node, int style);
