// The http_* built-ins as a game meets them, against a server on the loopback interface: each
// call returns its request's id at once, and the answer comes as an HTTP asynchronous event whose
// map the game reads. Each game ends itself once every answer it waits for has come.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/LocalHttpServer.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::V;
namespace fs = std::filesystem;

std::string SetTo(const std::string& variable, double value) {
    char text[96];
    std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\npop.v.v self $%s$", value, variable.c_str());
    return text;
}

std::string Increment(const std::string& variable) {
    return "push.v self $" + variable + "$\npush.i 1\nadd.i.v\npop.v.v self $" + variable + "$";
}

std::string IfEqual(const std::string& variable, double value, const std::string& label) {
    char text[160];
    std::snprintf(text, sizeof text, "push.v self $%s$\npush.d %.17g\nconv.d.v\nset.v.v eq\nbt %s", variable.c_str(),
                  value, label.c_str());
    return text;
}

// The HTTP event: a progress event (status 1) is counted in p; any other shows
// "> event id status http_status Content-Length contentLength sizeDownloaded result" (line ends of
// the result shown as '|'), runs `more`, and the expected-th of them ends the game.
void OnHttpEvent(mbtest::ScriptGame& game, int expected, const std::string& more = "") {
    game.Create().Raw(SetTo("n", 0)).Raw(SetTo("p", 0));
    game.On(7, 62)
        .Read("m", "async_load")
        .Call("st", "ds_map_find_value", {V("m"), S("status")})
        .Raw(IfEqual("st", 1, "progress"))
        .Call("rid", "ds_map_find_value", {V("m"), S("id")})
        .Call("hs", "ds_map_find_value", {V("m"), S("http_status")})
        .Call("rh", "ds_map_find_value", {V("m"), S("response_headers")})
        .Call("len", "ds_map_find_value", {V("rh"), S("Content-Length")})
        .Call("cl", "ds_map_find_value", {V("m"), S("contentLength")})
        .Call("sd", "ds_map_find_value", {V("m"), S("sizeDownloaded")})
        .Call("res", "ds_map_find_value", {V("m"), S("result")})
        .Call("flat", "string_replace_all", {V("res"), S("\n"), S("|")})
        .ShowAll({S("event"), V("rid"), V("st"), V("hs"), V("len"), V("cl"), V("sd"), V("flat")})
        .Raw(more)
        .Raw(Increment("n"))
        .Raw(IfEqual("n", expected, "finish"))
        .Raw("b end\nfinish:")
        .Call("", "game_end")
        .Raw("b end\nprogress:")
        .Raw(Increment("p"))
        .Raw("end:");
    game.On(7, 3).ShowAll({S("progress events"), V("p")});
}

// Plays until the game ends itself, or a deadline that a slow machine does not reach.
mbtest::GameRunResult Play(const mbtest::ScriptGame& game, mbtest::GameRunOptions options = {}) {
    options.Frames(60000).BeforeFrame([](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    return game.Run(options);
}

// The "> event" lines by request id.
std::map<int, std::string> Events(const mbtest::GameRunResult& r) {
    std::map<int, std::string> out;
    for (const std::string& line : r.DebugMessages()) {
        if (line.rfind("> event ", 0) != 0) continue;
        out[std::atoi(line.c_str() + 8)] = line;
    }
    return out;
}

// The ids a "> <label> ..." line shows.
std::vector<int> Ids(const mbtest::GameRunResult& r, const std::string& label) {
    std::vector<int> ids;
    for (const std::string& line : r.DebugMessages()) {
        if (line.rfind("> " + label + " ", 0) != 0) continue;
        std::istringstream in(line.substr(label.size() + 3));
        for (double id; in >> id;) ids.push_back(static_cast<int>(id));
    }
    return ids;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// GET and POST: ids in sequence, an event for each web address and none for any other, the body
// as "result", "status" 0 for every answer that came whole (an empty one included) and -1 with
// HTTP status 0 for a server that was never reached, which the log reports; progress events
// while a body arrives.
TEST(HttpGame, GetAndPostAnswerWithTheirResultMaps) {
    mbtest::LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    server.Put("abc.txt", "abc");
    const std::string base = server.Url("");
    mbtest::ScriptGame game;
    OnHttpEvent(game, 7);
    game.Create()
        .Call("x1", "http_get", {S("ftp://127.0.0.1/abc.txt")})
        .Call("x2", "http_get", {S("HTTP://127.0.0.1/abc.txt")})
        .Call("x3", "http_post_string", {S("file:///etc/hostname"), S("x")})
        .ShowAll({S("refused"), V("x1"), V("x2"), V("x3")})
        .Call("a", "http_get", {S(base + "abc.txt")})
        .Call("b", "http_get", {S(base + "abc.txt")})
        .Call("c", "http_post_string", {S(base + "echo"), S("x=1&y=2")})
        .Call("d", "http_get", {S(base + "missing.txt")})
        .Call("e", "http_get", {S(base + "status/204")})
        .Call("f", "http_get", {S("http://127.0.0.1:1/nothing")})
        .Call("g", "http_get", {S(base + "slow/3")})
        .ShowAll({S("ids"), V("a"), V("b"), V("c"), V("d"), V("e"), V("f"), V("g")})
        .Call("co", "http_get_request_crossorigin")
        .Call("", "http_set_request_crossorigin", {S("anonymous")})
        .ShowAll({S("crossorigin"), V("co"), S(".")});
    const mbtest::GameRunResult r = Play(game);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> shown = r.DebugMessages();
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], "> refused -1 -1 -1");
    EXPECT_EQ(shown[2], "> crossorigin  .");
    const std::vector<int> ids = Ids(r, "ids");
    ASSERT_EQ(ids.size(), 7u);
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[0] + static_cast<int>(i));
    std::map<int, std::string> events = Events(r);
    ASSERT_EQ(events.size(), 7u) << r.DebugMessages().size();
    auto line = [&](size_t i) { return events[ids[i]]; };
    const std::string id = std::to_string(ids[0]);
    EXPECT_EQ(line(0), "> event " + std::to_string(ids[0]) + " 0 200 3 undefined undefined abc");
    EXPECT_EQ(line(1), "> event " + std::to_string(ids[1]) + " 0 200 3 undefined undefined abc");
    EXPECT_EQ(line(2).rfind("> event " + std::to_string(ids[2]) + " 0 200 ", 0), 0u) << line(2);
    EXPECT_TRUE(Has(line(2), " POST /echo|")) << line(2);
    EXPECT_TRUE(Has(line(2), "|Content-Type: application/x-www-form-urlencoded|")) << line(2);
    EXPECT_TRUE(Has(line(2), "||x=1&y=2")) << line(2);
    EXPECT_EQ(line(3).rfind("> event " + std::to_string(ids[3]) + " 0 404 ", 0), 0u) << line(3);
    EXPECT_EQ(line(4), "> event " + std::to_string(ids[4]) + " 0 204 undefined undefined undefined ");
    EXPECT_EQ(line(5), "> event " + std::to_string(ids[5]) + " -1 0 undefined undefined undefined ");
    EXPECT_EQ(line(6), "> event " + std::to_string(ids[6]) + " 0 200 300 undefined undefined " + std::string(300, 'p'));
    EXPECT_TRUE(r.Logged("HttpError:InternetConnect: "));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().rfind("> progress events ", 0), 0u);
    EXPECT_GT(std::atoi(shown.back().c_str() + 18), 0) << shown.back();
}

// http_request: the method, the header map as header lines, a text or a buffer as the body (a
// Content-Length entry can only shorten a buffer's body), an empty buffer as the place the
// answer goes (which the game may delete in the event), and the Cookie entry that keeps the shared cookies away.
// A header or method that would write other lines into the request makes no request.
TEST(HttpGame, RequestsSendTheirHeaderMapsAndBodies) {
    mbtest::LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    server.Put("abc.txt", "abc");
    const std::string base = server.Url("");
    mbtest::ScriptGame game;
    // The cookie is set first; the requests that read it start from its event.
    const std::string afterCookie =
        "push.v self $rid$\npush.v self $r8$\nset.v.v eq\nbf not_cookie\n" +
        mbtest::Script()
            .Call("hc", "ds_map_create")
            .Call("", "ds_map_add", {V("hc"), S("Cookie"), S("own=2")})
            .Call("r9", "http_request", {S(base + "echo"), S("GET"), V("hc"), S("")})
            .Call("r10", "http_request", {S(base + "echo"), S("GET"), N(-1), S("")})
            .ShowAll({S("cookie ids"), V("r9"), V("r10")})
            .Asm() +
        "not_cookie:\n" +
        // The answer of r7 is in its buffer, which the game may now delete.
        "push.v self $rid$\npush.v self $r7$\nset.v.v eq\nbf not_buffer\n" +
        mbtest::Script()
            .Call("t", "buffer_tell", {V("dest")})
            .Call("pk", "buffer_peek", {V("dest"), N(1), N(1)})
            .Call("", "buffer_delete", {V("dest")})
            .Call("ex", "buffer_exists", {V("dest")})
            .ShowAll({S("buffer"), V("t"), V("pk"), V("ex")})
            .Asm() +
        "not_buffer:";
    OnHttpEvent(game, 8, [&] {
        std::string text = afterCookie;
        // Script::Asm ends each piece with an exit: the event's code goes on past it.
        for (size_t at; (at = text.find("exit.i\n")) != std::string::npos;) text.erase(at, 7);
        return text;
    }());
    game.Create()
        .Call("b10", "buffer_create", {N(10), N(0), N(1)})
        .Call("", "buffer_write", {V("b10"), N(13), S("0123456789")})
        .Call("h1", "ds_map_create")
        .Call("", "ds_map_add", {V("h1"), S("X-Test"), S("yes")})
        .Call("", "ds_map_add", {V("h1"), S("Content-Length"), N(5)})
        .Call("r1", "http_request", {S(base + "echo"), S("POST"), V("h1"), V("b10")})
        .Call("h2", "ds_map_create")
        .Call("", "ds_map_add", {V("h2"), S("Content-Length"), N(50)})
        .Call("r2", "http_request", {S(base + "echo"), S("POST"), V("h2"), V("b10")})
        .Call("h3", "ds_map_create")
        .Call("", "ds_map_add", {V("h3"), S("content-length"), S("5")})
        .Call("r3", "http_request", {S(base + "echo"), S("PUT"), V("h3"), V("b10")})
        .Call("r4", "http_request", {S(base + "echo"), S("PATCH"), N(-1), S("hello text")})
        .Call("h5", "ds_map_create")
        .Call("", "ds_map_add", {V("h5"), S("X-Bad"), S("a\r\nX-Smuggled: 1")})
        .Call("r5", "http_request", {S(base + "echo"), S("POST"), V("h5"), S("")})
        .Call("r6", "http_request", {S(base + "echo"), S("GE T"), N(-1), S("")})
        .Call("dest", "buffer_create", {N(0), N(1), N(1)})
        .Call("r7", "http_request", {S(base + "abc.txt"), S("GET"), N(-1), V("dest")})
        .Call("r8", "http_get", {S(base + "set-cookie?jar=1")})
        .ShowAll({S("ids"), V("r1"), V("r2"), V("r3"), V("r4"), V("r5"), V("r6"), V("r7"), V("r8")});
    const mbtest::GameRunResult r = Play(game);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<int> ids = Ids(r, "ids");
    ASSERT_EQ(ids.size(), 8u);
    EXPECT_EQ(ids[4], -1);
    EXPECT_EQ(ids[5], -1);
    EXPECT_TRUE(r.Logged("http_request: the header \"X-Bad\" is not one line of a name and a value; no request is made"));
    EXPECT_TRUE(r.Logged("http_request: the method is not one word; no request is made"));
    const std::vector<int> cookieIds = Ids(r, "cookie ids");
    ASSERT_EQ(cookieIds.size(), 2u);
    std::map<int, std::string> events = Events(r);
    ASSERT_EQ(events.size(), 8u);
    const std::string& r1 = events[ids[0]];
    EXPECT_TRUE(Has(r1, " 0 200 ")) << r1;
    EXPECT_TRUE(Has(r1, "|X-Test: yes|")) << r1;
    EXPECT_TRUE(Has(r1, "|Content-Length: 5|")) << r1;
    EXPECT_TRUE(Has(r1, "||01234")) << r1;
    EXPECT_FALSE(Has(r1, "||012345")) << r1;
    EXPECT_TRUE(Has(events[ids[1]], "|Content-Length: 10|")) << events[ids[1]];
    EXPECT_TRUE(Has(events[ids[1]], "||0123456789")) << events[ids[1]];
    EXPECT_TRUE(Has(events[ids[2]], "PUT /echo|")) << events[ids[2]];
    EXPECT_TRUE(Has(events[ids[2]], "|Content-Length: 5|")) << events[ids[2]];
    EXPECT_TRUE(Has(events[ids[3]], "PATCH /echo|")) << events[ids[3]];
    EXPECT_TRUE(Has(events[ids[3]], "||hello text")) << events[ids[3]];
    // The answer went into the buffer: "result" is where its cursor stands after it.
    EXPECT_EQ(events[ids[6]], "> event " + std::to_string(ids[6]) + " 0 200 3 3 3 3");
    const std::vector<std::string> shown = r.DebugMessages();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "> buffer 3 98 0"), shown.end());
    EXPECT_TRUE(Has(events[cookieIds[0]], "|Cookie: own=2|")) << events[cookieIds[0]];
    EXPECT_FALSE(Has(events[cookieIds[0]], "jar")) << events[cookieIds[0]];
    EXPECT_TRUE(Has(events[cookieIds[1]], "|Cookie: jar=1|")) << events[cookieIds[1]];
}

// http_get_file writes an answer that came whole into the save area and says where; a failed
// download leaves the file as it was, and a name the save area refuses is written nowhere.
TEST(HttpGame, GetFileWritesOnlyAWholeAnswerIntoTheSaveArea) {
    mbtest::LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    server.Put("abc.txt", "abc");
    const std::string base = server.Url("");
    char home[] = "/tmp/mbhttpgameXXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    const std::string outside = std::string(home) + "/outside/x.txt";
    mbtest::ScriptGame game;
    OnHttpEvent(game, 3);
    game.Create()
        .Call("k", "file_text_open_write", {S("keep.txt")})
        .Call("", "file_text_write_string", {V("k"), S("old")})
        .Call("", "file_text_close", {V("k")})
        .Call("f1", "http_get_file", {S(base + "abc.txt"), S("dl/abc.txt")})
        .Call("f2", "http_get_file", {S("http://127.0.0.1:1/x"), S("keep.txt")})
        .Call("f3", "http_get_file", {S(base + "abc.txt"), S(outside)})
        .ShowAll({S("ids"), V("f1"), V("f2"), V("f3")});
    const mbtest::GameRunResult r = Play(game, mbtest::GameRunOptions().NoWindow().DataHome(home));
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<int> ids = Ids(r, "ids");
    ASSERT_EQ(ids.size(), 3u);
    std::map<int, std::string> events = Events(r);
    const std::string save = r.saveDirectory + (r.saveDirectory.back() == '/' ? "" : "/");
    EXPECT_EQ(events[ids[0]], "> event " + std::to_string(ids[0]) + " 0 200 3 undefined undefined " + save + "dl/abc.txt");
    EXPECT_EQ(events[ids[1]], "> event " + std::to_string(ids[1]) + " -1 0 undefined undefined undefined " + save + "keep.txt");
    EXPECT_EQ(events[ids[2]], "> event " + std::to_string(ids[2]) + " -1 200 3 undefined undefined ");
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(save + "dl/abc.txt"), "abc");
    EXPECT_EQ(read(save + "keep.txt"), "old");
    EXPECT_FALSE(fs::exists(outside));
    fs::remove_all(home);
}

}  // namespace
