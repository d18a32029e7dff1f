/*
 * Writes diagnostic lines to stderr, each prefixed with a bracketed program name that starts as
 * "shell" and can be replaced at any time. One mutex guards the name.
 */
#include "shell/diagnostic.hpp"

#include <cstdio>
#include <mutex>

namespace shell {

namespace {

std::mutex g_name_mutex;
std::string& name_storage() {
    static std::string name = "shell";
    return name;
}

}  // namespace

// The package name is preferred, and the config identifier is used when it is empty.
std::string program_name(const Context& context) {
    if (!context.package.package_name.empty()) return context.package.package_name;
    return context.config.identifier;
}

void set_program_name(std::string name) {
    // An empty name is ignored and keeps the current one.
    if (name.empty()) return;
    std::lock_guard lock(g_name_mutex);
    name_storage() = std::move(name);
}

void diagnostic(std::string_view line) {
    std::string text;
    {
        std::lock_guard lock(g_name_mutex);
        // Only the name is copied under the lock; the write itself happens outside it, as a single
        // fwrite per line.
        text = "[" + name_storage() + "] ";
    }
    text.append(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace shell
