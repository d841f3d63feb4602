// The interpreter's own cost: dispatch of push/pop/branch instructions, a script frame push and
// pop per call, and a recursive fib script with real arithmetic, argument reads and calls. A
// counting instruction (registered here on an operation that these programs do not otherwise
// use) stands in for the arithmetic that ends the loops.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Files/Runner/Morrowbox.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Run/Code_Services.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VM_Instruction.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

int64_t g_remaining = 0;

// Pushes the int32 1 while the count lasts, then 0.
uint8_t* CountDown(VMInstruction, uint8_t* sp, const uint8_t*, VMExec*) {
    return VM_Push<int32_t>(sp, --g_remaining > 0 ? 1 : 0);
}

// "isstaticok" (a break form that pushes an int32 and takes nothing) stands for the count.
constexpr uint32_t kCount = 0xFF0FFFFAu;

struct Program {
    std::vector<uint32_t> words;
    std::unique_ptr<CCode> code;
    explicit Program(std::vector<uint32_t> w, int32_t args = 0) : words(std::move(w)), code(new CCode(-1)) {
        code->buffer = new VMBuffer();
        code->buffer->bytecode = reinterpret_cast<const uint8_t*>(words.data());
        code->buffer->length = static_cast<int32_t>(words.size() * 4);
        code->argumentCount = args;
        code->name = "bench";
    }
};

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    Variable_InitNameTables(0, 8);
    Runner_HandDownServices();
    VM_InitHandlers();
    VM_RegisterHandler(VMOP_BREAK, CountDown, nullptr);
}

// Eight instructions per round: three pushes, three pops, the count and the branch.
void BM_PushPopBranchLoop(benchmark::State& state) {
    Setup();
    Program loop({
        0xC0020000u, 1,                  // 0: push.i 1
        0x9E020000u,                     // 8: popz.i
        0xC0000000u, 0, 0x40040000u,     // 12: push.d 2.5
        0x9E000000u,                     // 24: popz.d
        0x840F0007u,                     // 28: push.i.e 7
        0x9E020000u,                     // 32: popz.i
        kCount,                          // 36
        VMInstruction_MakeBranch(VMO_BT, -10),  // 40: bt 0
        0x9D020000u,                     // 44: exit
    });
    const int64_t rounds = 100000;
    for (auto _ : state) {
        g_remaining = rounds;
        RValue result;
        RValue_SetUndefined(&result);
        VM_ExecuteCode(loop.code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * rounds * 8);
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * rounds * 8), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PushPopBranchLoop);

// The script table of the benchmarks: script 0 (function 100000) and script 1 (100001).
void SetScripts(CCode* first, CCode* second) {
    static CScript* items[2] = {new CScript("fib"), new CScript("callee")};
    items[0]->code = first;
    items[1]->code = second;
    Script_Main_items = items;
    Script_Main_number = 2;
}

// A call of a script that returns at once: frame push, "ret", frame pop.
void BM_ScriptCallReturn(benchmark::State& state) {
    Setup();
    Program callee({0x9C0F0000u});  // ret.e
    callee.code->flags = CODE_FLAG_NO_LOCALS;  // the frame alone, without a Locals struct
    SetScripts(nullptr, callee.code.get());
    Program caller({
        0xD9020000u, 100001,           // 0: call.i 0 arguments
        0x9E050000u,                   // 8: popz.v
        kCount,                        // 12
        VMInstruction_MakeBranch(VMO_BT, -4),  // 16: bt 0
        0x9D020000u,                   // 20: exit
    });
    const int64_t calls = 100000;
    for (auto _ : state) {
        g_remaining = calls;
        RValue result;
        RValue_SetUndefined(&result);
        VM_ExecuteCode(caller.code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_ScriptCallReturn);

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2), as the compiler emits it: argument reads,
// typed arithmetic and comparison, a branch, and the pre-decoded script call.
void BM_RecursiveFib(benchmark::State& state) {
    Setup();
    auto word = [](double d, int half) {
        uint32_t w[2];
        std::memcpy(w, &d, 8);
        return w[half];
    };
    const uint32_t pushArg0[] = {0xC005FFF3u, 0xA0000000u};  // push.v arg #0
    std::vector<uint32_t> w;
    auto add = [&](std::initializer_list<uint32_t> words) { w.insert(w.end(), words); };
    add({pushArg0[0], pushArg0[1]});                      // 0
    add({0xC0000000u, word(2, 0), word(2, 1)});           // 8: push.d 2
    add({0x15500100u});                                   // 20: set.d.v lt
    add({VMInstruction_MakeBranch(VMO_BF, 4)});           // 24: bf 40
    add({pushArg0[0], pushArg0[1]});                      // 28
    add({0x9C050000u});                                   // 36: ret.v
    add({pushArg0[0], pushArg0[1]});                      // 40
    add({0xC0000000u, word(1, 0), word(1, 1)});           // 48: push.d 1
    add({0x0D500000u});                                   // 60: sub.d.v
    add({0xD9020001u, 100000});                           // 64: call.i fib 1
    add({pushArg0[0], pushArg0[1]});                      // 72
    add({0xC0000000u, word(2, 0), word(2, 1)});           // 80: push.d 2
    add({0x0D500000u});                                   // 92: sub.d.v
    add({0xD9020001u, 100000});                           // 96: call.i fib 1
    add({0x0C550000u});                                   // 104: add.v.v
    add({0x9C050000u});                                   // 108: ret.v
    Program fib(w, 1);
    fib.code->flags = CODE_FLAG_NO_LOCALS;
    SetScripts(fib.code.get(), nullptr);
    const int n = static_cast<int>(state.range(0));
    double expected = 0;
    for (double next = 1, i = 0; i < n; ++i) {
        const double sum = expected + next;
        expected = next;
        next = sum;
    }
    for (auto _ : state) {
        RValue argument;
        argument.val = n;
        argument.flags = 0;
        argument.kind = VALUE_REAL;
        RValue result;
        RValue_SetUndefined(&result);
        VM_ExecuteCode(fib.code.get(), nullptr, nullptr, &result, nullptr, 1, &argument);
        if (result.kind != VALUE_REAL || result.val != expected) {
            state.SkipWithError("fib returned a wrong result");
            break;
        }
        benchmark::DoNotOptimize(result.val);
    }
    // Calls made by one fib(n): C(n) = C(n-1) + C(n-2) + 1 with C(0) = C(1) = 1.
    int64_t c0 = 1, c1 = 1;
    for (int i = 2; i <= n; ++i) {
        const int64_t c = c0 + c1 + 1;
        c0 = c1;
        c1 = c;
    }
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(n < 2 ? 1 : c1) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecursiveFib)->Arg(25)->Arg(30)->Unit(benchmark::kMillisecond);


// Nested counting loops of typed integer and real arithmetic, kept on the VM stack (the
// instruction-set form of the Lua loop in lua_compare/arith_loop.lua):
//   for o = 0..M: for j = 0..N-1: acc = acc + ((j * 3) & 255); accD = accD * 1.0000001 + 0.5
// Twenty-two instructions per inner round: the compare and branch, five integer and two real
// operations, the counter step, and the stack shuffles that stand in for local variables.
void BM_ArithmeticLoop(benchmark::State& state) {
    Setup();
    std::vector<uint32_t> w;
    auto at = [&] { return static_cast<int32_t>(w.size()); };
    auto op = [&](uint8_t opcode, uint32_t first = 0, uint32_t second = 0, int32_t immediate = 0) {
        w.push_back(VMInstruction_Make(opcode, first, second, immediate));
    };
    auto pushInt = [&](int32_t v) {
        op(VMO_PUSH, VMT_INT);
        w.push_back(static_cast<uint32_t>(v));
    };
    auto pushReal = [&](double d) {
        uint32_t half[2];
        std::memcpy(half, &d, 8);
        op(VMO_PUSH, VMT_DOUBLE);
        w.insert(w.end(), {half[0], half[1]});
    };
    auto swap = [&](int top, int below) { op(VMO_DUP, VMT_INT, 0, static_cast<int32_t>(VMI_DUP_SWAP | top | (below << 11))); };
    auto branch = [&](uint8_t opcode, int32_t target) { w.push_back(VMInstruction_MakeBranch(opcode, target - at())); };
    const int32_t inner = 20000, outer = 9;  // (outer + 1) * inner rounds per run

    pushInt(0);    // o
    pushReal(0);   // accD
    pushInt(0);    // acc
    pushInt(0);    // j
    const int32_t loop = at();
    op(VMO_DUP, VMT_INT);                                   // o accD acc j j
    pushInt(inner);
    op(VMO_SET, VMT_INT, VMT_INT, VMCMP_LT << VMI_MODE_SHIFT);
    const int32_t exitBranch = at();
    w.push_back(0);                                         // bf innerEnd, patched below
    op(VMO_DUP, VMT_INT);
    pushInt(3);
    op(VMO_MUL, VMT_INT, VMT_INT);
    pushInt(255);
    op(VMO_AND, VMT_INT, VMT_INT);                          // o accD acc j t
    swap(1, 1);                                             // o accD acc t j
    swap(1, 2);                                             // o accD j acc t
    op(VMO_ADD, VMT_INT, VMT_INT);                          // o accD j acc
    swap(1, 1);                                             // o accD acc j
    pushInt(1);
    op(VMO_ADD, VMT_INT, VMT_INT);                          // o accD acc j+1
    swap(2, 2);                                             // o acc j accD
    pushReal(1.0000001);
    op(VMO_MUL, VMT_DOUBLE, VMT_DOUBLE);
    pushReal(0.5);
    op(VMO_ADD, VMT_DOUBLE, VMT_DOUBLE);
    swap(2, 2);                                             // o accD acc j
    branch(VMO_B, loop);
    w[exitBranch] = VMInstruction_MakeBranch(VMO_BF, at() - exitBranch);
    op(VMO_POPZ, VMT_INT);                                  // o accD acc
    swap(3, 1);                                             // accD acc o
    op(VMO_DUP, VMT_INT);
    pushInt(outer);
    op(VMO_SET, VMT_INT, VMT_INT, VMCMP_LT << VMI_MODE_SHIFT);
    const int32_t doneBranch = at();
    w.push_back(0);
    pushInt(1);
    op(VMO_ADD, VMT_INT, VMT_INT);
    swap(1, 3);                                             // o accD acc
    pushInt(0);                                             // j
    branch(VMO_B, loop);
    w[doneBranch] = VMInstruction_MakeBranch(VMO_BF, at() - doneBranch);
    swap(1, 2);                                             // o accD acc
    op(VMO_RET, VMT_INT);
    Program program(w);

    int32_t expected = 0;
    for (int32_t o = 0; o <= outer; ++o)
        for (int32_t j = 0; j < inner; ++j) expected += (j * 3) & 255;
    const int64_t rounds = int64_t{outer + 1} * inner;
    for (auto _ : state) {
        RValue result;
        RValue_SetUndefined(&result);
        VM_ExecuteCode(program.code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        if (result.kind != VALUE_INT32 || result.v32 != expected) {
            state.SkipWithError("the loop computed a wrong sum");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rounds);
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * rounds * 22), benchmark::Counter::kIsRate);
    state.counters["ns/round"] = benchmark::Counter(static_cast<double>(state.iterations() * rounds),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ArithmeticLoop)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    Code_InstallServices();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
