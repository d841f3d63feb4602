// Cameras: their matrices, following an instance, the manager's ids, room visits and saved
// games, and the camera and view built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Function/BuiltinFixture.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"

namespace {

using fntest::Value;

// Where a room point lands in clip space (x, y) and depth (z).
Vec3 Project(const CCamera& c, float x, float y, float z) {
    // Points are row vectors multiplied from the left, as in the rest of the matrices. The
    // division by w changes nothing for a 2D camera but is needed for the perspective ones.
    const Matrix44& m = c.GetViewProjMat();
    float out[4];
    for (int k = 0; k < 4; ++k) out[k] = x * m.m[0][k] + y * m.m[1][k] + z * m.m[2][k] + m.m[3][k];
    return Vec3{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

// Reads a number from whichever field its kind uses. Anything that is not an integer kind is read
// as a double, so pass numeric values only.
double NumberOf(const RValue& v) {
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<double>(v.v64);
    default: return v.val;
    }
}

// Holds what a camera test needs around the global camera manager: one current room and a list of
// instances, both freed in TearDown. Tests that loop over cases call TearDown and SetUp themselves
// between cases, so the two must stay repeatable within one test.
class CameraTest : public fntest::BuiltinFixture {
protected:
    void SetUp() override {
        BuiltinFixture::SetUp();
        Camera_RegisterBuiltins();
        // The manager is global and outlives a test. Emptying it and searching from slot 0 makes
        // the ids predictable, which the tests on slots rely on.
        g_CameraManager.Clear();
        g_CameraManager.SetSearchStart(0);
        DefaultCameraId = -1;
    }
    void TearDown() override {
        g_CameraManager.Clear();
        if (m_room) {
            // The current room is unset before it is deleted, so the global never points at freed
            // memory.
            Room_SetCurrent(nullptr);
            delete m_room;
            m_room = nullptr;
        }
        for (CInstance* i : m_instances) {
            // The id is taken out of the registry before the instance goes, so a lookup can't
            // return a deleted one and a later case may use the same id again.
            i->UnregisterId();
            delete i;
        }
        m_instances.clear();
        BuiltinFixture::TearDown();
    }
    // The fixture keeps a single room. Call TearDown and SetUp before making another, since the
    // pointer to the first is overwritten here.
    CRoom* MakeRoom(int32_t w, int32_t h, bool persistent = false) {
        m_room = new CRoom();
        m_room->width = w;
        m_room->height = h;
        m_room->persistent = persistent ? 1 : 0;
        Room_SetCurrent(m_room);
        return m_room;
    }
    CInstance* MakeInstance(int32_t id, float x, float y) {
        CInstance* i = CInstance::Create(x, y, id, -1, false);
        // Cameras hold their target as an id, so an instance has to be registered before a camera
        // can follow it.
        i->RegisterId();
        m_instances.push_back(i);
        return i;
    }
    CCamera* ViewCamera(float x, float y, float w, float h) {
        CCamera* c = g_CameraManager.CreateCamera();
        c->viewX = x;
        c->viewY = y;
        c->viewWidth = w;
        c->viewHeight = h;
        // The rectangle is written straight into the fields, which leaves the matrices as they
        // were. Rebuild brings them in line with it.
        c->Rebuild();
        return c;
    }

    CRoom* m_room = nullptr;
    std::vector<CInstance*> m_instances;
};

TEST_F(CameraTest, TwoDimensionalViewMapsTheRectangleToClipSpaceAndTheZeroPlaneToMidDepth) {
    CCamera* c = ViewCamera(100, 50, 320, 240);
    EXPECT_TRUE(c->is2D);
    // The far corner is the origin plus the size: 100 + 320 = 420 and 50 + 240 = 290.
    const Vec3 topLeft = Project(*c, 100, 50, 0), bottomRight = Project(*c, 420, 290, 0);
    // The stored matrices put the room's top at clip y -1; Apply's flip turns it to the top.
    EXPECT_NEAR(topLeft.x, -1.0f, 1e-5);
    EXPECT_NEAR(topLeft.y, -1.0f, 1e-5);
    EXPECT_NEAR(bottomRight.x, 1.0f, 1e-5);
    EXPECT_NEAR(bottomRight.y, 1.0f, 1e-5);
    // Depth runs from 0 at z -16000 to 1 at z 16000, so the plane where z is 0 falls at one half.
    EXPECT_NEAR(topLeft.z, 0.5f, 1e-5);
    EXPECT_NEAR(Project(*c, 260, 170, -16000).z, 0.0f, 1e-5);
    EXPECT_NEAR(Project(*c, 260, 170, 16000).z, 1.0f, 1e-5);
    // The camera sits over the middle of its rectangle, 100 + 320 / 2 = 260, and at the near end
    // of the depth range.
    EXPECT_NEAR(c->GetPosition().x, 260.0f, 1e-3);
    EXPECT_NEAR(c->GetPosition().z, -16000.0f, 1e-1);
}

// The room renderer's camera cache: a rectangle shown again takes the cached matrices, a rectangle
// off by less than a game's comparison epsilon is a rectangle of its own, and a seventeenth
// rectangle replaces the least recently used.
TEST_F(CameraTest, TheCameraCacheMatchesRectanglesExactlyAndReplacesTheOldest) {
    // The cache is shared between cameras and tests, so the count towards its sixteen entries must
    // start from empty.
    CameraStateCache_Clear();
    CCamera* shown = ViewCamera(0, 0, 10, 10);
    CameraStateCache_NextFrame();
    Camera_SetRect(100, 50, 320, 240, 0, shown);
    EXPECT_EQ(shown->viewX, 100.0f);
    const CCamera* hit = CameraStateCache_Find(100, 50, 320, 240, 0);
    ASSERT_NE(hit, nullptr);
    CCamera* other = ViewCamera(0, 0, 10, 10);
    Camera_SetRect(100, 50, 320, 240, 0, other);
    // The second camera gets the same bytes, not merely close values, as the matrices computed for
    // the first.
    EXPECT_EQ(std::memcmp(&other->GetViewProjMat(), &shown->GetViewProjMat(), sizeof(Matrix44)), 0);
    EXPECT_EQ(other->viewWidth, 320.0f);
    // 320.00003 is the next float above 320, so the smallest possible difference in width already
    // misses.
    EXPECT_EQ(CameraStateCache_Find(100, 50, 320.00003f, 240, 0), nullptr);
    EXPECT_EQ(CameraStateCache_Find(100, 50, 320, 240, 0.00001f), nullptr);

    // Rectangles 1 to 15 fill the cache a frame apart; the first is touched again, so the second
    // (rectangle 1) is the oldest when a seventeenth arrives.
    for (int n = 1; n < kCameraStateCacheSize; ++n) {
        CameraStateCache_NextFrame();
        Camera_SetRect(static_cast<float>(n), 0, 320, 240, 0, shown);
    }
    CameraStateCache_NextFrame();
    // This lookup is also the touch that keeps the first rectangle: finding an entry counts as
    // using it. Without it the first rectangle would be the oldest and would be replaced instead
    // of rectangle 1.
    EXPECT_NE(CameraStateCache_Find(100, 50, 320, 240, 0), nullptr);
    Camera_SetRect(999, 0, 320, 240, 0, shown);
    EXPECT_EQ(CameraStateCache_Find(1, 0, 320, 240, 0), nullptr);
    // The rectangle at x 100 was stored with y 50 and the others with y 0, and the lookup needs
    // the exact pair.
    for (float x : {100.0f, 2.0f, 15.0f, 999.0f}) EXPECT_NE(CameraStateCache_Find(x, x == 100 ? 50 : 0, 320, 240, 0), nullptr) << x;
}

// A perspective camera is never served from the cache: it is rebuilt to show the rectangle.
TEST_F(CameraTest, APerspectiveCameraShownARectangleIsRebuiltForIt) {
    CameraStateCache_Clear();
    CCamera* c = ViewCamera(0, 0, 320, 240);
    c->BuildPerspectiveView(160, 120);
    ASSERT_FALSE(c->is2D);
    Camera_SetRect(100, 50, 320, 240, 0, c);
    EXPECT_FALSE(c->is2D);
    // The cache was cleared above, so a miss here shows that the perspective camera put nothing
    // into it either.
    EXPECT_EQ(CameraStateCache_Find(100, 50, 320, 240, 0), nullptr);
    const Vec3 topLeft = Project(*c, 100, 50, 0), bottomRight = Project(*c, 420, 290, 0);
    EXPECT_NEAR(topLeft.x, -1.0f, 1e-4);
    EXPECT_NEAR(bottomRight.x, 1.0f, 1e-4);
    // Only the size of y is checked: the rectangle has to reach the edge of clip space, whichever
    // way up it is.
    EXPECT_NEAR(std::fabs(topLeft.y), 1.0f, 1e-4);
}

TEST_F(CameraTest, PerspectiveCameraKeepsItsKindWhenRebuiltAndShowsTheRectangleAtZeroDepth) {
    CCamera* c = ViewCamera(0, 0, 200, 100);
    c->BuildPerspectiveView(100, 50);
    EXPECT_FALSE(c->is2D);
    c->viewX = 40;
    // Writing viewX does not mark the camera by itself, so the flag is set by hand before the
    // rebuild.
    c->dirty = true;
    c->Rebuild();
    // This element feeds depth into w. It is zero in an orthographic projection, so a nonzero
    // value shows that the rebuild kept the perspective.
    EXPECT_NE(c->GetProjMat().m[2][3], 0.0f);
    const Vec3 corner = Project(*c, 40, 0, 0);
    EXPECT_NEAR(corner.x, -1.0f, 1e-4);
    EXPECT_NEAR(std::fabs(corner.y), 1.0f, 1e-4);
}

TEST_F(CameraTest, SingularProjectionIsKeptAndItsInverseIsTheMatrixItself) {
    CCamera* c = ViewCamera(0, 0, 64, 64);
    Matrix44 zero{};
    // A zero matrix has no inverse. The camera stores the matrix itself in the inverse's place, so
    // the inverse reads as zeros too.
    c->SetProjMat(zero);
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(c->GetInvProjMat().m[r][k], 0.0f);
    c->viewX = 10;
    c->Rebuild();  // still usable: rebuilt as a 2-D view
    EXPECT_TRUE(c->is2D);
}

// One horizontal follow step: the view, border and speed at the start, the target's x, and the
// view x expected after a single Update.
struct FollowCase {
    const char* name;
    float viewX, viewW, border, speed;
    int32_t roomW;
    float targetX;
    float expectX;
};

TEST_F(CameraTest, FollowingKeepsBordersLimitsSpeedAndClampsToTheRoom) {
    // A border of 150 on both sides fills a view of 300, so the target is centred: 500 - 150 =
    // 350. Otherwise the view moves just enough to put the target on the border line: 290 + 32 -
    // 300 = 22, and 400 + 32 - 300 = 132. A speed of 4 cuts that last move to 4, and a negative
    // speed sets no limit. In a room of 200 the right clamp gives 200 - 320 = -120 and wins over
    // the left clamp at 0.
    const FollowCase cases[] = {
        {"wide border centres", 0, 300, 150, -1, 2000, 500, 350},
        {"inside borders stays", 100, 300, 32, -1, 2000, 200, 100},
        {"past right border", 0, 300, 32, -1, 2000, 290, 22},
        {"speed 4 moves 4", 0, 300, 32, 4, 2000, 400, 4},
        {"speed -1 moves at once", 0, 300, 32, -1, 2000, 400, 132},
        {"speed 0 stays", 0, 300, 32, 0, 2000, 400, 0},
        {"left clamp at 0", 50, 300, 32, -1, 2000, 10, 0},
        {"small room goes negative", 0, 320, 32, -1, 200, 100, -120},
    };
    for (const FollowCase& k : cases) {
        SCOPED_TRACE(k.name);
        MakeRoom(k.roomW, 1000);
        CInstance* target = MakeInstance(100001, k.targetX, 100);
        CCamera* c = ViewCamera(k.viewX, 0, k.viewW, 200);
        c->borderX = k.border;
        // The target's y of 100 is inside the 200 high view, so the vertical axis asks for no move
        // and only x is tested.
        c->borderY = 0;
        c->speedX = k.speed;
        c->speedY = -1;
        c->target = target->id;
        c->Update();
        EXPECT_FLOAT_EQ(c->viewX, k.expectX);
        // The position comes from the matrices, so this shows that Update rebuilt them after
        // moving the view.
        EXPECT_NEAR(c->GetPosition().x, k.expectX + k.viewW / 2, 1e-3);
        // Frees this case's room, camera and instance, so that the next case can register id
        // 100001 again.
        TearDown();
        SetUp();
    }
}

TEST_F(CameraTest, DeactivatedTargetIsNotFollowed) {
    MakeRoom(2000, 2000);
    CInstance* target = MakeInstance(100002, 900, 0);
    // At x 900 the target is far outside the 300 wide view and the speed has no limit, so the view
    // would certainly move if the flag were ignored.
    target->instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    CCamera* c = ViewCamera(0, 0, 300, 200);
    c->speedX = c->speedY = -1;
    c->target = target->id;
    c->Update();
    EXPECT_EQ(c->viewX, 0.0f);
}

TEST_F(CameraTest, UpdateScriptRunsInsteadOfFollowingAndBadScriptValuesAreRefused) {
    MakeRoom(2000, 2000);
    CInstance* target = MakeInstance(100003, 900, 0);
    CCamera* c = ViewCamera(0, 0, 300, 200);
    c->target = target->id;
    c->speedX = -1;
    // A script index that names nothing still counts as run: following is skipped.
    RValue script = mbtest::Real(12345);
    c->SetUpdateScript(script);
    c->Update();
    EXPECT_EQ(c->viewX, 0.0f);
    // The refusal is raised before anything is stored, so the camera goes on with the script it
    // had.
    EXPECT_EQ(fntest::RaisedMessage([&] { c->SetUpdateScript(mbtest::Undefined()); }),
              "camera_set_update_script :: invalid script reference");
    EXPECT_EQ(c->GetUpdateScript().val, 12345.0);  // unchanged
    // Script -1 means no script, and with it the same Update follows the target again.
    c->SetUpdateScript(mbtest::Real(-1));
    c->Update();
    EXPECT_GT(c->viewX, 0.0f);
}

TEST_F(CameraTest, ManagerReusesFreedIdsGrowsByDoublingAndInsertsLoadedIdsBeyondCapacity) {
    // These take ids 0, 1 and 2. The freed 1 is handed out again before the next camera takes the
    // new id 3.
    for (int i = 0; i < 3; ++i) g_CameraManager.CreateCamera();
    g_CameraManager.DestroyCamera(1);
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 1);
    g_CameraManager.CreateCamera();  // id 3
    const int32_t before = g_CameraManager.Capacity();
    EXPECT_EQ(before, 4);
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 4);
    EXPECT_EQ(g_CameraManager.Capacity(), 8);
    // An id beyond the end grows the table in one step to 56, enough to hold slot 40, where
    // doubling from 8 would have passed through 16 and 32 to 64.
    g_CameraManager.InsertCamera(new CCamera(), 40);
    EXPECT_EQ(g_CameraManager.Capacity(), 56);
    EXPECT_EQ(g_CameraManager.GetCamera(40)->id, 40);
    // Slot 7 exists but is empty, and -1 is no slot at all. Both give null, so callers need a
    // single test.
    EXPECT_EQ(g_CameraManager.GetCamera(7), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(-1), nullptr);
}

// A new camera takes the first empty slot at or after the search start, whichever slots were
// emptied before or after the start moved.
TEST_F(CameraTest, ANewCameraTakesTheFirstEmptySlotFromTheSearchStart) {
    for (int i = 0; i < 10; ++i) g_CameraManager.CreateCamera();
    g_CameraManager.DestroyCamera(2);
    g_CameraManager.DestroyCamera(7);
    g_CameraManager.SetSearchStart(5);
    // Slot 2 is free as well but lies before the start at 5. Slot 7 is taken first, and then 10,
    // the first slot past the ten cameras.
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 7);
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 10);
    g_CameraManager.SetSearchStart(0);
    // With the start back at 0, the gap at 2 is found again before the table is extended to 11.
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 2);
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 11);
    g_CameraManager.DestroyCamera(0);
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 0);
    EXPECT_EQ(g_CameraManager.FindSlot(11), 11);
    EXPECT_EQ(g_CameraManager.FindSlot(12), -1);
    g_CameraManager.Clear();
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 0);
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 1);
}

TEST_F(CameraTest, DestroyingTheActiveCameraLeavesNoneActive) {
    CCamera* c = g_CameraManager.CreateCamera();
    g_CameraManager.SetActive(c->id);
    EXPECT_EQ(g_CameraManager.GetActive(), c);
    g_CameraManager.DestroyCamera(c->id);
    // The manager answers null here, so a caller never receives the deleted camera.
    EXPECT_EQ(g_CameraManager.GetActive(), nullptr);
}

TEST_F(CameraTest, RoomEndDropsTheVisitsCamerasUnlessTheRoomIsPersistent) {
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent);
        CRoom* room = MakeRoom(640, 480, persistent);
        CCamera* source = ViewCamera(0, 0, 320, 240);
        // Cloning marks the copy as belonging to the room visit. The source was created directly,
        // carries no such mark, and survives the end of either kind of room.
        CCamera* clone = g_CameraManager.CloneCamera(source->id);
        ASSERT_NE(clone, nullptr);
        EXPECT_TRUE(clone->roomOwned);
        EXPECT_EQ(clone->viewWidth, 320.0f);
        room->views[0]->cameraId = clone->id;
        // The id is copied now because RoomEnd may delete the clone, after which its fields can't
        // be read.
        const int32_t id = clone->id;
        g_CameraManager.RoomStart();
        EXPECT_NE(g_CameraManager.GetScriptInstance(), nullptr);
        g_CameraManager.RoomEnd();
        EXPECT_EQ(g_CameraManager.GetCamera(id) != nullptr, persistent);
        EXPECT_NE(g_CameraManager.GetCamera(source->id), nullptr);
        TearDown();
        SetUp();
    }
}

TEST_F(CameraTest, SavedGameWritesEverySlotAndLoadsCamerasBackAtTheirIds) {
    for (int i = 0; i < 6; ++i) g_CameraManager.CreateCamera();
    for (int id : {1, 3, 4}) g_CameraManager.DestroyCamera(id);
    const int32_t capacity = g_CameraManager.Capacity();  // cameras 0, 2 and 5
    CCamera* five = g_CameraManager.GetCamera(5);
    five->viewX = 12.5f;
    five->target = 3;
    IBuffer buffer(16, BUFFER_GROW, 1);
    g_CameraManager.SaveAll(&buffer);
    // capacity, then per slot presence (1 followed by a 448-byte record, or 0)
    constexpr int32_t kRecord = 4 * (1 + 96 + 9 + 1 + 3 + 2);
    // With a capacity of 8, for example, that makes 4 + 32 + 1344 = 1380 bytes. Empty slots cost
    // their four-byte flag and nothing more.
    EXPECT_EQ(buffer.m_cursor, 4 + capacity * 4 + 3 * kRecord);
    // Reading and writing share one cursor, so it has to go back to the start before the saved
    // data is read.
    buffer.m_cursor = 0;
    RValue v;
    RValue_SetUndefined(&v);
    buffer.Read(BUFFER_S32, &v);
    EXPECT_EQ(NumberOf(v), capacity);
    std::vector<int> presence;
    for (int slot = 0; slot < capacity; ++slot) {
        buffer.Read(BUFFER_S32, &v);
        presence.push_back(static_cast<int>(NumberOf(v)));
        // Steps over the camera's record so that the next read lands on the next slot's flag. An
        // empty slot has no record to skip.
        if (NumberOf(v) > 0) buffer.m_cursor += kRecord;
    }
    std::vector<int> expected(static_cast<size_t>(capacity), 0);
    expected[0] = expected[2] = expected[5] = 1;
    EXPECT_EQ(presence, expected);

    // Emptied first, so the cameras found below can only have come from the buffer.
    g_CameraManager.Clear();
    buffer.m_cursor = 0;
    ASSERT_TRUE(g_CameraManager.LoadAll(&buffer));
    ASSERT_NE(g_CameraManager.GetCamera(5), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(5)->viewX, 12.5f);
    EXPECT_EQ(g_CameraManager.GetCamera(5)->target, 3);
    EXPECT_EQ(g_CameraManager.GetCamera(1), nullptr);
    // A truncated or absurd record is refused rather than trusted.
    IBuffer bad(16, BUFFER_GROW, 1);
    // This count claims two billion slots with no data behind it. The load has to return false
    // instead of sizing a table from it.
    RValue big = mbtest::Real(2000000000);
    bad.Write(BUFFER_S32, &big);
    bad.m_cursor = 0;
    EXPECT_FALSE(g_CameraManager.LoadAll(&bad));
}

TEST_F(CameraTest, CreateViewBuiltinFillsDefaultsAndBuildsACentredView) {
    // Only the rectangle is passed. Speed -1 (no limit), border 0 and target -1 (nobody) are what
    // the built-in fills in for the arguments left out.
    const int32_t id = static_cast<int32_t>(Call("camera_create_view", {0, 0, 640, 360}).v.val);
    const CCamera* c = g_CameraManager.GetCamera(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->speedX, -1.0f);
    EXPECT_EQ(c->speedY, -1.0f);
    EXPECT_EQ(c->borderX, 0.0f);
    EXPECT_EQ(c->target, -1);
    EXPECT_NEAR(c->GetPosition().x, 320.0f, 1e-3);
    EXPECT_NEAR(c->GetPosition().y, 180.0f, 1e-3);
    EXPECT_EQ(S("camera_get_view_width", {id}), "640");
    EXPECT_EQ(S("camera_get_view_target", {id}), "-1");
    // No instance 3 exists here, yet the id is stored and read back. A target shows as an instance
    // reference, while -1 stays a plain number.
    Call("camera_set_view_target", {id, 3});
    EXPECT_EQ(S("camera_get_view_target", {id}), "ref instance 3");
    EXPECT_EQ(S("camera_get_view_x", {99}), "-1");  // no camera: -1, no message
}

TEST_F(CameraTest, ProjectionBuiltinsAddTheFlipOnTheWayOutOnly) {
    const int32_t id = static_cast<int32_t>(Call("camera_create").v.val);
    Value out = Call("camera_get_proj_mat", {id});
    ASSERT_EQ(out.v.kind, VALUE_ARRAY);
    // Item 5 is row 1, column 1, the y scale. The stored value is 1 and the getter negates it.
    EXPECT_EQ(out.v.arr->items[5].val, -1.0);
    // The setter stores the array as given, so -1 goes in, and the next read negates it to 1. Each
    // get followed by a set therefore turns the sign of y once.
    Call("camera_set_proj_mat", {id, out});
    EXPECT_EQ(g_CameraManager.GetCamera(id)->GetProjMat().m[1][1], -1.0f);
    EXPECT_EQ(fntest::Show(Call("camera_get_proj_mat", {id}).v.arr->items[5]), "1");
}

TEST_F(CameraTest, BuiltinErrorsNameTheBuiltin) {
    const int32_t a = static_cast<int32_t>(Call("camera_create").v.val);
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* message;
    };
    // The first argument of the copy is the destination and the second the source, as the messages
    // for the absent camera 77 show. The array must have exactly 16 items, and a plain number in
    // its place gets a message of its own.
    const Case cases[] = {
        {"camera_copy_transforms", {a, a}, "camera_copy_transforms() - source and destination cameras are the same"},
        {"camera_copy_transforms", {77, a}, "camera_copy_transforms() - camera to copy to doesn't exist"},
        {"camera_copy_transforms", {a, 77}, "camera_copy_transforms() - camera to copy from doesn't exist"},
        {"camera_set_view_mat", {a, fntest::Array({1, 2, 3})}, "camera_set_view_mat() - must be 16 entries in array"},
        {"camera_set_view_mat", {a, 5}, "camera_set_view_mat() - array invalid (has it been created properly?)"},
        {"camera_destroy", {a, 1}, "camera_destroy() - wrong number of arguments"},
        {"camera_create", {1}, "camera_create() - doesn't take any arguments"},
        {"camera_set_begin_script", {a, Value()}, "camera_set_begin_script :: invalid script reference"},
    };
    for (const Case& k : cases) EXPECT_EQ(Raises(k.name, k.args), k.message) << k.name;
}

TEST_F(CameraTest, ViewBuiltinsReadViewZeroForBadIndicesAndRoundHalvesToEven) {
    // Without a current room the getters answer -1 and raise nothing.
    EXPECT_EQ(S("view_get_xport", {0}), "-1");  // no room
    EXPECT_EQ(S("view_get_surface_id", {0}), "-1");
    CRoom* room = MakeRoom(100, 100);
    room->views[0]->xport = 17;
    // An index past the last view or below zero reads view 0, where the 17 was stored.
    EXPECT_EQ(S("view_get_xport", {9}), "17");
    EXPECT_EQ(S("view_get_xport", {-3}), "17");
    Call("view_set_visible", {3, 0.4});
    EXPECT_FALSE(room->views[3]->visible);
    Call("view_set_visible", {3, 0.6});
    EXPECT_TRUE(room->views[3]->visible);
    // A half goes to the even neighbour: 0.5 becomes 0, 2.5 becomes 2 and 4.5 becomes 4. Rounding
    // halves up would give 1, 3 and 5, and would leave this view visible.
    Call("view_set_visible", {3, 0.5});  // 0.5 rounds to 0
    EXPECT_FALSE(room->views[3]->visible);
    Call("view_set_wport", {2, 2.5});
    EXPECT_EQ(room->views[2]->wport, 2);
    Call("view_set_camera", {1, 4.5});
    EXPECT_EQ(room->views[1]->cameraId, 4);
}

}  // namespace
