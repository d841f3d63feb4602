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

struct DeferredCall {
    RValue callable;
    RValue argument;
};
std::vector<DeferredCall> g_deferred;

bool Performed(int32_t subtype) {
    return (subtype >= 60 && subtype <= 64) || (subtype >= 66 && subtype <= 75) || subtype == 80;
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

void HandleAsyncRequests() {
    HttpWorker_Reap();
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
                    // Another thread may have put a request at the head since it was read.
                    if (previous == nullptr && AsyncRequest_Head() != r)
                        for (previous = AsyncRequest_Head(); previous->next != r; previous = previous->next) {
                        }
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

void HttpWorker_JoinAll() {
    HttpWorker_StopAll();
    for (DeferredCall& c : g_deferred) {
        RValue_Free(&c.callable);
        RValue_Free(&c.argument);
    }
    g_deferred.clear();
}
