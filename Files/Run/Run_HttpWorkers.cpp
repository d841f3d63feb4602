#include "Files/Run/Run_HttpWorkers.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Support/Support_Async.h"
#include "Platform/Thread.h"

namespace {

// A worker thread and the request it serves. The main thread hands a request over under the
// lock; the thread runs the procedure without it and says when it is done.
struct HttpWorker {
    CThread thread;
    std::mutex lock;
    std::condition_variable wake;
    AsyncRequest* handed = nullptr;     // under lock: a request for the thread to take
    HttpWorkerProcedure procedure = nullptr;
    bool stop = false;                  // under lock
    std::atomic<bool> done{false};      // the thread is done with `serving`
    AsyncRequest* serving = nullptr;    // main thread: the request it serves, null when free

    HttpWorker() = default;
    HttpWorker(const HttpWorker&) = delete;
    HttpWorker& operator=(const HttpWorker&) = delete;
    // Ends the thread once it is done with its request.
    ~HttpWorker() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        wake.notify_one();
        thread.Join();
    }
};

std::vector<std::unique_ptr<HttpWorker>> g_workers;

int64_t Serve(void* argument) {
    auto* w = static_cast<HttpWorker*>(argument);
    std::unique_lock<std::mutex> hold(w->lock);
    for (;;) {
        w->wake.wait(hold, [w] { return w->handed != nullptr || w->stop; });
        if (w->handed == nullptr) return 0;
        AsyncRequest* r = w->handed;
        const HttpWorkerProcedure procedure = w->procedure;
        w->handed = nullptr;
        hold.unlock();
        procedure(r);
        w->done.store(true, std::memory_order_release);
        hold.lock();
    }
}

// A free worker, made when every one there is serves a request; null when none can be.
HttpWorker* FreeWorker(std::string* why) {
    for (auto& w : g_workers)
        if (w->serving == nullptr) return w.get();
    auto w = std::make_unique<HttpWorker>();
    w->thread.SetPassSelf(false);
    if (!w->thread.Start(Serve, w.get())) {
        if (why != nullptr) *why = std::strerror(static_cast<int>(w->thread.LastError()));
        return nullptr;
    }
    g_workers.push_back(std::move(w));
    return g_workers.back().get();
}

class PumpWorkers final : public HttpWorkerPool {
public:
    HttpWorkerStart Start(AsyncRequest* request, HttpWorkerProcedure worker, std::string* why) override {
        return HttpWorker_Start(request, worker, why);
    }
};

}  // namespace

HttpWorkerStart HttpWorker_Start(AsyncRequest* request, HttpWorkerProcedure procedure, std::string* why) {
    if (HttpWorker_Count() >= HTTP_WORKER_MAX) return HttpWorkerStart::kFull;
    HttpWorker* w = FreeWorker(why);
    if (w == nullptr) return HttpWorkerStart::kFailed;
    w->serving = request;
    w->done.store(false, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->handed = request;
        w->procedure = procedure;
    }
    w->wake.notify_one();
    return HttpWorkerStart::kStarted;
}

int32_t HttpWorker_Count() {
    int32_t n = 0;
    for (const auto& w : g_workers) n += w->serving != nullptr ? 1 : 0;
    return n;
}

void HttpWorker_Reap() {
    for (auto& w : g_workers) {
        if (w->serving == nullptr || !w->done.load(std::memory_order_acquire)) continue;
        const char* error = w->serving->ErrorText();
        if (error != nullptr && Http_WasUsed()) MainLogConsole.Output("HttpError:%s\n", error);
        w->serving->state.store(ASYNC_COMPLETE, std::memory_order_release);
        w->serving = nullptr;
    }
    while (HttpWorker_Count() < HTTP_WORKER_MAX && Http_StartWaiting()) {
    }
}

void HttpWorker_StopAll() {
    for (auto& w : g_workers)
        if (w->serving != nullptr) w->serving->Cancel();
    g_workers.clear();
}

void HttpWorker_InstallClient() {
    static PumpWorkers workers;
    Http_SetWorkerPool(&workers);
}
