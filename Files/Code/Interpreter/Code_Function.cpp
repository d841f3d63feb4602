#include "Files/Code/Interpreter/Code_Function.h"

#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

// --- The built-in function table ---

BuiltinFunctionEntry* g_BuiltinFunctions = nullptr;
int32_t g_BuiltinFunctionCount = 0;

namespace {

// Entries allocated, as opposed to entries in use; g_BuiltinFunctionCount stays at or below it.
int32_t s_functionCapacity = 0;
// The first entry of each name, kept with the table: linking a game and preparing its calls look
// up thousands of names among thousands of built-ins.
std::unordered_map<std::string_view, int32_t> s_firstOfName;
// These answers and the extension hooks below start with null pointers, which every user here
// tests before calling. Function_Free leaves both in place, so they carry over to the next filling
// of the table.
BuiltinAnswers s_answers;
ExtensionFunctions s_extensions;

// Reference tag of script assets: such a reference is callable like a function index.
constexpr int32_t kRefTagScript = 0x1000005;

}  // namespace

const BuiltinFunctionEntry* g_RunningBuiltin = nullptr;

// The first call allocates 500 entries and the 501st grows the table to 1000. Growing may move the
// table, so entry pointers taken earlier must not be used afterwards. When growing fails the
// function is not registered and the count does not move, so no index is used up.
void Function_Add(const char* name, BuiltinFn implementation, int32_t argumentCount) {
    if (g_BuiltinFunctionCount == s_functionCapacity) {
        const int32_t capacity = s_functionCapacity + FUNCTION_TABLE_GROWTH;
        void* block = g_BuiltinFunctions;
        // A failed resize has been reported and leaves the table as it was.
        if (!MemoryManager::ReAllocPtr(&block, static_cast<size_t>(capacity) * sizeof(BuiltinFunctionEntry)))
            return;
        g_BuiltinFunctions = static_cast<BuiltinFunctionEntry*>(block);
        s_functionCapacity = capacity;
    }
    // emplace leaves an existing key alone, which is what makes the first of two equal names win.
    // The key only views the characters of the name, so the text must outlive the table. This has
    // to run before the count is raised, since the count is still the new entry's position here.
    if (name != nullptr) s_firstOfName.emplace(name, g_BuiltinFunctionCount);
    g_BuiltinFunctions[g_BuiltinFunctionCount++] = BuiltinFunctionEntry{name, implementation, argumentCount};
}

// Unlike Function_Find, this writes to index without testing it, so it must not be null. A null
// name is caught first because a string_view cannot be built from one.
bool Function_FindBuiltin(const char* name, int32_t* index) {
    const auto found = name != nullptr ? s_firstOfName.find(name) : s_firstOfName.end();
    *index = found != s_firstOfName.end() ? found->second : -1;
    return *index >= 0;
}

void Function_Replace(const char* name, BuiltinFn implementation) {
    if (!name) return;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        if (g_BuiltinFunctions[i].name && std::strcmp(g_BuiltinFunctions[i].name, name) == 0) {
            g_BuiltinFunctions[i].implementation = implementation;
            // Answers are looked up by implementation, so any the VM remembers for the old one no
            // longer fit once the pointer is swapped.
            VM_ForgetBuiltinAnswers();
            return;
        }
    }
}

void Function_SetExtensions(const ExtensionFunctions& extensions) { s_extensions = extensions; }

bool Function_CallExtension(CManagedObject* self, CManagedObject* other, int32_t id, int32_t argumentCount,
                            RValue* arguments, RValue* result) {
    // id is the extension's own number, without FUNCTION_INDEX_EXTENSION_BASE. A null result is
    // tolerated on the fallback below; here it is passed on to the hook as it is.
    if (s_extensions.call != nullptr) return s_extensions.call(self, other, id, argumentCount, arguments, result);
    if (result != nullptr) RValue_SetUndefined(result);
    return false;
}

void Function_SetAnswers(const BuiltinAnswers& answers) {
    s_answers = answers;
    VM_ForgetBuiltinAnswers();
}

PureUnaryFn Function_PureAnswerOf(BuiltinFn implementation) {
    return s_answers.pureOf != nullptr ? s_answers.pureOf(implementation) : nullptr;
}

QuickCallFn Function_QuickAnswerOf(BuiltinFn implementation) {
    return s_answers.quickOf != nullptr ? s_answers.quickOf(implementation) : nullptr;
}

// Each output may be null when the caller does not want it. Nothing signals a bad index, so a
// caller that may pass one should preset its variables.
void Function_GetEntry(int32_t index, const char** name, BuiltinFn* implementation, int32_t* argumentCount) {
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
    if (!entry) return;
    if (name) *name = entry->name;
    if (implementation) *implementation = entry->implementation;
    if (argumentCount) *argumentCount = entry->argumentCount;
}

int32_t Function_GetArgCount(int32_t index) {
    // The ranges are tested from the top down because an extension index also lies above the
    // script base. Index 500003 asks for extension 3, 100007 gives -1 without checking that the
    // script exists, and an index between the table's end and 100000, or a negative one, gives
    // -100.
    if (index >= FUNCTION_INDEX_EXTENSION_BASE) {
        return s_extensions.argumentCount != nullptr ? s_extensions.argumentCount(index - FUNCTION_INDEX_EXTENSION_BASE)
                                                     : FUNCTION_ARGCOUNT_NONE;
    }
    if (index >= FUNCTION_INDEX_SCRIPT_BASE) return FUNCTION_ARGCOUNT_VARIABLE;
    if (index >= 0 && index < g_BuiltinFunctionCount) return g_BuiltinFunctions[index].argumentCount;
    return FUNCTION_ARGCOUNT_NONE;
}

// The base added tells the caller what was found: script 12 comes back as 100012, extension 4 as
// 500004, and a built-in as its bare table position. A script therefore hides an extension
// function or built-in of the same name. index may be null when only the answer matters.
bool Function_Find(const char* name, int32_t* index) {
    int32_t found = -1;
    if (name && *name) {
        const int32_t script = Script_Find(name);
        if (script >= 0) {
            found = script + FUNCTION_INDEX_SCRIPT_BASE;
        } else {
            const int32_t extension = s_extensions.find != nullptr ? s_extensions.find(name) : -1;
            if (extension >= 0) found = extension + FUNCTION_INDEX_EXTENSION_BASE;
            if (found < 0) Function_FindBuiltin(name, &found);
        }
    }
    if (index) *index = found;
    return found >= 0;
}

void Function_Free() {
    MemoryManager::Free(g_BuiltinFunctions);
    g_BuiltinFunctions = nullptr;
    g_BuiltinFunctionCount = 0;
    // Capacity must drop to zero along with the pointer, so that the next Function_Add allocates a
    // new block instead of writing through null.
    s_functionCapacity = 0;
    s_firstOfName.clear();
    // The running entry may lie in the block just freed, so it is dropped too.
    g_RunningBuiltin = nullptr;
    VM_ForgetBuiltinAnswers();
}

int32_t Function_Capacity() { return s_functionCapacity; }

const char* Function_GetRunningName() {
    // An entry without a name also gives the fallback, so the result can go straight into a %s.
    return (g_RunningBuiltin && g_RunningBuiltin->name) ? g_RunningBuiltin->name : "Unknown Function";
}

// --- Argument getters ---

namespace {

// What a getter sees for an index outside the arguments: a kind that every getter refuses.
const RValue kMissingArgument = {{0.0}, 0, VALUE_UNSET};

const RValue* ArgAt(int32_t argumentCount, const RValue* args, int32_t index) {
    if (!args || index < 0 || index >= argumentCount) return &kMissingArgument;
    return &args[index];
}

// The field can hold bits beside the kind; the mask drops them before a switch.
uint32_t KindOf(const RValue* v) { return v->kind & RVALUE_KIND_MASK; }

bool StartsWithDigit(const char* text) { return text && text[0] >= '0' && text[0] <= '9'; }

// Positions are printed counting from 1, so index 0 reads as argument 1. A format passed here must
// take a string, an integer and a string, in that order.
void ReportWrongType(const char* format, int32_t index, const RValue* v) {
    ReportRuntimeError(format, Function_GetRunningName(), index + 1, RValue_GetKindName(v));
}

// Done means the number is filled in. Refused means the caller should report a wrong type.
// Throwing means the conversion raised an exception, so the caller returns zero and adds no report
// of its own.
enum class RuntimeNumber { Done, Refused, Throwing };

// Strings that look like numbers and structs become numbers through the object runtime; the
// getter then applies its own rule to that number.
RuntimeNumber ToNumberThroughRuntime(const RValue* v, bool acceptMinus, bool int64, RValue* number) {
    if (KindOf(v) == VALUE_STRING) {
        const char* text = RValue_GetText(v);
        const bool numeric =
            StartsWithDigit(text) || (acceptMinus && text && text[0] == '-' && StartsWithDigit(text + 1));
        // Only the start of the text is checked: "12abc" gets through and JS_ToNumber decides what
        // it is worth, while "abc", ".5" and the empty string are refused. "-5" gets through only
        // with acceptMinus. Structs skip this test.
        if (!numeric) return RuntimeNumber::Refused;
    }
    // Callers pass an uninitialised value, so it is made a valid real 0 before the runtime sees
    // it.
    number->val = 0.0;
    number->flags = 0;
    number->kind = VALUE_REAL;
    if (JS_ToNumber(number, v, int64) == JS_RESULT_THROWING) return RuntimeNumber::Throwing;
    return RuntimeNumber::Done;
}

// Low 32 bits of the value truncated to 64 bits.
int32_t TruncLow32(double value) { return static_cast<int32_t>(static_cast<uint32_t>(Double_TruncToInt64(value))); }

// A string or struct is converted and then sent through the same switch again, so whichever number
// kind the runtime produced is handled by the cases above. A reference counts as its index, the
// low 32 bits. index serves only the error message.
double RealOf(const RValue* v, int32_t index) {
    switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<double>(v->v32);
    case VALUE_INT64:
        return static_cast<double>(v->v64);
    case VALUE_STRING:
    case VALUE_OBJECT: {
        RValue number;
        RuntimeNumber r = ToNumberThroughRuntime(v, false, false, &number);
        if (r == RuntimeNumber::Done) return RealOf(&number, index);
        if (r == RuntimeNumber::Throwing) return 0.0;
        break;
    }
    default:
        break;
    }
    ReportWrongType("%s argument %d incorrect type (%s) expecting a Number (XQTR)", index, v);
    return 0.0;
}

float FloatOf(const RValue* v, int32_t index) {
    switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return static_cast<float>(v->val);
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<float>(v->v32);
    case VALUE_INT64:
        // Converts straight to float, so a large 64-bit value is rounded once instead of twice.
        return static_cast<float>(v->v64);
    case VALUE_STRING:
    case VALUE_OBJECT: {
        RValue number;
        RuntimeNumber r = ToNumberThroughRuntime(v, true, false, &number);
        if (r == RuntimeNumber::Done) return FloatOf(&number, index);
        if (r == RuntimeNumber::Throwing) return 0.0f;
        break;
    }
    default:
        break;
    }
    ReportWrongType("%s argument %d incorrect type (%s) expecting a Number (XQTF)", index, v);
    return 0.0f;
}

// Values beyond 32 bits wrap instead of saturating: 3000000000.0 becomes -1294967296 and
// 4294967301.0 becomes 5. Fractions are cut toward zero, so -1.5 gives -1.
int32_t Int32Of(const RValue* v, int32_t index) {
    switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return TruncLow32(v->val);
    case VALUE_INT32:
    case VALUE_REF:
        return v->v32;
    case VALUE_INT64:
        return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case VALUE_STRING:
    case VALUE_OBJECT: {
        RValue number;
        RuntimeNumber r = ToNumberThroughRuntime(v, false, false, &number);
        if (r == RuntimeNumber::Done) return Int32Of(&number, index);
        if (r == RuntimeNumber::Throwing) return 0;
        break;
    }
    default:
        break;
    }
    ReportWrongType("%s argument %d incorrect type (%s) expecting a Number (XQTI32)", index, v);
    return 0;
}

uint32_t UInt32Of(const RValue* v, int32_t index) {
    switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Negative numbers wrap the way a 32-bit conversion does: -1 is 0xFFFFFFFF.
        if (v->val < 0.0) return static_cast<uint32_t>(Double_TruncToInt32(v->val));
        // Zero and above go through 64 bits, so 3000000000.0 keeps its value and 4294967297.0
        // wraps to 1.
        return static_cast<uint32_t>(TruncLow32(v->val));
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<uint32_t>(v->v32);
    case VALUE_INT64:
        return static_cast<uint32_t>(v->v64);
    case VALUE_STRING:
    case VALUE_OBJECT: {
        RValue number;
        RuntimeNumber r = ToNumberThroughRuntime(v, false, false, &number);
        if (r == RuntimeNumber::Done) return UInt32Of(&number, index);
        if (r == RuntimeNumber::Throwing) return 0;
        break;
    }
    default:
        break;
    }
    ReportWrongType("%s argument %d incorrect type (%s) expecting a Number (XQTU32)", index, v);
    return 0;
}

int64_t Int64Of(const RValue* v, int32_t index) {
    switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Double_TruncToInt64(v->val);
    case VALUE_INT32:
    case VALUE_REF:
        return v->v32;
    case VALUE_INT64:
        return v->v64;
    case VALUE_STRING:
    case VALUE_OBJECT: {
        RValue number;
        // The one getter that sets the int64 flag of the conversion; the second pass through the
        // switch takes either a real or a 64-bit result.
        RuntimeNumber r = ToNumberThroughRuntime(v, false, true, &number);
        if (r == RuntimeNumber::Done) return Int64Of(&number, index);
        if (r == RuntimeNumber::Throwing) return 0;
        break;
    }
    default:
        break;
    }
    ReportWrongType("%s argument %d incorrect type (%s) expecting a Number", index, v);
    return 0;
}

// Frees a text block on every way out: printing a struct may run game code that throws.
struct TextBlock {
    char* start = nullptr;
    ~TextBlock() { MemoryManager::Free(start); }
};

}  // namespace

namespace {
// The argument when it is a plain number (nearly every numeric argument is), else null.
inline const RValue* RealArg(int32_t argumentCount, const RValue* args, int32_t index) {
    // As unsigned, a negative index becomes huge (-1 is 4294967295) and fails the same comparison
    // that catches one past the end. This relies on the count not being negative.
    if (args == nullptr || static_cast<uint32_t>(index) >= static_cast<uint32_t>(argumentCount)) return nullptr;
    // The whole field is compared, without the mask. A real carrying extra bits is merely sent
    // down the general path, which masks them and gives the same number.
    return args[index].kind == VALUE_REAL ? &args[index] : nullptr;
}
}  // namespace

double Arg_GetReal(int32_t argumentCount, RValue* args, int32_t index) {
    if (const RValue* v = RealArg(argumentCount, args, index)) return v->val;
    return RealOf(ArgAt(argumentCount, args, index), index);
}

float Arg_GetFloat(int32_t argumentCount, RValue* args, int32_t index) {
    if (const RValue* v = RealArg(argumentCount, args, index)) return static_cast<float>(v->val);
    return FloatOf(ArgAt(argumentCount, args, index), index);
}

int32_t Arg_GetInt32(int32_t argumentCount, RValue* args, int32_t index) {
    // Inside the int32 range truncation gives the low 32 bits directly; the rest (and NaN) go the
    // general way.
    if (const RValue* v = RealArg(argumentCount, args, index))
        if (Real_FitsInt<int32_t>(v->val)) return static_cast<int32_t>(v->val);
    return Int32Of(ArgAt(argumentCount, args, index), index);
}

uint32_t Arg_GetUInt32(int32_t argumentCount, RValue* args, int32_t index) {
    return UInt32Of(ArgAt(argumentCount, args, index), index);
}

int64_t Arg_GetInt64(int32_t argumentCount, RValue* args, int32_t index) {
    return Int64Of(ArgAt(argumentCount, args, index), index);
}

// Makes no use of the object runtime, so strings, structs and booleans are refused. The error
// value -1 is also a legitimate number, so a caller cannot tell the two apart by the result.
int64_t Arg_GetNumberOrPtr(int32_t argumentCount, RValue* args, int32_t index) {
    const RValue* v = ArgAt(argumentCount, args, index);
    switch (KindOf(v)) {
    case VALUE_REAL:
        return Double_TruncToInt64(v->val);
    case VALUE_INT32:
    case VALUE_REF:
        return v->v32;
    case VALUE_INT64:
    case VALUE_PTR:
        return v->v64;
    default:
        break;
    }
    ReportWrongType("%s argument %d incorrect type (%s) expecting a Number or Pointer", index, v);
    return -1;
}

bool Arg_GetBool(int32_t argumentCount, RValue* args, int32_t index) {
    const RValue* v = ArgAt(argumentCount, args, index);
    switch (KindOf(v)) {
    case VALUE_REAL:
        // A real is true only above one half: 0.5 and -1 are false, 0.6 is true. Integers and
        // references below need to be above zero, so a reference with index 0 is false.
        return v->val > 0.5;
    case VALUE_BOOL:
        return v->val != 0.0;  // true for NaN as well
    case VALUE_PTR:
    case VALUE_OBJECT:
        return v->ptr != nullptr;
    case VALUE_INT32:
    case VALUE_REF:
        return v->v32 > 0;
    case VALUE_INT64:
        return v->v64 > 0;
    case VALUE_UNDEFINED:
        return false;
    default:
        break;
    }
    ReportWrongType("%s argument %d incorrect type (%s) expecting a Boolean (XQTB)", index, v);
    return false;
}

const char* Arg_GetString(int32_t argumentCount, RValue* args, int32_t index) {
    // The common case hands out the argument's own text without a copy, so the pointer is good
    // only while that string lives.
    if (args != nullptr && static_cast<uint32_t>(index) < static_cast<uint32_t>(argumentCount) &&
        args[index].kind == VALUE_STRING && args[index].str != nullptr && args[index].str->text != nullptr)
        return args[index].str->text;
    const RValue* v = ArgAt(argumentCount, args, index);
    switch (KindOf(v)) {
    case VALUE_STRING: {
        const char* text = RValue_GetText(v);
        return text ? text : "";
    }
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        TextBlock buffer;
        int capacity = 16;
        buffer.start = static_cast<char*>(MemoryManager::AllocChecked(capacity, __FILE__, __LINE__, true));
        if (!buffer.start) return "";
        char* write = buffer.start;
        // Takes the addresses of the block and its capacity because printing may replace the block
        // by a larger one. Both must be read again afterwards, and the destructor frees whichever
        // block is current.
        RValue_AppendText(&write, &buffer.start, &capacity, v);
        if (!buffer.start || capacity <= 0) return "";
        // The copy goes to scratch memory because the caller gets a bare pointer and frees
        // nothing, while the buffer dies with this scope. The full capacity is copied, not just
        // the text's length.
        auto* copy = static_cast<char*>(Scratch_Alloc(static_cast<size_t>(capacity)));
        if (!copy) return "";
        std::memcpy(copy, buffer.start, static_cast<size_t>(capacity));
        copy[capacity - 1] = '\0';  // the buffer's end is always a terminator, even for a full buffer
        return copy;
    }
    default:
        break;
    }
    ReportWrongType("%s argument %d incorrect type (%s) expecting a String (XQTS)", index, v);
    return "";
}

void* Arg_GetPtr(int32_t argumentCount, RValue* args, int32_t index) {
    const RValue* v = ArgAt(argumentCount, args, index);
    if (KindOf(v) == VALUE_PTR) return v->ptr;
    ReportWrongType("%s argument %d incorrect type (%s) expecting a Pointer", index, v);
    return nullptr;
}

CManagedObject* Arg_GetStruct(int32_t argumentCount, RValue* args, int32_t index) {
    const RValue* v = ArgAt(argumentCount, args, index);
    // Only instances are excluded, so other object kinds, method values among them, pass as
    // structs.
    if (v->kind == VALUE_OBJECT && v->obj && v->obj->kind != OBJECT_KIND_INSTANCE) return v->obj;
    ReportWrongType("%s argument %d incorrect type (%s) needs to be a struct", index, v);
    return nullptr;
}

RefArray* Arg_GetArray(int32_t argumentCount, RValue* args, int32_t index, bool writable) {
    const RValue* v = ArgAt(argumentCount, args, index);
    if (KindOf(v) != VALUE_ARRAY) {
        ReportRuntimeError("%s :: argument %d is not an array", Function_GetRunningName(), index);
        return nullptr;
    }
    RefArray* array = v->arr;
    // An array value holding no array is returned as null without a report, so callers must test
    // the result even when no error was raised.
    if (array && writable && (array->flags & REFARRAY_FLAG_IMMUTABLE)) {
        ReportRuntimeError("%s :: argument %d cannot be an immutable array", Function_GetRunningName(), index);
        return nullptr;
    }
    return array;
}

int64_t Arg_GetRef(int32_t argumentCount, RValue* args, int32_t index, int32_t expectedTag, bool silent) {
    const RValue* v = ArgAt(argumentCount, args, index);
    switch (KindOf(v)) {
    case VALUE_REF: {
        // The tag sits in the high half of the payload: 0x0100000500000007 is tag 0x1000005 with
        // index 7.
        const auto tag = static_cast<int32_t>(static_cast<uint64_t>(v->v64) >> 32);
        if (tag == expectedTag) return v->v64;
        if (!silent)
            ReportRuntimeError("%s argument %d incorrect type (%s) expecting a %s", Function_GetRunningName(),
                               index + 1, RefType_GetName(tag), RefType_GetName(expectedTag));
        return -1;
    }
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
        if (!silent)
            ReportRuntimeError("%s argument %d incorrect type (%s) expecting a %s", Function_GetRunningName(),
                               index + 1, RValue_GetKindName(v), RefType_GetName(expectedTag));
        return -1;
    default:
        // Everything else is read as a plain index, with no tag in the high half, so callers
        // should compare only the low 32 bits. silent does not reach this path: an array or a
        // missing argument is still reported.
        return Int32Of(v, index);
    }
}

int32_t Arg_GetRefIndex(int32_t argumentCount, RValue* args, int32_t index, int32_t expectedTag, int32_t tableSize,
                        void* const* table, bool allowInvalid, bool silent) {
    const auto ref = static_cast<int32_t>(Arg_GetRef(argumentCount, args, index, expectedTag, silent));
    // The range is tested before the table is read, so table needs tableSize entries and is never
    // indexed outside them. With a size of 10, index 9 passes if its entry is set and 10 is
    // reported. After a report that returns, the bad index still goes back to the caller.
    if (!allowInvalid && (ref < 0 || ref >= tableSize || (table && !table[ref])))
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                           Function_GetRunningName(), index + 1, RefType_GetName(expectedTag), ref, tableSize);
    return ref;
}

int32_t Arg_GetRefValidated(int32_t argumentCount, RValue* args, int32_t index, int32_t expectedTag,
                            RefIndexValidator validator, bool skipCheck, bool silent) {
    const auto ref = static_cast<int32_t>(Arg_GetRef(argumentCount, args, index, expectedTag, silent));
    // The validator may be handed any index, including the -1 of a refused reference, so it must
    // do its own range check.
    if (!skipCheck && validator && !validator(ref))
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d", Function_GetRunningName(),
                           index + 1, RefType_GetName(expectedTag), ref);
    return ref;
}

namespace {

// The `method` built-in, which turns a function index into a method value. Remembered by
// position and checked, because the table is refilled with every game.
const BuiltinFunctionEntry* FindMethodBuiltin() {
    // Starts at -1, which Function_GetEntryPointer answers with null, so the first call searches.
    // A remembered position is used only if its entry still has the right name.
    static int32_t s_cached = -1;
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(s_cached);
    if (entry && entry->name && std::strcmp(entry->name, "method") == 0) return entry;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        if (g_BuiltinFunctions[i].name && std::strcmp(g_BuiltinFunctions[i].name, "method") == 0) {
            s_cached = i;
            return &g_BuiltinFunctions[i];
        }
    }
    return nullptr;
}

}  // namespace

RValue* Arg_GetMethod(int32_t argumentCount, RValue* args, int32_t index, CInstance* self, CInstance* other) {
    if (args && index >= 0 && index < argumentCount) {
        RValue* v = &args[index];
        switch (KindOf(v)) {
        case VALUE_OBJECT:
            if (v->obj && v->obj->kind == OBJECT_KIND_METHOD) return v;
            break;
        case VALUE_REF:
            if (static_cast<int32_t>(static_cast<uint64_t>(v->v64) >> 32) != kRefTagScript) break;
            [[fallthrough]];
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: {
            const int32_t function = RValue_ToInt32(v);
            // A built-in's index is returned as the plain number it came as, so callers must be
            // ready for a number as well as a method value.
            if (function >= 0 && function < g_BuiltinFunctionCount) return v;
            // Script_Exists takes the function index with the script base still on it. Indices
            // between the table's end and 100000 fail the first test and end in the report.
            if (function < FUNCTION_INDEX_SCRIPT_BASE || !Script_Exists(function)) break;
            const BuiltinFunctionEntry* method = FindMethodBuiltin();
            if (!method || !method->implementation) break;
            auto* result = static_cast<RValue*>(Scratch_Alloc(sizeof(RValue)));
            if (!result) return nullptr;
            RValue_SetUndefined(result);
            RValue callArgs[2];
            // The call amounts to method(undefined, function). The running built-in is not
            // switched here, so g_RunningBuiltin still names the function whose argument is being
            // read.
            RValue_SetUndefined(&callArgs[0]);
            callArgs[1].val = static_cast<double>(function);
            callArgs[1].flags = 0;
            callArgs[1].kind = VALUE_REAL;
            method->implementation(*result, self, other, 2, callArgs);
            return result;
        }
        default:
            break;
        }
    }
    ReportRuntimeError("%s :: argument %d is neither a method or a function", Function_GetRunningName(), index);
    return nullptr;
}

bool Function_CheckInstanceContext(const CManagedObject* self) {
    if (self && self->kind == OBJECT_KIND_INSTANCE) return true;
    ReportRuntimeError("%s() must be called in an instance context", Function_GetRunningName());
    return false;
}
