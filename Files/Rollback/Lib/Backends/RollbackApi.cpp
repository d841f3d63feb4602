/*
 * Keeps one current session and routes calls to it, while allowing that session to be swapped or
 * closed by code it is itself running. The start functions build a backend, after checking its
 * sizes where it takes any, and hand it to Install, which leaves the exchange to Replace. The
 * per-session calls go through Forward, which counts nesting in m_depth with a Call guard. Replace
 * reads that count to decide whether the old session dies at once or waits in m_retired. A start
 * has to come before the forwarded calls, because settings made through them go to the session and
 * are not kept here.
 */
#include "Files/Rollback/Lib/Backends/RollbackApi.h"

#include "Files/Rollback/Lib/Backends/LocalBackend.h"
#include "Files/Rollback/Lib/Backends/P2PBackend.h"
#include "Files/Rollback/Lib/Backends/WatcherBackend.h"
#include "Files/Rollback/Lib/Backends/SyncTestBackend.h"
#include "Files/Rollback/Lib/GameInput.h"

// Marks a call through the holder; the sessions retired during it are destroyed when the
// outermost call ends.
class RollbackSessionHolder::Call {
public:
    // Counted before the session is entered, so that a Replace made from inside it sees a depth
    // above zero.
    explicit Call(RollbackSessionHolder& holder) : m_holder(holder) { m_holder.m_depth++; }
    ~Call() {
        // When a callback calls back into the holder, m_depth goes 1, 2, 1, 0. The inner return to
        // 1 must destroy nothing, because the session's own code is still on the stack beneath it.
        if (--m_holder.m_depth == 0) m_holder.m_retired.clear();
    }

private:
    RollbackSessionHolder& m_holder;
};

RollbackSessionHolder::~RollbackSessionHolder() {
    m_session.reset();
    m_retired.clear();
}

// The callable has to work on the pointer it is given and not on m_session, which a callback may
// change during the call. The given object stays alive until the guard ends, since Replace parks
// it in m_retired.
template <typename F>
int RollbackSessionHolder::Forward(F&& call) {
    if (m_session == nullptr) return kRollbackNoSession;
    Call guard(*this);
    RollbackSession* session = m_session.get();
    return call(session);
}

// Takes ownership of the new session. Null is accepted and leaves the holder empty, which is how
// CloseSession uses it.
void RollbackSessionHolder::Replace(std::unique_ptr<RollbackSession> session) {
    if (m_session != nullptr) {
        if (m_depth > 0) m_retired.push_back(std::move(m_session));
        else m_session.reset();
    }
    m_session = std::move(session);
}

// The new session is fully constructed before the old one is let go, so both exist for a moment,
// and a constructor that throws leaves the current one in place.
int RollbackSessionHolder::Install(std::unique_ptr<RollbackSession> session) {
    Replace(std::move(session));
    return kRollbackOk;
}

int RollbackSessionHolder::StartLocalSession(RollbackCallbacks* callbacks, bool waitForStart, bool prefsEnabled) {
    return Install(std::make_unique<LocalBackend>(callbacks, waitForStart, prefsEnabled));
}

int RollbackSessionHolder::StartSyncTest(RollbackCallbacks* callbacks, int numPlayers, int inputSize, bool waitForStart,
                                         bool prefsEnabled) {
    // Checked before anything is built, so a refusal keeps the running session. The byte limit is
    // per player, because each player gets a GameInput of its own in this test.
    if (numPlayers < 1 || numPlayers > kRollbackMaxPlayers || inputSize < 1 || inputSize > kGameInputMaxBytes) {
        Rollback_Log("Refusing a sync test of %d players with %d bytes of input each.\n", numPlayers, inputSize);
        return kRollbackInvalidRequest;
    }
    return Install(std::make_unique<SyncTestBackend>(callbacks, numPlayers, inputSize, waitForStart, prefsEnabled,
                                                     m_environment.seed));
}

int RollbackSessionHolder::StartSession(RollbackCallbacks* callbacks, int inputSize, uint32_t sessionWord,
                                        const char* relayAddress, uint16_t relayPort, uint64_t clientValue,
                                        const char* userToken, bool waitForStart, bool prefsEnabled) {
    if (inputSize < 1 || inputSize > kGameInputMaxBytes) {
        Rollback_Log("Refusing a session with %d bytes of input per player.\n", inputSize);
        return kRollbackInvalidRequest;
    }
    Install(std::make_unique<P2PBackend>(callbacks, m_environment, inputSize, sessionWord, relayAddress, relayPort,
                                         clientValue, waitForStart, prefsEnabled));
    // The session is installed by now, so a failing token result is returned without undoing the
    // start.
    return m_session->SetUserToken(userToken);
}

int RollbackSessionHolder::StartWatching(RollbackCallbacks* callbacks, int numPlayers, int inputSize,
                                           uint16_t localPort, const char* hostAddress, uint16_t hostPort) {
    // The limit applies to the product here: 4 players of 7 bytes make 28 and pass, while 4 of 8
    // make 32 and are refused, although a sync test would take either.
    if (numPlayers < 1 || numPlayers > kRollbackMaxPlayers || inputSize < 1 || numPlayers * inputSize > kGameInputMaxBytes) {
        Rollback_Log("Refusing to watch %d players with %d bytes of input each.\n", numPlayers, inputSize);
        return kRollbackInvalidRequest;
    }
    return Install(std::make_unique<WatcherBackend>(callbacks, m_environment, numPlayers, inputSize, localPort,
                                                      hostAddress, hostPort));
}

// From inside a callback this only retires the session, yet calls made right afterwards already
// answer kRollbackNoSession.
int RollbackSessionHolder::CloseSession() {
    if (m_session == nullptr) return kRollbackNoSession;
    Replace(nullptr);
    return kRollbackOk;
}

int RollbackSessionHolder::Idle() {
    return Forward([this](RollbackSession* s) {
        // The poll's answer is kept for the caller, since the statistics step does not affect it.
        // Comparing addresses is reliable below: a replaced session is still held in m_retired, so
        // its successor cannot occupy the same address.
        int result = s->DoPoll();
        // The poll may have closed or replaced the session.
        if (m_session.get() == s) s->UpdateNetworkStats(&m_stats);
        return result;
    });
}

int RollbackSessionHolder::DoPoll() {
    return Forward([](RollbackSession* s) { return s->DoPoll(); });
}
// Without a session *handle is not written, so check the result before using it.
int RollbackSessionHolder::AddPlayer(const RollbackPlayer& player, int* handle) {
    return Forward([&](RollbackSession* s) { return s->AddPlayer(player, handle); });
}
int RollbackSessionHolder::AddLocalInput(int handle, const void* bytes, int size) {
    return Forward([&](RollbackSession* s) { return s->AddLocalInput(handle, bytes, size); });
}
// The same holds here: without a session neither the values nor the mask is filled in.
int RollbackSessionHolder::SyncInput(void* values, int size, int* disconnectMask) {
    return Forward([&](RollbackSession* s) { return s->SyncInput(values, size, disconnectMask); });
}
// In a sync test this call can simulate the frame again through the AdvanceFrame callback, so game
// code may re-enter the holder from here.
int RollbackSessionHolder::IncrementFrame() {
    return Forward([](RollbackSession* s) { return s->IncrementFrame(); });
}
int RollbackSessionHolder::DisconnectPlayer(int handle) {
    return Forward([&](RollbackSession* s) { return s->DisconnectPlayer(handle); });
}
// Fills the caller's record for one handle; m_stats is filled by Idle and UpdateNetworkStats.
int RollbackSessionHolder::GetNetworkStats(RollbackNetworkStats* stats, int handle) {
    return Forward([&](RollbackSession* s) { return s->GetNetworkStats(stats, handle); });
}
// The delay is passed on and not remembered, so a session started later has to be given it again.
int RollbackSessionHolder::SetFrameDelay(int frames) {
    return Forward([&](RollbackSession* s) { return s->SetFrameDelay(frames); });
}
int RollbackSessionHolder::SetDisconnectTimeout(int ms) {
    return Forward([&](RollbackSession* s) { return s->SetDisconnectTimeout(ms); });
}
int RollbackSessionHolder::SetDisconnectNotifyStart(int ms) {
    return Forward([&](RollbackSession* s) { return s->SetDisconnectNotifyStart(ms); });
}
int RollbackSessionHolder::EnableChecksumReports(bool enable) {
    return Forward([&](RollbackSession* s) { return s->EnableChecksumReports(enable); });
}
int RollbackSessionHolder::SetRandomInputs(bool enable) {
    return Forward([&](RollbackSession* s) { return s->SetRandomInputs(enable); });
}
int RollbackSessionHolder::BeginGeneration(bool start) {
    return Forward([&](RollbackSession* s) { return s->BeginGeneration(start); });
}
int RollbackSessionHolder::StartGame() {
    return Forward([](RollbackSession* s) { return s->StartGame(); });
}
int RollbackSessionHolder::SendChat(const char* text, int destination) {
    return Forward([&](RollbackSession* s) { return s->SendChat(text, destination); });
}
int RollbackSessionHolder::SetPlayerPrefsFor(const void* bytes, int size, int player) {
    return Forward([&](RollbackSession* s) { return s->SetPlayerPrefsFor(bytes, size, player); });
}
int RollbackSessionHolder::SetPlayerPrefs(const void* bytes, int size) {
    return Forward([&](RollbackSession* s) { return s->SetPlayerPrefs(bytes, size); });
}
int RollbackSessionHolder::SetUserToken(const char* text) {
    return Forward([&](RollbackSession* s) { return s->SetUserToken(text); });
}
int RollbackSessionHolder::SetSendLatency(int ms) {
    return Forward([&](RollbackSession* s) { return s->SetSendLatency(ms); });
}
int RollbackSessionHolder::GetConfirmedFrame() {
    // Tested ahead of Forward because the result is a frame number, and the caller expects -1
    // rather than an error code.
    if (m_session == nullptr) return -1;
    return Forward([](RollbackSession* s) { return s->GetConfirmedFrame(); });
}
int RollbackSessionHolder::UpdateNetworkStats() {
    return Forward([this](RollbackSession* s) {
        s->UpdateNetworkStats(&m_stats);
        return static_cast<int>(kRollbackOk);
    });
}
