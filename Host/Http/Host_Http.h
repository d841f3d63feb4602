// HTTP transfers for the runner's web requests: one blocking transfer per call, meant to run on a
// worker thread of the caller's. Only http:// and https:// addresses are fetched, redirects
// included; TLS certificates and host names are always verified; the protocol is HTTP/1.1 and
// bodies come as the server sent them (no content coding is asked for or undone). Everything
// the server sends is bounded: a response body or header block larger than the transfer's caps
// ends the transfer as a failure, whatever length the server announced.
//
// Requests that ask for it share one cookie jar, held in memory for the life of the process.
// Proxies come from the environment as libcurl reads it (http_proxy, https_proxy, all_proxy,
// no_proxy). User names and passwords written in an address are answered to the server that
// asks for them (the strongest scheme it offers), never sent unasked and never to another host
// after a redirect.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a transfer takes what the server sends, on the transfer's thread.
class HostHttpReceiver {
public:
    // The final response's status and header lines are in ("\r\n" after each); the length the
    // server announced for the body, -1 when it did not. Called once, before any body bytes.
    virtual void OnHeaders(int32_t status, const std::string& headers, int64_t announcedLength) = 0;
    // Body bytes as they arrive; false ends the transfer as a failure (`refusal` says why).
    virtual bool OnBody(const uint8_t* bytes, size_t count) = 0;
    std::string refusal;

protected:
    ~HostHttpReceiver() = default;
};

struct HostHttpTransfer {
    std::string url;
    // Sent as given; GET and HEAD send no body, every other method sends `body` (possibly empty).
    std::string method = "GET";
    // "Name: value" lines. A Content-Length line of the caller's is dropped: the header sent
    // always states the size of `body`.
    std::vector<std::string> headers;
    std::vector<uint8_t> body;
    // The Accept header sent when `headers` has none; empty: none is sent.
    std::string accept = "*/*";
    // Whether the shared cookie jar gives its cookies to this request and keeps those it sets.
    bool cookies = false;
    size_t maxBodyBytes = 64u << 20;
    size_t maxHeaderBytes = 256u << 10;
    long connectTimeoutSeconds = 30;
    // A transfer slower than one byte a second for this long is given up.
    long stallSeconds = 60;
    // While set, the transfer ends soon as a failure (null: never).
    const std::atomic<bool>* cancel = nullptr;
};

// The step at which a transfer failed.
enum class HostHttpStage : int32_t {
    kNone,
    kAddress,  // the address could not be read, or names another scheme
    kConnect,  // no connection to the server (name resolution included)
    kSend,     // the request could not be made or no response came (TLS included)
    kReceive,  // the response stopped short or broke a limit
};

struct HostHttpResult {
    int32_t status = 0;          // the last response's status code; 0 when none arrived
    std::string headers;         // the last response's header lines, "\r\n" after each
    std::vector<uint8_t> body;   // without a receiver only; emptied when the transfer failed
    std::string error;           // why it failed; empty on success
    HostHttpStage failedAt = HostHttpStage::kNone;
};

// Whether the address names a scheme this facility fetches (http or https, case-sensitive as
// game code writes it).
bool HostHttp_IsWebAddress(const char* url);
// Runs the transfer to its end; false (with result->error set) when it could not be made, was
// refused or failed before the whole body arrived. The status is kept even then. With a receiver
// the body goes to it, and the receiver learns the headers before the first body bytes.
bool HostHttp_Perform(const HostHttpTransfer& transfer, HostHttpResult* result, HostHttpReceiver* receiver = nullptr);
