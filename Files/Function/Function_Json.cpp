// json_encode, json_decode, json_stringify, json_parse and load_csv.
#include "Files/Function/Function_Json.h"

#include <json-c/json.h>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Support/Values/Support_Json.h"
#include "Files/Support/Support_Various.h"

namespace {

// Releases the old value before overwriting it, then passes the length along with the bytes, so
// the end of the text is not searched for.
void SetText(RValue& result, const std::string& text) {
    RValue_Free(&result);
    result.flags = 0;
    result.kind = VALUE_STRING;
    result.str = Ds_NewString(text.data(), static_cast<int64_t>(text.size()));
}

DS_BUILTIN(F_JsonEncode) {
    const int32_t index = Arg_GetInt32(argc, args, 0);
    const bool pretty = argc >= 2 && Arg_GetBool(argc, args, 1);
    RValue_Free(&result);
    result.flags = 0;
    result.kind = VALUE_STRING;
    result.str = nullptr;  // reads as the empty string
    // Held until the function returns, so the map cannot be changed or destroyed by another holder
    // of the lock between the lookup and the end of the conversion. An unknown index leaves the
    // empty string set above.
    DsMutexScope hold;
    CDsMap* map = g_DsMapPool.Get(index);
    if (map == nullptr) return;
    json_object* tree = DsMapToJson(map);
    SetText(result, Json_ToText(tree, pretty ? 1 : 0));
    // Drops the reference this function holds, after the text has been made from the tree.
    json_object_put(tree);
}

DS_BUILTIN(F_JsonStringify) {
    if (argc < 1) {
        ReportRuntimeError("json_stringify expects a parameter");
        return;
    }
    const bool pretty = argc >= 2 && Arg_GetBool(argc, args, 1);
    json_object* tree;
    {
        // Starts from a copy of the settings in force and changes only the filter. The inner block
        // ends the scope as soon as the tree is built, before it is written as text.
        JsonConversion conversion = Json_Conversion();
        conversion.filter = argc >= 3 ? &args[2] : nullptr;
        JsonConversionScope scope(conversion);
        tree = RValueToJson(nullptr, &args[0]);
    }
    SetText(result, Json_ToText(tree, pretty ? 1 : 0));
    json_object_put(tree);
}

DS_BUILTIN(F_JsonParse) {
    if (argc < 1 || (args[0].kind & RVALUE_KIND_MASK) != VALUE_STRING) {
        ReportRuntimeError("json_parse : expects a string argument");
        return;
    }
    // An undefined second argument counts as no reviver, so json_parse(text, undefined, true) can
    // set the third argument alone.
    const RValue* reviver = argc >= 2 && args[1].kind != VALUE_UNDEFINED ? &args[1] : nullptr;
    const bool keep = argc >= 3 && Arg_GetBool(argc, args, 2);
    JsonConversion conversion = Json_Conversion();
    conversion.reviver = reviver;
    conversion.keepMarkers = keep;
    JsonConversionScope scope(conversion);
    if (!JsonText_ToValue(&result, RValue_GetText(&args[0]) ? RValue_GetText(&args[0]) : ""))
        ReportRuntimeError("JSON parse error : %s", JsonText_LastError());
}

// The result is a map reference: an object becomes the map itself, anything else is wrapped. The
// text [1,2] gives a map whose "default" member holds the array, and a plain 5 gives "default" =
// 5.
DS_BUILTIN(F_JsonDecode) {
    json_object* member = nullptr;
    const char* text = (args[0].kind & RVALUE_KIND_MASK) == VALUE_STRING ? RValue_GetText(&args[0]) : nullptr;
    if (text != nullptr && text[0] != '\0') {
        bool failed = false;
        json_object* root = Json_Parse(text, &failed);
        if (root != nullptr && json_object_get_type(root) == json_type_object) {
            const int index = DsMapFromJsonObject(root);
            json_object_put(root);
            Ds_ResultRef(result, REFTYPE_DS_MAP, index);
            return;
        }
        // A root that is no object, or text that is no JSON at all, becomes the "default" member.
        member = root != nullptr ? root : json_object_new_string(text);
    } else {
        // Reading the argument as a number may raise: the wrapper is made only after it.
        member = json_object_new_double(Arg_GetReal(argc, args, 0));
    }
    json_object* wrapper = json_object_new_object();
    int index = -1;
    // On success the wrapper takes over the member's reference, so releasing the wrapper releases
    // both. On failure the member is still owned here and is put separately, and the index stays
    // -1.
    if (json_object_object_add(wrapper, "default", member) == 0) {
        index = DsMapFromJsonObject(wrapper);
    } else {
        json_object_put(member);
    }
    json_object_put(wrapper);
    Ds_ResultRef(result, REFTYPE_DS_MAP, index);
}

DS_BUILTIN(F_LoadCsv) {
    // Set before the checks, so a failed call leaves -1.
    Ds_ResultReal(result, -1);
    if (argc < 1 || (args[0].kind & RVALUE_KIND_MASK) != VALUE_STRING) {
        ReportRuntimeError("load_csv - parameter should be a filename");
        return;
    }
    Ds_ResultReal(result, CSV_Load(Arg_GetString(argc, args, 0)));
}

}  // namespace

void Function_Json_Register() {
    // Gives the JSON code its asset lookups in both directions before the built-ins that convert
    // values are registered.
    Json_SetAssetNames({.nameOf = Asset_GetName, .find = Asset_FindByName});
    // -1 goes with a variable argument count: json_encode reads one or two arguments,
    // json_stringify one to three.
    Function_Add("json_encode", F_JsonEncode, -1);
    Function_Add("json_decode", F_JsonDecode, 1);
    Function_Add("json_stringify", F_JsonStringify, -1);
    Function_Add("json_parse", F_JsonParse, 1);
    Function_Add("load_csv", F_LoadCsv, 1);
}
