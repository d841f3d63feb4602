/*
 * Feeds the game from a stream of packed inputs sent by one host. A datagram enters through
 * OnPeerMessage, goes into m_host and comes out as an event that DoPoll drains; OnHostEvent turns
 * it into a game callback or files its input in the m_inputs ring. SyncInput takes the inputs out
 * again in frame order, with m_nextFrame as the read position. It answers nothing until the host
 * has synchronized, so the game must keep polling.
 */
#include "Files/Rollback/Lib/Backends/WatcherBackend.h"

#include <cstring>

#include "Files/Rollback/Lib/Network/AddressParse.h"

WatcherBackend::WatcherBackend(RollbackCallbacks* callbacks, const RollbackEnvironment& environment, int numPlayers,
                                   int inputSize, uint16_t localPort, const char* hostAddress, uint16_t hostPort)
    : m_callbacks(callbacks),
      m_random(environment.seed),
      m_host(environment.Clock(), m_random),
      m_numPlayers(numPlayers),
      m_inputSize(inputSize) {
    for (GameInput& input : m_inputs) input.frame = GameInput::NullFrame;
    m_transport.Open(environment.Net(), localPort, &m_loop, this);
    RollbackAddress host;
    if (!Rollback_ParseHost(environment.Net(), hostAddress, &host.ip)) {
        Rollback_Log("Failed to parse host address %s\n", hostAddress != nullptr ? hostAddress : "");
        host.ip = 0;
    }
    host.port = hostPort;
    // One input from the host holds the bytes of all players side by side, so 2 players of 4 bytes
    // give an 8-byte input.
    m_host.Init(&m_transport, &m_loop, 0, host, nullptr, nullptr, 0, numPlayers * inputSize);
    m_host.StartSync();
}

WatcherBackend::~WatcherBackend() = default;

int WatcherBackend::DoPoll() {
    // Service comes before the drain so that events it gives rise to are handled in the same call.
    m_loop.Service();
    UdpProtocolEvent event;
    while (m_host.NextEvent(&event)) OnHostEvent(event);
    return kRollbackOk;
}

void WatcherBackend::OnHostEvent(const UdpProtocolEvent& event) {
    switch (event.type) {
    case UdpProtocolEvent::Connected: {
        RollbackEvent out(kRollbackEventConnected);
        out.u.player.player = 0;
        m_callbacks->OnEvent(out);
        break;
    }
    case UdpProtocolEvent::Synchronizing: {
        RollbackEvent out(kRollbackEventSynchronizing);
        out.u.synchronizing.player = 0;
        out.u.synchronizing.count = event.count;
        out.u.synchronizing.total = event.total;
        m_callbacks->OnEvent(out);
        break;
    }
    case UdpProtocolEvent::Synchronized:
        // m_synchronizing is cleared once and never set again, so the game hears Synchronized and
        // Running a single time. Clearing it is what opens SyncInput.
        if (!m_synchronizing) break;
        m_callbacks->OnEvent(RollbackEvent(kRollbackEventSynchronized));
        m_callbacks->OnEvent(RollbackEvent(kRollbackEventRunning));
        m_synchronizing = false;
        break;
    case UdpProtocolEvent::Input: {
        // The acknowledgement tells the host which frames it may stop sending.
        m_host.SendInputAck();
        const GameInput& input = event.input;
        // Frame 64 lands on the slot of frame 0. A negative frame would index before the array.
        if (input.frame >= 0) m_inputs[input.frame % kWatcherFrameBuffer] = input;
        break;
    }
    case UdpProtocolEvent::Disconnected: {
        RollbackEvent out(kRollbackEventDisconnected);
        out.u.player.player = 0;
        m_callbacks->OnEvent(out);
        break;
    }
    case UdpProtocolEvent::NetworkInterrupted: {
        RollbackEvent out(kRollbackEventInterrupted);
        out.u.interrupted.player = 0;
        out.u.interrupted.disconnectTimeoutMs = event.disconnectTimeout;
        m_callbacks->OnEvent(out);
        break;
    }
    case UdpProtocolEvent::NetworkResumed: {
        RollbackEvent out(kRollbackEventResumed);
        out.u.player.player = 0;
        m_callbacks->OnEvent(out);
        break;
    }
    }
}

int WatcherBackend::SyncInput(void* values, int size, int* disconnectMask) {
    if (m_synchronizing) return kRollbackNotSynchronized;
    // With m_nextFrame at 74, slot 10 may hold 74 (delivered), -1 or 10 (wait), or 138 (frame 74
    // was overwritten).
    const GameInput& input = m_inputs[m_nextFrame % kWatcherFrameBuffer];
    if (input.frame < m_nextFrame) return kRollbackPredictionBarrier;  // not arrived: the game waits
    if (input.frame > m_nextFrame) return kRollbackFailure;            // the ring overtook the game
    RB_CHECK(size >= m_inputSize * m_numPlayers, "size >= _input_size * _num_players");
    std::memcpy(values, input.bits, static_cast<size_t>(m_inputSize * m_numPlayers));
    if (disconnectMask != nullptr) *disconnectMask = 0;
    // The position advances here and not in IncrementFrame, so after a refused call the game asks
    // for the same frame again.
    m_nextFrame++;
    return kRollbackOk;
}

int WatcherBackend::IncrementFrame() {
    Rollback_Log("End of frame (%d)...\n", m_nextFrame - 1);
    DoPoll();
    return kRollbackOk;
}

void WatcherBackend::OnPeerMessage(const RollbackAddress& from, const uint8_t* message, size_t length) {
    if (m_host.MatchesSender(from, message, length)) m_host.Deliver(message, length);
}
