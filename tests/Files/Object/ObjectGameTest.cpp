// Objects in a whole game: handlers inherited through the OBJT chunk run on the instances that
// the first room places.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

class ObjectGameTest : public testing::Test {
protected:
    // A code entry that writes "> text".
    int Say(const std::string& text) {
        const std::string name = "gml_Object_say_" + std::to_string(m_codes++);
        return w.AddCode(name, mbtest::AssembleOrFail("push.s \"> " + text +
                                                          "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit.i",
                                                      &w.Strings()));
    }

    mbtest::GameDataWriter w;
    int m_codes = 0;
};

TEST_F(ObjectGameTest, ChildrenRunTheNearestAncestorsHandlers) {
    mbtest::ObjectSpec base{.name = "obj_base"}, mid{.name = "obj_mid", .parent = 0}, leaf{.name = "obj_leaf", .parent = 1};
    base.events = {{.type = 0, .subtype = 0, .code = Say("create base")}, {.type = 3, .subtype = 0, .code = Say("step base")}};
    mid.events = {{.type = 3, .subtype = 0, .code = Say("step mid")}};
    mbtest::AddObjectChunk(w, {base, mid, leaf});
    mbtest::RoomSpec room;
    room.name = "rm_only";
    room.instances = {{.x = 0, .object = 2, .id = 100001}, {.x = 0, .object = 0, .id = 100002}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    const mbtest::GameRunResult r = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(2).NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    // Step lists go by object index: the base's instance steps first.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> create base", "> create base", "> step base", "> step mid",
                                                           "> step base", "> step mid"}));
}

}  // namespace
