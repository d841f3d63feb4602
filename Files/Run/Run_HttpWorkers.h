// The HTTP worker threads of the request pump: at most eight, each serving one request at a time.
// A thread is made when a request first needs it and is kept for the next one until the game
// ends. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Networking/Networking_Http.h"

constexpr int32_t HTTP_WORKER_MAX = 8;
// Hands the request to a free worker: kFull when all eight serve one, kFailed (and why) when no
// thread could be made; the request is then the caller's to settle.
HttpWorkerStart HttpWorker_Start(AsyncRequest* request, HttpWorkerProcedure procedure, std::string* why);
// The workers serving a request now.
int32_t HttpWorker_Count();
// Completes the requests whose workers are done with them (state 7; an error is logged when an
// http_* built-in has run), then gives the freed workers to the requests that waited longest.
void HttpWorker_Reap();
// Cancels the requests being served, waits for them and ends the threads, and frees the requests
// still waiting for one (end of the game).
void HttpWorker_StopAll();
// Hands the workers to the HTTP client.
void HttpWorker_InstallClient();
