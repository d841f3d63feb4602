// Value comparison and the byte record of one value, shared by every container and its text
// form. The text form is a stored format: texts written by older runners are read in their
// layouts too.
#include <cmath>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Base/Support_Stream.h"
#include "Platform/MemoryManager.h"

// ---- CompareValue ----

namespace {

constexpr uint32_t kNum = VALUE_REAL, kStr = VALUE_STRING, kArr = VALUE_ARRAY, kPtr = VALUE_PTR,
                   kUndef = VALUE_UNDEFINED, kObj = VALUE_OBJECT, kI32 = VALUE_INT32, kI64 = VALUE_INT64,
                   kBool = VALUE_BOOL, kRef = VALUE_REF, kUnset = VALUE_UNSET;

// Both kinds keep their payload as a double in val, so CompareNumeric can put them through one
// epsilon comparison.
inline bool IsNumOrBool(uint32_t k) { return k == kNum || k == kBool; }
inline bool IsI32OrRef(uint32_t k) { return k == kI32 || k == kRef; }
// Kinds that an undefined, an array or an unset value meets with a fixed answer.
inline bool IsValueKind(uint32_t k) {
    // Strings and pointers are not in the set, so an array or undefined set against one of them
    // falls through to the last return of CompareValue.
    return k == kNum || k == kObj || k == kI32 || k == kI64 || k == kBool || k == kRef;
}

inline int EpsOrder(double d, double eps) {
    // The tolerance is inclusive: with eps 0.5, a difference of 0.5 gives 0 and one of -0.75 gives
    // -1.
    if (std::fabs(d) <= eps) return 0;
    return d < 0 ? -1 : 1;  // NaN gives 1
}
// The difference of two doubles, where a NaN becomes 0 for two infinities and 2ε otherwise.
inline double Diff(double a, double b, double eps) {
    // Infinity minus the same infinity is NaN, and those two must come out equal. Any other NaN
    // difference means an operand was NaN, and for a positive eps the 2ε lies outside the
    // tolerance, so EpsOrder answers 1.
    const double d = a - b;
    if (!std::isnan(d)) return d;
    return (std::isinf(a) && std::isinf(b)) ? 0.0 : 2.0 * eps;
}
template <class T>
inline int Order(T x, T y) {
    return x < y ? -1 : (x > y ? 1 : 0);
}
// Keeps the low 32 bits. For a ref that is the index without its type tag, so a ref with index 5
// equals the int32 5.
inline int32_t IntView(const RValue& v) { return static_cast<int32_t>(v.v64); }
inline const char* TextOf(const RValue& v) { return (v.str && v.str->text) ? v.str->text : ""; }

bool TextNumber(const RValue& v, double* out) { return Text_ParseNumber(TextOf(v), out); }
bool TextBool(const RValue& v, int* out) {
    bool b = false;
    if (!Text_ParseBool(TextOf(v), &b)) return false;
    *out = b ? 1 : 0;
    return true;
}
bool TextInt(const RValue& v, int64_t* out) { return Text_ParseInt64(TextOf(v), out); }

int CompareStrings(const RValue& a, const RValue& b) {
    const char* x = a.str ? a.str->text : nullptr;
    const char* y = b.str ? b.str->text : nullptr;
    const bool xEmpty = x == nullptr || x[0] == '\0';
    const bool yEmpty = y == nullptr || y[0] == '\0';
    if (x == nullptr || y == nullptr) {
        if (xEmpty && yEmpty) return 0;
        return 1;  // a missing text against a non-empty one gives 1 on either side
    }
    // Only the sign of strcmp is defined. Folding it to -1, 0 or 1 also keeps it apart from 2,
    // which the pair helpers return for no answer.
    const int c = std::strcmp(x, y);  // strcmp compares as unsigned bytes
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The lower address gives 1 and the higher -1, the reverse of the numeric order.
int CompareAddresses(const void* a, const void* b) {
    if (a == b) return 0;
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? 1 : -1;
}

// The pairs with a string on one side; 2 when neither side is a string.
int CompareWithString(const RValue& a, uint32_t ka, const RValue& b, uint32_t kb, double eps) {
    if (ka == kStr && kb == kStr) return CompareStrings(a, b);
    const bool aIsString = ka == kStr;
    const RValue& s = aIsString ? a : b;
    const RValue& o = aIsString ? b : a;
    const uint32_t ko = aIsString ? kb : ka;
    // For number 3 against text "5", s is the text and the difference is 5 - 3 = 2, which orders
    // as 1; the sign turns it into -1, so 3 sorts below "5".
    const int sign = aIsString ? 1 : -1;  // results below are computed as (string, other)
    if (ko == kNum) {
        double d = 0;
        // Text that does not parse gives 1 without the sign, so the answer is the same whichever
        // side the string is on.
        if (!TextNumber(s, &d)) return 1;
        return sign * EpsOrder(Diff(d, o.val, eps), eps);
    }
    if (ko == kBool) {
        int t = 0;
        if (!TextBool(s, &t)) return 1;
        return sign * Order(t, Double_TruncToInt32(o.val));
    }
    if (IsI32OrRef(ko)) {
        int64_t t = 0;
        if (!TextInt(s, &t)) return 1;
        return sign * Order(static_cast<int32_t>(t), IntView(o));
    }
    if (ko == kI64) {
        int64_t t = 0;
        if (!TextInt(s, &t)) return 1;
        return sign * Order(t, o.v64);
    }
    return 2;
}

// Pairs of numeric kinds (number, bool, int32, int64, ref); 2 for any other pair.
int CompareNumeric(const RValue& a, uint32_t ka, const RValue& b, uint32_t kb, double eps) {
    if (IsNumOrBool(ka) && IsNumOrBool(kb)) return EpsOrder(Diff(a.val, b.val, eps), eps);
    if (ka == kNum && IsI32OrRef(kb)) {
        // The difference is taken in float, which holds whole numbers exactly only up to 2^24: the
        // number 16777216 and the int32 16777217 both become 16777216 and compare as 0.
        const float d = static_cast<float>(a.val) - static_cast<float>(IntView(b));
        return EpsOrder(d, eps);
    }
    if (IsI32OrRef(ka) && kb == kNum) {
        const float d = static_cast<float>(IntView(a)) - static_cast<float>(b.val);
        return EpsOrder(d, eps);
    }
    if (ka == kNum && kb == kI64) return EpsOrder(a.val - static_cast<double>(b.v64), eps);
    if (ka == kI64 && kb == kNum) return EpsOrder(static_cast<double>(a.v64) - b.val, eps);
    if (ka == kBool && IsI32OrRef(kb)) return Order(Double_TruncToInt32(a.val), IntView(b));
    if (IsI32OrRef(ka) && kb == kBool) return Order(IntView(a), Double_TruncToInt32(b.val));
    if (ka == kBool && kb == kI64) return Order(Double_TruncToInt64(a.val), b.v64);
    if (ka == kI64 && kb == kBool) return Order(a.v64, Double_TruncToInt64(b.val));
    if (ka == kI32 && kb == kI32) return Order(a.v32, b.v32);
    if (IsI32OrRef(ka) && kb == kI64) return Order(static_cast<int64_t>(IntView(a)), b.v64);
    if (ka == kI64 && IsI32OrRef(kb)) return Order(a.v64, static_cast<int64_t>(IntView(b)));
    if (ka == kI64 && kb == kI64) return Order(a.v64, b.v64);
    // Two refs compare on all 64 bits, type tag included, so equal indexes of different types are
    // not equal here.
    if (ka == kRef && kb == kRef) return Order(a.v64, b.v64);
    return 2;
}

}  // namespace

// Tries the rules from the narrowest pairs to the widest and returns the first answer. The kinds
// are masked first, so marks in the upper bits play no part. Besides -1, 0 and 1 it can return -2,
// so callers must not assume that swapping the sides just flips the sign.
int CompareValue(const RValue& a, const RValue& b, double eps) {
    const uint32_t ka = a.kind & RVALUE_KIND_MASK;
    const uint32_t kb = b.kind & RVALUE_KIND_MASK;
    if (ka == kNum && kb == kNum) return EpsOrder(Diff(a.val, b.val, eps), eps);  // the common case
    // Map keys and list items are often the very string looked up: no need to read its text.
    if (ka == kStr && kb == kStr) return a.str == b.str ? 0 : CompareStrings(a, b);
    int r = CompareNumeric(a, ka, b, kb, eps);
    if (r != 2) return r;
    if (ka == kStr || kb == kStr) {
        r = CompareWithString(a, ka, b, kb, eps);
        if (r != 2) return r;
    }
    // Arrays compare by identity, never by their items; two null arrays also give 1.
    if (ka == kArr && kb == kArr) return (a.arr != nullptr && a.arr == b.arr) ? 0 : 1;
    // A null array counts as equal to undefined, on either side.
    if (ka == kArr && kb == kUndef) return a.arr ? 1 : 0;
    if (ka == kUndef && kb == kArr) return b.arr ? 1 : 0;
    if ((ka == kArr && IsValueKind(kb)) || (IsValueKind(ka) && kb == kArr)) return 1;
    if (ka == kUndef && kb == kUndef) return 0;
    // -2 is no order: it says that undefined met a real value, and it is the same on both sides.
    if ((ka == kUndef && IsValueKind(kb)) || (IsValueKind(ka) && kb == kUndef)) return -2;
    if (ka == kPtr && kb == kPtr) return CompareAddresses(a.ptr, b.ptr);
    if (ka == kObj && kb == kObj) return CompareAddresses(a.obj, b.obj);
    const bool aComparable = IsValueKind(ka) || ka == kArr || ka == kUnset;
    const bool bComparable = IsValueKind(kb) || kb == kArr || kb == kUnset;
    if ((ka == kUnset && bComparable) || (aComparable && kb == kUnset)) {
        ReportRuntimeError("Cannot compare unset variables");
        return 0;
    }
    // What is left has no common ground, such as a string with an array or a number with an
    // object. Only a number on the left gives -1.
    return ka == kNum ? -1 : 1;
}

// ---- Streams ----

RefString* Ds_NewString(const char* bytes, int64_t n) {
    // Copies the bytes and adds the terminator, so the source needs none. The result starts with
    // one reference, held by the caller; n must not be negative, which ReadText sees to before it
    // calls.
    char* text = static_cast<char*>(MemoryManager::AllocChecked(static_cast<size_t>(n) + 1, __FILE__, __LINE__, false));
    if (n > 0) std::memcpy(text, bytes, static_cast<size_t>(n));
    text[n] = '\0';
    auto* s = new RefString;
    s->text = text;
    s->refCount = 1;
    s->length = static_cast<int32_t>(n);
    return s;
}

int64_t Ds_StreamRemaining(const CStream& stream) {
    const int64_t r = stream.GetSize() - stream.GetPosition();
    return r > 0 ? r : 0;
}

int32_t Ds_BoundCount(int32_t count, const CStream& stream) {
    if (count <= 0) return 0;
    // Every stored element or row starts with a 32-bit field, so a count above a quarter of the
    // bytes left cannot be true. With 40 bytes left, a stored count of 1000 becomes 10, which
    // keeps damaged data from asking for a huge array.
    const int64_t most = Ds_StreamRemaining(stream) / 4;
    return count > most ? static_cast<int32_t>(most) : count;
}

char* Ds_StreamToHex(const CStream& stream) {
    static const char kDigits[] = "0123456789ABCDEF";
    // The text covers the bytes up to the current position, not the whole buffer, so the stream
    // must still stand where writing ended.
    int64_t n = stream.GetPosition();
    if (n > stream.GetSize()) n = stream.GetSize();
    if (n < 0) n = 0;
    char* text = static_cast<char*>(MemoryManager::AllocChecked(static_cast<size_t>(n) * 2 + 1, __FILE__, __LINE__, false));
    const uint8_t* bytes = stream.GetData();
    for (int64_t i = 0; i < n; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    text[2 * n] = '\0';
    return text;
}

bool Ds_ModeForVersion(int32_t version, int32_t base, bool legacy, ReadValueMode* mode) {
    // With base 300, only 301, 302 and 303 are accepted, in that order rows, flat rows and
    // current. The check comes before the legacy flag, so that flag does not admit other versions,
    // and mode is left untouched on failure.
    if (version != base + 1 && version != base + 2 && version != base + 3) return false;
    if (legacy)
        *mode = READ_VALUE_LEGACY;
    else if (version == base + 1)
        *mode = READ_VALUE_ROWS;
    else if (version == base + 2)
        *mode = READ_VALUE_ROWS_FLAT;
    else
        *mode = READ_VALUE_CURRENT;
    return true;
}

// ---- WriteValue ----

void WriteValue(CStream& stream, const RValue& value) {
    const uint32_t kind = value.kind & RVALUE_KIND_MASK;
    // The kind goes out before the switch, so an unsupported value still leaves its four bytes.
    // ReadValue takes those four, finds no payload to read and stays in step with the next value.
    stream.WriteInt32(static_cast<int32_t>(kind));
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: stream.WriteDouble(value.val); break;
    case VALUE_STRING: {
        const char* text = value.str ? value.str->text : nullptr;
        // The length is counted up to the first zero byte, not taken from the string's length
        // field.
        const size_t n = text ? std::strlen(text) : 0;
        stream.WriteInt32(static_cast<int32_t>(n));
        if (n) stream.WriteBytes(text, static_cast<int64_t>(n));
        break;
    }
    case VALUE_ARRAY: {
        const RefArray* array = value.arr;
        const int32_t n = array ? array->length : 0;
        stream.WriteInt32(n);
        for (int32_t i = 0; i < n; ++i) {
            // An array that holds itself would never end: its recurrence is written as undefined.
            if ((array->items[i].kind & RVALUE_KIND_MASK) == VALUE_ARRAY && array->items[i].arr == array) {
                // Undefined has no payload, so this one field fills the element's place and the
                // count written above stays true.
                stream.WriteInt32(VALUE_UNDEFINED);
                continue;
            }
            WriteValue(stream, array->items[i]);
        }
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: stream.WriteInt64(value.v64); break;
    case VALUE_UNDEFINED: break;
    case VALUE_INT32: stream.WriteInt32(value.v32); break;
    default: MainLogConsole.Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int>(value.kind)); break;
    }
}

// ---- ReadValue ----

namespace {

// Arrays nested deeper than this in a text are not followed: the rest of the data is dropped.
constexpr int kMaxReadDepth = 128;

// State of one ReadValue call. Read looks at the kind and hands over to ReadText or ReadArray,
// which come back to Read for nested elements, all moving the same stream position.
struct Reader {
    CStream& stream;
    ReadValueMode mode;
    int depth = 0;

    // With no bytes left, Ds_BoundCount gives 0 for any array met afterwards and ReadText takes
    // nothing.
    void SkipToEnd() { stream.Seek(stream.GetSize()); }

    // A string field: a 32-bit length, then at most that many of the remaining bytes.
    void ReadText(RValue& out) {
        const int32_t n = stream.ReadInt32();
        int64_t take = n > 0 ? n : 0;
        const int64_t remaining = Ds_StreamRemaining(stream);
        if (take > remaining) take = remaining;
        // Overwrites out without releasing it, so out must own nothing at this point: Read
        // releases its cell first and ReadLegacy passes a fresh one.
        out.str = Ds_NewString(reinterpret_cast<const char*>(stream.GetData() + stream.GetPosition()), take);
        out.flags = 0;
        out.kind = VALUE_STRING;
        // The bytes were copied straight from the buffer, so the position has to be moved by hand,
        // and by the clamped count.
        stream.Seek(stream.GetPosition() + take);
    }

    // An array of n elements, each read by the callback into its cell.
    template <class F>
    void MakeArray(RValue& out, int32_t n, F&& readElement) {
        // The array is put in place before the count is checked, so a zero, negative or fully
        // clamped count gives an empty array, not undefined.
        RefArray* array = RefArray_Create();
        out.arr = array;
        out.kind = VALUE_ARRAY;
        out.flags = 0;
        n = Ds_BoundCount(n, stream);
        if (n <= 0) return;
        // RefArray_Grow takes the last index wanted, not a count, and must run before the loop
        // hands out references to the cells.
        RefArray_Grow(array, n - 1);
        ContextStackScope owner(array->proxy);
        for (int32_t i = 0; i < n; ++i) readElement(array->items[i]);
    }

    // One row of the old layouts: a length, then that many values.
    void ReadRow(RValue& out) {
        // A row adds no depth of its own: the step taken by ReadArray covers both the outer array
        // and its rows.
        const int32_t length = stream.ReadInt32();
        MakeArray(out, length, [this](RValue& cell) { Read(cell); });
    }

    void ReadArray(RValue& out) {
        const int32_t n = stream.ReadInt32();
        // Depth is 0 for the outermost array, so 128 nested arrays are read and the 129th is
        // dropped. Its cell stays undefined, as Read left it.
        if (depth >= kMaxReadDepth) {
            SkipToEnd();
            return;
        }
        ++depth;
        if (mode == READ_VALUE_ROWS) {
            MakeArray(out, n, [this](RValue& cell) { ReadRow(cell); });
        } else if (mode == READ_VALUE_ROWS_FLAT && n == 1) {
            // In this layout a single row stands for a flat array: the fields 1, 3, a, b, c come
            // back as [a, b, c], where READ_VALUE_ROWS would give [[a, b, c]].
            const int32_t m = stream.ReadInt32();
            MakeArray(out, m, [this](RValue& cell) { Read(cell); });
        } else if (mode == READ_VALUE_ROWS_FLAT) {
            MakeArray(out, n, [this](RValue& cell) { ReadRow(cell); });
        } else {
            MakeArray(out, n, [this](RValue& cell) { Read(cell); });
        }
        --depth;
    }

    void ReadLegacy(RValue& out, uint32_t kind) {
        // This layout stores a number and a text for every value, whatever its kind. Both must be
        // read, or the next value would start at the wrong byte.
        const double number = stream.ReadDouble();
        RValue text;
        RValue_SetUndefined(&text);
        ReadText(text);
        if (kind == VALUE_STRING) {
            // The string moves to out with its one reference, so text must not be freed on this
            // path.
            out = text;
            return;
        }
        RValue_Free(&text);
        if (kind == VALUE_REAL) {
            out.val = number;
            out.kind = VALUE_REAL;
        }
    }

    void Read(RValue& out) {
        // The old content is released and the cell made undefined first, so each early return
        // below leaves a valid value.
        Ds_Release(&out);
        RValue_SetUndefined(&out);
        // Only the kind: marks and stray upper bits are never taken from stored data.
        const uint32_t kind = static_cast<uint32_t>(stream.ReadInt32()) & RVALUE_KIND_MASK;
        if (mode == READ_VALUE_LEGACY) {
            ReadLegacy(out, kind);
            return;
        }
        switch (kind) {
        case VALUE_REAL:
            out.val = stream.ReadDouble();
            out.kind = VALUE_REAL;
            return;
        case VALUE_STRING: ReadText(out); return;
        case VALUE_ARRAY: ReadArray(out); return;
        case VALUE_UNDEFINED: return;
        default: break;
        }
        if (mode == READ_VALUE_ROWS) return;  // the first old layout stored nothing else
        switch (kind) {
        case VALUE_BOOL:
            out.val = stream.ReadDouble();
            out.kind = VALUE_BOOL;
            return;
        case VALUE_PTR:  // a stored address means nothing in this run: it comes back as its bits
        case VALUE_INT64:
            out.v64 = stream.ReadInt64();
            out.kind = VALUE_INT64;
            return;
        case VALUE_REF:
            out.v64 = stream.ReadInt64();
            out.kind = VALUE_REF;
            return;
        case VALUE_INT32:
            // The int32 fills only half of the payload; clearing all of it first keeps old bits
            // out of the other half.
            out.v64 = 0;
            out.v32 = stream.ReadInt32();
            out.kind = VALUE_INT32;
            return;
        default:
            MainLogConsole.Output("Attempting to ReadValue for unsupported type %d\n", static_cast<int>(kind));
            return;
        }
    }
};

}  // namespace

// out must already hold a valid value, since Read releases it. Each call starts a new Reader at
// depth 0.
void ReadValue(RValue& out, CStream& stream, ReadValueMode mode) {
    Reader reader{stream, mode};
    reader.Read(out);
}
