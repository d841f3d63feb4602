// The audio debug views' sync-group text: what the snapshot of one sync group holds and how it is
// drawn over the game, through a drawer: the debug overlay's text and rectangles in a frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One streamed track of the group.
struct AudioSyncChannelDebug {
    int32_t index = 0;
    std::string name = "NULL";  // its sound's name
    int32_t channels = 1;
    int32_t sampleRate = 44100;
    int64_t decoderFrames = 0;  // 0 unless the group's source is playing, paused or stopped
    int64_t trackTotal = 0;
    bool gainIsZero = false;
};

// The selected group as the engine's snapshot gives it.
struct AudioSyncDebugInfo {
    int32_t groupCount = 0;
    int32_t debugGroup = -1;
    int32_t state = 0;  // 0 initial, 1 playing, 2 paused, 3 stopped
    int64_t groupPosition = 0;
    int32_t queued = 0;
    int32_t restarts = 0;
    float position = 0.0f;  // how far into the first queued buffer, 0 to 1
    std::vector<AudioSyncChannelDebug> channels;
};

// Outlined text and filled rectangles in window pixels, colours as 0xAARRGGBB.
class AudioEngine;

class AudioDebugDrawer {
public:
    virtual void Text(float x, float y, uint32_t outline, uint32_t colour, const char* text) = 0;
    virtual void Rectangle(float x, float y, float width, float height, uint32_t colour) = 0;

protected:
    ~AudioDebugDrawer() = default;
};

// Draws the sync-group text. Without a snapshot (no group selected, or none in its slot) only
// the group count is drawn.
void Audio_DrawSyncDebug(int32_t groupCount, const AudioSyncDebugInfo* info, float lineHeight, AudioDebugDrawer& draw);

// The engine's selected sync group as the text shows it; false, with only the group count
// filled, when no group is selected or none is in its slot.
bool Audio_SyncDebugSnapshot(AudioEngine& engine, AudioSyncDebugInfo* out);
// One source of the mixer as the debug overlay's audio window lists it.
struct AudioSourceDebug {
    int32_t sourceId = 0;
    int32_t bufferId = -1;  // -1 without a buffer
    std::string name = "none";  // the buffer's sound
    int32_t processed = 0;
    uint32_t queued = 0;
    int32_t gain = 0;  // the gain x 65535
    uint32_t position = 0;  // frames into the current buffer
    float fraction = 0.0f;  // the position as a part of the buffer
    int32_t state = 0;  // 0 initial, 1 playing, 2 paused, 3 stopped
};
// Every listed source of the mixer, in list order; false (and nothing) while audio is closed.
bool Audio_SourcesSnapshot(std::vector<AudioSourceDebug>* out);

// The frame's sync-group text in the debug overlay's text and rectangles, handed to the overlay
// as one of its views. Nothing when audio is disabled.
void Audio_DrawSyncDebugView();
