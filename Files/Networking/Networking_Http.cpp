/*
 * Runs HTTP requests on a worker pool and collects each response in a growing block owned by its
 * request. Http_Get, Http_Post and Http_Request build an HttpRequest and pass it to Start, which
 * gives it to a worker or, when the pool is full, moves it from the shared request list to
 * s_waiting. Http_TakeWaiting brings it back to the list when a worker is free. The worker
 * procedures fill in a transfer and call Serve, whose receiver writes headers and body into the
 * request until Finish settles the result. The atomic state publishes progress to other threads,
 * and the functions here take HttpMutex and s_waitingLock one after the other, never nested.
 */
#include "Files/Networking/Networking_Http.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "Files/Base/Console.h"
#include "Host/Http/Host_Http.h"
#include "Platform/MemoryManager.h"

namespace {

// Read without a lock, so it is to be set from the thread that starts requests. While it is null,
// new requests fail at once and waiting ones stay queued.
HttpWorkerPool* s_pool = nullptr;
std::atomic<bool> s_used{false};
// The requests waiting for a worker, oldest first. They wait outside the request list, which
// the pump walks once or more every frame, and join it again when a worker takes them: the
// pump's, or a worker's that is done with its request (under its own lock, taken before this).
std::mutex s_waitingLock;
std::deque<HttpRequest*> s_waiting;

// Takes the request out of the list to wait. Main thread.
void Wait(HttpRequest* r, int32_t queued) {
    {
        CMutexLock hold(HttpMutex());
        AsyncRequest* previous = nullptr;
        // The list is singly linked, so unlinking needs the element before r; previous stays null
        // when r is the head.
        for (AsyncRequest* q = AsyncRequest_Head(); q != nullptr && q != r; q = q->next) previous = q;
        AsyncRequest_Unlink(r, previous);
    }
    // Set only after the unlink, and Http_TakeWaiting replaces it before Rejoin, so a walk of the
    // list under HttpMutex does not meet a request marked as queued by this function.
    r->state.store(queued, std::memory_order_release);
}

// Puts the request at the head, so its place in the list no longer tells its age.
void Rejoin(HttpRequest* r) {
    CMutexLock hold(HttpMutex());
    r->next = AsyncRequest_Head();
    AsyncRequest_Head() = r;
}

// Guards s_limits. Each request copies the limits when it is built, so a later change does not
// touch transfers already made.
std::mutex s_limitsLock;
HttpLimits s_limits;

// The error texts name the step that failed as the runner's logs always have.
const char* FunctionOf(HostHttpStage stage) {
    switch (stage) {
    case HostHttpStage::kAddress: return "InternetCanonicalizeUrl";
    case HostHttpStage::kConnect: return "InternetConnect";
    case HostHttpStage::kReceive: return "InternetReadFile";
    default: return "HttpSendRequest";
    }
}

// "Function: reason\n", at most 511 bytes.
std::string FailureText(const char* function, const std::string& reason) {
    std::string text = std::string(function) + ": " + reason;
    // Cut before the newline is added, so even a shortened text ends its line.
    if (text.size() > 510) text.resize(510);
    return text + "\n";
}

// Caps only the upper end: 3000000000 becomes 2147483647. Negative values are the caller's
// concern, as OnHeaders shows with -1 for an unknown length.
int32_t Clamp32(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

// What the transfer hands over, written into the request for the pump's progress events.
class RequestReceiver final : public HostHttpReceiver {
public:
    explicit RequestReceiver(HttpRequest* r) : m_request(r) {}
    // The state is stored last, with release order, so a thread that reads ASYNC_RECEIVING with
    // acquire order also sees the status, the headers and the length. Announce gets the full
    // 64-bit length, while contentLength holds the capped one.
    void OnHeaders(int32_t status, const std::string& headers, int64_t announced) override {
        m_request->status.store(status, std::memory_order_release);
        m_request->ParseResponseHeaders(headers.c_str());
        m_request->contentLength.store(announced < 0 ? -1 : Clamp32(announced), std::memory_order_release);
        m_request->Announce(announced);
        m_request->state.store(ASYNC_RECEIVING, std::memory_order_release);
    }
    bool OnBody(const uint8_t* bytes, size_t count) override {
        if (m_request->Append(bytes, count)) return true;
        refusal = "no memory for the response body";
        return false;
    }

private:
    HttpRequest* m_request;
};

// Shared end of the three worker procedures, run on the worker's thread. The transfer points at
// r->cancelled and the receiver at r, so the request must stay alive until HostHttp_Perform
// returns. Completion is not stored in the state here; the caller gets 0 or -1.
int64_t Serve(HttpRequest* r, HostHttpTransfer& transfer) {
    transfer.url = r->url ? r->url : "";
    transfer.maxBodyBytes = r->limits.maxResponseBytes;
    transfer.maxHeaderBytes = r->limits.maxHeaderBytes;
    transfer.connectTimeoutSeconds = r->limits.connectTimeoutSeconds;
    transfer.stallSeconds = r->limits.stallSeconds;
    transfer.cancel = &r->cancelled;
    HostHttpResult result;
    RequestReceiver receiver(r);
    const bool ok = HostHttp_Perform(transfer, &result, &receiver);
    // Stored again because a transfer that fails before its headers never reaches OnHeaders.
    r->status.store(result.status, std::memory_order_release);
    r->Finish(ok, ok ? "" : FailureText(FunctionOf(result.failedAt), result.error));
    return ok ? 0 : -1;
}

// Hands the request to a worker, or leaves it waiting in the queued state when all are busy.
void Start(HttpRequest* r, HttpWorkerProcedure worker, AsyncRequestState queued) {
    if (s_pool == nullptr) {
        // No frame loop serves requests (a tool, or a test that runs none).
        r->Fail("Create Http Thread", "no HTTP workers are running");
        return;
    }
    std::string why;
    switch (s_pool->Start(r, worker, &why)) {
    case HttpWorkerStart::kStarted: return;
    case HttpWorkerStart::kFull: {
        // The request must be unlinked and carry its queued state before it enters s_waiting. From
        // the push on, a worker may take it, and it reads that state to choose the procedure.
        Wait(r, queued);
        std::lock_guard<std::mutex> hold(s_waitingLock);
        s_waiting.push_back(r);
        return;
    }
    case HttpWorkerStart::kFailed: r->Fail("Create Http Thread", why); return;
    }
}

// The queued state is the only record of which procedure a waiting request needs. QueuedStateOf is
// the reverse mapping, so a new kind of request has to be added to both.
HttpWorkerProcedure WorkerOf(int32_t queuedState) {
    switch (queuedState) {
    case ASYNC_QUEUED_POST: return Http_PostThread;
    case ASYNC_QUEUED_GET: return Http_GetThread;
    default: return Http_RequestThread;
    }
}

int32_t QueuedStateOf(HttpWorkerProcedure worker) {
    if (worker == Http_PostThread) return ASYNC_QUEUED_POST;
    if (worker == Http_GetThread) return ASYNC_QUEUED_GET;
    return ASYNC_QUEUED_REQUEST;
}

// Splits at each CR LF and drops empty lines. "A: 1\r\n\r\nB: 2" gives "A: 1" and "B: 2": the
// second search ends at 6, where it started, and adds nothing. A last line without an ending is
// kept, and a null block gives no lines.
std::vector<std::string> HeaderLines(const char* block) {
    std::vector<std::string> lines;
    if (block == nullptr) return lines;
    const std::string all = block;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos) end = all.size();
        if (end > start) lines.push_back(all.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace

void Http_SetWorkerPool(HttpWorkerPool* pool) { s_pool = pool; }

void Http_SetLimits(const HttpLimits& limits) {
    std::lock_guard<std::mutex> hold(s_limitsLock);
    s_limits = limits;
    // The block holds the body and a zero byte, and its size is counted in 32 bits.
    s_limits.maxResponseBytes = std::min<size_t>(limits.maxResponseBytes, INT32_MAX - 1);
}

HttpLimits Http_GetLimits() {
    std::lock_guard<std::mutex> hold(s_limitsLock);
    return s_limits;
}

// Relaxed order is enough, as the flag stands alone and no other data is published through it.
void Http_MarkUsed() { s_used.store(true, std::memory_order_relaxed); }
bool Http_WasUsed() { return s_used.load(std::memory_order_relaxed); }

HttpRequest::HttpRequest(HttpKind requestKind, const char* requestUrl, AsyncEventCallback event,
                         AsyncCleanupCallback cleanup, void* user)
    : AsyncRequest(requestUrl, 0, event, cleanup, user, false), kind(requestKind), limits(Http_GetLimits()) {}

HttpRequest::~HttpRequest() {
    // A request freed while it waits (the end of the game) leaves the queue.
    const int32_t s = state.load(std::memory_order_acquire);
    // The range test relies on the queued states lying together, with the POST one first and the
    // REQUEST one last.
    if (s >= ASYNC_QUEUED_POST && s <= ASYNC_QUEUED_REQUEST) {
        std::lock_guard<std::mutex> hold(s_waitingLock);
        s_waiting.erase(std::remove(s_waiting.begin(), s_waiting.end(), this), s_waiting.end());
    }
}

// Picks the next block size for at least need bytes. A short announced body gets an exact first
// block, 101 bytes for 100 announced. A large announcement reserves nothing extra, since the
// server may never send that much. Beyond that the size grows by half, so many small appends copy
// little, and it is capped at the response limit plus the ending zero.
size_t HttpRequest::BlockBytesFor(size_t need) const {
    size_t size = m_blockBytes;
    if (size == 0) {
        size = kHttpFirstBlockBytes;
        if (m_announced >= 0 && static_cast<uint64_t>(m_announced) < size) size = static_cast<size_t>(m_announced) + 1;
    }
    if (size < need) {
        size = std::max(size, kHttpFirstBlockBytes);
        while (size < need) size += size / 2;
    }
    return std::max(need, std::min(size, limits.maxResponseBytes + 1));
}

bool HttpRequest::Append(const uint8_t* bytes, size_t count) {
    // Written as a subtraction so that a huge count cannot overflow a sum; m_received never passes
    // the limit, so the difference cannot wrap.
    if (count > limits.maxResponseBytes - m_received) return false;
    // One byte more than the body, for the zero that ends it as a text.
    const size_t need = m_received + count + 1;
    if (need > m_blockBytes) {
        const size_t size = BlockBytesFor(need);
        auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
        if (block == nullptr) return false;
        // The old contents are copied before the old block is freed, and a failed allocation
        // returns earlier with that block intact.
        if (m_received > 0) std::memcpy(block, data, m_received);
        MemoryManager::Free(data);
        data = block;
        m_blockBytes = size;
        m_peakBlockBytes = std::max(m_peakBlockBytes, size);
    }
    std::memcpy(data + m_received, bytes, count);
    m_received += count;
    // Published after the bytes are in place, so the count never runs ahead of the body.
    received.store(Clamp32(static_cast<int64_t>(m_received)), std::memory_order_release);
    return true;
}

// Settles the body but leaves the state alone. After a failure, data is null and the size is 0,
// whatever had arrived.
void HttpRequest::Finish(bool ok, const std::string& errorText) {
    if (!ok) {
        // A body cut short or refused is no body: nothing half-received reaches game code.
        MemoryManager::Free(data);
        data = nullptr;
        m_blockBytes = 0;
        m_received = 0;
        error = errorText;
    }
    // Append always reserved this extra byte. A response without a body may have no block at all,
    // hence the test.
    if (data != nullptr) data[m_received] = 0;
    dataSize = static_cast<int32_t>(m_received);
    received.store(dataSize, std::memory_order_release);
}

// Ends a request that never got a worker. The completed state comes last, so whoever sees it also
// finds the error text and the sizes in place.
void HttpRequest::Fail(const char* function, const std::string& reason) {
    status.store(0, std::memory_order_release);
    Finish(false, FailureText(function, reason));
    MainLogConsole.Output("%s", error.c_str());
    state.store(ASYNC_COMPLETE, std::memory_order_release);
}

int64_t Http_GetThread(void* argument) {
    auto* r = static_cast<HttpRequest*>(argument);
    HostHttpTransfer transfer;
    transfer.accept = "";
    transfer.cookies = true;
    r->state.store(ASYNC_OPENED, std::memory_order_release);
    return Serve(r, transfer);
}

int64_t Http_PostThread(void* argument) {
    auto* r = static_cast<HttpRequest*>(argument);
    HostHttpTransfer transfer;
    transfer.method = "POST";
    transfer.headers = {"Content-Type: application/x-www-form-urlencoded"};
    // Moved to avoid copying the body. The request no longer holds it afterwards, so this
    // procedure can serve a request only once.
    transfer.body = std::move(r->body);
    transfer.cookies = true;
    r->state.store(ASYNC_OPENED, std::memory_order_release);
    return Serve(r, transfer);
}

int64_t Http_RequestThread(void* argument) {
    auto* r = static_cast<HttpRequest*>(argument);
    HostHttpTransfer transfer;
    transfer.method = r->method;
    transfer.headers = std::move(r->headerLines);
    transfer.body = std::move(r->body);
    transfer.accept = r->method == "GET" ? "" : "*/*";
    transfer.cookies = !r->noCookies;
    // Methods other than these two keep their earlier state until OnHeaders reports that the
    // response is being received.
    if (r->method == "POST") r->state.store(ASYNC_SENT, std::memory_order_release);
    else if (r->method == "GET") r->state.store(ASYNC_OPENED, std::memory_order_release);
    return Serve(r, transfer);
}

int32_t Http_Get(const char* url, AsyncEventCallback eventCallback, AsyncCleanupCallback cleanup, void* userData) {
    auto* r = new HttpRequest(HttpKind::kGet, url, eventCallback, cleanup, userData);
    // Read before Start, because after the hand-over the request may already be in a worker's
    // hands; r is not touched again.
    const int32_t id = r->id;
    Start(r, Http_GetThread, ASYNC_QUEUED_GET);
    return id;
}

int32_t Http_Post(const char* url, const char* text, AsyncEventCallback eventCallback, AsyncCleanupCallback cleanup,
                  void* userData) {
    auto* r = new HttpRequest(HttpKind::kPost, url, eventCallback, cleanup, userData);
    if (text != nullptr) r->body.assign(text, text + std::strlen(text));
    const int32_t id = r->id;
    Start(r, Http_PostThread, ASYNC_QUEUED_POST);
    return id;
}

int32_t Http_Request(const char* url, const char* method, const char* headers, const uint8_t* body,
                     int64_t bodyLength, AsyncEventCallback eventCallback, AsyncCleanupCallback cleanup,
                     void* userData, bool noCookies) {
    auto* r = new HttpRequest(HttpKind::kRequest, url, eventCallback, cleanup, userData);
    r->method = method ? method : "GET";
    r->headerLines = HeaderLines(headers);
    if (body != nullptr) {
        // A negative length means the body is text ended by a zero byte, so that form cannot carry
        // zero bytes of its own.
        const size_t n = bodyLength < 0 ? std::strlen(reinterpret_cast<const char*>(body)) : static_cast<size_t>(bodyLength);
        r->body.assign(body, body + n);
    }
    r->noCookies = noCookies;
    const int32_t id = r->id;
    Start(r, Http_RequestThread, ASYNC_QUEUED_REQUEST);
    return id;
}

// Takes the oldest waiting request for a free worker and returns false when none waits. Popping
// under the lock ensures that two callers cannot get the same one.
bool Http_TakeWaiting(HttpRequest** request, HttpWorkerProcedure* worker) {
    HttpRequest* r;
    {
        std::lock_guard<std::mutex> hold(s_waitingLock);
        if (s_waiting.empty()) return false;
        r = s_waiting.front();
        s_waiting.pop_front();
    }
    *worker = WorkerOf(r->state.load(std::memory_order_acquire));
    // The queued state has to be read before this store overwrites it.
    r->state.store(ASYNC_STARTED, std::memory_order_release);
    Rejoin(r);
    *request = r;
    return true;
}

// True means that one request left the queue, either started or failed, so the next may be tried.
// False means that nothing waits, no pool is set or the pool is full.
bool Http_StartWaiting() {
    HttpRequest* r = nullptr;
    HttpWorkerProcedure worker = nullptr;
    if (s_pool == nullptr || !Http_TakeWaiting(&r, &worker)) return false;
    std::string why;
    switch (s_pool->Start(r, worker, &why)) {
    case HttpWorkerStart::kStarted: return true;
    case HttpWorkerStart::kFull: {
        Wait(r, QueuedStateOf(worker));
        std::lock_guard<std::mutex> hold(s_waitingLock);
        // Back to the front, not the end, so the oldest request keeps its turn.
        s_waiting.push_front(r);
        return false;
    }
    case HttpWorkerStart::kFailed: r->Fail("Create Http Thread", why); return true;
    }
    return false;
}

std::vector<int32_t> Http_WaitingIds() {
    std::lock_guard<std::mutex> hold(s_waitingLock);
    std::vector<int32_t> ids;
    for (const HttpRequest* r : s_waiting) ids.push_back(r->id);
    return ids;
}

void Http_DropWaiting() {
    std::deque<HttpRequest*> waiting;
    {
        std::lock_guard<std::mutex> hold(s_waitingLock);
        // The queue is emptied first and the lock released, because the destructor of a queued
        // request takes s_waitingLock itself and would deadlock if it were still held.
        waiting.swap(s_waiting);
    }
    for (HttpRequest* r : waiting) {
        // The cleanup callback gets the request while it still exists, so it must run before the
        // delete.
        if (r->cleanupCallback != nullptr) r->cleanupCallback(r);
        delete r;
    }
}
