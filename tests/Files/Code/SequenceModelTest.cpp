// The sequence object model: change stamps, keyframe stores, the evaluation path, the sequence and
// curve tables, and what the collector keeps of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalPath.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_ParamKind.h"
#include "Files/Sequence/Sequence_PathMap.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "GCFixture.h"
#include "support/RaisedError.h"

namespace {

// Fixture for the tests that need live managed objects. Setup adds a global object on top of the
// collector fixture, and teardown empties the instance, sequence and curve tables, because several
// tests expect the first index handed out to be 0.
class SequenceModelTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        MakeGlobalObject();
    }
    void TearDown() override {
        // The tables go before the base fixture is torn down, undoing SetUp in reverse order.
        SequenceInstanceTable_Free();
        SequenceTable_Free();
        AnimCurveTable_Free();
        GCFixture::TearDown();
    }

    // Reads a member by name, as a script would, and renders it as text, so that one string
    // comparison checks both kind and value: the real 30 gives "30", an empty string gives a pair
    // of quotes, an array of three gives "array 3", and a kind not handled here gives "kind" and
    // its number.
    static std::string Read(CManagedObject* o, const char* member) {
        RValue out;
        RValue_SetUnset(&out);
        Variable_GetValue(o, Variable_GetOrAddSlot(member), ARRAY_INDEX_NONE, &out);
        std::string text;
        switch (out.kind & RVALUE_KIND_MASK) {
        case VALUE_REAL: {
            char number[32];
            // The %g format drops trailing zeros and keeps six significant digits, so 12.5 reads
            // "12.5" and 30 reads "30". Expected values in the tests must be written that way.
            std::snprintf(number, sizeof number, "%g", out.val);
            text = number;
            break;
        }
        case VALUE_STRING: text = "\"" + std::string(RValue_GetText(&out)) + "\""; break;
        case VALUE_ARRAY: text = "array " + std::to_string(out.arr != nullptr ? out.arr->length : 0); break;
        case VALUE_OBJECT: text = "struct"; break;
        default: text = "kind " + std::to_string(out.kind);
        }
        // The text is already a copy by now, so the value can release whatever it holds.
        RValue_Free(&out);
        return text;
    }
    // Sets a member through the variable layer rather than the C++ field, so the refusals and
    // clamping that the tests look for take part. The field assignments elsewhere in these tests
    // go past them.
    static void Write(CManagedObject* o, const char* member, double value) {
        RValue v;
        v.val = value;
        v.flags = 0;
        v.kind = VALUE_REAL;
        Variable_SetValue(o, Variable_GetOrAddSlot(member), ARRAY_INDEX_NONE, &v);
    }
    // A weak reference from the global object, to see whether the collector freed a target.
    WeakRef* Watch(CManagedObject* target, const char* name) {
        // The reference hangs from the global object so that it outlives a collection itself. It
        // does not keep its target alive, and the target reads null once the collector has freed
        // it.
        auto* ref = new WeakRef();
        ref->SetTarget(target);
        WeakRef_Register(target, ref);
        Link(GlobalObject, name, ref);
        return ref;
    }
};

// A leaf whose Recompute is counted.
class CountingObject : public SequenceObject {
public:
    CountingObject() : SequenceObject(OBJECT_KIND_KEYFRAME_DATA) {}
    void Recompute() override { ++recomputes; }
    int recomputes = 0;
};

// RefreshIfStale answers whether the object changed after the stamp passed in. With the counter at
// N, a new object is stamped N and the counter moves to N+1. Asking against N-1 is therefore true
// and asking against N is false.
TEST_F(SequenceModelTest, StampsTellWhatChangedAndRecomputeOncePerCounterValue) {
    const SequenceStamp before = SequenceChangeCounter;
    auto* o = new CountingObject();
    EXPECT_EQ(o->changeStamp, before);
    EXPECT_EQ(o->refreshStamp, before);
    EXPECT_EQ(SequenceChangeCounter, before + 1);

    EXPECT_TRUE(o->RefreshIfStale(before - 1));
    EXPECT_FALSE(o->RefreshIfStale(before));
    EXPECT_EQ(o->recomputes, 1);  // the second call found nothing newer to recompute for

    o->MarkChanged();
    // MarkChanged stamps the object with the counter's present value, the N+1 left by the
    // constructor. The object is then newer than N, but not newer than its own stamp.
    EXPECT_EQ(o->changeStamp, before + 1);
    EXPECT_TRUE(o->RefreshIfStale(before));
    EXPECT_FALSE(o->RefreshIfStale(o->changeStamp));
    EXPECT_EQ(o->recomputes, 2);
}

// A change of a curve surfaces on the keyframe whose data uses it, by table index or embedded.
TEST_F(SequenceModelTest, CurveChangesSurfaceOnTheirKeyframes) {
    AnimationCurve* named = AnimCurve_New();
    auto* embedded = new AnimationCurve();
    for (AnimationCurve* curve : {named, embedded}) {
        auto* keyframe = new SequenceKeyframe(KEYFRAME_REAL);
        auto* data = new SequenceKeyframeData(KEYFRAME_REAL);
        data->channel = 0;
        if (curve == named)
            data->curveIndex = named->index;
        else
            data->embeddedCurve = embedded;
        auto* map = new KeyframeChannelMap(1);
        map->Insert(0, data);
        keyframe->TakeChannels(map);
        // This first refresh settles whatever building the keyframe left pending. The stamp taken
        // next then covers everything so far, and the check after it proves the keyframe quiet, so
        // a later true can come from the curve alone.
        keyframe->RefreshIfStale(keyframe->changeStamp);
        const SequenceStamp seen = keyframe->changeStamp;
        EXPECT_FALSE(keyframe->RefreshIfStale(seen));
        curve->MarkChanged();
        EXPECT_TRUE(keyframe->RefreshIfStale(seen)) << (curve == named ? "named" : "embedded");
    }
}

TEST_F(SequenceModelTest, StoresKeepTheirKeysInFrameOrder) {
    auto* store = new SequenceKeyframeStore(KEYFRAME_GRAPHIC);
    // Capacity doubles from 1 to 2 to 4 as the three keys go in, while the frames arrive as 10, 0,
    // 5 so that the last one has to be placed between two existing keys.
    const int expectedCapacity[] = {1, 2, 4};
    const float frames[] = {10, 0, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(store->InsertKeyframe(frames[i], 1, false, new KeyframeChannelMap(1)));
        EXPECT_EQ(store->capacity, expectedCapacity[i]);
    }
    auto* again = new KeyframeChannelMap(1);
    // Frame 5 is taken, so the insertion is refused although length and stretch differ. The older
    // key stays as it was, which the length of 1 checked below confirms.
    EXPECT_FALSE(store->InsertKeyframe(5, 2, true, again));
    delete again;  // a refused map stays with the caller
    ASSERT_EQ(store->GetKeyframeCount(), 3);
    EXPECT_EQ(store->keys[0]->frame, 0);
    EXPECT_EQ(store->keys[1]->frame, 5);
    EXPECT_EQ(store->keys[2]->frame, 10);
    EXPECT_EQ(store->keys[1]->length, 1);
    EXPECT_STREQ(store->ClassName(), "SequenceKeyframeStore");  // a plain struct with a member of its own
    // The script view counts the three keys in use, not the four slots allocated.
    EXPECT_EQ(Read(store, "keyframes"), "array 3");
    EXPECT_EQ(Read(store->keys[2], "frame"), "10");
}

struct KeySpec {
    float frame, length;
    bool stretch;
};
// Builds a store from a list of keys with empty channel maps, enough for tests that look at
// timing. The result of each insertion is dropped, so the frames in a list must differ or the
// store ends up shorter than the list.
SequenceKeyframeStore* StoreOf(const std::vector<KeySpec>& keys) {
    auto* store = new SequenceKeyframeStore(KEYFRAME_MESSAGE);
    for (const KeySpec& k : keys) store->InsertKeyframe(k.frame, k.length, k.stretch, new KeyframeChannelMap(1));
    return store;
}

TEST_F(SequenceModelTest, TheKeyInForceAtAPosition) {
    struct Case {
        std::vector<KeySpec> keys;
        float position, sequenceLength;
        int32_t expected;
    };
    // A plain key covers its frame up to, but not including, frame plus length: position 10
    // belongs to the second key, 9.5 to the first, and 15 is already past 10 + 5.
    const std::vector<KeySpec> two = {{0, 10, false}, {10, 5, false}};
    // A stretched key ignores its own length, here 0, and runs until the next key starts, so 19.9
    // is still key 0 and 20 is key 1. With no next key it runs on, which is why position 1000
    // still finds the key at 30.
    const std::vector<KeySpec> stretched = {{0, 0, true}, {20, 5, false}};
    const Case cases[] = {
        {{}, 0, 10, -1},
        {two, 10, 60, 1},
        {two, 9.5f, 60, 0},
        {two, 15, 60, -1},
        {two, 15, 15, 1},  // the last key also counts at the very end
        {two, -1, 60, -1},
        {stretched, 0, 60, 0},
        {stretched, 19.9f, 60, 0},
        {stretched, 20, 60, 1},
        {{{30, 0, true}}, 1000, 60, 0},
    };
    for (const Case& c : cases) {
        SequenceKeyframeStore* store = StoreOf(c.keys);
        EXPECT_EQ(store->FindKeyframeIndexAt(c.position, c.sequenceLength), c.expected)
            << c.position << " of " << c.sequenceLength << " over " << c.keys.size() << " keys";
    }
    // The span of a stretched key stops one frame short of what follows: 20 - 0 - 1 = 19 before
    // the next key, and 60 - 30 - 1 = 29 before the end of the sequence. An index past the last
    // key gives 0.
    EXPECT_EQ(StoreOf(stretched)->GetKeyframeSpan(0, 60), 19.0f);
    EXPECT_EQ(StoreOf({{30, 0, true}})->GetKeyframeSpan(0, 60), 29.0f);
    EXPECT_EQ(StoreOf(two)->GetKeyframeSpan(2, 60), 0.0f);
    SequenceKeyframe* key = nullptr;
    SequenceKeyframe* next = nullptr;
    SequenceKeyframeStore* store = StoreOf(two);
    // Position 3 lies in the key covering 0 to 10, so the second key comes back as the next one.
    store->FindKeyframeAndNext(3, key, next);
    EXPECT_EQ(key, store->keys[0]);
    EXPECT_EQ(next, store->keys[1]);
    EXPECT_EQ(store->FindKeyframeWithFrame(10), store->keys[1]);
}

// One step of the head can pass up to two runs of keys, the second one after a wrap or a bounce. A
// run is given by its first and last key index in the order they are met, so a backward run has
// first above last, and -1 marks an unused run.
TEST_F(SequenceModelTest, TheKeysPassedInOneStep) {
    struct Case {
        const char* what;
        std::vector<KeySpec> keys;
        int32_t loopMode;
        float stepsPerFrame, sequenceLength, from, to, direction;
        bool inclusive, wrapped;
        bool result;
        int32_t first0, last0, first1, last1;
    };
    // These keys have length 0, so a key counts as passed by its frame alone. A step includes the
    // position it leaves and excludes the one it reaches: 4 to 8 forward passes keys 0 and 1, and
    // 8 to 4 backward passes keys 2 and 1.
    const std::vector<KeySpec> marks = {{4, 0, false}, {6, 0, false}, {8, 0, false}};
    // The extra key sits exactly on the sequence length of 20. A step from 18 to 20 passes it with
    // the inclusive flag set and passes nothing without it.
    const std::vector<KeySpec> marksEnd = {{4, 0, false}, {6, 0, false}, {8, 0, false}, {20, 0, false}};
    // In the loop case, going from 18 to 2 with direction 1 means the head went over the end: it
    // meets the key at 19 and then the one at 1. In the bounce case the head goes from 1 to 0.5
    // but the direction is already forward, so it turned at 0: keys 2 and 1 on the way down, then
    // 0 and 1 on the way up.
    const Case cases[] = {
        {"empty", {}, 0, 1, 20, 0, 5, 1, true, false, false, -1, -1, -1, -1},
        {"once forward", marks, 0, 1, 20, 4, 8, 1, true, false, true, 0, 1, -1, -1},
        {"once to the end", marksEnd, 0, 1, 20, 18, 20, 1, true, false, true, 3, 3, -1, -1},
        {"once to the end, not inclusive", marksEnd, 0, 1, 20, 18, 20, 1, false, false, false, -1, -1, -1, -1},
        {"once backward", marks, 0, 1, 20, 8, 4, -1, true, false, true, 2, 1, -1, -1},
        {"loop wrap", {{1, 0, false}, {19, 0, false}}, 1, 1, 20, 18, 2, 1, true, false, true, 1, 1, 0, 0},
        {"loop backward wrap", {{1, 0, false}, {19, 0, false}}, 1, 1, 20, 2, 18, -1, true, false, true, 0, 0, 1, 1},
        {"ping-pong bounce at the start", {{0, 0, false}, {0.25f, 0, false}, {1, 0, false}}, 2, 0.5f, 20, 1, 0.5f, 1,
         true, false, true, 2, 1, 0, 1},
        {"ping-pong, a whole step", marks, 2, 0.5f, 20, 3, 5, 1, true, false, true, 0, 0, -1, -1},
        {"ping-pong without a step rate", marks, 2, 0, 20, 3, 5, 1, true, false, true, 0, 0, -1, -1},
        {"unknown loop mode", marks, 3, 1, 20, 3, 5, 1, true, false, false, -1, -1, -1, -1},
        {"negative loop mode", marks, -1, 1, 20, 3, 5, 1, true, false, false, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SequenceKeyframeStore* store = StoreOf(c.keys);
        // The 7 is no expected index, so a run that was left unwritten shows up. Calls that return
        // false must still set both runs to -1.
        int32_t first[2] = {7, 7}, last[2] = {7, 7};
        EXPECT_EQ(store->GetPassedKeyframeRanges(c.loopMode, c.stepsPerFrame, c.sequenceLength, c.from, c.to,
                                                 c.direction, first, last, c.inclusive, c.wrapped),
                  c.result)
            << c.what;
        // Comparing the four numbers as one vector prints both runs together when a case fails.
        EXPECT_EQ((std::vector<int32_t>{first[0], last[0], first[1], last[1]}),
                  (std::vector<int32_t>{c.first0, c.last0, c.first1, c.last1}))
            << c.what;
    }
}

// A key of a parameter track: frame, length, stretch, and per channel a plain value (or a colour)
// or a curve.
struct ParamKey {
    float frame, length;
    bool stretch;
    // A double holds any 32-bit colour exactly. A float has 24 bits of precision and would round a
    // value such as 0xFF0000FF.
    std::vector<std::pair<int32_t, double>> values;  // a colour as its packed bits
    AnimationCurve* curve = nullptr;
    // The curve may be given by its table index here or as an object in the field above. With -1
    // and a null pointer the key has plain values only.
    int32_t curveIndex = -1;
};
// Builds a track whose keys carry plain values, a curve, or nothing. Nothing is evaluated yet: the
// channel rows that Row reads come from the first Evaluate call.
SequenceTrack* ParamTrack(int32_t type, const std::vector<ParamKey>& keys, int32_t interpolation) {
    auto* track = new SequenceTrack(type);
    track->interpolation = interpolation;
    for (const ParamKey& k : keys) {
        auto* map = new KeyframeChannelMap(1);
        for (const auto& [channel, value] : k.values) {
            auto* d = new SequenceKeyframeData(type);
            d->channel = channel;
            // The cast goes through uint32_t because an opaque colour such as 0xFF0000FF lies
            // above the int32_t range, and converting such a double straight to int32_t is
            // undefined.
            if (type == TRACK_COLOUR) d->colour = static_cast<int32_t>(static_cast<uint32_t>(value));
            else d->value = static_cast<float>(value);
            map->Insert(channel, d);
        }
        // A curve is stored under channel 0 alone, whatever number of channels it has. Asking the
        // track for channel 1 or 2 still finds the curve through this entry.
        if (k.curve != nullptr || k.curveIndex != -1) {
            auto* d = new SequenceKeyframeData(type);
            d->channel = 0;
            d->curveIndex = k.curveIndex;
            if (k.curve != nullptr) {
                d->embeddedCurve = k.curve;
                d->embeddedCurveFlag = 1;
            }
            map->Insert(0, d);
        }
        track->keyframes->InsertKeyframe(k.frame, k.length, k.stretch, map);
    }
    return track;
}
// Lists the points of a channel's row as position and value. The track must have been evaluated
// first, since the rows are built then, and a channel beyond the rows makes at() throw.
std::vector<std::pair<float, float>> Row(SequenceTrack* t, int32_t c) {
    std::vector<std::pair<float, float>> row;
    for (const ChannelPoint& p : t->channelRows.at(static_cast<size_t>(c)).points) row.emplace_back(p.position, p.value);
    return row;
}
// Evaluates one channel and fails the test if there is no value. The -999 it starts from is then
// returned, which no caller expects.
float ValueAt(SequenceTrack* t, int32_t c, float p, float length = 60) {
    float v = -999;
    EXPECT_TRUE(t->Evaluate(c, p, length, &v)) << "channel " << c << " at " << p;
    return v;
}
using Points = std::vector<std::pair<float, float>>;

TEST_F(SequenceModelTest, RealTracksHoldAndInterpolateTheirKeys) {
    // Each value is held for the key's length, so the first key gives points at 0 and at 5. The
    // last key is not stretched and adds a single point at 10.
    SequenceTrack* held = ParamTrack(TRACK_REAL, {{0, 5, false, {{0, 10}}}, {10, 1, false, {{0, 20}}}}, 0);
    EXPECT_EQ(ValueAt(held, 0, 7), 10);
    EXPECT_EQ(Row(held, 0), (Points{{0, 10}, {5, 10}, {10, 20}}));
    EXPECT_EQ(ValueAt(held, 0, 10), 20);
    // Interpolation is chosen when a value is read, so changing it here needs no change mark. At 7
    // the value is 10 + (7 - 5) / (10 - 5) * (20 - 10) = 14, and past the last point it stays at
    // 20.
    held->interpolation = 1;
    EXPECT_FLOAT_EQ(ValueAt(held, 0, 7), 14);
    EXPECT_EQ(ValueAt(held, 0, 12), 20);

    // The stretched key holds up to the frame where the next one starts, leaving two points at
    // position 10. Even with interpolation on, 9.5 still reads 10 and the value jumps at 10.
    SequenceTrack* stretched = ParamTrack(TRACK_REAL, {{0, 5, true, {{0, 10}}}, {10, 1, false, {{0, 20}}}}, 1);
    EXPECT_EQ(ValueAt(stretched, 0, 9.5f), 10);
    EXPECT_EQ(Row(stretched, 0), (Points{{0, 10}, {10, 10}, {10, 20}}));

    // A stretched last key gets its second point one frame past the sequence length, at 20 + 1 =
    // 21, so the value also holds at the very end.
    SequenceTrack* last = ParamTrack(TRACK_REAL, {{8, 1, true, {{0, 3}}}}, 0);
    EXPECT_EQ(ValueAt(last, 0, 8, 20), 3);
    EXPECT_EQ(Row(last, 0), (Points{{8, 3}, {21, 3}}));

    // Keys with channel 0 only leave channel 1 without points.
    float v = 0;
    EXPECT_FALSE(held->Evaluate(1, 3, 60, &v));
    // An edit of a key's value is seen at the next evaluation.
    held->keyframes->keys[1]->FirstChannel()->value = 40;
    // Assigning the field is a plain store that moves no stamp. Without this mark the track would
    // have no sign that its rows are out of date.
    held->keyframes->keys[1]->FirstChannel()->MarkChanged();
    EXPECT_EQ(ValueAt(held, 0, 12), 40);
}

TEST_F(SequenceModelTest, ColourTracksHoldOneFrameEarlierAndPackAfterInterpolating) {
    const double red = 0xFF0000FFu;   // opaque red
    const double blue = 0xFFFF0000u;  // opaque blue
    SequenceTrack* t = ParamTrack(TRACK_COLOUR, {{0, 5, false, {{0, red}}}, {10, 1, false, {{0, blue}}}}, 1);
    uint32_t colour = 0;
    ASSERT_FALSE(t->EvaluateColour(7, 60, &colour));  // only channel 0 of the keys has data
    // A colour needs its four components, so each key fills channels 0 to 3 with the same packed
    // colour, and each channel takes its own component from it.
    SequenceTrack* all = ParamTrack(
        TRACK_COLOUR, {{0, 5, false, {{0, red}, {1, red}, {2, red}, {3, red}}}, {10, 1, false, {{0, blue}, {1, blue}, {2, blue}, {3, blue}}}}, 1);
    ASSERT_TRUE(all->EvaluateColour(7, 60, &colour));
    // Channel 1 is red, as a fraction: 1 for the first key and 0 for the second. The hold ends at
    // 0 + 5 - 1 = 4, where a real track would hold up to 5.
    EXPECT_EQ(Row(all, 1), (Points{{0, 1}, {4, 1}, {10, 0}}));
    // At 7 the way from 4 to 10 is half done, so red and blue are both 0.5. Packing happens after
    // that and drops the fraction: 0.5 * 255 = 127.5 becomes 127, or 7F.
    EXPECT_EQ(colour, 0xFF7F007Fu);  // half way: red and blue at 127 each, alpha whole
}

TEST_F(SequenceModelTest, CurveKeysFitTheirCurveIntoTheirSpan) {
    AnimationCurve* curve = AnimCurve_New();
    std::vector<AnimationCurveChannel*> channels;
    // Two channels with the same shape but different heights, 10 and 100, so that a value tells
    // which channel it came from. The first point of each stays at its defaults, which the rows
    // below show to be 0 at x 0.
    for (float top : {10.0f, 100.0f}) {
        auto* channel = new AnimationCurveChannel();
        auto* a = new CurvePoint();
        auto* b = new CurvePoint();
        b->posx = 1;
        b->value = top;
        channel->SetPoints({a, b});
        channels.push_back(channel);
    }
    curve->SetChannels(channels);
    SequenceTrack* t = ParamTrack(TRACK_REAL, {{.frame = 10, .length = 4, .stretch = false, .values = {}, .curveIndex = curve->index}}, 1);
    // The curve's x range of 0 to 1 is laid over the key's frames 10 to 14. Frame 12 is x 0.5,
    // which gives 5 of 10 here and 50 of 100 in the next channel.
    EXPECT_EQ(ValueAt(t, 0, 12), 5);
    EXPECT_EQ(ValueAt(t, 1, 12), 50);
    EXPECT_EQ(Row(t, 0), (Points{{10, 0}, {14, 10}}));
    EXPECT_EQ(ValueAt(t, 2, 12), 50);  // past the curve's channels: its last
    EXPECT_EQ(Row(t, 2), (Points{{10, 0}, {14, 100}}));
    // An edit of the curve is seen at the next evaluation.
    channels[0]->points[1]->value = 20;
    // The mark is set on the point, the innermost object, and still has to reach the track's rows
    // from there. With the top raised to 20, the middle of the span reads 10.
    channels[0]->points[1]->MarkChanged();
    EXPECT_EQ(ValueAt(t, 0, 12), 10);

    // The log callback is a plain function pointer, so its lambda can't capture and needs a static
    // to write to. A static outlives the test, hence the clear before use.
    static std::vector<std::string> logged;
    logged.clear();
    Console_SetLogCallback([](const char* line) { logged.push_back(line); });
    // No curve has index 77. The evaluation must fail and log a line instead of producing a value.
    SequenceTrack* missing = ParamTrack(TRACK_REAL, {{.frame = 0, .length = 4, .stretch = false, .values = {}, .curveIndex = 77}}, 1);
    float v = 0;
    EXPECT_FALSE(missing->Evaluate(0, 1, 60, &v));
    Console_SetLogCallback(nullptr);
    EXPECT_NE(std::find(logged.begin(), logged.end(), std::string("Could not find anim curve.\n")), logged.end());
}

TEST_F(SequenceModelTest, AreasUnderTheImageSpeedChannel) {
    SequenceTrack* constant = ParamTrack(TRACK_REAL, {{0, 0, true, {{0, 2}}}}, 0);
    float v = 0;
    // Integration works on the rows an evaluation has built, so each track in this test is
    // evaluated once before its area is asked for.
    ASSERT_TRUE(constant->Evaluate(0, 0, 10, &v));
    struct Case {
        float a, b, area;
    };
    // The end values extend beyond the row on both sides: from -4 to 2 the constant 2 gives 6 * 2
    // = 12, and 30 to 31 gives 2 although the sequence is 10 long. An empty range gives 0.
    for (const Case& c : {Case{0, 10, 20}, Case{5, 5, 0}, Case{-4, 2, 12}, Case{30, 31, 2}}) {
        // Starting from -1 makes sure that the case with area 0 really writes its result.
        float area = -1;
        EXPECT_TRUE(constant->IntegrateChannel(c.a, c.b, &area));
        EXPECT_FLOAT_EQ(area, c.area) << c.a << " to " << c.b;
    }
    // A ramp from 0 at frame 0 to 10 at frame 10, interpolated.
    SequenceTrack* ramp = ParamTrack(TRACK_REAL, {{0, 0, false, {{0, 0}}}, {10, 0, false, {{0, 10}}}}, 1);
    ASSERT_TRUE(ramp->Evaluate(0, 0, 10, &v));
    float area = 0;
    ASSERT_TRUE(ramp->IntegrateChannel(0, 10, &area));
    // The ramp is a triangle of 10 * 10 / 2 = 50. Its second half is a trapezoid, (5 + 10) / 2 * 5
    // = 37.5.
    EXPECT_FLOAT_EQ(area, 50);
    ASSERT_TRUE(ramp->IntegrateChannel(5, 10, &area));
    EXPECT_FLOAT_EQ(area, 37.5f);
    // Two points at one position (a stretched key meeting the next) add no infinite slope.
    SequenceTrack* step = ParamTrack(TRACK_REAL, {{0, 0, true, {{0, 1}}}, {10, 0, false, {{0, 3}}}}, 1);
    ASSERT_TRUE(step->Evaluate(0, 0, 20, &v));
    ASSERT_TRUE(step->IntegrateChannel(0, 12, &area));
    // The value is 1 for ten frames and 3 for the two after the jump: 10 * 1 + 2 * 3 = 16.
    EXPECT_FLOAT_EQ(area, 16);
}

TEST_F(SequenceModelTest, SpriteFrameIndicesAndLinkedTracks) {
    auto* frames = new SequenceTrack(TRACK_SPRITE_FRAMES);
    auto key = [](int32_t image) {
        auto* map = new KeyframeChannelMap(1);
        auto* d = new SequenceKeyframeData(KEYFRAME_SPRITE_FRAMES);
        d->channel = 0;
        d->imageIndex = image;
        map->Insert(0, d);
        return map;
    };
    frames->keyframes->InsertKeyframe(0, 1, true, key(2));
    frames->keyframes->InsertKeyframe(10, 1, false, key(6));
    frames->keyframes->InsertKeyframe(20, 4, false, key(3));
    // Position 5 is half way from the key at 0 to the one at 10, and half way from image 2 to
    // image 6 is 4. In the last key, two of its four frames add half an image: 3.5. A position
    // before the first key gives -1.
    EXPECT_FLOAT_EQ(frames->GetImageIndexAt(5), 4);
    EXPECT_FLOAT_EQ(frames->GetImageIndexAt(22), 3.5f);
    EXPECT_EQ(frames->GetImageIndexAt(-1), -1);
    EXPECT_EQ(frames->GetKeyframeCount(), 3);

    SequenceTrack* source = ParamTrack(TRACK_REAL, {{0, 5, false, {{0, 10}}}}, 0);
    SequenceTrack* middle = ParamTrack(TRACK_REAL, {}, 0);
    SequenceTrack* reader = ParamTrack(TRACK_REAL, {}, 0);
    // The reader follows middle to source, and neither of the first two has keys of its own. The
    // value 10 and the key count of 1 can therefore come only from the end of the chain.
    middle->SetModifier(new LinkedTrackModifier(source->trackId));
    reader->SetModifier(new LinkedTrackModifier(middle->trackId));
    float v = 0;
    ASSERT_TRUE(reader->EvaluateLinked(0, 1, 60, &v));
    EXPECT_EQ(v, 10);
    EXPECT_EQ(reader->GetKeyframeCount(), 1);
    EXPECT_EQ(reader->EffectiveKeyframeStore(), source->keyframes);
    // Links that come back round end where they would repeat, rather than never.
    source->SetModifier(new LinkedTrackModifier(reader->trackId));
    EXPECT_NE(reader->EffectiveKeyframeStore(), nullptr);
    // With the three tracks linked in a ring, the value is left open. What matters is that the
    // call returns.
    reader->EvaluateLinked(0, 1, 60, &v);
    // A link to an id no track has reads the track's own keys.
    SequenceTrack* lost = ParamTrack(TRACK_REAL, {{0, 5, false, {{0, 7}}}}, 0);
    lost->SetModifier(new LinkedTrackModifier(999999));
    ASSERT_TRUE(lost->EvaluateLinked(0, 1, 60, &v));
    EXPECT_EQ(v, 7);
}

// The head position that shows an image of a sprite timed by its own sequence: the key the
// image's integer part numbers among the frames track's keys (counted round, negative images
// from the end), as far into the key's length as the image's fraction.
TEST_F(SequenceModelTest, AnImageIndexPlacesTheHeadOfASpritesSequence) {
    Sequence* s = Sequence_New();
    auto* frames = new SequenceTrack(TRACK_SPRITE_FRAMES);
    frames->keyframes->InsertKeyframe(0, 1, false, new KeyframeChannelMap(1));
    frames->keyframes->InsertKeyframe(10, 1, false, new KeyframeChannelMap(1));
    frames->keyframes->InsertKeyframe(20, 4, false, new KeyframeChannelMap(1));
    s->AddTrack(frames);
    // The index is split by rounding down: 2.25 is key 2 plus a quarter of its length, 20 + 0.25 *
    // 4 = 21, and -0.5 is -1 plus a half, the last key again, 20 + 0.5 * 4 = 22. With three keys,
    // 4 counts round to key 1.
    const struct {
        float image;
        float head;
    } cases[] = {{0, 0}, {1.5f, 10.5f}, {2.25f, 21}, {4, 10}, {-1, 20}, {-0.5f, 22}, {7.75f, 10.75f}};
    for (const auto& c : cases) {
        float head = -99;
        ASSERT_TRUE(SpriteSequence_HeadForImage(s, c.image, &head)) << c.image;
        EXPECT_FLOAT_EQ(head, c.head) << c.image;
    }
    // Nothing to place the head by: the head is left alone.
    for (float image : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // Neither NaN nor infinity has an integer part to pick a key with. The -99 shows that a
        // refusal leaves the output untouched.
        float head = -99;
        EXPECT_FALSE(SpriteSequence_HeadForImage(s, image, &head));
        EXPECT_EQ(head, -99);
    }
    // Two ways to have no frames track: a sequence with a track of another type, and one with no
    // tracks.
    Sequence* plain = Sequence_New();
    plain->AddTrack(new SequenceTrack(TRACK_GRAPHIC));
    float head = -99;
    EXPECT_FALSE(SpriteSequence_HeadForImage(plain, 1, &head));
    EXPECT_FALSE(SpriteSequence_HeadForImage(Sequence_New(), 1, &head));
    EXPECT_EQ(head, -99);
}

TEST_F(SequenceModelTest, ANewSequenceReadsItsDefaults) {
    Sequence* s = Sequence_New();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->ClassName(), "Sequence");
    const std::pair<const char*, const char*> expected[] = {
        {"playbackSpeed", "30"},         {"volume", "1"},         {"loopmode", "0"},
        {"length", "0"},                 {"playbackSpeedType", "0"}, {"name", "\"\""},
        {"messageEventKeyframes", "array 0"}, {"momentKeyframes", "array 0"}, {"event_create", "-1"},
        {"event_broadcast_message", "-1"},
    };
    for (const auto& [member, text] : expected) EXPECT_EQ(Read(s, member), text) << member;

    static std::vector<std::string> logged;
    logged.clear();
    Console_SetLogCallback([](const char* line) { logged.push_back(line); });
    // Out-of-range writes are treated in two ways. A loop mode of 3 is refused with a log line and
    // the old value stays, while a negative volume or length is raised to 0.
    Write(s, "loopmode", 3);
    Write(s, "volume", -2);
    Write(s, "length", -1);
    Write(s, "playbackSpeed", 12.5);
    Console_SetLogCallback(nullptr);
    EXPECT_EQ(Read(s, "loopmode"), "0");
    EXPECT_EQ(Read(s, "volume"), "0");
    EXPECT_EQ(Read(s, "length"), "0");
    EXPECT_EQ(Read(s, "playbackSpeed"), "12.5");
    bool refused = false;
    for (const std::string& line : logged)
        refused |= line.find("Trying to set loopmode property of sequence to out-of-bounds value 3.000000") != std::string::npos;
    EXPECT_TRUE(refused);
}

TEST_F(SequenceModelTest, APlayingSequenceShowsItsStateAndRefusesWhatItMust) {
    Sequence* s = Sequence_New();
    s->length = 30;
    SequenceInstance* i = SequenceInstance_New();
    ASSERT_NE(i, nullptr);
    EXPECT_STREQ(i->ClassName(), "SequenceInstance");
    EXPECT_EQ(Read(i, "sequence"), "-1");
    EXPECT_EQ(Read(i, "elementID"), "-1");  // no room
    EXPECT_EQ(Read(i, "activeTracks"), "array 0");
    EXPECT_EQ(Read(i, "async_load"), "-1");
    static std::vector<std::string> logged;
    logged.clear();
    Console_SetLogCallback([](const char* line) { logged.push_back(line); });
    // The instance has no sequence yet, and an index that does not exist logs a line rather than
    // raising an error, so the valid write after it goes through.
    Write(i, "sequence", 5);  // no such sequence
    Write(i, "sequence", s->index);
    Write(i, "headPosition", 50);
    Console_SetLogCallback(nullptr);
    EXPECT_EQ(Read(i, "sequence"), "struct");
    // The whole log is compared, so an extra line from the head position write would fail here.
    // The ID 0 relies on the sequence table having started empty.
    EXPECT_EQ(logged, (std::vector<std::string>{"sequence property - specified sequence does not exist\n",
                                                "setting sequence ID 0!!!\n"}));
    EXPECT_EQ(Read(i, "headPosition"), "30");  // held at the sequence's length
    Write(i, "headPosition", -4);
    EXPECT_EQ(Read(i, "headPosition"), "0");
    // Just the sign of a direction counts: -0.5 is stored as -1. Zero has no sign and leaves the
    // direction as it was.
    Write(i, "headDirection", -0.5);
    EXPECT_EQ(Read(i, "headDirection"), "-1");
    Write(i, "headDirection", 0);
    EXPECT_EQ(Read(i, "headDirection"), "-1");
    Write(i, "volume", -1);
    EXPECT_EQ(Read(i, "volume"), "0");
    // Unlike the writes above, which are clamped or logged, this one raises an error. The read
    // that follows checks that the value did not change before the error came.
    EXPECT_NE(mbtest::Raised([&] { Write(i, "paused", 1); }).find("Unable to set property"), std::string::npos);
    EXPECT_EQ(Read(i, "paused"), "0");
    // Freed instances leave their slot; the next takes it.
    SequenceInstance_Free(i);
    EXPECT_EQ(SequenceInstance_Get(0), nullptr);
    EXPECT_EQ(SequenceInstance_New()->index, 0);
}

TEST_F(SequenceModelTest, TablesReuseFreedSlotsAndKeepTheirCount) {
    Sequence* a = Sequence_New();
    Sequence* b = Sequence_New();
    Sequence* c = Sequence_New();
    // Three entries in a table that has grown to 4 leave one slot spare, so the later checks can
    // tell reuse of a freed slot from growth.
    EXPECT_EQ(SequenceTable.capacity, 4);
    a->SetName("same");
    c->SetName("same");
    // Two sequences share the name, and the one in the lower slot is found.
    EXPECT_EQ(Sequence_FindByName("same"), a);
    Sequence_Free(b);
    std::vector<int32_t> ids;
    Sequence_ListIndices(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
    // Freeing what no slot holds changes nothing: the count stays the number of filled slots.
    Sequence_Free(b);
    EXPECT_EQ(SequenceTable.count, 2);
    Sequence* d = Sequence_New();
    // The new sequence takes slot 1, which b left, rather than the unused slot 3, so indices stay
    // low and the capacity does not move.
    EXPECT_EQ(d->index, 1);
    EXPECT_EQ(SequenceTable.capacity, 4);
    EXPECT_EQ(SequenceTable.count, 3);
    // Index 4 equals the capacity and is the first one outside the table. Both it and -1 must
    // answer false without a slot being read.
    EXPECT_FALSE(Sequence_Exists(4));
    EXPECT_FALSE(Sequence_Exists(-1));
}

// What the collector frees leaves its table: nothing there points at freed memory afterwards.
TEST_F(SequenceModelTest, FreedObjectsLeaveTheirTables) {
    Sequence* s = Sequence_New();
    AnimationCurve* c = AnimCurve_New();
    auto* t = new SequenceTrack(TRACK_GROUP);
    // The id is copied now because the track is freed by the collection below and can't be asked
    // for it afterwards.
    const int32_t id = t->trackId;
    EXPECT_EQ(TrackIdMap_Find(id), t);
    // Releasing drops the hold that keeps a tabled object alive but does not empty its slot. That
    // happens when the collection frees the object. The track needs no release, as being found by
    // its id does not keep it alive.
    ObjectContainer_Release(s);
    ObjectContainer_Release(c);
    GC_CollectAll();
    EXPECT_EQ(SequenceTable.count, 0);
    EXPECT_EQ(Sequence_Get(0), nullptr);
    EXPECT_EQ(AnimCurveTable.count, 0);
    EXPECT_EQ(AnimCurve_Get(0), nullptr);
    EXPECT_EQ(TrackIdMap_Find(id), nullptr);
}

TEST_F(SequenceModelTest, TheCollectorKeepsTabledCurvesWhole) {
    AnimationCurve* curve = AnimCurve_New();
    auto* channel = new AnimationCurveChannel();
    auto* point = new CurvePoint();
    channel->SetPoints({point});
    curve->SetChannels({channel});
    WeakRef* curveRef = Watch(curve, "curve");
    WeakRef* pointRef = Watch(point, "point");
    // Besides the table there are only weak references to the curve, so its survival shows that
    // the table holds it. The point survives through the curve and its channel.
    GC_CollectAll();
    EXPECT_EQ(curveRef->target, curve);
    EXPECT_EQ(pointRef->target, point);
    // Freeing a tabled curve takes it out of the table at once, while the object and what it owns
    // go at the next collection.
    AnimCurve_Free(curve);
    EXPECT_FALSE(AnimCurve_Exists(0));
    GC_CollectAll();
    EXPECT_EQ(curveRef->target, nullptr);
    EXPECT_EQ(pointRef->target, nullptr);
}

TEST_F(SequenceModelTest, TrackNamesAndSubTypesTellWhatATrackDrives) {
    // Names match regardless of case, and frame_size and FrameSize give the same kind. The whole
    // name must match: "positions" gives 0, as do an empty name and null.
    const std::pair<const char*, int32_t> names[] = {
        {"position", 14}, {"Scale", 15}, {"IMAGE_ANGLE", 8}, {"image_blend", 10}, {"frame_size", 20},
        {"FrameSize", 20}, {"textEffect_shadowColour", 33}, {"audioEffect_Tremolo", 45}, {"", 0}, {"positions", 0},
    };
    for (const auto& [name, kind] : names) EXPECT_EQ(SequenceParamKind_FromName(name), kind) << name;
    EXPECT_EQ(SequenceParamKind_FromName(nullptr), 0);
    // The numbers do not run in step: 35 gives 0, 36 gives 11 and 45 gives 6, so the result can't
    // be worked out by subtracting an offset. Since 0 is a valid effect, an unknown sub-type
    // raises an error instead of returning 0.
    EXPECT_EQ(AudioEffectKindFromTrackSubType(35), 0);   // bitcrusher
    EXPECT_EQ(AudioEffectKindFromTrackSubType(36), 11);  // compressor
    EXPECT_EQ(AudioEffectKindFromTrackSubType(45), 6);   // tremolo
    EXPECT_EQ(mbtest::Raised([] { AudioEffectKindFromTrackSubType(46); }).find("Unsupported audio effect track type") !=
                  std::string::npos,
              true);
}

TEST(SeqEvalPath, PushPopAndSnapshots) {
    // These addresses are made up and point at nothing. That works as long as the path compares
    // and hashes its items by address without reading through them.
    auto* a = reinterpret_cast<CManagedObject*>(0x1000);
    auto* b = reinterpret_cast<CManagedObject*>(0x2040);
    auto* c = reinterpret_cast<CManagedObject*>(0x3080);
    // Popping an empty path must leave the count at 0 rather than take it below.
    SeqEvalPath_Pop();
    EXPECT_EQ(g_SeqEvalPath.count, 0);
    SeqEvalPathSnapshot empty;
    SeqEvalPath_Snapshot(&empty);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.items, nullptr);

    const int capacities[] = {1, 2, 4};
    CManagedObject* items[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        SeqEvalPath_Push(items[i]);
        // At least, not exactly: the path is global and may have grown already before this test.
        EXPECT_GE(g_SeqEvalPath.capacity, capacities[i]);
    }
    SeqEvalPathSnapshot abc, again;
    SeqEvalPath_Snapshot(&abc);
    SeqEvalPath_Snapshot(&again);
    EXPECT_TRUE(SeqEvalPath_Equal(abc, again));
    EXPECT_EQ(SeqEvalPath_Hash(abc), SeqEvalPath_Hash(again));
    SeqEvalPathSnapshot copy = abc;
    EXPECT_TRUE(SeqEvalPath_Equal(copy, abc));
    // A copied snapshot has an array of its own, so freeing one of the two leaves the other
    // intact.
    EXPECT_NE(copy.items, abc.items);

    // PopOnly returns the count that is left, 2 of 3. After one more pop only a remains, and
    // pushing c and b gives the same items as before in another order, which must not compare
    // equal.
    EXPECT_EQ(SeqEvalPath_PopOnly(), 2);
    SeqEvalPath_Pop();
    SeqEvalPath_Push(c);
    SeqEvalPath_Push(b);
    SeqEvalPathSnapshot acb;
    SeqEvalPath_Snapshot(&acb);
    EXPECT_FALSE(SeqEvalPath_Equal(abc, acb));
    // The path now has the earlier one as its beginning, so the comparison has to look at the
    // count as well as at the items.
    SeqEvalPath_Push(a);
    SeqEvalPathSnapshot longer;
    SeqEvalPath_Snapshot(&longer);
    EXPECT_FALSE(SeqEvalPath_Equal(acb, longer));

    // The hash of one item at position 0: (v << 24) | (v >> 7).
    SeqEvalPathSnapshot one;
    one.count = 1;
    one.items = static_cast<CManagedObject**>(Memory_AllocChecked(sizeof(CManagedObject*)));
    one.items[0] = b;
    // In 32 bits, 0x2040 << 24 keeps the low byte and gives 0x40000000, and 0x2040 >> 7 gives
    // 0x40, so the hash is 0x40000040.
    EXPECT_EQ(SeqEvalPath_Hash(one), (0x2040u << 24) | (0x2040u >> 7));
    SeqEvalPath_FreeSnapshot(&one);
    EXPECT_EQ(one.items, nullptr);

    // A scope left by an exception still pops its item.
    const int32_t depth = g_SeqEvalPath.count;
    try {
        SeqEvalPathScope scope(a);
        throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(g_SeqEvalPath.count, depth);
    while (g_SeqEvalPath.count > 0) SeqEvalPath_Pop();
}

// A key's data is its first channel in slot order, and the slot order follows the map's growth:
// with channels 0 and 1 the map has 2 slots and channel 1 lies first; a third channel doubles it
// to 4 and channel 0 comes first again.
TEST_F(SequenceModelTest, AKeysFirstChannelFollowsItsChannelMapsSlots) {
    auto* key = new SequenceKeyframe(KEYFRAME_REAL);
    // The link from the global object keeps the key and its channels reachable should a collection
    // run while more objects are created.
    Link(GlobalObject, "key", key);
    SequenceKeyframeData* data[3];
    const int capacities[] = {1, 2, 4};
    SequenceKeyframeData* firsts[3];
    for (int c = 0; c < 3; ++c) {
        data[c] = new SequenceKeyframeData(KEYFRAME_REAL);
        data[c]->channel = c;
        key->channels->Insert(c, data[c]);
        EXPECT_EQ(key->channels->Capacity(), capacities[c]) << "after channel " << c;
        // The answer is recorded after each insertion because it changes for the same key as the
        // map grows: channel 0, then 1, then 0 again.
        firsts[c] = key->FirstChannel();
    }
    EXPECT_EQ(firsts[0], data[0]);
    EXPECT_EQ(firsts[1], data[1]);
    EXPECT_EQ(firsts[2], data[0]);
    // Looking a channel up by its number does not depend on slot order, so it finds the right data
    // throughout.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(*key->channels->FindValue(c), data[c]);
    // A fourth channel doubles the map to 8 slots first; channel 7's home there is slot 0, so it
    // comes first though it came last.
    auto* late = new SequenceKeyframeData(KEYFRAME_REAL);
    key->channels->Insert(7, late);
    EXPECT_EQ(key->channels->Capacity(), 8);
    EXPECT_EQ(key->FirstChannel(), late);
}

// The id-keyed maps of sequences and tracks: growth before the insertion that passes 0.6 of the
// capacity, replacement in place, and removal that shifts a collided run back.
TEST(SequenceHashMaps, IntKeyedMapsGrowReplaceAndShiftBack) {
    PlatformHashMap<int32_t, int32_t> map(8);
    // The limit for 8 slots is 0.6 * 8 = 4.8. Four stored keys do not pass it, so the fifth goes
    // in without growth, while six keys end up in 16 slots.
    for (int32_t k = 1; k <= 5; ++k) map.Insert(k * 100, k);
    EXPECT_EQ(map.Capacity(), 8);
    map.Insert(300, 33);
    EXPECT_EQ(map.Count(), 5);
    EXPECT_EQ(*map.FindValue(300), 33);
    map.Insert(600, 6);
    EXPECT_EQ(map.Capacity(), 16);
    EXPECT_EQ(map.Count(), 6);

    // 0, 8 and 16 share home slot 1 of an 8-slot map.
    PlatformHashMap<int32_t, int32_t> run(8);
    for (int32_t k : {0, 8, 16}) run.Insert(k, k + 1);
    // Find returns the slot and FindValue the value. The three keys want slot 1 and lie in 1, 2
    // and 3 by the order they came.
    EXPECT_EQ(run.Find(0), 1);
    EXPECT_EQ(run.Find(8), 2);
    EXPECT_EQ(run.Find(16), 3);
    EXPECT_TRUE(run.Delete(8));
    EXPECT_FALSE(run.Delete(8));
    // Deleting 8 emptied slot 2, and 16 moved back into it. If the gap stayed, a search for 16
    // starting at slot 1 would stop there and miss it.
    EXPECT_EQ(run.Find(16), 2);
    EXPECT_EQ(*run.FindValue(0), 1);
    EXPECT_EQ(*run.FindValue(16), 17);
    EXPECT_EQ(run.Count(), 2);
    // The two keys whose hash is the empty-slot mark are kept all the same.
    for (int32_t k : {0x7174D0AF, -244002641}) {
        run.Insert(k, 5);
        EXPECT_NE(run.FindValue(k), nullptr) << k;
    }
}

TEST(SequenceHashMaps, PathKeyedMapsTellPathsApartEvenWhenTheirHashesCollide) {
    auto* a = reinterpret_cast<CManagedObject*>(0x10000);
    auto* b = reinterpret_cast<CManagedObject*>(0x20000);
    auto* c = reinterpret_cast<CManagedObject*>(0x30000);
    CManagedObject* ab[] = {a, b};
    CManagedObject* abAgain[] = {a, b};
    CManagedObject* ac[] = {a, c};
    // Bit 7 of the first item and bit 8 of the second land on the same hash bits.
    CManagedObject* twin[] = {reinterpret_cast<CManagedObject*>(0x10080), reinterpret_cast<CManagedObject*>(0x20100)};
    // The checks on twin mean something only while the two hashes agree, so the test stops here if
    // they don't.
    ASSERT_EQ(SeqEvalPath_HashItems(2, ab), SeqEvalPath_HashItems(2, twin));

    SeqPathMap<int32_t> map;
    EXPECT_EQ(map.Capacity(), 8);
    map.Insert({2, ab}, 1);
    ASSERT_NE(map.Find({2, abAgain}), nullptr);
    EXPECT_EQ(*map.Find({2, abAgain}), 1);
    EXPECT_EQ(map.Find({2, ac}), nullptr);
    // A path of one item is not found although the stored path begins with it: the length is part
    // of the key.
    EXPECT_EQ(map.Find({1, ab}), nullptr);
    EXPECT_EQ(map.Find({2, twin}), nullptr);

    // The map keeps a copy of the path: the caller's array may change afterwards.
    map.Insert({2, twin}, 2);
    twin[0] = c;
    CManagedObject* twinAgain[] = {reinterpret_cast<CManagedObject*>(0x10080), reinterpret_cast<CManagedObject*>(0x20100)};
    EXPECT_EQ(*map.Find({2, twinAgain}), 2);
    EXPECT_EQ(*map.Find({2, ab}), 1);
    // The same path in another array replaces the value, so the count stays at 2.
    map.Insert({2, abAgain}, 3);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(*map.Find({2, ab}), 3);

    // Removing one of the colliding pair leaves the other.
    EXPECT_TRUE(map.Remove({2, ab}));
    EXPECT_EQ(map.Find({2, ab}), nullptr);
    EXPECT_EQ(*map.Find({2, twinAgain}), 2);
    const int slot = map.FindSlot({2, twinAgain});
    ASSERT_GE(slot, 0);
    map.RemoveAt(slot);
    EXPECT_EQ(map.Count(), 0);

    // Growth carries every key over.
    CManagedObject* paths[12][1];
    // The map grows twice for twelve keys: 16 slots allow 0.6 * 16 = 9.6, which twelve pass, while
    // 32 allow 19.2.
    for (int i = 0; i < 12; ++i) {
        paths[i][0] = reinterpret_cast<CManagedObject*>(0x1000 * (i + 1));
        map.Insert({1, paths[i]}, i);
    }
    EXPECT_EQ(map.Capacity(), 32);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(*map.Find({1, paths[i]}), i);
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.Find({1, paths[0]}), nullptr);
}

// Long rows are searched without branches, short ones with them: both must land on the segment
// the plain search finds, also at the samples' own x, at the ends and where two samples share x.
TEST_F(SequenceModelTest, LongAndShortRowsFindTheSameSegments) {
    // The counts run from 2, the shortest row with a segment, to 1000, so that rows of both
    // lengths go through their own search.
    for (int count : {2, 3, 10, 300, 1000}) {
        auto* channel = new AnimationCurveChannel();
        Link(GlobalObject, "channel", channel);
        std::vector<CurvePoint*> points;
        for (int i = 0; i < count; ++i) {
            auto* p = new CurvePoint();
            // Every seventh point repeats the x before it: a step in the row.
            const int at = i % 7 == 6 ? i - 1 : i;
            p->posx = static_cast<float>(at) / static_cast<float>(count - 1);
            // The values jump about between -5 and 5, and neighbours always differ (-5, -1, 3 and
            // so on). Landing on the wrong segment then changes the result instead of passing
            // unseen.
            p->value = static_cast<float>((i * 37) % 11) - 5.0f;
            points.push_back(p);
        }
        channel->SetPoints(std::move(points));
        channel->SetType(ANIMCURVE_LINEAR);
        // The samples are built on evaluation, so this call has to come before they are copied.
        channel->Evaluate(0);
        const std::vector<CurveSample> s = channel->samples;
        ASSERT_EQ(s.size(), static_cast<size_t>(count));
        auto plain = [&](float x) {
            // Searching between the second and the next-to-last sample keeps both ends of the
            // segment inside the row, even with two samples, where the range is empty. Looking for
            // the first x strictly above the position picks the later of two samples sharing it.
            auto it = std::upper_bound(s.begin() + 1, s.end() - 1, x, [](float v, const CurveSample& c) { return v < c.x; });
            const CurveSample& a = *(it - 1);
            const CurveSample& b = *it;
            // Two samples at one x would make this 0 / 0, so the value of the first is taken.
            return a.x == b.x ? a.y : a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y);
        };
        // Positions -1 and 2 lie outside the curve and must give the values at its ends. The
        // sample positions and an even grid of 998 positions are added below.
        std::vector<float> xs = {-1.0f, 0.0f, 1.0f, 2.0f};
        for (const CurveSample& c : s) xs.push_back(c.x);
        for (int k = 0; k <= 997; ++k) xs.push_back(static_cast<float>(k) / 997.0f);
        for (float x : xs) {
            const float clamped = std::clamp(x, 0.0f, 1.0f);
            // The comparison is exact, so the curve has to reach the same float as the plain
            // formula here, not merely a close one.
            EXPECT_EQ(channel->Evaluate(x), plain(clamped)) << count << " points at " << x;
        }
    }
}

}  // namespace
