// Counting loops whose body is one "with" over a struct element updating one member: the
// interpreter runs the loop's step, its test and the update together. Each program runs three
// ways: as written; with an instruction pair that does nothing put in before the element's push
// (the update then runs through its single forms, and the loop with it, over the same branches);
// and with a branch to the next line put in there instead. All three must leave the same
// members, counter and error at the same line, and the first two must count the same branches.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VMFailureHook.h"
#include "VMSplitFixture.h"
#include "GCFixture.h"
#include "support/Assembler.h"
#include "support/RuntimeNames.h"
#include "support/ValueMakers.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Variable/Interpreter/Variable_Access.h"

namespace {

using mbtest::Describe;
using mbtest::g_failedAt;

constexpr int kElements = 6;

struct Outcome {
    std::vector<std::string> members;
    std::string result;
    bool failed = false;
    std::string failedLine;
    uint32_t branches = 0;
};

class VMFastWithTest : public mbtest::VMSplitFixture {
public:
    void SetUp() override {
        VMSplitFixture::SetUp();
        mbtest::InstallFailureHook();
    }
    void TearDown() override {
        mbtest::RemoveFailureHook();
        VMSplitFixture::TearDown();
    }

    int32_t Id(const std::string& name) { return *names.Variable(name); }
    void Set(CManagedObject* object, const std::string& name, double d, int32_t index = ARRAY_INDEX_NONE) {
        RValue v{};
        v.val = d;
        v.kind = VALUE_REAL;
        Variable_SetValue(object, Id(name), index, &v);
    }
    void SetObject(CManagedObject* object, const std::string& name, CManagedObject* o, int32_t index) {
        RValue v{};
        v.obj = o;
        v.kind = VALUE_OBJECT;
        Variable_SetValue(object, Id(name), index, &v);
    }

    struct World {
        CManagedObject* self;
        CManagedObject* elements[kElements];
    };
    using Shape = void (*)(VMFastWithTest&, World&);

    struct Loop {
        const char* name;
        const char* start;  // the counter's first value
        const char* limit;  // the constant push of the test
        const char* test;   // set.K.v mode
        const char* step;   // the constant push and operator of the step
        Shape shape = nullptr;
        const char* before = "";  // between the test and the with
    };

    static std::string Program(const Loop& loop, const char* split) {
        return std::string("push.v self $a$\npop.v.v local $a$\n") + loop.start + "\npop.v.d local $k$\neach:\n"
               "push.l.v $k$\n" + loop.limit + "\n" + loop.test + "\nbf done\n" + loop.before +
               "\npush.l.v $k$\nconv.v.i\n" + split +
               "\npush.v local $a$ []\npushenv leave struct\nbody:\npush.v self $x$\npush.d 0.5\nadd.d.v\n"
               "pop.v.v self $x$\nleave:\npopenv body\npush.l.v $k$\n" + loop.step +
               "\npop.v.v local $k$\nb each\ndone:\npush.l.v $k$\nret.v\n";
    }

    Outcome RunOnce(const Loop& loop, const char* split, uint32_t branchCount) {
        const std::string source = Program(loop, split);
        World w{};
        w.self = New();
        for (int i = 0; i < kElements; ++i) {
            w.elements[i] = New();
            Set(w.elements[i], "x", 1.5 * i);
            Set(w.elements[i], "y", -i);
            SetObject(w.self, "a", w.elements[i], i);
        }
        if (loop.shape != nullptr) loop.shape(*this, w);
        mbtest::AsmProgram program;
        CCode* code = Asm(source, &program);

        Outcome out;
        RValue result;
        RValue_SetUndefined(&result);
        g_failedAt = -1;
        g_VMBranchCount = branchCount;
        try {
            VM_ExecuteCode(code, w.self, w.self, &result, nullptr, 0, nullptr);
            out.result = Describe(result);
        } catch (const XQQELException&) {
            out.failed = true;
            std::vector<std::string> lines;
            for (size_t from = 0, to; from <= source.size(); from = to + 1) {
                to = source.find('\n', from);
                if (to == std::string::npos) to = source.size();
                lines.push_back(source.substr(from, to - from));
            }
            for (size_t i = 0; i < program.lineOffsets.size() && i < lines.size(); ++i)
                if (program.lineOffsets[i] == g_failedAt) out.failedLine = lines[i];
        }
        out.branches = g_VMBranchCount - branchCount;
        RValue_Free(&result);
        for (int i = 0; i < kElements; ++i)
            for (const char* m : {"x", "y"}) {
                RValue v;
                RValue_SetUnset(&v);
                Variable_GetValue(w.elements[i], Id(m), ARRAY_INDEX_NONE, &v);
                out.members.push_back(std::to_string(i) + "." + m + " " + Describe(v));
                RValue_Free(&v);
            }
        return out;
    }

    Outcome RunAllWays(const Loop& loop, uint32_t branchCount = 0) {
        SCOPED_TRACE(loop.name);
        const Outcome fused = RunOnce(loop, "", branchCount);
        const Outcome single = RunOnce(loop, "push.l.v $k$\npopz.v", branchCount);
        const Outcome branched = RunOnce(loop, "b split\nsplit:", branchCount);
        for (const Outcome* other : {&single, &branched}) {
            EXPECT_EQ(fused.members, other->members);
            EXPECT_EQ(fused.result, other->result);
            EXPECT_EQ(fused.failed, other->failed);
            EXPECT_EQ(fused.failedLine, other->failedLine);
        }
        EXPECT_EQ(fused.branches, single.branches);
        return fused;
    }

};

const VMFastWithTest::Loop kUp = {"count up by a real", "push.d 0", "push.d 6", "set.d.v lt", "push.d 1\nadd.d.v"};

// Every kind of step and limit, each test, counting down, and steps the loop leaves to the
// single forms.
TEST_F(VMFastWithTest, CountingLoopsOverTheElements) {
    const Loop loops[] = {
        kUp,
        {"int step and limit", "push.d 0", "push.i 6", "set.i.v lt", "push.i 1\nadd.i.v"},
        {"immediate step, le", "push.d 0", "push.d 5", "set.d.v le", "push.e 1\nadd.i.v"},
        {"count down, ge", "push.d 5", "push.d 0", "set.d.v ge", "push.d 1\nsub.d.v"},
        {"immediate step down, gt", "push.d 5", "push.e -1", "set.i.v gt", "push.e 1\nsub.i.v"},
        {"step of two, ne", "push.d 0", "push.d 6", "set.d.v ne", "push.i 2\nadd.i.v"},
        {"fractional counter", "push.d 0.75", "push.d 6", "set.d.v lt", "push.d 1\nadd.d.v"},
        {"multiplying step", "push.d 1", "push.d 6", "set.d.v lt", "push.d 2\nmul.d.v"},
        {"never entered", "push.d 6", "push.d 6", "set.d.v lt", "push.d 1\nadd.d.v"},
        {"test not followed by the with", "push.d 0", "push.d 6", "set.d.v lt", "push.d 1\nadd.d.v", nullptr,
         "push.l.v $k$\npush.d 0.25\nadd.d.v\npop.v.v local $k$"},
    };
    for (const Loop& loop : loops) {
        const Outcome out = RunAllWays(loop);
        EXPECT_FALSE(out.failed) << loop.name;
    }
    const Outcome up = RunAllWays(kUp);
    EXPECT_EQ(up.result, "real 6");
    EXPECT_EQ(up.members[2 * 5], "5.x real 8");
    EXPECT_EQ(up.members[2 * 5 + 1], "5.y real -5");
    const Outcome down = RunAllWays(loops[3]);
    EXPECT_EQ(down.result, "real -1");
    EXPECT_EQ(down.members[0], "0.x real 0.5");
    EXPECT_EQ(RunAllWays(loops[9]).result, "real 6.25");
}

// An element the update cannot take stops the loop there, with the error (if any) at the same line.
TEST_F(VMFastWithTest, AnElementTheUpdateCannotTakeStopsTheLoopThere) {
    const Loop loops[] = {
        {"past the end", "push.d 0", "push.d 7", "set.d.v lt", "push.d 1\nadd.d.v"},
        {"negative index", "push.d 2", "push.d -2", "set.d.v gt", "push.d 1\nsub.d.v"},
        {"missing member", "push.d 0", "push.d 6", "set.d.v lt", "push.d 1\nadd.d.v",
         [](VMFastWithTest& f, World& w) { f.SetObject(w.self, "a", New(), 3); }},
        {"int32 member", "push.d 0", "push.d 6", "set.d.v lt", "push.d 1\nadd.d.v",
         [](VMFastWithTest& f, World& w) {
             RValue v{};
             v.v32 = 7;
             v.kind = VALUE_INT32;
             Variable_SetValue(w.elements[4], f.Id("x"), ARRAY_INDEX_NONE, &v);
         }},
    };
    for (const Loop& loop : loops) RunAllWays(loop);
    EXPECT_EQ(RunAllWays(loops[0]).failedLine, "push.v local $a$ []");
    EXPECT_EQ(RunAllWays(loops[2]).failedLine, "push.v self $x$");
    EXPECT_EQ(RunAllWays(loops[3]).members[8], "4.x real 7.5");
}

// The message pump comes due at every 4096th branch, whichever of the loop's two it falls on.
TEST_F(VMFastWithTest, ThePumpComesDueInsideTheLoop) {
    for (uint32_t before = 4080; before < 4100; ++before) {
        SCOPED_TRACE(before);
        const Outcome out = RunAllWays(kUp, before);
        EXPECT_EQ(out.branches, 2u * kElements + 1);
    }
}

}  // namespace
