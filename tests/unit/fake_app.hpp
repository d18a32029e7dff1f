#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace tolvex::testing {

// An application backend for unit tests: a real async runtime, a loop that runs tasks inline,
// and a system opener that records what it was given and fails when told to.
class FakeBackend : public shell::AppBackend {
 public:
    void dispatch(shell::Task task) override { task(); }
    void spawn(shell::Task task) override { m_runtime.spawn(std::move(task)); }
    // As the GTK backend does: on the async runtime.
    void system_open(std::string target, OpenDone done) override {
        spawn([this, target = std::move(target), done = std::move(done)] {
            done(record_open(target));
        });
    }

    shell::Result<void> record_open(const std::string& target) {
        std::lock_guard lock(m_mutex);
        m_opened.emplace_back(target);
        if (!m_open_error.empty()) return shell::make_error(m_open_error);
        return shell::ok();
    }

    std::vector<std::string> opened() {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }
    void fail_opens_with(std::string message) {
        std::lock_guard lock(m_mutex);
        m_open_error = std::move(message);
    }

 private:
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
    std::string m_open_error;
    shell::Runtime m_runtime;
};

}  // namespace tolvex::testing
