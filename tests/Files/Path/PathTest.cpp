// Paths: the polyline a path computes from its control points, sampling along it, the transforms
// about its centre, and the path table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

namespace {

// A bare position, so expectations can be written as {x, y}; the helpers below drop the speed.
struct P {
    float x, y;
};

// Gives every point speed 100; a test that needs another changes it afterwards. No compute step is
// called, because the computed points have to follow edits by themselves.
CPath Make(std::vector<P> points, int32_t kind, bool closed, int32_t precision = 4) {
    CPath p;
    p.SetKind(kind);
    p.SetClosed(closed);
    p.SetPrecision(precision);
    for (const P& q : points) p.AddPoint(q.x, q.y, 100.0f);
    return p;
}

std::vector<P> Computed(const CPath& p) {
    std::vector<P> out;
    for (const PathComputedPoint& c : p.ComputedPoints()) out.push_back({c.x, c.y});
    return out;
}

std::vector<P> Control(const CPath& p) {
    std::vector<P> out;
    for (const PathControlPoint& c : p.ControlPoints()) out.push_back({c.x, c.y});
    return out;
}

// Compares in order, each axis within 1e-4 to absorb float error from curves and rotations. Sizes
// are compared first, since expected is indexed by arg's length. The type of expected is deduced,
// so callers must spell out std::vector<P>.
MATCHER_P(Points, expected, "") {
    if (arg.size() != expected.size()) return false;
    for (size_t i = 0; i < arg.size(); ++i)
        if (std::fabs(arg[i].x - expected[i].x) > 1e-4f || std::fabs(arg[i].y - expected[i].y) > 1e-4f) return false;
    return true;
}

// Lets a failed match print coordinates; without it gtest would dump the raw bytes of P.
std::ostream& operator<<(std::ostream& os, const P& p) { return os << "(" << p.x << ", " << p.y << ")"; }

// The quadratic curve from a to c with control b at parameter t.
P Bezier(P a, P b, P c, float t) {
    const float u = 1.0f - t;
    return {u * u * a.x + 2 * u * t * b.x + t * t * c.x, u * u * a.y + 2 * u * t * b.y + t * t * c.y};
}

TEST(PathCompute, StraightAndShortSmoothPathsFollowTheirControlPoints) {
    // The edges are 10 and 20 long, 30 in all; the way back from (10, 20) to the origin is
    // sqrt(100 + 400) = sqrt(500).
    const std::vector<P> tri = {{0, 0}, {10, 0}, {10, 20}};
    struct Case {
        const char* name;
        CPath path;
        std::vector<P> expected;
        float length;
    } cases[] = {
        {"empty", Make({}, 0, true), {}, 0.0f},
        {"open straight", Make(tri, 0, false), tri, 30.0f},
        {"closed straight returns to the start", Make(tri, 0, true), {{0, 0}, {10, 0}, {10, 20}, {0, 0}},
         30.0f + std::sqrt(500.0f)},
        {"open smooth of two points has no segment", Make({{0, 0}, {10, 0}}, 1, false), {{0, 0}, {10, 0}}, 10.0f},
        {"open smooth of one point is that point twice", Make({{5, 5}}, 1, false), {{5, 5}, {5, 5}}, 0.0f},
        {"open smooth at precision 0 is the line from first to last", Make(tri, 1, false, 0), {{0, 0}, {10, 20}},
         std::sqrt(500.0f)},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(Computed(c.path), Points(c.expected)) << c.name;
        // Length belongs to the computed polyline, not to the control points: the smooth path at
        // precision 0 measures sqrt(500), not 30.
        EXPECT_NEAR(c.path.Length(), c.length, 1e-3) << c.name;
    }
}

TEST(PathCompute, SmoothSegmentsLieOnTheQuadraticCurveThroughTheEdgeMidpoints) {
    // Long edges: every level of subdivision is taken, so the segment adds 2^4 - 1 points at the
    // parameters k / 16.
    const CPath p = Make({{0, 0}, {100, 0}, {100, 100}}, 1, false, 4);
    const std::vector<P> pts = Computed(p);
    // The 2 are the first and last control points, where an open smooth path starts and ends; the
    // 15 curve points lie between them.
    ASSERT_EQ(pts.size(), 2u + 15u);
    // The curve runs between the midpoints of the two edges, (50, 0) and (100, 50), and the middle
    // control point only pulls it.
    const P a{50, 0}, b{100, 0}, c{100, 50};
    // Index 0 is the first control point, so the curve point for parameter k / 16 sits at index k.
    for (int k = 1; k <= 15; ++k) {
        const P e = Bezier(a, b, c, k / 16.0f);
        EXPECT_NEAR(pts[static_cast<size_t>(k)].x, e.x, 1e-3) << k;
        EXPECT_NEAR(pts[static_cast<size_t>(k)].y, e.y, 1e-3) << k;
    }
    // Half-edges of 4 units or less: only the segment's middle point.
    const CPath small = Make({{0, 0}, {8, 0}, {8, 8}}, 1, false, 4);
    // The midpoints are (4, 0) and (8, 4). At t = 0.5 the weights are 1/4, 1/2, 1/4, so x = 1 + 4
    // + 2 = 7 and y = 0 + 0 + 1 = 1.
    EXPECT_THAT(Computed(small), Points(std::vector<P>{{0, 0}, {7, 1}, {8, 8}}));
}

TEST(PathCompute, ClosedSmoothPathAtPrecisionZeroRunsThroughTheEdgeMidpointsAndCloses) {
    const CPath p = Make({{0, 0}, {10, 0}, {10, 20}}, 1, true, 0);
    // These are the midpoints of the three edges, the closing edge included, and then the first
    // again; no control point is on the path.
    EXPECT_THAT(Computed(p), Points(std::vector<P>{{5, 0}, {10, 10}, {5, 10}, {5, 0}}));
    float x, y, s;
    p.GetPosition(1.0f, &x, &y, &s);
    EXPECT_FLOAT_EQ(x, 5.0f);
    EXPECT_FLOAT_EQ(y, 0.0f);
    // At any depth above 0 the closing point is the first computed point.
    const CPath deeper = Make({{0, 0}, {100, 0}, {100, 100}}, 1, true, 2);
    const std::vector<P> pts = Computed(deeper);
    // front() and back() are undefined on an empty vector, so the test must stop here if nothing
    // was computed.
    ASSERT_FALSE(pts.empty());
    EXPECT_FLOAT_EQ(pts.front().x, pts.back().x);
    EXPECT_FLOAT_EQ(pts.front().y, pts.back().y);
}

TEST(PathPosition, InterpolatesByDistanceAndClampsTheFraction) {
    CPath p = Make({{0, 0}, {10, 0}, {10, 30}}, 0, false);
    // The path is 10 + 30 = 40 long, so fraction 0.25 is the middle point. Fraction 0.625 is
    // distance 25, halfway along the second edge, where the speed is halfway from 100 to 50: 75.
    p.ChangePoint(2, 10, 30, 50.0f);
    struct Case {
        float t, x, y, speed;
    } cases[] = {
        {-1.0f, 0, 0, 100}, {0.0f, 0, 0, 100}, {0.125f, 5, 0, 100}, {0.25f, 10, 0, 100},
        {0.625f, 10, 15, 75}, {1.0f, 10, 30, 50}, {2.0f, 10, 30, 50},
    };
    for (const Case& c : cases) {
        float x, y, s;
        p.GetPosition(c.t, &x, &y, &s);
        EXPECT_FLOAT_EQ(x, c.x) << c.t;
        EXPECT_FLOAT_EQ(y, c.y) << c.t;
        EXPECT_FLOAT_EQ(s, c.speed) << c.t;
    }
    float x, y, s;
    CPath empty;
    empty.GetPosition(0.5f, &x, &y, &s);
    // An empty path still writes all three outputs: the origin and speed 100.
    EXPECT_EQ(std::vector<float>({x, y, s}), std::vector<float>({0, 0, 100}));
}

TEST(PathEdit, SettingsClampAndPointEditsRespectTheirRanges) {
    CPath p;
    EXPECT_EQ(p.Kind(), 0);
    EXPECT_TRUE(p.Closed());
    EXPECT_EQ(p.Precision(), 4);
    p.SetPrecision(12);
    EXPECT_EQ(p.Precision(), 8);
    p.SetPrecision(-3);
    EXPECT_EQ(p.Precision(), 0);
    p.SetKind(5);
    EXPECT_EQ(p.Kind(), 0);
    p.SetKind(1);
    EXPECT_EQ(p.Kind(), 1);

    CPath q = Make({{0, 0}, {1, 1}}, 0, false);
    q.InsertPoint(3, 9, 9, 100);  // past the end: nothing
    q.InsertPoint(2, 2, 2, 100);  // at the end: appends
    q.InsertPoint(0, -1, -1, 100);
    // There are four points by now, so index 7 is out of range and the call changes nothing.
    q.DeletePoint(7);
    EXPECT_THAT(Control(q), Points(std::vector<P>{{-1, -1}, {0, 0}, {1, 1}, {2, 2}}));
    // Source and target are the same list here. The copy must stop at the original 4 points
    // although the list grows while being read.
    q.Append(&q);
    EXPECT_EQ(q.ControlCount(), 8);
    q.Clear();
    EXPECT_EQ(q.ControlCount(), 0);
    EXPECT_EQ(q.Length(), 0.0f);
    // The path was made open, and clearing it does not bring back the closed default of a new
    // path.
    EXPECT_FALSE(q.Closed());
}

TEST(PathEdit, TransformsWorkAboutTheCentreOfTheControlPoints) {
    const std::vector<P> tri = {{0, 0}, {10, 0}, {10, 20}};
    float cx, cy;
    // The centre is the middle of the extents, x 0..10 and y 0..20. The average of the three
    // points would be about (6.7, 6.7).
    Make(tri, 0, false).GetCentre(&cx, &cy);
    EXPECT_EQ(cx, 5.0f);
    EXPECT_EQ(cy, 10.0f);
    CPath none;
    // cx and cy still hold 5 and 10, so the zeros below must have been written by this call.
    none.GetCentre(&cx, &cy);
    EXPECT_EQ(cx, 0.0f);
    EXPECT_EQ(cy, 0.0f);

    CPath m = Make(tri, 0, false);
    // Reflects x about the centre, x' = 10 - x, and leaves y alone; Flip below does the same to y
    // with 20 - y. Each transform starts from a fresh path, so results do not build up.
    m.Mirror();
    EXPECT_THAT(Control(m), Points(std::vector<P>{{10, 0}, {0, 0}, {0, 20}}));
    CPath f = Make(tri, 0, false);
    f.Flip();
    EXPECT_THAT(Control(f), Points(std::vector<P>{{0, 20}, {10, 20}, {10, 0}}));
    CPath r = Make(tri, 0, false);
    r.Rotate(180.0f);
    EXPECT_THAT(Control(r), Points(std::vector<P>{{10, 20}, {0, 20}, {0, 0}}));
    CPath s = Make(tri, 0, false);
    // Distances from the centre are scaled: x = 0 becomes 5 + (0 - 5) * 2 = -5, and the factor 1
    // leaves y as it was.
    s.Rescale(2.0f, 1.0f);
    EXPECT_THAT(Control(s), Points(std::vector<P>{{-5, 0}, {15, 0}, {15, 20}}));
    // A positive angle turns counter-clockwise on a screen whose y grows downwards.
    CPath q = Make({{0, 0}, {10, 0}}, 0, false);
    // About the centre (5, 0), the right-hand point (10, 0) moves to (5, -5), which is up on the
    // screen.
    q.Rotate(90.0f);
    EXPECT_THAT(Control(q), Points(std::vector<P>{{5, 5}, {5, -5}}));
    CPath rev = Make(tri, 0, false);
    rev.Reverse();
    EXPECT_THAT(Control(rev), Points(std::vector<P>{{10, 20}, {10, 0}, {0, 0}}));
    EXPECT_NEAR(rev.Length(), 30.0f, 1e-4);
}

// The path table is shared by the whole program, so it is emptied after each test; otherwise the
// first Path_Add would not give 0.
class PathTableTest : public testing::Test {
protected:
    void TearDown() override { Path_FreeAll(); }
};

TEST_F(PathTableTest, SlotsAreNamedByIndexAndNeverReused) {
    EXPECT_EQ(Path_Add(), 0);
    // Gives the source a point before it is duplicated, so the copy can be told from a new, empty
    // path.
    Path_Get(0)->AddPoint(1, 2, 100);
    EXPECT_EQ(Path_Duplicate(0), 1);
    EXPECT_STREQ(Path_GetName(1), "__newpath1");
    EXPECT_EQ(Path_Get(1)->ControlCount(), 1);
    EXPECT_EQ(Path_Duplicate(7), -1);
    EXPECT_TRUE(Path_Delete(0));
    EXPECT_FALSE(Path_Delete(0));
    EXPECT_STREQ(Path_GetName(0), "<undefined>");
    EXPECT_EQ(Path_Find("__newpath0"), -1);
    // Slot 0 is free but passed over, so an index kept from a deleted path does not come to mean a
    // newly added one.
    EXPECT_EQ(Path_Add(), 2);
    EXPECT_EQ(Path_CountExisting(), 2);
    // Assigning into an emptied slot makes a path without a name there.
    EXPECT_TRUE(Path_Assign(0, 1));
    EXPECT_STREQ(Path_GetName(0), "");
    EXPECT_EQ(Path_Get(0)->ControlCount(), 1);
    // A target outside the table and a source that does not exist are both refused.
    EXPECT_FALSE(Path_Assign(9, 1));
    EXPECT_FALSE(Path_Assign(0, 9));
}

}  // namespace

namespace {

TEST(PathDraw, TheOutlineRunsFromTheStartToTheVeryEnd) {
    // The outline takes about one segment for every 4 units of length, and one more vertex than
    // segments. Length 2 gives 0.5, which becomes 0 and draws nothing; the closed triangle is 40 +
    // sqrt(800) = 68.3 long, so 17 segments and 18 vertices.
    struct Case {
        const char* name;
        CPath path;
        size_t vertices;
        P last;
    } cases[] = {
        {"length 2 draws nothing", Make({{0, 0}, {2, 0}}, 0, false), 0, {0, 0}},
        {"length 10: 2.5 segments round to 2", Make({{0, 0}, {10, 0}}, 0, false), 3, {10, 0}},
        {"length 40 open", Make({{0, 0}, {40, 0}}, 0, false), 11, {40, 0}},
        {"closed comes back to its start", Make({{0, 0}, {20, 0}, {20, 20}}, 0, true), 18, {0, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<PathComputedPoint> v = c.path.DrawPoints(0, 0, true);
        ASSERT_EQ(v.size(), c.vertices) << c.name;
        if (v.empty()) continue;
        // The last vertex must be on the path's end even where the length, such as 10, is no
        // multiple of 4.
        EXPECT_NEAR(v.back().x, c.last.x, 1e-3) << c.name;
        EXPECT_NEAR(v.back().y, c.last.y, 1e-3) << c.name;
    }
    // Relative: the outline starts at the point given.
    const CPath p = Make({{5, 5}, {45, 5}}, 0, false);
    // The whole path is shifted by (95, 195) to bring its start to (100, 200). Its 40 units make
    // 10 segments of 4, hence 104 for the second vertex and 45 + 95 = 140 for the last.
    const std::vector<PathComputedPoint> v = p.DrawPoints(100, 200, false);
    ASSERT_EQ(v.size(), 11u);
    EXPECT_EQ(v.front().x, 100.0f);
    EXPECT_EQ(v.front().y, 200.0f);
    EXPECT_EQ(v[1].x, 104.0f);
    EXPECT_EQ(v.back().x, 140.0f);
}

}  // namespace
