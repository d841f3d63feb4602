// HTTP requests: each one an entry of the asynchronous request list, served by a worker thread
// of the request pump that fetches the whole response through the host's HTTP facility. At most
// eight workers run; requests beyond them wait, queued (outside the list until they start), and
// start oldest first as workers end. When a worker has ended, the pump completes its request on the main thread
// through the event callback, which reads the status, the body (`data`, `received` bytes of it)
// and the response-header map.
//
// A request that failed (no connection, no answer, a body cut short or over the limit) holds no
// body, the HTTP status it got (0 when no response came) and an error text that the pump logs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Support/Support_Async.h"

using HttpWorkerProcedure = int64_t (*)(void* request);

enum class HttpWorkerStart { kStarted, kFull, kFailed };

// The pump's worker table, handed down by the frame loop when it starts.
class HttpWorkerPool {
public:
    // Starts a thread running `worker` on the request: kFull when every worker is busy, kFailed
    // (with the reason) when no thread could be made.
    virtual HttpWorkerStart Start(AsyncRequest* request, HttpWorkerProcedure worker, std::string* why) = 0;

protected:
    ~HttpWorkerPool() = default;
};
void Http_SetWorkerPool(HttpWorkerPool* pool);

// What a request may take of the network. The defaults hold for the game; tests lower them.
struct HttpLimits {
    size_t maxResponseBytes = 64u << 20;  // a longer body fails the request
    size_t maxHeaderBytes = 256u << 10;   // so do longer response headers
    long connectTimeoutSeconds = 30;
    long stallSeconds = 60;               // no byte for this long fails the request
};
// For requests made afterwards.
void Http_SetLimits(const HttpLimits& limits);
HttpLimits Http_GetLimits();

// The body's block is made this large when its first bytes arrive (or one byte longer than the
// server announced, when that is less), and grows by half whenever more arrive than it holds,
// never beyond what the limit allows: an announced length can make it smaller, never larger.
constexpr size_t kHttpFirstBlockBytes = 131072;

enum class HttpKind { kGet, kPost, kRequest };

class HttpRequest final : public AsyncRequest {
public:
    HttpRequest(HttpKind kind, const char* url, AsyncEventCallback eventCallback, AsyncCleanupCallback cleanup,
                void* userData);
    ~HttpRequest() override;
    const char* ErrorText() const override { return error.empty() ? nullptr : error.c_str(); }
    void Cancel() override { cancelled.store(true, std::memory_order_release); }

    // The worker's side, on its thread.
    // The length the server announced for the body, -1 when it did not.
    void Announce(int64_t length) { m_announced = length; }
    // Appends body bytes to the block; false when the limit or the memory refuses them.
    bool Append(const uint8_t* bytes, size_t count);
    // The transfer ended: on failure the body goes and the error text is kept. Afterwards
    // dataSize is the body's length, and a zero byte follows the body in its block.
    void Finish(bool ok, const std::string& errorText);
    // The largest block the body has taken.
    size_t PeakBlockBytes() const { return m_peakBlockBytes; }

    // A request that no worker will serve ends here with the error of the function that failed.
    void Fail(const char* function, const std::string& reason);

    const HttpKind kind;
    const HttpLimits limits;
    std::string method;                    // general requests
    std::vector<std::string> headerLines;  // general requests: "Name: value"
    std::vector<uint8_t> body;             // POST and general requests
    bool noCookies = false;                // general requests
    std::string error;                     // written by the worker, read by the pump after it ended
    std::atomic<bool> cancelled{false};

private:
    // The size of the block that holds `need` bytes.
    size_t BlockBytesFor(size_t need) const;

    int64_t m_announced = -1;
    size_t m_received = 0;
    size_t m_blockBytes = 0;
    size_t m_peakBlockBytes = 0;
};

// Each starts a request, placed at the head of the list, and returns its id: its worker runs at
// once or, when eight run, the request waits (state 9, 8 or 10) until one ends.
int32_t Http_Get(const char* url, AsyncEventCallback eventCallback, AsyncCleanupCallback cleanup, void* userData);
// A POST of the text as a form (application/x-www-form-urlencoded).
int32_t Http_Post(const char* url, const char* text, AsyncEventCallback eventCallback, AsyncCleanupCallback cleanup,
                  void* userData);
// A request with its own method, header lines ("Name: value", each ended by "\r\n") and body
// (bodyLength bytes; negative: the body is a text of its own length; null: none). With
// noCookies the shared cookie jar neither gives nor keeps cookies for it.
int32_t Http_Request(const char* url, const char* method, const char* headers, const uint8_t* body,
                     int64_t bodyLength, AsyncEventCallback eventCallback, AsyncCleanupCallback cleanup,
                     void* userData, bool noCookies);

// The workers of GET, POST and general requests: 0 when the response arrived whole, -1 when the
// transfer failed.
int64_t Http_GetThread(void* request);
int64_t Http_PostThread(void* request);
int64_t Http_RequestThread(void* request);
// Takes the request that has waited longest back into the list (state 1) with the worker
// procedure that serves it; false when none waits. Any thread: a worker that is done with its
// request takes the next one itself.
bool Http_TakeWaiting(HttpRequest** request, HttpWorkerProcedure* worker);
// Starts the request that has waited longest, if any waits and a worker is free; true when one
// left the queue (started, or failed for want of a thread). Main thread.
bool Http_StartWaiting();
// The ids of the requests waiting for a worker, the one that waited longest first.
std::vector<int32_t> Http_WaitingIds();
// Frees the waiting requests, clean-ups first, as the end of the game frees the request list.
void Http_DropWaiting();

// The http_* built-ins mark the run: the pump logs worker failures only then.
void Http_MarkUsed();
bool Http_WasUsed();
