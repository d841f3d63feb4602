// Asynchronous buffer saves and loads: a range of a buffer written to a file, or a file read into
// a buffer, reported to game code by a Save-Load event. Named groups collect several files into
// one request whose files live in a directory of the group's name. The work runs on the main
// thread in the request pump.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Support/Support_Async.h"

struct BufferAsyncItem {
    BufferAsyncItem* next = nullptr;
    int32_t bufferId = -1;
    std::string fileName;
    uint8_t* bytes = nullptr;  // saves: a copy taken when queued (memory manager)
    int32_t size = 0;          // saves: bytes copied; loads: bytes asked for (negative: all)
    int32_t offset = 0;
    void* userPointer = nullptr;
    bool skip = false;
};
// Frees a list of items and their bytes.
void BufferAsyncItem_FreeList(BufferAsyncItem* items);

class BufferAsyncRequest : public AsyncRequest {
public:
    BufferAsyncRequest(bool save, BufferAsyncItem* list, const char* group, bool groupEnd, AsyncEventCallback callback,
                       void* data);
    ~BufferAsyncRequest() override;

    BufferAsyncItem* items;
    std::string groupName;  // empty: none
    bool isSave;
    int32_t bufferStatus = 1;  // 0 once any file failed
    int32_t error = 0;
    bool fromGroupEnd;
    bool noGroupDirectory;
    void* requestUserData;
};

// Queue one file; in group mode it joins the open group (result -1) or starts at once. The
// request id, or -1.
int32_t QueueBufferSave(int32_t bufferId, const char* fileName, int32_t offset, int32_t size,
                        AsyncEventCallback callback, void* userPointer, void* userData, bool groupMode,
                        const char* groupName);
int32_t QueueBufferLoad(int32_t bufferId, const char* fileName, int32_t offset, int32_t size,
                        AsyncEventCallback callback, void* userPointer, void* userData, bool groupMode,
                        const char* groupName);
// Makes the request over the items (which it then owns); its id, or -1.
int32_t StartBufferAsyncRequest(bool isSave, BufferAsyncItem* items, const char* groupName, bool fromGroupEnd,
                                AsyncEventCallback callback, void* userData, bool resetPending);
void BufferAsync_Work(AsyncRequest* request);
int32_t BufferAsync_Event(AsyncRequest* request, void* userData, int32_t* map);

bool BufferAsync_GroupOpen();
// Opens the group that the files queued in group mode join; the error when a group is open
// already or the name holds whitespace or a slash.
void BufferAsync_GroupBegin(const char* name);
// Closes the open group and starts the request over what it holds: the request id, or -1 after
// the error (no group open, nothing in it).
int32_t BufferAsync_GroupEnd();
// Closes any open group and drops what was pending (end of the game).
void BufferAsync_Reset();
