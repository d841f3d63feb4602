// Web requests: the host's transfers against a local server, and GET requests served by the
// pump's workers and completed on the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Files/Networking/Networking_Http.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Host/Http/Host_Http.h"
#include "support/LoadProof.h"
#include "support/LocalHttpServer.h"

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Fetches, 404s, refused schemes, oversized bodies and a closed port, each as the transfer ends.
TEST(HostHttp, TransfersEndWithTheirStatusBodyOrReason) {
    mbtest::LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    const std::string body(1000, 'x');
    server.Put("page.txt", body);
    server.Put("dir/inner.txt", "inner");
    struct Case {
        std::string url;
        size_t cap;
        bool ok;
        int32_t status;
        std::string body;  // "*": not compared
        std::string error;  // a part of the reason
    } cases[] = {
        {server.Url("page.txt"), 1u << 20, true, 200, body, ""},
        {server.Url("dir/inner.txt"), 1u << 20, true, 200, "inner", ""},
        // A folder without its slash is redirected, and the redirect followed.
        {server.Url("dir"), 1u << 20, true, 200, "*", ""},
        {server.Url("missing.txt"), 1u << 20, true, 404, "*", ""},
        {server.Url("page.txt"), 999, false, 200, "", "larger than 999 bytes"},
        {server.Url("page.txt"), 1000, true, 200, body, ""},
        {"ftp://127.0.0.1/page.txt", 1u << 20, false, 0, "", "only http:// and https://"},
        {"file:///etc/hostname", 1u << 20, false, 0, "", "only http:// and https://"},
        {"HTTP://127.0.0.1/page.txt", 1u << 20, false, 0, "", "only http:// and https://"},
        {"http://127.0.0.1:1/page.txt", 1u << 20, false, 0, "", ""},
        // Redirects are followed to http and https only.
        {server.Url("redirect?/page.txt"), 1u << 20, true, 200, body, ""},
        {server.Url("redirect?file:///etc/hostname"), 1u << 20, false, 302, "", "a redirect led elsewhere"},
        {server.Url("redirect?ftp://127.0.0.1/page.txt"), 1u << 20, false, 302, "", "a redirect led elsewhere"},
    };
    for (const Case& c : cases) {
        HostHttpTransfer t;
        t.url = c.url;
        t.maxBodyBytes = c.cap;
        HostHttpResult r;
        EXPECT_EQ(HostHttp_Perform(t, &r), c.ok) << c.url << " " << r.error;
        EXPECT_EQ(r.status, c.status) << c.url;
        if (c.body != "*") EXPECT_EQ(Text(r.body), c.body) << c.url;
        EXPECT_EQ(r.error.empty(), c.ok) << c.url;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.url << ": " << r.error;
    }
}

// Certificates are verified: a server whose certificate no authority signed is not talked to.
TEST(HostHttp, AnUntrustedCertificateEndsTheTransfer) {
    mbtest::LocalHttpServer server(mbtest::LocalHttpServer::Scheme::kSelfSignedHttps);
    ASSERT_TRUE(server.Running()) << server.Error();
    server.Put("page.txt", "secret");
    HostHttpTransfer t;
    t.url = server.Url("page.txt");
    ASSERT_EQ(t.url.rfind("https://", 0), 0u);
    HostHttpResult r;
    EXPECT_FALSE(HostHttp_Perform(t, &r));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
    EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
}

struct Seen {
    bool done = false;
    int32_t status = -1;
    std::string body;
    int32_t headers = 0;
};

int32_t Record(AsyncRequest* r, void* user, int32_t* map) {
    auto* seen = static_cast<Seen*>(user);
    seen->done = true;
    seen->status = r->status.load();
    seen->body.assign(reinterpret_cast<const char*>(r->data), static_cast<size_t>(r->dataSize));
    DsMutexScope hold;
    if (const CDsMap* headers = FindDsMap(r->headerMap)) seen->headers = headers->Size();
    *map = -1;
    return -1;  // no event of its own
}

// A GET runs on a worker of the pump; the pump completes it on this thread once the worker ended,
// with the status, the body and the response headers.
TEST(HttpGet, RequestsCompleteThroughThePump) {
    mbtest::LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    server.Put("hello.txt", "hello there");
    HttpWorker_InstallClient();
    Seen ok, missing, refused;
    Http_Get(server.Url("hello.txt").c_str(), Record, nullptr, &ok);
    Http_Get(server.Url("nothing.txt").c_str(), Record, nullptr, &missing);
    Http_Get("gopher://127.0.0.1/x", Record, nullptr, &refused);
    mbtest::WaitUntil([&] {
        HandleAsyncRequests();
        return ok.done && missing.done && refused.done;
    });
    HttpWorker_JoinAll();
    ASSERT_TRUE(ok.done && missing.done && refused.done);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello there");
    EXPECT_GE(ok.headers, 3) << "Server, Date, Content-type, Content-Length...";
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.body, "");
}

// At most eight workers run: the requests beyond wait, queued, and start as workers end.
TEST(HttpGet, RequestsBeyondEightWaitForAWorker) {
    mbtest::LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    server.Put("n.txt", "n");
    HttpWorker_InstallClient();
    std::vector<Seen> seen(HTTP_WORKER_MAX + 3);
    int32_t queued = 0;
    for (Seen& s : seen) queued += Http_Get(server.Url("n.txt").c_str(), Record, nullptr, &s) ? 0 : 1;
    EXPECT_EQ(queued, 3);
    EXPECT_EQ(HttpWorker_Count(), HTTP_WORKER_MAX);
    auto done = [&] { return std::all_of(seen.begin(), seen.end(), [](const Seen& s) { return s.done; }); };
    mbtest::WaitUntil([&] {
        HandleAsyncRequests();
        return done();
    });
    HttpWorker_JoinAll();
    ASSERT_TRUE(done());
    for (const Seen& s : seen) EXPECT_EQ(s.body, "n");
}

// A download that stalls does not hold up the end of the game: the workers are cancelled before
// they are joined.
TEST(HttpGet, EndingTheGameCancelsARunningDownload) {
    mbtest::LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    HttpWorker_InstallClient();
    Seen stalled;
    Http_Get(server.Url("stall").c_str(), Record, nullptr, &stalled);
    AsyncRequest* r = AsyncRequest_Head();
    ASSERT_NE(r, nullptr);
    mbtest::WaitUntil([&] { return r->received.load() >= 10; });
    EXPECT_EQ(r->state.load(), ASYNC_RECEIVING);
    // The server stalls for two minutes: a join that waited for the transfer would take that long,
    // far beyond what a loaded machine takes to cancel it.
    const auto start = std::chrono::steady_clock::now();
    HttpWorker_JoinAll();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_STREQ(r->ErrorText(), "HttpRequest: the transfer was cancelled\n");
    AsyncRequest_FreeAll();
    EXPECT_FALSE(stalled.done);
}

}  // namespace
