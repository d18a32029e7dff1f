/*
 * Runs tasks on a bounded pool of detached worker threads. spawn queues a task, then either wakes
 * an idle worker or starts a new one while fewer than the maximum exist. Workers share one State
 * through a shared_ptr, take tasks in FIFO order, and leave after ten idle seconds. Once stopping
 * is set, workers still finish the queued tasks before leaving. The destructor sets stopping,
 * wakes all workers, and blocks until the worker count reaches zero, and spawn ignores any task
 * that comes after that point.
 */
#include "shell/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace shell {

namespace {
constexpr auto kIdleTimeout = std::chrono::seconds(10);
}

struct Runtime::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<Task> queue;
    std::size_t max_threads = 0;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

namespace {

void work(const std::shared_ptr<Runtime::State>& state);

}  // namespace

Runtime::Runtime(std::size_t max_threads) : m_state(std::make_shared<State>()) {
    // Zero is taken as one, so spawn can always start at least one worker.
    m_state->max_threads = max_threads == 0 ? 1 : max_threads;
}

Runtime::~Runtime() {
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->wake.notify_all();
    m_state->drained.wait(lock, [this] { return m_state->threads == 0; });
}

void Runtime::spawn(Task task) {
    std::unique_lock lock(m_state->mutex);
    if (m_state->stopping) return;
    m_state->queue.push_back(std::move(task));
    // Idle workers are enough to take every queued task, so one wake suffices and no thread is
    // started; for example, two idle workers with one queued task.
    if (m_state->idle >= m_state->queue.size()) {
        m_state->wake.notify_one();
        return;
    }
    if (m_state->threads < m_state->max_threads) {
        ++m_state->threads;
        // Detached: the destructor waits for the count of workers instead of joining them.
        std::thread([state = m_state] { work(state); }).detach();
    }
}

namespace {

void work(const std::shared_ptr<Runtime::State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->queue.empty()) {
            if (state->stopping) break;
            ++state->idle;
            const bool woke = state->wake.wait_for(
                lock, kIdleTimeout, [&] { return state->stopping || !state->queue.empty(); });
            --state->idle;
            // Timed out with the queue still empty: this worker leaves, and a later spawn starts a
            // new one if needed.
            if (!woke) break;
            continue;
        }
        Task task = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        task();
        task = Task();  // what the task captured is released outside the lock
        lock.lock();
    }
    --state->threads;
    if (state->threads == 0) state->drained.notify_all();
}

}  // namespace

}  // namespace shell
