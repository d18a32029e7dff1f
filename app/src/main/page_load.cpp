#include "main/page_load.hpp"

#include "main/embedded.hpp"

namespace tolvex::app {

namespace {
constexpr std::string_view kPlaceholder = "__VERSION__";
}

std::string bridge_script(std::string_view version) {
    std::string script(kBridgeScript);
    for (auto at = script.find(kPlaceholder); at != std::string::npos;
         at = script.find(kPlaceholder, at + version.size())) {
        script.replace(at, kPlaceholder.size(), version);
    }
    return script;
}

shell::PageLoadHook page_load_hook(std::string version) {
    return [version = std::move(version)](const shell::Webview& webview,
                                          const shell::PageLoadEvent& event) {
        if (event.kind != shell::PageLoadEvent::Kind::Finished) return;
        // A page that cannot take the script runs without it; there is nobody to tell.
        (void)webview.eval(bridge_script(version));
    };
}

}  // namespace tolvex::app
