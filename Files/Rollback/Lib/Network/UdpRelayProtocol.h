// The endpoint towards the relay server: it announces the session (user token, latency), learns
// the session's seat in the room, asks for and hears of the game's start, reports frames and
// checksums, carries chat and player preferences, hears of dropped and joining players, and sends
// or receives whole game states cut into slices. Most messages are reliable: each carries an id
// and goes again on every poll until the relay acknowledges it.
//
// What the relay sends is outside input: counts, indices and lengths are checked, a slice that
// does not fit the state being assembled is dropped, and the events queued for the session are
// bounded.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "Files/Rollback/Lib/Network/RelayMsg.h"
#include "Files/Rollback/Lib/Network/UdpTransport.h"
#include "Files/Rollback/Lib/RollbackSupport.h"

struct RelayEvent {
    enum Kind {
        kConnected = 0,
        kConnectionRejected = 1,
        kGameFull = 2,
        kStartGame = 3,
        kEndGame = 4,
        kNotSupportedProtocolVersion = 5,
        kChatMsg = 6,
        kPlayerPrefs = 7,
        kHighLatency = 8,
        kDropPlayer = 9,
        kJoinPlayer = 10,
        kStateRequest = 11,
        kGameState = 12,
    };
    int kind = kConnected;
    // kConnected
    int roomSize = 0, you = 0, joinFrame = 0;
    uint32_t playerMask = 0;  // also the peers of kStartGame
    uint32_t sequence = 0;    // kStartGame, kChatMsg, kPlayerPrefs
    uint8_t value = 0;        // kNotSupportedProtocolVersion
    char text[256] = {};      // kEndGame, kNotSupportedProtocolVersion (zero-terminated)
    int32_t src = 0, dest = 0;
    char content[129] = {};   // kChatMsg (zero-terminated)
    int32_t player = 0;       // kPlayerPrefs, kDropPlayer, kJoinPlayer
    int32_t frame = 0;        // kJoinPlayer, kStateRequest, kGameState
    int32_t generation = 0;   // kGameState
    bool compressed = false;  // kGameState
    std::vector<uint8_t> data;  // kPlayerPrefs (at most 800 bytes), kGameState

    static const char* Name(int kind);
};

class UdpRelayProtocol final : public LoopSink {
public:
    enum class State { Idle, Pinging, AwaitingPong, AwaitingResponse, Answered };

    UdpRelayProtocol(RollbackClock& clock, RollbackRandom& random, UdpTransport* transport, uint32_t sessionWord,
                     const RollbackAddress& relay, uint64_t clientValue, bool prefsEnabled);
    ~UdpRelayProtocol() override;
    UdpRelayProtocol(const UdpRelayProtocol&) = delete;
    UdpRelayProtocol& operator=(const UdpRelayProtocol&) = delete;

    // 0, or kRollbackInvalidToken (13) leaving the stored token as it was.
    int SetUserToken(const char* text);
    void SendReliable(std::unique_ptr<RelayMsg> msg);
    void SendUnreliable(std::unique_ptr<RelayMsg> msg);
    // A relay message from the transport (the session checked that the relay sent it).
    void Receive(const RelayMsg& msg);
    bool NextEvent(RelayEvent* event);

    void SendStartGameRequest(uint32_t playerMask);
    void SendChecksumReport(int frame, uint32_t checksum);
    void SendChat(const char* text, int destination);
    void SendPlayerPrefs(const void* data, int length);
    void SendPlayerDropped(int player);
    void SendFrameReport(int frame);
    // Cuts the state into slices of 1000 bytes (at most 255); false, sending nothing, when it
    // needs more.
    bool SendGameState(int frame, int generation, const uint8_t* data, int length);

    bool OnPoll() override;

    State CurrentState() const { return m_state; }
    float AveragePing() const { return m_averagePing; }
    int NetworkDelay() const { return m_networkDelay; }
    void SetNetworkDelay(int ms) { m_networkDelay = ms; }
    size_t UnacknowledgedCount() const { return m_msgById.size(); }
    const RollbackAddress& Relay() const { return m_relay; }

private:
    struct Stored {
        uint32_t sendTime;
        std::unique_ptr<RelayMsg> msg;
    };
    struct Delayed {
        uint32_t deliveryTime;
        std::unique_ptr<RelayMsg> msg;
    };
    struct Ordered {
        uint32_t sequence;
        uint64_t arrival;  // keeps equal sequences in arrival order
        std::unique_ptr<RelayEvent> event;
    };

    uint32_t Now() const { return m_clock.NowMs(); }
    uint32_t Jitter(int delay);
    void Transmit(const RelayMsg& msg);
    // Sends every stored message that is due, or only the one with that id.
    void ResendPass(int64_t onlyId = -1);
    void RunStateMachine();
    void Handle(const RelayMsg& msg);
    void OnPong(const RelayMsg& msg);
    void OnRejected(const RelayMsg& msg);
    void OnStateSlice(const RelayMsg& msg);
    void Raise(std::unique_ptr<RelayEvent> event);
    void DrainOrdered();
    // The heap's order: the lowest sequence on top, equal ones in arrival order.
    static bool Later(const Ordered& a, const Ordered& b);
    void LogMsg(const char* tag, const RelayMsg& msg) const;

    RollbackClock& m_clock;
    RollbackRandom& m_random;
    UdpTransport* m_transport;
    uint32_t m_sessionWord;
    RollbackAddress m_relay;
    uint64_t m_clientValue;
    bool m_prefsEnabled;
    uint8_t m_userToken[16] = {};
    uint32_t m_nextMessageId = 0;
    uint32_t m_incomingChatSeq = 0;
    uint32_t m_incomingPrefsSeq = 0;
    uint32_t m_outgoingChatSeq = 0;
    uint32_t m_outgoingPrefsSeq = 0;
    uint32_t m_lastChatSendTime = 0;
    State m_state = State::Idle;
    std::map<uint32_t, Stored> m_msgById;
    std::deque<Delayed> m_receiveDelay;
    std::deque<std::unique_ptr<RelayEvent>> m_events;
    std::vector<Ordered> m_ordered;  // a heap by sequence, lowest first
    uint64_t m_arrivals = 0;
    uint32_t m_lastPingTime = 0;
    int m_pingsSent = 0;
    int m_pongsReceived = 0;
    int m_pingSamples = 0;
    int64_t m_pingTotal = 0;
    float m_averagePing = 0;
    uint32_t m_lastPings[10] = {};
    int m_networkDelay = 0;
    // Assembly of a game state from its slices.
    int m_waitingGameStateFrame = -1;
    int m_sliceCount = 0;
    std::vector<std::vector<uint8_t>> m_slices;
    std::vector<bool> m_pendingSlices;
    int m_slicesReceived = 0;
    int m_assembledFrame = -1;  // the last state handed on; its repeated slices are ignored
};
