// The particle built-ins called as the interpreter calls them, outside a room: results as tables,
// the errors that misuse raises, and the information structs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Files/Base/Common.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/Function_Json.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Particle/Particle_Main.h"

namespace {

using fntest::Value;

// Packs a typed handle as a RValue holds it: the tag in the high 32 bits, the index in the low 32.
// With it the tests can pass a handle of the wrong type, such as an emitter reference with index 2
// where type 2 exists, which a plain number cannot express.
Value Ref(int32_t tag, int32_t index) {
    RValue v;
    // Both halves go through uint32_t first. Widening a negative index directly would sign-extend
    // it, and the OR would then overwrite the tag with ones: -1 must give 0xFFFFFFFF in the low
    // half only.
    v.v64 = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(tag)) << 32 | static_cast<uint32_t>(index));
    v.flags = 0;
    v.kind = VALUE_REF;
    return Value(v);
}

class ParticleBuiltins : public fntest::BuiltinFixture {
protected:
    // Particles are cleared before each test because the tables write handles as literal numbers:
    // the first type or system created must be 0. The fixed seed keeps random draws repeatable.
    void SetUp() override {
        BuiltinFixture::SetUp();
        Particle_DestroyAll();
        Particle_Register();
        Function_Json_Register();
        Random_SetSeed(7);
    }
    // The struct as JSON text.
    std::string Json(const Value& v) { return S("json_stringify", {v}); }
    // Particle state goes before the base fixture is torn down, the reverse of the order in SetUp.
    void TearDown() override {
        Particle_DestroyAll();
        BuiltinFixture::TearDown();
    }
    struct Row {
        const char* name;
        std::vector<Value> args;
        std::string shown;  // empty: not checked
    };
    // Rows run in order against shared state, so a row may depend on those above it. A row with
    // nothing to check is still called for its effect. A mismatch does not stop the table, so one
    // wrong row can make later ones fail too; look at the first failure.
    void Table(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            const std::string got = S(r.name, r.args);
            if (!r.shown.empty()) {
                EXPECT_EQ(got, r.shown) << r.name;
            }
        }
    }
};

// The two spellings are separate entries that share one implementation. An argument count of -1
// marks a call that takes a varying number: part_system_create is called below with none and with
// one.
TEST_F(ParticleBuiltins, RegistrationHas78EntriesWithSharedColourSpellings) {
    int32_t color = -1, colour = -1, create = -1, layer = -1;
    ASSERT_TRUE(Function_Find("part_type_color1", &color));
    ASSERT_TRUE(Function_Find("part_type_colour1", &colour));
    ASSERT_TRUE(Function_Find("part_system_create", &create));
    ASSERT_TRUE(Function_Find("part_system_create_layer", &layer));
    EXPECT_EQ(Function_GetEntryPointer(color)->implementation, Function_GetEntryPointer(colour)->implementation);
    EXPECT_EQ(Function_GetEntryPointer(colour)->argumentCount, 2);
    EXPECT_EQ(Function_GetEntryPointer(create)->argumentCount, -1);
    EXPECT_EQ(Function_GetEntryPointer(layer)->argumentCount, -1);
    int32_t first = -1, last = -1;
    ASSERT_TRUE(Function_Find("part_type_create", &first));
    ASSERT_TRUE(Function_Find("effect_clear", &last));
    // Indices are handed out in registration order, so a difference of 77 means 78 entries with
    // both ends counted. This needs part_type_create to stay first and effect_clear last.
    EXPECT_EQ(last - first, 77);
}

// Destroyed type 1 frees its number for the next create. The emitter made here is 1, not 0,
// because part_particles_create has already used the system's first one. A burst of 3.9 is cut to
// 3, so the count goes from 5 to 8, and those particles outlive their emitter. Type 2 lives 50
// steps, so a single update removes none.
TEST_F(ParticleBuiltins, TypesSystemsEmittersAndParticles) {
    Table({
        {"part_type_create", {}, "ref particle_type 0"},
        {"part_type_create", {}, "ref particle_type 1"},
        {"part_type_create", {}, "ref particle_type 2"},
        {"part_type_destroy", {1}},
        {"part_type_exists", {1}, "0"},
        {"part_type_create", {}, "ref particle_type 1"},
        {"part_type_exists", {Ref(REFTYPE_PARTICLE_TYPE, 2)}, "1"},
        {"part_type_exists", {Ref(REFTYPE_PARTICLE_EMITTER, 2)}, "0"},
        {"part_type_exists", {Value()}, "0"},
        {"part_type_exists", {-5}, "0"},
        {"part_type_life", {0, 80, 20}},
        {"part_type_step", {0, 2, 9999}},
        {"part_type_color_rgb", {0, 0, 255, 0, 0, 0, 0}},
        {"part_system_create", {}, "ref particle_system_instance 0"},
        {"part_system_exists", {Ref(REFTYPE_PARTICLE_SYSTEM, 0)}, "1"},
        {"part_system_exists", {Ref(REFTYPE_PARTICLE_TYPE, 0)}, "0"},
        {"part_particles_count", {0}, "0"},
        {"part_type_life", {2, 50, 50}},
        {"part_particles_create", {0, 10, 20, 2, 5}},
        {"part_particles_count", {0}, "5"},
        {"part_emitter_create", {0}, "ref particle_emitter 1"},
        {"part_emitter_exists", {0, 1}, "1"},
        {"part_emitter_region", {0, 1, 0, 10, 0, 10, 0, 0}},
        {"part_emitter_burst", {0, 1, 2, 3.9}},
        {"part_particles_count", {0}, "8"},
        {"part_emitter_destroy", {0, 1}},
        {"part_emitter_destroy", {0, 1}},
        {"part_emitter_destroy", {0, 55}},
        {"part_emitter_exists", {0, 1}, "0"},
        {"part_particles_count", {0}, "8"},
        {"part_system_update", {0}},
        {"part_particles_count", {0}, "8"},
        {"part_particles_clear", {0}},
        {"part_particles_count", {0}, "0"},
        {"part_system_destroy", {0}},
        {"part_system_destroy", {0}},
        {"part_system_exists", {0}, "0"},
        {"particle_exists", {0}, "false"},
    });
    // Type 0 is never destroyed in the table, so its stored fields can be read directly.
    const CParticleType* t = ParticleType_Get(0);
    // A minimum above the maximum is stored as given, neither swapped nor clamped.
    EXPECT_EQ(t->lifeMin, 80);
    EXPECT_EQ(t->lifeMax, 20);
    EXPECT_EQ(t->stepType, 9999);
    EXPECT_EQ(t->colourMode, 3);
    // The arguments after the type fill the parameters in order: 0 goes to [0], 255 to [1].
    EXPECT_EQ(t->colourParam[1], 255u);
}

// One type, one system and one emitter exist, so "max is 1" is a count: the highest valid index is
// 0.
TEST_F(ParticleBuiltins, MisuseRaisesTheFamilysMessages) {
    Call("part_type_create");
    Call("part_system_create");
    Call("part_emitter_create", {0});
    // The whole message is compared. Argument numbers in it start at 1, so "argument 5" is
    // args[4].
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"part_type_shape", {4, 1}, "part_type_shape argument 1 invalid reference to (particle_type) - requested 4 max is 1"},
        {"part_type_shape", {Ref(REFTYPE_PARTICLE_SYSTEM, 0), 1},
         "part_type_shape argument 1 incorrect type (particle_system_instance) expecting a particle_type"},
        {"part_type_sprite", {0, 12345, 1, 0, 1},
         "part_type_sprite argument 2 invalid reference to (sprite) - requested 12345 max is 0"},
        {"part_system_clear", {3}, "part_system_clear argument 1 invalid reference to (particle_system_instance) - requested 3 max is 1"},
        {"part_emitter_enable", {0, 4, 1}, "part_emitter_enable argument 2 invalid reference to (particle_emitter) - requested 4 max is 1"},
        {"part_emitter_delay", {0, 0, 1, 2, 2}, "part_emitter_delay invalid argument 5 expecting a time source unit"},
        {"part_emitter_interval", {0, 0, 1, 2, -1}, "part_emitter_interval invalid argument 5 expecting a time source unit"},
        {"part_system_create", {3}, "part_system_create argument 1 invalid reference to (particle_system_resource) - requested 3"},
        {"part_particles_burst", {0, 0, 0, 0}, "part_particles_burst argument 4 invalid reference to (particle_system_resource) - requested 0"},
        {"part_system_destroy", {Value()}, "part_system_destroy argument 1 incorrect type (undefined) expecting a particle_system_instance"},
        {"part_system_layer", {0, "nowhere"}, "part_system_layer invalid argument 2 layer name (nowhere) does not exist"},
        {"part_system_create_layer", {77}, "part_system_create_layer invalid argument 1 layer ID (77) does not exist"},
        {"part_particles_create", {0, 0, 0, 9, 1}, "part_particles_create argument 4 invalid reference to (particle_type) - requested 9 max is 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Raises(c.name, c.args), c.message) << c.name;
    // A failed call changes nothing.
    EXPECT_EQ(ParticleType_Get(0)->sprite, -1);
}

TEST_F(ParticleBuiltins, InfoOfASystemItsEmittersAndTheirTypes) {
    Call("part_type_create");
    Call("part_type_alpha2", {0, 1, 0});
    Call("part_system_create");
    const std::string empty = Json(Call("part_system_get_info", {0}));
    // Without emitters the member is the number 0, not an empty array.
    for (const char* member : {"\"name\":\"\"", "\"xorigin\":0.0", "\"oldtonew\":true", "\"global_space\":false",
                               "\"emitters\":0.0"})
        EXPECT_NE(empty.find(member), std::string::npos) << member << " in " << empty;
    Call("part_emitter_create", {0});
    Call("part_emitter_create", {0});
    // Only emitter 1 gets a number of 4; emitter 0 keeps its defaults, so finding 4 later proves
    // that the destroyed emitter is listed.
    Call("part_emitter_stream", {0, 1, 0, 4});
    Call("part_emitter_destroy", {0, 1});
    Call("part_system_position", {0, 5, 6});
    const Value info = Call("part_system_get_info", {0});
    const std::string text = Json(info);
    EXPECT_NE(text.find("\"yorigin\":6.0"), std::string::npos) << text;
    // The destroyed emitter is still listed, with its settings; both describe type 0.
    EXPECT_NE(text.find("\"number\":4.0"), std::string::npos) << text;
    // The type fades from 1 to 0, and the middle of the three alphas is reported as their mean, (1
    // + 0) / 2 = 0.5.
    EXPECT_NE(text.find("\"alpha2\":0.5"), std::string::npos) << text;
    // An emitter whose type is gone describes no type.
    Call("part_type_destroy", {0});
    // The information must be asked for again here, since the struct taken earlier still describes
    // the type.
    const std::string after = Json(Call("part_system_get_info", {0}));
    EXPECT_EQ(after.find("\"ind\""), std::string::npos) << after;
    // A snapshot: later changes do not reach it.
    EXPECT_EQ(Json(info), text);
}

}  // namespace
