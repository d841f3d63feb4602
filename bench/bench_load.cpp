// Start-up cost of a large game: reading the game data file against reading it and putting it
// through both loader passes. The game (about 200 MB) is written once per run into a temporary
// folder: many code entries whose bytecode names variables, built-ins and scripts through the
// VARI and FUNC place chains, a large string table, and an audio-sized chunk that the data pass
// skips. The page cache is warm after the first read, so both benchmarks time memory work, not
// the disk.
//
// Set MB_BENCH_LOAD_FILE to a path to keep the game there and reuse it on later runs.
//
// BM_ReadFile     the file read whole into a fresh block, as the loader reads it
// BM_LoadGame     the same read, the code pass, the built-in registration and the data pass;
//                 its counters split the time and give load_over_read, the whole load over the
//                 read inside it (the target is 2 or less)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Run/Code_Services.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Runner/GameData/Runner_Code.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Runner/Runner_Load.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Platform/Thread.h"
#include "Files/Variable/Builtins/Variable_Global.h"
#include "Files/Variable/Builtins/Variable_Instance.h"

namespace {

using mbtest::AsmProgram;
using mbtest::AsmRef;

// ---- Shape of the game ----
constexpr size_t kTargetBytes = 200u << 20;
constexpr int kCodeEntries = 24000;
constexpr int kScripts = 3000;           // the first code entries are scripts that others call
constexpr int kVariables = 1500;         // distinct names besides the built-in ones
constexpr int kLiteralStrings = 40000;   // texts that push.s names
constexpr int kMinStatements = 6, kMaxStatements = 40;

// Statements as the compiler emits them. Names in $..$ and the callee F are placeholders that
// each use replaces with a name of the game's; "S" is a string literal replaced likewise.
const char* const kStatements[] = {
    // a = b + 1
    "push.v self $a$\npush.d 1\nadd.d.v\npop.v.v self $b$\n",
    // if (global.a > 10) f(b, c)
    "push.v global $a$\npush.i 10\nset.i.v gt\nbf skip\npush.v self $b$\npush.v self $c$\n"
    "call.i F 2\npopz.v\nskip:\n",
    // f("text")
    "push.s \"S\"\nconv.s.v\ncall.i F 1\npopz.v\n",
    // other.a = a * b
    "push.v self $a$\npush.v self $b$\nmul.v.v\npop.v.v other $a$\n",
    // method-style call: a.f(b)
    "push.v self $b$\npush.v self $a$\npushref fn:F\ncall.v 1\npopz.v\n",
    // for (i = 0; i < n; i++) a += i
    "push.d 0\npop.v.d local $i$\ntop:\npush.v local $i$\npush.v self $n$\nset.v.v lt\nbf done\n"
    "push.v self $a$\npush.v local $i$\nadd.v.v\npop.v.v self $a$\npush.v local $i$\npush.d 1\n"
    "add.d.v\npop.v.v local $i$\nb top\ndone:\n",
    // a = f(b, "text", 3)
    "push.i 3\nconv.i.v\npush.s \"S\"\nconv.s.v\npush.v self $b$\ncall.i F 3\npop.v.v self $a$\n",
    // if (a == b) c = global.a else c = 0.5
    "push.v self $a$\npush.v self $b$\nset.v.v eq\nbf other\npush.v global $a$\npop.v.v self $c$\n"
    "b end\nother:\npush.d 0.5\npop.v.d self $c$\nend:\n",
};

struct Statement {
    AsmProgram program;
    std::vector<uint32_t> stringWords;  // offsets of the argument words that hold a string index
};

// Assembles each statement once; a use copies its bytes and renames its references.
class Placeholders : public mbtest::AsmResolver {
public:
    int32_t String(const std::string& text) override {
        (void)text;
        return 0;
    }
};

Statement AssembleStatement(const char* source) {
    Placeholders resolver;
    Statement s;
    std::string error;
    if (!mbtest::Assemble(source, resolver, &s.program, &error)) {
        std::fprintf(stderr, "bench_load: statement does not assemble: %s\n%s", error.c_str(), source);
        std::abort();
    }
    return s;
}

std::vector<Statement> AssembleStatements() {
    std::vector<Statement> out;
    for (const char* source : kStatements) {
        Statement s = AssembleStatement(source);
        // The push.s lines: their instruction words carry the string type (6) and an argument.
        std::string text(source);
        size_t line = 0, at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            if (text.compare(at, 6, "push.s") == 0) s.stringWords.push_back(s.program.lineOffsets.at(line) + 4);
            at = end + 1;
            ++line;
        }
        out.push_back(std::move(s));
    }
    return out;
}

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

struct GameFile {
    std::string dir;
    std::string path;
    size_t size = 0;
    ~GameFile() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

// Writes the game once; the same file serves every benchmark of the run.
const GameFile& TheGame() {
    static GameFile game;
    if (!game.path.empty()) return game;
    // MB_BENCH_LOAD_FILE keeps the game between runs (profiling): an existing file is used as it
    // is, a missing one is written there and left.
    const char* kept = std::getenv("MB_BENCH_LOAD_FILE");
    if (kept && *kept && std::filesystem::is_regular_file(kept)) {
        game.path = kept;
        game.size = static_cast<size_t>(std::filesystem::file_size(kept));
        return game;
    }

    const auto started = std::chrono::steady_clock::now();
    std::mt19937 rng(20261213);
    auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };

    std::vector<std::string> variables;
    // Some references name built-in variables, which keep their built-in ids.
    for (const char* builtin : {"x", "y", "image_index", "image_speed", "depth", "visible", "speed", "direction"})
        if (Variable_BuiltIn_Find(builtin) >= 0) variables.push_back(builtin);
    for (int i = 0; i < kVariables; ++i) variables.push_back("var_" + std::to_string(i) + "_state");

    // Built-ins that the runner registers, and scripts.
    std::vector<std::string> functions;
    for (int32_t i = 0; i < Function_Count(); ++i) {
        const char* name = nullptr;
        Function_GetEntry(i, &name, nullptr, nullptr);
        int32_t found = -1;
        if (name && *name && Function_Find(name, &found) && found == i) functions.push_back(name);
    }
    if (functions.empty()) {
        std::fprintf(stderr, "bench_load: the runner registered no built-in functions\n");
        std::abort();
    }
    for (int i = 0; i < kScripts; ++i) functions.push_back("scr_" + std::to_string(i));

    mbtest::GameDataWriter w;
    w.SetChunkOrder({"GEN8", "OPTN", "SCPT", "GLOB", "CODE", "VARI", "FUNC", "STRG"});
    w.Gen8().roomOrder = {0};
    // The writer finds each interned name by a walk from the start of its string list: the
    // names the code uses most go first so that writing a game this size stays quick.
    for (const std::string& v : variables) w.strings.emplace_back(v);
    for (const std::string& f : functions) w.strings.emplace_back(f);
    std::vector<std::string> codeNames;
    for (int i = 0; i < kCodeEntries; ++i) {
        codeNames.push_back(i < kScripts ? "gml_Script_scr_" + std::to_string(i)
                                         : "gml_Object_obj_" + std::to_string(i) + "_Step_0");
        w.strings.emplace_back(codeNames.back());
    }
    const int32_t firstLiteral = static_cast<int32_t>(w.strings.size());
    for (int i = 0; i < kLiteralStrings; ++i) {
        std::string text = "text " + std::to_string(i) + ": ";
        const size_t length = 8 + pick(72);
        while (text.size() < length) text += static_cast<char>('a' + pick(26));
        w.strings.emplace_back(std::move(text));
    }

    const std::vector<Statement> statements = AssembleStatements();
    const Statement ret = AssembleStatement("exit.i\n");
    for (int i = 0; i < kCodeEntries; ++i) {
        mbtest::GameDataWriter::Block block;
        const int n = kMinStatements + static_cast<int>(pick(kMaxStatements - kMinStatements + 1));
        for (int k = 0; k < n; ++k) {
            const Statement& s = statements[pick(statements.size())];
            const uint32_t base = static_cast<uint32_t>(block.bytes.size());
            block.bytes.insert(block.bytes.end(), s.program.bytes.begin(), s.program.bytes.end());
            std::map<std::string, std::string> rename;
            for (const AsmRef& r : s.program.variables) {
                std::string& to = rename[r.name];
                if (to.empty()) to = variables[pick(variables.size())];
                block.variables.push_back({base + r.offset, to});
            }
            for (const AsmRef& r : s.program.functions)
                block.functions.push_back({base + r.offset, functions[pick(functions.size())]});
            for (uint32_t word : s.stringWords)
                PutWord(block.bytes, base + word, static_cast<uint32_t>(firstLiteral + pick(kLiteralStrings)));
        }
        block.bytes.insert(block.bytes.end(), ret.program.bytes.begin(), ret.program.bytes.end());
        w.blocks.push_back(std::move(block));
        const auto locals = static_cast<uint16_t>(pick(8)), args = static_cast<uint16_t>(pick(4));
        w.AddCode(mbtest::CodeSpec{codeNames[i], i, 0, locals, args, 0});
        if (i < kScripts) w.AddScript("scr_" + std::to_string(i), i);
    }
    for (int i = 0; i < 64; ++i) w.AddGlobalInit(kScripts + i);
    w.Options();

    // The audio entries: a list of offsets, then each entry's length and its samples. The data
    // pass skips the chunk when no audio engine reads it; its size is what counts here.
    std::vector<uint8_t> image = w.Build();
    const size_t rest = kTargetBytes > image.size() + 8 ? kTargetBytes - image.size() - 8 : 1u << 20;
    {
        std::vector<uint8_t> audio(rest);
        std::minstd_rand noise(7);
        for (size_t i = 0; i + 4 <= audio.size(); i += 4) PutWord(audio, i, static_cast<uint32_t>(noise()));
        constexpr uint32_t kEntries = 400;
        PutWord(audio, 0, kEntries);
        const uint32_t each = static_cast<uint32_t>((rest - 4 - 4 * kEntries) / kEntries) & ~3u;
        for (uint32_t e = 0; e < kEntries; ++e) {
            const uint32_t at = 4 + 4 * kEntries + e * each;
            PutWord(audio, 4 + 4 * e, 0);  // offsets are the file's; the data pass never follows them
            PutWord(audio, at, each - 4);
        }
        w.AddRawChunk("AUDO", audio);
    }
    image = w.Build();

    if (kept && *kept) {
        game.path = kept;
    } else {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/bench_load.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        const char* dir = ::mkdtemp(buffer.data());
        if (!dir) {
            std::perror("bench_load: mkdtemp");
            std::abort();
        }
        game.dir = dir;
        game.path = game.dir + "/data.win";
    }
    FILE* f = std::fopen(game.path.c_str(), "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::perror("bench_load: writing the game");
        std::abort();
    }
    game.size = image.size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "bench_load: wrote %s (%.1f MB, %d code entries) in %.1f s\n", game.path.c_str(),
                 game.size / 1048576.0, kCodeEntries, seconds);
    return game;
}

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    Thread_MarkMain();
    Code_InstallServices();
    Run_SetErrorsShown(false);
    Variable_BuiltIn_SetFamilies({Variable_Instance_Register, Variable_Global_Register});
    Variable_BuiltIn_Init();
    InitQELFunctions();
    TheGame();
}

// What the end of a game frees, so that the next iteration loads into a clean runner.
void Unload(GameImage* image) {
    Code_UnloadGame();
    GameImage_Free(image);
    GameData_ClearLoadError();
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_ReadFile(benchmark::State& state) {
    Setup();
    const GameFile& game = TheGame();
    GameImage image;
    for (auto _ : state) {
        if (!GameImage_Read(game.path.c_str(), &image)) {
            state.SkipWithError(GameData_GetLoadError());
            break;
        }
        benchmark::DoNotOptimize(image.data);
        state.PauseTiming();
        GameImage_Free(&image);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * game.size));
    state.counters["file_MB"] = game.size / 1048576.0;
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadGame(benchmark::State& state) {
    Setup();
    const GameFile& game = TheGame();
    double read = 0, code = 0, data = 0;
    GameImage image;
    for (auto _ : state) {
        GameData_ClearLoadError();
        const auto t0 = std::chrono::steady_clock::now();
        bool ok = GameImage_Read(game.path.c_str(), &image);
        const auto t1 = std::chrono::steady_clock::now();
        ok = ok && Code_Load(image);
        if (ok) {
            Runner_TakeCodePassResults(image);
            InitQELFunctions();
        }
        const auto t2 = std::chrono::steady_clock::now();
        ok = ok && LoadGameData(image);
        const auto t3 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError(GameData_GetLoadError());
            break;
        }
        read += Ms(t1 - t0);
        code += Ms(t2 - t1);
        data += Ms(t3 - t2);
        state.PauseTiming();
        Unload(&image);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && read > 0) {
        state.counters["read_ms"] = read / n;
        state.counters["code_pass_ms"] = code / n;
        state.counters["data_pass_ms"] = data / n;
        state.counters["load_ms"] = (read + code + data) / n;
        state.counters["load_over_read"] = (read + code + data) / read;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * game.size));
    state.counters["file_MB"] = game.size / 1048576.0;
}
BENCHMARK(BM_LoadGame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
