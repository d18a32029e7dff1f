#include "desktop/downloads.hpp"

#include <algorithm>
#include <iterator>

#include "desktop/external_links.hpp"
#include "shell/url.hpp"

namespace tolvex::desktop {

namespace {

constexpr std::string_view kFailedLine = "descarga fallida: ";

// The file types that open without running code: the default program shows them. Everything
// else (programs, scripts of any language, installers and packages, shortcuts and ".url" files,
// desktop entries, disk images, ".jar", SVG and web pages, which run script in a browser, and
// the macro-enabled office types) is left in the Downloads folder unopened, and so is a type not
// named here.
constexpr std::string_view kOpensPassively[] = {
    // Documents. The older binary office types can hold macros too, which office programs keep
    // disabled by default; the macro-enabled forms (docm, xlsm, pptm) exist to carry them and are
    // not here.
    "pdf", "txt", "rtf", "odt", "ods", "odp", "docx", "xlsx", "pptx", "doc", "xls", "ppt", "csv",
    "md",
    // Images
    "png", "jpg", "jpeg", "gif", "webp", "bmp", "tif", "tiff", "ico", "heic", "avif",
    // Audio
    "mp3", "wav", "ogg", "oga", "opus", "flac", "m4a", "aac",
    // Video
    "mp4", "m4v", "webm", "mkv", "mov", "avi", "ogv",
    // Archives: opening one shows what it holds (the archive manager, or Explorer's own view of
    // a zip), and nothing inside runs unless the user starts it.
    "zip", "7z", "tar", "gz", "tgz", "bz2", "xz", "rar"};

// Compressors of one file. The desktop names the type of such a file by both extensions
// ("disk.img.xz" is a disk image to write or mount, "a.svg.gz" a picture with script), so the
// inner one must open passively too, or be a tar archive.
constexpr std::string_view kCompressors[] = {"gz", "bz2", "xz"};

template <typename List>
bool listed(const List& list, std::string_view value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// The extension of a file name, lower-cased; empty for none ("README", ".profile").
std::string extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return shell::ascii_lower(name.substr(dot + 1));
}

}  // namespace

RequestDecision decide_download_request(std::string_view address, std::string_view proposed) {
    if (opens_externally(address)) return {RequestVerdict::OpenExternally, std::string(proposed)};
    return {RequestVerdict::Allow, std::string(proposed)};
}

bool opens_passively(std::string_view path) {
    std::string_view name = path;
    if (const std::size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos) {
        name.remove_prefix(sep + 1);
    }
    // Windows ignores trailing dots and spaces in file names, so "setup.exe. " is an .exe there.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    const std::string extension = extension_of(name);
    if (extension.empty() || !listed(kOpensPassively, extension)) return false;
    if (!listed(kCompressors, extension)) return true;
    const std::string inner = extension_of(name.substr(0, name.size() - extension.size() - 1));
    return inner.empty() || inner == "tar" || listed(kOpensPassively, inner);
}

FinishedDecision decide_download_finished(std::string_view address,
                                          const std::optional<std::string>& path, bool success) {
    FinishedDecision decision;
    if (!success) {
        decision.diagnostic_line = std::string(kFailedLine) + std::string(address);
        return decision;
    }
    if (path.has_value() && !path->empty() && opens_passively(*path)) {
        decision.open_path = *path;
    }
    return decision;
}

}  // namespace tolvex::desktop
