// Shapes tested against the tiles of a small tilemap: one tileset whose collision sprite is a
// plain box and one whose sprite is precise, over the same cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Function/BuiltinFixture.h"
#include "../Runner/LoadFixture.h"
#include "support/GameDataWriterGraphics.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_TilemapCollision.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"

namespace {

// Tiles are 4 x 4 in a 16 x 4 image: tile 1 solid, tile 2 solid on its left half, tile 3 solid.
// Tile 3 shows nothing in animation frame 1.
class TilemapCollisionTest : public loadtest::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        Background_RegisterChunkReader();
        mbtest::GameDataWriter w;
        mbtest::AddTexturePages(w, {{.image = {}, .width = 16, .height = 4}}, {{.w = 16, .h = 4}});
        mbtest::BackgroundSpec box{.name = "ts_box", .tpag = 0, .tileWidth = 4, .tileHeight = 4, .columns = 4,
                                   .framesPerTile = 2, .tileCount = 4, .collisionSprite = 0,
                                   .tileIds = {0, 0, 1, 1, 2, 2, 3, 0}};
        mbtest::BackgroundSpec precise = box;
        precise.name = "ts_precise";
        precise.collisionSprite = 1;
        mbtest::BackgroundSpec noSprite = box;
        noSprite.name = "ts_nosprite";
        noSprite.collisionSprite = 7;
        mbtest::AddBackgroundChunk(w, {box, precise, noSprite});
        m_img = w.Build();
        ASSERT_TRUE(Load(m_img)) << Error();
        Sprite_ClearTable();
        for (CSprite* s : {&m_box, &m_precise}) {
            s->width = 16, s->height = 4, s->frameCount = 1;
            s->generatedMasks.push_back(std::vector<uint8_t>{0x0F, 0xCF, 0x0F, 0xCF, 0x0F, 0xCF, 0x0F, 0xCF});
        }
        m_box.collisionKind = COLLISION_BOX;
        m_precise.collisionKind = COLLISION_PRECISE;
        Sprite_SetEntry(0, &m_box);
        Sprite_SetEntry(1, &m_precise);
        // A 4 x 4 box for instances.
        m_mover.width = m_mover.height = 4, m_mover.frameCount = 1;
        m_mover.bboxRight = m_mover.bboxBottom = 3;
        m_mover.collisionKind = COLLISION_BOX;
        m_mover.generatedMasks.push_back(std::vector<uint8_t>(4, 0xF0));
        Sprite_SetEntry(2, &m_mover);
        Layer_ResetIds();
        Layer_TargetRoom = -1;
        room = new CRoom();
        Room_SetCurrent(room);
        layer = Layer_Create(room, 0.0f, "Tiles", false);
        layer->x = 10.0f;
        boxMap = AddMap(0);
        preciseMap = AddMap(1);
    }
    void TearDown() override {
        Room_SetCurrent(nullptr);
        delete room;
        Layer_ResetIds();
        Sprite_ClearTable();
        Background_FreeAll();
        GameData_UnregisterChunkReader(GameData_Tag("BGND"));
        LoadTest::TearDown();
    }

    // Origin (110, 50), 4 x 2 cells:  row 0: 1 . 2 .   row 1: . 2(mirrored) . 3
    int32_t AddMap(int32_t tileset) {
        auto* map = new CLayerTilemapElement();
        map->tileset = tileset;
        map->x = 100.0f, map->y = 50.0f;
        Tilemap_Resize(map, 4, 2);
        map->cells = {1, 0, 2, 0, 0, 2 | kTileMirror, 0, 3};
        maps.push_back(map);
        return Layer_AddElement(room, layer, map);
    }

    fntest::Value Ref(int32_t map) { return fntest::Value(mbtest::Bits(VALUE_REF, RValue_MakeRefPayload(REFTYPE_TILEMAP, map))); }
    std::string Ref_(int32_t map) { return "ref tilemap " + std::to_string(map); }
    fntest::Value Call(const char* name, std::vector<fntest::Value> args, CInstance* self = nullptr) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
        while (static_cast<int32_t>(args.size()) < entry->argumentCount) args.emplace_back();
        std::vector<RValue> raw;
        for (fntest::Value& a : args) raw.push_back(a.v);
        RValue result;
        RValue_SetUndefined(&result);
        const std::string raised = fntest::RaisedMessage([&] {
            RunningBuiltinScope running(entry);
            entry->implementation(result, self, self, static_cast<int32_t>(raw.size()), raw.data());
        });
        EXPECT_EQ(raised, "") << name;
        for (size_t i = 0; i < raw.size(); ++i) args[i].v = raw[i];
        return fntest::Value(result);
    }
    std::string S(const char* name, std::vector<fntest::Value> args, CInstance* self = nullptr) {
        return fntest::Show(Call(name, std::move(args), self));
    }

    std::vector<uint8_t> m_img;
    CSprite m_box, m_precise, m_mover;
    CRoom* room = nullptr;
    CLayer* layer = nullptr;
    std::vector<CLayerTilemapElement*> maps;
    int32_t boxMap = -1, preciseMap = -1;
};

TEST_F(TilemapCollisionTest, PointsMeetTheTileUnderThemThroughTheTilesetMask) {
    struct Case {
        float x, y;
        bool box, precise;
    } cases[] = {
        {111, 51, true, true},    // tile 1
        {115, 51, false, false},  // empty cell
        {119, 51, true, true},    // left half of tile 2
        {121, 51, true, false},   // right half of tile 2
        {115, 55, true, false},   // mirrored tile 2: the cell's left half shows the clear half
        {117, 55, true, true},
        {123, 55, true, true},    // tile 3
        // Off the map the nearest edge cell is tested; a precise mask has no pixel out there.
        {109, 51, true, false},  // left of the map, beside a solid edge cell
        {111, 49, true, false},  // above it
        {200, 55, true, false},  // far right of a solid edge cell
        {111, 58, false, false},  // below it: the edge cell of that column is empty
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tilemap_PointPlace(c.x, c.y, boxMap, nullptr), c.box) << c.x << "," << c.y;
        EXPECT_EQ(Tilemap_PointPlace(c.x, c.y, preciseMap, nullptr), c.precise) << c.x << "," << c.y;
    }
}

TEST_F(TilemapCollisionTest, ShapesVisitTheCellsTheyCoverAndReadTheMaskOnlyWhenAskedToBePrecise) {
    enum Kind { Rect, Ellipse, Line };
    struct Case {
        Kind kind;
        float x1, y1, x2, y2;
        bool box, precise;
    } cases[] = {
        {Rect, 114, 50, 117, 53, false, false},  // inside the empty cell (1, 0)
        {Rect, 112, 50, 114, 52, true, true},
        {Rect, 114, 52, 112, 50, true, true},    // corners reversed
        // The right edge on the boundary of a solid cell takes it into the range, but no pixel of it.
        {Rect, 111, 55, 114, 57, true, false},
        {Rect, 121, 50, 121.5f, 53, true, false},  // over the clear half of tile 2
        {Rect, 0, 0, 1000, 1000, true, true},
        {Rect, 0, 0, 100, 100, false, false},      // left of the map
        {Ellipse, 110, 50, 114, 54, true, true},
        {Ellipse, 114, 54, 110, 50, true, true},
        {Ellipse, 114.5f, 50, 117.5f, 53.5f, false, false},
        {Line, 108, 52, 125, 52, true, true},
        {Line, 125, 52, 108, 52, true, true},
        {Line, 114.5f, 54.5f, 115.5f, 57.5f, true, false},  // the clear half of the mirrored tile
        {Line, 114.5f, 50, 117.5f, 57, true, true},
        {Line, 60, 40, 60, 90, false, false},
    };
    for (const Case& c : cases) {
        auto test = [&](int32_t map) {
            switch (c.kind) {
            case Rect: return Tilemap_CollisionRect(c.x1, c.y1, c.x2, c.y2, map, nullptr, true);
            case Ellipse: return Tilemap_CollisionEllipse(c.x1, c.y1, c.x2, c.y2, map, nullptr, true);
            case Line: return Tilemap_CollisionLine(c.x1, c.y1, c.x2, c.y2, map, nullptr, true);
            }
            return false;
        };
        const std::string where = std::to_string(c.kind) + ": " + std::to_string(c.x1) + "," + std::to_string(c.y1);
        EXPECT_EQ(test(boxMap), c.box) << where;
        EXPECT_EQ(test(preciseMap), c.precise) << where;
    }
    // Not asked to be precise, the precise tileset answers as the box one.
    EXPECT_TRUE(Tilemap_CollisionRect(111, 55, 114, 57, preciseMap, nullptr, false));
}

TEST_F(TilemapCollisionTest, MasksFramesAndIndicesOutsideTheTilesetEmptyACell) {
    CLayerTilemapElement* map = maps[0];
    EXPECT_TRUE(Tilemap_PointPlace(123, 55, boxMap, nullptr));
    map->frame = 1.7f;  // tile 3 shows table entry 0 in frame 1
    EXPECT_FALSE(Tilemap_PointPlace(123, 55, boxMap, nullptr));
    map->frame = 5.0f;  // beyond the frame table
    EXPECT_FALSE(Tilemap_PointPlace(111, 51, boxMap, nullptr));
    map->frame = 0.0f;
    map->mask = ~1u;  // clears the low index bit: tile 1 becomes 0, tile 3 becomes 2
    EXPECT_FALSE(Tilemap_PointPlace(111, 51, boxMap, nullptr));
    EXPECT_TRUE(Tilemap_PointPlace(123, 55, boxMap, nullptr));
    map->mask = kTileDefaultMask;
    Tile_GlobalMask = ~1u;
    EXPECT_FALSE(Tilemap_PointPlace(111, 51, boxMap, nullptr));
    Tile_GlobalMask = kTileDefaultMask;
    map->cells[0] = 4;  // past the tileset's tiles
    EXPECT_FALSE(Tilemap_PointPlace(111, 51, boxMap, nullptr));
    map->cells[0] = kTileIndexMask;
    EXPECT_FALSE(Tilemap_CollisionRect(110, 50, 113, 53, boxMap, nullptr, false));
}

TEST_F(TilemapCollisionTest, MissingMapsAndTilesetsAndHitLists) {
    CDsList hits;
    EXPECT_TRUE(Tilemap_PointPlace(111, 51, boxMap, &hits));
    EXPECT_FALSE(Tilemap_PointPlace(115, 51, boxMap, &hits));
    EXPECT_TRUE(Tilemap_CollisionRect(0, 0, 1000, 1000, preciseMap, &hits, true));
    ASSERT_NE(hits.GetItem(1), nullptr);
    EXPECT_EQ(hits.GetItem(2), nullptr);
    EXPECT_EQ(hits.GetItem(0)->v64, RValue_MakeRefPayload(REFTYPE_TILEMAP, boxMap));
    EXPECT_EQ(hits.GetItem(1)->v64, RValue_MakeRefPayload(REFTYPE_TILEMAP, preciseMap));

    // Silent misses: no such element, another kind of element, a tileset sprite that is not there.
    auto* sprite = new CLayerSpriteElement();
    const int32_t spriteId = Layer_AddElement(room, layer, sprite);
    EXPECT_FALSE(Tilemap_PointPlace(111, 51, 9999, nullptr));
    EXPECT_FALSE(Tilemap_PointPlace(111, 51, spriteId, nullptr));
    maps[0]->tileset = 2;
    EXPECT_FALSE(Tilemap_PointPlace(111, 51, boxMap, nullptr));
    EXPECT_FALSE(g_ErrorState.flag);
    maps[0]->tileset = 40;
    const std::string raised = fntest::RaisedMessage([&] { Tilemap_PointPlace(111, 51, boxMap, nullptr); });
    EXPECT_EQ(raised, "Tilemap_PointPlace() - could not find tileset for this map");
}

TEST_F(TilemapCollisionTest, InstancePlaceTestsTheMaskAtTheTrialPositionAndPutsTheInstanceBack) {
    CInstance* i = new CInstance(0.0f, 0.0f, 100001, -1, false);
    i->spriteIndex = 2;
    Compute_BoundingBox(i, false);
    struct Case {
        float x, y;
        bool box, precise;
    } cases[] = {
        {110, 50, true, true},      // over tile 1
        {114, 50, false, false},    // wholly inside the empty cell (1, 0)
        {121, 50, true, false},     // over the clear half of tile 2
        {119, 50, true, true},      // straddling the solid half
        {105, 50, false, false},    // left of the map
        {107.5f, 50, true, true},   // partly over tile 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tilemap_InstancePlace(i, c.x, c.y, boxMap, nullptr), c.box) << c.x;
        EXPECT_EQ(Tilemap_InstancePlace(i, c.x, c.y, preciseMap, nullptr), c.precise) << c.x;
        EXPECT_EQ(i->x, 0.0f);
        EXPECT_EQ(i->y, 0.0f);
        EXPECT_EQ(i->bboxLeft, 0.0f);
        EXPECT_EQ(i->bboxRight, 4.0f);
        EXPECT_EQ(i->bboxBottom, 4.0f);
    }
    maps[0]->tileset = 40;
    const std::string raised = fntest::RaisedMessage([&] { Tilemap_InstancePlace(i, 110, 50, boxMap, nullptr); });
    EXPECT_EQ(raised, "Tilemap_InstancePlace() - could not find tileset for this map");
    EXPECT_EQ(i->x, 0.0f);
    EXPECT_EQ(i->bboxLeft, 0.0f);
    delete i;
}

TEST_F(TilemapCollisionTest, BuiltinsTakeTilemapReferencesAloneOrInArrays) {
    Function_Free();
    Function_Collision_Register();
    Function_Data_Structures_Register();
    const std::string none = "-4";
    EXPECT_EQ(S("collision_point", {111, 51, Ref(boxMap), false, false}), Ref_(boxMap));
    EXPECT_EQ(S("collision_point", {115, 51, Ref(boxMap), false, false}), none);
    EXPECT_EQ(S("collision_rectangle", {121, 50, 121.5, 53, Ref(preciseMap), true, false}), none);
    EXPECT_EQ(S("collision_rectangle", {121, 50, 121.5, 53, Ref(preciseMap), false, false}), Ref_(preciseMap));
    // An array: the first element that meets anything decides.
    EXPECT_EQ(S("collision_line", {108, 52, 125, 52, fntest::Array({-3, Ref(preciseMap), Ref(boxMap)}), true, false}),
              Ref_(preciseMap));
    EXPECT_EQ(S("collision_circle", {112, 52, 1, fntest::Array({0, Ref(boxMap)}), true, false}), Ref_(boxMap));
    EXPECT_EQ(S("instance_position", {121, 51, Ref(preciseMap)}), none);
    EXPECT_EQ(S("instance_position", {121, 51, Ref(boxMap)}), Ref_(boxMap));
    EXPECT_EQ(S("position_meeting", {111, 51, fntest::Array({5, Ref(boxMap)})}), "1");
    EXPECT_EQ(S("position_meeting", {109, 51, Ref(boxMap)}), "1");  // the edge cell reaches on

    const int32_t list = static_cast<int32_t>(Call("ds_list_create", {}).v.val);
    EXPECT_EQ(S("collision_rectangle_list", {0, 0, 1000, 1000, fntest::Array({Ref(boxMap), -3, Ref(preciseMap)}), true,
                                             false, list, false}),
              "2");
    ASSERT_NE(g_DsListPool.Get(list), nullptr);
    EXPECT_EQ(fntest::Show(*g_DsListPool.Get(list)->GetItem(1)), Ref_(preciseMap));

    CInstance* i = new CInstance(0.0f, 0.0f, 100001, -1, false);
    i->spriteIndex = 2;
    Compute_BoundingBox(i, false);
    EXPECT_EQ(S("place_meeting", {121, 50, Ref(preciseMap)}, i), "0");
    EXPECT_EQ(S("place_meeting", {119, 50, Ref(preciseMap)}, i), "1");
    EXPECT_EQ(S("instance_place", {110, 50, fntest::Array({Ref(preciseMap)})}, i), Ref_(preciseMap));
    EXPECT_EQ(S("place_empty", {110, 50, Ref(boxMap)}, i), "0");
    delete i;
}

}  // namespace
