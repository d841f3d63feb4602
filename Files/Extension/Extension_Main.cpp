/*
 * Parses the game data's extension records into packages, binds the functions of their native
 * files, answers look-ups and option queries, and runs the files' start and end functions.
 * Extension_ReadChunk parses through ExtnReader, then Extension_BindNative loads the libraries and
 * fills a table from function id to position in the DLL function list. Extension_CallFunction and
 * RunFileFunction go through that table to Extension_CallDLL. Packages and bindings share one
 * ExtensionState, and replacing the packages empties the bindings, so Extension_BindNative has to
 * run after Extension_SetPackages before native functions can be called.
 */
#include "Files/Extension/Extension_Main.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Extension/Extension_Call.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Library.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Runner/GameData/Runner_Form.h"

namespace {

// Binding of an extension function id: the DLL function index it calls (-1 for none) and whether
// it is bound at all. Every function of a native file is bound, also when its entry was missing.
struct Binding {
    int32_t index = -1;
    bool bound = false;
};

// A package's index is its position in the chunk's list. A list entry with offset 0 leaves a null
// pointer at its position, so code that walks the packages has to test for null.
struct ExtensionState {
    ExtensionPackageList packages;
    std::vector<Binding> bindings;  // by id, 0 to the largest id of the bound packages
};

// Read on every native call: an object of the file rather than one made on first use.
ExtensionState g_state;
ExtensionState& State() { return g_state; }

// Ids address a dense table; larger ones are refused as damage rather than allocated for.
constexpr int32_t kMaxFunctionId = 1 << 20;

}  // namespace

ExtensionRunFlags g_ExtensionRunFlags;

void Extension_SetRunFlags(const ExtensionRunFlags& flags) { g_ExtensionRunFlags = flags; }

// ---- The EXTN chunk ----

namespace {

// Reads the records of the chunk; every offset is a file offset and is checked before it is read.
class ExtnReader {
public:
    // A record costs the file at least the four bytes of its offset, so an image of 1,048,576
    // bytes allows 262,144 records. The view is kept by reference and must outlive the reader.
    explicit ExtnReader(const ChunkView& c) : m_c(c), m_recordLimit(c.ImageSize() / 4) {}

    bool Read(ExtensionPackageList* out) {
        uint32_t count = 0;
        if (!m_c.List(0, &count)) return false;
        // The count is checked before the resize, so a damaged number is refused instead of being
        // allocated for.
        if (!Count(count)) return false;
        out->resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t at = m_c.ListEntry(0, i);
            // The position stays null rather than being dropped, so the packages after it keep
            // their indices.
            if (at == 0) continue;
            auto package = std::make_unique<ExtensionPackage>();
            if (!Package(at, package.get())) return false;
            (*out)[i] = std::move(package);
        }
        return true;
    }

private:
    // Records made so far are bounded by the file: a chunk whose lists point at the same records
    // again and again cannot make the reader build more than the file could hold.
    bool Count(uint64_t more) {
        // The sum runs over all lists of the chunk, not one at a time: with a limit of 100, lists
        // of 60 and 50 would each fit, but the second is refused at 110. The 64-bit total keeps
        // added 32-bit counts from wrapping.
        m_records += more;
        return m_records <= m_recordLimit || m_c.Fail("more extension records than the file can hold");
    }

    // A null text leaves *out unset, which is not the same as an empty text: WalkFiles treats the
    // two differently for finalisation functions.
    bool Text(uint32_t at, ExtensionText* out, const char* what) {
        const char* text = nullptr;
        if (!m_c.String(at, &text, what)) return false;
        if (text != nullptr) *out = std::string(text);
        return true;
    }

    // The count is 64 bits wide so that multiplying by 4 cannot wrap for any 32-bit count read
    // from the file.
    bool Words(uint32_t at, uint64_t count, const char* what) {
        return m_c.FileHas(at, count * 4) ||
               m_c.Fail("%s at file offset %u lies outside the file", what, at);
    }

    uint32_t Word(uint32_t at) const { return Read32(at); }
    int32_t Signed(uint32_t at) const { return static_cast<int32_t>(Read32(at)); }
    // Checks no bounds itself, so Words has to have covered the offset first. Putting the value
    // together byte by byte allows unaligned offsets and fixes the order as little-endian: 10 27
    // 00 00 reads as 0x2710, which is 10000.
    uint32_t Read32(uint64_t at) const {
        const uint8_t* p = m_c.Image() + at;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }

    // A list: a count and that many offsets; its entries are read after the check.
    bool List(uint32_t at, uint32_t* count, const char* what) {
        // The count must be known to lie in the file before it is read, and only then can the
        // whole list be checked. Adding 1 in 64 bits matters: a count of 0xFFFFFFFF would
        // otherwise wrap to 0 words and pass.
        if (!Words(at, 1, what)) return false;
        *count = Word(at);
        return Words(at, 1 + static_cast<uint64_t>(*count), what) && Count(*count);
    }

    // The six words are four text offsets, then the offsets of the file list and the option list.
    // A zero offset inside either list leaves a default record at that position and is no error.
    bool Package(uint32_t at, ExtensionPackage* p) {
        if (!Words(at, 6, "an extension package")) return false;
        if (!Text(Word(at), &p->tag, "an extension package's tag") ||
            !Text(Word(at + 4), &p->name, "an extension package's name") ||
            !Text(Word(at + 8), &p->version, "an extension package's version") ||
            !Text(Word(at + 12), &p->fourth, "an extension package's text"))
            return false;
        uint32_t files = 0, options = 0;
        const uint32_t fileList = Word(at + 16), optionList = Word(at + 20);
        if (!List(fileList, &files, "an extension package's file list")) return false;
        p->files.resize(files);
        for (uint32_t i = 0; i < files; ++i)
            if (const uint32_t record = Word(fileList + 4 + 4 * i); record != 0 && !File(record, &p->files[i]))
                return false;
        if (!List(optionList, &options, "an extension package's option list")) return false;
        p->options.resize(options);
        for (uint32_t i = 0; i < options; ++i)
            if (const uint32_t record = Word(optionList + 4 + 4 * i); record != 0 && !Option(record, &p->options[i]))
                return false;
        return true;
    }

    // Unlike a package's lists, the function offsets follow directly in the record: the count is
    // at byte 16 and the offsets start at byte 20, so function 2 has its offset at byte 28.
    bool File(uint32_t at, ExtensionFile* f) {
        if (!Words(at, 5, "an extension file")) return false;
        if (!Text(Word(at), &f->fileName, "an extension file's name") ||
            !Text(Word(at + 4), &f->finalName, "an extension file's finalisation function") ||
            !Text(Word(at + 8), &f->initName, "an extension file's initialisation function"))
            return false;
        f->kind = Signed(at + 12);
        const uint32_t count = Word(at + 16);
        if (!Words(at, 5 + static_cast<uint64_t>(count), "an extension file's functions") || !Count(count))
            return false;
        f->functions.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t record = Word(at + 20 + 4 * i);
            // Offset 0 is an error for a function, whereas for a package, a file or an option it
            // just means that the place is empty.
            if (record == 0) return m_c.Fail("an extension file lists function %u at file offset 0", i);
            if (!Function(record, &f->functions[i])) return false;
        }
        return true;
    }

    // The texts are read before the id is checked so that the error message can name the function.
    bool Function(uint32_t at, ExtensionFunction* f) {
        if (!Words(at, 6, "an extension function")) return false;
        if (!Text(Word(at), &f->name, "an extension function's name") ||
            !Text(Word(at + 16), &f->externalName, "an extension function's entry name"))
            return false;
        f->id = Signed(at + 4);
        f->callKind = Signed(at + 8);
        f->returnType = Signed(at + 12);
        f->argumentCount = Signed(at + 20);
        // BindFile uses the id as an index without testing it, so the range is settled here. The
        // upper limit of 1,048,576 is itself allowed.
        if (f->id < 0 || f->id > kMaxFunctionId)
            return m_c.Fail("extension function %s has the id %d, outside 0 to %d", ExtensionText_Get(f->name)
                                ? ExtensionText_Get(f->name) : "", f->id, kMaxFunctionId);
        // The type array holds no more than kExtensionMaxArguments, so the number of types read is
        // capped while argumentCount keeps the file's value. A count of 20 is thus still refused
        // by DLL_DefineFunction later, and a negative one reads no types.
        const int32_t types = f->argumentCount < 0 ? 0 : std::min(f->argumentCount, kExtensionMaxArguments);
        // A second check is needed because the record's full length is known only once its
        // argument count has been read.
        if (!Words(at, 6 + static_cast<uint64_t>(types), "an extension function's argument types")) return false;
        for (int32_t i = 0; i < types; ++i) f->argumentTypes[static_cast<size_t>(i)] = Signed(at + 24 + 4 * i);
        return true;
    }

    // The value is kept in its base64 form and decoded when Extension_GetOptionValue asks for it.
    bool Option(uint32_t at, ExtensionOption* o) {
        if (!Words(at, 3, "an extension option")) return false;
        if (!Text(Word(at), &o->name, "an extension option's name") ||
            !Text(Word(at + 4), &o->value, "an extension option's value"))
            return false;
        o->type = Signed(at + 8);
        return true;
    }

    const ChunkView& m_c;
    uint64_t m_records = 0;
    uint64_t m_recordLimit;
};

}  // namespace

// Parsing goes into a local list, so the shared state never holds half a chunk. A failure also
// drops the packages that were there before.
bool EXTN_Load(const ChunkView& chunk) {
    ExtensionPackageList packages;
    ExtnReader reader(chunk);
    if (!reader.Read(&packages)) {
        Extension_FreePackages();
        return false;
    }
    Extension_SetPackages(std::move(packages));
    return true;
}

// The bindings are indexed by the ids of the old packages and would send calls to the wrong
// entries. Pointers obtained from Extension_Package or Extension_FindFunction end with the old
// list; the libraries loaded for it stay open.
void Extension_SetPackages(ExtensionPackageList packages) {
    ExtensionState& s = State();
    s.packages = std::move(packages);
    s.bindings.clear();
}

void Extension_FreePackages() { Extension_SetPackages({}); }

// Empty positions count too, so Extension_Package can return null for an index below this number.
int32_t Extension_PackageCount() { return static_cast<int32_t>(State().packages.size()); }

ExtensionPackage* Extension_Package(int32_t index) {
    const ExtensionPackageList& list = State().packages;
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)].get() : nullptr;
}

// ---- Binding the native files ----

namespace {

// A file whose name has an extension that does not begin with "qel" (".dll", ".so", ".QEL").
bool IsNativeFile(const ExtensionFile& file) {
    if (!file.fileName) return false;
    const size_t dot = file.fileName->rfind('.');
    // Only the first three characters after the last dot are compared, and case matters: "a.qelx"
    // is no native file, while "a.QEL" and even "a." are.
    return dot != std::string::npos && file.fileName->compare(dot + 1, 3, "qel") != 0;
}

// A package with the unbound tag is still parsed, and its functions and options can be looked up,
// but none of its libraries is loaded.
bool BoundNatively(const ExtensionPackage* p) { return p != nullptr && !ExtensionText_Is(p->tag, kExtensionUnboundTag); }

// The decorated and plain names under which a library exports its initialisation entry.
constexpr const char* kInitialiseEntries[] = {"_Z21XQExtensionInitialisePK17XQRunnerInterfacem",
                                              "XQExtensionInitialise"};

// Needs a file name that is set and a table reaching to the largest id; Extension_BindNative sees
// to both. The functions are bound before the initialisation entry runs. If the library did not
// load, each function still becomes bound, with index -1.
void BindFile(const ExtensionFile& file, std::vector<Binding>& bindings) {
    std::string path;
    void* module = DLL_Load(file.fileName->c_str(), &path);
    for (const ExtensionFunction& f : file.functions) {
        int32_t flags[kExtensionMaxArguments];
        // Turns argument types into the string flags of the DLL list: the types 1, 2, 2 become 1,
        // 0, 0.
        for (int32_t i = 0; i < kExtensionMaxArguments; ++i) flags[i] = f.argumentTypes[static_cast<size_t>(i)] == 1;
        const int32_t index = DLL_DefineFunction(module, path.c_str(), ExtensionText_Get(f.externalName),
                                                 f.callKind != 12 ? 1 : 0, f.argumentCount, flags,
                                                 f.returnType == kExtensionTypeString ? 1 : 0);
        // If two functions carry the same id, the one bound later takes the slot.
        Binding& b = bindings[static_cast<size_t>(f.id)];
        b.index = index;
        b.bound = true;
    }
    for (const char* name : kInitialiseEntries) {
        // Null flags keep the probe silent, since a library need not have this entry. The loop
        // stops after the first name found, so a library exporting both forms is initialised once.
        const int32_t index = DLL_DefineFunction(module, path.c_str(), name, 0, 0, nullptr, 0);
        const DLLFunction* entry = DLL_GetFunction(index);
        if (entry == nullptr) continue;
        // The table lives only until the end of this pass through the loop, so a library must copy
        // the slots it wants to keep during the call. The size goes along with the pointer.
        XQRunnerInterface table;
        Extension_FillInterface(&table);
        ExtensionNativeScope scope(nullptr, 0);
        scope.Call([&] { reinterpret_cast<XQExtensionInitialiseFn>(entry->entry)(&table, sizeof table); });
        scope.LogKept(name);
        break;
    }
}

}  // namespace

// The first pass finds the largest id so that the table has its final size before BindFile writes
// to it: the ids 3 and 7 give 8 slots. Ids of script files count as well, but their slots stay
// unbound. Without any function there is still one unbound slot, for id 0.
void Extension_BindNative() {
    ExtensionState& s = State();
    int32_t maxId = 0;
    for (const auto& p : s.packages)
        if (BoundNatively(p.get()))
            for (const ExtensionFile& file : p->files)
                for (const ExtensionFunction& f : file.functions) maxId = std::max(maxId, f.id);
    s.bindings.assign(static_cast<size_t>(maxId) + 1, Binding{});
    for (const auto& p : s.packages) {
        if (!BoundNatively(p.get())) continue;
        for (const ExtensionFile& file : p->files)
            if (IsNativeFile(file)) BindFile(file, s.bindings);
    }
}

// After false there are neither packages nor bindings, because EXTN_Load has emptied both.
bool Extension_ReadChunk(const ChunkView& chunk) {
    if (!EXTN_Load(chunk)) return false;
    Extension_BindNative();
    return true;
}

// ---- Look-ups ----

const ExtensionFunction* Extension_FindFunction(const ExtensionPackage* package, const char* name) {
    // The first match in file order wins. The pointer leads into the package and lasts no longer
    // than it does.
    if (package == nullptr || name == nullptr) return nullptr;
    for (const ExtensionFile& file : package->files)
        for (const ExtensionFunction& f : file.functions)
            if (ExtensionText_Is(f.name, name)) return &f;
    return nullptr;
}

// Searches the packages rather than the bindings, so functions of script files and of unbound
// packages are answered too. The count is the one from the file and may be negative.
int32_t Extension_FunctionArgumentCount(int32_t id) {
    for (const auto& p : State().packages) {
        if (p == nullptr) continue;
        for (const ExtensionFile& file : p->files)
            for (const ExtensionFunction& f : file.functions)
                if (f.id == id) return f.argumentCount;
    }
    return FUNCTION_ARGCOUNT_NONE;
}

// The first package in list order that has the name decides; null packages are handled by
// Extension_FindFunction.
int32_t Extension_FindFunctionId(const char* name) {
    for (const auto& p : State().packages)
        if (const ExtensionFunction* f = Extension_FindFunction(p.get(), name)) return f->id;
    return -1;
}

// The position returned is the index that Extension_Package and Extension_GetOptionValue take.
int32_t Extension_FindByName(const char* name) {
    const ExtensionPackageList& list = State().packages;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] != nullptr && ExtensionText_Is(list[i]->name, name)) return static_cast<int32_t>(i);
    return -1;
}

// ---- Options ----

namespace {

// The padding character "=" gives -1 like any other character outside the alphabet, which is what
// ends the decoding.
int Base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64; decoding stops at the first "=" or character outside the alphabet.
std::string DecodeBase64(const std::string& text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int digit = Base64Digit(c);
        if (digit < 0) break;
        bits = (bits << 6) | static_cast<uint32_t>(digit);
        count += 6;
        // Each character adds 6 bits, and a byte is taken once 8 are waiting. "VH" gives 21 and 7,
        // so bits is 21 * 64 + 7 = 1351 with count 12; count drops to 4, and 1351 >> 4 is 84, the
        // letter "T". Fewer than 8 bits left at the end are dropped.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // The decoded text ends at its first zero byte, as a text does.
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

// The result is made undefined first, so a missing package, an unknown option name or an unknown
// type returns with that answer. The first option with the name decides.
void Extension_GetOptionValue(int32_t package, const char* optionName, RValue* result) {
    RValue_Free(result);
    RValue_SetUndefined(result);
    const ExtensionPackage* p = Extension_Package(package);
    if (p == nullptr || optionName == nullptr) return;
    for (const ExtensionOption& option : p->options) {
        if (!ExtensionText_Is(option.name, optionName)) continue;
        const std::string text = DecodeBase64(option.value ? *option.value : std::string());
        switch (option.type) {
        case 0:
            // The comparison is exact: "True" gives 1, while "true" or "1" gives 0.
            result->val = text == "True" ? 1.0 : 0.0;
            result->kind = VALUE_BOOL;
            break;
        case 1:
            // The number passes through single precision, so "0.1" arrives as about 0.100000001.
            // Text that does not start with a number gives 0.
            result->val = static_cast<double>(std::strtof(text.c_str(), nullptr));
            result->kind = VALUE_REAL;
            break;
        case 2: RValue_InitString(result, text.c_str()); break;
        default: return;
        }
        result->flags = 0;
        return;
    }
}

// Sets the result itself because an unknown extension name never reaches Extension_GetOptionValue.
void Extension_GetOptionValueByName(RValue* result, const char* extensionName, const char* optionName) {
    RValue_Free(result);
    RValue_SetUndefined(result);
    const int32_t package = Extension_FindByName(extensionName);
    if (package >= 0) Extension_GetOptionValue(package, optionName, result);
}

// ---- Game start and game end ----

namespace {

// Chooses which of a file's two function names is used, the object index of the temporary instance
// and the wording of the error.
enum class Walk { Initialise, Finalise };

// The file's function of the walk: a script of that name, else a native function of the package
// (called when bound). False after the run-time error when neither exists or the script fails.
bool RunFileFunction(const ExtensionPackage& package, const std::string& name, CManagedObject* instance, Walk walk) {
    // The script is tried first and hides a native function of the same name: for "init" the
    // script is "qel_Script_init".
    const int32_t script = Script_Find(("qel_Script_" + name).c_str());
    if (script >= 0) {
        RValue result;
        RValue_SetUndefined(&result);
        const bool done = Script_Perform(script, instance, instance, 0, &result, nullptr);
        RValue_Free(&result);
        if (!done) {
            // The script's error goes in as an argument of "%s", so percent signs in its text are
            // not taken as format directives.
            const RefString* last = g_ErrorState.lastText;
            ReportRuntimeError("%s", last != nullptr ? last->text : "the extension's script failed");
            return false;
        }
        return true;
    }
    const ExtensionFunction* f = Extension_FindFunction(&package, name.c_str());
    if (f == nullptr) {
        ReportRuntimeError(walk == Walk::Initialise ? "Could not locate initialization function %s"
                                                    : "Could not locate finalization function %s",
                           name.c_str());
        return false;
    }
    const std::vector<Binding>& bindings = State().bindings;
    // A function that exists but has no binding, such as one of an unbound package, is passed over
    // as a success, so the walk goes on to the next file.
    if (f->id < 0 || static_cast<size_t>(f->id) >= bindings.size() || !bindings[static_cast<size_t>(f->id)].bound)
        return true;
    // The function's return value is not used, but it needs a place to go and is freed afterwards,
    // as it may be a string.
    RValue scratch;
    RValue_SetUndefined(&scratch);
    Extension_CallDLL(instance, instance, bindings[static_cast<size_t>(f->id)].index, 0, nullptr, &scratch);
    RValue_Free(&scratch);
    return true;
}

// A temporary instance for the call: self and other of the function, in no room, held by the
// object container for as long as it runs. Afterwards it is destroyed: it leaves its object, so
// that the collector that frees it later (after the objects are gone, at game end) never reaches
// back to them, and is let go.
class TemporaryInstance {
public:
    explicit TemporaryInstance(int32_t objectIndex) : m_instance(CInstance::Create(0.0f, 0.0f, 0, objectIndex, false)) {
        ObjectContainer_Add(m_instance);
    }
    ~TemporaryInstance() {
        // The instance is taken out of both objects while it is still held, and the release comes
        // last because nothing here may touch it afterwards. Either pointer may be null and is
        // then skipped.
        if (m_instance->prevObject != nullptr) {
            m_instance->prevObject->RemoveInstance(m_instance);
            m_instance->prevObject = nullptr;
        }
        if (m_instance->objectDef != nullptr) {
            m_instance->objectDef->RemoveInstance(m_instance);
            m_instance->objectDef = nullptr;
        }
        ObjectContainer_Release(m_instance);
    }
    // A copy would take the same instance out of its objects and release it a second time.
    TemporaryInstance(const TemporaryInstance&) = delete;
    TemporaryInstance& operator=(const TemporaryInstance&) = delete;
    CInstance* Get() const { return m_instance; }

private:
    CInstance* m_instance;
};

bool WalkFiles(Walk walk) {
    // The walk reads the list by position: a function it runs cannot change it.
    const ExtensionPackageList& packages = State().packages;
    for (size_t p = 0; p < packages.size(); ++p) {
        const ExtensionPackage* package = packages[p].get();
        if (package == nullptr) continue;
        for (const ExtensionFile& file : package->files) {
            const ExtensionText& name = walk == Walk::Initialise ? file.initName : file.finalName;
            // At game start an unset name and an empty one are both skipped here. At game end an
            // empty name gets past this line: the temporary instance is made and destroyed for it,
            // but no function is called.
            if (!name || (walk == Walk::Initialise && name->empty())) continue;
            // Made anew for each file and destroyed before the next one, also when the function
            // fails and the walk ends early.
            TemporaryInstance instance(walk == Walk::Initialise ? Object_GetInternalIndex() : 0);
            if (name->empty()) continue;
            if (!RunFileFunction(*package, *name, instance.Get(), walk)) return false;
        }
    }
    return true;
}

}  // namespace

// Has to run after Extension_BindNative: with an empty binding table the native functions would be
// passed over without an error. The first failure ends the walk, leaving later files
// uninitialised.
bool Extension_Initialize() { return WalkFiles(Walk::Initialise); }

// Goes through packages and files in the same order as the start, not in reverse.
bool Extension_Finalize() { return WalkFiles(Walk::Finalise); }

// ---- Calls from game code ----

bool Extension_CallFunction(CManagedObject* self, CManagedObject* other, int32_t id, int32_t argumentCount,
                            RValue* arguments, RValue* result) {
    // False leaves the result untouched. True means that the id is bound, not that its entry was
    // found: an index of -1 is handed to Extension_CallDLL as well.
    const std::vector<Binding>& bindings = State().bindings;
    if (id < 0 || static_cast<size_t>(id) >= bindings.size() || !bindings[static_cast<size_t>(id)].bound) {
        MainLogConsole.Output("extension function %d is not available\n", id);
        return false;
    }
    Extension_CallDLL(self, other, bindings[static_cast<size_t>(id)].index, argumentCount, arguments, result);
    return true;
}
