// The sync-group debug text, drawn into a drawer that keeps every call, and drawn by a game's
// frames while the game has it switched on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Sound/Audio_DebugViews.h"
#include "XQALFixture.h"
#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Window/Host_WindowFake.h"
#include "support/ScriptGame.h"

namespace {

class KeptDrawing final : public AudioDebugDrawer {
public:
    void Text(float x, float y, uint32_t outline, uint32_t colour, const char* text) override {
        char line[600];
        std::snprintf(line, sizeof line, "text %g,%g %08X/%08X %s", x, y, outline, colour, text);
        calls.push_back(line);
    }
    void Rectangle(float x, float y, float width, float height, uint32_t colour) override {
        char line[200];
        std::snprintf(line, sizeof line, "rect %g,%g %gx%g %08X", x, y, width, height, colour);
        calls.push_back(line);
    }
    std::vector<std::string> calls;
};

TEST(AudioDebugViews, WithoutASelectedGroupOnlyTheCountIsDrawn) {
    KeptDrawing d;
    Audio_DrawSyncDebug(3, nullptr, 14, d);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"text 10,100 FF000000/FFFFFFFF Audio Sync Count 3"}));
}

TEST(AudioDebugViews, AGroupShowsItsBuffersAndAChannelLineEach) {
    AudioSyncDebugInfo info;
    info.groupCount = 2;
    info.debugGroup = 1;
    info.state = 1;
    info.groupPosition = 4410;
    info.queued = 2;
    info.restarts = 5;
    info.position = 0.25f;
    info.channels = {{.index = 0, .name = "mus_drums", .channels = 2, .sampleRate = 48000, .decoderFrames = 96000,
                      .trackTotal = 192000, .gainIsZero = false},
                     {.index = 1, .gainIsZero = true}};
    KeptDrawing d;
    Audio_DrawSyncDebug(info.groupCount, &info, 14, d);
    EXPECT_EQ(d.calls, (std::vector<std::string>{
                           "text 10,100 FF000000/FFFFFFFF Audio Sync Count 2 Debug 1, 2 channels, 5 fails",
                           "rect 10,128 100x14 FFFFFFFF",
                           "rect 35,128 1x14 FF0000FF",
                           "rect 115,128 100x14 FFFFFFFF",
                           "text 10,128 FF000000/FFFFFFFF 2 buffers queued",
                           "text 10,156 FF000000/FF0000FF Channel 0 : mus_drums : 96000 bytes 2 channels 48000 hz "
                           "synclen 192000 (4410)",
                           "text 10,170 FF000000/FF00FF00 Channel 1 : NULL : 0 bytes 1 channels 44100 hz synclen 0 (4410)",
                       }));
}

// The state of the group's source colours every channel line; no queued buffer draws no bar.
TEST(AudioDebugViews, TheGroupsStateColoursItsChannels) {
    const struct {
        int32_t state;
        uint32_t colour;
    } cases[] = {{0, 0xFF00FFFF}, {2, 0xFFFF0000}, {3, 0xFFFF00FF}};
    for (const auto& c : cases) {
        AudioSyncDebugInfo info;
        info.state = c.state;
        info.channels = {{.gainIsZero = true}};
        KeptDrawing d;
        Audio_DrawSyncDebug(1, &info, 14, d);
        ASSERT_EQ(d.calls.size(), 3u);
        EXPECT_EQ(d.calls[1], "text 10,128 FF000000/FFFFFFFF 0 buffers queued");
        char colour[16];
        std::snprintf(colour, sizeof colour, "/%08X ", c.colour);
        EXPECT_NE(d.calls[2].find(colour), std::string::npos) << d.calls[2];
    }
}

// Whether a frame drew a textured vertex at (x, y) in the colour: the debug text's glyphs start
// at its pen, the white text over four black outlines.
bool DrewVertexAt(const std::vector<FakeGpu::DrawCall>& draws, float x, float y, uint32_t colour) {
    struct Vertex {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    for (const FakeGpu::DrawCall& d : draws) {
        for (size_t at = 0; at + sizeof(Vertex) <= d.vertices.size(); at += sizeof(Vertex)) {
            Vertex v;
            std::memcpy(&v, d.vertices.data() + at, sizeof v);
            if (v.x == x && v.y == y && v.colour == colour) return true;
        }
    }
    return false;
}

// The text is drawn over each frame while a group is selected, and no longer once -1 switches
// it off; with audio disabled the call does nothing.
TEST(AudioDebugViews, AGameSeesTheTextWhileItsGroupIsSelected) {
    const struct {
        const char* what;
        double group;
        bool noAudio;
        bool drawn;
    } cases[] = {{"selected", 0, false, true}, {"switched off", -1, false, false}, {"no audio", 0, true, false}};
    for (const auto& c : cases) {
        mbtest::ScriptGame game;
        game.Create()
            .Call("g", "audio_create_sync_group", {mbtest::N(0)})
            .Call("", "audio_sync_group_debug", {mbtest::N(0)})
            .Call("", "audio_sync_group_debug", {mbtest::N(c.group)});
        FakeWindow window;
        FakeGpu gpu;
        mbtest::GameRunOptions options;
        options.Frames(1).Window(&window).Gpu(&gpu);
        if (c.noAudio) options.Arg("-noaudio");
        const mbtest::GameRunResult r = game.Run(options);
        EXPECT_EQ(r.exitCode, 0) << c.what;
        EXPECT_EQ(DrewVertexAt(gpu.draws, 10, 100, 0xFFFFFFFFu), c.drawn) << c.what;
    }
}

}  // namespace


namespace {

using AudioSourcesSnapshot = XQALEngineTest;

// The overlay's source table reads every listed source with its state, its buffer's sound and
// its figures; a closed engine gives no snapshot at all.
TEST_F(AudioSourcesSnapshot, EverySourceWithItsStateBufferAndFigures) {
    const uint32_t buffer = Mono16(std::vector<int16_t>(4000, 1000), 44100);
    xqalBufferName(buffer, "snd_hit");
    const uint32_t idle = Source(buffer), playing = Source(buffer), paused = Source(buffer), stopped = Source(buffer);
    const uint32_t empty = Source();
    xqalSourcef(playing, AL_GAIN, 0.5f);
    for (uint32_t s : {playing, paused, stopped}) xqalSourcePlay(s);
    xqalSourcePause(paused);
    xqalSourceStop(stopped);
    Render(1);

    std::vector<AudioSourceDebug> rows;
    ASSERT_TRUE(Audio_SourcesSnapshot(&rows));
    std::map<uint32_t, AudioSourceDebug> byId;
    for (const AudioSourceDebug& r : rows) byId[static_cast<uint32_t>(r.sourceId)] = r;
    ASSERT_EQ(byId.size(), 5u);
    EXPECT_EQ(byId[idle].state, 0);
    EXPECT_EQ(byId[playing].state, 1);
    EXPECT_EQ(byId[paused].state, 2);
    EXPECT_EQ(byId[stopped].state, 3);
    EXPECT_EQ(byId[playing].bufferId, static_cast<int32_t>(buffer));
    EXPECT_EQ(byId[playing].name, "snd_hit");
    EXPECT_EQ(byId[playing].gain, 32767);
    EXPECT_GT(byId[playing].position, 0u) << "a mixed block moved it";
    EXPECT_EQ(byId[empty].bufferId, -1);
    EXPECT_EQ(byId[empty].name, "none");

    xqalShutdown();
    EXPECT_FALSE(Audio_SourcesSnapshot(&rows));
    EXPECT_TRUE(rows.empty());
}

}  // namespace
