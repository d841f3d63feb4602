// Elements of 2-D arrays (arrays of rows) written as compiled code writes them: the row pushed for
// writing (push.v ... +wr), then popaf of the value into it. The interpreter does the usual case
// in place; every other case is its handlers'. Both must give the same grids, the same sharing
// between holders (copy-on-write by the arrays' owners) and the same errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "VMSplitFixture.h"
#include "support/ValueMakers.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_GC.h"
#include "Platform/MemoryManager.h"

namespace {

using mbtest::VMSplitFixture;

constexpr int64_t kRunning = 7;  // the owner the programs below set
constexpr int64_t kOther = 5;    // another scope

RValue Num(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

RValue Str(const char* text) {
    RValue v;
    v.str = RefString_Create(text);
    v.flags = 0;
    v.kind = VALUE_STRING;
    return v;
}

// A new array holding the elements (their references move in).
RValue Arr(std::initializer_list<RValue> elements, int64_t owner = kRunning, uint32_t flags = 0) {
    return mbtest::ArrayOf(elements, owner, flags);
}

std::string Show(const RValue& v) { return mbtest::ShowCompact(v); }

class VMGridTest : public VMSplitFixture {
protected:
    void SetUp() override {
        VMSplitFixture::SetUp();
        g_ArrayCopyOnWrite = true;
    }
    void TearDown() override {
        g_ArrayCopyOnWrite = m_copyOnWrite;
        g_CurrentArrayOwner = m_owner;
        g_LastWrittenArray = nullptr;
        VMSplitFixture::TearDown();
    }

    RValue* Member(CManagedObject* self, const char* name) { return self->FindOrAddSlot(*names.Variable(name)); }
    // self.name = value (its reference moves in).
    void Put(CManagedObject* self, const char* name, RValue value) {
        RValue* cell = Member(self, name);
        RValue_Free(cell);
        *cell = value;
        if (value.kind == VALUE_ARRAY) GC_WriteBarrier(self, value.arr->proxy);
    }
    // self.to holds what self.from holds, one more reference to it.
    void Share(CManagedObject* self, const char* to, const RValue& value) {
        RValue copy;
        RValue_Copy(&copy, &value);
        Put(self, to, copy);
    }

    // Runs the program on self with the running owner set first; its result shown, or the error.
    std::string RunOn(const std::string& source, CManagedObject* self) {
        RValue result;
        RValue_SetUndefined(&result);
        std::string shown;
        try {
            VM_ExecuteCode(Asm("push.i " + std::to_string(kRunning) + "\nsetowner\n" + source), self, self, &result,
                           nullptr, 0, nullptr);
            shown = Show(result);
        } catch (const XQQELException& e) {
            const char* text = XQQELException_GetLongMessage(&e.Value());
            shown = std::string("error: ") + (text != nullptr ? text : "<no text>");
        }
        RValue_Free(&result);
        return shown;
    }

    // grid[row][column] = value into self.g, or into a local a that holds what self.g holds.
    static std::string Write(bool local, const std::string& value, int row, int column) {
        const std::string holder = local ? "local $a$" : "self $g$";
        return (local ? "push.v self $g$\npop.v.v local $a$\n" : "") + value + "\npush.i " + std::to_string(row) +
               "\npush.v " + holder + " +wr\npush.i " + std::to_string(column) + "\npopaf\npush.v " + holder +
               "\nret.v";
    }

    const bool m_copyOnWrite = g_ArrayCopyOnWrite;
    const int64_t m_owner = g_CurrentArrayOwner;
};

// grid[1][0] = 9 into a grid that another holder shares (self.h for a grid of self, self.g for a
// local's), by the owners of the grid and of the row: what the writer and the other holder see.
TEST_F(VMGridTest, RowWritesFollowTheOwnersOfTheGridAndTheRow) {
    struct Case {
        const char* name;
        bool copyOnWrite;
        int64_t gridOwner, rowOwner;
        bool rowShared;         // self.r holds row 1 too
        const char* seen;       // what the other holder of the grid reads afterwards
        const char* seenRow;    // what self.r reads afterwards, when it holds the row
    };
    const Case cases[] = {
        {"the writer's own grid and rows", true, kRunning, kRunning, false, "[[1,2],[9,4]]", ""},
        {"another scope's grid: copied, and its rows with it", true, kOther, kOther, false, "[[1,2],[3,4]]", ""},
        {"no copy-on-write: the one grid", false, kOther, kOther, false, "[[1,2],[9,4]]", ""},
        {"a grid no scope owns yet: claimed, written in place", true, 0, 0, false, "[[1,2],[9,4]]", ""},
        {"another scope's row held elsewhere too: copied", true, kRunning, kOther, true, "[[1,2],[9,4]]", "[3,4]"},
        {"another scope's row held by the grid alone: in place", true, kRunning, kOther, false, "[[1,2],[9,4]]", ""},
    };
    for (const bool local : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (local ? " (local)" : " (self)"));
            g_ArrayCopyOnWrite = c.copyOnWrite;
            CManagedObject* self = New();
            Put(self, "g", Arr({Arr({Num(1), Num(2)}, c.rowOwner), Arr({Num(3), Num(4)}, c.rowOwner)}, c.gridOwner));
            const RValue grid = *Member(self, "g");
            if (!local) Share(self, "h", grid);
            if (c.rowShared) Share(self, "r", grid.arr->items[1]);
            EXPECT_EQ(RunOn(Write(local, "push.d 9\nconv.d.v", 1, 0), self), "[[1,2],[9,4]]");
            EXPECT_EQ(Show(*Member(self, local ? "g" : "h")), c.seen);
            if (c.rowShared) {
                EXPECT_EQ(Show(*Member(self, "r")), c.seenRow);
            }
            if (c.gridOwner == 0) {
                EXPECT_EQ(grid.arr->owner, kRunning);
            }
        }
    }
}

// What the in-place write leaves to the handlers: rows to make, arrays to grow, values and
// elements with references, and the errors, each as the handlers give it.
TEST_F(VMGridTest, RowWritesOutsideThePlainCase) {
    struct Case {
        const char* name;
        RValue (*grid)();
        std::string value;
        int row, column;
        const char* expected;  // self.g afterwards, or the error
    };
    const std::string nine = "push.d 9\nconv.d.v";
    const auto plain = [] { return Arr({Arr({Num(1), Num(2)}), Arr({Num(3), Num(4)})}); };
    const Case cases[] = {
        {"a row that is a number", [] { return Arr({Arr({Num(1), Num(2)}), Num(5)}); }, nine, 1, 0, "[[1,2],[9]]"},
        {"a row past the grid's end", plain, nine, 3, 0, "[[1,2],[3,4],0,[9]]"},
        {"a column past the row's end", plain, nine, 1, 3, "[[1,2],[3,4,0,9]]"},
        {"a text stored", plain, "push.s \"s\"\nconv.s.v", 1, 0, "[[1,2],[\"s\",4]]"},
        {"a number over a text", [] { return Arr({Arr({Num(1)}), Arr({Str("t"), Num(4)})}); }, nine, 1, 0,
         "[[1],[9,4]]"},
        {"a grid that is a number", [] { return Num(5); }, nine, 1, 0, "[0,[9]]"},
        {"a negative row", plain, nine, -1, 0, "error: out of range"},
        {"a negative column", plain, nine, 1, -1, "error: out of range"},
        {"an immutable row", [] { return Arr({Arr({Num(1)}), Arr({Num(3)}, kRunning, REFARRAY_FLAG_IMMUTABLE)}); },
         nine, 1, 0, "error: Unable to write to immutable array"},
    };
    for (const bool local : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (local ? " (local)" : " (self)"));
            CManagedObject* self = New();
            Put(self, "g", c.grid());
            const std::string outcome = RunOn(Write(local, c.value, c.row, c.column), self);
            const std::string expected = c.expected;
            if (expected.rfind("error: ", 0) == 0)
                EXPECT_NE(outcome.find(expected.substr(7)), std::string::npos) << outcome;
            else
                EXPECT_EQ(outcome, expected);
        }
    }
}

}  // namespace
