// Measuring, searching and editing strings: positions and counts in code points from 1.
#include <cstring>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_String.h"

namespace {

using Text = TextArg;

Text ArgText(int32_t argc, RValue* args, int32_t index) { return Text_OfArg(argc, args, index); }

bool BytesAt(const char* at, const Text& pattern) { return std::memcmp(at, pattern.p, pattern.length) == 0; }

void SetText(RValue& result, const std::string& text) { Text_SetResult(result, text.data(), text.size()); }

// The first occurrence of the pattern that begins on a code point at or after the cursor (which
// stands on one), or null; *position (the cursor's code point) follows the cursor there. In ASCII
// text every byte begins a code point.
const char* NextOccurrence(const Text& sub, const char* cursor, const char* end, int64_t* position, bool ascii) {
    while (static_cast<size_t>(end - cursor) >= sub.length) {
        const char* hit = static_cast<const char*>(memmem(cursor, static_cast<size_t>(end - cursor), sub.p, sub.length));
        if (hit == nullptr) return nullptr;
        if (ascii) {
            *position += hit - cursor;
            return hit;
        }
        cursor = Text_StepTo(cursor, hit, end, position);
        if (cursor == hit) return hit;
        // The hit began inside a code point: search on from the one after it.
    }
    return nullptr;
}

// Forward search from code point `position` (the cursor standing on it).
int64_t FindForward(const Text& sub, const Text& str, const char* cursor, int64_t position) {
    const char* end = str.p + str.length;
    if (sub.length == 0) return position;
    return NextOccurrence(sub, cursor, end, &position, str.ascii) ? position : 0;
}

// Backward search from the cursor standing on code point `position` (or at the end of the text):
// the last occurrence that begins on a code point at or before the cursor. In ASCII text every
// byte begins a code point and the search steps back byte by byte; elsewhere a step back over
// continuation bytes can land on a byte that the forward walk takes inside a code point, so the
// occurrences are found forwards and the last one up to the cursor is kept.
int64_t FindBackward(const Text& sub, const Text& str, const char* cursor, int64_t position) {
    const char* end = str.p + str.length;
    if (sub.length == 0) return position;
    if (str.ascii) {
        for (;;) {
            if (static_cast<size_t>(end - cursor) >= sub.length && BytesAt(cursor, sub)) return position;
            if (cursor == str.p) return 0;
            --cursor;
            --position;
        }
    }
    int64_t at = 1;
    int64_t found = 0;
    for (const char* p = str.p; (p = NextOccurrence(sub, p, end, &at, false)) != nullptr && p <= cursor;) {
        found = at;
        p = Text_StepTo(p, p + 1, end, &at);
    }
    return found;
}

// string_replace and string_replace_all: left to right, no overlap, never rescanned.
void Replace(RValue& result, int32_t argc, RValue* args, bool all) {
    const Text str = ArgText(argc, args, 0);
    const Text sub = ArgText(argc, args, 1);
    const Text with = ArgText(argc, args, 2);
    const char* end = str.p + str.length;
    int64_t unused = 0;
    const char* cursor = sub.length == 0 ? nullptr : NextOccurrence(sub, str.p, end, &unused, str.ascii);
    if (cursor == nullptr) {
        Text_SetResult(result, str.p, str.length, &str);
        return;
    }
    std::string out;
    out.reserve(str.length);
    const char* copy = str.p;
    for (; cursor != nullptr; cursor = NextOccurrence(sub, cursor, end, &unused, str.ascii)) {
        out.append(copy, cursor);
        out.append(with.p, with.length);
        cursor += sub.length;
        copy = cursor;
        if (!all) break;
    }
    out.append(copy, end);
    SetText(result, out);
}

}  // namespace

FUNCTION_BUILTIN(F_StringLength) { Result_SetReal(result, static_cast<double>(Text_CountIn(Text_OfArg(argc, args, 0)))); }

FUNCTION_BUILTIN(F_StringPos) {
    Result_SetReal(result, 0);
    const Text sub = ArgText(argc, args, 0);
    const Text str = ArgText(argc, args, 1);
    if (str.length < sub.length) return;
    Result_SetReal(result, static_cast<double>(FindForward(sub, str, str.p, 1)));
}

FUNCTION_BUILTIN(F_StringPosExt) {
    Result_SetReal(result, 0);
    const Text sub = ArgText(argc, args, 0);
    const Text str = ArgText(argc, args, 1);
    const int32_t start = Arg_GetInt32Inline(argc, args, 2);
    if (str.length < sub.length || start < 0) return;
    const int64_t s = start > 1 ? start : 1;
    const char* cursor = Text_SkipIn(str, s - 1);
    Result_SetReal(result, static_cast<double>(FindForward(sub, str, cursor, s)));
}

FUNCTION_BUILTIN(F_StringLastPos) {
    Result_SetReal(result, 0);
    const Text sub = ArgText(argc, args, 0);
    const Text str = ArgText(argc, args, 1);
    if (str.length < sub.length || str.length == 0) return;
    // From the last code point: in ASCII text the last byte.
    const char* last = str.ascii ? str.p + str.length - 1 : str.p + str.length;
    Result_SetReal(result, static_cast<double>(FindBackward(sub, str, last, Text_CountIn(str))));
}

FUNCTION_BUILTIN(F_StringLastPosExt) {
    Result_SetReal(result, 0);
    const Text sub = ArgText(argc, args, 0);
    const Text str = ArgText(argc, args, 1);
    const int32_t start = Arg_GetInt32Inline(argc, args, 2);
    if (str.length < sub.length || start < 0) return;
    const int64_t n = Text_CountIn(str);
    int64_t s = start > 1 ? start : 1;
    if (s > n + 1) s = n + 1;
    const char* cursor = Text_SkipIn(str, s - 1);
    Result_SetReal(result, static_cast<double>(FindBackward(sub, str, cursor, s)));
}

FUNCTION_BUILTIN(F_StringCount) {
    const Text sub = ArgText(argc, args, 0);
    const Text str = ArgText(argc, args, 1);
    int64_t count = 0;
    const char* end = str.p + str.length;
    if (sub.length == 0) {
        count = str.ascii ? static_cast<int64_t>(str.length) : 0;
        if (!str.ascii) Text_StepTo(str.p, end, end, &count);  // found at every code point
    } else {
        // Occurrences may overlap: the search goes on from the code point after each one.
        int64_t unused = 0;
        for (const char* cursor = str.p; (cursor = NextOccurrence(sub, cursor, end, &unused, str.ascii)) != nullptr;) {
            ++count;
            cursor = str.ascii ? cursor + 1 : Text_StepTo(cursor, cursor + 1, end);
        }
    }
    Result_SetReal(result, static_cast<double>(count));
}

FUNCTION_BUILTIN(F_StringCopy) {
    const Text str = ArgText(argc, args, 0);
    const int32_t index = Arg_GetInt32Inline(argc, args, 1);
    const int32_t count = Arg_GetInt32Inline(argc, args, 2);
    const int64_t skip = index > 1 ? index - 1 : 0;
    int64_t stepped = 0;
    const char* from = Text_SkipIn(str, skip, &stepped);
    if (stepped < skip) {
        Text_SetResult(result, "", 0);
        return;
    }
    const Text rest{from, str.length - static_cast<size_t>(from - str.p), str.ascii};
    const char* to = Text_SkipIn(rest, count > 0 ? count : 0);
    Text_SetResult(result, from, static_cast<size_t>(to - from), &str);
}

FUNCTION_BUILTIN(F_StringDelete) {
    const Text str = ArgText(argc, args, 0);
    const int32_t index = Arg_GetInt32Inline(argc, args, 1);
    const int32_t count = Arg_GetInt32Inline(argc, args, 2);
    const int64_t n = Text_CountIn(str);
    int64_t p;
    if (index > 0)
        p = index - 1 < n ? index - 1 : n;
    else if (index == 0)
        p = 0;
    else
        p = n + index > 0 ? n + index : 0;
    int64_t first, k;
    if (count >= 0) {
        k = count < n - p ? count : n - p;
        first = p;
    } else {
        k = -int64_t{count} < p + 1 ? -int64_t{count} : p + 1;
        first = p - k + 1;
        // Position n is the end of the text: it counts as one of the k without removing anything.
        if (p == n && k > 0) --k;
    }
    const char* cut = Text_SkipIn(str, first);
    const Text after{cut, str.length - static_cast<size_t>(cut - str.p), str.ascii};
    const char* rest = Text_SkipIn(after, k);
    if (rest == cut) {
        Text_SetResult(result, str.p, str.length, &str);
        return;
    }
    std::string out(str.p, cut);
    out.append(rest, str.p + str.length);
    SetText(result, out);
}

FUNCTION_BUILTIN(F_StringInsert) {
    const Text sub = ArgText(argc, args, 0);
    const Text str = ArgText(argc, args, 1);
    const int32_t index = Arg_GetInt32Inline(argc, args, 2);
    const char* at = Text_SkipIn(str, index > 1 ? index - 1 : 0);
    if (sub.length == 0) {
        Text_SetResult(result, str.p, str.length, &str);
        return;
    }
    std::string out;
    out.reserve(str.length + sub.length);
    out.append(str.p, at);
    out.append(sub.p, sub.length);
    out.append(at, str.p + str.length);
    SetText(result, out);
}

FUNCTION_BUILTIN(F_StringReplace) { Replace(result, argc, args, false); }
FUNCTION_BUILTIN(F_StringReplaceAll) { Replace(result, argc, args, true); }

FUNCTION_BUILTIN(F_StringRepeat) {
    const Text str = ArgText(argc, args, 0);
    const int64_t count = Arg_GetSize(argc, args, 1);
    if (count <= 0 || str.length == 0) {
        Result_SetString(result, "");
        return;
    }
    // A count beyond the 32-bit range is a request that long, not a wrapped one; the product
    // stops at the largest value rather than overflowing.
    const auto times = static_cast<uint64_t>(count);
    const uint64_t total = times > UINT64_MAX / str.length ? UINT64_MAX : uint64_t{str.length} * times;
    if (total > 0x7FFFFFFE) {
        ReportRuntimeError("string_repeat :: the result of %llu bytes is too long", static_cast<unsigned long long>(total));
        return;
    }
    std::string out;
    out.reserve(static_cast<size_t>(total));
    for (int64_t i = 0; i < count; ++i) out.append(str.p, str.length);
    SetText(result, out);
}

FUNCTION_BUILTIN(F_StringStartsWith) {
    const Text str = ArgText(argc, args, 0);
    const Text sub = ArgText(argc, args, 1);
    Result_SetBool(result, str.length >= sub.length && BytesAt(str.p, sub));
}

FUNCTION_BUILTIN(F_StringEndsWith) {
    const Text str = ArgText(argc, args, 0);
    const Text sub = ArgText(argc, args, 1);
    Result_SetBool(result, str.length >= sub.length && BytesAt(str.p + str.length - sub.length, sub));
}

FUNCTION_BUILTIN(F_StringHashToNewline) {
    const char* str = Arg_GetString(argc, args, 0);
    std::string out;
    bool afterBackslash = false;
    for (const char* p = str; *p != '\0';) {
        const size_t bytes = Text_CharBytes(p);
        if (*p == '#') {
            if (afterBackslash)
                out.back() = '#';
            else
                out += "\r\n";
            afterBackslash = false;
        } else {
            out.append(p, bytes);
            afterBackslash = *p == '\\';
        }
        p += bytes;
    }
    SetText(result, out);
}
