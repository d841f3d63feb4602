// The kit's bone transform modes and constraints. Transform modes, transform constraints and the
// nearest tip of an IK chain out of reach are checked against skeleton_constraints.py beside this
// file; other IK and path results by what they must achieve (a tip on its target, bones on a
// straight path at known places).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "Files/Sprite/Skeleton/Skeleton_Animation.h"
#include "Files/Sprite/Skeleton/Skeleton_Json.h"
#include "Files/Sprite/Skeleton/Skeleton_Pose.h"

namespace {

using namespace skel;

// A refused read is reported but does not end the test, and the data is returned as the reader
// left it. Tests keep the result in a local beside the skeleton made from it, because the skeleton
// goes on reaching it through sk.data.
SkeletonData Read(const std::string& json) {
    SkeletonData data;
    std::string error;
    EXPECT_TRUE(ReadSkeletonJson(json.data(), json.size(), nullptr, 1.0f, data, error)) << error;
    return data;
}

// One expected world transform. (a, c) is where the bone's own x axis points in the world, scale
// included, (b, d) the same for its y axis, and worldX, worldY is the bone's origin.
struct WorldRow {
    const char* bone;
    float a, b, c, d, worldX, worldY;
};

// Looks the bone up by name, so a table need not follow the skeleton's bone order.
// UpdateWorldTransform must have run first. Positions run into the hundreds here, hence their
// looser tolerance than the matrix's.
void ExpectWorld(const Skeleton& sk, const WorldRow& w) {
    SCOPED_TRACE(w.bone);
    const int i = sk.data->findBone(w.bone);
    // A name that isn't found gives a negative index, which must not reach sk.bones. The assertion
    // leaves only this helper, so the caller's loop goes on to its next row.
    ASSERT_GE(i, 0);
    const Bone& b = sk.bones[i];
    EXPECT_NEAR(b.a, w.a, 1e-4);
    EXPECT_NEAR(b.b, w.b, 1e-4);
    EXPECT_NEAR(b.c, w.c, 1e-4);
    EXPECT_NEAR(b.d, w.d, 1e-4);
    EXPECT_NEAR(b.worldX, w.worldX, 1e-3);
    EXPECT_NEAR(b.worldY, w.worldY, 1e-3);
}

// From skeleton_constraints.py.
const WorldRow kModes[] = {
    {"normal", 3.093750f, -0.775990f, -1.623798f, -0.119579f, 129.11538f, 176.29904f},
    {"onlyTranslation", 1.948557f, -0.291171f, -0.750000f, -0.724444f, 129.11538f, 176.29904f},
    {"noRotationOrReflection", 3.897114f, 0.232657f, -1.500000f, -0.507808f, 129.11538f, 176.29904f},
    {"noScale", 1.585450f, -0.565883f, -1.064341f, -0.648212f, 129.11538f, 176.29904f},
    {"noScaleOrReflection", 1.585450f, -0.565883f, -1.064341f, -0.648212f, 129.11538f, 176.29904f},
};
// For the parent with scaleX -2 and children without shear. The two no-scale modes agree under the
// plain parent but part here: b and d have opposite signs, as one keeps the parent's reflection
// and the other drops it.
const WorldRow kMirroredModes[] = {
    {"noScale", -2.042486f, -0.471898f, 0.629198f, -0.680829f, 103.13462f, 186.29904f},
    {"noScaleOrReflection", -2.042486f, 0.471898f, 0.629198f, 0.680829f, 103.13462f, 186.29904f},
    {"noRotationOrReflection", 3.935585f, 0.061386f, -1.364424f, -0.450062f, 103.13462f, 186.29904f},
};

// Builds one parent with five children, a child for each transform mode, named after its mode so
// that rows can find it. The shear text goes in just before a child's closing brace, so it must be
// empty or start with a comma.
std::string ModeSkeleton(const char* parentScaleX, const char* shear) {
    std::string json = R"({"bones": [{"name": "root"},
      {"name": "parent", "parent": "root", "x": 10, "y": 20, "rotation": 30, "scaleY": 0.5, "scaleX": )" +
                       std::string(parentScaleX) + "}";
    // The children all hang from "parent" and not from each other, so each mode is worked out from
    // the same parent matrix and one skeleton covers them all.
    for (const char* mode : {"normal", "onlyTranslation", "noRotationOrReflection", "noScale", "noScaleOrReflection"})
        json += std::string(R"(, {"name": ")") + mode + R"(", "parent": "parent", "transform": ")" + mode +
                R"(", "x": 5, "y": -3, "rotation": 20, "scaleX": 1.5, "scaleY": 0.75)" + shear + "}";
    return json + "]}";
}

TEST(SkeletonConstraintTest, TransformModesMatchTheScript) {
    for (int mirrored = 0; mirrored < 2; ++mirrored) {
        SCOPED_TRACE(mirrored ? "mirrored parent" : "plain parent");
        // The shear has to go with the parent scale, since each expected table holds for one
        // pairing only: kModes for scaleX 2 with shear, kMirroredModes for -2 without.
        SkeletonData data = Read(ModeSkeleton(mirrored ? "-2" : "2", mirrored ? "" : R"(, "shearX": 10, "shearY": -5)"));
        Skeleton sk = MakeSkeleton(data);
        // The mode changes a child's matrix but not its place, so the rows of a table share one
        // position. Plain parent: the child is at x 10 + 8.660 + 0.75 = 19.410, giving 100 + 1.5 *
        // 19.410 = 129.115, and at y 20 + 5 - 1.299 = 23.701, giving 200 - 23.701 = 176.299 with y
        // down.
        sk.x = 100, sk.y = 200, sk.scaleX = 1.5f, sk.yDown = true;
        UpdateWorldTransform(sk);
        if (mirrored)
            for (const WorldRow& w : kMirroredModes) ExpectWorld(sk, w);
        else
            for (const WorldRow& w : kModes) ExpectWorld(sk, w);
    }
}

TEST(SkeletonConstraintTest, AppliedTransformIsWorkedBackFromTheWorld) {
    // Under a plain and a mirrored parent, in a skeleton stretched and flipped, every mode gives
    // back the local values its world transform was made from.
    for (int mirrored = 0; mirrored < 2; ++mirrored) {
        // Only shearY is used. Rotation and shearX both turn the x axis, so a world matrix holds
        // just their sum. With a shearX of 0 the whole angle is the rotation, and the 20 degrees
        // put in can be expected back.
        SkeletonData data = Read(ModeSkeleton(mirrored ? "-2" : "2", R"(, "shearY": 15)"));
        Skeleton sk = MakeSkeleton(data);
        sk.x = 100, sk.y = 200, sk.scaleX = 1.5f, sk.yDown = true;
        UpdateWorldTransform(sk);
        for (const char* name : {"normal", "onlyTranslation", "noRotationOrReflection", "noScale", "noScaleOrReflection"}) {
            SCOPED_TRACE(std::string(name) + (mirrored ? ", mirrored parent" : ""));
            Bone& b = sk.bones[data.findBone(name)];
            // Needs the world transforms of the whole skeleton from the update above, as it goes
            // from the bone's world matrix back to local values. The stretch, the flip and the
            // parent's part have to be taken out according to the bone's mode.
            UpdateAppliedTransform(sk, b);
            EXPECT_NEAR(b.ax, 5, 1e-4);
            EXPECT_NEAR(b.ay, -3, 1e-4);
            EXPECT_NEAR(b.arotation, 20, 1e-3);
            EXPECT_NEAR(b.ascaleX, 1.5, 1e-4);
            EXPECT_NEAR(b.ascaleY, 0.75, 1e-4);
            EXPECT_NEAR(b.ashearX, 0, 1e-6);
            EXPECT_NEAR(b.ashearY, 15, 1e-3);
        }
    }
}

// Target bone "t" (30, 10, turned 60, scaled 2 x 3, sheared 15 in y) and bone "b" (-10, 5, turned 10)
// under an unmoved root; the constraint is spliced in.
std::string TransformSkeleton(const std::string& constraint) {
    // Tests index these bones by their order here: 1 is the target, 2 the constrained bone, 3 its
    // child. The constraint text follows a comma, so it must bring at least one field and no comma
    // of its own at the start.
    return R"({"bones": [{"name": "root"},
      {"name": "t", "parent": "root", "x": 30, "y": 10, "rotation": 60, "scaleX": 2, "scaleY": 3, "shearY": 20},
      {"name": "b", "parent": "root", "x": -10, "y": 5, "rotation": 10},
      {"name": "kid", "parent": "b", "x": 4}],
      "transform": [{"name": "tc", "bones": ["b"], "target": "t", )" +
           constraint + "}]}";
}

// Positions can be checked by hand. In the first case the offset x 4 puts the target point at (30
// + 4, 10 + 6.928) = (34, 16.928); a quarter of the way from -10 to 34 is 1, and mixY 1 takes y
// whole. In "world relative" half the point is added instead: -10 + 17 = 7 and 5 + 8.464 = 13.464.
// "local relative" adds the target's own (30, 10): -10 + 15 = 5 and 5 + 10 = 15.
TEST(SkeletonConstraintTest, TransformConstraintsMatchTheScript) {
    const struct {
        const char* constraint;
        WorldRow expect;
    } kCases[] = {
        {R"("mixRotate": 0.5, "mixX": 0.25, "mixY": 1, "mixScaleX": 0.5, "mixScaleY": 1, "mixShearY": 0,
            "rotation": 15, "x": 4)",
         {"world absolute", 1.105916f, -2.026771f, 1.013385f, 2.211832f, 1.00000f, 16.92820f}},
        {R"("mixRotate": 0, "mixX": 0, "mixScaleX": 0, "mixShearY": 0.5)",
         {"world absolute shear", 0.984808f, -0.342020f, 0.173648f, 0.939693f, -10.00000f, 5.00000f}},
        {R"("relative": true, "mixRotate": 0.5, "mixX": 0.5, "mixScaleX": 0.5, "mixShearY": 0, "rotation": 15,
            "x": 4)",
         {"world relative", 1.013385f, -1.474555f, 1.105916f, 1.351180f, 7.00000f, 13.46410f}},
        {R"("local": true, "mixRotate": 0.5, "mixX": 0.5, "mixY": 1, "mixScaleX": 0.25, "mixScaleY": 0.5,
            "mixShearY": 0)",
         {"local absolute", 1.023940f, -1.147153f, 0.716971f, 1.638304f, 10.00000f, 10.00000f}},
        {R"("local": true, "relative": true, "mixRotate": 0.5, "mixX": 0.5, "mixY": 1, "mixScaleX": 0.25,
            "mixScaleY": 0.5, "mixShearY": 0)",
         {"local relative", 0.957556f, -1.285575f, 0.803485f, 1.532089f, 5.00000f, 15.00000f}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expect.bone);
        SkeletonData data = Read(TransformSkeleton(c.constraint));
        Skeleton sk = MakeSkeleton(data);
        UpdateWorldTransform(sk);
        WorldRow w = c.expect;
        // The table uses the bone field for the case's title, which SCOPED_TRACE shows above.
        // ExpectWorld looks the field up as a bone, so the real name has to replace it first.
        w.bone = "b";
        ExpectWorld(sk, w);
        // The child is worked out after the constraint moved its parent.
        const Bone& b = sk.bones[2];
        const Bone& kid = sk.bones[3];
        EXPECT_NEAR(kid.worldX, b.a * 4 + b.worldX, 1e-3);
        EXPECT_NEAR(kid.worldY, b.c * 4 + b.worldY, 1e-3);
    }
}

// The tip is the point (length, 0) in the bone's own space, so only the x axis column and the
// origin count. Being read from the world matrix, it includes stretching and is current only after
// UpdateWorldTransform.
float TipX(const Bone& b) { return b.a * b.data->length + b.worldX; }
float TipY(const Bone& b) { return b.c * b.data->length + b.worldY; }

// "upper" (length 30) and "lower" (length 20, 30 along upper) under "base", reaching for "goal".
std::string IkSkeleton(const std::string& base, const std::string& goal, const std::string& ik,
                       const std::string& upper = "", const std::string& lower = R"("x": 30)") {
    // Tests rely on the order: 1 base, 2 upper, 3 lower, 4 hand, 5 goal. The text for upper
    // follows a field, so it must be empty or start with a comma; the other pieces must not start
    // with one. The base has no offset unless given one, so the shoulder sits at the root's
    // origin.
    return R"({"bones": [{"name": "root"}, {"name": "base", "parent": "root", )" + base + R"(},
      {"name": "upper", "parent": "base", "length": 30, "rotation": 10)" + upper + R"(},
      {"name": "lower", "parent": "upper", )" + lower + R"(, "length": 20, "rotation": 5},
      {"name": "hand", "parent": "lower", "x": 20},
      {"name": "goal", "parent": "root", )" +
           goal + R"(}], "ik": [{"name": "reach", "target": "goal", )" + ik + "}]}";
}

TEST(SkeletonConstraintTest, TwoBoneIkPutsTheTipOnTheTargetBendingEitherWay) {
    // The base bone, then the upper bone's own scale (unevenly scaled, the tip runs on an ellipse).
    const std::pair<const char*, const char*> kBases[] = {
        {R"("rotation": 0)", ""},
        {R"("rotation": 40, "scaleX": 1.5, "scaleY": 1.5)", ""},
        {R"("scaleX": -1)", ""},
        {R"("scaleY": -1, "rotation": 20)", ""},
        {R"("rotation": -30, "scaleX": 1.1, "scaleY": 0.9)", ""},
        {R"("rotation": 0)", R"(, "scaleX": 1.3, "scaleY": 0.6)"},
        {R"("scaleX": -1)", R"(, "scaleX": 0.8, "scaleY": -1.5)"},
    };
    for (const auto& [base, upperScale] : kBases) {
        // The side the elbow falls on for each bend setting, compared once both have run.
        float crossSign[2] = {};
        for (int bend = 0; bend < 2; ++bend) {
            SCOPED_TRACE(std::string(base) + upperScale + (bend ? " bend negative" : " bend positive"));
            // The goal is hypot(25, 30) = 39.05 from the shoulder. With an unscaled chain that
            // lies between 30 - 20 = 10 and 30 + 20 = 50, so the elbow must bend and there are two
            // separate solutions.
            SkeletonData data = Read(IkSkeleton(base, R"("x": 25, "y": 30)",
                                                std::string(R"("bones": ["upper", "lower"], "bendPositive": )") +
                                                    (bend ? "false" : "true"),
                                                upperScale));
            Skeleton sk = MakeSkeleton(data);
            sk.yDown = true;
            UpdateWorldTransform(sk);
            const Bone& upper = sk.bones[2];
            const Bone& lower = sk.bones[3];
            const Bone& goal = sk.bones[5];
            // Compared with the goal's world position, not with 25 and 30, because the skeleton is
            // flipped to y down and the goal is flipped with it.
            EXPECT_NEAR(TipX(lower), goal.worldX, 1e-3);
            EXPECT_NEAR(TipY(lower), goal.worldY, 1e-3);
            // The hand follows the moved lower bone.
            EXPECT_NEAR(sk.bones[4].worldX, TipX(lower), 1e-3);
            // The elbow is on one side of the line from shoulder to target or the other.
            const float ex = lower.worldX - upper.worldX, ey = lower.worldY - upper.worldY;
            const float gx = goal.worldX - upper.worldX, gy = goal.worldY - upper.worldY;
            // The cross product of shoulder to elbow and shoulder to goal. Its sign gives the
            // side, and it would be 0 for a straight arm.
            crossSign[bend] = ex * gy - ey * gx;
        }
        // Only opposite sides are required, not a particular side for each setting, since mirrored
        // bases are among the cases. A straight arm would give 0 and fail too.
        EXPECT_LT(crossSign[0] * crossSign[1], 0) << base;
    }
}

TEST(SkeletonConstraintTest, TwoBoneIkOutOfReachStretchesOrPointsStraight) {
    for (int stretch = 0; stretch < 2; ++stretch) {
        SCOPED_TRACE(stretch ? "stretch" : "no stretch");
        SkeletonData data = Read(IkSkeleton(R"("rotation": 0)", R"("x": 60, "y": 80)",
                                            std::string(R"("bones": ["upper", "lower"], "stretch": )") +
                                                (stretch ? "true" : "false")));
        Skeleton sk = MakeSkeleton(data);
        UpdateWorldTransform(sk);
        const Bone& lower = sk.bones[3];
        // Distance 100 against a reach of 50: straight toward the target, reaching half way.
        const float reach = stretch ? 1.0f : 0.5f;
        // The goal's direction is (0.6, 0.8), so an unstretched reach of 50 ends at (30, 40) and a
        // stretched one on the goal at (60, 80).
        EXPECT_NEAR(TipX(lower), 60 * reach, 1e-3);
        EXPECT_NEAR(TipY(lower), 80 * reach, 1e-3);
    }
}

TEST(SkeletonConstraintTest, TwoBoneIkOutOfReachUnderAnUnevenParentComesNearest) {
    // From skeleton_constraints.py: beyond reach, across it, and inside the chain's hole.
    const struct {
        // Turning upper sweeps the tip over a ring around the shoulder, so the nearest tip lies on
        // the ray to the goal. The first two goals are too far and both give a tip 65.30 out, the
        // ring's outer edge. The goal (3, 4) is only 5 away, inside the inner edge, and its tip is
        // pushed out along the same ray to 13.94.
        float goalX, goalY, tipX, tipY;
    } kCases[] = {
        {200, 50, 63.3523f, 15.8381f},
        {-40, 120, -20.6503f, 61.9509f},
        {3, 4, 8.3649f, 11.1532f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.goalX << ", " << c.goalY);
        char goal[64];
        std::snprintf(goal, sizeof goal, R"("x": %g, "y": %g)", c.goalX, c.goalY);
        // The elbow is set off upper's x axis by y 10, and upper's uneven scale makes lower's tip
        // run on an ellipse with half axes 20 * 1.3 = 26 and 20 * 0.6 = 12. The plain sum and
        // difference of the two lengths therefore do not give the reach.
        SkeletonData data = Read(IkSkeleton(R"("rotation": 0)", goal, R"("bones": ["upper", "lower"])",
                                            R"(, "scaleX": 1.3, "scaleY": 0.6)", R"("x": 30, "y": 10)"));
        Skeleton sk = MakeSkeleton(data);
        UpdateWorldTransform(sk);
        const Bone& lower = sk.bones[3];
        EXPECT_NEAR(TipX(lower), c.tipX, 2e-3);
        EXPECT_NEAR(TipY(lower), c.tipY, 2e-3);
    }
}

TEST(SkeletonConstraintTest, IkSoftnessAndMix) {
    // Softness 10: a target exactly at full reach is not quite reached.
    SkeletonData soft = Read(IkSkeleton(R"("rotation": 0)", R"("x": 30, "y": 40)",
                                        R"("bones": ["upper", "lower"], "softness": 10)"));
    Skeleton sk = MakeSkeleton(soft);
    UpdateWorldTransform(sk);
    // The shoulder is at the origin, so the tip's distance from it is the reach achieved. It has
    // to fall short of the full 50 by more than 1, yet stay beyond 50 less the softness of 10.
    const float reached = std::hypot(TipX(sk.bones[3]), TipY(sk.bones[3]));
    EXPECT_LT(reached, 49.0f);
    EXPECT_GT(reached, 40.0f);
    // One bone, half mixed: it turns half way from its own 10 degrees toward the target at 90.
    SkeletonData half = Read(IkSkeleton(R"("rotation": 0)", R"("x": 0, "y": 50)", R"("bones": ["upper"], "mix": 0.5)"));
    Skeleton hk = MakeSkeleton(half);
    UpdateWorldTransform(hk);
    // The base is unrotated, so upper's world angle is its local one: 10 + 0.5 * (90 - 10) = 50.
    EXPECT_NEAR(std::atan2(hk.bones[2].c, hk.bones[2].a) * 180 / M_PI, 50, 1e-3);
}

TEST(SkeletonConstraintTest, OneBoneIkPointsAndStretchesUnderAnyParent) {
    const char* kBases[] = {R"("rotation": 0)", R"("rotation": 70, "scaleX": 2, "scaleY": 0.5)", R"("scaleX": -1)"};
    for (const char* base : kBases) {
        SCOPED_TRACE(base);
        // The goal is hypot(20, 45) = 49.2 from the shoulder and the bone is 30 long, so under the
        // plain base turning alone can't reach it; the bone must be stretched as well. Under the 2
        // by 0.5 base the needed length has to be measured in the base's own space, where it
        // differs again.
        SkeletonData data =
            Read(IkSkeleton(base, R"("x": -20, "y": 45)", R"("bones": ["upper"], "stretch": true, "compress": true)"));
        Skeleton sk = MakeSkeleton(data);
        sk.yDown = true, sk.scaleX = 2;
        UpdateWorldTransform(sk);
        const Bone& upper = sk.bones[2];
        const Bone& goal = sk.bones[5];
        EXPECT_NEAR(TipX(upper), goal.worldX, 1e-2);
        EXPECT_NEAR(TipY(upper), goal.worldY, 1e-2);
    }
}

// Three bones of length 10 along a straight path from (0, 0) to (100, 0), handles on the line.
std::string PathSkeleton(const std::string& constraint, const char* pathPoints) {
    // The six points are two path points, the second and the fifth, each with a handle before and
    // after it. The bones are chained with each one starting at the tip of the one before, and
    // they are 1 to 3 in the skeleton after the root.
    return std::string(R"({"bones": [{"name": "root"},
      {"name": "b1", "parent": "root", "length": 10}, {"name": "b2", "parent": "b1", "x": 10, "length": 10},
      {"name": "b3", "parent": "b2", "x": 10, "length": 10}],
      "slots": [{"name": "rail", "bone": "root", "attachment": "rail"}],
      "path": [{"name": "follow", "bones": ["b1", "b2", "b3"], "target": "rail", )") +
           constraint + R"(}],
      "skins": [{"name": "default", "attachments": {"rail": {"rail": {"type": "path", "vertexCount": 6,
        "lengths": [100, 100], "vertices": )" +
           pathPoints + "}}}}]}";
}

// Handles a third of the way along keep the curve's speed even.
const char kStraight[] = "[-10, 0, 0, 0, 33.3333333, 0, 66.6666667, 0, 100, 0, 110, 0]";
// This line is 150 long, though the attachment's lengths say 100. Position 0.2 is expected at 30
// along it, (0.6 * 30, 0.8 * 30) = (18, 24), so places go by the curve's measured length. Each
// bone of 10 then adds (6, 8).
const char kDiagonal[] = "[0, 0, 0, 0, 30, 40, 60, 80, 90, 120, 90, 120]";  // from (0, 0) to (90, 120)

// Worked on the straight path of 100: position 0.1 starts at 10, and each bone's length 10 plus
// spacing 5 gives 25 and 40. Percent spacing 0.25 steps by 25. Proportional spacing spreads four
// places, 0, 33.3, 66.7 and 100, of which the bones start at the first three. From 0.9 with steps
// of 10 the last place is 110, so the path runs on straight beyond its end.
TEST(SkeletonConstraintTest, PathConstraintPlacesBonesAlongThePath) {
    const struct {
        const char* name;
        const char* constraint;
        const char* path;
        float x[3], y[3], angle;
    } kCases[] = {
        {"percent position, length spacing", R"("position": 0.1, "spacing": 5)", kStraight, {10, 25, 40}, {0, 0, 0}, 0},
        {"fixed position, fixed spacing", R"("positionMode": "fixed", "position": 20, "spacingMode": "fixed", "spacing": 30)",
         kStraight, {20, 50, 80}, {0, 0, 0}, 0},
        {"percent spacing", R"("position": 0, "spacingMode": "percent", "spacing": 0.25)", kStraight, {0, 25, 50}, {0, 0, 0}, 0},
        // Four places (three bones and the last tip) spread over the whole path; bones stretched to reach.
        {"proportional spacing", R"("position": 0, "spacingMode": "proportional", "spacing": 1, "rotateMode": "chainScale")",
         kStraight, {0, 33.3333f, 66.6667f}, {0, 0, 0}, 0},
        // Chained tip to tip: each bone starts where the one before ends.
        {"chain", R"("position": 0, "spacingMode": "proportional", "spacing": 1, "rotateMode": "chain")", kStraight,
         {0, 10, 20}, {0, 0, 0}, 0},
        {"past the end", R"("position": 0.9, "spacing": 0)", kStraight, {90, 100, 110}, {0, 0, 0}, 0},
        {"diagonal, tangent", R"("position": 0.2, "spacing": 0)", kDiagonal, {18, 24, 30}, {24, 32, 40}, 53.130102f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SkeletonData data = Read(PathSkeleton(c.constraint, c.path));
        Skeleton sk = MakeSkeleton(data);
        UpdateWorldTransform(sk);
        for (int i = 0; i < 3; ++i) {
            const Bone& b = sk.bones[size_t(i) + 1];
            EXPECT_NEAR(b.worldX, c.x[i], 0.05) << i;
            EXPECT_NEAR(b.worldY, c.y[i], 0.05) << i;
            // The angle comes from the x axis direction alone, so the bones that chainScale
            // stretches are measured in the same way as the others.
            EXPECT_NEAR(std::atan2(b.c, b.a) * 180 / M_PI, c.angle, 0.05) << i;
        }
    }
}

TEST(SkeletonConstraintTest, ConstraintTimelinesMoveTheirValues) {
    // The fields left out of the keys matter: the first IK key has no time and counts as time 0,
    // and neither it nor the transform keys name every value. Both constraints are set up with
    // mixes of 0, so what the keys bring can be told from the set-up.
    const std::string json = R"({"bones": [{"name": "root"}, {"name": "t", "parent": "root", "x": 10, "rotation": 90},
      {"name": "b", "parent": "root"}],
      "ik": [{"name": "aim", "bones": ["b"], "target": "t", "mix": 0}],
      "transform": [{"name": "copy", "bones": ["b"], "target": "t", "mixRotate": 0, "mixX": 0, "mixScaleX": 0, "mixShearY": 0}],
      "animations": {"go": {
        "ik": {"aim": [{"mix": 0, "softness": 2}, {"time": 1, "mix": 1, "softness": 4, "bendPositive": false}]},
        "transform": {"copy": [{"time": 0, "mixX": 0}, {"time": 1, "mixRotate": 0.5, "mixX": 1, "mixScaleX": 0.5}]}}}})";
    SkeletonData data = Read(json);
    // One entry for the IK timeline and one for the transform timeline, both kept in the same
    // list.
    ASSERT_EQ(data.animations[0].constraints.size(), 2u);
    EXPECT_FLOAT_EQ(data.animations[0].duration, 1);
    Skeleton sk = MakeSkeleton(data);
    ApplyAnimation(sk, data.animations[0], 0.5f, false, 1.0f);
    EXPECT_FLOAT_EQ(sk.ikConstraints[0].mix, 0.5f);
    EXPECT_FLOAT_EQ(sk.ikConstraints[0].softness, 3);
    // The bend direction is not blended. The first key names none and counts as positive, and it
    // holds until the key at time 1.
    EXPECT_EQ(sk.ikConstraints[0].bendDirection, 1);
    const TransformConstraint& tc = sk.transformConstraints[0];
    // The first key leaves mixRotate out, which reads as 1 and not as the set-up 0: half way to
    // 0.5 is (1 + 0.5) / 2 = 0.75. mixScaleX below works the same way.
    EXPECT_FLOAT_EQ(tc.mixRotate, 0.75f);
    EXPECT_FLOAT_EQ(tc.mixX, 0.5f);
    EXPECT_FLOAT_EQ(tc.mixY, 0.5f);  // follows mixX when not keyed
    EXPECT_FLOAT_EQ(tc.mixScaleX, 0.75f);
    EXPECT_FLOAT_EQ(tc.mixScaleY, 0.75f);
    // Half mixed in from the set-up values.
    Skeleton half = MakeSkeleton(data);
    // At the last key the mix is 1, and half weight from the set-up 0 gives 0.5. The bend
    // direction can't be halved, so the key's -1 is taken whole.
    ApplyAnimation(half, data.animations[0], 1.0f, false, 0.5f);
    EXPECT_FLOAT_EQ(half.ikConstraints[0].mix, 0.5f);
    EXPECT_EQ(half.ikConstraints[0].bendDirection, -1);
    // Despite its name this puts constraint values back as well as bones, so an animation's mixes
    // do not linger into the next pose.
    SetBonesToSetupPose(half);
    EXPECT_FLOAT_EQ(half.ikConstraints[0].mix, 0);
}

TEST(SkeletonConstraintTest, SkinRequiredConstraintsActOnlyWithTheirSkin) {
    const std::string json = R"({"bones": [{"name": "root"}, {"name": "t", "parent": "root", "x": 10, "y": 10},
      {"name": "b", "parent": "root", "length": 5}],
      "ik": [{"name": "aim", "bones": ["b"], "target": "t", "skin": true}],
      "skins": [{"name": "default"}, {"name": "aiming", "ik": ["aim"]}]})";
    SkeletonData data = Read(json);
    Skeleton sk = MakeSkeleton(data);
    UpdateWorldTransform(sk);
    // No skin is chosen yet, so the constraint marked "skin" must not act: the bone still lies
    // along the x axis and c is 0.
    EXPECT_NEAR(sk.bones[2].c, 0, 1e-6);
    sk.skin = data.findSkin("aiming");
    // Must come after the skin is set and before the world update, because it works out again what
    // is active under the chosen skin. The target at (10, 10) then turns the bone to 45 degrees.
    UpdateBoneActivity(sk);
    UpdateWorldTransform(sk);
    EXPECT_NEAR(std::atan2(sk.bones[2].c, sk.bones[2].a) * 180 / M_PI, 45, 1e-3);
}

TEST(SkeletonConstraintTest, DamagedConstraintDataIsRefused) {
    // The tree gives the cases what they need: b is a's child and makes a valid two-bone chain,
    // while c is a's sibling and does not. Slot "s" serves the path and skin cases.
    const std::string bones = R"("bones": [{"name": "root"}, {"name": "a", "parent": "root"}, {"name": "b", "parent": "a"},
      {"name": "c", "parent": "root"}], "slots": [{"name": "s", "bone": "root"}])";
    // The JSON here is one or more top-level members without the outer braces, joined to the bones
    // below. The message is only a part of the expected error, so the rest of its wording may
    // change.
    const struct {
        const char* json;
        const char* message;
    } kCases[] = {
        {R"("ik": [{"name": "k", "bones": ["a", "zz"], "target": "c"}])", "unknown bone"},
        {R"("ik": [{"name": "k", "bones": ["a", "b"], "target": "zz"}])", "unknown target bone"},
        {R"("ik": [{"name": "k", "bones": ["a", "b", "c"], "target": "root"}])", "between 1 and 2 bones"},
        {R"("ik": [{"name": "k", "bones": [], "target": "root"}])", "between 1 and 2 bones"},
        {R"("ik": [{"name": "k", "bones": ["a", "c"], "target": "root"}])", "not the first one's child"},
        {R"("ik": [{"name": "k", "bones": ["a"], "target": "a"}])", "targets a bone it moves"},
        {R"("ik": [{"name": "k", "bones": ["a"], "target": "c"}, {"name": "k", "bones": ["a"], "target": "c"}])",
         "appears twice"},
        {R"("transform": [{"name": "k", "bones": ["a"], "target": "c", "mixX": "x"}])", "is not a number"},
        {R"("path": [{"name": "k", "bones": ["a"], "target": "zz"}])", "unknown target slot"},
        {R"("path": [{"name": "k", "bones": ["a"], "target": "s", "rotateMode": "spin"}])", "unknown rotateMode"},
        {R"("skins": [{"name": "default", "attachments": {"s": {"p": {"type": "path", "vertexCount": 4,
            "lengths": [1], "vertices": [0, 0, 1, 1, 2, 2, 3, 3]}}}}])",
         "points must come in threes"},
        {R"("skins": [{"name": "default", "attachments": {"s": {"p": {"type": "path", "vertexCount": 6,
            "lengths": [1], "vertices": [0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5]}}}}])",
         "wrong number of lengths"},
        {R"("skins": [{"name": "default", "ik": ["nope"]}])", "unknown ik constraint"},
        {R"("animations": {"x": {"ik": {"nope": [{"time": 0}]}}})", "unknown IK constraint"},
        {R"("transform": [{"name": "k", "bones": ["a"], "target": "c"}],
            "animations": {"x": {"transform": {"k": [{"time": 1}, {"time": 0.5}]}}})",
         "key times go backwards"},
        {R"("path": [{"name": "k", "bones": ["a"], "target": "s"}],
            "animations": {"x": {"path": {"k": {"wobble": [{"time": 0}]}}}})",
         "unknown timeline"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.json);
        const std::string json = "{" + bones + ", " + c.json + "}";
        SkeletonData data;
        std::string error;
        EXPECT_FALSE(ReadSkeletonJson(json.data(), json.size(), nullptr, 1.0f, data, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A refused read must leave nothing behind, even where the bones were sound and the fault
        // lies in a skin or an animation, so a caller never finds half a skeleton.
        EXPECT_TRUE(data.bones.empty());
    }
}

}  // namespace
