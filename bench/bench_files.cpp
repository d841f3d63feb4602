// Reading files through the file built-ins against a plain C stdio loop over the same 100 MB
// file, and the per-frame input update with eight controllers attached. Prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_Main.h"
#include "Files/Base/Paths.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "bench/BenchRatio.h"
#include "Host/Joystick/Host_JoystickFake.h"
#include "tests/support/ValueMakers.h"

namespace {

constexpr size_t kFileBytes = 100u << 20;

// A private game folder holding big.txt: lines of 62 characters and CR LF.
struct Fixture {
    Fixture() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/mbbench.XXXXXX";
        root = mkdtemp(pattern.data());
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        Game_SetName("BenchGame");
        Game_SetDirectory(root.c_str());
        path = root + "/big.txt";
        std::string line;
        for (int i = 0; i < 62; ++i) line += static_cast<char>('a' + i % 26);
        line += "\r\n";
        FILE* out = std::fopen(path.c_str(), "wb");
        for (size_t written = 0; written < kFileBytes; written += line.size()) std::fwrite(line.data(), 1, line.size(), out);
        std::fclose(out);
        Function_Free();
        Function_File_Register();
    }
    ~Fixture() {
        Function_Free();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root, path;
};

Fixture& Files() {
    static Fixture f;
    return f;
}

// A built-in called as compiled code calls it: through its table entry, with value arguments.
struct Builtin {
    explicit Builtin(const char* name) {
        int32_t index = -1;
        Function_Find(name, &index);
        fn = Function_GetEntryPointer(index)->implementation;
    }
    // The result goes into out, which must hold nothing counted.
    void operator()(RValue& out, int32_t argc, RValue* args) const {
        RValue_SetUndefined(&out);
        fn(out, nullptr, nullptr, argc, args);
    }
    BuiltinFn fn;
};

void BM_FileTextReadString(benchmark::State& state) {
    Files();
    const Builtin open("file_text_open_read"), readString("file_text_read_string"), readln("file_text_readln"),
        eof("file_text_eof"), close("file_text_close");
    size_t lines = 0;
    RValue name = mbtest::String("big.txt"), id, end, text;
    for (auto _ : state) {
        open(id, 1, &name);
        for (;;) {
            eof(end, 1, &id);
            if (end.val != 0) break;
            readString(text, 1, &id);
            benchmark::DoNotOptimize(text.str);
            RValue_Free(&text);
            readln(text, 1, &id);
            RValue_Free(&text);
            ++lines;
        }
        close(end, 1, &id);
    }
    RValue_Free(&name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
    benchmark::DoNotOptimize(lines);
}

// The plain C loops: the file line by line with getline, each line kept as a string of its own
// (as the built-in hands game code one), and getline alone.
void StdioReadLines(benchmark::State& state, bool copyEachLine) {
    Fixture& f = Files();
    char* line = nullptr;
    size_t capacity = 0;
    for (auto _ : state) {
        FILE* in = std::fopen(f.path.c_str(), "rb");
        for (ssize_t n; (n = getline(&line, &capacity, in)) > 0;) {
            if (!copyEachLine) {
                benchmark::DoNotOptimize(line);
                continue;
            }
            char* copy = strndup(line, static_cast<size_t>(n));
            benchmark::DoNotOptimize(copy);
            std::free(copy);
        }
        std::fclose(in);
    }
    std::free(line);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
}
void BM_StdioReadLines(benchmark::State& state) { StdioReadLines(state, true); }
void BM_StdioGetline(benchmark::State& state) { StdioReadLines(state, false); }

void BM_FileBinReadByte(benchmark::State& state) {
    Files();
    const Builtin open("file_bin_open"), readByte("file_bin_read_byte"), size("file_bin_size"), close("file_bin_close");
    int64_t sum = 0;
    RValue args[2] = {mbtest::String("big.txt"), mbtest::Real(0)};
    RValue id, value;
    for (auto _ : state) {
        open(id, 2, args);
        size(value, 1, &id);
        const int64_t bytes = static_cast<int64_t>(value.val);
        for (int64_t i = 0; i < bytes; ++i) {
            readByte(value, 1, &id);
            sum += static_cast<int64_t>(value.val);
        }
        close(value, 1, &id);
    }
    RValue_Free(&args[0]);
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
}

// The plain C loop: the file byte by byte with fgetc.
void BM_StdioGetc(benchmark::State& state) {
    Fixture& f = Files();
    int64_t sum = 0;
    for (auto _ : state) {
        FILE* in = std::fopen(f.path.c_str(), "rb");
        for (int c; (c = std::fgetc(in)) != EOF;) sum += c;
        std::fclose(in);
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
}

// Four standard pads and four mapped devices, every one moving its sticks each frame.
void BM_InputUpdateEightControllers(benchmark::State& state) {
    FakeJoystick joystick;
    joystick.builtin = "03000000010200000304000000000000,Bench Stick,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,"
                       "rightx:a2,righty:a3,dpup:h0.1,dpdown:h0.4,platform:Linux\n";
    const uint8_t guid[16] = {3, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) joystick.Attach(i, true);
    for (int i = 4; i < 8; ++i) {
        joystick.Attach(i, false, "Bench Stick", guid);
        joystick.raw[i] = HostRawState{{0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0}};
    }
    Host_Joystick_Install(&joystick);
    // The empty game served without a load polls the standard pads (every feature bit set).
    IO_Init();
    GamepadMapping_AddSources();
    Gamepad_Init();
    int16_t t = 0;
    for (auto _ : state) {
        t = static_cast<int16_t>(t + 97);
        for (int i = 0; i < 4; ++i) joystick.pads[i].leftX = t;
        for (int i = 4; i < 8; ++i) joystick.raw[i].axes[0] = t / 32767.0f;
        IO_Update();
    }
    benchmark::DoNotOptimize(Gamepad_Get(4)->AxisValue(0));
    Gamepad_Shutdown();
    Host_Joystick_Install(nullptr);
}

BENCHMARK(BM_FileTextReadString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioReadLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioGetline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileBinReadByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioGetc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputUpdateEightControllers);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        reporter.PrintRatio("file_text_read_string/stdio getline and a string a line", "BM_FileTextReadString",
                            "BM_StdioReadLines");
        reporter.PrintRatio("file_text_read_string/stdio getline alone", "BM_FileTextReadString", "BM_StdioGetline");
        reporter.PrintRatio("file_bin_read_byte/stdio fgetc", "BM_FileBinReadByte", "BM_StdioGetc");
    });
}
