#pragma once

#include <windows.h>
// These need windows.h first.
#include <shlobj.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::win32 {

// Hands `target` to the Windows shell's default action ("open") naming no program: an address
// goes to the program registered for its scheme, a file to the one registered for its type. A
// text without a scheme is a file path and is made absolute first, so that it can never name a
// program found on the search path. Fails with "<system message> (os error N)". Thread-safe;
// may block.
Result<void> open_with_default(std::string_view target);

// The folder the system knows as `id` for the current user; nothing when it has none.
// Thread-safe.
std::optional<std::wstring> known_folder(const KNOWNFOLDERID& id);

// The folder that holds the running program.
std::optional<std::wstring> executable_folder();

}  // namespace shell::win32
