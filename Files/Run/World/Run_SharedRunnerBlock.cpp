/*
 * Gives the process one block to read and write, whether or not memory can be shared. The record
 * behind Mapping starts out pointing at a private copy with the defaults, and
 * SharedRunnerBlock_Map redirects it to an inherited or a newly created mapping. Between processes
 * the block travels as a descriptor number in an environment variable, written by
 * SharedRunnerBlock_ExportHandle and parsed by the next runner's map step. Exporting before a
 * successful map does nothing.
 */
#include "Files/Run/World/Run_SharedRunnerBlock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Console.h"
#include "Host/Memory/Host_SharedMemory.h"
#include "Host/Process/Host_Process.h"

namespace {

// Process state, as one process sees the block it shares with the others of its chain.
struct BlockMapping {
    SharedRunnerBlock own = SharedRunnerBlock_Defaults();
    // Points into the same object until a mapping succeeds, so a copy of this struct would still
    // refer to the original's block.
    SharedRunnerBlock* block = &own;
    int descriptor = -1;
    bool mapped = false;     // SharedRunnerBlock_Map has run
    bool available = false;  // the block is shared memory
    bool fresh = true;
};

BlockMapping& Mapping() {
    static BlockMapping mapping;
    return mapping;
}

// The descriptor number as the previous runner wrote it; -1 for a text that is no number.
int ParseDescriptor(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 16);
    // Refuses empty text, trailing characters and values beyond a positive int: 1A gives 26, while
    // 12z and 80000000 give -1.
    if (end == text || *end != '\0' || errno != 0 || value > 0x7fffffffULL) return -1;
    return static_cast<int>(value);
}

}  // namespace

SharedRunnerBlock SharedRunnerBlock_Defaults() {
    // The braces zero every field, so the ones not set below, such as the styles, the position and
    // the present count, start at 0.
    SharedRunnerBlock b{};
    b.displayWidth = b.windowWidth = 640;
    b.displayHeight = b.windowHeight = 480;
    b.windowedWidth = b.windowedHeight = -1;
    b.minClientWidth = b.maxClientWidth = b.minClientHeight = b.maxClientHeight = -1;
    b.focus = 1;
    return b;
}

bool SharedRunnerBlock_Map() {
    BlockMapping& m = Mapping();
    if (m.mapped) return true;
    // Set before the attempt, so a failure is reported by the first call alone; the caller has to
    // act on that result.
    m.mapped = true;
    int error = 0;
    if (const char* text = Host_Process_GetEnv(kSharedRunnerBlockVariable)) {
        const int descriptor = ParseDescriptor(text);
        void* view = Host_SharedMemory_MapInherited(descriptor, sizeof(SharedRunnerBlock), &error);
        if (view == nullptr) {
            MainLogConsole.Output("Unable to map inherited SharedRunnerBlock (error %u)!\n", static_cast<unsigned>(error));
            return false;
        }
        m.block = static_cast<SharedRunnerBlock*>(view);
        m.descriptor = descriptor;
        m.available = true;
        // The inherited contents stay as they are, since writing the defaults here would wipe the
        // window state handed over.
        m.fresh = false;
        // Keeps processes started later from being pointed at the block unless
        // SharedRunnerBlock_ExportHandle names it again.
        Host_Process_UnsetEnv(kSharedRunnerBlockVariable);
        return true;
    }
    int descriptor = -1;
    void* view = Host_SharedMemory_Create(sizeof(SharedRunnerBlock), &descriptor, &error);
    if (view == nullptr) {
        MainLogConsole.Output("Unable to create file mapping for SharedRunnerBlock (error %u), game_change() will be "
                              "unavailable\n",
                              static_cast<unsigned>(error));
        // Not fatal: the block in use remains the private one and available stays false.
        return true;
    }
    m.block = static_cast<SharedRunnerBlock*>(view);
    *m.block = SharedRunnerBlock_Defaults();
    m.descriptor = descriptor;
    m.available = true;
    return true;
}

SharedRunnerPlacement SharedRunnerBlock_GetPlacement(const SharedRunnerBlock& block) {
    SharedRunnerPlacement p;
    // Copies the bytes because reading the array through a pointer to the other type would break
    // the aliasing rules. Both sides must stay 44 bytes long.
    std::memcpy(&p, block.windowPlacement, sizeof p);
    return p;
}

void SharedRunnerBlock_SetPlacement(SharedRunnerBlock& block, const SharedRunnerPlacement& placement) {
    std::memcpy(block.windowPlacement, &placement, sizeof placement);
}

SharedRunnerBlock& SharedRunnerBlock_Get() { return *Mapping().block; }
bool SharedRunnerBlock_Available() { return Mapping().available; }
bool SharedRunnerBlock_Fresh() { return Mapping().fresh; }

void SharedRunnerBlock_ExportHandle() {
    const BlockMapping& m = Mapping();
    if (!m.available) return;
    char text[32];
    // Hexadecimal without a prefix, matching the base 16 of ParseDescriptor: descriptor 26 travels
    // as 1A.
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(m.descriptor));
    Host_Process_SetEnv(kSharedRunnerBlockVariable, text);
}

void SharedRunnerBlock_ClearHandle() { Host_Process_UnsetEnv(kSharedRunnerBlockVariable); }

int32_t SharedRunnerBlock_PresentCount() {
    // Pairs with the release in SharedRunnerBlock_CountPresent: whoever sees the new count also
    // sees what the presenting process wrote to the block before it.
    return std::atomic_ref<int32_t>(SharedRunnerBlock_Get().presentCount).load(std::memory_order_acquire);
}

void SharedRunnerBlock_CountPresent() {
    // An atomic add, so that presents counted by two processes at once are not lost.
    std::atomic_ref<int32_t>(SharedRunnerBlock_Get().presentCount).fetch_add(1, std::memory_order_release);
}
