/*
 * Runs a session for one player: input bits gather in a buffer, are handed out as the frame's
 * input and wiped when the frame advances. Each frame therefore adds input, syncs, then
 * increments, in that order.
 */
#include "Files/Rollback/Lib/Backends/LocalBackend.h"

#include <algorithm>
#include <cstring>

LocalBackend::LocalBackend(RollbackCallbacks* callbacks, bool waitForStart, bool prefsEnabled)
    : m_start(callbacks, waitForStart, prefsEnabled) {}

int LocalBackend::DoPoll() {
    m_start.Poll();
    return kRollbackOk;
}

int LocalBackend::AddPlayer(const RollbackPlayer& player, int* handle) {
    if (player.playerNum != 1) return kRollbackPlayerOutOfRange;
    if (handle != nullptr) *handle = 0;
    return kRollbackOk;
}

int LocalBackend::AddLocalInput(int handle, const void* bytes, int size) {
    // Input is refused until the start has completed, leaving the buffer untouched.
    if (!m_start.Running()) return kRollbackNotSynchronized;
    if (size < 0 || size > kGameInputMaxBytes || (size > 0 && bytes == nullptr)) return kRollbackInvalidRequest;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    for (int i = 0; i < size; ++i) m_input[i] |= in[i];
    return kRollbackOk;
}

int LocalBackend::SyncInput(void* values, int size, int* disconnectMask) {
    if (size < 0 || (size > 0 && values == nullptr)) return kRollbackInvalidRequest;
    uint8_t* out = static_cast<uint8_t*>(values);
    int copied = std::min(size, kGameInputMaxBytes);
    std::memcpy(out, m_input, static_cast<size_t>(copied));
    // A request larger than the buffer is padded: asking for 40 bytes gives 30 of input and 10
    // zeros.
    std::memset(out + copied, 0, static_cast<size_t>(size - copied));
    if (disconnectMask != nullptr) *disconnectMask = 0;
    return kRollbackOk;
}

int LocalBackend::IncrementFrame() {
    // Starts at -1, so the first call makes it 0.
    m_frame++;
    std::memset(m_input, 0, sizeof m_input);
    return kRollbackOk;
}
