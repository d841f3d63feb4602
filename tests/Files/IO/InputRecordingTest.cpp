// Input recorded and fed back: the raw frame file of the command line and the replays that game
// code records, saves and plays, checked frame by frame against what live input gave.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Recording.h"
#include "Host/Window/Host_WindowFake.h"
#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::S;
using mbtest::V;

namespace {

// The game-visible parts of a frame, compared as a whole.
struct Seen {
    // The whole state is copied by value, because IO_FrameState is one shared object that the next
    // IO_Update overwrites.
    IOInputState state;
    int32_t mouseX, mouseY;
};

// Fields are compared one by one, so padding bytes and fields left out here cannot cause a
// mismatch. The arrays are compared at full size, which means bytes of keyboardString beyond its
// terminator must agree too. Of the pointer positions only slot 0 counts, the one the mouse uses
// when no touch is down.
bool SameFrame(const Seen& a, const Seen& b) {
    const IOInputState& x = a.state;
    const IOInputState& y = b.state;
    return a.mouseX == b.mouseX && a.mouseY == b.mouseY && x.keyboardLastChar == y.keyboardLastChar &&
           x.keyboardLastKey == y.keyboardLastKey && x.keyboardKey == y.keyboardKey &&
           x.keyboardStringLength == y.keyboardStringLength &&
           std::memcmp(x.keyboardString, y.keyboardString, sizeof x.keyboardString) == 0 &&
           std::memcmp(x.keyDown, y.keyDown, sizeof x.keyDown) == 0 &&
           std::memcmp(x.keyPressed, y.keyPressed, sizeof x.keyPressed) == 0 &&
           std::memcmp(x.keyReleased, y.keyReleased, sizeof x.keyReleased) == 0 &&
           std::memcmp(x.mouseDown, y.mouseDown, sizeof x.mouseDown) == 0 &&
           std::memcmp(x.mousePressed, y.mousePressed, sizeof x.mousePressed) == 0 &&
           std::memcmp(x.mouseReleased, y.mouseReleased, sizeof x.mouseReleased) == 0 &&
           std::memcmp(x.mouseButton, y.mouseButton, sizeof x.mouseButton) == 0 &&
           std::memcmp(x.wheelUp, y.wheelUp, sizeof x.wheelUp) == 0 && x.deviceX[0] == y.deviceX[0] &&
           x.deviceY[0] == y.deviceY[0];
}

// Gives each test an empty temporary file to record into and a fake window, with input state reset
// before and after. SetUp and TearDown run around every test, so recording left on by a test is
// stopped here.
class RawRecording : public testing::Test {
protected:
    void SetUp() override {
        // A writable array is needed, since mkstemp replaces the six X characters in place. It
        // also creates the file, so the descriptor can be closed at once and only the name kept.
        char pattern[] = "/tmp/mbraw.XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path = pattern;
        IO_Init();
        window.Create(200, 100, "", false, false);
        Host_Window_Install(&window);
    }
    void TearDown() override {
        // Recording or playback is stopped before the file is removed, and the window is
        // uninstalled while the fixture member it points to still exists.
        IO_SetRawRecording(nullptr, false, false);
        Host_Window_Install(nullptr);
        IO_Init();
        std::filesystem::remove(path);
    }
    // Frame f's live input: keys, text, buttons and the wheel in a changing pattern.
    static void Feed(int f) {
        // Key codes stay within 65 to 69, which leaves 90 free as a key that no recorded frame can
        // contain.
        if (f % 3 == 0) IO_KeyDownMessage(65 + f % 5, false);
        // The release repeats the sum of two frames earlier, so it names the key pressed then:
        // frame 3 presses 65 + 3 = 68 and frame 5 releases 65 + (5 - 2) % 5 = 68.
        if (f % 3 == 2) IO_KeyUpMessage(65 + (f - 2) % 5);
        // Codes run from 98 at frame 1 to 194 at frame 97, so the typed text goes past the ASCII
        // range as well.
        if (f % 4 == 1) IO_CharMessage('a' + f);
        IO_MouseMoveMessage(f * 7, 100 - f);
        // The button positions equal that frame's mouse move: 10 * 7 = 70 and 100 - 10 = 90 here,
        // 140 and 80 at frame 20. The button stays held over the frames between.
        if (f == 10) IO_MouseButtonDown(1, 70, 90);
        if (f == 20) IO_MouseButtonUp(1, 140, 80);
        if (f % 6 == 5) IO_WheelUpMessage();
    }
    std::string path;
    FakeWindow window;
};

TEST_F(RawRecording, PlaybackGivesTheRecordedFramesAndIgnoresLiveInput) {
    IO_SetRawRecording(path.c_str(), true, false);
    ASSERT_TRUE(IO_RawRecording());
    std::vector<Seen> recorded;
    for (int f = 0; f < 100; ++f) {
        Feed(f);
        // Messages come first and the update second, since the update is what turns pending
        // messages into the frame that is stored next.
        IO_Update();
        recorded.push_back({IO_FrameState, IO_MouseX, IO_MouseY});
    }
    // Recording ends before the size is read, so the count is taken from a finished file: one
    // record of fixed size for each of the 100 updates.
    IO_SetRawRecording(nullptr, false, false);
    EXPECT_EQ(std::filesystem::file_size(path), 100u * IO_RAW_FRAME_BYTES);
    // A key is held at the end of the recording, so the end's rule shows.
    ASSERT_TRUE(recorded.back().state.keyDown[65 + 99 % 5] || recorded.back().state.keyDown[65]);

    // Starting from a fresh state keeps keys, text or positions left by the recording loop from
    // making playback look right.
    IO_Init();
    IO_SetRawRecording(path.c_str(), false, true);
    for (int f = 0; f < 100; ++f) {
        IO_KeyDownMessage(90, false);  // live input that must not show
        // Feed uses only button 1, so button 2, like key 90, can come from nowhere but live input.
        IO_MouseButtonDown(2, 1, 1);
        IO_Update();
        ASSERT_TRUE(SameFrame(recorded[f], {IO_FrameState, IO_MouseX, IO_MouseY})) << "frame " << f;
        ASSERT_FALSE(IO_KeyDown(90));
    }
    // Past the end, what was held stays held and nothing live arrives.
    IO_Update();
    IO_Update();
    // Frame 99 presses 65 + 99 % 5 = 69 and its release would come at frame 101, so at least that
    // key has to remain down here. The table is compared with the last recorded frame, not with an
    // empty one.
    for (int32_t k = 0; k < IO_KEY_COUNT; ++k) EXPECT_EQ(IO_KeyDown(k), recorded.back().state.keyDown[k] != 0) << k;
    EXPECT_FALSE(IO_KeyDown(90));
    EXPECT_FALSE(IO_MouseDown(2, 0));
}

TEST_F(RawRecording, PlaybackWinsWhenBothAreAskedAndAMissingFileIsNotUsed) {
    // SetUp left an empty file at this path, so playback has something to open.
    IO_SetRawRecording(path.c_str(), true, true);
    EXPECT_TRUE(IO_RawPlayback());
    EXPECT_FALSE(IO_RawRecording());
    IO_SetRawRecording("/nonexistent/dir/in.rec", false, true);
    IO_Update();  // no stream: nothing read, nothing live
    EXPECT_FALSE(IO_KeyDown(65));
    IO_SetRawRecording("/nonexistent/dir/out.rec", true, false);
    IO_Update();
    // This message follows the failed playback request and the failed recording request, so it
    // also shows that live input is back once playback is no longer asked for.
    IO_KeyDownMessage(65, false);
    IO_Update();  // recording into nothing still leaves live input working
    EXPECT_TRUE(IO_KeyDown(65));
}

// Window events queued before the frame that should see them.
mbtest::GameRunResult RunWithKeys(const mbtest::ScriptGame& game, int64_t frames, const std::string& dataHome,
                                  std::map<int64_t, std::vector<HostWindowEvent>> events) {
    // The map is taken by value and is not const because events[f] inserts an empty list for a
    // frame without events. The lambda holds references to the window and the map, which is sound
    // as Run finishes before either goes away.
    FakeWindow window;
    return game.Run(mbtest::GameRunOptions().Frames(frames).DataHome(dataHome).Window(&window).BeforeFrame(
        [&](int64_t f) {
            for (const HostWindowEvent& e : events[f]) window.Queue(e);
        }));
}

HostWindowEvent Key(bool down, int32_t vk) {
    HostWindowEvent e;
    e.type = down ? HostWindowEventType::KeyDown : HostWindowEventType::KeyUp;
    e.key = vk;
    return e;
}

HostWindowEvent Move(int32_t x, int32_t y) {
    HostWindowEvent e;
    e.type = HostWindowEventType::MouseMove;
    e.x = x;
    e.y = y;
    return e;
}

// Prints one line per step, so two runs can be compared as plain text. The irandom call draws once
// per step: a wrong seed or an extra draw changes the last number in the line.
void ShowFrame(mbtest::Script& s) {
    s.Call("k", "keyboard_check", {N(65)})
        .Call("p", "keyboard_check_pressed", {N(65)})
        .Call("r", "keyboard_check_released", {N(65)})
        .Call("b", "keyboard_check", {N(66)})
        .Read("key", "keyboard_key")
        .Read("x", "mouse_x")
        .Read("y", "mouse_y")
        .Call("rnd", "irandom", {N(1000000)})
        .Call("", "show_debug_message", {S("> frame {0} {1} {2} {3} {4} {5} {6} {7}"), V("k"), V("p"), V("r"),
                                          V("b"), V("key"), V("x"), V("y"), V("rnd")});
}

std::vector<std::string> Frames(const mbtest::GameRunResult& r) { return r.DebugMessages("> frame"); }

TEST(InputReplayGame, ReplayGivesTheRecordedFramesTheRandomNumbersAndOneStopEvent) {
    char pattern[] = "/tmp/mbreplay.XXXXXX";
    const std::string home = mkdtemp(pattern);

    // Recording is asked for in the Create event, before the first step, so the seed and the first
    // frame's input both belong to the recording.
    mbtest::ScriptGame recorder;
    recorder.Create()
        .Call("", "random_set_seed", {N(77)})
        .Call("", "vyk_record_input_playback", {N(REPLAY_POINTER0 | REPLAY_KEYBOARD)})
        .Call("", "vyk_record_input_playback", {N(4)});  // refused: already recording
    ShowFrame(recorder.Step());
    recorder.On(9, 83).Call("", "vyk_save_input_playback", {S("replay.bin")});
    std::map<int64_t, std::vector<HostWindowEvent>> live;
    // Key 65 goes down before frame 0 and up before frame 2, where 66 takes over until frame 3.
    // The printed flags thus pass through press, hold and release while the mouse also moves.
    live[0] = {Key(true, 65), Move(30, 40)};
    live[1] = {Move(31, 41)};
    live[2] = {Key(false, 65), Key(true, 66)};
    live[3] = {Key(false, 66), Move(50, 60)};
    // Key 83 triggers the save in the recorder's own event, so the press that ends the session is
    // part of what is replayed.
    live[5] = {Key(true, 83)};
    const mbtest::GameRunResult recorded = RunWithKeys(recorder, 8, home, live);
    EXPECT_TRUE(recorded.Logged("Input already recording, can't record"));
    ASSERT_TRUE(std::filesystem::exists(recorded.saveDirectory + "/replay.bin"));

    mbtest::ScriptGame player;
    // The seed differs from the recorder's 77 on purpose: equal random numbers can then only come
    // from the replay.
    player.Create()
        .Call("", "random_set_seed", {N(5)})
        .Call("", "vyk_input_playback", {S("replay.bin")});
    ShowFrame(player.Step());
    player.On(9, 83).Call("", "vyk_save_input_playback", {S("again.bin")});
    player.On(7, 75)
        .Read("m", "async_load")
        .Call("t", "ds_map_find_value", {V("m"), S("type")})
        .Call("", "show_debug_message", {S("> stop {0}"), V("t")});
    std::map<int64_t, std::vector<HostWindowEvent>> other;
    // Were this input to leak through, the first line would show key 66 down and the mouse at 5, 5
    // instead of the recorded 30, 40.
    other[0] = {Key(true, 66), Move(5, 5)};  // live input the replay hides
    // Both runs share one data home, which is how the player finds replay.bin. Ten frames outlast
    // the seven replayed, leaving room for the stop event.
    const mbtest::GameRunResult played = RunWithKeys(player, 10, home, other);
    EXPECT_TRUE(played.Logged("Found input playback of 7 frames"));
    const std::vector<std::string> want = Frames(recorded), got = Frames(played);
    // A fatal check, because the loop below indexes seven entries.
    ASSERT_GE(got.size(), 7u);
    for (size_t f = 0; f < 7; ++f) EXPECT_EQ(got[f], want[f]) << "frame " << f + 1;
    // The replayed S press calls the save again, which finds no recording.
    EXPECT_TRUE(played.Logged("Unable to find RecordBuffer, can't save recording"));
    // Comparing the full list proves the event came exactly once, not merely that it came.
    EXPECT_EQ(played.DebugMessages("> stop"), (std::vector<std::string>{"> stop ReplayPlaybackStopped"}));
    std::filesystem::remove_all(home);
}

TEST(InputReplayGame, RefusalsAreLoggedAndChangeNothing) {
    mbtest::ScriptGame game;
    // The order matters: the junk file is written and closed before playback is tried on it, and
    // recording is requested last so that a refused playback wrongly left active would block it.
    game.Create()
        .Call("", "vyk_save_input_playback", {S("none.bin")})
        .Call("", "vyk_input_playback", {S("missing.bin")})
        .Call("f", "file_text_open_write", {S("junk.bin")})
        .Call("", "file_text_write_string", {V("f"), S("not a replay")})
        .Call("", "file_text_close", {V("f")})
        .Call("", "vyk_input_playback", {S("junk.bin")})
        .Call("", "vyk_record_input_playback", {N(4)});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2));
    EXPECT_TRUE(r.Logged("Unable to find RecordBuffer, can't save recording"));
    EXPECT_TRUE(r.Logged("Unable to load file unable to playback input missing.bin"));
    EXPECT_TRUE(r.Logged("Unable to load file unable to playback input junk.bin"));
    // Nothing is playing after the refusals, so recording may start.
    EXPECT_FALSE(r.Logged("Input already playing back, can't record"));
    // Refusals are log lines only; the game runs on to a normal exit.
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
