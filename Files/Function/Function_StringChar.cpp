// Code points, bytes and one-character strings, letter case, and keeping letters or digits.
#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_String.h"
#include "Host/System/Host_Locale.h"

namespace {

void SetText(RValue& result, const std::string& text) { Text_SetResult(result, text.data(), text.size()); }

// Maps every code point up to U+FFFF that the classification calls upper (lower) case.
std::string MapCase(const char* text, bool toUpper) {
    const locale_t locale = Host_UserLocale();
    std::string out;
    out.reserve(std::strlen(text));
    for (const char* p = text; *p != '\0';) {
        int length;
        uint32_t c = UTF8_DecodeLen(p, &length);
        p += length;
        if (c <= 0xFFFF) {
            const auto w = static_cast<wint_t>(c);
            if (toUpper && iswlower_l(w, locale))
                c = static_cast<uint32_t>(towupper_l(w, locale));
            else if (!toUpper && iswupper_l(w, locale))
                c = static_cast<uint32_t>(towlower_l(w, locale));
        }
        char buffer[4];
        out.append(buffer, static_cast<size_t>(UTF8_Encode(buffer, c)));
    }
    return out;
}

// Code points whose lead byte the "C" locale's classification accepts: only ASCII letters and
// digits survive.
std::string Keep(const char* text, bool letters, bool digits) {
    std::string out;
    for (const char* p = text; *p != '\0';) {
        const size_t bytes = Text_CharBytes(p);
        const unsigned char lead = static_cast<unsigned char>(*p);
        const bool isLetter = (lead >= 'A' && lead <= 'Z') || (lead >= 'a' && lead <= 'z');
        const bool isDigit = lead >= '0' && lead <= '9';
        if ((letters && isLetter) || (digits && isDigit)) out.append(p, bytes);
        p += bytes;
    }
    return out;
}

}  // namespace

FUNCTION_BUILTIN(F_Chr) {
    char buffer[5];
    const int n = UTF8_Encode(buffer, static_cast<uint32_t>(Arg_GetInt32Inline(argc, args, 0)));
    // chr(0) is the empty string: the text ends at the zero byte.
    Text_SetResult(result, buffer, n == 1 && buffer[0] == '\0' ? 0 : static_cast<size_t>(n));
}

FUNCTION_BUILTIN(F_AnsiChar) {
    const char c = static_cast<char>(Arg_GetInt32Inline(argc, args, 0) & 0xFF);
    Text_SetResult(result, &c, c == '\0' ? 0 : 1);
}

FUNCTION_BUILTIN(F_Ord) {
    // An ASCII text's first code point is its first byte (the terminator's 0 for the empty text).
    if (const RefString* s = Text_AsciiRecord(argc, args, 0)) {
        Result_SetReal(result, static_cast<unsigned char>(s->text[0]));
        return;
    }
    Result_SetReal(result, UTF8_Decode(Arg_GetString(argc, args, 0)));
}

FUNCTION_BUILTIN(F_StringCharAt) {
    const TextArg str = Text_OfArg(argc, args, 0);
    const int32_t index = Arg_GetInt32Inline(argc, args, 1);
    const int64_t skip = index > 1 ? index - 1 : 0;
    int64_t stepped = 0;
    const char* at = Text_SkipIn(str, skip, &stepped);
    if (stepped < skip || at == str.p + str.length) {
        Text_SetResult(result, "", 0);
        return;
    }
    Text_SetResult(result, at, str.ascii ? 1 : Text_CharBytes(at));
}

FUNCTION_BUILTIN(F_StringOrdAt) {
    Result_SetReal(result, -1);
    const TextArg str = Text_OfArg(argc, args, 0);
    const int32_t index = Arg_GetInt32Inline(argc, args, 1);
    const int64_t skip = index > 1 ? index - 1 : 0;
    int64_t stepped = 0;
    const char* at = Text_SkipIn(str, skip, &stepped);
    if (stepped < skip) return;
    Result_SetReal(result, UTF8_Decode(at));  // 0 at the end of the text
}

FUNCTION_BUILTIN(F_StringByteLength) {
    Result_SetReal(result, static_cast<double>(std::strlen(Arg_GetString(argc, args, 0))));
}

FUNCTION_BUILTIN(F_StringByteAt) {
    const char* str = Arg_GetString(argc, args, 0);
    const int32_t index = Arg_GetInt32Inline(argc, args, 1);
    const int64_t length = static_cast<int64_t>(std::strlen(str));
    // The position is clamped into the text; an empty text has no byte and reads as 0.
    int64_t i = index > 1 ? int64_t{index} - 1 : 0;
    if (i >= length) i = length - 1;
    Result_SetReal(result, i >= 0 ? static_cast<unsigned char>(str[i]) : 0);
}

FUNCTION_BUILTIN(F_StringSetByteAt) {
    std::string copy = Arg_GetString(argc, args, 0);
    const int32_t index = Arg_GetInt32Inline(argc, args, 1);
    const int32_t value = Arg_GetInt32Inline(argc, args, 2);
    const int64_t i = int64_t{index} - 1;
    if (i < 0 || i >= static_cast<int64_t>(copy.size())) {
        ReportRuntimeError("string_set_byte_at : index beyond end of string");
    } else {
        copy[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    }
    Result_SetString(result, copy.c_str());  // a zero byte ends the text there
}

FUNCTION_BUILTIN(F_StringLower) { SetText(result, MapCase(Arg_GetString(argc, args, 0), false)); }
FUNCTION_BUILTIN(F_StringUpper) { SetText(result, MapCase(Arg_GetString(argc, args, 0), true)); }
FUNCTION_BUILTIN(F_StringLetters) { SetText(result, Keep(Arg_GetString(argc, args, 0), true, false)); }
FUNCTION_BUILTIN(F_StringDigits) { SetText(result, Keep(Arg_GetString(argc, args, 0), false, true)); }
FUNCTION_BUILTIN(F_StringLettersDigits) { SetText(result, Keep(Arg_GetString(argc, args, 0), true, true)); }

namespace {

// A position or count the built-ins read as it is, with nothing to report: a 32-bit integer, or
// a plain number within that range.
inline bool PlainPosition(const RValue& argument) {
    return argument.kind == VALUE_INT32 ||
           (argument.kind == VALUE_REAL && argument.val > -2147483649.0 && argument.val < 2147483648.0);
}

// A text and POSITIONS such numbers (string_char_at and the like take one, string_copy two): the
// built-in's own body gives the answer, which takes the last number's place once the text is let
// go of.
template <BuiltinFn F, int32_t POSITIONS>
bool QuickText(RValue* args, int32_t count, CManagedObject*) {
    if (count != POSITIONS + 1 || args[0].kind != VALUE_STRING) return false;
    for (int32_t i = 1; i <= POSITIONS; ++i)
        if (!PlainPosition(args[i])) return false;
    RValue result;
    RValue_SetUndefined(&result);
    F(result, nullptr, nullptr, count, args);
    RefString_Release(args[0].str);
    RValue_SetUndefined(&args[0]);
    RValue_CopyBits(&args[POSITIONS], &result);
    return true;
}

// And for one such number (chr), which holds nothing to let go of.
template <BuiltinFn F>
bool QuickOfPosition(RValue* args, int32_t count, CManagedObject*) {
    if (count != 1 || !PlainPosition(args[0])) return false;
    RValue result;
    RValue_SetUndefined(&result);
    F(result, nullptr, nullptr, 1, args);
    RValue_CopyBits(&args[0], &result);
    return true;
}

}  // namespace

TextQuickFn String_QuickCallOf(BuiltinFn implementation) {
    if (implementation == F_StringCharAt) return QuickText<F_StringCharAt, 1>;
    if (implementation == F_StringOrdAt) return QuickText<F_StringOrdAt, 1>;
    if (implementation == F_StringByteAt) return QuickText<F_StringByteAt, 1>;
    if (implementation == F_StringCopy) return QuickText<F_StringCopy, 2>;
    if (implementation == F_Chr) return QuickOfPosition<F_Chr>;
    return nullptr;
}
