// Native calls from game code (external_define, external_call, external_free) and the queries of
// the extension packages the game declares.
#include "Files/Function/Function_Extension.h"

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Extension/Extension_Call.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Library.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_SpriteWeb.h"

namespace {

// Native libraries are no part of a live wallpaper.
bool RefusedInWallpaper(const char* name) {
    if (!Extension_GetRunFlags().wallpaper) return false;
    ReportRuntimeError("Error :: %s invalid in a Live Wallpaper\n", name);
    return true;
}

FUNCTION_BUILTIN(F_ExternalDefine) {
    // The result is -1 until a binding exists, so each early return below leaves the failure value
    // in place.
    Result_SetReal(result, -1);
    RefusedInWallpaper("external_define");
    // Argument 4 holds the number of argument types that follow it, so a native function of two
    // arguments needs argc 7, as 7 - 5 = 2. Testing argc < 5 first keeps index 4 inside the
    // arguments.
    if (argc < 5 || Arg_GetInt32(argc, args, 4) != argc - 5) {
        ReportRuntimeError("Wrong number of arguments to external_define()");
        return;
    }
    const int32_t n = argc - 5;
    // This bound must come before the loop, which writes n entries into the fixed flags array.
    if (n > kExtensionMaxArguments) {
        ReportRuntimeError("DLL functions can have at most 16 arguments");
        return;
    }
    int32_t flags[kExtensionMaxArguments] = {};
    for (int32_t i = 0; i < n; ++i) {
        const int32_t type = Arg_GetInt32(argc, args, 5 + i);
        // With five or more arguments a single non-zero type rejects the whole definition; with up
        // to four, strings and numbers may be mixed.
        if (n > 4 && type != 0) {
            ReportRuntimeError("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        // Only type 1 marks a string; with four arguments or fewer, other values are taken as
        // numbers.
        flags[i] = type == 1 ? 1 : 0;
    }
    const char* library = Arg_GetString(argc, args, 0);
    const char* function = Arg_GetString(argc, args, 1);
    const int32_t callType = Arg_GetInt32(argc, args, 2);
    const int32_t resultType = Arg_GetInt32(argc, args, 3);
    std::string path;
    void* module = DLL_Load(library, &path);
    // Bound under the path the library was loaded from, so that external_free of the same name
    // finds it.
    const int32_t index = DLL_DefineFunction(module, path.c_str(), function, callType, n, flags, resultType == 1 ? 1 : 0);
    Result_SetReal(result, index);
    if (index == -1) ReportRuntimeError("Error defining an external function.");
}

FUNCTION_BUILTIN(F_ExternalCall) {
    if (RefusedInWallpaper("external_call")) return;
    const int32_t index = Arg_GetInt32Inline(argc, args, 0);
    // A failed external_define gives -1, and a script may pass that on unchecked; the call then
    // gives -1 back without reporting an error.
    if (index < 0) {
        Result_SetReal(result, -1);
        return;
    }
    // Argument 0 was the index, so the native function receives the rest: an external_call with
    // three arguments passes on two, starting at args + 1.
    Extension_CallDLL(reinterpret_cast<CManagedObject*>(self), reinterpret_cast<CManagedObject*>(other), index,
                      argc - 1, args + 1, &result);
}

FUNCTION_BUILTIN(F_ExternalFree) {
    if (RefusedInWallpaper("external_free")) return;
    if (argc > 0) DLL_FreeByPath(Arg_GetString(argc, args, 0));
}

// ---- The extension queries ----

// The package an argument names, or -1; false when the argument count is wrong (reported).
bool Package(int32_t argc, RValue* args, int32_t wanted, const char* message, int32_t* package) {
    // Only a wrong count gives false. An unknown name still gives true with the package at -1, so
    // callers test the index or the package pointer themselves.
    if (argc != wanted) {
        ReportRuntimeError("%s", message);
        return false;
    }
    *package = Extension_FindByName(Arg_GetString(argc, args, 0));
    return true;
}

FUNCTION_BUILTIN(F_ExtensionExists) {
    int32_t package;
    if (!Package(argc, args, 1, "extension_exists() - requires one argument to be passed in", &package)) return;
    Result_SetReal(result, package >= 0 ? 1 : 0);
}

FUNCTION_BUILTIN(F_ExtensionGetVersion) {
    int32_t package;
    if (!Package(argc, args, 1, "extension_get_version() - requires one argument to be passed in", &package)) return;
    // An unknown package leaves the result untouched, while a known one without a version gives an
    // empty string.
    if (const ExtensionPackage* p = Extension_Package(package))
        Result_SetString(result, p->version ? p->version->c_str() : "");
}

FUNCTION_BUILTIN(F_ExtensionGetOptionValue) {
    int32_t package;
    if (!Package(argc, args, 2, "extension_get_option_value() - requires two arguments to be passed in", &package))
        return;
    if (package >= 0) Extension_GetOptionValue(package, Arg_GetString(argc, args, 1), &result);
}

FUNCTION_BUILTIN(F_ExtensionGetOptions) {
    int32_t package;
    if (!Package(argc, args, 1, "extension_get_options() - requires one argument to be passed in", &package)) return;
    const ExtensionPackage* p = Extension_Package(package);
    if (p == nullptr) return;
    CManagedObject* options = Struct_NewPlain();
    // The struct goes into the result before it is filled, so the result already refers to it
    // while the option values are created and stored.
    Result_SetObject(result, options);
    for (const ExtensionOption& option : p->options) {
        // Options without a name have no key to be stored under. With three options, one of them
        // nameless, the struct gets two members although extension_get_option_count gives 3.
        if (!option.name) continue;
        RValue value;
        // Starting as undefined gives the call below an initialised value to write to, and an
        // option it leaves alone is stored as undefined.
        RValue_SetUndefined(&value);
        Extension_GetOptionValue(package, option.name->c_str(), &value);
        Struct_SetValue(options, option.name->c_str(), &value, 0);
        RValue_Free(&value);
    }
}

FUNCTION_BUILTIN(F_ExtensionGetOptionCount) {
    int32_t package;
    if (!Package(argc, args, 1, "extension_get_option_count() - requires one argument to be passed in", &package))
        return;
    if (const ExtensionPackage* p = Extension_Package(package)) Result_SetReal(result, static_cast<double>(p->options.size()));
}

FUNCTION_BUILTIN(F_ExtensionGetOptionNames) {
    int32_t package;
    if (!Package(argc, args, 1, "extension_get_option_names() - requires one argument to be passed in", &package))
        return;
    const ExtensionPackage* p = Extension_Package(package);
    if (p == nullptr) return;
    // Made before the loop, so a package without options gives an empty array.
    Result_NewArray(result);
    // Filled from the end, so that the array grows once.
    for (size_t i = p->options.size(); i-- > 0;) {
        // Three options are visited as 2, 1, 0. Nameless ones are stored as "", so array positions
        // agree with the declared order and the length with extension_get_option_count.
        RValue name;
        RValue_InitString(&name, p->options[i].name ? p->options[i].name->c_str() : "");
        Array_SetElement(&result, &name, nullptr, static_cast<int32_t>(i));
        RValue_Free(&name);
    }
}

// Rows marked this way take a varying number of arguments, which is why external_define checks
// argc itself.
constexpr int32_t kAny = FUNCTION_ARGCOUNT_VARIABLE;

const FunctionRow kRows[] = {
    {"external_call", F_ExternalCall, kAny},
    {"external_define", F_ExternalDefine, kAny},
    {"external_free", F_ExternalFree, 1},
    {"extension_exists", F_ExtensionExists, 1},
    {"extension_get_version", F_ExtensionGetVersion, 1},
    {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
    {"extension_get_options", F_ExtensionGetOptions, 1},
    {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
    {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
};

}  // namespace

// Besides adding the rows, registration installs the three web sprite callbacks as one set.
void Function_Extension_Register() {
    Function_AddRows(kRows);
    // Libraries that fetch sprites from the web do it the way sprite_add does.
    ExtensionSpriteDownload download;
    download.begin = SpriteWeb_BeginDownload;
    download.complete = SpriteWeb_CompleteDownload;
    download.cleanup = SpriteWeb_CleanupDownload;
    Extension_SetSpriteDownload(download);
}
