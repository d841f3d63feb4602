// The state of a frame that the loop entered or left by itself, as code outside the loop reads
// it: the running code's name and its callers in call stacks, also when caller and callee share
// one prepared buffer (and so the same tables).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_CallStack.h"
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

}  // namespace
}  // namespace vmtest
