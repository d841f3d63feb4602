// The face of the rollback library towards the runner: the session interface behind which the
// four kinds of session stand, the callbacks the runner implements, the events the library hands
// to the runner, the player record, the statistics records and the result codes.
//
// Everything runs on the thread that calls the session (the game loop); callbacks and events
// are delivered synchronously inside the session's calls. No call throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The integer every session call returns.
enum RollbackResult : int {
    kRollbackOk = 0,
    kRollbackNoSession = 1,
    kRollbackPlayerOutOfRange = 3,
    kRollbackPredictionBarrier = 4,  // too far ahead of confirmed input, or a watcher's next input is missing
    kRollbackUnsupported = 5,
    kRollbackNotSynchronized = 6,
    kRollbackInRollback = 7,
    kRollbackPlayerDisconnected = 9,
    kRollbackTooManyWatchers = 10,
    kRollbackInvalidRequest = 11,
    kRollbackGenerationNotReady = 12,
    kRollbackInvalidToken = 13,
    kRollbackPrefsTooLong = 14,
    kRollbackFailure = -1,
};

constexpr int kRollbackMaxPlayers = 4;
constexpr int kRollbackMaxWatchers = 32;
constexpr int kRollbackMaxPrefsBytes = 800;
constexpr int kRollbackWatcherHandleBase = 1000;

enum RollbackPlayerType : int32_t { kRollbackPlayerLocal = 0, kRollbackPlayerRemote = 1, kRollbackPlayerWatcher = 2 };

struct RollbackPlayer {
    int32_t type = kRollbackPlayerLocal;
    int32_t playerNum = 1;  // counted from 1
    uint32_t address = 0;   // IPv4 in network byte order (remote players and watchers)
    uint16_t port = 0;
};

enum RollbackEventCode : int32_t {
    kRollbackEventConnected = 1000,
    kRollbackEventSynchronizing = 1001,
    kRollbackEventSynchronized = 1002,
    kRollbackEventRunning = 1003,
    kRollbackEventDisconnected = 1004,
    kRollbackEventTimeSync = 1005,
    kRollbackEventInterrupted = 1006,
    kRollbackEventResumed = 1007,
    kRollbackEventGameFull = 1008,
    kRollbackEventPlayerInfo = 1009,
    kRollbackEventClientVersion = 1010,
    kRollbackEventProtocolVersion = 1011,
    kRollbackEventGameEnded = 1012,
    kRollbackEventChat = 1013,
    kRollbackEventPlayerPrefs = 1014,
    kRollbackEventLatencyTooHigh = 1015,
    kRollbackEventPlayerJoined = 1016,
};

// An event and the payload of its code. Texts are zero-terminated. The record lives only for the
// call of the on-event callback that receives it.
struct RollbackEvent {
    int32_t code = 0;
    union Payload {
        struct {
            int32_t player;
        } player;  // 1000, 1002, 1004, 1007
        struct {
            int32_t player, count, total;
        } synchronizing;  // 1001
        struct {
            int32_t framesAhead;
        } timeSync;  // 1005
        struct {
            int32_t player, disconnectTimeoutMs;
        } interrupted;  // 1006
        struct {
            int32_t localPlayer, numPlayers, startFrame;
        } playerInfo;  // 1009
        struct {
            uint8_t value;
            char text[256];
        } protocolVersion;  // 1011
        struct {
            char reason[256];
        } gameEnded;  // 1012
        struct {
            int32_t source, destination;
            char text[128];
        } chat;  // 1013
        struct {
            int32_t player, size;
            uint8_t data[kRollbackMaxPrefsBytes];
        } prefs;  // 1014
        struct {
            int32_t player, frame;
        } joined;  // 1016
    } u{};

    explicit RollbackEvent(int32_t eventCode = 0) : code(eventCode) { std::memset(&u, 0, sizeof u); }
};

// Copies at most capacity - 1 bytes of text and ends it with a zero.
void RollbackEvent_CopyText(char* to, size_t capacity, const char* text, size_t length);

// Implemented by the runner; the library calls it. Buffers handed to the library (states, extras,
// compressed and decompressed bytes) come from Allocate and go back through Free.
class RollbackCallbacks {
public:
    virtual bool SaveState(uint8_t** state, int32_t* size, uint8_t** extra, int32_t* extraLength) = 0;
    virtual bool CompressState(const uint8_t* bytes, int32_t length, uint8_t** out, int32_t* outLength) = 0;
    virtual bool LoadState(const uint8_t* state, int32_t size, const uint8_t* extra, int32_t extraLength) = 0;
    virtual bool DecompressState(const uint8_t* bytes, int32_t length, uint8_t** out, int32_t* outLength) = 0;
    virtual bool LogState(const char* fileName, const uint8_t* bytes, int32_t length) = 0;
    virtual bool CompareStates(const uint8_t* first, int32_t firstLength, const uint8_t* second, int32_t secondLength) = 0;
    virtual void* Allocate(int32_t size) = 0;
    virtual void Free(void* block) = 0;
    // Runs one game frame; during it the game calls SyncInput and IncrementFrame on the session.
    virtual bool AdvanceFrame() = 0;
    virtual bool OnEvent(const RollbackEvent& event) = 0;
    // True when the game may leave the synchronizing phase.
    virtual bool ReadyToStart(int32_t watchers, int32_t players) = 0;
    virtual ~RollbackCallbacks() = default;
};

// One player's link, as GetNetworkStats reports it.
struct RollbackNetworkStats {
    int32_t pendingOutput = 0;
    int32_t reserved = 0;
    int32_t roundTripMs = 0;
    int32_t kbpsSent = 0;
    int32_t localFrameAdvantage = 0;
};

struct RollbackPlayerStats {
    int32_t player = 0;
    int32_t localFrameAdvantage = 0;
    int32_t roundTripMs = 0;
    int32_t remoteFrameRate = 0;
    int32_t remoteFrameDelay = 0;
};

// The session's figures, filled by UpdateNetworkStats after every poll of the session holder.
struct RollbackSessionStats {
    float kbitsSentPerSecond = 0;
    float kbitsReceivedPerSecond = 0;
    float packetsSentPerSecond = 0;
    float packetsReceivedPerSecond = 0;
    int32_t frameRate = 0;
    int32_t framesRolledBack = 0;
    int32_t localFrameDelay = 0;
    int32_t timeSyncWaitTotal = 0;
    int32_t inputsRejected = 0;
    float relayPing = 0;
    int32_t localPlayer = -1;
    int32_t remotePlayers = 0;
    std::vector<RollbackPlayerStats> players;
    // Noted by the runner when it saves a state: the bytes of its instance section and the
    // number of instances saved.
    int32_t stateBytes = 0;
    int32_t savedInstances = 0;
};

// The session interface. The defaults are those of the base: kinds override what they support.
class RollbackSession {
public:
    virtual ~RollbackSession() = default;
    virtual int DoPoll() { return kRollbackOk; }
    // Writes the player's handle: player number - 1 for players (nothing for watchers).
    virtual int AddPlayer(const RollbackPlayer& player, int* handle) = 0;
    virtual int AddLocalInput(int handle, const void* bytes, int size) = 0;
    // Fills values with every player's input of the current frame (input size bytes each) and
    // the bit mask of players without input.
    virtual int SyncInput(void* values, int size, int* disconnectMask) = 0;
    virtual int IncrementFrame() { return kRollbackOk; }
    virtual int DisconnectPlayer(int handle) { return kRollbackOk; }
    virtual int GetNetworkStats(RollbackNetworkStats* stats, int handle) { return kRollbackOk; }
    virtual int SetFrameDelay(int frames) { return kRollbackUnsupported; }
    virtual int SetDisconnectTimeout(int ms) { return kRollbackUnsupported; }
    virtual int SetDisconnectNotifyStart(int ms) { return kRollbackUnsupported; }
    virtual int EnableChecksumReports(bool enable) { return kRollbackUnsupported; }
    virtual int SetRandomInputs(bool enable) { return kRollbackUnsupported; }
    virtual int BeginGeneration(bool start) { return kRollbackUnsupported; }
    virtual int StartGame() { return kRollbackUnsupported; }
    virtual int SendChat(const char* text, int destination) { return kRollbackUnsupported; }
    virtual int SetPlayerPrefsFor(const void* bytes, int size, int player) { return kRollbackUnsupported; }
    virtual int SetPlayerPrefs(const void* bytes, int size) { return kRollbackUnsupported; }
    virtual int SetUserToken(const char* text) { return kRollbackUnsupported; }
    virtual int SetSendLatency(int ms) { return kRollbackUnsupported; }
    virtual int GetConfirmedFrame() { return -1; }
    virtual void UpdateNetworkStats(RollbackSessionStats* stats) {}
};
