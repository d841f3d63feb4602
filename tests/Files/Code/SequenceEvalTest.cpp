// Evaluation nodes: their defaults and properties, and the parameter tracks of a track written
// into its node.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/Sequence_AudioEffectTrack.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_ParamKind.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "GCFixture.h"
#include "support/RaisedError.h"

namespace {

// Fixture for sequence objects. Its helpers reach a node's members by name through the variable
// access functions, so the getters and setters run as they would for game code, while the tests
// look at the C++ fields directly to see what was stored.
class SequenceEvalTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        MakeGlobalObject();
    }
    // The tables are emptied before the base fixture is torn down, instances first because they
    // refer to sequences by index.
    void TearDown() override {
        SequenceInstanceTable_Free();
        SequenceTable_Free();
        AnimCurveTable_Free();
        GCFixture::TearDown();
    }

    // Turns a value into short text so that whole arrays compare in one expectation. Arrays
    // recurse, a null array gives "[]", and reals print with %g, so 0.25 gives "0.25" and 1 gives
    // "1". An unexpected kind shows its number in the failure message.
    static std::string Text(const RValue& out) {
        char number[32];
        switch (out.kind & RVALUE_KIND_MASK) {
        case VALUE_REAL: std::snprintf(number, sizeof number, "%g", out.val); return number;
        case VALUE_OBJECT: return "struct";
        case VALUE_ARRAY: {
            std::string text = "[";
            for (int32_t i = 0; out.arr != nullptr && i < out.arr->length; ++i)
                text += (i > 0 ? " " : "") + Text(out.arr->items[i]);
            return text + "]";
        }
        default: return "kind " + std::to_string(out.kind);
        }
    }
    // The value starts unset, so a getter that writes nothing shows up as a "kind" text and not as
    // a leftover number. The text is made before the value is freed, since an array's items go
    // with it.
    static std::string Read(CManagedObject* o, const char* member, int index = ARRAY_INDEX_NONE) {
        RValue out;
        RValue_SetUnset(&out);
        Variable_GetValue(o, Variable_GetOrAddSlot(member), index, &out);
        std::string text = Text(out);
        RValue_Free(&out);
        return text;
    }
    static void Write(CManagedObject* o, const char* member, double value, int index = ARRAY_INDEX_NONE) {
        RValue v;
        RValue_SetReal(&v, value);
        Variable_SetValue(o, Variable_GetOrAddSlot(member), index, &v);
    }
    static void WriteArray(CManagedObject* o, const char* member, const std::vector<double>& values) {
        RValue v;
        RValue_SetUndefined(&v);
        RefArray* array = RefArray_Create();
        v.arr = array;
        v.flags = 0;
        v.kind = VALUE_ARRAY;
        // RefArray_Grow takes the last index wanted, not the length: 15 values ask for index 14.
        RefArray_Grow(array, static_cast<int32_t>(values.size()) - 1);
        for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&array->items[i], values[i]);
        Variable_SetValue(o, Variable_GetOrAddSlot(member), ARRAY_INDEX_NONE, &v);
        // Drops the local hold on the array once the setter has run.
        RValue_Free(&v);
    }
    static SequenceEvalNode* NodeOf(SequenceTrack* track) {
        // The track is attached after construction, so whatever depends on the track's type, such
        // as the text defaults, cannot be settled in the constructor.
        auto* n = new SequenceEvalNode();
        n->track = track;
        return n;
    }
};

TEST_F(SequenceEvalTest, ANewNodeReadsItsDefaults) {
    SequenceEvalNode* n = new SequenceEvalNode();
    EXPECT_STREQ(n->ClassName(), "SequenceEvalNode");
    // A missing track or parent reads as -1, while an empty list of child nodes reads as an empty
    // array.
    const std::vector<std::pair<const char*, const char*>> table = {
        {"posx", "0"},          {"scalex", "1"},         {"gain", "1"},          {"pitch", "1"},
        {"falloff", "0"},       {"imagespeed", "1"},     {"colormultiply", "[1 1 1 1]"},
        {"coloradd", "[0 0 0 0]"}, {"matrix", "[0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0]"},
        {"track", "-1"},        {"parent", "-1"},        {"activeTracks", "[]"},
        {"instanceID", "-4"},   {"spriteIndex", "-1"},   {"sequenceID", "-1"},   {"frameSizeX", "-1"},
        {"thickness", "0"},     {"coreColour", "[0 0 0 0]"},
    };
    for (const auto& [member, expected] : table) EXPECT_EQ(Read(n, member), expected) << member;
    // The same member reads differently once the node has a text track: coreColour goes from all
    // zeros to opaque white. Colour members list alpha first, so "[1 0 0 0]" is opaque black.
    SequenceEvalNode* text = NodeOf(new SequenceTrack(TRACK_TEXT));
    EXPECT_EQ(Read(text, "coreColour"), "[1 1 1 1]");
    EXPECT_EQ(Read(text, "shadowColour"), "[1 0 0 0]");
    EXPECT_EQ(Read(text, "glowEnd"), "32");
}

TEST_F(SequenceEvalTest, WritesRebuildTheMatrixMarkTheirKindsAndRefuseBadShapes) {
    SequenceEvalNode* n = NodeOf(new SequenceTrack(TRACK_GRAPHIC));
    Write(n, "posx", 40);
    Write(n, "posy", 7);
    // The position lands in elements 12 and 13, the last row of the matrix.
    EXPECT_EQ(Read(n, "matrix"), "[1 0 0 0 0 1 0 0 0 0 1 0 40 7 0 1]");
    EXPECT_TRUE(n->HasKind(PARAM_POSITION));
    Write(n, "xorigin", 10);
    EXPECT_EQ(n->overrideFlags, NODE_OVERRIDE_XORIGIN);
    // The origin is taken off the position: 40 - 10 = 30 at scale 1.
    EXPECT_EQ(Read(n, "matrix", 12), "30");

    Write(n, "colormultiply", 255);
    // A single number is read as 0xAARRGGBB. 255 fills only the low byte, so blue becomes 1 and
    // alpha becomes 0.
    EXPECT_EQ(Read(n, "colormultiply"), "[0 0 0 1]");
    // Both spellings, color and colour, reach the same field.
    WriteArray(n, "colourmultiply", {0.5, 1, 1, 1});
    EXPECT_EQ(Read(n, "colormultiply"), "[0.5 1 1 1]");
    Write(n, "coloradd", 0.25, 2);
    EXPECT_EQ(Read(n, "coloradd"), "[0 0 0.25 0]");
    EXPECT_TRUE(n->HasKind(PARAM_BLEND_MULTIPLY) && n->HasKind(PARAM_BLEND_ADD));

    Write(n, "thickness", 3);  // not a text track: ignored
    EXPECT_EQ(n->textEffects->thickness, 0);
    EXPECT_FALSE(n->HasKind(PARAM_TEXT_THICKNESS));

    using mbtest::Raised;
    // The six bad accesses run while this list is being built, and Raised hands back the message
    // of each. They cover arrays of the wrong length, the first index past the end (16 of 16, 4 of
    // 4, 0 of 0) and an index on a member that is a plain number.
    const std::vector<std::pair<std::string, std::string>> errors = {
        {Raised([&] { WriteArray(n, "matrix", std::vector<double>(15, 1)); }), "Invalid array passed to matrix property"},
        {Raised([&] { WriteArray(n, "coloradd", {1, 1}); }), "Invalid array passed to colorAdd property"},
        {Raised([&] { Read(n, "matrix", 16); }), "trying to access index 16 from an array with 16 elements"},
        {Raised([&] { Write(n, "colormultiply", 1, 4); }), "Trying to access index 4 from an array with 4 elements"},
        {Raised([&] { Read(n, "posx", 0); }), "trying to index a property which is not an array"},
        {Raised([&] { Read(n, "activeTracks", 0); }), "trying to access index 0 from an array with 0 elements"},
    };
    for (const auto& [message, expected] : errors) EXPECT_NE(message.find(expected), std::string::npos) << message;
    EXPECT_EQ(Read(n, "matrix", 15), "1");  // the refused matrix changed nothing
}

TEST_F(SequenceEvalTest, TextColoursKeepTheirAlphaApart) {
    SequenceEvalNode* n = NodeOf(new SequenceTrack(TRACK_TEXT));
    Write(n, "glowColour", static_cast<double>(0x40FF0000u));  // 0xAARRGGBB: a quarter-opaque red
    // The stored colour has red in the low byte and blue in the third, the reverse of the number
    // written, so 0x40FF0000 is kept as 0x000000FF. Its top byte, 0x40 = 64, goes to glowAlpha as
    // 64 / 255.
    EXPECT_EQ(n->textEffects->glowColour, 0x000000FFu);
    EXPECT_NEAR(n->textEffects->glowAlpha, 64 / 255.0, 1e-6);
    WriteArray(n, "outlineColor", {0.25, 0, 1, 0});
    // The array is alpha, red, green, blue: the full green gives 0x0000FF00, and the 0.25 is held
    // apart and comes back in the read below.
    EXPECT_EQ(n->textEffects->outlineColour, 0x0000FF00u);
    EXPECT_EQ(Read(n, "outlineColour"), "[0.25 0 1 0]");
    Write(n, "shadowColour", 1, 3);
    // Index 3 is blue, stored in the third byte, so the default opaque black 0xFF000000 turns into
    // 0xFFFF0000.
    EXPECT_EQ(n->textEffects->shadowColour, 0xFFFF0000u);  // only the blue byte changes
    EXPECT_TRUE(n->HasKind(PARAM_TEXT_GLOW_COLOUR) && n->HasKind(PARAM_TEXT_OUTLINE_COLOUR) &&
                n->HasKind(PARAM_TEXT_SHADOW_COLOUR));
}

// A parameter track named NAME with one key at frame 0 whose channels hold VALUES (none: no keys).
SequenceTrack* Param(SequenceTrack* parent, int32_t type, const char* name, std::vector<double> values, bool once = false) {
    auto* t = new SequenceTrack(type);
    t->SetName(name);
    // The parameter a track drives is found from its name, so a test picks the target just by
    // naming the track.
    t->subType = SequenceParamKind_FromName(name);
    t->evaluateOnce = once;
    if (type == TRACK_COLOUR && values.size() == 1) values.assign(4, values[0]);  // every channel holds the colour
    // An empty list leaves the track without any key, which is a case of its own: such a blend
    // track resets the node's colour to its default.
    if (!values.empty()) {
        auto* map = new KeyframeChannelMap(1);
        for (size_t c = 0; c < values.size(); ++c) {
            auto* d = new SequenceKeyframeData(type);
            d->channel = static_cast<int32_t>(c);
            // The cast goes through uint32_t because a colour such as 0xFF808080 is too large for
            // int32_t, and converting the double directly would be undefined.
            if (type == TRACK_COLOUR) d->colour = static_cast<int32_t>(static_cast<uint32_t>(values[c]));
            else d->value = static_cast<float>(values[c]);
            map->Insert(static_cast<int32_t>(c), d);
        }
        t->keyframes->InsertKeyframe(0, 1, true, map);
    }
    parent->AddTrack(t);  // at the front: the last added is walked first
    return t;
}

TEST_F(SequenceEvalTest, ParameterTracksFillTheirParentsNode) {
    auto* graphic = new SequenceTrack(TRACK_GRAPHIC);
    // Tracks are added at the front, so this one is walked after "Position" and its 5 and 6 are
    // what the node ends up with.
    Param(graphic, TRACK_REAL, "position", {5, 6});
    Param(graphic, TRACK_REAL, "Position", {50, 60});  // first in the list, read first
    Param(graphic, TRACK_REAL, "gain", {0.5});           // gain drives audio tracks only
    Param(graphic, TRACK_COLOUR, "rotation", {1});       // a colour track cannot drive a rotation
    Param(graphic, TRACK_COLOUR, "blend_multiply", {});
    Param(graphic, TRACK_REAL, "origin", {3, 4});
    SequenceEvalNode* n = NodeOf(graphic);
    n->colorMultiply[0] = 0.5f;  // game code's write gives way to the keyless track
    n->gain = 0.75f;
    // The last argument has one bit per parameter kind; all bits set means that nothing has been
    // taken over by the parent.
    graphic->EvaluateParameterTracks(2, 60, n, ~0u);
    EXPECT_EQ(n->posx, 5);
    EXPECT_EQ(n->posy, 6);
    EXPECT_EQ(n->xorigin, 3);
    // A multiply track without keys gives 1 in each channel, replacing the 0.5. The add track
    // below gives 0 in the same way.
    EXPECT_EQ(n->colorMultiply[0], 1);
    // A track that does not suit its parent neither writes the field nor marks its kind, so the
    // value set by hand stays.
    EXPECT_EQ(n->gain, 0.75f);
    EXPECT_TRUE(n->HasKind(PARAM_POSITION) && n->HasKind(PARAM_ORIGIN) && n->HasKind(PARAM_BLEND_MULTIPLY));
    EXPECT_FALSE(n->HasKind(PARAM_GAIN) || n->HasKind(PARAM_ROTATION));
    // None of these tracks is marked evaluateOnce, so no kind is held.
    EXPECT_EQ(n->onceKinds, 0u);

    auto* text = new SequenceTrack(TRACK_TEXT);
    Param(text, TRACK_REAL, "paragraph_spacing", {9});
    Param(text, TRACK_COLOUR, "texteffect_glowColour", {static_cast<double>(0x400000FFu)});
    Param(text, TRACK_COLOUR, "blend_add", {});
    SequenceEvalNode* t = NodeOf(text);
    t->colorAdd[1] = 0.5f;
    text->EvaluateParameterTracks(0, 60, t, ~0u);
    EXPECT_EQ(t->paragraphSpacing, 9);
    EXPECT_EQ(t->lineSpacing, 0);
    // A colour from a track keeps its alpha in the top byte as well as in glowAlpha, unlike a
    // write to the member, which leaves that byte zero.
    EXPECT_EQ(t->textEffects->glowColour, 0x400000FFu);
    EXPECT_NEAR(t->textEffects->glowAlpha, 64 / 255.0, 1e-6);
    EXPECT_EQ(t->colorAdd[1], 0);
}

TEST_F(SequenceEvalTest, EvaluateOnceTracksAreReadOnceThenHeld) {
    auto* graphic = new SequenceTrack(TRACK_GRAPHIC);
    Param(graphic, TRACK_REAL, "position", {5, 6}, true);
    SequenceEvalNode* n = NodeOf(graphic);
    graphic->EvaluateParameterTracks(0, 60, n, ~0u);
    EXPECT_EQ(n->posx, 5);
    EXPECT_TRUE(n->HasKind(PARAM_POSITION));
    n->posx = 99;  // game code moves it
    graphic->EvaluateParameterTracks(1, 60, n, ~0u);
    EXPECT_EQ(n->posx, 99);
    // While the value is held the track counts as not having set the position in this pass, so its
    // kind bit is clear and the 99 stays.
    EXPECT_FALSE(n->HasKind(PARAM_POSITION));
    // The parent set the position without holding it: the hold ends and the track is read again.
    graphic->EvaluateParameterTracks(2, 60, n, ~(1u << PARAM_POSITION));
    graphic->EvaluateParameterTracks(3, 60, n, ~0u);
    EXPECT_EQ(n->posx, 5);
}

TEST_F(SequenceEvalTest, ImageSpeedCountsFramesFromTheCoveringKey) {
    auto* graphic = new SequenceTrack(TRACK_GRAPHIC);
    // The key starts at frame 10 and lasts 20 frames, so it covers frame 14.
    graphic->keyframes->InsertKeyframe(10, 20, false, new KeyframeChannelMap(1));
    Param(graphic, TRACK_REAL, "image_speed", {0.5});
    SequenceEvalNode* n = NodeOf(graphic);
    graphic->EvaluateParameterTracks(14, 60, n, ~0u);
    EXPECT_EQ(n->imagespeed, 0.5f);
    // The head is 4 frames into the key, and 4 * 0.5 = 2. Counting from the start of the sequence
    // would give 7.
    EXPECT_FLOAT_EQ(n->imageTime, 2);
    EXPECT_EQ(n->overrideFlags, NODE_OVERRIDE_IMAGE_SPEED);

    auto* group = new SequenceTrack(TRACK_GROUP);
    Param(group, TRACK_REAL, "image_speed", {0.5});
    SequenceEvalNode* g = NodeOf(group);
    group->EvaluateParameterTracks(14, 60, g, ~0u);
    // The group has no key of its own to count from, so the image time is -1 even though the speed
    // track is there.
    EXPECT_EQ(g->imageTime, -1);
}

TEST_F(SequenceEvalTest, TheHeadWrapsBouncesOrStopsByTheLoopMode) {
    struct Case {
        int32_t mode;
        float length, head, direction;
        float headAfter, directionAfter;
        bool finished, wrapped;
    };
    // Looping shifts the head by one length: 10.5 - 10 = 0.5 and -0.5 + 10 = 9.5. Ping-pong
    // mirrors it at the ends: 20 - 10.5 = 9.5 with the direction turned. A there-and-back trip
    // takes 20, so 21 comes out as 1, going forwards again. Finished is reported in mode 0 only,
    // and together with wrapped.
    const Case cases[] = {
        {0, 10, 10.5f, 1, 10, 1, true, true},     // once: ends at the end
        {0, 10, -0.5f, -1, 0, -1, true, true},    // backwards: ends at 0
        {0, 10, 0, 1, 0, 1, false, false},        // at 0 going forwards: plays on
        {0, 10, 5, 1, 5, 1, false, false},
        {1, 10, 10.5f, 1, 0.5f, 1, false, true},  // loop
        {1, 10, -0.5f, -1, 9.5f, -1, false, true},
        {2, 10, 10.5f, 1, 9.5f, -1, false, true},  // ping-pong: bounces off the end
        {2, 10, -0.5f, -1, 0.5f, 1, false, true},
        {2, 10, 21, 1, 1, 1, false, true},
        {1, 0, 3, 1, 3, 1, false, true},   // an empty sequence keeps the head where it is
        {2, 0, 3, 1, 3, 1, false, true},
    };
    for (const Case& c : cases) {
        Sequence* s = Sequence_New();
        s->loopmode = c.mode;
        s->length = c.length;
        // The head and direction are changed in place, so each case works on copies and the table
        // keeps its inputs for the failure message.
        float head = c.head, direction = c.direction;
        const LoopResult r = Sequence_ApplyLoopMode(s, head, direction);
        const std::string what = "mode " + std::to_string(c.mode) + " length " + std::to_string(c.length) + " head " +
                                 std::to_string(c.head);
        EXPECT_FLOAT_EQ(head, c.headAfter) << what;
        EXPECT_EQ(direction, c.directionAfter) << what;
        EXPECT_EQ(r.finished, c.finished) << what;
        EXPECT_EQ(r.wrapped, c.wrapped) << what;
    }
}

// A group with a position child under a sequence whose element is moved: the nodes follow the
// track tree, parents' colours pass to their children, and a second evaluation at the same head
// keeps the local values.
TEST_F(SequenceEvalTest, TracksEvaluateIntoATreeOfNodes) {
    Sequence* s = Sequence_New();
    s->length = 20;
    auto* group = new SequenceTrack(TRACK_GROUP);
    Param(group, TRACK_REAL, "position", {30, 40});
    Param(group, TRACK_COLOUR, "blend_multiply", {static_cast<double>(0xFF808080u)});
    auto* inner = new SequenceTrack(TRACK_GROUP);
    Param(inner, TRACK_COLOUR, "blend_multiply", {static_cast<double>(0xFF0000FFu)});
    auto* plain = new SequenceTrack(TRACK_GROUP);
    group->AddTrack(plain);
    // Added last, so it stands in front of the plain group: its node comes first among the
    // children and the plain one is its sibling.
    group->AddTrack(inner);
    s->AddTrack(group);
    SequenceInstance* i = SequenceInstance_New();
    i->sequenceIndex = s->index;
    Matrix44 world{};
    // Starts from the identity matrix; the translation sits in row 3.
    for (int k = 0; k < 4; ++k) world.m[k][k] = 1;
    world.m[3][0] = 5;  // the element stands at x 5
    // The evaluator gets the address of the instance's own field, so the first root node it makes
    // is linked there directly.
    auto** slot = reinterpret_cast<SequenceEvalNode**>(&i->activeTracks);
    const TrackEvalContext context{nullptr, s, i};
    // The 2 and the 1 are the head now and the head last time. They differ here and in the third
    // call (3 and 2), so the tracks are evaluated; in the second call both are 2.
    Sequence_EvaluateTracks(context, slot, i, world, nullptr, s->firstTrack, 2, 1, 1, false);
    EXPECT_EQ(world.m[3][0], 5);  // restored
    auto* root = static_cast<SequenceEvalNode*>(i->activeTracks);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->track, group);
    // The node's matrix holds only its own position: the element's x of 5 is not added, or this
    // would be 35.
    EXPECT_EQ(root->matrix.m[3][0], 30);
    EXPECT_EQ(root->matrix.m[3][1], 40);
    SequenceEvalNode* innerNode = root->activeTracks;
    ASSERT_NE(innerNode, nullptr);
    SequenceEvalNode* plainNode = innerNode->nextSibling;
    ASSERT_NE(plainNode, nullptr);
    EXPECT_EQ(innerNode->track, inner);
    EXPECT_EQ(innerNode->parent, root);
    // The child's own red is 1 and the parent's is 0x80 = 128, so the product is 128 / 255. Index
    // 0 of the field is red, whereas index 0 of the member that game code reads is alpha.
    EXPECT_NEAR(innerNode->colorMultiply[0], 128 / 255.0, 1e-6);  // red 1 x the parent's half
    EXPECT_EQ(innerNode->colorMultiply[1], 0);
    // The plain group has no colour track, so its own factor is 1 and the parent's colour passes
    // through unchanged.
    EXPECT_NEAR(plainNode->colorMultiply[1], 128 / 255.0, 1e-6);  // taken over whole
    EXPECT_EQ(Read(root, "activeTracks"), "[struct struct]");

    // Game code moves the node; at the same head nothing is evaluated again.
    root->posx = 99;
    Sequence_EvaluateTracks(context, slot, i, world, nullptr, s->firstTrack, 2, 2, 1, false);
    EXPECT_EQ(root->posx, 99);
    EXPECT_EQ(root->activeTracks, innerNode);  // nodes are reused
    Sequence_EvaluateTracks(context, slot, i, world, nullptr, s->firstTrack, 3, 2, 1, false);
    // A moved head evaluates the position track again, which overwrites the 99 written by hand.
    EXPECT_EQ(root->posx, 30);
}

// Effect channels: before the first key a parameter leads in from its default (the gain effect's
// gain starts at 0.5), bypass (channel 0) jumps at its key, and whole-number parameters (the
// bitcrusher's factor, channel 2) are floored after the blend, below zero too.
TEST_F(SequenceEvalTest, EffectChannelsLeadInFromTheDefaultAndFloorWholeNumbers) {
    // Builds an effect track with keys for one channel only, so any other channel counts as having
    // no keys. The keys are given as frame and value pairs.
    auto keyed = [](int32_t kind, int32_t channel, std::vector<std::pair<float, float>> keys, float length = 1) {
        auto* t = new SequenceTrack(TRACK_AUDIO_EFFECT);
        t->subType = kind;
        t->interpolation = 1;
        for (const auto& [frame, value] : keys) {
            auto* map = new KeyframeChannelMap(1);
            auto* d = new SequenceKeyframeData(KEYFRAME_AUDIO_EFFECT);
            d->channel = channel;
            d->value = value;
            map->Insert(channel, d);
            t->keyframes->InsertKeyframe(frame, length, false, map);
        }
        return t;
    };
    SequenceTrack* gain = keyed(38, 1, {{10, 1.5f}}, 5);
    SequenceTrack* bypass = keyed(38, 0, {{10, 1}, {20, 0}});
    SequenceTrack* factor = keyed(35, 2, {{0, 2}, {10, 4}});
    SequenceTrack* falling = keyed(35, 2, {{0, 1}, {10, -2}});
    // At head 5 the gain is halfway from its default 0.5 to the 1.5 at frame 10, so 1.0, and after
    // its only key it stays at 1.5. Bypass stays 1 at 15, although the next key is 0. The factor
    // is 2.7 at 3.5 and gives 2. The falling one is -0.5 at 5 and -1.4 at 8, giving -1 and -2,
    // where cutting off the fraction would give 0 and -1.
    const struct {
        SequenceTrack* track;
        int32_t channel;
        float head;
        float expected;
    } cases[] = {
        {gain, 1, 0, 0.5f},   {gain, 1, 5, 1.0f},    {gain, 1, 10, 1.5f},  {gain, 1, 40, 1.5f},
        {bypass, 0, 5, 0},    {bypass, 0, 10, 1},    {bypass, 0, 15, 1},   {bypass, 0, 25, 0},
        {factor, 2, 3.5, 2},  {factor, 2, 8.5, 3},   {falling, 2, 5, -1},  {falling, 2, 8, -2},
    };
    for (const auto& c : cases) {
        // No case expects -99, so a call that reports success without writing a value still fails
        // the comparison.
        float out = -99;
        ASSERT_TRUE(AudioEffectTrack_EvaluateChannel(c.track, c.channel, c.head, 60, &out));
        EXPECT_FLOAT_EQ(out, c.expected) << "kind " << c.track->subType << " channel " << c.channel << " at " << c.head;
    }
    // A refused call must leave the output alone, so a caller can put its fallback value there
    // beforehand.
    float untouched = 7;
    EXPECT_FALSE(AudioEffectTrack_EvaluateChannel(gain, 2, 5, 60, &untouched)) << "a channel without keys";
    EXPECT_EQ(untouched, 7);
}

}  // namespace
