// The cells of a frame's locals in a whole game loaded from its file: a frame that takes the
// cells an earlier frame gave back finds its locals unset, not what that frame left in them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// keep(v) holds v (a text, then a number) in its two locals and returns it; probe() reads its
// one local, never written, from the cell that keep's first local had.
const char* const kStale = R"(
== qel_Script_keep args=1
    push.v arg #0
    pop.v.v local $a$
    push.l.v $a$
    pop.v.v local $b$
    push.l.v $b$
    ret.v

== qel_Script_probe args=0
    push.l.v $c$
    ret.v

== qel_Script_main args=1
    push.s "kept"
    conv.s.v
    call.i qel_Script_keep 1
    popz.v
    push.i.e 7
    conv.i.v
    call.i qel_Script_keep 1
    popz.v
    call.i qel_Script_probe 0
    ret.v
)";

TEST(FrameCellsGameTest, ALocalInCellsAnEarlierFrameGaveBackReadsAsNeverSet) {
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("stale", kStale, 1);
    const mbtest::GameRunResult r = mbtest::RunGame(image, mbtest::GameRunOptions().Frames(1).NoWindow());
    ASSERT_FALSE(r.dialogs.empty());
    EXPECT_NE(r.dialogs[0].find("local variable c("), std::string::npos) << r.dialogs[0];
    EXPECT_NE(r.dialogs[0].find("not set before reading it."), std::string::npos) << r.dialogs[0];
}

}  // namespace
