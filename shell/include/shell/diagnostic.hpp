#pragma once

#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace shell {

// The name the program goes by: the package name of the configuration, else its identifier.
// The shell names no application of its own: the toolkit's program name, the window classes
// and the diagnostics' prefix all come from here.
std::string program_name(const Context& context);

// The name diagnostic() writes before each line; "shell" until set. Thread-safe.
void set_program_name(std::string name);

// Writes "[<program>] <line>" and a line end to standard error, in one write, so that lines from
// two threads do not interleave. Thread-safe.
void diagnostic(std::string_view line);

}  // namespace shell
