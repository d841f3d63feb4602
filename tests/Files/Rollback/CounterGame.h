// A tiny deterministic game behind the rollback callbacks: its state is the frame number and a
// running mix of every player's inputs, so that a frame simulated with other inputs ends in
// another state. It counts the blocks it hands out, records the events and the diagnosis calls.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Files/Rollback/Lib/Backends/RollbackApi.h"

namespace rbtest {

class CounterGame : public RollbackCallbacks {
public:
    struct State {
        int32_t frame = 0;
        uint32_t mix = 0;
        uint32_t noise = 0;  // the save count when the game is made non-deterministic
    };

    // The session the game advances: through a holder, or a session object directly.
    explicit CounterGame(RollbackSessionHolder* holder, int inputBytes) : m_holder(holder), m_inputBytes(inputBytes) {}
    CounterGame(RollbackSession* session, int inputBytes) : m_session(session), m_inputBytes(inputBytes) {}
    ~CounterGame() override {
        for (void* block : m_blocks) std::free(block);
    }

    void SetSession(RollbackSession* session) { m_session = session; }

    // One frame as the runner plays it: inputs of all players, the update, the frame's end.
    // False when the session gave no input.
    bool Step() {
        std::vector<uint8_t> values(m_inputBytes, 0);
        int mask = 0;
        int result = m_holder != nullptr ? m_holder->SyncInput(values.data(), m_inputBytes, &mask)
                                         : m_session->SyncInput(values.data(), m_inputBytes, &mask);
        lastSyncResult = result;
        if (result != kRollbackOk) return false;
        lastInputs = values;
        lastMask = mask;
        for (uint8_t v : values) state.mix = state.mix * 31 + v + 1;
        state.frame++;
        simulated++;
        history[state.frame] = state.mix;  // a frame simulated again overwrites its first run
        if (m_holder != nullptr) m_holder->IncrementFrame();
        else m_session->IncrementFrame();
        return true;
    }

    bool SaveState(uint8_t** out, int32_t* size, uint8_t** extra, int32_t* extraLength) override {
        saves++;
        // Not restored by a load: two saves of one frame differ.
        if (nondeterministic) state.noise = static_cast<uint32_t>(saves);
        *out = static_cast<uint8_t*>(Allocate(sizeof(State)));
        std::memcpy(*out, &state, sizeof(State));
        *size = sizeof(State);
        *extra = static_cast<uint8_t*>(Allocate(4));
        std::memcpy(*extra, &state.frame, 4);
        *extraLength = 4;
        return true;
    }
    bool CompressState(const uint8_t* bytes, int32_t length, uint8_t** out, int32_t* outLength) override {
        // "Compression" that a test can recognise: a marker byte in front, zeros behind.
        *out = static_cast<uint8_t*>(Allocate(length + 1 + compressPadding));
        (*out)[0] = 0xc5;
        std::memcpy(*out + 1, bytes, static_cast<size_t>(length));
        *outLength = length + 1 + compressPadding;
        compressions++;
        return true;
    }
    bool LoadState(const uint8_t* bytes, int32_t size, const uint8_t* extra, int32_t extraLength) override {
        loads++;
        if (size != sizeof(State)) return false;
        std::memcpy(&state, bytes, sizeof(State));
        loadedFrames.push_back(state.frame);
        return true;
    }
    bool DecompressState(const uint8_t* bytes, int32_t length, uint8_t** out, int32_t* outLength) override {
        if (length < 1 + static_cast<int32_t>(sizeof(State)) || bytes[0] != 0xc5) return false;
        *out = static_cast<uint8_t*>(Allocate(sizeof(State)));
        std::memcpy(*out, bytes + 1, sizeof(State));
        *outLength = sizeof(State);
        return true;
    }
    bool LogState(const char* fileName, const uint8_t* bytes, int32_t length) override {
        loggedStates.push_back(std::string(fileName) + ":" + std::to_string(length));
        return true;
    }
    bool CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
        comparisons++;
        return true;
    }
    void* Allocate(int32_t size) override {
        void* block = std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
        m_blocks.insert(block);
        return block;
    }
    void Free(void* block) override {
        if (m_blocks.erase(block) == 0) badFrees++;
        std::free(block);
    }
    bool AdvanceFrame() override {
        advances++;
        if (probeInputWhileAdvancing && m_holder != nullptr) {
            uint8_t value = 0;
            inputResultWhileAdvancing = m_holder->AddLocalInput(0, &value, 1);
        }
        return Step();
    }
    bool OnEvent(const RollbackEvent& event) override {
        events.push_back(event);
        return true;
    }
    bool ReadyToStart(int32_t watchers, int32_t players) override { return ready; }

    int LiveBlocks() const { return static_cast<int>(m_blocks.size()); }
    std::vector<int32_t> EventCodes() const {
        std::vector<int32_t> codes;
        for (const RollbackEvent& e : events) codes.push_back(e.code);
        return codes;
    }
    int CountEvents(int32_t code) const {
        int n = 0;
        for (const RollbackEvent& e : events) n += e.code == code;
        return n;
    }

    State state;
    bool nondeterministic = false;
    int compressPadding = 0;
    bool probeInputWhileAdvancing = false;  // offers local input inside every advance callback
    int inputResultWhileAdvancing = -100;
    bool ready = true;
    int saves = 0, loads = 0, advances = 0, simulated = 0, comparisons = 0, compressions = 0, badFrees = 0;
    int lastSyncResult = 0;
    int lastMask = 0;
    std::vector<uint8_t> lastInputs;
    std::vector<int32_t> loadedFrames;
    std::vector<std::string> loggedStates;
    std::vector<RollbackEvent> events;
    std::map<int32_t, uint32_t> history;  // the state's mix at the end of each frame

private:
    RollbackSessionHolder* m_holder = nullptr;
    RollbackSession* m_session = nullptr;
    int m_inputBytes;
    std::set<void*> m_blocks;
};

}  // namespace rbtest
