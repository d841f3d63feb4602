// Audio tracks of a sequence playing on a room layer, mixed through the null device in manual
// mode: the track's sound against the same sound played by game code on an emitter, an effect
// child's parameters reaching the track's bus, and a run without audio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Effects/AudioBusManager.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "XQALFixture.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterSequences.h"
#include "support/GameDataWriterSounds.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::F;
using mbtest::N;
using mbtest::S;
using mbtest::V;
using mbtest::W;

constexpr int32_t kFrames = 8;

// A mono ramp long enough to loop only after the run, so that where the sound starts shows in
// every sample.
std::vector<uint8_t> RampWave() {
    std::vector<int16_t> samples(96000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(static_cast<int32_t>(i % 20000) - 10000);
    return mbtest::MakeWave({.rate = 48000, .samples = mbtest::S16Bytes(samples)});
}

void AddSound(mbtest::GameDataWriter& w) {
    mbtest::AddAudioGroupChunk(w, {{.name = "audiogroup_default"}});
    mbtest::AddSoundChunk(w, {{.name = "snd_ramp", .kind = 101, .audioFileIndex = 0}});
    mbtest::AddAudioChunk(w, {{.image = RampWave()}});
}

// A sequence of 60 frames a second whose audio track plays sound 0 (looping) from frame 0;
// EFFECTS are children of the audio track.
mbtest::SequenceSpec AudioSequence(std::vector<mbtest::SeqTrackSpec> effects = {}, float keyLength = 120) {
    mbtest::SequenceSpec s{.name = "seq_sound", .playbackSpeed = 60, .playbackSpeedType = 0, .length = 120};
    mbtest::SeqTrackSpec audio{.typeName = "KDAudioTrack", .name = "sound"};
    audio.keys = {{.frame = 0, .length = keyLength, .channels = {{W(0), W(0), W(-1), W(0)}}}};
    audio.children = std::move(effects);
    s.tracks = {audio};
    return s;
}

mbtest::ScriptGame SequenceGame(mbtest::SequenceSpec sequence) {
    mbtest::ScriptGame game;
    game.extraChunks = [sequence](mbtest::GameDataWriter& w) {
        AddSound(w);
        mbtest::AddSequenceChunk(w, {sequence});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "played", .sprite = 0, .x = 300, .y = 40}};
    game.roomLayers = {assets};
    return game;
}

// Runs the game for kFrames frames on a manual null device, one block mixed before each frame.
struct MixedRun {
    mbtest::GameRunResult result;
    std::vector<int16_t> mix;
    std::vector<double> slotGains;  // the gain of the effect on slot 7 of each made bus
};

MixedRun RunMixed(const mbtest::ScriptGame& game) {
    ManualClock clock;
    BlockRecorder sink;
    XQALDeviceOptions device;
    device.nullOnly = true;
    device.manual = true;
    device.clock = &clock;
    device.sink = &sink;
    AudioInterfaceOptions audio;
    audio.device = &device;
    audio.clock = &clock;
    MixedRun run;
    run.result = game.Run(mbtest::GameRunOptions().NoWindow().Frames(kFrames).Audio(&audio).BeforeFrame([&](int64_t) {
        clock.now += 16666667;
        if (xqalGetDevice() != nullptr) static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost().RenderBlocks(1);
    }));
    run.mix = sink.s16;
    return run;
}

bool Audible(const std::vector<int16_t>& mix) {
    for (int16_t v : mix)
        if (std::abs(v) > 100) return true;
    return false;
}

// The same sound played by game code in the first step: an emitter where the element stands and
// the head's first frame (1 / 60 s) as the start.
mbtest::ScriptGame TwinGame() {
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) { AddSound(w); };
    game.Create().Call("e", "audio_emitter_create").Call("started", "real", {N(0)});
    game.Step()
        .Raw("push.v self $started$\npush.d 0\nconv.d.v\nset.v.v eq\nbf skip")
        .Call("", "audio_emitter_position", {V("e"), N(300), N(40), N(0)})
        .Call("s", "audio_play_sound_on", {V("e"), N(0), N(1), N(1)})
        .Call("", "audio_sound_set_track_position", {V("s"), N(1.0 / 60.0)})
        .Call("started", "real", {N(1)})
        .Raw("skip:");
    return game;
}

TEST(SequenceAudioGame, AnAudioTrackMixesAsItsSoundPlayedOnAnEmitterWhereTheTrackIs) {
    const MixedRun sequence = RunMixed(SequenceGame(AudioSequence()));
    const MixedRun twin = RunMixed(TwinGame());
    EXPECT_EQ(sequence.result.exitCode, 0);
    EXPECT_EQ(twin.result.exitCode, 0);
    ASSERT_EQ(sequence.mix.size(), twin.mix.size());
    ASSERT_TRUE(Audible(sequence.mix));
    for (size_t i = 0; i < sequence.mix.size(); ++i) ASSERT_EQ(sequence.mix[i], twin.mix[i]) << "sample " << i;
}

// An effect child whose gain channel (channel 1) holds 0.25: a gain effect that the track's bus
// gets on its top slot, or the bus's own gain ("audioEffect_bus", whose bypass channel has no
// keys and stays off). Either way what reaches the output is a quarter of the plain track's mix.
TEST(SequenceAudioGame, EffectChildrenDriveTheTracksBusAndItsEffects) {
    const MixedRun plain = RunMixed(SequenceGame(AudioSequence()));
    ASSERT_TRUE(Audible(plain.mix));
    const struct {
        const char* name;
        int32_t kind;
    } children[] = {{"audioEffect_gain", 38}, {"audioEffect_bus", 34}};
    for (const auto& child : children) {
        mbtest::SeqTrackSpec effect{.typeName = "KDAudioEffectTrack", .name = child.name, .subType = child.kind,
                                    .interpolation = 0};
        effect.keys = {{.frame = 0, .length = 120, .channels = {{W(1), F(0.25f), W(0), W(-1)}}}};
        const MixedRun effected = RunMixed(SequenceGame(AudioSequence({effect})));
        EXPECT_EQ(effected.result.exitCode, 0) << child.name;
        ASSERT_EQ(plain.mix.size(), effected.mix.size()) << child.name;
        // The first blocks carry the gain's glide from where it stood; the last is settled.
        const size_t block = plain.mix.size() / kFrames;
        for (size_t i = plain.mix.size() - block; i < plain.mix.size(); ++i)
            ASSERT_NEAR(effected.mix[i], plain.mix[i] * 0.25, 1.0) << child.name << " sample " << i;
    }
}

// A key three frames long: its sound plays while the head is in it and is stopped when the head
// leaves it, so the last blocks are silent.
TEST(SequenceAudioGame, TheSoundStopsWhenTheHeadLeavesItsKey) {
    const MixedRun run = RunMixed(SequenceGame(AudioSequence({}, 3)));
    EXPECT_EQ(run.result.exitCode, 0);
    const size_t block = run.mix.size() / kFrames;
    ASSERT_TRUE(Audible(std::vector<int16_t>(run.mix.begin(), run.mix.begin() + static_cast<long>(3 * block))));
    for (size_t i = run.mix.size() - 2 * block; i < run.mix.size(); ++i) ASSERT_EQ(run.mix[i], 0) << "sample " << i;
}

// Pausing the sequence pauses its sound and playing it again resumes it.
TEST(SequenceAudioGame, PausingTheSequencePausesItsSound) {
    mbtest::ScriptGame game = SequenceGame(AudioSequence());
    game.Create()
        .Raw("push.d 3\npush.i 0\npop.v.d self $alarm$ []\npush.d 6\npush.i 1\npop.v.d self $alarm$ []")
        .Call("all", "layer_get_all_elements", {S("Assets")})
        .Call("e", "array_get", {V("all"), N(0)});
    game.On(2, 0).Call("", "layer_sequence_pause", {V("e")});
    game.On(2, 1).Call("", "layer_sequence_play", {V("e")});
    const MixedRun run = RunMixed(game);
    EXPECT_EQ(run.result.exitCode, 0);
    const size_t block = run.mix.size() / kFrames;
    std::string heard;
    for (size_t b = 0; b < kFrames; ++b)
        heard += Audible(std::vector<int16_t>(run.mix.begin() + static_cast<long>(b * block),
                                              run.mix.begin() + static_cast<long>((b + 1) * block)))
                     ? '+'
                     : '-';
    // Paused by the alarm of frame 3, played again by the one of frame 6.
    EXPECT_EQ(heard, "-++---++");
    // It goes on from where it stopped: the last two blocks are those the plain track plays third
    // and fourth.
    const MixedRun plain = RunMixed(SequenceGame(AudioSequence()));
    ASSERT_EQ(plain.mix.size(), run.mix.size());
    for (size_t i = 0; i < 2 * block; ++i) ASSERT_EQ(run.mix[6 * block + i], plain.mix[3 * block + i]) << "sample " << i;
}

// Game code frees the emitter the sequence made: the sequence says so, makes another and plays on.
TEST(SequenceAudioGame, AnEmitterFreedByGameCodeIsMadeAgain) {
    mbtest::ScriptGame game = SequenceGame(AudioSequence());
    game.On(2, 0).Call("", "audio_emitter_free", {N(0)});
    game.Create().Raw("push.d 3\npush.i 0\npop.v.d self $alarm$ []");
    const MixedRun run = RunMixed(game);
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_TRUE(run.result.Logged("Audio emitter with index 0 does not exist!"));
    EXPECT_TRUE(run.result.dialogs.empty());
    const size_t block = run.mix.size() / kFrames;
    EXPECT_TRUE(Audible(std::vector<int16_t>(run.mix.end() - static_cast<long>(block), run.mix.end())));
}

// Nine effect children: the first eight in list order fill slots 7 down to 0, the ninth finds
// none and says so in the log, and the sequence plays on.
TEST(SequenceAudioGame, ANinthEffectFindsNoSlot) {
    std::vector<mbtest::SeqTrackSpec> effects;
    for (int k = 0; k < 9; ++k) {
        mbtest::SeqTrackSpec gain{.typeName = "KDAudioEffectTrack", .name = "audioEffect_gain", .subType = 38,
                                  .interpolation = 0};
        gain.keys = {{.frame = 0, .length = 120, .channels = {{W(1), F(0.1f * static_cast<float>(k + 1)), W(0), W(-1)}}}};
        effects.push_back(gain);
    }
    ManualClock clock;
    BlockRecorder sink;
    XQALDeviceOptions device;
    AudioInterfaceOptions audio;
    device.nullOnly = device.manual = true;
    device.clock = &clock;
    device.sink = &sink;
    audio.device = &device;
    audio.clock = &clock;
    std::vector<int32_t> filled;
    const mbtest::GameRunResult r = SequenceGame(AudioSequence(effects))
                                        .Run(mbtest::GameRunOptions().NoWindow().Frames(2).Audio(&audio).BeforeFrame(
                                            [&](int64_t frame) {
                                                if (frame != 1 || Audio_Engine() == nullptr) return;
                                                for (MixBus* bus : Audio_Engine()->Buses()->CreatedBuses())
                                                    for (int32_t slot = 0; slot < 8; ++slot)
                                                        if (bus->GetSlot(slot) != nullptr) filled.push_back(slot);
                                            }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.dialogs.empty());
    EXPECT_TRUE(r.Logged("Failed to push effect to bus. Audio tracks cannot hold more than 8 audio effect tracks"));
    EXPECT_TRUE(r.Logged("Failed to assign effect to bus. Audio tracks cannot hold more than 8 audio effect tracks"));
    EXPECT_EQ(filled, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// A sequence that nests the audio sequence through COUNT sequence tracks, each key over the whole
// length.
mbtest::ScriptGame NestingGame(int count) {
    mbtest::SequenceSpec outer{.name = "seq_outer", .playbackSpeed = 60, .playbackSpeedType = 0, .length = 120};
    for (int k = 0; k < count; ++k) {
        mbtest::SeqTrackSpec nest{.typeName = "KDSequenceTrack", .name = "nest" + std::to_string(k)};
        nest.keys = {{.frame = 0, .length = 120, .channels = {{W(0), W(1)}}}};
        outer.tracks.push_back(nest);
    }
    mbtest::ScriptGame game = SequenceGame(outer);
    game.extraChunks = [outer](mbtest::GameDataWriter& w) {
        AddSound(w);
        mbtest::AddSequenceChunk(w, {outer, AudioSequence()});
    };
    return game;
}

// One audio track reached through two nestings keeps a sound of its own for each: the mix is
// twice that of a single nesting, which itself plays as the audio sequence does on its own.
TEST(SequenceAudioGame, EachNestingOfAnAudioTrackPlaysItsOwnSound) {
    const MixedRun plain = RunMixed(SequenceGame(AudioSequence()));
    const MixedRun once = RunMixed(NestingGame(1));
    const MixedRun twice = RunMixed(NestingGame(2));
    EXPECT_EQ(once.result.exitCode, 0);
    EXPECT_EQ(twice.result.exitCode, 0);
    ASSERT_TRUE(Audible(plain.mix));
    ASSERT_EQ(once.mix.size(), plain.mix.size());
    ASSERT_EQ(twice.mix.size(), plain.mix.size());
    for (size_t i = 0; i < plain.mix.size(); ++i) {
        ASSERT_EQ(once.mix[i], plain.mix[i]) << "sample " << i;
        ASSERT_NEAR(twice.mix[i], 2 * plain.mix[i], 1) << "sample " << i;
    }
}

TEST(SequenceAudioGame, WithoutAudioTheTrackPlaysNothingAndReportsNothing) {
    mbtest::SeqTrackSpec gain{.typeName = "KDAudioEffectTrack", .name = "audioEffect_gain", .subType = 38,
                              .interpolation = 0};
    gain.keys = {{.frame = 0, .length = 120, .channels = {{W(1), F(0.25f), W(0), W(-1)}}}};
    mbtest::ScriptGame game = SequenceGame(AudioSequence({gain}));
    game.Step().Say("step");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(3).Arg("-noaudio"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> step", "> step", "> step"}));
    EXPECT_FALSE(r.Logged("emitter"));
}

}  // namespace
