#include "Files/Run/Run_HttpWorkers.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Support/Support_Async.h"
#include "Platform/Thread.h"

namespace {

// A worker thread and its requests. The main thread hands a request to an idle one; a worker
// that is done with a request goes on with the request that has waited longest, if any, without
// waiting for the next frame. Everything but the thread is under `lock`.
struct HttpWorker {
    CThread thread;
    std::mutex lock;
    std::condition_variable wake;
    AsyncRequest* handed = nullptr;        // for the thread to take
    HttpWorkerProcedure procedure = nullptr;
    AsyncRequest* serving = nullptr;       // null when idle
    std::vector<AsyncRequest*> finished;   // served, for the pump to complete
    bool stop = false;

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
        HttpWorkerProcedure procedure = w->procedure;
        w->handed = nullptr;
        while (r != nullptr) {
            hold.unlock();
            procedure(r);
            hold.lock();
            w->finished.push_back(r);
            HttpRequest* next = nullptr;
            if (w->stop || !Http_TakeWaiting(&next, &procedure)) next = nullptr;
            w->serving = r = next;
        }
    }
}

// An idle worker, made when every one there is busy; null when none can be.
HttpWorker* IdleWorker(std::string* why) {
    for (auto& w : g_workers) {
        std::lock_guard<std::mutex> hold(w->lock);
        if (w->serving == nullptr) return w.get();
    }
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
    HttpWorker* w = IdleWorker(why);
    if (w == nullptr) return HttpWorkerStart::kFailed;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->handed = w->serving = request;
        w->procedure = procedure;
    }
    w->wake.notify_one();
    return HttpWorkerStart::kStarted;
}

int32_t HttpWorker_Count() {
    int32_t n = 0;
    for (auto& w : g_workers) {
        std::lock_guard<std::mutex> hold(w->lock);
        n += w->serving != nullptr ? 1 : 0;
    }
    return n;
}

void HttpWorker_Reap() {
    std::vector<AsyncRequest*> done;
    for (auto& w : g_workers) {
        std::lock_guard<std::mutex> hold(w->lock);
        done.insert(done.end(), w->finished.begin(), w->finished.end());
        w->finished.clear();
    }
    for (AsyncRequest* r : done) {
        const char* error = r->ErrorText();
        if (error != nullptr && Http_WasUsed()) MainLogConsole.Output("HttpError:%s\n", error);
        r->state.store(ASYNC_COMPLETE, std::memory_order_release);
    }
    while (HttpWorker_Count() < HTTP_WORKER_MAX && Http_StartWaiting()) {
    }
}

void HttpWorker_StopAll() {
    // No worker takes another request once it is told to stop; the ones being served are
    // cancelled, and the threads end when they are done with them.
    for (auto& w : g_workers) {
        std::lock_guard<std::mutex> hold(w->lock);
        w->stop = true;
        if (w->serving != nullptr) w->serving->Cancel();
    }
    g_workers.clear();
    Http_DropWaiting();
}

void HttpWorker_InstallClient() {
    static PumpWorkers workers;
    Http_SetWorkerPool(&workers);
}
