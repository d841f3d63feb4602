// A game that makes short-lived values every frame keeps the memory of a game that makes none:
// whatever a made value takes is given back once the value is garbage, also where it holds
// other structs or arrays, or comes from parsed JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/GameRun.h"
#include "support/ScriptGame.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Platform/MemoryManager.h"

namespace {

// What the memory manager holds for the game's values: its blocks in use, pooled or not, less
// the object table. The table keeps the size that the busiest moment of the game took (a
// collection that comes late on a loaded machine, with most of the table reserved, grows it by
// a few hundred kilobytes at a time), and is never a value's.
int64_t MemoryInUse() {
    int64_t used = 0;
    MemoryManager::DumpMemory(
        [](void* into, const char* name, int64_t value) {
            if (std::string(name) == "totalUsed") *static_cast<int64_t*>(into) = value;
        },
        &used, true);
    const int64_t perEntry = sizeof(CManagedObject*) + sizeof(uint8_t) + sizeof(int32_t);  // entry, info, free stack
    return used - perEntry * g_ObjectTable.capacity;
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

// Twenty minutes of a game at sixty frames a second making each kind twenty times a frame.
TEST(FrameMemoryGameTest, NestedStructsArraysAndParsedJsonMadeEveryFrameKeepMemoryFlat) {
#ifdef MB_MM_PASSTHROUGH
    GTEST_SKIP() << "the sanitizer's allocator stands in for the pools whose use this measures";
#endif
    constexpr int64_t kFrames = 72000, kFrom = 2000, kEvery = 2000;
    const struct {
        const char* name;
        const char* code;
    } cases[] = {{"nested struct", kNestedStruct}, {"struct holding an array", kStructWithArray}, {"parsed JSON", kParsedJson}};
    for (const auto& c : cases) {
        const std::vector<Sample> samples = Play(c.code, kFrames, kFrom, kEvery);
        ASSERT_GE(samples.size(), 30u) << c.name;
        const Sample& first = samples.front();
        std::string trace;
        for (const Sample& s : samples) trace += " " + std::to_string(s.bytes) + "/" + std::to_string(s.objects);
        // 1.4 million values are made: a leak of half a byte each passes the bound (a pool cell
        // kept for every struct that held an array made it two megabytes). The collector's lists
        // keep room for the largest range it swept, some tens of kilobytes.
        for (const Sample& s : samples) EXPECT_LT(s.bytes - first.bytes, 512 * 1024) << c.name << ":" << trace;
        // What is still alive at the end is at most a few frames' worth: a late collection makes
        // one sample high, a leak makes every one of them higher than the last.
        int32_t fewestAtEnd = INT32_MAX;
        for (size_t i = samples.size() - 5; i < samples.size(); ++i) fewestAtEnd = std::min(fewestAtEnd, samples[i].objects);
        EXPECT_LT(fewestAtEnd - first.objects, 2000) << c.name << ":" << trace;
    }
}

}  // namespace
