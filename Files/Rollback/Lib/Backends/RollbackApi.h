// The session holder: the runner's current rollback session with its statistics record, the
// functions that start each kind of session in it, and one forwarding call per session call.
// Without a session every call answers kRollbackNoSession (GetConfirmedFrame -1) and does
// nothing.
//
// A session may be replaced or closed from inside one of its own callbacks (game code runs in
// them): the old session then lives on until the outermost call through the holder returns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Rollback/Lib/RollbackSession.h"
#include "Files/Rollback/Lib/RollbackSupport.h"

class RollbackSessionHolder {
public:
    RollbackSessionHolder() = default;
    explicit RollbackSessionHolder(const RollbackEnvironment& environment) : m_environment(environment) {}
    ~RollbackSessionHolder();
    RollbackSessionHolder(const RollbackSessionHolder&) = delete;
    RollbackSessionHolder& operator=(const RollbackSessionHolder&) = delete;

    RollbackSession* Session() const { return m_session.get(); }
    RollbackSessionStats& Stats() { return m_stats; }
    const RollbackEnvironment& Environment() const { return m_environment; }

    // The single-player session. 0.
    int StartLocalSession(RollbackCallbacks* callbacks, bool waitForStart, bool prefsEnabled);
    // The sync test of 1 to 4 players of 1 to 30 bytes of input each (the most one input
    // holds); anything else is refused with kRollbackInvalidRequest and leaves the holder as it
    // was. 0 otherwise.
    int StartSyncTest(RollbackCallbacks* callbacks, int numPlayers, int inputSize, bool waitForStart, bool prefsEnabled);
    // The peer-to-peer session through the relay at relayAddress (a host name or dotted
    // address) and relayPort; input of 1 to 30 bytes per player (else kRollbackInvalidRequest).
    // The result of SetUserToken with the token.
    int StartSession(RollbackCallbacks* callbacks, int inputSize, uint32_t sessionWord, const char* relayAddress,
                     uint16_t relayPort, uint64_t clientValue, const char* userToken, bool waitForStart,
                     bool prefsEnabled);
    // A watcher of the host at hostAddress:hostPort, on the local port; all players' inputs
    // together at most 30 bytes (else kRollbackInvalidRequest). 0.
    int StartWatching(RollbackCallbacks* callbacks, int numPlayers, int inputSize, uint16_t localPort,
                        const char* hostAddress, uint16_t hostPort);
    // Any session that the caller made; replaces the current one. 0.
    int Install(std::unique_ptr<RollbackSession> session);
    // Destroys the session; kRollbackNoSession when there is none.
    int CloseSession();
    // The heartbeat: the session's poll, then its statistics into Stats().
    int Idle();

    int DoPoll();
    int AddPlayer(const RollbackPlayer& player, int* handle);
    int AddLocalInput(int handle, const void* bytes, int size);
    int SyncInput(void* values, int size, int* disconnectMask);
    int IncrementFrame();
    int DisconnectPlayer(int handle);
    int GetNetworkStats(RollbackNetworkStats* stats, int handle);
    int SetFrameDelay(int frames);
    int SetDisconnectTimeout(int ms);
    int SetDisconnectNotifyStart(int ms);
    int EnableChecksumReports(bool enable);
    int SetRandomInputs(bool enable);
    int BeginGeneration(bool start);
    int StartGame();
    int SendChat(const char* text, int destination);
    int SetPlayerPrefsFor(const void* bytes, int size, int player);
    int SetPlayerPrefs(const void* bytes, int size);
    int SetUserToken(const char* text);
    int SetSendLatency(int ms);
    int GetConfirmedFrame();
    int UpdateNetworkStats();

private:
    class Call;
    template <typename F>
    int Forward(F&& call);
    void Replace(std::unique_ptr<RollbackSession> session);

    RollbackEnvironment m_environment;
    std::unique_ptr<RollbackSession> m_session;
    RollbackSessionStats m_stats;
    int m_depth = 0;  // calls through the holder in progress
    std::vector<std::unique_ptr<RollbackSession>> m_retired;
};
