#pragma once

#include <string_view>

namespace shell {

// Writes "<message>: <details>" as a fatal report to standard error and ends the process at once,
// without unwinding or clean-up. Thread-safe. For broken invariants only, never for input.
[[noreturn]] void fatal(std::string_view message, std::string_view details = {});

}  // namespace shell

#define TOLVEX_CHECK(condition, message)                                          \
    do {                                                                          \
        if (!(condition)) ::shell::fatal((message), "check failed: " #condition); \
    } while (false)
