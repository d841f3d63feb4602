// Writes the games whose whole process the start-up script times (bench/startup.sh):
//
//   startup_games empty PATH      one empty room, no objects: under -headless the run loads,
//                                 starts and tears down at once
//   startup_games oneframe PATH   one room with one instance that ends the game in its first
//                                 step: a windowed run shows one frame and ends
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"

namespace {

std::vector<uint8_t> EmptyGame() {
    mbtest::GameDataWriter w;
    mbtest::RoomSpec room;
    room.name = "rm_empty";
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

std::vector<uint8_t> OneFrameGame() {
    mbtest::GameDataWriter w;
    mbtest::ObjectSpec object{.name = "obj_end"};
    const int code = w.AddCode("gml_Object_obj_end_Step_0",
                               mbtest::AssembleOrFail("call.i game_end 0\npopz.v\nexit.i\n", &w.Strings()));
    object.events.push_back({.type = 3, .subtype = 0, .code = code});
    mbtest::AddObjectChunk(w, {object});
    mbtest::RoomSpec room;
    room.name = "rm_oneframe";
    room.instances = {{.x = 0, .object = 0, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "empty" && kind != "oneframe") {
        std::fprintf(stderr, "usage: startup_games empty|oneframe PATH\n");
        return 2;
    }
    const std::vector<uint8_t> image = kind == "empty" ? EmptyGame() : OneFrameGame();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) {
        std::fprintf(stderr, "startup_games: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
