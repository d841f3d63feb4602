// Global new and delete go through the memory manager. Every replaceable form is defined here
// together: a form left out would be served by a different allocator than its matching delete.
//
// Sanitizer builds define none of them, so that the sanitizer's own operators track every object.
#ifndef MB_MM_PASSTHROUGH

#include <cstddef>
#include <new>

#include "Platform/MemoryManager.h"

void* operator new(std::size_t size) { return MemoryManager::AllocForNew(size); }
void* operator new[](std::size_t size) { return MemoryManager::AllocForNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return MemoryManager::TryAllocForNew(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return MemoryManager::TryAllocForNew(size); }

void* operator new(std::size_t size, std::align_val_t alignment) {
    return MemoryManager::AllocAlignedForNew(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return MemoryManager::AllocAlignedForNew(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return MemoryManager::TryAllocAlignedForNew(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return MemoryManager::TryAllocAlignedForNew(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }

void operator delete(void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }

#endif
