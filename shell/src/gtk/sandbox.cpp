#include "sandbox.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace shell::gtk {

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Runs `argv` with its output thrown away; the exit status, or -1 when it could not run or took
// longer than a trial ever should.
int run_quietly(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            (void)waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool sandbox_works(const SandboxTrial& trial, std::string& why) {
    if (const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
        off != nullptr && *off != '\0') {
        why = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set";
        return false;
    }
    if (exists(trial.marker)) {
        why = trial.marker + " exists, so the engine takes this system for a Flatpak";
        return false;
    }
    for (const std::string* program : {&trial.bwrap, &trial.dbus_proxy}) {
        if (access(program->c_str(), X_OK) != 0) {
            why = *program + " cannot be run (" + std::strerror(errno) + ")";
            return false;
        }
    }
    // The shape of the engine's launch that matters here: new namespaces, a root of its own
    // with the system's programs read-only, and a file bound at the marker's place.
    // clang-format off
    const std::vector<std::string> argv = {
        trial.bwrap,
        "--unshare-user-try", "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
        "--die-with-parent",
        "--ro-bind", "/usr", "/usr",
        "--ro-bind-try", "/lib", "/lib",
        "--ro-bind-try", "/lib64", "/lib64",
        "--ro-bind-try", "/bin", "/bin",
        "--proc", "/proc",
        "--dev", "/dev",
        "--tmpfs", "/tmp",
        "--ro-bind", "/dev/null", trial.marker,
        "--", trial.dbus_proxy, "--version"};
    // clang-format on
    const int status = run_quietly(argv);
    if (exists(trial.marker)) {
        // Made in the real root, not in the trial's own: take it away again.
        (void)unlink(trial.marker.c_str());
        why = "the trial made " + trial.marker + " outside its own root";
        return false;
    }
    if (status != 0) {
        why = "a trial launch of " + trial.bwrap + " failed" +
              (status > 0 ? " with status " + std::to_string(status) : std::string());
        return false;
    }
    return true;
}

}  // namespace shell::gtk
