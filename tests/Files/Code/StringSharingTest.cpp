// String counts while another thread holds references to the main thread's records.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Values/RValue.h"

namespace {

// A worker given references to records the main thread also holds drops them while the main
// thread drops its own, both as fast as they can, on the same records in the same order. Every
// release must count: the counts end exact, no record goes before its last reference (the worker
// reads each text before it lets go), and once the worker is done the main thread's releases
// are plain again.
TEST(StringSharing, ReleasesOnTwoThreadsKeepCountsExactWhileAWorkerHoldsReferences) {
    constexpr int kRecords = 8;
    constexpr int kHolds = 20000;
    std::vector<RefString*> records;
    std::vector<std::string> texts;
    for (int i = 0; i < kRecords; ++i) {
        texts.push_back("shared text " + std::to_string(i));
        records.push_back(RefString_Create(texts.back().c_str()));
    }
    ASSERT_FALSE(Strings_SharedNow());
    Strings_BeginSharing();
    // The test keeps one reference to each; the rest are the worker's and the main thread's.
    for (RefString* r : records)
        for (int h = 0; h < 2 * kHolds; ++h) RefString_AddRef(r);

    std::atomic<int> ready{0};
    auto startTogether = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
    };
    int misread = 0;
    std::thread worker([&] {
        startTogether();
        for (int h = 0; h < kHolds; ++h) {
            for (int i = 0; i < kRecords; ++i) {
                if (texts[i] != records[i]->text) ++misread;
                RefString_Release(records[i]);
            }
        }
        Strings_EndSharing();
    });
    startTogether();
    for (int h = 0; h < kHolds; ++h)
        for (RefString* r : records) RefString_Release(r);
    worker.join();

    EXPECT_FALSE(Strings_SharedNow());
    EXPECT_EQ(misread, 0);
    for (int i = 0; i < kRecords; ++i) {
        EXPECT_EQ(records[i]->refCount, 1) << texts[i];
        EXPECT_EQ(texts[i], records[i]->text);
        RefString_Release(records[i]);  // the last reference: the sanitizer build sees it freed
    }
}

}  // namespace
