// The asset tag built-ins: find the assets that carry tags, and read, add, remove, test and
// clear an asset's tags.
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Room.h"
#include "Files/Tags/TagManager.h"

namespace {

// The two instance parameters are left unnamed because the tag built-ins do not depend on the
// calling instance; a handler works only from n and a, and answers through result.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

// The names of a tags argument (a string, or the strings of an array), or false after the log
// line. The texts belong to the argument values and last for the call.
bool TagNames(int32_t n, RValue* a, int32_t index, const char* builtin, std::vector<const char*>* out) {
    // A position past the last argument becomes null, so a missing argument fails both kind tests
    // and ends in the final log line.
    const RValue* v = index < n ? &a[index] : nullptr;
    if (v != nullptr && (v->kind & RVALUE_KIND_MASK) == VALUE_STRING) {
        // A string value without text counts as the empty name here, while array items without
        // text are skipped.
        out->push_back(RValue_GetText(v) ? RValue_GetText(v) : "");
        return true;
    }
    if (v != nullptr && (v->kind & RVALUE_KIND_MASK) == VALUE_ARRAY) {
        const RefArray* arr = v->arr;
        // An array of length 0 may have no item storage and is accepted, giving true with no
        // names. Only a positive length with null items is invalid.
        if (arr == nullptr || (arr->length > 0 && arr->items == nullptr)) {
            MainLogConsole.Output("%s: array parameter %d invalid\n", builtin, index + 1);
            return false;
        }
        // Items that yield no text are dropped without a message, so out can be shorter than the
        // array.
        for (int32_t i = 0; i < arr->length; ++i)
            if (const char* t = RValue_GetText(&arr->items[i])) out->push_back(t);
        return true;
    }
    MainLogConsole.Output("%s: parameter %d should be string or array of strings\n", builtin, index + 1);
    return false;
}

// Frees element once it has been written into the array, so the caller must not use that value
// after the call.
void AppendValue(RValue& array, int32_t at, RValue& element) {
    Variable_Assign(&array, &element, nullptr, at);
    RValue_Free(&element);
}

// The listing built-ins call this before any check, so that every early return leaves the script
// with an empty array.
void EmptyArray(RValue& result) { Array_CreateReals(&result, 0, nullptr); }

// The asset and its type: a name gives both; otherwise the index, with the type from the last
// argument (required: false after the message when it is missing).
bool AssetArg(int32_t n, RValue* a, int32_t typeArg, const char* builtin, int32_t* index, int32_t* type) {
    // A name settles the type by itself, so a type argument that was also passed is not read.
    if ((a[0].kind & RVALUE_KIND_MASK) == VALUE_STRING) {
        const char* name = RValue_GetText(&a[0]);
        *index = Asset_FindByName(name ? name : "", type);
        // True means that the arguments had a usable form, not that the asset exists: the index is
        // whatever the lookup gave.
        return true;
    }
    // typeArg is the zero-based position of the type, which depends on the built-in: 1 after
    // (asset), 2 after (asset, tags). With typeArg 2 and an index as the asset, n must therefore
    // be 3.
    if (n <= typeArg) {
        ReportRuntimeError("%s() - asset type argument is required", builtin);
        return false;
    }
    *index = Arg_GetInt32(n, a, 0);
    *type = Arg_GetInt32(n, a, typeArg);
    return true;
}

MB_BUILTIN(F_TagGetAssetIds) {
    EmptyArray(result);
    if (n != 2) return ReportRuntimeError("tag_get_asset_ids() - wrong number of arguments");
    std::vector<const char*> names;
    if (!TagNames(n, a, 0, "tag_get_asset_ids", &names)) return;
    const int32_t type = Arg_GetInt32(n, a, 1);
    // The loops below compare tags by pointer, not by characters. They rely on this call having
    // replaced the front of names with the manager's own tag texts, of which the first `known`
    // entries are valid.
    const int32_t known = TagManager::ResolveTagNames(names.data(), static_cast<int32_t>(names.size()), false);
    if (known == 0) return;
    int32_t at = 0;
    TagManager::ForEachAsset([&](uint32_t key, const TagList& list) {
        // The key packs the asset type into the top 8 bits and the index into the low 24. Key
        // 0x01000005 is type 1, index 5.
        const auto assetType = static_cast<int32_t>(key >> 24);
        // Type -1 accepts assets of every type.
        if (type != -1 && assetType != type) return;
        // The first tag that matches returns from the lambda, so an asset carrying several of the
        // wanted tags is listed once. The return ends the work for this asset only, and the walk
        // goes on with the next one.
        for (uint32_t t = 0; t < list.count; ++t)
            for (int32_t k = 0; k < known; ++k)
                if (list.items[t] == names[static_cast<size_t>(k)]) {
                    RValue ref;
                    RValue_SetUndefined(&ref);
                    Result_SetRef(ref, REFTYPE_ASSET_BASE | assetType, static_cast<int32_t>(key & 0xFFFFFF));
                    return AppendValue(result, at++, ref);
                }
    });
}

MB_BUILTIN(F_TagGetAssets) {
    EmptyArray(result);
    if (n != 1) return ReportRuntimeError("tag_get_assets() - wrong number of arguments");
    std::vector<const char*> names;
    if (!TagNames(n, a, 0, "tag_get_assets", &names)) return;
    const int32_t known = TagManager::ResolveTagNames(names.data(), static_cast<int32_t>(names.size()), false);
    if (known == 0) return;
    int32_t at = 0;
    TagManager::ForEachAsset([&](uint32_t key, const TagList& list) {
        for (uint32_t t = 0; t < list.count; ++t)
            for (int32_t k = 0; k < known; ++k) {
                if (list.items[t] != names[static_cast<size_t>(k)]) continue;
                const char* name = Asset_GetName(static_cast<int32_t>(key & 0xFFFFFF), static_cast<int32_t>(key >> 24));
                // An asset without a name is left out, and since `at` has not moved the array gets
                // no gap.
                if (name == nullptr) continue;
                RValue s;
                RValue_SetUndefined(&s);
                Result_SetString(s, name);
                return AppendValue(result, at++, s);
            }
    });
}

MB_BUILTIN(F_AssetGetTags) {
    EmptyArray(result);
    if (n != 1 && n != 2) return ReportRuntimeError("tag_get_assets() - wrong number of arguments");
    int32_t index = -1, type = -1;
    if (!AssetArg(n, a, 1, "asset_get_tags", &index, &type)) return;
    // The index is still negative when a name was not resolved to an asset, and the tag lookup is
    // skipped then. A null list means there are no tags to report, so the empty array stands.
    const TagList* list = index < 0 ? nullptr : TagManager::FindAssetByIndex(index, type);
    if (list == nullptr) return;
    for (uint32_t t = 0; t < list->count; ++t) {
        RValue s;
        RValue_SetUndefined(&s);
        // A tag without text becomes an empty string instead of being skipped, which keeps array
        // position t in step with the tag list.
        Result_SetString(s, list->items[t] ? list->items[t] : "");
        AppendValue(result, static_cast<int32_t>(t), s);
    }
}

// The shared shape of the asset tag changes and tests: (asset, tags [, type]).
template <typename Act>
void WithAssetAndTags(RValue& result, int32_t n, RValue* a, const char* builtin, const char* tagsName, Act act) {
    // Set first so that a wrong count, an unusable asset or an unusable tags argument all answer
    // 0.
    Result_SetReal(result, 0);
    if (n != 2 && n != 3) return ReportRuntimeError("%s() - wrong number of arguments", builtin);
    int32_t index = -1, type = -1;
    // The asset is settled before the tags are read, so a call with both arguments bad reports
    // only the asset.
    if (!AssetArg(n, a, 2, builtin, &index, &type)) return;
    std::vector<const char*> names;
    if (!TagNames(n, a, 1, tagsName, &names)) return;
    // act receives the index, the type, the names and their count, and its truth becomes 1 or 0.
    // An empty tags array still reaches act, with a count of 0.
    Result_SetReal(result, act(index, type, names.data(), static_cast<int32_t>(names.size())) ? 1 : 0);
}

MB_BUILTIN(F_AssetAddTags) {
    // AddTags already has the parameters that act is called with, so it is passed without a
    // wrapper.
    WithAssetAndTags(result, n, a, "asset_add_tags", "asset_add_tags", TagManager::AddTags);
}
MB_BUILTIN(F_AssetRemoveTags) {
    WithAssetAndTags(result, n, a, "asset_remove_tags", "asset_remove_tags", TagManager::RemoveTags);
}
MB_BUILTIN(F_AssetHasTags) {
    // HasTags takes a fifth argument, which the lambda supplies. That flag is what separates this
    // test from F_AssetHasAnyTag: true here, false there.
    WithAssetAndTags(result, n, a, "asset_has_tag", "asset_has_tag",
                     [](int32_t i, int32_t t, const char** names, int32_t c) { return TagManager::HasTags(i, t, names, c, true); });
}
MB_BUILTIN(F_AssetHasAnyTag) {
    WithAssetAndTags(result, n, a, "asset_has_any_tag", "asset_has_tag",
                     [](int32_t i, int32_t t, const char** names, int32_t c) { return TagManager::HasTags(i, t, names, c, false); });
}

MB_BUILTIN(F_AssetClearTags) {
    Result_SetReal(result, 0);
    if (n != 1 && n != 2) return ReportRuntimeError("asset_clear_tags() - wrong number of arguments");
    int32_t index = -1, type = -1;
    // With no tags argument in between, the type sits at position 1.
    if (!AssetArg(n, a, 1, "asset_clear_tags", &index, &type)) return;
    Result_SetReal(result, TagManager::ClearTags(index, type) ? 1 : 0);
}

}  // namespace

// The handlers are local to this file, so this call is what makes them reachable. Each handler
// checks n itself before it reads its arguments.
void Function_Tags_Register() {
    Function_Add("tag_get_asset_ids", F_TagGetAssetIds, 2);
    Function_Add("tag_get_assets", F_TagGetAssets, 1);
    Function_Add("asset_get_tags", F_AssetGetTags, 1);
    Function_Add("asset_add_tags", F_AssetAddTags, 2);
    Function_Add("asset_remove_tags", F_AssetRemoveTags, 2);
    Function_Add("asset_has_tags", F_AssetHasTags, 2);
    Function_Add("asset_has_any_tag", F_AssetHasAnyTag, 2);
    Function_Add("asset_clear_tags", F_AssetClearTags, 1);
}
