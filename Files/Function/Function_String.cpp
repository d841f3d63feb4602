// Text of values and formats: string, string_ext, string_format and handle_parse.
#include "Files/Function/Function_String.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Number.h"
#include "Files/Function/Function_Type.h"
#include "Platform/MemoryManager.h"

namespace {

// "{0}", "{1}", ...: made once and reused by every later call.
const std::string& Placeholder(size_t i) {
    // The list grows without gaps, so index i holds the text for i; asking for 3 first also makes
    // 0, 1 and 2.
    static std::vector<std::string> list;
    while (list.size() <= i) list.push_back("{" + std::to_string(list.size()) + "}");
    // The reference points into the vector, so it holds until a call with a larger index makes the
    // list grow; the format loop below uses it up before asking for the next one.
    return list[i];
}

// A formatted text longer than this is refused: game code must not be able to ask for an
// allocation of any size through a field width.
constexpr int64_t kMaxFormattedLength = 16 * 1024 * 1024;

}  // namespace

const char* Text_Skip(const char* p, int64_t n, int64_t* stepped) {
    int64_t count = 0;
    // The zero byte is tested before each step, as Text_CharBytes must not be called on the
    // terminator. A count of zero or less steps nothing, and a *stepped below n tells the caller
    // that the text ended early.
    while (count < n && *p != '\0') {
        p += Text_CharBytes(p);
        ++count;
    }
    if (stepped) *stepped = count;
    return p;
}

const char* Text_StepTo(const char* p, const char* target, const char* end, int64_t* count) {
    return UTF8_StepTo(p, target, end, count);
}

TextArg Text_OfArgSlow(int32_t argc, RValue* args, int32_t index) {
    if (args != nullptr && index >= 0 && index < argc && (args[index].kind & RVALUE_KIND_MASK) == VALUE_STRING) {
        RefString* s = args[index].str;
        // A string without a record or text reads as empty, and with no record given
        // Text_SetResult cannot take a reference to one.
        if (s == nullptr || s->text == nullptr) return TextArg{"", 0, true};
        if (RefString_IsAscii(s)) return TextArg{s->text, static_cast<size_t>(s->length), true, s};
        // The length is measured here, not taken from the record, since the bytes end at the first
        // zero byte. The record still goes along, and Text_SetResult compares the two lengths
        // before sharing it.
        return TextArg{s->text, std::strlen(s->text), false, s};
    }
    const char* p = Arg_GetString(argc, args, index);
    const size_t length = std::strlen(p);
    return TextArg{p, length, Text_IsAscii(p, length)};
}

const char* Text_SkipInSlow(const TextArg& text, int64_t n, int64_t* stepped) {
    const char* end = text.p + text.length;
    // Each code point takes at least one byte, so a byte target n - count ahead never steps
    // more than the count still wanted.
    const char* p = text.p;
    int64_t count = 0;
    while (count < n && p < end) {
        const int64_t wanted = n - count;
        // With two-byte code points and n = 20, p + 20 spans 10 of them, so on reaching it 10 are
        // still wanted and the next target is set from there.
        const char* target = end - p > wanted ? p + wanted : end;
        if (target - p >= 8) {
            const char* after = UTF8_StepWords(p, target, &count);
            // No progress by words falls through to the single step below, which moves at least
            // one byte and so keeps the loop from standing still.
            if (after != p) {
                p = after;
                continue;
            }
        }
        const char* next = p + Text_CharBytes(p);
        // A lead byte may announce more bytes than the text has left, so the step is cut at the
        // end.
        p = next < end ? next : end;
        ++count;
    }
    if (stepped) *stepped = count;
    return p;
}

void Text_SetResult(RValue& result, const char* text, size_t length, const TextArg* from) {
    // A record whose bytes run on past a zero byte is not the text its argument gave.
    const bool whole = from != nullptr && from->record != nullptr && text == from->record->text &&
                       static_cast<int64_t>(length) == from->record->length;
    // The new record is taken before the old result is freed: the bytes may lie in the very record
    // that result holds, and freeing first could leave nothing to copy or share.
    RefString* s = whole ? RefString_AddRef(from->record) : RefString_Shared(text, length);
    RValue_Free(&result);
    result.str = s;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

void Text_AppendValue(std::string& out, const RValue* value) {
    if ((value->kind & RVALUE_KIND_MASK) == VALUE_STRING) {
        if (const char* text = RValue_GetText(value)) out += text;
        return;
    }
    // These three describe one growing buffer. RValue_AppendText gets their addresses so that it
    // can allocate and move it; the buffer belongs to this function, which frees it after copying.
    char* start = nullptr;
    char* write = nullptr;
    int capacity = 0;
    RValue_AppendText(&write, &start, &capacity, value);
    if (start) out += start;
    MemoryManager::Free(start);
}

std::string String_FormatPlaceholders(const char* format, const std::vector<const char*>& values) {
    if (!format) return std::string();
    if (values.empty()) return format;
    std::string out;
    out.reserve(143);
    // Everything before copy is already in out, and copy to cursor is literal text still owed.
    // With the one value "x", "a{0}b{5}" gives "a", then "x", and the final append brings "b{5}",
    // so the result is "axb{5}".
    const char* copy = format;
    const char* cursor = format;
    while (*cursor) {
        bool matched = false;
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string& ph = Placeholder(i);
            // The closing brace is part of the comparison, so "{1}" does not match the start of
            // "{10}".
            if (std::strncmp(cursor, ph.c_str(), ph.size()) == 0) {
                out.append(copy, static_cast<size_t>(cursor - copy));
                out += values[i] ? values[i] : "";
                cursor += ph.size();
                copy = cursor;
                matched = true;
                break;
            }
        }
        // A brace that opens no known placeholder is stepped over but stays in the pending literal
        // run. Without this step the loop would test the same brace forever.
        if (!matched) cursor += Text_CharBytes(cursor);
        while (*cursor && *cursor != '{') cursor += Text_CharBytes(cursor);
    }
    out.append(copy);
    return out;
}

std::vector<std::string> String_ValueTexts(RValue* values, int32_t count) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i) {
        const char* text = Arg_GetString(count, values, i);
        // The copy has to come before the scratch text is given back below.
        texts.emplace_back(text);
        // Any value but a string is printed into frame scratch: once copied it goes back, or a
        // loop that fills placeholders with numbers keeps every text until the frame ends.
        if ((values[i].kind & RVALUE_KIND_MASK) != VALUE_STRING) Scratch_FreeLast(const_cast<char*>(text));
    }
    return texts;
}

std::vector<const char*> String_Pointers(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    // The pointers borrow the strings' own storage, so texts must stay alive and unchanged while
    // they are in use; callers keep it in a named local for that.
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    return pointers;
}

namespace {

// A real laid out with a fixed number of decimals: its sign, and either a special text or the
// digits d1d2...dn standing for 0.d1d2...dn x 10^decpt (no digits: zero).
struct FixedParts {
    bool negative;
    const char* special;
    const char* digits;
    int64_t count;
    // Place of the decimal point relative to the first digit: 12.5 is "125" with decpt 2, and 0.05
    // is "5" with decpt -1.
    int64_t decpt;
};

FixedParts FixedPartsOf(double x, int32_t decimals) {
    // The sign bit is read instead of comparing with zero, so negative zero keeps its minus, as
    // does a small negative number that rounds to zero: -0.001 with no decimals gives "-0".
    FixedParts f{std::signbit(x), nullptr, "", 0, 0};
    if (std::isnan(x)) {
        f.special = "nan";
        return f;
    }
    if (std::isinf(x)) {
        f.special = "inf";
        return f;
    }
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int exponentField = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t significand = bits & ((uint64_t{1} << 52) - 1);
    // Normal numbers leave their top bit unstored, so it is put back; subnormals (field 0) have
    // none.
    if (exponentField != 0) significand |= uint64_t{1} << 52;
    if (significand == 0) return f;
    // The digit routine takes the significand as 32-bit words, low word first.
    const uint32_t words[2] = {static_cast<uint32_t>(significand), static_cast<uint32_t>(significand >> 32)};
    int kind = FLOAT_KIND_NORMAL;
    int decpt = 0;
    char* end = nullptr;
    // The significand is used as an integer, so the exponent drops by the bias 1023 and the 52
    // fraction bits, 1075 in all: for 1.0 the field is 1023, giving 2^52 x 2^-52. Subnormals share
    // the scale of field 1. Mode 3 asks for digits up to the given number of decimals, and
    // trailing zeros are left out, which WriteFixedBody fills in.
    const char* digits = Double_ToDigits(&g_DoubleFormatInfo, (exponentField ? exponentField : 1) - 1075, words,
                                         &kind, 3, decimals, &decpt, &end);
    if (digits == nullptr) return f;
    f.digits = digits;
    f.count = end - digits;
    f.decpt = decpt;
    return f;
}

// Must agree byte for byte with WriteFixedBody, because the record is allocated from this count.
// For 2.5 with 2 decimals it is 1 + 1 + 2 = 4, the length of "2.50".
int64_t FixedBodyLength(const FixedParts& f, int32_t decimals) {
    int64_t n = f.negative ? 1 : 0;
    if (f.special != nullptr) return n + 3;
    // A number below one still shows a single "0" before the point.
    n += f.decpt <= 0 ? 1 : f.decpt;
    return decimals > 0 ? n + 1 + decimals : n;
}

void WriteFixedBody(char* out, const FixedParts& f, int32_t decimals) {
    if (f.negative) *out++ = '-';
    if (f.special != nullptr) {
        std::memcpy(out, f.special, 3);
        return;
    }
    const int64_t n = f.count;
    if (f.decpt <= 0) {
        *out++ = '0';
    } else {
        // Digits may run out before the point: 1200 can arrive as "12" with decpt 4, and the last
        // two places are filled with zeros.
        for (int64_t j = 0; j < f.decpt; ++j) *out++ = j < n ? f.digits[j] : '0';
    }
    if (decimals > 0) {
        *out++ = '.';
        for (int64_t i = 1; i <= decimals; ++i) {
            // Index of the digit for decimal place i. For 0.05 with 2 decimals (decpt -1), place 1
            // gives j = -1 and writes '0', place 2 gives j = 0 and writes '5'.
            const int64_t j = f.decpt + i - 1;
            *out++ = (j >= 0 && j < n) ? f.digits[j] : '0';
        }
    }
}

// The formatted text right-aligned in its field, into a new record of its exact length.
RefString* FormatFixedRecord(double x, int32_t width, int32_t decimals) {
    if (width < 0) width = 0;
    if (decimals < 0) decimals = 0;
    // The width counts the places before the point, and the decimals and point are added to it:
    // width 5 with 2 decimals is a field of 8, so 3.14159 becomes four blanks and "3.14". The sum
    // is 64-bit so that large arguments do not wrap.
    const int64_t field = int64_t{width} + decimals + (decimals > 0 ? 1 : 0);
    const FixedParts parts = FixedPartsOf(x, decimals);
    const int64_t body = FixedBodyLength(parts, decimals);
    // The longer of the two wins, so total - body below is never negative and a long number pushes
    // past its field.
    const int64_t total = body > field ? body : field;
    RefString* s = RefString_Alloc(static_cast<size_t>(total));
    if (s->text == nullptr) return s;  // out of memory: an empty text
    std::memset(s->text, ' ', static_cast<size_t>(total - body));
    WriteFixedBody(s->text + (total - body), parts, decimals);
    return s;
}

}  // namespace

std::string String_FormatFixed(double x, int32_t width, int32_t decimals) {
    RefString* s = FormatFixedRecord(x, width, decimals);
    std::string text(s->text != nullptr ? s->text : "", static_cast<size_t>(s->length));
    // The text has been copied, so the reference from FormatFixedRecord is given back here.
    RefString_Release(s);
    return text;
}

namespace {

// A piece of text that a placeholder stands for.
struct PieceText {
    const char* p;
    // Length in bytes without a terminator; numbers printed on the stack have none.
    size_t n;
};

// The format walked as String_FormatPlaceholders walks it, for at most ten values (so "{0}" to
// "{9}", one digit each): literal runs and values go to emit, in order.
template <class Emit>
void WalkPlaceholders(const char* format, const PieceText* values, int32_t count, Emit&& emit) {
    const char* copy = format;
    const char* cursor = format;
    while (*cursor) {
        // A character below '0' wraps to a huge unsigned value, so the one comparison with count
        // rejects both sides of the range. Reading cursor[1] is within bounds because cursor is
        // not at the terminator, and cursor[2] is read only once cursor[1] proved to be a digit.
        const unsigned digit = static_cast<unsigned char>(cursor[1]) - '0';
        if (cursor[0] == '{' && digit < static_cast<unsigned>(count) && cursor[2] == '}') {
            emit(copy, static_cast<size_t>(cursor - copy));
            emit(values[digit].p, values[digit].n);
            cursor += 3;
            copy = cursor;
        } else {
            cursor += Text_CharBytes(cursor);
        }
        while (*cursor && *cursor != '{') cursor += Text_CharBytes(cursor);
    }
    // The tail is emitted even when empty, so emit must accept a length of zero; the same goes for
    // the run between adjacent placeholders such as "{0}{1}".
    emit(copy, std::strlen(copy));
}

// Ten keeps each index to the single digit that WalkPlaceholders reads.
constexpr int32_t kQuickPlaceholders = 10;
constexpr int kQuickNumberBytes = 32;

// string(format, values...) when every value is a string or a number of a short text: the texts
// are taken where they lie (numbers printed on the stack) and the result is sized once and
// written once. False leaves the call to the general way.
bool FillPlaceholdersQuickly(RValue& result, const char* format, RValue* values, int32_t count) {
    if (count > kQuickPlaceholders) return false;
    PieceText pieces[kQuickPlaceholders];
    // Pieces point into these rows, so they must last until the second walk has copied them.
    char numbers[kQuickPlaceholders][kQuickNumberBytes];
    for (int32_t i = 0; i < count; ++i) {
        const RValue& v = values[i];
        if ((v.kind & RVALUE_KIND_MASK) == VALUE_STRING) {
            const char* text = v.str != nullptr && v.str->text != nullptr ? v.str->text : "";
            pieces[i] = PieceText{text, std::strlen(text)};
            continue;
        }
        char wide[NUMBER_TEXT_SIZE];
        const int n = RValue_NumberText(&v, wide);
        // A negative length means the value has no number text. Leaving here is harmless to the
        // general way, as result has not been touched yet.
        if (n < 0 || n > kQuickNumberBytes) return false;
        std::memcpy(numbers[i], wide, static_cast<size_t>(n));
        pieces[i] = PieceText{numbers[i], static_cast<size_t>(n)};
    }
    size_t total = 0;
    // The first walk adds up lengths and the second writes, so both must see the same format and
    // pieces. A repeated placeholder counts each time: "{0}{0}" with "ab" needs 4 bytes.
    WalkPlaceholders(format, pieces, count, [&](const char*, size_t n) { total += n; });
    char small[2];
    // Texts of zero or one byte are built in small and handed to RefString_Shared, avoiding a
    // record of their own.
    RefString* s = total <= 1 ? nullptr : RefString_Alloc(total);
    char* write = s != nullptr ? s->text : small;
    if (write == nullptr) return false;
    WalkPlaceholders(format, pieces, count, [&](const char* p, size_t n) {
        std::memcpy(write, p, n);
        write += n;
    });
    if (s == nullptr) s = RefString_Shared(small, total);
    // The old result is let go only after the whole text has been written.
    RValue_Free(&result);
    result.str = s;
    result.flags = 0;
    result.kind = VALUE_STRING;
    return true;
}

}  // namespace

FUNCTION_BUILTIN(F_String) {
    if (argc >= 2 && args[0].kind == VALUE_STRING) {
        const char* format = Arg_GetString(argc, args, 0);
        if (FillPlaceholdersQuickly(result, format, args + 1, argc - 1)) return;
        // Kept in a named local because the pointers passed on the next line refer into it.
        const std::vector<std::string> texts = String_ValueTexts(args + 1, argc - 1);
        const std::string text = String_FormatPlaceholders(format, String_Pointers(texts));
        Result_SetText(result, text.data(), text.size());
        return;
    }
    if (argc < 1) {
        Result_SetString(result, "");
        return;
    }
    if (args[0].kind == VALUE_STRING && args[0].str != nullptr) {
        Result_SetCopy(result, &args[0]);  // a string comes back as it is, sharing its text
        return;
    }
    char number[NUMBER_TEXT_SIZE];
    // Numbers are printed on the stack and need no heap buffer; a negative length sends other
    // kinds on to Text_AppendValue.
    if (const int n = RValue_NumberText(&args[0], number); n >= 0) {
        RefString* s = RefString_Shared(number, static_cast<size_t>(n));
        RValue_Free(&result);
        result.str = s;
        result.flags = 0;
        result.kind = VALUE_STRING;
        return;
    }
    std::string text;
    Text_AppendValue(text, &args[0]);
    Result_SetText(result, text.data(), text.size());
}

FUNCTION_BUILTIN(F_StringExt) {
    if (argc < 1 || (args[0].kind & RVALUE_KIND_MASK) != VALUE_STRING) {
        ReportRuntimeError("string_ext :: argument 0 is not a string");
        return;
    }
    if (argc < 2 || (args[1].kind & RVALUE_KIND_MASK) != VALUE_ARRAY) {
        ReportRuntimeError("string_ext :: argument 1 is not an array");
        return;
    }
    const RefArray* array = args[1].arr;
    // A null array counts as one without values, so the format comes back as written.
    const std::vector<std::string> texts =
        array ? String_ValueTexts(array->items, array->length) : std::vector<std::string>();
    const std::string text = String_FormatPlaceholders(Arg_GetString(argc, args, 0), String_Pointers(texts));
    Result_SetText(result, text.data(), text.size());
}

FUNCTION_BUILTIN(F_StringFormat) {
    if (argc > 0 && args[0].kind == VALUE_STRING) {
        Result_SetCopy(result, &args[0]);
        return;
    }
    const double x = Arg_GetReal(argc, args, 0);
    const int32_t total = Arg_GetInt32(argc, args, 1);
    const int32_t decimals = Arg_GetInt32(argc, args, 2);
    // The limit covers the requested field, checked before FormatFixedRecord, which sets none
    // itself. Adding in 64 bits keeps two large arguments from wrapping below the limit. Digits of
    // the number beyond the field are not counted, but a double has at most 309 before the point.
    const int64_t field = int64_t{total > 0 ? total : 0} + (decimals > 0 ? decimals : 0);
    if (field > kMaxFormattedLength) {
        ReportRuntimeError("string_format :: field of %lld characters is too long", static_cast<long long>(field));
        return;
    }
    RefString* s = FormatFixedRecord(x, total, decimals);
    RValue_Free(&result);
    result.str = s;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

FUNCTION_BUILTIN(F_HandleParse) {
    const char* text = Arg_GetString(argc, args, 0);
    // Each early return in this function leaves result as the caller set it.
    if (std::strncmp(text, "ref ", 4) != 0) return;
    const char* type = text + 4;
    const char* blank = std::strchr(type, ' ');
    if (blank == nullptr) return;
    // The name runs to the first blank after the prefix: "ref abc 12" splits into "abc" and 12.
    const std::string typeName(type, blank);
    const int32_t index = static_cast<int32_t>(std::strtoll(blank + 1, nullptr, 10));
    const int32_t tag = RefType_FromName(typeName.c_str());
    // The name must be known before the index is checked against that type, since -1 stands for no
    // type.
    if (tag == -1 || !Ref_IsValid(tag, index)) return;
    Result_SetRef(result, tag, index);
}
