// Audio groups: the group file's list read without trusting its numbers, and the load, unload and
// gain of a group against the engine on the null device in manual mode.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/Groups/Audio_GroupFile.h"
#include "Files/Sound/Groups/Audio_Groups.h"
#include "Files/Sound/XQAL/XQAL.h"
#include "Platform/MemoryManager.h"
#include "support/AudioBufferEngineFake.h"
#include "support/GameDataWriterSounds.h"
#include "ManualEngine.h"
#include "XQALFixture.h"

namespace {

using namespace mbtest;

// Copying the bytes works at any offset, aligned or not, and uses the machine's byte order.
// Nothing is checked: the four bytes from the offset on must lie inside the file.
void Poke(std::vector<uint8_t>& file, size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); }
uint32_t Peek(const std::vector<uint8_t>& file, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, file.data() + at, 4);
    return v;
}

// The four equal samples let a test tell from a buffer's bytes which image it was made from.
std::vector<uint8_t> Wave(int16_t value) { return MakeWave({.rate = 48000, .samples = S16Bytes({value, value, value, value})}); }

// Offsets count from the start of the file, and the one for entry i stands at 20 + 4 * i, so the
// third is at 28. The pointer in the view leads to the entry's length word, not to the image
// behind it. An entry without audio keeps its place as a null pointer, because sounds find their
// audio by index.
TEST(AudioGroupFileTest, EntriesAreFoundByTheirOffsetsAndZeroMeansNone) {
    const std::vector<uint8_t> file = MakeAudioGroupFile({{.image = Wave(1)}, {.present = false}, {.image = Wave(2)}});
    AudioGroupFileView view;
    std::string why;
    ASSERT_EQ(AudioGroupFile_Read(file.data(), file.size(), &view, &why), AudioGroupFileCheck::Ok) << why;
    EXPECT_EQ(view.tag, 0x4F445541u);
    ASSERT_EQ(view.entries.size(), 3u);
    EXPECT_EQ(view.entries[0], file.data() + Peek(file, 20));
    EXPECT_EQ(view.entries[1], nullptr);
    EXPECT_EQ(Peek(file, Peek(file, 28)), Wave(2).size()) << "an entry starts with its image's length";
}

TEST(AudioGroupFileTest, DamagedFilesAreRefusedWithoutReadingPastTheirEnd) {
    const std::vector<uint8_t> good = MakeAudioGroupFile({{.image = Wave(1)}, {.image = Wave(2)}});
    // Where the second entry starts depends on the size of the first image, so it is read from the
    // table instead of being written down as a number.
    const uint32_t second = Peek(good, 24);
    // BadChunk stands for a header that cannot be used, and Damaged for a usable header whose
    // numbers lead outside the file. The large values also catch 32-bit arithmetic: 0x40000000
    // entries of four bytes make 0x100000000, which wraps to 0 and would look as if it fitted. The
    // entry cut short has its chunk size corrected to match, so that only the check of the entry
    // itself can find it.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        AudioGroupFileCheck check;
        std::string why;
    } cases[] = {
        {"wrong tag", [](auto& f) { f[11] = 'X'; }, AudioGroupFileCheck::BadChunk, ""},
        {"zero chunk size", [](auto& f) { Poke(f, 12, 0); }, AudioGroupFileCheck::BadChunk, ""},
        {"cut inside the header", [](auto& f) { f.resize(14); }, AudioGroupFileCheck::BadChunk, ""},
        {"cut before the tag", [](auto& f) { f.resize(6); }, AudioGroupFileCheck::BadChunk, ""},
        {"chunk longer than the file", [](auto& f) { Poke(f, 12, static_cast<uint32_t>(f.size())); },
         AudioGroupFileCheck::Damaged, "runs past the end of the file"},
        {"count beyond the file", [](auto& f) { Poke(f, 16, 0x40000000); }, AudioGroupFileCheck::Damaged,
         "its list of 1073741824 entries runs past the end of the file"},
        {"offset beyond the file", [](auto& f) { Poke(f, 20, 0xFFFFFFF0); }, AudioGroupFileCheck::Damaged,
         "entry 0 at 4294967280 runs past the end of the file"},
        {"length beyond the file", [second](auto& f) { Poke(f, second, 0xFFFFFFFF); }, AudioGroupFileCheck::Damaged,
         "entry 1 at " + std::to_string(second) + " runs past the end of the file"},
        {"entry cut short", [](auto& f) { f.resize(f.size() - 8); Poke(f, 12, static_cast<uint32_t>(f.size() - 16)); },
         AudioGroupFileCheck::Damaged, "entry 1 at"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = good;
        // Shrinking a vector keeps its memory, so the bytes cut off could still be read here
        // without notice.
        c.damage(file);
        // A copy of exactly the file's bytes, so that a read past them shows under the sanitizers.
        std::vector<uint8_t> exact(file.begin(), file.end());
        AudioGroupFileView view;
        std::string why;
        EXPECT_EQ(AudioGroupFile_Read(exact.data(), exact.size(), &view, &why), c.check) << c.what;
        // An empty text means that the case expects only the result and makes no claim about the
        // reason.
        if (!c.why.empty()) {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        }
        // A refused file leaves no entries behind, not even those that were good before the bad
        // one.
        EXPECT_TRUE(view.entries.empty()) << c.what;
    }
}

// The game's sounds as the voices see them: each game sound of a test plays a constant buffer.
class GroupSounds final : public AudioSoundTables {
public:
    // The pointer leads into a map, whose elements stay where they are when others are added, so
    // it remains valid until the sound is erased. An unknown id gives null.
    EngineSound* Find(int32_t id) override {
        auto it = sounds.find(id);
        return it == sounds.end() ? nullptr : &it->second;
    }
    // Group state and gain are asked of the real groups at each call, so an unload or a fade
    // started by a test reaches the voices without being copied here.
    bool GroupLoaded(int32_t group) override { return Audio_GroupIsLoaded(group); }
    float GroupGain(int32_t group) override { return Audio_GroupGetGain(group); }
    std::map<int32_t, EngineSound> sounds;
};

// The log callback captures nothing and so cannot reach the fixture. The lines are kept in a
// static that outlives each test, which is why SetUp has to empty it.
std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}

// Two sets of buffers are in use. The sound tables make theirs in the fake, where a test can look
// at the bytes, while voices play from the playback library's own buffers held in engineSounds. A
// sound loaded with its group is therefore not playable until PlayableSound has given it a buffer
// of the second kind.
class AudioGroupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AudioEngineOptions options = ManualEngineOptions(device, clock, sink);
        options.sounds = &engineSounds;
        // The engine has to run before PlayableSound makes a buffer in the playback library at the
        // end of this method.
        Audio_Start(options);
        // The tables are shared by the whole program, so what an earlier test left is dropped
        // before ids and group numbers are handed out again from 0.
        Audio_Sounds().FreeAll();
        Audio_Sounds().SetEngine(&buffers);
        Lines().clear();
        Console_SetLogCallback([](const char* line) { Lines().push_back(line); });
        Audio_RegisterGroup("audiogroup_default");
        Audio_RegisterGroup("music");
        // Sound 0 goes to group 0. Sounds 1 and 2 go to "music" with file indices 0 and 1, since
        // the index counts within the group.
        for (int32_t i = 0; i < 3; ++i) {
            const std::string name = "snd" + std::to_string(i);
            Audio_RegisterSound({.name = name.c_str(), .kind = SOUND_KIND_WAVE, .groupId = i == 0 ? 0 : 1,
                                 .audioFileIndex = i == 0 ? 0 : i - 1});
        }
        PlayableSound(1);
    }
    void TearDown() override {
        // The groups shut down first, while the sounds, the buffers and the engine they work on
        // are still there. The engine itself stops last, the reverse of SetUp.
        Audio_GroupsShutdown();
        Console_SetLogCallback(nullptr);
        Audio_Sounds().FreeAll();
        Audio_Sounds().SetEngine(nullptr);
        Audio_Stop();
    }
    // A sound the engine can play (its buffer made here, as the voices need one).
    void PlayableSound(int32_t id) {
        // The record is created on first use. The sound must already be registered, because its
        // group is read below without a check for null.
        EngineSound& s = engineSounds.sounds[id];
        s.name = "snd" + std::to_string(id);
        s.groupId = Sound_Find(id)->audioGroupId;
        xqalGenBuffers(1, &s.buffer);
        // 48000 samples of two bytes make one second of sound. That is far longer than the ten
        // frames of 16 ms an unload is given below, so a voice that ends there was stopped and did
        // not simply run out.
        xqalBufferData(s.buffer, AL_FORMAT_MONO16, samples.data(), static_cast<int32_t>(samples.size() * 2), 48000);
    }
    // The group file's contents as a memory-manager block, its entries attached to the sounds.
    uint8_t* Block(const std::vector<uint8_t>& file) {
        // The block has to come from the memory manager because the groups take it over at
        // Audio_GroupStartLoad and may free it themselves. Until then it belongs to the test.
        auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(file.size(), __FILE__, __LINE__, false));
        std::memcpy(block, file.data(), file.size());
        AudioGroupFileView view;
        std::string why;
        EXPECT_EQ(AudioGroupFile_Read(block, file.size(), &view, &why), AudioGroupFileCheck::Ok);
        // The sounds get pointers into the block, not copies, so the block must stay alive for as
        // long as any of them has an image.
        for (size_t i = 0; i < view.entries.size(); ++i) Audio_AttachAudioImage(1, static_cast<int32_t>(i), view.entries[i]);
        return block;
    }
    // Time is given in milliseconds and the clock counts nanoseconds, so 16 becomes 16000000. The
    // engine ticks before the groups, which lets the groups see in the same frame that a voice has
    // ended.
    void Frame(int64_t ms = 16) {
        clock.now += ms * 1000000;
        Audio_Engine()->Tick();
        Audio_GroupsTick();
    }
    bool LoggedLine(const std::string& text) const {
        for (const std::string& l : Lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    ManualClock clock;
    BlockRecorder sink;
    XQALDeviceOptions device;
    GroupSounds engineSounds;
    AudioBufferEngineFake buffers;
    std::vector<int16_t> samples = std::vector<int16_t>(48000, 1000);
};

TEST_F(AudioGroupsTest, ALoadMakesTheBuffersOnItsThreadAndTheNextTickReportsItOnce) {
    const std::vector<uint8_t> file = MakeAudioGroupFile({{.image = Wave(5)}, {.image = Wave(6)}});
    uint8_t* block = Block(file);
    ASSERT_TRUE(Audio_GroupStartLoad(1, block, static_cast<int32_t>(file.size())));
    // These two checks do not depend on how fast the thread runs: even a loader that has already
    // finished leaves the group loading until the next tick.
    EXPECT_TRUE(Audio_GroupIsLoading(1));
    EXPECT_FALSE(Audio_GroupIsLoaded(1));
    // The refused call hands over no block, so there is none to account for.
    EXPECT_FALSE(Audio_GroupStartLoad(1, nullptr, 0)) << "a group already loading";
    Audio_Sounds().Groups().JoinLoaders();
    EXPECT_EQ(Audio_GroupLoadProgress(1), 100.0) << "the loader counts each sound it made";
    // The images hold 5 and 6 and belong to sounds 1 and 2, so the expected sample is the id plus
    // 4. Swapped entries would fail here.
    for (int32_t id : {1, 2}) {
        const CSound* sound = Sound_Find(id);
        ASSERT_GT(sound->engineBuffer, 0) << id;
        const AudioBufferEngineFake::Buffer* b = buffers.Find(sound->engineBuffer);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bytes, S16Bytes({static_cast<int16_t>(id + 4), static_cast<int16_t>(id + 4),
                                      static_cast<int16_t>(id + 4), static_cast<int16_t>(id + 4)}));
        EXPECT_GE(sound->audioImage, block);
        EXPECT_LT(sound->audioImage, block + file.size()) << "images are read in place in the file's block";
    }
    EXPECT_EQ(Audio_GroupPopLoaded(), -1) << "not before the tick";
    Frame();
    EXPECT_TRUE(Audio_GroupIsLoaded(1));
    // Reading a report takes it out of the queue, so the second call finds -1. The further tick
    // below makes sure that a group which stays loaded is not queued again.
    EXPECT_EQ(Audio_GroupPopLoaded(), 1);
    EXPECT_EQ(Audio_GroupPopLoaded(), -1);
    Frame();
    EXPECT_EQ(Audio_GroupPopLoaded(), -1) << "a group is reported loaded once";
    EXPECT_TRUE(LoggedLine("Audio group 1 -> Loading..."));
    EXPECT_TRUE(LoggedLine("Audio group 1 -> Loaded"));
}

TEST_F(AudioGroupsTest, AnUnloadStopsTheGroupsVoicesAndWaitsForThemBeforeReleasingTheFile) {
    const std::vector<uint8_t> file = MakeAudioGroupFile({{.image = Wave(5)}, {.image = Wave(6)}});
    uint8_t* block = Block(file);
    ASSERT_TRUE(Audio_GroupStartLoad(1, block, static_cast<int32_t>(file.size())));
    Audio_Sounds().Groups().JoinLoaders();
    Frame();
    ASSERT_TRUE(Audio_GroupIsLoaded(1));
    // Group 0 cannot be unloaded at all, and an unknown number is refused in the same way.
    EXPECT_FALSE(Audio_GroupUnload(0));
    EXPECT_FALSE(Audio_GroupUnload(7));

    SoundPlayRequest request;
    request.soundId = 1;
    const int32_t voice = Audio_Engine()->Play(request);
    // Voice numbers start at 400001, so a voice cannot be mistaken for a sound's id.
    ASSERT_GE(voice, 400001);
    ASSERT_TRUE(Audio_Engine()->SoundIsPlaying(voice));

    // The call only starts the unload. Scripts see the group as gone at once, but its file is
    // given back only after its voices have ended, and that takes ticks.
    ASSERT_TRUE(Audio_GroupUnload(1));
    EXPECT_FALSE(Audio_GroupIsLoaded(1)) << "from the call on";
    EXPECT_FALSE(Audio_GroupUnload(1)) << "a group unloading is not loaded";
    int32_t framesUnloading = 0;
    // The limit of ten frames turns an unload that never ends into a failed test instead of an
    // endless loop.
    while (!LoggedLine("Audio group 1 -> Unloaded") && framesUnloading < 10) {
        // While the voice is still active the file stays: the mixer may be reading it.
        EXPECT_EQ(Audio_GroupPopReleased(), nullptr);
        EXPECT_NE(Sound_Find(1)->audioImage, nullptr);
        Frame();
        ++framesUnloading;
    }
    EXPECT_GT(framesUnloading, 1) << "a stopped voice fades out over ticks before it ends";
    EXPECT_FALSE(Audio_Engine()->SoundIsPlaying(voice));
    // The groups do not free the file themselves after an unload: whoever takes the block from
    // here owns it and must free it. Each block is handed out once, so the next call gives null.
    EXPECT_EQ(Audio_GroupPopReleased(), block);
    MemoryManager::Free(block);
    EXPECT_EQ(Audio_GroupPopReleased(), nullptr);
    for (int32_t id : {1, 2}) {
        EXPECT_EQ(Sound_Find(id)->audioImage, nullptr) << "no image points into the released file";
        EXPECT_FALSE(buffers.IsBuffer(Sound_Find(id)->engineBuffer));
    }
    // The buffers made by the loader are gone from the fake, so loading the group again does not
    // pile up a second set.
    EXPECT_TRUE(buffers.buffers.empty());
    EXPECT_TRUE(LoggedLine("Audio group 1 -> Unloading..."));
    EXPECT_EQ(Audio_GroupLoadProgress(1), 0.0);

    // And it loads again from a new file.
    const std::vector<uint8_t> again = MakeAudioGroupFile({{.image = Wave(7)}});
    // This file has one entry for a group of two sounds. Sound 2 stays without an image, and that
    // does not keep the group from loading.
    ASSERT_TRUE(Audio_GroupStartLoad(1, Block(again), static_cast<int32_t>(again.size())));
    Audio_Sounds().Groups().JoinLoaders();
    Frame();
    EXPECT_TRUE(Audio_GroupIsLoaded(1));
}

TEST_F(AudioGroupsTest, QueriesOfGroupZeroAndOfGroupsThatDoNotExist) {
    // Group 0 counts as loaded from the start, without a file and without a tick.
    EXPECT_TRUE(Audio_GroupIsLoaded(0));
    EXPECT_EQ(Audio_GroupLoadProgress(0), 100.0);
    EXPECT_FALSE(Audio_GroupStartLoad(0, nullptr, 0)) << "group 0 holds no sounds of a file";
    EXPECT_FALSE(Audio_GroupIsLoaded(9));
    EXPECT_EQ(Audio_GroupLoadProgress(9), 0.0);
    EXPECT_STREQ(Audio_GroupName(1), "music");
    EXPECT_STREQ(Audio_GroupName(9), "");
    // An unknown group has gain 1, which leaves a voice unchanged when multiplied in, while its
    // other queries answer with nothing: not loaded, progress 0, an empty name and no sounds.
    EXPECT_EQ(Audio_GroupGetGain(9), 1.0f);
    EXPECT_EQ(Audio_GroupSoundIds(1), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Audio_GroupSoundIds(9), (std::vector<int32_t>{}));
    EXPECT_EQ(Audio_GroupCount(), 2);
    // A group without sounds never starts loading; the block it was handed is freed.
    Audio_RegisterGroup("empty");
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(16, __FILE__, __LINE__, false));
    // The refused call takes the block all the same, so the test must not free it again.
    EXPECT_FALSE(Audio_GroupStartLoad(2, block, 16));
    EXPECT_FALSE(Audio_GroupIsLoading(2));
}

TEST_F(AudioGroupsTest, AGroupsGainFadesLinearlyFromWhereItStands) {
    EXPECT_EQ(Audio_GroupGetGain(1), 1.0f);
    Audio_GroupSetGain(1, 0.5f, 1000);
    // Starting a fade changes nothing yet, since the gain moves only at a tick. From 1 to 0.5 over
    // 1000 ms it stands at 1 - 0.5 * 0.25 = 0.875 after 250 ms and at 0.625 after 750 ms.
    EXPECT_FLOAT_EQ(Audio_GroupGetGain(1), 1.0f);
    Frame(250);
    EXPECT_FLOAT_EQ(Audio_GroupGetGain(1), 0.875f);
    Frame(500);
    EXPECT_FLOAT_EQ(Audio_GroupGetGain(1), 0.625f);
    // This frame goes to 1250 ms, past the end of the fade. Carried on in a straight line the gain
    // would be 0.375, so the fade has to stop at its target.
    Frame(500);
    EXPECT_FLOAT_EQ(Audio_GroupGetGain(1), 0.5f) << "the fade ends on its target";
    // With no time to fade over, the new gain is there without a tick. Negative gains are raised
    // to 0, but there is no cut at 1, as the 2.0 below shows.
    Audio_GroupSetGain(1, -3.0f, 0);
    EXPECT_EQ(Audio_GroupGetGain(1), 0.0f) << "a gain below 0 is 0";
    Audio_GroupSetGain(1, 2.0f, -5);
    EXPECT_EQ(Audio_GroupGetGain(1), 2.0f) << "a negative time sets it at once";
}

}  // namespace
