// The arithmetic and bitwise instructions: add sub mul div rem mod and or xor shl shr neg not.
//
// Typed mode works on the static types of the word: raw reals and integers are read and written in
// place, and only variable operands pay for a look at their kind. The dynamic and numeric modes
// follow the script operators and go through the object runtime's conversions. Integer results
// wrap in two's complement, and every integer edge that C++ leaves undefined (the minimum divided
// by -1, shifts by the width or more, reals outside the integer range) has a fixed result here.
#include "Files/Code/Interpreter/VM_Arith.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Platform/MemoryManager.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------

constexpr uint32_t Key(uint32_t second, uint32_t first) { return (second << 20) | (first << 16); }
// Type nibbles and the mode field: a typed-mode word of the given types matches Key exactly.
constexpr uint32_t kTypesAndMode = 0x00FF0F00u;

// Keeps the low 32 bits: 4294967297 becomes 1 and 2147483648 becomes -2147483648. AddTyped narrows
// a parsed int64 with it, and DynamicBits a 64-bit result.
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// Signed overflow is undefined in C++, unsigned overflow is not, so the sum is formed unsigned and
// cast back: 2147483647 + 1 gives -2147483648. The subtraction and product below, and the 64-bit
// versions, rest on the same detour.
inline int32_t Add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t Sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t Mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int64_t Add64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t Sub64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t Mul64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// Quotient and remainder of truncated division; the divisor is not zero. The minimum by -1 wraps
// to the minimum with remainder 0 instead of trapping.
template <typename T>
inline T Quot(T a, T b) { return b == -1 ? static_cast<T>(0 - static_cast<std::make_unsigned_t<T>>(a)) : a / b; }
// The remainder takes the sign of the dividend: -7 by 3 gives -1. Like Quot it relies on the
// caller having ruled out a zero divisor.
template <typename T>
inline T Rem(T a, T b) { return b == -1 ? 0 : a % b; }

// A plain cast of a NaN or of a real outside the integer range is undefined in C++, so every
// truncation of a real operand goes through these two shared conversions. The handlers and the
// fast paths must use the same ones, or one instruction could give two results depending on the
// path it took.
inline int64_t Trunc64(double v) { return Double_TruncToInt64(v); }
inline int32_t Trunc32(double v) { return Double_TruncToInt32(v); }

// `top` is the stack pointer with the operands already popped; the stack grows down, so the
// 16-byte value lands just below it and the returned pointer is the new top. Two popped values at
// sp, for example, give top = sp + 32 and a result at sp + 16.
inline uint8_t* PushValue(uint8_t* top, uint32_t kind, double real) {
    RValue v;
    v.val = real;
    v.flags = 0;
    v.kind = kind;
    top -= 16;
    VM_Write(top, v);
    return top;
}

// Copying the bytes keeps the exact bit pattern, which a numeric conversion of the integer would
// not.
double NaNBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
// The one NaN that ScriptRemainder and the dynamic neg hand out, so that their NaN results share a
// bit pattern whatever NaN or operand caused them.
const double kNaN7FF = NaNBits(0x7FFFFFFFFFFFFFFFull);

// A string record of the given bytes, reference count 1, its text left for the caller to write.
RefString* NewString(size_t length) { return RefString_Alloc(length); }

// A missing record and a record without text both count as length 0. A negative length field means
// the length is not recorded, and the text is then measured up to its terminator.
size_t TextLength(const RefString* s) {
    if (s == nullptr || s->text == nullptr) return 0;
    return s->length >= 0 ? static_cast<size_t>(s->length) : std::strlen(s->text);
}

// For messages: formatting a null pointer with %s is undefined, so a missing text prints as
// nothing.
const char* TextOf(const RefString* s) { return s != nullptr && s->text != nullptr ? s->text : ""; }

// The limit on the text length of a result. The two users treat it differently: Concat cuts the
// joined text there, while MulTyped refuses a repetition that would pass it.
constexpr size_t kMaxStringLength = 0x7FFFFFFE;

// Records are never written once shared, so joining with an empty text gives the other one back.
RefString* Concat(RefString* a, RefString* b) {
    // The caller gets one reference of its own on every path, and the references to `a` and `b`
    // stay with whoever held them. That is why callers may release both inputs afterwards even
    // when the result is one of them.
    size_t la = TextLength(a);
    size_t lb = TextLength(b);
    // The text pointer is tested as well as the record, because a record without text also has
    // length 0 and must not be handed back as the result of a join.
    if (lb == 0 && a != nullptr && a->text != nullptr) return RefString_AddRef(a);
    if (la == 0 && b != nullptr && b->text != nullptr) return RefString_AddRef(b);
    // Two texts without a record or bytes between them: an empty text (neither can be read below).
    if (la == 0 && lb == 0) return RefString_Shared("", 0);
    // The second half gets what the first one leaves. As `la` is cut first, the subtraction below
    // cannot go under zero: with la = 2147483640 and lb = 10, lb becomes 6.
    if (la > kMaxStringLength) la = kMaxStringLength;
    if (lb > kMaxStringLength - la) lb = kMaxStringLength - la;
    RefString* s = NewString(la + lb);
    // The record can come back without a text buffer; it is then returned unfilled and without any
    // claim about its form.
    if (s->text != nullptr) {
        if (la) std::memcpy(s->text, a->text, la);
        if (lb) std::memcpy(s->text + la, b->text, lb);
        // The whole is ASCII when both halves are: each half is scanned at most once in its life,
        // so texts built piece by piece know their form without ever being scanned whole.
        const bool ascii = static_cast<int64_t>(la) == a->length && static_cast<int64_t>(lb) == b->length &&
                           RefString_IsAscii(a) && RefString_IsAscii(b);
        // A half counts as ASCII here when its recorded length is exactly the length copied. A
        // half of unrecorded length, or one cut at the limit, therefore leaves the ASCII bit clear
        // without being scanned.
        s->form |= REFSTRING_ASCII_KNOWN | (ascii ? REFSTRING_ASCII : 0u);
    }
    // The new record carries the reference count of 1 that NewString gave it, which now belongs to
    // the caller.
    return s;
}

// Values popped by a handler: their references are given up when the handler ends, also when an
// error report leaves it as a native exception.
struct Consumed {
    // One slot for each operand of a binary instruction. Add and AddString do not check `count`,
    // so a handler may hand over at most two values in the life of the object.
    RValue values[2];
    int count = 0;
    // Numbers and other kinds without a reference are skipped, so the destructor has nothing to do
    // for them. The value is copied as it stands, without raising its count: the reference that
    // the stack held is now held here.
    void Add(const RValue& v) {
        if (RValue_IsCounted(v.kind) || v.kind == VALUE_PTR) values[count++] = v;
    }
    // A raw string slot holds a bare record pointer. Wrapping it as a string value lets the
    // destructor release raw and boxed strings through the same call; a null pointer holds no
    // reference and is skipped.
    void AddString(RefString* s) {
        if (s == nullptr) return;
        RValue v;
        v.str = s;
        v.flags = 0;
        v.kind = VALUE_STRING;
        values[count++] = v;
    }
    // The record moved into the result: not released here.
    void Keep(RefString* s) {
        for (int i = 0; i < count; ++i)
            if (values[i].kind == VALUE_STRING && values[i].str == s) {
                values[i].kind = VALUE_UNDEFINED;
                return;
            }
    }
    // Runs after the result has been built, so a result that is one of the operands must hold a
    // reference of its own. Joining "a" with an empty text raises the count of "a" by one and this
    // lowers it again, leaving the one that the stack now owns.
    ~Consumed() {
        for (int i = 0; i < count; ++i) RValue_Free(&values[i]);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// VM_PopTypedOperand
// ---------------------------------------------------------------------------------------------

uint8_t* VM_PopTypedOperand(RValue* out, uint32_t type, uint8_t* sp) {
    // Moves one operand off the stack into a value and returns the pointer past it: 4, 8 or 16
    // bytes further by type. References are moved, not added, so the caller must free `out`
    // exactly once. An int64 becomes a double here and loses exactness beyond 2^53. In the default
    // case `out` is left untouched, which is why PopBoth and PopUnary set it to undefined
    // beforehand.
    switch (type & 0xF) {
    case VMT_DOUBLE: out->val = VM_Read<double>(sp); out->flags = 0; out->kind = VALUE_REAL; return sp + 8;
    case VMT_FLOAT: out->val = VM_Read<float>(sp); out->flags = 0; out->kind = VALUE_REAL; return sp + 4;
    case VMT_INT: out->val = VM_Read<int32_t>(sp); out->flags = 0; out->kind = VALUE_REAL; return sp + 4;
    case VMT_LONG: out->val = static_cast<double>(VM_Read<int64_t>(sp)); out->flags = 0; out->kind = VALUE_REAL; return sp + 8;
    // Any nonzero raw bool becomes exactly 1.0, so later code sees just the two values.
    case VMT_BOOL: out->val = VM_Read<int32_t>(sp) != 0 ? 1.0 : 0.0; out->flags = 0; out->kind = VALUE_BOOL; return sp + 4;
    case VMT_VARIABLE: *out = VM_Read<RValue>(sp); return sp + 16;
    case VMT_STRING:
    case VMT_DEBUGSTRING: out->str = VM_Read<RefString*>(sp); out->flags = 0; out->kind = VALUE_STRING; return sp + 8;
    // An undefined operand takes no room on the stack, so the pointer does not move.
    case VMT_UNDEFINED: RValue_SetUndefined(out); return sp;
    default: return sp + VMType_StackSize(type);
    }
}

namespace {

// ---------------------------------------------------------------------------------------------
// Typed mode: classes of operands
// ---------------------------------------------------------------------------------------------

enum Class : uint8_t { CL_REAL, CL_INT, CL_LONG, CL_BOOL, CL_STRING, CL_NONE };

// A typed operand sorted into its class. The field that goes with `cls` holds the number or text:
// `d` for reals, `l` for the integers and bools, `s` for strings. `s` is borrowed: the reference
// belongs to the Consumed object of the handler.
struct Operand {
    Class cls;
    // Whether the operand came as a 16-byte value. It decides the form of the result (a whole
    // value when either side was one) and which string message is used.
    bool variable;
    double d;
    int64_t l;  // int32 and bool operands sign-extended
    RefString* s;
};

// The order is the index into kTexts and kDynamic, so a new operator needs a row at the same place
// in both tables.
enum Op : uint8_t { OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_REM, OP_MOD, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR };

// The wording of one operator's errors. A null entry marks a message that the operator has no path
// to.
struct OpTexts {
    const char* right;        // refusal prefix, right-hand operand
    const char* left;         // refusal prefix, left-hand operand
    const char* string;       // string not a number (null: the operator keeps strings)
    const char* stringRight;  // ... for a right-hand variable holding the string
    // For two classes that the operator has no rule for, such as a raw string plus a raw int32.
    const char* pair;
    // For a zero divisor; null for the operators that do not divide.
    const char* zero;
};

// Add and mul have no string messages because TypedBinary does not turn their strings into
// numbers. Mul has no prefixes either, since Refuse words its refusals apart. Giving either
// operator a new string or refusal path means filling these entries first.
const OpTexts kTexts[] = {
    {"DoAdd :1:", "DoAdd :2:", nullptr, nullptr, "DoAdd :: Execution Error", nullptr},
    {"DoSub :1:", "DoSub :2:", "DoSub :: Execution Engine - Cannot operate on string type",
     "DoSub :: Execution Engine - Cannot operate on string type", "DoSub:: Execution Error", nullptr},
    {nullptr, nullptr, nullptr, nullptr, "DoMul :: Execution Error", nullptr},
    {"DoDiv :1:", "DoDiv :2:", "DoDiv :: Execution Engine - Cannot operate on string type",
     "DoDiv :1: Execution Engine - Cannot operate on string type", "DoDiv :: Execution Error", "DoDiv :: Divide by zero"},
    {"DoRem :1:", "DoRem :2:", "DoRem :: Execution Engine - Cannot operate on string type",
     "DoRem :1: Execution Engine - Cannot operate on string type", "DoRem :: Execution Error", "DoRem :: Divide by zero"},
    {"DoMod :1:", "DoMod :2:", "DoMod :: Execution Engine - Cannot operate on string type",
     "DoMod :: Execution Engine - Cannot operate on string type", "DoMod :: Execution Error", "DoMod :: Divide by zero"},
    {"DoAnd :1:", "DoAnd :2:", "DoAnd :: Execution Engine - Cannot operate on string type",
     "DoAnd :: Execution Engine - Cannot operate on string type", "DoAnd :: Execution Error", nullptr},
    {"DoOr :1:", "DoOr :2:", "DoOr :: Execution Engine - Cannot operate on string type",
     "DoOr :: Execution Engine - Cannot operate on string type", "DoOr :: Execution Error", nullptr},
    {"DoXor :1:", "DoXor :2:", "DoXor :: Execution Engine - Cannot operate on string type",
     "DoXor :: Execution Engine - Cannot operate on string type", "DoXor :: Execution Error", nullptr},
    {"DoShl ::", "DoShl :2:", "DoShl :: Execution Engine - Cannot operate on string type",
     "DoShl :: Execution Engine - Cannot operate on string type", "DoShl :: Execution Error", nullptr},
    {"DoShr :1:", "DoShr :2:", "DoShr :: Execution Engine - Cannot operate on string type",
     "DoShr :: Execution Engine - Cannot operate on string type", "DoShr :: Execution Error", nullptr},
};

// Reports a refused variable operand; false when the kind has a class.
bool Refuse(VMExec* ctx, Op op, bool right, uint32_t kind) {
    // Kept ahead of the general wording because the prefixes of mul in kTexts are null and must
    // not reach the format below.
    if (op == OP_MUL) {
        // The multiply handler words its refusals without a prefix.
        const char* text = "Variable is malformed";
        if (kind == VALUE_ARRAY && right) text = "illegal array use";
        else if (kind == VALUE_PTR) text = "illegal pointer use";
        else if (kind == VALUE_UNDEFINED) text = "undefined value";
        ReportFatalVMError(ctx, "%s", text);
        return true;
    }
    // Starts from the general wording, which stays for each kind that has no text of its own, and
    // is then narrowed by kind.
    const char* ending = "Malformed variable";
    if (kind == VALUE_ARRAY) ending = "illegal array use";
    else if (kind == VALUE_PTR) ending = "illegal pointer use";
    else if (kind == VALUE_UNDEFINED) ending = "undefined value";
    // Prefix and ending are joined by a blank: an undefined value on the right of a division reads
    // "DoDiv :1: undefined value". The right operand is the one on top of the stack, and the left
    // one lies under it.
    ReportFatalVMError(ctx, "%s %s", right ? kTexts[op].right : kTexts[op].left, ending);
    return true;
}

// Reads an operand of a static type; false after reporting a refused variable.
bool Classify(uint32_t type, const uint8_t* at, Operand* o, Op op, bool right, VMExec* ctx) {
    // All number fields start at zero, so an operand whose class does not fill one of them still
    // has a defined value there.
    o->variable = false;
    o->s = nullptr;
    o->d = 0.0;
    o->l = 0;
    switch (type) {
    case VMT_DOUBLE: o->cls = CL_REAL; o->d = VM_Read<double>(at); return true;
    case VMT_INT: o->cls = CL_INT; o->l = VM_Read<int32_t>(at); return true;
    case VMT_LONG: o->cls = CL_LONG; o->l = VM_Read<int64_t>(at); return true;
    case VMT_BOOL: o->cls = CL_BOOL; o->l = VM_Read<int32_t>(at); return true;
    case VMT_STRING: o->cls = CL_STRING; o->s = VM_Read<RefString*>(at); return true;
    case VMT_VARIABLE: {
        o->variable = true;
        const RValue v = VM_Read<RValue>(at);
        // The kind is masked before it is compared, so bits outside the kind field do not keep a
        // number from its class. The fast paths compare the whole field and leave such values to
        // this code.
        switch (v.kind & RVALUE_KIND_MASK) {
        case VALUE_REAL:
        // A bool inside a value takes part as a real, 1.0 or 0.0, while a raw bool has a class of
        // its own with fewer partners. The same script expression can therefore follow different
        // rules depending on how its operand was pushed.
        case VALUE_BOOL: o->cls = CL_REAL; o->d = v.val; return true;
        case VALUE_STRING: o->cls = CL_STRING; o->s = v.str; return true;
        case VALUE_INT32: o->cls = CL_INT; o->l = v.v32; return true;
        case VALUE_INT64: o->cls = CL_LONG; o->l = v.v64; return true;
        // The report is made here, so the caller only has to leave with the operands popped; a
        // second message for the pair would be wrong.
        default: o->cls = CL_NONE; Refuse(ctx, op, right, v.kind & RVALUE_KIND_MASK); return false;
        }
    }
    // This is a success on purpose: the operator then finds no pair for CL_NONE and TypedBinary
    // reports its pair message instead of a refusal.
    default: o->cls = CL_NONE; return true;  // float and the data-less types take part in no pair
    }
}

void ReportNotANumber(const RefString* s) {
    ReportRuntimeError("unable to convert string \"%s\" to float", TextOf(s));
}

// The operator's string rule: the text becomes a real. False after the reports.
bool StringToReal(Operand* o, Op op, bool right, VMExec* ctx) {
    // Used by the operators that work on numbers alone: the text "10" becomes the real 10.0 and
    // takes part as a real from then on, even when it is whole. A missing record is passed on as a
    // null text.
    double value = 0.0;
    if (!Text_ParseNumber(o->s != nullptr ? o->s->text : nullptr, &value)) {
        ReportNotANumber(o->s);
        // The text itself has been reported just before; this second report names the operator.
        // The right-hand wording applies to a string held in a value, while a raw string on either
        // side gets the general one.
        ReportFatalVMError(ctx, "%s", right && o->variable ? kTexts[op].stringRight : kTexts[op].string);
        return false;
    }
    // The class changes but `s` stays set: the record is still released by the handler's Consumed
    // object, not here.
    o->cls = CL_REAL;
    o->d = value;
    return true;
}

// What an operator computed, before it is written to the stack. `s` carries one reference that
// PushResult moves onto the stack without adding to it.
struct Result {
    Class cls;
    double d;
    int64_t l;
    RefString* s;
};

// DONE means that the result is filled in. NO_PAIR means that the two classes have no rule and
// nothing has been reported yet. STOPPED means that the error has already been reported, so the
// caller must stay quiet.
enum Outcome { DONE, NO_PAIR, STOPPED };

inline Result Real(double d) { return Result{CL_REAL, d, 0, nullptr}; }
inline Result Int(int32_t v) { return Result{CL_INT, 0, v, nullptr}; }
inline Result Long(int64_t v) { return Result{CL_LONG, 0, v, nullptr}; }
inline Result Bool(bool v) { return Result{CL_BOOL, 0, v ? 1 : 0, nullptr}; }

// A raw bool is not a number here, so Arith, RemTyped and ShiftTyped find no pair for it; BitTyped
// handles it before asking.
inline bool IsNum(Class c) { return c == CL_REAL || c == CL_INT || c == CL_LONG; }
// The integer classes share `l`, so one conversion serves both. An int64 beyond 2^53 is rounded to
// the nearest double.
inline double AsReal(const Operand& o) { return o.cls == CL_REAL ? o.d : static_cast<double>(o.l); }
// An operand as a 64-bit integer: reals truncated toward zero.
inline int64_t AsLong(const Operand& o) { return o.cls == CL_REAL ? Trunc64(o.d) : o.l; }

// Numeric promotion: real wins, then int64, int32 with int32 stays int32.
inline Class Promote(Class a, Class b) {
    // Int32 with int64 gives int64, and one real is enough to make the whole operation real.
    // StaticTypedResult calls this too, so the verifier and the handlers promote alike.
    if (a == CL_REAL || b == CL_REAL) return CL_REAL;
    if (a == CL_LONG || b == CL_LONG) return CL_LONG;
    return CL_INT;
}

// The common rule of add, sub, mul, div and mod. The promoted class selects one of three blocks
// (real, int32, int64), and the result has that class. Both operands must be numbers; anything
// else is left to the caller as NO_PAIR.
Outcome Arith(Op op, const Operand& l, const Operand& r, Result* out, VMExec* ctx) {
    if (!IsNum(l.cls) || !IsNum(r.cls)) return NO_PAIR;
    const Class c = Promote(l.cls, r.cls);
    if (c == CL_REAL) {
        const double a = AsReal(l), b = AsReal(r);
        switch (op) {
        case OP_ADD: *out = Real(a + b); return DONE;
        case OP_SUB: *out = Real(a - b); return DONE;
        case OP_MUL: *out = Real(a * b); return DONE;
        // A real division is not checked for zero: 1.0 / 0.0 gives infinity, as IEEE arithmetic
        // defines it. The integer division below has no such result and reports the zero instead.
        case OP_DIV: *out = Real(a / b); return DONE;
        case OP_MOD:
            // The divisor is tested in its own class: a real counts as zero when it is closer to
            // it than 1e-10, an integer when it is exactly 0. So 5.0 mod 1e-11 stops with the
            // error, while 5.0 mod 1e-9 is computed.
            if (r.cls == CL_REAL ? std::fabs(b) < 1e-10 : r.l == 0) {
                ReportFatalVMError(ctx, "%s", kTexts[op].zero);
                return STOPPED;
            }
            *out = Real(VM_RealMod(a, b));
            return DONE;
        default: return NO_PAIR;
        }
    }
    // Neither side is a real from here on, so `l` holds both numbers.
    const int64_t a = l.l, b = r.l;
    // This must come before Quot and Rem, whose division by zero would trap or be undefined.
    if ((op == OP_DIV || op == OP_MOD) && b == 0) {
        ReportFatalVMError(ctx, "%s", kTexts[op].zero);
        return STOPPED;
    }
    if (c == CL_INT) {
        // Both operands were sign-extended from 32 bits, so narrowing them loses nothing. Working
        // at 32 bits makes the result wrap there: 65536 * 65536 gives 0, where the int64 block
        // would give 4294967296.
        const auto x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
        switch (op) {
        case OP_ADD: *out = Int(Add32(x, y)); return DONE;
        case OP_SUB: *out = Int(Sub32(x, y)); return DONE;
        case OP_MUL: *out = Int(Mul32(x, y)); return DONE;
        case OP_DIV: *out = Int(Quot(x, y)); return DONE;
        case OP_MOD: *out = Int(Rem(x, y)); return DONE;
        default: return NO_PAIR;
        }
    }
    switch (op) {
    case OP_ADD: *out = Long(Add64(a, b)); return DONE;
    case OP_SUB: *out = Long(Sub64(a, b)); return DONE;
    case OP_MUL: *out = Long(Mul64(a, b)); return DONE;
    // Integer division truncates toward zero: -7 by 2 gives -3.
    case OP_DIV: *out = Long(Quot(a, b)); return DONE;
    case OP_MOD: *out = Long(Rem(a, b)); return DONE;
    default: return NO_PAIR;
    }
}

// The typed plus. A text on the left takes only another text and joins with it; a number on the
// left turns a text on the right into a number; all other pairs go to Arith. The order of the two
// sides therefore matters: 1 + "2" is 3, while a number after a text has no pair.
Outcome AddTyped(const Operand& l, const Operand& r, Result* out, VMExec* ctx) {
    if (l.cls == CL_STRING) {
        if (r.cls != CL_STRING) return NO_PAIR;
        *out = Result{CL_STRING, 0, 0, Concat(l.s, r.s)};
        return DONE;
    }
    if (r.cls == CL_STRING && IsNum(l.cls)) {
        const char* text = r.s != nullptr ? r.s->text : nullptr;
        // With a real on the left the text is parsed as a real and then cut to an int32 before it
        // is added: 1.5 + "2.7" gives 1.5 + 2 = 3.5. A text that does not parse is reported
        // through ReportRuntimeError.
        if (l.cls == CL_REAL) {
            double parsed = 0.0;
            if (!Text_ParseNumber(text, &parsed)) ReportNotANumber(r.s);
            *out = Real(l.d + static_cast<double>(Trunc32(parsed)));
            return DONE;
        }
        // With an integer on the left the text is read as an int64. An int32 on the left keeps the
        // low 32 bits of it and wraps, so the result stays an int32 and matches the type that
        // StaticTypedResult promises for the pair.
        const int64_t parsed = Text_ToInt64Checked(text, nullptr, true);
        *out = l.cls == CL_INT ? Int(Add32(static_cast<int32_t>(l.l), Wrap32(parsed))) : Long(Add64(l.l, parsed));
        return DONE;
    }
    return Arith(OP_ADD, l, r, out, ctx);
}

Outcome MulTyped(const Operand& l, const Operand& r, Result* out, VMExec* ctx) {
    // A number times a text repeats the text: 3 * "ab" gives "ababab". The text must be on the
    // right and the count an int32 or a real; every other pair with a text reaches Arith and finds
    // no pair.
    if (r.cls == CL_STRING && (l.cls == CL_INT || l.cls == CL_REAL)) {
        // A real count is truncated, so 2.9 repeats twice.
        const int64_t count = l.cls == CL_INT ? l.l : Trunc64(l.d);
        const size_t length = TextLength(r.s);
        // Zero or fewer repetitions, and an empty text, give an empty text rather than an error.
        // This also keeps a zero length out of the division below.
        if (count <= 0 || length == 0) {
            *out = Result{CL_STRING, 0, 0, NewString(0)};
            return DONE;
        }
        // Dividing the limit avoids forming a product that could overflow. For a text of 4
        // characters the limit gives 2147483646 / 4 = 536870911 repetitions, and one more is
        // refused. The count is positive here, so the cast to unsigned keeps its value.
        if (static_cast<uint64_t>(count) > kMaxStringLength / length) {
            ReportRuntimeError("DoMul :: string of %lld characters repeated %lld times is too long",
                               static_cast<long long>(length), static_cast<long long>(count));
            return STOPPED;
        }
        // The product fits, as the test above has shown, and the copies below fill the buffer from
        // end to end without gaps.
        RefString* s = NewString(length * static_cast<size_t>(count));
        if (s->text != nullptr)
            for (int64_t i = 0; i < count; ++i) std::memcpy(s->text + i * static_cast<int64_t>(length), r.s->text, length);
        *out = Result{CL_STRING, 0, 0, s};
        return DONE;
    }
    return Arith(OP_MUL, l, r, out, ctx);
}

// The typed integer quotient. Both operands are truncated first and the quotient is truncated
// again: 7.9 by 2 gives 7 / 2 = 3. The class of the result depends on both sides and is real when
// the divisor is real, even though the number is whole.
Outcome RemTyped(const Operand& l, const Operand& r, Result* out, VMExec* ctx) {
    if (!IsNum(l.cls) || !IsNum(r.cls)) return NO_PAIR;
    // A real divisor is judged after truncation: 0.9 becomes 0 and is reported as a division by
    // zero, while 1.9 divides by 1. An integer divisor must be exactly 0 to be refused.
    if (r.cls == CL_REAL ? Trunc32(std::fabs(r.d)) == 0 : r.l == 0) {
        ReportFatalVMError(ctx, "%s", kTexts[OP_REM].zero);
        return STOPPED;
    }
    // The left class picks the width. A real left side is divided at 64 bits and stays real unless
    // the divisor is an int64, which gives an int64.
    switch (l.cls) {
    case CL_REAL:
        if (r.cls == CL_LONG) *out = Long(Quot(Trunc64(l.d), r.l));
        else *out = Real(static_cast<double>(Quot(Trunc64(l.d), AsLong(r))));
        return DONE;
    // An int32 by an int32 or a real is divided at 32 bits; an int64 divisor widens it.
    // StaticTypedResult repeats this table for the verifier, so a changed class here must be
    // changed there too.
    case CL_INT:
        if (r.cls == CL_REAL) *out = Real(static_cast<double>(Quot(static_cast<int32_t>(l.l), Trunc32(r.d))));
        else if (r.cls == CL_INT) *out = Int(Quot(static_cast<int32_t>(l.l), static_cast<int32_t>(r.l)));
        else *out = Long(Quot(l.l, r.l));
        return DONE;
    default:  // int64
        if (r.cls == CL_REAL) *out = Real(static_cast<double>(Quot(l.l, Trunc64(r.d))));
        else *out = Long(Quot(l.l, r.l));
        return DONE;
    }
}

// The typed and, or and xor. Two raw bools give a bool, a raw bool with a real has a rule of its
// own, and two numbers are combined as 64-bit integers and returned in their promoted class.
Outcome BitTyped(Op op, const Operand& l, const Operand& r, Result* out) {
    auto apply = [op](int64_t a, int64_t b) -> int64_t {
        return op == OP_AND ? (a & b) : op == OP_OR ? (a | b) : (a ^ b);
    };
    // The bools are compared by truth, not by bits: raw 1 and raw 2 are both true, so their `and`
    // is true although 1 & 2 is 0.
    if (l.cls == CL_BOOL && r.cls == CL_BOOL) {
        const bool a = l.l != 0, b = r.l != 0;
        *out = Bool(op == OP_AND ? (a && b) : op == OP_OR ? (a || b) : (a != b));
        return DONE;
    }
    if ((l.cls == CL_BOOL && r.cls == CL_REAL) || (l.cls == CL_REAL && r.cls == CL_BOOL)) {
        // Xor has no rule for a bool with a real; StaticTypedResult answers the same for this
        // pair.
        if (op == OP_XOR) return NO_PAIR;
        // The pair may come in either order. Sorting it by class works because and and or do not
        // depend on the order of their operands.
        const Operand& boolean = l.cls == CL_BOOL ? l : r;
        const Operand& real = l.cls == CL_BOOL ? r : l;
        const int64_t b = op == OP_AND ? boolean.l : (boolean.l == 1 ? 1 : 0);
        *out = Real(static_cast<double>(apply(Trunc64(real.d), b)));
        return DONE;
    }
    // A raw bool with an integer, and a string, end here; strings have been turned into reals by
    // TypedBinary before this is called.
    if (!IsNum(l.cls) || !IsNum(r.cls)) return NO_PAIR;
    const Class c = Promote(l.cls, r.cls);
    // One 64-bit operation serves all classes. Two int32 operands are sign-extended, so the low
    // half of the result is exactly the 32-bit result and the cast below loses nothing. Reals are
    // truncated: 5.9 & 3.2 is 5 & 3 = 1, returned as a real.
    const int64_t v = apply(AsLong(l), AsLong(r));
    if (c == CL_REAL) *out = Real(static_cast<double>(v));
    else if (c == CL_INT) *out = Int(static_cast<int32_t>(v));
    else *out = Long(v);
    return DONE;
}

Outcome ShiftTyped(Op op, bool logical, const Operand& l, const Operand& r, Result* out) {
    if (!IsNum(l.cls) || !IsNum(r.cls)) return NO_PAIR;
    // Unsigned, so that the masks below always leave a count from 0 up.
    const uint64_t count = static_cast<uint64_t>(AsLong(r));
    // 32-bit shifts: an int32 left operand with an int32 or real count.
    if (l.cls == CL_INT && r.cls != CL_LONG) {
        const auto a = static_cast<int32_t>(l.l);
        // Only the low five bits count, since C++ leaves a shift by the width or more undefined:
        // 33 shifts by 1, and -1 shifts by 31.
        const unsigned n = static_cast<unsigned>(count & 31);
        int32_t v;
        if (op == OP_SHL) {
            // The bits are moved unsigned, because shifting a negative or overflowing signed
            // number to the left was undefined before C++20.
            v = static_cast<int32_t>(static_cast<uint32_t>(a) << n);
        } else {
            v = a >> n;
            if (logical) v &= 0x7FFFFFFF;
        }
        // An int32 count keeps the result an int32. A real count makes it real, and a right shift
        // then reads its 32 bits as unsigned: -8 >> 1 is -4, while -8 >> 1.0 is 4294967292.
        if (r.cls == CL_INT) *out = Int(v);
        else *out = Real(op == OP_SHL ? static_cast<double>(v) : static_cast<double>(static_cast<uint32_t>(v)));
        return DONE;
    }
    // The wide form: a real left operand is truncated, an int32 with an int64 count is widened
    // with its sign.
    const int64_t a = AsLong(l);
    // Six bits for 64-bit shifts: a count of 64 shifts by 0, and -1 by 63.
    const unsigned n = static_cast<unsigned>(count & 63);
    int64_t v;
    if (op == OP_SHL) {
        v = static_cast<int64_t>(static_cast<uint64_t>(a) << n);
    } else {
        v = a >> n;
        if (logical) v &= 0x7FFFFFFFFFFFFFFFll;
    }
    if (l.cls == CL_REAL || r.cls == CL_REAL)
        *out = Real(op == OP_SHL ? static_cast<double>(v) : static_cast<double>(static_cast<uint64_t>(v)));
    else
        *out = Long(v);
    return DONE;
}

// Writes the result over the operands; top is the stack pointer with both operands popped.
uint8_t* PushResult(uint8_t* top, const Result& r, bool whole) {
    // `whole` asks for a 16-byte value that carries its kind; otherwise the raw slot of the class
    // is pushed, 4 or 8 bytes. The stack layout worked out by VM_ArithEffect depends on this
    // choice following the static types alone: a value on either side gives a value.
    if (whole) {
        RValue v;
        v.flags = 0;
        switch (r.cls) {
        case CL_REAL: v.val = r.d; v.kind = VALUE_REAL; break;
        // The eight bytes are cleared before the int32 is written, so that the unused half holds
        // no leftover bytes.
        case CL_INT: v.v64 = 0; v.v32 = static_cast<int32_t>(r.l); v.kind = VALUE_INT32; break;
        case CL_LONG: v.v64 = r.l; v.kind = VALUE_INT64; break;
        // A bool in a value is stored as a real 1.0 or 0.0, unlike the raw bool below, which takes
        // an int32 slot.
        case CL_BOOL: v.val = r.l != 0 ? 1.0 : 0.0; v.kind = VALUE_BOOL; break;
        // The reference in `r.s` moves onto the stack; nothing is added or released here.
        default: v.str = r.s; v.kind = VALUE_STRING; break;
        }
        top -= 16;
        VM_Write(top, v);
        return top;
    }
    switch (r.cls) {
    case CL_REAL: return VM_Push<double>(top, r.d);
    case CL_INT:
    case CL_BOOL: return VM_Push<int32_t>(top, static_cast<int32_t>(r.l));
    case CL_LONG: return VM_Push<int64_t>(top, r.l);
    default: return VM_Push<RefString*>(top, r.s);
    }
}

// The plain numbers of a typed operator, by the rules the loop's generic forms share (VM_Arith.h).
uint8_t* TypedNumbers(Op op, VMInstruction word, uint8_t* sp) {
    // Turns the operator, known at run time, into the template argument that the shared rules
    // need. A null result means that the operands are not a pair of plain numbers these rules
    // take, and the stack is as it was.
    switch (op) {
    case OP_ADD: return VM_TypedNumbers<VMNUM_ADD>(word, sp);
    case OP_SUB: return VM_TypedNumbers<VMNUM_SUB>(word, sp);
    case OP_MUL: return VM_TypedNumbers<VMNUM_MUL>(word, sp);
    case OP_DIV: return VM_TypedNumbers<VMNUM_DIV>(word, sp);
    case OP_REM: return VM_TypedNumbers<VMNUM_REM>(word, sp);
    case OP_MOD: return VM_TypedNumbers<VMNUM_MOD>(word, sp);
    case OP_AND: return VM_TypedNumbers<VMNUM_AND>(word, sp);
    case OP_OR: return VM_TypedNumbers<VMNUM_OR>(word, sp);
    case OP_XOR: return VM_TypedNumbers<VMNUM_XOR>(word, sp);
    case OP_SHL: return VM_TypedNumbers<VMNUM_SHL>(word, sp);
    default: return VM_TypedNumbers<VMNUM_SHR>(word, sp);
    }
}
static_assert(static_cast<int>(OP_SHR) == VMNUM_SHR && static_cast<int>(OP_REM) == VMNUM_REM, "one order of operators");

// The general path of every typed operator, taken when the fast cases do not apply. It takes over
// the references of both operands, sorts them into classes, turns texts into numbers where the
// operator needs them, computes, and writes the result over the operands. Each error path returns
// `top`, with both operands popped and nothing pushed.
uint8_t* TypedBinary(Op op, VMInstruction word, uint8_t* sp, VMExec* ctx) {
    // Tried first because plain numbers need no classes and hold no references to give up.
    if (uint8_t* top = TypedNumbers(op, word, sp)) return top;
    const uint32_t t1 = VMInstruction_FirstType(word);
    const uint32_t t2 = VMInstruction_SecondType(word);
    // The first type of the word is the top of the stack and the right operand; the left one
    // starts where it ends. Mixing them up would still work for add and silently reverse sub, div
    // and the shifts.
    const uint8_t* rightAt = sp;
    const uint8_t* leftAt = sp + VMType_StackSize(t1);
    uint8_t* const top = sp + VMType_StackSize(t1) + VMType_StackSize(t2);

    // Filled before anything is classified, because a refusal or a failed parse may leave by a
    // native exception and the references must be given up then as well.
    Consumed consumed;
    auto own = [&consumed](uint32_t type, const uint8_t* at) {
        if (type == VMT_VARIABLE) consumed.Add(VM_Read<RValue>(at));
        else if (type == VMT_STRING || type == VMT_DEBUGSTRING) consumed.AddString(VM_Read<RefString*>(at));
    };
    own(t1, rightAt);
    own(t2, leftAt);

    Operand r, l;
    // The right operand is sorted first, so when both are refused the message names the right one.
    if (!Classify(t1, rightAt, &r, op, true, ctx)) return top;
    if (!Classify(t2, leftAt, &l, op, false, ctx)) return top;
    // Add and mul have their own rules for texts (joining, adding a parsed text, repeating), so
    // their operands keep the string class.
    if (op != OP_ADD && op != OP_MUL) {
        if (r.cls == CL_STRING && !StringToReal(&r, op, true, ctx)) return top;
        if (l.cls == CL_STRING && !StringToReal(&l, op, false, ctx)) return top;
    }

    // Zeroed, so that the fields an operator does not set are defined.
    Result result{};
    Outcome outcome;
    switch (op) {
    case OP_ADD: outcome = AddTyped(l, r, &result, ctx); break;
    case OP_MUL: outcome = MulTyped(l, r, &result, ctx); break;
    case OP_REM: outcome = RemTyped(l, r, &result, ctx); break;
    case OP_AND:
    case OP_OR:
    case OP_XOR: outcome = BitTyped(op, l, r, &result); break;
    case OP_SHL:
    // The bit is looked at for shr alone, so a shl word is not affected by it.
    case OP_SHR: outcome = ShiftTyped(op, (word & VMI_SHR_UNSIGNED) != 0 && op == OP_SHR, l, r, &result); break;
    default: outcome = Arith(op, l, r, &result, ctx); break;
    }
    if (outcome == NO_PAIR) {
        ReportFatalVMError(ctx, "%s", kTexts[op].pair);
        return top;
    }
    if (outcome == STOPPED) return top;
    // One value among the operands is enough for a whole value, whatever the class: a value
    // holding int32 2 plus a raw int32 3 gives a value of kind int32 holding 5.
    return PushResult(top, result, r.variable || l.variable);
}

// ---------------------------------------------------------------------------------------------
// Dynamic and numeric modes
// ---------------------------------------------------------------------------------------------

struct DynamicTexts {
    // The messages of one operator's dynamic form: an operand that is not set, then an operand
    // that does not convert to a number, each for the left and the right side.
    const char* unsetLeft;
    const char* unsetRight;
    const char* failLeft;
    const char* failRight;
};

// Indexed by Op. The row of rem is there only to keep the later rows at their places; DoRem does
// not look at the mode and reaches no dynamic code.
const DynamicTexts kDynamic[] = {
    {"could not find variable before '+' operator", "could not find variable after '+' operator",
     "Could not convert left-hand-side of add operator to a number",
     "Could not convert right-hand-side of add operator to a number"},
    {"could not find variable before '-'", "could not find variable after '-'",
     "Could not convert left-hand-side of subtraction operator to a number",
     "Could not convert right-hand-side of subtraction operator to a number"},
    {"could not find lhs variable on multiply", "could not find lhs variable on multiply",
     "Could not convert left-hand-side of '*' operator to a number",
     "Could not convert right-hand-side of '*' operator to a number"},
    {"could not find lhs variable on div", "could not find lhs variable on div",
     "Could not convert left-hand-side of '/' operator to a number",
     "Could not convert right-hand-side of '/' operator to a number"},
    {nullptr, nullptr, nullptr, nullptr},  // rem has no dynamic mode
    {"could not find lhs variable on mod", "could not find lhs variable on mod",
     "Could not convert left-hand-side of '%' operator to a number",
     "Could not convert right-hand-side of '%' operator to a number"},
    {"could not find variable before '&'", "could not find variable after '&'",
     "DoAnd - could not convert lhs expr to a number", "DoAnd - could not convert rhs expr to a number"},
    {"could not find variable before '|'", "could not find variable after '|'",
     "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"},
    {"could not find variable before '^'", "could not find variable after '^'",
     "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"},
    {"could not find variable before '<<'", "could not find variable after '<<'",
     "DoShl - could not convert lhs expr to a number", "DoShl - could not convert rhs expr to a number"},
    {"could not find variable before '>>'", "could not find variable after '>>'",
     "DoShr - could not convert lhs expr to a number", "DoShr - could not convert rhs expr to a number"},
};

// The numeric mode of add has its own wording, so it gets a row outside the table.
const DynamicTexts kAddNumeric = {"could not find variable before '+'", "could not find variable after '+'",
                                  "Could not convert left-hand-side of add operator to a number # 2",
                                  "Could not convert right-hand-side of add operator to a number # 2"};

// Popped operands of a dynamic operation; the references they carried are given up at the end.
struct DynamicOperands {
    // Freed by the destructor on every way out, an exception included, so the functions below can
    // return at any step without cleaning up.
    RValue left;
    RValue right;
    uint8_t* top;  // stack pointer with both popped
    ~DynamicOperands() {
        RValue_Free(&left);
        RValue_Free(&right);
    }
};

// Pops both operands (right first). False when one is unset: the reference error is raised.
bool PopBoth(VMInstruction word, uint8_t* sp, DynamicOperands* o, const DynamicTexts& texts) {
    // Both are made harmless to free first: the destructor runs even when popping leaves an
    // operand unwritten, as VM_PopTypedOperand does for types it does not know.
    RValue_SetUndefined(&o->left);
    RValue_SetUndefined(&o->right);
    uint8_t* p = VM_PopTypedOperand(&o->right, VMInstruction_FirstType(word), sp);
    // `top` is set before the operands are checked, so a caller that gives up still has the
    // pointer with both popped.
    o->top = VM_PopTypedOperand(&o->left, VMInstruction_SecondType(word), p);
    // The left operand is checked first although it is popped second, so with both unset the error
    // names the left one.
    if ((o->left.kind & RVALUE_KIND_MASK) == VALUE_UNSET) {
        JS_ThrowReferenceError(texts.unsetLeft);
        return false;
    }
    if ((o->right.kind & RVALUE_KIND_MASK) == VALUE_UNSET) {
        JS_ThrowReferenceError(texts.unsetRight);
        return false;
    }
    return true;
}

// A conversion through the runtime into a double; false (after the message, unless game code is
// throwing) when it fails.
template <typename Convert>
bool Number(const RValue* value, double* out, const char* failure, Convert convert) {
    // Starts as the real 0, so that freeing it is harmless whatever the conversion did.
    RValue n;
    n.val = 0.0;
    n.flags = 0;
    n.kind = VALUE_REAL;
    const int code = convert(&n, value);
    if (code != JS_RESULT_DONE) {
        RValue_Free(&n);
        // Any other code that is not DONE means that an exception of the game code is on its way,
        // and a second message would hide it.
        if (code == JS_RESULT_FAILED) ReportRuntimeError("%s", failure);
        return false;
    }
    *out = (n.kind & RVALUE_KIND_MASK) == VALUE_INT64 ? static_cast<double>(n.v64) : n.val;
    // The number has been copied out by now; the converted value itself is not kept.
    RValue_Free(&n);
    return true;
}

// Fixes the third argument so that the conversion has the two parameters that Number calls it
// with, like JS_ToInt32 and JS_ToUint32.
int ToNumberNoInt64(RValue* out, const RValue* v) { return JS_ToNumber(out, v, false); }

// The script plus: both sides become primitives, then a text on either side makes it a join, and
// otherwise both become numbers. So "1" + 2 gives "12", while 1 + 2 gives 3.
uint8_t* DynamicAdd(VMInstruction word, uint8_t* sp) {
    DynamicOperands o;
    if (!PopBoth(word, sp, &o, kDynamic[OP_ADD])) return o.top;
    RValue pl, pr;
    RValue_SetUndefined(&pl);
    RValue_SetUndefined(&pr);
    // Frees the primitives on every return below. It is declared after the operands, so it runs
    // before they are freed.
    struct Release {
        RValue* a;
        RValue* b;
        ~Release() {
            RValue_Free(a);
            RValue_Free(b);
        }
    } release{&pl, &pr};
    // The left side is converted completely before the right one. The conversion may run game
    // code, so the order can be seen by the script and must not be changed.
    int code = F_JS_ToPrimitive(&pl, &o.left, JS_HINT_DEFAULT);
    if (code != JS_RESULT_DONE) {
        if (code == JS_RESULT_FAILED) ReportRuntimeError("Could not convert left-hand-side of add operator to a primitive");
        return o.top;
    }
    code = F_JS_ToPrimitive(&pr, &o.right, JS_HINT_DEFAULT);
    if (code != JS_RESULT_DONE) {
        if (code == JS_RESULT_FAILED) ReportRuntimeError("Could not convert right-hand-side of add operator to a primitive");
        return o.top;
    }
    // Decided on the primitives, not on the operands: an object whose primitive is a text joins as
    // well.
    if ((pl.kind & RVALUE_KIND_MASK) == VALUE_STRING || (pr.kind & RVALUE_KIND_MASK) == VALUE_STRING) {
        RValue sl, sr;
        if (JS_ToString(&sl, &pl) != JS_RESULT_DONE) return o.top;
        // `sl` is not covered by the release object, so it is freed by hand when the second
        // conversion fails.
        if (JS_ToString(&sr, &pr) != JS_RESULT_DONE) {
            RValue_Free(&sl);
            return o.top;
        }
        RValue joined;
        // Concat returns a reference of its own even when it gives back one of the two texts, so
        // both can be freed right after.
        joined.str = Concat(sl.str, sr.str);
        joined.flags = 0;
        joined.kind = VALUE_STRING;
        RValue_Free(&sl);
        RValue_Free(&sr);
        uint8_t* top = o.top - 16;
        VM_Write(top, joined);
        return top;
    }
    double a = 0.0, b = 0.0;
    if (!Number(&pl, &a, kDynamic[OP_ADD].failLeft, ToNumberNoInt64)) return o.top;
    if (!Number(&pr, &b, kDynamic[OP_ADD].failRight, ToNumberNoInt64)) return o.top;
    // The result is a real in every case, also for two whole numbers.
    return PushValue(o.top, VALUE_REAL, a + b);
}

// Plus for operands that are to be added as numbers: there is no step to primitives and no join,
// so the texts "1" and "2" give 3, where DynamicAdd would give "12".
uint8_t* NumericAdd(VMInstruction word, uint8_t* sp) {
    DynamicOperands o;
    if (!PopBoth(word, sp, &o, kAddNumeric)) return o.top;
    double a = 0.0, b = 0.0;
    if (!Number(&o.left, &a, kAddNumeric.failLeft, ToNumberNoInt64)) return o.top;
    if (!Number(&o.right, &b, kAddNumeric.failRight, ToNumberNoInt64)) return o.top;
    return PushValue(o.top, VALUE_REAL, a + b);
}

// The script rules for the remainder: no number when either side is none, when the dividend is
// infinite or when the divisor is 0. No error is raised for the zero, unlike in the typed mode.
double ScriptRemainder(double a, double b) {
    if (std::isnan(a) || std::isnan(b) || std::isinf(a) || b == 0.0) return kNaN7FF;
    // An infinite divisor leaves the dividend as it is (5 % infinity is 5), and returning a zero
    // dividend itself keeps its sign.
    if (std::isinf(b) || a == 0.0) return a;
    return VM_RealMod(a, b);
}

// The script forms of sub, mul, div and mod. Both sides become doubles, left first, and the result
// is a real; dividing by 0 gives infinity or NaN as the double division does.
uint8_t* DynamicArith(Op op, VMInstruction word, uint8_t* sp) {
    DynamicOperands o;
    const DynamicTexts& texts = kDynamic[op];
    if (!PopBoth(word, sp, &o, texts)) return o.top;
    double a = 0.0, b = 0.0;
    if (!Number(&o.left, &a, texts.failLeft, ToNumberNoInt64)) return o.top;
    if (!Number(&o.right, &b, texts.failRight, ToNumberNoInt64)) return o.top;
    double v;
    switch (op) {
    case OP_SUB: v = a - b; break;
    case OP_MUL: v = a * b; break;
    case OP_DIV: v = a / b; break;
    // Mod, the remaining operator that the handlers send here.
    default: v = ScriptRemainder(a, b); break;
    }
    return PushValue(o.top, VALUE_REAL, v);
}

// The script forms of the bitwise operators and shifts, all at 32 bits. The conversions bring both
// sides into the 32-bit range, and the result is pushed as a real.
uint8_t* DynamicBits(Op op, VMInstruction word, uint8_t* sp) {
    DynamicOperands o;
    const DynamicTexts& texts = kDynamic[op];
    if (!PopBoth(word, sp, &o, texts)) return o.top;
    const bool logical = op == OP_SHR && (word & VMI_SHR_UNSIGNED) != 0;
    double a = 0.0, b = 0.0;
    // The unsigned shift reads its left side as unsigned: -8 becomes 4294967288, and shifted right
    // by 1 gives 2147483644. The signed shift reads the same operand as -8 and gives -4.
    if (!Number(&o.left, &a, texts.failLeft, logical ? JS_ToUint32 : JS_ToInt32)) return o.top;
    if (!Number(&o.right, &b, texts.failRight, op == OP_SHR ? JS_ToUint32 : JS_ToInt32)) return o.top;
    // Both are exact 32-bit integers now.
    const auto x = static_cast<int64_t>(a);
    const auto y = static_cast<int64_t>(b);
    // The low five bits of the count, so 32 shifts by nothing and the C++ shift stays defined.
    const unsigned n = static_cast<unsigned>(y & 31);
    double v;
    switch (op) {
    case OP_AND: v = static_cast<int32_t>(x & y); break;
    case OP_OR: v = Wrap32(x | y); break;
    case OP_XOR: v = Wrap32(x ^ y); break;
    case OP_SHL: v = static_cast<int32_t>(static_cast<uint32_t>(x) << n); break;
    default:
        v = logical ? static_cast<double>(static_cast<uint32_t>(x) >> n) : static_cast<double>(static_cast<int32_t>(x) >> n);
        break;
    }
    return PushValue(o.top, VALUE_REAL, v);
}

// ---------------------------------------------------------------------------------------------
// Fast paths of the typed mode: raw operands, computed in place
// ---------------------------------------------------------------------------------------------

template <typename L, typename R, typename Out, typename F>
inline uint8_t* Fast(uint8_t* sp, F f) {
    // Both operands are read before the result is written, because the result overlaps them. It
    // ends where the left operand ended: an int32 over a double gives sp + 4 + 8 - 8 = sp + 4.
    const R r = VM_Read<R>(sp);
    const L l = VM_Read<L>(sp + sizeof(R));
    uint8_t* top = sp + sizeof(R) + sizeof(L) - sizeof(Out);
    VM_Write<Out>(top, f(l, r));
    return top;
}

// Both operands variables holding reals: the commonest case of untyped game code.
template <typename F>
inline uint8_t* FastValues(uint8_t* sp, F f, bool* done) {
    // The whole kind field must equal the real kind; anything else is left to the general path
    // with the stack untouched. Reals hold no references, so nothing has to be released here.
    const RValue r = VM_Read<RValue>(sp);
    const RValue l = VM_Read<RValue>(sp + 16);
    if (r.kind != VALUE_REAL || l.kind != VALUE_REAL) {
        *done = false;
        return sp;
    }
    *done = true;
    return PushValue(sp + 32, VALUE_REAL, f(l.val, r.val));
}

// A variable holding a real with a raw real, in either order (the compiler's "x - 1").
template <typename F>
inline uint8_t* FastValueLeft(uint8_t* sp, F f, bool* done) {
    // The raw double takes the top 8 bytes and the value the 16 under it, so both popped is sp +
    // 24 and the result starts at sp + 8.
    const double r = VM_Read<double>(sp);
    const RValue l = VM_Read<RValue>(sp + 8);
    *done = l.kind == VALUE_REAL;
    return *done ? PushValue(sp + 24, VALUE_REAL, f(l.val, r)) : sp;
}
template <typename F>
inline uint8_t* FastValueRight(uint8_t* sp, F f, bool* done) {
    // The other order: the value is on top and the raw double starts at sp + 16. `f` still gets
    // the left operand first, which matters for sub.
    const RValue r = VM_Read<RValue>(sp);
    const double l = VM_Read<double>(sp + 16);
    *done = r.kind == VALUE_REAL;
    return *done ? PushValue(sp + 24, VALUE_REAL, f(l, r.val)) : sp;
}

// ---------------------------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------------------------

#define NUMERIC_FAST_CASES(INT_OP, LONG_OP, REAL_OP)                                                        \
    case Key(VMT_INT, VMT_INT): return Fast<int32_t, int32_t, int32_t>(sp, INT_OP);                         \
    case Key(VMT_DOUBLE, VMT_DOUBLE): return Fast<double, double, double>(sp, REAL_OP);                     \
    case Key(VMT_LONG, VMT_LONG): return Fast<int64_t, int64_t, int64_t>(sp, LONG_OP);                      \
    case Key(VMT_DOUBLE, VMT_INT):                                                                          \
        return Fast<double, int32_t, double>(sp, [](double l, int32_t r) { return REAL_OP(l, double(r)); }); \
    case Key(VMT_INT, VMT_DOUBLE):                                                                          \
        return Fast<int32_t, double, double>(sp, [](int32_t l, double r) { return REAL_OP(double(l), r); }); \
    case Key(VMT_LONG, VMT_INT):                                                                            \
        return Fast<int64_t, int32_t, int64_t>(sp, [](int64_t l, int32_t r) { return LONG_OP(l, int64_t(r)); }); \
    case Key(VMT_INT, VMT_LONG):                                                                            \
        return Fast<int32_t, int64_t, int64_t>(sp, [](int32_t l, int64_t r) { return LONG_OP(int64_t(l), r); }); \
    case Key(VMT_VARIABLE, VMT_VARIABLE): {                                                                 \
        bool done;                                                                                          \
        uint8_t* top = FastValues(sp, REAL_OP, &done);                                                      \
        if (done) return top;                                                                               \
        break;                                                                                              \
    }                                                                                                       \
    case Key(VMT_VARIABLE, VMT_DOUBLE): {                                                                   \
        bool done;                                                                                          \
        uint8_t* top = FastValueLeft(sp, REAL_OP, &done);                                                   \
        if (done) return top;                                                                               \
        break;                                                                                              \
    }                                                                                                       \
    case Key(VMT_DOUBLE, VMT_VARIABLE): {                                                                   \
        bool done;                                                                                          \
        uint8_t* top = FastValueRight(sp, REAL_OP, &done);                                                  \
        if (done) return top;                                                                               \
        break;                                                                                              \
    }

// Named rather than written in place, because the macro above uses each one both as the function
// of a case and inside the lambdas that widen an int32.
constexpr auto kAddReal = [](double a, double b) { return a + b; };
constexpr auto kSubReal = [](double a, double b) { return a - b; };
constexpr auto kMulReal = [](double a, double b) { return a * b; };
constexpr auto kDivReal = [](double a, double b) { return a / b; };

// The typed join of two texts of which one at least is a value, as TypedBinary makes it, without
// classifying the operands: texts built piece by piece are joined in every game's loops. Null
// when an operand is not a text, or when the result would be a raw text.
uint8_t* TypedJoinOfTexts(VMInstruction word, uint8_t* sp) {
    // The types are taken in stack order, right operand first, as in TypedBinary.
    const uint32_t t1 = VMInstruction_FirstType(word);
    const uint32_t t2 = VMInstruction_SecondType(word);
    // Two raw texts must give a raw 8-byte text, not a value, so that pair is left to TypedBinary.
    if (t1 != VMT_VARIABLE && t2 != VMT_VARIABLE) return nullptr;
    RefString* right;
    RefString* left;
    if (!VM_TextOperand(t1, sp, &right) || !VM_TextOperand(t2, sp + VMType_StackSize(t1), &left)) return nullptr;
    // A null record is left to the general path, which handles it. Until here nothing has been
    // changed or released, so the caller can start over on the same stack.
    if (right == nullptr || left == nullptr) return nullptr;
    RValue joined;
    joined.str = Concat(left, right);
    joined.flags = 0;
    joined.kind = VALUE_STRING;
    // After the join, since Concat may return one of these two records and needs it alive to add
    // its reference.
    RefString_ReleaseIfAny(right);
    RefString_ReleaseIfAny(left);
    // The value ends where the left operand ended: a value on top of a raw text gives sp + 16 + 8
    // - 16 = sp + 8.
    uint8_t* const top = sp + VMType_StackSize(t1) + VMType_StackSize(t2) - 16;
    VM_Write(top, joined);
    return top;
}

// Tries the cheapest path first: number pairs by the word alone, then the script modes, then the
// join of texts, then the general typed path. Each path that declines has left the stack as it
// was.
uint8_t* DoAdd(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    // The mode is part of the compared bits, so only typed words match a case, and the dynamic
    // modes pass through to the switch below. A case whose values are not reals breaks and goes on
    // there too.
    switch (word & kTypesAndMode) {
        NUMERIC_FAST_CASES(Add32, Add64, kAddReal)
    default: break;
    }
    switch (VMInstruction_Mode(word)) {
    case VMMODE_DYNAMIC: return DynamicAdd(word, sp);
    case VMMODE_NUMERIC: return NumericAdd(word, sp);
    default:
        if (uint8_t* top = TypedJoinOfTexts(word, sp)) return top;
        return TypedBinary(OP_ADD, word, sp, ctx);
    }
}

uint8_t* DoSub(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    switch (word & kTypesAndMode) {
        NUMERIC_FAST_CASES(Sub32, Sub64, kSubReal)
    default: break;
    }
    // Only the dynamic mode is separate here; every other mode value runs the typed form.
    // DynamicMode states the same rule for the verifier and must follow any change.
    if (VMInstruction_Mode(word) == VMMODE_DYNAMIC) return DynamicArith(OP_SUB, word, sp);
    return TypedBinary(OP_SUB, word, sp, ctx);
}

uint8_t* DoMul(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    switch (word & kTypesAndMode) {
        NUMERIC_FAST_CASES(Mul32, Mul64, kMulReal)
    default: break;
    }
    if (VMInstruction_Mode(word) == VMMODE_DYNAMIC) return DynamicArith(OP_MUL, word, sp);
    return TypedBinary(OP_MUL, word, sp, ctx);
}

// The fast cases are limited to reals, whose division by zero has a defined result. Integer pairs
// need the zero check and go to the general path.
uint8_t* DoDiv(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    switch (word & kTypesAndMode) {
    case Key(VMT_DOUBLE, VMT_DOUBLE): return Fast<double, double, double>(sp, kDivReal);
    case Key(VMT_VARIABLE, VMT_VARIABLE): {
        bool done;
        uint8_t* top = FastValues(sp, kDivReal, &done);
        if (done) return top;
        break;
    }
    default: break;
    }
    if (VMInstruction_Mode(word) == VMMODE_DYNAMIC) return DynamicArith(OP_DIV, word, sp);
    return TypedBinary(OP_DIV, word, sp, ctx);
}

uint8_t* DoRem(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    // A real value divided by a raw int32 that is not 0 (x div 2, the commonest form in game
    // code): the quotient of the truncated real, as the general path gives it, without sorting
    // the operands into classes.
    if ((word & kTypesAndMode) == Key(VMT_VARIABLE, VMT_INT)) {
        // The raw int32 is on top and the value starts 4 bytes further, which is also where the
        // result goes, so the quotient overwrites the left value.
        const int32_t divisor = VM_Read<int32_t>(sp);
        const RValue left = VM_Read<RValue>(sp + 4);
        // A zero divisor is left to the general path, which reports it; so is a left value of any
        // other kind.
        if (divisor != 0 && left.kind == VALUE_REAL) {
            RValue quotient;
            // The divisor is widened to 64 bits to match the truncated real: -7.9 by 2 gives -7 /
            // 2 = -3.
            quotient.val = static_cast<double>(Quot(Trunc64(left.val), int64_t{divisor}));
            quotient.flags = 0;
            quotient.kind = VALUE_REAL;
            VM_Write(sp + 4, quotient);
            return sp + 4;
        }
    }
    // Two values holding reals (cell div width) whose divisor the general path takes: the same
    // quotient of both truncated.
    if ((word & kTypesAndMode) == Key(VMT_VARIABLE, VMT_VARIABLE)) {
        const RValue right = VM_Read<RValue>(sp);
        const RValue left = VM_Read<RValue>(sp + 16);
        // The same zero test as in RemTyped. If the two differed, a divisor such as 0.5 would
        // reach Quot as 0 here instead of being reported.
        if (right.kind == VALUE_REAL && left.kind == VALUE_REAL && Trunc32(std::fabs(right.val)) != 0)
            return PushValue(sp + 32, VALUE_REAL, static_cast<double>(Quot(Trunc64(left.val), Trunc64(right.val))));
    }
    // There is no look at the mode: this operation has the typed form only.
    return TypedBinary(OP_REM, word, sp, ctx);
}

// The typed mod of two reals whose divisor is not (nearly) zero, the error case of the typed form.
inline bool RealDivisor(double r) { return std::fabs(r) >= 1e-10; }

// Each fast case checks the divisor first and breaks when it counts as zero, so that the error is
// raised in one place, the general path.
uint8_t* DoMod(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    switch (word & kTypesAndMode) {
    case Key(VMT_INT, VMT_INT):
        if (VM_Read<int32_t>(sp) != 0)
            return Fast<int32_t, int32_t, int32_t>(sp, [](int32_t a, int32_t b) { return Rem(a, b); });
        break;
    case Key(VMT_DOUBLE, VMT_DOUBLE):
        if (RealDivisor(VM_Read<double>(sp)))
            return Fast<double, double, double>(sp, [](double a, double b) { return VM_RealMod(a, b); });
        break;
    case Key(VMT_VARIABLE, VMT_VARIABLE): {
        const RValue r = VM_Read<RValue>(sp);
        // The divisor has to be tested before FastValues, which computes at once when both kinds
        // fit and cannot refuse a number.
        if (r.kind != VALUE_REAL || !RealDivisor(r.val)) break;
        bool done;
        uint8_t* top = FastValues(sp, [](double a, double b) { return VM_RealMod(a, b); }, &done);
        if (done) return top;
        break;
    }
    default: break;
    }
    if (VMInstruction_Mode(word) == VMMODE_DYNAMIC) return DynamicArith(OP_MOD, word, sp);
    return TypedBinary(OP_MOD, word, sp, ctx);
}

template <Op op>
uint8_t* DoBitwise(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    // The template argument is a constant, so each instance is left with one operator. The
    // instances are also distinct functions, which lets registration give each its own inline
    // form.
    if ((word & kTypesAndMode) == Key(VMT_INT, VMT_INT)) {
        return Fast<int32_t, int32_t, int32_t>(sp, [](int32_t a, int32_t b) {
            return op == OP_AND ? (a & b) : op == OP_OR ? (a | b) : (a ^ b);
        });
    }
    // Any mode but the typed one runs the script form, unlike sub, mul, div and mod, which ask for
    // the dynamic mode alone.
    if (VMInstruction_Mode(word) != 0) return DynamicBits(op, word, sp);
        return TypedBinary(op, word, sp, ctx);
}

uint8_t* DoShl(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    // Shifts as ShiftTyped does for two int32 operands: 1 << 33 gives 2.
    if ((word & kTypesAndMode) == Key(VMT_INT, VMT_INT)) {
        return Fast<int32_t, int32_t, int32_t>(
            sp, [](int32_t a, int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(a) << (n & 31)); });
    }
    if (VMInstruction_Mode(word) != 0) return DynamicBits(OP_SHL, word, sp);
        return TypedBinary(OP_SHL, word, sp, ctx);
}

uint8_t* DoShr(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    // The bit of the unsigned shift is included in the mask, so a word that has it cannot equal
    // the key and goes on to the code that handles it.
    if ((word & (kTypesAndMode | VMI_SHR_UNSIGNED)) == Key(VMT_INT, VMT_INT))
        return Fast<int32_t, int32_t, int32_t>(sp, [](int32_t a, int32_t n) { return a >> (n & 31); });
    if (VMInstruction_Mode(word) != 0) return DynamicBits(OP_SHR, word, sp);
        return TypedBinary(OP_SHR, word, sp, ctx);
}

// ---- neg / not ----

// The number of a string operand of neg / not; false after the reports.
bool ParseUnary(const RefString* s, const char* fatal, VMExec* ctx, double* out) {
    // The operator's own message follows the one about the text, in the same order as in
    // StringToReal.
    if (Text_ParseNumber(s != nullptr ? s->text : nullptr, out)) return true;
    ReportNotANumber(s);
    ReportFatalVMError(ctx, "%s", fatal);
    return false;
}

// Replaces the 8-byte string slot at sp by a whole real value.
uint8_t* StringSlotToReal(uint8_t* sp, double value) { return PushValue(sp + 8, VALUE_REAL, value); }

// Flipping the bit negates zero as well: 0.0 becomes -0.0, where subtracting from zero would give
// 0.0.
inline double FlipSign(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    bits ^= 0x8000000000000000ull;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Works on the truncated number: 5.7 becomes 5, and ~5 is -6.
inline double NotReal(double v) { return static_cast<double>(~Trunc64(v)); }

// Negates in place where the slot keeps its size. A text is the exception: it becomes a real
// value, so the slot grows from 8 to 16 bytes for a raw text and is rewritten for a boxed one.
uint8_t* TypedNeg(VMInstruction word, uint8_t* sp, VMExec* ctx) {
    if (VM_TypedUnary<false>(word, sp)) return sp;
    static constexpr const char* kString = "DoNeg :: Execution Engine - Cannot operate on string type";
    switch (VMInstruction_FirstType(word)) {
    case VMT_DOUBLE: VM_Write(sp, FlipSign(VM_Read<double>(sp))); return sp;
    // Flips the sign bit of the float through its integer bits, without a trip through double.
    case VMT_FLOAT: VM_Write(sp, VM_Read<uint32_t>(sp) ^ 0x80000000u); return sp;
    case VMT_INT:
    // Subtracted from 0 with wrapping, so the minimum -2147483648 stays what it is instead of
    // overflowing.
    case VMT_BOOL: VM_Write(sp, Sub32(0, VM_Read<int32_t>(sp))); return sp;
    case VMT_LONG: VM_Write(sp, Sub64(0, VM_Read<int64_t>(sp))); return sp;
    case VMT_STRING: {
        // Lives until the case returns, so the text can still be read by the parser and by its
        // error report.
        Consumed consumed;
        RefString* s = VM_Read<RefString*>(sp);
        consumed.AddString(s);
        double v = 0.0;
        // On failure the text is popped and nothing is pushed in its place.
        if (!ParseUnary(s, kString, ctx, &v)) return sp + 8;
        // The 16-byte value starts at sp + 8 - 16, that is 8 bytes below the old top.
        return StringSlotToReal(sp, FlipSign(v));
    }
    case VMT_VARIABLE: {
        RValue v = VM_Read<RValue>(sp);
        switch (v.kind & RVALUE_KIND_MASK) {
        case VALUE_REAL:
        // Just the number is changed; the kind stays what it was and the whole value is written
        // back after the switch.
        case VALUE_BOOL: v.val = FlipSign(v.val); break;
        case VALUE_INT32: v.v32 = Sub32(0, v.v32); break;
        case VALUE_INT64: v.v64 = Sub64(0, v.v64); break;
        case VALUE_STRING: {
            Consumed consumed;
            consumed.Add(v);
            double d = 0.0;
            if (!ParseUnary(v.str, kString, ctx, &d)) return sp + 16;
            return PushValue(sp + 16, VALUE_REAL, FlipSign(d));
        }
        // A refused value stays on the stack, unlike a text that does not parse, which is popped.
        case VALUE_ARRAY: ReportFatalVMError(ctx, "DoNeg :1: illegal array use"); return sp;
        case VALUE_PTR: ReportFatalVMError(ctx, "DoNeg :1: illegal pointer use"); return sp;
        case VALUE_UNDEFINED: ReportFatalVMError(ctx, "DoNeg :1: undefined value"); return sp;
        case VALUE_REF: ReportFatalVMError(ctx, "DoNeg :1: illegal reference use"); return sp;
        default: ReportFatalVMError(ctx, "DoNeg :1: Malformed variable"); return sp;
        }
        VM_Write(sp, v);
        return sp;
    }
    // Other types are left alone and the stack does not move, as VM_ArithEffect tells the
    // verifier.
    default: return sp;
    }
}

// Bitwise for the number types and logical for a raw bool. Texts are parsed to a real first, with
// the same slot sizes as in TypedNeg.
uint8_t* TypedNot(VMInstruction word, uint8_t* sp, VMExec* ctx) {
    if (VM_TypedUnary<true>(word, sp)) return sp;
    static constexpr const char* kString = "DoNot :: Execution Engine - Cannot operate on string type";
    switch (VMInstruction_FirstType(word)) {
    case VMT_DOUBLE: VM_Write(sp, NotReal(VM_Read<double>(sp))); return sp;
    // The float is truncated to an int32 for the complement: 2.5 becomes 2, and ~2 is -3.
    case VMT_FLOAT: VM_Write(sp, static_cast<float>(~Trunc32(VM_Read<float>(sp)))); return sp;
    case VMT_INT: VM_Write(sp, ~VM_Read<int32_t>(sp)); return sp;
    case VMT_LONG: VM_Write(sp, ~VM_Read<int64_t>(sp)); return sp;
    // Any nonzero raw bool counts as true, and the result is exactly 0 or 1.
    case VMT_BOOL: VM_Write<int32_t>(sp, VM_Read<int32_t>(sp) == 0 ? 1 : 0); return sp;
    case VMT_STRING: {
        Consumed consumed;
        RefString* s = VM_Read<RefString*>(sp);
        consumed.AddString(s);
        double v = 0.0;
        if (!ParseUnary(s, kString, ctx, &v)) return sp + 8;
        return StringSlotToReal(sp, NotReal(v));
    }
    case VMT_VARIABLE: {
        RValue v = VM_Read<RValue>(sp);
        switch (v.kind & RVALUE_KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL: v.val = NotReal(v.val); break;
        case VALUE_INT32: v.v32 = ~v.v32; break;
        case VALUE_INT64: v.v64 = ~v.v64; break;
        case VALUE_STRING: {
            Consumed consumed;
            consumed.Add(v);
            double d = 0.0;
            if (!ParseUnary(v.str, kString, ctx, &d)) return sp + 16;
            return PushValue(sp + 16, VALUE_REAL, NotReal(d));
        }
        case VALUE_ARRAY: ReportFatalVMError(ctx, "DoNot :: illegal array use"); return sp;
        default: ReportFatalVMError(ctx, "DoNot :: Malformed variable"); return sp;
        }
        VM_Write(sp, v);
        return sp;
    }
    default: return sp;
    }
}

// Pops the one operand of a unary dynamic mode; false when it is unset (the error is raised).
struct UnaryOperand {
    // The single-operand match of DynamicOperands: the value is freed on every way out, and `top`
    // is the pointer with it popped.
    RValue value;
    uint8_t* top;
    ~UnaryOperand() { RValue_Free(&value); }
};
bool PopUnary(VMInstruction word, uint8_t* sp, UnaryOperand* o, const char* unset) {
    // Needed before popping for the same reason as in PopBoth: the destructor frees the value even
    // if it was not written.
    RValue_SetUndefined(&o->value);
    o->top = VM_PopTypedOperand(&o->value, VMInstruction_FirstType(word), sp);
    if ((o->value.kind & RVALUE_KIND_MASK) != VALUE_UNSET) return true;
    JS_ThrowReferenceError(unset);
    return false;
}

uint8_t* DoNeg(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    const uint32_t mode = VMInstruction_Mode(word);
    if (mode != VMMODE_DYNAMIC && mode != VMMODE_NUMERIC) return TypedNeg(word, sp, ctx);
    UnaryOperand o;
    if (!PopUnary(word, sp, &o, mode == VMMODE_DYNAMIC ? "could not find lhs variable in unary-"
                                                       : "could not find lhs variable in unary - #2"))
        return o.top;
    double v = 0.0;
    if (!Number(&o.value, &v, "Unary - could not convert expr to a number", ToNumberNoInt64)) return o.top;
    // A NaN gets the fixed bit pattern rather than its own with the sign changed.
    if (mode == VMMODE_DYNAMIC) v = std::isnan(v) ? kNaN7FF : -v;
    return PushValue(o.top, VALUE_REAL, v);
}

uint8_t* DoNot(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    const uint32_t mode = VMInstruction_Mode(word);
    if (mode == VMMODE_DYNAMIC) {
        UnaryOperand o;
        if (!PopUnary(word, sp, &o, "could not find lhs variable in logical not")) return o.top;
        // The logical not pushes a raw 4-byte 0 or 1, where the other script forms here push a
        // 16-byte value. VM_ArithEffect singles this mode out for that reason.
        return VM_Push<int32_t>(o.top, JS_ToBoolean(&o.value) ? 0 : 1);
    }
    if (mode == VMMODE_NUMERIC) {
        UnaryOperand o;
        if (!PopUnary(word, sp, &o, "could not find lhs variable in binary not")) return o.top;
        double v = 0.0;
        if (!Number(&o.value, &v, "Unary ~ could not convert expr to a number", JS_ToInt32)) return o.top;
        // The conversion has left a whole number in the int32 range, so the cast is exact: 5 gives
        // -6.
        return PushValue(o.top, VALUE_REAL, static_cast<double>(~static_cast<int32_t>(v)));
    }
    return TypedNot(word, sp, ctx);
}

// ---------------------------------------------------------------------------------------------
// The stack effect decided by the word alone, for the verifier: the same rules as the handlers
// above, on the classes of the static types instead of values.
// ---------------------------------------------------------------------------------------------

// The class of a raw operand of a static type; CL_NONE for the types that take part in no pair.
Class StaticClass(uint32_t type) {
    // Must agree with Classify for the raw types. Float is among the types without a class in
    // both.
    switch (type) {
    case VMT_DOUBLE: return CL_REAL;
    case VMT_INT: return CL_INT;
    case VMT_LONG: return CL_LONG;
    case VMT_BOOL: return CL_BOOL;
    case VMT_STRING: return CL_STRING;
    default: return CL_NONE;
    }
}

// The class of the typed result of two raw operands (CL_NONE: no pair), as AddTyped, MulTyped,
// RemTyped, BitTyped, ShiftTyped and Arith decide it.
Class StaticTypedResult(Op op, Class l, Class r) {
    // Mirrors StringToReal: outside add and mul a text takes part as a real. Whether it parses is
    // known only at run time, and a failure there pushes nothing.
    if (op != OP_ADD && op != OP_MUL) {
        if (l == CL_STRING) l = CL_REAL;
        if (r == CL_STRING) r = CL_REAL;
    }
    const bool nums = IsNum(l) && IsNum(r);
    switch (op) {
    case OP_ADD:
        if (l == CL_STRING) return r == CL_STRING ? CL_STRING : CL_NONE;
        // A number plus a text keeps the class of the number, as AddTyped does: an int32 plus "2"
        // is an int32.
        if (r == CL_STRING) return IsNum(l) ? l : CL_NONE;
        return nums ? Promote(l, r) : CL_NONE;
    case OP_MUL:
        if (r == CL_STRING && (l == CL_INT || l == CL_REAL)) return CL_STRING;
        return nums ? Promote(l, r) : CL_NONE;
    case OP_REM:
        if (!nums) return CL_NONE;
        // The table of RemTyped: a real divided by an int64 gives an int64, but an int64 divided
        // by a real gives a real.
        if (l == CL_REAL) return r == CL_LONG ? CL_LONG : CL_REAL;
        if (l == CL_INT) return r == CL_REAL ? CL_REAL : r == CL_INT ? CL_INT : CL_LONG;
        return r == CL_REAL ? CL_REAL : CL_LONG;
    case OP_AND:
    case OP_OR:
    case OP_XOR:
        if (l == CL_BOOL && r == CL_BOOL) return CL_BOOL;
        if ((l == CL_BOOL && r == CL_REAL) || (l == CL_REAL && r == CL_BOOL)) return op == OP_XOR ? CL_NONE : CL_REAL;
        return nums ? Promote(l, r) : CL_NONE;
    case OP_SHL:
    case OP_SHR:
        if (!nums) return CL_NONE;
        // The 32-bit shift of ShiftTyped, where a real count turns the result into a real.
        if (l == CL_INT && r != CL_LONG) return r == CL_INT ? CL_INT : CL_REAL;
        return l == CL_REAL || r == CL_REAL ? CL_REAL : CL_LONG;
    default: return nums ? Promote(l, r) : CL_NONE;
    }
}

// The slot type that PushResult uses for a raw result of the class. CL_NONE would come out as a
// string, so the caller must filter it first.
int32_t TypeOfClass(Class c) {
    switch (c) {
    case CL_REAL: return VMT_DOUBLE;
    case CL_INT: return VMT_INT;
    case CL_LONG: return VMT_LONG;
    case CL_BOOL: return VMT_BOOL;
    default: return VMT_STRING;
    }
}

// Whether the operation runs its dynamic (script) form for this mode, as the handlers dispatch.
bool DynamicMode(uint32_t operation, uint32_t mode) {
    // The verifier works out the stack effect from this answer. If it disagreed with the dispatch
    // in a handler, the layout it computes would not be the one found at run time.
    switch (operation) {
    case VMOP_ADD: return mode == VMMODE_DYNAMIC || mode == VMMODE_NUMERIC;
    case VMOP_SUB:
    case VMOP_MUL:
    case VMOP_DIV:
    case VMOP_MOD: return mode == VMMODE_DYNAMIC;
    case VMOP_REM: return false;
    case VMOP_NEG: return mode == VMMODE_DYNAMIC || mode == VMMODE_NUMERIC;
    case VMOP_NOT: return mode == VMMODE_DYNAMIC || mode == VMMODE_NUMERIC;
    default: return mode != 0;  // and, or, xor, shl, shr
    }
}

// Neg and not have no Op and would come out as shr; VM_ArithEffect returns for them before it
// calls this.
Op OpOfOperation(uint32_t operation) {
    switch (operation) {
    case VMOP_ADD: return OP_ADD;
    case VMOP_SUB: return OP_SUB;
    case VMOP_MUL: return OP_MUL;
    case VMOP_DIV: return OP_DIV;
    case VMOP_REM: return OP_REM;
    case VMOP_MOD: return OP_MOD;
    case VMOP_AND: return OP_AND;
    case VMOP_OR: return OP_OR;
    case VMOP_XOR: return OP_XOR;
    case VMOP_SHL: return OP_SHL;
    default: return OP_SHR;
    }
}

// The inline forms of add, sub and mul come in rows of three (add, sub, mul) per operand pair.
VMInlineOp InlineArith(VMInstruction word, VMInlineOp dd) {
    // `dd` names the operator by its form for two doubles: 0 for add, 1 for sub, 2 for mul. Adding
    // that number to the add form of another pair gives the operator's form there, so VMIN_SUB_DD
    // with a value and a raw int32 picks the entry right after VMIN_ADD_VI. The order in
    // VM_InlineForms.h has to keep these rows.
    const int column = dd - VMIN_ADD_DD;
    auto pick = [column](VMInlineOp add) { return static_cast<VMInlineOp>(add + column); };
    switch (word & kTypesAndMode) {
    case Key(VMT_DOUBLE, VMT_DOUBLE): return pick(VMIN_ADD_DD);
    case Key(VMT_INT, VMT_INT): return pick(VMIN_ADD_II);
    case Key(VMT_VARIABLE, VMT_VARIABLE): return pick(VMIN_ADD_VV);
    case Key(VMT_VARIABLE, VMT_DOUBLE): return pick(VMIN_ADD_VD);
    case Key(VMT_DOUBLE, VMT_VARIABLE): return pick(VMIN_ADD_DV);
    case Key(VMT_VARIABLE, VMT_INT): return pick(VMIN_ADD_VI);
    case Key(VMT_INT, VMT_VARIABLE): return pick(VMIN_ADD_IV);
    default: return VMIN_NONE;
    }
}

// The form of a typed bitwise, shift or rem instruction over a value and a value (VV) or a value
// and a raw int32 on top (VI); NONE for the other pairs.
VMInlineOp InlineBits(VMInstruction word, VMInlineOp vv, VMInlineOp vi) {
    // Compared with the mode bits included, so a word of a script mode gets no inline form.
    switch (word & kTypesAndMode) {
    case Key(VMT_VARIABLE, VMT_VARIABLE): return vv;
    case Key(VMT_VARIABLE, VMT_INT): return vi;
    default: return VMIN_NONE;
    }
}

// The generic form of a typed operator over two number types (d i l b v) that no form of its
// pair takes; NONE for other modes and types.
VMInlineOp OrNumbers(VMInlineOp chosen, VMInstruction word, VMInlineOp numbers) {
    // A form chosen for the exact pair wins. For the script modes `chosen` is already NONE and is
    // returned as it is.
    if (chosen != VMIN_NONE || VMInstruction_Mode(word) != VMMODE_TYPED) return chosen;
    // Relies on the numbering of the types: the number types come no later than VMT_VARIABLE, and
    // float, which has no class in the typed operators, is taken out.
    auto number = [](uint32_t t) { return t <= VMT_VARIABLE && t != VMT_FLOAT; };
    return number(VMInstruction_FirstType(word)) && number(VMInstruction_SecondType(word)) ? numbers : VMIN_NONE;
}

// A typed neg or not of a number type (d f i l b v), the value's own form first.
VMInlineOp InlineUnary(VMInstruction word, VMInlineOp own, VMInlineOp numbers) {
    // Neg and not read one operand, but the form of the value itself is given only when both type
    // fields of the word say variable; otherwise the generic form is used. Float is allowed here,
    // unlike for the binary operators.
    if (VMInstruction_Mode(word) != VMMODE_TYPED) return VMIN_NONE;
    if (own != VMIN_NONE && (word & kTypesAndMode) == Key(VMT_VARIABLE, VMT_VARIABLE)) return own;
    return VMInstruction_FirstType(word) <= VMT_VARIABLE ? numbers : VMIN_NONE;
}

}  // namespace

// Handlers are registered by operation, inliners by handler function. So each operator that needs
// its own inline choice needs its own function, and an inliner applies wherever its handler was
// chosen. No operation here has a validator.
void VM_RegisterArithHandlers() {
    VM_RegisterHandler(VMOP_ADD, DoAdd, nullptr);
    VM_RegisterHandler(VMOP_SUB, DoSub, nullptr);
    VM_RegisterHandler(VMOP_MUL, DoMul, nullptr);
    VM_RegisterHandler(VMOP_DIV, DoDiv, nullptr);
    VM_RegisterHandler(VMOP_REM, DoRem, nullptr);
    VM_RegisterHandler(VMOP_MOD, DoMod, nullptr);
    VM_RegisterHandler(VMOP_AND, DoBitwise<OP_AND>, nullptr);
    VM_RegisterHandler(VMOP_OR, DoBitwise<OP_OR>, nullptr);
    VM_RegisterHandler(VMOP_XOR, DoBitwise<OP_XOR>, nullptr);
    VM_RegisterHandler(VMOP_SHL, DoShl, nullptr);
    VM_RegisterHandler(VMOP_SHR, DoShr, nullptr);
    VM_RegisterHandler(VMOP_NEG, DoNeg, nullptr);
    VM_RegisterHandler(VMOP_NOT, DoNot, nullptr);
    // Only the typed mode runs inline: its word matches Key exactly. The pairs without a form
    // of their own take the operator's generic form of plain numbers (VM_LoopBits.h).
    VM_RegisterInline(DoAdd, [](VMInstruction word, const uint8_t*) { return OrNumbers(InlineArith(word, VMIN_ADD_DD), word, VMIN_NUM_ADD); });
    VM_RegisterInline(DoSub, [](VMInstruction word, const uint8_t*) { return OrNumbers(InlineArith(word, VMIN_SUB_DD), word, VMIN_NUM_SUB); });
    VM_RegisterInline(DoMul, [](VMInstruction word, const uint8_t*) { return OrNumbers(InlineArith(word, VMIN_MUL_DD), word, VMIN_NUM_MUL); });
    // Div has forms for pairs with a value in them; raw pairs, two doubles included, take the
    // generic form. The forms are named one by one because div is not part of the rows that
    // InlineArith counts through.
    VM_RegisterInline(DoDiv, [](VMInstruction word, const uint8_t*) {
        VMInlineOp op = VMIN_NONE;
        switch (word & kTypesAndMode) {
        case Key(VMT_VARIABLE, VMT_VARIABLE): op = VMIN_DIV_VV; break;
        case Key(VMT_VARIABLE, VMT_DOUBLE): op = VMIN_DIV_VD; break;
        case Key(VMT_DOUBLE, VMT_VARIABLE): op = VMIN_DIV_DV; break;
        case Key(VMT_VARIABLE, VMT_INT): op = VMIN_DIV_VI; break;
        default: break;
        }
        return OrNumbers(op, word, VMIN_NUM_DIV);
    });
    // A raw double on the left with a value on the right has no form of its own, unlike for div,
    // and takes the generic one.
    VM_RegisterInline(DoMod, [](VMInstruction word, const uint8_t*) {
        VMInlineOp op = VMIN_NONE;
        switch (word & kTypesAndMode) {
        case Key(VMT_VARIABLE, VMT_VARIABLE): op = VMIN_MOD_VV; break;
        case Key(VMT_VARIABLE, VMT_DOUBLE): op = VMIN_MOD_VD; break;
        case Key(VMT_VARIABLE, VMT_INT): op = VMIN_MOD_VI; break;
        default: break;
        }
        return OrNumbers(op, word, VMIN_NUM_MOD);
    });
    VM_RegisterInline(DoNeg, [](VMInstruction word, const uint8_t*) { return InlineUnary(word, VMIN_NEG_V, VMIN_NUM_NEG); });
    VM_RegisterInline(DoNot, [](VMInstruction word, const uint8_t*) { return InlineUnary(word, VMIN_NONE, VMIN_NUM_NOT); });
    // The bitwise operators, the shifts and rem of values holding numbers (VM_LoopBits.h).
    VM_RegisterInline(DoBitwise<OP_AND>, [](VMInstruction word, const uint8_t*) { return OrNumbers(InlineBits(word, VMIN_AND_VV, VMIN_AND_VI), word, VMIN_NUM_AND); });
    VM_RegisterInline(DoBitwise<OP_OR>, [](VMInstruction word, const uint8_t*) { return OrNumbers(InlineBits(word, VMIN_OR_VV, VMIN_OR_VI), word, VMIN_NUM_OR); });
    VM_RegisterInline(DoBitwise<OP_XOR>, [](VMInstruction word, const uint8_t*) { return OrNumbers(InlineBits(word, VMIN_XOR_VV, VMIN_XOR_VI), word, VMIN_NUM_XOR); });
    // Two values have no shl form of their own, so the NONE given here sends them to the generic
    // form.
    VM_RegisterInline(DoShl, [](VMInstruction word, const uint8_t*) { return OrNumbers(InlineBits(word, VMIN_NONE, VMIN_SHL_VI), word, VMIN_NUM_SHL); });
    // The logical shr (its own bit, outside the types and mode) takes the generic form only.
    VM_RegisterInline(DoShr, [](VMInstruction word, const uint8_t*) {
        return OrNumbers((word & VMI_SHR_UNSIGNED) != 0 ? VMIN_NONE : InlineBits(word, VMIN_NONE, VMIN_SHR_VI), word, VMIN_NUM_SHR);
    });
    VM_RegisterInline(DoRem, [](VMInstruction word, const uint8_t*) { return OrNumbers(InlineBits(word, VMIN_REM_VV, VMIN_REM_VI), word, VMIN_NUM_REM); });
}

// Tells from the word alone which types the instruction pops, what type it pushes, and whether it
// is bound to fail. No value is looked at, so the answer has to hold for any operands of these
// types; it must change together with the handlers above.
VMArithEffect VM_ArithEffect(uint32_t word) {
    const uint32_t operation = VMInstruction_Operation(word);
    const uint32_t t1 = VMInstruction_FirstType(word);
    const uint32_t t2 = VMInstruction_SecondType(word);
    // Asked first, because the script modes push a value for almost any operand types, while the
    // typed mode has to be worked out pair by pair.
    const bool dynamic = DynamicMode(operation, VMInstruction_Mode(word));
    if (operation == VMOP_NEG || operation == VMOP_NOT) {
        // The dynamic forms pop as VM_PopTypedOperand does; logical not pushes a raw bool.
        if (dynamic) {
            const bool logical = operation == VMOP_NOT && VMInstruction_Mode(word) == VMMODE_DYNAMIC;
            // One operand is popped, so the second place is -1. The raw result of logical not is
            // described as an int32, which has the 4 bytes that DoNot pushes.
            return {static_cast<int32_t>(t1), -1, logical ? VMT_INT : VMT_VARIABLE, false};
        }
        // Typed: numbers in place, a string or a value becomes a value; other types stay as they are.
        switch (t1) {
        case VMT_DOUBLE:
        case VMT_FLOAT:
        case VMT_INT:
        case VMT_LONG:
        case VMT_BOOL: return {static_cast<int32_t>(t1), -1, static_cast<int32_t>(t1), false};
        case VMT_STRING:
        case VMT_VARIABLE: return {static_cast<int32_t>(t1), -1, VMT_VARIABLE, false};
        // Nothing popped and nothing pushed: TypedNeg and TypedNot return the stack pointer
        // unchanged for these types.
        default: return {-1, -1, -1, false};
        }
    }
    // The first type is the top of the stack. A value is assumed as the result, which already
    // holds for the script modes and for typed pairs with a value in them.
    VMArithEffect effect{static_cast<int32_t>(t1), static_cast<int32_t>(t2), VMT_VARIABLE, false};
    if (dynamic) return effect;
    // Typed: an operand of a type without a class refuses any pair (the value of the other
    // one is never looked at).
    const Class r = t1 == VMT_VARIABLE ? CL_REAL : StaticClass(t1);
    // The kind of a value is unknown here, so it stands in as a real merely to pass the test for
    // operands without a class; the result for such a pair is a value in any case.
    const Class l = t2 == VMT_VARIABLE ? CL_REAL : StaticClass(t2);
    // A raw float is caught by its missing class. Such an instruction reports an error whenever it
    // runs, so there is no result type to work out.
    if (r == CL_NONE || l == CL_NONE || t1 >= VMT_DEBUGSTRING || t2 >= VMT_DEBUGSTRING) {
        effect.fails = true;
        return effect;
    }
    // PushResult writes a whole value as soon as one side is a value, so the class of the result
    // does not matter to the layout.
    if (t1 == VMT_VARIABLE || t2 == VMT_VARIABLE) return effect;
    // Both sides are raw now, and the slot size of the result depends on its class: an int32 plus
    // an int64 pushes 8 bytes, two int32 push 4.
    const Class result = StaticTypedResult(OpOfOperation(operation), l, r);
    if (result == CL_NONE) {
        effect.fails = true;
        return effect;
    }
    effect.result = TypeOfClass(result);
    return effect;
}
