// Audio groups as a game meets them: group files beside the game loaded and unloaded by the
// group built-ins, the "audiogroup_load" event, and damaged or missing files refused while the
// game goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterSounds.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

namespace {

using namespace mbtest;

// Two equal samples are the shortest sound that still carries a recognisable value. The game's own
// image holds 1 and the group file's images hold 10 and 11, so no two of them are alike.
std::vector<uint8_t> Wave(int16_t value) { return MakeWave({.rate = 22050, .samples = S16Bytes({value, value})}); }

// The options take a file's contents as a string. Building it from the iterator range keeps zero
// bytes, which binary group files are full of; going through a C string would cut the file at the
// first one.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Group 1 "music" holds sounds 1, 2 and 4 (audio-file indices 0, 1, 2), group 2 "sfx" sound 3.
void AddSounds(GameDataWriter& w) {
    // A sound's id is its place in this list, while audioFileIndex counts anew inside each group.
    // snd_click, mus_a and sfx_a therefore share index 0 without sharing audio, and mus_c has id 4
    // but index 2. Reordering the list changes the ids expected from audio_group_get_assets.
    AddSoundChunk(w, {{.name = "snd_click", .group = 0, .audioFileIndex = 0},
                      {.name = "mus_a", .group = 1, .audioFileIndex = 0},
                      {.name = "mus_b", .group = 1, .audioFileIndex = 1},
                      {.name = "sfx_a", .group = 2, .audioFileIndex = 0},
                      {.name = "mus_c", .group = 1, .audioFileIndex = 2}});
    // The position here is the group's number, which also appears in the name of its file: "music"
    // is 1 and is read from audiogroup1.dat.
    AddAudioGroupChunk(w, {{.name = "audiogroup_default"}, {.name = "music"}, {.name = "sfx"}});
    // Only group 0's audio lies in the game's own data. Groups 1 and 2 have nothing to play unless
    // a test puts their file beside the game.
    AddAudioChunk(w, {{.image = Wave(1)}});
}

// Each frame starts with every group's loader finished, so that the tick that sees it is known.
GameRunOptions Options(int64_t frames) {
    // A loader that has finished is still not a loaded group: the state changes at the audio tick.
    // Joining here removes the thread's timing from the result, so the expected messages can name
    // the exact frame.
    return GameRunOptions().NoWindow().Frames(frames).BeforeFrame([](int64_t) { Audio_Sounds().Groups().JoinLoaders(); });
}

TEST(AudioGroupsGame, AGroupLoadsFromItsFileReportsItselfAndUnloads) {
    // The create event starts the load and asks for everything that can be answered before it
    // ends; the step event samples the state once a frame; the async event unloads the group
    // again. The expected messages are thus a timeline over four frames.
    ScriptGame game;
    game.extraChunks = AddSounds;
    // Of the four loads only the first of group 1 gives 1. Group 0 cannot be loaded, the repeated
    // call meets a load under way, and 3 is one past the last group. The asset list and the gains
    // do not wait for the load, and the brackets make the empty name of group 9 visible in the
    // output.
    game.Create()
        .Call("zero", "audio_group_load", {N(0)})
        .Call("first", "audio_group_load", {N(1)})
        .Call("again", "audio_group_load", {N(1)})
        .Call("beyond", "audio_group_load", {N(3)})
        .Call("name", "audio_group_name", {N(1)})
        .Call("l0", "audio_group_is_loaded", {N(0)})
        .Call("l1", "audio_group_is_loaded", {N(1)})
        .Call("p0", "audio_group_load_progress", {N(0)})
        .ShowAll({S("create"), V("zero"), V("first"), V("again"), V("beyond"), V("name"), V("l0"), V("l1"), V("p0")})
        .Call("assets", "audio_group_get_assets", {N(1)})
        .Call("n", "array_length", {V("assets")})
        .Call("a0", "array_get", {V("assets"), N(0)})
        .Call("a2", "array_get", {V("assets"), N(2)})
        .Call("t", "typeof", {V("a2")})
        .ShowAll({S("assets"), V("n"), V("a0"), V("a2"), V("t")})
        .Call("", "audio_group_set_gain", {N(2), N(0.5), N(0)})
        .Call("g2", "audio_group_get_gain", {N(2)})
        .Call("", "audio_group_set_gain", {N(2), N(-1), N(0)})
        .Call("g2b", "audio_group_get_gain", {N(2)})
        .Call("g9", "audio_group_get_gain", {N(9)})
        .Call("", "audio_group_stop_all", {N(2)})
        .Call("n9", "audio_group_name", {N(9)})
        .ShowAll({S("gain"), V("g2"), V("g2b"), V("g9"), S("[") , V("n9"), S("]")});
    // The four frames print 0 100, 1 100, 0 0 and 0 0. Progress is full in the first because the
    // loader was joined, yet the group counts as loaded only in the second, and the unload asked
    // for in that frame's event shows from the third on.
    game.Step()
        .Call("l1", "audio_group_is_loaded", {N(1)})
        .Call("p1", "audio_group_load_progress", {N(1)})
        .ShowAll({S("step"), V("l1"), V("p1")});
    // The event's map has to be read inside the event. Unloading from here checks that a group can
    // be dropped while its own load is being reported, and that audio_group_is_loaded gives 0
    // straight after the call.
    game.On(7, 72)
        .Read("load", "async_load")
        .Call("type", "ds_map_find_value", {V("load"), S("type")})
        .Call("gid", "ds_map_find_value", {V("load"), S("group_id")})
        .Call("gone", "audio_group_unload", {N(1)})
        .Call("l1", "audio_group_is_loaded", {N(1)})
        .ShowAll({S("event"), V("type"), V("gid"), V("gone"), V("l1")});
    // The third entry has no audio, which leaves mus_c without an image. The group must still
    // reach 100 percent and report itself loaded.
    const std::vector<uint8_t> file = MakeAudioGroupFile({{.image = Wave(10)}, {.image = Wave(11)}, {.present = false}});
    const GameRunResult r = game.Run(Options(4).File("audiogroup1.dat", Text(file)));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{
                                     "> create 0 1 0 0 music 1 0 100",
                                     "> assets 3 1 4 int32",
                                     "> gain 0.50 0 1 [  ]",
                                     // The step runs before the frame's audio tick sees the load.
                                     "> step 0 100",
                                     "> step 1 100",
                                     "> event audiogroup_load 1 1 0",
                                     "> step 0 0",
                                     "> step 0 0",
                                 }));
    // This message belongs to the second load of group 1, made while the first was still running.
    EXPECT_TRUE(r.Logged("audio_group_load() -> Group 'music' is not unloaded"));
    for (const char* state : {"Loading...", "Loaded", "Unloading...", "Unloaded"})
        EXPECT_TRUE(r.Logged(std::string("Audio group 1 -> ") + state)) << state;
    // Group 0 never passes through the load states, although the game asked to load it.
    EXPECT_FALSE(r.Logged("Audio group 0 ->"));
}

// Whatever is wrong with the file, the game goes on and the group stays unloaded.
TEST(AudioGroupsGame, MissingAndDamagedGroupFilesAreRefusedWithAMessage) {
    // The cases below change fixed places in this file: the chunk's tag at 8 to 11, its size at
    // 12, the number of entries at 16, then one four-byte offset for each entry from 20 on.
    const std::vector<uint8_t> good = MakeAudioGroupFile({{.image = Wave(10)}, {.image = Wave(11)}});
    // The file is taken by value, so each case damages its own copy and the good file stays as it
    // was.
    auto poke = [](std::vector<uint8_t> f, size_t at, uint32_t v) {
        std::memcpy(f.data() + at, &v, 4);
        return f;
    };
    std::vector<uint8_t> wrongTag = good;
    // Byte 11 is the last of the tag and the highest when read as a little-endian number, so
    // 4f445541 becomes 58445541 in the message.
    wrongTag[11] = 'X';
    // loadResult shows when the fault is found. A missing file makes the built-in return 0, while
    // a file that is there gives 1 even if its contents are refused afterwards, so a script cannot
    // take 1 to mean that the group will load.
    struct Case {
        const char* what;
        bool present;
        std::vector<uint8_t> file;
        const char* loadResult;
        std::string message;
    } cases[] = {
        {"missing", false, {}, "0", "Failed to load audiogroup1.dat"},
        {"wrong tag", true, wrongTag, "1", "Format error loading audiogroup1.dat, id=58445541"},
        {"zero size", true, poke(good, 12, 0), "1", "Format error loading audiogroup1.dat, id=4f445541, size=00000000"},
        {"short", true, std::vector<uint8_t>(good.begin(), good.begin() + 10), "1",
         "Format error loading audiogroup1.dat, id=00000000, size=00000000"},
        {"count", true, poke(good, 16, 1000000), "1",
         "Format error loading audiogroup1.dat: its list of 1000000 entries runs past the end of the file"},
        {"offset", true, poke(good, 24, 0x7FFFFFFF), "1",
         "Format error loading audiogroup1.dat: entry 1 at 2147483647 runs past the end of the file"},
    };
    for (const Case& c : cases) {
        ScriptGame game;
        game.extraChunks = AddSounds;
        game.Create().Call("r", "audio_group_load", {N(1)}).ShowAll({S("load"), V("r")});
        game.Step().Call("l", "audio_group_is_loaded", {N(1)}).ShowAll({S("loaded"), V("l")});
        GameRunOptions options = Options(2);
        // The missing case must not write even an empty file, since a file that exists takes the
        // other path and returns 1.
        if (c.present) options.File("audiogroup1.dat", Text(c.file));
        const GameRunResult r = game.Run(options);
        EXPECT_EQ(r.exitCode, 0) << c.what;
        // The step event runs in both frames, hence two "loaded 0" lines: the refusal holds after
        // a tick has passed as well.
        EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{std::string("> load ") + c.loadResult, "> loaded 0", "> loaded 0"}))
            << c.what;
        EXPECT_TRUE(r.Logged(c.message)) << c.what;
        // The file is refused before the group changes state, so the log never shows it loading.
        EXPECT_FALSE(r.Logged("Audio group 1 -> Loading...")) << c.what;
    }
}

// With audio off even group 0 is not loaded and the gain is 0, where a running engine gives 1 for
// both. The name is undefined instead of "music", and the asset list is an empty array, so
// array_length still works on it.
TEST(AudioGroupsGame, WithoutAudioEveryGroupBuiltInGivesItsDefault) {
    ScriptGame game;
    game.extraChunks = AddSounds;
    game.Create()
        .Call("a", "audio_group_load", {N(1)})
        .Call("b", "audio_group_is_loaded", {N(0)})
        .Call("c", "audio_group_name", {N(1)})
        .Call("d", "audio_group_get_gain", {N(1)})
        .Call("e", "audio_group_load_progress", {N(0)})
        .Call("f", "audio_group_get_assets", {N(1)})
        .Call("n", "array_length", {V("f")})
        .ShowAll({S("off"), V("a"), V("b"), V("c"), V("d"), V("e"), V("n")});
    const GameRunResult r = game.Run(Options(1).Arg("-noaudio"));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> off 0 0 <undefined> 0 0 0"}));
}

}  // namespace
