#include "shell/runtime.hpp"

#include <chrono>
#include <thread>

#include "shell/check.hpp"

namespace shell {

namespace {
constexpr auto kIdleTimeout = std::chrono::seconds(10);
}

Runtime::Runtime(std::size_t max_threads) : m_max_threads(max_threads) {}

Runtime::~Runtime() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    m_drained.wait(lock, [this] { return m_threads == 0; });
}

void Runtime::spawn(Task task) {
    std::unique_lock lock(m_mutex);
    if (m_stopping) return;
    m_queue.push_back(std::move(task));
    if (m_idle >= m_queue.size()) {
        m_wake.notify_one();
        return;
    }
    if (m_threads < m_max_threads) {
        ++m_threads;
        // Workers are detached; the destructor waits for the count to reach zero instead.
        std::thread([this] { work(); }).detach();
    }
}

void Runtime::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            if (m_stopping) break;
            ++m_idle;
            const bool woke = m_wake.wait_for(lock, kIdleTimeout,
                                              [this] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (!woke) break;
            continue;
        }
        Task task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        task();
        task = Task();  // what the task captured is released outside the lock
        lock.lock();
    }
    --m_threads;
    if (m_threads == 0) m_drained.notify_all();
}

}  // namespace shell
