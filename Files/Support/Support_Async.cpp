/*
 * Keeps the process-wide linked list of asynchronous requests and turns finished work into events
 * on it. Posting wraps the map, subtype and optional buffer in a record, links a request that
 * carries it, and then marks that request complete; the two callbacks later hand out the map and
 * free the record. The list is guarded by HttpMutex, which is taken before the data-structure
 * lock, while ids come from an atomic counter that needs neither.
 */
#include "Files/Support/Support_Async.h"

#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"


namespace {

void (*s_freeBuffer)(int32_t buffer) = nullptr;

AsyncRequest* g_head = nullptr;
// Ids are handed to game code, where -1 means failure: the counter starts again at 0 rather than
// running into the negative numbers.
std::atomic<int32_t> g_nextId{0};

int32_t TakeId() {
    int32_t id = g_nextId.load(std::memory_order_relaxed);
    // A failed exchange reloads id with the current counter, so the successor is worked out afresh
    // on each try and no two callers take the same turn. After INT32_MAX the counter goes to 0.
    while (!g_nextId.compare_exchange_weak(id, id == INT32_MAX ? 0 : id + 1, std::memory_order_relaxed)) {
    }
    return id;
}

struct AsyncEventRecord {
    int32_t map;
    int32_t subtype;
    int32_t buffer;
};

int32_t DeliverRecord(AsyncRequest*, void* userData, int32_t* map) {
    const auto* record = static_cast<const AsyncEventRecord*>(userData);
    *map = record->map;
    return record->subtype;
}

// Clearing userData at the end makes a second call on the same request return early instead of
// freeing the record twice.
void FreeRecord(AsyncRequest* request) {
    auto* record = static_cast<AsyncEventRecord*>(request->userData);
    if (record == nullptr) return;
    // The pump deletes the map after the event; a request freed unperformed still owns it.
    DestroyDsMap(record->map);
    // An index of -1 stands for an event without a buffer.
    if (record->buffer >= 0 && s_freeBuffer != nullptr) s_freeBuffer(record->buffer);
    delete record;
    request->userData = nullptr;
}

void Post(int32_t map, int32_t buffer, int32_t subtype) {
    auto* record = new AsyncEventRecord{map, subtype, buffer};
    // A finished event reads no response headers: it makes no map for them (a busy socket posts
    // one event per packet).
    auto* request = new AsyncRequest(nullptr, 0, DeliverRecord, FreeRecord, record, true, false);
    // The constructor has already linked the request as ASYNC_STARTED, so this store is what makes
    // it deliverable. It must come last: from here on the pump may delete the request, and nothing
    // may touch it.
    request->state.store(ASYNC_COMPLETE, std::memory_order_release);
}

}  // namespace

void AsyncEvent_SetBufferFree(void (*freeBuffer)(int32_t buffer)) { s_freeBuffer = freeBuffer; }

CMutex& HttpMutex() {
    // Made on first use by whichever thread comes first, and never destroyed: workers may still
    // post while the process ends.
    static CMutex* lock = new CMutex("HttpMutex");
    return *lock;
}

AsyncRequest*& AsyncRequest_Head() { return g_head; }

AsyncRequest::AsyncRequest(const char* requestUrl, int32_t size, AsyncEventCallback event, AsyncCleanupCallback cleanup,
                           void* user, bool append, bool withHeaderMap)
    : userData(user), eventCallback(event), cleanupCallback(cleanup) {
    // The request is linked before its url, id and header map are filled in. Holding the list lock
    // to the end of the constructor keeps other holders of that lock from meeting a half-built
    // request.
    CMutexLock holdList(HttpMutex());
    DsMutexScope holdMaps;
    if (size > 0) {
        data = static_cast<uint8_t*>(MemoryManager::AllocChecked(static_cast<size_t>(size), __FILE__, __LINE__, false));
        std::memset(data, 0xFF, static_cast<size_t>(size));
    }
    dataSize = size;
    if (append && g_head != nullptr) {
        AsyncRequest* last = g_head;
        while (last->next != nullptr) last = last->next;
        last->next = this;
    } else {
        next = g_head;
        g_head = this;
    }
    url = requestUrl ? MemoryManager::DuplicateString(requestUrl) : nullptr;
    id = TakeId();
    if (withHeaderMap) headerMap = CreateDsMapFrom(nullptr, 0);
}

AsyncRequest::~AsyncRequest() {
    CMutexLock holdList(HttpMutex());
    MemoryManager::Free(data);
    data = nullptr;
    MemoryManager::Free(url);
    url = nullptr;
    if (headerMap != -1) {
        DsMutexScope holdMaps;
        DestroyDsMap(headerMap);
        headerMap = -1;
    }
}

void AsyncRequest::ParseResponseHeaders(const char* text) {
    if (text == nullptr) return;
    DsMutexScope holdMaps;
    if (FindDsMap(headerMap) == nullptr) {
        MainLogConsole.Output("Unable to find ResponseHeaders map\n");
        return;
    }
    const std::string all = text;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find_first_of("\r\n", start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        // A run of CR and LF characters counts as one break, so blank lines vanish. In "A: 1\r\nB:
        // 2" the first line ends at 4 and the next starts at 6.
        start = all.find_first_not_of("\r\n", end);
        if (start == std::string::npos) start = all.size();
        const size_t colon = line.find(": ");
        // A status line such as "HTTP/1.1 200 OK" has no colon and space, and is passed over. Only
        // the first such pair splits a line, so a value may contain more of them.
        if (colon == std::string::npos) continue;
        DsMapAddString(headerMap, line.substr(0, colon).c_str(), line.substr(colon + 2).c_str());
    }
}

void AsyncRequest_Unlink(AsyncRequest* request, AsyncRequest* previous) {
    if (previous != nullptr) previous->next = request->next;
    else if (g_head == request) g_head = request->next;
    // The link is cleared here, so a caller walking the list must save next before unlinking.
    request->next = nullptr;
}

void PostAsyncEvent(int32_t map, int32_t subtype) { Post(map, -1, subtype); }

void PostAsyncEventWithBuffer(int32_t map, int32_t buffer, int32_t subtype) { Post(map, buffer, subtype); }

// Takes the head afresh on each pass, so requests added by a clean-up are freed too. The lock is
// dropped before the callback runs, and the clean-up comes before the delete because it still
// needs the request's userData.
void AsyncRequest_FreeAll() {
    for (;;) {
        AsyncRequest* request;
        {
            CMutexLock hold(HttpMutex());
            request = g_head;
            if (request == nullptr) return;
            AsyncRequest_Unlink(request, nullptr);
        }
        if (request->cleanupCallback != nullptr) request->cleanupCallback(request);
        delete request;
    }
}

// This is only a snapshot: another thread may take the id before the caller does.
int32_t AsyncRequest_PeekNextId() { return g_nextId.load(std::memory_order_relaxed); }

std::atomic<int32_t>* AsyncRequest_IdCounter() { return &g_nextId; }
