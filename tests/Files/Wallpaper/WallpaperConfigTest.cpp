// The live wallpaper's settings as game code meets them: wallpaper_set_config builds
// wallpaper_config from a definition and raises the config event; a definition it cannot use is
// refused with the previous config kept. Outside wallpaper mode nothing is sent and
// subscriptions are not taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TryGame.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::V;

// The config as JSON text, shown in the config event (after "event ") and in the first step.
void ShowConfigOn(mbtest::Script& script, const std::string& label) {
    script.Read("c", "wallpaper_config").Call("t", "json_stringify", {V("c")}).Call("", "show_debug_message",
                                                                                     {S("> " + label)});
    script.Show(V("t"));
}

// The create event: a first config, then the definition set inside a try, so that the game goes
// on to show what the config is afterwards.
mbtest::Script SetInsideTry(const std::string& definition) {
    return wallpapertest::WithLabels([&](const wallpapertest::Labels& labels) {
        mbtest::Script s;
        s.Call("d", "json_parse", {S(R"([{"name":"old","value":1}])")})
            .Call("", "wallpaper_set_config", {V("d")})
            .Call("d", "json_parse", {S(definition)});
        wallpapertest::TryCall(s, labels, "refused", "wallpaper_set_config", {V("d")});
        return s;
    });
}

struct DefinitionCase {
    const char* what;
    const char* definition;  // JSON text, parsed by game code
    const char* config;      // the config that results (the earlier one when refused)
    const char* error;       // the run-time error, or "" when none
};

TEST(WallpaperConfig, DefinitionsBuildTheConfigOrAreRefusedWholeKeepingTheEarlierOne) {
    const std::string earlier = "{\"old\":1.0}";
    const DefinitionCase cases[] = {
        {"settings and a section", R"([{"name":"speed","value":3},{"type":"section","name":"colours","children":[{"name":"red","value":true}]}])",
         R"({"speed":3.0,"colours":{"red":1.0}})", ""},
        {"a section with a value but no children is a setting", R"([{"type":"section","name":"s","value":5}])",
         R"({"s":5.0})", ""},
        {"no value, or no name, yields nothing; labels are ignored",
         R"([{"name":"a"},{"value":4},{"name":"b","value":"text","label":"B","min":0}])", R"({"b":"text"})", ""},
        {"\"Section\" in another case is a setting", R"([{"type":"Section","name":"s","value":2,"children":[1]}])",
         R"({"s":2.0})", ""},
        {"a section without a name yields nothing", R"([{"type":"section","children":[{"name":"x","value":1}]}])",
         "{}", ""},
        {"an empty section", R"([{"type":"section","name":"empty","children":[]}])", R"({"empty":{}})", ""},
        {"not an array", R"({"name":"a","value":1})", "", "Error in LiveWallpaper config definition. Expected array."},
        {"an item that is not a struct", R"([{"name":"a","value":1},7])", "",
         "Error in LiveWallpaper config definition. Array members should be objects."},
        {"children that are not an array", R"([{"type":"section","name":"s","children":3}])", "",
         "Error in LiveWallpaper config definition. Expected array in children property in section."},
        {"an array value", R"([{"name":"a","value":[1]}])", "",
         "Error in LiveWallpaper config definition. Unsupported value of property 'a' of kind '2'."},
        {"a struct value", R"([{"name":"a","value":{}}])", "",
         "Error in LiveWallpaper config definition. Unsupported value of property 'a' of kind '6'."},
        {"an undefined value deep in a section",
         R"([{"type":"section","name":"s","children":[{"name":"ok","value":1},{"name":"u","value":null}]}])", "",
         "Error in LiveWallpaper config definition. Unsupported value of property 'u' of kind '5'."},
    };
    for (const DefinitionCase& c : cases) {
        SCOPED_TRACE(c.what);
        mbtest::ScriptGame game;
        game.Create() = SetInsideTry(c.definition);
        ShowConfigOn(game.On(7, 79), "event");
        ShowConfigOn(game.Step(), "step");
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1).NoWindow());
        const bool refused = *c.error != '\0';
        const std::string config = refused ? earlier : c.config;
        std::vector<std::string> expected = {"> event", "> " + earlier};
        if (refused) expected.push_back(std::string("> caught ") + c.error);
        else expected.insert(expected.end(), {"> event", "> " + config});
        expected.insert(expected.end(), {"> step", "> " + config});
        EXPECT_EQ(r.DebugMessages(), expected);
        EXPECT_TRUE(r.dialogs.empty());
    }
}

// Values keep their kinds: a bool becomes a number, a string a copy, int64s stay int64s; the
// config is the same struct that game code reads, so its changes stay in it, and the runner
// keeps it alive.
TEST(WallpaperConfig, ValuesKeepTheirKindsAndTheConfigIsOneStruct) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("d", "json_parse", {S(R"([{"name":"b","value":false},{"name":"s","value":"hi"},{"name":"n","value":2.5}])")})
        .Call("big", "int64", {N(4294967296.0)})
        .Call("item", "json_parse", {S(R"({"name":"i"})")})
        .Call("", "variable_struct_set", {V("item"), S("value"), V("big")})
        .Call("", "array_push", {V("d"), V("item")})
        .Call("", "wallpaper_set_config", {V("d")})
        .Read("c", "wallpaper_config")
        .Call("b", "variable_struct_get", {V("c"), S("b")})
        .Call("kb", "typeof", {V("b")})
        .Call("i", "variable_struct_get", {V("c"), S("i")})
        .Call("ki", "typeof", {V("i")})
        .Call("s", "variable_struct_get", {V("c"), S("s")})
        .ShowAll({V("kb"), V("b"), V("ki"), V("i"), V("s")})
        .Call("", "variable_struct_set", {V("c"), S("n"), N(9)})
        .Call("weak", "weak_ref_create", {V("c")})
        // Only the runner holds the config now, through a whole collection.
        .Call("c", "real", {N(0)})
        .Call("d", "real", {N(0)})
        .Call("item", "real", {N(0)})
        .Call("", "gc_collect");
    // Read without keeping the config: the collection runs at the end of the first frame, and the
    // second step reads after it.
    game.Step()
        .Call("alive", "weak_ref_alive", {V("weak")})
        .Raw("push.s \"n\"\nconv.s.v\npush.v builtin $wallpaper_config$\ncall.i variable_struct_get 2\npop.v.v self $n$")
        .ShowAll({V("alive"), V("n")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).NoWindow());
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> number 0 int64 4294967296 hi", "> 1 9", "> 1 9"}));
}

// A section that holds itself is refused, not followed without end.
TEST(WallpaperConfig, ASectionInsideItselfIsRefused) {
    mbtest::ScriptGame game;
    game.Create() = wallpapertest::WithLabels([](const wallpapertest::Labels& labels) {
        mbtest::Script s;
        s.Call("item", "json_parse", {S(R"({"type":"section","name":"loop"})")})
            .Call("d", "json_parse", {S("[]")})
            .Call("", "array_push", {V("d"), V("item")})
            .Call("", "variable_struct_set", {V("item"), S("children"), V("d")});
        wallpapertest::TryCall(s, labels, "deep", "wallpaper_set_config", {V("d")});
        return s.Say("played on");
    });
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1).NoWindow());
    EXPECT_EQ(r.DebugMessages(),
              (std::vector<std::string>{
                  "> caught Error in LiveWallpaper config definition. Sections nest deeper than 128 levels.",
                  "> played on",
              }));
}

// Outside wallpaper mode nothing goes anywhere: subscriptions are not taken (not even checked),
// and there is no subscription data to read.
TEST(WallpaperConfig, OutsideWallpaperModeSubscriptionsAreNotTaken) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("d", "json_parse", {S("[3]")})
        .Call("", "wallpaper_set_subscriptions", {V("d")})
        .Say("taken")
        .Read("x", "wallpaper_subscription_data")
        .Say("read");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1).NoWindow());
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> taken"}));
    ASSERT_EQ(r.dialogs.size(), 1u);
    EXPECT_NE(r.dialogs[0].find("wallpaper_subscription_data"), std::string::npos) << r.dialogs[0];
    EXPECT_NE(r.dialogs[0].find("not set before reading it"), std::string::npos) << r.dialogs[0];
    EXPECT_FALSE(r.Logged("Connecting to"));
}

}  // namespace
