// The video player's playback thread: decodes a few frames ahead of the presentation clock, hands
// each one over when its time comes, and carries out pause, resume, seek, loop and stop. Frames that
// are already far behind the clock are decoded without being converted, so a slow machine skips
// pictures instead of drifting.
#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Video.h"
#include "Files/Graphics/Graphics_VideoPlayer.h"
#include "Platform/Timing.h"

namespace {

// How far behind the clock a frame may be and still be converted and shown (100-ns units).
constexpr int64_t kLateLimit = 1000000;
// The longest real wait between looks at the clock, which tests move by hand.
constexpr int64_t kPollMicros = 4000;
// Frames decoded ahead of the clock. Their sound is queued as they are decoded, so the sound
// output always holds a few frames' worth and does not run dry between two frames.
constexpr size_t kFramesAhead = 4;

struct DecodedFrame {
    std::vector<uint8_t> pixels;
    int64_t time = 0;
};

class Playback {
public:
    explicit Playback(VideoPlayer& player) : m_p(player) {}
    void Run();

private:
    bool TakeCommands(bool block);
    void Apply(const VideoCommand& command);
    void Started(int64_t position);
    void FillQueue();
    void DropQueue();
    bool WaitFor(int64_t time);
    void Publish();
    void AtEnd();
    int64_t Position() const { return VideoPlayer_Position(m_p); }
    void PassSound();

    VideoPlayer& m_p;
    size_t m_frameBytes = 0;
    std::deque<DecodedFrame> m_queue;
    std::vector<std::vector<uint8_t>> m_spare;
    std::vector<float> m_sound;
    int64_t m_lastDecoded = 0;
    bool m_ended = false;  // the file has no more frames to decode
    bool m_shownSinceStart = false;
    bool m_paused = false;
    bool m_finished = false;
};

void Playback::Run() {
    const HostVideoInfo& info = m_p.media->Info();
    m_frameBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4;
    Started(0);
    for (;;) {
        if (!TakeCommands(m_paused || m_finished)) break;
        if (m_paused || m_finished) continue;
        FillQueue();
        if (m_queue.empty()) {
            if (m_ended) AtEnd();
            continue;
        }
        if (WaitFor(m_queue.front().time)) Publish();
    }
    m_p.state.exchange(kVideo_Closed);
}

// Carries out the waiting commands; false once asked to stop. With block set it first waits a
// little for one to arrive.
bool Playback::TakeCommands(bool block) {
    std::deque<VideoCommand> taken;
    {
        std::unique_lock<std::mutex> lock(m_p.control);
        if (block && !m_p.stop && m_p.commands.empty()) {
            m_p.wake.wait_for(lock, std::chrono::microseconds(kPollMicros));
        }
        if (m_p.stop) return false;
        taken.swap(m_p.commands);
        m_p.commandPending.store(false);
    }
    for (const VideoCommand& c : taken) Apply(c);
    return true;
}

void Playback::Apply(const VideoCommand& command) {
    switch (command.kind) {
        case VideoCommand::kPause:
            if (m_paused || m_finished) return;
            m_p.heldPosition.store(Position());
            m_paused = true;
            if (m_p.sound != nullptr) m_p.sound->Pause();
            VideoPlayer_Advance(m_p, kVideo_Paused);
            return;
        case VideoCommand::kResume:
            if (m_finished) return;
            Started(m_paused ? m_p.heldPosition.load() : Position());
            if (m_paused && m_p.sound != nullptr) m_p.sound->Resume();
            m_paused = false;
            return;
        case VideoCommand::kSeek:
            if (m_p.state.load() >= kVideo_StopRequested) return;
            if (!m_p.media->Seek(command.position)) {
                MainLogConsole.Output("Error seeking video 0x%x\n", 0x80004005u);
                return;
            }
            if (m_p.sound != nullptr) {
                m_p.sound->Flush();
                if (m_paused) m_p.sound->Resume();
            }
            DropQueue();
            m_finished = false;
            m_paused = false;
            m_lastDecoded = command.position;
            Started(command.position);
            return;
    }
}

// Playback (re)started at a position: the clock runs from there and game code hears of it.
void Playback::Started(int64_t position) {
    m_p.clockBase.store(Timing_Time() - position / 10);
    m_p.heldPosition.store(-1);
    m_shownSinceStart = false;
    if (VideoPlayer_Advance(m_p, kVideo_Playing)) VideoPlayer_PostEvent("video_start");
}

// Decodes until kFramesAhead frames wait or the file ends; returns early when a command arrives.
void Playback::FillQueue() {
    while (m_queue.size() < kFramesAhead && !m_ended && !m_p.commandPending.load()) {
        // The first frame after a (re)start is always shown, however late, so a slow start or a
        // seek never leaves the picture empty or stale.
        const bool late = m_shownSinceStart && Position() - m_lastDecoded > kLateLimit;
        DecodedFrame frame;
        if (!late) {
            if (!m_spare.empty()) {
                frame.pixels.swap(m_spare.back());
                m_spare.pop_back();
            }
            frame.pixels.resize(m_frameBytes);
        }
        const bool got = m_p.media->NextFrame(late ? nullptr : frame.pixels.data(), &frame.time);
        PassSound();
        if (!got) {
            m_ended = true;
            if (!frame.pixels.empty()) m_spare.push_back(std::move(frame.pixels));
            return;
        }
        m_lastDecoded = frame.time;
        if (!late) m_queue.push_back(std::move(frame));
    }
}

// A seek or a restart: frames decoded for the old position go back to the spares.
void Playback::DropQueue() {
    for (DecodedFrame& f : m_queue) m_spare.push_back(std::move(f.pixels));
    m_queue.clear();
    m_ended = false;
}

// Waits until the clock reaches the time; false when a command arrived first.
bool Playback::WaitFor(int64_t time) {
    for (;;) {
        if (m_p.commandPending.load()) return false;
        const int64_t now = Position();
        if (now >= time) return true;
        const int64_t micros = std::clamp<int64_t>((time - now) / 10, 1, kPollMicros);
        std::unique_lock<std::mutex> lock(m_p.control);
        m_p.wake.wait_for(lock, std::chrono::microseconds(micros), [this] { return m_p.commandPending.load(); });
    }
}

// The sound read along with the frames goes straight to the output, ahead of the pictures it
// belongs with, so the output never waits on a frame.
void Playback::PassSound() {
    m_sound.clear();
    m_p.media->TakeAudio(&m_sound);
    if (m_p.sound != nullptr && !m_sound.empty()) {
        m_p.sound->Queue(m_sound.data(), static_cast<int32_t>(m_sound.size() / kHostVideoSoundChannels));
    }
}

void Playback::Publish() {
    DecodedFrame& next = m_queue.front();
    {
        std::lock_guard<std::mutex> lock(VideoMutex());
        VideoFrame& frame = Video_LatestFrame();
        if (frame.pixels.size() == next.pixels.size()) {
            frame.pixels.swap(next.pixels);
        } else {
            frame.pixels = next.pixels;
        }
        frame.present = true;
    }
    m_spare.push_back(std::move(next.pixels));
    m_queue.pop_front();
    m_shownSinceStart = true;
}

// The file has no more frames: the last one stays up until the end of the presentation, then the
// video starts again when looping, else it asks to be closed. A broken file ends the same way,
// so the player never sticks.
void Playback::AtEnd() {
    if (m_p.media->Failed()) {
        MainLogConsole.Output("Video playback failed: the file cannot be decoded further\n");
    } else if (!WaitFor(std::max<int64_t>(static_cast<int64_t>(m_p.duration), m_lastDecoded))) {
        return;
    }
    if (m_p.loop.load() && !m_p.media->Failed() && m_p.media->Seek(0)) {
        DropQueue();
        m_lastDecoded = 0;
        Started(0);
        return;
    }
    m_finished = true;
    VideoPlayer_Advance(m_p, kVideo_StopRequested);
}

}  // namespace

void VideoPlayer_Playback(VideoPlayer* player) { Playback(*player).Run(); }
