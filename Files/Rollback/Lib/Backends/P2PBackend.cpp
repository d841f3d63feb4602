/*
 * Builds a relay session and turns what the relay and the endpoints report into session state and
 * game events. The constructor opens the transport and starts the relay protocol; the relay's
 * answer reaches OnConnected, which creates the player endpoints through DelayedInit. After that,
 * endpoint events update m_localConnectStatus, the array that the sync and the endpoints are given
 * as well. CheckInitialSync is the single gate to a running game: it clears m_synchronizing once
 * the start conditions hold, and a joining player sets the flag again.
 */
#include "Files/Rollback/Lib/Backends/P2PBackend.h"

#include <algorithm>
#include <cstring>

#include "Files/Rollback/Lib/Network/AddressParse.h"

namespace {

// Requests for game states kept waiting: far more than a relay asks for at once.
constexpr size_t kMaxRequestedStates = 64;

}  // namespace

// Members are built in the order of their declaration, so m_localConnectStatus already exists when
// m_sync receives it. The player endpoints are still missing after construction, because their
// number comes with the relay's answer.
P2PBackend::P2PBackend(RollbackCallbacks* callbacks, const RollbackEnvironment& environment, int inputSize,
                       uint32_t sessionWord, const char* relayAddress, uint16_t relayPort, uint64_t clientValue,
                       bool waitForStart, bool prefsEnabled)
    : m_callbacks(callbacks),
      m_environment(environment),
      m_random(environment.seed),
      m_sync(m_localConnectStatus),
      m_inputSize(inputSize),
      m_sessionWord(sessionWord),
      m_clientValue(clientValue),
      m_waitForStart(waitForStart),
      m_prefsEnabled(prefsEnabled) {
    m_transport.Open(environment.Net(), 0, &m_loop, this);
    // A constructor has no result to return, so a host that does not parse is logged and leaves
    // the address at 0.
    if (!Rollback_ParseHost(environment.Net(), relayAddress, &m_relayAddress.ip)) {
        Rollback_Log("Failed to parse relay address %s\n", relayAddress != nullptr ? relayAddress : "");
        m_relayAddress.ip = 0;
    }
    m_relayAddress.port = relayPort;
    m_relay = std::make_unique<UdpRelayProtocol>(environment.Clock(), m_random, &m_transport, sessionWord,
                                                 m_relayAddress, clientValue, prefsEnabled);
    m_loop.Register(m_relay.get());
    // Watcher endpoints are all created up front; AddPlayer hands them out by index, and
    // m_numWatchers counts those in use.
    for (int i = 0; i < kRollbackMaxWatchers; ++i) {
        m_watchers.push_back(std::make_unique<UdpProtocol>(environment.Clock(), m_random));
    }
}

P2PBackend::~P2PBackend() {
    // The relay leaves the loop while it still exists; deleted first, it would leave the loop with
    // a dangling pointer.
    m_loop.Unregister(m_relay.get());
    m_endpoints.clear();
    m_watchers.clear();
    m_relay.reset();
    m_requestedStates.clear();
    m_joinFrames.clear();
}

// Does the set-up that needs the size of the room. The order matters: m_numPlayers and m_endpoints
// must be in place before AddPlayer, which checks the one and indexes the other, and the connect
// statuses are reset before DisconnectOutsideMask marks some of them.
void P2PBackend::DelayedInit(int numPlayers, int localPlayer, uint32_t mask) {
    Rollback_Log("Delayed Init num_players: %u, local_player: %u.\n", numPlayers, localPlayer);
    m_numPlayers = numPlayers;
    m_localPlayer = localPlayer;
    SyncConfig config;
    config.callbacks = m_callbacks;
    config.maxPredictionFrames = 8;
    config.numPlayers = numPlayers;
    config.inputSize = m_inputSize;
    m_sync.Init(config);
    // The delay starts at 5 frames and holds until SetFrameDelay or AutoFrameDelay changes it.
    m_sync.SetFrameDelay(localPlayer, 5);

    m_endpoints.clear();
    for (int i = 0; i < numPlayers; ++i) {
        m_endpoints.push_back(std::make_unique<UdpProtocol>(m_environment.Clock(), m_random));
    }
    for (ConnectStatus& status : m_localConnectStatus) status.Reset();
    std::fill(std::begin(m_joinFrame), std::end(m_joinFrame), 0);
    // Every endpoint, the local player's too, talks to the relay.
    for (int number = 1; number <= numPlayers; ++number) {
        RollbackPlayer player;
        player.type = kRollbackPlayerRemote;
        player.playerNum = number;
        player.address = m_relayAddress.ip;
        player.port = m_relayAddress.port;
        AddPlayer(player, nullptr);
    }
    DisconnectOutsideMask(mask);
    // The local endpoint was set up like the others and loses its transport only here.
    // CheckInitialSync waits just for endpoints with a transport, so keeping it would make the
    // start wait for a handshake of this player with itself.
    m_endpoints[localPlayer]->DropTransport();
    m_endpoints[localPlayer]->SetLocal(true);
    m_initialized = true;
}

// Prepares an endpoint for a player or a watcher and starts its handshake. The silence limits come
// from the members, so values set before the relay answered still reach endpoints created later.
// StartSync comes last, when address, input size and limits are all in place.
void P2PBackend::InitEndpoint(UdpProtocol& endpoint, int queue, const RollbackAddress& address) {
    endpoint.Init(&m_transport, &m_loop, queue, address, m_localConnectStatus, m_joinFrame, m_sessionWord,
                  queue >= kRollbackWatcherHandleBase ? 0 : m_inputSize);
    endpoint.SetSilenceTimeout(m_disconnectTimeout);
    endpoint.SetSilenceNotice(m_disconnectNotifyStart);
    endpoint.StartSync();
}

// Disconnects the players whose bit is missing: with 3 players and mask 5 (binary 101) only player
// 1 goes. A mask of 0 names nobody and is taken as no restriction. Unlike DisconnectQueue, this
// sends no event and rolls nothing back.
void P2PBackend::DisconnectOutsideMask(uint32_t mask) {
    if (mask == 0) return;
    for (int i = 0; i < m_numPlayers; ++i) {
        if ((mask >> i) & 1) continue;
        Rollback_Log("Disconnecting endpoint: %u.\n", i);
        m_endpoints[i]->Disconnect();
        m_localConnectStatus[i].SetDisconnected(true);
        // The relay's word alone decides this; a player with inputs already keeps its last frame.
        if (m_localConnectStatus[i].lastFrame != -1) {
            Rollback_Log("Player %d left outside the mask after frame %d.\n", i, m_localConnectStatus[i].lastFrame);
        }
    }
}

// Player numbers count from 1 and handles from 0, so player 3 gets handle 2. A watcher's handle is
// not written to the handle argument; it is kRollbackWatcherHandleBase plus the order of adding.
int P2PBackend::AddPlayer(const RollbackPlayer& player, int* handle) {
    RollbackAddress address;
    address.ip = player.address;
    address.port = player.port;
    if (player.type == kRollbackPlayerWatcher) {
        if (m_numWatchers >= kRollbackMaxWatchers) return kRollbackTooManyWatchers;
        // Watchers can only be added while the session synchronizes, because CheckInitialSync
        // waits for each of them before the game runs.
        if (!m_synchronizing) return kRollbackInvalidRequest;
        int index = m_numWatchers++;
        InitEndpoint(*m_watchers[index], kRollbackWatcherHandleBase + index, address);
        return kRollbackOk;
    }
    if (player.playerNum < 1 || player.playerNum > m_numPlayers) return kRollbackPlayerOutOfRange;
    int queue = player.playerNum - 1;
    if (handle != nullptr) *handle = queue;
    if (player.type == kRollbackPlayerRemote) {
        // Back to synchronizing: AddLocalInput and SyncInput refuse until CheckInitialSync finds
        // the new endpoint running.
        m_synchronizing = true;
        InitEndpoint(*m_endpoints[queue], queue, address);
    } else {
        m_localPlayer = queue;
        m_endpoints[queue]->SetLocal(true);
    }
    return kRollbackOk;
}

int P2PBackend::DisconnectPlayer(int handle) {
    if (!ValidPlayer(handle)) return kRollbackPlayerOutOfRange;
    if (m_localConnectStatus[handle].Disconnected()) return kRollbackPlayerDisconnected;
    int frame = m_sync.GetFrameCount();
    if (handle == m_localPlayer) {
        Rollback_Log("Disconnecting local player %d at frame %d by user request.\n", m_localPlayer, frame);
        // Dropping the local player means leaving the others: each remote queue still connected is
        // closed at the present frame. As that frame equals the current one, DisconnectQueue has
        // nothing to roll back.
        for (int i = 0; i < m_numPlayers; ++i) {
            if (i != m_localPlayer && !m_localConnectStatus[i].Disconnected()) DisconnectQueue(i, frame);
        }
    } else {
        Rollback_Log("Disconnecting queue %d at frame %d by user request.\n", handle, m_localConnectStatus[handle].lastFrame);
        // A remote player ends at the last frame received from it. At frame 100 with input up to
        // 96, the frames since then ran on predictions and have to be simulated again without the
        // player.
        DisconnectQueue(handle, m_localConnectStatus[handle].lastFrame);
    }
    return kRollbackOk;
}

// Closes a queue at frame syncTo, corrects the simulation and tells the game.
// ConfirmedFrameOfAllPlayers may call it again for a queue already closed, with an earlier frame,
// when a peer had received less.
void P2PBackend::DisconnectQueue(int queue, int syncTo) {
    int frame = m_sync.GetFrameCount();
    m_endpoints[queue]->Disconnect();
    Rollback_Log("Changing queue %d local connect status for last frame from %d to %d on disconnect request (current: "
                 "%d).\n",
                 queue, m_localConnectStatus[queue].lastFrame, syncTo, frame);
    // The status changes before the rollback, so that the frames simulated again already count the
    // player as gone.
    m_localConnectStatus[queue].SetDisconnected(true);
    m_localConnectStatus[queue].lastFrame = syncTo;
    // At frame 100, syncTo 96 rolls back to 96, while syncTo 100 or -1 leaves the simulation
    // alone. A rollback under way is not interrupted by a second one.
    if (syncTo >= 0 && syncTo < frame && !m_sync.InRollback()) {
        Rollback_Log("adjusting simulation to account for the fact that %d disconnected @ %d.\n", queue, syncTo);
        RollBackTo(syncTo);
        Rollback_Log("finished adjusting simulation.\n");
    }
    RollbackEvent event(kRollbackEventDisconnected);
    event.u.player.player = queue;
    Send(event);
    // This player may have been the last one the start was waiting for.
    CheckInitialSync();
}

// Returns a player's queue, status and endpoint to a fresh state and starts a new handshake, so
// that the same slot can be filled again. OnJoinPlayer sets the join frame afterwards, since this
// method clears it.
void P2PBackend::ResetForReconnect(int player) {
    m_sync.ReinitQueue(player);
    m_localConnectStatus[player].Reset();
    int joinFrame = m_joinFrame[player];
    bool shared = false;
    // m_joinFrames holds each frame once, even when several players join on it. If players 1 and 2
    // both join at 300, resetting player 1 must leave 300 in the set, or IncrementFrame would not
    // announce player 2.
    for (int i = 0; i < kRollbackMaxPlayers; ++i) shared = shared || (i != player && m_joinFrame[i] == joinFrame);
    if (!shared) m_joinFrames.erase(joinFrame);
    m_joinFrame[player] = 0;
    // What the peers last reported about this player belongs to the old connection; left in place
    // it would still count in ConfirmedFrameOfAllPlayers.
    for (auto& endpoint : m_endpoints) endpoint->ClearPeerStatus(player);
    UdpProtocol& endpoint = *m_endpoints[player];
    endpoint.Reset();
    endpoint.AttachTransport(&m_transport);
    endpoint.StartSync();
}

// Bit i stands for player i: with players 0 and 2 present the mask is 5. The relay gets it with
// the request to start.
uint32_t P2PBackend::PresentMask() const {
    uint32_t mask = 0;
    for (int i = 0; i < m_numPlayers; ++i) {
        if (m_endpoints[i]->IsLocal() || m_endpoints[i]->IsConnected()) mask |= 1u << i;
    }
    return mask;
}

// Lets the game run once nothing is left to wait for. DoPoll calls it on every poll while
// synchronizing, so an early return only postpones the start to a later call.
void P2PBackend::CheckInitialSync() {
    if (!m_initialized || !m_synchronizing || !m_haveState) return;
    // With a manual start or preferences, the game waits for the relay's start message, which sets
    // m_started; a late joiner has it set in OnConnected.
    if ((m_waitForStart || m_prefsEnabled) && !m_started) return;
    for (int i = 0; i < m_numPlayers; ++i) {
        const UdpProtocol& endpoint = *m_endpoints[i];
        // Disconnected players and endpoints without a transport, such as the local one, do not
        // hold up the start.
        if (endpoint.HasTransport() && !endpoint.IsRunning() && !m_localConnectStatus[i].Disconnected()) return;
    }
    for (int i = 0; i < m_numWatchers; ++i) {
        if (!m_watchers[i]->IsRunning()) return;
    }
    if (!m_callbacks->ReadyToStart(m_numWatchers, m_numPlayers)) return;
    // The start has two steps. Before the relay's start message only a request goes out, possibly
    // on several polls in a row; the message then sets m_started and leads back here.
    if (m_started) {
        // A later join sets m_synchronizing again and passes through here a second time, but the
        // game hears of running only once.
        if (!m_runningSent) {
            m_runningSent = true;
            Send(RollbackEvent(kRollbackEventRunning));
        }
        // Cleared after the event: a call to AddLocalInput from inside that callback still gets
        // kRollbackNotSynchronized.
        m_synchronizing = false;
    } else {
        m_relay->SendStartGameRequest(PresentMask());
    }
}

// Only asks the relay; m_started changes when its start message arrives. Once the game runs, the
// call does nothing and still succeeds.
int P2PBackend::StartGame() {
    if (m_synchronizing) m_relay->SendStartGameRequest(PresentMask());
    return kRollbackOk;
}

// Translates the events that players and watchers have in common, the handle telling them apart.
// Input and Disconnected fall through to the default case, because the two callers treat them
// differently.
void P2PBackend::OnEndpointEvent(const UdpProtocolEvent& event, int handle) {
    switch (event.type) {
    case UdpProtocolEvent::Connected: {
        RollbackEvent out(kRollbackEventConnected);
        out.u.player.player = handle;
        Send(out);
        break;
    }
    case UdpProtocolEvent::Synchronizing: {
        RollbackEvent out(kRollbackEventSynchronizing);
        out.u.synchronizing.player = handle;
        out.u.synchronizing.count = event.count;
        out.u.synchronizing.total = event.total;
        Send(out);
        break;
    }
    case UdpProtocolEvent::Synchronized: {
        RollbackEvent out(kRollbackEventSynchronized);
        out.u.player.player = handle;
        Send(out);
        CheckInitialSync();
        break;
    }
    case UdpProtocolEvent::NetworkInterrupted: {
        RollbackEvent out(kRollbackEventInterrupted);
        out.u.interrupted.player = handle;
        out.u.interrupted.disconnectTimeoutMs = event.disconnectTimeout;
        Send(out);
        break;
    }
    case UdpProtocolEvent::NetworkResumed: {
        RollbackEvent out(kRollbackEventResumed);
        out.u.player.player = handle;
        Send(out);
        break;
    }
    default: break;
    }
}

void P2PBackend::OnPlayerEndpointEvent(const UdpProtocolEvent& event, int queue) {
    OnEndpointEvent(event, queue);
    if (event.type == UdpProtocolEvent::Disconnected) {
        // The endpoint's own notice ends here too when the player was closed by another path, so
        // the game gets no second disconnected event.
        if (!m_localConnectStatus[queue].Disconnected()) DisconnectPlayer(queue);
        return;
    }
    // Input that arrives after the disconnect is dropped: the player's last frame was settled
    // then, and raising it would contradict the other peers.
    if (event.type != UdpProtocolEvent::Input || m_localConnectStatus[queue].Disconnected()) return;
    ConnectStatus& status = m_localConnectStatus[queue];
    const GameInput& input = event.input;
    // Input of an older generation passes only when it continues the queue without a gap. With
    // status generation 200 and last frame 210, generation 100 may still bring frame 211, but
    // frame 205 is dropped.
    if (status.Generation() > input.generation && input.frame != status.lastFrame + 1) {
        Rollback_Log("Dropping input (%d, %d) of queue %d: older than generation %d.\n", input.generation, input.frame,
                     queue, status.Generation());
        return;
    }
    // When the sync does not take an input of the current or a later generation, the status stays
    // as it was, so lastFrame never claims that input. For an older generation the status moves on
    // even so.
    if (!m_sync.AddRemoteInput(queue, input) && input.generation >= m_sync.GetGeneration()) return;
    Rollback_Log("setting remote connect status for queue %d to %d\n", queue, input.frame);
    status.SetGeneration(input.generation);
    status.lastFrame = input.frame;
}

// The index is not given back: m_numWatchers never goes down, so the handles of the other watchers
// keep their meaning.
void P2PBackend::OnWatcherEndpointEvent(const UdpProtocolEvent& event, int index) {
    int handle = kRollbackWatcherHandleBase + index;
    OnEndpointEvent(event, handle);
    if (event.type != UdpProtocolEvent::Disconnected) return;
    m_watchers[index]->Disconnect();
    RollbackEvent out(kRollbackEventDisconnected);
    out.u.player.player = handle;
    Send(out);
}

void P2PBackend::OnConnected(const RelayEvent& event) {
    // A second answer would rebuild the endpoints and queues under a session already using them.
    if (m_initialized) {
        Rollback_Log("Ignoring a second room answer from the relay.\n");
        return;
    }
    // Checked before anything is sized or shifted by these values: the local index must lie inside
    // the room, and the room must fit the fixed arrays.
    if (event.roomSize < 1 || event.roomSize > kRollbackMaxPlayers || event.you < 0 || event.you >= event.roomSize) {
        Rollback_Log("Ignoring a room of %d players with local player %d from the relay.\n", event.roomSize, event.you);
        return;
    }
    // Keeps the bits of real players only: a room of 4 gives (1 << 4) - 1 = 15, so bits 4 and up
    // are cleared.
    uint32_t mask = event.playerMask & ((1u << event.roomSize) - 1);
    DelayedInit(event.roomSize, event.you, mask);
    // A negative join frame means a game that has not begun; 0 or more means joining one that
    // runs.
    int frame = event.joinFrame;
    if (frame >= 0) {
        // This peer joins a running game: it waits for the game state.
        m_started = true;
        // Holds CheckInitialSync back until OnGameState has stored a state.
        m_haveState = false;
        m_sync.SetFrameCount(frame);
        m_joinFrame[m_localPlayer] = frame;
        m_joinFrames.insert(frame);
        for (int i = 0; i < m_numPlayers; ++i) {
            if (((mask >> i) & 1) == 0) continue;
            // Joining at 300 sets the last frame to 299 for each player in the mask, so the first
            // input expected is 300. Status, queue and endpoint must agree on this, or the first
            // real input would look like a gap.
            m_localConnectStatus[i].lastFrame = frame - 1;
            m_sync.Queue(i).SetStartFrame(frame - 1);
            m_endpoints[i]->SetFirstFrame(frame);
        }
        m_nextChecksumFrame = frame + 1;
    }
    // Sent last, when the queues exist and the game can already answer with calls such as
    // SetFrameDelay.
    RollbackEvent out(kRollbackEventPlayerInfo);
    out.u.playerInfo.localPlayer = m_localPlayer;
    out.u.playerInfo.numPlayers = m_numPlayers;
    out.u.playerInfo.startFrame = frame;
    Send(out);
}

void P2PBackend::OnJoinPlayer(const RelayEvent& event) {
    int player = event.player;
    int frame = event.frame;
    // The join has to lie in the future, because SyncInput and IncrementFrame act on it when the
    // frame count gets there. At frame 100 a join at 101 is accepted and one at 100 is ignored. A
    // player still connected or running is not replaced.
    if (!ValidPlayer(player) || player == m_localPlayer || m_endpoints[player]->IsConnected() ||
        m_endpoints[player]->IsRunning() || frame <= m_sync.GetFrameCount()) {
        Rollback_Log("Ignoring a join of player %d at frame %d (now %d).\n", player, frame, m_sync.GetFrameCount());
        return;
    }
    // Stops the game for everyone here until the new player's handshake is done.
    m_synchronizing = true;
    ResetForReconnect(player);
    m_localConnectStatus[player].lastFrame = frame - 1;
    m_joinFrame[player] = frame;
    m_joinFrames.insert(frame);
    m_sync.Queue(player).SetStartFrame(frame - 1);
    m_endpoints[player]->SetFirstFrame(frame);
}

// Carries out what the relay decided. Messages that change the session are checked against its
// current phase first; the rest are copied into events for the game.
void P2PBackend::OnRelayEvent(RelayEvent& event) {
    switch (event.kind) {
    case RelayEvent::kConnected: OnConnected(event); break;
    case RelayEvent::kConnectionRejected: Send(RollbackEvent(kRollbackEventClientVersion)); break;
    case RelayEvent::kGameFull: Send(RollbackEvent(kRollbackEventGameFull)); break;
    case RelayEvent::kStartGame:
        // A start message counts only while synchronizing and after the room is known, since the
        // mask below needs m_numPlayers.
        if (!m_synchronizing || !m_initialized) break;
        m_started = true;
        // Players the relay left out are disconnected before the check, so that it does not wait
        // for them.
        DisconnectOutsideMask(event.playerMask & ((1u << m_numPlayers) - 1));
        CheckInitialSync();
        break;
    case RelayEvent::kEndGame: {
        RollbackEvent out(kRollbackEventGameEnded);
        RollbackEvent_CopyText(out.u.gameEnded.reason, sizeof out.u.gameEnded.reason, event.text, sizeof event.text);
        Send(out);
        break;
    }
    case RelayEvent::kNotSupportedProtocolVersion: {
        RollbackEvent out(kRollbackEventProtocolVersion);
        out.u.protocolVersion.value = event.value;
        RollbackEvent_CopyText(out.u.protocolVersion.text, sizeof out.u.protocolVersion.text, event.text,
                               sizeof event.text);
        Send(out);
        break;
    }
    case RelayEvent::kChatMsg: {
        RollbackEvent out(kRollbackEventChat);
        out.u.chat.source = event.src;
        out.u.chat.destination = event.dest;
        RollbackEvent_CopyText(out.u.chat.text, sizeof out.u.chat.text, event.content, sizeof event.content);
        Send(out);
        break;
    }
    case RelayEvent::kPlayerPrefs: {
        RollbackEvent out(kRollbackEventPlayerPrefs);
        // Longer preferences are cut to kRollbackMaxPrefsBytes, the limit SetPlayerPrefs keeps for
        // outgoing ones.
        int size = std::min(static_cast<int>(event.data.size()), kRollbackMaxPrefsBytes);
        out.u.prefs.player = event.player;
        out.u.prefs.size = size;
        if (size > 0) std::memcpy(out.u.prefs.data, event.data.data(), static_cast<size_t>(size));
        Send(out);
        break;
    }
    case RelayEvent::kHighLatency: Send(RollbackEvent(kRollbackEventLatencyTooHigh)); break;
    case RelayEvent::kDropPlayer:
        // A drop is honoured only before the game runs, when the slot can simply be reset for
        // another connection. The local player cannot be dropped this way.
        if (!m_synchronizing || !ValidPlayer(event.player) || event.player == m_localPlayer) {
            Rollback_Log("Ignoring a drop of player %d.\n", event.player);
            break;
        }
        ResetForReconnect(event.player);
        // Tells the relay that the slot is free, after the reset has been done.
        m_relay->SendPlayerDropped(event.player);
        break;
    case RelayEvent::kJoinPlayer: OnJoinPlayer(event); break;
    case RelayEvent::kStateRequest: {
        // A negative frame asks for the latest confirmed state; while nothing is confirmed there
        // is none to give.
        int frame = event.frame >= 0 ? event.frame : m_sync.GetConfirmedFrame();
        if (frame < 0) break;
        // With 64 frames waiting, a request for another frame is refused, but one for a frame
        // already in the set passes, as it does not make the set grow. ServeStateRequests answers
        // them during a later step of the poll.
        if (m_requestedStates.size() >= kMaxRequestedStates && m_requestedStates.count(frame) == 0) {
            Rollback_Log("Ignoring a request for the state of frame %d: too many wait.\n", frame);
            break;
        }
        m_requestedStates.insert(frame);
        break;
    }
    case RelayEvent::kGameState: OnGameState(event); break;
    default: break;
    }
}

// Gives a datagram to the first endpoint that claims it. The player endpoints all have the relay's
// address, so the sender alone cannot tell them apart and MatchesSender gets the message too. Only
// the watchers in use are asked.
void P2PBackend::OnPeerMessage(const RollbackAddress& from, const uint8_t* message, size_t length) {
    for (auto& endpoint : m_endpoints) {
        if (!endpoint->MatchesSender(from, message, length)) continue;
        endpoint->Deliver(message, length);
        return;
    }
    for (int i = 0; i < m_numWatchers; ++i) {
        if (!m_watchers[i]->MatchesSender(from, message, length)) continue;
        m_watchers[i]->Deliver(message, length);
        return;
    }
    Rollback_Log("Ignoring a datagram of %zu bytes from %s:%d.\n", length, from.Text().c_str(), from.port);
}

void P2PBackend::OnRelayMessage(const RollbackAddress& from, const RelayMsg& message, size_t length) {
    // Only the relay speaks the relay protocol: anyone else who knows its magic is ignored.
    if (from != m_relayAddress) {
        Rollback_Log("Ignoring a relay message from %s:%d, which is not the relay.\n", from.Text().c_str(), from.port);
        return;
    }
    Rollback_Log("Received relay msg: %u, type: %u.\n", message.messageId, message.type);
    m_relay->Receive(message);
}

int P2PBackend::SendChat(const char* text, int destination) {
    m_relay->SendChat(text, destination);
    return kRollbackOk;
}

int P2PBackend::SetPlayerPrefs(const void* bytes, int size) {
    if (!m_prefsEnabled) return kRollbackInvalidRequest;
    // Once the game runs, preferences are ignored and the call reports success before size or
    // bytes are looked at.
    if (!m_synchronizing) return kRollbackOk;
    if (size > kRollbackMaxPrefsBytes) return kRollbackPrefsTooLong;
    if (size < 0 || (size > 0 && bytes == nullptr)) return kRollbackInvalidRequest;
    m_relay->SendPlayerPrefs(bytes, size);
    return kRollbackOk;
}

int P2PBackend::SetUserToken(const char* text) { return m_relay->SetUserToken(text); }

// The member serves endpoints that InitEndpoint sets up later; the player endpoints that have a
// transport change at once. Watchers already added keep their earlier value.
int P2PBackend::SetDisconnectTimeout(int ms) {
    m_disconnectTimeout = ms;
    for (auto& endpoint : m_endpoints)
        if (endpoint->HasTransport()) endpoint->SetSilenceTimeout(ms);
    return kRollbackOk;
}

int P2PBackend::SetDisconnectNotifyStart(int ms) {
    m_disconnectNotifyStart = ms;
    for (auto& endpoint : m_endpoints)
        if (endpoint->HasTransport()) endpoint->SetSilenceNotice(ms);
    return kRollbackOk;
}

int P2PBackend::EnableChecksumReports(bool enable) {
    m_checksumReports = enable;
    return kRollbackOk;
}

int P2PBackend::SetSendLatency(int ms) {
    for (auto& endpoint : m_endpoints)
        if (endpoint->IsRunning()) endpoint->SetNetworkDelay(ms);
    m_relay->SetNetworkDelay(ms);
    return kRollbackOk;
}

int P2PBackend::GetNetworkStats(RollbackNetworkStats* stats, int handle) {
    if (!ValidPlayer(handle)) return kRollbackPlayerOutOfRange;
    *stats = RollbackNetworkStats();
    m_endpoints[handle]->ReadNetworkStats(&stats->pendingOutput, &stats->roundTripMs, &stats->kbpsSent,
                                          &stats->localFrameAdvantage);
    return kRollbackOk;
}

// Measures rates between two baselines at least 500 ms apart. The first call only takes a
// baseline, and an early call changes nothing, so the caller keeps its previous numbers in both
// cases.
void P2PBackend::UpdateNetworkStats(RollbackSessionStats* stats) {
    if (m_numPlayers == 0) return;
    uint32_t now = m_environment.Clock().NowMs();
    if (!m_statsBaseline.set) {
        m_statsBaseline = {true, now, m_transport.PacketsSent(), m_transport.PacketsReceived(), m_transport.BytesSent(),
                           m_transport.BytesReceived()};
        return;
    }
    // Unsigned subtraction gives the right span even when the millisecond counter wraps around.
    uint32_t elapsed = now - m_statsBaseline.time;
    if (elapsed < 500) return;
    float ms = static_cast<float>(elapsed);
    // Bits per millisecond equal kilobits per second: 8000 bytes in 1000 ms give 8000 * 8 / 1000 =
    // 64. For packets the factor is 1000, so 30 in 500 ms give 60 per second.
    stats->kbitsSentPerSecond = static_cast<float>(m_transport.BytesSent() - m_statsBaseline.bytesSent) * 8 / ms;
    stats->kbitsReceivedPerSecond = static_cast<float>(m_transport.BytesReceived() - m_statsBaseline.bytesReceived) * 8 / ms;
    stats->packetsSentPerSecond = static_cast<float>(m_transport.PacketsSent() - m_statsBaseline.packetsSent) * 1000 / ms;
    stats->packetsReceivedPerSecond =
        static_cast<float>(m_transport.PacketsReceived() - m_statsBaseline.packetsReceived) * 1000 / ms;
    stats->frameRate = MeasuredFrameRate();
    stats->framesRolledBack = m_sync.FramesRolledBack();
    stats->localFrameDelay = m_localPlayer >= 0 ? m_sync.GetFrameDelay(m_localPlayer) : 0;
    stats->timeSyncWaitTotal = m_timeSyncWaitTotal;
    stats->inputsRejected = m_sync.InputsRejected();
    stats->relayPing = m_relay->AveragePing();
    stats->localPlayer = m_localPlayer;
    stats->remotePlayers = m_numPlayers - 1;
    stats->players.clear();
    for (int i = 0; i < m_numPlayers; ++i) {
        const UdpProtocol& endpoint = *m_endpoints[i];
        if (!endpoint.HasTransport()) continue;
        stats->players.push_back({i, endpoint.LocalFrameAdvantage(), endpoint.RoundTripMs(), endpoint.RemoteFrameRate(),
                                  endpoint.RemoteFrameDelay()});
    }
    m_statsBaseline = {true, now, m_transport.PacketsSent(), m_transport.PacketsReceived(), m_transport.BytesSent(),
                       m_transport.BytesReceived()};
}
