// Trimming, splitting, joining, concatenating and walking strings.
#include <cstring>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Function/Function_String.h"

namespace {

CManagedObject* AsObject(CInstance* instance) { return reinterpret_cast<CManagedObject*>(instance); }

void SetText(RValue& result, const std::string& text) { Text_SetResult(result, text.data(), text.size()); }

// --- Trimming ---

struct Span {
    // A half-open range over text held elsewhere: end is one past the last byte, so begin == end
    // means empty. A Span does not keep its bytes alive, so the text must outlive it.
    const char* begin;
    const char* end;
};

// Steps by whole code points, so a whitespace character of several bytes goes in one step. Text
// made only of whitespace ends with begin at end.
Span TrimWhiteStart(Span s) {
    while (s.begin < s.end && UTF8_IsWhitespace(s.begin)) s.begin += Text_CharBytes(s.begin);
    return s;
}

Span TrimWhiteEnd(Span s) {
    // Code points vary in width, so the end is found by walking forward and remembering where the
    // last non-white one stopped. For "a b" followed by two spaces, keep moves to offset 1, then
    // 3, and the range ends at 3. With nothing but whitespace, keep never leaves begin and the
    // range is empty.
    const char* keep = s.begin;
    for (const char* p = s.begin; p < s.end;) {
        const size_t bytes = Text_CharBytes(p);
        if (!UTF8_IsWhitespace(p)) keep = p + bytes;
        p += bytes;
    }
    s.end = keep;
    return s;
}

// The trim strings, empty ones left out: an empty string matches everywhere and consumes nothing.
std::vector<std::string> TrimStrings(const RefArray* array) {
    std::vector<std::string> list;
    for (int32_t i = 0; array && i < array->length; ++i) {
        const char* text = RValue_GetText(&array->items[i]);
        if (text && *text) list.emplace_back(text);
    }
    return list;
}

// After each match the search restarts at the first string, so the strings are cut in any
// sequence. With "ab" and "a" on "aabc", "ab" fails, "a" is cut, then "ab" matches and "c" is
// left. The loop ends because each string in the list has at least one byte; an empty one would
// match forever.
Span TrimListStart(Span s, const std::vector<std::string>& list) {
    for (bool again = true; again;) {
        again = false;
        for (const std::string& t : list) {
            // The length test must come first: it stops memcmp from reading beyond the end of the
            // range.
            if (static_cast<size_t>(s.end - s.begin) >= t.size() && std::memcmp(s.begin, t.data(), t.size()) == 0) {
                s.begin += t.size();
                again = true;
                break;
            }
        }
    }
    return s;
}

Span TrimListEnd(Span s, const std::vector<std::string>& list) {
    for (bool again = true; again;) {
        again = false;
        for (const std::string& t : list) {
            if (static_cast<size_t>(s.end - s.begin) >= t.size() &&
                std::memcmp(s.end - t.size(), t.data(), t.size()) == 0) {
                s.end -= t.size();
                again = true;
                break;
            }
        }
    }
    return s;
}

// The error texts differ between the three trim built-ins, so they are passed in as data while the
// logic stays shared.
struct TrimMessages {
    const char* elements;
    const char* count;
};

void Trim(RValue& result, int32_t argc, RValue* args, bool start, bool end, const TrimMessages& m) {
    const TextArg text = Text_OfArg(argc, args, 0);
    Span s{text.p, text.p + text.length};
    if (argc == 1) {
        if (start) s = TrimWhiteStart(s);
        if (end) s = TrimWhiteEnd(s);
    } else if (argc == 2) {
        if (!Arg_IsArray(argc, args, 1)) return;
        const RefArray* array = args[1].arr;
        // The whole array is checked before anything is trimmed, so one element that is not a
        // string ends the call with no result set.
        for (int32_t i = 0; array && i < array->length; ++i) {
            if (array->items[i].kind != VALUE_STRING) {
                ReportRuntimeError("%s", m.elements);
                return;
            }
        }
        const std::vector<std::string> list = TrimStrings(array);
        if (start) s = TrimListStart(s, list);
        // The end is trimmed from what the start trim left, so no byte is cut twice. For "aba"
        // with "ab" and "ba", the start gives "a", and "ba" no longer fits at the end.
        if (end) s = TrimListEnd(s, list);
    } else {
        ReportRuntimeError("%s", m.count);
        return;
    }
    Text_SetResult(result, s.begin, static_cast<size_t>(s.end - s.begin), &text);
}

// --- Splitting ---

struct SplitOptions {
    bool removeEmpty = false;
    // The default is the largest 32-bit integer, in effect no limit. The value stays a double and
    // is compared as one, so a limit of 1.5 allows two splits.
    double maxSplits = 2147483647.0;
};

SplitOptions ReadSplitOptions(int32_t argc, RValue* args) {
    SplitOptions o;
    if (argc > 2) o.removeEmpty = Arg_GetBool(argc, args, 2);
    if (argc > 3) o.maxSplits = Arg_GetReal(argc, args, 3);
    return o;
}

// Stores the pieces as strings in the new result array: it grows once, to its full length (every
// item the number 0), and each string is made in its item.
void StorePieces(RValue& result, const std::vector<Span>& pieces) {
    // The caller must have run Result_NewArray on the result first, because its array is used here
    // directly.
    RefArray* array = result.arr;
    RefArray_Resize(array, static_cast<int32_t>(pieces.size()));
    if (array->length != static_cast<int32_t>(pieces.size())) return;  // more pieces than an array holds
    for (size_t i = 0; i < pieces.size(); ++i)
        RValue_InitText(&array->items[i], pieces[i].begin, static_cast<size_t>(pieces[i].end - pieces[i].begin));
}

// The walk shared by both splits: at each code point the first delimiter that stands there (in
// list order) ends a piece. The cursor goes from one place where some delimiter occurs to the
// next (each delimiter's next occurrence is kept until the cursor passes it), stepping the code
// points between, so a delimiter found inside a code point is passed over.
std::vector<Span> Split(const char* text, const std::vector<std::string>& delimiters, const SplitOptions& o) {
    // The pieces point into text, so it must stay valid until StorePieces has copied them into the
    // result.
    std::vector<Span> pieces;
    const char* end = text + std::strlen(text);
    const char* pieceStart = text;
    const char* cursor = text;
    double splits = 0;
    auto add = [&](const char* from, const char* to) {
        // Dropping an empty piece does not give its split back, since the count is raised outside
        // this helper. Splitting ",a,b" at "," with a limit of 1 and removeEmpty set gives the
        // single piece "a,b".
        if (from == to && o.removeEmpty) return;
        pieces.push_back(Span{from, to});
    };
    // Each delimiter's next occurrence at or after the cursor, once searched; null when none.
    std::vector<const char*> next(delimiters.size(), nullptr);
    // Needed beside next, where null alone could mean either not searched yet or searched and not
    // found.
    std::vector<bool> searched(delimiters.size(), false);
    auto refresh = [&](size_t i) {
        const std::string& d = delimiters[i];
        // The cursor only moves forward, so a hit at or after it is still the nearest one, and a
        // search that found nothing never has to be repeated.
        if (searched[i] && (next[i] == nullptr || next[i] >= cursor)) return;
        searched[i] = true;
        next[i] = d.empty() || static_cast<size_t>(end - cursor) < d.size()
                      ? nullptr
                      : static_cast<const char*>(memmem(cursor, static_cast<size_t>(end - cursor), d.data(), d.size()));
    };
    while (cursor < end && splits < o.maxSplits) {
        const char* nearest = nullptr;
        for (size_t i = 0; i < delimiters.size(); ++i) {
            refresh(i);
            if (next[i] && (nearest == nullptr || next[i] < nearest)) nearest = next[i];
        }
        if (nearest == nullptr) break;
        cursor = Text_StepTo(cursor, nearest, end);
        // The stepping went past an occurrence that began inside a code point. The next round's
        // refresh sees that this hit lies behind the cursor and searches again.
        if (cursor != nearest) continue;
        // A match is certain here, because nearest came from one of the entries in next. List
        // order settles ties: on "abc", "a" before "ab" leaves "bc", while "ab" before "a" leaves
        // "c".
        const std::string* match = nullptr;
        for (size_t i = 0; i < delimiters.size() && match == nullptr; ++i)
            if (next[i] == cursor) match = &delimiters[i];
        add(pieceStart, cursor);
        ++splits;
        // Skipping the whole delimiter rules out overlapping matches: "aaa" split at "aa" gives an
        // empty piece and "a".
        cursor += match->size();
        pieceStart = cursor;
    }
    // The rest is a piece too, even when empty: "a," gives "a" and an empty piece. Empty text
    // gives one empty piece, or none with removeEmpty.
    add(pieceStart, end);
    return pieces;
}

// Stores the argument's own value at index 0 rather than a string built from a Span, and does not
// consult removeEmpty.
void ArgumentAsOnlyPiece(RValue& result, CInstance* self, RValue* argument) {
    Array_SetElement(&result, argument, AsObject(self), 0);
}

// --- Joining ---

// The texts of the range's elements of the array argument, with the delimiter between them.
std::string JoinRange(const RefArray* array, int32_t argc, RValue* args, int32_t offsetIndex, const char* delimiter) {
    std::string out;
    const int32_t length = array ? array->length : 0;
    // offsetIndex is the position of the first range argument, which differs by caller: 2 when a
    // delimiter comes before the array, 1 when there is none. A null array counts as length 0.
    const ArrayRange range = Array_ResolveRangeArgs(length, argc, args, offsetIndex);
    for (int32_t k = 0; k < range.count; ++k) {
        if (k > 0 && delimiter) out += delimiter;
        Text_AppendValue(out, &array->items[range.Index(k)]);
    }
    return out;
}

}  // namespace

FUNCTION_BUILTIN(F_StringTrimStart) {
    static const TrimMessages m{"string_trim_start :: argument1 should be an array of strings",
                                "string_trim_start:: function expects either 1 or 2 arguments"};
    Trim(result, argc, args, true, false, m);
}

FUNCTION_BUILTIN(F_StringTrimEnd) {
    static const TrimMessages m{"string_trim_end :: argument1 should be an array of strings",
                                "string_trim_end :: function expects either 1 or 2 arguments"};
    Trim(result, argc, args, false, true, m);
}

FUNCTION_BUILTIN(F_StringTrim) {
    static const TrimMessages m{"string_trim :: argument1 should be an array of strings",
                                "string_trim :: function expects either 1 or 2 arguments"};
    Trim(result, argc, args, true, true, m);
}

FUNCTION_BUILTIN(F_StringSplit) {
    // Made before any argument is checked, since both ways of filling the result need an array to
    // be there.
    Result_NewArray(result);
    const char* text = Arg_GetString(argc, args, 0);
    const std::string delimiter = Arg_GetString(argc, args, 1);
    const SplitOptions o = ReadSplitOptions(argc, args);
    if (o.maxSplits <= 0 || delimiter.empty()) {
        ArgumentAsOnlyPiece(result, self, &args[0]);
        return;
    }
    StorePieces(result, Split(text, {delimiter}, o));
}

FUNCTION_BUILTIN(F_StringSplitExt) {
    Result_NewArray(result);
    const char* text = Arg_GetString(argc, args, 0);
    if (argc < 2 || (args[1].kind & RVALUE_KIND_MASK) != VALUE_ARRAY) {
        ReportRuntimeError("string_split_ext :: argument 1 is not an array");
        return;
    }
    const SplitOptions o = ReadSplitOptions(argc, args);
    if (o.maxSplits <= 0) {
        ArgumentAsOnlyPiece(result, self, &args[0]);
        return;
    }
    const RefArray* array = args[1].arr;
    // With no delimiters at all, Split stops in its first round and returns the text as one piece.
    const std::vector<std::string> delimiters =
        array ? String_ValueTexts(array->items, array->length) : std::vector<std::string>();
    StorePieces(result, Split(text, delimiters, o));
}

FUNCTION_BUILTIN(F_StringJoin) {
    if (argc < 2) {
        Result_SetString(result, "");
        return;
    }
    const std::string delimiter = Arg_GetString(argc, args, 0);
    std::string out;
    for (int32_t i = 1; i < argc; ++i) {
        // The delimiter goes before each value but the first, so "-", "a", "b", "c" gives "a-b-c"
        // with nothing trailing.
        if (i > 1) out += delimiter;
        Text_AppendValue(out, &args[i]);
    }
    SetText(result, out);
}

FUNCTION_BUILTIN(F_StringJoinExt) {
    if (argc < 2) {
        Result_SetString(result, "");
        return;
    }
    if ((args[1].kind & RVALUE_KIND_MASK) != VALUE_ARRAY) {
        ReportRuntimeError("string_build_ext :: argument 1 is not an array");
        return;
    }
    const std::string delimiter = Arg_GetString(argc, args, 0);
    SetText(result, JoinRange(args[1].arr, argc, args, 2, delimiter.c_str()));
}

FUNCTION_BUILTIN(F_StringConcat) {
    if (argc < 1) {
        ReportRuntimeError("string_concat :: needs at least 1 argument to operate on");
        return;
    }
    std::string out;
    for (int32_t i = 0; i < argc; ++i) Text_AppendValue(out, &args[i]);
    SetText(result, out);
}

FUNCTION_BUILTIN(F_StringConcatExt) {
    if (argc < 1 || (args[0].kind & RVALUE_KIND_MASK) != VALUE_ARRAY) {
        ReportRuntimeError("string_build_ext :: argument 0 is not an array");
        return;
    }
    SetText(result, JoinRange(args[0].arr, argc, args, 1, nullptr));
}

FUNCTION_BUILTIN(F_StringForeach) {
    // An own copy, because starts points into it while the callbacks run game code.
    const std::string text = Arg_GetString(argc, args, 0);
    const RValue* function = Arg_GetMethod(argc, args, 1, self, other);
    if (function == nullptr) return;
    const RValue callable = *function;
    const int32_t n = UTF8_Length(text.c_str());
    double position = argc > 2 ? Arg_GetReal(argc, args, 2) : 1.0;
    // Positions count from 1 for the game and from 0 here. Only positive ones shift: 3 becomes 2,
    // while 0 and -1 pass through unchanged.
    if (position > 0) position -= 1;
    const double length = argc > 3 ? Arg_GetReal(argc, args, 3) : static_cast<double>(n);
    const ArrayRange range = Array_ResolveRange(n, position, length);
    if (range.count <= 0) return;
    // The start of every code point, so that the walk can go either way.
    std::vector<const char*> starts;
    starts.reserve(static_cast<size_t>(n) + 1);
    for (const char* p = text.c_str(); *p != '\0'; p += Text_CharBytes(p)) starts.push_back(p);
    // The extra entry marks the end of the text, so the last code point's length is also the
    // difference of two neighbours. For a one-byte character followed by a two-byte one, the
    // entries are offsets 0, 1 and 3.
    starts.push_back(text.c_str() + text.size());
    for (int32_t k = 0; k < range.count; ++k) {
        const int32_t i = range.Index(k);
        RValue args2[2];
        RValue_InitText(&args2[0], starts[static_cast<size_t>(i)],
                        static_cast<size_t>(starts[static_cast<size_t>(i) + 1] - starts[static_cast<size_t>(i)]));
        // The callback gets the position counted from 1 again, whichever way the range runs.
        args2[1].val = i + 1;
        args2[1].flags = 0;
        args2[1].kind = VALUE_REAL;
        // Frees the character's string at the end of each round, also when an exception leaves the
        // call. The position is a plain number and needs no release.
        struct Release {
            RValue* v;
            ~Release() { RValue_Free(v); }
        } release{&args2[0]};
        RValue* list[2] = {&args2[0], &args2[1]};
        // Takes the callback's return value, which is not looked at: a callback cannot end the
        // walk by returning something.
        ScopedValue ignored;
        VM_CallMethod(AsObject(self), AsObject(other), &ignored.value, 2, &callable, list);
    }
}
