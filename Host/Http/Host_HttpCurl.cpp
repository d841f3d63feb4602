// The HTTP facility over libcurl.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "Host/Http/Host_Http.h"

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const HostHttpTransfer* request;
    HostHttpResult* result;
    HostHttpProgress* progress;
    bool headersReported = false;
    bool tooLarge = false;
    CURL* curl;
};

// Header lines of every response arrive here, redirects' too: a new status line starts over.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) t->result->headers.clear();
    else if (line != "\r\n" && line != "\n") t->result->headers += line;
    return n;
}

void ReportHeaders(Transfer* t) {
    if (t->headersReported) return;
    t->headersReported = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->result->status = static_cast<int32_t>(status);
    if (t->progress) t->progress->OnHeaders(t->result->status, t->result->headers, length < 0 ? -1 : length);
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    ReportHeaders(t);
    std::vector<uint8_t>& body = t->result->body;
    if (n > t->request->maxBodyBytes - body.size()) {
        t->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    body.insert(body.end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + n);
    if (t->progress) t->progress->OnBody(static_cast<int64_t>(body.size()));
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<Transfer*>(user);
    return t->request->cancel != nullptr && t->request->cancel->load(std::memory_order_acquire) ? 1 : 0;
}

struct Easy {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

void Configure(Easy& e, const HostHttpTransfer& r, Transfer* t) {
    CURL* c = e.curl;
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Morrowbox HTTP");
    // Worker threads: no signals for timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, r.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, r.stallSeconds);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBodyBytes));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    for (const std::string& h : r.headers) e.headers = curl_slist_append(e.headers, h.c_str());
    if (e.headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, e.headers);
    if (r.method == "GET") return;
    if (r.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (!r.body.empty() || r.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.empty() ? "" : reinterpret_cast<const char*>(r.body.data()));
    }
}

}  // namespace

bool HostHttp_IsWebAddress(const char* url) {
    return url != nullptr && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

bool HostHttp_Perform(const HostHttpTransfer& request, HostHttpResult* result, HostHttpProgress* progress) {
    *result = HostHttpResult{};
    if (!HostHttp_IsWebAddress(request.url.c_str())) {
        result->error = "only http:// and https:// addresses are fetched: " + request.url;
        return false;
    }
    GlobalInit();
    Easy e;
    if (e.curl == nullptr) {
        result->error = "the HTTP library could not start a transfer";
        return false;
    }
    Transfer t{&request, result, progress, false, false, e.curl};
    Configure(e, request, &t);
    const CURLcode code = curl_easy_perform(e.curl);
    ReportHeaders(&t);
    if (code == CURLE_OK) return true;
    result->body.clear();
    if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        result->error = "the response is larger than " + std::to_string(request.maxBodyBytes) + " bytes";
    else if (code == CURLE_UNSUPPORTED_PROTOCOL)
        result->error = "only http:// and https:// addresses are fetched: a redirect led elsewhere";
    else if (code == CURLE_ABORTED_BY_CALLBACK)
        result->error = "the transfer was cancelled";
    else
        result->error = curl_easy_strerror(code);
    return false;
}
