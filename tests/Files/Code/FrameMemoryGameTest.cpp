// A game that makes short-lived values every frame keeps the memory of a game that makes none:
// whatever a made value takes is given back once the value is garbage, also where it holds
// other structs or arrays, or comes from parsed JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/GameRun.h"
#include "support/ScriptGame.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Platform/MemoryManager.h"

namespace {

// What the memory manager holds for the game: its blocks in use, pooled or not.
int64_t MemoryInUse() {
    int64_t used = 0;
    MemoryManager::DumpMemory(
        [](void* into, const char* name, int64_t value) {
            if (std::string(name) == "totalUsed") *static_cast<int64_t*>(into) = value;
        },
        &used, true);
    return used;
}

struct Sample {
    int64_t bytes;
    int32_t objects;
};

// Plays `perFrame` (assembler text) twenty times a frame for `frames` frames and samples memory
// and the object table before every frame from `from` on, every `every` frames.
std::vector<Sample> Play(const std::string& perFrame, int64_t frames, int64_t from, int64_t every) {
    mbtest::ScriptGame game;
    game.Create().Raw("push.i 0\nconv.i.v\npop.v.v self $keep$");
    game.Step().Raw("push.i 0\nconv.i.v\npop.v.v self $n$\ntop:\npush.v self $n$\npush.i 20\nset.i.v lt\nbf done\n" +
                    perFrame + "push.v self $n$\npush.i 1\nadd.i.v\npop.v.v self $n$\nb top\ndone:");
    std::vector<Sample> samples;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(frames).BeforeFrame(
        [&](int64_t frame) {
            if (frame >= from && (frame - from) % every == 0) samples.push_back({MemoryInUse(), g_ObjectTable.used});
        }));
    EXPECT_EQ(r.exitCode, 0);
    return samples;
}

// keep = {a: {b: n}}
const char* const kNestedStruct =
    "push.v self $n$\npush.s \"b\"\nconv.s.v\ncall.i @@NewObject@@ 2\n"
    "push.s \"a\"\nconv.s.v\ncall.i @@NewObject@@ 2\npop.v.v self $keep$\n";
// keep = {a: [n, 2]}
const char* const kStructWithArray =
    "push.i 2\nconv.i.v\npush.v self $n$\ncall.i @@NewQELArray@@ 2\n"
    "push.s \"a\"\nconv.s.v\ncall.i @@NewObject@@ 2\npop.v.v self $keep$\n";
// keep = json_parse("{\"a\":{\"b\":1},\"c\":[1,2]}")
const char* const kParsedJson =
    "push.s \"{\\\"a\\\":{\\\"b\\\":1},\\\"c\\\":[1,2]}\"\nconv.s.v\ncall.i json_parse 1\npop.v.v self $keep$\n";

// Ten minutes of a game at sixty frames a second making each kind twenty times a frame.
TEST(FrameMemoryGameTest, NestedStructsArraysAndParsedJsonMadeEveryFrameKeepMemoryFlat) {
#ifdef MB_MM_PASSTHROUGH
    GTEST_SKIP() << "the sanitizer's allocator stands in for the pools whose use this measures";
#endif
    constexpr int64_t kFrames = 36000, kFrom = 2000, kEvery = 2000;
    const struct {
        const char* name;
        const char* code;
    } cases[] = {{"nested struct", kNestedStruct}, {"struct holding an array", kStructWithArray}, {"parsed JSON", kParsedJson}};
    for (const auto& c : cases) {
        const std::vector<Sample> samples = Play(c.code, kFrames, kFrom, kEvery);
        ASSERT_GE(samples.size(), 10u) << c.name;
        const Sample& first = samples.front();
        std::string trace;
        for (const Sample& s : samples) trace += " " + std::to_string(s.bytes) + "/" + std::to_string(s.objects);
        for (const Sample& s : samples) {
            // A leak of a few bytes per value made would be megabytes by the end.
            EXPECT_LT(s.bytes - first.bytes, 256 * 1024) << c.name << ":" << trace;
            EXPECT_LT(s.objects - first.objects, 2000) << c.name << ":" << trace;
        }
    }
}

}  // namespace
