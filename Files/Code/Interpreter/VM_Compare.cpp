// "set" (typed comparisons with the epsilon, the script relational, membership and equality
// operators) and "conv" (the typed conversion table and the dynamic truth and number modes).
#include "Files/Code/Interpreter/VM_Compare.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Number.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Arith.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Platform/MemoryManager.h"

// Read afresh by each typed number comparison, so a change applies from the next one. StrictEqual
// compares exactly and does not use it.
double g_CompareEpsilon = 0.00001;

namespace {

// Puts the second type in bits 20 to 23 and the first in bits 16 to 19, so one switch on the
// masked word tests both: second 2 with first 5 gives 0x250000. The first type is that of the
// operand on top of the stack.
constexpr uint32_t Key(uint32_t second, uint32_t first) { return (second << 20) | (first << 16); }
constexpr uint32_t kTypes = 0x00FF0000u;
// Also keeps bits 8 to 11, which Key leaves clear, so a case on this mask matches only a word with
// none of them set.
constexpr uint32_t kTypesAndMode = 0x00FF0F00u;

inline uint32_t KindOf(const RValue& v) { return v.kind & RVALUE_KIND_MASK; }

// References of popped operands, given up when the handler ends (also on a raised error).
struct Consumed {
    // Two places are enough: a comparison adds its two operands and a conversion its one. Add and
    // AddRaw do not check the bound.
    RValue values[2];
    int count = 0;
    void Add(const RValue& v) {
        // Plain numbers hold no reference and are left out. The copy stands for the reference that
        // the stack slot held, so nothing else may release that slot once it is added.
        if (RValue_IsCounted(v.kind) || v.kind == VALUE_PTR) values[count++] = v;
    }
    void AddRaw(uint32_t type, const uint8_t* at) {
        if (type == VMT_VARIABLE) {
            Add(VM_Read<RValue>(at));
        } else if (type == VMT_STRING || type == VMT_DEBUGSTRING) {
            // A raw text is wrapped as a string value so that the destructor can release both
            // forms in the same way. A null text has nothing to give up.
            RValue v;
            v.str = VM_Read<RefString*>(at);
            v.flags = 0;
            v.kind = VALUE_STRING;
            if (v.str != nullptr) values[count++] = v;
        }
    }
    // The record moved on: not released here.
    void Keep() { count = 0; }
    ~Consumed() {
        for (int i = 0; i < count; ++i) RValue_Free(&values[i]);
    }
};

// ---------------------------------------------------------------------------------------------
// Typed comparisons
// ---------------------------------------------------------------------------------------------

enum CmpClass : uint8_t { K_REAL, K_FLOAT, K_INT, K_LONG, K_BOOL, K_STRING, K_PTR, K_ARRAY, K_UNDEF, K_NONE };

// Only the field that belongs to the class is meaningful; the others stay zero. The text is
// borrowed: TypedSet's Consumed holds its reference, so an operand must not be used after that.
struct CmpOperand {
    CmpClass cls;
    double d;
    int64_t l;  // int32 and bool sign-extended, pointers and undefined payloads
    RefString* s;
};

inline bool Test(uint32_t code, double d, double e) { return VM_CompareTest(code, d, e); }
inline double IntDifference(int64_t a, int64_t b) { return VM_IntDifference(a, b); }

// Reduces an operand to a class and a value, so that TypedCompare need not know whether it came
// raw or in a variable. A bool in a variable becomes K_REAL while a raw bool is K_BOOL, and the
// two treat NaN differently on the other side. The right flag only picks the error text.
void Classify(uint32_t type, const uint8_t* at, CmpOperand* o, bool right, VMExec* ctx) {
    o->d = 0.0;
    o->l = 0;
    o->s = nullptr;
    switch (type) {
    case VMT_DOUBLE: o->cls = K_REAL; o->d = VM_Read<double>(at); return;
    case VMT_FLOAT: o->cls = K_FLOAT; o->d = VM_Read<float>(at); return;
    case VMT_INT: o->cls = K_INT; o->l = VM_Read<int32_t>(at); return;
    case VMT_LONG: o->cls = K_LONG; o->l = VM_Read<int64_t>(at); return;
    case VMT_BOOL: o->cls = K_BOOL; o->l = VM_Read<int32_t>(at); return;
    case VMT_STRING: o->cls = K_STRING; o->s = VM_Read<RefString*>(at); return;
    case VMT_VARIABLE: {
        const RValue v = VM_Read<RValue>(at);
        switch (KindOf(v)) {
        case VALUE_REAL:
        case VALUE_BOOL: o->cls = K_REAL; o->d = v.val; return;
        case VALUE_STRING: o->cls = K_STRING; o->s = v.str; return;
        case VALUE_INT32:
        // An int32 and a reference both go on as their 32-bit value, so a reference compares equal
        // to a plain integer with the same number.
        case VALUE_REF: o->cls = K_INT; o->l = v.v32; return;
        case VALUE_INT64: o->cls = K_LONG; o->l = v.v64; return;
        case VALUE_PTR:
        case VALUE_OBJECT: o->cls = K_PTR; o->l = v.v64; return;
        case VALUE_ARRAY: o->cls = K_ARRAY; o->l = v.v64; return;
        case VALUE_UNDEFINED: o->cls = K_UNDEF; o->l = v.v32; return;
        default:
            // Null and unset values land here too. If the report returns, K_NONE matches nothing,
            // so of the equality tests only not-equal holds.
            o->cls = K_NONE;
            ReportFatalVMError(ctx, right ? "DoSet :1: Malformed variable" : "DoSet :2: Malformed variable");
            return;
        }
    }
    default: o->cls = K_NONE; return;
    }
}

const char* TextOf(const CmpOperand& o) { return o.s != nullptr ? o.s->text : nullptr; }

}  // namespace

// Gives -1, 0 or 1. A null text equals an empty one and orders after every other text: null
// against "a" gives 1, "a" against null gives -1, and null against "" gives 0.
int VM_CompareTexts(const char* a, const char* b) {
    if (a == b) return 0;  // the same text: one record compared with itself
    if (a == nullptr || b == nullptr) {
        const char* other = a == nullptr ? b : a;
        if (other == nullptr || other[0] == '\0') return 0;
        return a == nullptr ? 1 : -1;
    }
    const int c = std::strcmp(a, b);  // compares as unsigned bytes
    // strcmp promises only the sign of its result, so it is reduced to the three values that
    // callers can rely on.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The difference is right minus left, the reverse of the left minus right that TypedCompare works
// with. A false second member means that no difference was worked out and the first must not be
// used.
VMNumberDifference VM_NumberDifference(const RValue& left, const RValue& right) {
    constexpr uint32_t kReals = (1u << VALUE_REAL) | (1u << VALUE_BOOL);
    constexpr uint32_t kWholes = (1u << VALUE_INT32) | (1u << VALUE_INT64);
    // Tests the whole kind words, not the masked ones: a bit above the low five in either refuses
    // the pair. It also keeps the shifts below within 32 bits.
    if ((left.kind | right.kind) >= 32u) return {0.0, false};
    const uint32_t leftBit = 1u << left.kind, rightBit = 1u << right.kind;
    if (((leftBit | rightBit) & ~(kReals | kWholes)) != 0) return {0.0, false};
    // For a real or a bool these hold the bits of its double, and are not used in that case.
    const int64_t leftWhole = left.kind == VALUE_INT32 ? left.v32 : left.v64;
    const int64_t rightWhole = right.kind == VALUE_INT32 ? right.v32 : right.v64;
    // Two wholes are subtracted as integers because doubles would lose low digits:
    // 9007199254740993 and 9007199254740992 become the same double, but here they differ by 1.
    if ((leftBit & kWholes) != 0 && (rightBit & kWholes) != 0) {
        int64_t difference;
        // A wrapped difference would have the wrong sign: the largest int64 minus -1 would come
        // out negative. Such a pair is refused instead.
        if (__builtin_sub_overflow(rightWhole, leftWhole, &difference)) return {0.0, false};
        return {static_cast<double>(difference), true};
    }
    const double l = (leftBit & kWholes) != 0 ? static_cast<double>(leftWhole) : left.val;
    const double r = (rightBit & kWholes) != 0 ? static_cast<double>(rightWhole) : right.val;
    return {r - l, true};
}

namespace {

bool IsIntegral(CmpClass c) { return c == K_INT || c == K_LONG || c == K_BOOL; }

// Works on left minus right and hands the sign and size to Test. The order matters: arrays are
// settled first, then pairs of numbers, then a text with something else, two texts, two pointers
// and two undefined values. Whatever is left counts as unequal.
bool TypedCompare(uint32_t code, const CmpOperand& l, const CmpOperand& r, VMExec* ctx) {
    const bool equality = code == VMCMP_EQ || code == VMCMP_NE;
    const double e = g_CompareEpsilon;
    if (l.cls == K_ARRAY || r.cls == K_ARRAY) {
        // Ordering an array against anything but another array or undefined is an error. Against
        // undefined an ordering is quietly false, and an equality test with a non-array simply
        // finds the two unequal.
        if (!equality && !(l.cls == K_ARRAY && r.cls == K_ARRAY) && l.cls != K_UNDEF && r.cls != K_UNDEF) {
            ReportFatalVMError(ctx, "illegal array use");
            return false;
        }
        // Two arrays compare by their payloads, so equality asks whether they are the same array;
        // the elements are not looked at.
        if (l.cls == K_ARRAY && r.cls == K_ARRAY) return Test(code, IntDifference(l.l, r.l), e);
        return code == VMCMP_NE;
    }
    // A text that does not read as a number makes equal false and not-equal true, silently.
    const bool failedResult = code == VMCMP_NE;
    const bool report = !equality;
    switch (l.cls) {
    case K_REAL:
        switch (r.cls) {
        case K_REAL: {
            double d = l.d - r.d;
            // Infinity minus the same infinity is NaN, though the two are equal, so the difference
            // becomes 0. Opposite infinities give an infinite difference and do not come here. Two
            // NaNs get twice the epsilon, 0.00002 by default, which lies beyond the tolerance. A
            // NaN on one side only is passed on as it is.
            if (std::isnan(d)) {
                if (std::isinf(l.d) && std::isinf(r.d)) d = 0.0;
                else if (std::isnan(l.d) && std::isnan(r.d)) d = 2 * e;
            }
            return Test(code, d, e);
        }
        case K_INT:
        case K_LONG: return Test(code, l.d - static_cast<double>(r.l), e);
        case K_BOOL: {
            double d = l.d - static_cast<double>(r.l);
            // A raw bool is finite, so NaN here means that the real was NaN; the difference then
            // counts as just beyond the tolerance.
            return Test(code, std::isnan(d) ? 2 * e : d, e);
        }
        default: break;
        }
        break;
    case K_INT:
    case K_LONG:
    case K_BOOL:
        if (IsIntegral(r.cls)) return Test(code, IntDifference(l.l, r.l), e);
        if (r.cls == K_REAL) {
            double d = static_cast<double>(l.l) - r.d;
            // The same rule as for a real against a bool, and positive in both orders, whichever
            // side holds the NaN. An int or int64 leaves the NaN to the test, as it does when the
            // real is on the left.
            if (l.cls == K_BOOL && std::isnan(d)) d = 2 * e;
            return Test(code, d, e);
        }
        break;
    default: break;
    }
    // Pairs with a text.
    if ((l.cls == K_STRING) != (r.cls == K_STRING)) {
        // The operand that is not a text decides how the text is read: as a real, an int64 or a
        // bool. The difference stays left minus right whichever side the text is on: "5" against 7
        // gives -2, and 7 against "5" gives 2.
        const CmpOperand& text = l.cls == K_STRING ? l : r;
        const CmpOperand& other = l.cls == K_STRING ? r : l;
        const bool textLeft = l.cls == K_STRING;
        bool failed = false;
        if (other.cls == K_REAL || other.cls == K_FLOAT) {
            const double n = Text_ToNumberChecked(TextOf(text), &failed, report);
            // Only an equality test ends here. For an ordering the conversion was asked to report,
            // and if that returns, the number it gave is compared.
            if (failed && equality) return failedResult;
            double d = textLeft ? n - other.d : other.d - n;
            // As for two reals, a text that reads as the same infinity as the other side is equal
            // to it.
            if (std::isnan(d) && std::isinf(n) && std::isinf(other.d)) d = 0.0;
            return Test(code, d, e);
        }
        if (other.cls == K_INT || other.cls == K_LONG) {
            const int64_t n = Text_ToInt64Checked(TextOf(text), &failed, report);
            if (failed && equality) return failedResult;
            return Test(code, textLeft ? IntDifference(n, other.l) : IntDifference(other.l, n), e);
        }
        if (other.cls == K_BOOL) {
            const int64_t n = Text_ToBoolChecked(TextOf(text), &failed, report) ? 1 : 0;
            if (failed && equality) return failedResult;
            return Test(code, textLeft ? IntDifference(n, other.l) : IntDifference(other.l, n), e);
        }
        // A text against a pointer, undefined or an unusable value has no common form: only
        // not-equal holds, with no report.
        return code == VMCMP_NE;
    }
    if (l.cls == K_STRING && r.cls == K_STRING)
        return VM_TextOrderHolds(code, VM_CompareTexts(TextOf(l), TextOf(r)));
    if (l.cls == K_PTR && r.cls == K_PTR) return Test(code, IntDifference(l.l, r.l), e);
    // Two undefined values compare by their 32-bit payloads. These are widened to 64 bits first,
    // so that the subtraction cannot overflow.
    if (l.cls == K_UNDEF && r.cls == K_UNDEF)
        return Test(code, static_cast<double>(static_cast<int64_t>(static_cast<int32_t>(l.l)) - static_cast<int32_t>(r.l)), e);
    return code == VMCMP_NE;
}

// The typed comparison of two texts, as TypedSet makes it, without classifying the operands:
// the tests of a text against a constant are the common comparison of game code after numbers.
// Null when an operand is not a text.
uint8_t* TypedSetOfTexts(VMInstruction word, uint8_t* sp) {
    const uint32_t t1 = VMInstruction_FirstType(word);
    const uint32_t t2 = VMInstruction_SecondType(word);
    RefString* right;
    RefString* left;
    // The first type describes the top of the stack, which is the right operand; the left lies
    // just above it in memory. Giving up here has popped and released nothing, so TypedSet can
    // start again from the same sp.
    if (!VM_TextOperand(t1, sp, &right) || !VM_TextOperand(t2, sp + VMType_StackSize(t1), &left)) return nullptr;
    const bool result = VM_TextOrderHolds(VMInstruction_Mode(word), VM_CompareTextRecords(left, right));
    // Released only after the comparison, since giving up the last reference may free the text
    // being compared. This path has no Consumed, so both must be let go here.
    RefString_ReleaseIfAny(right);
    RefString_ReleaseIfAny(left);
    return VM_Push<int32_t>(sp + VMType_StackSize(t1) + VMType_StackSize(t2), result ? 1 : 0);
}

uint8_t* TypedSet(VMInstruction word, uint8_t* sp, VMExec* ctx) {
    if (uint8_t* top = TypedSetOfTexts(word, sp)) return top;
    // The number path is tried only for the codes from VMCMP_LT to VMCMP_GT. A null answer means
    // that it declined, and the general way below still finds the operands in place.
    if (VMInstruction_Mode(word) >= VMCMP_LT && VMInstruction_Mode(word) <= VMCMP_GT)
        if (uint8_t* top = VM_TypedCompareNumbers(word, sp, g_CompareEpsilon)) return top;
    const uint32_t t1 = VMInstruction_FirstType(word);
    const uint32_t t2 = VMInstruction_SecondType(word);
    const uint8_t* leftAt = sp + VMType_StackSize(t1);
    uint8_t* top = sp + VMType_StackSize(t1) + VMType_StackSize(t2);
    // Filled before Classify and TypedCompare because either may report an error: the operands'
    // references are then given up however the handler is left.
    Consumed consumed;
    consumed.AddRaw(t1, sp);
    consumed.AddRaw(t2, leftAt);
    CmpOperand r, l;
    Classify(t1, sp, &r, true, ctx);
    Classify(t2, leftAt, &l, false, ctx);
    const bool result = TypedCompare(VMInstruction_Mode(word), l, r, ctx);
    return VM_Push<int32_t>(top, result ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Script comparisons
// ---------------------------------------------------------------------------------------------

struct Popped {
    RValue left;
    RValue right;
    uint8_t* top;
    // Frees both operands on every way out, which lets the handlers return early without any
    // release of their own. Both must therefore hold a valid value from the start.
    ~Popped() {
        RValue_Free(&left);
        RValue_Free(&right);
    }
};

// Pops both operands (right first). False when one is unset: the reference error is raised.
bool PopBoth(VMInstruction word, uint8_t* sp, Popped* o, const char* unsetLeft, const char* unsetRight) {
    // Set before anything is popped, since ~Popped frees both values even when a pop does not get
    // as far as filling them.
    RValue_SetUndefined(&o->left);
    RValue_SetUndefined(&o->right);
    uint8_t* p = VM_PopTypedOperand(&o->right, VMInstruction_FirstType(word), sp);
    o->top = VM_PopTypedOperand(&o->left, VMInstruction_SecondType(word), p);
    // The left operand is checked first although it was popped second, so when both are unset the
    // message names the left one. After a false the handlers return the popped stack without
    // pushing a result.
    if (KindOf(o->left) == VALUE_UNSET) {
        JS_ThrowReferenceError(unsetLeft);
        return false;
    }
    if (KindOf(o->right) == VALUE_UNSET) {
        JS_ThrowReferenceError(unsetRight);
        return false;
    }
    return true;
}

uint8_t* Relational(uint32_t code, VMInstruction word, uint8_t* sp) {
    Popped o;
    if (!PopBoth(word, sp, &o, "could not find lhs variable on assignment", "could not find lhs variable on assignment"))
        return o.top;
    // less / greater-or-equal ask left < right; greater / less-or-equal ask right < left.
    const bool swapped = code == VMCMP_JS_GT || code == VMCMP_JS_LE;
    RValue outcome;
    const int status = swapped ? JS_LessThan(&outcome, &o.right, &o.left, false)
                               : JS_LessThan(&outcome, &o.left, &o.right, true);
    // A conversion inside the comparison did not complete, so there is no answer to push; only the
    // popped stack goes back.
    if (status != JS_RESULT_DONE) return o.top;
    bool result = false;
    // JavaScript's comparison yields undefined when an operand is NaN, and all four operators must
    // then be false. Without this test the denial would make NaN <= 1 true.
    if (KindOf(outcome) != VALUE_UNDEFINED) {
        const bool less = outcome.val != 0.0;
        result = (code == VMCMP_JS_LT || code == VMCMP_JS_GT) ? less : !less;
    }
    return VM_Push<int32_t>(o.top, result ? 1 : 0);
}

uint8_t* Membership(VMInstruction word, uint8_t* sp) {
    Popped o;
    if (!PopBoth(word, sp, &o, "could not find variable before 'in'", "could not find variable after 'in'")) return o.top;
    // If the report returns, a false is still pushed, so the code that follows finds the stack in
    // the shape it expects.
    if (KindOf(o.right) != VALUE_OBJECT) {
        ReportRuntimeError("right-hand side of in operator must be an object");
        return VM_Push<int32_t>(o.top, 0);
    }
    RValue name;
    // Members are looked up by name, so the left operand is turned into text first: 1 in a struct
    // looks for "1".
    const int status = JS_ToString(&name, &o.left);
    if (status != JS_RESULT_DONE) {
        RValue_Free(&name);
        // With an exception under way nothing is pushed or reported. A plain failure is reported
        // here instead, and answers false if the report returns.
        if (status == JS_RESULT_THROWING) return o.top;
        ReportRuntimeError("could not convert left-hand side of in operator to a string");
        return VM_Push<int32_t>(o.top, 0);
    }
    RValue member;
    const char* text = RValue_GetText(&name);
    // Only an unset result counts as absent, so a member that exists but holds undefined is found.
    const bool found = JS_GetProperty(o.right.obj, &member, text != nullptr ? text : "") != VALUE_UNSET;
    RValue_Free(&name);
    return VM_Push<int32_t>(o.top, found ? 1 : 0);
}

uint8_t* LooseEquality(uint32_t code, VMInstruction word, uint8_t* sp) {
    Popped o;
    if (!PopBoth(word, sp, &o, "could not find variable before comparison", "could not find variable after comparison"))
        return o.top;
    double equal = 0.0;
    if (JS_AbstractEquals(&equal, &o.left, &o.right) != JS_RESULT_DONE) return o.top;
    // Every answer but zero counts as equal, so loose not-equal holds exactly when loose equal
    // does not.
    const bool result = code == VMCMP_LOOSE_EQ ? (equal != 0.0 || std::isnan(equal)) : equal == 0.0;
    return VM_Push<int32_t>(o.top, result ? 1 : 0);
}

// The kinds that StrictEqual may compare across. Bool is among them, so true is strictly equal to
// 1.
bool IsNumericKind(uint32_t kind) {
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF;
}

bool StrictEqual(const RValue& l, const RValue& r) {
    const uint32_t kl = KindOf(l);
    const uint32_t kr = KindOf(r);
    // Values of different kinds can be equal only when both are numeric: an int32 1 equals a real
    // 1, but "1" does not, and undefined does not equal null.
    if (kl != kr && (!IsNumericKind(kl) || !IsNumericKind(kr))) return false;
    switch (kl) {
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_REAL:
    case VALUE_BOOL: return l.val == RValue_ToReal(&r);  // NaN on either side is unequal
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
        // Integers compare by value like reals; two int64 values exactly.
        if (kl == VALUE_INT64 && kr == VALUE_INT64) return l.v64 == r.v64;
        // Any other pair meets as doubles, so an int64 of 9007199254740993 equals a real of
        // 9007199254740992, the double it rounds to.
        return (kl == VALUE_INT64 ? static_cast<double>(l.v64) : static_cast<double>(l.v32)) == RValue_ToReal(&r);
    case VALUE_STRING: {
        // A null text is compared as an empty one.
        const char* a = RValue_GetText(&l);
        const char* b = RValue_GetText(&r);
        return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
    }
    case VALUE_OBJECT:
    case VALUE_ARRAY:
    case VALUE_PTR: return l.v64 == r.v64;  // identity
    // Unset and unknown kinds are unequal even to themselves. PopBoth has already turned unset
    // operands away.
    default: return false;
    }
}

uint8_t* StrictEquality(uint32_t code, VMInstruction word, uint8_t* sp) {
    Popped o;
    if (!PopBoth(word, sp, &o, "could not find variable before '==='/'!=='", "could not find variable after '==='/'!=='"))
        return o.top;
    const bool equal = StrictEqual(o.left, o.right);
    // Comparing the two flags flips the answer for the not-equal form: for STRICT_NE with unequal
    // operands, false == false pushes 1.
    return VM_Push<int32_t>(o.top, (code == VMCMP_STRICT_EQ) == equal ? 1 : 0);
}

uint8_t* DoSet(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    // Typed numeric pairs first: the comparisons of counting loops.
    switch (word & kTypes) {
    case Key(VMT_INT, VMT_INT): {
        const uint32_t code = VMInstruction_Mode(word);
        // The switch above looks at the types alone, so the script operators reach the same cases.
        // Their codes lie above VMCMP_GT and leave for the dispatch on the mode below.
        if (code > VMCMP_GT) break;
        const int32_t r = VM_Read<int32_t>(sp);
        const int32_t l = VM_Read<int32_t>(sp + 4);
        // Subtracted in 64 bits, because the smallest int32 minus 1 would overflow in 32.
        const double d = static_cast<double>(static_cast<int64_t>(l) - r);
        // Eight bytes of operands go and four of result come, so the result takes the left
        // operand's place. The other pairs follow the same sum: 16 - 4 = 12, 32 - 4 = 28 and 24 -
        // 4 = 20.
        VM_Write<int32_t>(sp + 4, Test(code, d, g_CompareEpsilon) ? 1 : 0);
        return sp + 4;
    }
    case Key(VMT_DOUBLE, VMT_DOUBLE): {
        const uint32_t code = VMInstruction_Mode(word);
        if (code > VMCMP_GT) break;
        const double r = VM_Read<double>(sp);
        const double l = VM_Read<double>(sp + 8);
        const double d = l - r;
        // A NaN difference comes from a NaN operand or from two equal infinities. Nothing has been
        // written yet, so the typed path below can still settle it from the untouched stack.
        if (__builtin_expect(std::isnan(d), 0)) break;
        VM_Write<int32_t>(sp + 12, Test(code, d, g_CompareEpsilon) ? 1 : 0);
        return sp + 12;
    }
    case Key(VMT_VARIABLE, VMT_VARIABLE): {
        const uint32_t code = VMInstruction_Mode(word);
        if (code > VMCMP_GT) break;
        const RValue r = VM_Read<RValue>(sp);
        const RValue l = VM_Read<RValue>(sp + 16);
        // Compares the whole kind word, so a value with other bits set takes the general way. A
        // real holds no reference, so both slots can be dropped without a release.
        if (r.kind != VALUE_REAL || l.kind != VALUE_REAL) break;
        const double d = l.val - r.val;
        if (__builtin_expect(std::isnan(d), 0)) break;
        VM_Write<int32_t>(sp + 28, Test(code, d, g_CompareEpsilon) ? 1 : 0);
        return sp + 28;
    }
    case Key(VMT_VARIABLE, VMT_DOUBLE):
    case Key(VMT_DOUBLE, VMT_VARIABLE): {
        // A variable holding a real against a raw real, in either order.
        const uint32_t code = VMInstruction_Mode(word);
        if (code > VMCMP_GT) break;
        // The second type belongs to the left operand. With the variable on the left, the raw
        // double is on top and the variable starts 8 bytes further; otherwise the variable is on
        // top and the double starts after its 16 bytes.
        const bool leftIsValue = (word & kTypes) == Key(VMT_VARIABLE, VMT_DOUBLE);
        const RValue v = VM_Read<RValue>(leftIsValue ? sp + 8 : sp);
        if (v.kind != VALUE_REAL) break;
        const double raw = VM_Read<double>(leftIsValue ? sp : sp + 16);
        const double d = leftIsValue ? v.val - raw : raw - v.val;
        if (__builtin_expect(std::isnan(d), 0)) break;
        VM_Write<int32_t>(sp + 20, Test(code, d, g_CompareEpsilon) ? 1 : 0);
        return sp + 20;
    }
    default: break;
    }
    const uint32_t code = VMInstruction_Mode(word);
    switch (code) {
    case VMCMP_JS_LT:
    case VMCMP_JS_GT:
    case VMCMP_JS_LE:
    case VMCMP_JS_GE: return Relational(code, word, sp);
    case VMCMP_IN: return Membership(word, sp);
    case VMCMP_LOOSE_EQ:
    case VMCMP_LOOSE_NE: return LooseEquality(code, word, sp);
    case VMCMP_STRICT_EQ:
    case VMCMP_STRICT_NE: return StrictEquality(code, word, sp);
    default: return TypedSet(word, sp, ctx);
    }
}

// ---------------------------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------------------------

enum ConvClass : uint8_t { V_REAL, V_FLOAT, V_INT, V_LONG, V_BOOL, V_STRING, V_NONE };

// The value to convert, cut down to a class and one field; the unused fields stay zero. A text
// here is borrowed from the popped operand, whose reference Consumed holds.
struct ConvSource {
    ConvClass cls;
    double d;
    int64_t l;
    RefString* s;
};

// Text forms never depend on the process locale; NaN and the infinities have one fixed form.
RefString* RealText(double value) {
    char text[DOUBLE_GENERAL6_BUFFER_SIZE];
    const char* end = Double_FormatGeneral6(text, value);
    return RefString_Shared(text, static_cast<size_t>(end - text));
}

RefString* IntegerText(int64_t value) {
    // The longest int64 text, with its sign, has 20 characters. to_chars writes no terminator, so
    // the length comes from the end pointer it returns.
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    return RefString_Shared(text, static_cast<size_t>(result.ptr - text));
}

// The rule depends on the class: a real must exceed 0.5, so 0.5 and NaN are false and 0.6 is true,
// while -1 is true as a bool but false as an integer.
inline bool TruthOf(const ConvSource& s) {
    switch (s.cls) {
    case V_REAL:
    case V_FLOAT: return s.d > 0.5;
    case V_BOOL: return s.l != 0;
    default: return s.l > 0;  // negative integers are false
    }
}

// Pushes the source converted to the target type; top has the source popped.
uint8_t* PushConverted(const ConvSource& s, uint32_t target, uint8_t* top, Consumed& consumed) {
    const char* text = s.s != nullptr ? s.s->text : nullptr;
    switch (target) {
    case VMT_DOUBLE:
    case VMT_FLOAT: {
        double d = 0.0;
        switch (s.cls) {
        case V_REAL: d = s.d; break;
        // Only float to float keeps the fraction here: 2.75 goes into a double as 2.0.
        case V_FLOAT: d = target == VMT_FLOAT ? s.d : static_cast<double>(Double_TruncToInt32(s.d)); break;
        case V_INT:
        case V_LONG: d = static_cast<double>(s.l); break;
        case V_BOOL: d = s.l != 0 ? 1.0 : 0.0; break;
        default: d = Text_ToNumberChecked(text, nullptr, true); break;
        }
        if (target == VMT_FLOAT) return VM_Push<float>(top, static_cast<float>(d));
        return VM_Push<double>(top, d);
    }
    case VMT_INT:
    case VMT_LONG: {
        int64_t v = 0;
        switch (s.cls) {
        case V_REAL:
        // Each width has its own truncation, so a real beyond the int32 range is not cut down from
        // an int64 on its way to an int.
        case V_FLOAT: v = target == VMT_INT ? Double_TruncToInt32(s.d) : Double_TruncToInt64(s.d); break;
        case V_BOOL: v = s.l != 0 ? 1 : 0; break;
        case V_STRING: v = Text_ToInt64Checked(text, nullptr, true); break;
        default: v = s.l; break;
        }
        // An int64 or a text keeps only its low 32 bits: 4294967297 becomes 1. Going through the
        // unsigned type makes that cut explicit.
        if (target == VMT_INT) return VM_Push<int32_t>(top, static_cast<int32_t>(static_cast<uint32_t>(v)));
        return VM_Push<int64_t>(top, v);
    }
    case VMT_BOOL: {
        // A text has its own reading as a bool, which reports when it cannot be read; all other
        // sources follow TruthOf.
        const bool b = s.cls == V_STRING ? Text_ToBoolChecked(text, nullptr, true) : TruthOf(s);
        return VM_Push<int32_t>(top, b ? 1 : 0);
    }
    case VMT_VARIABLE: {
        RValue v;
        v.flags = 0;
        switch (s.cls) {
        case V_REAL:
        case V_FLOAT:
        // An int becomes a real inside a variable, while an int64 keeps its own kind, since a
        // double could not hold all its digits. A bool is stored as 1.0 or 0.0 under the bool
        // kind.
        case V_INT: v.val = s.cls == V_INT ? static_cast<double>(s.l) : s.d; v.kind = VALUE_REAL; break;
        case V_LONG: v.v64 = s.l; v.kind = VALUE_INT64; break;
        case V_BOOL: v.val = s.l != 0 ? 1.0 : 0.0; v.kind = VALUE_BOOL; break;
        default:
            v.str = s.s;
            v.kind = VALUE_STRING;
            // The popped reference moves into the pushed value. Without this the destructor would
            // release it, and the stack would hold a text it no longer owns.
            consumed.Keep();
            break;
        }
        top -= 16;
        VM_Write(top, v);
        return top;
    }
    default: {  // string
        RefString* out;
        switch (s.cls) {
        case V_REAL:
        case V_FLOAT: out = RealText(s.d); break;
        case V_INT:
        case V_LONG: out = IntegerText(s.l); break;
        case V_BOOL: out = RefString_Create(s.l != 0 ? "true" : "false"); break;
        default:
            out = s.s;
            consumed.Keep();
            break;
        }
        return VM_Push<RefString*>(top, out);
    }
    }
}

// A refused variable when its fatal error was suppressed: the argument conversions decide.
uint8_t* ConvertRefused(RValue* v, uint32_t target, uint8_t* top) {
    uint8_t* result = top;
    switch (target) {
    case VMT_DOUBLE: result = VM_Push<double>(top, Arg_GetReal(1, v, 0)); break;
    case VMT_FLOAT: result = VM_Push<float>(top, Arg_GetFloat(1, v, 0)); break;
    case VMT_INT: result = VM_Push<int32_t>(top, Arg_GetInt32(1, v, 0)); break;
    case VMT_LONG: result = VM_Push<int64_t>(top, Arg_GetInt64(1, v, 0)); break;
    case VMT_BOOL: {
        const char* text = RValue_GetText(v);
        const bool b = KindOf(*v) == VALUE_STRING ? (text != nullptr && std::strcmp(text, "true") == 0)
                                                  : Arg_GetBool(1, v, 0);
        result = VM_Push<int32_t>(top, b ? 1 : 0);
        break;
    }
    case VMT_STRING: {
        if (KindOf(*v) == VALUE_STRING) {
            // The pushed text needs its own reference, because the value's one is given up at the
            // end.
            result = VM_Push<RefString*>(top, RefString_AddRef(v->str));
            break;
        }
        char* buffer = nullptr;
        char* write = nullptr;
        int capacity = 0;
        RValue_AppendText(&write, &buffer, &capacity, v);
        // The text is copied into a new record, so the scratch buffer can be freed at once. It
        // stays null when nothing was appended, which gives an empty text.
        result = VM_Push<RefString*>(top, RefString_Create(buffer != nullptr ? buffer : ""));
        MemoryManager::Free(buffer);
        break;
    }
    default: break;
    }
    // This function owns the refused value and releases it once the result is made. Setting it to
    // undefined keeps the caller's copy from naming what was released. A target not listed above
    // gets no result pushed.
    RValue_Free(v);
    RValue_SetUndefined(v);
    return result;
}

uint8_t* TypedConv(VMInstruction word, uint8_t* sp, VMExec* ctx) {
    if (uint8_t* top = VM_TypedConvertNumber(word, sp)) return top;
    const uint32_t source = VMInstruction_FirstType(word);
    const uint32_t target = VMInstruction_SecondType(word);
    // Types from VMT_DEBUGSTRING up have no conversion. If the report returns, the operand has
    // been popped and released and no result takes its place.
    if (source >= VMT_DEBUGSTRING || target >= VMT_DEBUGSTRING) {
        Consumed consumed;
        consumed.AddRaw(source, sp);
        ReportFatalVMError(ctx, "DoConv :: Execution Error");
        return sp + VMType_StackSize(source);
    }
    uint8_t* top = sp + VMType_StackSize(source);
    ConvSource s{V_NONE, 0.0, 0, nullptr};
    Consumed consumed;
    switch (source) {
    case VMT_DOUBLE: s.cls = V_REAL; s.d = VM_Read<double>(sp); break;
    case VMT_FLOAT: s.cls = V_FLOAT; s.d = VM_Read<float>(sp); break;
    case VMT_INT: s.cls = V_INT; s.l = VM_Read<int32_t>(sp); break;
    case VMT_LONG: s.cls = V_LONG; s.l = VM_Read<int64_t>(sp); break;
    case VMT_BOOL: s.cls = V_BOOL; s.l = VM_Read<int32_t>(sp); break;
    case VMT_STRING:
        s.cls = V_STRING;
        s.s = VM_Read<RefString*>(sp);
        consumed.AddRaw(source, sp);
        break;
    default: {  // variable
        RValue v = VM_Read<RValue>(sp);
        const uint32_t kind = KindOf(v);
        const char* refusal = nullptr;
        switch (kind) {
        case VALUE_REAL:
        // A bool held in a variable goes on as a real, so its text is that of the number, whereas
        // a raw bool gives "true" or "false".
        case VALUE_BOOL: s.cls = V_REAL; s.d = v.val; break;
        case VALUE_STRING: s.cls = V_STRING; s.s = v.str; break;
        case VALUE_INT32:
        case VALUE_REF: s.cls = V_INT; s.l = v.v32; break;
        case VALUE_INT64:
        case VALUE_PTR:
        // Converted from the 64-bit payload. The reference behind it is still released at the end,
        // through the Add below.
        case VALUE_OBJECT: s.cls = V_LONG; s.l = v.v64; break;
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            // The source's whole number is still zero, so undefined and null convert to false.
            // Every other target is refused.
            if (target == VMT_BOOL) s.cls = V_BOOL;
            else refusal = "DoConv :1: illegal undefined/null use";
            break;
        case VALUE_ARRAY: refusal = "DoConv :1: illegal array use"; break;
        case VALUE_UNSET:
            // Nothing is popped: the slot names a variable that was never found.
            ReportFatalVMError(ctx, "DoConv :1: Could not find variable");
            return sp;
        default: refusal = "DoConv :1: Malformed variable"; break;
        }
        if (refusal != nullptr) {
            ReportFatalVMError(ctx, "%s", refusal);
            // A variable target gets a second report, and if that returns too, the operand stays
            // on the stack unconverted.
            if (target == VMT_VARIABLE) {
                ReportFatalVMError(ctx, "DoConv :: Execution Error");
                return sp;
            }
            // Only reached while errors are suppressed.
            return ConvertRefused(&v, target, top);
        }
        // Added only after the refusals have left: ConvertRefused releases the value itself, and
        // an earlier Add would release it a second time.
        consumed.Add(v);
        break;
    }
    }
    return PushConverted(s, target, top, consumed);
}

uint8_t* DynamicTruth(VMInstruction word, uint8_t* sp) {
    RValue v;
    RValue_SetUndefined(&v);
    uint8_t* top = VM_PopTypedOperand(&v, VMInstruction_FirstType(word), sp);
    // Releases the operand on every way out, also when the conversion below leaves by an
    // exception. The string it may point to must live until then.
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&v};
    if (KindOf(v) == VALUE_UNSET) {
        JS_ThrowReferenceError("could not find lhs variable on conv");
        return top;
    }
    // Here JS_ToBoolean decides, not TruthOf with its 0.5 threshold.
    return VM_Push<int32_t>(top, JS_ToBoolean(&v) ? 1 : 0);
}

uint8_t* DynamicNumber(VMInstruction word, uint8_t* sp) {
    RValue v;
    RValue_SetUndefined(&v);
    uint8_t* top = VM_PopTypedOperand(&v, VMInstruction_FirstType(word), sp);
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&v};
    if (KindOf(v) == VALUE_UNSET) {
        JS_ThrowReferenceError("could not find lhs variable on conv");
        return top;
    }
    RValue n;
    // Starts as a real NaN, so that the record can be read and freed even if the conversion stores
    // nothing in it.
    n.val = std::nan("");
    n.flags = 0;
    n.kind = VALUE_REAL;
    const int status = JS_ToNumber(&n, &v, false);
    if (status != JS_RESULT_DONE) {
        RValue_Free(&n);
        // Only a plain failure is reported; otherwise an exception is already under way. In both
        // cases the operand is gone and nothing is pushed.
        if (status == JS_RESULT_FAILED) ReportRuntimeError("DoConv - could not convert expr to a number");
        return top;
    }
    // An int64 result is folded into a double, because what goes on the stack here is a real
    // whatever the conversion gave.
    const double number = KindOf(n) == VALUE_INT64 ? static_cast<double>(n.v64) : n.val;
    RValue result;
    result.val = number;
    result.flags = 0;
    result.kind = VALUE_REAL;
    top -= 16;
    VM_Write(top, result);
    return top;
}

uint8_t* PushRealValue(uint8_t* top, double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    top -= 16;
    VM_Write(top, v);
    return top;
}

uint8_t* DoConv(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    // In a key the target comes first and the source second, and the amount added to sp is the
    // source's size: 4 for an int, 8 for a double, 16 for a variable. A word with a truth or
    // number mode matches none of these cases.
    switch (word & kTypesAndMode) {
    case Key(VMT_DOUBLE, VMT_INT): return VM_Push<double>(sp + 4, static_cast<double>(VM_Read<int32_t>(sp)));
    case Key(VMT_INT, VMT_DOUBLE): return VM_Push<int32_t>(sp + 8, Double_TruncToInt32(VM_Read<double>(sp)));
    case Key(VMT_VARIABLE, VMT_DOUBLE): return PushRealValue(sp + 8, VM_Read<double>(sp));
    case Key(VMT_VARIABLE, VMT_INT): return PushRealValue(sp + 4, static_cast<double>(VM_Read<int32_t>(sp)));
    case Key(VMT_DOUBLE, VMT_VARIABLE): {
        const RValue v = VM_Read<RValue>(sp);
        // Reals and bools both keep their value in val and hold no reference, so the slot can be
        // dropped. Other kinds go on to TypedConv with the stack untouched.
        if (v.kind == VALUE_REAL || v.kind == VALUE_BOOL) return VM_Push<double>(sp + 16, v.val);
        break;
    }
    case Key(VMT_BOOL, VMT_VARIABLE): {
        const RValue v = VM_Read<RValue>(sp);
        // The same threshold as in TruthOf, so the short way and the general one agree: 0.5 is
        // false and 0.51 is true.
        if (v.kind == VALUE_REAL || v.kind == VALUE_BOOL) return VM_Push<int32_t>(sp + 16, v.val > 0.5 ? 1 : 0);
        break;
    }
    default: break;
    }
    const uint32_t mode = VMInstruction_Mode(word);
    // Truth is tested before number, so it wins if both bits are set. The number path is tried
    // only for the pure truth mode; null from it leaves the operand for DynamicTruth.
    if (mode & VMCONV_TRUTH) {
        if (mode == VMCONV_TRUTH)
            if (uint8_t* top = VM_TypedConvertNumber(word, sp)) return top;
        return DynamicTruth(word, sp);
    }
    if (mode & VMCONV_NUMBER) return DynamicNumber(word, sp);
    return TypedConv(word, sp, ctx);
}

// The prepared form of conv.i.v: the commonest conversion of compiled code.
uint8_t* DoConvIntToValue(VMInstruction, uint8_t* sp, const uint8_t*, VMExec*) {
    // Must stay in step with DoConv's case for an int into a variable, since it stands in for it:
    // 4 bytes are popped and 16 pushed.
    return PushRealValue(sp + 4, static_cast<double>(VM_Read<int32_t>(sp)));
}

}  // namespace

void VM_RegisterCompareHandlers() {
    VM_RegisterHandler(VMOP_SET, DoSet, nullptr);
    VM_RegisterHandler(VMOP_CONV, DoConv, nullptr);
    VM_RegisterPredecoded(VMPRE_INT_TO_VAR, DoConvIntToValue);
    VM_RegisterInline(DoConvIntToValue, [](VMInstruction, const uint8_t*) { return VMIN_CONV_I_V; });
    VM_RegisterInline(DoConv, [](VMInstruction word, const uint8_t*) {
        // The mask includes the mode, so the special forms are chosen only for plain typed
        // conversions. Their letters name the source and then the target, the reverse of the key.
        switch (word & kTypesAndMode) {
        case Key(VMT_VARIABLE, VMT_DOUBLE): return VMIN_CONV_D_V;
        case Key(VMT_INT, VMT_VARIABLE): return VMIN_CONV_V_I;
        case Key(VMT_BOOL, VMT_VARIABLE): return VMIN_CONV_V_B;
        case Key(VMT_VARIABLE, VMT_BOOL): return VMIN_CONV_B_V;
        case Key(VMT_VARIABLE, VMT_STRING): return VMIN_CONV_S_V;
        default: break;
        }
        // Any other typed conversion between number types (d f i l b v): the generic form.
        const bool numbers = VMInstruction_FirstType(word) <= VMT_VARIABLE && VMInstruction_SecondType(word) <= VMT_VARIABLE;
        const uint32_t mode = VMInstruction_Mode(word);
        // A number-mode conversion gets no inline form and stays with the handler, which sends it
        // to DynamicNumber.
        return (mode == 0 || mode == VMCONV_TRUTH) && numbers ? VMIN_NUM_CONV : VMIN_NONE;
    });
    VM_RegisterInline(DoSet, [](VMInstruction word, const uint8_t*) {
        const uint32_t code = VMInstruction_Mode(word);
        // Only the typed comparison codes have inline forms. With the script operators turned away
        // here, the switch below can look at the types alone.
        if (code < VMCMP_LT || code > VMCMP_GT) return VMIN_NONE;
        switch (word & kTypes) {
        case Key(VMT_INT, VMT_INT): return VMIN_SET_II;
        case Key(VMT_DOUBLE, VMT_DOUBLE): return VMIN_SET_DD;
        case Key(VMT_VARIABLE, VMT_VARIABLE): return VMIN_SET_VV;
        case Key(VMT_VARIABLE, VMT_DOUBLE): return VMIN_SET_VD;
        case Key(VMT_DOUBLE, VMT_VARIABLE): return VMIN_SET_DV;
        // The letters run left operand, then right: the variable is the second type and the int
        // the one on top of the stack.
        case Key(VMT_VARIABLE, VMT_INT): return VMIN_SET_VI;
        case Key(VMT_VARIABLE, VMT_STRING): return VMIN_SET_VS;
        default: break;
        }
        // Any other pair of number types (d f i l b v): the generic form.
        const bool numbers = VMInstruction_FirstType(word) <= VMT_VARIABLE && VMInstruction_SecondType(word) <= VMT_VARIABLE;
        return numbers ? VMIN_NUM_SET : VMIN_NONE;
    });
}
