// Layer records of the ROOM chunk: what a room definition's layers hold, what a live copy of them
// holds, the run-length coded cells, and the refusal of records that do not fit the file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../Runner/LoadFixture.h"
#include "support/GameDataWriterRooms.h"
#include "Files/Base/Console.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

namespace {

using mbtest::GameDataWriter;
using mbtest::RoomLayerSpec;
using mbtest::RoomSpec;

// Builds small inputs for the ROOM layer reader and checks what comes out at three stages: the run
// decoder on raw bytes, the room definition after a load, and the live room that Room_CopyLayers
// makes from that definition. The decoder tests need no file. The others describe layers with
// RoomLayerSpec, have GameDataWriter turn them into a file image, load it through the fixture and
// read the result with Room_Data(0). The last test also edits the finished image, because a count
// that disagrees with its own data has to be forced into the bytes.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> controlAndWords, std::initializer_list<bool> isWord) {
    std::vector<uint8_t> out;
    auto w = isWord.begin();
    for (uint32_t v : controlAndWords) {
        if (*w++) {
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
        } else {
            out.push_back(static_cast<uint8_t>(v));
        }
    }
    return out;
}

// A control byte with the top bit set repeats the next word, low seven bits plus one times: 0x83
// gives 3 + 1 = 4 cells. With the top bit clear the byte is itself the number of literal words
// that follow, so 0x02 takes two.
TEST(TileRunsTest, RepeatsAndLiteralsDecodeWithinBothBounds) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int64_t expected;
        // The return value counts the cells the runs describe, not those written: 0xFF describes
        // 127 + 1 = 128 cells although three fit. That is how a caller can tell a mismatch from a
        // good decode.
        int64_t described;
        std::vector<TileData> words;
    };
    const Case cases[] = {
        {"repeat of four", Bytes({0x83, 7}, {false, true}), 4, 4, {7, 7, 7, 7}},
        {"two literals", Bytes({0x02, 5, 9}, {false, true, true}), 2, 2, {5, 9}},
        {"repeat then literal", Bytes({0x81, 3, 0x01, 0x80000004}, {false, true, false, true}), 3, 3,
         {3, 3, 0x80000004}},
        // Runs longer than the map write no more than the map holds.
        {"repeat past the end", Bytes({0xFF, 1}, {false, true}), 3, 128, {1, 1, 1}},
        // Runs that end early leave the rest 0.
        {"too few runs", Bytes({0x81, 2}, {false, true}), 4, 2, {2, 2, 0, 0}},
        // A literal run cut off by the end of the bytes stops there.
        {"bytes end inside a run", Bytes({0x03, 6}, {false, true}), 3, 1, {6, 0, 0}},
        {"no bytes", {}, 2, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        // One extra cell behind the expected ones holds a marker value, so a decoder that ignores
        // the bound changes it and the last check catches it.
        std::vector<TileData> out(c.words.size() + 1, 0);
        out.back() = 0xDEADBEEF;
        const int64_t got = TileData_DecodeRLE(c.bytes.data(), c.bytes.size(), out.data(), c.expected);
        EXPECT_EQ(got, c.described) << c.what;
        EXPECT_EQ(std::vector<TileData>(out.begin(), out.begin() + c.expected), c.words) << c.what;
        EXPECT_EQ(out.back(), 0xDEADBEEF) << c.what << ": wrote past the expected count";
    }
}

TEST(TileRunsTest, WriterEncodingRoundTrips) {
    std::vector<uint32_t> words;
    // The first 200 equal words exceed the 128 cells one repeat can hold, so the writer has to
    // split them. From 200 on, k % 7 differs from its neighbour each time (4, 5, 6, 0, ...), which
    // leaves nothing to repeat.
    for (uint32_t k = 0; k < 400; ++k) words.push_back(k < 200 ? 5 : k % 7);
    const std::vector<uint8_t> coded = mbtest::EncodeTileRuns(words);
    std::vector<TileData> out(words.size());
    EXPECT_EQ(TileData_DecodeRLE(coded.data(), coded.size(), out.data(), static_cast<int64_t>(words.size())),
              static_cast<int64_t>(words.size()));
    EXPECT_EQ(out, words);
}

TEST(TileDataTest, MasksHideIndexAndOrientationBits) {
    // Index 3 with mirror and rotate set but flip clear, so a test that mixes up two orientation
    // bits fails. The top bit lies outside kTileDefaultMask and has to vanish under it.
    const TileData cell = 3 | kTileMirror | kTileRotate | 0x80000000u;
    EXPECT_EQ(TileData_Index(cell), 3u);
    EXPECT_TRUE(TileData_Mirror(cell));
    EXPECT_FALSE(TileData_Flip(cell));
    EXPECT_TRUE(TileData_Rotate(cell));
    const TileData masked = TileData_Masked(cell, kTileIndexMask);
    EXPECT_EQ(masked, 3u);
    EXPECT_EQ(TileData_Masked(cell, kTileDefaultMask) & 0x80000000u, 0u);
}

// The ROOM reader is registered for the length of one test and taken out again, because
// registration and the room tables are global and outlast the fixture object.
class LayerRecordsTest : public loadtest::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        Room_RegisterChunkReader();
    }
    void TearDown() override {
        // Tables are freed and the order list emptied while the base fixture is still up; its own
        // TearDown comes last, mirroring SetUp.
        Room_FreeTables();
        Room_Tables().order.clear();
        GameData_UnregisterChunkReader(GameData_Tag("ROOM"));
        LoadTest::TearDown();
    }
    // Writes a single room holding these layers and returns whether the load succeeded. The chunk
    // goes into the current m_writer, so a test that loads more than once needs a new writer for
    // each image.
    bool LoadRoom(const std::vector<RoomLayerSpec>& layers) {
        RoomSpec r;
        r.formatVersion = 2;
        r.layers = layers;
        mbtest::AddRoomChunk(*m_writer, {r});
        m_image = m_writer->Build();
        return Load(m_image);
    }
    static std::vector<int32_t> LayerIds(const CRoom* room) {
        std::vector<int32_t> ids;
        for (const CLayer* l : room->layers) ids.push_back(l->id);
        return ids;
    }
    // Walks the element links from first to last, so the result shows link order, which for a
    // definition is the reverse of record order.
    static std::vector<int32_t> Kinds(const CLayer* l) {
        std::vector<int32_t> kinds;
        for (const CLayerElement* e = l->first; e != nullptr; e = e->next) kinds.push_back(e->kind);
        return kinds;
    }

    std::unique_ptr<GameDataWriter> m_writer = std::make_unique<GameDataWriter>();
    // Held by the fixture rather than by LoadRoom, so the bytes stay alive while a test examines
    // the loaded room.
    std::vector<uint8_t> m_image;
};

// The type number selects which part of the record counts: in these tests 1 carries a background,
// 2 instance ids, 3 tiles and sprites, 4 a tilemap, and 5 and 6 an effect.
RoomLayerSpec Layer(int32_t id, int32_t depth, int32_t type, const std::string& name = "Layer") {
    RoomLayerSpec l;
    l.id = id;
    l.depth = depth;
    l.type = type;
    l.name = name;
    return l;
}

TEST_F(LayerRecordsTest, LayersStandInDepthOrderWithTheirFields) {
    RoomLayerSpec a = Layer(10, 100, 5, "First");
    a.x = 3.5f;
    a.y = -2.0f;
    a.hspeed = 1.0f;
    a.vspeed = 0.25f;
    a.visible = false;
    a.effectEnabled = false;
    RoomLayerSpec b = Layer(11, 100, 5, "Second");
    RoomLayerSpec c = Layer(50, -20, 4, "Empty");  // negative tileset: no tilemap
    ASSERT_TRUE(LoadRoom({a, b, c})) << Error();
    const CRoom* room = Room_Data(0);
    // Lowest depth first: -20 puts layer 50 ahead although it was written last. Layers 10 and 11
    // tie at 100 and keep their file order.
    EXPECT_EQ(LayerIds(room), (std::vector<int32_t>{50, 10, 11}));
    const CLayer* first = room->layers[1];
    EXPECT_EQ(first->name, "First");
    EXPECT_EQ(first->depth, 100.0f);
    EXPECT_EQ(first->x, 3.5f);
    EXPECT_EQ(first->y, -2.0f);
    EXPECT_EQ(first->hspeed, 1.0f);
    EXPECT_EQ(first->vspeed, 0.25f);
    EXPECT_FALSE(first->visible);
    EXPECT_FALSE(first->effectEnabled);
    // The single flag in the record sets both the effective state and the requested one.
    EXPECT_FALSE(first->effectEnabledRequested);
    EXPECT_EQ(room->layers[0]->count, 0);
    // New layers are numbered past the highest id the file used.
    EXPECT_EQ(Layer_NewLayerId(), 51);
}

TEST_F(LayerRecordsTest, ElementsOfEachKindTakeTheirRecords) {
    RoomLayerSpec bg = Layer(1, 300, 1, "Backdrop");
    bg.background.sprite = 4;
    bg.background.htiled = true;
    bg.background.stretch = true;
    // The top byte is the alpha and the other three the blend colour, so 0x80112233 splits into
    // 128 / 255 and 0x112233.
    bg.background.colour = 0x80112233;
    bg.background.imageIndex = 2.0f;
    RoomLayerSpec inst = Layer(2, 0, 2, "Instances");
    inst.instanceIds = {5, 6, 7};
    RoomLayerSpec assets = Layer(3, 10, 3, "Assets");
    assets.tiles.push_back({.x = 16, .y = 32, .index = 2, .sourceLeft = 4, .sourceTop = 8, .width = 20, .height = 10,
                            .scaleX = 2.0f, .scaleY = 1.0f, .colour = 0xFF0000FF});
    mbtest::RoomSpriteSpec s;
    s.name = "coin";
    s.sprite = 1;
    s.x = 40;
    s.y = 50;
    s.imageIndex = 3.0f;
    s.angle = 90.0f;
    s.colour = 0x00FFFFFF;
    assets.sprites.push_back(s);
    RoomLayerSpec map = Layer(4, 20, 4, "Ground");
    map.tileset = 0;
    map.tilesWide = 3;
    map.tilesHigh = 2;
    // Six cells for a map of 3 by 2, one of them with an orientation bit, to show that whole words
    // survive the coding and not just indices.
    map.codedCells = mbtest::EncodeTileRuns({1, 1, 1, 2, 3 | kTileFlip, 0});
    ASSERT_TRUE(LoadRoom({bg, inst, assets, map})) << Error();
    const CRoom* room = Room_Data(0);
    // The indices used from here on follow depth, not file order: instances at 0, assets at 10,
    // ground at 20, backdrop at 300. The size is asserted first because layers[3] is read next.
    ASSERT_EQ(room->layers.size(), 4u);

    const auto* b = static_cast<const CLayerBackgroundElement*>(room->layers[3]->first);
    // The static_cast holds only for a background element, so the kind is asserted before any
    // background field is read.
    ASSERT_EQ(b->kind, kLayerElement_Background);
    EXPECT_EQ(b->background.sprite, 4);
    EXPECT_TRUE(b->background.htiled);
    EXPECT_FALSE(b->background.vtiled);
    EXPECT_TRUE(b->background.stretch);
    EXPECT_EQ(b->background.blend, 0x112233);
    EXPECT_FLOAT_EQ(b->background.alpha, 128.0f / 255.0f);
    EXPECT_EQ(b->background.imageIndex, 2.0f);
    EXPECT_STREQ(b->name, "Backdrop");

    // The last record linked stands first.
    std::vector<int32_t> ids;
    for (const CLayerElement* e = room->layers[0]->first; e != nullptr; e = e->next)
        ids.push_back(static_cast<const CLayerInstanceElement*>(e)->instanceId);
    EXPECT_EQ(ids, (std::vector<int32_t>{7, 6, 5}));

    const CLayer* a = room->layers[1];
    // Tiles are linked before sprites and each new element goes to the front, so the sprite comes
    // first and the tile is reached through last.
    EXPECT_EQ(Kinds(a), (std::vector<int32_t>{kLayerElement_Sprite, kLayerElement_Tile}));
    const auto* sp = static_cast<const CLayerSpriteElement*>(a->first);
    EXPECT_STREQ(sp->name, "coin");
    EXPECT_EQ(sp->x, 40.0f);
    EXPECT_EQ(sp->angle, 90.0f);
    EXPECT_EQ(sp->headPosition, 3.0f);
    // The colour 0x00FFFFFF has a top byte of 0, so the sprite is fully transparent, not opaque by
    // default.
    EXPECT_EQ(sp->alpha, 0.0f);
    const auto* t = static_cast<const CLayerTileElement*>(a->last);
    EXPECT_EQ(t->index, 2);
    EXPECT_EQ(t->sourceLeft, 4);
    EXPECT_EQ(t->width, 20);
    EXPECT_EQ(t->xscale, 2.0f);
    EXPECT_EQ(t->blend, 0x0000FF);
    EXPECT_TRUE(t->visible);

    // The definition keeps its cells coded; the live copy decodes them.
    const auto* m = static_cast<const CLayerTilemapElement*>(room->layers[2]->first);
    ASSERT_EQ(m->kind, kLayerElement_Tilemap);
    EXPECT_TRUE(m->cells.empty());
    CRoom live;
    Room_CopyLayers(&live, room);
    const auto* lm = static_cast<const CLayerTilemapElement*>(live.layers[2]->first);
    EXPECT_EQ(lm->cells, (std::vector<TileData>{1, 1, 1, 2, 3 | kTileFlip, 0}));
    EXPECT_EQ(lm->mask, kTileDefaultMask);
}

// The definition links its elements last record first (s2, s1, s0), and the copy turns that round
// to s0, s1, s2. Ids are carried over unchanged, so the live ids equal the definition's read
// backwards.
TEST_F(LayerRecordsTest, CopyKeepsIdsAndListsElementsInRecordOrder) {
    RoomLayerSpec assets = Layer(3, 10, 3, "Assets");
    for (int k = 0; k < 3; ++k) {
        mbtest::RoomSpriteSpec s;
        s.name = "s" + std::to_string(k);
        assets.sprites.push_back(s);
    }
    ASSERT_TRUE(LoadRoom({assets})) << Error();
    const CRoom* room = Room_Data(0);
    CRoom live;
    Room_CopyLayers(&live, room);
    ASSERT_EQ(live.layers.size(), 1u);
    EXPECT_EQ(live.layers[0]->id, 3);
    std::vector<std::string> names;
    std::vector<int32_t> defIds, liveIds;
    for (const CLayerElement* e = room->layers[0]->first; e != nullptr; e = e->next) defIds.push_back(e->id);
    for (const CLayerElement* e = live.layers[0]->first; e != nullptr; e = e->next) {
        names.push_back(e->name);
        liveIds.push_back(e->id);
        // The lookup has to return the live element itself; the definition holds an element with
        // the same id, and returning that one would fail here.
        EXPECT_EQ(Layer_FindElement(&live, e->id), e);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"s0", "s1", "s2"}));
    EXPECT_EQ(liveIds, std::vector<int32_t>(defIds.rbegin(), defIds.rend()));
    // An element removed from the copy is gone from its map; the definition keeps its own.
    ASSERT_TRUE(Layer_RemoveElementById(&live, liveIds[1], false));
    EXPECT_EQ(Layer_FindElement(&live, liveIds[1]), nullptr);
    EXPECT_EQ(live.layers[0]->count, 2);
    // Layer_FindElement takes a non-const room; the cast serves this lookup alone, and the
    // definition is not changed by it.
    EXPECT_NE(Layer_FindElement(const_cast<CRoom*>(room), liveIds[1]), nullptr);
}

TEST_F(LayerRecordsTest, EffectParametersGroupByNameAndSkipTextures) {
    RoomLayerSpec fx = Layer(7, 0, 6, "Effect");
    fx.effect = "_filter_tint";
    // Six records become four parameters: the two g_Pair values merge into one entry and g_Texture
    // is dropped. The rest keep file order, so g_Label lands at index 3.
    fx.params = {{1, "g_Tint", "#FF0000FF"}, {0, "g_Amount", "0.5"}, {0, "g_Pair", "1"}, {0, "g_Pair", "2"},
                 {2, "g_Texture", "noise.png"}, {2, "g_Label", "glow"}};
    RoomLayerSpec same = fx;
    same.id = 8;
    same.type = 5;
    ASSERT_TRUE(LoadRoom({fx, same})) << Error();
    const CLayer* l = Room_Data(0)->layers[0];
    ASSERT_NE(l->effect, nullptr);
    EXPECT_EQ(l->effect->name, "_filter_tint");
    EXPECT_FALSE(l->effect->affectsSingleLayer);
    // The same effect on a type 5 layer affects that layer alone, while on type 6 it does not.
    // Both layers have depth 0, so file order puts the type 6 one at index 0.
    EXPECT_TRUE(Room_Data(0)->layers[1]->effect->affectsSingleLayer);
    const auto& p = l->effect->params;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].name, "g_Tint");
    // The pairs FF, 00, 00, FF are scaled from 0..255 to 0..1, which gives 1, 0, 0, 1.
    EXPECT_EQ(p[0].floats, (std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ(p[1].floats, (std::vector<float>{0.5f}));
    EXPECT_EQ(p[2].floats, (std::vector<float>{1, 2}));
    EXPECT_EQ(p[3].type, 4);
    EXPECT_EQ(p[3].strings, (std::vector<std::string>{"glow"}));
}

TEST_F(LayerRecordsTest, MismatchedCellRunsAreLoggedAndKept) {
    RoomLayerSpec map = Layer(4, 0, 4, "Ground");
    map.tileset = 0;
    map.tilesWide = 10;
    map.tilesHigh = 10;
    // One cell short of the 10 by 10 map. The load still succeeds, since the runs are decoded when
    // the live copy is made.
    std::vector<uint32_t> words(99, 6);
    map.codedCells = mbtest::EncodeTileRuns(words);
    ASSERT_TRUE(LoadRoom({map})) << Error();
    // Static because the log callback is a plain function pointer, so its lambda cannot capture a
    // local. It is cleared before use, as it would keep its text if the test ran again in one
    // process.
    static std::string logged;
    logged.clear();
    Console_SetLogCallback([](const char* line) { logged += line; });
    CRoom live;
    Room_CopyLayers(&live, Room_Data(0));
    Console_SetLogCallback(nullptr);
    EXPECT_NE(logged.find("size mismatch got 99 expected 100 - sz=1\n"), std::string::npos) << logged;
    const auto* m = static_cast<const CLayerTilemapElement*>(live.layers[0]->first);
    // The 99 decoded cells are kept, and the missing last one reads as 0 rather than the whole map
    // being thrown away.
    EXPECT_EQ(m->cells[98], 6u);
    EXPECT_EQ(m->cells[99], 0u);
}

TEST_F(LayerRecordsTest, RecordsThatDoNotFitTheFileAreRefused) {
    struct Case {
        const char* what;
        RoomLayerSpec layer;
    };
    RoomLayerSpec huge = Layer(1, 0, 4);
    huge.tileset = 0;
    // 0x10000 times 0x10000 is 2^32, which comes out as 0 in 32-bit arithmetic, so a product taken
    // at that width would look harmless.
    huge.tilesWide = 0x10000;
    huge.tilesHigh = 0x10000;
    RoomLayerSpec negative = Layer(1, 0, 4);
    negative.tileset = 0;
    // Two negative sides multiply to +16, so the sign has to be checked per side and not on the
    // product.
    negative.tilesWide = -4;
    negative.tilesHigh = -4;
    RoomLayerSpec starved = Layer(1, 0, 4);
    starved.tileset = 0;
    // 16,000,000 cells need at least 125,000 repeats of 128 cells, at five bytes each: 625,000
    // bytes of runs.
    starved.tilesWide = 4000;
    starved.tilesHigh = 4000;  // far more cells than the file's bytes could code
    RoomLayerSpec ids = Layer(1, 0, 2);
    ids.instanceIds = {1};
    RoomLayerSpec params = Layer(1, 0, 5);
    params.effect = "fx";
    // The order matters: the loop patches the image by index, 3 for the instance count and 4 for
    // the parameter count.
    const Case cases[] = {{"tilemap over the cap", huge}, {"negative size", negative},
                          {"cells the file cannot hold", starved}, {"instance count", ids},
                          {"parameter count", params}};
    for (size_t k = 0; k < std::size(cases); ++k) {
        m_writer = std::make_unique<GameDataWriter>();
        RoomSpec r;
        r.formatVersion = 2;
        r.layers = {cases[k].layer};
        mbtest::AddRoomChunk(*m_writer, {r});
        m_image = m_writer->Build();
        const uint32_t list = m_writer->Layout().chunkPayload.at("ROOM") + mbtest::RoomEntryOffset({r}, 0);
        uint32_t layers = 0;
        // The field at offset 88 of the room entry leads to the layer list, as an offset from the
        // start of the image. The list opens with a four-byte count, so the first layer's own
        // offset sits at +4.
        std::memcpy(&layers, m_image.data() + list + 88, 4);
        uint32_t record = 0;
        std::memcpy(&record, m_image.data() + layers + 4, 4);
        if (k == 3) {  // an instance count that runs past the file
            // The record was written with a single id; overwriting its count with 0x40000000
            // leaves the data as it was and makes the count alone wrong. Four times this value is
            // again 2^32.
            const uint32_t huge32 = 0x40000000;
            std::memcpy(m_image.data() + record + 48, &huge32, 4);
        }
        if (k == 4) {
            const uint32_t many = 0x20000000;
            std::memcpy(m_image.data() + record + 44, &many, 4);
        }
        EXPECT_FALSE(Load(m_image)) << cases[k].what;
        // Refusal has to come with a message naming the room by index, not just a false result.
        EXPECT_NE(Error().find("room 0"), std::string::npos) << cases[k].what << ": " << Error();
        // Clears whatever tables the refused load left, so the next case starts from none.
        Room_FreeTables();
    }
}

}  // namespace
