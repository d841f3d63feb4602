// An extension's web requests (the runner interface's POST and general request) against a server
// on the loopback interface: they go out through the runner's HTTP client, their answers come back
// to the library's completion on the game's thread, and the runner's sprite download decodes what
// they fetched. The game ends itself once every answer has come.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ExtensionGame.h"
#include "support/ImageWriters.h"
#include "support/LocalHttpServer.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::ExtFunctionSpec;
using mbtest::N;
using mbtest::S;
using mbtest::V;

// A loopback port that nothing listens on (it was free a moment ago).
int UnusedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// Counts the answers in n; the expected-th ends the game.
std::string CountAndEndAt(int expected) {
    return "push.v self $n$\npush.i 1\nadd.i.v\npop.v.v self $n$\npush.v self $n$\npush.d " +
           std::to_string(expected) + "\nconv.d.v\nset.v.v eq\nbf more\ncall.i game_end 0\npopz.v\nmore:";
}

TEST(ExtensionHttp, PostsAndGeneralRequestsGoThroughTheHttpClient) {
    mbtest::LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    const std::vector<uint8_t> png = mbtest::EncodePng(3, 2, std::vector<uint8_t>(3 * 2 * 4, 0xFF));
    server.Put("a.png", std::string(png.begin(), png.end()));
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/x";

    const std::vector<ExtFunctionSpec> functions = {
        {.name = "http_post", .external = "core_http_post", .id = 1, .args = {1, 1}},
        {.name = "http_request_ext", .external = "core_http_request", .id = 2, .args = {1, 1}},
        {.name = "http_image", .external = "core_http_image", .id = 3, .args = {1, 1}},
    };
    mbtest::ScriptGame game;
    game.Create()
        .Raw("push.d 0\nconv.d.v\npop.v.v self $n$")
        .Call("fetched", "http_image", {S(server.Url("a.png")), S("GET")})
        .Call("posted", "http_image", {S(server.Url("echo")), S("POST")})
        .Call("lost", "http_image", {S(nowhere), S("PUT")})
        .Call("", "http_post", {S(server.Url("echo")), S("a=1&b=2")})
        .Call("", "http_request_ext", {S(server.Url("echo")), S("PATCH")})
        .ShowAll({S("sprites"), V("fetched"), V("posted"), V("lost")});
    // The image-loaded event of the sprite download: which sprite, the HTTP status, whether a body
    // came (0) or none (-1), and the sprite's width (an empty sprite's is 1).
    game.On(7, 60)
        .Read("m", "async_load")
        .Call("sid", "ds_map_find_value", {V("m"), S("id")})
        .Call("hs", "ds_map_find_value", {V("m"), S("http_status")})
        .Call("st", "ds_map_find_value", {V("m"), S("status")})
        .Call("w", "sprite_get_width", {V("sid")})
        .ShowAll({S("image"), V("sid"), V("hs"), V("st"), V("w")})
        .Raw(CountAndEndAt(5));
    // The library's own completion: the request's tag and whether it ran on the game's thread.
    game.On(7, 70)
        .Read("m", "async_load")
        .Call("tag", "ds_map_find_value", {V("m"), S("tag")})
        .Call("caller", "ds_map_find_value", {V("m"), S("caller")})
        .ShowAll({S("done"), V("tag"), V("caller")})
        .Raw(CountAndEndAt(5));
    mbtest::GameRunOptions options;
    options.Frames(60000).NoWindow().BeforeFrame(
        [](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    const mbtest::GameRunResult r = mbtest::RunWithCore(game, {mbtest::CorePackage(functions)}, options);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> shown = r.DebugMessages();
    ASSERT_FALSE(shown.empty());
    // The sprites' indices, as the game showed them first.
    int fetched = -1, posted = -1, lost = -1;
    ASSERT_EQ(std::sscanf(shown[0].c_str(), "> sprites %d %d %d", &fetched, &posted, &lost), 3) << shown[0];
    std::sort(shown.begin() + 1, shown.end());
    const auto image = [](int id, const char* rest) { return "> image " + std::to_string(id) + " " + rest; };
    std::vector<std::string> expected = {
        "> done post 1",
        "> done request 1",
        image(fetched, "200 0 3"),
        image(posted, "200 0 1"),
        image(lost, "0 -1 1"),
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 1, shown.end()), expected);
    // The echo of the POST came back whole, and it is no picture.
    EXPECT_TRUE(r.Logged("Failed to decode data in Sprite_Add " + server.Url("echo")));
}

}  // namespace
