// The one allocator of the runner: pooled small blocks, heap blocks behind a header,
// usage statistics.
#pragma once

#include <cstddef>
#include <cstdint>

class CBucketBase;

class MemoryManager {
public:
    using DumpCallback = void (*)(void* userData, const char* name, int64_t value);

    static void Init();

    static void* Alloc(size_t size, const char* file, int line, bool zeroFill);
    static void* AllocChecked(size_t size, const char* file, int line, bool zeroFill);
    static void* AllocUncleared(size_t size);
    static void* AllocElements(size_t count, size_t elementSize);
    static char* DuplicateString(const char* text);
    static void* AllocAligned(size_t size, size_t alignment);
    static void Free(void* p);
    static void* ReAlloc(void* p, size_t newSize);
    static void* ReAllocPtr(void** variable, size_t newSize);

    static bool IsHeapBlock(const void* p);
    static uint32_t GetHeapBlockSize(const void* p);
    static uint32_t PooledBlockSize(const void* p);
    static bool FreeToBucket(void* p);
    static CBucketBase* FindBucket(const void* p);
    static int64_t BucketFreeBytes();
    static void DumpMemory(DumpCallback callback, void* userData, bool quiet);
    static void CheckFreeLists();
    static char* CaptureStackTrace();
};

// Shorthands that record the calling place, as the allocation sites of the runner use them.
#define MEM_ALLOC(size) MemoryManager::AllocChecked((size), __FILE__, __LINE__, true)
#define MEM_ALLOC_UNCLEARED(size) MemoryManager::AllocChecked((size), __FILE__, __LINE__, false)
#define MEM_FREE(p) MemoryManager::Free(p)
