/*
 * Resolves library names to paths inside the game's folder, opens the libraries and binds their
 * named entry points into g_DLLFunctions, whose positions serve as handles. DLL_Load tries the
 * name and then its variants, each through DLL_LoadFile and DLL_ResolvePath; DLL_DefineFunction
 * takes the module, looks the entry up with DLL_FindEntry and adds or refreshes a list element.
 * The attempts of one load share the error kept in LibraryState, which is logged when every name
 * form has failed. Freeing a library clears module pointers but removes no element, so an index
 * handed out earlier keeps its meaning.
 */
#include "Files/Extension/Extension_Library.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Paths.h"
#include "Files/Extension/Extension_Call.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/IO/Base/LoadSave.h"
#include "Host/Files/Host_Files.h"
#include "Host/Library/Host_Library.h"

// Elements are held by pointer so that a DLLFunction keeps its address when the list grows:
// DLL_DefineFunction may append while a caller still holds what DLL_GetFunction returned.
std::vector<std::unique_ptr<DLLFunction>> g_DLLFunctions;

namespace {

// The function list together with what is remembered about failed loads. DLL_Load resets the error
// fields at the start of a load, while the diagnosis fields live on from one load to the next.
struct LibraryState {
    std::vector<std::unique_ptr<DLLFunction>>& functions = g_DLLFunctions;
    // The error of the last load attempt made on a file that was there, else of the last attempt:
    // a name form that is simply missing says less than a file that would not load.
    HostLibraryError lastError;
    bool lastErrorFromFile = false;
    // The path diagnosed last and what was found, so that a library that keeps failing is read once.
    std::string diagnosedPath;
    // Stays empty when the inspection found nothing wrong; the log line then ends after the
    // loader's own error text.
    std::string diagnosis;
};

// Read on every native call: an object of the file rather than one made on first use.
LibraryState g_state;
LibraryState& State() { return g_state; }

// The name forms under which other builds ship a library whose name has the stem.
#if defined(__aarch64__)
constexpr const char* kVariants[] = {"lib%s.so", "%s.so", "%s_arm64.so", "lib%s_arm64.so"};
#else
// Each pattern takes the stem through its one %s, and the order is the order of the attempts:
// "tools.dll" has the stem "tools" and leads to libtools.so, tools.so, tools_x64.so and
// libtools_x64.so.
constexpr const char* kVariants[] = {"lib%s.so", "%s.so", "%s_x64.so", "lib%s_x64.so"};
#endif

// A failed Stat and a path that is a directory give the same answer, so callers need no separate
// test for existence.
bool RegularFileAt(const std::string& path) {
    HostFileInfo info;
    return Host_Files().Stat(path.c_str(), &info) && info.type == HostFileType::Regular;
}

// The file name at the end of a name, after its last '/' or '\\'.
const char* FileNameOf(const char* name) {
    // Starting at the whole name covers a name without a separator. "a/b\\c.dll" gives "c.dll",
    // and a name ending in a separator gives the empty text. The name must not be null.
    const char* file = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') file = p + 1;
    return file;
}

// For example, "a.dll" exists but will not load, and "liba.so" is missing: the ENOENT of the
// second attempt is dropped and the loader's reason for "a.dll" survives. A later error from
// another file that was there does replace it.
void NoteError(const HostLibraryError& error, bool fileWasThere) {
    LibraryState& s = State();
    if (!fileWasThere && s.lastErrorFromFile) return;
    s.lastError = error;
    s.lastErrorFromFile = fileWasThere;
}

// Expects a path that DLL_ResolvePath has already accepted, since the folder rules are not checked
// again here. On null the reason has been left in LibraryState through NoteError.
void* OpenAt(const std::string& path) {
    if (!RegularFileAt(path)) {
        // Nothing is there to load: the loader is not asked to search for it either.
        NoteError(HostLibraryError{ENOENT, std::strerror(ENOENT)}, false);
        return nullptr;
    }
    HostLibraryError error;
    void* module = Host_Libraries().Open(path.c_str(), &error);
    if (module == nullptr) NoteError(error, true);
    return module;
}

// The digits are a minimum width filled with zeros: Hex(0x4D5A, 8) gives "00004d5a". With the
// width of 8 used here the text fits the buffer with room to spare.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

}  // namespace

// ---- Where a library may come from ----

bool DLL_ResolvePath(const char* name, std::string* path) {
    // An empty *path after a refusal means that there was no name at all; any other refusal leaves
    // the path that was looked at, which DLL_LoadFile needs to tell a forbidden file from a
    // missing one.
    path->clear();
    if (name == nullptr || name[0] == '\0') return false;
    const std::string game = Win32_GetGameDirectory();
    const std::string host = Path_ToHost(name);
    // An absolute name is taken as it stands and has to pass the same folder checks as a relative
    // one. The relative name is joined without adding a separator, so the game directory has to
    // end in one.
    const std::string full = Path_Normalise(host[0] == '/' ? host : game + host);
    *path = full;
    if (!Path_IsUnder(full, game) || Path_Below(full, game).empty()) return false;
    std::string settled = full;
    // The search that ignores case runs only when nothing lies under the exact spelling, so an
    // exact match wins over a name that differs in case.
    if (!Host_Files().LinkStat(full.c_str(), nullptr)) settled = Path_FindNoCase(game, Path_Below(full, game));
    // A link may not lead out of the folder.
    if (!Path_StaysInside(game, settled)) return false;
    *path = settled;
    // Game code writes these folders: what lies there is the game's data, never its code.
    const char* writable[] = {TempDir_Get(), CacheDir_Get()};
    if (Path_IsUnder(settled, Win32_GetSavePrePend())) return false;
    // A temporary or cache folder that is null or empty is passed over, as there is nothing to
    // compare with.
    for (const char* folder : writable)
        if (folder != nullptr && folder[0] != '\0' && Path_IsUnder(settled, folder)) return false;
    return true;
}

// ---- Loading ----

void* DLL_LoadFile(const char* name, std::string* path) {
    const bool allowed = DLL_ResolvePath(name, path);
    // The resolved path is the key for sharing: a library with a bound entry hands out its module
    // again instead of being opened a second time. Elements of a freed library have a null module
    // and do not match.
    for (const auto& f : State().functions)
        if (f->module != nullptr && f->path == *path) return f->module;
    // A refused file that exists is noted as one that was there, so the ENOENT of name variants
    // tried afterwards cannot hide the refusal. When there is no such file, the plain ENOENT is
    // the more useful answer.
    if (!allowed) {
        if (!path->empty() && RegularFileAt(*path))
            NoteError(HostLibraryError{EPERM, "libraries are loaded only from the game's own folder"}, true);
        else
            NoteError(HostLibraryError{ENOENT, std::strerror(ENOENT)}, false);
        return nullptr;
    }
    return OpenAt(*path);
}

// When a variant supplies the module, *path still holds the path of the plain name. Entries are
// then bound under that path, so a later load or DLL_FreeByPath with the same name finds them.
void* DLL_Load(const char* name, std::string* path) {
    path->clear();
    if (Extension_GetRunFlags().wallpaper) {
        SecondLogConsole.Output("Unable to load DLL %s in Live Wallpaper\n", name != nullptr ? name : "");
        return nullptr;
    }
    State().lastError = HostLibraryError{};
    State().lastErrorFromFile = false;
    if (void* module = DLL_LoadFile(name, path)) return module;
    const char* dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
    const size_t base = name != nullptr ? static_cast<size_t>(FileNameOf(name) - name) : 0;
    // The dot must belong to the file name. In "mods.v2/tools" the file name starts at 8 and the
    // last dot is at 4, so no variants are tried. In "sub/tools.dll" the values are 4 and 9,
    // giving the folder "sub/" and the stem "tools".
    if (dot != nullptr && static_cast<size_t>(dot - name) >= base) {
        // The forms name the file; a folder before it stays as it is.
        const std::string folder(name, base);
        const std::string stem(name + base, static_cast<size_t>(dot - name) - base);
        for (const char* pattern : kVariants) {
            char file[1024];
            std::snprintf(file, sizeof file, pattern, stem.c_str());
            const std::string variant = folder + file;
            // The plain name has been tried already: "libx.so" has the stem "libx", and the second
            // pattern builds "libx.so" again.
            if (variant == name) continue;
            std::string variantPath;
            if (void* module = DLL_LoadFile(variant.c_str(), &variantPath)) return module;
        }
    }
    LibraryState& s = State();
    // diagnosedPath starts out empty, so comparing alone would take a first failure with an empty
    // path for one already inspected. The second test makes sure such a failure gets its
    // diagnosis.
    if (*path != s.diagnosedPath || s.diagnosedPath.empty()) {
        s.diagnosedPath = *path;
        s.diagnosis = DLL_DiagnoseFile(path->c_str());
    }
    const std::string& why = s.lastError.text;
    SecondLogConsole.Output("LoadLibraryW(\"%s\") failed with error code %d (\"%s\")%s%s\n", path->c_str(),
                            s.lastError.code, why.empty() ? "?" : why.c_str(), s.diagnosis.empty() ? "" : ". ",
                            s.diagnosis.c_str());
    return nullptr;
}

// ---- Why a file is no library of this runner ----

namespace {

#if defined(__aarch64__)
constexpr uint16_t kOwnMachine = 183;
#else
constexpr uint16_t kOwnMachine = 62;
#endif

// A number outside the table gives "Unknown"; the message that uses the name prints the number as
// well, so nothing is lost.
const char* MachineName(uint32_t machine) {
    struct Name {
        uint32_t machine;
        const char* name;
    };
    static const Name kNames[] = {{2, "SPARC"},    {3, "x86/I386"},   {8, "MIPS"},       {20, "POWERPC"},
                                  {21, "POWERPC64"}, {22, "S390"},    {40, "ARM"},       {42, "SH"},
                                  {43, "SPARCV9"},  {50, "IA64"},     {62, "x64/AMD64"}, {183, "ARM64"},
                                  {243, "RISCV"},   {258, "LOONGARCH"}};
    for (const Name& n : kNames)
        if (n.machine == machine) return n.name;
    return "Unknown";
}

// The machines a library is commonly built for: a mismatch with one of them is certain.
bool CommonMachine(uint32_t machine) { return machine == 3 || machine == 40 || machine == 62 || machine == 183; }

// The two-byte test comes before the length check for four bytes, so a very short read can still
// be recognised. The returned text starts with a space because it is appended to a finished
// sentence.
std::string SignatureHint(const uint8_t* b, int64_t n) {
    if (n >= 2 && b[0] == 'M' && b[1] == 'Z') return " Looks like a Windows binary (PE/DLL).";
    if (n < 4) return "";
    const uint32_t big = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                         static_cast<uint32_t>(b[2]) << 8 | b[3];
    if (big == 0xCEFAEDFEu || big == 0xCFFAEDFEu || big == 0xCAFEBABEu) return " Looks like a Mac binary (DyLib).";
    return "";
}

// The first check that fails supplies the answer, and n is the count of bytes really read, so no
// field beyond it is used. The machine is compared before the class: a 32-bit ARM library (40) is
// reported as a machine mismatch, not as a class mismatch.
std::string DiagnoseHeader(const uint8_t* header, int64_t n) {
    if (n < 4) return "Couldn't check the ELF signature for the file.";
    const uint32_t signature = static_cast<uint32_t>(header[0]) << 24 | static_cast<uint32_t>(header[1]) << 16 |
                               static_cast<uint32_t>(header[2]) << 8 | header[3];
    if (signature != 0x7F454C46u)
        return "The file is not a valid shared object (expected a 0x7f454c46 signature, got 0x" + Hex(signature, 8) +
               ")." + SignatureHint(header, n);
    if (n < 20) return "Couldn't read the ELF header from the file.";
    // Byte 5 of an ELF header gives the byte order, with 2 for big-endian. A library for another
    // machine may use it, and its numbers would otherwise come out swapped: the bytes 00 3E mean
    // 62 in big-endian order, but 15872 in little-endian order.
    const bool bigEndian = header[5] == 2;
    auto u16 = [&](int at) {
        return bigEndian ? static_cast<uint16_t>(header[at] << 8 | header[at + 1])
                         : static_cast<uint16_t>(header[at + 1] << 8 | header[at]);
    };
    const uint16_t type = u16(16);
    const uint16_t machine = u16(18);
    if (machine != kOwnMachine)
        return std::string(CommonMachine(machine) ? "Machine type" : "Possible machine type") +
               " mismatch - library is type " + std::to_string(machine) + " (" + MachineName(machine) +
               "), game is type " + std::to_string(kOwnMachine) + " (" + MachineName(kOwnMachine) + ").";
    if (header[4] != 2) return "Class mismatch - library is 32-bit, game is 64-bit.";
    // ELF type 3 is a shared object; a relocatable object file (1) or an executable linked to a
    // fixed address (2) ends up here.
    if (type != 3) return "The file is not a shared object (ELF type " + std::to_string(type) + ").";
    return "";
}

}  // namespace

// Reads no more than the first 20 bytes, enough for the type and machine fields. An empty answer
// says nothing about missing symbols or dependent libraries, which the loader may still reject.
std::string DLL_DiagnoseFile(const char* path) {
    HostFiles& files = Host_Files();
    HostFileInfo info;
    if (path == nullptr || !files.Stat(path, &info)) return "File doesn't exist.";
    if (info.type == HostFileType::Directory) return "Path points to a directory, not a file.";
    const int handle = files.OpenRead(path);
    if (handle < 0) return "Couldn't open the file for inspection.";
    // Closes the handle on every return that follows, including the early ones.
    struct Closer {
        HostFiles& files;
        int handle;
        ~Closer() { files.Close(handle); }
    } closer{files, handle};
    // The size is taken from the open handle, so it belongs to the file that is read below even if
    // the path has come to mean another one since the first Stat.
    if (!files.StatOpen(handle, &info)) return "Couldn't open the file for inspection.";
    if (info.size == 0) return "The file is empty.";
    if (info.size <= 64) return "The file is too small to be a valid shared object.";
    uint8_t header[20] = {};
    int64_t n = 0;
    // A read may deliver less than was asked for, so reading goes on behind the bytes already
    // there until the header is full or the file ends or fails.
    while (n < static_cast<int64_t>(sizeof header)) {
        const int64_t got = files.Read(handle, header + n, sizeof header - static_cast<size_t>(n));
        if (got <= 0) break;
        n += got;
    }
    return DiagnoseHeader(header, n);
}

// ---- Entry points ----

void* DLL_FindEntry(void* module, const char* name, int32_t* kind, int32_t argumentCount, const int32_t* flags) {
    if (module == nullptr || name == nullptr) return nullptr;
    HostLibraries& libraries = Host_Libraries();
    if (void* entry = libraries.Symbol(module, name)) {
        *kind = 0;
        return entry;
    }
    int32_t bytes = 0;
    // A standard-call name carries the byte size of its arguments: 4 for a string, 8 for a number,
    // and 8 for each when flags is null. One string and two numbers make 4 + 8 + 8 = 20, so "Add"
    // is looked up as "_Add@20".
    for (int32_t i = 0; i < argumentCount && i < kExtensionMaxArguments; ++i)
        bytes += flags != nullptr && flags[i] == 1 ? 4 : 8;
    char decorated[512];
    std::snprintf(decorated, sizeof decorated, "_%s@%d", name, bytes);
    if (void* entry = libraries.Symbol(module, decorated)) {
        *kind = 1;
        return entry;
    }
    // void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) in C++.
    std::snprintf(decorated, sizeof decorated, "_Z%zu%sR6RValueP9CInstanceS2_iPS_", std::strlen(name), name);
    // The mangled name puts the length before the name: "Add" becomes
    // "_Z3AddR6RValueP9CInstanceS2_iPS_". A plain C export has been found by the first look-up
    // already.
    if (void* entry = libraries.Symbol(module, decorated)) {
        *kind = 2;
        return entry;
    }
    return nullptr;
}

void DLL_ReportMissingFunction(const char* path, const char* name, int32_t argumentCount, const int32_t* flags) {
    std::string types;
    for (int32_t i = 0; i < argumentCount && i < kExtensionMaxArguments && flags != nullptr; ++i) {
        if (i > 0) types += ", ";
        types += std::to_string(flags[i]);
    }
    SecondLogConsole.Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n",
                            name != nullptr ? name : "", path != nullptr ? path : "", types.c_str());
}

int32_t DLL_DefineFunction(void* module, const char* path, const char* entryName, int32_t kindHint,
                           int32_t argumentCount, const int32_t* flags, int32_t returnsString) {
    if (module == nullptr || entryName == nullptr) return -1;
    // Has to come before the flags are stored, because argumentFlags has room for only 16.
    if (argumentCount >= 17) {
        MainLogConsole.Output("ERROR :: Extension function %s has too many parameters (limit 16) - has %d\n",
                              entryName, argumentCount);
        return -1;
    }
    const int32_t n = argumentCount > 0 ? argumentCount : 0;
    // Null flags skip this check and count as numbers throughout. Four arguments may include
    // strings; a fifth makes a single string enough for a refusal.
    if (argumentCount > 4 && flags != nullptr)
        for (int32_t i = 0; i < n; ++i)
            if (flags[i] != 0) {
                MainLogConsole.Output(
                    "ERROR :: Extension function %s has more than 4 parameters and they are not all numbers\n",
                    entryName);
                return -1;
            }
    const std::string libraryPath = path != nullptr ? path : "";
    auto& list = State().functions;
    int32_t index = -1;
    // Both path and name must agree, so equal entry names in two libraries get an index each,
    // while defining the same entry again returns the index it already had.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->path == libraryPath && list[i]->entryName == entryName) {
            index = static_cast<int32_t>(i);
            break;
        }
    if (index < 0) {
        int32_t kind = kindHint;
        void* entry = DLL_FindEntry(module, entryName, &kind, n, flags);
        if (entry == nullptr) {
            // Null flags mark a probe for an entry that may well be absent, as BindFile does for
            // the initialisation names; its absence is then not logged.
            if (flags != nullptr) DLL_ReportMissingFunction(libraryPath.c_str(), entryName, n, flags);
            return -1;
        }
        auto f = std::make_unique<DLLFunction>();
        f->path = libraryPath;
        f->entryName = entryName;
        f->module = module;
        f->entry = entry;
        f->callKind = kind;
        list.push_back(std::move(f));
        index = static_cast<int32_t>(list.size()) - 1;
    }
    DLLFunction& f = *list[static_cast<size_t>(index)];
    if (f.module == nullptr) {
        // Its library was freed and has been loaded again: the entry is bound anew, under the
        // same index, rather than left pointing at nothing.
        int32_t kind = kindHint;
        void* entry = DLL_FindEntry(module, entryName, &kind, n, flags);
        // After a failed look-up the module stays null, so the next definition of this entry tries
        // to bind it again.
        if (entry == nullptr) {
            if (flags != nullptr) DLL_ReportMissingFunction(libraryPath.c_str(), entryName, n, flags);
            return -1;
        }
        f.module = module;
        f.entry = entry;
        f.callKind = kind;
    }
    // A negative count is stored as given, although the loops here treat it as zero.
    f.argumentCount = argumentCount;
    for (int32_t i = 0; i < n; ++i) f.argumentFlags[static_cast<size_t>(i)] = flags != nullptr ? flags[i] : 0;
    f.returnsString = returnsString;
    // Any entry name that contains this text counts, and the call is made on each definition, also
    // when an existing element is refreshed.
    if (std::strstr(entryName, "RegisterCallbacks") != nullptr && f.module != nullptr) {
        const ExtensionCallbacks callbacks = Extension_Callbacks();
        ExtensionNativeScope scope(nullptr, 0);
        scope.Call([&] {
            reinterpret_cast<XQRegisterCallbacksFn>(f.entry)(callbacks.postAsyncEvent, callbacks.createDsMap,
                                                             callbacks.dsMapAddReal, callbacks.dsMapAddString);
        });
        scope.LogKept(entryName);
    }
    return index;
}

// Only the resolved path matters here, not whether loading from it is allowed. Elements bound from
// one path share a module, so it is closed at the first match and merely cleared in the others.
void DLL_FreeByPath(const char* name) {
    std::string path;
    DLL_ResolvePath(name, &path);
    bool freed = false;
    for (const auto& f : State().functions) {
        if (f->module == nullptr || f->path != path) continue;
        if (!freed) Host_Libraries().Close(f->module);
        freed = true;
        f->module = nullptr;
    }
}

// ---- Before the graphics start ----

void Extension_RunPreGraphicsInit(const char* fileList, const char* argument) {
    const std::string list = fileList != nullptr ? fileList : "";
    std::string chosen;
    // The bound includes the end of the list so that the last piece is seen. "a.dll|b.so" has 10
    // characters: the pieces start at 0 and 6, and then at becomes 11 and the loop ends. Empty
    // pieces are skipped.
    for (size_t at = 0; at <= list.size() && chosen.empty();) {
        size_t end = list.find('|', at);
        if (end == std::string::npos) end = list.size();
        const std::string piece = list.substr(at, end - at);
        std::string path;
        // The choice rests on the file being there under the listed name. If the chosen library
        // then fails to load, the later pieces are not tried.
        if (!piece.empty() && DLL_ResolvePath(piece.c_str(), &path) && RegularFileAt(path)) chosen = piece;
        at = end + 1;
    }
    if (chosen.empty()) {
        MainLogConsole.Output("Failed to initialized extension, tried files: %s.\n", list.c_str());
        return;
    }
    std::string path;
    void* module = DLL_Load(chosen.c_str(), &path);
    if (module == nullptr) return;
    // One string argument, so the standard-call form that is looked up is
    // "_PreGraphicsInitialisation@4".
    const int32_t flags[1] = {1};
    int32_t kind = 0;
    void* entry = DLL_FindEntry(module, "PreGraphicsInitialisation", &kind, 1, flags);
    if (entry == nullptr) {
        DLL_ReportMissingFunction(path.c_str(), "PreGraphicsInitialisation", 1, flags);
        return;
    }
    ExtensionNativeScope scope(nullptr, 0);
    scope.Call([&] { reinterpret_cast<void (*)(const char*)>(entry)(argument != nullptr ? argument : ""); });
    scope.LogKept("PreGraphicsInitialisation");
}
