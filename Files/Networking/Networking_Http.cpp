#include "Files/Networking/Networking_Http.h"

#include <cstring>

#include "Host/Http/Host_Http.h"
#include "Platform/MemoryManager.h"

namespace {

HttpWorkerPool* s_pool = nullptr;

// Progress of a worker's transfer, written into its request for the pump's progress events.
class RequestProgress final : public HostHttpProgress {
public:
    explicit RequestProgress(HttpRequest* r) : m_request(r) {}
    void OnHeaders(int32_t status, const std::string& headers, int64_t length) override {
        m_request->status.store(status, std::memory_order_release);
        m_request->ParseResponseHeaders(headers.c_str());
        m_request->contentLength.store(length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length),
                                       std::memory_order_release);
        m_request->state.store(ASYNC_RECEIVING, std::memory_order_release);
    }
    void OnBody(int64_t received) override {
        m_request->received.store(received > INT32_MAX ? INT32_MAX : static_cast<int32_t>(received),
                                  std::memory_order_release);
    }

private:
    HttpRequest* m_request;
};

}  // namespace

void Http_SetWorkerPool(HttpWorkerPool* pool) { s_pool = pool; }

HttpRequest::HttpRequest(const char* requestUrl, AsyncEventCallback event, AsyncCleanupCallback cleanup, void* user)
    : AsyncRequest(requestUrl, 0, event, cleanup, user, false) {}

int64_t Http_GetThread(void* argument) {
    auto* r = static_cast<HttpRequest*>(argument);
    HostHttpTransfer transfer;
    transfer.url = r->url ? r->url : "";
    transfer.maxBodyBytes = r->maxBytes;
    transfer.cancel = &r->cancelled;
    HostHttpResult result;
    RequestProgress progress(r);
    const bool ok = HostHttp_Perform(transfer, &result, &progress);
    r->status.store(result.status, std::memory_order_release);
    if (!result.body.empty()) {
        const size_t n = result.body.size();
        auto* block = static_cast<uint8_t*>(MemoryManager::AllocChecked(n, __FILE__, __LINE__, false));
        std::memcpy(block, result.body.data(), n);
        MemoryManager::Free(r->data);
        r->data = block;
        r->dataSize = static_cast<int32_t>(n);
    }
    r->received.store(r->dataSize, std::memory_order_release);
    if (!ok) r->error = "HttpRequest: " + result.error + "\n";
    return ok ? 0 : -1;
}

bool Http_Get(const char* url, AsyncEventCallback eventCallback, AsyncCleanupCallback cleanup, void* userData) {
    auto* r = new HttpRequest(url, eventCallback, cleanup, userData);
    if (s_pool == nullptr) {
        // No frame loop serves requests (a tool, or a test that runs none): the request fails.
        r->status.store(0, std::memory_order_release);
        r->error = "HttpRequest: no HTTP workers are running\n";
        r->state.store(ASYNC_COMPLETE, std::memory_order_release);
        return true;
    }
    if (s_pool->Start(r, Http_GetThread)) return true;
    r->state.store(ASYNC_QUEUED_GET, std::memory_order_release);
    return false;
}
