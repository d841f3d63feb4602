// Sequences built by game code through the struct constructors and read back: sequence, track,
// keyframe and keyframe-data structs, their properties and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterSequences.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

namespace {

using calltable::Call;
using mbtest::N;
using mbtest::S;
using mbtest::V;

// Runs a call table in the Create event of a game started without a window. The rows are both the
// script and the list of expected results, so a caller passes the same vector to calltable::Check
// afterwards; checking another table would compare results with the wrong rows.
mbtest::GameRunResult RunCalls(const std::vector<Call>& calls) {
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), calls);
    return game.Run(mbtest::GameRunOptions().NoWindow());
}

// Builds one sequence step by step in a single Create event. The rows depend on each other:
// sequence index 0 and the name seq_made both lead to the struct in s, so making another sequence
// ahead of it, or destroying it earlier, would break the lookups by index and by name.
TEST(SequenceGame, ASequenceBuiltByGameCodeReadsBack) {
    // A row holds the name its result is kept under, the function, the arguments and the expected
    // text; V reads back a kept result. Two traces: loopmode takes 2, refuses 7 and still reads 2.
    // Keys go in at frames 20 and 5 and come out as 5, 20, so the channel 2 data given to k1 is
    // then found under index 1. Subtype lookup ignores letter case, and an unknown name sets the
    // subtype back to 0.
    const std::vector<Call> calls = {
        {"s", "sequence_create", {}, ""},
        {"", "variable_struct_get", {V("s"), S("playbackSpeed")}, "30"},
        {"", "variable_struct_get", {V("s"), S("volume")}, "1"},
        {"", "variable_struct_get", {V("s"), S("event_step")}, "-1"},
        {"", "variable_struct_set", {V("s"), S("name"), S("seq_made")}, ""},
        {"", "variable_struct_set", {V("s"), S("length"), N(60)}, ""},
        {"", "variable_struct_set", {V("s"), S("loopmode"), N(2)}, ""},
        {"", "variable_struct_set", {V("s"), S("loopmode"), N(7)}, ""},
        {"", "variable_struct_get", {V("s"), S("loopmode")}, "2"},
        {"", "sequence_exists", {V("s")}, "1"},
        {"", "sequence_exists", {N(0)}, "1"},
        {"g", "sequence_get", {S("seq_made")}, ""},
        {"", "variable_struct_get", {V("g"), S("length")}, "60"},
        {"", "asset_get_index", {S("seq_made")}, "ref sequence 0"},
        // Tracks: the list reads back in the order it was written.
        {"a", "sequence_track_new", {N(1)}, ""},
        {"b", "sequence_track_new", {N(3)}, ""},
        {"c", "sequence_track_new", {N(11)}, ""},
        {"", "variable_struct_set", {V("a"), S("name"), S("first")}, ""},
        {"list", "array_create", {N(0)}, ""},
        {"", "array_push", {V("list"), V("a"), V("b"), V("c")}, ""},
        {"", "variable_struct_set", {V("s"), S("tracks"), V("list")}, ""},
        {"read", "variable_struct_get", {V("s"), S("tracks")}, ""},
        {"", "array_length", {V("read")}, "3"},
        {"t0", "array_get", {V("read"), N(0)}, ""},
        {"", "variable_struct_get", {V("t0"), S("name")}, "first"},
        {"", "variable_struct_get", {V("t0"), S("type")}, "1"},
        {"", "variable_struct_get", {V("b"), S("interpolation")}, "0"},
        // A track's name tells what it drives.
        {"", "variable_struct_set", {V("b"), S("name"), S("IMAGE_ANGLE")}, ""},
        {"", "variable_struct_get", {V("b"), S("subType")}, "8"},
        {"", "variable_struct_set", {V("b"), S("name"), S("textEffect_shadowColour")}, ""},
        {"", "variable_struct_get", {V("b"), S("subType")}, "33"},
        {"", "variable_struct_set", {V("b"), S("name"), S("nothing")}, ""},
        {"", "variable_struct_get", {V("b"), S("subType")}, "0"},
        {"", "variable_struct_get", {V("a"), S("interpolation")}, "undefined"},
        {"", "variable_struct_get", {V("c"), S("keyframes")}, "-1"},
        {"", "variable_struct_get", {V("a"), S("visible")}, "1"},
        {"", "variable_struct_set", {V("a"), S("visible"), N(0)}, ""},
        {"", "variable_struct_get", {V("a"), S("visible")}, "0"},
        {"", "variable_struct_get", {V("a"), S("linked")}, "0"},
        {"", "variable_struct_get", {V("a"), S("linkedTrack")}, "-1"},
        {"", "typeof", {V("a"), S("traits")}, "struct"},
        // Keys written out of order come back in frame order.
        {"k1", "sequence_keyframe_new", {N(1)}, ""},
        {"k2", "sequence_keyframe_new", {N(1)}, ""},
        {"", "variable_struct_set", {V("k1"), S("frame"), N(20)}, ""},
        {"", "variable_struct_set", {V("k2"), S("frame"), N(5)}, ""},
        {"d", "sequence_keyframedata_new", {N(1)}, ""},
        {"", "variable_struct_get", {V("d"), S("channel")}, "-1"},
        {"", "variable_struct_set", {V("d"), S("channel"), N(2)}, ""},
        {"chs", "array_create", {N(1), V("d")}, ""},
        {"", "variable_struct_set", {V("k1"), S("channels"), V("chs")}, ""},
        {"keys", "array_create", {N(0)}, ""},
        {"", "array_push", {V("keys"), V("k1"), V("k2")}, ""},
        {"", "variable_struct_set", {V("a"), S("keyframes"), V("keys")}, ""},
        {"kr", "variable_struct_get", {V("a"), S("keyframes")}, ""},
        {"kf", "array_get", {V("kr"), N(0)}, ""},
        {"", "variable_struct_get", {V("kf"), S("frame")}, "5"},
        {"kl", "array_get", {V("kr"), N(1)}, ""},
        {"cr", "variable_struct_get", {V("kl"), S("channels")}, ""},
        {"cd", "array_get", {V("cr"), N(0)}, ""},
        {"", "variable_struct_get", {V("cd"), S("channel")}, "2"},
        {"m", "sequence_keyframedata_new", {N(16)}, ""},
        {"", "variable_struct_get", {V("m"), S("event")}, "-1"},
        {"", "variable_struct_get", {V("s"), S("momentKeyframes")}, "[  ]"},
        // A sequence made at run time goes; the struct still held names none.
        {"", "sequence_destroy", {V("s")}, "-1"},
        {"", "sequence_exists", {V("s")}, "0"},
        {"", "sequence_exists", {N(0)}, "0"},
    };
    // The rows run in one game, so a script error part way through would also lose the results of
    // the rows after it.
    const mbtest::GameRunResult r = RunCalls(calls);
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    // The refused loopmode of 7 is a warning, not an error: it is logged, the old value stays, and
    // the script runs on to exit code 0. The refusals in RefusalsAreReported stop the event
    // instead.
    EXPECT_TRUE(r.Logged("Trying to set loopmode property of sequence to out-of-bounds value 7.000000"));
}

// Stores and keyframes made by kind: a store starts empty and takes the keys it is given.
TEST(SequenceGame, KeyframeStoresAndKeyframesMadeByKind) {
    // array_create puts a in both slots, and array_set then replaces slot 1 with b, so the store
    // gets two different keys at frames 0 and 7. They are of kinds 14 and 18, and the store of
    // kind 14 is expected to take both: length 2, with frame 7 at index 1.
    const std::vector<Call> calls = {
        {"st", "sequencekeyframestore_new", {N(14)}, ""},
        {"", "typeof", {V("st")}, "struct"},
        {"", "variable_struct_get", {V("st"), S("keyframes")}, "[  ]"},
        {"a", "sequencekeyframe_new", {N(14)}, ""},
        {"", "typeof", {V("a")}, "struct"},
        {"", "variable_struct_get", {V("a"), S("frame")}, "0"},
        {"", "variable_struct_get", {V("a"), S("stretch")}, "0"},
        {"b", "sequencekeyframe_new", {N(18)}, ""},
        {"", "variable_struct_set", {V("b"), S("frame"), N(7)}, ""},
        {"keys", "array_create", {N(2), V("a")}, ""},
        {"", "array_set", {V("keys"), N(1), V("b")}, ""},
        {"", "variable_struct_set", {V("st"), S("keyframes"), V("keys")}, ""},
        {"kr", "variable_struct_get", {V("st"), S("keyframes")}, ""},
        {"", "array_length", {V("kr")}, "2"},
        {"k1", "array_get", {V("kr"), N(1)}, ""},
        {"", "variable_struct_get", {V("k1"), S("frame")}, "7"},
        {"", "sequencekeyframestore_new", {N(16)}, "{ keyframes : [  ] }"},
    };
    const mbtest::GameRunResult r = RunCalls(calls);
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
}

// Makes keyframe data of several kinds and checks which properties belong to each and how written
// values are changed on the way in. A property of another kind reads as undefined rather than
// failing, as particleSystemIndex does on data of kind 14.
TEST(SequenceGame, KeyframeDataOfEachKindReadsBack) {
    // Colour arrays put alpha first. Four ones with slot 0 set to 0.5 and slots 2 and 3 set to 0
    // read back as 0.50,1,0,0, through either spelling. A plain number is split into bytes: 255
    // has only its low byte set, which is red, so it gives 0,1,0,0 with alpha 0. Writing value
    // drops a curve set before it, so curve then reads -1; that is why value is written after
    // curve. A curve struct already destroyed can still be assigned, and keeps its name.
    const std::vector<Call> calls = {
        {"c", "sequence_keyframedata_new", {N(4)}, ""},
        {"", "variable_struct_get", {V("c"), S("colour")}, "[ 1,1,1,1 ]"},
        {"argb", "array_create", {N(4), N(1)}, ""},
        {"", "array_set", {V("argb"), N(0), N(0.5)}, ""},
        {"", "array_set", {V("argb"), N(2), N(0)}, ""},
        {"", "array_set", {V("argb"), N(3), N(0)}, ""},
        {"", "variable_struct_set", {V("c"), S("colour"), V("argb")}, ""},
        {"", "variable_struct_get", {V("c"), S("color")}, "[ 0.50,1,0,0 ]"},
        // Components outside [0, 1] are held at its ends.
        {"", "array_set", {V("argb"), N(0), N(1.5)}, ""},
        {"", "array_set", {V("argb"), N(1), N(-0.1)}, ""},
        {"", "variable_struct_set", {V("c"), S("colour"), V("argb")}, ""},
        {"", "variable_struct_get", {V("c"), S("colour")}, "[ 1,0,0,0 ]"},
        {"", "variable_struct_set", {V("c"), S("colour"), N(255)}, ""},
        {"", "variable_struct_get", {V("c"), S("colour")}, "[ 0,1,0,0 ]"},
        {"t", "sequence_keyframedata_new", {N(17)}, ""},
        {"", "variable_struct_set", {V("t"), S("alignmentV"), N(1)}, ""},
        {"", "variable_struct_set", {V("t"), S("alignmentH"), N(2)}, ""},
        {"", "variable_struct_get", {V("t"), S("alignmentV")}, "1"},
        {"", "variable_struct_get", {V("t"), S("alignmentH")}, "2"},
        {"", "variable_struct_set", {V("t"), S("alignmentV"), N(257)}, ""},
        {"", "variable_struct_get", {V("t"), S("alignmentV")}, "1"},
        {"", "variable_struct_get", {V("t"), S("fontIndex")}, "-1"},
        {"", "variable_struct_set", {V("t"), S("text"), S("hello")}, ""},
        {"", "variable_struct_get", {V("t"), S("text")}, "hello"},
        {"r", "sequence_keyframedata_new", {N(3)}, ""},
        {"tabled", "animcurve_create", {}, ""},
        {"", "variable_struct_set", {V("r"), S("curve"), V("tabled")}, ""},
        {"", "variable_struct_get", {V("r"), S("curve")}, "{ name : \"\", channels : [  ] }"},
        {"", "variable_struct_set", {V("r"), S("value"), N(3)}, ""},
        {"", "variable_struct_get", {V("r"), S("curve")}, "-1"},
        {"loose", "animcurve_create", {}, ""},
        {"", "animcurve_destroy", {V("loose")}, ""},
        {"", "variable_struct_set", {V("loose"), S("name"), S("own")}, ""},
        {"", "variable_struct_set", {V("r"), S("curve"), V("loose")}, ""},
        {"rc", "variable_struct_get", {V("r"), S("curve")}, ""},
        {"", "variable_struct_get", {V("rc"), S("name")}, "own"},
        {"", "variable_struct_set", {V("r"), S("curve"), N(0)}, ""},
        {"rc2", "variable_struct_get", {V("r"), S("curve")}, ""},
        {"", "variable_struct_get", {V("rc2"), S("name")}, ""},
        {"m", "sequence_keyframedata_new", {N(15)}, ""},
        {"names", "array_create", {N(2), S("go")}, ""},
        {"", "variable_struct_set", {V("m"), S("events"), V("names")}, ""},
        {"", "variable_struct_get", {V("m"), S("events")}, "[ \"go\",\"go\" ]"},
        {"b", "sequence_keyframedata_new", {N(5)}, ""},
        {"", "variable_struct_set", {V("b"), S("value"), N(1)}, ""},
        {"", "variable_struct_get", {V("b"), S("value")}, "1"},
        {"q", "sequence_keyframedata_new", {N(7)}, ""},
        {"sq", "sequence_create", {}, ""},
        {"", "variable_struct_set", {V("q"), S("sequence"), V("sq")}, ""},
        {"qs", "variable_struct_get", {V("q"), S("sequence")}, ""},
        {"", "sequence_exists", {V("qs")}, "1"},
        {"g", "sequence_keyframedata_new", {N(14)}, ""},
        {"", "variable_struct_get", {V("g"), S("objectIndex")}, "-1"},
        {"p", "sequence_keyframedata_new", {N(18)}, ""},
        {"", "variable_struct_get", {V("p"), S("particleSystemIndex")}, "-1"},
        {"", "variable_struct_get", {V("g"), S("particleSystemIndex")}, "undefined"},
    };
    const mbtest::GameRunResult r = RunCalls(calls);
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
}

// Each case runs in a game of its own, because a refusal ends the Create event and would keep
// later cases in the same script from running.
TEST(SequenceGame, RefusalsAreReported) {
    // One bad call with what must come before it. The setup rows are expected to succeed; the
    // refused row runs last.
    struct Case {
        std::vector<Call> setup;
        Call refused;
        // Text the log must hold. An empty one turns the case round: the call must be passed over
        // and the script must carry on.
        const char* message;
    };
    // array_create fills both slots of list with the same track a, so entry 0 is accepted and
    // entry 1 is the repeat that the message names.
    const std::vector<Call> twoTracks = {
        {"s", "sequence_create", {}, ""},
        {"a", "sequence_track_new", {N(11)}, ""},
        {"b", "sequence_track_new", {N(11)}, ""},
        {"list", "array_create", {N(2), V("a")}, ""},
    };
    // The entry numbers in the messages count from 0 and point at the first bad element. The
    // events array holds "x" in slot 0 and the number 2 in slot 1, so entry 1 is reported; a track
    // put in its own list is entry 0. The colour case fails on size, three components where four
    // are needed. Kinds matter per function: kind 8 makes a track, but is refused for a keyframe
    // and for a keyframe store.
    const Case cases[] = {
        {{}, {"", "sequence_keyframe_new", {N(8)}, ""}, "Unsupported keyframe type"},
        {{}, {"", "sequence_keyframedata_new", {N(19)}, ""}, "Unsupported keyframe type"},
        {{}, {"", "sequence_track_new", {N(12)}, ""}, "Unsupported track type"},
        {{}, {"", "sequencekeyframestore_new", {N(19)}, ""}, "Unsupported keyframe store type"},
        {{}, {"", "sequencekeyframestore_new", {N(8)}, ""}, "Unsupported keyframe store type"},
        {{}, {"", "sequencekeyframestore_new", {}, ""}, "sequencekeyframestore_new() - requires a type parameter"},
        {{}, {"", "sequencekeyframe_new", {N(0)}, ""}, "Unsupported keyframe type"},
        {{}, {"", "sequencekeyframe_new", {}, ""}, "sequencekeyframe_new() - requires a type parameter"},
        {{}, {"", "sequence_get", {S("nothing")}, ""}, "sequence_get() - specified sequence not valid"},
        {twoTracks, {"", "variable_struct_set", {V("s"), S("tracks"), V("list")}, ""},
         "Entry 1 in array passed to tracks property is a track already in the array"},
        {twoTracks, {"", "variable_struct_set", {V("s"), S("tracks"), N(3)}, ""}, ""},
        {{{"t", "sequence_track_new", {N(11)}, ""}, {"l", "array_create", {N(1), V("t")}, ""}},
         {"", "variable_struct_set", {V("t"), S("tracks"), V("l")}, ""},
         "Entry 0 in array passed to tracks property would contain itself"},
        {{{"t", "sequence_track_new", {N(11)}, ""}, {"l", "array_create", {N(1), N(4)}, ""}},
         {"", "variable_struct_set", {V("t"), S("tracks"), V("l")}, ""},
         "Entry 0 in array passed to tracks property is not a track"},
        {{{"t", "sequence_track_new", {N(11)}, ""}, {"l", "array_create", {N(0)}, ""}},
         {"", "variable_struct_set", {V("t"), S("keyframes"), V("l")}, ""}, "Track data is corrupted"},
        {{{"t", "sequence_track_new", {N(8)}, ""}, {"x", "sequence_track_new", {N(10)}, ""}},
         {"", "variable_struct_set", {V("t"), S("mask"), V("x")}, ""}, "Attempting to set mask track to an invalid value"},
        {{{"d", "sequence_keyframedata_new", {N(3)}, ""}},
         {"", "variable_struct_set", {V("d"), S("curve"), N(99999)}, ""},
         "Invalid curve passed to curve property of keyframe channel"},
        {{{"d", "sequence_keyframedata_new", {N(4)}, ""}, {"a", "array_create", {N(3), N(1)}, ""}},
         {"", "variable_struct_set", {V("d"), S("colour"), V("a")}, ""}, "Invalid array passed to color property"},
        {{{"d", "sequence_keyframedata_new", {N(15)}, ""}, {"a", "array_create", {N(2), S("x")}, ""},
          {"", "array_set", {V("a"), N(1), N(2)}, ""}},
         {"", "variable_struct_set", {V("d"), S("events"), V("a")}, ""},
         "Entry 1 in array passed to events property is not a string"},
        {{{"d", "sequence_keyframedata_new", {N(7)}, ""}},
         {"", "variable_struct_set", {V("d"), S("sequence"), N(3)}, ""},
         "Invalid sequence passed to sequence property of keyframe channel"},
    };
    for (const Case& c : cases) {
        // Works on a copy, since the cases are const and twoTracks is the setup of more than one
        // of them.
        std::vector<Call> calls = c.setup;
        calls.push_back(c.refused);
        mbtest::ScriptGame game;
        // The message comes straight after the refused call, so it is logged only when that call
        // returned and the event went on. That is what tells a refusal which stops the script from
        // one that is merely logged.
        calltable::Append(game.Create(), calls).Say("went on");
        // The exit code is not checked in this test; the log alone decides the outcome.
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Arg("-noerrors"));
        if (c.message[0] == '\0') {
            EXPECT_TRUE(r.Logged("> went on")) << c.refused.name;  // a value that is no array is passed over
            continue;
        }
        // Both checks are needed. The first shows that the right refusal was reported, the second
        // that it stopped the event; a call that logged the message and then returned would pass
        // the first and fail the second.
        EXPECT_TRUE(r.Logged(c.message)) << c.message;
        EXPECT_FALSE(r.Logged("> went on")) << c.message;
    }
}

// A sequence from the game file: its fields, keys, track tree and modifiers as game code reads them.
mbtest::SequenceSpec LoadedSequence() {
    using mbtest::C;
    using mbtest::F;
    using mbtest::T;
    using mbtest::W;
    // The values differ from those of a fresh sequence where the tests show one, such as volume
    // 0.5 against 1, so a field that was skipped on loading would be noticed.
    mbtest::SequenceSpec s{.name = "seq_a", .loopmode = 1, .length = 60, .xorigin = 4, .volume = 0.5f};
    // The keys are written last frame first, so reading them back as 10 and then 60 checks the
    // sorting as well as the snap from 59.9999 to the length of 60. The second key's length of 5
    // is there to be read back as 0. In a channel, the word after the channel number counts the
    // strings that follow: 2 for "go" and "stop", 1 for "early".
    s.messages = {{.frame = 59.9999f, .channels = {{W(0), W(2), T("go"), T("stop")}}},
                  {.frame = 10, .length = 5, .channels = {{W(0), W(1), T("early")}}}};
    // This track is first in the file and so is read back last, at index 2.
    mbtest::SeqTrackSpec graphic{.typeName = "KDGraphicTrack", .name = "sprite"};
    // The modifier shows in what game code reads: the track is expected to have visible 0 while
    // enabled stays 1.
    graphic.modifiers = {{W(1)}};
    // Two keys at frame 10: the second is dropped.
    graphic.keys = {{.frame = 10, .channels = {{W(0), W(3)}}},
                    {.frame = 0, .length = 10, .stretch = true, .channels = {{W(0), W(4)}, {W(1), W(5)}}},
                    {.frame = 10, .channels = {{W(0), W(9)}}}};
    // Channel 0 carries its own curve and channel 1 has none. The word after the value says which:
    // with 1, the curve's data follows the -1; with 0, the channel ends at the -1. Having both
    // forms in one key checks that the reader finds channel 1 after a curve of varying size.
    mbtest::SeqTrackSpec real{.typeName = "KDRealTrack", .name = "rotation", .interpolation = 1};
    real.keys = {{.frame = 0, .channels = {{W(0), F(2.5f), W(1), W(-1), C({{.name = "", .points = {{0, 0}, {1, 1}}}})},
                                           {W(1), F(7), W(0), W(-1)}}}};
    mbtest::SeqTrackSpec child{.typeName = "KDBoolTrack", .name = "inner"};
    child.keys = {{.frame = 2, .channels = {{W(0), W(1)}}}};
    // A group without a key block reads its keyframes as -1, not as an empty array. Its child is
    // reached through the group's own tracks property.
    mbtest::SeqTrackSpec group{.typeName = "KDGroupTrack", .name = "group", .keyBlock = false};
    group.children = {child};
    // File order is sprite, rotation, group; game code sees group at 0, rotation at 1 and sprite
    // at 2. Adding a track here shifts the indices used in SequencesLoadFromTheGameFile.
    s.tracks = {graphic, real, group};
    // Three ways an event can be named: by a script the game has, by an empty name, and by a name
    // no script carries. Only the first becomes a method, read as event_step; the other two read
    // as -1 and do not stop the game from loading.
    s.events = {{3, "qel_Script_hello"}, {4, ""}, {5, "nothing_here"}};
    // Moments follow the same rule as events, but the key stays even when its function is not
    // found: two keys come back, the one at frame 30 with a method and the one at frame 40 with
    // -1.
    s.moments = {{.frame = 30, .channels = {{W(0), W(1), T("qel_Script_hello")}}},
                 {.frame = 40, .channels = {{W(0), W(1), T("nothing_here")}}}};
    return s;
}

// Reads LoadedSequence back through game code, so the expected values here and the data there have
// to be changed together.
TEST(SequenceGame, SequencesLoadFromTheGameFile) {
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        // The script returns 5, so calling the method found in the moment key and getting 5 proves
        // that it is bound to this very code and not just to something of type method. The code
        // entry has to be added first, because AddScript needs its index.
        const int code = w.AddCode("qel_Script_hello", mbtest::AssembleOrFail("push.d 5\nconv.d.v\nret.v", &w.Strings()));
        w.AddScript("qel_Script_hello", code);
        // The second entry is marked as not present, yet it still takes up index 1:
        // sequence_exists(1) is expected to be 1.
        mbtest::AddSequenceChunk(w, {LoadedSequence(), mbtest::SequenceSpec{.present = false}});
    };
    const std::vector<Call> calls = {
        {"s", "sequence_get", {S("seq_a")}, ""},
        {"", "variable_struct_get", {V("s"), S("length")}, "60"},
        {"ev", "variable_struct_get", {V("s"), S("event_step")}, ""},
        {"", "variable_struct_get", {V("s"), S("loopmode")}, "1"},
        {"", "variable_struct_get", {V("s"), S("xorigin")}, "4"},
        {"", "variable_struct_get", {V("s"), S("volume")}, "0.50"},
        {"", "sequence_exists", {N(1)}, "1"},
        {"", "asset_get_index", {S("seq_a")}, "ref sequence 0"},
        // Message keys: the one a hair before the end is snapped to it; every length is 0.
        {"m", "variable_struct_get", {V("s"), S("messageEventKeyframes")}, ""},
        {"m0", "array_get", {V("m"), N(0)}, ""},
        {"m1", "array_get", {V("m"), N(1)}, ""},
        {"", "variable_struct_get", {V("m0"), S("frame")}, "10"},
        {"", "variable_struct_get", {V("m0"), S("length")}, "0"},
        {"", "variable_struct_get", {V("m1"), S("frame")}, "60"},
        // Tracks: the list is the reverse of the file's order.
        {"t", "variable_struct_get", {V("s"), S("tracks")}, ""},
        {"", "array_length", {V("t")}, "3"},
        {"tg", "array_get", {V("t"), N(0)}, ""},
        {"", "variable_struct_get", {V("tg"), S("name")}, "group"},
        {"", "variable_struct_get", {V("tg"), S("keyframes")}, "-1"},
        {"tc", "variable_struct_get", {V("tg"), S("tracks")}, ""},
        {"inner", "array_get", {V("tc"), N(0)}, ""},
        {"", "variable_struct_get", {V("inner"), S("type")}, "5"},
        {"tr", "array_get", {V("t"), N(1)}, ""},
        {"", "variable_struct_get", {V("tr"), S("interpolation")}, "1"},
        {"ts", "array_get", {V("t"), N(2)}, ""},
        {"", "variable_struct_get", {V("ts"), S("name")}, "sprite"},
        {"", "variable_struct_get", {V("ts"), S("visible")}, "0"},
        {"", "variable_struct_get", {V("ts"), S("enabled")}, "1"},
        {"k", "variable_struct_get", {V("ts"), S("keyframes")}, ""},
        {"", "array_length", {V("k")}, "2"},
        {"k0", "array_get", {V("k"), N(0)}, ""},
        {"", "variable_struct_get", {V("k0"), S("stretch")}, "1"},
        {"ch", "variable_struct_get", {V("k0"), S("channels")}, ""},
        {"", "array_length", {V("ch")}, "2"},
        {"k1", "array_get", {V("k"), N(1)}, ""},
        {"c1", "variable_struct_get", {V("k1"), S("channels")}, ""},
        {"d1", "array_get", {V("c1"), N(0)}, ""},
        {"", "variable_struct_get", {V("d1"), S("channel")}, "0"},
        // Game prepare bound the event and moment functions that exist.
        {"", "typeof", {V("ev")}, "method"},
        {"", "variable_struct_get", {V("s"), S("event_step_end")}, "-1"},
        {"", "variable_struct_get", {V("s"), S("event_create")}, "-1"},
        {"mo", "variable_struct_get", {V("s"), S("momentKeyframes")}, ""},
        {"", "array_length", {V("mo")}, "2"},
        {"mk", "array_get", {V("mo"), N(0)}, ""},
        {"mc", "variable_struct_get", {V("mk"), S("channels")}, ""},
        {"md", "array_get", {V("mc"), N(0)}, ""},
        {"me", "variable_struct_get", {V("md"), S("event")}, ""},
        {"", "typeof", {V("me")}, "method"},
        {"none", "array_create", {N(0)}, ""},
        {"", "method_call", {V("me"), V("none")}, "5"},
        {"mk2", "array_get", {V("mo"), N(1)}, ""},
        {"mc2", "variable_struct_get", {V("mk2"), S("channels")}, ""},
        {"md2", "array_get", {V("mc2"), N(0)}, ""},
        {"", "variable_struct_get", {V("md2"), S("event")}, "-1"},
    };
    calltable::Append(game.Create(), calls);
    // Added after the table because it ends the event: a sequence from the game file cannot be
    // destroyed, so the rows before it must already have run. It is also kept out of the table, as
    // it has no result for Check to compare.
    game.Create().Call("", "sequence_destroy", {V("s")}).Say("destroyed");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Arg("-noerrors"));
    calltable::Check(r, calls);
    EXPECT_TRUE(r.Logged("sequence_destroy() - can't delete a sequence created in the IDE"));
    // Together with the logged message, this shows that the refusal stopped the event.
    EXPECT_FALSE(r.Logged("> destroyed"));
}

// The objects a sequence's instance tracks create, nested sequences included, each once; a
// sequence that nests itself is walked once.
TEST(SequenceGame, ObjectsOfASequence) {
    using mbtest::W;
    // Makes an instance track with one key; the word after the channel number is the index of the
    // object to create.
    auto instance = [](int object) {
        return mbtest::SeqTrackSpec{.typeName = "KDInstanceTrack", .keys = {{.channels = {{W(0), W(object)}}}}};
    };
    // Makes a track that plays another sequence, named by its index in the chunk: 0 is outer and 1
    // is inner, by their order in the AddSequenceChunk call below.
    auto nested = [](int sequence) {
        return mbtest::SeqTrackSpec{.typeName = "KDSequenceTrack", .keys = {{.channels = {{W(0), W(sequence)}}}}};
    };
    mbtest::SequenceSpec outer{.name = "outer"};
    // Covers a repeat, a nested sequence and a loop at once. The instance tracks give 4 twice,
    // nested(1) adds 7 and another 4, and nested(0) leads back to outer itself, which must not be
    // walked again. What remains is 4 and 7.
    outer.tracks = {instance(4), instance(4), nested(1), nested(0)};
    mbtest::SequenceSpec inner{.name = "inner"};
    inner.tracks = {instance(7), instance(4)};
    mbtest::ScriptGame game;
    // The lambda holds outer and inner by reference, so both must still exist when the game file
    // is built during the run.
    game.extraChunks = [&](mbtest::GameDataWriter& w) { mbtest::AddSequenceChunk(w, {outer, inner}); };
    // The inner sequence is written as 7 and then 4 but is expected to give 4, 7, so the result
    // does not follow the order in which the tracks were written. A sequence may be given by name,
    // by index or as a struct, and one without tracks gives an empty array.
    const std::vector<Call> calls = {
        {"", "sequence_get_objects", {S("outer")}, "[ ref object 4,ref object 7 ]"},
        {"", "sequence_get_objects", {N(1)}, "[ ref object 4,ref object 7 ]"},
        {"e", "sequence_create", {}, ""},
        {"", "sequence_get_objects", {V("e")}, "[  ]"},
    };
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
}

// Each sequence has one thing wrong with it, and loading must stop with a reason for that one
// thing, before any game code runs.
TEST(SequenceGame, DamagedSequenceChunksAreRefused) {
    using mbtest::W;
    struct Case {
        const char* what;
        mbtest::SequenceSpec sequence;
        const char* reason;
    };
    // No tracks are given, but the count written claims 100000. The reader has to check the count
    // against the room left in the chunk before it relies on it.
    mbtest::SequenceSpec manyTracks{.name = "a", .trackCountWritten = 100000};
    mbtest::SequenceSpec unknown{.name = "b"};
    unknown.tracks = {{.typeName = "KDMysteryTrack"}};
    mbtest::SequenceSpec deep{.name = "c"};
    // The innermost group. Each pass of the loop wraps the tree so far in one more group, so 70
    // passes give 71 levels, past the limit of 64. The depth has to stay above that limit for the
    // case to mean anything.
    mbtest::SeqTrackSpec nest{.typeName = "KDGroupTrack", .keyBlock = false};
    for (int i = 0; i < 70; ++i) {
        mbtest::SeqTrackSpec outer{.typeName = "KDGroupTrack", .keyBlock = false};
        outer.children = {nest};
        nest = outer;
    }
    deep.tracks = {nest};
    mbtest::SequenceSpec manyChannels{.name = "d"};
    // One real channel with a written count of 5000000, the same kind of mismatch as the track
    // count but deeper in the data, inside a key.
    manyChannels.tracks = {{.typeName = "KDGraphicTrack", .keys = {{.channels = {{W(0), W(1)}}, .channelCountWritten = 5000000}}}};
    mbtest::SequenceSpec badCurve{.name = "e"};
    mbtest::SeqTrackSpec realTrack{.typeName = "KDRealTrack", .interpolation = 0};
    // The 1 after the value announces a curve inside the key, as in LoadedSequence. After the -1
    // the curve's own data begins, and its second word, -5, is read as the number of curve
    // channels.
    realTrack.keys = {{.channels = {{W(0), mbtest::F(1), W(1), W(-1), W(0), W(-5)}}}};
    badCurve.tracks = {realTrack};
    // The first field only labels a failed check, so that the output tells which case it was.
    const Case cases[] = {
        {"track count", manyTracks, "track count 100000 runs past the end of the chunk"},
        {"unknown type", unknown, "track type \"KDMysteryTrack\" is unknown"},
        {"nesting", deep, "tracks nest deeper than 64"},
        {"channel count", manyChannels, "keyframe channel count 5000000 runs past the end of the chunk"},
        {"embedded curve", badCurve, "curve channel count -5 is negative"},
    };
    for (const Case& c : cases) {
        mbtest::ScriptGame game;
        game.extraChunks = [&](mbtest::GameDataWriter& w) { mbtest::AddSequenceChunk(w, {c.sequence}); };
        // Create logs a line, so its absence shows that the game was turned down at loading and
        // not at some later point.
        game.Create().Say("ran");
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
        // The three checks belong together: the run fails, no event ran, and the log gives the
        // reason meant for this case and not for some other damage.
        EXPECT_NE(r.exitCode, 0) << c.what;
        EXPECT_FALSE(r.Logged("> ran")) << c.what;
        EXPECT_TRUE(r.Logged(c.reason)) << c.what;
    }
}

}  // namespace
