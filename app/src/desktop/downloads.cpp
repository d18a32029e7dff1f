#include "desktop/downloads.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "desktop/external_links.hpp"
#include "shell/paths.hpp"

namespace tolvex::desktop {

namespace {

constexpr std::string_view kFailedLine = "[tolvex] descarga fallida: ";

// File types that run code, or install or launch something, when the system opens them. Kept in
// the spirit of the lists browsers keep for dangerous downloads, for Windows and Linux (and the
// macOS types, which may be downloaded on either).
constexpr std::string_view kRunsCode[] = {
    // Windows programs, installers and their parts
    "exe",
    "com",
    "scr",
    "pif",
    "cpl",
    "msi",
    "msp",
    "mst",
    "msix",
    "msixbundle",
    "appx",
    "appxbundle",
    "appinstaller",
    "application",
    "appref-ms",
    "gadget",
    "dll",
    "ocx",
    "sys",
    "drv",
    "msc",
    "inf",
    "reg",
    "diagcab",
    "xll",
    // Windows scripts
    "bat",
    "cmd",
    "vb",
    "vbs",
    "vbe",
    "js",
    "jse",
    "ws",
    "wsf",
    "wsc",
    "wsh",
    "ps1",
    "ps1xml",
    "ps2",
    "psm1",
    "psd1",
    "psc1",
    "hta",
    "chm",
    "mshxml",
    // Windows shortcuts and shell files
    "lnk",
    "url",
    "website",
    "scf",
    "settingcontent-ms",
    "library-ms",
    "search-ms",
    // Linux programs, packages, scripts and desktop entries
    "sh",
    "bash",
    "zsh",
    "csh",
    "ksh",
    "run",
    "bin",
    "elf",
    "appimage",
    "deb",
    "rpm",
    "snap",
    "flatpak",
    "flatpakref",
    "desktop",
    "py",
    "pl",
    "rb",
    // Cross-platform application archives and macOS types
    "jar",
    "jnlp",
    "apk",
    "xpi",
    "app",
    "command",
    "pkg",
    "mpkg",
    "dmg",
};

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return lower;
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\:") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> propose_file_name(std::string_view address) {
    const std::size_t slash = address.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? address : address.substr(slash + 1);
    if (slash == std::string_view::npos || !is_plain_file_name(name)) return std::nullopt;
    return std::string(name);
}

std::string unique_destination(std::string_view folder, std::string_view name,
                               const PathExists& exists) {
    const std::filesystem::path base = shell::utf8_path(folder);
    std::string candidate = shell::utf8_text(base / shell::utf8_path(name));
    if (!exists(candidate)) return candidate;

    // "report.pdf" -> "report (1).pdf"; a leading dot is part of the stem (".bashrc (1)").
    std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) dot = name.size();
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension = name.substr(dot);
    for (unsigned n = 1;; ++n) {
        std::string numbered(stem);
        numbered.append(" (").append(std::to_string(n)).append(")").append(extension);
        candidate = shell::utf8_text(base / shell::utf8_path(numbered));
        if (!exists(candidate)) return candidate;
    }
}

RequestDecision decide_download_request(std::string_view address, std::string_view proposed,
                                        const std::optional<std::string>& downloads_folder,
                                        const PathExists& exists) {
    if (opens_externally(address)) return {RequestVerdict::OpenExternally, std::string(proposed)};

    RequestDecision decision{RequestVerdict::Allow, std::string(proposed)};
    if (decision.destination.empty() && downloads_folder.has_value()) {
        if (auto name = propose_file_name(address)) {
            decision.destination = unique_destination(*downloads_folder, *name, exists);
        }
    }
    return decision;
}

bool runs_code_when_opened(std::string_view path) {
    // Windows ignores trailing dots and spaces in file names, so "setup.exe. " is an .exe there.
    std::string_view name = path;
    if (const std::size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos) {
        name.remove_prefix(sep + 1);
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = ascii_lower(name.substr(dot + 1));
    return std::find(std::begin(kRunsCode), std::end(kRunsCode), extension) != std::end(kRunsCode);
}

FinishedDecision decide_download_finished(std::string_view address,
                                          const std::optional<std::string>& path, bool success) {
    FinishedDecision decision;
    if (!success) {
        decision.diagnostic_line = std::string(kFailedLine) + std::string(address);
        return decision;
    }
    if (path.has_value() && !path->empty() && !runs_code_when_opened(*path)) {
        decision.open_path = *path;
    }
    return decision;
}

}  // namespace tolvex::desktop
