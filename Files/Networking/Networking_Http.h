// HTTP requests: each one an entry of the asynchronous request list, served by a worker thread
// of the request pump that fetches the whole response through the host's HTTP facility. When the
// worker has ended, the pump completes the request on the main thread through its event
// callback (which reads the status, the body in `data` and the response headers).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Files/Support/Support_Async.h"

// The pump's worker table, handed down by the frame loop when it starts.
class HttpWorkerPool {
public:
    // Starts a thread running `worker` on the request; false when every worker is busy (the
    // request then waits, queued).
    virtual bool Start(AsyncRequest* request, int64_t (*worker)(void* request)) = 0;

protected:
    ~HttpWorkerPool() = default;
};
void Http_SetWorkerPool(HttpWorkerPool* pool);

// Responses above this many bytes are refused: the request completes with no body.
constexpr size_t kHttpMaxResponseBytes = 64u << 20;

class HttpRequest final : public AsyncRequest {
public:
    HttpRequest(const char* url, AsyncEventCallback eventCallback, AsyncCleanupCallback cleanup, void* userData);
    const char* ErrorText() const override { return error.empty() ? nullptr : error.c_str(); }
    void Cancel() override { cancelled.store(true, std::memory_order_release); }

    std::string error;  // written by the worker, read by the pump after it ended
    size_t maxBytes = kHttpMaxResponseBytes;
    std::atomic<bool> cancelled{false};
};

// Starts a GET of the address; the request goes at the head of the list. False when it was
// queued behind busy workers (it starts when one ends), true when its worker started.
bool Http_Get(const char* url, AsyncEventCallback eventCallback, AsyncCleanupCallback cleanup, void* userData);
// The worker of a GET: fetches the whole response into the request; 0 on success, -1 when the
// transfer failed (the request then holds the status it got, no body, and the error text).
int64_t Http_GetThread(void* request);
