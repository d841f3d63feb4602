// The callbacks through which a rollback session works on the game: saving the state of a frame,
// loading it back, simulating a frame again, reporting states that disagree, and packing states
// for the network.
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Rollback/Glue/Rollback_Glue.h"
#include "Files/Rollback/Glue/Rollback_Input.h"
#include "Files/Rollback/Glue/Rollback_StateFormat.h"
#include "Files/Rollback/Glue/Rollback_StateReader.h"
#include "Files/Rollback/Glue/Rollback_StateReport.h"
#include "Files/Rollback/Glue/Rollback_StateWriter.h"
#include "Files/Rollback/Lib/Backends/RollbackApi.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Platform/MemoryManager.h"

namespace {

// Connects a rollback session to the game's state. SaveState writes frame, room, instances,
// previous input and random generator into one block, and LoadState reads the same fields back in
// that order, so the two must change together. Pack compresses or expands such blocks.
// RunnerCallbacks hands these functions to the session, and Guarded turns damaged data into a
// plain failure where states are read or logged. The byte count of the last saved instances is
// kept for the statistics.
int32_t s_lastStateBytes = 0;
// Bytes reserved for the next state. SaveState sets it to the last size plus an eighth, so a state
// of 8000 bytes reserves 9000 and can grow a little without a new allocation.
size_t s_sizeHint = 256;

void WriteRandomState(RollbackByteWriter& out) {
    RandomState r{};
    RandomState_Save(&r);
    for (uint32_t w : r.words) out.U32(w);
    out.U32(r.index);
    out.U32(r.seed);
}

// Nothing is restored until every word has been read and the index lies in 0 to 15; a short or bad
// block leaves the generator as it was.
bool ReadRandomState(RollbackByteReader& in) {
    RandomState r{};
    for (uint32_t& w : r.words) w = in.U32();
    r.index = in.U32();
    r.seed = in.U32();
    if (!in.Ok() || r.index > 15) return false;
    RandomState_Restore(&r);
    return true;
}

// An empty vector may give a null pointer, so the copy is skipped at length zero. The block comes
// from MemoryManager and must go back through it.
uint8_t* CopyBlock(const void* bytes, size_t length) {
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(length, __FILE__, __LINE__, false));
    if (block != nullptr && length > 0) std::memcpy(block, bytes, length);
    return block;
}

// Returns two blocks: the state itself, and in extra the instance ids that let LoadState treat the
// state as one saved by this runner.
bool SaveState(uint8_t** state, int32_t* size, uint8_t** extra, int32_t* extraLength) {
    RollbackGlueState& g = Rollback_Glue();
    RollbackByteWriter out;
    out.Reserve(s_sizeHint);
    out.U64(static_cast<uint64_t>(g.currentFrame));
    out.S32(CurrentRoomIndex);
    // Measures the instances alone: the frame and room before them and the input and generator
    // after them are not in the statistics.
    const size_t before = out.Size();
    std::vector<int32_t> ids;
    RollbackState_SaveInstances(out, &ids);
    s_lastStateBytes = static_cast<int32_t>(out.Size() - before);
    if (RollbackSessionHolder* holder = Rollback_Holder()) {
        holder->Stats().stateBytes = s_lastStateBytes;
        holder->Stats().savedInstances = ids.empty() ? 0 : ids[0];
    }
    int32_t inputBytes = 0;
    const uint8_t* input = RollbackInput_FlatPrevious(&inputBytes);
    // The input's length is not written. LoadState takes it from its own buffer, so both sides
    // need input buffers of the same size.
    out.Raw(input, static_cast<size_t>(inputBytes));
    WriteRandomState(out);
    s_sizeHint = out.Size() + out.Size() / 8;
    size_t length = 0;
    *state = out.Release(&length);
    *size = static_cast<int32_t>(length);
    *extra = CopyBlock(ids.data(), ids.size() * sizeof(int32_t));
    *extraLength = static_cast<int32_t>(ids.size() * sizeof(int32_t));
    return true;
}

// With ids in extra, the instances are matched against them in the current room. Without ids, the
// room named in the state is entered first and its managed instances are removed, so that only
// those of the state remain.
bool LoadState(const uint8_t* state, int32_t size, const uint8_t* extra, int32_t extraLength) {
    RollbackGlueState& g = Rollback_Glue();
    RollbackByteReader in(state, size > 0 ? static_cast<size_t>(size) : 0);
    const auto frame = static_cast<int64_t>(in.U64());
    const int32_t room = in.S32();
    if (!in.Ok() || frame < 0) return false;
    g.currentFrame = frame;
    Run_SetRollbackFrame(frame);
    std::vector<int32_t> ids;
    if (extra != nullptr && extraLength >= 4) {
        // Whole ids only: 10 bytes of extra give 2 ids, and 8 bytes are copied.
        ids.resize(static_cast<size_t>(extraLength) / 4);
        std::memcpy(ids.data(), extra, ids.size() * 4);
    } else {
        // A state from elsewhere: the room it names, and no managed instance but its own.
        if (!Room_Exists(room)) return false;
        if (room != CurrentRoomIndex) Rollback_SwitchRoomNow(room);
        Room_RemoveManagedInstances();
    }
    if (!RollbackState_LoadInstances(in, ids.empty() ? nullptr : ids.data(), static_cast<int32_t>(ids.size()), frame))
        return false;
    int32_t inputBytes = 0;
    uint8_t* input = RollbackInput_FlatPrevious(&inputBytes);
    if (!in.Raw(input, static_cast<size_t>(inputBytes))) return false;
    return ReadRandomState(in);
}

// Clears both outputs first, so a caller that gets false finds null and zero. The const_cast
// serves IBuffer's constructor.
bool Pack(const uint8_t* bytes, int32_t length, uint8_t** out, int32_t* outLength, bool compress) {
    *out = nullptr;
    *outLength = 0;
    if (bytes == nullptr || length <= 0) return false;
    IBuffer buffer(const_cast<uint8_t*>(bytes), length, 0, 1, false);
    buffer.MarkUsed(length);
    int32_t produced = 0;
    uint8_t* block = compress ? buffer.Compress(0, length, &produced) : buffer.Decompress(&produced);
    if (block == nullptr || produced <= 0) {
        MemoryManager::Free(block);
        return false;
    }
    // The caller frees what it is given through Free: a block of exactly the length.
    *out = CopyBlock(block, static_cast<size_t>(produced));
    MemoryManager::Free(block);
    *outLength = produced;
    return true;
}

// Damaged bytes are reported by the reader as run-time errors; a state that cannot be read, or a
// report of one, must not unwind through the session: the session is told the call failed.
template <typename F>
bool Guarded(F&& body) {
    // Only XQQELException is caught; other exceptions still pass through.
    try {
        return body();
    } catch (const XQQELException&) {
        MainLogConsole.Output("Rollback state could not be read: it is damaged.\n");
        return false;
    }
}

class RunnerCallbacks final : public RollbackCallbacks {
public:
    bool SaveState(uint8_t** state, int32_t* size, uint8_t** extra, int32_t* extraLength) override {
        // The leading :: picks the function above. Without it the name would mean this method,
        // which would call itself without end.
        return ::SaveState(state, size, extra, extraLength);
    }
    bool CompressState(const uint8_t* bytes, int32_t length, uint8_t** out, int32_t* outLength) override {
        return Pack(bytes, length, out, outLength, true);
    }
    bool LoadState(const uint8_t* state, int32_t size, const uint8_t* extra, int32_t extraLength) override {
        return Guarded([&] { return ::LoadState(state, size, extra, extraLength); });
    }
    bool DecompressState(const uint8_t* bytes, int32_t length, uint8_t** out, int32_t* outLength) override {
        return Pack(bytes, length, out, outLength, false);
    }
    bool LogState(const char*, const uint8_t* bytes, int32_t length) override {
        Guarded([&] {
            RollbackState_LogDump(MainLogConsole, bytes, length);
            return true;
        });
        // The dump is only for the log: the answer is false whether or not it could be written.
        return false;
    }
    bool CompareStates(const uint8_t* first, int32_t firstLength, const uint8_t* second, int32_t secondLength) override {
        Guarded([&] {
            RollbackState_LogDiff(MainLogConsole, first, firstLength, second, secondLength);
            return true;
        });
        return true;
    }
    void* Allocate(int32_t size) override {
        return size > 0 ? MemoryManager::Alloc(static_cast<size_t>(size), __FILE__, __LINE__, false) : nullptr;
    }
    void Free(void* block) override { MemoryManager::Free(block); }
    // Frames simulated again take the same path as the frame step's own, so both must stay free of
    // work meant for new frames only.
    bool AdvanceFrame() override {
        return RollbackAdvanceFrame();
    }
    bool OnEvent(const RollbackEvent& event) override {
        return Rollback_OnEvent(event);
    }
    bool ReadyToStart(int32_t, int32_t) override { return Rollback_ReadyToStart(); }
};

}  // namespace

RollbackCallbacks& Rollback_RunnerCallbacks() {
    static RunnerCallbacks callbacks;
    return callbacks;
}

int32_t Rollback_LastStateBytes() { return s_lastStateBytes; }
