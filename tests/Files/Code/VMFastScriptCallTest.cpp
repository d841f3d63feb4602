// Script calls and returns that the loop makes itself: a return right after the push of what it
// returns, a callee entered without its handler, and the callee's tables as code outside the
// loop sees them. Each case is checked against the same code with a b wedged in between.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "support/ValueMakers.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Platform/MemoryManager.h"

namespace vmtest {
namespace {

// The string every run of keep() hands out, so that a test can count its references.
RValue g_kept{};
void Keep(RValue& r, CInstance*, CInstance*, int32_t, RValue*) { RValue_Copy(&r, &g_kept); }

// What the VM context held when a built-in was called from a callee.
struct Tables {
    const uint8_t* bytecode = nullptr;
    const uint8_t* inlineOps = nullptr;
    const int32_t* offsets = nullptr;
    int32_t codeLength = -1;
    const VMBuffer* buffer = nullptr;
};
Tables g_tables;
void RecordTables(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    const VMExec* ctx = g_pCurrentExec;
    g_tables = Tables{ctx->bytecode, ctx->inlineOps, ctx->offsets, ctx->codeLength, ctx->buffer};
    SetReal(r, 0);
}

class VMFastScriptCallTest : public ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        VM_InitHandlers();
        ids.emplace_back("KEEP", Builtin("fast_script_keep", Keep, 0));
        ids.emplace_back("TABLES", Builtin("fast_script_tables", RecordTables, 0));
        g_kept = mbtest::String("kept");
        g_tables = Tables{};
    }
    void TearDown() override {
        RValue_Free(&g_kept);
        ScriptGame::TearDown();
    }
    // An error text with the names of the scripts (f...) and their references (r...) made alike.
    static std::string SameNames(std::string text) {
        for (size_t at = 0; (at = text.find('f', at)) != std::string::npos; ++at)
            if (at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]))) text[at] = 'r';
        return text;
    }
    std::string RunText(int32_t script) {
        RValue result = Run(script);
        std::string text = Describe(result);
        RValue_Free(&result);
        return text;
    }
};

// Returns of an argument and of two arguments' sum, difference and product: each callee comes
// with the ret.v right after and as a reference with a b in between, called with arguments of
// every kind that the loop takes or must leave to the handlers, and with one argument missing (a
// frame the handler pads, left by the loop).
TEST_F(VMFastScriptCallTest, ReturnsRightAfterTheirValueGiveWhatSplitOnesGive) {
    // Operators get strings only where they take them: an error leaves the strings on the stack
    // unreleased, fused or not.
    enum Takes { kAnything, kNumbersOrTwoStrings, kNumbers };
    struct Callee {
        const char* name;
        const char* body;  // the instructions before the ret.v
        Takes takes;
    } const callees[] = {
        {"arg0", "push.v arg #0", kAnything},
        {"arg1", "push.v arg #1", kAnything},
        {"add", "push.v arg #0\npush.v arg #1\nadd.v.v", kNumbersOrTwoStrings},
        {"sub", "push.v arg #0\npush.v arg #1\nsub.v.v", kNumbers},
        {"mul", "push.v arg #0\npush.v arg #1\nmul.v.v", kNumbers},
    };
    struct Value {
        const char* source;
        bool string;
    } const values[] = {{"push.d 7.5\nconv.d.v", false}, {"push.d -2\nconv.d.v", false}, {"push.i 6\nconv.i.v", false},
                        {"push.s \"ab\"\nconv.s.v", true}, {"call.i {KEEP} 0", true}};
    auto takes = [](Takes t, const Value* a, const Value* b) {
        const bool strings = a->string || (b != nullptr && b->string);
        if (t == kAnything || !strings) return true;
        return t == kNumbersOrTwoStrings && b != nullptr && a->string && b->string;
    };
    struct Pair {
        int fused, reference;
        std::string label;
    };
    // Fused callees are scripts 2i, their references 2i + 1; names differ in their first letter only.
    for (const Callee& c : callees) {
        AddScript(std::string("f") + c.name, std::string(c.body) + "\nret.v", 2);
        AddScript(std::string("r") + c.name, std::string(c.body) + "\nb tail\ntail:\nret.v", 2);
    }
    std::vector<Pair> pairs;
    auto addPair = [&](const std::string& pushes, const Callee& c, int count, const std::string& label) {
        for (const char* kind : {"f", "r"})
            AddScript(kind + std::to_string(pairs.size()),
                      pushes + "call.i {s:" + kind + c.name + "} " + std::to_string(count) + "\nret.v");
        const int last = static_cast<int>(w.scripts.size()) - 1;
        pairs.push_back({last - 1, last, label});
    };
    for (const Callee& c : callees) {
        for (const Value& a : values) {
            for (const Value& b : values) {
                if (!takes(c.takes, &a, &b)) continue;
                addPair(std::string(b.source) + "\n" + a.source + "\n", c, 2,
                        std::string(c.name) + " of " + a.source + " / " + b.source);
            }
            if (takes(c.takes, &a, nullptr))
                addPair(std::string(a.source) + "\n", c, 1, std::string(c.name) + " of " + a.source + " alone");
        }
    }
    Load();
    for (const Pair& p : pairs) {
        const int references = g_kept.str->refCount;
        const std::string reference = RunError(p.reference);
        EXPECT_EQ(SameNames(RunError(p.fused)), SameNames(reference)) << p.label;
        if (!reference.empty()) continue;
        EXPECT_EQ(RunText(p.fused), RunText(p.reference)) << p.label;
        // Every copy of the kept string that the calls made was released.
        EXPECT_EQ(g_kept.str->refCount, references) << p.label;
    }
}

// A return at the bottom frame, a jump straight to the ret.v after an add, and an add before a
// ret.v whose operands the handler must reject (the error names the add, not the ret.v).
TEST_F(VMFastScriptCallTest, ReturnsLeaveTheUnusualCasesToTheirOwnForms) {
    const int bottom = AddScript("bottom", "push.d 2\nconv.d.v\npush.d 3\nconv.d.v\nmul.v.v\nret.v");
    AddScript("jumped", "push.d 1\nconv.d.v\npush.d 40\nconv.d.v\nb tail\nadd.v.v\ntail:\nret.v", 1);
    const int skipped = AddScript("skipped", "push.d 10\nconv.d.v\nb tail\npush.v arg #0\ntail:\nret.v", 1);
    AddScript("fbad", "push.v arg #0\npush.d 1\nconv.d.v\nadd.v.v\nret.v", 1);
    AddScript("rbad", "push.v arg #0\npush.d 1\nconv.d.v\nadd.v.v\nb tail\ntail:\nret.v", 1);
    const int callJumped = AddScript("call_jumped", "push.d 5\nconv.d.v\ncall.i {s:jumped} 1\nret.v");
    const int callSkipped = AddScript("call_skipped", "push.d 5\nconv.d.v\ncall.i {s:skipped} 1\nret.v");
    const int callBad = AddScript("fcall", "call.i {SELF} 0\ncall.i {s:fbad} 1\nret.v");
    const int callBadReference = AddScript("rcall", "call.i {SELF} 0\ncall.i {s:rbad} 1\nret.v");
    Load();
    (void)skipped;
    EXPECT_EQ(RunText(bottom), "real 6");
    EXPECT_EQ(RunText(callJumped), "real 40");
    EXPECT_EQ(RunText(callSkipped), "real 10");
    CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    const std::string error = RunError(callBad, self);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(SameNames(error), SameNames(RunError(callBadReference, self)));
}

// A callee that the loop entered runs code outside the loop (a built-in, a branch through its
// handler) and runs off its end: each sees the callee's own tables, never the caller's. The
// callee's code is longer than its caller's, so the caller's tables would be read past their end.
TEST_F(VMFastScriptCallTest, CodeOutsideTheLoopSeesTheTablesOfTheFrameTheLoopEntered) {
    std::string body = "call.i {TABLES} 0\npopz.v\n";
    for (int i = 0; i < 24; ++i) body += "push.d 1\nconv.d.v\npopz.v\n";
    body += "b next\nnext:\npush.d 9\nconv.d.v\npopz.v\n";
    const int callee = AddScript("long", body, 1);
    const int caller = AddScript("short", "push.d 1\nconv.d.v\ncall.i {s:long} 1\nret.v");
    Load();
    // The b goes through its handler (the message pump's turn), which jumps through the
    // context's offsets.
    const uint32_t branches = g_VMBranchCount;
    g_VMBranchCount = 0xFFFu;
    EXPECT_EQ(RunText(caller), "real 0");
    g_VMBranchCount = branches;
    const VMBuffer* buffer = Script_Get(callee)->code->buffer;
    EXPECT_EQ(g_tables.buffer, buffer);
    EXPECT_EQ(g_tables.bytecode, buffer->bytecode);
    EXPECT_EQ(g_tables.inlineOps, buffer->inlineOps);
    EXPECT_EQ(g_tables.offsets, buffer->offsets);
    EXPECT_EQ(g_tables.codeLength, buffer->length);
}

// A callee declaring more arguments than a call gives is the handler's (it pads them); the
// same callee called with enough is entered directly afterwards, and a later constructor flag
// on it sends calls back to the handler.
TEST_F(VMFastScriptCallTest, DirectEntryFollowsTheCalleeAndTheCall) {
    const int callee = AddScript("two", "call.i {ARGC} 0\nret.v", 2);
    const int few = AddScript("few", "push.d 1\nconv.d.v\ncall.i {s:two} 1\nret.v");
    const int enough = AddScript("enough", "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\ncall.i {s:two} 2\nret.v");
    Load();
    CCode* code = Script_Get(callee)->code;
    EXPECT_EQ(RunText(few), "real 2");
    EXPECT_EQ(RunText(enough), "real 2");
    EXPECT_EQ(code->directBuffer, code->buffer);
    EXPECT_EQ(RunText(few), "real 2");
    code->flags |= CODE_FLAG_CONSTRUCTOR;
    EXPECT_EQ(RunText(enough), "real 2");
    code->flags &= ~CODE_FLAG_CONSTRUCTOR;
}

}  // namespace
}  // namespace vmtest
