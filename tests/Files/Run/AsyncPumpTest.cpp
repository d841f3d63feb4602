// The asynchronous pump as a game meets it: events posted between frames are performed as Other
// events in posting order with async_load naming their map, which is gone after the event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::S;
using mbtest::V;

namespace {

// These tests build a scripted game that prints each async event it receives, feed it events from
// the test between frames, and compare the printed lines. Map makes the event maps, and their
// number n identifies each event in the output. PostWithCallback posts a request whose map is
// filled in by test code at delivery time. The plan passed to BeforeFrame posts the work, the
// frame's pump delivers it, and the run's debug messages show the order. The last test leaves the
// game out and checks a request object by itself, from construction to release.
int32_t Map(const char* type, double n) { return CreateDsMap(2, "event_type", 0.0, type, "n", n, nullptr); }

// A system event whose callback runs code of the test while the pump delivers it.
template <class F>
void PostWithCallback(F* call) {
    // The lambda captures nothing, so it converts to a plain function pointer; the test's callable
    // travels through user instead. That callable must stay alive until the event has been
    // delivered.
    auto deliver = [](AsyncRequest*, void* user, int32_t* map) {
        (*static_cast<F*>(user))(map);
        // The returned number is the subtype the event is then performed with.
        return int32_t{75};
    };
    // The constructor links the request into the shared list, so the pointer need not be kept
    // here.
    auto* r = new AsyncRequest(nullptr, 0, deliver, nullptr, call, true);
    // No transfer backs this request: it is marked complete by hand so that the pump delivers it.
    r->state = ASYNC_COMPLETE;
}

mbtest::ScriptGame ReportingGame() {
    mbtest::ScriptGame game;
    // seen starts at -1, no map, so the steps before the first event print 0 for ds_exists.
    game.Create().Raw("push.d -1\npop.v.d self $seen$");
    for (uint32_t subtype : {65u, 72u, 75u}) {
        game.On(7, subtype)
            .Read("seen", "async_load")
            .Call("t", "ds_map_find_value", {V("seen"), S("event_type")})
            .Call("n", "ds_map_find_value", {V("seen"), S("n")})
            .ShowAll({V("t"), V("n")});
    }
    // Each step tells whether the map last seen still exists and what async_load holds outside an
    // async event.
    game.Step()
        .Call("e", "ds_exists", {V("seen"), N(1)})
        .Read("now", "async_load")
        .Call("", "show_debug_message", {S("> step {0} {1}"), V("e"), V("now")});
    return game;
}

TEST(AsyncPump, PostedEventsArriveInOrderAndTheirMapsGoAfterwards) {
    int32_t skipped = -1;
    bool skippedFreed = false;
    // Posted from inside a delivery: performed in the same pass, after it.
    auto chain = [](int32_t* map) {
        *map = Map("callback", 4);
        PostAsyncEvent(Map("chained", 5), 72);
    };
    auto plan = [&](int64_t frame) {
        if (frame == 1) {
            PostAsyncEvent(Map("first", 1), 75);
            PostAsyncEvent(Map("second", 2), 75);
            // The game has a handler for subtype 65, yet the expected output holds no "never 3".
            // The map must be freed even so, which the plan checks before frame 2.
            skipped = Map("never", 3);
            PostAsyncEvent(skipped, 65);
            PostWithCallback(&chain);
        }
        if (frame == 2) skippedFreed = FindDsMap(skipped) == nullptr;
    };
    const mbtest::GameRunResult r = ReportingGame().Run(mbtest::GameRunOptions().Frames(3).NoWindow().BeforeFrame(plan));
    // The pump runs after the step events: the events of frame 1 follow its step.
    const std::string step = "> step 0 ref ds_map -1";
    // Frames count from 0: the first two steps belong to frames 0 and 1, the four events follow in
    // frame 1, and the last step is frame 2. Its 0 shows that the map of the chained event is
    // gone, its -1 that async_load was reset.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{step, step, "> first 1", "> second 2", "> callback 4",
                                                           "> chained 5", step}));
    EXPECT_TRUE(skippedFreed);
}

TEST(AsyncPump, AnEventMayWaitForAThreadThatPostsEvents) {
    bool finished = false;
    // The delivery waits for a worker that needs the request list: no lock of the list is held.
    auto wait = [&](int32_t* map) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::thread worker([&] {
            PostAsyncEvent(Map("from worker", 6), 75);
            std::lock_guard<std::mutex> hold(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> hold(m);
        // The predicate covers a worker that is done before the wait begins. If posting blocked
        // during a delivery, done would stay false and the wait would give up after ten seconds.
        finished = cv.wait_for(hold, std::chrono::seconds(10), [&] { return done; });
        // The worker takes m to set done, so m is released before the join; otherwise, after a
        // timeout, each could wait for the other.
        hold.unlock();
        worker.join();
        *map = Map("waited", 7);
    };
    auto plan = [&](int64_t frame) {
        if (frame == 1) PostWithCallback(&wait);
    };
    const mbtest::GameRunResult r = ReportingGame().Run(mbtest::GameRunOptions().Frames(2).NoWindow().BeforeFrame(plan));
    EXPECT_TRUE(finished);
    const std::string step = "> step 0 ref ds_map -1";
    // The worker posts while the callback is still running, but its event queues behind the one
    // being delivered: 7 comes before 6.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{step, step, "> waited 7", "> from worker 6"}));
}

TEST(AsyncRequests, ConstructionHeadersAndIds) {
    auto* r = new AsyncRequest("http://x/", 16, nullptr, nullptr, nullptr, false);
    ASSERT_NE(r->data, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(r->data[i], 0xFF);
    EXPECT_EQ(r->received, 0);
    EXPECT_EQ(r->contentLength, -1);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->state, ASYNC_STARTED);
    EXPECT_STREQ(r->url, "http://x/");
    // Two entries result: Content-Type and X-Twice, whose two lines share one key. The status line
    // adds none.
    r->ParseResponseHeaders("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Twice: 1\r\nX-Twice: 2\r\n\r\nno colon\r\n");
    {
        DsMutexScope hold;
        CDsMap* headers = FindDsMap(r->headerMap);
        ASSERT_NE(headers, nullptr);
        EXPECT_EQ(headers->Size(), 2);
    }
    // The map id is copied out because r is gone by the time the map is looked up again.
    const int32_t map = r->headerMap;
    {
        // The request is taken out of the shared list under the list's mutex before it is deleted,
        // so the list never points at freed memory.
        CMutexLock hold(HttpMutex());
        AsyncRequest_Unlink(r, nullptr);
    }
    delete r;
    EXPECT_EQ(FindDsMap(map), nullptr);
    const int32_t next = AsyncRequest_PeekNextId();
    auto* a = new AsyncRequest(nullptr, 0, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(a->id, next);
    // a is still linked, so this call releases it and the test does not delete it.
    AsyncRequest_FreeAll();
    EXPECT_EQ(AsyncRequest_Head(), nullptr);
}

}  // namespace
