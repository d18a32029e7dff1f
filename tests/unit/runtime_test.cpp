#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace shell {
namespace {

// Tasks that block until all of them are running: with a fixed or too small pool this waits
// forever, so the wait is bounded and its outcome checked.
TEST(Runtime, BlockingTasksDoNotWaitForEachOther) {
    constexpr int kTasks = 50;
    std::mutex mutex;
    std::condition_variable all_in;
    int running = 0;
    std::atomic<int> released{0};
    {
        Runtime runtime;
        for (int i = 0; i < kTasks; ++i) {
            runtime.spawn([&] {
                std::unique_lock lock(mutex);
                ++running;
                all_in.notify_all();
                if (all_in.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return running == kTasks; })) {
                    ++released;
                }
            });
        }
    }  // the destructor waits for running tasks
    EXPECT_EQ(released.load(), kTasks);
}

TEST(Runtime, TaskOwnsMoveOnlyValues) {
    std::atomic<int> seen{0};
    {
        Runtime runtime;
        auto value = std::make_unique<int>(7);
        runtime.spawn([v = std::move(value), &seen] { seen = *v; });
    }
    EXPECT_EQ(seen.load(), 7);
}

}  // namespace
}  // namespace shell
