#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::desktop {

enum class RequestVerdict { OpenExternally, Allow };

struct RequestDecision {
    RequestVerdict verdict = RequestVerdict::Allow;
    // The destination to download to; empty lets the web view decide. Unchanged when the
    // proposed destination was not empty.
    std::string destination;
};

// Tells whether a path is taken; the download hook passes a check of the real file system.
using PathExists = std::function<bool(const std::string& path)>;

// A download was requested for `address` with the web view's `proposed` destination (may be
// empty). Mail, phone and external addresses are handed to the system opener (the caller does
// that) and cancelled; the rest go ahead, with a destination in `downloads_folder` proposed when
// the web view has none. A proposed name never overwrites an existing file.
RequestDecision decide_download_request(std::string_view address, std::string_view proposed,
                                        const std::optional<std::string>& downloads_folder,
                                        const PathExists& exists);

// The file name the app proposes for `address`: the text after its last "/", query and
// fragment included, undecoded; none when that is empty, "." or "..", or holds "\" or ":".
std::optional<std::string> propose_file_name(std::string_view address);

// `folder` joined with `name`, or with the first free "name (1).ext", "name (2).ext", ...
std::string unique_destination(std::string_view folder, std::string_view name,
                               const PathExists& exists);

struct FinishedDecision {
    std::optional<std::string> diagnostic_line;  // without the line end
    std::optional<std::string> open_path;        // hand to the system opener
};

// A download ended. A failure gives the one diagnostic line and opens nothing; a success with a
// known path opens it, unless the file's type runs code.
FinishedDecision decide_download_finished(std::string_view address,
                                          const std::optional<std::string>& path, bool success);

// True for files that run code when opened (programs, scripts, installers, shortcuts, desktop
// entries, application packages), which are therefore never opened automatically.
bool runs_code_when_opened(std::string_view path);

}  // namespace tolvex::desktop
