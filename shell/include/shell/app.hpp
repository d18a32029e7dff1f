#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/task.hpp"

namespace shell {

class App;

// What a running application offers to the code on top of the shell. A backend (GTK, Win32) or a
// test fake implements it; every method is thread-safe.
class AppBackend {
 public:
    virtual ~AppBackend() = default;

    // Runs `task` on the loop thread, later; never inline.
    virtual void dispatch(Task task) = 0;
    // Runs `task` on the async runtime; a blocking task does not hold up other tasks.
    virtual void spawn(Task task) = 0;
    using OpenDone = std::function<void(const Result<void>& outcome)>;
    // The system opener, reached only through opener::open and its gate: hands `target` (an
    // address, or a file path) to the system's default handler, naming no program. Never inline:
    // the engine's event handler that asked must have returned first, since the system may pump
    // messages or block; it runs where the system wants it (the async runtime, or the loop thread
    // after the current event). `done` gets the outcome once: the system's message, followed by
    // " (os error N)" when it gave a code.
    virtual void system_open(std::string target, OpenDone done) = 0;
    // Shows `item`, an absolute local path that passed check_local_path, in the folder that holds
    // it, selected where the desktop offers that; never opens the item itself. Returns at once;
    // `done` gets the outcome once, on whatever thread it comes. By default the folder is opened
    // through the opener's gate (opener::open_folder_of); a backend whose desktop can select an
    // item in its folder does that instead, off the caller's stack like system_open.
    using RevealDone = std::function<void(const Result<void>& outcome)>;
    virtual void reveal_item(const App& app, std::string item, RevealDone done);
};

// The handle to the running application: a cheap copyable value, usable from any thread; every
// copy reaches the same application.
class App {
 public:
    explicit App(std::shared_ptr<AppBackend> backend) : m_backend(std::move(backend)) {}

    void dispatch(Task task) const { m_backend->dispatch(std::move(task)); }
    void spawn(Task task) const { m_backend->spawn(std::move(task)); }
    AppBackend& backend() const { return *m_backend; }

 private:
    std::shared_ptr<AppBackend> m_backend;
};

}  // namespace shell
