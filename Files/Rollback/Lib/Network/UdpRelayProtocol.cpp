/*
 * Holds this process's side of the conversation with a relay server: it measures the round trip
 * with pings, asks to be admitted, then exchanges messages and turns those that arrive into
 * events. OnPoll drives it, handling artificially delayed arrivals, sending unacknowledged
 * messages again and stepping the state machine, in that order. A reliable message stays in
 * m_msgById until an ack naming its id comes in through Receive and Handle. Events are queued in
 * m_events for NextEvent, but start, chat and preference events first pass through m_ordered until
 * their sequence number is due. A user token has to be set before the admission request is built,
 * because the request copies it.
 */
#include "Files/Rollback/Lib/Network/UdpRelayProtocol.h"

#include <algorithm>
#include <cstring>

#include "Files/Rollback/Lib/RollbackSession.h"

namespace {

constexpr uint32_t kChatInterval = 100;
// Milliseconds to wait for a pong before the ping round starts over from its first ping.
constexpr uint32_t kPongWait = 2000;
constexpr uint32_t kAnsweredPingInterval = 1000;
// Each ping waits for a pong before the next step, so the request carries an average built from at
// least three samples.
constexpr int kPingsBeforeRequest = 3;
// Out-of-order start, chat and preference events kept waiting for a missing one: far more than
// a relay that delivers as it should ever leaves waiting.
constexpr size_t kMaxOrderedEvents = 256;

}  // namespace

const char* RelayEvent::Name(int kind) {
    // The position in this table is the event kind's number, so a kind added or moved in the enum
    // needs the same change here.
    static const char* const kNames[] = {"kConnected",   "kConnectionRejected", "kGameFull",
                                         "kStartGame",   "kEndGame",            "kNotSupportedProtocolVersion",
                                         "kChatMsg",     "kPlayerPrefs",        "kHighLatency",
                                         "kDropPlayer",  "kJoinPlayer",         "kStateRequest",
                                         "kGameState"};
    return kind >= 0 && kind < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[kind] : "unknown event";
}

UdpRelayProtocol::UdpRelayProtocol(RollbackClock& clock, RollbackRandom& random, UdpTransport* transport,
                                   uint32_t sessionWord, const RollbackAddress& relay, uint64_t clientValue,
                                   bool prefsEnabled)
    : m_clock(clock),
      m_random(random),
      m_transport(transport),
      m_sessionWord(sessionWord),
      m_relay(relay),
      m_clientValue(clientValue),
      m_prefsEnabled(prefsEnabled) {}

UdpRelayProtocol::~UdpRelayProtocol() = default;

// Spreads a delay around its nominal value, from two thirds of it to just under four thirds. With
// delay 60 the remainder is 0 to 59, the sum 60 to 119, and the result 40 to 79 ms. The early
// return also keeps the remainder from dividing by zero.
uint32_t UdpRelayProtocol::Jitter(int delay) {
    if (delay <= 0) return 0;
    return static_cast<uint32_t>(((m_random.Next() % static_cast<uint32_t>(delay)) + delay) * 2 / 3);
}

// An invalid token leaves the previous one in place. The token only reaches the relay inside the
// request that RunStateMachine builds after its pings, so a later call does not change a request
// already queued.
int UdpRelayProtocol::SetUserToken(const char* text) {
    UserToken token = ParseUserToken(text);
    if (!token.valid) return kRollbackInvalidToken;
    std::memcpy(m_userToken, token.bytes, sizeof m_userToken);
    return kRollbackOk;
}

void UdpRelayProtocol::LogMsg(const char* tag, const RelayMsg& msg) const {
    if (!Rollback_LogEnabled()) return;
    switch (msg.type) {
    case kRelayRequestInfo: Rollback_Log("%s request-info (%d).\n", tag, msg.messageId); break;
    case kRelayConnectionRejected: Rollback_Log("%s connection-rejected.\n", tag); break;
    case kRelayResponseInfo: Rollback_Log("%s response-info room_size: %d, you: %d.\n", tag, msg.roomSize, msg.you); break;
    case kRelayPing: Rollback_Log("%s ping (%d).\n", tag, static_cast<int>(msg.time)); break;
    case kRelayPong: Rollback_Log("%s pong (%d).\n", tag, static_cast<int>(msg.time)); break;
    case kRelayMsgAck: Rollback_Log("%s msg-ack (%d).\n", tag, msg.ackedId); break;
    case kRelayStartGameRequest: Rollback_Log("%s start-game-request (peers: %d).\n", tag, msg.playerMask); break;
    case kRelayStartGame: Rollback_Log("%s start-game (peers: %d).\n", tag, msg.playerMask); break;
    // The precision bounds the read, so a text that fills its field without a terminating zero is
    // not read past its end.
    case kRelayEndGame: Rollback_Log("%s end-game (message: %.256s).\n", tag, msg.text); break;
    case kRelayChatMsg:
        Rollback_Log("%s chat-msg (content: %.128s, src: %d, dest: %d).\n", tag, msg.content, msg.src, msg.dest);
        break;
    case kRelayPlayerPrefs: Rollback_Log("%s player-prefs (player: %d, length: %d).\n", tag, msg.player, msg.length); break;
    case kRelayDropPlayer: Rollback_Log("%s drop-player (player: %d).\n", tag, msg.player); break;
    case kRelayPlayerDropped: Rollback_Log("%s player-dropped (player: %d).\n", tag, msg.player); break;
    case kRelayJoinPlayer: Rollback_Log("%s join-player (player: %d, frame: %d).\n", tag, msg.player, msg.frame); break;
    case kRelayFrameReport: Rollback_Log("%s frame-report (frame: %d).\n", tag, msg.frame); break;
    case kRelayStateRequested: Rollback_Log("%s state-requested (frame: %d).\n", tag, msg.frame); break;
    case kRelayStateResponse:
        Rollback_Log("%s state-response (frame: %d, generation: %d, is_compressed: %d, length: %d).\n", tag, msg.frame,
                     msg.generation, msg.isCompressed, msg.length);
        break;
    default: Rollback_Log("Unknown UdpRelayMsg type: %u.\n", msg.type); break;
    }
}

void UdpRelayProtocol::Transmit(const RelayMsg& msg) {
    if (m_transport == nullptr) return;
    uint8_t bytes[kRelayMaxDatagram];
    size_t length = msg.Encode(bytes, sizeof bytes);
    m_transport->SendTo(bytes, length, 0, m_relay);
}

// Takes ownership of the message, gives it the next id and stores it until Handle sees the ack for
// that id. With no network delay it leaves within this call; with one, the send time lies ahead
// and a later poll transmits it.
void UdpRelayProtocol::SendReliable(std::unique_ptr<RelayMsg> msg) {
    LogMsg("relay-send", *msg);
    msg->messageId = m_nextMessageId++;
    // An id still waiting for its ack must not be used again: emplace inserts nothing when the key
    // exists, so the new message would be lost.
    RB_CHECK(m_msgById.count(msg->messageId) == 0, "_msg_by_id.find(msg->message_id) == _msg_by_id.end()");
    uint32_t sendTime = Now() + Jitter(m_networkDelay);
    // The id is copied out first because msg is empty once it has been moved into the map.
    uint32_t id = msg->messageId;
    m_msgById.emplace(id, Stored{sendTime, std::move(msg)});
    Rollback_Log("Added msg: %u to _msg_by_id. size: %u.\n", id, static_cast<unsigned>(m_msgById.size()));
    // Only the new message goes now: the others are sent again by the poll, so that a state
    // cut into many slices costs one datagram per slice and not one per slice already queued.
    ResendPass(id);
}

// Without a network delay the message is sent once and forgotten. With one it needs somewhere to
// wait for its send time, so it goes through the reliable store, from which ResendPass removes
// pings, pongs and acks after their first transmission.
void UdpRelayProtocol::SendUnreliable(std::unique_ptr<RelayMsg> msg) {
    if (m_networkDelay > 0) {
        SendReliable(std::move(msg));
        return;
    }
    LogMsg("relay-send-unreliable-msg", *msg);
    Transmit(*msg);
}

// Transmits the stored messages that are due: the one with the given id, or all of them when
// onlyId is negative. The parameter is 64 bits wide so that a negative value can mean "all" while
// every 32-bit id, 0 included, stays usable. The send time is not moved forward after a
// transmission, so an unacknowledged message goes out again on each poll.
void UdpRelayProtocol::ResendPass(int64_t onlyId) {
    uint32_t now = Now();
    auto it = onlyId >= 0 ? m_msgById.find(static_cast<uint32_t>(onlyId)) : m_msgById.begin();
    // For a single id the range ends right after its entry; an id that is not stored gives an
    // empty range.
    auto end = onlyId >= 0 && it != m_msgById.end() ? std::next(it) : m_msgById.end();
    while (it != end) {
        RelayMsg& msg = *it->second.msg;
        if (Rollback_After(it->second.sendTime, now)) {
            ++it;
            continue;
        }
        if (msg.type == kRelayChatMsg) {
            // Chat leaves at most once per 100 ms, repeats included.
            if (m_lastChatSendTime != 0 && now - m_lastChatSendTime < kChatInterval) {
                ++it;
                continue;
            }
            m_lastChatSendTime = now;
        }
        Transmit(msg);
        // These three are never acknowledged, as Handle shows for the receiving side, so keeping
        // them would repeat them on every poll.
        if (msg.type == kRelayPing || msg.type == kRelayPong || msg.type == kRelayMsgAck) {
            it = m_msgById.erase(it);
        } else {
            ++it;
        }
    }
}

void UdpRelayProtocol::Receive(const RelayMsg& msg) {
    LogMsg("relay-recv", msg);
    if (m_networkDelay > 0) {
        // The message is copied because the caller's object is only borrowed for this call, while
        // the copy waits for a later OnPoll.
        m_receiveDelay.push_back({Now() + Jitter(m_networkDelay), std::make_unique<RelayMsg>(msg)});
        return;
    }
    Handle(msg);
}

// Returns false and leaves *event untouched when nothing is queued; otherwise moves the oldest
// event out to the caller.
bool UdpRelayProtocol::NextEvent(RelayEvent* event) {
    if (m_events.empty()) return false;
    *event = std::move(*m_events.front());
    m_events.pop_front();
    return true;
}

// Pings, pongs and acks are dealt with first and get no ack themselves, or two sides would
// acknowledge each other's acks endlessly. Everything else is acknowledged, then turned into an
// event or ignored according to the state.
void UdpRelayProtocol::Handle(const RelayMsg& msg) {
    switch (msg.type) {
    case kRelayPing: return;
    case kRelayPong: OnPong(msg); return;
    // An ack for an id already removed erases nothing, so repeated acks do no harm.
    case kRelayMsgAck: m_msgById.erase(msg.ackedId); return;
    default: break;
    }
    // The ack is sent before the state is looked at, so that a repeat of a message already acted
    // on is acknowledged as well and the sender can stop repeating it.
    auto ack = std::make_unique<RelayMsg>(kRelayMsgAck);
    ack->ackedId = msg.messageId;
    LogMsg("relay-send-msg-ack", *ack);
    SendUnreliable(std::move(ack));

    auto event = std::make_unique<RelayEvent>();
    switch (msg.type) {
    case kRelayConnectionRejected:
        if (m_state == State::AwaitingResponse) OnRejected(msg);
        return;
    case kRelayResponseInfo:
        // Only the first answer to the request counts: it moves the state to Answered, so a
        // repeated response raises no second kConnected.
        if (m_state != State::AwaitingResponse) return;
        m_state = State::Answered;
        event->kind = RelayEvent::kConnected;
        event->roomSize = msg.roomSize;
        event->you = msg.you;
        event->joinFrame = msg.joinFrame;
        event->playerMask = msg.playerMask;
        break;
    case kRelayStartGame:
        event->kind = RelayEvent::kStartGame;
        event->playerMask = msg.playerMask;
        event->sequence = msg.sequence;
        break;
    case kRelayEndGame:
        event->kind = RelayEvent::kEndGame;
        RollbackEvent_CopyText(event->text, sizeof event->text, msg.text, sizeof msg.text);
        break;
    case kRelayChatMsg:
        event->kind = RelayEvent::kChatMsg;
        event->src = static_cast<int32_t>(msg.src);
        event->dest = static_cast<int32_t>(msg.dest);
        event->sequence = msg.sequence;
        RollbackEvent_CopyText(event->content, sizeof event->content, msg.content, sizeof msg.content);
        break;
    case kRelayPlayerPrefs:
        if (msg.Truncated()) {
            Rollback_Log("Dropping player-prefs whose data did not arrive whole.\n");
            return;
        }
        event->kind = RelayEvent::kPlayerPrefs;
        event->player = static_cast<int32_t>(msg.player);
        event->sequence = msg.sequence;
        // The event gets its own copy of the bytes, since msg may be gone by the time the caller
        // reads the event.
        event->data.assign(msg.data, msg.data + msg.DataSize());
        break;
    case kRelayDropPlayer:
        event->kind = RelayEvent::kDropPlayer;
        event->player = static_cast<int32_t>(msg.player);
        break;
    case kRelayJoinPlayer:
        event->kind = RelayEvent::kJoinPlayer;
        event->player = static_cast<int32_t>(msg.player);
        event->frame = static_cast<int32_t>(msg.frame);
        break;
    case kRelayStateRequested:
        event->kind = RelayEvent::kStateRequest;
        event->frame = static_cast<int32_t>(msg.frame);
        break;
    case kRelayStateResponse: OnStateSlice(msg); return;
    default: return;  // acknowledged and otherwise ignored
    }
    Raise(std::move(event));
}

// Keeps the average of the last ten round trips in a ring with a running total, and lets the state
// machine go on to its next ping. Samples of 40, 50 and 60 ms give 150 / 3 = 50. In the Answered
// state the average is still updated but the state stays as it is.
void UdpRelayProtocol::OnPong(const RelayMsg& msg) {
    uint32_t sample = 0;
    if (!Rollback_RoundTrip(Now(), static_cast<uint32_t>(msg.time), &sample)) {
        Rollback_Log("Ignoring pong with time %llu (now %u).\n", static_cast<unsigned long long>(msg.time), Now());
        return;
    }
    int slot = m_pingSamples % 10;
    // From the eleventh sample on, the slot holds the oldest value, which has to leave the total
    // before it is overwritten: with m_pingSamples at 10 the slot is 0, the first sample.
    if (m_pingSamples >= 10) m_pingTotal -= m_lastPings[slot];
    m_lastPings[slot] = sample;
    m_pingTotal += sample;
    m_pingSamples++;
    m_averagePing = static_cast<float>(m_pingTotal) / static_cast<float>(std::min(m_pingSamples, 10));
    if (m_state == State::AwaitingPong) {
        m_pongsReceived++;
        m_state = State::Pinging;
    }
}

// Ends the wait for an answer, so a repeated rejection is not raised twice. A reason not listed in
// the switch, such as 0 or 1, is reported as kGameFull.
void UdpRelayProtocol::OnRejected(const RelayMsg& msg) {
    m_state = State::Answered;
    auto event = std::make_unique<RelayEvent>();
    switch (msg.reason) {
    case 2:
    case 3:
    case 5: event->kind = RelayEvent::kConnectionRejected; break;
    case 4:
        event->kind = RelayEvent::kNotSupportedProtocolVersion;
        event->value = 4;
        RollbackEvent_CopyText(event->text, sizeof event->text, msg.text, sizeof msg.text - 1);
        break;
    case 6: event->kind = RelayEvent::kHighLatency; break;
    default: event->kind = RelayEvent::kGameFull; break;
    }
    Raise(std::move(event));
}

// Collects the slices of one state at a time, in whatever order they arrive, and raises a single
// kGameState event once the last gap is filled. A slice that fails a check is logged and dropped
// without touching the assembly in progress.
void UdpRelayProtocol::OnStateSlice(const RelayMsg& msg) {
    int frame = static_cast<int>(msg.frame);
    const char* refusal = nullptr;
    if (msg.Truncated()) refusal = "its data did not arrive whole";
    else if (msg.sliceCount == 0 || msg.sliceIndex >= msg.sliceCount) refusal = "its index is not below its count";
    else if (msg.length > static_cast<uint32_t>(kMaxGameStateSliceSize) ||
             (msg.sliceIndex + 1 < msg.sliceCount && msg.length != static_cast<uint32_t>(kMaxGameStateSliceSize)) ||
             msg.length == 0)
        refusal = "its length does not fit its place";
    else if (frame == m_assembledFrame) refusal = "that state was already assembled";
    else if (m_waitingGameStateFrame != -1 && (frame != m_waitingGameStateFrame || msg.sliceCount != m_sliceCount))
        refusal = "another state is being assembled";
    if (refusal != nullptr) {
        Rollback_Log("Dropping state slice %d/%d of frame %d: %s.\n", msg.sliceIndex, msg.sliceCount, frame, refusal);
        return;
    }
    // A waiting frame of -1 means that no assembly is under way, so this slice fixes the frame and
    // the count that the following ones have to match.
    if (m_waitingGameStateFrame == -1) {
        m_waitingGameStateFrame = frame;
        m_sliceCount = msg.sliceCount;
        m_slicesReceived = 0;
        m_slices.assign(m_sliceCount, {});
        m_pendingSlices.assign(m_sliceCount, true);
    }
    // Without this test a repeat would be counted again, and the state would be raised while a
    // slice was still absent.
    if (!m_pendingSlices[msg.sliceIndex]) return;  // a repeat
    m_pendingSlices[msg.sliceIndex] = false;
    m_slices[msg.sliceIndex].assign(msg.data, msg.data + msg.length);
    if (++m_slicesReceived < m_sliceCount) return;

    auto event = std::make_unique<RelayEvent>();
    event->kind = RelayEvent::kGameState;
    event->compressed = msg.isCompressed != 0;
    event->frame = frame;
    event->generation = static_cast<int32_t>(msg.generation);
    // Joined by index rather than by arrival, which restores the original byte order.
    for (const std::vector<uint8_t>& slice : m_slices) event->data.insert(event->data.end(), slice.begin(), slice.end());
    // Ready for another state; the slices of this one that come again are ignored.
    m_assembledFrame = frame;
    m_waitingGameStateFrame = -1;
    m_slices.clear();
    m_pendingSlices.clear();
    Raise(std::move(event));
}

// Start, chat and preference events carry sequence numbers and go through the heap; other kinds
// are queued for NextEvent at once, in order of arrival. Chat has its own counter, while start and
// preference events share one, just as SendStartGameRequest and SendPlayerPrefs share
// m_outgoingPrefsSeq.
void UdpRelayProtocol::Raise(std::unique_ptr<RelayEvent> event) {
    Rollback_Log("%s (event: %s).\n", "relay-event", RelayEvent::Name(event->kind));
    if (event->kind != RelayEvent::kStartGame && event->kind != RelayEvent::kChatMsg &&
        event->kind != RelayEvent::kPlayerPrefs) {
        m_events.push_back(std::move(event));
        return;
    }
    uint32_t counter = event->kind == RelayEvent::kChatMsg ? m_incomingChatSeq : m_incomingPrefsSeq;
    // The event whose number is due is let in even when the heap is full, because it is the one
    // that can release those waiting.
    if (m_ordered.size() >= kMaxOrderedEvents && event->sequence != counter) {
        Rollback_Log("Dropping %s %u: too many events wait for a missing one.\n", RelayEvent::Name(event->kind),
                     event->sequence);
        return;
    }
    uint32_t sequence = event->sequence;
    m_ordered.push_back({sequence, m_arrivals++, std::move(event)});
    std::push_heap(m_ordered.begin(), m_ordered.end(), Later);
    DrainOrdered();
}

// The standard heap functions keep the greatest element in front, so ordering by "later" puts the
// lowest sequence there. Equal sequences come out in order of arrival.
bool UdpRelayProtocol::Later(const Ordered& a, const Ordered& b) {
    return a.sequence != b.sequence ? a.sequence > b.sequence : a.arrival > b.arrival;
}

// Moves events to m_events for as long as the front of the heap is due. With the counter at 4, an
// arriving 5 waits; when 4 arrives, both are released and the counter ends at 6. Another 4 after
// that is below the counter and is discarded.
void UdpRelayProtocol::DrainOrdered() {
    while (!m_ordered.empty()) {
        Ordered& lowest = m_ordered.front();
        // A reference, so that the increment below advances the member counter itself. It stays
        // valid after the pop, unlike lowest, whose element is moved away.
        uint32_t& counter = lowest.event->kind == RelayEvent::kChatMsg ? m_incomingChatSeq : m_incomingPrefsSeq;
        if (lowest.sequence > counter) break;  // a missing one has not arrived
        std::pop_heap(m_ordered.begin(), m_ordered.end(), Later);
        Ordered taken = std::move(m_ordered.back());
        m_ordered.pop_back();
        if (taken.sequence < counter) continue;  // a repeat
        counter++;
        m_events.push_back(std::move(taken.event));
    }
}

void UdpRelayProtocol::SendStartGameRequest(uint32_t playerMask) {
    auto msg = std::make_unique<RelayMsg>(kRelayStartGameRequest);
    msg->playerMask = playerMask;
    msg->sequence = m_outgoingPrefsSeq++;
    SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendChecksumReport(int frame, uint32_t checksum) {
    auto msg = std::make_unique<RelayMsg>(kRelayChecksumReport);
    msg->frame = static_cast<uint32_t>(frame);
    msg->checksum = checksum;
    SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendChat(const char* text, int destination) {
    auto msg = std::make_unique<RelayMsg>(kRelayChatMsg);
    msg->src = 0xffffffffu;
    msg->dest = static_cast<uint32_t>(destination);
    msg->sequence = m_outgoingChatSeq++;
    // Copies at most the size of the field, so longer text is cut and text that fills it has no
    // terminating zero. A null text is sent without content being written.
    if (text != nullptr) std::memcpy(msg->content, text, strnlen(text, sizeof msg->content));
    SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendPlayerPrefs(const void* data, int length) {
    auto msg = std::make_unique<RelayMsg>(kRelayPlayerPrefs);
    msg->player = 0xffffffffu;
    msg->sequence = m_outgoingPrefsSeq++;
    // A negative length becomes 0 and a length over the limit is cut to it. With a count of 0 the
    // data pointer is not read, so it may be null.
    int count = std::clamp(length, 0, kRelayPrefsMax);
    msg->length = static_cast<uint32_t>(count);
    if (count > 0) std::memcpy(msg->data, data, static_cast<size_t>(count));
    SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendPlayerDropped(int player) {
    auto msg = std::make_unique<RelayMsg>(kRelayPlayerDropped);
    msg->player = static_cast<uint32_t>(player);
    SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendFrameReport(int frame) {
    auto msg = std::make_unique<RelayMsg>(kRelayFrameReport);
    msg->frame = static_cast<uint32_t>(frame);
    SendUnreliable(std::move(msg));
}

// Cuts a state into slices that are each stored, acknowledged and repeated on their own. Nothing
// is compressed here although every slice is marked as compressed, so the data has to arrive in
// that form. The bytes are copied, so the caller may release them on return. An empty state counts
// as success and sends nothing.
bool UdpRelayProtocol::SendGameState(int frame, int generation, const uint8_t* data, int length) {
    if (length <= 0) return true;
    // Division rounded up: two full slices and one more byte give 3 slices, the last with a count
    // of 1.
    int slices = (length + kMaxGameStateSliceSize - 1) / kMaxGameStateSliceSize;
    // Checked before the first slice is queued, so a state that is too large is refused whole
    // instead of being sent in part.
    if (slices >= kMaxSlices) {
        Rollback_Log("A game state of %d bytes needs %d slices: not sent.\n", length, slices);
        return false;
    }
    for (int i = 0; i < slices; ++i) {
        auto msg = std::make_unique<RelayMsg>(kRelayStateResponse);
        int offset = i * kMaxGameStateSliceSize;
        int count = std::min(kMaxGameStateSliceSize, length - offset);
        msg->isCompressed = 1;
        msg->sliceCount = static_cast<uint8_t>(slices);
        msg->sliceIndex = static_cast<uint8_t>(i);
        msg->length = static_cast<uint32_t>(count);
        msg->frame = static_cast<uint32_t>(frame);
        msg->generation = static_cast<uint32_t>(generation);
        std::memcpy(msg->data, data + offset, static_cast<size_t>(count));
        SendReliable(std::move(msg));
    }
    return true;
}

// Takes one step per poll: three rounds of ping and pong, then the request, then the wait for an
// answer. OnPong moves AwaitingPong back to Pinging, and Handle or OnRejected moves
// AwaitingResponse to Answered.
void UdpRelayProtocol::RunStateMachine() {
    uint32_t now = Now();
    switch (m_state) {
    case State::Idle:
        m_pingsSent = 0;
        m_pongsReceived = 0;
        m_state = State::Pinging;
        [[fallthrough]];
    case State::Pinging:
        if (m_pingsSent < kPingsBeforeRequest) {
            auto ping = std::make_unique<RelayMsg>(kRelayPing);
            ping->time = now;
            m_lastPingTime = now;
            m_pingsSent++;
            m_state = State::AwaitingPong;
            SendUnreliable(std::move(ping));
        } else {
            auto request = std::make_unique<RelayMsg>(kRelayRequestInfo);
            request->sessionWord = m_sessionWord;
            request->clientValue = m_clientValue;
            std::memcpy(request->userToken, m_userToken, sizeof m_userToken);
            request->prefsEnabled = m_prefsEnabled ? 1 : 0;
            request->averagePing = static_cast<uint32_t>(m_averagePing);
            m_state = State::AwaitingResponse;
            SendReliable(std::move(request));
        }
        break;
    case State::AwaitingPong:
        // A pong that does not come in time restarts the round: Idle clears the ping count, so
        // three more pings precede the request. Samples already in the average are kept.
        if (Rollback_After(now, m_lastPingTime + kPongWait)) m_state = State::Idle;
        break;
    // Nothing to do here, because the stored request is sent again by ResendPass until it is
    // acknowledged.
    case State::AwaitingResponse: break;
    // Once answered, by acceptance or rejection alike, a ping goes out roughly every second to
    // keep the average current.
    case State::Answered:
        if (Rollback_After(now, m_lastPingTime + kAnsweredPingInterval)) {
            auto ping = std::make_unique<RelayMsg>(kRelayPing);
            ping->time = now;
            m_lastPingTime = now;
            SendUnreliable(std::move(ping));
        }
        break;
    }
}

bool UdpRelayProtocol::OnPoll() {
    if (m_transport == nullptr) return true;
    uint32_t now = Now();
    // Only the front is examined, so delayed messages are handled in order of arrival even when a
    // later one drew a shorter delay.
    while (!m_receiveDelay.empty() && !Rollback_After(m_receiveDelay.front().deliveryTime, now)) {
        std::unique_ptr<RelayMsg> msg = std::move(m_receiveDelay.front().msg);
        m_receiveDelay.pop_front();
        Handle(*msg);
    }
    // Runs after the delayed messages, so that an ack among them removes its message before it
    // would be sent once more.
    ResendPass();
    RunStateMachine();
    return true;
}
