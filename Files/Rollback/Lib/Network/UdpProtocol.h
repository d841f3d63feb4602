// One endpoint of the peer protocol: the link between this process and one remote player or
// watcher. It synchronises with its peer by a five-round-trip handshake, sends the local
// inputs the peer has not acknowledged as delta-encoded bits, turns received input messages into
// input events, measures round-trip time and frame advantage, keeps the link alive and raises
// events when the peer goes quiet, comes back or disconnects.
//
// Everything a peer sends is outside input: a datagram is accepted only from the peer's address
// (and, through the relay, with the route byte of this endpoint's player), after the handshake
// only with the peer's magic, and an input message only when every frame and every delta in it
// checks; anything else is logged and dropped, leaving the endpoint as it was.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Files/Rollback/Lib/GameInput.h"
#include "Files/Rollback/Lib/Network/UdpMsg.h"
#include "Files/Rollback/Lib/Network/UdpTransport.h"
#include "Files/Rollback/Lib/RollbackSupport.h"
#include "Files/Rollback/Lib/Sync.h"

constexpr int kUdpSyncRoundTrips = 5;
// Unacknowledged inputs an endpoint keeps: far more than a peer that acknowledges as it should
// ever leaves (the prediction barrier stops the game after a few frames), so only a peer that
// never acknowledges reaches it, and it is then reported disconnected.
constexpr size_t kMaxPendingOutput = 1024;

struct UdpProtocolEvent {
    enum Type { Connected, Synchronizing, Synchronized, Input, Disconnected, NetworkInterrupted, NetworkResumed };
    explicit UdpProtocolEvent(Type eventType = Connected) : type(eventType) {}

    Type type;
    int total = 0, count = 0;         // synchronizing
    GameInput input;                  // input
    int disconnectTimeout = 0;        // network interrupted
};

class UdpProtocol final : public LoopSink {
public:
    enum class State { Syncing, Running, Disconnected };

    // The environment's clock and the session's generator serve every endpoint of a session.
    UdpProtocol(RollbackClock& clock, RollbackRandom& random);
    ~UdpProtocol() override;
    UdpProtocol(const UdpProtocol&) = delete;
    UdpProtocol& operator=(const UdpProtocol&) = delete;

    // inputSize: the bytes of each input the peer may send (an input message of another size is
    // refused). localConnectStatus and joinFrames: the session's tables of 4 entries, or null.
    void Init(UdpTransport* transport, PollLoop* loop, int queue, const RollbackAddress& peer,
              ConnectStatus* localConnectStatus, const int* joinFrames, uint32_t sessionWord, int inputSize);
    void Reset();
    void StartSync();
    void PushInput(const GameInput& input);
    // Acknowledges the last input received from the peer.
    void SendInputAck();
    bool MatchesSender(const RollbackAddress& from, const uint8_t* message, size_t length) const;
    void Deliver(const uint8_t* message, size_t length);
    bool NextEvent(UdpProtocolEvent* event);
    void Disconnect();
    void SetSilenceTimeout(int ms) { m_disconnectTimeout = ms; }
    void SetSilenceNotice(int ms) { m_disconnectNotifyStart = ms; }
    void SetFirstFrame(int frame);
    void UpdateFrameAdvantage(int frame, int frameDelay);
    int SuggestedWaitFrames() const;
    void ReadNetworkStats(int* pendingOutput, int* roundTripMs, int* kbpsSent, int* localFrameAdvantage) const;
    // Whether the peer reports the player connected, and the last frame it has of the player.
    bool PeerStatus(int player, int* lastFrame) const;
    void ClearPeerStatus(int player) {
        m_peerConnectStatus[player].word = 0;
        m_peerConnectStatus[player].lastFrame = -1;
    }
    const ConnectStatus& PeerConnectStatus(int player) const { return m_peerConnectStatus[player]; }
    void OnNewGeneration(int generation);
    void SetLocalFrameRate(int rate) { m_localFrameRate = rate; }
    void SetNetworkDelay(int ms) { m_networkDelay = ms; }
    void SetLocal(bool local) { m_local = local; }
    // The local player's slot sends nothing.
    void DropTransport() { m_transport = nullptr; }
    void AttachTransport(UdpTransport* transport) { m_transport = transport; }

    bool IsConnected() const { return m_connected; }
    bool IsRunning() const { return m_state == State::Running; }
    bool HasTransport() const { return m_transport != nullptr; }
    bool IsLocal() const { return m_local; }
    State CurrentState() const { return m_state; }
    int Queue() const { return m_queue; }
    int RoundTripMs() const { return m_roundTripTime; }
    int RemoteFrameRate() const { return m_remoteFrameRate; }
    int RemoteFrameDelay() const { return m_remoteFrameDelay; }
    int LocalFrameAdvantage() const { return m_localFrameAdvantage; }
    size_t PendingOutput() const { return m_pendingOutput.size(); }
    const GameInput& LastReceivedInput() const { return m_lastReceivedInput; }

    bool OnPoll() override;

private:
    struct QueueEntry {
        uint32_t queueTime;
        RollbackAddress dest;
        std::unique_ptr<UdpMsg> msg;
    };
    struct DelayedMessage {
        uint32_t deliveryTime;
        std::vector<uint8_t> bytes;
    };

    uint32_t Now() const { return m_clock.NowMs(); }
    uint32_t Jitter(int delay);
    void SendMsg(std::unique_ptr<UdpMsg> msg);
    void PumpSendQueue();
    void Transmit(UdpMsg& msg, const RollbackAddress& dest);
    void SendSyncRequest();
    void SendPendingOutput();
    void QueueEvent(const UdpProtocolEvent& event);
    void HandleMessage(const uint8_t* bytes, size_t length);
    bool OnSyncRequest(const UdpMsg& msg);
    bool OnSyncReply(const UdpMsg& msg);
    bool OnInput(const UdpMsg& msg);
    bool OnQualityReport(const UdpMsg& msg);
    bool OnQualityReply(const UdpMsg& msg);
    bool OnInputAck(const UdpMsg& msg);
    // Decodes the message's inputs on a copy; false when a frame or a delta does not check.
    bool DecodeInputs(const UdpMsg& msg, GameInput* running, std::vector<GameInput>* applied);
    void DropAckedInputs(int ackGeneration, int ackFrame);
    void UpdateStats();
    void RunTimers(uint32_t now);
    void LogMsg(const char* prefix, const UdpMsg& msg) const;

    RollbackClock& m_clock;
    RollbackRandom& m_random;
    UdpTransport* m_transport = nullptr;
    PollLoop* m_loop = nullptr;
    RollbackAddress m_peer;
    uint16_t m_magic = 0;
    int m_queue = -1;
    bool m_local = false;
    uint16_t m_remoteMagic = 0;
    bool m_connected = false;
    int m_startFrame = -1;
    int m_inputSize = 0;

    int m_networkDelay = 0;
    int m_oopPercent = 0;
    struct {
        uint32_t sendTime = 0;
        RollbackAddress dest;
        std::unique_ptr<UdpMsg> msg;
    } m_oopPacket;
    std::deque<QueueEntry> m_sendQueue;
    std::deque<DelayedMessage> m_receiveDelay;

    int m_roundTripTime = 0;
    int m_packetsSent = 0;
    int m_bytesSent = 0;
    int m_kbpsSent = 0;
    uint32_t m_statsStartTime = 0;

    ConnectStatus* m_localConnectStatus = nullptr;
    ConnectStatus m_peerConnectStatus[kUdpMsgMaxPlayers];
    const int* m_joinFrames = nullptr;

    State m_state = State::Syncing;
    struct {
        int roundTripsRemaining = 0;
        uint32_t random = 0;
        bool requestSeen = false;
    } m_sync;
    struct {
        uint32_t lastQualityReportTime = 0;
        uint32_t lastNetworkStatsInterval = 0;
        uint32_t lastInputPacketRecvTime = 0;
    } m_running;

    int m_localFrameAdvantage = 0;
    int m_localFrameRate = 60;
    int m_remoteFrameRate = 60;
    int m_localFrameDelay = 0;
    int m_remoteFrameDelay = 0;

    std::deque<GameInput> m_pendingOutput;
    GameInput m_lastReceivedInput;
    uint32_t m_lastInputTime = 0;
    GameInput m_lastSentInput;
    GameInput m_lastAckedInput;
    uint32_t m_lastSendTime = 0;
    uint32_t m_lastRecvTime = 0;
    uint32_t m_lastSyncRequestTime = 0;
    uint32_t m_shutdownTimeout = 0;
    bool m_disconnectEventSent = false;
    int m_disconnectTimeout = 0;
    int m_disconnectNotifyStart = 0;
    bool m_disconnectNotifySent = false;
    uint16_t m_nextSendSeq = 0;
    uint16_t m_nextRecvSeq = 0;
    int m_advantageHistory[40] = {};
    std::deque<UdpProtocolEvent> m_eventQueue;
    uint32_t m_sessionWord = 0;
};
