// The table of sync groups: an index names a group; an emptied slot is reused, the highest first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Sound/Engine/Audio_SyncGroup.h"

class AudioSyncGroups {
public:
    AudioSyncGroups(bool manual, const std::atomic<bool>* suspended) : m_manual(manual), m_suspended(suspended) {}

    int32_t Create(bool loop, int32_t capacity);
    AudioSyncGroup* Find(int32_t index);
    void Destroy(int32_t index);
    void DestroyAll();
    // Each tick: errors printed, and a group that failed for good destroyed.
    void Update();
    // Manual mode: one pass of every group.
    void StepAll();
    bool AnyPlays(int32_t soundId);
    int32_t Count() const { return static_cast<int32_t>(m_groups.size()); }
    // The table's size, and the selected group's state when there is one.
    void DebugInfo(int32_t selected, SyncGroupDebugInfo* out);

private:
    bool m_manual;
    const std::atomic<bool>* m_suspended;
    std::vector<std::unique_ptr<AudioSyncGroup>> m_groups;
};
