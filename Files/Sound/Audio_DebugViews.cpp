/*
 * Takes two snapshots of the audio state and draws one of them. For the sync-group text, the view
 * function has the selected group copied into plain values and passes them to Audio_DrawSyncDebug,
 * which lays out lines and bars through an abstract drawer; OverlayDrawer sends these on to the
 * debug overlay. Audio_SourcesSnapshot stands apart: it walks the mixer's own source list under
 * the context lock and copies out one row per source, so the rows can be used after the lock is
 * released.
 */
#include "Files/Sound/Audio_DebugViews.h"

#include <cstdio>

#include "Files/Debug/Debug_Text.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/XQAL/XQAL_Context.h"

namespace {

constexpr uint32_t kOutline = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// A channel's line takes the colour of the group's state; a playing track whose sound is
// silenced stands out from one that is heard.
uint32_t StateColour(int32_t state, bool gainIsZero)
{
    switch (state) {
    case 0: return 0xFF00FFFFu;
    case 2: return 0xFFFF0000u;
    case 3: return 0xFFFF00FFu;
    case 1: return gainIsZero ? 0xFF00FF00u : 0xFF0000FFu;
    default: return kWhite;
    }
}

class OverlayDrawer final : public AudioDebugDrawer {
public:
    void Text(float x, float y, uint32_t outline, uint32_t colour, const char* text) override
    {
        DebugText_DrawOutlined(x, y, outline, colour, text);
    }
    void Rectangle(float x, float y, float width, float height, uint32_t colour) override
    {
        DebugBar_DrawRect(x, y, width, height, colour);
    }
};

}  // namespace

void Audio_DrawSyncDebug(int32_t groupCount, const AudioSyncDebugInfo* info, float lineHeight, AudioDebugDrawer& draw)
{
    // Shared by all the lines below, each drawn before the next overwrites it; snprintf cuts a
    // line with a very long sound name at 511 characters.
    char text[512];
    if (!info) {
        std::snprintf(text, sizeof text, "Audio Sync Count %d", groupCount);
        draw.Text(10, 100, kOutline, kWhite, text);
        return;
    }
    const int32_t channelCount = static_cast<int32_t>(info->channels.size());
    std::snprintf(text, sizeof text, "Audio Sync Count %d Debug %d, %d channels, %d fails", info->groupCount,
                  info->debugGroup, channelCount, info->restarts);
    draw.Text(10, 100, kOutline, kWhite, text);
    float y = 100 + 2 * lineHeight;
    for (int32_t j = 0; j < info->queued; ++j) {
        // Boxes are 100 wide with a gap of 5, so the first three start at x = 10, 115 and 220.
        const float x = 10.0f + 105.0f * static_cast<float>(j);
        draw.Rectangle(x, y, 100, lineHeight, kWhite);
        // The play marker belongs to the first queued buffer alone: a position of 0.25 puts it at
        // x = 10 + 25 = 35.
        if (j == 0) draw.Rectangle(x + info->position * 100.0f, y, 1, lineHeight, 0xFF0000FFu);
    }
    // Drawn after the boxes and at the same height, so the count lies on top of them.
    std::snprintf(text, sizeof text, "%d buffers queued", info->queued);
    draw.Text(10, y, kOutline, kWhite, text);
    y += 2 * lineHeight;
    for (const AudioSyncChannelDebug& c : info->channels) {
        std::snprintf(text, sizeof text, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", c.index,
                      c.name.c_str(), static_cast<long long>(c.decoderFrames), c.channels, c.sampleRate,
                      static_cast<long long>(c.trackTotal), static_cast<long long>(info->groupPosition));
        draw.Text(10, y, kOutline, StateColour(info->state, c.gainIsZero), text);
        y += lineHeight;
    }
}

bool Audio_SyncDebugSnapshot(AudioEngine& engine, AudioSyncDebugInfo* out)
{
    SyncGroupDebugInfo snapshot;
    engine.SyncGroups().DebugInfo(engine.SyncGroupDebug(), &snapshot);
    *out = AudioSyncDebugInfo{};
    // Filled in before the early return, because the caller draws the group count even when no
    // group is selected.
    out->groupCount = snapshot.groupCount;
    if (snapshot.groupIndex < 0) return false;
    out->debugGroup = snapshot.groupIndex;
    out->state = snapshot.sourceState;
    out->groupPosition = snapshot.position;
    out->queued = snapshot.buffersQueued;
    out->restarts = snapshot.restartCount;
    out->position = snapshot.bufferPlayed;
    for (const SyncGroupDebugTrack& t : snapshot.tracks)
        out->channels.push_back({.index = t.index, .name = t.soundName, .channels = t.channels,
                                 .sampleRate = t.sampleRate, .decoderFrames = t.decoderFrames, .trackTotal = t.total,
                                 .gainIsZero = t.muted});
    return true;
}

void Audio_DrawSyncDebugView()
{
    AudioEngine* engine = AudioInterface_Engine();
    if (!engine) return;
    AudioSyncDebugInfo info;
    const bool selected = Audio_SyncDebugSnapshot(*engine, &info);
    OverlayDrawer drawer;
    // The null pointer picks the short form of the text, while info.groupCount is valid in both
    // cases.
    Audio_DrawSyncDebug(info.groupCount, selected ? &info : nullptr, DebugText_LineHeight(), drawer);
}

bool Audio_SourcesSnapshot(std::vector<AudioSourceDebug>* out)
{
    out->clear();
    // Held until the function returns: the loop follows raw source and buffer pointers, which must
    // not change or be freed meanwhile.
    XQALContextLock hold;
    if (!hold) return false;
    const XQALContext* context = hold.get();
    for (const XQALSource* source = context->FirstSource(); source; source = source->next) {
        AudioSourceDebug row;
        row.sourceId = static_cast<int32_t>(source->id);
        // A source without a current buffer is shown with the head of its queue, and with neither
        // it keeps the row's defaults, -1 and "none".
        const XQALBuffer* buffer = source->currentBuffer ? source->currentBuffer : source->queueHead;
        if (buffer) {
            row.bufferId = static_cast<int32_t>(buffer->id);
            row.name = buffer->name.empty() ? "none" : buffer->name;
            // The test above avoids a division by zero; frame 22050 of a buffer of 44100 gives
            // 0.5.
            if (buffer->frameCount > 0)
                row.fraction = static_cast<float>(source->cursorFrame) / static_cast<float>(buffer->frameCount);
        }
        row.processed = source->buffersProcessed;
        // A negative count becomes 0 here, as the cast alone would turn it into a huge number.
        row.queued = static_cast<uint32_t>(source->buffersQueued > 0 ? source->buffersQueued : 0);
        // The cast drops the fraction, so a gain of 0.5 shows as 32767.
        row.gain = static_cast<int32_t>(source->gain * 65535.0f);
        row.position = source->cursorFrame;
        switch (source->state) {
        case AL_PLAYING: row.state = 1; break;
        case AL_PAUSED: row.state = 2; break;
        case AL_STOPPED: row.state = 3; break;
        default: row.state = 0; break;
        }
        out->push_back(std::move(row));
    }
    return true;
}
