// The string built-ins: text of values and formats, searching and editing, characters and bytes,
// case, trimming, splitting and joining. Strings are UTF-8 ending in a zero byte; positions and
// counts are code points numbered from 1 unless a built-in says bytes. Code points are stepped by
// their lead byte without validation, but a step never passes the terminating zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Base/UTF8.h"
#include "Files/Function/Function_Common.h"

// Bytes of the code point at p (p not at the terminator): by its lead byte, cut short by the end.
inline size_t Text_CharBytes(const char* p) {
    int length;
    UTF8_DecodeLen(p, &length);
    return static_cast<size_t>(length);
}

// Steps over up to n code points from p, stopping at the terminator; *stepped (when given)
// receives how many were stepped.
const char* Text_Skip(const char* p, int64_t n, int64_t* stepped = nullptr);

// A text argument: its bytes, and whether each code point there is one byte (then positions
// need no stepping).
struct TextArg {
    const char* p;
    size_t length;
    bool ascii;
    RefString* record = nullptr;  // the string's record, when the argument is a string holding p
};
// The record of a string argument whose text is all ASCII (code points are bytes, its length is
// known), or null.
inline RefString* Text_AsciiRecord(int32_t argc, RValue* args, int32_t index) {
    if (args == nullptr || index < 0 || index >= argc || (args[index].kind & RVALUE_KIND_MASK) != VALUE_STRING)
        return nullptr;
    RefString* s = args[index].str;
    return s != nullptr && s->text != nullptr && RefString_IsAscii(s) ? s : nullptr;
}
// A string argument is read through its record, whose length and form are known; any other kind
// as Arg_GetString gives it. The bytes end at the first zero byte either way.
TextArg Text_OfArgSlow(int32_t argc, RValue* args, int32_t index);
inline TextArg Text_OfArg(int32_t argc, RValue* args, int32_t index) {
    if (RefString* s = Text_AsciiRecord(argc, args, index)) return TextArg{s->text, static_cast<size_t>(s->length), true, s};
    return Text_OfArgSlow(argc, args, index);
}
// Text_Skip within the text, in one step where code points are bytes and word steps elsewhere.
const char* Text_SkipInSlow(const TextArg& text, int64_t n, int64_t* stepped);
inline const char* Text_SkipIn(const TextArg& text, int64_t n, int64_t* stepped = nullptr) {
    if (!text.ascii && n > 0) return Text_SkipInSlow(text, n, stepped);
    const int64_t k = n <= 0 ? 0 : n < static_cast<int64_t>(text.length) ? n : static_cast<int64_t>(text.length);
    if (stepped) *stepped = k;
    return text.p + k;
}
// The number of code points of the text, as UTF8_Length counts them.
inline int64_t Text_CountIn(const TextArg& text) {
    if (text.ascii) return static_cast<int64_t>(text.length);
    int64_t n = 0;
    UTF8_StepTo(text.p, text.p + text.length, text.p + text.length, &n);
    return n;
}
// Makes the result a string of the bytes; texts of up to one ASCII byte share the run's records,
// and the whole of a string argument (from) shares its record.
void Text_SetResult(RValue& result, const char* text, size_t length, const TextArg* from = nullptr);

// Steps code points from p (standing on one) until it reaches or passes target, never past end
// (the text's terminator); adds the number of steps to *count when given. Lengths come from the
// lead bytes as Text_CharBytes reads them, whether or not the text is well formed.
const char* Text_StepTo(const char* p, const char* target, const char* end, int64_t* count = nullptr);

// The text of a value as string() prints it, appended to out.
void Text_AppendValue(std::string& out, const RValue* value);

// Replaces each "{i}" of the format with values[i] for the indices that have a value; other
// braces stay as written, and an inserted value is never scanned again. A null format gives "".
std::string String_FormatPlaceholders(const char* format, const std::vector<const char*>& values);
// The texts of values[0 .. count) (each as Arg_GetString gives it), copied so that they outlive
// the scratch memory of the argument readers.
std::vector<std::string> String_ValueTexts(RValue* values, int32_t count);
std::vector<const char*> String_Pointers(const std::vector<std::string>& texts);

// The fixed-point text string_format makes of x: d decimals (none and no point for 0), rounded
// to nearest with ties to even on the exact binary value, right-aligned in a field of at least
// width characters. Never cut, however long.
std::string String_FormatFixed(double x, int32_t width, int32_t decimals);

// --- Formatting and conversion to text ---
FUNCTION_BUILTIN(F_String);
FUNCTION_BUILTIN(F_StringExt);
FUNCTION_BUILTIN(F_StringFormat);
FUNCTION_BUILTIN(F_HandleParse);

// --- Searching and editing ---
FUNCTION_BUILTIN(F_StringLength);
FUNCTION_BUILTIN(F_StringPos);
FUNCTION_BUILTIN(F_StringPosExt);
FUNCTION_BUILTIN(F_StringLastPos);
FUNCTION_BUILTIN(F_StringLastPosExt);
FUNCTION_BUILTIN(F_StringCount);
FUNCTION_BUILTIN(F_StringCopy);
FUNCTION_BUILTIN(F_StringDelete);
FUNCTION_BUILTIN(F_StringInsert);
FUNCTION_BUILTIN(F_StringReplace);
FUNCTION_BUILTIN(F_StringReplaceAll);
FUNCTION_BUILTIN(F_StringRepeat);
FUNCTION_BUILTIN(F_StringStartsWith);
FUNCTION_BUILTIN(F_StringEndsWith);
FUNCTION_BUILTIN(F_StringHashToNewline);

// --- Characters, bytes and case ---
FUNCTION_BUILTIN(F_Chr);
FUNCTION_BUILTIN(F_AnsiChar);
FUNCTION_BUILTIN(F_Ord);
FUNCTION_BUILTIN(F_StringCharAt);
FUNCTION_BUILTIN(F_StringOrdAt);
FUNCTION_BUILTIN(F_StringByteLength);
FUNCTION_BUILTIN(F_StringByteAt);
FUNCTION_BUILTIN(F_StringSetByteAt);
FUNCTION_BUILTIN(F_StringLower);
FUNCTION_BUILTIN(F_StringUpper);
FUNCTION_BUILTIN(F_StringLetters);
FUNCTION_BUILTIN(F_StringDigits);
FUNCTION_BUILTIN(F_StringLettersDigits);

// --- Trimming, splitting, joining and iteration ---
FUNCTION_BUILTIN(F_StringTrimStart);
FUNCTION_BUILTIN(F_StringTrimEnd);
FUNCTION_BUILTIN(F_StringTrim);
FUNCTION_BUILTIN(F_StringSplit);
FUNCTION_BUILTIN(F_StringSplitExt);
FUNCTION_BUILTIN(F_StringJoin);
FUNCTION_BUILTIN(F_StringJoinExt);
FUNCTION_BUILTIN(F_StringConcat);
FUNCTION_BUILTIN(F_StringConcatExt);
FUNCTION_BUILTIN(F_StringForeach);

// The answer without the call (the loop's quick form, as QuickCallFn in Function_Variable.h) of
// string_char_at, string_ord_at and string_byte_at on a text and a number, string_copy on a text
// and two numbers and chr on a number, or null.
using TextQuickFn = bool (*)(RValue* arguments, int32_t count, CManagedObject* self);
TextQuickFn String_QuickCallOf(BuiltinFn implementation);
