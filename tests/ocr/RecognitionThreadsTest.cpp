#include "ocr/RecognitionThreads.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

TEST(RecognitionThreads, EveryIndexRunsExactlyOnceBeforeTheCallReturns)
{
    for (std::size_t count : {0u, 1u, 2u, 1000u}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> calls(count);
        RecognitionThreads::forEachIndex(count, [&](std::size_t i) { calls[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(calls[i].load(), 1) << "index " << i;
    }
}

TEST(RecognitionThreads, WaitsNeverDependOnAFreeWorker)
{
    // Twice as many tasks as there are workers, each spreading work over the workers again:
    // with every worker busy waiting, the waits themselves must do the work that no worker
    // can take.
    const int tasks = 2 * std::max(1, QThread::idealThreadCount());
    std::atomic<int> ran{0};
    std::vector<std::unique_ptr<RecognitionThreads::Task>> started;
    for (int t = 0; t < tasks; ++t) {
        started.push_back(std::make_unique<RecognitionThreads::Task>([&ran] {
            RecognitionThreads::Task inner([&ran] { ran.fetch_add(1); });
            RecognitionThreads::forEachIndex(50, [&ran](std::size_t) { ran.fetch_add(1); });
            inner.wait();
        }));
    }
    for (auto& task : started)
        task->wait();
    EXPECT_EQ(ran.load(), tasks * 51);

    // A task runs once, and a wait returns only after it has ended.
    std::atomic<int> runs{0};
    bool ended = false;
    {
        RecognitionThreads::Task task([&] {
            runs.fetch_add(1);
            ended = true;
        });
        task.wait();
        EXPECT_TRUE(ended);
        task.wait();
    }
    EXPECT_EQ(runs.load(), 1);
}
