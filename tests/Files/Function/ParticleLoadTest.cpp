// The PSEM and PSYS chunks through the loader: what their records become, how a system asset is
// instantiated, the embedded images that replace the shapes, and the refusal of damaged chunks.
#include <gtest/gtest.h>

#include <cstring>

#include "../Runner/LoadFixture.h"
#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Particle/Particle_Main.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterParticles.h"

namespace {

class ParticleLoadTest : public loadtest::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        Particle_DestroyAll();
        ParticleAsset_FreeAll();
        Particle_RegisterChunkReader();
    }
    void TearDown() override {
        Particle_DestroyAll();
        ParticleAsset_FreeAll();
        GameData_UnregisterChunkReader(GameData_Tag("PSEM"));
        GameData_UnregisterChunkReader(GameData_Tag("PSYS"));
        LoadTest::TearDown();
        Particle_DestroyAll();
    }
    void Poke(const char* chunk, uint32_t offset, uint32_t value) {
        std::memcpy(image.data() + w.Layout().chunkPayload.at(chunk) + offset, &value, 4);
    }
    // Emitter records 0 (a burst with a delay), 1 (absent), 2 and 3 (streams), and systems
    // [2, 0] and [3, 1, 99].
    void AddAssets() {
        mbtest::ParticleEmitterSpec burst{.name = "burst", .mode = 1, .number = 4, .delayMin = 10, .delayMax = 10};
        burst.centreX = 100, burst.centreY = 50, burst.width = 40, burst.height = 20;
        burst.colours[0] = 0x800000FF;
        burst.lifeMin = 30.7f, burst.lifeMax = 30.7f;
        mbtest::ParticleEmitterSpec gap{.present = false};
        mbtest::ParticleEmitterSpec stream{.name = "stream", .mode = 0, .number = 2};
        mbtest::ParticleEmitterSpec instant{.name = "instant", .mode = 1, .number = 3};
        mbtest::AddParticleEmitterChunk(w, {burst, gap, stream, instant});
        mbtest::AddParticleSystemChunk(w, {{.name = "ps_a", .originX = 7, .drawOrder = 1, .emitters = {2, 0}},
                                           {.name = "ps_b", .globalSpace = true, .emitters = {3, 1, 99}}});
    }
    mbtest::GameDataWriter w;
    std::vector<uint8_t> image;
};

TEST_F(ParticleLoadTest, RecordsBecomeEmitterAssetsWithTheirOwnTypes) {
    AddAssets();
    image = w.Build();
    ASSERT_TRUE(Load(image)) << Error();
    ASSERT_EQ(ParticleEmitterAsset_Count(), 4);
    EXPECT_EQ(ParticleEmitterAsset_Get(1), nullptr);
    const CParticleEmitterAsset* e = ParticleEmitterAsset_Get(0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "burst");
    EXPECT_FLOAT_EQ(e->xMin, 80);
    EXPECT_FLOAT_EQ(e->xMax, 120);
    EXPECT_FLOAT_EQ(e->yMin, 40);
    EXPECT_FLOAT_EQ(e->yMax, 60);
    const CParticleType* t = ParticleType_Get(e->particleType);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->colourMode, 2);
    EXPECT_EQ(t->colourParam[0], 0x800000FFu);
    EXPECT_FLOAT_EQ(t->alpha1, 128.0f / 255.0f);
    EXPECT_EQ(t->lifeMin, 30);
    EXPECT_FLOAT_EQ(t->gravityDir, 270);
    ASSERT_EQ(ParticleAsset_Count(), 2);
    EXPECT_EQ(ParticleAsset_Find("ps_b"), 1);
    EXPECT_EQ(ParticleAsset_Get(0)->originX, 7);
}

TEST_F(ParticleLoadTest, InstantiationWalksTheEmittersBackwardsAndBurstsWhenTheDelayEnds) {
    AddAssets();
    image = w.Build();
    ASSERT_TRUE(Load(image)) << Error();
    Random_SetSeed(3);
    const int32_t a = ParticleSystemAsset_Instantiate(0, -1, true, nullptr);
    const CParticleSystem* s = ParticleSystem_Get(a);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->oldToNew);
    ASSERT_EQ(s->emitters.size(), 2u);
    EXPECT_STREQ(s->emitters[0]->name, "burst");
    EXPECT_STREQ(s->emitters[1]->name, "stream");
    // The burst waits for its delay of 10 frames; the stream emits 2 a step.
    EXPECT_EQ(s->emitters[0]->particleCount, 0);
    for (int i = 1; i <= 10; ++i) {
        ParticleSystem_Update(a);
        EXPECT_EQ(s->emitters[0]->particleCount, i < 10 ? 0 : 4) << "update " << i;
    }
    EXPECT_EQ(s->emitters[1]->particleCount, 20);
    // Slots that name no emitter asset (an empty record, an index past the table) are passed over;
    // a burst without delay emits at once.
    const int32_t b = ParticleSystemAsset_Instantiate(1, -1, true, nullptr);
    ASSERT_EQ(ParticleSystem_Get(b)->emitters.size(), 1u);
    EXPECT_TRUE(ParticleSystem_Get(b)->globalSpace);
    EXPECT_EQ(ParticleSystem_CountParticles(b), 3);
    // Burst of an asset into a system: the asset's last emitter ("burst", 4 particles in its
    // region moved by the burst's position) into the first enabled one, the next into a new one.
    ParticleSystem_BurstAsset(b, 1000, 0, 0);
    ASSERT_EQ(ParticleSystem_Get(b)->emitters.size(), 2u);
    EXPECT_EQ(ParticleSystem_Get(b)->emitters[0]->particleCount, 3 + 4);
    EXPECT_EQ(ParticleSystem_Get(b)->emitters[1]->particleCount, 2);
    EXPECT_GE(ParticleSystem_Get(b)->emitters[0]->particles.x[3], 1080.0f);
    EXPECT_LE(ParticleSystem_Get(b)->emitters[0]->particles.x[3], 1120.0f);
}

// A restart destroys every type; the emitter assets get theirs again and keep emitting.
TEST_F(ParticleLoadTest, EmitterAssetsKeepTheirTypesThroughARestart) {
    AddAssets();
    image = w.Build();
    ASSERT_TRUE(Load(image)) << Error();
    Particle_DestroyAll();
    const CParticleEmitterAsset* e = ParticleEmitterAsset_Get(3);
    ASSERT_TRUE(ParticleType_Exists(e->particleType));
    EXPECT_EQ(ParticleSystem_CountParticles(ParticleSystemAsset_Instantiate(1, -1, true, nullptr)), 3);
}

TEST_F(ParticleLoadTest, TheFirstEmbeddedImageNamingAShapeReplacesIt) {
    mbtest::AddTexturePages(w, {{.width = 4, .height = 4}},
                            {{.w = 4, .h = 4, .page = 0}, {.w = 2, .h = 2, .page = 0}, {.w = 1, .h = 1, .page = 0}});
    mbtest::AddEmbeddedImageChunk(w, {{"pt_shape_star_big", 1}, {"my_pt_shape_star", 2}, {"pt_shape_snow", 0}});
    image = w.Build();
    ASSERT_TRUE(Load(image)) << Error();
    const auto* star = static_cast<const TexturePageEntry*>(Particle_ShapeImage(4));
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(star->width, 2);
    EXPECT_NE(Particle_ShapeImage(13), nullptr);
    EXPECT_EQ(Particle_ShapeImage(0), nullptr);
    EXPECT_EQ(Particle_ShapeImage(14), nullptr);
}

TEST_F(ParticleLoadTest, DamagedChunksAreRefusedWithTheirReason) {
    AddAssets();
    const std::vector<uint8_t> whole = w.Build();
    const uint32_t psem = w.Layout().chunkPayload.at("PSEM"), psys = w.Layout().chunkPayload.at("PSYS");
    const uint32_t emitter0 = mbtest::GetU32(whole, psem + 8), system0 = mbtest::GetU32(whole, psys + 8);
    struct Case {
        uint32_t at, value;
        const char* reason;
    };
    const Case cases[] = {
        {psem + 4, 0x40000000, "Chunk PSEM"},
        {psem + 8, 0x7FFFFFF0, "emitter asset 0 at 2147483632 runs past the end of the file"},
        {emitter0, 0xFFFFFF00, "emitter asset name"},
        {psys + 4, 1000, "Chunk PSYS"},
        {psys + 8, 0xFFFFFFF0, "particle system asset 0 at 4294967280 runs past the end of the file"},
        {system0 + 20, 0x20000000, "lists 536870912 emitters that do not fit"},
        {system0 + 20, 0xFFFFFFFF, "lists -1 emitters that do not fit"},
    };
    for (const Case& c : cases) {
        image = whole;
        mbtest::PutU32(image, c.at, c.value);
        EXPECT_FALSE(Load(image)) << c.reason;
        EXPECT_NE(Error().find(c.reason), std::string::npos) << Error();
        Particle_DestroyAll();
    }
    // Nothing of a refused emitter chunk stays: no emitter asset made a type.
    ParticleAsset_FreeAll();
    Particle_DestroyAll();
    image = whole;
    mbtest::PutU32(image, emitter0, 0xFFFFFF00);
    EXPECT_FALSE(Load(image));
    EXPECT_EQ(ParticleType_TableSize(), 0);
    EXPECT_EQ(ParticleEmitterAsset_Count(), 0);
}

}  // namespace
