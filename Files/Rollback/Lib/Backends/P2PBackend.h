// The networked rollback session: up to 4 players, each with an input queue and a peer
// endpoint, and up to 32 watchers, reached through a relay server over one UDP transport. The
// relay tells the session the game's shape (number of players, which one is local, the start
// frame) and starts the game; players may join late, drop and reconnect; every frame the
// session sends local input to the peers, rolls back when a prediction failed, finds the frame
// everyone has confirmed, tunes the frame delay, reports checksums, feeds watchers, serves and
// receives game states for late joiners and asks the game to wait when it runs ahead.
//
// What the relay and the peers send is outside input: a value that would break an invariant of
// the session (a player index out of range, a join in the past, a state the ring no longer holds)
// is logged and dropped, never asserted on.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Files/Rollback/Lib/Network/UdpProtocol.h"
#include "Files/Rollback/Lib/Network/UdpRelayProtocol.h"
#include "Files/Rollback/Lib/Network/UdpTransport.h"
#include "Files/Rollback/Lib/RollbackSession.h"
#include "Files/Rollback/Lib/RollbackSupport.h"
#include "Files/Rollback/Lib/Sync.h"

class P2PBackend final : public RollbackSession, public UdpTransportCallbacks {
public:
    // inputSize in 1..30 (the session holder checks it first).
    P2PBackend(RollbackCallbacks* callbacks, const RollbackEnvironment& environment, int inputSize, uint32_t sessionWord,
               const char* relayAddress, uint16_t relayPort, uint64_t clientValue, bool waitForStart, bool prefsEnabled);
    ~P2PBackend() override;

    // The session calls; the set-up ones are in P2PBackend.cpp, the frame loop in P2PBackend_Frame.cpp.
    int DoPoll() override;
    int AddPlayer(const RollbackPlayer& player, int* handle) override;
    int AddLocalInput(int handle, const void* bytes, int size) override;
    int SyncInput(void* values, int size, int* disconnectMask) override;
    int IncrementFrame() override;
    int DisconnectPlayer(int handle) override;
    int GetNetworkStats(RollbackNetworkStats* stats, int handle) override;
    int SetFrameDelay(int frames) override;
    int SetDisconnectTimeout(int ms) override;
    int SetDisconnectNotifyStart(int ms) override;
    int EnableChecksumReports(bool enable) override;
    int BeginGeneration(bool start) override;
    int StartGame() override;
    int SendChat(const char* text, int destination) override;
    int SetPlayerPrefs(const void* bytes, int size) override;
    int SetUserToken(const char* text) override;
    int SetSendLatency(int ms) override;
    int GetConfirmedFrame() override;
    void UpdateNetworkStats(RollbackSessionStats* stats) override;

    void OnPeerMessage(const RollbackAddress& from, const uint8_t* message, size_t length) override;
    void OnRelayMessage(const RollbackAddress& from, const RelayMsg& message, size_t length) override;

    // For the runner's diagnosis and for tests.
    bool Synchronizing() const { return m_synchronizing; }
    bool Initialized() const { return m_initialized; }
    int NumPlayers() const { return m_numPlayers; }
    int LocalPlayer() const { return m_localPlayer; }
    int FrameCount() const { return m_sync.GetFrameCount(); }
    uint16_t LocalPort() const { return m_transport.LocalPort(); }
    const UdpRelayProtocol& Relay() const { return *m_relay; }
    const Sync& SyncState() const { return m_sync; }
    int MeasuredFrameRate() const;

private:
    // Set-up (P2PBackend.cpp).
    void DelayedInit(int numPlayers, int localPlayer, uint32_t mask);
    void InitEndpoint(UdpProtocol& endpoint, int queue, const RollbackAddress& address);
    void DisconnectOutsideMask(uint32_t mask);
    void DisconnectQueue(int queue, int syncTo);
    void ResetForReconnect(int player);
    void CheckInitialSync();
    uint32_t PresentMask() const;
    void OnEndpointEvent(const UdpProtocolEvent& event, int handle);
    void OnPlayerEndpointEvent(const UdpProtocolEvent& event, int queue);
    void OnWatcherEndpointEvent(const UdpProtocolEvent& event, int index);
    void OnRelayEvent(RelayEvent& event);
    void OnConnected(const RelayEvent& event);
    void OnJoinPlayer(const RelayEvent& event);
    void Send(const RollbackEvent& event) { m_callbacks->OnEvent(event); }
    bool ValidPlayer(int player) const { return player >= 0 && player < m_numPlayers; }

    // Frame loop (P2PBackend_Frame.cpp).
    std::vector<bool> PlayerIsActive(int frame) const;
    void PumpEvents();
    void AutoFrameDelay();
    // Re-simulates from the frame, or from further back when a prediction failed earlier; never
    // from before the oldest frame the ring holds.
    void RollBackTo(int frame);
    void ServeStateRequests();
    void OnGameState(const RelayEvent& event);
    void UpdateFrameRate(int frame);
    int ConfirmedFrameOfAllPlayers();
    void ReportChecksum(int totalMinConfirmed);
    void FeedWatchers(int totalMinConfirmed);
    void TimeSync(int frame);

    RollbackCallbacks* m_callbacks;
    RollbackEnvironment m_environment;
    RollbackRandom m_random;
    PollLoop m_loop;
    UdpTransport m_transport;
    std::unique_ptr<UdpRelayProtocol> m_relay;
    ConnectStatus m_localConnectStatus[kRollbackMaxPlayers];
    Sync m_sync;
    std::vector<std::unique_ptr<UdpProtocol>> m_endpoints;
    std::vector<std::unique_ptr<UdpProtocol>> m_watchers;
    int m_numWatchers = 0;
    int m_inputSize;
    bool m_synchronizing = true;
    bool m_initialized = false;
    bool m_runningSent = false;
    int m_numPlayers = 0;
    int m_nextTimeSyncFrame = 0;
    int m_timeSyncWaitTotal = 0;
    int m_nextWatcherFrame = 0;
    int m_nextChecksumFrame = 0;
    bool m_checksumReports = false;
    int m_disconnectTimeout = 5000;
    int m_disconnectNotifyStart = 750;
    uint32_t m_sessionWord;
    RollbackAddress m_relayAddress;
    int m_localPlayer = -1;
    uint64_t m_clientValue;
    bool m_waitForStart;
    bool m_prefsEnabled;
    bool m_started = false;
    bool m_haveState = true;
    bool m_autoFrameDelay = false;
    struct {
        int sampleCount = 0;
        int lastFrame = -1;
        uint32_t lastTime = 0;
        int samples[10] = {60, 60, 60, 60, 60, 60, 60, 60, 60, 60};
    } m_frameRate;
    std::set<int> m_requestedStates;
    std::set<int> m_joinFrames;
    int m_joinFrame[kRollbackMaxPlayers] = {};
    struct {
        bool set = false;
        uint32_t time = 0;
        uint32_t packetsSent = 0, packetsReceived = 0, bytesSent = 0, bytesReceived = 0;
    } m_statsBaseline;
};
