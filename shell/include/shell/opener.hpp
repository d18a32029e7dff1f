#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/invoke.hpp"
#include "shell/paths.hpp"
#include "shell/result.hpp"

namespace shell::opener {

// The one gate in front of the system opener: what the system is handed for `target` (an
// address or a file path), or why nothing is. A text that is not valid UTF-8 or holds a control
// character is never handed over. On Windows, in an address, the characters a protocol
// handler's command line could split on are percent-encoded, as browsers escape a value for an
// external handler, and a file path must be an absolute local path on a drive.
Result<std::string> gate(std::string_view target, System system = kHostSystem);

using OpenDone = AppBackend::OpenDone;

// The one way to the system opener, for the shell and the application alike: passes `target`
// through the gate, then hands it to the system's default handler, naming no program, off the
// caller's stack (AppBackend::system_open). `done`, when given, gets the outcome once, on
// whatever thread it comes: the gate's refusal, or the system's message followed by
// " (os error N)" when the system gave a code. Thread-safe; never blocks.
void open(const App& app, std::string_view target, OpenDone done = {});
// The same for a page's call: answers it once, null when opened, else with the reason.
void open(const App& app, std::string_view target, Responder responder);
// What answers a page's call from the outcome of an open or a reveal, as above.
OpenDone answering(Responder responder);

// Opens the folder that holds `item` (see folder_of) through `open`; the item itself is never
// handed over. `done` as for `open`; the root, which no folder holds, is refused. Thread-safe.
void open_folder_of(const App& app, std::string_view item, OpenDone done = {});

}  // namespace shell::opener
