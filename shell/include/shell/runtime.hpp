#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "shell/task.hpp"

namespace shell {

// The async task runtime: a pool of worker threads that grows when every worker is busy, so that
// blocking tasks (a transfer waiting on the network) never wait for one another, and shrinks when
// workers stay idle. Thread-safe. The destructor waits until every task spawned before it has run.
class Runtime {
 public:
    explicit Runtime(std::size_t max_threads = 256);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(Task task);

 private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<Task> m_queue;
    std::size_t m_max_threads;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace shell
