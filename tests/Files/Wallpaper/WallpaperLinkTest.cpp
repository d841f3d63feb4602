// A game in wallpaper mode against a wallpaper host written apart from the runner
// (wallpaper_host.py): what the game sends, the host's updates, data and resets as the game's
// config events see them, and a host that sends what cannot be used.
//
// Each test plays the game frame by frame and acts between frames: it tells the host what to
// send and lets the frames run until the runner has read it all, so nothing depends on how fast
// the machine is.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Networking/NetTestSupport.h"
#include "Files/Networking/NetworkManager.h"
#include "Files/Run/Run_Main.h"
#include "Files/Wallpaper/Wallpaper_Config.h"
#include "TryGame.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::S;
using mbtest::V;
using Clock = std::chrono::steady_clock;

class Host {
public:
    Host() : m_peer({"/usr/bin/python3", MB_WALLPAPER_TEST_DIR "/wallpaper_host.py"}) {
        std::string line;
        if (m_peer.Started() && m_peer.WaitLine("PORT ", &line)) m_port = std::stoi(line.substr(5));
    }
    int Port() const { return m_port; }
    void Tell(const std::string& command) {
        m_peer.Tell(command + "\n");
        ++m_commands;
    }
    void Send(const std::string& json) { Tell("SEND " + json); }
    // Every command told so far was carried out.
    bool Done() { return m_peer.Count("DONE ") >= m_commands; }
    int Count(const std::string& prefix) { return m_peer.Count(prefix); }
    // The messages the host received, pings left out.
    std::vector<std::string> Got() {
        std::vector<std::string> got;
        for (const std::string& line : m_peer.Lines())
            if (line.rfind("GOT ", 0) == 0 && line != "GOT {\"type\": \"ping\"}") got.push_back(line.substr(4));
        return got;
    }

private:
    nettest::Peer m_peer;
    int m_port = 0;
    int m_commands = 0;
};

std::string Frame(const std::string& json) {
    const auto n = static_cast<uint32_t>(json.size());
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xFF);
    return bytes + json;
}

// True once the runner has read everything that waits on its connection (or has none).
bool LinkDrained() {
    NetworkManager* link = Wallpaper_Link();
    if (link == nullptr) return false;
    pollfd p{link->SocketHandle(), POLLIN, 0};
    return p.fd < 0 || ::poll(&p, 1, 0) == 0;
}

// Steps acted out between frames: each acts once, then the frames run until it is done. The run
// ends after the last step; a step not done within a minute fails the test.
class Steps {
public:
    struct Step {
        std::string what;
        std::function<void()> act;
        std::function<bool()> done;
    };
    void Add(std::string what, std::function<void()> act, std::function<bool()> done) {
        m_steps.push_back({std::move(what), std::move(act), std::move(done)});
    }
    // The host's commands were carried out and the runner read what they sent.
    void Sends(Host& host, std::string what, std::function<void()> act) {
        Add(std::move(what), std::move(act), [&host] { return host.Done() && LinkDrained(); });
    }
    mbtest::GameRunOptions Options(int port) {
        return mbtest::GameRunOptions()
            .Frames(1000000)
            .NoWindow()
            .Arg("-wallpaper")
            .WallpaperPort(port)
            .BeforeFrame([this](int64_t) { BeforeFrame(); });
    }
    bool Finished() const { return m_at == m_steps.size(); }
    const std::string& Failure() const { return m_failure; }

private:
    void BeforeFrame() {
        if (m_at == m_steps.size() || !m_failure.empty()) {
            Run_SetRunState(0);
            return;
        }
        Step& step = m_steps[m_at];
        if (!m_acted) {
            step.act();
            m_acted = true;
            m_deadline = Clock::now() + std::chrono::seconds(60);
        }
        // Time for the host to answer before the next frame looks.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (step.done()) {
            ++m_at;
            m_acted = false;
        } else if (Clock::now() > m_deadline) {
            m_failure = "step not done: " + step.what;
        }
    }

    std::vector<Step> m_steps;
    size_t m_at = 0;
    bool m_acted = false;
    Clock::time_point m_deadline;
    std::string m_failure;
};

void Nothing() {}

int CountLines(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// The config and the subscription data as JSON text, in their events.
void ShowWallpaperEvents(mbtest::ScriptGame& game) {
    game.On(7, 79)
        .Read("c", "wallpaper_config")
        .Call("t", "json_stringify", {V("c")})
        .Call("t", "string_concat", {S("config "), V("t")})
        .Show(V("t"));
    game.On(7, 81)
        .Read("c", "wallpaper_subscription_data")
        .Call("t", "json_stringify", {V("c")})
        .Call("t", "string_concat", {S("data "), V("t")})
        .Show(V("t"));
}

TEST(WallpaperLink, TheHostGetsTheSettingsAndItsUpdatesDataAndResetsReachTheGame) {
    if (!nettest::HavePython()) GTEST_SKIP() << "python3 is missing";
    Host host;
    ASSERT_GT(host.Port(), 0);
    const std::string definition =
        R"([{"name":"speed","value":3,"label":"Speed"},{"type":"section","name":"colours","children":[{"name":"red","value":true}]}])";
    mbtest::ScriptGame game;
    game.Create()
        .Call("d", "json_parse", {S(definition)})
        .Call("", "wallpaper_set_config", {V("d")})
        .Call("s", "json_parse", {S(R"(["weather","desktop_mouse"])")})
        .Call("", "wallpaper_set_subscriptions", {V("s")});
    ShowWallpaperEvents(game);

    Steps steps;
    steps.Add("the settings arrive", Nothing, [&] { return host.Got().size() >= 3; });
    steps.Sends(host, "an update", [&] { host.Send(R"({"type":"config_update","value":{"speed":7}})"); });
    steps.Sends(host, "data", [&] { host.Send(R"({"type":"subscription_data","value":{"weather":"rain"}})"); });
    steps.Sends(host, "two messages in one write", [&] {
        host.Tell("RAW " + nettest::Hex(Frame(R"({"type":"config_update","value":{"speed":8}})") +
                                        Frame(R"({"type":"subscription_data","value":{"t":1}})")));
    });
    const std::string split = Frame(R"({"type":"config_update","value":{"speed":9}})");
    steps.Sends(host, "the first half of a message", [&] { host.Tell("RAW " + nettest::Hex(split.substr(0, 10))); });
    steps.Sends(host, "its second half", [&] { host.Tell("RAW " + nettest::Hex(split.substr(10))); });
    steps.Sends(host, "messages to ignore or refuse", [&] {
        host.Send(R"({"type":5,"value":{"speed":1}})");
        host.Send(R"({"value":{"speed":1}})");
        host.Send(R"({"type":"config_update"})");
        host.Send(R"({"type":"Config_Update","value":{"speed":1}})");
        host.Send(R"({"type":"something else","value":{"speed":1}})");
        host.Send(R"({"type":"config_update","value":7})");
        host.Send(R"({"type":"subscription_data","value":"rain"})");
    });
    steps.Sends(host, "a reset", [&] { host.Send(R"({"type":"config_reset"})"); });
    steps.Add("the reset config goes back", Nothing, [&] { return host.Got().size() >= 4; });
    steps.Sends(host, "the host connected", [&] { host.Send(R"({"type":"connected","value":{"speed":5}})"); });
    steps.Add("everything goes again", Nothing, [&] { return host.Got().size() >= 7; });

    const mbtest::GameRunResult r = game.Run(steps.Options(host.Port()));
    EXPECT_TRUE(steps.Finished()) << steps.Failure();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.dialogs.empty()) << r.dialogs[0];
    // Numbers are written as the runner writes every real in JSON.
    const std::string initial = R"({"speed":3.0,"colours":{"red":1.0}})";
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{
                                     "> config " + initial,
                                     "> config {\"speed\":7.0}",
                                     "> data {\"weather\":\"rain\"}",
                                     "> config {\"speed\":8.0}",
                                     "> data {\"t\":1.0}",
                                     "> config {\"speed\":9.0}",
                                     "> config " + initial,
                                     "> config {\"speed\":5.0}",
                                 }));
    const std::string definitionMessage =
        R"({"type":"config_definition","value":[{"name":"speed","value":3.0,"label":"Speed"},{"type":"section","name":"colours","children":[{"name":"red","value":true}]}]})";
    const std::string subscriptions =
        R"({"type":"subscriptions","value":{"subscriber":"win_runner","subscriptions":["weather","desktop_mouse"]}})";
    EXPECT_EQ(host.Got(), (std::vector<std::string>{
                              definitionMessage,
                              R"({"type":"config","value":)" + initial + "}",
                              subscriptions,
                              R"({"type":"config","value":)" + initial + "}",
                              definitionMessage,
                              R"({"type":"config","value":{"speed":5.0}})",
                              subscriptions,
                          }));
    // The host's mistakes are logged, never raised in the game.
    EXPECT_TRUE(r.Logged("Error in LiveWallpaper config update. Expected object as argument."));
    EXPECT_TRUE(r.Logged("the subscription \"desktop_mouse\" is not available on Linux"));
}

// A subscription list the runner refuses sends nothing; the names of an accepted one replace the
// earlier ones, and an empty list is sent as one.
TEST(WallpaperLink, RefusedSubscriptionsSendNothing) {
    if (!nettest::HavePython()) GTEST_SKIP() << "python3 is missing";
    Host host;
    ASSERT_GT(host.Port(), 0);
    mbtest::ScriptGame game;
    game.Create() = wallpapertest::WithLabels([](const wallpapertest::Labels& labels) {
        mbtest::Script s;
        s.Call("s", "json_parse", {S(R"(["desktop_mouse",3])")});
        wallpapertest::TryCall(s, labels, "notstrings", "wallpaper_set_subscriptions", {V("s")});
        s.Call("s", "json_parse", {S(R"({"a":"b"})")});
        wallpapertest::TryCall(s, labels, "notarray", "wallpaper_set_subscriptions", {V("s")});
        s.Call("s", "json_parse", {S(R"(["weather"])")}).Call("", "wallpaper_set_subscriptions", {V("s")});
        s.Call("s", "json_parse", {S("[]")}).Call("", "wallpaper_set_subscriptions", {V("s")});
        return s;
    });
    Steps steps;
    steps.Add("the subscriptions arrive", Nothing, [&] { return host.Got().size() >= 2; });
    const mbtest::GameRunResult r = game.Run(steps.Options(host.Port()));
    EXPECT_TRUE(steps.Finished()) << steps.Failure();
    EXPECT_EQ(r.DebugMessages(),
              (std::vector<std::string>{
                  "> caught Error in LiveWallpaper subscriptions definition. Array members should be strings.",
                  "> caught Error in LiveWallpaper subscriptions definition. Expected array.",
              }));
    EXPECT_EQ(host.Got(),
              (std::vector<std::string>{
                  R"({"type":"subscriptions","value":{"subscriber":"win_runner","subscriptions":["weather"]}})",
                  R"({"type":"subscriptions","value":{"subscriber":"win_runner","subscriptions":[]}})",
              }));
    EXPECT_TRUE(r.Logged("the subscription \"desktop_mouse\" is not available on Linux"));
}

// Messages longer than one read of the host's reach it whole, each behind its own length.
TEST(WallpaperLink, ALongSettingGoesOutWhole) {
    if (!nettest::HavePython()) GTEST_SKIP() << "python3 is missing";
    Host host;
    ASSERT_GT(host.Port(), 0);
    const std::string text(200000, 'x');
    mbtest::ScriptGame game;
    game.Create()
        .Call("d", "json_parse", {S(R"([{"name":"text","value":")" + text + R"("}])")})
        .Call("", "wallpaper_set_config", {V("d")});
    Steps steps;
    steps.Add("the settings arrive", Nothing, [&] { return host.Got().size() >= 2; });
    const mbtest::GameRunResult r = game.Run(steps.Options(host.Port()));
    EXPECT_TRUE(steps.Finished()) << steps.Failure();
    EXPECT_EQ(host.Got(), (std::vector<std::string>{
                              R"({"type":"config_definition","value":[{"name":"text","value":")" + text + R"("}]})",
                              R"({"type":"config","value":{"text":")" + text + R"("}})",
                          }));
}

// A host that sends what cannot be used: nothing of it reaches the game as an error, a length
// that cannot be valid ends the connection without waiting for (or making room for) its bytes,
// and the next ping time connects again.
TEST(WallpaperLink, AHostsBadMessagesAreLoggedAndABrokenStreamIsLeftForANewConnection) {
    if (!nettest::HavePython()) GTEST_SKIP() << "python3 is missing";
    Host host;
    ASSERT_GT(host.Port(), 0);
    mbtest::ScriptGame game;
    game.Create().Say("playing");
    ShowWallpaperEvents(game);

    Steps steps;
    steps.Add("connected", Nothing, [&] { return host.Count("ACCEPTED 1") == 1; });
    // Nothing exists yet to send back or to update.
    steps.Sends(host, "early messages", [&] {
        host.Send(R"({"type":"connected","value":{"speed":1}})");
        host.Send(R"({"type":"config_update","value":{"speed":1}})");
        host.Send(R"({"type":"subscription_data","value":{"a":1}})");
        host.Send(R"({"type":"config_reset"})");
    });
    steps.Sends(host, "what is no message", [&] {
        host.Send("not json at all");
        host.Send("[1,2]");
        host.Send("{}");
        host.Send("");
    });
    steps.Add("a length below zero ends the connection",
              [&] { host.Tell("RAW " + nettest::Hex(std::string("\xfc\xff\xff\xff{}", 6))); },
              [&] { return host.Count("CLOSED 1") == 1 && Wallpaper_Link()->SocketHandle() < 0; });
    steps.Add("the next ping time connects again", Nothing,
              [&] { return host.Count("ACCEPTED 2") == 1 && host.Count("GOT {\"type\": \"ping\"}") >= 1; });
    steps.Add("a length far beyond any message ends it too",
              [&] { host.Tell("RAW " + nettest::Hex(std::string("\xff\xff\xff\x7f{", 5))); },
              [&] { return host.Count("CLOSED 2") == 1 && Wallpaper_Link()->SocketHandle() < 0; });
    steps.Add("connected again", Nothing, [&] { return host.Count("ACCEPTED 3") == 1; });
    steps.Add("the host closes", [&] { host.Tell("CLOSE"); },
              [&] { return host.Done() && Wallpaper_Link()->SocketHandle() < 0; });
    steps.Add("a new connection after that", Nothing, [&] { return host.Count("ACCEPTED 4") == 1; });

    const mbtest::GameRunResult r = game.Run(steps.Options(host.Port()));
    EXPECT_TRUE(steps.Finished()) << steps.Failure();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.dialogs.empty()) << r.dialogs[0];
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> playing"}));
    EXPECT_TRUE(host.Got().empty());
    EXPECT_TRUE(r.Logged("JSON parse error of packet."));
    EXPECT_TRUE(r.Logged("Unsupported structure of packet."));
    EXPECT_TRUE(r.Logged("The wallpaper host sent a message length of -4 bytes; closing the connection"));
    EXPECT_TRUE(r.Logged("The wallpaper host sent a message length of 2147483647 bytes; closing the connection"));
}

// Without a host the game plays on; every ping time the runner tries again and logs it.
TEST(WallpaperLink, WithoutAHostTheGamePlaysOnAndTriesAgainEveryTenSeconds) {
    mbtest::ScriptGame game;
    game.Create().Call("d", "json_parse", {S(R"([{"name":"a","value":"b"}])")}).Call("", "wallpaper_set_config", {V("d")});
    ShowWallpaperEvents(game);
    game.On(7, 3).Say("ended");
    const int port = [] {
        Host host;  // listens, and is gone before the game starts
        return host.Port();
    }();
    if (port <= 0) GTEST_SKIP() << "python3 is missing";
    // 25 seconds of the game's clock at 60 frames a second.
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().Frames(1500).NoWindow().Arg("-wallpaper").WallpaperPort(port));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.dialogs.empty());
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> config {\"a\":\"b\"}", "> ended"}));
    // At start-up, then at 10 and at 20 seconds.
    EXPECT_EQ(CountLines(r.lines, "Connecting to 127.0.0.1:" + std::to_string(port) + "..."), 3);
}

}  // namespace
