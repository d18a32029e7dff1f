#include "main/download_hook.hpp"

#include <string>

#include "desktop/downloads.hpp"
#include "shell/diagnostic.hpp"
#include "shell/opener.hpp"

namespace tolvex::app {

namespace {

bool on_requested(const shell::App& app, shell::DownloadRequested& request) {
    const auto decision = desktop::decide_download_request(request.url, request.destination);
    if (decision.verdict == desktop::RequestVerdict::OpenExternally) {
        // A failed hand-over leaves the download cancelled; nothing to report.
        shell::opener::open(app, request.url);
        return false;
    }
    request.destination = decision.destination;
    return true;
}

void on_finished(const shell::App& app, const shell::DownloadFinished& finished) {
    const auto decision =
        desktop::decide_download_finished(finished.url, finished.path, finished.success);
    if (decision.diagnostic_line.has_value()) {
        shell::diagnostic(*decision.diagnostic_line);
    }
    if (decision.open_path.has_value()) {
        // A file that does not open leaves it in the Downloads folder; nothing to report.
        shell::opener::open(app, *decision.open_path);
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
