// The sequence object model: change stamps, keyframe stores, the evaluation path, the sequence and
// curve tables, and what the collector keeps of them.
#include <gtest/gtest.h>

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
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "GCFixture.h"

namespace {

class SequenceModelTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        MakeGlobalObject();
    }
    void TearDown() override {
        SequenceTable_Free();
        AnimCurveTable_Free();
        GCFixture::TearDown();
    }

    static std::string Read(CManagedObject* o, const char* member) {
        RValue out;
        RValue_SetUnset(&out);
        Variable_GetValue(o, Variable_GetOrAddSlot(member), ARRAY_INDEX_NONE, &out);
        std::string text;
        switch (out.kind & RVALUE_KIND_MASK) {
        case VALUE_REAL: {
            char number[32];
            std::snprintf(number, sizeof number, "%g", out.val);
            text = number;
            break;
        }
        case VALUE_STRING: text = "\"" + std::string(RValue_GetText(&out)) + "\""; break;
        case VALUE_ARRAY: text = "array " + std::to_string(out.arr != nullptr ? out.arr->length : 0); break;
        case VALUE_OBJECT: text = "struct"; break;
        default: text = "kind " + std::to_string(out.kind);
        }
        RValue_Free(&out);
        return text;
    }
    static void Write(CManagedObject* o, const char* member, double value) {
        RValue v;
        v.val = value;
        v.flags = 0;
        v.kind = VALUE_REAL;
        Variable_SetValue(o, Variable_GetOrAddSlot(member), ARRAY_INDEX_NONE, &v);
    }
    // A weak reference from the global object, to see whether the collector freed a target.
    WeakRef* Watch(CManagedObject* target, const char* name) {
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
        keyframe->RefreshIfStale(keyframe->changeStamp);
        const SequenceStamp seen = keyframe->changeStamp;
        EXPECT_FALSE(keyframe->RefreshIfStale(seen));
        curve->MarkChanged();
        EXPECT_TRUE(keyframe->RefreshIfStale(seen)) << (curve == named ? "named" : "embedded");
    }
}

TEST_F(SequenceModelTest, StoresKeepTheirKeysInFrameOrder) {
    auto* store = new SequenceKeyframeStore(KEYFRAME_GRAPHIC);
    const int expectedCapacity[] = {1, 2, 4};
    const float frames[] = {10, 0, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(store->InsertKeyframe(frames[i], 1, false, new KeyframeChannelMap(1)));
        EXPECT_EQ(store->capacity, expectedCapacity[i]);
    }
    auto* again = new KeyframeChannelMap(1);
    EXPECT_FALSE(store->InsertKeyframe(5, 2, true, again));
    delete again;  // a refused map stays with the caller
    ASSERT_EQ(store->GetKeyframeCount(), 3);
    EXPECT_EQ(store->keys[0]->frame, 0);
    EXPECT_EQ(store->keys[1]->frame, 5);
    EXPECT_EQ(store->keys[2]->frame, 10);
    EXPECT_EQ(store->keys[1]->length, 1);
    EXPECT_STREQ(store->ClassName(), "SequenceKeyframeStore");  // a plain struct with a member of its own
    EXPECT_EQ(Read(store, "keyframes"), "array 3");
    EXPECT_EQ(Read(store->keys[2], "frame"), "10");
}

struct KeySpec {
    float frame, length;
    bool stretch;
};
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
    const std::vector<KeySpec> two = {{0, 10, false}, {10, 5, false}};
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
    EXPECT_EQ(StoreOf(stretched)->GetKeyframeSpan(0, 60), 19.0f);
    EXPECT_EQ(StoreOf({{30, 0, true}})->GetKeyframeSpan(0, 60), 29.0f);
    EXPECT_EQ(StoreOf(two)->GetKeyframeSpan(2, 60), 0.0f);
    SequenceKeyframe* key = nullptr;
    SequenceKeyframe* next = nullptr;
    SequenceKeyframeStore* store = StoreOf(two);
    store->FindKeyframeAndNext(3, key, next);
    EXPECT_EQ(key, store->keys[0]);
    EXPECT_EQ(next, store->keys[1]);
    EXPECT_EQ(store->FindKeyframeWithFrame(10), store->keys[1]);
}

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
    const std::vector<KeySpec> marks = {{4, 0, false}, {6, 0, false}, {8, 0, false}};
    const std::vector<KeySpec> marksEnd = {{4, 0, false}, {6, 0, false}, {8, 0, false}, {20, 0, false}};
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
        int32_t first[2] = {7, 7}, last[2] = {7, 7};
        EXPECT_EQ(store->GetPassedKeyframeRanges(c.loopMode, c.stepsPerFrame, c.sequenceLength, c.from, c.to,
                                                 c.direction, first, last, c.inclusive, c.wrapped),
                  c.result)
            << c.what;
        EXPECT_EQ((std::vector<int32_t>{first[0], last[0], first[1], last[1]}),
                  (std::vector<int32_t>{c.first0, c.last0, c.first1, c.last1}))
            << c.what;
    }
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

TEST_F(SequenceModelTest, TablesReuseFreedSlotsAndKeepTheirCount) {
    Sequence* a = Sequence_New();
    Sequence* b = Sequence_New();
    Sequence* c = Sequence_New();
    EXPECT_EQ(SequenceTable.capacity, 4);
    a->SetName("same");
    c->SetName("same");
    EXPECT_EQ(Sequence_FindByName("same"), a);
    Sequence_Free(b);
    std::vector<int32_t> ids;
    Sequence_ListIndices(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
    // Freeing what no slot holds changes nothing: the count stays the number of filled slots.
    Sequence_Free(b);
    EXPECT_EQ(SequenceTable.count, 2);
    Sequence* d = Sequence_New();
    EXPECT_EQ(d->index, 1);
    EXPECT_EQ(SequenceTable.capacity, 4);
    EXPECT_EQ(SequenceTable.count, 3);
    EXPECT_FALSE(Sequence_Exists(4));
    EXPECT_FALSE(Sequence_Exists(-1));
}

TEST_F(SequenceModelTest, TheCollectorKeepsTabledCurvesWhole) {
    AnimationCurve* curve = AnimCurve_New();
    auto* channel = new AnimationCurveChannel();
    auto* point = new CurvePoint();
    channel->SetPoints({point});
    curve->SetChannels({channel});
    WeakRef* curveRef = Watch(curve, "curve");
    WeakRef* pointRef = Watch(point, "point");
    GC_CollectAll();
    EXPECT_EQ(curveRef->target, curve);
    EXPECT_EQ(pointRef->target, point);
    AnimCurve_Free(curve);
    EXPECT_FALSE(AnimCurve_Exists(0));
    GC_CollectAll();
    EXPECT_EQ(curveRef->target, nullptr);
    EXPECT_EQ(pointRef->target, nullptr);
}

TEST(SeqEvalPath, PushPopAndSnapshots) {
    auto* a = reinterpret_cast<CManagedObject*>(0x1000);
    auto* b = reinterpret_cast<CManagedObject*>(0x2040);
    auto* c = reinterpret_cast<CManagedObject*>(0x3080);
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
        EXPECT_GE(g_SeqEvalPath.capacity, capacities[i]);
    }
    SeqEvalPathSnapshot abc, again;
    SeqEvalPath_Snapshot(&abc);
    SeqEvalPath_Snapshot(&again);
    EXPECT_TRUE(SeqEvalPath_Equal(abc, again));
    EXPECT_EQ(SeqEvalPath_Hash(abc), SeqEvalPath_Hash(again));
    SeqEvalPathSnapshot copy = abc;
    EXPECT_TRUE(SeqEvalPath_Equal(copy, abc));
    EXPECT_NE(copy.items, abc.items);

    EXPECT_EQ(SeqEvalPath_PopOnly(), 2);
    SeqEvalPath_Pop();
    SeqEvalPath_Push(c);
    SeqEvalPath_Push(b);
    SeqEvalPathSnapshot acb;
    SeqEvalPath_Snapshot(&acb);
    EXPECT_FALSE(SeqEvalPath_Equal(abc, acb));
    SeqEvalPath_Push(a);
    SeqEvalPathSnapshot longer;
    SeqEvalPath_Snapshot(&longer);
    EXPECT_FALSE(SeqEvalPath_Equal(acb, longer));

    // The hash of one item at position 0: (v << 24) | (v >> 7).
    SeqEvalPathSnapshot one;
    one.count = 1;
    one.items = static_cast<CManagedObject**>(Memory_AllocChecked(sizeof(CManagedObject*)));
    one.items[0] = b;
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

}  // namespace
