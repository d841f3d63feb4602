// Web requests against servers on the loopback interface (Python's http.server, with answers of
// its own and hostile ones): the host's transfers, and requests served by the pump's workers and
// completed on this thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Networking/Networking_Http.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Host/Http/Host_Http.h"
#include "support/LocalHttpServer.h"

namespace {

using mbtest::LocalHttpServer;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the pump as frames would until done() holds; false when a minute was not enough.
bool PumpUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        HandleAsyncRequests();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Statuses, bodies, refused schemes, limits and the hostile answers, each as the transfer ends,
// on both loopback families.
TEST(HostHttp, TransfersEndWithTheirStatusBodyOrReason) {
    LocalHttpServer server, server6(LocalHttpServer::Scheme::kHttp, LocalHttpServer::Family::kIpv6);
    ASSERT_TRUE(server.Running()) << server.Error();
    ASSERT_TRUE(server6.Running()) << server6.Error();
    const std::string body(1000, 'x');
    for (const LocalHttpServer* s : {&server, &server6}) {
        s->Put("page.txt", body);
        s->Put("dir/inner.txt", "inner");
    }
    using Stage = HostHttpStage;
    struct Case {
        std::string url;
        size_t cap;
        bool ok;
        int32_t status;
        std::string body;   // "*": not compared
        Stage stage;
        std::string error;  // a part of the reason
    } cases[] = {
        {server.Url("page.txt"), 1u << 20, true, 200, body, Stage::kNone, ""},
        {server6.Url("page.txt"), 1u << 20, true, 200, body, Stage::kNone, ""},
        {server.Url("dir/inner.txt"), 1u << 20, true, 200, "inner", Stage::kNone, ""},
        // A folder without its slash is redirected, and the redirect followed.
        {server.Url("dir"), 1u << 20, true, 200, "*", Stage::kNone, ""},
        {server.Url("missing.txt"), 1u << 20, true, 404, "*", Stage::kNone, ""},
        {server.Url("status/204"), 1u << 20, true, 204, "", Stage::kNone, ""},
        {server.Url("page.txt"), 999, false, 200, "", Stage::kReceive, "larger than 999 bytes"},
        {server.Url("page.txt"), 1000, true, 200, body, Stage::kNone, ""},
        {"ftp://127.0.0.1/page.txt", 1u << 20, false, 0, "", Stage::kAddress, "only http:// and https://"},
        {"file:///etc/hostname", 1u << 20, false, 0, "", Stage::kAddress, "only http:// and https://"},
        {"HTTP://127.0.0.1/page.txt", 1u << 20, false, 0, "", Stage::kAddress, "only http:// and https://"},
        {"http://127.0.0.1:1/page.txt", 1u << 20, false, 0, "", Stage::kConnect, ""},
        {"http://[::1]:1/page.txt", 1u << 20, false, 0, "", Stage::kConnect, ""},
        // Redirects are followed to http and https only, and not for ever.
        {server.Url("redirect?/page.txt"), 1u << 20, true, 200, body, Stage::kNone, ""},
        {server.Url("redirect?file:///etc/hostname"), 1u << 20, false, 302, "", Stage::kSend, "a redirect led elsewhere"},
        {server.Url("redirect?ftp://127.0.0.1/page.txt"), 1u << 20, false, 302, "", Stage::kSend,
         "a redirect led elsewhere"},
        {server.Url("loop"), 1u << 20, false, 302, "", Stage::kSend, "redirects"},
        // What the server announces decides nothing: 4 GiB announced is refused at once, a body
        // that stops short of its length is no body, and headers without end are cut off.
        {server.Url("announce/4294967296"), 1u << 20, false, 200, "", Stage::kReceive, "larger than"},
        {server.Url("announce/4294967296"), size_t{8} << 30, false, 200, "", Stage::kReceive, ""},
        {server.Url("cut"), 1u << 20, false, 200, "", Stage::kReceive, ""},
        {server.Url("endless-headers"), 1u << 20, false, 0, "", Stage::kReceive, "headers are longer than"},
    };
    for (const Case& c : cases) {
        HostHttpTransfer t;
        t.url = c.url;
        t.maxBodyBytes = c.cap;
        HostHttpResult r;
        EXPECT_EQ(HostHttp_Perform(t, &r), c.ok) << c.url << " " << r.error;
        EXPECT_EQ(r.status, c.status) << c.url;
        if (c.body != "*") {
            EXPECT_EQ(Text(r.body), c.body) << c.url;
        }
        EXPECT_EQ(r.error.empty(), c.ok) << c.url;
        EXPECT_EQ(r.failedAt, c.stage) << c.url << ": " << r.error;
        EXPECT_TRUE(Has(r.error, c.error)) << c.url << ": " << r.error;
    }
}

// What a request sends: its method, its header lines, a body of the size the header states,
// the Accept line asked for, and no wait for a "100 Continue". A method or header line that
// would smuggle other lines into the request is refused before anything is sent.
TEST(HostHttp, RequestsSendTheirMethodHeadersAndBody) {
    LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    const std::string big(5000, 'b');
    struct Case {
        std::string method;
        std::vector<std::string> headers;
        std::string body;
        std::string accept;
        bool ok;
        std::vector<std::string> sent;     // parts of the echo
        std::vector<std::string> notSent;  // parts it must not hold
    } cases[] = {
        {"POST", {"X-Test: yes"}, "a=1", "*/*", true, {"POST /echo\n", "X-Test: yes\n", "Content-Length: 3\n", "\n\na=1"}, {}},
        {"POST", {"X-Empty: ", "X-Bare:"}, "", "*/*", true, {"\nX-Empty: \n", "\nX-Bare: \n"}, {}},
        {"PUT", {}, "", "*/*", true, {"PUT /echo\n", "Content-Length: 0\n", "Accept: */*\n"}, {}},
        {"post", {}, "lower", "*/*", true, {"post /echo\n", "\n\nlower"}, {}},
        {"DELETE", {}, "gone", "*/*", true, {"DELETE /echo\n", "\n\ngone"}, {}},
        {"GET", {}, "", "", true, {"GET /echo\n"}, {"Accept:", "Content-Length"}},
        {"GET", {"Accept: text/plain"}, "", "", true, {"Accept: text/plain\n"}, {"*/*"}},
        {"GET", {}, "with a body", "", true, {"GET /echo\n", "\n\nwith a body"}, {}},
        // The size sent is always the body's own.
        {"POST", {"Content-Length: 99"}, "abc", "*/*", true, {"Content-Length: 3\n", "\n\nabc"}, {"99"}},
        {"POST", {"content-length: 1"}, "abc", "*/*", true, {"Content-Length: 3\n", "\n\nabc"}, {"ontent-length: 1"}},
        {"POST", {}, big, "*/*", true, {"Content-Length: 5000\n", "\n\n" + big}, {"Expect"}},
        {"GET\r\nX-Smuggled: 1", {}, "", "", false, {}, {}},
        {"GET /other HTTP/1.1", {}, "", "", false, {}, {}},
        {"POST", {"X-A: 1\r\nX-Smuggled: 1"}, "", "", false, {}, {}},
        {"POST", {"X-A: 1\nX-Smuggled: 1"}, "", "", false, {}, {}},
        {"POST", {"No colon here"}, "", "", false, {}, {}},
        {"POST", {"Bad name: 1"}, "", "", false, {}, {}},
    };
    for (const Case& c : cases) {
        HostHttpTransfer t;
        t.url = server.Url("echo");
        t.method = c.method;
        t.headers = c.headers;
        t.body.assign(c.body.begin(), c.body.end());
        t.accept = c.accept;
        HostHttpResult r;
        EXPECT_EQ(HostHttp_Perform(t, &r), c.ok) << c.method << " " << r.error;
        const std::string echo = Text(r.body);
        for (const std::string& part : c.sent) EXPECT_TRUE(Has(echo, part)) << c.method << " lacks " << part << ":\n" << echo;
        for (const std::string& part : c.notSent) EXPECT_FALSE(Has(echo, part)) << c.method << " has " << part << ":\n" << echo;
        if (!c.ok) {
            EXPECT_EQ(r.status, 0) << c.method;
        }
    }
    HostHttpTransfer head;
    head.url = server.Url("echo");
    head.method = "HEAD";
    HostHttpResult r;
    EXPECT_TRUE(HostHttp_Perform(head, &r)) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
}

// Certificates are verified: a server whose certificate no authority signed is not talked to.
TEST(HostHttp, AnUntrustedCertificateEndsTheTransfer) {
    LocalHttpServer server(LocalHttpServer::Scheme::kSelfSignedHttps);
    ASSERT_TRUE(server.Running()) << server.Error();
    server.Put("page.txt", "secret");
    HostHttpTransfer t;
    t.url = server.Url("page.txt");
    ASSERT_EQ(t.url.rfind("https://", 0), 0u);
    HostHttpResult r;
    EXPECT_FALSE(HostHttp_Perform(t, &r));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.failedAt, HostHttpStage::kSend);
    EXPECT_TRUE(Has(r.error, "certificate")) << r.error;
}

// A user name and password in the address answer the server that asks for them, and only it:
// they are not sent unasked, nor carried to another host by a redirect.
TEST(HostHttp, CredentialsGoOnlyToTheServerThatAsks) {
    LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    const std::string plain = server.Url("");
    const std::string withUser = "http://user:pw@" + plain.substr(7);
    const std::string otherHost = "http://localhost:" + plain.substr(plain.rfind(':') + 1);
    struct Case {
        std::string url;
        int32_t status;
        bool authorised;
    } cases[] = {
        {withUser + "echo", 200, false},
        {withUser + "auth", 200, true},
        {plain + "auth", 401, false},
        {withUser + "redirect?" + otherHost + "auth", 401, false},
    };
    for (const Case& c : cases) {
        HostHttpTransfer t;
        t.url = c.url;
        HostHttpResult r;
        EXPECT_TRUE(HostHttp_Perform(t, &r)) << c.url << " " << r.error;
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(Has(Text(r.body), "Authorization: Basic dXNlcjpwdw==\n"), c.authorised) << c.url << "\n" << Text(r.body);
    }
}

// Cookies that a server sets go back to it with the requests that take the shared jar; a
// request without it neither sends them nor keeps new ones, and its own Cookie line goes alone.
TEST(HostHttp, CookiesGoOnlyWithRequestsThatTakeTheJar) {
    LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    auto fetch = [&](const std::string& path, bool cookies, std::vector<std::string> headers = {}) {
        HostHttpTransfer t;
        t.url = server.Url(path);
        t.cookies = cookies;
        t.headers = std::move(headers);
        HostHttpResult r;
        EXPECT_TRUE(HostHttp_Perform(t, &r)) << path << " " << r.error;
        return Text(r.body);
    };
    fetch("set-cookie?kept=1", true);
    fetch("set-cookie?dropped=1", false);
    const std::string withJar = fetch("echo", true);
    EXPECT_TRUE(Has(withJar, "Cookie: kept=1\n")) << withJar;
    EXPECT_FALSE(Has(withJar, "dropped")) << withJar;
    const std::string withoutJar = fetch("echo", false, {"Cookie: own=2"});
    EXPECT_TRUE(Has(withoutJar, "Cookie: own=2\n")) << withoutJar;
    EXPECT_FALSE(Has(withoutJar, "kept")) << withoutJar;
}

// Proxies come from the environment as libcurl reads it, and no_proxy keeps hosts from them.
TEST(HostHttp, ProxiesComeFromTheEnvironment) {
    LocalHttpServer proxy, server;
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    ASSERT_TRUE(server.Running()) << server.Error();
    server.Put("direct.txt", "direct");
    auto fetch = [](const std::string& url) {
        HostHttpTransfer t;
        t.url = url;
        HostHttpResult r;
        EXPECT_TRUE(HostHttp_Perform(t, &r)) << url << " " << r.error;
        return Text(r.body);
    };
    // The environment of the run is put back afterwards.
    struct Saved {
        const char* name;
        std::optional<std::string> value;
        ~Saved() { value ? setenv(name, value->c_str(), 1) : unsetenv(name); }
    };
    auto save = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    Saved a{"http_proxy", save("http_proxy")}, b{"no_proxy", save("no_proxy")};
    setenv("http_proxy", proxy.Url("").c_str(), 1);
    setenv("no_proxy", "localhost", 1);
    EXPECT_EQ(fetch("http://example.invalid/page"), "proxied http://example.invalid/page");
    EXPECT_EQ(fetch(server.Url("direct.txt")), "proxied " + server.Url("direct.txt"));
    setenv("no_proxy", "127.0.0.1", 1);
    EXPECT_EQ(fetch(server.Url("direct.txt")), "direct");
}

// ---- Requests served by the pump.

struct Seen {
    bool done = false;
    int32_t status = -1;
    std::string body;
    std::string error;
    std::string contentType;
    size_t peakBlock = 0;
    bool dataNull = false;
};

int32_t Record(AsyncRequest* r, void* user, int32_t* map) {
    auto* seen = static_cast<Seen*>(user);
    seen->done = true;
    seen->status = r->status.load();
    EXPECT_EQ(r->dataSize, r->received.load());
    seen->body.assign(reinterpret_cast<const char*>(r->data), static_cast<size_t>(r->dataSize));
    seen->dataNull = r->data == nullptr;
    seen->error = r->ErrorText() ? r->ErrorText() : "";
    seen->peakBlock = static_cast<HttpRequest*>(r)->PeakBlockBytes();
    DsMutexScope hold;
    if (CDsMap* headers = FindDsMap(r->headerMap)) {
        RValue key;
        RValue_SetString(&key, "Content-type");
        if (const DsMapNode* n = headers->FindKey(key)) seen->contentType = RValue_GetText(&n->value);
        RValue_Free(&key);
    }
    *map = -1;
    return -1;  // no event of its own
}

// GET, POST and general requests run on the pump's workers and complete on this thread with the
// status, the body and the response headers; a request that reached no server has status 0, no
// body and the error of the step that failed.
TEST(HttpRequests, CompleteThroughThePumpWithStatusBodyAndHeaders) {
    LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    server.Put("hello.txt", "hello there");
    HttpWorker_InstallClient();
    Seen get, missing, refused, post, put, get2, scheme;
    Http_Get(server.Url("hello.txt").c_str(), Record, nullptr, &get);
    Http_Get(server.Url("nothing.txt").c_str(), Record, nullptr, &missing);
    Http_Get("http://127.0.0.1:1/x", Record, nullptr, &refused);
    Http_Get("gopher://127.0.0.1/x", Record, nullptr, &scheme);
    Http_Post(server.Url("echo").c_str(), "a=1&b=2", Record, nullptr, &post);
    const uint8_t bytes[] = {'x', 0, 'y'};
    Http_Request(server.Url("echo").c_str(), "PUT", "X-One: 1\r\nX-Two: 2\r\n", bytes, 3, Record, nullptr, &put, false);
    Http_Request(server.Url("echo").c_str(), "GET", "", nullptr, -1, Record, nullptr, &get2, false);
    std::vector<Seen*> all = {&get, &missing, &refused, &scheme, &post, &put, &get2};
    ASSERT_TRUE(PumpUntil([&] { return std::all_of(all.begin(), all.end(), [](Seen* s) { return s->done; }); }));
    HttpWorker_JoinAll();
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "hello there");
    EXPECT_EQ(get.contentType, "text/plain");
    EXPECT_EQ(get.error, "");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, "");
    EXPECT_EQ(refused.status, 0);
    EXPECT_TRUE(refused.dataNull);
    EXPECT_EQ(refused.error.rfind("InternetConnect: ", 0), 0u) << refused.error;
    EXPECT_EQ(scheme.status, 0);
    EXPECT_EQ(scheme.error.rfind("InternetCanonicalizeUrl: ", 0), 0u) << scheme.error;
    EXPECT_TRUE(Has(post.body, "POST /echo\n")) << post.body;
    EXPECT_TRUE(Has(post.body, "Content-Type: application/x-www-form-urlencoded\n")) << post.body;
    EXPECT_TRUE(Has(post.body, "Accept: */*\n")) << post.body;
    EXPECT_TRUE(Has(post.body, "\n\na=1&b=2")) << post.body;
    EXPECT_TRUE(Has(put.body, "PUT /echo\n")) << put.body;
    EXPECT_TRUE(Has(put.body, "\nX-One: 1\nX-Two: 2\n")) << put.body;
    EXPECT_TRUE(Has(put.body, std::string("\n\nx\0y", 5))) << put.body;
    EXPECT_TRUE(Has(get2.body, "GET /echo\n")) << get2.body;
    EXPECT_FALSE(Has(get2.body, "Accept")) << get2.body;
}

// Hostile or broken servers end each request as a failure that holds no body, with the status
// the server gave (0 when it gave none), whatever they announced, within the limits.
TEST(HttpRequests, HostilePeersEndInAFailureWithoutABody) {
    LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    HttpWorker_InstallClient();
    const HttpLimits defaults = Http_GetLimits();
    HttpLimits limits = defaults;
    limits.maxResponseBytes = 1u << 20;
    limits.stallSeconds = 2;
    Http_SetLimits(limits);
    struct Case {
        std::string path;
        int32_t status;
        std::string error;  // the start of the error text
        Seen seen;
    } cases[] = {
        {"announce/4294967296", 200, "InternetReadFile: the response is larger than 1048576 bytes"},
        {"announce/500000", 200, "InternetReadFile: "},
        {"bytes/2000000", 200, "InternetReadFile: the response is larger than 1048576 bytes"},
        {"cut", 200, "InternetReadFile: "},
        {"stall", 200, "InternetReadFile: "},
        {"silent", 0, "HttpSendRequest: "},
        {"loop", 302, "HttpSendRequest: "},
        {"endless-headers", 0, "InternetReadFile: the response headers are longer than"},
    };
    for (Case& c : cases) Http_Get(server.Url(c.path).c_str(), Record, nullptr, &c.seen);
    ASSERT_TRUE(PumpUntil([&] {
        return std::all_of(std::begin(cases), std::end(cases), [](const Case& c) { return c.seen.done; });
    }));
    HttpWorker_JoinAll();
    Http_SetLimits(defaults);
    for (const Case& c : cases) {
        EXPECT_EQ(c.seen.status, c.status) << c.path;
        EXPECT_EQ(c.seen.error.rfind(c.error, 0), 0u) << c.path << ": " << c.seen.error;
        EXPECT_TRUE(c.seen.dataNull) << c.path;
        EXPECT_LE(c.seen.peakBlock, limits.maxResponseBytes + 1) << c.path;
    }
    // 500000 bytes announced and 5 sent took the first block and no more.
    EXPECT_EQ(cases[1].seen.peakBlock, kHttpFirstBlockBytes);
}

// The body's block starts at 128 KiB (less when the server announces less) and grows by half as
// the bytes come, so a megabyte sent without a length arrives whole in the block that growth
// gives it.
TEST(HttpRequests, TheBodyBlockGrowsWithWhatArrives) {
    LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    HttpWorker_InstallClient();
    Seen big, small, announced;
    Http_Get(server.Url("bytes/1000000").c_str(), Record, nullptr, &big);
    Http_Get(server.Url("bytes/3").c_str(), Record, nullptr, &small);
    Http_Get(server.Url("announce/3").c_str(), Record, nullptr, &announced);
    ASSERT_TRUE(PumpUntil([&] { return big.done && small.done && announced.done; }));
    HttpWorker_JoinAll();
    ASSERT_EQ(big.body.size(), 1000000u) << big.error;
    for (size_t i = 0; i < big.body.size(); i += 4099) ASSERT_EQ(static_cast<uint8_t>(big.body[i]), i % 256) << i;
    // 131072 -> 196608 -> 294912 -> 442368 -> 663552 -> 995328 -> 1492992.
    EXPECT_EQ(big.peakBlock, 1492992u);
    EXPECT_EQ(small.body, std::string("\0\1\2", 3));
    EXPECT_EQ(small.peakBlock, kHttpFirstBlockBytes);
    EXPECT_EQ(announced.body, "sma");
    EXPECT_EQ(announced.peakBlock, 4u);
}

// While the body arrives, the request shows the bytes received and the length announced.
TEST(HttpRequests, ProgressShowsWhileTheBodyArrives) {
    LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    HttpWorker_InstallClient();
    Seen slow;
    Http_Get(server.Url("slow/5").c_str(), Record, nullptr, &slow);
    AsyncRequest* r = AsyncRequest_Head();
    ASSERT_NE(r, nullptr);
    bool partial = false;
    ASSERT_TRUE(PumpUntil([&] {
        if (!slow.done && r->state.load() == ASYNC_RECEIVING) {
            const int32_t got = r->received.load();
            partial = partial || (got > 0 && got < 500 && r->contentLength.load() == 500);
        }
        return slow.done;
    }));
    HttpWorker_JoinAll();
    EXPECT_TRUE(partial);
    EXPECT_EQ(slow.body, std::string(500, 'p'));
}

// At most eight workers run: the requests beyond wait, queued, and start as workers end, the one
// that waited longest first.
TEST(HttpRequests, RequestsBeyondEightWaitAndStartOldestFirst) {
    LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    HttpWorker_InstallClient();
    std::vector<Seen> seen(HTTP_WORKER_MAX + 3);
    std::vector<int32_t> ids;
    for (size_t i = 0; i < seen.size(); ++i) {
        const std::string url = server.Url(i < HTTP_WORKER_MAX ? "slow/2" : "status/201");
        if (i % 3 == 0) ids.push_back(Http_Post(url.c_str(), "", Record, nullptr, &seen[i]));
        else if (i % 3 == 1) ids.push_back(Http_Get(url.c_str(), Record, nullptr, &seen[i]));
        else ids.push_back(Http_Request(url.c_str(), "GET", "", nullptr, -1, Record, nullptr, &seen[i], false));
    }
    EXPECT_EQ(HttpWorker_Count(), HTTP_WORKER_MAX);
    const std::vector<int32_t> queued(ids.begin() + HTTP_WORKER_MAX, ids.end());
    EXPECT_EQ(Http_WaitingIds(), queued);
    // The queue only ever loses its front: what waits is always the end of what waited.
    bool inOrder = true;
    auto done = [&] { return std::all_of(seen.begin(), seen.end(), [](const Seen& s) { return s.done; }); };
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<int32_t> now = Http_WaitingIds();
        inOrder = inOrder && now.size() <= queued.size() && std::equal(now.begin(), now.end(), queued.end() - now.size());
        return done();
    }));
    HttpWorker_JoinAll();
    EXPECT_TRUE(inOrder);
    for (size_t i = HTTP_WORKER_MAX; i < seen.size(); ++i) EXPECT_EQ(seen[i].body, "status 201");
}

// Downloads that stall do not hold up the end of the game: the workers are cancelled before they
// are joined, and a request still waiting for one is freed with its clean-up and no event.
TEST(HttpRequests, EndingTheGameCancelsRunningDownloadsAndFreesWaitingOnes) {
    LocalHttpServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    HttpWorker_InstallClient();
    std::vector<Seen> stalled(HTTP_WORKER_MAX);
    for (Seen& s : stalled) Http_Get(server.Url("stall").c_str(), Record, nullptr, &s);
    static int cleanups = 0;
    cleanups = 0;
    Seen waiting;
    Http_Get(server.Url("stall").c_str(), Record, [](AsyncRequest*) { ++cleanups; }, &waiting);
    EXPECT_EQ(Http_WaitingIds().size(), 1u);
    AsyncRequest* r = AsyncRequest_Head();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return r->received.load() >= 10; }));
    EXPECT_EQ(r->state.load(), ASYNC_RECEIVING);
    HttpWorker_JoinAll();
    EXPECT_STREQ(r->ErrorText(), "InternetReadFile: the transfer was cancelled\n");
    EXPECT_EQ(cleanups, 1);
    EXPECT_TRUE(Http_WaitingIds().empty());
    AsyncRequest_FreeAll();
    for (const Seen& s : stalled) EXPECT_FALSE(s.done);
    EXPECT_FALSE(waiting.done);
}

}  // namespace
