// The sync-group debug text, drawn into a drawer that keeps every call.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Sound/Audio_DebugViews.h"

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

}  // namespace
