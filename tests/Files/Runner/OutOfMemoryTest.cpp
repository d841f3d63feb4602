// A game that runs out of memory ends with its error, and the teardown after it gives everything
// back without asking for more: the C heap refuses large requests from the first frame on, as a
// process whose address space is full has them refused, whatever the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "Platform/MemoryManager.h"

namespace {

// Requests of the C heap from this size on are refused while it lives.
class HeapRefusal {
public:
    ~HeapRefusal() { MemoryManager::SetHeapRefusal(SIZE_MAX); }
    void From(size_t bytes) { MemoryManager::SetHeapRefusal(bytes); }
};

const char* const kCreateOne =
    "push.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\n"
    "call.i instance_create_depth 4\npopz.v\n";

// Object 0 has no events; object 1's Create event makes `made` of them and its Step event ends
// the game.
std::vector<uint8_t> ManyInstancesGame(int32_t made) {
    mbtest::GameDataWriter w;
    const std::string create = "push.i 0\nconv.i.v\npop.v.v self $n$\ntop:\npush.v self $n$\npush.i " +
                               std::to_string(made) + "\nset.i.v lt\nbf done\n" + kCreateOne +
                               "push.v self $n$\npush.i 1\nadd.i.v\npop.v.v self $n$\nb top\ndone:\n"
                               "push.s \"> made\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit.i\n";
    const std::string step = "push.i 0\nconv.i.v\ncall.i game_end 1\npopz.v\nexit.i\n";
    const int32_t createCode = w.AddCode("gml_Object_obj_fill_Create_0", mbtest::AssembleOrFail(create, &w.Strings()));
    const int32_t stepCode = w.AddCode("gml_Object_obj_fill_Step_0", mbtest::AssembleOrFail(step, &w.Strings()));
    mbtest::ObjectSpec many{.name = "obj_many"};
    mbtest::ObjectSpec fill{.name = "obj_fill"};
    fill.events = {{.type = 0, .subtype = 0, .code = createCode}, {.type = 3, .subtype = 0, .code = stepCode}};
    mbtest::AddObjectChunk(w, {many, fill});
    mbtest::RoomSpec room;
    room.name = "rm_fill";
    room.instances = {{.x = 0, .object = 1, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

// Tens of thousands of instances hold tables of hundreds of kilobytes, which the end of the room
// shrinks as they leave. Where memory has run out the larger tables simply stay: giving memory
// back never asks for more, and the game ends as it would have.
TEST(OutOfMemoryTest, TheTeardownGivesEverythingBackWithoutAskingForMore) {
    HeapRefusal refusal;
    const mbtest::GameRunResult r = mbtest::RunGame(
        ManyInstancesGame(20000), mbtest::GameRunOptions().NoWindow().Frames(3).BeforeFrame([&](int64_t frame) {
            if (frame == 0) refusal.From(size_t{64} << 10);
        }));
    EXPECT_EQ(r.DebugMessages(), std::vector<std::string>{"> made"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.Logged("Memory allocation failed")) << ::testing::PrintToString(r.lines);
    EXPECT_FALSE(r.Logged("Teardown: an error was raised and ignored")) << ::testing::PrintToString(r.lines);
}

}  // namespace
