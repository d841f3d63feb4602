// The interpreter's own cost: dispatch of push/pop/branch instructions, and a script frame push
// and pop per call. A counting instruction (registered here on an operation that these programs
// do not otherwise use) stands in for the arithmetic that ends the loops.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Instruction.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

int64_t g_remaining = 0;
CCode* g_callee = nullptr;

// Pushes the int32 1 while the count lasts, then 0.
uint8_t* CountDown(VMInstruction, uint8_t* sp, const uint8_t*, VMExec*) {
    return VM_Push<int32_t>(sp, --g_remaining > 0 ? 1 : 0);
}

uint8_t* CallCallee(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    return VM_PushFrame(ctx, g_callee, sp, VMInstruction_Immediate(word), nullptr);
}

constexpr uint32_t kCount = 0xBBF00000u;  // the drop form of popenv: never branches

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
    VM_InitHandlers();
    VM_RegisterHandler(VMOP_POPENV, CountDown, nullptr);
    VM_RegisterHandler(VMOP_CALL, CallCallee, nullptr);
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

// A call of a script that returns at once: frame push, "ret", frame pop.
void BM_ScriptCallReturn(benchmark::State& state) {
    Setup();
    Program callee({0x9C0F0000u});  // ret.e
    callee.code->flags = CODE_FLAG_NO_LOCALS;  // the frame alone, without a Locals struct
    Program caller({
        0xD9020000u, 100000,           // 0: call.i 0 arguments
        0x9E050000u,                   // 8: popz.v
        kCount,                        // 12
        VMInstruction_MakeBranch(VMO_BT, -4),  // 16: bt 0
        0x9D020000u,                   // 20: exit
    });
    g_callee = callee.code.get();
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

}  // namespace

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
