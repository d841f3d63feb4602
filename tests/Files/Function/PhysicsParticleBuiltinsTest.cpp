// The fluid particle built-ins called as the interpreter calls them, against a particle system
// of the test's own that stands for the current room's world: the table of calls, the messages
// of misuse, export into buffers, and the same calls played by a whole game.
#include <gtest/gtest.h>

#include <cstdio>

#include <box2d/b2_world.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BuiltinCall.h"
#include "BuiltinFixture.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_PhysicsParticles.h"
#include "Files/Physics/Fluid/Fluid_System.h"
#include "support/ScriptGame.h"

namespace {

using fntest::Value;

// Drives the particle built-ins by name and checks the returned text, the raised messages and the
// fluid system behind them. The fixture registers the built-ins, makes a fluid on its own Box2D
// world and hands it over through a locator that reads the pointer below, so successive calls
// within a test act on the same particles. Sizes and positions go in as pixels and are held in
// metres, at 0.1 metre to the pixel. The last test leaves the fixture aside, runs a whole game and
// reads its debug messages.
PhysicsFluidSystem* s_fluid = nullptr;
// A free function has no fixture to read from, which is why the current fluid is kept in a
// file-level pointer.
PhysicsFluidSystem* TestFluid() { return s_fluid; }

class PhysicsParticleBuiltins : public fntest::BuiltinFixture {
protected:
    // The fluid must exist before the locator is set, since from then on a built-in may ask for
    // it. The buffer and data structure families are registered too because the export and polygon
    // region tests pass their handles.
    void SetUp() override {
        BuiltinFixture::SetUp();
        Function_PhysicsParticles_Register();
        Function_Buffer_Register();
        Function_Data_Structures_Register();
        fluid = std::make_unique<PhysicsFluidSystem>(&world, 0.1f);
        s_fluid = fluid.get();
        PhysicsFluid_SetLocator(TestFluid);
    }
    // Unhooks the locator before clearing the pointer, so the built-ins hold no route to a fluid
    // about to go. The fluid itself lives until the fixture object is destroyed.
    void TearDown() override {
        PhysicsFluid_SetLocator(nullptr);
        s_fluid = nullptr;
        BuiltinFixture::TearDown();
    }
    // One call of a built-in with the text its result should show.
    struct Row {
        const char* name;
        std::vector<Value> args;
        std::string shown;  // empty: not checked
    };
    // Makes the calls from top to bottom on the same fluid, so a row may rely on what earlier rows
    // created or set. A row with no expected text is still called; only the comparison is skipped.
    void Table(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            const std::string got = S(r.name, r.args);
            if (!r.shown.empty()) {
                EXPECT_EQ(got, r.shown) << r.name;
            }
        }
    }
    // Declared before the fluid, which keeps its address: members are destroyed in reverse order,
    // so the fluid goes first and the world outlives it.
    b2World world{b2Vec2(0, 10)};
    std::unique_ptr<PhysicsFluidSystem> fluid;
};

TEST_F(PhysicsParticleBuiltins, RegistrationEntersTheFamilyInOrderWithItsCounts) {
    int32_t first = -1, last = -1, data = -1, circle = -1;
    ASSERT_TRUE(Function_Find("physics_particle_create", &first));
    ASSERT_TRUE(Function_Find("physics_particle_set_gravity_scale", &last));
    ASSERT_TRUE(Function_Find("physics_particle_get_data_particle", &data));
    ASSERT_TRUE(Function_Find("physics_particle_group_circle", &circle));
    // The distance between the two indexes: 43 means 44 entries counting both ends. Adding or
    // dropping a built-in between them changes it.
    EXPECT_EQ(last - first, 43);
    EXPECT_EQ(Function_GetEntryPointer(first)->argumentCount, 8);
    EXPECT_EQ(Function_GetEntryPointer(data)->argumentCount, 3);  // it reads index, buffer and fields
    EXPECT_EQ(Function_GetEntryPointer(circle)->argumentCount, 2);
}

// Replaces the fixture's locator with none, then calls the built-ins without arguments. The world
// message is expected all the same, so the world check has to come before any complaint about
// arguments.
TEST_F(PhysicsParticleBuiltins, WithoutAWorldEachReportsItsOwnMessageName) {
    PhysicsFluid_SetLocator(nullptr);
    const std::string tail = "() The current room does not have a physics world representation";
    // Left is the name called, right the name the message carries. They are not the same for each
    // call: physics_particle_get_radius reports as physics_particle_radius, and draw and draw_ext
    // share one name.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"physics_particle_create", "physics_particle_create"},
        {"physics_particle_get_radius", "physics_particle_radius"},
        {"physics_particle_get_max_count", "physics_particle_max_count"},
        {"physics_particle_get_gravity_scale", "physics_particle_gravity_scale"},
        {"physics_particle_get_data", "physics_particle_data"},
        {"physics_particle_draw", "physics_particles_draw"},
        {"physics_particle_draw_ext", "physics_particles_draw"},
        {"physics_particle_group_end", "physics_particle_group_end"},
        {"physics_particle_group_get_mass", "physics_particle_group_get_mass"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(Raises(name), shown + tail) << name;
    // Results are what was set before the check.
    mbtest::BuiltinResult r = mbtest::CallBuiltin("physics_particle_get_density", {});
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.text, mbtest::Describe(mbtest::Real(-1)));
    // The preset result depends on the built-in: density leaves -1 behind, group flags leave 0.
    r = mbtest::CallBuiltin("physics_particle_get_group_flags", {mbtest::Real(0)});
    EXPECT_EQ(r.text, mbtest::Describe(mbtest::Real(0)));
}

TEST_F(PhysicsParticleBuiltins, SettingsParticlesAndGroupsAsATable) {
    // The rows build on each other. The first group end gives slot 0, and a second one without a
    // new begin gives slot 1, as the definition and its box are kept. Deleting particles -1 and 2
    // changes nothing, since only 0 and 1 exist. Joining 1 into 0 empties slot 1 and carries its
    // group flag 2 over to slot 0.
    Table({
        {"physics_particle_set_radius", {4}},
        {"physics_particle_set_density", {2.5}},
        {"physics_particle_get_density", {}, "2.5"},
        {"physics_particle_set_damping", {0.5}},
        {"physics_particle_get_damping", {}, "0.5"},
        {"physics_particle_set_gravity_scale", {-1}},
        {"physics_particle_get_gravity_scale", {}, "-1"},
        {"physics_particle_set_max_count", {1000}},
        {"physics_particle_get_max_count", {}, "1000"},
        {"physics_particle_count", {}, "0"},
        {"physics_particle_create", {0, 10, 20, 0, 0, 0xFF, 1, 3}, "0"},
        {"physics_particle_create", {0, 30, 20, 0, 0, 0xFF, 0.5, 4}, "1"},
        {"physics_particle_count", {}, "2"},
        {"physics_particle_delete", {-1}},
        {"physics_particle_delete", {2}},
        {"physics_particle_set_flags", {1, 32}},
        {"physics_particle_set_category_flags", {3, 64}},
        // groups
        {"physics_particle_group_begin", {0, 0, 100, 200, 30, 0, 0, 0, 0xFFFFFF, 1, 1, 9}},
        {"physics_particle_group_box", {20, 20}},
        {"physics_particle_group_end", {}, "0"},
        {"physics_particle_group_end", {}, "1"},
        {"physics_particle_group_get_x", {0}, "100"},
        {"physics_particle_group_get_y", {0}, "200"},
        {"physics_particle_group_get_mass", {99}, "0"},
        {"physics_particle_group_count", {0}, "49"},
        {"physics_particle_group_count", {-1}, "0"},
        {"physics_particle_set_group_flags", {1, 2}},
        {"physics_particle_get_group_flags", {1}, "2"},
        {"physics_particle_get_group_flags", {7}, "0"},
        {"physics_particle_group_join", {0, 1}},
        {"physics_particle_group_count", {1}, "0"},
        {"physics_particle_get_group_flags", {0}, "2"},
        {"physics_particle_group_delete", {0}},
        {"physics_particle_group_count", {0}, "0"},
    });
    // Particle 0 was created with category 3, so the category call gave it 64. Particle 1 has
    // category 4 and keeps the 32 set on it by index.
    EXPECT_EQ(fluid->Particle(0).flags, 64u);
    EXPECT_EQ(fluid->Particle(1).flags, 32u);
    // An alpha of 0.5 is 127.5 on a scale of 255, cut down to 127.
    EXPECT_EQ(fluid->Particle(1).colour.a, 127);
    // Two groups of 7 x 7 lattice points: a 4 m box, particles of radius 0.4 m 0.6 m apart.
    EXPECT_EQ(fluid->Count(), 2 + 2 * 49);
    EXPECT_NEAR(Call("physics_particle_get_radius").v.val, 4.0, 1e-5);
    // No shape follows this begin: the 20 by 20 box from the table is still in force, so the end
    // succeeds. The angle goes in as 30 and is read back as -30, the sign being turned between the
    // two.
    Call("physics_particle_group_begin", {0, 0, 0, 0, 30, 0, 0, 0, 0, 1, 1, 0});
    const Value turned = Call("physics_particle_group_end");
    EXPECT_NEAR(Call("physics_particle_group_get_angle", {turned}).v.val, -30.0, 1e-4);
}

// Starts a group at (300, 100) with velocity (40, -20) and expects the same numbers back, so the
// scaling to metres on the way in must be undone on the way out. The tolerances leave room for
// float rounding and for a lattice that need not balance exactly on the centre.
TEST_F(PhysicsParticleBuiltins, GroupStatisticsComeBackInPixelsAndDegrees) {
    Call("physics_particle_set_radius", {5});
    Call("physics_particle_group_begin", {0, 0, 300, 100, 0, 40, -20, 0, 0, 1, 1, 0});
    Call("physics_particle_group_circle", {60});
    const Value slot = Call("physics_particle_group_end");
    ASSERT_EQ(fntest::Show(slot), "0");
    const int32_t count = static_cast<int32_t>(Call("physics_particle_group_count", {0}).v.val);
    EXPECT_GT(count, 20);
    EXPECT_NEAR(Call("physics_particle_group_get_centre_x", {0}).v.val, 300, 1.0);
    EXPECT_NEAR(Call("physics_particle_group_get_centre_y", {0}).v.val, 100, 1.0);
    EXPECT_NEAR(Call("physics_particle_group_get_vel_x", {0}).v.val, 40, 1e-3);
    EXPECT_NEAR(Call("physics_particle_group_get_vel_y", {0}).v.val, -20, 1e-3);
    EXPECT_NEAR(Call("physics_particle_group_get_ang_vel", {0}).v.val, 0, 1e-3);
    // Mass is not scaled to pixels: it is the fluid's mass for one particle times the group's
    // count.
    EXPECT_NEAR(Call("physics_particle_group_get_mass", {0}).v.val, fluid->ParticleMass() * count, 1e-3);
    EXPECT_GT(Call("physics_particle_group_get_inertia", {0}).v.val, 0);
}

// Each refusal has to leave the fluid as it was, which the checks after the table and at the end
// confirm. The particle created first gives the final count something to be compared with.
TEST_F(PhysicsParticleBuiltins, MisuseIsRefusedWithAMessage) {
    Call("physics_particle_create", {0, 10, 20, 0, 0, 0, 1, 0});
    // The group end row relies on no shape having been given yet in this test. The count of 1e12
    // does not fit 32 bits yet appears in full in its message, so the range has to be checked
    // before the number is narrowed.
    const std::vector<std::pair<Row, std::string>> cases = {
        {{"physics_particle_set_radius", {-2}}, "physics_particle_set_radius() radius -2 must be a positive number"},
        {{"physics_particle_set_radius", {0}}, "physics_particle_set_radius() radius 0 must be a positive number"},
        {{"physics_particle_set_density", {0}}, "physics_particle_set_density() density 0 must be a positive number"},
        {{"physics_particle_set_max_count", {-5}}, "physics_particle_set_max_count() count -5 is outside 0 to 4194304"},
        {{"physics_particle_set_max_count", {1e12}},
         "physics_particle_set_max_count() count 1000000000000 is outside 0 to 4194304"},
        {{"physics_particle_get_data", {99, 2}}, "Illegal Buffer Index"},
        {{"physics_particle_group_get_data", {0, -1, 2}}, "Illegal Buffer Index"},
        {{"physics_particle_delete_region_poly", {42}}, "Data structure with index does not exist."},
        {{"physics_particle_draw", {0, 0, 12, 0}},
         "physics_particle_draw argument 3 invalid reference to (sprite) - requested 12 max is 0"},
        {{"physics_particle_group_end", {}}, "physics_particle_group_end() no shape was given for the particle group"},
    };
    for (const auto& [row, message] : cases) EXPECT_EQ(Raises(row.name, row.args), message) << row.name;
    // The values a new fluid starts with, 1 metre being 10 pixels here: the refused setters stored
    // nothing.
    EXPECT_FLOAT_EQ(fluid->Radius(), 1.0f);
    EXPECT_FLOAT_EQ(fluid->Density(), 1.0f);

    // A failed end keeps the points gathered so far. Two points are refused as too few; adding
    // (20, 0) to (0, 0) and (10, 0) then makes three, but on one line, which brings the other
    // message.
    Call("physics_particle_group_polygon");
    Call("physics_particle_group_add_point", {0, 0});
    Call("physics_particle_group_add_point", {10, 0});
    EXPECT_EQ(Raises("physics_particle_group_end"), "3 <= count && count <= b2_maxPolygonVertices");
    Call("physics_particle_group_add_point", {20, 0});
    EXPECT_EQ(Raises("physics_particle_group_end"), "physics_particle_group_end() the polygon's points enclose no area");
    // A refused end leaves -1 as its result as well as raising the message.
    EXPECT_EQ(mbtest::CallBuiltin("physics_particle_group_end", {}).text, mbtest::Describe(mbtest::Real(-1)));
    EXPECT_EQ(fluid->Count(), 1);
    // None of the failed ends may take up a group slot.
    EXPECT_EQ(fluid->SlotCapacity(), 0);
}

TEST_F(PhysicsParticleBuiltins, DataGoesIntoTheBufferAndTheCursorStays) {
    for (int i = 0; i < 3; ++i) Call("physics_particle_create", {0, 10 * i, 50, 0, 0, 0, 1, 0});
    const Value buffer = Call("buffer_create", {64, 0, 1});
    // The index is in the low 32 bits of the handle, so the rest is masked off before the lookup.
    IBuffer* b = Buffer_Get(static_cast<int32_t>(buffer.v.v64 & 0xFFFFFFFF));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(S("physics_particle_get_data", {buffer, 2}), "-1");
    EXPECT_EQ(b->m_cursor, 0);
    // Field flag 2 exports positions as x, y float pairs, 24 bytes for three particles. Element 2
    // is therefore the x of particle 1, and element 5 the y of particle 2.
    float xy[6];
    std::memcpy(xy, b->m_data, sizeof xy);
    EXPECT_NEAR(xy[2], 10.0f, 1e-4f);
    EXPECT_NEAR(xy[5], 50.0f, 1e-4f);
    // Clears the first export so that its values cannot pass for those of the next calls.
    std::memset(b->m_data, 0, 64);
    EXPECT_EQ(S("physics_particle_get_data_particle", {3, buffer, 1}), "-1");  // past the last: nothing
    EXPECT_EQ(S("physics_particle_get_data_particle", {1, buffer, 2}), "-1");
    std::memcpy(xy, b->m_data, 8);
    // A single particle's data starts at the front of the buffer, not at the place it had in the
    // full export: particle 1's x of 10 is now element 0.
    EXPECT_NEAR(xy[0], 10.0f, 1e-4f);
    EXPECT_EQ(b->m_data[8], 0);
    Call("buffer_delete", {buffer});
}

TEST_F(PhysicsParticleBuiltins, PolygonRegionReadsPairsFromAListAndAtMostEightPoints) {
    // Twelve particles along y = 0, at x = 0, 10 and so on to 110.
    for (int i = 0; i < 12; ++i) Call("physics_particle_create", {0, 10 * i, 0, 0, 0, 0, 1, 0});
    const Value list = Call("ds_list_create");
    // 7 numbers: three points (a triangle round x = 0..20), the odd one ignored.
    for (double v : {-10.0, -10.0, 30.0, -10.0, 10.0, 30.0, 999.0}) Call("ds_list_add", {list, v});
    // At y = 0 the triangle spans x = -5 to 25, so it takes the particles at 0, 10 and 20 and
    // leaves 9 of 12.
    Call("physics_particle_delete_region_poly", {list});
    // The count is read after a step. A millionth of a second is short enough that the remaining
    // particles hardly move, so the second region still finds them where they were created.
    fluid->Step(world, 1e-6f, 1);
    EXPECT_EQ(fluid->Count(), 9);
    // 20 numbers: ten points, of which the first eight (a box round x = 30..70) are used.
    Call("ds_list_clear", {list});
    for (double v : {25.0, -5.0, 75.0, -5.0, 75.0, 5.0, 25.0, 5.0, 25.0, -5.0, 26.0, -5.0, 27.0, -5.0, 28.0, -5.0,
                     200.0, -5.0, 200.0, 5.0})
        Call("ds_list_add", {list, v});
    Call("physics_particle_delete_region_poly", {list});
    fluid->Step(world, 1e-6f, 1);
    EXPECT_EQ(fluid->Count(), 4);  // 30..70 went; 80..110 stay although the unused points reach them
    Call("ds_list_destroy", {list});
}

// The same family as game code meets it: a game whose room has a physics world makes particles
// and a group in that world's fluid, and the world's steps move them.
TEST(PhysicsParticleGame, AGameMakesParticlesAndAGroupInItsRoomsWorld) {
    mbtest::ScriptGame game;
    // The box reaches 10 pixels each way, so it is 2 metres wide. Particles of radius 0.5 metre
    // stand 0.75 metre apart, which fits 3 by 3, or 9 in the group and 10 with the single one.
    game.Create()
        .Call("", "physics_world_create", {mbtest::N(0.1)})
        .Call("", "physics_particle_set_radius", {mbtest::N(5)})
        .Call("p", "physics_particle_create", {mbtest::N(0), mbtest::N(1), mbtest::N(2), mbtest::N(0), mbtest::N(0),
                                               mbtest::N(0), mbtest::N(1), mbtest::N(0)})
        .Call("", "physics_particle_group_begin",
              {mbtest::N(0), mbtest::N(0), mbtest::N(50), mbtest::N(50), mbtest::N(0), mbtest::N(0), mbtest::N(0),
               mbtest::N(0), mbtest::N(0), mbtest::N(1), mbtest::N(1), mbtest::N(0)})
        .Call("", "physics_particle_group_box", {mbtest::N(10), mbtest::N(10)})
        .Call("g", "physics_particle_group_end")
        .Call("n", "physics_particle_group_count", {mbtest::V("g")})
        .Call("c", "physics_particle_count")
        .Call("r", "physics_particle_get_radius")
        .ShowAll({mbtest::V("p"), mbtest::V("g"), mbtest::V("n"), mbtest::V("c"), mbtest::V("r")});
    // Writes one line a step, after the single line from the create event.
    game.Step()
        .Call("y", "physics_particle_group_get_centre_y", {mbtest::N(0)})
        .Call("", "show_debug_message", {mbtest::S("> y {0}"), mbtest::V("y")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(30).NoWindow());
    const std::vector<std::string> lines = r.DebugMessages();
    // At least three lines are needed for the first and last heights to come from different steps.
    ASSERT_GE(lines.size(), 3u) << testing::PrintToString(lines);
    // In order: the particle's index, the group's slot, the group's count, the total count and the
    // radius in pixels.
    EXPECT_EQ(lines[0], "> 0 0 9 10 5");
    // The world's gravity pulls the group down (y grows) from one frame to the next.
    double first = 0, last = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "> y %lf", &first), 1);
    ASSERT_EQ(std::sscanf(lines.back().c_str(), "> y %lf", &last), 1);
    EXPECT_GT(last, first + 1.0) << testing::PrintToString(lines);
}

}  // namespace
