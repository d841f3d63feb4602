// The runner interface as a library uses it: logs, asynchronous events posted from the library's
// own thread, maps, buffers, paths into the caller's buffer, base64, extension options, locks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExtensionGame.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::CorePackage;
using mbtest::ExtFunctionSpec;
using mbtest::ExtPackageSpec;
using mbtest::N;
using mbtest::RunWithCore;
using mbtest::S;
using mbtest::V;

// Each Show or ShowAll in the game yields one expected line, in the order of the calls, so a step
// added in the middle needs its line at the same place in the list below.
TEST(ExtensionInterface, ALibraryReachesTheRunnerThroughItsTable) {
    // The args and returnType here have to fit what each library entry takes and gives: 1 is a
    // string, 2 a real. Entries without a returnType give a real, the default of ExtFunctionSpec.
    std::vector<ExtFunctionSpec> functions = {
        {.name = "post_from_thread", .external = "core_post_from_thread", .id = 1, .args = {2}},
        {.name = "add_to_missing", .external = "core_add_to_missing_map", .id = 2, .args = {2}},
        {.name = "round_trip", .external = "core_buffer_round_trip", .id = 3, .args = {2}, .returnType = 1},
        {.name = "base64", .external = "core_base64", .id = 4, .args = {1, 2}, .returnType = 1},
        {.name = "bundle_path", .external = "core_bundle_path", .id = 5, .args = {1, 2}, .returnType = 1},
        {.name = "option_text", .external = "core_option_text", .id = 6, .args = {1, 1}, .returnType = 1},
        {.name = "option_kept", .external = "core_option_text_kept", .id = 7, .args = {1, 1}, .returnType = 1},
        {.name = "option_real", .external = "core_option_real", .id = 8, .args = {1, 1}},
        {.name = "version", .external = "core_version", .id = 9, .args = {1}, .returnType = 1},
        {.name = "locks", .external = "core_lock_round_trip", .id = 10},
        {.name = "game_flag", .external = "core_game_flag", .id = 11},
        {.name = "log", .external = "core_log", .id = 12, .args = {1}},
    };
    ExtPackageSpec core = CorePackage(functions);
    // The values are plain text, since the chunk writer does the base64. The label and number
    // options share type 2, yet read as reals they give 0 and 42: the text decides whether there
    // is a number to read.
    core.options = {{"label", "hello", 2}, {"count", "2.5", 1}, {"flag", "True", 0}, {"number", "42", 2}};

    mbtest::ScriptGame game;
    // Several calls come in pairs around a limit: "abc" encodes with a size of 8 and is refused
    // with 7, and the path fits 4096 but not 8, which "data.win" alone would fill. The two
    // option_kept calls depend on their order, as the second asks for count and is still expected
    // to give the first one's "hello".
    game.Create()
        .Call("", "post_from_thread", {N(3)})
        .Call("a", "add_to_missing", {N(12345)})
        .Show(V("a"))
        .Call("b", "buffer_create", {N(4), N(1), N(1)})
        .Call("", "buffer_write", {V("b"), N(1), N(97)})
        .Call("", "buffer_write", {V("b"), N(1), N(98)})
        .Call("t", "round_trip", {V("b")})
        .Show(V("t"))
        .Call("e", "base64", {S("abc"), N(8)})
        .Call("f", "base64", {S("abc"), N(7)})
        .ShowAll({V("e"), V("f")})
        .Call("p", "bundle_path", {S("data.win"), N(4096)})
        .Show(V("p"))
        .Call("p", "bundle_path", {S("data.win"), N(8)})
        .Show(V("p"))
        .Call("k1", "option_kept", {S("Core"), S("label")})
        .Call("k2", "option_kept", {S("Core"), S("count")})
        .Call("o", "option_text", {S("Core"), S("flag")})
        .ShowAll({V("k1"), V("k2"), V("o")})
        .Call("r1", "option_real", {S("Core"), S("count")})
        .Call("r2", "option_real", {S("Core"), S("flag")})
        .Call("r3", "option_real", {S("Core"), S("label")})
        .Call("r4", "option_real", {S("Core"), S("number")})
        .Call("r5", "option_real", {S("Nothing"), S("count")})
        .ShowAll({V("r1"), V("r2"), V("r3"), V("r4"), V("r5")})
        .Call("v1", "version", {S("Core")})
        .Call("v2", "version", {S("Nothing")})
        .ShowAll({V("v1"), V("v2")})
        .Call("l", "locks", {})
        .Call("g", "game_flag", {})
        .ShowAll({V("l"), V("g")})
        .Call("", "log", {S("100% sure")});
    // The value 1099511627776 expected for big is 2 to the power 40, so it would not survive being
    // cut to 32 bits on its way through the event's map.
    game.On(7, 70)
        .Read("m", "async_load")
        .Call("s", "ds_map_find_value", {V("m"), S("source")})
        .Call("v", "ds_map_find_value", {V("m"), S("value")})
        .Call("big", "ds_map_find_value", {V("m"), S("big")})
        .Call("flag", "ds_map_find_value", {V("m"), S("flag")})
        .ShowAll({V("s"), V("v"), V("big"), V("flag")});
    // Two frames instead of the helper's default of one, which gives the event posted from the
    // library's thread a further frame to arrive in.
    const mbtest::GameRunResult r = RunWithCore(game, {core}, mbtest::GameRunOptions().Frames(2).NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    // The bytes 97 and 98 are "ab", and with "tail" behind them make the 6 characters of the
    // second line. The flag option "True" reads as 1 both as text and as a real. An unknown
    // package gives 0 for an option and undefined for a version, while "1.0.0" is the default
    // version of ExtPackageSpec.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{
                                     "> 0",
                                     "> 6:abtail",
                                     "> YWJj refused",
                                     "> " + r.gameDirectory + "data.win",
                                     "> refused",
                                     "> hello hello 1",
                                     "> 2.50 1 0 42 0",
                                     "> 1.0.0 undefined",
                                     "> 1 0",
                                     "> thread 3 1099511627776 1",
                                 }));
    // The percent sign is the point of this text: used as a printf format, "% s" would be taken as
    // a conversion and the message would not come out whole.
    EXPECT_TRUE(r.Logged("100% sure"));
    EXPECT_TRUE(r.Logged("out: 100% sure"));
}

}  // namespace
