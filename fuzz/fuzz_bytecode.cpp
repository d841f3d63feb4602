// Fuzz target: bytecode preparation and bounded running. The input is one block of bytecode with
// a small head that places up to four code entries in it; the block goes into a game of a few
// variables, texts and functions, through the code pass (the renumbering of the earlier
// instruction set included) and the preparation that verifies every entry. Entries of a game that
// loads then run, each for a bounded number of branches, with the global object as self: code
// the verifier accepted must run without reading a value as a kind it is not, and end in a
// result or the game's error.
//
// The head: byte 0 holds the number of extra entries (bits 0-1), the earlier instruction set
// (bit 2) and the first entry's locals (bits 3-7); byte 1 its arguments (bits 0-3) and flags
// (bits 4-6); then a 16-bit word offset for each extra entry. The rest is the block.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Code/Structs/JS_Object.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Script.h"
#include "Files/Runner/GameData/Runner_Code.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/Runner_Load.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/WriterFailure.h"

namespace {

void Inc(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) { RValue_SetReal(&r, args[0].val + 1); }

// A run's budget, counted in the message pumps the VM calls every 4096 branches.
constexpr int kPumpBudget = 4;
int g_pumps = 0;
struct BudgetSpent {};
void CountPump() {
    if (++g_pumps > kPumpBudget) throw BudgetSpent{};
}

constexpr const char* kVariables[] = {"a", "b", "c", "d"};
constexpr const char* kTexts[] = {"", "text", "x", "\xC3\xA9t\xC3\xA9", "12.5"};

struct Head {
    bool earlier = false;
    uint16_t locals = 0, args = 0, flags = 0;
    std::vector<uint32_t> starts{0};
};

// Blocks longer than this are cut: the fuzzer's inputs are shorter.
constexpr uint32_t kMaxBlock = 4096;

// A game around a block of kMaxBlock bytes: the variables and texts, a script of the first entry
// (so that a call of script 0 finds one), and `entries` code entries that share the block.
struct Template {
    std::vector<uint8_t> image;
    std::vector<uint32_t> records;
    uint32_t block = 0;
};

Template MakeTemplate(bool earlier, size_t entries) {
    mbtest::GameDataWriter w;
    if (earlier) {
        w.Gen8().bytecodeVersion = 14;
        w.Options().oldLayout = true;
    }
    for (const char* v : kVariables) w.AddVariable(v);
    for (const char* t : kTexts) w.Strings().String(t);
    const int b = w.AddBlock(std::vector<uint8_t>(kMaxBlock, 0));
    for (size_t i = 0; i < entries; ++i) w.AddCode(mbtest::CodeSpec{"e" + std::to_string(i), b});
    w.AddScript("e0", 0);
    Template t;
    t.image = w.Build();
    t.records = w.Layout().codeRecord;
    t.block = w.Layout().codeBytecode[0];
    return t;
}

void PutU16(std::vector<uint8_t>& image, uint32_t at, uint16_t v) {
    image[at] = static_cast<uint8_t>(v);
    image[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t>& image, uint32_t at, uint32_t v) {
    PutU16(image, at, static_cast<uint16_t>(v));
    PutU16(image, at + 2, static_cast<uint16_t>(v >> 16));
}

// The image of the game around the block, made from the template of its kind: the block and the
// records' lengths, starts, locals, arguments and flags written in. Code of the earlier layout
// has one entry, whose record carries the block itself.
std::vector<uint8_t> BuildGame(const Head& head, const uint8_t* block, size_t size) {
    static Template templates[5];
    const size_t entries = head.earlier ? 1 : head.starts.size();
    Template& t = templates[head.earlier ? 4 : entries - 1];
    if (t.image.empty()) t = MakeTemplate(head.earlier, entries);
    std::vector<uint8_t> image = t.image;
    const auto length = static_cast<uint32_t>(std::min<size_t>(size, kMaxBlock));
    std::copy(block, block + length, image.begin() + t.block);
    for (size_t i = 0; i < entries; ++i) {
        PutU32(image, t.records[i] + 4, length);
        if (head.earlier) break;
        PutU16(image, t.records[i] + 8, i == 0 ? head.locals : 0);
        PutU16(image, t.records[i] + 10, i == 0 ? static_cast<uint16_t>(head.args | head.flags << 13) : 0);
        PutU32(image, t.records[i] + 16, head.starts[i]);
    }
    return image;
}

bool ReadHead(const uint8_t*& data, size_t& size, Head* head) {
    if (size < 2) return false;
    const uint32_t extra = data[0] & 3;
    head->earlier = (data[0] & 4) != 0;
    head->locals = data[0] >> 3;
    head->args = data[1] & 15;
    head->flags = (data[1] >> 4) & 7;
    data += 2;
    size -= 2;
    for (uint32_t i = 0; i < extra; ++i) {
        if (size < 2) return false;
        head->starts.push_back(4u * (data[0] | data[1] << 8));
        data += 2;
        size -= 2;
    }
    return true;
}

// Runs every entry of the loaded game on its own.
void RunEntries() {
    for (int32_t i = 0; i < g_CodeTables.codeCount; ++i) {
        CCode code(i);
        RValue result;
        RValue_SetUndefined(&result);
        g_pumps = 0;
        try {
            VM_ExecuteCode(&code, GlobalObject, GlobalObject, &result, nullptr, 0, nullptr);
        } catch (const XQQELException&) {
        } catch (const RunExitRequest&) {
        } catch (const BudgetSpent&) {
        }
        RValue_Free(&result);
    }
}

void Unload(GameImage* image) {
    Code_UnloadGame();
    GameImage_Free(image);
    GameData_ClearLoadError();
    fuzz::ForgetLoadedGame();
}

void SetUp() {
    fuzz::StartRunner();
    // The values' built-ins (maths, texts, arrays, methods, types), the scripts' and those that
    // compiled code calls for objects and exceptions: nothing that reaches the world or the disk.
    Function_Math_Register();
    Function_Script_Register();
    JS_RegisterFunctions();
    Function_Add("test_inc", Inc, 1);
    VM_SetPumpMessages(CountPump);
    // Arrays of gigabytes would only measure the fuzzer's memory limit.
    g_ArrayGrowLimit = 1 << 20;
}

// Names resolved as the loaded template game has them, so that the seeds' variable and function
// operands are the ids the loader would have linked.
class TemplateNames : public mbtest::AsmResolver {
public:
    std::vector<std::string> texts{std::begin(kTexts), std::end(kTexts)};
    int32_t String(const std::string& text) override {
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == text) return static_cast<int32_t>(i);
        texts.push_back(text);
        return static_cast<int32_t>(texts.size() - 1);
    }
    std::optional<int32_t> Variable(const std::string& name) override {
        const int32_t id = Variable_GetSlotId(name.c_str());
        if (id < 0) mbtest::Writer_Fail("the template game has no variable " + name);
        return id;
    }
    std::optional<int32_t> Function(const std::string& name) override {
        int32_t index = -1;
        if (!Function_Find(name.c_str(), &index)) mbtest::Writer_Fail("the bytecode target has no function " + name);
        return index;
    }
};

void WriteSeeds(const fuzz::Seeds& seeds) {
    SetUp();
    std::vector<uint8_t> empty = BuildGame(Head{}, nullptr, 0);
    GameImage image;
    GameImage_Wrap(empty.data(), empty.size(), &image);
    if (!Code_Load(image)) mbtest::Writer_Fail(std::string("the template game does not load: ") + GameData_GetLoadError());
    TemplateNames names;
    const std::pair<const char*, std::string> programs[] = {
        {"arith", "push.d 41\nconv.d.v\ncall.i test_inc 1\npush.i 3\nconv.i.v\nadd.v.v\nret.v"},
        {"globals", "push.d 7\npop.v.d global $a$\npush.g.v $a$\npush.s \"text\"\nconv.s.v\nadd.v.v\nret.v"},
        {"locals", "push.d 1\nconv.d.v\npop.v.v local $b$\npush.l.v $b$\nret.v"},
        {"loop", "push.i 0\npop.v.i local $c$\ntop:\npush.l.v $c$\npush.i 100\nset.i.v lt\nbf done\n"
                 "push.l.v $c$\npush.i 1\nadd.i.v\npop.v.v local $c$\nb top\ndone:\npush.l.v $c$\nret.v"},
        {"endless", "loop:\npush.d 2\nconv.d.v\npop.v.v local $d$\nb loop"},
        {"strings", "push.s \"x\"\nconv.s.v\ncall.i string_length 1\npush.s \"12.5\"\nconv.s.v\ncall.i real 1\n"
                    "add.v.v\nret.v"},
        {"array", "push.i 3\nconv.i.v\ncall.i array_create 1\npop.v.v local $a$\npush.l.v $a$\n"
                  "call.i array_length 1\nret.v"},
        {"stack", "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\ndup.v 1\npopz.v\npopz.v\npopz.v\npopz.v\nexit.i"},
        {"entries", ".entry first\npush.d 1\nconv.d.v\npopz.v\nexit.i\n.entry second\npush.i 2\nconv.i.v\nret.v"},
    };
    for (const auto& [name, source] : programs) {
        mbtest::AsmProgram program;
        std::string error;
        if (!mbtest::Assemble(source, names, &program, &error)) mbtest::Writer_Fail(std::string(name) + ": " + error);
        const uint32_t extra = program.entries.size() > 1 ? static_cast<uint32_t>(program.entries.size() - 1) : 0;
        // Four locals for the first entry.
        std::vector<uint8_t> input = {static_cast<uint8_t>(extra | 4 << 3), 0};
        for (uint32_t i = 1; i <= extra; ++i) {
            const uint32_t word = program.entries[i].start / 4;
            input.push_back(static_cast<uint8_t>(word));
            input.push_back(static_cast<uint8_t>(word >> 8));
        }
        input.insert(input.end(), program.bytes.begin(), program.bytes.end());
        seeds.Add(name, input);
    }
    Unload(&image);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Head head;
    if (!ReadHead(data, size, &head)) return 0;
    fuzz::RunCollected([&] {
        std::vector<uint8_t> bytes = BuildGame(head, data, size);
        GameImage image;
        GameImage_Wrap(bytes.data(), bytes.size(), &image);
        if (Code_Load(image)) {
            Runner_TakeCodePassResults(image);
            if (LoadGameData(image)) RunEntries();
        }
        Unload(&image);
        NewBytecode = true;
    });
    return 0;
}
