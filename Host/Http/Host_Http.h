// HTTP transfers for the runner's web requests: one blocking transfer per call, meant to run on a
// worker thread of the caller's. Only http:// and https:// addresses are fetched, redirects
// included; TLS certificates and host names are always verified; the protocol is HTTP/1.1. A
// response body larger than the caller's cap ends the transfer as a failure, so that a server
// cannot make the runner hold an unbounded download.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a transfer reports while it runs (on the transfer's thread).
class HostHttpProgress {
public:
    // The status line and headers are in; content length -1 when the server did not say.
    virtual void OnHeaders(int32_t status, const std::string& headers, int64_t contentLength) = 0;
    // Body bytes received so far.
    virtual void OnBody(int64_t received) = 0;

protected:
    ~HostHttpProgress() = default;
};

struct HostHttpTransfer {
    std::string url;
    std::string method = "GET";
    std::vector<std::string> headers;  // "Name: value" lines
    std::vector<uint8_t> body;         // sent for methods other than GET
    size_t maxBodyBytes = 64u << 20;
    long connectTimeoutSeconds = 30;
    // A transfer slower than one byte a second for this long is given up.
    long stallSeconds = 60;
    // While set, the transfer ends soon as a failure (null: never).
    const std::atomic<bool>* cancel = nullptr;
};

struct HostHttpResult {
    int32_t status = 0;          // the last response's status code; 0 when none arrived
    std::string headers;         // the last response's header lines, "\r\n" after each
    std::vector<uint8_t> body;   // emptied when the transfer failed
    std::string error;           // why it failed; empty on success
};

// Whether the address names a scheme this facility fetches (http or https, case-sensitive as
// game code writes it).
bool HostHttp_IsWebAddress(const char* url);
// Runs the transfer to its end; false (with result->error set) when it could not be made, was
// refused or failed before the whole body arrived. The status is kept even then.
bool HostHttp_Perform(const HostHttpTransfer& transfer, HostHttpResult* result, HostHttpProgress* progress = nullptr);
