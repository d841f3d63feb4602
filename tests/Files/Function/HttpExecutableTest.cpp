// Web requests as the real executable makes them: a game asks a server on the loopback
// interface with a GET and a POST, prints each answer's async_load map and ends itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ExecutableRun.h"
#include "support/FileSandbox.h"
#include "support/LocalHttpServer.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::S;
using mbtest::V;

#ifdef MB_RUNNER_PATH
// Builds a game, runs it in the real runner as a separate process and checks the lines it printed.
// The game sends both requests on creation and shows their ids; its async event then prints each
// finished answer's map as JSON and counts it in n, ending the game at two. The code is compiled
// only when MB_RUNNER_PATH names the executable.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HttpExecutable, AGetAndAPostEachPrintTheMapTheyReceive) {
    mbtest::LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    server.Put("abc.txt", "abc");
    mbtest::ScriptGame game;
    // n must be 0 before an answer arrives, because the event adds to it and compares it with 2.
    game.Create()
        .Raw("push.d 0\nconv.d.v\npop.v.v self $n$")
        .Call("a", "http_get", {S(server.Url("abc.txt"))})
        .Call("b", "http_post_string", {S(server.Url("echo")), S("name=morrow&kind=runner")})
        .ShowAll({S("ids"), V("a"), V("b")});
    // Progress events (status 1) are passed over; the second answer ends the game.
    game.On(7, 62)
        .Read("m", "async_load")
        .Call("st", "ds_map_find_value", {V("m"), S("status")})
        .Raw("push.v self $st$\npush.d 1\nconv.d.v\nset.v.v eq\nbt end")
        .Call("text", "json_encode", {V("m")})
        .Call("", "show_debug_message", {S("> map {0}"), V("text")})
        .Raw("push.v self $n$\npush.i 1\nadd.i.v\npop.v.v self $n$")
        .Raw("push.v self $n$\npush.d 2\nconv.d.v\nset.v.v eq\nbf end")
        .Call("", "game_end")
        .Raw("end:");
    mbtest::FileSandbox box;
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, game.Build());
    ASSERT_TRUE(run.exited) << run.other;
    EXPECT_EQ(run.exitCode, 0) << run.other;
    // One line of ids and two maps; the fatal check guards the indexing below.
    ASSERT_EQ(run.said.size(), 3u) << run.other;
    EXPECT_EQ(run.said[0].rfind("> ids ", 0), 0u);
    std::string get, post;
    // The answers may arrive in either order, so each line is sorted by content: the one naming
    // abc.txt is the GET's, the other the POST's.
    for (size_t i = 1; i < run.said.size(); ++i) (Has(run.said[i], "abc.txt") ? get : post) = run.said[i];
    EXPECT_TRUE(Has(get, "\"result\":\"abc\"")) << get;
    EXPECT_TRUE(Has(get, "\"http_status\":200.0")) << get;
    EXPECT_TRUE(Has(get, "\"status\":0.0")) << get;
    EXPECT_TRUE(Has(get, "\"response_headers\":")) << get;
    EXPECT_TRUE(Has(get, "\"id\":")) << get;
    EXPECT_TRUE(Has(post, "\"http_status\":200.0")) << post;
    EXPECT_TRUE(Has(post, "\"status\":0.0")) << post;
    // The JSON text writes a slash as \/ and a line end as \n, so the backslashes are doubled here
    // to match them literally.
    EXPECT_TRUE(Has(post, "\"result\":\"POST \\/echo\\n")) << post;
    EXPECT_TRUE(Has(post, "application\\/x-www-form-urlencoded")) << post;
    EXPECT_TRUE(Has(post, "name=morrow&kind=runner")) << post;
}
#endif

}  // namespace
