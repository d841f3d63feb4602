// The audio built-ins as a game meets them: its sounds come from its own game file, played on
// the engine that the runner starts, and heard of again through the playback events.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>


#include <cstdio>
#include <fstream>

#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "support/CallTable.h"
#include "support/ExecutableRun.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterSounds.h"
#include "support/LoadProof.h"
#include "support/ScriptGame.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// A sine of 16-bit mono samples.
std::vector<uint8_t> Tone(double hz, double seconds, uint32_t rate, double amplitude) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return mbtest::S16Bytes(samples);
}

// Sound 0 "snd_tone" (2 s of 440 Hz), sound 1 "snd_short" (0.1 s), both in group 0, and sound 2
// "mus_gone", streamed from a file that is not there.
void AddSounds(mbtest::GameDataWriter& w) {
    mbtest::AddSoundChunk(w, {{.name = "snd_tone", .kind = 101, .audioFileIndex = 0},
                              {.name = "snd_short", .kind = 101, .audioFileIndex = 1},
                              {.name = "mus_gone", .kind = 100, .fileName = "gone.ogg", .audioFileIndex = -1}});
    mbtest::AddAudioGroupChunk(w, {{.name = "audiogroup_default"}});
    mbtest::AddAudioChunk(w, {{.image = mbtest::MakeWave({.rate = 22050, .samples = Tone(440, 2.0, 22050, 16000)})},
                              {.image = mbtest::MakeWave({.rate = 22050, .samples = Tone(440, 0.1, 22050, 16000)})}});
}

mbtest::GameRunResult RunTable(const std::vector<calltable::Call>& calls, bool audio = true) {
    mbtest::ScriptGame game;
    game.extraChunks = AddSounds;
    calltable::Append(game.Create(), calls);
    mbtest::GameRunOptions options = mbtest::GameRunOptions().NoWindow();
    if (!audio) options.Arg("-noaudio");
    const mbtest::GameRunResult r = game.Run(options);
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    return r;
}

TEST(SoundGame, ControlsAndQueriesOfSoundsAndVoices) {
    // The engine says what it refuses on the standard output.
    testing::internal::CaptureStdout();
    const mbtest::GameRunResult r = RunTable({
        {"v", "audio_play_sound", {N(0), N(1), N(0)}, "400001"},
        {"", "audio_is_playing", {V("v")}, "1"},
        {"", "audio_is_playing", {N(0)}, "1"},
        {"", "audio_is_playing", {N(1)}, "0"},
        {"", "audio_exists", {V("v")}, "1"},
        {"", "audio_exists", {N(7)}, "0"},
        {"", "audio_sound_is_playable", {N(1)}, "1"},
        {"", "audio_get_name", {V("v")}, "snd_tone"},
        {"", "audio_get_name", {N(1)}, "snd_short"},
        {"", "audio_get_name", {N(9)}, "<undefined>"},
        {"", "audio_get_type", {V("v")}, "0"},
        {"", "audio_get_type", {N(9)}, "-1"},
        {"", "audio_sound_length", {N(0)}, "2"},
        {"", "audio_sound_length", {V("v")}, "2"},
        {"", "audio_sound_length", {N(9)}, "-1"},
        {"", "audio_sound_get_audio_group", {V("v")}, "0"},
        {"", "audio_sound_get_audio_group", {N(9)}, "-1"},
        // Gains below 0 are 0; a sound's own gain and its voice's are apart.
        {"", "audio_sound_gain", {V("v"), N(-1), N(0)}},
        {"", "audio_sound_get_gain", {V("v")}, "0"},
        {"", "audio_sound_gain", {V("v"), N(0.5), N(0)}},
        {"", "audio_sound_get_gain", {V("v")}, "0.50"},
        {"", "audio_sound_gain", {N(0), N(0.25), N(0)}},
        {"", "audio_sound_get_gain", {N(0)}, "0.25"},
        {"", "audio_sound_get_gain", {V("v")}, "0.50"},
        {"", "audio_sound_pitch", {V("v"), N(2)}},
        {"", "audio_sound_get_pitch", {V("v")}, "2"},
        {"", "audio_sound_get_pitch", {N(9)}, "1"},
        {"", "audio_pause_sound", {V("v")}},
        {"", "audio_is_paused", {V("v")}, "1"},
        {"", "audio_is_playing", {V("v")}, "1"},
        {"", "audio_resume_sound", {V("v")}},
        {"", "audio_is_paused", {V("v")}, "0"},
        {"", "audio_sound_loop", {V("v"), N(1)}},
        {"", "audio_sound_get_loop", {V("v")}, "1"},
        {"", "audio_sound_get_loop", {N(0)}, "0"},
        {"", "audio_sound_loop_start", {N(0), N(0.5)}},
        {"", "audio_sound_get_loop_start", {N(0)}, "0.50"},
        {"", "audio_sound_get_loop_end", {N(9)}, "0"},
        {"", "audio_sound_get_listener_mask", {V("v")}, "1"},
        {"", "audio_sound_set_listener_mask", {V("v"), N(3)}},
        {"", "audio_sound_get_listener_mask", {V("v")}, "3"},
        {"", "audio_get_listener_mask", {}, "1"},
        {"", "audio_set_listener_mask", {N(5)}},
        {"", "audio_get_listener_mask", {}, "5"},
        {"", "audio_system", {}, "1"},
        {"", "audio_system_is_available", {}, "1"},
        {"", "audio_system_is_initialised", {}, "1"},
        {"", "lin_to_db", {N(1)}, "0"},
        {"", "db_to_lin", {N(-20)}, "0.10"},
        {"", "audio_music_is_playing", {}, "0"},
        // A stopped voice is gone at once for the queries, while its sound fades out.
        {"", "audio_stop_sound", {V("v")}},
        {"", "audio_is_playing", {V("v")}, "0"},
        {"w", "audio_play_sound", {N(1), N(0), N(0)}, "400002"},
        {"", "audio_stop_all", {}},
        {"", "audio_is_playing", {N(1)}, "0"},
        {"", "audio_falloff_set_model", {N(9)}},
        {"", "audio_channel_num", {N(16)}},
        // The audio view takes the debug overlay to itself, and closes it again.
        {"", "audio_debug", {N(1)}},
        {"", "is_debug_overlay_open", {}, "1"},
        {"", "audio_debug", {N(0)}},
        {"", "is_debug_overlay_open", {}, "0"},
    });
    const std::string engineSaid = testing::internal::GetCapturedStdout();
    EXPECT_NE(engineSaid.find("Attempting to set audio falloff to unknown model\n"), std::string::npos);
    EXPECT_TRUE(r.Logged("audio_music_is_playing :: deprecated function"));
}

// A sound streamed from its own file whose name finds no path (it leads out of the game's
// folders) says so when its stream is asked about; one whose file is merely missing fails to
// open it.
TEST(SoundGame, AStreamedSoundWithoutAPathWarnsWhenItsStreamIsRead) {
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::AddSoundChunk(w, {{.name = "mus_nowhere", .kind = 100, .fileName = "../outside.ogg", .audioFileIndex = -1},
                                  {.name = "mus_gone", .kind = 100, .fileName = "gone.ogg", .audioFileIndex = -1}});
        mbtest::AddAudioGroupChunk(w, {{.name = "audiogroup_default"}});
    };
    game.Create()
        .Call("a", "audio_sound_length", {mbtest::N(0)})
        .Call("b", "audio_sound_length", {mbtest::N(1)})
        .ShowAll({mbtest::V("a"), mbtest::V("b")});
    testing::internal::CaptureStdout();
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    const std::string engineSaid = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> -1 -1"}));
    EXPECT_NE(engineSaid.find("Warning: No path found for asset 'mus_nowhere'\n"), std::string::npos) << engineSaid;
    EXPECT_EQ(engineSaid.find("Failed to open \n"), std::string::npos) << engineSaid;
    EXPECT_NE(engineSaid.find("gone.ogg\n"), std::string::npos) << engineSaid;
}

// The optional arguments of audio_play_sound are read only when one to four are given.
TEST(SoundGame, PlayRequestsTakeTheirOptionalArgumentsAndStructMembers) {
    RunTable({
        {"a", "audio_play_sound", {N(0), N(1), N(0), N(0.5), N(0), N(1.5), N(3)}},
        {"", "audio_sound_get_gain", {V("a")}, "0.50"},
        {"", "audio_sound_get_pitch", {V("a")}, "1.50"},
        {"", "audio_sound_get_listener_mask", {V("a")}, "3"},
        {"", "audio_pause_all", {}},
        {"", "audio_is_paused", {V("a")}, "1"},
        {"", "audio_resume_all", {}},
        {"", "audio_is_paused", {V("a")}, "0"},
        {"", "audio_sound_loop_end", {V("a"), N(1.5)}},
        {"", "audio_sound_get_loop_end", {V("a")}, "1.50"},
        {"", "audio_sound_loop_start", {V("a"), N(2)}},
        {"", "audio_sound_get_loop_start", {V("a")}, "1.50"},
        // A voice is no sound to play: its id names no other sound either.
        {"", "audio_play_sound", {V("a"), N(1), N(0)}, "-1"},
        {"", "audio_is_playing", {N(1)}, "0"},
        {"b", "audio_play_sound", {N(0), N(1), N(0), N(0.5), N(2), N(1.5), N(3), N(99)}},
        {"", "audio_sound_get_gain", {V("b")}, "1"},
        {"", "audio_sound_get_pitch", {V("b")}, "1"},
        {"", "audio_sound_get_listener_mask", {V("b")}, "1"},
        {"c", "audio_play_sound", {N(0), N(1), N(0), N(-3)}},
        {"", "audio_sound_get_gain", {V("c")}, "0"},
        {"d", "audio_play_sound_at", {N(0), N(10), N(0), N(0), N(100), N(1000), N(1), N(0), N(1), N(0.25)}},
        {"", "audio_sound_get_gain", {V("d")}, "0.25"},
        {"", "audio_is_playing", {V("d")}, "1"},
        {"p", "json_parse", {S("{\"sound\": 1, \"pitch\": 2, \"listener_mask\": 6}")}},
        {"e", "audio_play_sound_ext", {V("p")}},
        {"", "audio_get_name", {V("e")}, "snd_short"},
        {"", "audio_sound_get_pitch", {V("e")}, "2"},
        {"", "audio_sound_get_listener_mask", {V("e")}, "6"},
        // On an emitter, the position is passed over and the emitter's mask taken.
        {"em", "audio_emitter_create", {}, "0"},
        {"", "audio_emitter_set_listener_mask", {V("em"), N(4)}},
        {"q", "json_parse", {S("{\"sound\": 0, \"emitter\": 0, \"position\": {\"x\": 1}}")}},
        {"f", "audio_play_sound_ext", {V("q")}},
        {"", "audio_sound_get_listener_mask", {V("f")}, "4"},
        {"g", "audio_play_sound_on", {V("em"), N(0), N(0), N(1)}},
        {"", "audio_sound_get_listener_mask", {V("g")}, "4"},
        // Freeing the emitter stops what plays on it.
        {"", "audio_emitter_free", {V("em")}},
        {"", "audio_is_playing", {V("g")}, "0"},
        {"", "audio_is_playing", {V("a")}, "1"},
        // Sounds found by name are references that every sound argument takes.
        {"", "asset_get_type", {S("snd_short")}, "2"},
        {"r", "asset_get_index", {S("snd_short")}},
        {"", "audio_exists", {V("r")}, "1"},
        {"h", "audio_play_sound", {V("r"), N(0), N(0)}},
        {"", "audio_get_name", {V("h")}, "snd_short"},
        {"", "audio_sound_length", {V("r")}, "0.10"},
        // An emitter that does not exist: the engine refuses the play, without an error.
        {"", "audio_play_sound_on", {N(5), N(0), N(0), N(1)}, "-1"},
    });
}

TEST(SoundGame, EmittersAndTheListener) {
    RunTable({
        {"e", "audio_emitter_create", {}, "0"},
        {"e1", "audio_emitter_create", {}, "1"},
        {"", "audio_emitter_exists", {V("e")}, "1"},
        {"", "audio_emitter_exists", {N(9)}, "0"},
        {"", "audio_emitter_position", {V("e"), N(1), N(2), N(3)}},
        {"", "audio_emitter_get_x", {V("e")}, "1"},
        {"", "audio_emitter_get_y", {V("e")}, "2"},
        {"", "audio_emitter_get_z", {V("e")}, "3"},
        {"", "audio_emitter_velocity", {V("e"), N(4), N(5), N(6)}},
        {"", "audio_emitter_get_vx", {V("e")}, "4"},
        {"", "audio_emitter_get_vy", {V("e")}, "5"},
        {"", "audio_emitter_get_vz", {V("e")}, "6"},
        {"", "audio_emitter_gain", {V("e"), N(-2)}},
        {"", "audio_emitter_get_gain", {V("e")}, "0"},
        {"", "audio_emitter_pitch", {V("e"), N(0.5)}},
        {"", "audio_emitter_get_pitch", {V("e")}, "0.50"},
        {"", "audio_emitter_falloff", {V("e"), N(10), N(20), N(2)}},
        {"", "audio_set_listener_mask", {N(2)}},
        {"", "audio_emitter_get_listener_mask", {V("e")}, "1"},
        {"", "audio_emitter_free", {V("e")}},
        {"", "audio_emitter_exists", {V("e")}, "0"},
        // The lowest free slot comes back as new: the global mask, gain and pitch 1.
        {"", "audio_emitter_create", {}, "0"},
        {"", "audio_emitter_get_gain", {N(0)}, "1"},
        {"", "audio_emitter_get_pitch", {N(0)}, "1"},
        {"", "audio_emitter_get_x", {N(0)}, "0"},
        {"", "audio_emitter_get_listener_mask", {N(0)}, "2"},
        // Listener 0 is the only one.
        {"", "audio_listener_position", {N(5), N(6), N(7)}},
        {"", "audio_listener_set_position", {N(1), N(9), N(9), N(9)}},
        {"m", "audio_listener_get_data", {N(0)}},
        {"", "ds_map_find_value", {V("m"), S("x")}, "5"},
        {"", "ds_map_find_value", {V("m"), S("z")}, "7"},
        // The engine's start looks along +z with +y up.
        {"", "ds_map_find_value", {V("m"), S("lookat_z")}, "1"},
        {"", "ds_map_find_value", {V("m"), S("up_y")}, "1"},
        {"", "audio_listener_set_orientation", {N(0), N(1), N(0), N(0), N(0), N(0), N(-1)}},
        {"m2", "audio_listener_get_data", {N(0)}},
        {"", "ds_map_find_value", {V("m2"), S("lookat_x")}, "1"},
        {"", "ds_map_find_value", {V("m2"), S("up_z")}, "-1"},
        {"", "audio_listener_get_data", {N(1)}, "-1"},
        {"", "audio_listener_velocity", {N(1), N(2), N(3)}},
        {"", "audio_listener_set_velocity", {N(0), N(4), N(5), N(6)}},
        {"m3", "audio_listener_get_data", {N(0)}},
        {"", "ds_map_find_value", {V("m3"), S("vx")}, "4"},
        {"", "ds_map_find_value", {V("m3"), S("vz")}, "6"},
        {"i", "audio_get_listener_info", {N(0)}},
        {"", "ds_map_find_value", {V("i"), S("name")}, "default"},
        {"", "ds_map_find_value", {V("i"), S("mask")}, "1"},
        {"", "audio_get_listener_info", {N(1)}, "-1"},
        {"", "audio_get_listener_count", {}, "1"},
        {"", "audio_master_gain", {N(-1)}},
        {"", "audio_get_master_gain", {N(0)}, "0"},
        {"", "audio_set_master_gain", {N(0), N(0.5)}},
        {"", "audio_get_master_gain", {N(0)}, "0.50"},
        {"", "audio_get_master_gain", {N(1)}, "0"},
    });
}

// With "-noaudio" no engine runs: every query gives its fixed answer and nothing plays.
TEST(SoundGame, WithoutAudioEveryBuiltInGivesItsDefault) {
    const mbtest::GameRunResult r = RunTable(
        {
            {"", "audio_play_sound_on", {N(0), N(0), N(0), N(0)}, "-1"},
            {"p", "json_parse", {S("{\"sound\": 0}")}},
            {"", "audio_play_sound_ext", {V("p")}, "-1"},
            {"", "audio_exists", {N(0)}, "0"},
            {"", "audio_is_playing", {N(0)}, "0"},
            {"", "audio_get_name", {N(0)}, "<undefined>"},
            {"", "audio_get_type", {N(0)}, "-1"},
            {"", "audio_sound_length", {N(0)}, "-1"},
            {"", "audio_sound_get_gain", {N(0)}, "0"},
            {"", "audio_sound_get_pitch", {N(0)}, "1"},
            {"", "audio_sound_get_audio_group", {N(0)}, "-1"},
            {"", "audio_sound_get_listener_mask", {N(0)}, "0"},
            {"", "audio_emitter_create", {}, "-1"},
            {"", "audio_emitter_exists", {N(0)}, "0"},
            {"", "audio_emitter_get_x", {N(0)}, "0"},
            {"", "audio_emitter_get_pitch", {N(0)}, "1"},
            {"", "audio_emitter_get_listener_mask", {N(0)}, "1"},
            {"", "audio_listener_get_data", {N(0)}, "-1"},
            {"", "audio_get_listener_info", {N(0)}, "-1"},
            {"", "audio_get_listener_count", {}, "0"},
            {"", "audio_get_listener_mask", {}, "0"},
            {"", "audio_get_master_gain", {N(0)}, "0"},
            {"", "audio_system", {}, "1"},
            {"", "audio_system_is_available", {}, "0"},
            {"", "audio_system_is_initialised", {}, "1"},
            {"", "lin_to_db", {N(1)}, "-inf"},
            {"", "db_to_lin", {N(-20)}, "0"},
            {"", "audio_stop_music", {}},
            {"", "asset_get_index", {S("snd_tone")}, "-1"},
        },
        false);
    EXPECT_TRUE(r.Logged("audio_stop_music :: deprecated function"));
}

// A call that names what does not exist is an error of the game: one run per case, each ended by
// its error.
TEST(SoundGame, BadReferencesAreErrorsOfTheGame) {
    struct Case {
        std::vector<calltable::Call> calls;
        const char* message;
        bool audio;
    };
    const Case cases[] = {
        {{{"", "audio_play_sound", {N(9), N(0), N(0)}}}, "audio_play_sound argument 1 invalid reference to (sound) - requested 9", true},
        {{{"", "audio_play_sound", {N(0), N(0), N(0)}}}, "audio_play_sound argument 1 invalid reference to (sound) - requested 0", false},
        {{{"", "audio_play_sound_at", {N(9), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0)}}},
         "audio_play_sound_at argument 1 invalid reference to (sound) - requested 9", true},
        {{{"", "audio_play_sound", {N(0), N(0)}}}, "audio_play_sound requires at least 3 arguments", true},
        {{{"", "audio_play_sound", {N(2), N(0), N(0)}}}, "Failed to find streamed sound with path '", true},
        {{{"", "audio_play_sound_at", {N(0), N(0)}}}, "audio_play_sound_at requires at least 9 arguments", true},
        {{{"", "audio_play_sound_on", {N(0), N(0)}}}, "audio_play_sound_on requires at least 4 arguments", true},
        {{{"", "audio_play_sound_ext", {N(0)}}}, "Error: audio_play_sound_ext -> argument must be a struct", true},
        {{{"", "audio_emitter_get_x", {N(3)}}}, "Audio emitter with index 3 does not exist!", true},
        {{{"", "audio_emitter_gain", {N(3), N(1)}}}, "Audio emitter with index 3 does not exist!", true},
        {{{"", "audio_emitter_free", {N(0)}}}, "Audio emitter with index 0 does not exist!", true},
    };
    for (const Case& c : cases) {
        std::vector<calltable::Call> calls = c.calls;
        calls.push_back({"", "show_debug_message", {S("> went on")}});
        mbtest::ScriptGame game;
        game.extraChunks = AddSounds;
        calltable::Append(game.Create(), calls);
        mbtest::GameRunOptions options = mbtest::GameRunOptions().NoWindow();
        if (!c.audio) options.Arg("-noaudio");
        const mbtest::GameRunResult r = game.Run(options);
        EXPECT_TRUE(r.Logged(c.message)) << c.message;
        EXPECT_FALSE(r.Logged("> went on")) << c.message;
    }
}

// A voice's end reaches the game as an asynchronous playback event on the frame after: stopped
// by the game, or played to its end.
TEST(SoundGame, EndedVoicesRaiseThePlaybackEvent) {
    mbtest::ScriptGame game;
    game.extraChunks = AddSounds;
    game.Create()
        .Call("long", "audio_play_sound", {N(0), N(0), N(0)})
        .Call("short", "audio_play_sound", {N(1), N(0), N(0)})
        .Call("", "audio_stop_sound", {V("long")});
    game.On(7, 80)
        .Read("load", "async_load")
        .Call("voice", "ds_map_find_value", {V("load"), S("sound_id")})
        .Call("asset", "ds_map_find_value", {V("load"), S("asset_id")})
        .Call("stopped", "ds_map_find_value", {V("load"), S("was_stopped")})
        .ShowAll({S("ended"), V("voice"), V("asset"), V("stopped")});
    // The device plays in real time: before the second frame the short sound is played to its end,
    // however long a busy machine takes.
    mbtest::GameRunOptions options = mbtest::GameRunOptions().NoWindow().Frames(5).BeforeFrame([](int64_t frame) {
        if (frame != 1) return;
        mbtest::WaitUntil([] {
            AudioEngine* engine = AudioInterface_Engine();
            return engine == nullptr || !engine->SoundIsPlaying(400002);
        });
    });
    const mbtest::GameRunResult r = game.Run(options);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> ended 400001 0 1", "> ended 400002 1 0"}));
}

#ifdef MB_RUNNER_PATH
// The real executable plays a game whose Create event starts a 0.5 s tone and whose playback
// event ends it; SDL's disk driver keeps what reached the device (32-bit float stereo at
// 48 kHz), in which the tone must be heard for its length, at its level and at its pitch.
TEST(SoundGame, TheRunnerPlaysAGameSoundToTheDevice) {
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::AddSoundChunk(w, {{.name = "snd_tone", .kind = 101}});
        mbtest::AddAudioGroupChunk(w, {{.name = "audiogroup_default"}});
        mbtest::AddAudioChunk(w, {{.image = mbtest::MakeWave({.rate = 22050, .samples = Tone(440, 0.5, 22050, 16000)})}});
    };
    game.Create().Call("v", "audio_play_sound", {N(0), N(0), N(0)}).Show(V("v"));
    game.On(7, 80).Say("ended").Call("", "game_end");
    mbtest::FileSandbox box;
    const std::string heard = box.root + "/heard.raw";
    const mbtest::ExecutableRun run =
        mbtest::RunGameImage(MB_RUNNER_PATH, box, game.Build(), "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + heard + "'");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.said, (std::vector<std::string>{"> 400001", "> ended"}));

    std::vector<float> left;
    {
        std::ifstream again(heard, std::ios::binary);
        float frame[2];
        while (again.read(reinterpret_cast<char*>(frame), sizeof frame)) left.push_back(frame[0]);
    }
    size_t first = 0, last = 0;
    for (size_t i = 0; i < left.size(); ++i)
        if (std::fabs(left[i]) > 1e-4f) {
            if (first == 0) first = i;
            last = i;
        }
    ASSERT_GT(last, first);
    const double seconds = static_cast<double>(last - first + 1) / 48000.0;
    EXPECT_NEAR(seconds, 0.5, 0.01);
    float peak = 0;
    int32_t crossings = 0;
    for (size_t i = first; i <= last; ++i) {
        peak = std::max(peak, std::fabs(left[i]));
        if (i > first && (left[i - 1] < 0) != (left[i] < 0)) ++crossings;
    }
    // A mono sound without a position is heard on both channels at the centre's pan gain.
    EXPECT_NEAR(peak, 16000.0 / 32768.0 * std::sqrt(0.5), 0.02);
    EXPECT_NEAR(crossings / 2.0 / seconds, 440.0, 4.0);
}
#endif

}  // namespace
