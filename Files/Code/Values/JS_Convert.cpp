/*
 * Converts script values to primitives, numbers, booleans and strings, and builds the equality and
 * ordering operators on those conversions. Objects go through F_JS_ToPrimitive and
 * JS_Object_DefaultValue, which call the object's own toString or valueOf, so a conversion can run
 * game code and can throw. Conversions that can fail return a result code, and the code is passed
 * up unchanged until a caller handles it. Temporaries that may hold a reference start as undefined
 * and are freed by the function that declared them.
 */
#include "Files/Code/Values/JS_Convert.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Files/Base/UTF8.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Number.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Unicode/Code_Unicode.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/RValue.h"

namespace {

// Copies the bits as they are, so a NaN keeps its exact payload. The constants below are set in
// the order they are written, and g_UndefinedNumber relies on kQuietNaN coming before it.
double BitsToDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Text that is not a number: all payload bits set, sign clear.
const double kTextFailureNaN = BitsToDouble(0x7FFFFFFFFFFFFFFFull);
// What the default-value protocol gives when nothing answers.
const double kQuietNaN = BitsToDouble(0x7FF8000000000000ull);
// The number undefined stands for.
double g_UndefinedNumber = kQuietNaN;

// Masks off the bits of kind that lie outside the kind mask; comparing the raw field with a VALUE_
// constant could miss when such bits are set.
inline uint32_t KindOf(const RValue* v) { return v->kind & RVALUE_KIND_MASK; }

// Overwrites out without releasing it. A caller whose out may hold a counted value has to free
// that first, as JS_Object_DefaultValue does.
void SetReal(RValue* out, double value) {
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

// Bools are left out although they keep their number in val: AbstractEquals has a separate
// conversion step for them.
inline bool IsNumericKind(uint32_t kind) {
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_REF;
}

// The number held by a numeric kind (int32 and ref through their low half).
double NumberOf(const RValue* v) {
    switch (KindOf(v)) {
    case VALUE_INT32:
    case VALUE_REF: return static_cast<double>(v->v32);
    // Above 2^53 a double cannot hold each integer, so the result may be rounded. Comparisons of
    // two int64 values therefore avoid this function.
    case VALUE_INT64: return static_cast<double>(v->v64);
    default: return v->val;
    }
}

// Folds the hints into three: string, number for any of the numeric kinds listed, and default for
// everything else.
int HintOf(int hint) {
    if (hint == VALUE_STRING) return VALUE_STRING;
    if (hint == VALUE_REAL || hint == VALUE_INT32 || hint == VALUE_INT64) return VALUE_REAL;
    return JS_HINT_DEFAULT;
}

const char* SkipWhiteSpace(const char* p) {
    while (*p) {
        int length = 0;
        uint32_t cp = UTF8_DecodeLen(p, &length);
        // A decoded length of 0 or less has to end the loop, as p would otherwise stay in place
        // for good.
        if (!JS_IsWhiteSpace(cp) || length <= 0) break;
        p += length;
    }
    return p;
}

void StringToNumber(RValue* out, const char* text, bool int64) {
    if (text == nullptr) {
        SetReal(out, 0.0);
        return;
    }
    const char* p = SkipWhiteSpace(text);
    // Text that is empty or only white space counts as 0, not as a failure, and so does a null
    // text above.
    if (*p == '\0') {
        SetReal(out, 0.0);
        return;
    }
    const char* end = p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // "0x" needs at least one digit after it. Without this test the loop below would read
        // nothing and give 0.
        if (!JS_IsHexDigit(p[2])) {
            SetReal(out, kTextFailureNaN);
            return;
        }
        uint64_t bits = 0;
        for (end = p + 2; JS_IsHexDigit(*end); ++end) bits = bits * 16 + static_cast<uint64_t>(Hex_DigitValue(*end));
        const auto value = static_cast<int64_t>(bits);
        // "0xFF" becomes the real 255. "0x80000000" is 2147483648, one above INT32_MAX, so it
        // stays an int64 even when the caller did not ask for one. Callers must check the kind
        // before reading val.
        if (!int64 && value >= INT32_MIN && value <= INT32_MAX) {
            SetReal(out, static_cast<double>(value));
        } else {
            out->v64 = value;
            out->flags = 0;
            out->kind = VALUE_INT64;
        }
    } else if (std::strncmp(p, "Infinity", 8) == 0) {
        SetReal(out, std::numeric_limits<double>::infinity());
        end = p + 8;
    } else if (std::strncmp(p, "-Infinity", 9) == 0 || std::strncmp(p, "+Infinity", 9) == 0) {
        SetReal(out, p[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        end = p + 9;
    } else if (Char_IsDigit(*p) || *p == '.' || *p == '+' || *p == '-') {
        char* stop = nullptr;
        SetReal(out, Text_StrToD(p, &stop));
        // The end of the parsed part is kept for the check at the bottom: " 12 " passes because
        // only white space follows, while "12px" fails. A parse that stops where it began has read
        // no number and fails too.
        end = stop;
    } else {
        SetReal(out, kTextFailureNaN);
        return;
    }
    // Trailing text spoils the number. An int64 result would read its NaN bits as a huge integer,
    // so the failure is always a real.
    if (end == p || *SkipWhiteSpace(end) != '\0') SetReal(out, kTextFailureNaN);
}

// A method member is called with the object as self and other. Returns 2 when game code throws,
// 0 with a primitive in out, -1 when the member gave no primitive.
int TryMember(CManagedObject* object, const char* name, RValue* out) {
    RValue member;
    // A missing member gives -1 and not an error, so JS_Object_DefaultValue can go on to its next
    // choice.
    if (JS_GetProperty(object, &member, name) == VALUE_UNSET) return -1;
    RValue owned;  // a getter's result belongs to us
    RValue_SetUndefined(&owned);
    const RValue* callee = &member;
    // The member may be an accessor. Its getter, held in slot 0, is called first, and the value it
    // returns is then treated as the member. The early exits in here need no free, since owned is
    // still undefined.
    if (KindOf(&member) == VALUE_OBJECT && member.obj != nullptr && member.obj->kind == OBJECT_KIND_ACCESSOR) {
        const RValue* getter = member.obj->SlotCell(0);
        if (getter == nullptr || KindOf(getter) == VALUE_UNDEFINED || KindOf(getter) == VALUE_UNSET) return -1;
        CManagedObject* method = getter->obj;
        if (method == nullptr || method->kind != OBJECT_KIND_METHOD) return -1;
        if (ValueModel_CallMethod(object, object, &owned, static_cast<CMethodObject*>(method), 0, nullptr) ==
            JS_RESULT_THROWING) {
            RValue_Free(&owned);
            return JS_RESULT_THROWING;
        }
        callee = &owned;
    }
    int outcome = -1;
    switch (KindOf(callee)) {
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
    case VALUE_ITERATOR:
        ReportRuntimeError("unhandled type for JS_IsCallable %d", static_cast<int>(KindOf(callee)));
        break;
    case VALUE_OBJECT:
        if (callee->obj != nullptr && callee->obj->kind == OBJECT_KIND_METHOD) {
            RValue result;
            RValue_SetUndefined(&result);
            if (ValueModel_CallMethod(object, object, &result, static_cast<CMethodObject*>(callee->obj), 0, nullptr) ==
                JS_RESULT_THROWING) {
                RValue_Free(&result);
                outcome = JS_RESULT_THROWING;
                break;
            }
            // Only a primitive ends the search. An object returned by the member is released and
            // the outcome stays -1, as if the member did not exist.
            if (JS_IsPrimitive(&result)) {
                // The old content of out is freed before the result replaces it. The result is not
                // freed afterwards, because its reference now belongs to out.
                if (RValue_IsCounted(out->kind)) RValue_Free(out);
                *out = result;  // the reference moves
                outcome = JS_RESULT_DONE;
            } else {
                RValue_Free(&result);
            }
        }
        break;
    default: break;
    }
    // Must come after the call: callee may point at owned, and freeing it earlier could take away
    // the method that is being run.
    RValue_Free(&owned);
    return outcome;
}

// Shared start of a code-point comparison: true when a < b as texts of the object runtime.
bool TextLess(const char* a, const char* b) {
    // Null texts compare as empty ones, so null is less than any non-empty text and not less than
    // another null.
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    const size_t la = std::strlen(a);
    const size_t lb = std::strlen(b);
    if (la >= lb && std::memcmp(a, b, lb) == 0) return false;  // a begins with b (equal included)
    if (lb > la && std::memcmp(a, b, la) == 0) return true;     // b begins with a
    // Reached only when neither text begins with the other. "abc" and "abd" agree twice, then c
    // and d decide. Decoding makes the order go by code point instead of by signed char values.
    while (*a && *b) {
        int na = 0;
        int nb = 0;
        const uint32_t ca = UTF8_DecodeLen(a, &na);
        const uint32_t cb = UTF8_DecodeLen(b, &nb);
        if (ca != cb) return ca < cb;
        a += na;
        b += nb;
    }
    return *b != '\0';
}

bool TextEqual(const RValue* a, const RValue* b) {
    const char* ta = RValue_GetText(a);
    const char* tb = RValue_GetText(b);
    // Covers the same text shared by both values, and two null texts. Below it, null counts as
    // empty.
    if (ta == tb) return true;
    return std::strcmp(ta != nullptr ? ta : "", tb != nullptr ? tb : "") == 0;
}

// A fresh string value of the text.
void MakeString(RValue* out, const char* text) {
    // out receives the new string and the caller has to free it. Whatever out held before is
    // overwritten, not released.
    out->str = RefString_Create(text);
    out->flags = 0;
    out->kind = VALUE_STRING;
}

// Declared ahead because CompareConverted and AbstractEquals call each other.
int AbstractEquals(double* out, const RValue* left, const RValue* right, int depth);

// Converts `side` (a copy of one operand) and compares again; `other` stays. The converted
// temporary is released on every path.
template <typename Convert>
int CompareConverted(double* out, const RValue* side, const RValue* other, bool sideIsLeft, int depth,
                     Convert convert, const char* failure) {
    RValue converted;
    // Set to undefined so that freeing it is valid even when convert fails before writing
    // anything.
    RValue_SetUndefined(&converted);
    int code = convert(&converted, side);
    if (code == JS_RESULT_THROWING) {
        RValue_Free(&converted);
        return code;
    }
    if (code != JS_RESULT_DONE) {
        RValue_Free(&converted);
        ReportRuntimeError("%s", failure);
        return JS_RESULT_FAILED;
    }
    // The operands keep their sides, so messages about the left or right side in later rounds
    // still name the correct one.
    code = sideIsLeft ? AbstractEquals(out, &converted, other, depth + 1)
                      : AbstractEquals(out, other, &converted, depth + 1);
    RValue_Free(&converted);
    return code;
}

int AbstractEquals(double* out, const RValue* left, const RValue* right, int depth) {
    *out = 0.0;
    const uint32_t kl = KindOf(left);
    const uint32_t kr = KindOf(right);
    // Every numeric kind is a number here: an int32 equals the same int32 and the real of its value.
    if (IsNumericKind(kl) && IsNumericKind(kr)) {
        // Two int64 values are compared exactly. A mixed pair goes through double, so the int64
        // 9007199254740993 equals the real 9007199254740992, to which it rounds.
        if (kl == VALUE_INT64 && kr == VALUE_INT64)
            *out = left->v64 == right->v64 ? 1.0 : 0.0;
        else
            *out = NumberOf(left) == NumberOf(right) ? 1.0 : 0.0;
        return JS_RESULT_DONE;
    }
    if (kl == kr) {
        switch (kl) {
        case VALUE_STRING: *out = TextEqual(left, right) ? 1.0 : 0.0; break;
        case VALUE_UNDEFINED:
        case VALUE_NULL: *out = 1.0; break;
        // Two objects are equal only when they are the same object; neither is converted.
        // Conversion happens only when the other side is a primitive.
        case VALUE_OBJECT: *out = left->obj == right->obj ? 1.0 : 0.0; break;
        case VALUE_BOOL: *out = left->val == right->val ? 1.0 : 0.0; break;
        default: break;
        }
        return JS_RESULT_DONE;
    }
    if ((kl == VALUE_UNDEFINED && kr == VALUE_NULL) || (kl == VALUE_NULL && kr == VALUE_UNDEFINED)) {
        *out = 1.0;
        return JS_RESULT_DONE;
    }
    if (depth > 8) return JS_RESULT_DONE;  // primitives never need more than a few rounds
    auto toNumber = [](RValue* to, const RValue* from) { return JS_ToNumber(to, from, false); };
    auto toPrimitive = [](RValue* to, const RValue* from) { return F_JS_ToPrimitive(to, from, VALUE_REAL); };
    const char* rightNumber = "Failed to convert right-hand-side of == to a number.";
    const char* leftNumber = "Failed to convert left-hand-side of == to a number.";
    // Bools go first, turning into numbers for the next round. For true == "1", round one makes it
    // 1 == "1", round two turns the text into 1, and round three compares two numbers and gives 1.
    if (kl == VALUE_BOOL) return CompareConverted(out, left, right, true, depth, toNumber, leftNumber);
    if (kr == VALUE_BOOL) return CompareConverted(out, right, left, false, depth, toNumber, rightNumber);
    if (IsNumericKind(kl) && kr == VALUE_STRING)
        return CompareConverted(out, right, left, false, depth, toNumber, rightNumber);
    if (kl == VALUE_STRING && IsNumericKind(kr))
        return CompareConverted(out, left, right, true, depth, toNumber, leftNumber);
    if ((IsNumericKind(kl) || kl == VALUE_STRING) && kr == VALUE_OBJECT)
        return CompareConverted(out, right, left, false, depth, toPrimitive,
                                "Failed to convert right-hand-side of == to a primitive.");
    if (kl == VALUE_OBJECT && (IsNumericKind(kr) || kr == VALUE_STRING)) {
        // A failed conversion of the left side gets a second try before it is reported.
        auto twice = [](RValue* to, const RValue* from) {
            int code = F_JS_ToPrimitive(to, from, VALUE_REAL);
            if (code != JS_RESULT_FAILED) return code;
            // The first attempt may have left something in the target, so it is released and reset
            // before the second one. A throw is returned at once and not tried again.
            RValue_Free(to);
            RValue_SetUndefined(to);
            return F_JS_ToPrimitive(to, from, VALUE_REAL);
        };
        return CompareConverted(out, left, right, true, depth, twice,
                                "Failed to convert left-hand-side of == to a primitive.");
    }
    // Pairs with no rule end here as unequal, for example null against 0 or undefined against a
    // string.
    return JS_RESULT_DONE;
}

}  // namespace

// ---- Value tests ----

uint32_t RValue_GetKind(const RValue* value) { return KindOf(value); }

bool RValue_KindsDiffer(const RValue* a, const RValue* b) {
    auto group = [](uint32_t kind) {
        // Bools belong to the number group here, unlike in IsNumericKind, so a bool and a real do
        // not count as different kinds.
        return (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
                kind == VALUE_REF)
                   ? static_cast<uint32_t>(VALUE_REAL)
                   : kind;
    };
    return group(KindOf(a)) != group(KindOf(b));
}

bool JS_IsPrimitive(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF: return true;
    default: return false;
    }
}

CManagedObject* RValue_GetObject(const RValue* value) { return KindOf(value) == VALUE_OBJECT ? value->obj : nullptr; }

bool RValue_IsUnset(const RValue* value) { return KindOf(value) == VALUE_UNSET; }

bool JS_IsMethodObject(const CManagedObject* object) { return object != nullptr && object->kind == OBJECT_KIND_METHOD; }

void RValue_Clear(RValue* value) { RValue_SetUnset(value); }

int Double_IsNormalOrSpecial(double value) {
    // Gives 1 for normal numbers and also for NaN and the infinities; only zeros and subnormal
    // numbers give 0.
    const int c = std::fpclassify(value);
    return c != FP_ZERO && c != FP_SUBNORMAL;
}

// ---- Conversions ----

int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint) {
    if (JS_IsPrimitive(value)) {
        // When out and value are the same variable there is nothing to do. Going on would free the
        // value just before copying it.
        if (out == value) return JS_RESULT_DONE;
        if (RValue_IsCounted(out->kind)) RValue_Free(out);
        RValue_Copy(out, value);
        return JS_RESULT_DONE;
    }
    if (KindOf(value) == VALUE_OBJECT) return JS_Object_DefaultValue(value->obj, out, hint);
    ReportRuntimeError("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(KindOf(value)));
    return JS_RESULT_FAILED;
}

int JS_Object_DefaultValue(CManagedObject* object, RValue* out, int hint) {
    hint = HintOf(hint);
    // An object of class "Date" prefers its text when the caller states no preference; other
    // classes are treated as numbers then.
    const bool stringFirst = hint == VALUE_STRING ||
                             (hint == JS_HINT_DEFAULT && object != nullptr && object->ClassName() != nullptr &&
                              std::strcmp(object->ClassName(), "Date") == 0);
    if (object != nullptr) {
        if (stringFirst) {
            int code = TryMember(object, "toString", out);
            // Both a finished conversion and a throw are 0 or more and end the search; only -1
            // moves on to valueOf.
            if (code >= 0) return code;
        }
        int code = TryMember(object, "valueOf", out);
        if (code >= 0) return code;
    }
    // When nothing answered, a string-first request fails and the caller has to deal with it,
    // while a number request succeeds with NaN. A null object takes the same two ways.
    if (stringFirst) return JS_RESULT_FAILED;
    if (RValue_IsCounted(out->kind)) RValue_Free(out);
    SetReal(out, kQuietNaN);
    return JS_RESULT_DONE;
}

bool JS_ToBoolean(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_REAL: return !(value->val == 0.0 || std::isnan(value->val));
    case VALUE_INT32:
    case VALUE_REF: return value->v32 != 0;
    case VALUE_INT64: return value->v64 != 0;
    case VALUE_STRING: {
        const char* text = RValue_GetText(value);
        // Only the empty text is false; "0" and "false" are true because the content is not
        // interpreted.
        return text != nullptr && text[0] != '\0';
    }
    case VALUE_OBJECT: return true;
    case VALUE_BOOL: return value->val != 0.0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return false;
    default:
        ReportRuntimeError("unhandled type (%d) for JS_ToBoolean", static_cast<int>(KindOf(value)));
        return false;
    }
}

bool JS_IsCallable(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_OBJECT: return JS_IsMethodObject(value->obj);
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF:
    // Unset is an ordinary "no", whereas the kinds that reach default are reported before the same
    // answer is given.
    case VALUE_UNSET: return false;
    default:
        ReportRuntimeError("unhandled type for JS_IsCallable %d", static_cast<int>(KindOf(value)));
        return false;
    }
}

int JS_ToNumber(RValue* out, const RValue* value, bool int64) {
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL: SetReal(out, value->val); return JS_RESULT_DONE;
    case VALUE_INT32:
    case VALUE_REF: SetReal(out, static_cast<double>(value->v32)); return JS_RESULT_DONE;
    case VALUE_INT64: SetReal(out, static_cast<double>(value->v64)); return JS_RESULT_DONE;
    case VALUE_NULL: SetReal(out, 0.0); return JS_RESULT_DONE;
    case VALUE_UNDEFINED: SetReal(out, g_UndefinedNumber); return JS_RESULT_DONE;
    // The int64 flag matters only for strings. Even without it a large hexadecimal text can give
    // an int64 result.
    case VALUE_STRING: StringToNumber(out, RValue_GetText(value), int64); return JS_RESULT_DONE;
    case VALUE_OBJECT: {
        CManagedObject* object = value->obj;
        // Instances are handled before the default-value protocol, so their valueOf is not called.
        if (object != nullptr && object->kind == OBJECT_KIND_INSTANCE) {
            // An instance stands for its id.
            SetReal(out, static_cast<double>(ValueModel_InstanceId(object)));
            return JS_RESULT_DONE;
        }
        RValue primitive;
        RValue_SetUndefined(&primitive);
        int code = F_JS_ToPrimitive(&primitive, value, VALUE_REAL);
        // The second call cannot recurse further: a finished F_JS_ToPrimitive has left a
        // primitive, and primitives are handled by the cases above.
        if (code == JS_RESULT_DONE) code = JS_ToNumber(out, &primitive, false);
        RValue_Free(&primitive);
        return code;
    }
    // out is left untouched although the result says done, so a caller has to give it a starting
    // value, as NumberFor does.
    default: return JS_RESULT_DONE;  // arrays, pointers, vectors and unset have no number
    }
}

namespace {

// ToNumber, then the number as a double (an int64 result converted).
int NumberFor(const RValue* value, double* out) {
    RValue number;
    // The starting value is what kinds without a number end up with: an array, for example, comes
    // out as 0.
    SetReal(&number, 0.0);
    const int code = JS_ToNumber(&number, value, false);
    *out = KindOf(&number) == VALUE_INT64 ? static_cast<double>(number.v64) : number.val;
    RValue_Free(&number);
    return code;
}

// The number truncated toward zero to 64 bits, or 0 when that cannot hold it (NaN, infinities and
// magnitudes of 2^63 or more all end with 32 zero bits).
uint64_t TruncBits(double number) {
    // Casting a double that does not fit to int64_t is undefined, so the range is checked first.
    // The negated form also catches NaN, for which the comparison is false.
    if (!(std::fabs(number) < 9223372036854775808.0)) return 0;
    return static_cast<uint64_t>(static_cast<int64_t>(number));
}

}  // namespace

int JS_ToUint32(RValue* out, const RValue* value) {
    double number = 0.0;
    const int code = NumberFor(value, &number);
    if (code != JS_RESULT_DONE) return code;
    // Keeps the low 32 bits, which wraps modulo 2^32: -1 gives 4294967295, and 4294967301.5 is cut
    // to 4294967301 and gives 5. On a failed conversion out is not written.
    SetReal(out, static_cast<double>(static_cast<uint32_t>(TruncBits(number))));
    return JS_RESULT_DONE;
}

int JS_ToInt32(RValue* out, const RValue* value) {
    double number = 0.0;
    const int code = NumberFor(value, &number);
    if (code != JS_RESULT_DONE) return code;
    // The same low 32 bits read as signed: 4294967295 gives -1 and 2147483648 gives -2147483648.
    // The result is still stored as a real.
    SetReal(out, static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(TruncBits(number)))));
    return JS_RESULT_DONE;
}

double JS_ToInteger(const RValue* value) {
    double number = 0.0;
    // NaN marks a failed or throwing conversion. It cannot be mistaken for a result, because a
    // number that is NaN is turned into 0 on the next line.
    if (NumberFor(value, &number) != JS_RESULT_DONE) return std::numeric_limits<double>::quiet_NaN();
    if (std::isnan(number)) return 0.0;
    if (std::isinf(number) || number == 0.0) return number;
    return std::trunc(number);
}

int JS_ToString(RValue* out, const RValue* value) {
    // Clears out before value is read, so the two must not be the same variable. If an object's
    // conversion fails, out stays unset.
    RValue_SetUnset(out);
    switch (KindOf(value)) {
    case VALUE_STRING: RValue_Copy(out, value); return JS_RESULT_DONE;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: {
        const double number = NumberOf(value);
        char text[DOUBLE_SHORTEST_BUFFER_SIZE];
        if (std::isnan(number)) {
            MakeString(out, "NaN");
        } else if (std::isinf(number)) {
            MakeString(out, number > 0 ? "Infinity" : "-Infinity");
        } else if (number == 0.0) {
            // Handled apart so that negative zero gives "0" without a sign.
            MakeString(out, "0");
        } else {
            Double_FormatShortest(text, number);
            MakeString(out, text);
        }
        return JS_RESULT_DONE;
    }
    case VALUE_UNDEFINED: MakeString(out, "undefined"); return JS_RESULT_DONE;
    case VALUE_NULL: MakeString(out, "null"); return JS_RESULT_DONE;
    case VALUE_BOOL: MakeString(out, value->val != 0.0 ? "true" : "false"); return JS_RESULT_DONE;
    case VALUE_OBJECT: {
        RValue primitive;
        RValue_SetUndefined(&primitive);
        int code = F_JS_ToPrimitive(&primitive, value, VALUE_STRING);
        // Runs at most one level deep, since the conversion before it leaves a primitive. The
        // temporary is freed on success and failure alike, after the text has been made.
        if (code == JS_RESULT_DONE) code = JS_ToString(out, &primitive);
        RValue_Free(&primitive);
        return code;
    }
    default: MakeString(out, "[[unknown]]"); return JS_RESULT_DONE;
    }
}

// ---- Comparisons ----

bool JS_SameValue(const RValue* a, const RValue* b) {
    const uint32_t kind = KindOf(a);
    // Kinds must match exactly, without the grouping JS_StrictEquals uses: an int32 1 and a real 1
    // are not the same value here.
    if (kind != KindOf(b) || kind > 15) return false;
    switch (kind) {
    case VALUE_INT64: return a->v64 == b->v64;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_REF: return NumberOf(a) == NumberOf(b);
    case VALUE_BOOL: return a->val == b->val;
    case VALUE_STRING: return TextEqual(a, b);
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return a->obj == b->obj;
    default: return false;
    }
}

bool JS_StrictEquals(const RValue* a, const RValue* b) {
    const uint32_t ka = KindOf(a);
    const uint32_t kb = KindOf(b);
    // Different kinds go on only when both are in the number group, so in the cases below b is
    // either of the same kind as a or something RValue_ToReal is given to read as a number.
    if (ka != kb && RValue_KindsDiffer(a, b)) return false;
    switch (ka) {
    case VALUE_REAL:
    case VALUE_BOOL: return a->val == RValue_ToReal(b);
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        // Two int64 values are compared as integers to keep the digits a double would lose; any
        // other pairing is compared as doubles.
        if (ka == VALUE_INT64 && kb == VALUE_INT64) return a->v64 == b->v64;
        return NumberOf(a) == RValue_ToReal(b);
    case VALUE_STRING: return TextEqual(a, b);
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return a->obj == b->obj;
    default: return false;
    }
}

int JS_AbstractEquals(double* out, const RValue* left, const RValue* right) {
    // Starts the round counter at 0; it rises with each conversion and limits the recursion.
    return AbstractEquals(out, left, right, 0);
}

int JS_LessThan(RValue* out, const RValue* left, const RValue* right, bool leftFirst) {
    SetReal(out, 0.0);
    RValue pl;
    RValue pr;
    RValue_SetUndefined(&pl);
    RValue_SetUndefined(&pr);
    auto release = [&] {
        RValue_Free(&pl);
        RValue_Free(&pr);
    };
    // Converting can run game code, so the order is visible to scripts. leftFirst chooses which
    // operand is converted first, while into keeps each result on its own side, so the comparison
    // itself is not swapped.
    const RValue* order[2] = {leftFirst ? left : right, leftFirst ? right : left};
    RValue* into[2] = {leftFirst ? &pl : &pr, leftFirst ? &pr : &pl};
    for (int i = 0; i < 2; ++i) {
        const int code = F_JS_ToPrimitive(into[i], order[i], VALUE_REAL);
        if (code == JS_RESULT_THROWING) {
            release();
            return code;
        }
        if (code != JS_RESULT_DONE) {
            release();
            ReportRuntimeError("Comparison failed to convert left argument to primitive value.");
            return JS_RESULT_FAILED;
        }
    }
    // Only two strings compare as text: "10" is less than "9" because 1 comes before 9. With a
    // number on either side both become numbers, and 10 < "9" is false.
    if (KindOf(&pl) == VALUE_STRING && KindOf(&pr) == VALUE_STRING) {
        out->val = TextLess(RValue_GetText(&pl), RValue_GetText(&pr)) ? 1.0 : 0.0;
        release();
        return JS_RESULT_DONE;
    }
    double l = 0.0;
    double r = 0.0;
    int code = NumberFor(&pl, &l);
    if (code == JS_RESULT_DONE) code = NumberFor(&pr, &r);
    // Both numbers are plain doubles by now, so the primitives can go before the code is checked,
    // and one release serves success and failure.
    release();
    if (code != JS_RESULT_DONE) return code;
    if (std::isnan(l) || std::isnan(r)) {
        // A NaN on either side makes the answer undefined and not 0, so callers can tell "no
        // order" from "not less" and must check the kind before reading val.
        RValue_SetUndefined(out);
        return JS_RESULT_DONE;
    }
    // Zeros of either sign are equal and the infinities order themselves: plain < says it all.
    out->val = l < r ? 1.0 : 0.0;
    return JS_RESULT_DONE;
}
