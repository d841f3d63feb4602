// Saved games of a running game: the whole state written, changed, loaded back and compared;
// damaged, cut and foreign saved games refused with the running game left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_LayerScripts.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/SaveGame/SaveGame_Main.h"
#include "Files/SaveGame/SaveGame_Records.h"
#include "Files/SaveGame/SaveGame_Stream.h"
#include "Platform/MemoryManager.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "support/RaisedError.h"

namespace {

// ---- The game state as text, for comparisons ----

std::string ValueText(const RValue& v, int depth = 0) {
    // Recursive: arrays and objects call back into this with depth + 1. The kind is masked first,
    // so bits outside RVALUE_KIND_MASK neither pick a case nor show in the text. Numbers go
    // through a plain ostringstream, which keeps six significant digits, so two reals that differ
    // only beyond that give the same text.
    std::ostringstream out;
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_REAL: out << v.val; break;
    // A string value without text prints as "", the same as an empty string, so the two count as
    // equal in a comparison.
    case VALUE_STRING: out << '"' << (RValue_GetText(&v) ? RValue_GetText(&v) : "") << '"'; break;
    case VALUE_ARRAY:
        out << '[';
        // A null array prints as []. A comma follows each item, the last one too: an array of 1
        // and "two" gives [1,"two",].
        for (int32_t i = 0; v.arr != nullptr && i < v.arr->length; ++i) out << ValueText(v.arr->items[i], depth + 1) << ',';
        out << ']';
        break;
    case VALUE_OBJECT: {
        // Members are gathered in a sorted set before they are printed. A loaded object may keep
        // the same members in other places or in another order, and the text must not depend on
        // that.
        std::set<std::string> members;
        const CManagedObject* o = v.obj;
        auto take = [&](int32_t slot, const RValue* m) {
            // Unset cells are left out, as if the member did not exist. The depth test ends the
            // recursion for an object that can reach itself: at depth 8 no members are taken and
            // the object prints as {}.
            if (m != nullptr && (m->kind & RVALUE_KIND_MASK) != VALUE_UNSET && depth < 8)
                members.insert(std::string(Variable_GetName(slot)) + ":" + ValueText(*m, depth + 1));
        };
        // An object can keep members in two places. In the slot array the index itself is the
        // variable's slot id, which is what Variable_GetName turns into the member's name.
        if (o != nullptr && o->slots != nullptr)
            for (uint32_t i = 0; i < o->slotCapacity; ++i) take(static_cast<int32_t>(i), &o->slots[i]);
        // The second place is a keyed table with gaps, walked by position up to its capacity. Only
        // occupied positions have a key and value to read, and here the key is the slot id.
        if (o != nullptr && o->properties != nullptr)
            for (int i = 0; i < o->properties->Capacity(); ++i)
                if (o->properties->IsOccupied(i)) take(o->properties->KeyAt(i), o->properties->ValueAt(i));
        out << '{';
        for (const std::string& m : members) out << m << ',';
        out << '}';
        break;
    }
    // Kinds without a case print as their number. Undefined is one of them and prints as kind5,
    // which the expected text of the struct test relies on.
    default: out << "kind" << (v.kind & RVALUE_KIND_MASK);
    }
    return out.str();
}

// Only these flag bits enter the text. A difference in another bit between the saved and the
// loaded instance does not make a comparison fail, so a flag that has to survive a load must be
// added here.
constexpr uint32_t kComparedFlags = INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_SOLID | INSTANCE_FLAG_PERSISTENT |
                                    INSTANCE_FLAG_CREATED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_ON_LAYER;

// Gives one line for an instance: engine fields first, then alarms, path, variables and
// registration. A field that is missing from this text is not checked by the tests that compare
// GameText, so a newly saved field belongs here too.
std::string InstanceText(CInstance* i) {
    std::ostringstream out;
    out << "instance " << i->id << " obj " << i->objectIndex << " flags " << (i->instanceFlags & kComparedFlags)
        << " spr " << i->spriteIndex << " img " << i->imageIndex << '/' << i->imageSpeed << " scale " << i->imageXScale
        << ',' << i->imageYScale << " ang " << i->imageAngle << " a " << i->imageAlpha << " blend " << i->imageBlend
        << " mask " << i->maskIndex << " depth " << i->depth << " pos " << i->x << ',' << i->y << " start " << i->xstart
        << ',' << i->ystart << " prev " << i->xprevious << ',' << i->yprevious << " motion " << i->direction << ','
        << i->speed << ',' << i->hspeed << ',' << i->vspeed << ',' << i->friction << ',' << i->gravity << ','
        << i->gravityDirection << " layer " << i->layerId << " alarms";
    for (int32_t a : i->alarm) out << ' ' << a;
    // The path part appears only when the instance has a path state. An instance that gains or
    // loses that state in a load therefore gives a different text, even if the numbers would all
    // be at their defaults.
    if (const InstancePathState* p = i->GetPathState())
        out << " path " << p->pathIndex << ',' << p->pathPosition << ',' << p->pathSpeed << ',' << p->timelineIndex << ','
            << p->timelinePosition;
    // The instance is wrapped by hand as an object value so that ValueText can list its variables.
    // The wrapper takes no reference of its own and must not be freed.
    RValue self;
    self.obj = i;
    self.kind = VALUE_OBJECT;
    out << " vars " << ValueText(self);
    // Looks the instance up by its own id and expects the same pointer back. This tells a properly
    // registered instance from one that stands in the room's list while its id leads nowhere or to
    // another object.
    out << " registered " << (Instance_Find(i->id) == i);
    return out.str();
}

// The kind decides which derived class the element is cast to, so the casts hold only while an
// element's kind matches its class. The kind number is printed first, and for a kind without a
// case it is the whole text.
std::string ElementText(const CLayerElement* e) {
    std::ostringstream out;
    out << "kind " << e->kind;
    switch (e->kind) {
    case kLayerElement_Background: {
        const LayerBackground& b = static_cast<const CLayerBackgroundElement*>(e)->background;
        out << " bg " << b.visible << b.foreground << ' ' << b.sprite << ' ' << b.htiled << b.vtiled << ' ' << b.xscale
            << ',' << b.yscale << ' ' << b.stretch << ' ' << b.blend << ' ' << b.alpha << ' ' << b.imageSpeed;
        break;
    }
    // Only the id is printed: the instance's own state is already in the room's active and
    // inactive lists.
    case kLayerElement_Instance: out << " instance " << static_cast<const CLayerInstanceElement*>(e)->instanceId; break;
    case kLayerElement_Sprite: {
        auto* s = static_cast<const CLayerSpriteElement*>(e);
        out << " sprite " << s->sprite << ' ' << s->x << ',' << s->y << ' ' << s->xscale << ',' << s->yscale << ' '
            << s->angle << ' ' << s->blend << ' ' << s->alpha << ' ' << s->imageSpeed;
        break;
    }
    case kLayerElement_Tilemap: {
        auto* t = static_cast<const CLayerTilemapElement*>(e);
        out << " tilemap " << t->tileset << ' ' << (t->name ? t->name : "") << ' ' << t->x << ',' << t->y << ' '
            << t->width << 'x' << t->height << ' ' << t->mask << " cells";
        // The cells are printed in storage order and in full, so a single changed, missing or
        // shifted cell changes the text.
        for (TileData c : t->cells) out << ' ' << c;
        break;
    }
    case kLayerElement_Tile: {
        auto* t = static_cast<const CLayerTileElement*>(e);
        out << " tile " << t->visible << ' ' << t->index << ' ' << t->x << ',' << t->y << ' ' << t->width << 'x'
            << t->height << ' ' << t->sourceLeft << ',' << t->sourceTop << ' ' << t->xscale << ' ' << t->blend;
        break;
    }
    default: break;
    }
    return out.str();
}

std::string RoomText(CRoom* room) {
    std::ostringstream out;
    out << "room " << (room->caption ? room->caption : "<none>") << ' ' << room->width << 'x' << room->height << ' '
        << room->speed << ' ' << room->persistent << ' ' << room->colour << ' ' << room->showColour << ' '
        << int(room->viewsEnabled) << '\n';
    // The camera id is part of the view's line, so a view tied to a different camera after the
    // load counts as a difference even when its region is the same.
    for (const CView* v : room->views)
        out << " view " << v->visible << ' ' << v->xview << ',' << v->yview << ',' << v->wview << ',' << v->hview << ' '
            << v->xport << ',' << v->yport << ',' << v->wport << ',' << v->hport << ' ' << v->angle << ' ' << v->object
            << ' ' << v->cameraId << '\n';
    // Layers are printed in list order, unlike their elements, so a load must restore the order of
    // the layers as well as their contents.
    for (const CLayer* l = room->layers.first; l != nullptr; l = l->next) {
        out << " layer " << l->id << ' ' << l->name << ' ' << l->depth << ' ' << l->x << ',' << l->y << ' ' << l->hspeed
            << ',' << l->vspeed << ' ' << l->visible << l->automatic << '\n';
        // A saved layer gives its elements back grouped by kind: their set is what is compared.
        std::multiset<std::string> elements;
        // A multiset and not a set: two identical elements on a layer give two lines, and losing
        // one of them in a load still shows.
        for (const CLayerElement* e = l->first; e != nullptr; e = e->next) elements.insert(ElementText(e));
        for (const std::string& e : elements) out << "  " << e << '\n';
    }
    // The two lists are printed separately and in order, so an instance that comes back in the
    // wrong list or at another place in its list makes the texts differ.
    for (CInstance* i = room->active.first; i != nullptr; i = i->nextActive) out << " active " << InstanceText(i) << '\n';
    for (CInstance* i = room->inactive.first; i != nullptr; i = i->nextActive)
        out << " inactive " << InstanceText(i) << '\n';
    return out.str();
}

std::string GameText() {
    std::ostringstream out;
    out << "score " << Score << " lives " << Lives << " health " << Health << " captions "
        << (CaptionScore ? CaptionScore->text : "") << '|' << (CaptionLives ? CaptionLives->text : "") << " room "
        << CurrentRoomIndex << " change " << RoomChangeCode << " last id " << Room_GetLastInstanceId() << '\n';
    // The index counts from zero while slot ids start at VARIABLE_SLOT_BASE, so global 2 is looked
    // up as VARIABLE_SLOT_BASE + 2. The slot cell is tried first, and the property table only when
    // there is none.
    for (uint32_t g = 0; GlobalObject != nullptr && g < GlobalObject->slotCount; ++g) {
        RValue v;
        RValue_SetUndefined(&v);
        const RValue* cell = GlobalObject->SlotCell(static_cast<int32_t>(VARIABLE_SLOT_BASE + g));
        if (cell == nullptr && GlobalObject->properties != nullptr)
            cell = GlobalObject->properties->Find(static_cast<int32_t>(VARIABLE_SLOT_BASE + g));
        // A global the game never set is saved as undefined.
        const bool unset = cell == nullptr || (cell->kind & RVALUE_KIND_MASK) == VALUE_UNDEFINED;
        out << "global " << g << ' ' << (unset ? "none" : ValueText(*cell)) << '\n';
    }
    // Cameras are printed with their index and empty positions are skipped. Views refer to cameras
    // by id, so a camera with the right values at another index must count as a difference.
    CCameraManager& cameras = Camera_Manager();
    for (int32_t c = 0; c < cameras.Capacity(); ++c)
        if (CCamera* cam = cameras.GetCamera(c))
            out << "camera " << c << ' ' << cam->viewX << ',' << cam->viewY << ',' << cam->viewWidth << ','
                << cam->viewHeight << ' ' << cam->angle << ' ' << cam->target << '\n';
    const RoomTables& tables = Room_Tables();
    // Prints each room held in the live table, not just the running one. The mark " current" is
    // set by comparing pointers, so after a load Run_Room must be the very object that stands in
    // the same slot as before.
    for (size_t k = 0; k < tables.live.size(); ++k)
        if (tables.live[k] != nullptr) out << "slot " << k << (tables.live[k] == Run_Room ? " current\n" : "\n") << RoomText(tables.live[k]);
    return out.str();
}

// ---- Changes made to the state between a save and a load ----

int32_t Slot(const char* name) { return Variable_GetSlotId(name); }

void SetVariable(CInstance* i, const char* name, const RValue& value) {
    // Creates the variable if the instance does not have it yet and then assigns through the
    // engine, so the cell's former value is replaced by RValue_Assign and not simply overwritten.
    // A failed assertion below leaves only this helper, and the calling test goes on.
    RValue* cell = i->FindOrAddSlot(Slot(name));
    ASSERT_NE(cell, nullptr) << name;
    RValue_Assign(cell, &value);
}

RValue Number(double d) {
    RValue v{};
    RValue_SetReal(&v, d);
    return v;
}

RValue Text(const char* text) {
    RValue v{};
    RValue_SetString(&v, text);
    return v;
}

RValue MakeArray(std::vector<RValue> items) {
    RValue v;
    RefArray* a = RefArray_Create();
    // Room for exactly the given items, with length and capacity equal. The cells are raw memory
    // until the loop fills them.
    a->items = static_cast<RValue*>(MEM_ALLOC(items.size() * sizeof(RValue)));
    a->length = a->capacity = static_cast<int32_t>(items.size());
    // A plain copy instead of RValue_Assign: the array takes the made values over, as MakeStruct
    // does with its members. The caller must not free an item after passing it in.
    for (size_t k = 0; k < items.size(); ++k) a->items[k] = items[k];
    v.arr = a;
    v.kind = VALUE_ARRAY;
    v.flags = 0;
    return v;
}

RValue MakeStruct(const std::vector<std::pair<const char*, RValue>>& members) {
    // The slot count comes from the running game's settings and is held at zero or above, so a
    // setting of -1 asks for 0 slots. Members are then placed by FindOrAddSlot, wherever the
    // object keeps them.
    CManagedObject* o = AllocManagedObject(std::max(ValueModel_Settings().structSlotCount, 0), VALUE_UNSET, OBJECT_KIND_STRUCT);
    for (const auto& [name, value] : members) {
        // The member takes the made value over: nothing else holds it.
        *o->FindOrAddSlot(Variable_FindMemberSlot(name, true)) = value;
    }
    RValue v;
    v.obj = o;
    v.kind = VALUE_OBJECT;
    v.flags = 0;
    return v;
}

// ---- Records without a game ----

TEST(SaveGameRecords, ALayerComesBackWithEveryElementKindAndItsScriptsAsNumbers) {
    CLayer layer;
    layer.id = 7;
    layer.name = "Deco";
    // The fraction tells truncation from rounding: the record keeps the depth as a whole number,
    // and 150.7 must come back as 150, not 151.
    layer.depth = 150.7f;
    layer.x = 1.5f;
    layer.vspeed = -2;
    layer.automatic = true;
    layer.beginScript = kLayerScriptMethod;  // a method: not a number that can travel
    layer.endScript = 3;
    auto* sprite = new CLayerSpriteElement();
    sprite->sprite = 4;
    sprite->x = 9;
    // The top bit is set, so the value is negative as an int32_t. It checks that all 32 bits of
    // the colour travel, and is compared as unsigned further down.
    sprite->blend = static_cast<int32_t>(0xFF00FF00u);
    sprite->imageIndex = 3;  // not saved: comes back at 0
    auto* background = new CLayerBackgroundElement();
    background->background.sprite = 2;
    background->background.htiled = true;
    auto* tilemap = new CLayerTilemapElement();
    tilemap->tileset = 1;
    tilemap->name = "ground";
    tilemap->width = 3;
    tilemap->height = 2;
    // Six cells for the 3 x 2 map. 0x10000004 has a bit set far above the small tile numbers, so a
    // record that kept only the low part of a cell would give back 4 and fail.
    tilemap->cells = {1, 2, 3, 0x10000004, 5, 6};
    tilemap->mask = 0x7;
    auto* tile = new CLayerTileElement();
    tile->index = 8;
    tile->width = 16;
    tile->sourceTop = 32;
    auto* instance = new CLayerInstanceElement();  // instances travel with their own records
    instance->instanceId = 100001;
    for (CLayerElement* e : std::vector<CLayerElement*>{sprite, background, tilemap, tile, instance}) layer.PushBack(e);

    // Starts at 16 bytes, less than the layer needs, so the write also passes through the growing
    // of the buffer.
    IBuffer buffer(16, BUFFER_GROW, 1);
    savegame::Writer w(&buffer);
    savegame::Layer_Write(w, &layer);
    ASSERT_TRUE(w.Ok());
    // The cursor after writing is the length of the record. It is put back to 0 because the reader
    // starts at the cursor, and the same buffer serves both ways.
    const int32_t written = buffer.m_cursor;
    buffer.m_cursor = 0;
    savegame::Reader r(&buffer);
    savegame::SavedLayer saved;
    ASSERT_TRUE(savegame::Layer_Read(r, &saved)) << r.Error();
    // The reader must stop exactly where the writer did. In a whole saved game the next record
    // starts there, and one byte too many or too few would shift everything behind it.
    EXPECT_EQ(buffer.m_cursor, written);
    EXPECT_EQ(saved.id, 7);
    EXPECT_EQ(saved.name, "Deco");
    EXPECT_EQ(saved.depth, 150);
    EXPECT_EQ(saved.x, 1.5f);
    EXPECT_EQ(saved.vspeed, -2.0f);
    EXPECT_TRUE(saved.automatic);
    // The method put in as the begin script comes back as -1, while the plain number 3 of the end
    // script is kept.
    EXPECT_EQ(saved.beginScript, -1);
    EXPECT_EQ(saved.endScript, 3);
    EXPECT_EQ(saved.effect, -1);
    ASSERT_EQ(saved.sprites.size(), 1u);
    EXPECT_EQ(saved.sprites[0].sprite, 4);
    EXPECT_EQ(saved.sprites[0].x, 9.0f);
    EXPECT_EQ(static_cast<uint32_t>(saved.sprites[0].blend), 0xFF00FF00u);
    EXPECT_EQ(saved.sprites[0].imageIndex, 0.0f);
    ASSERT_EQ(saved.backgrounds.size(), 1u);
    EXPECT_EQ(saved.backgrounds[0].sprite, 2);
    EXPECT_TRUE(saved.backgrounds[0].htiled);
    ASSERT_EQ(saved.tilemaps.size(), 1u);
    EXPECT_EQ(saved.tilemaps[0].name, "ground");
    EXPECT_EQ(saved.tilemaps[0].cells, (std::vector<uint32_t>{1, 2, 3, 0x10000004, 5, 6}));
    EXPECT_EQ(saved.tilemaps[0].mask, 0x7u);
    ASSERT_EQ(saved.tiles.size(), 1u);
    EXPECT_EQ(saved.tiles[0].index, 8);
    EXPECT_EQ(saved.tiles[0].width, 16);
    EXPECT_EQ(saved.tiles[0].sourceTop, 32);
}

// Counts and sizes read from a file are checked against the bytes that follow them.
TEST(SaveGameRecords, CountsTheBytesCannotHoldAreRefusedBeforeAnythingIsMade) {
    struct Case {
        const char* name;
        std::function<void(savegame::Writer&)> write;
    };
    // Writes the fixed front part of a layer in the order Layer_Read takes it: id, name, depth,
    // four floats, two flags and four numbers. The next value a case writes is then read as the
    // count of backgrounds.
    auto head = [](savegame::Writer& w) {
        w.S32(1);
        w.String("L");
        w.S32(0);
        for (int k = 0; k < 4; ++k) w.F32(0);
        for (int k = 0; k < 2; ++k) w.Bool(false);
        for (int k = 0; k < 4; ++k) w.S32(-1);
    };
    const std::vector<Case> cases = {
        {"a billion backgrounds", [&](savegame::Writer& w) { head(w); w.S32(1000000000); }},
        {"a negative count", [&](savegame::Writer& w) { head(w); w.S32(-5); }},
        {"a tilemap larger than the file", [&](savegame::Writer& w) {
             // After the head come zero backgrounds and one tilemap, whose fields follow in
             // reading order up to its size.
             head(w);
             w.S32(0);
             w.S32(1);
             w.S32(0);
             w.String("t");
             w.F32(0);
             w.F32(0);
             // 65536 x 65536 is 4294967296 cells, which is 0 when the product is kept in 32 bits.
             // The size check has to multiply in a wider type, or this map would pass as one that
             // needs no bytes.
             w.S32(65536);
             w.S32(65536);
             w.F32(0);
         }},
        {"a text without its end", [&](savegame::Writer& w) {
             // Only the id and three letters are written, with no zero byte behind them. The text
             // is the last thing in the buffer, so the reader must stop at the end of the bytes
             // instead of searching on.
             w.S32(1);
             w.Buffer()->WriteData("abc", 1, 3);
         }},
    };
    for (const Case& c : cases) {
        IBuffer buffer(16, BUFFER_GROW, 1);
        savegame::Writer w(&buffer);
        c.write(w);
        // Cuts the buffer down to what was written. A growing buffer may have spare room behind
        // the cursor, and those bytes would otherwise count as data that follows the record.
        buffer.Resize(buffer.m_cursor);
        buffer.m_cursor = 0;
        savegame::Reader r(&buffer);
        savegame::SavedLayer saved;
        EXPECT_FALSE(savegame::Layer_Read(r, &saved)) << c.name;
        EXPECT_FALSE(r.Error().empty()) << c.name;
        // At most one record may have been started when the read fails: a count is not allowed to
        // size the lists before the bytes behind it are checked.
        EXPECT_LT(saved.backgrounds.size() + saved.tilemaps.size(), 2u) << c.name;
    }
}

// ---- The game ----

// obj_a's Create event names the variables the test fills; two instances of obj_a and one of
// obj_b stand on an instance layer, beside an asset layer, a 3 x 2 tilemap and a background.
std::vector<uint8_t> BuildGame() {
    mbtest::GameDataWriter w;
    // Both instances of obj_a run this code, so each has points, label, items and record before a
    // test changes them. The global gold is set to 3 here, which gives Disturb an existing real
    // value to overwrite.
    const int create = w.AddCode("gml_Object_obj_a_Create_0",
                                 mbtest::AssembleOrFail("push.d 5\npop.v.d self $points$\n"
                                                        "push.s \"hi\"\npop.v.s self $label$\n"
                                                        "push.d 0\npop.v.d self $items$\n"
                                                        "push.d 0\npop.v.d self $record$\n"
                                                        "push.d 3\npop.v.d global $gold$\n"
                                                        "exit.i",
                                                        &w.Strings()));
    mbtest::ObjectSpec a;
    a.name = "obj_a";
    a.events.push_back({0, 0, create});
    mbtest::ObjectSpec b;
    b.name = "obj_b";
    b.solid = true;
    // The order here sets the object indices: obj_a is 0 and obj_b is 1. The room's instances and
    // Room_CreateInstance in Disturb use these numbers.
    mbtest::AddObjectChunk(w, {a, b});
    mbtest::RoomSpec room;
    room.name = "rm_main";
    room.caption = "Main";
    room.formatVersion = 3;
    room.views.push_back({.x = 10, .y = 20, .w = 320, .h = 240});
    room.instances = {{.x = 10, .y = 20, .object = 0, .id = 100001},
                      {.x = 30, .y = 40, .object = 0, .id = 100002},
                      {.x = 50, .y = 60, .object = 1, .id = 100003}};
    mbtest::RoomLayerSpec instances;
    instances.name = "Instances";
    instances.id = 10;
    instances.type = 2;
    // These ids must match those in room.instances above, since this is how the placed instances
    // are tied to the layer.
    instances.instanceIds = {100001, 100002, 100003};
    mbtest::RoomLayerSpec assets;
    assets.name = "Assets";
    assets.id = 11;
    assets.type = 3;
    assets.depth = 100;
    assets.sprites.push_back({.sprite = 0, .x = 4, .y = 5, .scaleX = 2.0f});
    assets.tiles.push_back({.x = 8, .y = 9, .index = 0, .sourceLeft = 1, .sourceTop = 2, .width = 16, .height = 16});
    mbtest::RoomLayerSpec tiles;
    tiles.name = "Tiles";
    tiles.id = 12;
    tiles.type = 4;
    tiles.depth = 200;
    tiles.tileset = 0;
    tiles.tilesWide = 3;
    tiles.tilesHigh = 2;
    // Six cells for 3 x 2 tiles, packed as runs. The last one again carries a high bit, so cells
    // with more than a tile number pass through the whole save and load.
    tiles.codedCells = mbtest::EncodeTileRuns({1, 2, 3, 4, 5, 0x10000006});
    mbtest::RoomLayerSpec back;
    back.name = "Background";
    back.id = 13;
    back.type = 1;
    back.depth = 300;
    back.background.htiled = true;
    room.layers = {instances, assets, tiles, back};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    // Equal to the highest id placed in the room. GameText prints the last id too, so the counter
    // itself is part of what a load must restore.
    w.Gen8().lastInstanceId = 100003;
    return w.Build();
}

CInstance* Find(int32_t id) {
    // A miss is reported but does not stop the caller, which still gets the null pointer. Ask only
    // for ids that BuildGame places and that are still in the game.
    CInstance* i = Instance_Find(id);
    EXPECT_NE(i, nullptr) << id;
    return i;
}

// Fills the state that the Create events leave plain: arrays, structs, a path, a deactivated
// instance and engine values.
void Enrich() {
    CInstance* a = Find(100001);
    // Mixes a number, a text and a nested array, so the saved value needs recursion and more than
    // one kind of item.
    SetVariable(a, "items", MakeArray({Number(1), Text("two"), MakeArray({Number(3)})}));
    SetVariable(a, "record", MakeStruct({{"hp", Number(7)}, {"name", Text("knight")}, {"bag", MakeArray({Number(9)})}}));
    // Both numbers are exact in binary and short in decimal, so they print the same before and
    // after a trip through a float.
    a->SetPosition(12.5f, 22.25f);
    a->SetAlarm(3, 17);
    a->SetPathSpeed(2.5f);
    a->SetPathIndex(0);
    a->imageBlend = 0x00FF00;
    Find(100002)->Deactivate();
    Score = 42;
    Lives = 3;
    Health = 55.5;
    // The test of the whole game looks for 10.75 in the saved text, so this number and that check
    // must be changed together.
    Run_Room->views[0]->xview = 10.75f;
    CLayer* tiles = Room_FindLayer(Run_Room, 12);
    ASSERT_NE(tiles, nullptr);
    tiles->x = 3.5f;
}

// Changes nearly everything the saved game holds.
void Disturb() {
    // Expects the state that Enrich leaves and may run once per load: it removes instance 100003,
    // which the next call would not find unless a load has brought it back.
    CInstance* a = Find(100001);
    SetVariable(a, "points", Number(-1));
    SetVariable(a, "items", Number(0));
    a->SetPosition(400, 400);
    // Out of the engine's hold as a destroyed instance is, so nothing keeps its object after the game.
    Room_RemoveInstance(Run_Room, Find(100003), true, true, true);
    // A new instance of obj_b that the saved game does not know. The load has to remove it and set
    // the last instance id back.
    Room_CreateInstance(5, 5, 1);
    Score = 0;
    Lives = 9;
    Run_Room->views[0]->xview = 0;
    Room_FindLayer(Run_Room, 12)->x = 0;
    // A layer with an id the room did not have. The load must take it away, not only reset the
    // layers it finds in the saved game.
    Layer_Create(Run_Room, 50, "Extra", false);
    RValue g = Number(99);
    // Writes the number straight into the cell. This works because obj_a's Create event has
    // already made gold a real, so the cell's kind is right without being set.
    GlobalObject->FindOrAddSlot(Slot("gold"))->val = 99;
    (void)g;
    // The camera has its own position apart from the view's region, so it is moved separately. A
    // view without a live camera is passed over.
    if (CCamera* c = Camera_Manager().GetCamera(Run_Room->views[0]->cameraId)) c->viewX = 777;
}

using FrameAction = std::function<void()>;

void RunWithActions(const std::vector<uint8_t>& image, int64_t frames, const std::vector<std::pair<int64_t, FrameAction>>& actions) {
    mbtest::GameRunResult r = mbtest::RunGame(
        image, mbtest::GameRunOptions().Frames(frames).NoWindow().BeforeFrame([&](int64_t frame) {
            // Actions run before the frame with their number, in list order when several share
            // one. An action whose frame lies beyond the run is not called, and no error is given,
            // so tests check a result that the action sets.
            for (const auto& [at, action] : actions)
                if (at == frame) action();
        }));
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.lines);
}

TEST(SaveGameTest, TheWholeGameComesBackAsItWasSaved) {
    std::string saved, disturbed, loaded;
    IBuffer buffer(1024, BUFFER_GROW, 1);
    std::string why;
    bool ok = false;
    // The action runs before frame 1 of three, so the game still has to run on with the loaded
    // state, and the exit code shows whether it could.
    RunWithActions(BuildGame(), 3,
                   {{1, [&] {
                         Enrich();
                         saved = GameText();
                         // Inside the lambda a failed assertion ends only the lambda. The variable
                         // ok then stays false, and the assertion after the run reports it.
                         ASSERT_TRUE(GameSave_Write(&buffer));
                         Disturb();
                         disturbed = GameText();
                         // Back to the start of the saved game: the cursor stands behind the last
                         // byte written, and loading reads from the cursor.
                         buffer.m_cursor = 0;
                         ok = GameLoad_Read(&buffer, &why);
                         loaded = GameText();
                     }}});
    ASSERT_TRUE(ok) << why;
    // Without this the next check could pass for nothing: if Disturb changed nothing that GameText
    // prints, the loaded state would match even when the load did no work.
    EXPECT_NE(saved, disturbed);
    EXPECT_EQ(saved, loaded);
    EXPECT_NE(saved.find("knight"), std::string::npos) << "the struct travelled: " << saved;
    EXPECT_NE(saved.find("10.75"), std::string::npos) << "the view region keeps its fraction";
}

TEST(SaveGameTest, ABufferOfAnotherAlignmentHoldsTheSameSavedGame) {
    std::string saved, loaded;
    // With an alignment of 8, values may lie further apart than in the packed buffers of the other
    // tests. The writer and the reader must skip the same gaps, or the reader would take padding
    // for data.
    IBuffer buffer(64, BUFFER_GROW, 8);
    bool ok = false;
    std::string why;
    RunWithActions(BuildGame(), 2, {{1, [&] {
                                         Enrich();
                                         saved = GameText();
                                         ASSERT_TRUE(GameSave_Write(&buffer));
                                         Disturb();
                                         buffer.m_cursor = 0;
                                         ok = GameLoad_Read(&buffer, &why);
                                         loaded = GameText();
                                     }}});
    ASSERT_TRUE(ok) << why;
    EXPECT_EQ(saved, loaded);
}

// A struct goes with its members by name and comes back as a new struct; one that holds itself
// is cut where it recurs, and other objects come back undefined, never as an empty object.
TEST(SaveGameTest, StructsTravelByNameAndCyclesAreCut) {
    std::string text;
    RunWithActions(BuildGame(), 2, {{1, [&] {
                                         RValue inner = MakeStruct({{"hp", Number(3)}});
                                         RValue outer = MakeStruct({{"child", inner}, {"name", Text("root")}});
                                         // A copy of the value that points at the same struct.
                                         // Assigning it to the member "me" makes the struct hold
                                         // itself, which a plain recursive writer would follow
                                         // without end.
                                         RValue self = outer;
                                         RValue_Assign(outer.obj->FindOrAddSlot(Variable_FindMemberSlot("me", true)), &self);
                                         // An instance is also an object value but not a struct,
                                         // so it stands for the objects that must come back
                                         // undefined.
                                         RValue instance;
                                         instance.obj = Find(100002);
                                         instance.kind = VALUE_OBJECT;
                                         instance.flags = 0;
                                         RValue list = MakeArray({outer, instance});
                                         IBuffer buffer(64, BUFFER_GROW, 1);
                                         RValue_Serialise(&list, &buffer);
                                         buffer.m_cursor = 0;
                                         RValue back;
                                         // The target is given a defined value before the read, so
                                         // whatever RValue_Deserialise finds there is not leftover
                                         // memory.
                                         RValue_SetUndefined(&back);
                                         ASSERT_TRUE(RValue_Deserialise(&back, &buffer));
                                         text = ValueText(back);
                                         RValue_Free(&back);
                                         RValue_Free(&list);
                                     }}});
    // Members appear sorted by name, as ValueText prints them. The child struct arrives whole,
    // "me" is cut to undefined (kind5) where the struct recurs, and the instance in the second
    // place of the list is kind5 as well.
    EXPECT_EQ(text, "[{child:{hp:3,},me:kind5,name:\"root\",},kind5,]");
}

TEST(SaveGameTest, AFixedBufferTooSmallFailsTheSave) {
    // Starts as true so that the test fails if the action never runs: only a save that reports
    // failure can turn it to false.
    bool written = true;
    RunWithActions(BuildGame(), 2, {{1, [&] {
                                         IBuffer small(32, BUFFER_FIXED, 1);
                                         written = GameSave_Write(&small);
                                     }}});
    EXPECT_FALSE(written);
}

// Every damaged form of a good saved game is refused with a reason, or (for a change that
// keeps it sound) loaded; a refusal leaves the running game exactly as it was.
TEST(SaveGameTest, DamagedCutAndForeignSavedGamesLeaveTheGameAsItWas) {
    struct Case {
        std::string name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool refused;
    };
    // Overwrites four bytes in place. The cases use it on the front of the saved game: the format
    // at 0, the game id at 4, the current room at 8 and the score at 20. A change to the header's
    // layout has to be followed here.
    auto putS32 = [](std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
    const std::vector<Case> cases = {
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, true},
        {"cut in the header", [](std::vector<uint8_t>& b) { b.resize(10); }, true},
        {"cut in half", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, true},
        {"cut by one byte", [](std::vector<uint8_t>& b) { b.pop_back(); }, true},
        {"another format", [&](std::vector<uint8_t>& b) { putS32(b, 0, 851); }, true},
        // Loaded: the running game takes its id.
        {"another game", [&](std::vector<uint8_t>& b) { putS32(b, 4, 77); }, false},
        {"current room not saved", [&](std::vector<uint8_t>& b) { putS32(b, 8, 5); }, true},
        {"a different score", [&](std::vector<uint8_t>& b) { putS32(b, 20, 1234); }, false},
    };
    std::vector<uint8_t> good;
    // Mismatches are collected and reported after the run, so one bad case does not hide those
    // behind it.
    std::vector<std::string> failures;
    RunWithActions(BuildGame(), 2, {{1, [&] {
                                         Enrich();
                                         IBuffer buffer(1024, BUFFER_GROW, 1);
                                         ASSERT_TRUE(GameSave_Write(&buffer));
                                         // Only the bytes up to the cursor belong to the saved
                                         // game. The buffer itself may be larger, and a copy of
                                         // all of it would make the cut cases meaningless.
                                         good.assign(buffer.m_data, buffer.m_data + buffer.m_cursor);
                                         for (const Case& c : cases) {
                                             std::vector<uint8_t> bytes = good;
                                             c.damage(bytes);
                                             // Taken anew for each case, because a case that loads
                                             // changes the running game: after "a different score"
                                             // the score is 1234 and not 42.
                                             const std::string before = GameText();
                                             IBuffer damaged(static_cast<int32_t>(bytes.size()), BUFFER_GROW, 1);
                                             if (!bytes.empty()) std::memcpy(damaged.m_data, bytes.data(), bytes.size());
                                             std::string why;
                                             const bool loaded = GameLoad_Read(&damaged, &why);
                                             // The two flags are opposites when the case goes as
                                             // expected, so equal values mean a load that should
                                             // have been refused or a refusal that should have
                                             // loaded.
                                             if (loaded == c.refused) failures.push_back(c.name + ": " + why);
                                             if (!loaded && GameText() != before) failures.push_back(c.name + " changed the game");
                                             if (!loaded && why.empty()) failures.push_back(c.name + " gave no reason");
                                             // The expected id is read back from the bytes that
                                             // were loaded: 77 for "another game", the unchanged
                                             // id for the other loaded case. GameText does not
                                             // print the game id, so it needs this check of its
                                             // own.
                                             int32_t savedId = 0;
                                             if (loaded) std::memcpy(&savedId, bytes.data() + 4, 4);
                                             if (loaded && GameId != savedId)
                                                 failures.push_back(c.name + " kept game id " + std::to_string(GameId));
                                         }
                                     }}});
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// Cuts and flipped bytes spread over the whole saved game (the fuzz target tries the rest):
// never a crash, and a refusal changes nothing.
TEST(SaveGameTest, EveryCutAndFlippedByteIsReadSafely) {
    int refused = 0;
    std::vector<std::string> failures;
    RunWithActions(BuildGame(), 2, {{1, [&] {
                                         Enrich();
                                         IBuffer buffer(1024, BUFFER_GROW, 1);
                                         ASSERT_TRUE(GameSave_Write(&buffer));
                                         const std::vector<uint8_t> good(buffer.m_data, buffer.m_data + buffer.m_cursor);
                                         const std::string reference = GameText();
                                         // One try on the running game. After a refusal the state
                                         // must equal the one before; after a load the good saved
                                         // game is read in again, so the next try starts from the
                                         // same state.
                                         auto attempt = [&](std::vector<uint8_t> bytes, const std::string& name) {
                                             const std::string before = GameText();
                                             IBuffer b(static_cast<int32_t>(bytes.size()), BUFFER_GROW, 1);
                                             if (!bytes.empty()) std::memcpy(b.m_data, bytes.data(), bytes.size());
                                             std::string why;
                                             bool loaded = false;
                                             // An error raised during the load is caught here and
                                             // leaves loaded at false, so it counts as a refusal
                                             // and must not have changed the game either.
                                             const std::string raised = mbtest::Raised([&] { loaded = GameLoad_Read(&b, &why); });
                                             if (!loaded) {
                                                 ++refused;
                                                 if (GameText() != before) failures.push_back(name + " changed the game");
                                             } else {
                                                 // Back to the good state for the next attempt.
                                                 IBuffer g(static_cast<int32_t>(good.size()), BUFFER_GROW, 1);
                                                 std::memcpy(g.m_data, good.data(), good.size());
                                                 std::string again;
                                                 if (!GameLoad_Read(&g, &again)) failures.push_back("reload: " + again);
                                             }
                                         };
                                         // Lengths 0, 37, 74 and so on, always short of the whole.
                                         // As 37 leaves 1 when divided by 4, successive cuts fall
                                         // at different places within four-byte values.
                                         for (size_t cut = 0; cut < good.size(); cut += 37)
                                             attempt(std::vector<uint8_t>(good.begin(), good.begin() + cut), "cut at " + std::to_string(cut));
                                         for (size_t at = 0; at < good.size(); at += 13) {
                                             std::vector<uint8_t> bytes = good;
                                             // The mask has four bits set, so the byte always
                                             // changes: 0x00 becomes 0xA5 and 0x01 becomes 0xA4.
                                             // The high bit is among them, which turns small
                                             // counts into very large ones or negative ones,
                                             // depending on the byte hit.
                                             bytes[at] ^= 0xA5;
                                             attempt(bytes, "flip at " + std::to_string(at));
                                         }
                                         // Compares with the state before the first try. Anything
                                         // that the many refusals and reloads add up to shows
                                         // here.
                                         if (GameText() != reference) failures.push_back("the state drifted");
                                     }}});
    // Makes sure the refusing path was taken at all, since the check that a refusal changes
    // nothing would otherwise not have run.
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
