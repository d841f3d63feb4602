// The watcher session: it watches a game without playing in it. It connects to one host peer,
// receives from it the confirmed inputs of all players frame by frame and hands them to the
// game in order. It never predicts and never rolls back: when the next frame's input has not
// arrived, the game waits.
#pragma once

#include <cstdint>

#include "Files/Rollback/Lib/GameInput.h"
#include "Files/Rollback/Lib/Network/UdpProtocol.h"
#include "Files/Rollback/Lib/Network/UdpTransport.h"
#include "Files/Rollback/Lib/RollbackSession.h"
#include "Files/Rollback/Lib/RollbackSupport.h"

constexpr int kWatcherFrameBuffer = 64;

class WatcherBackend final : public RollbackSession, public UdpTransportCallbacks {
public:
    // numPlayers * inputSize at most 30 (the session holder checks it first).
    WatcherBackend(RollbackCallbacks* callbacks, const RollbackEnvironment& environment, int numPlayers, int inputSize,
                     uint16_t localPort, const char* hostAddress, uint16_t hostPort);
    ~WatcherBackend() override;

    int DoPoll() override;
    int AddPlayer(const RollbackPlayer&, int*) override { return kRollbackUnsupported; }
    int AddLocalInput(int, const void*, int) override { return kRollbackOk; }
    int SyncInput(void* values, int size, int* disconnectMask) override;
    int IncrementFrame() override;
    int DisconnectPlayer(int) override { return kRollbackUnsupported; }
    int GetNetworkStats(RollbackNetworkStats*, int) override { return kRollbackUnsupported; }

    void OnPeerMessage(const RollbackAddress& from, const uint8_t* message, size_t length) override;
    void OnRelayMessage(const RollbackAddress&, const RelayMsg&, size_t) override {}

    bool Synchronizing() const { return m_synchronizing; }
    uint16_t LocalPort() const { return m_transport.LocalPort(); }

private:
    void OnHostEvent(const UdpProtocolEvent& event);

    RollbackCallbacks* m_callbacks;
    RollbackRandom m_random;
    PollLoop m_loop;
    UdpTransport m_transport;
    UdpProtocol m_host;
    bool m_synchronizing = true;
    int m_numPlayers;
    int m_inputSize;
    int m_nextFrame = 0;
    GameInput m_inputs[kWatcherFrameBuffer];
};
