// Layers across room changes in a whole game: a room that ends lets go of its elements' run-time
// parts, a kept room binds its instances to their layers again when it is entered once more, and
// the shared instance of layer scripts lasts until the end of the room that made it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Object/Instance.h"
#include "Files/Room/Room_LayerScripts.h"
#include "Files/Room/Room_Main.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::S;
using mbtest::V;

namespace {

// What a frame starts with: the room it is in, and how the kept room holds its instance.
struct Seen {
    bool inKeptRoom = false;
    bool scriptInstance = false;
    bool elementBound = false;   // the instance element points at the live keeper
    bool elementBuilt = false;
    bool keeperOnLayer = false;  // the keeper names the element's layer
};

Seen Look() {
    Seen s;
    CRoom* kept = Room_LiveRooms.empty() ? nullptr : Room_LiveRooms[0];
    s.inKeptRoom = kept != nullptr && kept == Run_Room;
    s.scriptInstance = LayerScript_Instance() != nullptr;
    if (kept == nullptr) return s;
    CLayer* things = Room_FindLayerByName(kept, "Things");
    if (things == nullptr || things->first == nullptr || things->first->kind != kLayerElement_Instance) return s;
    auto* e = static_cast<CLayerInstanceElement*>(things->first);
    CInstance* keeper = Instance_Find(100001);
    s.elementBound = e->instance != nullptr && e->instance == keeper;
    s.elementBuilt = e->runtimeBuilt;
    s.keeperOnLayer = keeper != nullptr && keeper->layerId == things->id;
    return s;
}

TEST(RoomLayersRun, AKeptRoomLetsGoOfItsLayersWhileAwayAndBindsThemAgainOnReturn) {
    mbtest::GameDataWriter w;
    auto code = [&w](const std::string& name, const mbtest::Script& s) {
        return w.AddCode(name, mbtest::AssembleOrFail(s.Asm(), &w.Strings()));
    };
    mbtest::Script create, start, leave, back;
    create.Call("", "layer_script_begin", {S("Things"), N(0)});
    start.Read("l", "layer")
        .Call("n", "layer_get_name", {V("l")})
        .Call("els", "layer_get_all_elements", {S("Things")})
        .Call("e", "array_get", {V("els"), N(0)})
        .Call("r", "layer_instance_get_instance", {V("e")})
        .ShowAll({S("keeper"), V("n"), V("r")});
    leave.Call("", "room_goto", {N(1)});
    back.Call("", "room_goto", {N(0)});
    mbtest::AddObjectChunk(w, {{.name = "obj_keeper",
                                .events = {{0, 0u, code("gml_Object_obj_keeper_Create_0", create)},
                                           {7, 4u, code("gml_Object_obj_keeper_Other_4", start)},
                                           {3, 0u, code("gml_Object_obj_keeper_Step_0", leave)}}},
                               {.name = "obj_visitor", .events = {{3, 0u, code("gml_Object_obj_visitor_Step_0", back)}}}});
    mbtest::RoomSpec home;
    home.name = "rm_home";
    home.persistent = true;
    home.formatVersion = 2;
    mbtest::RoomLayerSpec things;
    things.name = "Things";
    things.id = 7;
    things.type = 2;
    things.depth = 100;
    things.instanceIds = {100001};
    home.layers = {things};
    home.instances = {{.object = 0, .id = 100001}};
    mbtest::RoomSpec away;
    away.name = "rm_away";
    away.instances = {{.object = 1, .id = 100002}};
    mbtest::AddRoomChunk(w, {home, away});
    w.Gen8().roomOrder = {0, 1};
    w.Gen8().lastInstanceId = 100003;

    std::vector<Seen> seen;
    const mbtest::GameRunResult r = mbtest::RunGame(
        w.Build(), mbtest::GameRunOptions().Frames(4).NoWindow().BeforeFrame([&](int64_t) { seen.push_back(Look()); }));
    EXPECT_EQ(r.exitCode, 0);
    // Entered at the start, then again in the second and the fourth frame.
    EXPECT_EQ(r.DebugMessages(), std::vector<std::string>(3, "> keeper Things ref instance 100001"));
    ASSERT_EQ(seen.size(), 4u);
    bool home1 = false, away1 = false, home2 = false;
    for (const Seen& s : seen) {
        if (s.inKeptRoom) {
            EXPECT_TRUE(s.elementBound && s.elementBuilt && s.keeperOnLayer);
            // The script instance of the first visit is gone with its end; nothing made another.
            EXPECT_EQ(s.scriptInstance, !away1);
            (away1 ? home2 : home1) = true;
        } else {
            EXPECT_FALSE(s.scriptInstance);
            EXPECT_FALSE(s.elementBound);
            EXPECT_FALSE(s.elementBuilt);
            away1 = true;
        }
    }
    EXPECT_TRUE(home1 && away1 && home2);
}

}  // namespace
