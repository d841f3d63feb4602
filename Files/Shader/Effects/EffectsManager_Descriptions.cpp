// Effect descriptions: the FEDS chunk, the JSON text of one description, the "<name>_info"
// globals and the descriptions made up from a name alone, kept for the whole run by name.
#include <json-c/json.h>

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Shader/Effects/EffectsManager.h"

namespace {

// Turns JSON text into effect descriptions and keeps them in one map by name. Text comes in
// through the FEDS reader at load, or on demand through GetDescription, which tries the map, then
// a global string, then a description made from the name, and stores what it gets. For each
// parameter the type and counts are read first, because the reading of defaults and limits depends
// on them. Entries are shared pointers, so an FX object keeps its description after the map
// replaces or drops it.
std::unordered_map<std::string, std::shared_ptr<const EffectDescription>>& Map() {
    static std::unordered_map<std::string, std::shared_ptr<const EffectDescription>> map;
    return map;
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The result is borrowed from the parent object and must not be released. A missing key and a JSON
// null both come back as null.
json_object* Member(json_object* o, const char* key) {
    json_object* v = nullptr;
    return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

// A member read as text: only a string gives one.
std::optional<std::string> Text(json_object* o, const char* key) {
    json_object* v = Member(o, key);
    if (v == nullptr || !json_object_is_type(v, json_type_string)) return std::nullopt;
    // The explicit length keeps text that contains a zero byte whole.
    return std::string(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
}

// A value read as a number: numbers and booleans count, anything else is 0.
double Number(json_object* v) {
    if (v == nullptr) return 0.0;
    switch (json_object_get_type(v)) {
        case json_type_double:
        case json_type_int: return json_object_get_double(v);
        case json_type_boolean: return json_object_get_boolean(v) ? 1.0 : 0.0;
        // json-c itself would convert the string "2" to 2.0; the switch rules that out, so a
        // quoted number counts as 0.
        default: return 0.0;
    }
}

int32_t ToInt32(double d) {
    // The check must come first: converting a double outside the int32 range is undefined in C++.
    return Real_FitsInt<int32_t>(d) ? static_cast<int32_t>(d) : 0;
}

// Adds exactly one entry for each known type, even when v is null or of the wrong kind, so entry i
// always belongs to array element i. A bool of 0.5 becomes 1, as it is not zero.
void Put(EffectValueBlock& block, EffectParamType type, json_object* v) {
    switch (type) {
        case kEffectParam_Float: block.floats.push_back(static_cast<float>(Number(v))); break;
        case kEffectParam_Int: block.ints.push_back(ToInt32(Number(v))); break;
        case kEffectParam_Bool: block.ints.push_back(Number(v) != 0.0 ? 1 : 0); break;
        case kEffectParam_Sampler:
            if (v != nullptr && json_object_is_type(v, json_type_string))
                block.names.emplace_back(json_object_get_string(v));
            else
                block.names.emplace_back(std::nullopt);
            break;
        default: break;
    }
}

// Pads the block with zero entries up to count.
void Pad(EffectValueBlock& block, EffectParamType type, int64_t count) {
    switch (type) {
        case kEffectParam_Float: block.floats.resize(static_cast<size_t>(count), 0.0f); break;
        case kEffectParam_Int:
        case kEffectParam_Bool: block.ints.resize(static_cast<size_t>(count), 0); break;
        case kEffectParam_Sampler: block.names.resize(static_cast<size_t>(count)); break;
        default: break;
    }
}

// The first min(count, length) entries of an array, the rest zero.
void FillFromArray(EffectValueBlock& block, EffectParamType type, int64_t count, json_object* array, bool convert) {
    block.present = true;
    const int64_t length = static_cast<int64_t>(json_object_array_length(array));
    for (int64_t i = 0; i < std::min(count, length) && convert; ++i)
        Put(block, type, json_object_array_get_idx(array, static_cast<size_t>(i)));
    Pad(block, type, count);
}

EffectParamType TypeOf(const std::optional<std::string>& text) {
    if (!text) return kEffectParam_None;
    if (*text == "float") return kEffectParam_Float;
    if (*text == "int") return kEffectParam_Int;
    if (*text == "bool") return kEffectParam_Bool;
    if (*text == "sampler") return kEffectParam_Sampler;
    return kEffectParam_None;
}

void ReadDefaults(EffectParameterInfo& p, json_object* o, int64_t count) {
    json_object* defaults = Member(o, "defaults");
    json_object* single = Member(o, "default");
    // An array under "defaults" is preferred to one under "default", and either key may hold it.
    json_object* array = defaults != nullptr && json_object_is_type(defaults, json_type_array) ? defaults
                         : single != nullptr && json_object_is_type(single, json_type_array) ? single
                                                                                               : nullptr;
    if (array != nullptr) {
        FillFromArray(p.defaults, p.type, count, array, true);
    } else if (p.elements == 1 && p.arraySize == 0) {
        json_object* v = single != nullptr ? single : defaults;
        if (v == nullptr) return;
        p.defaults.present = true;
        Put(p.defaults, p.type, v);
    }
}

// Follows the shape rule of ReadDefaults: an array fits any parameter, a lone value only a single
// one. A missing key leaves the block marked as not present.
void ReadLimit(EffectValueBlock& block, const EffectParameterInfo& p, json_object* o, const char* key, int64_t count) {
    json_object* v = Member(o, key);
    if (v == nullptr) return;
    const bool numeric = p.type == kEffectParam_Float || p.type == kEffectParam_Int;
    if (json_object_is_type(v, json_type_array)) {
        FillFromArray(block, p.type, count, v, numeric);
    } else if (p.elements == 1 && p.arraySize == 0) {
        block.present = true;
        if (numeric) Put(block, p.type, v); else Pad(block, p.type, 1);
    }
}

void ReadOptions(EffectParameterInfo& p, json_object* o) {
    const std::optional<std::string> options = Text(o, "options");
    if (!options || p.type != kEffectParam_Sampler) return;
    size_t start = 0;
    // For "repeat|filter" (13 characters) the bar is at 6, giving "repeat"; start becomes 7, the
    // end is taken as 13, giving "filter"; start is then 14 and the loop ends. The <= lets a
    // trailing bar yield one last empty word, which matches nothing. Spaces are not trimmed, so
    // "repeat | filter" sets neither flag.
    while (start <= options->size()) {
        size_t bar = options->find('|', start);
        if (bar == std::string::npos) bar = options->size();
        const std::string word = options->substr(start, bar - start);
        if (word == "repeat") p.repeat = true;
        if (word == "filter") p.filter = true;
        start = bar + 1;
    }
}

bool ReadParameter(EffectParameterInfo& p, json_object* o, const EffectDescription& d) {
    p.name = Text(o, "name");
    p.displayName = Text(o, "displayname");
    p.period = static_cast<float>(Number(Member(o, "convertValueToTimeModulated")));
    p.type = TypeOf(Text(o, "type"));
    p.elements = ToInt32(Number(Member(o, "elements")));
    p.arraySize = ToInt32(Number(Member(o, "arraysize")));
    const int64_t count = p.Count();
    // Checked before the value blocks are filled, because they are sized by this count and not by
    // the data present. Elements 4 with arraysize 20000 makes 80000, above 65536, so the parameter
    // is refused.
    if (count > kEffectMaxValues) {
        MainLogConsole.Output("Filter/effect %s: parameter %s declares %lld values, more than %lld\n",
                              d.name ? d.name->c_str() : "", p.name ? p.name->c_str() : "", static_cast<long long>(count),
                              static_cast<long long>(kEffectMaxValues));
        return false;
    }
    ReadDefaults(p, o, count);
    if (p.type == kEffectParam_Float || p.type == kEffectParam_Int) {
        ReadLimit(p.min, p, o, "min", count);
        ReadLimit(p.max, p, o, "max", count);
    }
    ReadOptions(p, o);
    return true;
}

void ReadParameters(EffectDescription* d, json_object* array) {
    const size_t n = json_object_array_length(array);
    d->params.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        json_object* o = json_object_array_get_idx(array, i);
        if (o == nullptr || !json_object_is_type(o, json_type_object)) {
            MainLogConsole.Output("Malformed parameter in filter/effect %s\n", d->name ? d->name->c_str() : "");
            // Refused entries are skipped and the rest kept, so an index into params need not
            // match the position in the JSON array.
            continue;
        }
        EffectParameterInfo p;
        if (ReadParameter(p, o, *d)) d->params.push_back(std::move(p));
    }
}

// The name alone decides. "_effect_rain" becomes an effect whose constructor script is
// "_effect_rain"; "glow" becomes a filter using the shader "glow_shader". Neither has parameters.
std::shared_ptr<EffectDescription> MadeUp(const char* name) {
    auto d = std::make_shared<EffectDescription>();
    d->name = name;
    d->displayName = name;
    if (StartsWith(name, "effect_") || StartsWith(name, "_effect_")) {
        d->kind = kEffectKind_Effect;
        d->shaderName = name;
    } else {
        d->kind = kEffectKind_Filter;
        d->shaderName = std::string(name) + "_shader";
    }
    return d;
}

}  // namespace

int64_t EffectParameterInfo::Count() const {
    const int64_t e = std::max<int64_t>(elements, 0);
    // A negative element count gives 0, and an array size of 0 or less counts as 1, so 4 elements
    // by 8 is 32 and 4 by 0 is 4. The product is taken in 64 bits, where two int32 values can't
    // overflow it.
    return e * (arraySize > 0 ? arraySize : 1);
}

void ParseEffectDescription(EffectDescription* d, const char* json, size_t length, bool raiseErrors) {
    json_tokener* tok = json_tokener_new();
    json_object* root = tok != nullptr ? json_tokener_parse_ex(tok, json, static_cast<int>(length)) : nullptr;
    // The error state is read before the tokener is freed, as it is lost with it. Text that stops
    // midway is not a success either.
    const bool complete = tok != nullptr && json_tokener_get_error(tok) == json_tokener_success;
    if (tok != nullptr) json_tokener_free(tok);
    if (root == nullptr || !complete) {
        // Released before reporting, so that nothing is left held if raising the error leaves this
        // function.
        if (root != nullptr) json_object_put(root);
        if (raiseErrors) ReportRuntimeError("JSON parse error");
        else MainLogConsole.Output("JSON parse error\n");
        return;
    }
    // Valid JSON whose top level is not an object leaves the description empty and is not
    // reported.
    if (json_object_is_type(root, json_type_object)) {
        d->name = Text(root, "name");
        d->displayName = Text(root, "displayname");
        const std::optional<std::string> type = Text(root, "type");
        // A missing or unknown type gives kind 0, for which CreateFX makes no host.
        d->kind = type == "filter" ? kEffectKind_Filter : type == "effect" ? kEffectKind_Effect : kEffectKind_None;
        const std::string name = d->name.value_or("");
        d->shaderName = d->kind == kEffectKind_Effect ? name : name + "_shader";
        json_object* params = Member(root, "parameters");
        if (params != nullptr && json_object_is_type(params, json_type_array)) ReadParameters(d, params);
    }
    // Ends the life of every borrowed member read above; the description holds only copies.
    json_object_put(root);
}

RValue* Struct_FindMemberByName(CManagedObject* object, const char* name) {
    if (object == nullptr || name == nullptr) return nullptr;
    // False keeps a mere lookup from registering the name; an unknown name gives a negative slot.
    const int32_t slot = Variable_FindMemberSlot(name, false);
    if (slot < 0) return nullptr;
    RValue* cell = object->SlotCell(slot);
    if (cell == nullptr && object->properties != nullptr) cell = object->properties->Find(slot);
    if (cell == nullptr || (cell->kind & RVALUE_KIND_MASK) == VALUE_UNSET) return nullptr;
    return cell;
}

void Struct_SetInt32(CManagedObject* object, const char* name, int32_t value) {
    if (object == nullptr) return;
    const int32_t slot = Variable_FindMemberSlot(name, true);
    RValue* cell = slot >= 0 ? object->FindOrAddSlot(slot) : nullptr;
    if (cell == nullptr) return;
    // The old value may hold a string, array or object, so it is freed before being overwritten.
    // Clearing v64 first leaves no stale upper half beside the 32-bit value.
    RValue_Free(cell);
    cell->v64 = 0;
    cell->v32 = value;
    cell->kind = VALUE_INT32;
    cell->flags = 0;
}

namespace EffectsManager {

void AddDescription(const std::string& name, std::shared_ptr<EffectDescription> description) {
    Map()[name] = std::move(description);
}

EffectDescriptionRef FindDescription(const char* name) {
    auto it = Map().find(name != nullptr ? name : "");
    return it == Map().end() ? nullptr : it->second;
}

EffectDescriptionRef GetDescription(const char* name) {
    if (name == nullptr) name = "";
    // Made-up descriptions are stored as well, so the "_info" global is looked at only on the
    // first request for a name. Setting it later has no effect until the map is cleared.
    if (EffectDescriptionRef found = FindDescription(name)) return found;
    const std::string info = std::string(name) + "_info";
    RValue* global = Struct_FindMemberByName(GlobalObject, info.c_str());
    if (global != nullptr && (global->kind & RVALUE_KIND_MASK) == VALUE_STRING && global->str != nullptr) {
        const char* text = RValue_GetText(global);
        MainLogConsole.Output("Info string found for filter/effect \"%s\":\n%s\n", name, text);
        auto d = std::make_shared<EffectDescription>();
        ParseEffectDescription(d.get(), text, std::strlen(text), true);
        AddDescription(name, d);
        return d;
    }
    std::shared_ptr<EffectDescription> d = MadeUp(name);
    AddDescription(name, d);
    return d;
}

void ClearDescriptions() { Map().clear(); }

bool LoadFEDS(const ChunkView& c) {
    int32_t count = 0;
    if (!c.I32(4, &count)) return c.Fail("FEDS: the chunk is too short for its entry count");
    if (count <= 0) return true;
    // Three entries need 12 bytes from offset 8. The product is taken in 64 bits because 4 times
    // 2^30 would wrap to 0 in 32.
    if (!c.Has(8, 4ull * static_cast<uint32_t>(count)))
        return c.Fail("FEDS: %d entries run past the end of the chunk", count);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t entry = 0, nameAt = 0, jsonAt = 0;
        // The result needs no check, since the whole table was found to lie inside the chunk
        // above.
        c.U32(8 + 4ull * static_cast<uint32_t>(i), &entry);
        // An entry without a record, name or text describes nothing.
        if (entry == 0) continue;
        // A record is two offsets, the name's and then the text's. The cast keeps entry + 4 from
        // wrapping for an offset near the 32-bit limit.
        if (!c.FileU32(entry, &nameAt, "effect name offset") || !c.FileU32(static_cast<uint64_t>(entry) + 4, &jsonAt, "effect text offset"))
            return false;
        if (nameAt == 0 || jsonAt == 0) continue;
        const char* name = nullptr;
        const char* json = nullptr;
        if (!c.String(nameAt, &name, "effect name", false) || !c.String(jsonAt, &json, "effect description", false))
            return false;
        auto d = std::make_shared<EffectDescription>();
        ParseEffectDescription(d.get(), json, std::strlen(json), false);
        // Stored under the record's name, not the one inside the JSON. Text that failed to parse
        // is stored empty, and GetDescription then returns that without trying the global or
        // making one up.
        AddDescription(name, d);
    }
    return true;
}

void RegisterChunkReader() {
    GameData_RegisterChunkReader(
        GameData_Tag("FEDS"), [](GameImage&, const ChunkView& c) { return LoadFEDS(c); },
        [] {
            ClearDescriptions();
            Reset();
        });
}

}  // namespace EffectsManager
