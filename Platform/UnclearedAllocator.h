// A standard allocator whose blocks are not cleared first. Global new hands out zeroed memory;
// a vector constructs each element it hands out anyway, so a large vector filled right away
// (records read from a file) would otherwise be written twice.
#pragma once

#include <cstddef>

#include "Platform/MemoryManager.h"

template <typename T>
struct UnclearedAllocator {
    using value_type = T;

    UnclearedAllocator() = default;
    template <typename U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) MemoryManager::AllocUnclearedForNew(static_cast<std::size_t>(-1));
        return static_cast<T*>(MemoryManager::AllocUnclearedForNew(count * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { MemoryManager::Free(p); }

    template <typename U>
    bool operator==(const UnclearedAllocator<U>&) const noexcept {
        return true;
    }
};
