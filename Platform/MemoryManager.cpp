// Placeholder pass-through to the C heap; the pooled manager replaces it.
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>

void MemoryManager::Init() {}
void* MemoryManager::Alloc(size_t size, const char*, int, bool zeroFill) {
    return zeroFill ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
}
void* MemoryManager::AllocChecked(size_t size, const char* f, int l, bool z) { return size ? Alloc(size, f, l, z) : nullptr; }
void* MemoryManager::AllocUncleared(size_t size) { return AllocChecked(size, __FILE__, __LINE__, false); }
void* MemoryManager::AllocElements(size_t c, size_t s) { return AllocChecked(c * s, __FILE__, __LINE__, true); }
char* MemoryManager::DuplicateString(const char* t) {
    size_t n = std::strlen(t) + 1;
    char* p = static_cast<char*>(AllocChecked(n, __FILE__, __LINE__, true));
    std::memcpy(p, t, n);
    return p;
}
void* MemoryManager::AllocAligned(size_t size, size_t alignment) { return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment); }
void MemoryManager::Free(void* p) { std::free(p); }
void* MemoryManager::ReAlloc(void* p, size_t n) { return std::realloc(p, n); }
void* MemoryManager::ReAllocPtr(void** v, size_t n) { return *v = ReAlloc(*v, n); }
bool MemoryManager::IsHeapBlock(const void*) { return false; }
uint32_t MemoryManager::GetHeapBlockSize(const void*) { return 0; }
uint32_t MemoryManager::PooledBlockSize(const void*) { return 0; }
bool MemoryManager::FreeToBucket(void*) { return false; }
CBucketBase* MemoryManager::FindBucket(const void*) { return nullptr; }
int64_t MemoryManager::BucketFreeBytes() { return 0; }
void MemoryManager::DumpMemory(DumpCallback, void*, bool) {}
void MemoryManager::CheckFreeLists() {}
char* MemoryManager::CaptureStackTrace() { return nullptr; }
