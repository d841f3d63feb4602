/*
 * Compares two script values of any kinds: 0 means equal, and for numbers and strings the sign
 * gives the order. CompareValue sorts each side into a group, then passes numeric pairs, string
 * pairs and mixed string pairs to their own helpers and settles the rest itself. Many pairs that
 * have no order give 1 whichever side comes first, or -2 when undefined meets a number or object,
 * so swapping the arguments does not always flip the sign.
 */
#include "Files/Support/Support_Compare.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"

namespace {

// Reals and bools share a group because both keep their payload in val. Where the two differ, the
// code has to ask IsBool again.
enum Group : int {
    kNumber,   // number or bool (a double payload)
    kString,
    kArray,
    kPtr,
    kUndefined,
    kObject,
    kInt32,
    kInt64,
    kRef,
    kUnset,
    kOther,
};

Group GroupOf(const RValue& v) {
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: return kNumber;
    case VALUE_STRING: return kString;
    case VALUE_ARRAY: return kArray;
    case VALUE_PTR: return kPtr;
    case VALUE_UNDEFINED: return kUndefined;
    case VALUE_OBJECT: return kObject;
    case VALUE_INT32: return kInt32;
    case VALUE_INT64: return kInt64;
    case VALUE_REF: return kRef;
    case VALUE_UNSET: return kUnset;
    default: return kOther;
    }
}

bool IsBool(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == VALUE_BOOL; }

int EpsOrder(double d, double epsilon) {
    if (std::fabs(d) <= epsilon) return 0;
    return d < 0 ? -1 : 1;
}

// A NaN difference of two infinities counts as equal, any other NaN as just outside epsilon.
int DoubleOrder(double x, double y, double epsilon) {
    double d = x - y;
    // Only infinities of the same sign reach the equal case, since opposite ones differ by an
    // infinity. With a positive epsilon, a NaN operand gives 1 from either side.
    if (std::isnan(d)) d = (std::isinf(x) && std::isinf(y)) ? 0.0 : 2.0 * epsilon;
    return EpsOrder(d, epsilon);
}

template <class T>
int Order(T x, T y) {
    // Comparing instead of subtracting avoids overflow at the ends of the integer range.
    return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t IntView(const RValue& v) { return static_cast<int32_t>(static_cast<uint32_t>(v.v64)); }
int32_t Trunc32(double d) { return Double_TruncToInt32(d); }
int64_t Trunc64(double d) { return Double_TruncToInt64(d); }
const char* TextOf(const RValue& v) {
    const char* text = RValue_GetText(&v);
    return text ? text : "";
}

bool TextNumber(const RValue& v, double* out) { return Text_ParseNumber(TextOf(v), out); }
bool TextBool(const RValue& v, bool* out) { return Text_ParseBool(TextOf(v), out); }
bool TextInt(const RValue& v, int64_t* out) { return Text_ParseInt64(TextOf(v), out); }

// A null text equals an empty one; against a non-empty text the result is 1 on whichever side the
// null stands.
int CompareStrings(const RValue& a, const RValue& b) {
    const char* x = RValue_GetText(&a);
    const char* y = RValue_GetText(&b);
    if (!x || !y) {
        const char* other = x ? x : y;
        if (!other || *other == '\0') return 0;
        return 1;
    }
    const int c = std::strcmp(x, y);  // strcmp compares as unsigned bytes
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int ComparePointers(const void* x, const void* y) {
    if (x == y) return 0;
    // The lower address ranks as the greater, so the order depends only on where things were
    // allocated.
    return reinterpret_cast<uintptr_t>(x) < reinterpret_cast<uintptr_t>(y) ? 1 : -1;
}

// The rows of the comparison table with a string on one side.
int CompareWithString(const RValue& str, const RValue& other, bool stringFirst, double epsilon) {
    // The string always arrives as the first parameter, and sign restores the caller's order. "3"
    // against an int32 of 5 gives -1, or 1 when the string was on the right. Text that does not
    // parse gives 1 without the sign.
    const int sign = stringFirst ? 1 : -1;
    switch (GroupOf(other)) {
    case kNumber:
        if (IsBool(other)) {
            bool b = false;
            if (!TextBool(str, &b)) return 1;
            return sign * Order<int64_t>(b ? 1 : 0, Trunc32(other.val));
        } else {
            double d = 0;
            if (!TextNumber(str, &d)) return 1;
            // The operands are swapped rather than the result negated, so a NaN still gives 1 from
            // both sides.
            return stringFirst ? DoubleOrder(d, other.val, epsilon) : DoubleOrder(other.val, d, epsilon);
        }
    case kInt32:
    case kRef: {
        int64_t i = 0;
        if (!TextInt(str, &i)) return 1;
        return sign * Order<int32_t>(static_cast<int32_t>(i), IntView(other));
    }
    case kInt64: {
        int64_t i = 0;
        if (!TextInt(str, &i)) return 1;
        return sign * Order<int64_t>(i, other.v64);
    }
    default:
        return 1;
    }
}

// Both sides numeric (number, bool, int32, int64, ref).
int CompareNumeric(const RValue& a, const RValue& b, Group ga, Group gb, double epsilon) {
    if (ga == kNumber && gb == kNumber) return DoubleOrder(a.val, b.val, epsilon);
    if (ga == kNumber && !IsBool(a)) {
        if (gb == kInt64) return EpsOrder(a.val - static_cast<double>(b.v64), epsilon);
        // Floats hold 24 significant bits, so large values can merge: a real of 16777216 equals an
        // int32 of 16777217 here.
        const float d = static_cast<float>(a.val) - static_cast<float>(IntView(b));
        return EpsOrder(d, epsilon);
    }
    if (gb == kNumber && !IsBool(b)) {
        if (ga == kInt64) return EpsOrder(static_cast<double>(a.v64) - b.val, epsilon);
        const float d = static_cast<float>(IntView(a)) - static_cast<float>(b.val);
        return EpsOrder(d, epsilon);
    }
    if (ga == kNumber) {  // a bool
        if (gb == kInt64) return Order<int64_t>(Trunc64(a.val), b.v64);
        return Order<int64_t>(Trunc32(a.val), IntView(b));
    }
    if (gb == kNumber) {  // b a bool
        if (ga == kInt64) return Order<int64_t>(a.v64, Trunc64(b.val));
        return Order<int64_t>(IntView(a), Trunc32(b.val));
    }
    // Two references compare by the whole 64-bit payload, while a reference against another kind
    // of number uses only its low 32 bits.
    if (ga == kRef && gb == kRef) return Order<int64_t>(a.v64, b.v64);
    if (ga == kInt64 || gb == kInt64) {
        // The narrower side is sign-extended, so an int64 of 4294967296 stays greater than an
        // int32 of 0 instead of being cut down to it.
        const int64_t x = ga == kInt64 ? a.v64 : IntView(a);
        const int64_t y = gb == kInt64 ? b.v64 : IntView(b);
        return Order<int64_t>(x, y);
    }
    if (ga == kInt32 && gb == kInt32) return Order<int32_t>(IntView(a), IntView(b));
    return 1;  // an int32 against a reference
}

bool IsNumeric(Group g) { return g == kNumber || g == kInt32 || g == kInt64 || g == kRef; }

}  // namespace

int CompareValue(const RValue& a, const RValue& b, double epsilon) {
    const Group ga = GroupOf(a), gb = GroupOf(b);
    if (IsNumeric(ga) && IsNumeric(gb)) return CompareNumeric(a, b, ga, gb, epsilon);
    if (ga == kString && gb == kString) return CompareStrings(a, b);
    if (ga == kString) return CompareWithString(a, b, true, epsilon);
    if (gb == kString) return CompareWithString(b, a, false, epsilon);
    // Arrays are equal only when they share the same non-null storage; their contents are not
    // looked at. A null array equals undefined but not another null array.
    if (ga == kArray && gb == kArray) return (a.arr != nullptr && a.arr == b.arr) ? 0 : 1;
    if (ga == kArray && gb == kUndefined) return a.arr ? 1 : 0;
    if (ga == kUndefined && gb == kArray) return b.arr ? 1 : 0;
    const bool aValued = IsNumeric(ga) || ga == kObject;
    const bool bValued = IsNumeric(gb) || gb == kObject;
    if ((ga == kArray && bValued) || (gb == kArray && aValued)) return 1;
    if (ga == kUndefined && gb == kUndefined) return 0;
    if ((ga == kUndefined && bValued) || (gb == kUndefined && aValued)) return -2;
    if (ga == kPtr && gb == kPtr) return ComparePointers(a.ptr, b.ptr);
    if (ga == kObject && gb == kObject) return ComparePointers(a.obj, b.obj);
    const bool aUnsetPeer = aValued || ga == kArray || ga == kUnset;
    const bool bUnsetPeer = bValued || gb == kArray || gb == kUnset;
    if ((ga == kUnset && bUnsetPeer) || (gb == kUnset && aUnsetPeer)) {
        // The 0 matters only if the error report returns.
        ReportRuntimeError("Cannot compare unset variables");
        return 0;
    }
    // What is left are pairs such as a pointer against a number: a real on the left gives -1,
    // anything else 1.
    return ((a.kind & RVALUE_KIND_MASK) == VALUE_REAL) ? -1 : 1;
}
