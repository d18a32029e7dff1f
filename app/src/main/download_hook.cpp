#include "main/download_hook.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "desktop/downloads.hpp"
#include "desktop/open_external.hpp"
#include "shell/paths.hpp"

namespace tolvex::app {

namespace {

std::optional<std::string> reserve(const std::string& folder, const std::string& name) {
    auto reserved = shell::reserve_file(folder, name);
    // No file could be made: the download gets no destination of ours.
    if (!reserved.has_value()) return std::nullopt;
    return std::move(reserved).value();
}

bool on_requested(const shell::App& app, shell::DownloadRequested& request) {
    const auto decision = desktop::decide_download_request(request.url, request.destination,
                                                           shell::downloads_dir(), reserve);
    if (decision.verdict == desktop::RequestVerdict::OpenExternally) {
        // A failed hand-over leaves the download cancelled; nothing to report.
        desktop::open_external(app, request.url);
        return false;
    }
    request.destination = decision.destination;
    return true;
}

void on_finished(const shell::App& app, const shell::DownloadFinished& finished) {
    const auto decision =
        desktop::decide_download_finished(finished.url, finished.path, finished.success);
    if (decision.diagnostic_line.has_value()) {
        const std::string line = *decision.diagnostic_line + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    if (decision.open_path.has_value()) {
        // A file that does not open leaves it in the Downloads folder; nothing to report.
        desktop::open_external(app, *decision.open_path);
    }
}

}  // namespace

shell::DownloadHook download_hook(shell::App app) {
    return [app = std::move(app)](const shell::Webview&, shell::DownloadEvent& event) {
        if (auto* request = std::get_if<shell::DownloadRequested>(&event)) {
            return on_requested(app, *request);
        }
        on_finished(app, std::get<shell::DownloadFinished>(event));
        return true;
    };
}

}  // namespace tolvex::app
