/*
 * Converts the runner's values and their text to numbers, booleans, pointers and hashes, and
 * prints values as text. The conversions switch on the masked kind of the value; strings go on to
 * the text parsers, and for numbers a struct is first turned into a plain value, which is then
 * converted by the same function. Printing appends to a growing block through AppendBytes, with
 * arrays calling back into RValue_AppendText for their elements and structs calling their
 * toString. Two pieces of global state steer it: the nesting depth decides whether strings are
 * quoted, and the sorted list of addresses being printed stops recursion. Both must be undone in
 * step with how they were set, which the scope classes do.
 */
#include "Files/Code/Values/Code_Convert.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Support/Base/Support_CRC.h"
#include "Platform/MemoryManager.h"

// --- Text parsers ---

namespace {

// Created on the first call and kept from then on. The parsers pass it explicitly so that a
// process locale with a decimal comma cannot change how "1.5" is read.
locale_t CLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// strncmp stops at the terminator, so a text shorter than the prefix simply compares unequal.
bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Folds only A to Z, so bytes outside ASCII must match exactly. Both texts have to end together:
// "true " with a trailing blank does not equal "true".
bool EqualsNoCaseAscii(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

// Integer text with the "0b" and "0x" prefixes; the digits are read by strtoll_l, which saturates
// to the int64 range.
bool ParseInteger(const char* text, int64_t* out) {
    int base = 10;
    const char* digits = text;
    // The prefixes count only in lower case and at the very first character. "0X10" is therefore
    // read in base 10, which stops at the X and gives 0.
    if (text[0] == '0' && text[1] == 'b') {
        base = 2;
        digits = text + 2;
    } else if (text[0] == '0' && text[1] == 'x') {
        base = 16;
        digits = text + 2;
    }
    char* end = nullptr;
    long long value = strtoll_l(digits, &end, base, CLocale());
    *out = value;
    // Trailing characters are ignored, so "12abc" gives 12 and succeeds. A bare "0x" leaves end at
    // digits and fails with 0 stored.
    return end != digits;
}

}  // namespace

double Text_StrToD(const char* text, char** end) { return strtod_l(text, end, CLocale()); }

// Tries the forms in order and stores a result only once one of them has read something, so a
// failure leaves the 0 set at the start.
bool Text_ParseNumber(const char* text, double* out) {
    *out = 0.0;
    if (text == nullptr) return false;
    // strtod reads a "0x" prefix by itself but would stop after the 0 of "0b101", so binary has to
    // be taken first; "0b101" gives 5.
    if (text[0] == '0' && text[1] == 'b') {
        char* end = nullptr;
        long long value = strtoll_l(text + 2, &end, 2, CLocale());
        // A bare "0b" fails here instead of falling through to strtod, which would accept its
        // leading 0.
        if (end == text + 2) return false;
        *out = static_cast<double>(value);
        return true;
    }
    char* end = nullptr;
    double value = Text_StrToD(text, &end);
    // strtod leaves end at the start when it read nothing. Only then is the "ref " form tried,
    // with the number expected right after those four characters: "ref 12" gives 12.
    if (end == text) {
        if (!StartsWith(text, "ref ")) return false;
        value = Text_StrToD(text + 4, &end);
        if (end == text + 4) return false;
    }
    *out = value;
    return true;
}

// Parses in 64 bits first and then clamps, so an out-of-range number still counts as read:
// "3000000000" stores 2147483647 and returns true.
bool Text_ParseInt32(const char* text, int32_t* out) {
    *out = 0;
    if (text == nullptr) return false;
    int64_t value = 0;
    bool ok = ParseInteger(text, &value);
    // The 32-bit library parse saturates at the int32 limits.
    *out = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    return ok;
}

bool Text_ParseInt64(const char* text, int64_t* out) {
    *out = 0;
    if (text == nullptr) return false;
    return ParseInteger(text, out);
}

// The result tells whether the text was readable, not whether it means true. Numbers are tried
// before the words, so "0.4" returns true with *out false.
bool Text_ParseBool(const char* text, bool* out) {
    *out = false;
    if (text == nullptr) return false;
    double number = 0.0;
    if (Text_ParseNumber(text, &number)) {
        *out = number > 0.5;
        return true;
    }
    if (EqualsNoCaseAscii(text, "true")) {
        *out = true;
        return true;
    }
    // *out is already false, so only the recognition of the word is left to report.
    return EqualsNoCaseAscii(text, "false");
}

// The value is 0 after a failure, whether or not it is reported. A null text also fails, and is
// shown as an empty string because it cannot be passed to %s.
double Text_ToNumberChecked(const char* text, bool* failed, bool report) {
    double value = 0.0;
    bool ok = Text_ParseNumber(text, &value);
    if (failed) *failed = !ok;
    if (!ok && report) ReportRuntimeError("unable to convert string \"%s\" to float", text ? text : "");
    return value;
}

bool Text_ToBoolChecked(const char* text, bool* failed, bool report) {
    bool value = false;
    bool ok = Text_ParseBool(text, &value);
    if (failed) *failed = !ok;
    if (!ok && report) ReportRuntimeError("unable to convert string \"%s\" to bool", text ? text : "");
    return value;
}

// Out-of-range text is not a failure: the parse saturates at the int64 limits and nothing is
// reported.
int64_t Text_ToInt64Checked(const char* text, bool* failed, bool report) {
    int64_t value = 0;
    bool ok = Text_ParseInt64(text, &value);
    if (failed) *failed = !ok;
    if (!ok && report) ReportRuntimeError("unable to convert string \"%s\" to int64", text ? text : "");
    return value;
}

// --- Values to numbers ---

namespace {

// The conversions switch on this rather than on kind itself, so bits outside the mask do not
// change which case is taken.
inline uint32_t KindOf(const RValue* value) { return value->kind & RVALUE_KIND_MASK; }

// The number a struct stands for, through the runtime's ToNumber; a failed conversion or a thrown
// exception gives undefined, which every caller turns into its zero.
void StructToNumber(const RValue* value, RValue* out) {
    // Gives out a definite kind before the call. After a failure whatever was left in it is
    // released and it is set again, so callers can test for VALUE_UNDEFINED alone.
    RValue_SetUndefined(out);
    if (JS_ToNumber(out, value, false) != 0) {
        RValue_Free(out);
        RValue_SetUndefined(out);
    }
}

}  // namespace

// A null string gives 0 without a report, while an unreadable one reports and gives 0. Undefined
// has no case of its own here, so it lands in the default and is reported.
double RValue_ToReal(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return value->val;
    case VALUE_INT32:
    // v32 is the number of a reference; its type tag sits in the upper half of v64 and must not
    // leak into the result.
    case VALUE_REF:
        return static_cast<double>(value->v32);
    case VALUE_INT64:
        return static_cast<double>(value->v64);
    case VALUE_STRING: {
        const char* text = RValue_GetText(value);
        if (text == nullptr) return 0.0;
        double result = 0.0;
        if (!Text_ParseNumber(text, &result)) ReportRuntimeError("unable to convert string \"%s\" to number", text);
        return result;
    }
    case VALUE_OBJECT: {
        RValue number;
        StructToNumber(value, &number);
        // Covers a failed struct conversion, which gives 0 without reaching the type error below
        // for undefined values.
        if (number.kind == VALUE_UNDEFINED) return 0.0;
        // Runs the same switch on the plain value. It is released only afterwards because the
        // conversion still reads from it.
        double result = RValue_ToReal(&number);
        RValue_Free(&number);
        return result;
    }
    case VALUE_UNSET:
        ReportRuntimeError("REAL argument is unset");
        return 0.0;
    default:
        ReportRuntimeError("REAL argument incorrect type %s", RValue_GetKindName(value));
        return 0.0;
    }
}

// Text goes through the integer parser, not the real one: "1e3" stops at the e and gives 1, where
// RValue_ToReal gives 1000.
int32_t RValue_ToInt32(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Double_TruncToInt32(value->val);
    case VALUE_PTR:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        // Keeps the low 32 bits, so an int64 of 4294967301 wraps to 5, unlike text, which
        // saturates. For a reference this drops the type tag.
        return static_cast<int32_t>(static_cast<uint32_t>(value->v64));
    case VALUE_STRING: {
        const char* text = RValue_GetText(value);
        if (text == nullptr) return 0;
        int32_t result = 0;
        if (!Text_ParseInt32(text, &result)) ReportRuntimeError("unable to convert string \"%s\" to integer", text);
        return result;
    }
    case VALUE_OBJECT: {
        RValue number;
        StructToNumber(value, &number);
        if (number.kind == VALUE_UNDEFINED) return 0;
        int32_t result = RValue_ToInt32(&number);
        RValue_Free(&number);
        return result;
    }
    case VALUE_ARRAY:
        ReportRuntimeError("I32 argument is array");
        return 0;
    case VALUE_UNDEFINED:
        ReportRuntimeError("I32 argument is undefined");
        return 0;
    case VALUE_UNSET:
        ReportRuntimeError("I32 argument is unset");
        return 0;
    default:
        ReportRuntimeError("I32 argument incorrect type %d", static_cast<int>(value->kind));
        return 0;
    }
}

int64_t RValue_ToInt64(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        double v = value->val;
        // NaN and the infinities have no integer value to truncate to, so they are settled first:
        // NaN becomes 0 and an infinity the int64 limit of its sign.
        if (std::isnan(v)) return 0;
        if (std::isinf(v)) return v > 0 ? INT64_MAX : INT64_MIN;
        return Double_TruncToInt64(v);
    }
    case VALUE_STRING: {
        const char* text = RValue_GetText(value);
        if (text == nullptr) return 0;
        return Text_ToInt64Checked(text, nullptr, true);
    }
    case VALUE_PTR:
    case VALUE_INT64:
        return value->v64;
    case VALUE_INT32:
    case VALUE_REF:
        // Widens the 32-bit number with its sign, so -1 stays -1, and leaves out the tag of a
        // reference.
        return value->v32;
    case VALUE_OBJECT: {
        RValue number;
        StructToNumber(value, &number);
        if (number.kind == VALUE_UNDEFINED) return 0;
        int64_t result = RValue_ToInt64(&number);
        RValue_Free(&number);
        return result;
    }
    case VALUE_ARRAY:
        ReportRuntimeError("INT64 argument is array");
        return 0;
    case VALUE_UNDEFINED:
        ReportRuntimeError("I64 argument is undefined");
        return 0;
    case VALUE_UNSET:
        ReportRuntimeError("I64 argument is unset");
        return 0;
    default:
        ReportRuntimeError("I64 argument incorrect type %d", static_cast<int>(value->kind));
        return 0;
    }
}

// Reals need to be above 0.5, so exactly 0.5 is false, and negative integers are false too. A
// struct is not asked for its number: it is true when its pointer is not null. Undefined is false
// without a report, unlike in the integer conversions.
bool RValue_ToBool(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return value->val > 0.5;
    case VALUE_UNDEFINED:
        return false;
    case VALUE_PTR:
    case VALUE_OBJECT:
        return value->ptr != nullptr;
    case VALUE_INT32:
    case VALUE_REF:
        return value->v32 > 0;
    case VALUE_INT64:
        return value->v64 > 0;
    case VALUE_STRING: {
        const char* text = RValue_GetText(value);
        if (text == nullptr) return false;
        return Text_ToBoolChecked(text, nullptr, true);
    }
    case VALUE_ARRAY:
        ReportRuntimeError("bool argument is array");
        return false;
    case VALUE_UNSET:
        ReportRuntimeError("bool argument is unset");
        return false;
    default:
        ReportRuntimeError("bool argument incorrect type %d", static_cast<int>(value->kind));
        return false;
    }
}

// Arrays, structs and pointers give their raw 64-bit payload, which is the address they hold,
// while numbers are taken as the address itself.
int64_t RValue_ToPtr(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Double_TruncToInt64(value->val);
    case VALUE_STRING: {
        const char* text = RValue_GetText(value);
        if (text == nullptr) return 0;
        // Text is read as hexadecimal with or without "0x", so "1F" gives 31. No end pointer is
        // asked for, so text without digits gives 0 unreported.
        return strtoll_l(text, nullptr, 16, CLocale());
    }
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_OBJECT:
    case VALUE_INT64:
        return value->v64;
    case VALUE_INT32:
    case VALUE_REF:
        return value->v32;
    case VALUE_UNDEFINED:
        ReportRuntimeError("PTR argument is undefined");
        return 0;
    case VALUE_UNSET:
        ReportRuntimeError("PTR argument is unset");
        return 0;
    default:
        ReportRuntimeError("PTR argument incorrect type %d", static_cast<int>(value->kind));
        return 0;
    }
}

// Strings are identified by the CRC of their text, so equal texts in separate string objects
// match. Other kinds mostly use the raw payload: arrays and structs match by address, and reals by
// their bits, so 0.0 and -0.0 differ.
int64_t RValue_ToHash(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_STRING:
        if (value->str == nullptr) return 0;
        return static_cast<int64_t>(CRC32_StringOrNull(value->str->text));
    case VALUE_UNDEFINED:
        return 1;
    // Sign-extended from v32, so an int32 of -1 gets the same identity as an int64 of -1.
    case VALUE_INT32:
        return value->v32;
    case VALUE_UNSET:
        ReportRuntimeError("HASH argument is unset");
        return value->v64;
    default:
        return value->v64;
    }
}

// Reals are truncated before hashing, so 3.2 and 3.9 both give 3, where RValue_ToHash keeps them
// apart.
uint32_t RValue_Hash32(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_REAL:
        return static_cast<uint32_t>(Double_TruncToInt32(value->val));
    case VALUE_STRING:
        if (value->str == nullptr) return 0;
        return CRC32_StringOrNull(value->str->text);
    // Uses the address of the item storage rather than of the array object, so the hash changes
    // when the items move to another block.
    case VALUE_ARRAY:
        return value->arr ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value->arr->items)) : 0;
    case VALUE_UNDEFINED:
        return 1;
    case VALUE_UNSET:
        ReportRuntimeError("HASH argument is unset");
        return static_cast<uint32_t>(value->v64);
    default:
        return static_cast<uint32_t>(value->v64);
    }
}

// --- Text forms ---

namespace {

// Above 0 while members of an array or struct are printed. PrintScope and PrintNestingScope both
// raise it.
int s_printNestingDepth = 0;

// Addresses of the arrays and structs being printed, kept sorted.
std::vector<const void*>& Visited() {
    static std::vector<const void*> visited;
    return visited;
}

// Enters an array or struct: marks it visited and raises the depth until the scope ends, so a
// getter or toString that throws cannot leave the printing state behind.
class PrintScope {
public:
    // The insertion may throw when memory runs out, and a constructor that throws gets no
    // destructor call. Raising the depth after it keeps the count balanced in that case.
    explicit PrintScope(const void* address) : m_address(address) {
        PrintVisited_Insert(address);
        ++s_printNestingDepth;
    }
    ~PrintScope() {
        --s_printNestingDepth;
        PrintVisited_Remove(m_address);
    }
    // A copy would lower the depth and remove the address a second time.
    PrintScope(const PrintScope&) = delete;
    PrintScope& operator=(const PrintScope&) = delete;

private:
    const void* m_address;
};

// Grows the block by doubling, or to what is needed plus a spare byte if that is more. Appending 5
// bytes to an empty buffer makes a block of 7; 3 more find 2 bytes free where 4 are needed, so it
// grows to 14. The text needs no terminator of its own, and several callers pass none.
void AppendBytes(char** writePos, char** bufferStart, int* capacity, const char* text, size_t n) {
    // Kept as an offset because growing may move the block, after which the old write position
    // would be stale.
    int64_t used = *bufferStart ? *writePos - *bufferStart : 0;
    if (*bufferStart == nullptr || static_cast<int64_t>(*capacity) - used < static_cast<int64_t>(n) + 1) {
        int64_t newCapacity = static_cast<int64_t>(*capacity) * 2;
        int64_t needed = used + static_cast<int64_t>(n) + 2;
        if (needed > newCapacity) newCapacity = needed;
        // The capacity is an int. If only the doubling goes past its limit, the limit itself is
        // used; if the text cannot fit even then, it is reported and dropped.
        if (newCapacity > INT_MAX) {
            if (needed > INT_MAX) {
                ReportRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                                   static_cast<unsigned long long>(needed));
                return;
            }
            newCapacity = INT_MAX;
        }
        char* block = static_cast<char*>(MemoryManager::ReAlloc(*bufferStart, static_cast<size_t>(newCapacity)));
        // The text is dropped and the caller's position, start and capacity stay as they were.
        if (block == nullptr) return;
        *bufferStart = block;
        *capacity = static_cast<int>(newCapacity);
        *writePos = block + used;
    }
    std::memcpy(*writePos, text, n);
    *writePos += n;
    **writePos = '\0';
}

void AppendText(char** writePos, char** bufferStart, int* capacity, const char* text) {
    AppendBytes(writePos, bufferStart, capacity, text, std::strlen(text));
}

void AppendInt64(char** writePos, char** bufferStart, int* capacity, int64_t value) {
    // The longest int64, the lowest one, takes 20 characters with its sign.
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    AppendBytes(writePos, bufferStart, capacity, text, static_cast<size_t>(result.ptr - text));
}

// Writes no terminator and returns the length. 3.0 prints as "3", 2.5 as "2.50", and 1e20, being
// outside the int64 range, as its 21 digits followed by ".00". AppendReal and RValue_NumberText
// share it so that their texts agree.
int RealText(double value, char* out) {
    if (std::isnan(value)) {
        std::memcpy(out, "NaN", 3);
        return 3;
    }
    if (std::isinf(value)) {
        std::memcpy(out, value < 0 ? "-inf" : "inf", value < 0 ? 4 : 3);
        return value < 0 ? 4 : 3;
    }
    // A value that survives truncation to int64 unchanged prints as that integer (-0 as 0).
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0 && value == std::trunc(value))
        return static_cast<int>(std::to_chars(out, out + 24, static_cast<int64_t>(value)).ptr - out);
    // Two decimals; the largest doubles have 309 integer digits.
    auto result = std::to_chars(out, out + NUMBER_TEXT_SIZE, value, std::chars_format::fixed, 2);
    // The longest case is a sign, 309 digits, the point and two decimals, 313 characters in all,
    // so the buffer cannot run out.
    return static_cast<int>(result.ptr - out);
}

void AppendReal(char** writePos, char** bufferStart, int* capacity, double value) {
    char text[NUMBER_TEXT_SIZE];
    const int n = RealText(value, text);
    AppendBytes(writePos, bufferStart, capacity, text, static_cast<size_t>(n));
}

void AppendPointer(char** writePos, char** bufferStart, int* capacity, const void* pointer) {
    if (pointer == nullptr) {
        AppendText(writePos, bufferStart, capacity, "null");
        return;
    }
    // One form on every platform: 16 upper-case hexadecimal digits, no prefix.
    static const char kHex[] = "0123456789ABCDEF";
    uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    char text[16];
    // Filled from the last digit backwards, four bits at a time, which keeps the leading zeros:
    // 0x1F becomes fourteen zeros and "1F".
    for (int i = 15; i >= 0; --i, bits >>= 4) text[i] = kHex[bits & 0xF];
    AppendBytes(writePos, bufferStart, capacity, text, sizeof text);
}

// An array holding 1 and "x" prints as [ 1,"x" ]. Only an array that is still being printed counts
// as recursive: the scope unmarks it at the end, so the same array may appear twice side by side.
// A null array gives the same warning text.
void AppendArray(char** writePos, char** bufferStart, int* capacity, const RValue* value) {
    RefArray* array = value->arr;
    if (array == nullptr || PrintVisited_Contains(array)) {
        AppendText(writePos, bufferStart, capacity, "\"Warning: recursive array found\"");
        return;
    }
    PrintScope scope(array);
    AppendText(writePos, bufferStart, capacity, "[ ");
    // The length is read again each time: a getter may change the array while it is printed.
    for (int32_t i = 0; i < array->length; ++i) {
        if (i > 0) AppendText(writePos, bufferStart, capacity, ",");
        RValue element;
        RValue_SetUndefined(&element);
        Array_GetElement(&element, const_cast<RValue*>(value), nullptr, i, false, false);
        // Releases the element at the end of each round, also when printing it throws.
        struct Release {
            RValue* v;
            ~Release() { RValue_Free(v); }
        } release{&element};
        RValue_AppendText(writePos, bufferStart, capacity, &element);
    }
    AppendText(writePos, bufferStart, capacity, " ]");
}

// A struct's text is what its toString method returns. Without such a method nothing is appended.
void AppendStruct(char** writePos, char** bufferStart, int* capacity, const RValue* value) {
    CManagedObject* object = value->obj;
    if (object == nullptr) {
        AppendText(writePos, bufferStart, capacity, "null");
        return;
    }
    if (PrintVisited_Contains(object)) {
        AppendText(writePos, bufferStart, capacity, "\"Warning: recursive struct found\"");
        return;
    }
    // Covers the toString call as well, so a toString that prints its own struct meets the
    // recursion warning instead of calling itself without end.
    PrintScope scope(object);
    RValue member;
    JS_GetProperty(object, &member, "toString");
    switch (member.kind) {
    case VALUE_OBJECT:
        if (member.obj && member.obj->kind == OBJECT_KIND_METHOD) {
            RValue text;
            RValue_SetUndefined(&text);
            struct Release {
                RValue* v;
                ~Release() { RValue_Free(v); }
            } release{&text};
            ValueModel_CallMethod(object, object, &text, static_cast<CMethodObject*>(member.obj), 0, nullptr);
            // Appended directly rather than through RValue_AppendText, so the result is not quoted
            // even inside an array.
            if (const char* result = RValue_GetText(&text)) AppendText(writePos, bufferStart, capacity, result);
        }
        break;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
    case VALUE_ITERATOR:
        ReportRuntimeError("unhandled type for JS_IsCallable %d", static_cast<int>(member.kind));
        break;
    default:
        break;
    }
}

}  // namespace

int Print_NestingDepth() { return s_printNestingDepth; }
// Raises only the depth and marks no address; code that needs the recursion guard as well has to
// insert and remove its address itself.
PrintNestingScope::PrintNestingScope() { ++s_printNestingDepth; }
PrintNestingScope::~PrintNestingScope() { --s_printNestingDepth; }

// The binary search relies on the order that PrintVisited_Insert keeps.
bool PrintVisited_Contains(const void* address) {
    const auto& visited = Visited();
    return std::binary_search(visited.begin(), visited.end(), address);
}

// Inserts at the sorted position and does not reject duplicates. An address inserted twice has to
// be removed twice before it counts as unvisited.
void PrintVisited_Insert(const void* address) {
    auto& visited = Visited();
    if (visited.capacity() == 0) visited.reserve(10);
    visited.insert(std::lower_bound(visited.begin(), visited.end(), address), address);
}

void PrintVisited_Remove(const void* address) {
    auto& visited = Visited();
    auto it = std::lower_bound(visited.begin(), visited.end(), address);
    // lower_bound gives the first address not below the one sought, which may be a different one,
    // so it has to be compared before erasing.
    if (it == visited.end() || *it != address) {
        MainLogConsole.Output("This should not happen\n");
        return;
    }
    visited.erase(it);
}

// Must be kept in step with the number cases of RValue_AppendText, which format the same kinds on
// their own path.
int RValue_NumberText(const RValue* value, char* out) {
    switch (KindOf(value)) {
    case VALUE_REAL: return RealText(value->val, out);
    case VALUE_INT32: return static_cast<int>(std::to_chars(out, out + 24, value->v32).ptr - out);
    case VALUE_INT64: return static_cast<int>(std::to_chars(out, out + 24, value->v64).ptr - out);
    case VALUE_BOOL:
        // Any nonzero payload prints as 1, whereas RValue_ToBool asks for more than 0.5.
        out[0] = value->val != 0.0 ? '1' : '0';
        return 1;
    default: return -1;
    }
}

void RValue_AppendString(char** writePos, char** bufferStart, int* capacity, const char* text) {
    if (text == nullptr) return;
    AppendText(writePos, bufferStart, capacity, text);
}

// Picks the form by kind. Kinds that have none append nothing, so the buffer may still be null
// afterwards.
void RValue_AppendText(char** writePos, char** bufferStart, int* capacity, const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_REAL:
        AppendReal(writePos, bufferStart, capacity, value->val);
        break;
    case VALUE_STRING: {
        const char* text = RValue_GetText(value);
        if (text == nullptr) break;
        // The text hi prints bare on its own and as "hi" when it is a member of an array or
        // struct.
        if (s_printNestingDepth > 0) {
            AppendText(writePos, bufferStart, capacity, "\"");
            AppendText(writePos, bufferStart, capacity, text);
            AppendText(writePos, bufferStart, capacity, "\"");
        } else {
            AppendText(writePos, bufferStart, capacity, text);
        }
        break;
    }
    case VALUE_ARRAY:
        AppendArray(writePos, bufferStart, capacity, value);
        break;
    case VALUE_PTR:
        AppendPointer(writePos, bufferStart, capacity, value->ptr);
        break;
    case VALUE_UNDEFINED:
        AppendText(writePos, bufferStart, capacity, "undefined");
        break;
    case VALUE_OBJECT:
        AppendStruct(writePos, bufferStart, capacity, value);
        break;
    case VALUE_INT32:
        AppendInt64(writePos, bufferStart, capacity, value->v32);
        break;
    case VALUE_INT64:
        AppendInt64(writePos, bufferStart, capacity, value->v64);
        break;
    case VALUE_BOOL:
        AppendText(writePos, bufferStart, capacity, value->val != 0.0 ? "1" : "0");
        break;
    case VALUE_REF: {
        // The shift is done unsigned to bring down the upper half alone. A payload of
        // 0x0000000200000007 has tag 2 and number 7, and prints as "ref ", the name for tag 2, a
        // blank and 7.
        int32_t tag = static_cast<int32_t>(static_cast<uint64_t>(value->v64) >> 32);
        AppendText(writePos, bufferStart, capacity, "ref ");
        AppendText(writePos, bufferStart, capacity, RefType_GetName(tag));
        AppendText(writePos, bufferStart, capacity, " ");
        AppendInt64(writePos, bufferStart, capacity, value->v32);
        break;
    }
    case VALUE_UNSET:
        ReportRuntimeError("STRING argument is unset");
        break;
    default:
        break;
    }
}

std::string RValue_Text(const RValue* value) {
    // Strings skip the buffer and so come back without quotes, even when called while an array or
    // struct is being printed.
    if (value->kind == VALUE_STRING) {
        const char* text = RValue_GetText(value);
        return text != nullptr ? text : "";
    }
    char* buffer = nullptr;
    char* write = nullptr;
    int capacity = 0;
    RValue_AppendText(&write, &buffer, &capacity, value);
    // The buffer is null when nothing was appended. Its text is copied before the block is given
    // back.
    std::string text = buffer != nullptr ? buffer : "";
    MemoryManager::Free(buffer);
    return text;
}
