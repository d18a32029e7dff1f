#pragma once

#include <cstddef>
#include <memory>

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

    struct State;  // opaque; shared with the workers

 private:
    // Shared with the workers, so that a worker still leaving after the destructor has returned
    // never touches freed memory.
    std::shared_ptr<State> m_state;
};

}  // namespace shell
