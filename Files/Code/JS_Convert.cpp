/*
 * Converts a script value to a number, writing the result to an output value and returning a
 * status code. Numeric kinds, null and undefined are settled in one switch; text goes through a
 * hand-written scan, and an object has its "valueOf" method called, whose primitive result goes
 * through the same switch again. The result is a real except for some hexadecimal text, which
 * yields a 64-bit integer. Text or an object that gives no number produces a NaN with a done
 * status, so a throwing "valueOf" is what callers must check for.
 */
#include "Files/Code/JS_Convert.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Files/Base/UTF8.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Unicode.h"
#include "Files/Code/JS_Object.h"
#include "Files/Code/RValue.h"

namespace {

double BitsToDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Text that is not a number: all payload bits set, sign clear.
const double kTextFailureNaN = BitsToDouble(0x7FFFFFFFFFFFFFFFull);
// Differs from the text NaN in its payload bits alone, so only a bitwise comparison can tell the
// two apart.
const double kQuietNaN = BitsToDouble(0x7FF8000000000000ull);
double g_UndefinedNumber = kQuietNaN;

void SetReal(RValue* out, double value) {
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

// Stops at the terminator, so the returned pointer can always be dereferenced. A decoded length of
// zero also ends the scan, which would otherwise never advance.
const char* SkipWhiteSpace(const char* p) {
    while (*p) {
        int length = 0;
        uint32_t cp = UTF8_DecodeLen(p, &length);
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
    // Empty or blank text counts as 0, not as NaN.
    if (*p == '\0') {
        SetReal(out, 0.0);
        return;
    }
    const char* end = p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        if (!JS_IsHexDigit(p[2])) {
            SetReal(out, kTextFailureNaN);
            return;
        }
        uint64_t bits = 0;
        // For "0x1F" the steps are 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31. Beyond 16 significant
        // digits the highest bits drop out.
        for (end = p + 2; JS_IsHexDigit(*end); ++end) bits = bits * 16 + static_cast<uint64_t>(Hex_DigitValue(*end));
        const auto value = static_cast<int64_t>(bits);
        // The range is tested after the signed cast: "0x80000000" is 2147483648 and stays a 64-bit
        // integer, while sixteen F digits become -1 and give a real.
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
        end = stop;
        if (end == p) {
            SetReal(out, kTextFailureNaN);
            return;
        }
    } else {
        SetReal(out, kTextFailureNaN);
        return;
    }
    // Only white space may follow the number: "12 " is 12, but "12px" is NaN.
    if (*SkipWhiteSpace(end) != '\0') out->val = kTextFailureNaN;
}

bool IsPrimitiveKind(uint32_t kind) {
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF:
        return true;
    default:
        return false;
    }
}

// The number hint of the default-value protocol: only "valueOf" is tried.
int StructToNumber(RValue* out, CManagedObject* object) {
    RValue member;
    JS_GetProperty(object, &member, "valueOf");
    if (member.kind == VALUE_OBJECT && member.obj && member.obj->kind == OBJECT_KIND_METHOD) {
        RValue result;
        RValue_SetUndefined(&result);
        int code = Method_Call(object, object, &result, static_cast<CMethodObject*>(member.obj), 0, nullptr);
        if (code == JS_RESULT_THROWING) {
            RValue_Free(&result);
            return code;
        }
        if (IsPrimitiveKind(result.kind)) {
            // The result is primitive here, so this call cannot come back to an object. It must
            // precede the free, since text is read from the result.
            int converted = JS_ToNumber(out, &result, false);
            RValue_Free(&result);
            return converted;
        }
        RValue_Free(&result);
    }
    SetReal(out, kQuietNaN);
    return JS_RESULT_DONE;
}

}  // namespace

int JS_ToNumber(RValue* out, const RValue* value, bool int64) {
    switch (value->kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        SetReal(out, value->val);
        return JS_RESULT_DONE;
    case VALUE_INT32:
    case VALUE_REF:
        SetReal(out, static_cast<double>(value->v32));
        return JS_RESULT_DONE;
    case VALUE_INT64:
        SetReal(out, static_cast<double>(value->v64));
        return JS_RESULT_DONE;
    case VALUE_NULL:
        SetReal(out, 0.0);
        return JS_RESULT_DONE;
    case VALUE_UNDEFINED:
        SetReal(out, g_UndefinedNumber);
        return JS_RESULT_DONE;
    case VALUE_STRING:
        StringToNumber(out, RValue_GetText(value), int64);
        return JS_RESULT_DONE;
    case VALUE_OBJECT:
        if (value->obj == nullptr) {
            SetReal(out, kQuietNaN);
            return JS_RESULT_DONE;
        }
        return StructToNumber(out, value->obj);
    default:
        return JS_RESULT_DONE;
    }
}
