// The interpreter's in-place forms of single instructions that compiled code uses in its inner
// loops: mod of reals, elements of arrays held by members of self, elements of rows of 2-D arrays
// read through pushaf, and dup of a value. Each must give what the instruction's handler gives:
// the same value (to the sign of a zero), the same reference counts, the same errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "support/StringTable.h"
#include "VMSplitFixture.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Variable/Interpreter/Variable_Access.h"

namespace {

using mbtest::Outcome;
using mbtest::VMSplitFixture;

class VMFastElementsTest : public VMSplitFixture {
protected:
    void TearDown() override {
        g_ArrayCopyOnWrite = m_copyOnWrite;
        VMSplitFixture::TearDown();
    }
    const bool m_copyOnWrite = g_ArrayCopyOnWrite;
    // self.arr = [1, 2, 3] made under owner MADE, held by local b too (or moved out of self.arr,
    // which then holds a number, when not SHARED); then owner WRITER runs, and local i = I.
    static std::string SharedArray(int made, bool shared, int writer, int i) {
        std::string make = "push.i " + std::to_string(made) + "\nsetowner\n";
        for (int k = 0; k < 3; ++k)
            make += "push.d " + std::to_string(k + 1) + "\nconv.d.v\npush.i " + std::to_string(k) +
                    "\npop.v.v self $arr$ []\n";
        make += "push.v self $arr$\npop.v.v local $b$\n";
        if (!shared) make += "push.d 0\nconv.d.v\npop.v.v self $arr$\n";
        return make + "push.i " + std::to_string(writer) + "\nsetowner\npush.d " + std::to_string(i) +
               "\npop.v.d local $i$\n";
    }
    static std::string Real(double d) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", d);
        return text;
    }
    // Runs the code with self as self and other; the result stays with the caller.
    RValue RunOn(const std::string& source, CManagedObject* self) {
        RValue result;
        RValue_SetUndefined(&result);
        VM_ExecuteCode(Asm(source), self, self, &result, nullptr, 0, nullptr);
        return result;
    }
    // self.arr = [values...]
    void SetArray(CManagedObject* self, const char* name, std::initializer_list<double> values) {
        int32_t i = 0;
        for (double d : values) {
            RValue v{};
            v.val = d;
            v.kind = VALUE_REAL;
            Variable_SetValue(self, *names.Variable(name), i++, &v);
        }
    }
    // Runs the code on a new instance as self, as Run does without one.
    Outcome RunOnNew(const std::string& source) {
        Outcome out;
        RValue result;
        RValue_SetUndefined(&result);
        CManagedObject* self = New();
        try {
            VM_ExecuteCode(Asm(source), self, self, &result, nullptr, 0, nullptr);
        } catch (const XQQELException& e) {
            const char* text = XQQELException_GetLongMessage(&e.Value());
            out.error = text != nullptr ? text : "<no text>";
        }
        out.kind = result.kind & RVALUE_KIND_MASK;
        if (out.kind == VALUE_REAL) out.value = result.val;
        if (out.kind == VALUE_STRING && result.str != nullptr) out.error = result.str->text;
        RValue_Free(&result);
        return out;
    }
    // The same, fused and with the instructions at each "|" kept apart: both must agree.
    Outcome RunOnNewBoth(const std::string& source) {
        const Outcome fused = RunOnNew(mbtest::Split(source, false));
        const Outcome apart = RunOnNew(mbtest::Split(source, true));
        EXPECT_EQ(fused.kind, apart.kind);
        EXPECT_EQ(fused.value, apart.value);
        EXPECT_EQ(fused.error, apart.error);
        return fused;
    }
    double Element(CManagedObject* self, const char* name, int32_t index) {
        RValue out;
        RValue_SetUndefined(&out);
        EXPECT_TRUE(Variable_GetValue(self, *names.Variable(name), index, &out));
        const double d = out.kind == VALUE_REAL ? out.val : std::nan("");
        RValue_Free(&out);
        return d;
    }
};

bool SameReal(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// Whole reals take an integer remainder in place of fmod: it must be fmod's, to the sign of a
// zero, and reals that are not whole (or too large to be exact) must still get fmod's.
TEST_F(VMFastElementsTest, RealModIsFmodsForEveryOperandForm) {
    const double cases[][2] = {
        {7, 3},  {-7, 3}, {7, -3}, {-7, -3}, {-6, 3}, {6, -3},   {0, 5},
        {5.5, 2}, {-5.5, 2}, {7, 2.5}, {1e17 + 8, 7}, {9007199254740991.0, 10}, {3, 1e300},
        {-2147483648.0, 7}, {4294967296.0 * 3 + 1, 4294967296.0},
    };
    for (const auto& c : cases) {
        const double a = c[0], b = c[1];
        SCOPED_TRACE(Real(a) + " mod " + Real(b));
        const double expected = std::fmod(a, b);
        const std::string setA = "push.d " + Real(a) + "\npop.v.d local $a$\n";
        // Both values (mod.v.v), a raw real divisor (mod.d.v), and a raw int divisor (mod.i.v).
        Outcome vv = Run(setA + "push.d " + Real(b) + "\npop.v.d local $b$\npush.l.v $a$\npush.l.v $b$\nmod.v.v\nret.v");
        EXPECT_EQ(vv.error, "");
        EXPECT_TRUE(SameReal(vv.value, expected)) << vv.value;
        Outcome vd = Run(setA + "push.l.v $a$\npush.d " + Real(b) + "\nmod.d.v\nret.v");
        EXPECT_TRUE(SameReal(vd.value, expected)) << vd.value;
        if (b == std::trunc(b) && std::fabs(b) < 2147483647.0) {
            Outcome vi = Run(setA + "push.l.v $a$\npush.i " + Real(b) + "\nmod.i.v\nret.v");
            EXPECT_TRUE(SameReal(vi.value, expected)) << vi.value;
        }
    }
}

// A divisor the handler refuses stops the run with its error, whichever form met it first.
TEST_F(VMFastElementsTest, RealModByZeroIsTheHandlersError) {
    const char* programs[] = {
        "push.d 5\npop.v.d local $a$\npush.l.v $a$\npush.i 0\nmod.i.v\nret.v",
        "push.d 5\npop.v.d local $a$\npush.l.v $a$\npush.d 1e-11\nmod.d.v\nret.v",
        "push.d 5\npop.v.d local $a$\npush.d 0\npop.v.d local $b$\npush.l.v $a$\npush.l.v $b$\nmod.v.v\nret.v",
    };
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        EXPECT_NE(Run(program).error.find("Divide by zero"), std::string::npos);
    }
}

// Elements of self's array read and written in place, and everything the in-place forms leave to
// the handler (a grown array, a string element, an index out of range) still done as it does it.
TEST_F(VMFastElementsTest, ElementsOfSelfsArrays) {
    CManagedObject* self = New();
    SetArray(self, "arr", {10, 20, 30});
    // arr[2] = arr[0] + arr[1]; arr[4] = 7 (grows); arr[1] = "s" (a string); returns arr[2].
    RValue result = RunOn(
        "push.i 0\npush.v self $arr$ []\npush.i 1\npush.v self $arr$ []\nadd.v.v\npush.i 2\npop.v.v self $arr$ []\n"
        "push.d 7\nconv.d.v\npush.i 4\npop.v.v self $arr$ []\n"
        "push.s \"s\"\nconv.s.v\npush.i 1\npop.v.v self $arr$ []\n"
        "push.i 2\npush.v self $arr$ []\nret.v",
        self);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.val, 30.0);
    EXPECT_EQ(Element(self, "arr", 2), 30.0);
    EXPECT_EQ(Element(self, "arr", 4), 7.0);
    EXPECT_EQ(Element(self, "arr", 3), 0.0);
    RValue_Free(&result);
    // The string element is read (with its reference) and written over with a number.
    result = RunOn("push.i 1\npush.v self $arr$ []\npush.d 1\nconv.d.v\npush.i 1\npop.v.v self $arr$ []\nret.v", self);
    ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(result.str->text, "s");
    EXPECT_EQ(Element(self, "arr", 1), 1.0);
    RValue_Free(&result);
    // A read past the end is the handler's error.
    const Outcome past = [&] {
        Outcome out;
        try {
            RValue r = RunOn("push.i 9\npush.v self $arr$ []\nret.v", self);
            RValue_Free(&r);
        } catch (const XQQELException& e) {
            const char* text = XQQELException_GetLongMessage(&e.Value());
            out.error = text != nullptr ? text : "<no text>";
        }
        return out;
    }();
    EXPECT_NE(past.error.find("out of range"), std::string::npos) << past.error;
}

// Rows of a 2-D array read with push.v and their elements with pushaf: each read takes the row's
// reference and gives it back, so the counts copy-on-write relies on stay as they were.
TEST_F(VMFastElementsTest, RowsReadThroughPushafKeepTheirCounts) {
    g_ArrayCopyOnWrite = true;
    // a[0][1] = 5; a[1][0] = 3; a[1][1] = "t"; then K reads of a[1][0] summed; returns the row a[1]
    // (or, with E set, a[1][9], past its end).
    auto program = [](int reads, const char* last) {
        std::string s =
            "push.d 5\nconv.d.v\npush.i 0\npush.v local $a$ +wr\npush.i 1\npopaf\n"
            "push.d 3\nconv.d.v\npush.i 1\npush.v local $a$ +wr\npush.i 0\npopaf\n"
            "push.s \"t\"\nconv.s.v\npush.i 1\npush.v local $a$ +wr\npush.i 1\npopaf\n"
            "push.d 0\npop.v.d local $s$\n";
        for (int k = 0; k < reads; ++k)
            s += "push.l.v $s$\npush.i 1\npush.v local $a$ []\npush.i 0\npushaf\nadd.v.v\npop.v.v local $s$\n";
        return s + last;
    };
    const char* returnRow = "push.i 1\npush.v local $a$ []\nret.v";
    RValue none = RunOn(program(0, returnRow), New());
    RValue many = RunOn(program(5, returnRow), New());
    ASSERT_EQ(none.kind, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(many.kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(many.arr->refCount, none.arr->refCount);
    EXPECT_EQ(many.arr->length, 2);
    RValue_Free(&none);
    RValue_Free(&many);
    // The sum of the reads, a string element, and an element past the row's end.
    RValue sum = RunOn(program(4, "push.l.v $s$\nret.v"), New());
    EXPECT_EQ(sum.val, 12.0);
    RValue text = RunOn(program(1, "push.i 1\npush.v local $a$ []\npush.i 1\npushaf\nret.v"), New());
    ASSERT_EQ(text.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(text.str->text, "t");
    RValue_Free(&text);
    std::string error;
    try {
        RValue past = RunOn(program(1, "push.i 1\npush.v local $a$ []\npush.i 9\npushaf\nret.v"), New());
        RValue_Free(&past);
    } catch (const XQQELException& e) {
        const char* message = XQQELException_GetLongMessage(&e.Value());
        error = message != nullptr ? message : "";
    }
    EXPECT_NE(error.find("out of range"), std::string::npos) << error;
}

// Raw ints and reals stored into locals become reals, over a number, a string or nothing yet.
TEST_F(VMFastElementsTest, RawNumbersStoredIntoLocalsAreReals) {
    const struct {
        const char* before;  // what the local holds first
        const char* store;
        double value;
    } cases[] = {
        {"", "push.i 7\npop.v.i local $a$\n", 7},
        {"push.d 1.5\npop.v.d local $a$\n", "push.i -7\npop.v.i local $a$\n", -7},
        {"push.i 3\npop.v.i local $a$\n", "push.d 2.5\npop.v.d local $a$\n", 2.5},
        {"push.s \"t\"\nconv.s.v\npop.v.v local $a$\n", "push.d 0.25\npop.v.d local $a$\n", 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + c.store);
        const Outcome out = Run(std::string(c.before) + c.store + "push.l.v $a$\nret.v");
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(out.value, c.value);
    }
}

// dup.v copies a number in place and a string with a reference of its own: both copies are used
// and released, and the run ends with the string intact.
TEST_F(VMFastElementsTest, DupOfAValue) {
    const Outcome number = Run("push.d 21\npop.v.d local $x$\npush.l.v $x$\ndup.v 0\nadd.v.v\nret.v");
    EXPECT_EQ(number.value, 42.0);
    RValue text = RunOn("push.s \"ab\"\nconv.s.v\ndup.v 0\nadd.v.v\nret.v", New());
    ASSERT_EQ(text.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(text.str->text, "abab");
    RValue_Free(&text);
    // popz.v drops a copy of a number, a struct and a string alike, releasing only the string's.
    CManagedObject* self = New();
    RValue me{};
    me.obj = self;
    me.kind = VALUE_OBJECT;
    Variable_SetValue(self, *names.Variable("me"), ARRAY_INDEX_NONE, &me);
    text = RunOn("push.d 1\nconv.d.v\ndup.v 0\npopz.v\npopz.v\npush.v self $me$\ndup.v 0\npopz.v\npopz.v\n"
                 "push.s \"cd\"\nconv.s.v\ndup.v 0\npopz.v\nret.v",
                 self);
    ASSERT_EQ(text.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(text.str->text, "cd");
    EXPECT_EQ(mbtest::References(text.str), 1);
    RValue_Free(&text);
}

// Members holding structs are pushed as they are, through self, a holder and a local, and dup.v
// copies one: every path reaches the same struct, whose member then changes for all of them.
TEST_F(VMFastElementsTest, MembersHoldingStructsArePushedAsTheyAre) {
    CManagedObject* self = New();
    CManagedObject* child = New();
    RValue v{};
    v.obj = child;
    v.kind = VALUE_OBJECT;
    Variable_SetValue(self, *names.Variable("child"), ARRAY_INDEX_NONE, &v);
    v.obj = self;
    Variable_SetValue(self, *names.Variable("me"), ARRAY_INDEX_NONE, &v);
    v.val = 4;
    v.kind = VALUE_REAL;
    Variable_SetValue(child, *names.Variable("n"), ARRAY_INDEX_NONE, &v);
    // a = self.child; b = self.me.child; c = (dup of a); c.n = a.n + b.n; returns self.child.n.
    RValue result = RunOn(
        "push.v self $child$\npop.v.v local $a$\n"
        "push.v self $me$\npush.v holder $child$\npop.v.v local $b$\n"
        "push.v self $me$\npop.v.v local $m$\npush.l.v $m$\npush.v holder $child$\ndup.v 0\npop.v.v local $c$\n"
        "popz.v\n"
        "push.l.v $a$\npush.v holder $n$\npush.l.v $b$\npush.v holder $n$\nadd.v.v\npush.l.v $c$\npop.v.v holder $n$\n"
        "push.v self $child$\npush.v holder $n$\nret.v",
        self);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.val, 8.0);
}

// An element indexed by a local, read, written from the stack and written from another local,
// with the array held by a local or by a member of self alike; and what those forms leave to the
// instructions one by one: a holder that is no array, an index out of range or negative, an
// element that is not a number, a write past the end (which grows the array).
TEST_F(VMFastElementsTest, ElementsIndexedByALocalInArraysHeldByLocalsOrSelf) {
    for (const bool copyOnWrite : {false, true}) {
        g_ArrayCopyOnWrite = copyOnWrite;
        for (const std::string holder : {"local", "self"}) {
            SCOPED_TRACE(holder + (copyOnWrite ? " copy-on-write" : ""));
            const std::string arr = "v " + holder + " $arr$ []\n";
            // arr = [10, 20, 30], i = 1, j = 2, z = 0 (I, J, Z replace the indices when given).
            auto program = [&](const std::string& body, const char* i = "1", const char* j = "2") {
                return "push.d 10\nconv.d.v\npush.i 0\npop.v." + arr + "push.d 20\nconv.d.v\npush.i 1\npop.v." + arr +
                       "push.d 30\nconv.d.v\npush.i 2\npop.v." + arr + "push.d " + i + "\npop.v.d local $i$\n" +
                       "push.d " + j + "\npop.v.d local $j$\npush.d 0\npop.v.d local $z$\n" + body;
            };
            const std::string read = "|conv.v.i\n|push." + arr;
            const std::string write = "|conv.v.i\n|pop.v." + arr;
            // r = arr[i]; arr[j] = 5; arr[z] = i; r * 1000 + arr[j] * 10 + arr[z].
            Outcome all = RunOnNewBoth(program(
                "push.l.v $i$\n" + read + "pop.v.v local $r$\npush.d 5\nconv.d.v\npush.l.v $j$\n" + write +
                "push.l.v $i$\n|push.l.v $z$\n" + write + "push.l.v $r$\npush.i 1000\nmul.i.v\npush.l.v $j$\n" +
                read + "push.i 10\nmul.i.v\nadd.v.v\npush.l.v $z$\n" + read + "add.v.v\nret.v"));
            EXPECT_EQ(all.error, "");
            EXPECT_EQ(all.value, 20051.0);
            // Reads out of range either way are the handler's error.
            for (const char* index : {"3", "-1"}) {
                const Outcome past = RunOnNewBoth(program("push.l.v $i$\n" + read + "ret.v", index));
                EXPECT_NE(past.error.find("out of range"), std::string::npos) << index << ": " << past.error;
            }
            // A write past the end grows the array; a string element read, then a number written
            // over it.
            const Outcome grown = RunOnNewBoth(program("push.l.v $i$\n|push.l.v $j$\n" + write +
                                                       "push.l.v $j$\n" + read + "ret.v", "7", "4"));
            EXPECT_EQ(grown.value, 7.0);
            const Outcome text = RunOnNewBoth(program(
                "push.s \"s\"\nconv.s.v\npush.l.v $i$\n" + write + "push.l.v $i$\n" + read +
                "push.l.v $z$\n|push.l.v $i$\n" + write + "ret.v"));
            EXPECT_EQ(text.kind, static_cast<uint32_t>(VALUE_STRING));
            EXPECT_EQ(text.error, "s");
            // A holder that holds a number: whatever the handler makes of it, fused or apart.
            RunOnNewBoth("push.d 3\nconv.d.v\npop.v.v " + holder + " $arr$\npush.d 1\npop.v.d local $i$\n" +
                         "push.l.v $i$\n" + read + "ret.v");
        }
    }
}

// Numbers, flags and texts stored over one another, and into the element just past the end, by
// the stores from the stack, from a local and by an index computed on the stack: each element
// reads back as the value stored, with its kind, fused or apart. Only a number over a number is
// stored without asking about each kind; a flag is a number, a text is not, on either side.
TEST_F(VMFastElementsTest, EachKindStoredOverEachKindReadsBack) {
    struct Kind {
        const char* push;
        uint32_t kind;
        double value;  // of a real
        const char* text;
    };
    const Kind kinds[] = {
        {"push.d 2.5\nconv.d.v\n", VALUE_REAL, 2.5, ""},
        {"push.i.e 1\nconv.b.v\n", VALUE_BOOL, 0, ""},
        {"push.s \"t\"\nconv.s.v\n", VALUE_STRING, 0, "t"},
    };
    for (const std::string holder : {"local", "self"}) {
        const std::string arr = "v " + holder + " $arr$ []\n";
        const std::string index = "|conv.v.i\n|pop.v." + arr;
        const std::string stores[] = {
            "push.l.v $i$\n" + index,
            "pop.v.v local $v$\npush.l.v $v$\n|push.l.v $i$\n" + index,
            "push.l.v $i$\npush.i.e 0\nadd.i.v\n" + index,
        };
        for (const Kind& old : kinds) {
            for (const Kind& stored : kinds) {
                for (const std::string& store : stores) {
                    for (const char* i : {"0", "1"}) {
                        SCOPED_TRACE(holder + " " + old.push + " under " + stored.push + store + " at " + i);
                        const Outcome out = RunOnNewBoth(std::string(old.push) + "push.i 0\npop.v." + arr + "push.d " + i +
                                                         "\npop.v.d local $i$\n" + stored.push + store +
                                                         "push.l.v $i$\n|conv.v.i\n|push." + arr + "ret.v");
                        EXPECT_EQ(out.kind, stored.kind);
                        EXPECT_EQ(out.value, stored.value);
                        EXPECT_EQ(out.error, stored.text);
                    }
                }
            }
        }
    }
}

// A write in place must respect whose array it is: with copy-on-write on, an array another scope
// owns is copied before the write when it has another holder, and written where it is when the
// writer is its only holder or owns it; with copy-on-write off every write lands in the one array.
// b shares self.arr (made under owner MADE), then b[1] = 99 runs under owner WRITER, by the fused
// element stores and by the instructions one by one alike.
TEST_F(VMFastElementsTest, InPlaceElementWritesFollowTheArraysOwner) {
    struct Case {
        bool copyOnWrite;
        int made, writer;
        bool shared;     // self.arr still holds the array when b is written
        double written;  // what self.arr[1] reads afterwards (b[1] is always 99)
    };
    const Case cases[] = {
        {true, 5, 7, true, 2},    // another scope's shared array: b gets a copy
        {true, 7, 7, true, 99},   // the writer's own array: written in place, shared
        {true, 5, 7, false, 2},   // another scope's array with b its only holder: in place
        {false, 5, 7, true, 99},  // no copy-on-write: the one array
    };
    for (const Case& c : cases) {
        g_ArrayCopyOnWrite = c.copyOnWrite;
        SCOPED_TRACE(std::to_string(c.made) + " -> " + std::to_string(c.writer) + (c.shared ? " shared" : "") +
                     (c.copyOnWrite ? " copy-on-write" : ""));
        const std::string make = SharedArray(c.made, c.shared, c.writer, 1);
        const std::string read = "|conv.v.i\n|push.v local $b$ []\n";
        // Written from the stack, then from a local; returns b[1] * 1000 + b[2].
        const Outcome stack = RunOnNewBoth(make + "push.d 99\nconv.d.v\npush.l.v $i$\n|conv.v.i\n|pop.v.v local $b$ []\n" +
                                           "push.l.v $i$\n" + read + "push.i 1000\nmul.i.v\npush.i 2\npush.v local $b$ []\n" +
                                           "add.v.v\nret.v");
        EXPECT_EQ(stack.error, "");
        EXPECT_EQ(stack.value, 99003.0);
        const Outcome local = RunOnNewBoth(make + "push.d 99\npop.v.d local $v$\npush.l.v $v$\n|push.l.v $i$\n|conv.v.i\n" +
                                           "|pop.v.v local $b$ []\npush.l.v $i$\n" + read + "ret.v");
        EXPECT_EQ(local.value, 99.0);
        if (!c.shared) continue;
        // What self.arr reads after each kind of write.
        const Outcome seen = RunOnNewBoth(make + "push.d 99\nconv.d.v\npush.l.v $i$\n|conv.v.i\n|pop.v.v local $b$ []\n" +
                                          "push.i 1\npush.v self $arr$ []\nret.v");
        EXPECT_EQ(seen.value, c.written);
        const Outcome seenLocal = RunOnNewBoth(make + "push.d 99\npop.v.d local $v$\npush.l.v $v$\n|push.l.v $i$\n|conv.v.i\n" +
                                               "|pop.v.v local $b$ []\npush.i 1\npush.v self $arr$ []\nret.v");
        EXPECT_EQ(seenLocal.value, c.written);
    }
}

// t = a[i] as one form: a number goes over a local that holds a number or nothing; a text, a
// row, a local that holds a text or the array itself take the steps one by one, and every case
// must read as the steps apart read it (the counts of the text and the row included: a run under
// the sanitizers would see one lost or freed twice).
TEST_F(VMFastElementsTest, AnElementReadStraightIntoALocal) {
    for (const std::string holder : {"local", "self"}) {
        SCOPED_TRACE(holder);
        const std::string arr = holder + " $arr$ []\n";
        // arr = [2, "s", 0, row] with row = [7]; i = 0.
        const std::string make = "push.d 7\nconv.d.v\npush.i 0\npop.v.v local $row$ []\n"
                                 "push.d 2\nconv.d.v\npush.i 0\npop.v.v " + arr +
                                 "push.s \"s\"\nconv.s.v\npush.i 1\npop.v.v " + arr +
                                 "push.d 0\nconv.d.v\npush.i 2\npop.v.v " + arr +
                                 "push.v local $row$\npush.i 3\npop.v.v " + arr + "push.d 0\npop.v.d local $i$\n";
        auto into = [&](const char* target, const char* index) {
            return "push.d " + std::string(index) + "\npop.v.d local $i$\npush.l.v $i$\n|conv.v.i\n|push.v " + arr +
                   "|pop.v.v local $" + target + "$\n";
        };
        struct Case {
            const char* before;  // what the program does first, after make
            const char* target;
            const char* index;
            const char* after;   // what it returns
            uint32_t kind;
            double value;        // a real's value
            const char* text;    // a text's, or part of the error when kind is VALUE_UNSET
        } cases[] = {
            {"", "t", "0", "push.l.v $t$\nret.v", VALUE_REAL, 2, ""},
            {"push.d 9\npop.v.d local $t$\n", "t", "2", "push.l.v $t$\nret.v", VALUE_REAL, 0, ""},
            {"", "t", "1", "push.l.v $t$\nret.v", VALUE_STRING, 0, "s"},
            {"push.s \"old\"\npop.v.s local $t$\n", "t", "0", "push.l.v $t$\nret.v", VALUE_REAL, 2, ""},
            {"", "t", "3", "push.i 0\npush.v local $t$ []\nret.v", VALUE_REAL, 7, ""},
            {"", "t", "4", "push.l.v $t$\nret.v", VALUE_UNSET, 0, "out of range"},
            {"", "t", "-1", "push.l.v $t$\nret.v", VALUE_UNSET, 0, "out of range"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.index) + " into " + c.target + " after " + c.before);
            const Outcome out = RunOnNewBoth(make + c.before + into(c.target, c.index) + c.after);
            if (c.kind == VALUE_UNSET) {
                EXPECT_NE(out.error.find(c.text), std::string::npos) << out.error;
                continue;
            }
            EXPECT_EQ(out.kind, c.kind) << out.error;
            if (c.kind == VALUE_REAL) {
                EXPECT_EQ(out.value, c.value);
            } else {
                EXPECT_EQ(out.error, c.text);
            }
        }
        // i = arr[i] twice walks 2 -> 0 -> 2; arr = arr[0] (the holder's own local) drops the array.
        const Outcome walk = RunOnNewBoth(make + into("i", "2") + "push.l.v $i$\n|conv.v.i\n|push.v " + arr +
                                          "|pop.v.v local $i$\npush.l.v $i$\nret.v");
        EXPECT_EQ(walk.value, 2.0);
        if (holder == "local") {
            const Outcome self = RunOnNewBoth(make + into("arr", "0") + "push.l.v $arr$\nret.v");
            EXPECT_EQ(self.error, "");
            EXPECT_EQ(self.value, 2.0);
        }
    }
    // With no self at all, an array of self's is the handler's to make of, read alone or into a
    // local.
    for (const char* after : {"ret.v", "|pop.v.v local $t$\npush.l.v $t$\nret.v"}) {
        const Outcome none = RunBoth(std::string("push.d 0\npop.v.d local $i$\npush.l.v $i$\n|conv.v.i\n|push.v self $arr$ []\n") + after);
        EXPECT_NE(none.error, "") << after;
    }
}


// s = v + a[i] as one form: a real element added to a real on top goes into a local that holds a
// number or nothing; any other operand, element, target or index takes the steps one by one, and
// every case must read as the steps apart read it (a text's count included).
TEST_F(VMFastElementsTest, AnElementAddedIntoALocal) {
    // arr = [2, "s", 0.25]; i, then v on the stack.
    const std::string make = "push.d 2\nconv.d.v\npush.i 0\npop.v.v local $arr$ []\n"
                             "push.s \"s\"\nconv.s.v\npush.i 1\npop.v.v local $arr$ []\n"
                             "push.d 0.25\nconv.d.v\npush.i 2\npop.v.v local $arr$ []\n";
    auto add = [](const char* v, const char* index, const char* target) {
        return "push.d " + std::string(index) + "\npop.v.d local $i$\n" + v + "push.l.v $i$\n|conv.v.i\n" +
               "|push.v local $arr$ []\n|add.v.v\n|pop.v.v local $" + target + "$\npush.l.v $" + target + "$\nret.v";
    };
    const char* real = "push.d 0.5\nconv.d.v\n";
    const char* text = "push.s \"t\"\nconv.s.v\n";
    struct Case {
        const char* before;  // what the program does after make
        const char* v;       // pushes the left operand
        const char* index;
        const char* target;
        double sum;          // the real read back, or NaN for whatever the steps apart make
    } cases[] = {
        {"", real, "0", "s", 2.5},
        {"push.d 9\npop.v.d local $s$\n", real, "2", "s", 0.75},
        {"push.s \"old\"\npop.v.s local $s$\n", real, "0", "s", 2.5},
        {"", real, "2", "i", 0.75},
        {"", real, "1", "s", std::nan("")},
        {"", text, "0", "s", std::nan("")},
        {"", real, "3", "s", std::nan("")},
        {"", real, "-1", "s", std::nan("")},
        {"push.d 1\npop.v.d local $arr$\n", real, "0", "s", std::nan("")},
        {"", real, "0", "arr", 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + c.v + c.index + " into " + c.target);
        const Outcome out = RunOnNewBoth(make + c.before + add(c.v, c.index, c.target));
        if (std::isnan(c.sum)) continue;
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(out.value, c.sum);
    }
}

// A write at the length of an array whose block has room is an append in place: it must leave
// what the growth leaves. b shares self.arr = [1, 2, 3] (made under owner MADE); then b[3] = 99
// runs under owner WRITER, from the stack and from a local, fused and apart.
TEST_F(VMFastElementsTest, AWriteAtTheLengthAppendsAsTheGrowthDoes) {
    struct Case {
        bool copyOnWrite;
        int made, writer;
        bool shared;
        int32_t selfLength;  // self.arr's length afterwards when it still holds the array
    };
    const Case cases[] = {
        {true, 5, 7, true, 3},   // another scope's shared array: b gets a copy, which grows
        {true, 7, 7, true, 4},   // the writer's own array grows where it is
        {true, 5, 7, false, 0},  // b its only holder: grows in place
        {false, 5, 7, true, 4},  // no copy-on-write: the one array grows
    };
    for (const Case& c : cases) {
        g_ArrayCopyOnWrite = c.copyOnWrite;
        const std::string make = SharedArray(c.made, c.shared, c.writer, 3);
        // b[3] * 1000 + b[2], after b[3] = 99 from the stack or from a local.
        const std::string sum = "push.l.v $i$\n|conv.v.i\n|push.v local $b$ []\npush.i 1000\nmul.i.v\n"
                                "push.i 2\npush.v local $b$ []\nadd.v.v\nret.v";
        const std::string fromStack = "push.d 99\nconv.d.v\npush.l.v $i$\n|conv.v.i\n|pop.v.v local $b$ []\n";
        const std::string fromLocal = "push.d 99\npop.v.d local $v$\npush.l.v $v$\n|push.l.v $i$\n|conv.v.i\n|pop.v.v local $b$ []\n";
        for (const std::string& write : {fromStack, fromLocal}) {
            for (const bool apart : {false, true}) {
                SCOPED_TRACE(std::to_string(c.made) + " -> " + std::to_string(c.writer) + (c.shared ? " shared" : "") +
                             (c.copyOnWrite ? " copy-on-write" : "") + (apart ? " apart" : " fused") +
                             (&write == &fromStack ? " stack" : " local"));
                CManagedObject* self = New();
                RValue result = RunOn(mbtest::Split(make + write + sum, apart), self);
                EXPECT_EQ(result.val, 99003.0);
                RValue_Free(&result);
                if (!c.shared) continue;
                RValue arr;
                RValue_SetUndefined(&arr);
                ASSERT_TRUE(Variable_GetValue(self, *names.Variable("arr"), ARRAY_INDEX_NONE, &arr));
                ASSERT_EQ(arr.kind, static_cast<uint32_t>(VALUE_ARRAY));
                EXPECT_EQ(arr.arr->length, c.selfLength);
                RValue_Free(&arr);
            }
        }
    }
}

// Appends in order through the spare room and past it (where the block is reallocated), of
// numbers and of the bools a table of flags holds; an immutable array refuses the append as it
// refuses the growth, and a write past the length leaves zeros between.
TEST_F(VMFastElementsTest, AppendsFillTheSpareRoomAndGoOnPastIt) {
    for (const std::string holder : {"local", "self"}) {
        for (const bool apart : {false, true}) {
            SCOPED_TRACE(holder + (apart ? " apart" : " fused"));
            const std::string arr = holder + " $arr$ []\n";
            // for (i = 0; i < 40; i++) arr[i] = i; flags[i] = (i & 1) as a bool; then the sum of
            // arr[i] + 1000 * flags[i], with arr[45] = 1 written past the length.
            const std::string program =
                "push.i.e 0\npop.v.i local $i$\nfill:\npush.l.v $i$\npush.i 40\nset.i.v lt\nbf filled\n"
                "push.l.v $i$\npush.l.v $i$\n|conv.v.i\n|pop.v.v " + arr +
                "push.l.v $i$\npush.i.e 1\nand.i.v\nconv.v.b\nconv.b.v\npush.l.v $i$\n|conv.v.i\n|pop.v.v self $flags$ []\n"
                "push.l.v $i$\npush.i.e 1\nadd.i.v\npop.v.v local $i$\nb fill\nfilled:\n"
                "push.d 1\nconv.d.v\npush.i 45\npop.v.v " + arr +
                "push.d 0\npop.v.d local $s$\npush.i.e 0\npop.v.i local $i$\nsum:\npush.l.v $i$\npush.i 46\nset.i.v lt\nbf summed\n"
                "push.l.v $s$\npush.l.v $i$\n|conv.v.i\n|push.v " + arr + "add.v.v\npop.v.v local $s$\n"
                "push.l.v $i$\npush.i.e 1\nadd.i.v\npop.v.v local $i$\nb sum\nsummed:\n"
                "push.i 39\npush.v self $flags$ []\nconv.v.b\nbf odd_false\npush.l.v $s$\npush.i 1000\nadd.i.v\nret.v\n"
                "odd_false:\npush.l.v $s$\nret.v";
            const Outcome out = RunOnNew(mbtest::Split(program, apart));
            EXPECT_EQ(out.error, "");
            EXPECT_EQ(out.value, 780.0 + 1 + 1000);
        }
    }
    // self.arr = [1, 2] with room to spare, frozen: the append is the handler's to refuse, and
    // the array keeps its length, fused or apart. (Without copy-on-write, so that no test of the
    // owner refuses it first.)
    g_ArrayCopyOnWrite = false;
    for (const bool apart : {false, true}) {
        CManagedObject* self = New();
        SetArray(self, "arr", {1, 2});
        RValue arr;
        RValue_SetUndefined(&arr);
        ASSERT_TRUE(Variable_GetValue(self, *names.Variable("arr"), ARRAY_INDEX_NONE, &arr));
        ASSERT_GT(arr.arr->capacity, 2);
        arr.arr->flags |= REFARRAY_FLAG_IMMUTABLE;
        std::string error;
        try {
            RValue r = RunOn(mbtest::Split("push.d 9\nconv.d.v\npush.d 2\npop.v.d local $i$\npush.l.v $i$\n|conv.v.i\n"
                                           "|pop.v.v self $arr$ []\npush.d 0\nconv.d.v\nret.v",
                                           apart),
                             self);
            RValue_Free(&r);
        } catch (const XQQELException& e) {
            const char* text = XQQELException_GetLongMessage(&e.Value());
            error = text != nullptr ? text : "<no text>";
        }
        EXPECT_EQ(arr.arr->length, 2) << error;
        RValue_Free(&arr);
    }
}

// A remainder or a masked value by a constant that is converted to an index right away goes on
// as an int: it must pick the element (or make the error, or give the int) that the real it
// stands for does, whichever form computed it: over a value on the stack, straight from a
// local, or at the end of a chain (one where more follows the remainder too). x = 7.5 is not whole, -3 gives a negative index, -0 gives
// index 0, 2^32 + 3 masked by -1 stays outside the int range.
TEST_F(VMFastElementsTest, WholeIndicesFromRemaindersAndMasks) {
    struct Case {
        const char* x;
        const char* index;  // leaves the index on the stack as a real
        double element;     // arr = [10, 20, 30, 40, 50]; 0 for an error, -1 for whatever
                            // the instructions one by one make of it
    };
    const Case cases[] = {
        {"7", "push.l.v $x$\npush.i.e 5\nmod.i.v\n", 30},
        {"7.5", "push.l.v $x$\npush.i.e 5\nmod.i.v\n", 30},
        {"-0", "push.l.v $x$\npush.i.e 5\nmod.i.v\n", 10},
        {"-3", "push.l.v $x$\npush.i.e 5\nmod.i.v\n", 0},
        {"8", "push.l.v $x$\npush.i.e 1\nadd.i.v\npush.i.e 5\nmod.i.v\n", 50},
        {"10", "push.l.v $x$\npush.i.e 1\nsub.i.v\npush.i.e 5\nmod.i.v\n", 50},
        {"7", "push.l.v $x$\npush.i.e 5\nmod.i.v\npush.i.e 1\nadd.i.v\n", 40},
        {"2", "push.l.v $x$\npush.i.e 1\nadd.i.v\n", 40},
        {"9", "push.l.v $x$\n|push.l.v $z$\nadd.v.v\npush.i.e 5\nmod.i.v\n", 50},
        {"6.5", "push.l.v $x$\n|push.l.v $z$\nadd.v.v\npush.i.e 3\nmod.i.v\n", 10},
        {"7.9", "push.l.v $x$\npush.i.e 3\nand.i.v\n", 40},
        {"-2", "push.l.v $x$\npush.i.e 3\nand.i.v\n", 30},
        {"5", "push.l.v $x$\npush.i.e 3\nxor.i.v\n", 0},
        {"4294967299", "push.l.v $x$\npush.i -1\nand.i.v\n", -1},
    };
    for (const std::string holder : {"local", "self"}) {
        const std::string arr = "v " + holder + " $arr$ []\n";
        std::string fill;
        for (int k = 0; k < 5; ++k)
            fill += "push.d " + std::to_string(10 * (k + 1)) + "\nconv.d.v\npush.i " + std::to_string(k) + "\npop.v." + arr;
        for (const Case& c : cases) {
            SCOPED_TRACE(holder + " x = " + c.x + ": " + c.index);
            const std::string set = fill + "push.d " + c.x + "\npop.v.d local $x$\npush.d 0\npop.v.d local $z$\n" + c.index;
            const Outcome element = RunOnNewBoth(set + "|conv.v.i\n|push." + arr + "ret.v");
            if (c.element == 0) {
                EXPECT_NE(element.error.find("out of range"), std::string::npos) << element.error;
            } else if (c.element > 0) {
                EXPECT_EQ(element.error, "");
                EXPECT_EQ(element.value, c.element);
            }
            // The conversion alone: the int the real truncates to.
            const Outcome converted = RunOnNewBoth(set + "|conv.v.i\n|conv.i.v\nret.v");
            EXPECT_EQ(converted.error, "");
            const Outcome real = RunOnNewBoth(set + "ret.v");
            EXPECT_EQ(converted.value, static_cast<double>(Double_TruncToInt32(real.value)));
        }
    }
}

}  // namespace
