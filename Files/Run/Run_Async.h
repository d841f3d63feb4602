// The asynchronous request pump: once per frame step it reaps ended HTTP workers and starts
// waiting requests, runs the deferred calls of the debug views, and turns the requests on the
// list into asynchronous Other events. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Networking/Networking_Http.h"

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
// Starts a thread serving the request: kFull when the table is full, kFailed (and why) when no
// thread could be made; the request is then the caller's to settle.
HttpWorkerStart HttpWorker_Start(AsyncRequest* request, HttpWorkerProcedure procedure, std::string* why);
int32_t HttpWorker_Count();
// Waits for every worker and forgets the table (end of the game).
void HttpWorker_JoinAll();
// Hands the worker table to the HTTP client.
void HttpWorker_InstallClient();
