#include "Host/Memory/Host_Memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

void* Host_Memory_MapAligned(size_t bytes, size_t alignment) {
    if (bytes == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    if (bytes > SIZE_MAX - alignment) return nullptr;
    // Over-map by the alignment and cut both ends off: the kernel places a mapping only at page
    // granularity.
    const size_t mapped = bytes + alignment;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (first + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    const size_t head = start - first;
    const size_t tail = mapped - head - bytes;
    if (head != 0) munmap(raw, head);
    if (tail != 0) munmap(reinterpret_cast<void*>(start + bytes), tail);
    return reinterpret_cast<void*>(start);
}

void Host_Memory_Unmap(void* start, size_t bytes) {
    if (start != nullptr && bytes != 0) munmap(start, bytes);
}

bool Host_Memory_AdviseHugePages(void* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
    return madvise(start, bytes, MADV_HUGEPAGE) == 0;
#else
    (void)start;
    (void)bytes;
    return false;
#endif
}

bool Host_Memory_CollapseHugePages(void* start, size_t bytes) {
    // Older C library headers lack the name; a kernel that lacks the call refuses it.
    constexpr int kCollapse = 25;
    return madvise(start, bytes, kCollapse) == 0;
}

void Host_Memory_KeepLargeBlocks() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}
