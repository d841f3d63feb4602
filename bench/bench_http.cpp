// 1,000 GETs of a 1 KB body from a server on the loopback interface, made by the runner (each on
// a worker of the request pump, completed with its result map as a game gets it) and by a plain
// libcurl program (one handle, one request after the other). Both are timed by the CPU time of
// this process, all threads included; the server runs in a process of its own and is not counted.
//
// Target: the runner's CPU at most 1.5 times the plain program's.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Files/Networking/Networking_Http.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "bench/BenchRatio.h"
#include "support/LocalHttpServer.h"

namespace {

constexpr int kRequests = 1000;

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Started once and stopped when the program ends.
const mbtest::LocalHttpServer& Server() {
    static mbtest::LocalHttpServer server;
    static const bool filled = (server.Put("kb.bin", std::string(1024, 'k')), true);
    (void)filled;
    return server;
}

struct Counter {
    int done = 0;
    int ok = 0;
};

// What the http_get built-in's event callback does: the result map, which the pump then frees.
int32_t ResultMap(AsyncRequest* r, void* user, int32_t* map) {
    auto* c = static_cast<Counter*>(user);
    ++c->done;
    const int32_t received = r->received.load(std::memory_order_acquire);
    if (received == 1024) ++c->ok;
    *map = CreateDsMap(6, "id", static_cast<double>(r->id), nullptr, "url", 0.0, r->url, "result", 0.0,
                       received > 0 ? reinterpret_cast<const char*>(r->data) : "", "http_status",
                       static_cast<double>(r->status.load()), nullptr, "response_headers",
                       static_cast<double>(r->headerMap), nullptr, "status", r->ErrorText() ? -1.0 : 0.0, nullptr);
    return 62;
}

void BM_RunnerHttpGets(benchmark::State& state) {
    const std::string url = Server().Url("kb.bin");
    HttpWorker_InstallClient();
    for (auto _ : state) {
        const double start = ProcessSeconds();
        Counter counter;
        for (int i = 0; i < kRequests; ++i) Http_Get(url.c_str(), ResultMap, nullptr, &counter);
        // The pump runs once a frame, as in a game at 60 frames a second.
        while (counter.done < kRequests) {
            HandleAsyncRequests();
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
        state.SetIterationTime(ProcessSeconds() - start);
        if (counter.ok != kRequests) state.SkipWithError("a request failed");
    }
    HttpWorker_JoinAll();
}

size_t Append(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_PlainCurlGets(benchmark::State& state) {
    const std::string url = Server().Url("kb.bin");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        const double start = ProcessSeconds();
        int ok = 0;
        for (int i = 0; i < kRequests; ++i) {
            body.clear();
            if (curl_easy_perform(c) == CURLE_OK && body.size() == 1024) ++ok;
        }
        state.SetIterationTime(ProcessSeconds() - start);
        if (ok != kRequests) state.SkipWithError("a request failed");
    }
    curl_easy_cleanup(c);
}

// The same requests eight at a time, as the runner's workers make them, through libcurl's multi
// interface on one thread.
void BM_PlainCurlMultiGets(benchmark::State& state) {
    const std::string url = Server().Url("kb.bin");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    std::vector<std::string> bodies(8);
    for (std::string& body : bodies) {
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Append);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c, CURLOPT_PRIVATE, &body);
        handles.push_back(c);
    }
    for (auto _ : state) {
        const double start = ProcessSeconds();
        int started = 0, ok = 0, running = 0;
        for (CURL* c : handles) {
            curl_multi_add_handle(multi, c);
            ++started;
        }
        while (ok < kRequests) {
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                std::string* body = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &body);
                if (m->data.result != CURLE_OK || body->size() != 1024) {
                    state.SkipWithError("a request failed");
                    ok = kRequests;
                    break;
                }
                ++ok;
                body->clear();
                curl_multi_remove_handle(multi, m->easy_handle);
                if (started < kRequests) {
                    curl_multi_add_handle(multi, m->easy_handle);
                    ++started;
                }
            }
            if (ok < kRequests) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        state.SetIterationTime(ProcessSeconds() - start);
    }
    for (CURL* c : handles) {
        curl_multi_remove_handle(multi, c);
        curl_easy_cleanup(c);
    }
    curl_multi_cleanup(multi);
}

BENCHMARK(BM_RunnerHttpGets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainCurlGets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainCurlMultiGets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        reporter.PrintRatio("1,000 GETs of 1 KB, CPU of the runner / plain libcurl (target at most 1.5)",
                            "BM_RunnerHttpGets/iterations:3/manual_time", "BM_PlainCurlGets/iterations:3/manual_time");
        reporter.PrintRatio("1,000 GETs of 1 KB, CPU of the runner / plain libcurl eight at a time",
                            "BM_RunnerHttpGets/iterations:3/manual_time",
                            "BM_PlainCurlMultiGets/iterations:3/manual_time");
    });
}
