// Effect descriptions: what FEDS entries and their JSON become, descriptions made up from a name,
// and the refusal of damaged chunks.
#include <gtest/gtest.h>

#include <cstring>

#include "../Runner/LoadFixture.h"
#include "Files/Base/Console.h"
#include "Files/Shader/Effects/EffectsManager.h"
#include "support/GameDataWriterEffects.h"

namespace {

// Builds game data images holding a FEDS chunk, loads them and checks the effect descriptions that
// come out, or the error when the load is refused. LoadEffects writes and loads the image, and
// Parse adds the lookup for tests that need a single description. The descriptions, the chunk
// reader and the log callback outlive a fixture object, so SetUp and TearDown reset them around
// each test. Log text gathers in this string, which is global because the callback is a lambda
// without captures.
std::string g_logged;

class EffectDescriptionTest : public loadtest::LoadTest {
protected:
    // Also called in the middle of a test by the damage loop, so it must work again after each
    // TearDown. The reader has to be registered before a load for the FEDS chunk to be understood.
    void SetUp() override {
        LoadTest::SetUp();
        EffectsManager::ClearDescriptions();
        EffectsManager::RegisterChunkReader();
        g_logged.clear();
        Console_SetLogCallback([](const char* line) { g_logged += line; });
    }
    // Undoes SetUp, with the base class last.
    void TearDown() override {
        Console_SetLogCallback(nullptr);
        EffectsManager::ClearDescriptions();
        GameData_UnregisterChunkReader(GameData_Tag("FEDS"));
        LoadTest::TearDown();
    }
    // A given count is passed to the writer so that the chunk can claim a number of entries it
    // does not hold; without one the writer settles it. Each call replaces the image of the call
    // before.
    bool LoadEffects(const std::vector<mbtest::EffectEntry>& entries, std::optional<int32_t> count = std::nullopt) {
        mbtest::GameDataWriter w;
        mbtest::AddEffectChunk(w, entries, count);
        image = w.Build();
        return Load(image);
    }
    // One description from its JSON text, stored under "fx".
    EffectDescriptionRef Parse(const std::string& json) {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one. After a failed load the lookup still
        // runs, so callers check for null where it matters.
        EXPECT_TRUE(LoadEffects({{.name = "fx", .json = json}})) << Error();
        return EffectsManager::FindDescription("fx");
    }
    std::vector<uint8_t> image;
};

TEST_F(EffectDescriptionTest, AFilterWithoutParametersUsesTheShaderNamedAfterIt) {
    // The entry is stored under "fx", yet the shader becomes ripple_shader: the name comes from
    // the JSON, not from the key.
    EffectDescriptionRef d = Parse(R"({"name":"ripple","displayname":"Ripple","type":"filter","parameters":[]})");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind, kEffectKind_Filter);
    EXPECT_EQ(d->name, "ripple");
    EXPECT_EQ(d->displayName, "Ripple");
    EXPECT_EQ(d->shaderName, "ripple_shader");
    EXPECT_TRUE(d->params.empty());
    // An effect's constructor is named like the effect; a type that is neither, or none, is kind 0.
    EXPECT_EQ(Parse(R"({"name":"effect_glow","type":"effect"})")->shaderName, "effect_glow");
    // Types are matched by case, so "Filter" is not "filter".
    EXPECT_EQ(Parse(R"({"name":"x","type":"Filter"})")->kind, kEffectKind_None);
    EXPECT_EQ(Parse(R"({"name":"x"})")->kind, kEffectKind_None);
}

TEST_F(EffectDescriptionTest, DefaultsFillTheDeclaredValuesAndPadWithZero) {
    EffectDescriptionRef d = Parse(R"({"name":"f","type":"filter","parameters":[
        {"name":"g_Vec","type":"float","elements":4,"defaults":[1,0.5],"min":[0,0,0,0],"max":[2,2]},
        {"name":"g_One","type":"float","elements":1,"default":0.25,"convertValueToTimeModulated":2},
        {"name":"g_Many","type":"float","elements":1,"arraysize":3,"default":0.25},
        {"name":"g_Int","type":"int","elements":1,"defaults":3,"min":1,"max":9},
        {"name":"g_Flag","type":"bool","elements":1,"default":true},
        {"name":"g_Tex","type":"sampler","elements":1,"default":"spr_noise","options":"repeat|filter","min":4},
        {"name":"g_Tex2","type":"sampler","options":"Repeat"},
        {"name":"g_Odd","type":"double","elements":1,"default":1}
    ]})");
    // The checks below index up to p[7], so a wrong size must end the test here. The parameter of
    // unknown type keeps its place in the list.
    ASSERT_EQ(d->params.size(), 8u);
    const auto& p = d->params;
    // Four elements with two defaults given: 1 and 0.5 are kept and the other two become 0. The
    // short max list is padded the same way.
    EXPECT_EQ(p[0].defaults.floats, (std::vector<float>{1, 0.5f, 0, 0}));
    EXPECT_EQ(p[0].min.floats, (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(p[0].max.floats, (std::vector<float>{2, 2, 0, 0}));
    EXPECT_EQ(p[1].defaults.floats, (std::vector<float>{0.25f}));
    EXPECT_EQ(p[1].period, 2.0f);
    EXPECT_FALSE(p[2].defaults.present) << "a single default applies only to a single value";
    // A bare number under "defaults" is taken as a list of one.
    EXPECT_EQ(p[3].defaults.ints, (std::vector<int32_t>{3}));
    EXPECT_EQ(p[3].min.ints, (std::vector<int32_t>{1}));
    EXPECT_EQ(p[4].type, kEffectParam_Bool);
    // Bools share the integer list, with true stored as 1.
    EXPECT_EQ(p[4].defaults.ints, (std::vector<int32_t>{1}));
    EXPECT_EQ(p[5].defaults.names.at(0), "spr_noise");
    // Options are split at the bar and matched by case, which is why "Repeat" on the next sampler
    // sets neither flag.
    EXPECT_TRUE(p[5].repeat && p[5].filter);
    EXPECT_FALSE(p[5].min.present) << "samplers have no limits";
    EXPECT_FALSE(p[6].repeat || p[6].filter);
    EXPECT_EQ(p[7].type, kEffectParam_None);
}

TEST_F(EffectDescriptionTest, ElementsThatAreNotObjectsAreLoggedAndSkipped) {
    EffectDescriptionRef d = Parse(R"({"name":"f","type":"filter","parameters":[1,{"name":"g_Int","type":"int"}]})");
    // The skipped element leaves no gap, so g_Int moves up to index 0.
    ASSERT_EQ(d->params.size(), 1u);
    EXPECT_EQ(d->params[0].name, "g_Int");
    EXPECT_NE(g_logged.find("Malformed parameter in filter/effect f\n"), std::string::npos);
}

TEST_F(EffectDescriptionTest, NamesWithoutADeclarationGetAMadeUpDescriptionOnce) {
    ASSERT_TRUE(LoadEffects({}));
    // GetDescription makes up what it cannot find, while FindDescription returns null. The name
    // decides the kind: effect_glow and _effect_x become effects, and blur becomes a filter with
    // _shader added to its name.
    EffectDescriptionRef glow = EffectsManager::GetDescription("effect_glow");
    EXPECT_EQ(glow->kind, kEffectKind_Effect);
    EXPECT_EQ(glow->shaderName, "effect_glow");
    EXPECT_EQ(EffectsManager::GetDescription("_effect_x")->kind, kEffectKind_Effect);
    EffectDescriptionRef blur = EffectsManager::GetDescription("blur");
    EXPECT_EQ(blur->kind, kEffectKind_Filter);
    EXPECT_EQ(blur->shaderName, "blur_shader");
    // The second request returns the description made by the first, not a new one.
    EXPECT_EQ(EffectsManager::GetDescription("blur"), blur);
}

TEST_F(EffectDescriptionTest, TheMapIsKeyedByTheEntryNameAndALaterEntryReplaces) {
    ASSERT_TRUE(LoadEffects({{.name = "a", .json = R"({"name":"first","type":"filter"})"},
                             {.name = "a", .json = R"({"name":"second","type":"effect"})"}}));
    EffectDescriptionRef d = EffectsManager::FindDescription("a");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, "second");
    // The name inside the JSON is never a key, so only "a" can be found.
    EXPECT_EQ(EffectsManager::FindDescription("first"), nullptr);
}

TEST_F(EffectDescriptionTest, TextThatIsNotJsonLeavesAnEmptyDescription) {
    // The closing brace is missing. The load still succeeds and the entry is still stored, only
    // without a kind.
    EffectDescriptionRef d = Parse(R"({"name":"f","type":"filter")");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind, kEffectKind_None);
    EXPECT_NE(g_logged.find("JSON parse error"), std::string::npos);
    // A description declaring more values than any shader takes is refused, not allocated.
    d = Parse(R"({"name":"f","type":"filter","parameters":[{"name":"p","type":"float","elements":2000000000,"arraysize":2000000000,"defaults":[1]}]})");
    EXPECT_TRUE(d->params.empty());
}

// One row of the damage table: the entry with its overridden offsets, the count to claim, and a
// piece of the expected error text.
struct Damage {
    const char* what;
    mbtest::EffectEntry entry;
    std::optional<int32_t> count;
    const char* error;  // null: loads
};

TEST_F(EffectDescriptionTest, DamagedChunksAreRefusedWithAReason) {
    const std::string ok = R"({"name":"f","type":"filter"})";
    // The JSON is valid in every row, so only the count or offset can cause the outcome. A
    // negative count reads as no entries, and a zero offset means the item is absent: the entry is
    // passed over without an error. Offsets beyond the file refuse the whole load.
    const Damage cases[] = {
        {"count past the chunk", {.name = "f", .json = ok}, 50, "entries run past the end of the chunk"},
        {"huge count", {.name = "f", .json = ok}, 0x7FFFFFFF, "entries run past the end of the chunk"},
        {"negative count", {.name = "f", .json = ok}, -3, nullptr},
        {"entry outside the file", {.name = "f", .json = ok, .entryOffset = 0xFFFFFFF0u}, std::nullopt, "effect name offset"},
        {"name outside the file", {.name = "f", .json = ok, .nameOffset = 0x7FFFFFF0u}, std::nullopt, "effect name"},
        {"text outside the file", {.name = "f", .json = ok, .jsonOffset = 0x7FFFFFF0u}, std::nullopt, "effect description"},
        {"zero entry", {.name = "f", .json = ok, .entryOffset = 0u}, std::nullopt, nullptr},
        {"zero name", {.name = "f", .json = ok, .nameOffset = 0u}, std::nullopt, nullptr},
        {"zero text", {.name = "f", .json = ok, .jsonOffset = 0u}, std::nullopt, nullptr},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        EffectsManager::ClearDescriptions();
        const bool loaded = LoadEffects({c.entry}, c.count);
        if (c.error == nullptr) {
            EXPECT_TRUE(loaded) << Error();
            // Loading without an error must not leave a half-read description behind.
            EXPECT_EQ(EffectsManager::FindDescription("f"), nullptr);
        } else {
            EXPECT_FALSE(loaded);
            EXPECT_NE(Error().find(c.error), std::string::npos) << Error();
        }
        // Gives the next row a fresh fixture, so no error or loaded data carries over. Ending on
        // SetUp leaves the fixture ready for the TearDown that gtest runs after the test.
        TearDown();
        SetUp();
    }
}

}  // namespace
