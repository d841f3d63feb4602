/*
 * Drives the session frame by frame. A frame passes through AddLocalInput, SyncInput and
 * IncrementFrame, and the last of these ends with a poll. DoPoll handles arrived events first,
 * then rolls back if a prediction failed, and only after that works out the frame everyone has
 * confirmed, which checksums and watchers depend on. While m_synchronizing is set, the two input
 * calls refuse and a poll ends after its events, so the frame count stands still for a game that
 * waits on these results.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Rollback/Lib/Backends/P2PBackend.h"

namespace {

// A frame that no frame number reaches: the confirmed frame when nobody confirms anything.
constexpr int kNoConfirmedFrame = 0x0effffff;
// The largest compressed state a transfer can carry, all slices filled; ServeStateRequests refuses
// more.
constexpr int kMaxCompressedState = kMaxSlices * kMaxGameStateSliceSize;

}  // namespace

// Tells for each player whether it takes part at the given frame. The comparison is strict: a
// player that joins at 300 is still inactive at 300 and active from 301. The local player always
// counts.
std::vector<bool> P2PBackend::PlayerIsActive(int frame) const {
    std::vector<bool> active(static_cast<size_t>(m_numPlayers), false);
    for (int i = 0; i < m_numPlayers; ++i) {
        const UdpProtocol& endpoint = *m_endpoints[i];
        active[i] = endpoint.IsLocal() || (endpoint.IsRunning() && m_joinFrame[i] < frame);
    }
    return active;
}

int P2PBackend::AddLocalInput(int handle, const void* bytes, int size) {
    // Frames simulated again use the inputs already stored; taking new ones would change the past.
    if (m_sync.InRollback()) return kRollbackInRollback;
    if (m_synchronizing) return kRollbackNotSynchronized;
    if (!ValidPlayer(handle)) return kRollbackPlayerOutOfRange;
    if (size != m_inputSize || bytes == nullptr) return kRollbackInvalidRequest;
    GameInput input;
    input.Init(-1, GameInput::NullFrame, bytes, size);
    std::vector<GameInput> stored;
    int result = m_sync.AddLocalInput(handle, input, PlayerIsActive(m_sync.GetFrameCount()), &stored);
    if (result != kRollbackOk) return result;
    // The sync may store nothing for a call, or several inputs. Status and peers follow what was
    // stored and not what was passed in, which carries no real frame number yet.
    if (stored.empty()) return kRollbackOk;
    const GameInput& last = stored.back();
    Rollback_Log("setting local connect status for local queue %d to (%d, %d).\n", handle, last.generation, last.frame);
    m_localConnectStatus[handle].SetGeneration(last.generation);
    m_localConnectStatus[handle].lastFrame = last.frame;
    // Each stored input goes out in order, so that the peers' queues get no gap when one call
    // stores more than one frame.
    for (const GameInput& each : stored) {
        for (auto& endpoint : m_endpoints)
            if (endpoint->IsRunning()) endpoint->PushInput(each);
    }
    if (m_sync.GetFrameCount() % 60 == 0) m_relay->SendFrameReport(last.frame);
    return kRollbackOk;
}

int P2PBackend::SyncInput(void* values, int size, int* disconnectMask) {
    if (m_synchronizing) return kRollbackNotSynchronized;
    // A player joining at 300 is prepared when the count is 299. If the generation is not ready,
    // the call fails before any input is handed out, and the game has to try the same frame again.
    if (m_joinFrames.count(m_sync.GetFrameCount() + 1) != 0) {
        int result = BeginGeneration(false);
        if (result != kRollbackOk) return result;
    }
    // The buffer holds one input per player: 4 players of 6 bytes need at least 24.
    if (values == nullptr || size < m_numPlayers * m_inputSize) return kRollbackInvalidRequest;
    int mask = m_sync.SynchronizeInputs(values, size);
    if (disconnectMask != nullptr) *disconnectMask = mask;
    return kRollbackOk;
}

int P2PBackend::IncrementFrame() {
    Rollback_Log("End of frame (%d)...\n", m_sync.GetFrameCount());
    int frame = m_sync.GetFrameCount() + 1;
    // Announces the players that join on the frame about to begin, before the count moves to it.
    // Several may share the frame, hence the loop over all slots.
    if (m_joinFrames.count(frame) != 0) {
        for (int p = 0; p < kRollbackMaxPlayers; ++p) {
            if (m_joinFrame[p] != frame) continue;
            RollbackEvent event(kRollbackEventPlayerJoined);
            event.u.joined.player = p;
            event.u.joined.frame = frame;
            Send(event);
        }
        // Removed once announced, so the set keeps only joins still to come.
        m_joinFrames.erase(frame);
    }
    m_sync.IncrementFrame();
    DoPoll();
    return kRollbackOk;
}

int P2PBackend::SetFrameDelay(int frames) {
    // Any negative value switches to the automatic delay, which DoPoll adjusts every 60 frames;
    // any other value switches back to a fixed one.
    if (frames < 0) {
        m_autoFrameDelay = true;
        return kRollbackOk;
    }
    m_autoFrameDelay = false;
    // Before the relay named the local player there is no queue to delay.
    if (m_initialized && m_localPlayer >= 0) m_sync.SetFrameDelay(m_localPlayer, frames);
    return kRollbackOk;
}

int P2PBackend::GetConfirmedFrame() { return m_sync.GetConfirmedFrame(); }

// SyncInput calls this with start false, which only lets the sync prepare for a join; nothing goes
// to the endpoints then. With start true, each running endpoint is also told the new generation.
int P2PBackend::BeginGeneration(bool start) {
    if (!m_sync.SyncOnFrame(PlayerIsActive(m_sync.GetFrameCount()), start)) return kRollbackGenerationNotReady;
    if (!start) return kRollbackOk;
    int generation = m_sync.GetGeneration();
    for (int i = 0; i < m_numPlayers; ++i) {
        UdpProtocol& endpoint = *m_endpoints[i];
        if (!endpoint.IsRunning()) continue;
        // A player whose status is still of another generation counts as received up to the
        // present frame, because its old last frame belongs to the generation that ended.
        if (m_localConnectStatus[i].Generation() != generation) m_localConnectStatus[i].lastFrame = m_sync.GetFrameCount();
        Rollback_Log("OnNewGeneration generation: %d.\n", generation);
        endpoint.OnNewGeneration(generation);
        // A generation number is used as a frame number here: checksum reports start over at that
        // frame.
        m_nextChecksumFrame = generation;
    }
    return kRollbackOk;
}

// The relay comes first, because its answer can create the endpoints; the loops below then already
// see the new number of players. Each source is drained until it has no more events.
void P2PBackend::PumpEvents() {
    RelayEvent relayEvent;
    while (m_relay->NextEvent(&relayEvent)) OnRelayEvent(relayEvent);
    UdpProtocolEvent event;
    for (int i = 0; i < m_numPlayers; ++i) {
        while (m_endpoints[i]->NextEvent(&event)) OnPlayerEndpointEvent(event, i);
    }
    for (int i = 0; i < m_numWatchers; ++i) {
        while (m_watchers[i]->NextEvent(&event)) OnWatcherEndpointEvent(event, i);
    }
}

int P2PBackend::DoPoll() {
    if (m_relay->CurrentState() != UdpRelayProtocol::State::Answered) {
        m_loop.Service();  // connecting to the relay: nothing else to do yet
        return kRollbackOk;
    }
    // IncrementFrame polls, so a frame advanced during a rollback arrives here again. Returning
    // keeps that inner poll from handling events or starting a rollback inside the running one.
    if (m_sync.InRollback()) return kRollbackOk;
    m_loop.Service();
    PumpEvents();
    if (m_synchronizing) {
        CheckInitialSync();
        // When the game starts again in this very poll, the rest of the poll runs at once: inputs
        // that arrived while it waited may contradict its predictions, and the next frame must
        // not ask for input before that was rolled back.
        if (m_synchronizing) return kRollbackOk;
    }

    int frame = m_sync.GetFrameCount();
    if (m_autoFrameDelay && frame % 60 == 0) AutoFrameDelay();
    int seek = -1;
    // Comes before states are served and checksums reported, so that neither is taken from a frame
    // simulated with a wrong prediction.
    if (!m_sync.CheckSimulation(&seek)) RollBackTo(seek);
    ServeStateRequests();
    if (frame % 30 == 0) UpdateFrameRate(frame);
    int localDelay = m_localPlayer >= 0 ? m_sync.GetFrameDelay(m_localPlayer) : 0;
    for (auto& endpoint : m_endpoints) endpoint->UpdateFrameAdvantage(frame, localDelay);

    int totalMinConfirmed = ConfirmedFrameOfAllPlayers();
    ReportChecksum(totalMinConfirmed);
    Rollback_Log("last confirmed frame in p2p backend is %d.\n", totalMinConfirmed);
    // Negative while some connected player has sent no input yet: then nothing is confirmed.
    if (totalMinConfirmed >= 0) {
        FeedWatchers(totalMinConfirmed);
        Rollback_Log("setting confirmed frame in sync to %d.\n", totalMinConfirmed);
        // Watchers read the confirmed inputs from the sync, so they are fed before it is told that
        // these frames are done with.
        m_sync.SetConfirmedFrame(totalMinConfirmed);
    }
    TimeSync(frame);
    return kRollbackOk;
}

// Aims for a delay that covers the one-way travel time. Twice the relay's ping is the starting
// value, and the smallest round trip of a connected peer can lower it.
void P2PBackend::AutoFrameDelay() {
    if (m_localPlayer < 0) return;
    int roundTrip = static_cast<int>(m_relay->AveragePing() * 2);
    for (auto& endpoint : m_endpoints)
        if (endpoint->IsConnected()) roundTrip = std::min(roundTrip, endpoint->RoundTripMs());
    // Milliseconds to frames at 60 per second, rounded down: a round trip of 100 ms gives 50 * 60
    // / 1000 = 3 frames.
    int oneWay = (roundTrip / 2) * 60 / 1000;
    int extra = 0;
    for (auto& endpoint : m_endpoints) {
        // Makes up for the peer whose own delay falls furthest short. With 3 frames one way and a
        // peer delay of 1, the extra is 2 and the target becomes 5.
        if (endpoint->IsConnected() && endpoint->RemoteFrameDelay() < oneWay)
            extra = std::max(extra, oneWay - endpoint->RemoteFrameDelay());
    }
    m_sync.AdjustFrameDelay(m_localPlayer, oneWay + extra);
}

// Looks through the queues for the earliest wrong prediction before loading anything, so one
// rollback corrects them all even when the caller asked for a later frame.
void P2PBackend::RollBackTo(int frame) {
    int framecount = m_sync.GetFrameCount();
    for (int i = 0; i < m_sync.QueueCount(); ++i) {
        int incorrect = m_sync.Queue(i).GetFirstIncorrectFrame();
        if (incorrect != -1) frame = std::min(frame, incorrect);
    }
    if (frame > framecount) return;
    // Only a peer that reports frames the game left long ago, or a late joiner that has saved
    // nothing before them, gets past the first loadable frame: the frames before it cannot be
    // simulated again.
    int target = std::max(frame, framecount - (kSavedFrameCount - 1));
    while (target <= framecount && !m_sync.CanLoadFrame(target)) target++;
    if (target != frame) {
        Rollback_Log("Cannot roll back to frame %d: the first frame to load is %d.\n", frame, target);
        // The errors point to frames that cannot be loaded; if they stayed, the next polls would
        // ask for the same impossible rollback again.
        m_sync.ClearPredictionErrors();
    }
    // No frame up to the present can be loaded, so the simulation stays as it is.
    if (target > framecount) return;
    m_sync.AdjustSimulation(target);
}

void P2PBackend::ServeStateRequests() {
    while (!m_requestedStates.empty()) {
        int frame = *m_requestedStates.begin();
        // The set is sorted, so when its smallest frame is not saved yet, none of the later ones
        // is either.
        if (frame > m_sync.LastSavedFrame()) return;  // not saved yet: it waits
        // Taken out before the attempt: a request that fails below is logged and not tried again.
        m_requestedStates.erase(m_requestedStates.begin());
        if (!m_sync.CanLoadFrame(frame)) {
            Rollback_Log("Cannot send the state of frame %d: no longer saved.\n", frame);
            continue;
        }
        SavedFrame& saved = m_sync.FindSavedFrame(frame);
        uint8_t* compressed = nullptr;
        int32_t compressedSize = 0;
        if (!m_callbacks->CompressState(saved.state, saved.stateSize, &compressed, &compressedSize) ||
            compressed == nullptr) {
            Rollback_Log("Cannot send the state of frame %d: it did not compress.\n", frame);
            // The buffer comes from the game's callback and goes back through its Free on each
            // path, after a failure or a refused transfer too.
            if (compressed != nullptr) m_callbacks->Free(compressed);
            continue;
        }
        if (compressedSize <= 0 || compressedSize > kMaxCompressedState ||
            !m_relay->SendGameState(frame, saved.generation, compressed, compressedSize)) {
            Rollback_Log("Cannot send the state of frame %d: %d bytes compressed do not fit the transfer.\n", frame,
                         compressedSize);
        }
        m_callbacks->Free(compressed);
    }
}

void P2PBackend::OnGameState(const RelayEvent& event) {
    int framecount = m_sync.GetFrameCount();
    int frame = event.frame;
    int generation = event.generation;
    // Accepts states from one frame back onwards: at frame 300 the state of 299 is used and that
    // of 298 ignored.
    if (frame < framecount - 1 || frame < 0 || generation < 0 || event.data.empty()) {
        Rollback_Log("Ignoring the game state of frame %d (generation %d) at frame %d.\n", frame, generation, framecount);
        return;
    }
    if (event.compressed) {
        uint8_t* bytes = nullptr;
        int32_t length = 0;
        bool done = m_callbacks->DecompressState(event.data.data(), static_cast<int32_t>(event.data.size()), &bytes, &length);
        if (!done || bytes == nullptr || length <= 0) {
            Rollback_Log("Ignoring the game state of frame %d: it did not decompress.\n", frame);
            if (bytes != nullptr) m_callbacks->Free(bytes);
            return;
        }
        m_sync.StoreState(generation, frame, bytes, length);
        m_callbacks->Free(bytes);
    } else {
        m_sync.StoreState(generation, frame, event.data.data(), static_cast<int32_t>(event.data.size()));
    }
    // Opens the gate in CheckInitialSync, which DoPoll passes right after the events while it
    // synchronizes.
    m_haveState = true;
    m_sync.SetGeneration(generation);
    m_sync.ClearPredictionErrors();  // the received state supersedes them
    // Given the check above, this is exactly one frame back: that state is loaded and the one
    // missing frame simulated again.
    if (frame < framecount) {
        m_sync.AdjustSimulation(frame);
    } else {
        // The state is of this frame or a later one: it replaces the game at once.
        m_sync.LoadFrame(frame);
    }
    for (int i = 0; i < m_sync.QueueCount(); ++i) {
        if (m_sync.Queue(i).GetLastAddedFrame() == generation) m_sync.Queue(i).SetGeneration(frame, generation);
    }
}

// Averages ten samples that all start at 60, so a new rate shows only gradually: one sample of 50
// gives (9 * 60 + 50) / 10 = 59.
int P2PBackend::MeasuredFrameRate() const {
    int sum = 0;
    for (int sample : m_frameRate.samples) sum += sample;
    return static_cast<int>(std::lround(sum / 10.0));
}

void P2PBackend::UpdateFrameRate(int frame) {
    uint32_t now = m_environment.Clock().NowMs();
    // Only steps forward give a sample; the first call just notes frame and time. With 30 frames
    // in 500 ms the rate is 30 * 1000 / 500 = 60.
    if (frame > m_frameRate.lastFrame && m_frameRate.lastFrame >= 0) {
        uint32_t elapsed = now - m_frameRate.lastTime;
        // Two measurements within one millisecond give no rate.
        if (elapsed > 0) {
            double rate = (frame - m_frameRate.lastFrame) * 1000.0 / elapsed;
            // The cap keeps the conversion to int, and the sum of the ten samples, within range.
            m_frameRate.samples[m_frameRate.sampleCount % 10] = static_cast<int>(std::lround(std::min(rate, 1e6)));
            m_frameRate.sampleCount++;
        }
    }
    m_frameRate.lastFrame = frame;
    m_frameRate.lastTime = now;
    int measured = MeasuredFrameRate();
    for (auto& endpoint : m_endpoints) endpoint->SetLocalFrameRate(measured);
}

// Returns the last frame for which everyone still connected has the input of everyone. With all
// players disconnected it stays at kNoConfirmedFrame, so callers must bound it by the frames that
// really exist.
int P2PBackend::ConfirmedFrameOfAllPlayers() {
    int total = kNoConfirmedFrame;
    // With two players no third view exists, so the local statuses suffice: last frames 120 and
    // 117 confirm 117. The peer's report on its own queue only tells whether it has left.
    if (m_numPlayers <= 2) {
        for (int i = 0; i < m_numPlayers; ++i) {
            bool connected = true;
            if (m_endpoints[i]->IsRunning()) {
                int ignored = 0;
                connected = m_endpoints[i]->PeerStatus(i, &ignored);
            }
            ConnectStatus& status = m_localConnectStatus[i];
            if (!status.Disconnected()) total = std::min(total, status.lastFrame);
            Rollback_Log("  local endp: connected = %d, last_received = %d, total_min_confirmed = %d.\n",
                         !status.Disconnected(), status.lastFrame, total);
            if (!connected && !status.Disconnected()) {
                Rollback_Log("disconnecting i %d by remote request.\n", i);
                DisconnectQueue(i, total);
            }
            Rollback_Log("  total_min_confirmed = %d.\n", total);
        }
        return total;
    }
    for (int queue = 0; queue < m_numPlayers; ++queue) {
        Rollback_Log("considering queue %d.\n", queue);
        bool queueConnected = true;
        int queueMin = kNoConfirmedFrame;
        for (int i = 0; i < m_numPlayers; ++i) {
            if (!m_endpoints[i]->IsRunning()) {
                Rollback_Log("  endpoint %d: ignoring... not running.\n", i);
                continue;
            }
            int lastReceived = -1;
            bool connected = m_endpoints[i]->PeerStatus(queue, &lastReceived);
            queueConnected = queueConnected && connected;
            // A frame of this queue counts only when each running peer has it: received up to 120
            // here but 118 by another peer gives 118.
            queueMin = std::min(queueMin, lastReceived);
            Rollback_Log("  endpoint %d: connected = %d, last_received = %d, queue_min_confirmed = %d.\n", i, connected,
                         lastReceived, queueMin);
        }
        ConnectStatus& status = m_localConnectStatus[queue];
        if (!status.Disconnected()) queueMin = std::min(queueMin, status.lastFrame);
        Rollback_Log("  local endp: connected = %d, last_received = %d, queue_min_confirmed = %d.\n",
                     !status.Disconnected(), status.lastFrame, queueMin);
        if (queueConnected) {
            total = std::min(total, queueMin);
        } else if (!status.Disconnected() || status.lastFrame > queueMin) {
            Rollback_Log("disconnecting queue %d by remote request.\n", queue);
            DisconnectQueue(queue, queueMin);
        }
    }
    return total;
}

// Reports at most one frame per poll, and only one both confirmed and saved. For generation 300
// these are 300 to 310 one by one, then 360 (310 - 10 + 60), then 420. A frame without a checksum
// is skipped, so it cannot block the following ones.
void P2PBackend::ReportChecksum(int totalMinConfirmed) {
    int frame = m_nextChecksumFrame;
    if (!m_checksumReports || frame > totalMinConfirmed || frame > m_sync.LastSavedFrame()) return;
    uint32_t checksum = 0;
    if (frame >= 0 && m_sync.GetChecksum(frame, &checksum)) {
        Rollback_Log("Report checksum of confirmed frame: %i, checksum: %i.\n", frame, static_cast<int>(checksum));
        m_relay->SendChecksumReport(frame, checksum);
    }
    // Every frame of a generation's first ten, then every 60th.
    m_nextChecksumFrame = frame < m_sync.GetGeneration() + 10 ? frame + 1 : frame - frame % 60 + 60;
}

void P2PBackend::FeedWatchers(int totalMinConfirmed) {
    if (m_numWatchers == 0) return;
    int size = m_numPlayers * m_inputSize;
    // The inputs of all players travel to watchers packed into one GameInput, which bounds players
    // times input size.
    if (size > kGameInputMaxBytes) {
        Rollback_Log("Watchers get nothing: %d players of %d bytes do not fit one input.\n", m_numPlayers, m_inputSize);
        return;
    }
    // Frames past the present have no inputs yet, whatever the players report.
    int last = std::min(totalMinConfirmed, m_sync.GetFrameCount());
    // m_nextWatcherFrame carries over between polls, so each frame goes out once and in order, and
    // a poll that confirms several frames catches up on them all.
    while (m_nextWatcherFrame <= last) {
        Rollback_Log("pushing frame %d to watchers.\n", m_nextWatcherFrame);
        GameInput input;
        input.Init(m_sync.GetGeneration(), m_nextWatcherFrame, nullptr, size);
        m_sync.GetConfirmedInputs(input.bits, size, m_nextWatcherFrame);
        for (int i = 0; i < m_numWatchers; ++i) m_watchers[i]->PushInput(input);
        m_nextWatcherFrame++;
    }
}

// Suggests waiting at most once in about four seconds of play at 60 frames: a check at frame 1
// sets the mark to 241, so the next one comes at 242. The interval is used up even when no wait is
// needed.
void P2PBackend::TimeSync(int frame) {
    if (frame <= m_nextTimeSyncFrame) return;
    m_nextTimeSyncFrame = frame + 240;
    int wait = 0;
    for (auto& endpoint : m_endpoints)
        if (endpoint->IsRunning()) wait = std::max(wait, endpoint->SuggestedWaitFrames());
    if (wait <= 0) return;
    m_timeSyncWaitTotal += wait;
    RollbackEvent event(kRollbackEventTimeSync);
    event.u.timeSync.framesAhead = wait;
    Send(event);
}
