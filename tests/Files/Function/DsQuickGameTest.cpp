// The containers' reads and writes called in the loop of a whole game loaded from its file, where
// they are answered without the built-in's call: counts kept in a map under keys made at run time,
// the keys listed in a list, a grid and a priority queue filled beside them, and a call the quick
// answer leaves to the built-in mixed in; with a collection at every safe point too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// main(n): for i below n, key = "k" + string(i mod 5) is counted in a map (added with 1 and listed
// the first time, else read, raised by one and set); the grid cell (i mod 4, i mod 3) takes i; the
// key goes into the queue with priority i. Then "<key>=<count>;" for each listed key, then, after
// "k3" is deleted from both, the list's size, whether the map still has "k3", the cell (1, 1), the
// queue's size and whether the map has an undefined key.
const char* const kCounts = R"(
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    call.i ds_map_create 0
    pop.v.v local $m$
    call.i ds_list_create 0
    pop.v.v local $l$
    push.i.e 4
    conv.i.v
    push.i.e 4
    conv.i.v
    call.i ds_grid_create 2
    pop.v.v local $g$
    call.i ds_priority_create 0
    pop.v.v local $p$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf filled
    push.s "k"
    conv.s.v
    push.l.v $i$
    push.i.e 5
    mod.i.v
    call.i string 1
    add.v.v
    pop.v.v local $key$
    push.l.v $key$
    push.l.v $m$
    call.i ds_map_exists 2
    conv.v.b
    bf new_key
    push.l.v $key$
    push.l.v $m$
    call.i ds_map_find_value 2
    push.i.e 1
    add.i.v
    push.l.v $key$
    push.l.v $m$
    call.i ds_map_set 3
    popz.v
    b placed
new_key:
    push.i.e 1
    conv.i.v
    push.l.v $key$
    push.l.v $m$
    call.i ds_map_add 3
    popz.v
    push.l.v $key$
    push.l.v $l$
    call.i ds_list_add 2
    popz.v
placed:
    push.l.v $i$
    push.l.v $i$
    push.i.e 3
    mod.i.v
    push.l.v $i$
    push.i.e 4
    mod.i.v
    push.l.v $g$
    call.i ds_grid_set 4
    popz.v
    push.l.v $i$
    push.l.v $key$
    push.l.v $p$
    call.i ds_priority_add 3
    popz.v
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.s ""
    conv.s.v
    pop.v.v local $text$
    push.i.e 0
    pop.v.i local $j$
show:
    push.l.v $j$
    push.l.v $l$
    call.i ds_list_size 1
    set.v.v lt
    bf shown
    push.l.v $j$
    push.l.v $l$
    call.i ds_list_find_value 2
    pop.v.v local $k$
    push.l.v $text$
    push.l.v $k$
    add.v.v
    push.s "="
    conv.s.v
    add.v.v
    push.l.v $k$
    push.l.v $m$
    call.i ds_map_find_value 2
    call.i string 1
    add.v.v
    push.s ";"
    conv.s.v
    add.v.v
    pop.v.v local $text$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b show
shown:
    push.s "k3"
    conv.s.v
    push.l.v $l$
    call.i ds_list_find_index 2
    push.l.v $l$
    call.i ds_list_delete 2
    popz.v
    push.s "k3"
    conv.s.v
    push.l.v $m$
    call.i ds_map_delete 2
    popz.v
    push.l.v $text$
    push.l.v $l$
    call.i ds_list_size 1
    call.i string 1
    add.v.v
    push.s "k3"
    conv.s.v
    push.l.v $m$
    call.i ds_map_exists 2
    call.i string 1
    add.v.v
    push.i.e 1
    conv.i.v
    push.i.e 1
    conv.i.v
    push.l.v $g$
    call.i ds_grid_get 3
    call.i string 1
    add.v.v
    push.l.v $p$
    call.i ds_priority_size 1
    call.i string 1
    add.v.v
    push.v builtin $undefined$
    push.l.v $m$
    call.i ds_map_exists 2
    call.i string 1
    add.v.v
    ret.v
)";

TEST(DsQuickGameTest, ContainersCalledInTheLoopGiveTheBuiltInsAnswers) {
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("counts", kCounts, 40);
    const std::string expected = "k0=8;k1=8;k2=8;k3=8;k4=8;4037400";
    for (const bool stress : {false, true}) {
        const std::string said = mbtest::PlayForResult(image, stress);
        EXPECT_EQ(said, expected) << stress;
    }
}

}  // namespace
