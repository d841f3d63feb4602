// The sound tables without the loader: the id space, slot reuse, names, groups that make
// buffers, loop points; the listener record and the playback-end notices.
#include <gtest/gtest.h>

#include "Files/Sound/Assets/Audio_Listener.h"
#include "Files/Sound/Assets/Audio_PlaybackNotices.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "support/AudioBufferEngineFake.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriterSounds.h"

namespace {

using namespace mbtest;

// Fields not named here keep the description's own defaults. The group and index must match the
// later AttachAudioImage call for the sound to get its data: Entry("early", 1, 0) goes with
// AttachAudioImage(1, 0, ...).
SoundEntryDescription Entry(const char* name, int32_t group = 0, int32_t index = 0, int32_t kind = 101) {
    SoundEntryDescription d;
    d.name = name;
    d.kind = kind;
    d.groupId = group;
    d.audioFileIndex = index;
    return d;
}

// An audio entry as the "AUDO" list holds it: a length word, then the image.
std::vector<uint8_t> AudioEntry(const std::vector<uint8_t>& image) {
    // The length word counts the image alone and is copied in the host's byte order: an image of
    // 48 bytes gives an entry of 52 bytes whose first four hold 48.
    std::vector<uint8_t> entry(4 + image.size());
    const auto n = static_cast<uint32_t>(image.size());
    std::memcpy(entry.data(), &n, 4);
    std::memcpy(entry.data() + 4, image.data(), image.size());
    return entry;
}

// An id divided by 100000 gives the table, and the remainder gives the slot: 300001 is slot 1 of
// the streams. The checks share one set of tables, so each id expected further down depends on the
// adds and removals before it.
TEST(SoundTablesTest, IdsChooseTheTableAndDeletedSlotsAreReused) {
    SoundAssets t;
    EXPECT_EQ(t.RegisterSound(Entry("a")), 0);
    EXPECT_EQ(t.RegisterSound(Entry("b")), 1);
    EXPECT_EQ(t.RegisterSound(Entry("c")), 2);
    // Returns a unique_ptr, so each call below hands ownership of the new sound to the tables, and
    // the test reaches it again only through Find.
    auto made = [](const char* name) {
        auto s = std::make_unique<CSound>();
        s->name = name;
        return s;
    };
    EXPECT_EQ(t.Add(SoundTable::BufferSounds, made("buffer sound: 100000")), 100000);
    EXPECT_EQ(t.Add(SoundTable::PlayQueues, made("q")), 200000);
    EXPECT_EQ(t.Add(SoundTable::Streams, made("s0")), 300000);
    EXPECT_EQ(t.Add(SoundTable::Streams, made("s1")), 300001);

    EXPECT_EQ(t.Find(1)->name, "b");
    EXPECT_EQ(t.Find(100000)->name, "buffer sound: 100000");
    EXPECT_EQ(t.Find(300001)->name, "s1");
    // 400001 / 100000 is 4, which is none of the tables filled above, so the remainder 1 is looked
    // up among the game sounds and gives the same pointer as Find(1).
    EXPECT_EQ(t.Find(400000 + 1), t.Find(1)) << "any other quotient reads the game-sound table: never an instance id";
    EXPECT_EQ(t.Find(-1), nullptr);
    t.Find(300000)->destroyPending = 1;
    EXPECT_EQ(t.Find(300000), nullptr) << "a stream waiting for deletion is absent";
    EXPECT_EQ(t.Count(), 7) << "but still counted";
    // ListIds is told no size, so the array must have room for Count() ids: 3 game sounds, 1
    // buffer sound, 1 queue and 2 streams make 7. The stream waiting for deletion is listed too,
    // and leaving it out of the size would overrun the array.
    std::vector<int32_t> ids(static_cast<size_t>(t.Count()));
    t.ListIds(ids.data());
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 100000, 200000, 300000, 300001}));

    // Fewer than 100000 game sounds: a buffer sound's id has no asset name.
    EXPECT_EQ(t.GetName(100000), nullptr);

    // Deleting has to clear the slot, the asset name and the name index together. An index entry
    // left behind would make FindByName answer an id that the next registered sound takes over.
    t.Delete(1);
    EXPECT_EQ(t.Find(1), nullptr);
    EXPECT_EQ(t.GetName(1), nullptr);
    EXPECT_EQ(t.FindByName("b"), -1);
    EXPECT_EQ(t.RegisterSound(Entry("d")), 1) << "the next sound takes the freed index";
    EXPECT_STREQ(t.GetName(1), "d");
    EXPECT_EQ(t.FindByName("d"), 1);
    // Remove answers true only if the id was present in the named table: the second call finds the
    // slot already empty, and id 1 belongs to the game sounds.
    EXPECT_TRUE(t.Remove(SoundTable::Streams, 300001));
    EXPECT_FALSE(t.Remove(SoundTable::Streams, 300001));
    EXPECT_FALSE(t.Remove(SoundTable::Streams, 1));
    EXPECT_FALSE(t.Remove(SoundTable::Game, 0)) << "game sounds leave through Delete";
    EXPECT_STREQ(t.GetName(0), "a");
    // Slot 1 was freed above, while slot 0 is still held by the stream waiting for deletion, so
    // the new stream must not get 300000.
    EXPECT_EQ(t.Add(SoundTable::Streams, made("s2")), 300001);
}

// Both sounds are called "a", so what is left after Delete(0) shows that the right one went: the
// group must keep the pointer to sound 1.
TEST(SoundTablesTest, DeletingASoundStopsItsVoicesAndLeavesItsGroup) {
    SoundAssets t;
    t.RegisterGroup("audiogroup_default");
    t.RegisterSound(Entry("a"));
    t.RegisterSound(Entry("a"));
    std::vector<std::string> stopped;
    // The first hook maps an instance id to a sound id, or -1 for none. The second reads the name
    // of the sound it is given, so Delete must call it while that sound still exists.
    t.SetVoiceHooks({.soundOfInstance = [](int32_t instance) { return instance == 400001 ? 1 : -1; },
                     .stopVoicesOf = [&](const CSound& s) { stopped.push_back(s.name); }});
    EXPECT_STREQ(t.GetName(400001), "a") << "an instance names the sound it plays";
    EXPECT_EQ(t.GetName(400002), nullptr);
    t.Delete(0);
    EXPECT_EQ(stopped, std::vector<std::string>{"a"});
    // The group holds plain pointers to sounds, so an entry left for sound 0 would dangle after
    // the delete.
    EXPECT_EQ(t.Groups().Find(0)->sounds, std::vector<CSound*>{t.Find(1)});
    EXPECT_EQ(t.FindByName("a"), -1) << "the later sound of the name never had the index entry";
}

TEST(SoundTablesTest, SoundsJoiningAUsableGroupGetTheirBufferAtOnce) {
    SoundAssets t;
    AudioBufferEngineFake engine;
    t.SetEngine(&engine);
    const std::vector<uint8_t> entry = AudioEntry(MakeWave({.samples = S16Bytes({1, 2})}));
    t.RegisterGroup("audiogroup_default");
    t.RegisterGroup("level");
    t.RegisterSound(Entry("early", 1, 0));
    t.AttachAudioImage(1, 0, entry.data());
    EXPECT_EQ(t.Find(0)->engineBuffer, 0) << "a group that is not loaded has no buffers";

    // The state is set by hand in place of a loader. Loading already counts as usable, so the
    // buffers can be made before the group reaches AUDIO_GROUP_LOADED.
    t.Groups().Find(1)->state = AUDIO_GROUP_LOADING;
    t.MakeGroupBuffers(1);
    const int32_t first = t.Find(0)->engineBuffer;
    EXPECT_TRUE(engine.IsBuffer(first));
    // The second call must skip a sound whose engineBuffer is not 0. Otherwise the engine would
    // hold two buffers and the first would have no owner.
    t.MakeGroupBuffers(1);
    EXPECT_EQ(t.Find(0)->engineBuffer, first) << "made once";
    EXPECT_EQ(engine.buffers.size(), 1u);

    // A sound that arrives with its data while the group is usable is made on registration;
    // sounds registered before their group exists join it when it is made.
    SoundAssets u;
    // The second set of tables uses the same engine, so the buffer count checked at the end covers
    // both sets.
    u.SetEngine(&engine);
    u.RegisterSound(Entry("before", 0, 0));
    u.RegisterGroup("audiogroup_default");
    EXPECT_EQ(u.Groups().Find(0)->sounds.size(), 1u);
    u.Groups().Find(0)->state = AUDIO_GROUP_LOADED;
    // Attaching alone makes no buffer, even in a loaded group: sound 0 still has 0 when
    // MakeEngineBuffer is called for it below.
    u.AttachAudioImage(0, 0, entry.data());
    // This sound has the same group and index as "before", but the image was attached before it
    // was registered, so it does not inherit it.
    u.RegisterSound(Entry("after", 0, 0));
    EXPECT_EQ(u.Find(1)->engineBuffer, 0) << "its own data has not come";

    // A damaged image leaves the buffer as it was and says so.
    const std::vector<uint8_t> bad = AudioEntry(MakeWave({.samples = S16Bytes({1}), .dataBeforeFmt = true}));
    u.AttachAudioImage(0, 0, bad.data());
    LogCapture log;
    // The damaged image has replaced the good one. The call has to fail with two messages, the
    // first naming the sound and the reason, the second the failed creation.
    u.MakeEngineBuffer(*u.Find(0));
    EXPECT_EQ(u.Find(0)->engineBuffer, 0) << "left as it was";
    EXPECT_TRUE(log.Contains("Error: sound 'before': the data chunk comes before the fmt chunk"));
    EXPECT_TRUE(log.Contains("Error: Failed to create AL buffer from file image"));

    t.FreeAll();
    EXPECT_TRUE(engine.buffers.empty()) << "freeing the sounds deletes their buffers";
}

TEST(SoundTablesTest, LoopPointsStayInsideTheSound) {
    // The fields follow the order of the steps: length and loopEnd are the state before, then the
    // start is set and checked, then the end.
    struct Case {
        float length;
        double loopEnd, setStart;
        double wantStart;
        double setEnd, wantEnd;
    } cases[] = {
        {10, 0, 4, 4, 6, 6},       // inside
        {10, 0, -1, 0, -2, 0},     // below 0: 0, and an end at or below 0 means the sound's end
        {10, 0, 12, 10, 12, 10},   // past the length: the length
        {10, 5, 7, 5, 3, 5},       // a start past the end stops there; an end before the start moves to it
        {-1, 0, 3, 0, 3, 0},       // a length not known yet holds both at 0
    };
    for (const Case& c : cases) {
        CSound s;
        s.length = c.length;
        s.loopEnd = c.loopEnd;
        // A loopEnd of 0 stands for the length, so a start of 12 in a sound of length 10 is held
        // at 10. With loopEnd 5 a start of 7 becomes 5.
        s.SetLoopStart(c.setStart);
        EXPECT_DOUBLE_EQ(s.loopStart, c.wantStart) << c.setStart;
        // The end is checked against the start just stored, so the order of the two calls matters:
        // after the start became 5, an end of 3 is raised to 5.
        s.SetLoopEnd(c.setEnd);
        EXPECT_DOUBLE_EQ(s.loopEnd, c.wantEnd) << c.setEnd;
    }
}

TEST(ListenerTest, ApplyWritesPositionVelocityAndOrientationAndLogsErrors) {
    ListenerState l;
    l.SetPosition(1, 2, 3);
    l.SetVelocity(4, 5, 6);
    l.SetOrientation(0, 0, 1, 0, 1, 0);
    AudioBufferEngineFake engine;
    // With an engine the gain is written at once; with null it is only stored. The engine
    // therefore still has 0.25 while the record says 0.5.
    l.SetGain(0.25f, &engine);
    l.SetGain(0.5f, nullptr);
    EXPECT_FLOAT_EQ(l.Gain(), 0.5f);
    Listener_Apply(l, engine);
    // One entry comes from SetGain and three from Listener_Apply, which does not send the gain.
    ASSERT_EQ(engine.listener.size(), 4u);
    EXPECT_EQ(engine.listener[0].parameter, SoundAl::kGain);
    EXPECT_EQ(engine.listener[1].parameter, SoundAl::kPosition);
    EXPECT_EQ(engine.listener[1].values, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(engine.listener[2].parameter, SoundAl::kVelocity);
    EXPECT_EQ(engine.listener[3].parameter, SoundAl::kOrientation);
    EXPECT_EQ(engine.listener[3].values, (std::vector<float>{0, 0, 1, 0, 1, 0}));

    // 40963 is 0xA003, AL_INVALID_VALUE. All three messages are expected, so a failed write must
    // not keep the next one from being tried.
    engine.failListener = true;
    LogCapture log;
    Listener_Apply(l, engine);
    EXPECT_TRUE(log.Contains("Error setting listener position 40963"));
    EXPECT_TRUE(log.Contains("Error setting listener velocity 40963"));
    EXPECT_TRUE(log.Contains("Error setting listener orientation 40963"));
}

// Register takes the voice, the instance id and the sound id. The queue turns the voice into its
// source, so the tests report ends by source number: voice 0 ends as 10, voice 1 as 11.
class PlaybackNoticeTest : public testing::Test {
protected:
    // Voice v plays on source 10 + v.
    PlaybackNoticeQueue q{[](int32_t voice) { return 10 + voice; }};
    // Take answers 0 as long as it delivers a notice, so the loop leaves the output empty for the
    // next check.
    std::vector<PlaybackNotice> TakeAll() {
        std::vector<PlaybackNotice> out;
        PlaybackNotice n;
        while (q.Take(&n) == 0) out.push_back(n);
        return out;
    }
    // Folds the stopped flag into the sign, so one list checks both order and cause: -400001 is
    // instance 400001 stopped, 400001 is one that ran out.
    static std::vector<int32_t> Instances(const std::vector<PlaybackNotice>& ns) {
        std::vector<int32_t> ids;
        for (const PlaybackNotice& n : ns) ids.push_back(n.instanceId * (n.stopped ? -1 : 1));
        return ids;
    }
};

TEST_F(PlaybackNoticeTest, AStopByTheGameAndTheEndSeenByTheMixerGiveOneNotice) {
    q.Register(0, 400001, 3);
    // The stop only marks the play. Were it to queue a notice of its own, the end of source 10
    // reported next would make a second one.
    q.MarkStopped(0);
    const int32_t ended[] = {10};
    q.SourcesEnded(ended, 1);
    q.Drain();
    const std::vector<PlaybackNotice> got = TakeAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].soundId, 3);
    EXPECT_EQ(Instances(got), std::vector<int32_t>{-400001});
    // The 7s show that Take does not touch the notice when it has nothing to deliver.
    PlaybackNotice n{7, 7, 7};
    EXPECT_EQ(q.Take(&n), 1) << "an empty output answers 1";
    EXPECT_EQ(n.instanceId, 7);
    EXPECT_EQ(q.Take(nullptr), 1);
}

TEST_F(PlaybackNoticeTest, PlaysOnOneSourceEndInTheirOrder) {
    q.Register(0, 400001, 1);
    q.Register(0, 400002, 1);
    q.Register(1, 400003, 2);
    // Each reported source ends its oldest waiting play. 11 ends 400003 and 10 ends 400001, in the
    // order of the report, while 400002 keeps waiting on source 10.
    const int32_t first[] = {11, 10, 99};  // 99 plays nothing
    q.SourcesEnded(first, 3);
    q.Drain();
    EXPECT_EQ(Instances(TakeAll()), (std::vector<int32_t>{400003, 400001}));
    const int32_t second[] = {10, 10};  // the second report of one source finds one play left
    q.SourcesEnded(second, 2);
    q.Drain();
    EXPECT_EQ(Instances(TakeAll()), (std::vector<int32_t>{400002}));
    q.Drain();
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(PlaybackNoticeTest, ClearAllEndsEveryWaitingPlayAsStoppedBySource) {
    q.Register(5, 400005, 1);
    q.Register(0, 400001, 1);
    q.Register(0, 400002, 1);
    q.MarkStopped(5);
    q.ClearAll();
    // The order follows the source number, not the registration: source 10 gives its two plays
    // first, then 15 gives 400005. No Drain is needed, and the play already marked as stopped
    // still gives only one notice.
    EXPECT_EQ(Instances(TakeAll()), (std::vector<int32_t>{-400001, -400002, -400005}));
    q.Drain();
    EXPECT_TRUE(TakeAll().empty()) << "nothing stays due after the clear";
}

}  // namespace
