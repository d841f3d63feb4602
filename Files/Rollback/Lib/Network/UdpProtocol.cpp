/*
 * Runs the connection to one peer as a state machine: a handshake of several round trips, then the
 * exchange of inputs, then a timed shutdown. Local inputs wait in a pending queue and are sent
 * again until the peer acknowledges them. Arriving datagrams are checked, decoded and turned into
 * events that the owner collects with NextEvent(). Init() must come before StartSync(), and
 * OnPoll() has to be called regularly, because retries, reports, keep-alives and timeouts all run
 * from it.
 */
#include "Files/Rollback/Lib/Network/UdpProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Rollback/Lib/InputCodec.h"

namespace {

// All in milliseconds, compared with the session clock in RunTimers() and Disconnect().
constexpr uint32_t kSyncRetryInterval = 2000;
constexpr uint32_t kRunningRetryInterval = 200;
constexpr uint32_t kKeepAliveInterval = 200;
constexpr uint32_t kQualityReportInterval = 1000;
constexpr uint32_t kNetworkStatsInterval = 1000;
constexpr uint32_t kUdpShutdownTimer = 5000;
// Frames beyond which a start frame could overflow when a message's frames are counted on.
constexpr int32_t kLargestFrame = 0x7fffffff - kMaxCompressedBits;

// Generation -1 matches no message, as DecodeInputs() refuses negative generations. The first
// input message therefore counts as a new generation and sets the starting frame itself.
GameInput ClearedInput() {
    GameInput input;
    input.generation = -1;
    input.frame = GameInput::NullFrame;
    input.size = 1;
    return input;
}

}  // namespace

// The two settings are read once, so a later change does not reach an endpoint that already
// exists. Reset() leaves them alone.
UdpProtocol::UdpProtocol(RollbackClock& clock, RollbackRandom& random) : m_clock(clock), m_random(random) {
    Reset();
    m_networkDelay = Rollback_IntSetting("rollback_network_delay");
    m_oopPercent = Rollback_IntSetting("rollback_oop_percent");
}

UdpProtocol::~UdpProtocol() {
    // The loop was given this object's address, so it must let go of it before the object ends.
    if (m_loop != nullptr) m_loop->Unregister(this);
}

// Prepares the endpoint without sending anything. The status and join-frame arrays are kept as
// pointers and read again while messages are sent and received, so they must outlive the
// endpoint's use of them. An input size of 0 lets messages of any valid size through.
void UdpProtocol::Init(UdpTransport* transport, PollLoop* loop, int queue, const RollbackAddress& peer,
                       ConnectStatus* localConnectStatus, const int* joinFrames, uint32_t sessionWord, int inputSize) {
    m_transport = transport;
    m_queue = queue;
    m_peer = peer;
    m_localConnectStatus = localConnectStatus;
    m_joinFrames = joinFrames;
    m_sessionWord = sessionWord;
    m_inputSize = inputSize;
    // Must not be zero, because a zero remote magic means on the other side that the peer is not
    // yet known.
    m_magic = m_random.NonZero16();
    // Registers only when the loop changes, so a second Init() with the same loop does not
    // register twice.
    if (m_loop != loop) {
        if (m_loop != nullptr) m_loop->Unregister(this);
        m_loop = loop;
        if (loop != nullptr) loop->Register(this);
    }
}

// Puts counters, timers and input records back to their start values. A time of 0 stands for "not
// yet" and makes the timers that test for it fire on their first pass. The transport, the peer
// address and the loop registration stay as they are.
void UdpProtocol::Reset() {
    m_sendQueue.clear();
    m_receiveDelay.clear();
    m_oopPacket.msg.reset();
    m_connected = false;
    m_startFrame = -1;
    m_roundTripTime = 0;
    m_packetsSent = 0;
    m_bytesSent = 0;
    m_kbpsSent = 0;
    m_statsStartTime = 0;
    m_localFrameAdvantage = 0;
    m_localFrameDelay = 0;
    m_remoteFrameDelay = 0;
    m_localFrameRate = 60;
    m_remoteFrameRate = 60;
    m_running = {};
    m_lastSendTime = 0;
    m_lastRecvTime = 0;
    m_lastSyncRequestTime = 0;
    m_shutdownTimeout = 0;
    m_disconnectEventSent = false;
    m_disconnectNotifySent = false;
    m_nextSendSeq = 0;
    m_nextRecvSeq = 0;
    m_lastSentInput = ClearedInput();
    m_lastReceivedInput = ClearedInput();
    m_lastAckedInput = ClearedInput();
    m_lastInputTime = 0;
    for (ConnectStatus& status : m_peerConnectStatus) {
        status.word = 0;
        status.lastFrame = -1;
    }
}

// Spreads a delay from about two thirds to four thirds of its value: for 90 the sum is 90 to 179
// and the result 60 to 119. The early return also keeps the modulo from dividing by zero.
uint32_t UdpProtocol::Jitter(int delay) {
    if (delay <= 0) return 0;
    return static_cast<uint32_t>(((m_random.Next() % static_cast<uint32_t>(delay)) + delay) * 2 / 3);
}

// Starts the handshake, or does nothing without a transport. The state is set before the first
// request goes out, since OnSyncReply() takes replies only while syncing.
void UdpProtocol::StartSync() {
    if (m_transport == nullptr) return;
    m_state = State::Syncing;
    m_sync.roundTripsRemaining = kUdpSyncRoundTrips;
    m_sync.requestSeen = false;
    SendSyncRequest();
}

// Each request draws a new 16-bit number and forgets the previous one, so a late reply to an older
// request normally no longer matches. Setting the time restarts the retry interval.
void UdpProtocol::SendSyncRequest() {
    m_sync.random = m_random.Next() & 0xffff;
    auto msg = std::make_unique<UdpMsg>(kUdpMsgSyncRequest);
    msg->random = m_sync.random;
    m_lastSyncRequestTime = Now();
    SendMsg(std::move(msg));
}

// Queues a local input and sends the pending ones with it, as far as they fit in a message. A lost
// datagram is thus made good by the next one, without a separate request. Inputs outside the
// running state or before the first frame are ignored.
void UdpProtocol::PushInput(const GameInput& input) {
    if (m_transport == nullptr || m_state != State::Running || input.frame < m_startFrame) return;
    if (m_pendingOutput.size() >= kMaxPendingOutput) {
        // The peer acknowledges nothing: it is treated as gone rather than kept in memory forever.
        if (!m_disconnectEventSent) {
            Rollback_Log("Endpoint %d acknowledges no inputs (%zu pending).  Disconnecting.\n", m_queue,
                         m_pendingOutput.size());
            QueueEvent(UdpProtocolEvent(UdpProtocolEvent::Disconnected));
            m_disconnectEventSent = true;
        }
        return;
    }
    // Keeps the estimates of the last 40 frames for SuggestedWaitFrames(): frame 85 goes into slot
    // 5. The test keeps a negative frame from giving a negative index.
    if (input.frame >= 0) m_advantageHistory[input.frame % 40] = m_localFrameAdvantage;
    m_pendingOutput.push_back(input);
    SendPendingOutput();
}

// Names the newest input received. One such ack covers the earlier frames too, as
// DropAckedInputs() on the peer shows.
void UdpProtocol::SendInputAck() {
    auto msg = std::make_unique<UdpMsg>(kUdpMsgInputAck);
    msg->ackGeneration = m_lastReceivedInput.generation;
    msg->ackFrame = m_lastReceivedInput.frame;
    SendMsg(std::move(msg));
}

// Sends pending inputs of one generation as a chain of deltas, each against the frame before it
// and the first against the last acknowledged input. With nothing pending it still sends a message
// of 0 bits, which carries the ack and the connection statuses.
void UdpProtocol::SendPendingOutput() {
    auto msg = std::make_unique<UdpMsg>(kUdpMsgInput);
    msg->ackGeneration = m_lastReceivedInput.generation;
    msg->ackFrame = m_lastReceivedInput.frame;
    msg->input.numBits = 0;
    if (!m_pendingOutput.empty()) {
        const GameInput& first = m_pendingOutput.front();
        GameInput reference = m_lastAckedInput;
        // The first delta is only meaningful to the peer if its reference is the frame directly
        // before, so a gap between the acknowledged and the oldest pending frame must not occur
        // within a generation.
        RB_CHECK(reference.frame == -1 || reference.generation != first.generation || reference.frame + 1 == first.frame,
                 "last.frame == -1 || last.generation != first_pending.generation || (last.frame + 1) == first_pending.frame");
        // The receiver erases its running input at a change of generation too, so both ends start
        // the chain from the same reference.
        if (reference.generation != first.generation) reference.Erase();
        reference.size = first.size;
        msg->input.generation = first.generation;
        msg->input.startFrame = first.frame;
        msg->input.inputSize = static_cast<uint8_t>(first.size);
        // Only whole inputs that fit below the limit go out; the rest follow as acks arrive.
        BitWriter writer(msg->input.bits, kMaxCompressedBits - 1);
        for (const GameInput& pending : m_pendingOutput) {
            // The message has room for one generation and one start frame, and the receiver counts
            // frames up from there. Inputs of the next generation wait for a later message.
            if (pending.generation != first.generation) break;
            // Measured before encoding, so that no half input is written. The writer stops at 4095
            // bits because Decode() refuses 4096.
            if (writer.Offset() + EncodedInputBits(pending, reference) > writer.Size()) break;
            EncodeInput(pending, reference, &writer);
            m_lastSentInput = pending;
            reference = pending;
        }
        msg->input.numBits = static_cast<uint16_t>(writer.Offset());
    }
    msg->input.disconnectRequested = m_state == State::Disconnected;
    if (m_localConnectStatus != nullptr) {
        std::copy(m_localConnectStatus, m_localConnectStatus + kUdpMsgMaxPlayers, msg->input.peerConnectStatus);
    } else {
        for (ConnectStatus& status : msg->input.peerConnectStatus) {
            status.word = 0;
            status.lastFrame = 0;
        }
    }
    RB_CHECK(msg->input.numBits < kMaxCompressedBits, "msg->u.input.num_bits < MAX_COMPRESSED_BITS");
    SendMsg(std::move(msg));
}

// Takes ownership of the message, stamps it with this side's magic and the next sequence number,
// and queues it. The sequence is 16 bits wide and wraps from 65535 to 0. Without a simulated delay
// the message leaves within this call.
void UdpProtocol::SendMsg(std::unique_ptr<UdpMsg> msg) {
    LogMsg("send", *msg);
    uint32_t now = Now();
    m_packetsSent++;
    m_lastSendTime = now;
    // Counted when queued, so a message still held back is already part of the statistics.
    m_bytesSent += msg->PacketSize();
    msg->magic = m_magic;
    msg->sequence = m_nextSendSeq++;
    m_sendQueue.push_back({now, m_peer, std::move(msg)});
    PumpSendQueue();
}

void UdpProtocol::Transmit(UdpMsg& msg, const RollbackAddress& dest) {
    if (dest.ip == 0) {
        // No address to send to (the relay's name did not resolve, say): nothing leaves.
        Rollback_Log("Not sending %s to endpoint %d: no address.\n", msg.TypeName(), m_queue);
        return;
    }
    if (m_transport == nullptr) return;
    // The routing prefix is filled in here, just before encoding, so the queued messages do not
    // carry it.
    msg.routeWord = m_sessionWord;
    msg.routeByte = static_cast<uint8_t>(m_queue);
    uint8_t bytes[kUdpMsgMaxSize];
    int size = msg.Encode(bytes);
    m_transport->SendTo(bytes, static_cast<size_t>(size), 0, dest);
}

// Sends queued messages from the front. Without the two test settings it empties the queue at
// once; with a delay it stops at the first message that is not yet due, which keeps the order.
void UdpProtocol::PumpSendQueue() {
    while (!m_sendQueue.empty()) {
        QueueEntry& entry = m_sendQueue.front();
        uint32_t now = Now();
        if (m_networkDelay > 0) {
            // The jitter is drawn again on each call, so the due time of a waiting message moves.
            // With a delay of 90 it cannot leave before 60 ms and is certain to be due after 119
            // ms.
            uint32_t due = entry.queueTime + Jitter(m_networkDelay);
            if (Rollback_After(due, now)) break;
        }
        // Takes one message at a time out of the line and holds it, so that later ones overtake it
        // and reach the peer out of order. While one is held, no second is taken.
        if (m_oopPercent > 0 && m_oopPacket.msg == nullptr && static_cast<int>(m_random.Next() % 100) < m_oopPercent) {
            // With a network delay of 50 the hold lasts 0 to 1499 ms.
            uint32_t delay = m_random.Next() % static_cast<uint32_t>(m_networkDelay * 10 + 1000);
            Rollback_Log("creating rogue oop (seq: %d  delay: %d)\n", entry.msg->sequence, static_cast<int>(delay));
            m_oopPacket.sendTime = now + delay;
            m_oopPacket.dest = entry.dest;
            m_oopPacket.msg = std::move(entry.msg);
        } else {
            Transmit(*entry.msg, entry.dest);
        }
        m_sendQueue.pop_front();
    }
    // Checked after the loop on each call, so a held message leaves even when nothing else is
    // queued.
    if (m_oopPacket.msg != nullptr && !Rollback_After(m_oopPacket.sendTime, Now())) {
        Rollback_Log("sending rogue oop!");
        Transmit(*m_oopPacket.msg, m_oopPacket.dest);
        m_oopPacket.msg.reset();
    }
}

bool UdpProtocol::MatchesSender(const RollbackAddress& from, const uint8_t* message, size_t length) const {
    if (m_transport == nullptr) return false;
    // Through the relay every peer datagram comes from the relay, with the index of the player
    // who sent it in byte 0; directly, from the peer itself. Either way the sender must be the
    // address this endpoint talks to.
    if (from != m_peer) return false;
    // A session word of zero means a direct peer, where the address alone decides.
    if (m_sessionWord == 0) return true;
    return length >= 1 && m_queue >= 0 && m_queue < 256 && message[0] == m_queue;
}

// Handles a datagram now or, with a simulated delay, stores a copy for OnPoll(). The copy means
// the caller's buffer may be reused at once.
void UdpProtocol::Deliver(const uint8_t* message, size_t length) {
    if (m_networkDelay < 1) {
        HandleMessage(message, length);
        return;
    }
    // Unlike on the sending side, the jitter is drawn once, when the datagram arrives.
    m_receiveDelay.push_back({Now() + Jitter(m_networkDelay), std::vector<uint8_t>(message, message + length)});
}

// Hands out events in the order they were queued. On false the caller's event is untouched.
bool UdpProtocol::NextEvent(UdpProtocolEvent* event) {
    if (m_eventQueue.empty()) return false;
    *event = m_eventQueue.front();
    m_eventQueue.pop_front();
    return true;
}

void UdpProtocol::QueueEvent(const UdpProtocolEvent& event) {
    if (event.type == UdpProtocolEvent::Synchronized) Rollback_Log("%s (event: Synchronized).\n", "Queuing event");
    m_eventQueue.push_back(event);
}

// Leaves the transport in place for another 5000 ms; RunTimers() drops it afterwards. No event is
// queued, as the caller already knows.
void UdpProtocol::Disconnect() {
    m_connected = false;
    m_state = State::Disconnected;
    m_shutdownTimeout = Now() + kUdpShutdownTimer;
}

// Makes the given frame the next one expected in both directions. For frame 100 the records stand
// at 99, so the check in SendPendingOutput() holds for it, and PushInput() ignores frames below
// 100.
void UdpProtocol::SetFirstFrame(int frame) {
    m_startFrame = frame;
    m_lastReceivedInput.frame = frame - 1;
    m_lastSentInput.frame = frame - 1;
    m_lastAckedInput.frame = frame - 1;
}

void UdpProtocol::LogMsg(const char* prefix, const UdpMsg& msg) const {
    if (!Rollback_LogEnabled()) return;
    Rollback_Log("%s %s (seq: %d, magic: %d, queue: %d).\n", prefix, msg.TypeName(), msg.sequence, msg.magic, m_queue);
}

// The single entry for received bytes: decode, check magic and sequence, then pass on by type.
// Sync messages skip both checks because they are what establishes the peer's magic.
void UdpProtocol::HandleMessage(const uint8_t* bytes, size_t length) {
    UdpMsg msg;
    if (!msg.Decode(bytes, length)) {
        Rollback_Log("Dropping a malformed datagram of %zu bytes for endpoint %d.\n", length, m_queue);
        return;
    }
    if (msg.type != kUdpMsgSyncRequest && msg.type != kUdpMsgSyncReply) {
        // Before the handshake has named the peer's magic, nothing else is taken.
        if (m_remoteMagic == 0 || msg.magic != m_remoteMagic) {
            LogMsg("recv rejecting", msg);
            return;
        }
        // The 16-bit difference survives the wrap: 5 after 65534 gives 7 and is taken, while 9
        // after 10 gives 65535 and is dropped. An equal number gives 0 and passes, so the handlers
        // must cope with a repeated message.
        uint16_t skipped = static_cast<uint16_t>(msg.sequence - m_nextRecvSeq);
        if (skipped > 0x8000) {
            Rollback_Log("dropping out of order packet (seq: %d, last seq:%d)\n", msg.sequence, m_nextRecvSeq);
            return;
        }
    }
    // Holds the last sequence taken, despite its name. Sync messages set it too, which gives the
    // test above its starting point.
    m_nextRecvSeq = msg.sequence;
    LogMsg("recv", msg);
    bool handled = false;
    switch (msg.type) {
    case kUdpMsgSyncRequest: handled = OnSyncRequest(msg); break;
    case kUdpMsgSyncReply: handled = OnSyncReply(msg); break;
    case kUdpMsgInput: handled = OnInput(msg); break;
    case kUdpMsgQualityReport: handled = OnQualityReport(msg); break;
    case kUdpMsgQualityReply: handled = OnQualityReply(msg); break;
    case kUdpMsgKeepAlive: handled = true; break;
    case kUdpMsgInputAck: handled = OnInputAck(msg); break;
    default: break;
    }
    // A message its handler refused does not count as a sign of life, so it cannot hold off the
    // disconnect timeout.
    if (!handled) return;
    m_lastRecvTime = Now();
    // Ends the interruption reported by RunTimers() and allows a later one to be reported again.
    if (m_disconnectNotifySent && m_state == State::Running) {
        QueueEvent(UdpProtocolEvent(UdpProtocolEvent::NetworkResumed));
        m_disconnectNotifySent = false;
    }
}

// Echoes the random number so the peer can match the reply to its request. It answers while
// running as well, since the peer may still be completing its own round trips.
bool UdpProtocol::OnSyncRequest(const UdpMsg& msg) {
    if (m_state == State::Disconnected) {
        Rollback_Log("Ignoring sync request as current_state is Disconnected.\n");
        return false;
    }
    if (m_remoteMagic != 0 && msg.magic != m_remoteMagic) {
        Rollback_Log("Ignoring sync request from unknown endpoint (%d != %d).\n", msg.magic, m_remoteMagic);
        return false;
    }
    auto reply = std::make_unique<UdpMsg>(kUdpMsgSyncReply);
    reply->random = msg.random;
    SendMsg(std::move(reply));
    if (m_state == State::Syncing && !m_sync.requestSeen) {
        // The peer is there: ask again at once instead of waiting for the retry.
        m_sync.requestSeen = true;
        // Zero makes RunTimers() send a request on its next pass. The flag limits this to once per
        // StartSync(), otherwise each incoming request would trigger an extra one.
        m_lastSyncRequestTime = 0;
    }
    return true;
}

// Counts one completed round trip and either starts the next or enters the running state. The
// peer's magic is adopted only with the last reply, so until then HandleMessage() rejects messages
// other than sync ones.
bool UdpProtocol::OnSyncReply(const UdpMsg& msg) {
    if (m_state != State::Syncing) {
        Rollback_Log("Ignoring SyncReply while not synching.\n");
        // A late reply from the known peer still counts as traffic; one from another sender does
        // not.
        return msg.magic == m_remoteMagic;
    }
    if (msg.random != m_sync.random) {
        Rollback_Log("sync reply %d != %d.  Keep looking...\n", msg.random, m_sync.random);
        return false;
    }
    // Reported with the first matching reply, not again for the following ones.
    if (!m_connected) {
        QueueEvent(UdpProtocolEvent(UdpProtocolEvent::Connected));
        m_connected = true;
    }
    Rollback_Log("Checking sync state (%d round trips remaining).\n", m_sync.roundTripsRemaining);
    if (--m_sync.roundTripsRemaining == 0) {
        Rollback_Log("Synchronized!\n");
        QueueEvent(UdpProtocolEvent(UdpProtocolEvent::Synchronized));
        m_state = State::Running;
        m_lastReceivedInput.frame = -1;
        m_remoteMagic = msg.magic;
    } else {
        UdpProtocolEvent event(UdpProtocolEvent::Synchronizing);
        event.total = kUdpSyncRoundTrips;
        // The first reply reports 1 of the total, because the counter has already been lowered.
        event.count = kUdpSyncRoundTrips - m_sync.roundTripsRemaining;
        QueueEvent(event);
        SendSyncRequest();
    }
    return true;
}

// Unpacks the frames of a message into the caller's copies and collects the new ones. On false
// both may be half changed and have to be thrown away, which is why OnInput() passes copies.
bool UdpProtocol::DecodeInputs(const UdpMsg& msg, GameInput* running, std::vector<GameInput>* applied) {
    const UdpMsg::Input& in = msg.input;
    if (in.startFrame < m_startFrame || in.startFrame < 0 || in.startFrame > kLargestFrame || in.generation < 0) {
        Rollback_Log("Dropping inputs from frame %d (generation %d) for endpoint %d: not a frame it takes.\n",
                     in.startFrame, in.generation, m_queue);
        return false;
    }
    // The size is checked before it is stored, since it tells the decoder how many bytes an input
    // has.
    if (in.inputSize < 1 || in.inputSize > kGameInputMaxBytes || (m_inputSize > 0 && in.inputSize != m_inputSize)) {
        Rollback_Log("Dropping inputs of %d bytes for endpoint %d.\n", in.inputSize, m_queue);
        return false;
    }
    // A new generation starts from an erased input, just as the sender's reference does. Setting
    // the frame one below the start makes the first frame count as the next one.
    if (running->generation != in.generation) {
        running->Erase();
        running->generation = in.generation;
        running->frame = in.startFrame - 1;
    }
    running->size = in.inputSize;
    BitReader reader(in.bits, in.numBits);
    for (int frame = in.startFrame; reader.Offset() < reader.Total(); ++frame) {
        // With frame 10 as the last received, a message starting at 9 has 9 and 10 skipped and 11
        // applied. One starting at 12 is dropped, because the delta of 12 needs frame 11 as its
        // base.
        if (frame > running->frame + 1) {
            Rollback_Log("Dropping inputs for endpoint %d: frame %d is past the next one (%d).\n", m_queue, frame,
                         running->frame + 1);
            return false;
        }
        bool fresh = frame == running->frame + 1;
        // Known frames are decoded as well, because the reader has to get past their bits to reach
        // the new ones.
        if (!DecodeInput(running, &reader, fresh)) {
            Rollback_Log("Dropping inputs for endpoint %d: the delta of frame %d does not decode.\n", m_queue, frame);
            return false;
        }
        if (!fresh) {
            Rollback_Log("Skipping past frame:(%d, %d) current is (%d, %d).\n", in.generation, frame, running->generation,
                         running->frame);
            continue;
        }
        running->frame = frame;
        applied->push_back(*running);
    }
    return true;
}

// Handles the inputs, the connection statuses and the ack of one message. Inputs are optional:
// with 0 bits the statuses and the ack are still taken.
bool UdpProtocol::OnInput(const UdpMsg& msg) {
    const UdpMsg::Input& in = msg.input;
    // Everything is checked before anything changes: a message that fails leaves no trace.
    GameInput running = m_lastReceivedInput;
    std::vector<GameInput> applied;
    if (in.numBits > 0 && !DecodeInputs(msg, &running, &applied)) return false;

    if (in.disconnectRequested) {
        if (m_state != State::Disconnected && !m_disconnectEventSent) {
            Rollback_Log("Disconnecting endpoint on remote request.\n");
            QueueEvent(UdpProtocolEvent(UdpProtocolEvent::Disconnected));
            m_disconnectEventSent = true;
        }
    } else {
        for (int i = 0; i < kUdpMsgMaxPlayers; ++i) {
            ConnectStatus& mine = m_peerConnectStatus[i];
            const ConnectStatus& theirs = in.peerConnectStatus[i];
            int joinFrame = m_joinFrames != nullptr ? m_joinFrames[i] : 0;
            // A disconnect stays once it is known. It is merged only when the last known frame has
            // reached the player's join frame, and this is tested before that frame is updated
            // below.
            if (mine.lastFrame >= joinFrame) mine.SetDisconnected(mine.Disconnected() || theirs.Disconnected());
            // A newer generation replaces the frame even if it is lower; otherwise the higher one
            // stays. From generation 2, frame 40, a status of (2, 38) leaves 40, while (3, 5)
            // gives 5.
            if (theirs.Generation() > mine.Generation()) {
                mine.SetGeneration(theirs.Generation());
                mine.lastFrame = theirs.lastFrame;
            } else {
                mine.lastFrame = std::max(mine.lastFrame, theirs.lastFrame);
            }
        }
    }

    if (in.numBits > 0) {
        uint32_t now = Now();
        // Takes over the copy now that the whole message has decoded, so the next message
        // continues from its last frame.
        m_lastReceivedInput = running;
        for (const GameInput& input : applied) {
            UdpProtocolEvent event(UdpProtocolEvent::Input);
            event.input = input;
            QueueEvent(event);
            // Set only for a new frame. Repeats of old frames do not hold back the resend in
            // RunTimers().
            m_running.lastInputPacketRecvTime = now;
            if (Rollback_LogEnabled()) {
                Rollback_Log("Sending frame (%d, %d) to queue %d (%s).\n", input.generation, input.frame, m_queue,
                             GameInputText(input).text);
            }
        }
        if (!applied.empty()) m_lastInputTime = now;
    }
    DropAckedInputs(msg.ackGeneration, msg.ackFrame);
    return true;
}

// An ack covers everything up to its frame. With 10, 11 and 12 pending in one generation, an ack
// for 11 drops two, and the next message starts at 12 with 11 as its reference. Inputs of an older
// generation go whatever their frame.
void UdpProtocol::DropAckedInputs(int ackGeneration, int ackFrame) {
    while (!m_pendingOutput.empty()) {
        const GameInput& oldest = m_pendingOutput.front();
        bool acked = oldest.generation < ackGeneration || (oldest.generation == ackGeneration && oldest.frame <= ackFrame);
        if (!acked) break;
        Rollback_Log("Throwing away acked pending output frame (%d, %d)\n", oldest.generation, oldest.frame);
        // Copied before the pop, which destroys the element that the reference names.
        m_lastAckedInput = oldest;
        m_pendingOutput.pop_front();
    }
}

bool UdpProtocol::OnInputAck(const UdpMsg& msg) {
    DropAckedInputs(msg.ackGeneration, msg.ackFrame);
    return true;
}

// Returns the ping value unchanged, as it is a time on the peer's clock and only the peer can
// subtract it. The reported rate feeds UpdateFrameAdvantage().
bool UdpProtocol::OnQualityReport(const UdpMsg& msg) {
    auto reply = std::make_unique<UdpMsg>(kUdpMsgQualityReply);
    reply->ping = msg.ping;
    SendMsg(std::move(reply));
    m_remoteFrameRate = msg.frameRate;
    m_remoteFrameDelay = msg.frameDelay;
    return true;
}

// The echoed value is the time RunTimers() put into the report, so the difference to now is the
// round trip. A value that gives no acceptable round trip is ignored and the previous one stays.
bool UdpProtocol::OnQualityReply(const UdpMsg& msg) {
    uint32_t roundTrip = 0;
    if (!Rollback_RoundTrip(Now(), msg.ping, &roundTrip)) {
        Rollback_Log("Ignoring quality reply with ping %u (now %u).\n", msg.ping, Now());
        return false;
    }
    m_roundTripTime = static_cast<int>(roundTrip);
    return true;
}

// Estimates how many frames this side is ahead of the peer. With a round trip of 100 ms, the last
// input 150 ms old and a rate of 60, the peer has moved on (150 + 50) * 60 / 1000 = 12 frames. At
// local frame 120 with frame 100 last received, the result is 120 + 3 - 12 - 100 = 11.
void UdpProtocol::UpdateFrameAdvantage(int frame, int frameDelay) {
    m_localFrameDelay = frameDelay;
    if (m_lastInputTime == 0) return;  // no input frame has arrived yet
    int halfTrip = m_roundTripTime / 2;
    uint32_t elapsed = Now() + static_cast<uint32_t>(halfTrip) - m_lastInputTime;
    // A rate the peer reports as 0 or less would turn the estimate upside down.
    uint64_t rate = m_remoteFrameRate > 0 ? static_cast<uint64_t>(m_remoteFrameRate) : 60;
    int64_t remoteFrames = static_cast<int64_t>(static_cast<uint64_t>(elapsed) * rate / 1000);
    int64_t advantage = static_cast<int64_t>(frame) + (static_cast<int64_t>(halfTrip) * 60) / 1000 - remoteFrames -
                        m_lastReceivedInput.frame;
    // The sum is formed in 64 bits, so it has to be limited before it is narrowed to an int.
    m_localFrameAdvantage = static_cast<int>(std::clamp<int64_t>(advantage, INT32_MIN, INT32_MAX));
}

// Averages the last 40 estimates so that a single late packet does not cause a wait. A sum of 100
// gives 2.5, rounded to 3, and a wait of 3 frames; 96 rounds to 2 and gives none; 480 averages 12
// and is cut to 9.
int UdpProtocol::SuggestedWaitFrames() const {
    int64_t sum = 0;
    for (int advantage : m_advantageHistory) sum += advantage;
    int average = static_cast<int>(std::lround(static_cast<double>(sum) / 40.0));
    if (average < 3) return 0;
    return std::min(average, 9);
}

void UdpProtocol::ReadNetworkStats(int* pendingOutput, int* roundTripMs, int* kbpsSent, int* localFrameAdvantage) const {
    *pendingOutput = static_cast<int>(m_pendingOutput.size());
    *roundTripMs = m_roundTripTime;
    *kbpsSent = m_kbpsSent;
    *localFrameAdvantage = m_localFrameAdvantage;
}

// The player must be a slot below kUdpMsgMaxPlayers. The frame is written for a disconnected
// player too.
bool UdpProtocol::PeerStatus(int player, int* lastFrame) const {
    *lastFrame = m_peerConnectStatus[player].lastFrame;
    return !m_peerConnectStatus[player].Disconnected();
}

// Drops pending inputs that the new generation replaces. The generation number is compared with
// frame numbers: for generation 50, older inputs of frames 48 and 49 stay to be sent, while 50 and
// later are removed. The walk ends at the first input already in the new generation.
void UdpProtocol::OnNewGeneration(int generation) {
    Rollback_Log("OnNewGeneration generation: %d.\n", generation);
    m_lastAckedInput.Erase();
    for (auto it = m_pendingOutput.begin(); it != m_pendingOutput.end();) {
        if (it->generation == generation) break;
        if (it->frame < generation) {
            ++it;
            continue;
        }
        Rollback_Log("Throwing away old generation pending output frame (%d, %d)\n", it->generation, it->frame);
        it = m_pendingOutput.erase(it);
    }
}

// Averages over the whole time since the first update, not over the last interval. Each packet
// counts 28 bytes on top of its message: 100 packets with 2200 bytes in one second make 5000
// bytes, or 4.88, stored as 4.
void UdpProtocol::UpdateStats() {
    uint32_t now = Now();
    if (m_statsStartTime == 0) m_statsStartTime = now;
    uint32_t elapsed = now - m_statsStartTime;
    double total = static_cast<double>(m_packetsSent) * 28 + m_bytesSent;
    // No time has passed at the first update: no rate to report yet.
    double seconds = elapsed / 1000.0;
    double kbps = seconds > 0 ? total / seconds / 1024.0 : 0.0;
    m_kbpsSent = static_cast<int>(kbps);
    // The stored rate is set before this return, so ReadNetworkStats() has it with logging off as
    // well.
    if (!Rollback_LogEnabled()) return;
    double packetsPerSecond = elapsed > 0 ? m_packetsSent * 1000.0 / elapsed : 0.0;
    double overhead = m_bytesSent > 0 ? 100.0 * m_packetsSent * 28 / m_bytesSent : 0.0;
    Rollback_Log("Network Stats -- Bandwidth: %.2f KBps   Packets Sent: %5d (%.2f pps)   KB Sent: %.2f    UDP Overhead: "
                 "%.2f %%.\n",
                 kbps, m_packetsSent, packetsPerSecond, total / 1024.0, overhead);
}

// One turn of the endpoint: delayed datagrams first, then held-back sends, then the timers.
// Handling messages first lets a datagram that is already due count before a timeout is judged.
bool UdpProtocol::OnPoll() {
    if (m_transport == nullptr) return true;
    uint32_t now = Now();
    while (!m_receiveDelay.empty() && !Rollback_After(m_receiveDelay.front().deliveryTime, now)) {
        // Moved out and removed before it is handled, so the bytes belong to this scope whatever
        // the handler does to the queue.
        DelayedMessage message = std::move(m_receiveDelay.front());
        m_receiveDelay.pop_front();
        HandleMessage(message.bytes.data(), message.bytes.size());
        if (m_transport == nullptr) return true;
    }
    PumpSendQueue();
    // The clock is read again because handling messages may have set timestamps later than the
    // value read above.
    RunTimers(Now());
    return true;
}

void UdpProtocol::RunTimers(uint32_t now) {
    switch (m_state) {
    case State::Syncing:
        // The zero comes from Reset() or from OnSyncRequest() and asks for a request without
        // waiting.
        if (m_lastSyncRequestTime == 0 || Rollback_After(now, m_lastSyncRequestTime + kSyncRetryInterval)) {
            Rollback_Log("No luck syncing after %d ms... Re-queueing sync packet.\n", static_cast<int>(kSyncRetryInterval));
            SendSyncRequest();
        }
        break;
    case State::Running:
        if (m_running.lastInputPacketRecvTime == 0 ||
            Rollback_After(now, m_running.lastInputPacketRecvTime + kRunningRetryInterval)) {
            Rollback_Log("Haven't exchanged packets in a while (last received:%d  last sent:%d).  Resending.\n",
                         m_lastReceivedInput.frame, m_lastSentInput.frame);
            SendPendingOutput();
            // Also set after a resend, so the field spaces the resends 200 ms apart while no new
            // input arrives, instead of sending on each poll.
            m_running.lastInputPacketRecvTime = now;
        }
        if (m_running.lastQualityReportTime == 0 ||
            Rollback_After(now, m_running.lastQualityReportTime + kQualityReportInterval)) {
            auto msg = std::make_unique<UdpMsg>(kUdpMsgQualityReport);
            // The peer returns this time in its quality reply, where OnQualityReply() derives the
            // round trip from it.
            msg->ping = now;
            msg->frameRate = static_cast<int8_t>(m_localFrameRate & 0xff);
            msg->frameDelay = static_cast<int8_t>(m_localFrameDelay & 0xff);
            SendMsg(std::move(msg));
            m_running.lastQualityReportTime = now;
        }
        if (m_running.lastNetworkStatsInterval == 0 ||
            Rollback_After(now, m_running.lastNetworkStatsInterval + kNetworkStatsInterval)) {
            UpdateStats();
            m_running.lastNetworkStatsInterval = now;
        }
        // SendMsg() renews the send time, so a resend or report made earlier in this pass already
        // suppresses the keep-alive. On the peer it refreshes the receive time and so holds off
        // its timeout.
        if (m_lastSendTime != 0 && Rollback_After(now, m_lastSendTime + kKeepAliveInterval)) {
            Rollback_Log("Sending keep alive packet\n");
            SendMsg(std::make_unique<UdpMsg>(kUdpMsgKeepAlive));
        }
        if (m_disconnectTimeout > 0 && m_disconnectNotifyStart > 0 && !m_disconnectNotifySent &&
            Rollback_After(now, m_lastRecvTime + static_cast<uint32_t>(m_disconnectNotifyStart))) {
            Rollback_Log("Endpoint has stopped receiving packets for %d ms.  Sending notification.\n",
                         m_disconnectNotifyStart);
            UdpProtocolEvent event(UdpProtocolEvent::NetworkInterrupted);
            // Tells the owner how long is left: with a timeout of 5000 and a notice after 750 the
            // event says 4250.
            event.disconnectTimeout = m_disconnectTimeout - m_disconnectNotifyStart;
            QueueEvent(event);
            m_disconnectNotifySent = true;
        }
        // Queues the event once and leaves the state at running; the endpoint stops only when
        // Disconnect() is called.
        if (m_disconnectTimeout > 0 && !m_disconnectEventSent &&
            Rollback_After(now, m_lastRecvTime + static_cast<uint32_t>(m_disconnectTimeout))) {
            Rollback_Log("Endpoint has stopped receiving packets for %d ms.  Disconnecting.\n", m_disconnectTimeout);
            QueueEvent(UdpProtocolEvent(UdpProtocolEvent::Disconnected));
            m_disconnectEventSent = true;
        }
        break;
    case State::Disconnected:
        if (m_shutdownTimeout != 0 && Rollback_After(now, m_shutdownTimeout)) {
            Rollback_Log("Shutting down udp connection.\n");
            // Without a transport the endpoint is idle: OnPoll() returns early, MatchesSender()
            // accepts nothing and StartSync() does nothing until Init() supplies one again.
            m_transport = nullptr;
            m_shutdownTimeout = 0;
        }
        break;
    }
}
