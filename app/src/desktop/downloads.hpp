#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::desktop {

enum class RequestVerdict { OpenExternally, Allow };

struct RequestDecision {
    RequestVerdict verdict = RequestVerdict::Allow;
    // The destination to download to: the one proposed, unchanged (the shell decides where
    // downloads go, see shell::propose_destination); empty lets the web view decide.
    std::string destination;
};

// A download was requested for `address` with the web view's `proposed` destination (may be
// empty). Mail, phone and external addresses are handed to the system opener (the caller does
// that) and cancelled; the rest go ahead to the proposed destination.
RequestDecision decide_download_request(std::string_view address, std::string_view proposed);

struct FinishedDecision {
    std::optional<std::string> diagnostic_line;  // without the line end
    std::optional<std::string> open_path;        // hand to the system opener
};

// A download ended. A failure gives the one diagnostic line and opens nothing; a success with a
// known path opens it only when its type opens passively.
FinishedDecision decide_download_finished(std::string_view address,
                                          const std::optional<std::string>& path, bool success);

// True only for files whose type is known to open without running code: documents, images,
// audio, video and archives whose opening shows their content. Never for programs, scripts,
// installers, packages, shortcuts, desktop entries, disk images, web pages and pictures that run
// script, nor for an unknown type or a name without an extension. Decided on the file name's
// last extension, in any case, after the trailing dots and spaces that Windows ignores; a
// compressed file (".gz", ".bz2", ".xz") also by the extension before, which names what it
// holds to the desktop.
bool opens_passively(std::string_view path);

}  // namespace tolvex::desktop
