#include "Files/Run/Run_Async.h"

#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventWalk.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sequence/Sequence_Playback.h"
#include "Files/Networking/Networking_Http.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"

namespace {

// The procedures that serve waiting POST, GET and general requests, as the HTTP client handed
// them in.
HttpWorkerProcedure s_procedures[3] = {nullptr, nullptr, nullptr};
bool s_httpUsed = false;

struct HttpWorker {
    CThread* thread;
    AsyncRequest* request;
};
std::vector<HttpWorker> g_workers;

struct DeferredCall {
    RValue callable;
    RValue argument;
};
std::vector<DeferredCall> g_deferred;

bool Performed(int32_t subtype) {
    return (subtype >= 60 && subtype <= 64) || (subtype >= 66 && subtype <= 75) || subtype == 80;
}

// The waiting request nearest the tail of the list starts when a worker ends a full table.
void StartOneWaiting() {
    AsyncRequest* chosen = nullptr;
    {
        CMutexLock hold(HttpMutex());
        for (AsyncRequest* r = AsyncRequest_Head(); r != nullptr; r = r->next) {
            const int32_t s = r->state.load(std::memory_order_acquire);
            if (r->active && s >= ASYNC_QUEUED_POST && s <= ASYNC_QUEUED_REQUEST) chosen = r;
        }
        if (chosen == nullptr) return;
    }
    const int32_t waiting = chosen->state.load(std::memory_order_acquire);
    const HttpWorkerProcedure procedure = s_procedures[waiting - ASYNC_QUEUED_POST];
    if (procedure == nullptr) return;
    chosen->state.store(ASYNC_STARTED, std::memory_order_release);
    HttpWorker_Start(chosen, procedure);
}

void ReapWorkers() {
    for (size_t i = 0; i < g_workers.size();) {
        HttpWorker& w = g_workers[i];
        if (w.thread->IsRunning()) {
            ++i;
            continue;
        }
        const char* error = w.request->ErrorText();
        if (error != nullptr && s_httpUsed) MainLogConsole.Output("HttpError:%s\n", error);
        w.request->state.store(ASYNC_COMPLETE, std::memory_order_release);
        delete w.thread;
        g_workers[i] = g_workers.back();
        g_workers.pop_back();
        // The entry moved into this place is looked at by the next pump.
        ++i;
        // A table that was full has a place again for a request that waited.
        if (static_cast<int32_t>(g_workers.size()) >= HTTP_WORKER_MAX - 1) StartOneWaiting();
    }
}

void RunDeferredCalls() {
    std::vector<DeferredCall> calls;
    calls.swap(g_deferred);
    for (DeferredCall& c : calls) {
        RValue result;
        RValue_SetUndefined(&result);
        Method_CallIfCallable(GlobalObject, GlobalObject, &result, &c.callable, 1, &c.argument);
        RValue_Free(&result);
        RValue_Free(&c.callable);
        RValue_Free(&c.argument);
    }
}

void DestroyEventMap() {
    if (AsyncLoadMap >= 0) {
        DsMutexScope hold;
        DestroyDsMap(AsyncLoadMap);
    }
    AsyncLoadMap = -1;
}

// A progress event of a downloading request, performed without the list's lock.
void Progress(AsyncRequest* r) {
    if (r->eventCallback == nullptr) return;
    AsyncLoadMap = CreateDsMap(5, "id", static_cast<double>(r->id), nullptr, "status", 1.0, nullptr, "url", 0.0,
                               r->url ? r->url : "", "contentLength",
                               static_cast<double>(r->contentLength.load(std::memory_order_acquire)), nullptr,
                               "sizeDownloaded", static_cast<double>(r->received.load(std::memory_order_acquire)),
                               nullptr);
    Async_PerformEvent(62);
    DestroyEventMap();
}

// A completed request, already unlinked: its event, its clean-up, its end.
void Complete(AsyncRequest* r) {
    AsyncLoadMap = -1;
    if (r->eventCallback != nullptr) {
        const int32_t subtype = r->eventCallback(r, r->userData, &AsyncLoadMap);
        if (subtype >= 60) Async_PerformEvent(subtype);
    }
    DestroyEventMap();
    if (r->cleanupCallback != nullptr) r->cleanupCallback(r);
    delete r;
}

}  // namespace

void HttpWorker_SetProcedures(HttpWorkerProcedure post, HttpWorkerProcedure get, HttpWorkerProcedure general) {
    s_procedures[0] = post;
    s_procedures[1] = get;
    s_procedures[2] = general;
}

void HttpWorker_MarkUsed() { s_httpUsed = true; }

void HandleAsyncRequests() {
    ReapWorkers();
    RunDeferredCalls();
    // Events run with no lock of the list held: game code in them may wait for a worker that
    // needs the list. Only this thread unlinks and deletes requests, so a node read under the
    // lock stays valid after it is released.
    AsyncRequest* previous = nullptr;
    AsyncRequest* r;
    {
        CMutexLock hold(HttpMutex());
        r = AsyncRequest_Head();
    }
    while (r != nullptr) {
        if (r->active) {
            // The poll may finish the work: the state is read after it.
            if (r->pollCallback != nullptr) r->pollCallback(r);
            const int32_t state = r->state.load(std::memory_order_acquire);
            if (state == ASYNC_RECEIVING) Progress(r);
            if (state == ASYNC_COMPLETE) {
                {
                    CMutexLock hold(HttpMutex());
                    AsyncRequest_Unlink(r, previous);
                }
                Complete(r);
                // The walk starts again at the head: a request ahead that is downloading reports
                // again.
                CMutexLock hold(HttpMutex());
                previous = nullptr;
                r = AsyncRequest_Head();
                continue;
            }
        }
        CMutexLock hold(HttpMutex());
        previous = r;
        r = r->next;
    }
}

void Async_PerformEvent(int32_t subtype) {
    if (!Performed(subtype)) return;
    // The sequences playing in the room take the event before the instances do.
    Sequence_PerformRoomEvent(Run_Room, kEventType_Other, subtype);
    const int64_t pass = Run_TakePassNumber();
    WalkEventInstances(kEventType_Other, subtype, pass,
                       [&](CInstance* i) { Run_PerformEvent(i, i, kEventType_Other, subtype); });
}

void DeferredCallQueue_Add(const RValue* callable) {
    DeferredCall call;
    RValue_Copy(&call.callable, callable);
    call.argument.val = 0.0;
    call.argument.flags = 0;
    call.argument.kind = VALUE_REAL;
    g_deferred.push_back(call);
}

bool HttpWorker_Start(AsyncRequest* request, HttpWorkerProcedure procedure) {
    if (static_cast<int32_t>(g_workers.size()) >= HTTP_WORKER_MAX) return false;
    auto* thread = new CThread();
    thread->SetPassSelf(false);
    if (!thread->Start(procedure, request)) {
        MainLogConsole.Output("Create Http Thread: %u\n", thread->LastError());
        delete thread;
        {
            CMutexLock hold(HttpMutex());
            AsyncRequest* previous = nullptr;
            for (AsyncRequest* r = AsyncRequest_Head(); r != nullptr && r != request; r = r->next) previous = r;
            AsyncRequest_Unlink(request, previous);
        }
        // Its producer's record goes with it: the request never completes.
        if (request->cleanupCallback != nullptr) request->cleanupCallback(request);
        delete request;
        return true;
    }
    g_workers.push_back(HttpWorker{thread, request});
    return true;
}

int32_t HttpWorker_Count() { return static_cast<int32_t>(g_workers.size()); }

void HttpWorker_JoinAll() {
    for (HttpWorker& w : g_workers) w.request->Cancel();
    for (HttpWorker& w : g_workers) {
        w.thread->Join();
        delete w.thread;
    }
    g_workers.clear();
    for (DeferredCall& c : g_deferred) {
        RValue_Free(&c.callable);
        RValue_Free(&c.argument);
    }
    g_deferred.clear();
}

namespace {
class PumpWorkers final : public HttpWorkerPool {
public:
    bool Start(AsyncRequest* request, int64_t (*worker)(void*)) override { return HttpWorker_Start(request, worker); }
};
}  // namespace

void HttpWorker_InstallClient() {
    static PumpWorkers workers;
    Http_SetWorkerPool(&workers);
    HttpWorker_SetProcedures(nullptr, Http_GetThread, nullptr);
}
