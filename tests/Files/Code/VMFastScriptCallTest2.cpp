// The state of a frame that the loop entered or left by itself, as code outside the loop reads
// it: the running code's name and its callers in call stacks, also when caller and callee share
// one prepared buffer (and so the same tables).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_CallStack.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Platform/MemoryManager.h"

namespace vmtest {
namespace {

// What each run of where() saw: the current code's name, then the call stack text.
std::vector<std::string> g_where;
void Where(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    VMCodeLocation location{};
    std::string seen = VM_GetCurrentLocation(&location) ? location.entryName : "<none>";
    char* text = VM_GetCallStackText();
    seen += " | ";
    seen += text != nullptr ? text : "<none>";
    MemoryManager::Free(text);
    g_where.push_back(seen);
    SetReal(r, 0);
}

class VMFastScriptCallTest2 : public ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        VM_InitHandlers();
        ids.emplace_back("WHERE", Builtin("fast_script_where", Where, 0));
        for (const char* name : {"X", "T", "I"})
            ids.emplace_back(name, Variable_GetOrAddSlot((std::string("fast_script_") + name).c_str()));
        g_where.clear();
    }
};

// top calls a, a calls b, each by a call that the loop makes, and b returns to a in the loop;
// built-ins called by b and then by a see each one's own name and its callers. Then the same
// with a and b running one code (b's prepared buffer is a's, and so are its tables).
TEST_F(VMFastScriptCallTest2, CodeOutsideTheLoopSeesTheNameAndCallersOfTheFrameTheLoopEntered) {
    // arg 0 > 0: the nested run, which reports; otherwise call b(1) first, then report.
    const std::string body =
        "push.v arg #0\npush.d 0\nconv.d.v\nset.v.v gt\nbt nested\n"
        "push.d 1\nconv.d.v\ncall.i {s:b} 1\npopz.v\ncall.i {WHERE} 0\nret.v\n"
        "nested:\ncall.i {WHERE} 0\nret.v";
    ids.emplace_back("s:b", 100000 + 1);  // named before b is added
    AddScript("a", body, 1);
    const int b = AddScript("b", body, 1);
    const int top = AddScript("top", "push.d 0\nconv.d.v\ncall.i {s:a} 1\nret.v");
    const int a = 0;
    Load();
    const std::vector<std::string> expected = {"b | b:-1\na:-1\ntop:-1\n", "a | a:-1\ntop:-1\n"};

    CCode* codeA = Script_Get(a)->code;
    CCode* codeB = Script_Get(b)->code;
    // The first run prepares the buffers through the calls' handlers; the second enters them.
    for (const char* run : {"first run", "second run"}) {
        g_where.clear();
        EXPECT_EQ(RunError(top), "") << run;
        EXPECT_EQ(g_where, expected) << run;
    }
    EXPECT_EQ(codeA->directBuffer, codeA->buffer);
    EXPECT_EQ(codeB->directBuffer, codeB->buffer);

    VMBuffer* own = codeB->buffer;
    codeB->buffer = codeA->buffer;
    codeB->directBuffer = nullptr;
    g_where.clear();
    EXPECT_EQ(RunError(top), "");
    EXPECT_EQ(codeB->directBuffer, codeA->buffer);
    codeB->buffer = own;
    codeB->directBuffer = nullptr;
    EXPECT_EQ(g_where, expected) << "sharing a buffer";
}

// A loop calls a script, with its own locals on either side of the call. The callee's locals
// share the caller's names (slots): the callee must see only its own, and the caller only its
// own after every return, whether the callee ran wholly in the loop, called a built-in on the
// way, has no locals at all, has none but calls a script that has, or calls itself between
// the writes and the reads of its own locals.
TEST_F(VMFastScriptCallTest2, CallersKeepTheirOwnLocalsAcrossScriptCalls) {
    // x = 10; total = 0; repeat i in 0..3: total = total + callee(i) + x; return total * 1000 + i
    const std::string caller = R"(
        push.d 10
        pop.v.d local #{X}
        push.d 0
        pop.v.d local #{T}
        push.d 0
        pop.v.d local #{I}
    loop:
        push.l.v #{I}
        push.d 4
        set.d.v lt
        bf done
        push.l.v #{T}
        push.l.v #{I}
        call.i {s:CALLEE} 1
        add.v.v
        push.l.v #{X}
        add.v.v
        pop.v.v local #{T}
        push.l.v #{I}
        push.d 1
        add.d.v
        pop.v.v local #{I}
        b loop
    done:
        push.l.v #{T}
        push.d 1000
        mul.d.v
        push.l.v #{I}
        add.v.v
        ret.v
    )";
    // x = k * 100; (more); i = 7; t = -1; return x + k
    const std::string withLocals = R"(
        push.v arg #0
        push.d 100
        mul.d.v
        pop.v.v local #{X}
        MORE
        push.d 7
        pop.v.d local #{I}
        push.d -1
        pop.v.d local #{T}
        push.l.v #{X}
        push.v arg #0
        add.v.v
        ret.v
    )";
    auto with = [&](const std::string& more) {
        std::string source = withLocals;
        return source.replace(source.find("MORE"), 4, more);
    };
    const uint16_t noLocals = static_cast<uint16_t>(CODE_FLAG_NO_LOCALS);
    AddScript("leaf", with(""), 1);
    AddScript("withBuiltin", with("call.i {DIGITS} 0\npopz.v"), 1);
    AddScript("noLocals", "push.v arg #0\npush.d 101\nmul.d.v\nret.v", 1, noLocals);
    AddScript("throughScript", "push.v arg #0\ncall.i {s:leaf} 1\nret.v", 1, noLocals);
    // Calls itself with k - 1 (while k > 0) after its x is set and before it is read.
    ids.emplace_back("s:recursive", 100000 + static_cast<int32_t>(w.scripts.size()));
    AddScript("recursive",
              with("push.v arg #0\npush.d 0\nconv.d.v\nset.v.v gt\nbf last\npush.v arg #0\npush.d 1\nsub.d.v\n"
                   "call.i {s:recursive} 1\npopz.v\nlast:"),
              1);
    std::vector<int> callers;
    for (const char* callee : {"leaf", "withBuiltin", "noLocals", "throughScript", "recursive"}) {
        std::string source = caller;
        source.replace(source.find("CALLEE"), 6, callee);
        callers.push_back(AddScript(std::string("caller_") + callee, source));
    }
    Load();
    // callee(i) gives 101 i: 0, 101, 202, 303; with x = 10 each time the total is 646.
    for (const int script : callers) {
        SCOPED_TRACE(Script_Get(script)->name);
        for (int run = 0; run < 2; ++run) {
            RValue result = Run(script);
            EXPECT_EQ(Describe(result), "real 646004");
            RValue_Free(&result);
        }
    }
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

// A recursive function that reads its locals again after each of the calls it makes in a loop,
// deeper than the loop keeps callers' entries apart (so the sets of far frames are taken over by
// deeper ones), with each call entered by the loop, or by the handler (one argument short of
// the two the function declares), or by either in turn: every frame must find its own x, t, s
// and i, which differ from frame to frame.
TEST_F(VMFastScriptCallTest2, RecursiveCallersKeepTheirOwnLocalsAtEveryDepth) {
    // x = k * 10; t = k + 0.5; s = 0; repeat i in 0..1: s = s + (k > 0 ? f(k - 1) : 0) + x + t; return s
    const std::string body = R"(
        push.v arg #0
        push.d 10
        mul.d.v
        pop.v.v local #{X}
        push.v arg #0
        push.d 0.5
        add.d.v
        pop.v.v local #{T}
        push.d 0
        pop.v.d local #{S}
        push.d 0
        pop.v.d local #{I}
    loop:
        push.l.v #{I}
        push.d 2
        set.d.v lt
        bf done
        push.l.v #{S}
        push.v arg #0
        push.d 0
        conv.d.v
        set.v.v gt
        bf leaf
        CALL
        b add
    leaf:
        push.d 0
        conv.d.v
    add:
        add.v.v
        push.l.v #{X}
        add.v.v
        push.l.v #{T}
        add.v.v
        pop.v.v local #{S}
        push.l.v #{I}
        push.d 1
        add.d.v
        pop.v.v local #{I}
        b loop
    done:
        push.l.v #{S}
        ret.v
    )";
    const std::string inLoop = "push.d 0\nconv.d.v\npush.v arg #0\npush.d 1\nsub.d.v\ncall.i {s:SELF} 2\n";
    const std::string byHandler = "push.v arg #0\npush.d 1\nsub.d.v\ncall.i {s:SELF} 1\n";
    // Odd k: by the handler; even k: in the loop.
    const std::string inTurn = "push.v arg #0\npush.d 2\nmod.d.v\npush.d 0\nconv.d.v\nset.v.v eq\nbt even\n" + byHandler +
                               "b called\neven:\n" + inLoop + "called:\n";
    ids.emplace_back("S", Variable_GetOrAddSlot("fast_script_S"));
    std::vector<int> scripts;
    for (const auto& [name, call] : {std::pair<std::string, std::string>{"deepInLoop", inLoop},
                                     {"deepByHandler", byHandler}, {"deepInTurn", inTurn}}) {
        std::string source = body;
        source.replace(source.find("CALL"), 4, call);
        std::string self = "s:" + name;
        for (size_t at = source.find("s:SELF"); at != std::string::npos; at = source.find("s:SELF"))
            source.replace(at, 6, self);
        ids.emplace_back(self, 100000 + static_cast<int32_t>(w.scripts.size()));
        AddScript(name, source, 2);
        scripts.push_back(AddScript("top_" + name, "push.d 0\nconv.d.v\npush.d 12\nconv.d.v\ncall.i {" + self + "} 2\nret.v"));
    }
    Load();
    double expected = 1;  // f(0) = 2 * 0.5
    for (int k = 1; k <= 12; ++k) expected = 2 * expected + 22 * k + 1;
    for (const int script : scripts) {
        SCOPED_TRACE(Script_Get(script)->name);
        RValue result = Run(script);
        EXPECT_EQ(Describe(result), "real " + std::to_string(static_cast<int64_t>(expected)));
        RValue_Free(&result);
    }
}

// Locals are found once and kept by the loop across handler calls that leave the frame as it
// was: here the handler makes 24 new locals after x and t were found (the Locals struct's map
// grows several times over), and x is then written and read through what was found before. A
// cell that moved or went back to the pool would be shared with one of the new locals.
TEST_F(VMFastScriptCallTest2, LocalsFoundBeforeAHandlerAreStillTheirsAfterIt) {
    std::string body = "push.d 5\npop.v.d local #{X}\npush.l.v #{X}\npop.v.v local #{T}\n";
    std::string sum = "push.d 0\nconv.d.v\n";
    for (int k = 0; k < 24; ++k) {
        const std::string name = "L" + std::to_string(k);
        ids.emplace_back(name, Variable_GetOrAddSlot(("fast_script_many_" + name).c_str()));
        body += "push.d " + std::to_string(k) + "\npop.v.d local #{" + name + "}\n";
        sum += "push.l.v #{" + name + "}\nadd.v.v\n";
    }
    body += "push.l.v #{X}\npush.d 1\nadd.d.v\npop.v.v local #{X}\n";
    // x * 1000 + t * 100 + the sum of the new ones (0 + 1 + ... + 23).
    body += sum + "push.l.v #{X}\npush.d 1000\nmul.d.v\nadd.v.v\npush.l.v #{T}\npush.d 100\nmul.d.v\nadd.v.v\nret.v";
    const int script = AddScript("many", body);
    Load();
    for (int run = 0; run < 3; ++run) {
        RValue result = Run(script);
        EXPECT_EQ(Describe(result), "real 6776") << "run " << run;
        RValue_Free(&result);
    }
}

}  // namespace
}  // namespace vmtest
