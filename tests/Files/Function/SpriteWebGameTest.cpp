// Sprites from web addresses as a game meets them, fetched from a server on the loopback
// interface: the sprite exists at once and is empty until the response is in; the image event
// then says how it went.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Support/Support_Async.h"
#include "support/GameDataWriterGraphics.h"
#include "support/ImageWriters.h"
#include "support/LoadProof.h"
#include "support/LocalHttpServer.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::V;

// The image events of a run, "name status http_status width frames" with the web address's
// folder part dropped, in a fixed order (downloads end in any order).
std::vector<std::string> Events(const mbtest::GameRunResult& r, const std::string& base) {
    std::vector<std::string> out;
    for (std::string line : r.DebugMessages()) {
        if (line.rfind("> event ", 0) != 0) continue;
        line = line.substr(8);
        if (line.rfind(base, 0) == 0) line = line.substr(base.size());
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SpriteWebGame, DownloadsFillTheirSpritesAndReportInTheImageEvent) {
    mbtest::LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    std::vector<uint8_t> px(12 * 5 * 4, 255);
    const std::vector<uint8_t> png = mbtest::EncodePng(12, 5, px);
    server.Put("pic.png", std::string(png.begin(), png.end()));
    server.Put("page.html", "<html>not an image</html>");
    server.Put("empty.png", "");
    // A skeleton's files are not fetched from the web: only images are.
    server.Put("hero.json", R"({"skeleton": {}, "bones": [{"name": "root"}]})");
    server.Put("hero.atlas", "hero.png\nsize: 4, 4\n");
    const std::string base = server.Url("");

    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::AddSpriteChunk(w, {{.name = "spr_old", .width = 8, .height = 8, .right = 7, .bottom = 7}});
    };
    game.Create()
        // sprite_replace over the web: nothing replaced yet (0); the sprite changes later.
        .Call("r", "sprite_replace", {N(0), S(base + "pic.png"), N(4), N(0), N(0), N(0), N(0)})
        .ShowAll({S("replace"), V("r")})
        .Call("a", "sprite_add", {S(base + "pic.png"), N(3), N(0), N(0), N(1), N(2)})
        .Call("b", "sprite_add_ext", {S(base + "pic.png"), N(2), N(0), N(0), N(1)})
        .Call("c", "sprite_add", {S(base + "missing.png"), N(1), N(0), N(0), N(0), N(0)})
        .Call("d", "sprite_add_ext", {S(base + "missing.png"), N(1), N(0), N(0), N(0)})
        .Call("e", "sprite_add", {S(base + "page.html"), N(1), N(0), N(0), N(0), N(0)})
        .Call("f", "sprite_add_ext", {S(base + "hero.json"), N(1), N(0), N(0), N(0)})
        .Call("na", "sprite_get_number", {V("a")})
        .Call("nb", "sprite_get_number", {V("b")})
        .ShowAll({S("made"), V("a"), V("b"), V("c"), V("d"), V("e"), V("f"), V("na"), V("nb")})
        // Only http and https are web addresses: anything else is a file name, found nowhere.
        .Call("g", "sprite_add_ext", {S("ftp://127.0.0.1/pic.png"), N(1), N(0), N(0), N(0)})
        .Call("h", "sprite_add", {S("file:///etc/hostname"), N(1), N(0), N(0), N(0), N(0)})
        .ShowAll({S("refused"), V("g"), V("h")})
        // An answer without a body.
        .Call("i", "sprite_add", {S(base + "empty.png"), N(1), N(0), N(0), N(0), N(0)});
    game.On(7, 60)
        .Read("m", "async_load")
        .Call("fn", "ds_map_find_value", {V("m"), S("filename")})
        .Call("st", "ds_map_find_value", {V("m"), S("status")})
        .Call("hs", "ds_map_find_value", {V("m"), S("http_status")})
        .Call("sid", "ds_map_find_value", {V("m"), S("id")})
        .Call("w", "sprite_get_width", {V("sid")})
        .Call("k", "sprite_get_number", {V("sid")})
        .ShowAll({S("event"), V("fn"), V("st"), V("hs"), V("w"), V("k")});
    mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(30000);
    // While downloads or their decoding are under way, each frame gives them a moment; the many
    // frames give them all the time a busy machine needs (frames with nothing under way cost
    // next to nothing).
    options.BeforeFrame([](int64_t) {
        bool pending = false;
        {
            CMutexLock hold(HttpMutex());
            pending = AsyncRequest_Head() != nullptr;
        }
        if (pending || !mbtest::WorkersIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const mbtest::GameRunResult r = game.Run(options);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> shown = r.DebugMessages();
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], "> replace 0");
    EXPECT_EQ(shown[1], "> made ref sprite 1 ref sprite 2 ref sprite 3 ref sprite 4 ref sprite 5 ref sprite 6 0 0");
    EXPECT_EQ(shown[2], "> refused ref sprite -1 ref sprite -1");
    std::vector<std::string> expected = {
                                   // sprite_add: the strip cut into frames as asked.
                                   "pic.png 0 200 4 3",
                                   // sprite_replace: the old sprite refilled.
                                   "pic.png 0 200 3 4",
                                   // sprite_add_ext: decoded on a worker, built by a later frame.
                                   "pic.png 0 200 6 2",
                                   // A 404 page: a body came ("status" 0), the server's answer is
                                   // in "http_status", and the sprite stays without frames.
                                   "missing.png 0 404 1 0",
                                   // sprite_add_ext: a failed fetch with the server's status.
                                   "missing.png -4 404 1 0",
                                   // Not an image: a body came but nothing loaded, or a failed
                                   // decode.
                                   "page.html 0 200 1 0",
                                   "hero.json -5 200 1 0",
                                   "empty.png -1 200 1 0",
                                   // The refused name ends at once as a file found nowhere.
                                   "ftp://127.0.0.1/pic.png -3 0 -1 -1",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Events(r, base), expected);
    EXPECT_TRUE(r.Logged("Failed to decode data in Sprite_Add " + base + "page.html"));
}

}  // namespace
