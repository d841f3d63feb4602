// Writes the runner's half of the side-by-side with LÖVE (bench/love_room.sh; the LÖVE half is
// bench/love_room/main.lua): a 1280 x 720 room of 2,000 instances that each step (move and wrap
// around the window) and a counter that ends the game after 600 frames.
//
//   love_room_games step PATH        the instances have no sprite: they step and draw nothing
//   love_room_games draw PATH        each instance draws its 16 x 16 sprite
//   love_room_games particles PATH   no instances; one stream emitter keeps 50,000 turning,
//                                    shrinking, fading squares alive over the window
//
// The game runs unpaced (a frame rate far above what any machine reaches), as LÖVE does with
// vsync off.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/ImageWriters.h"

namespace {

// Builds a one-room game in memory with the test support writers and saves it to the given path.
// The behaviour is bytecode text held in the constants below; Game assembles it into the writer's
// string and code tables, attaches it to two objects, places their instances and returns the
// finished bytes, which main writes out. The code text repeats these numbers as literals, so 1280,
// 720 and 600 there must change together with kWidth, kHeight and kFrames.
constexpr int32_t kWidth = 1280, kHeight = 720, kInstances = 2000, kFrames = 600, kSprite = 16;

// x += 3 and y += 2, each wrapped around the window.
const char* const kThingStep = R"(
        push.v self $x$
        push.i 3
        add.i.v
        pop.v.v self $x$
        push.v self $x$
        push.i 1280
        set.i.v ge
        bf keepx
        push.v self $x$
        push.i 1280
        sub.i.v
        pop.v.v self $x$
keepx:  push.v self $y$
        push.i 2
        add.i.v
        pop.v.v self $y$
        push.v self $y$
        push.i 720
        set.i.v ge
        bf keepy
        push.v self $y$
        push.i 720
        sub.i.v
        pop.v.v self $y$
keepy:  exit.i
)";

// Sets frames before the first step reads it. Its exit.i also ends the particle setup when Game
// puts that in front.
const char* const kCounterCreate = R"(
        push.i 0
        pop.v.i self $frames$
        exit.i
)";

// Adds before it compares, so the 600th step is the one that calls game_end; a frame count of 599
// still branches to more. The popz.v drops the call's result, which would otherwise stay on the
// stack.
const char* const kCounterStep = R"(
        push.v self $frames$
        push.i 1
        add.i.v
        pop.v.v self $frames$
        push.v self $frames$
        push.i 600
        set.i.v ge
        bf more
        call.i game_end 0
        popz.v
more:   exit.i
)";

// 500 particles a step that live 100 steps: 50,000 alive once the first life has passed.
const char* const kParticlesCreate = R"(
        call.i part_system_create 0
        pop.v.v self $ps$
        call.i part_type_create 0
        pop.v.v self $pt$
        push.d 2
        conv.d.v
        push.v self $pt$
        call.i part_type_shape 2
        popz.v
        push.d 0
        conv.d.v
        push.d -0.0005
        conv.d.v
        push.d 0.2
        conv.d.v
        push.d 0.1
        conv.d.v
        push.v self $pt$
        call.i part_type_size 5
        popz.v
        push.d 0
        conv.d.v
        push.d 0
        conv.d.v
        push.d 2
        conv.d.v
        push.d 1
        conv.d.v
        push.v self $pt$
        call.i part_type_speed 5
        popz.v
        push.d 0
        conv.d.v
        push.d 0
        conv.d.v
        push.d 360
        conv.d.v
        push.d 0
        conv.d.v
        push.v self $pt$
        call.i part_type_direction 5
        popz.v
        push.d 0
        conv.d.v
        push.d 0
        conv.d.v
        push.d 1
        conv.d.v
        push.d 360
        conv.d.v
        push.d 0
        conv.d.v
        push.v self $pt$
        call.i part_type_orientation 6
        popz.v
        push.d 100
        conv.d.v
        push.d 100
        conv.d.v
        push.v self $pt$
        call.i part_type_life 3
        popz.v
        push.d 0
        conv.d.v
        push.d 0.5
        conv.d.v
        push.d 1
        conv.d.v
        push.v self $pt$
        call.i part_type_alpha3 4
        popz.v
        push.d 4243711
        conv.d.v
        push.v self $pt$
        call.i part_type_colour1 2
        popz.v
        push.v self $ps$
        call.i part_emitter_create 1
        pop.v.v self $em$
        push.d 0
        conv.d.v
        push.d 0
        conv.d.v
        push.d 720
        conv.d.v
        push.d 0
        conv.d.v
        push.d 1280
        conv.d.v
        push.d 0
        conv.d.v
        push.v self $em$
        push.v self $ps$
        call.i part_emitter_region 8
        popz.v
        push.d 500
        conv.d.v
        push.v self $pt$
        push.v self $em$
        push.v self $ps$
        call.i part_emitter_stream 4
        popz.v
)";

// Fills the sprite with one opaque orange, four bytes a pixel in the order red, green, blue,
// alpha, and returns it as a PNG. The buffer is 16 * 16 * 4 = 1024 bytes.
std::vector<uint8_t> SpritePage() {
    std::vector<uint8_t> rgba(kSprite * kSprite * 4);
    for (size_t p = 0; p < rgba.size(); p += 4) rgba[p] = 255, rgba[p + 1] = 200, rgba[p + 2] = 0, rgba[p + 3] = 255;
    return mbtest::EncodePng(kSprite, kSprite, rgba);
}

// Expects a kind that main has checked; anything but "draw" or "particles" is built as "step".
// Objects, rooms and texture entries refer to each other by their position in the lists handed to
// the writer, so reordering a list means changing the numbers that point into it.
std::vector<uint8_t> Game(const std::string& kind) {
    const bool draw = kind == "draw", particles = kind == "particles";
    // The assembly text cannot read kFrames, so this stops the build if the constant moves away
    // from the literal in kCounterStep.
    static_assert(kFrames == 600, "the counter's code says 600");
    mbtest::GameDataWriter w;
    w.Gen8().windowWidth = kWidth;
    w.Gen8().windowHeight = kHeight;
    w.Gen8().gameSpeed = 1000000.0f;
    // The page and sprite are written for every kind, so the kinds differ only in the objects' use
    // of them and in what the room holds.
    mbtest::AddTexturePages(w, {{.image = SpritePage(), .width = kSprite, .height = kSprite}},
                            {{.x = 0, .y = 0, .w = kSprite, .h = kSprite}});
    // The right and bottom edges are inclusive, so a sprite 16 pixels wide ends at 15. Frame 0 is
    // the single page entry added above.
    mbtest::AddSpriteChunk(w, {{.name = "spr_thing", .width = kSprite, .height = kSprite, .right = kSprite - 1,
                                .bottom = kSprite - 1, .frames = {0}}});
    // Sprite -1 means none: the instances still run their step code, which leaves drawing as the
    // difference between "step" and "draw".
    mbtest::ObjectSpec thing{.name = "obj_thing", .sprite = draw ? 0 : -1};
    thing.events.push_back({3, 0, w.AddCode("gml_Object_obj_thing_Step_0", mbtest::AssembleOrFail(kThingStep, &w.Strings()))});
    mbtest::ObjectSpec counter{.name = "obj_counter"};
    // The particle code has no exit.i, so it runs on into the counter's setup. It has to come
    // first: after kCounterCreate's exit.i it would never be reached.
    const std::string create = (particles ? std::string(kParticlesCreate) : std::string()) + kCounterCreate;
    counter.events.push_back(
        {0, 0, w.AddCode("gml_Object_obj_counter_Create_0", mbtest::AssembleOrFail(create, &w.Strings()))});
    counter.events.push_back(
        {3, 0, w.AddCode("gml_Object_obj_counter_Step_0", mbtest::AssembleOrFail(kCounterStep, &w.Strings()))});
    // This order makes the thing object 0 and the counter object 1, the numbers the instances
    // below use.
    mbtest::AddObjectChunk(w, {thing, counter});
    mbtest::RoomSpec room;
    room.name = "rm_love";
    room.width = kWidth;
    room.height = kHeight;
    room.speed = 1000000;
    room.formatVersion = 2;
    mbtest::RoomLayerSpec layer;
    layer.name = "Instances", layer.id = 10, layer.type = 2;
    for (int32_t n = 0; n < (particles ? 0 : kInstances); ++n) {
        // Spreads the instances without random numbers, so each run starts from the same room. The
        // remainders keep the whole sprite inside the window at the start: n = 18 gives x = 1278 %
        // 1264 = 14 and y = 522.
        room.instances.push_back(
            {.x = (n * 71) % (kWidth - kSprite), .y = (n * 29) % (kHeight - kSprite), .object = 0, .id = 100001 + n});
        // The layer lists its instances by id, so each id pushed to the room is pushed here as
        // well.
        layer.instanceIds.push_back(100001 + n);
    }
    // The first id after the things: 102001 with 2,000 of them, 100001 in the particle room.
    const int32_t counterId = 100001 + (particles ? 0 : kInstances);
    room.instances.push_back({.object = 1, .id = counterId});
    layer.instanceIds.push_back(counterId);
    // The layer is copied here, so its id list must be complete by now.
    room.layers = {layer};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count leaves kind empty, which fails the check below; past that check
    // argv[2] is known to exist.
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "step" && kind != "draw" && kind != "particles") {
        std::fprintf(stderr, "usage: love_room_games step|draw|particles PATH\n");
        return 2;
    }
    const std::vector<uint8_t> image = Game(kind);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // A failed open also leaves the stream in a failed state and turns the write into a no-op, so
    // this one test reports both.
    if (!out) {
        std::fprintf(stderr, "love_room_games: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
