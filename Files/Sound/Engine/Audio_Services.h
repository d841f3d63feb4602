// The runner's services that the audio engine runs on: memory, files, locks and threads. The
// front end installs all four before the engine starts; a table with a missing entry is refused
// and the one in force stays.
#pragma once

#include <cstddef>
#include <cstdint>

struct XQALAllocatorFunctions {
    void* (*allocate)(size_t bytes) = nullptr;
    void* (*allocateAligned)(size_t alignment, size_t bytes) = nullptr;
    void (*free)(void* block) = nullptr;
};

struct XQALFilesystemFunctions {
    void* (*open)(const char* path) = nullptr;
    void (*close)(void* handle) = nullptr;
    size_t (*read)(void* destination, size_t size, size_t count, void* handle) = nullptr;
    int32_t (*seek)(void* handle, int64_t offset, int32_t origin) = nullptr;
    int64_t (*tell)(void* handle) = nullptr;
};

struct XQALMutexFunctions {
    void* (*create)() = nullptr;
    void (*destroy)(void* mutex) = nullptr;
    void (*lock)(void* mutex) = nullptr;
    void (*unlock)(void* mutex) = nullptr;
};

struct XQALThreadFunctions {
    int32_t (*create)(void** handle, void (*function)(void* argument), void* argument) = nullptr;
    void (*join)(void* handle) = nullptr;
    void (*sleep)(int32_t milliseconds) = nullptr;
    bool (*stopRequested)(void* handle) = nullptr;
};

// 0 when taken; 1 for a null table or one with an entry missing.
int32_t XQAL_SetAllocatorFunctions(const XQALAllocatorFunctions* table);
int32_t XQAL_SetFilesystemFunctions(const XQALFilesystemFunctions* table);
int32_t XQAL_SetMutexFunctions(const XQALMutexFunctions* table);
int32_t XQAL_SetThreadFunctions(const XQALThreadFunctions* table);

// The tables in force (all entries null until set).
const XQALAllocatorFunctions& XQAL_AllocatorFunctions();
const XQALFilesystemFunctions& XQAL_FilesystemFunctions();
const XQALMutexFunctions& XQAL_MutexFunctions();
const XQALThreadFunctions& XQAL_ThreadFunctions();
