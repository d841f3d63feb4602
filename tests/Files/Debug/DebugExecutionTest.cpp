// The debug loop inside a running game: where breakpoints, conditions, steps and a pause stop
// the program. A stand-in for the debugger's pause loop records each stop and gives the next
// step, as the debugger's commands would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DebugInfoFile.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Debug.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Debug/Run/Debug_Link.h"
#include "Files/Debug/Run/Debug_Watch.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

// Where the program stopped: the code entry's name and the offset there.
struct Stop {
    std::string code;
    int32_t pc;
    bool operator==(const Stop& o) const { return code == o.code && pc == o.pc; }
};
std::ostream& operator<<(std::ostream& out, const Stop& s) { return out << s.code << "@" << s.pc; }

// The stand-in debugger: each stop is recorded and answered with the next step kind (none left:
// the program runs on).
struct Stand {
    std::vector<Stop> stops;
    std::vector<int32_t> steps;
} s_stand;

void BreakLoop() {
    const VMExec* ctx = g_pCurrentExec;
    s_stand.stops.push_back({ctx != nullptr && ctx->code != nullptr ? ctx->code->name : "?", ctx != nullptr ? ctx->currentPc : -1});
    if (s_stand.stops.size() <= s_stand.steps.size()) Debug_Step(s_stand.steps[s_stand.stops.size() - 1]);
}

bool Evaluate(const uint8_t* condition, int32_t length, RValue* result) {
    DebugReader r(condition, length);
    DebugWatch watch;
    return DebugWatch_Read(r, DebugWatchForm::Condition, &watch) && DebugWatch_Evaluate(watch, result);
}

// A condition: the code's value, naming a variable that exists or one that does not.
std::vector<uint8_t> Condition(double value, bool evaluable) {
    // The value the code leaves is a whole value, as a compiled expression leaves it.
    const mbtest::AsmProgram code = mbtest::AssembleOrFail("push.d " + std::to_string(value) + "\nconv.d.v\n");
    DebugWriter w;
    w.String("condition");
    w.U32(static_cast<uint32_t>(code.bytes.size()));
    w.Raw(code.bytes.data(), code.bytes.size());
    if (evaluable) {
        w.U32(0);
    } else {
        w.U32(1);
        w.String("no_such_variable");
        w.U32(1);
        w.U32(0);  // scope
        w.U32(0);  // offset
    }
    w.U32(0);
    w.U32(0);
    w.U32(0);
    return w.Bytes();
}

struct Layout {
    uint32_t back = 0, a2 = 0, a3 = 0, b2 = 0;
};

// The step event calls a script on its first line, shows "> after" on its second and ends on its
// third; the script shows "> inside" on its first line and returns on its second.
std::vector<uint8_t> SteppingGame(Layout* layout, std::vector<uint8_t>* debugInfo) {
    mbtest::GameDataWriter w;
    const mbtest::AsmProgram step = mbtest::AssembleOrFail(
        "call.i qel_Script_inner 0\nback: popz.v\n"
        "a2: push.s \"> after\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n"
        "a3: exit.i\n",
        &w.Strings());
    const mbtest::AsmProgram inner = mbtest::AssembleOrFail(
        "push.s \"> inside\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n"
        "b2: exit.i\n",
        &w.Strings());
    layout->back = step.labels.at("back");
    layout->a2 = step.labels.at("a2");
    layout->a3 = step.labels.at("a3");
    layout->b2 = inner.labels.at("b2");
    const int stepCode = w.AddCode("gml_Object_obj_Step_0", step);
    const int innerCode = w.AddCode("qel_Script_inner", inner);
    w.AddScript("qel_Script_inner", innerCode);
    mbtest::ObjectSpec o;
    o.name = "obj";
    o.events = {{.type = 3, .subtype = 0, .code = stepCode}};
    mbtest::AddObjectChunk(w, {o});
    mbtest::RoomSpec room;
    room.name = "rm";
    room.instances = {{.x = 1, .y = 2, .object = 0, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    w.Gen8().lastInstanceId = 100001;
    *debugInfo = mbtest::BuildDebugInfoFile(
        2, {{stepCode, {{0, layout->a2, layout->a3}, {0, 9, 22}, "inner();\nshow(after);\nexit;\n"}},
            {innerCode, {{0, layout->b2}, {0, 14}, "show(inside);\nexit;\n"}}});
    return w.Build();
}

CCode* CodeNamed(const char* name) {
    for (CCode* c = Code_FirstEntry(); c != nullptr; c = c->next)
        if (c->name != nullptr && std::string(c->name) == name) return c;
    return nullptr;
}

struct Case {
    const char* name;
    const char* breakCode;      // where the breakpoint lies (null: a pause request instead)
    int32_t breakAt;            // -1: the script's second line, -2: the step event's second line
    std::vector<uint8_t> condition;
    std::vector<int32_t> steps;
    std::vector<Stop> expected;
};

TEST(DebugExecution, BreakpointsConditionsStepsAndPausesStopWhereTheDebuggerExpects) {
    Layout l;
    std::vector<uint8_t> info;
    const std::vector<uint8_t> game = SteppingGame(&l, &info);
    const std::string A = "gml_Object_obj_Step_0", B = "qel_Script_inner";
    const int32_t back = static_cast<int32_t>(l.back), a2 = static_cast<int32_t>(l.a2), a3 = static_cast<int32_t>(l.a3), b2 = static_cast<int32_t>(l.b2);
    const Case cases[] = {
        {"a breakpoint stops before its instruction", "A", 0, {}, {}, {{A, 0}}},
        {"step into enters the script and comes back to the rest of the call's line", "A", 0, {}, {0, 0, 0, 0},
         {{A, 0}, {B, 0}, {B, b2}, {A, back}, {A, a2}}},
        {"step over passes the script by", "A", 0, {}, {1, 1}, {{A, 0}, {A, a2}, {A, a3}}},
        {"step out passes the script's own lines and stops back in its caller", "B", 0, {}, {2}, {{B, 0}, {A, back}}},
        {"a false condition does not stop", "A", 0, Condition(0, true), {}, {}},
        {"a true condition stops", "A", 0, Condition(1, true), {}, {{A, 0}}},
        {"a condition that cannot be evaluated stops", "A", 0, Condition(0, false), {}, {{A, 0}}},
        {"a pause stops the next instruction", nullptr, 0, {}, {}, {{A, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_stand = Stand{};
        s_stand.steps = c.steps;
        mbtest::GameRunOptions options;
        options.Frames(2).NoWindow().File("data.xqdebug", std::string(info.begin(), info.end()));
        options.BeforeFrame([&](int64_t frame) {
            if (frame != 1) return;
            VMDebugHooks hooks;
            hooks.breakLoop = BreakLoop;
            hooks.evaluate = Evaluate;
            VM_SetDebugHooks(hooks);
            VM_AttachDebugger(true);
            g_VMDebug = VMDebugState{};
            VM_ClearBreakpoints();
            if (c.breakCode == nullptr) {
                g_VMDebug.pauseRequest = true;
            } else {
                CCode* code = CodeNamed(c.breakCode[0] == 'A' ? A.c_str() : B.c_str());
                ASSERT_NE(code, nullptr);
                const uint64_t at = reinterpret_cast<uintptr_t>(code->buffer->bytecode) + static_cast<uint64_t>(c.breakAt);
                ASSERT_EQ(VM_AddBreakpoint(at, c.condition.empty() ? nullptr : c.condition.data(),
                                           static_cast<int32_t>(c.condition.size())),
                          VMBreakpointResult::Added);
            }
            VM_ArmBreakpoints();
        });
        const mbtest::GameRunResult r = mbtest::RunGame(game, options);
        VM_AttachDebugger(false);
        VM_SetDebugHooks(VMDebugHooks{});
        VM_ClearBreakpoints();
        // Only the first frame's run counts; the next frame's stops, if any, come after.
        std::vector<Stop> first(s_stand.stops.begin(), s_stand.stops.begin() + std::min(s_stand.stops.size(), c.expected.size()));
        EXPECT_EQ(first, c.expected);
        if (c.expected.empty()) {
            EXPECT_TRUE(s_stand.stops.empty());
        }
        // Whatever stopped, the code ran as it would have.
        EXPECT_TRUE(r.Logged("> inside"));
        EXPECT_TRUE(r.Logged("> after"));
    }
}

}  // namespace
