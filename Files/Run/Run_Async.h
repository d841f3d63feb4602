// The asynchronous request pump: once per frame step it reaps ended HTTP workers and starts
// waiting requests, runs the deferred calls of the debug views, and turns the requests on the
// list into asynchronous Other events. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Run/Run_HttpWorkers.h"

struct RValue;
class AsyncRequest;

void HandleAsyncRequests();
// Performs the Other event of an asynchronous subtype (60 to 64, 66 to 75, 80) on every instance
// that has it, instances made during the walk excepted.
void Async_PerformEvent(int32_t subtype);
// Queues a call of the value (with the argument 0) for the next pump.
void DeferredCallQueue_Add(const RValue* callable);

// Waits for every HTTP worker and ends them, and drops the deferred calls (end of the game).
void HttpWorker_JoinAll();
