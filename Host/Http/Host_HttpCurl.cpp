// The HTTP facility over libcurl.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "Host/Http/Host_Http.h"

namespace {

// The cookie jar, name cache and TLS sessions that transfers share. Connections are not shared:
// libcurl does not support one connection cache used by transfers on several threads at once.
class Shared {
public:
    Shared() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_share = curl_share_init();
        if (m_share == nullptr) return;
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, Lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, Unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    CURLSH* Handle() const { return m_share; }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->m_locks[Slot(data)].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->m_locks[Slot(data)].unlock(); }
    static size_t Slot(curl_lock_data data) {
        const auto i = static_cast<size_t>(data);
        return i < CURL_LOCK_DATA_LAST ? i : 0;
    }

    CURLSH* m_share = nullptr;
    std::mutex m_locks[CURL_LOCK_DATA_LAST];
};

// Made on first use and never destroyed: a worker may still be ending while the process exits.
Shared& TheShared() {
    static Shared* shared = new Shared();
    return *shared;
}

struct Transfer {
    const HostHttpTransfer* request;
    HostHttpResult* result;
    HostHttpReceiver* receiver;
    CURL* curl;
    size_t headerBytes = 0;
    size_t bodyBytes = 0;
    bool headersReported = false;
    bool headersTooLong = false;
    bool bodyTooLarge = false;
    bool refused = false;
};

// Header lines of every response arrive here, redirects' and interim ones' too: a new status
// line starts over, so that the last response's lines are what remain.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->headerBytes += n;
    if (t->headerBytes > t->request->maxHeaderBytes) {
        t->headersTooLong = true;
        return 0;  // ends the transfer with a write error
    }
    std::string& headers = t->result->headers;
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) headers.clear();
    else if (!(n == 2 && data[0] == '\r') && !(n == 1 && data[0] == '\n')) headers.append(data, n);
    return n;
}

void ReportHeaders(Transfer* t) {
    if (t->headersReported) return;
    t->headersReported = true;
    long status = 0;
    // Headers that broke the limit were no response.
    if (!t->headersTooLong) curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->result->status = static_cast<int32_t>(status);
    // A transfer that never had an answer has no headers to tell.
    if (t->receiver && status > 0) t->receiver->OnHeaders(t->result->status, t->result->headers, length < 0 ? -1 : length);
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    ReportHeaders(t);
    if (n > t->request->maxBodyBytes - t->bodyBytes) {
        t->bodyTooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    t->bodyBytes += n;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (t->receiver == nullptr) {
        t->result->body.insert(t->result->body.end(), bytes, bytes + n);
    } else if (!t->receiver->OnBody(bytes, n)) {
        t->refused = true;
        return 0;
    }
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<Transfer*>(user);
    return t->request->cancel != nullptr && t->request->cancel->load(std::memory_order_acquire) ? 1 : 0;
}

// Each thread keeps its handles from one transfer to the next, and with them the connections
// that servers keep open. A handle keeps its cookie engine on once it was turned on, so requests
// with and without the cookie jar have a handle each.
class ThreadHandles {
public:
    ThreadHandles() = default;
    ThreadHandles(const ThreadHandles&) = delete;
    ThreadHandles& operator=(const ThreadHandles&) = delete;
    ~ThreadHandles() {
        for (CURL* h : m_handles)
            if (h != nullptr) curl_easy_cleanup(h);
    }
    // The thread's handle for the kind of request, with every option at its default (each use
    // resets it when done); null when none can be made.
    static CURL* For(bool cookies) {
        thread_local ThreadHandles mine;
        CURL*& h = mine.m_handles[cookies ? 1 : 0];
        if (h == nullptr) h = curl_easy_init();
        return h;
    }

private:
    CURL* m_handles[2] = {nullptr, nullptr};
};

// One transfer's use of a handle: what the handle points at lives as long as this.
struct Easy {
    explicit Easy(bool withCookies) : curl(ThreadHandles::For(withCookies)), cookies(withCookies) {}
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    ~Easy() {
        if (curl != nullptr) {
            // A reset forgets the handle's list of cookie files without freeing it; the shared
            // jar keeps its cookies.
            if (cookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, nullptr);
            curl_easy_reset(curl);
        }
        curl_slist_free_all(headers);
    }
    CURL* curl;
    bool cookies;
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
};

bool NameIs(const std::string& line, const char* name) {
    const size_t n = std::strlen(name);
    return line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0;
}

// The visible characters that may form a method name (an HTTP token).
bool IsToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c <= 32 || c >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
    return true;
}

// What the caller asked for, checked before anything is sent: a method or header line that
// could smuggle more lines into the request is refused.
std::string Refusal(const HostHttpTransfer& r) {
    if (!HostHttp_IsWebAddress(r.url.c_str())) return "only http:// and https:// addresses are fetched: " + r.url;
    if (!IsToken(r.method)) return "the method is not a single word";
    for (const std::string& h : r.headers)
        if (h.find_first_of("\r\n") != std::string::npos || h.find(':') == std::string::npos ||
            !IsToken(h.substr(0, h.find(':'))))
            return "a header line is not one \"Name: value\" line";
    return "";
}

void SetHeaders(Easy& e, const HostHttpTransfer& r) {
    bool accept = false, expect = false;
    for (const std::string& h : r.headers) {
        // libcurl states the body's true size itself.
        if (NameIs(h, "Content-Length")) continue;
        accept = accept || NameIs(h, "Accept");
        expect = expect || NameIs(h, "Expect");
        // libcurl drops a "Name:" line without a value unless it is written "Name;".
        const size_t colon = h.find(':');
        const bool empty = h.find_first_not_of(" \t", colon + 1) == std::string::npos;
        e.headers = curl_slist_append(e.headers, empty ? (h.substr(0, colon) + ";").c_str() : h.c_str());
    }
    if (!accept) e.headers = curl_slist_append(e.headers, ("Accept:" + (r.accept.empty() ? "" : " " + r.accept)).c_str());
    // A body goes at once, without waiting for a "100 Continue" that many servers never send.
    if (!expect) e.headers = curl_slist_append(e.headers, "Expect:");
    curl_easy_setopt(e.curl, CURLOPT_HTTPHEADER, e.headers);
}

void SetMethod(CURL* c, const HostHttpTransfer& r) {
    if (r.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        return;
    }
    if (r.method == "GET" && r.body.empty()) return;
    // POST is left to libcurl's own handling, so that a redirect after it follows as a browser
    // would; any other method is sent as it is written.
    if (r.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.empty() ? "" : reinterpret_cast<const char*>(r.body.data()));
}

void Configure(Easy& e, const HostHttpTransfer& r, Transfer* t) {
    CURL* c = e.curl;
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, e.error);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Morrowbox HTTP");
    // Worker threads: no signals for timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, r.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, r.stallSeconds);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBodyBytes));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (CURLSH* share = TheShared().Handle()) curl_easy_setopt(c, CURLOPT_SHARE, share);
    // An empty cookie file turns the cookie engine on without reading any file.
    if (r.cookies) curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    SetHeaders(e, r);
    SetMethod(c, r);
}

HostHttpStage StageOf(CURLcode code, const Transfer& t) {
    if (t.bodyBytes > 0 || t.bodyTooLarge || t.headersTooLong || t.refused || code == CURLE_FILESIZE_EXCEEDED ||
        code == CURLE_PARTIAL_FILE)
        return HostHttpStage::kReceive;
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return HostHttpStage::kAddress;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return t.result->status > 0 ? HostHttpStage::kSend : HostHttpStage::kAddress;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HostHttpStage::kConnect;
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected = 0;
        curl_easy_getinfo(t.curl, CURLINFO_CONNECT_TIME_T, &connected);
        return connected > 0 ? HostHttpStage::kSend : HostHttpStage::kConnect;
    }
    default:
        return HostHttpStage::kSend;
    }
}

std::string Reason(CURLcode code, const Transfer& t, const HostHttpReceiver* receiver, const char* detail) {
    const HostHttpTransfer& r = *t.request;
    if (t.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return "the response is larger than " + std::to_string(r.maxBodyBytes) + " bytes";
    if (t.headersTooLong) return "the response headers are longer than " + std::to_string(r.maxHeaderBytes) + " bytes";
    if (t.refused) return receiver->refusal.empty() ? "the response was refused" : receiver->refusal;
    if (code == CURLE_UNSUPPORTED_PROTOCOL && t.result->status > 0)
        return "only http:// and https:// addresses are fetched: a redirect led elsewhere";
    if (code == CURLE_ABORTED_BY_CALLBACK) return "the transfer was cancelled";
    return detail[0] != '\0' ? detail : curl_easy_strerror(code);
}

}  // namespace

bool HostHttp_IsWebAddress(const char* url) {
    return url != nullptr && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

bool HostHttp_Perform(const HostHttpTransfer& request, HostHttpResult* result, HostHttpReceiver* receiver) {
    *result = HostHttpResult{};
    const std::string refusal = Refusal(request);
    if (!refusal.empty()) {
        result->error = refusal;
        result->failedAt = HostHttp_IsWebAddress(request.url.c_str()) ? HostHttpStage::kSend : HostHttpStage::kAddress;
        return false;
    }
    TheShared();
    Easy e(request.cookies);
    if (e.curl == nullptr) {
        result->error = "the HTTP library could not start a transfer";
        result->failedAt = HostHttpStage::kSend;
        return false;
    }
    Transfer t{&request, result, receiver, e.curl};
    Configure(e, request, &t);
    const CURLcode code = curl_easy_perform(e.curl);
    if (code == CURLE_OK) {
        ReportHeaders(&t);
        return true;
    }
    // The receiver hears of no response that failed before its body.
    t.receiver = nullptr;
    ReportHeaders(&t);
    result->body.clear();
    result->failedAt = StageOf(code, t);
    result->error = Reason(code, t, receiver, e.error);
    return false;
}
