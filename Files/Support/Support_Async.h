// Asynchronous requests: work that finishes on another thread or in a later frame reaches game
// code as an asynchronous Other event whose async_load names a ds_map. Every piece of such work
// is an AsyncRequest on one process-wide list; the main loop's pump (Run_Async.h) performs the
// events. Producers on any thread post finished events with PostAsyncEvent.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Thread.h"

enum AsyncRequestState : int32_t {
    ASYNC_STARTED = 1,
    ASYNC_RECEIVING = 3,  // every pump pass posts a progress event
    ASYNC_OPENED = 5,
    ASYNC_SENT = 6,
    ASYNC_COMPLETE = 7,   // the next pass delivers the event and deletes the request
    ASYNC_QUEUED_POST = 8,
    ASYNC_QUEUED_GET = 9,
    ASYNC_QUEUED_REQUEST = 10,
};

class AsyncRequest;
// Stores the map to deliver (its index) and returns the subtype to perform; below 60 performs
// nothing.
using AsyncEventCallback = int32_t (*)(AsyncRequest* request, void* userData, int32_t* map);
using AsyncCleanupCallback = void (*)(AsyncRequest* request);
using AsyncPollCallback = void (*)(AsyncRequest* request);

class AsyncRequest {
public:
    // Links the request (at the head, or at the tail when append) under the list's lock and gives
    // it an id and, unless told otherwise, a header map (headerMap -1 without one). Any thread.
    AsyncRequest(const char* url, int32_t dataSize, AsyncEventCallback eventCallback, AsyncCleanupCallback cleanup,
                 void* userData, bool append, bool withHeaderMap = true);
    // Frees data, url and the header map; unlinking is the caller's business.
    virtual ~AsyncRequest();
    AsyncRequest(const AsyncRequest&) = delete;
    AsyncRequest& operator=(const AsyncRequest&) = delete;

    // The failure an HTTP worker met, logged by the pump when the worker ends; null when none.
    virtual const char* ErrorText() const { return nullptr; }
    // Asks the request's worker to give up soon (the game is ending). Any thread.
    virtual void Cancel() {}

    // Adds the "Key: value" lines of an HTTP response's header text to the header map; of two
    // equal keys the first stays. Any thread.
    void ParseResponseHeaders(const char* text);

    AsyncRequest* next = nullptr;
    uint8_t* data = nullptr;
    void* userData;
    char* url = nullptr;
    AsyncEventCallback eventCallback;
    AsyncCleanupCallback cleanupCallback;
    AsyncPollCallback pollCallback = nullptr;
    bool active = true;
    // Written by the request's one producer (an HTTP worker without the list's lock), read by
    // the pump.
    std::atomic<int32_t> state{ASYNC_STARTED};
    int32_t id;
    std::atomic<int32_t> status{200};
    int32_t headerMap = -1;
    int32_t dataSize = 0;
    std::atomic<int32_t> received{0};
    std::atomic<int32_t> contentLength{-1};
};

// The lock around the request list; taken before DsMutex when both are held.
CMutex& HttpMutex();
// The first request of the list (under HttpMutex).
AsyncRequest*& AsyncRequest_Head();
// Unlinks a request from the list (under HttpMutex); previous is the one before it or null.
void AsyncRequest_Unlink(AsyncRequest* request, AsyncRequest* previous);
// Queues a finished event delivering the map (which it then owns) as the subtype. Any thread.
void PostAsyncEvent(int32_t map, int32_t subtype);
// The same, and the buffer at that index is freed with the map.
void PostAsyncEventWithBuffer(int32_t map, int32_t buffer, int32_t subtype);
// How buffers handed with an event are freed: the buffer built-ins hand it in (null: the buffer
// stays).
void AsyncEvent_SetBufferFree(void (*freeBuffer)(int32_t buffer));
// Deletes every request still on the list (end of the game), running their clean-ups.
void AsyncRequest_FreeAll();
// The id the next request takes; it never goes negative.
int32_t AsyncRequest_PeekNextId();
// The counter itself, which native extensions are handed so that their own requests take ids
// from the same sequence.
std::atomic<int32_t>* AsyncRequest_IdCounter();
