// The asynchronous request pump: once per frame step it reaps ended HTTP workers and starts
// waiting requests, runs the deferred calls of the debug views, and turns the requests on the
// list into asynchronous Other events. Main thread only.
#pragma once

#include <cstdint>

struct RValue;
class AsyncRequest;

void HandleAsyncRequests();
// Performs the Other event of an asynchronous subtype (60 to 64, 66 to 75, 80) on every instance
// that has it, instances made during the walk excepted.
void Async_PerformEvent(int32_t subtype);
// Queues a call of the value (with the argument 0) for the next pump.
void DeferredCallQueue_Add(const RValue* callable);

// ---- HTTP workers: at most eight threads, each serving one request.
constexpr int32_t HTTP_WORKER_MAX = 8;
using HttpWorkerProcedure = int64_t (*)(void* request);
// Starts a thread serving the request; false when the table is full. A thread that cannot be
// created is reported and its request destroyed (true: the request is settled).
bool HttpWorker_Start(AsyncRequest* request, HttpWorkerProcedure procedure);
int32_t HttpWorker_Count();
// The procedures that serve waiting POST (state 8), GET (9) and general (10) requests; the HTTP
// client hands them in (null: requests of that kind wait).
void HttpWorker_SetProcedures(HttpWorkerProcedure post, HttpWorkerProcedure get, HttpWorkerProcedure general);
// The built-ins that start HTTP requests mark the run: worker failures are logged only then.
void HttpWorker_MarkUsed();
// Waits for every worker and forgets the table (end of the game).
void HttpWorker_JoinAll();
// Hands the worker table to the HTTP client, whose GET worker then serves waiting requests too.
void HttpWorker_InstallClient();
