// The run-time sound built-ins as a game meets them: buffer sounds and play queues over a game
// buffer, the play-queue events of a freed queue, recording without a capture device, sync
// groups, and the refusals that are run-time errors.
#include <gtest/gtest.h>

#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::S;
using mbtest::V;

// Plays two scripted games without a window and judges them by the debug lines and log entries
// they leave. In the first, the Create event stores each result under a name that later calls take
// as an argument, so buffer, queue, sound and sync group form one chain, while a separate
// asynchronous handler prints the map it is given. The second test starts a new game for each
// refused call and looks for the error text.
TEST(AudioStreamsGame, AFreedQueueReportsItsBlocksAndLetsItsBufferGo)
{
    mbtest::ScriptGame game;
    // The 8000-byte buffer is shared out without overlap: two queued blocks of 2000 bytes at 0 and
    // 2000, and a buffer sound over bytes 4000 to 7999.
    game.Create()
        .Call("b", "buffer_create", {N(8000), N(0), N(1)})
        .Call("", "buffer_fill", {V("b"), N(0), N(4), N(1000), N(8000)})
        .Call("q", "audio_create_play_queue", {N(4), N(48000), N(0)})
        .Call("v1", "audio_queue_sound", {V("q"), V("b"), N(0), N(2000)})
        .Call("v2", "audio_queue_sound", {V("q"), V("b"), N(2000), N(2000)})
        .Call("s", "audio_create_buffer_sound", {V("b"), N(4), N(22050), N(4000), N(4000), N(1)})
        .ShowAll({V("q"), V("s")})
        .Call("freed", "audio_free_play_queue", {V("q")})
        .Call("gone", "audio_free_buffer_sound", {V("s")})
        .Call("again", "audio_free_buffer_sound", {V("s")})
        .ShowAll({V("freed"), V("gone"), V("again")})
        .Call("", "buffer_delete", {V("b")})
        .Call("n", "audio_get_recorder_count")
        // One past the last capture device, whether the system offers any: no such device.
        .Call("r", "audio_start_recording", {V("n")})
        .Call("g", "audio_create_sync_group", {N(1)})
        .Call("p", "audio_sync_group_is_playing", {V("g")})
        .Call("t", "audio_sync_group_get_track_pos", {V("g")})
        .ShowAll({S("recorders"), V("r"), V("g"), V("p"), V("t")})
        .Say("done");
    // The handler prints its whole map as JSON, so the test compares the keys as well as the
    // values. Two blocks were queued, hence two lines.
    game.On(7, 74)
        .Read("m", "async_load")
        .Call("text", "json_encode", {V("m")})
        .Call("", "show_debug_message", {S("> queue {0}"), V("text")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(2));
    EXPECT_EQ(r.DebugMessages("> 2"), (std::vector<std::string>{"> 200000 ref sound 100002"}));
    // Freeing the queue and the sound each give 1; freeing the same sound a second time gives 0
    // and raises no error.
    EXPECT_EQ(r.DebugMessages("> 1 1 0"), (std::vector<std::string>{"> 1 1 0"}));
    EXPECT_EQ(r.DebugMessages("> recorders"), (std::vector<std::string>{"> recorders -1 0 0 -1"}));
    // The delete goes through because the queue and the sound that used the buffer were freed
    // before it.
    EXPECT_FALSE(r.Logged("Cannot delete buffer"));
    EXPECT_EQ(r.DebugMessages("> queue"),
              (std::vector<std::string>{"> queue {\"queue_shutdown\":1.0,\"buffer_id\":0.0,\"queue_id\":200000.0}",
                                        "> queue {\"queue_shutdown\":1.0,\"buffer_id\":0.0,\"queue_id\":200000.0}"}));
}

TEST(AudioStreamsGame, RefusalsAreRunTimeErrors)
{
    // The arguments may name b and grow, which each game creates first, both 100 bytes long.
    // Offset 60 with length 41 ends at 101, one byte too far, and 7999 is one below the lowest
    // rate.
    struct Case {
        const char* what;
        std::string name;
        std::vector<mbtest::ScriptArg> args;
        std::string message;
    } cases[] = {
        {"grow buffer", "audio_create_buffer_sound", {V("grow"), N(7), N(1), N(0), N(10), N(0)},
         "audio_create_buffer_sound: unsupported buffer type (buffer_grow)"},
        {"rate", "audio_create_buffer_sound", {V("b"), N(4), N(7999), N(0), N(10), N(0)},
         "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)"},
        {"past the data", "audio_create_buffer_sound", {V("b"), N(4), N(8000), N(60), N(41), N(0)},
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 60 length 41"},
        {"queue channels", "audio_create_play_queue", {N(1), N(8000), N(3)},
         "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d"},
        {"queue length", "audio_queue_sound", {N(200000), V("b"), N(0), N(0)},
         "audio_queue_sound: length must be greater than zero"},
        {"missing stream", "audio_create_stream", {S("nowhere.ogg")},
         "audio_create_stream: could not find file 'nowhere.ogg'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mbtest::ScriptGame game;
        // The refused call stands just before the last message, so a missing "after" shows that
        // the error ended the event.
        game.Create()
            .Call("b", "buffer_create", {N(100), N(0), N(1)})
            .Call("", "buffer_fill", {V("b"), N(0), N(1), N(5), N(100)})
            .Call("grow", "buffer_create", {N(100), N(1), N(1)})
            .Call("", c.name, c.args)
            .Say("after");
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(1));
        EXPECT_TRUE(r.Logged(c.message));
        EXPECT_TRUE(r.DebugMessages("> after").empty());
    }
}
