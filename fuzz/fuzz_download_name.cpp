// The download-name rule and the destination it leads to: the input's first line is the
// downloads folder, the second a count of names already taken there, the rest the download's
// address (or, for the engine's suggestion, the suggested name).
//
// A name is never empty, never "." or "..", holds no separator, colon, control character or
// character Windows forbids in names, begins with no dot, ends in no dot or space, and is no
// Windows device name; made safe again it stays the same. The destination lies in the folder,
// was not taken, and is the name itself or its numbered form.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "desktop/downloads.hpp"
#include "fuzz_support.hpp"
#include "shell/paths.hpp"

namespace {

using tolvex::fuzz::printable;
namespace desktop = tolvex::desktop;

void check_name(const std::string& name, std::string_view from) {
    const std::string detail = printable(from) + " -> " + printable(name);
    FUZZ_ASSERT(!name.empty(), detail);
    FUZZ_ASSERT(name != "." && name != "..", detail);
    FUZZ_ASSERT(name.find_first_of("/\\:<>\"|?*") == std::string::npos, detail);
    FUZZ_ASSERT(name.front() != '.', "leading dot: " + detail);
    FUZZ_ASSERT(name.back() != '.' && name.back() != ' ', "trailing dot or space: " + detail);
    FUZZ_ASSERT(!shell::has_control_or_invalid(name), "control character: " + detail);
    FUZZ_ASSERT(shell::safe_file_name(name) == name, "not stable: " + detail);
}

void check_destination(const std::string& destination, const std::string& folder,
                       const std::string& name, const std::set<std::string>& taken) {
    const std::string detail =
        printable(folder) + " + " + printable(name) + " -> " + printable(destination);
    FUZZ_ASSERT(!taken.contains(destination), "a taken path: " + detail);
    const std::filesystem::path path = shell::utf8_path(destination);
    FUZZ_ASSERT(shell::utf8_path(folder) / path.filename() == path,
                "outside the folder: " + detail);
    const std::string file = shell::utf8_text(path.filename());
    if (taken.empty()) {
        FUZZ_ASSERT(file == name, detail);
    } else {
        FUZZ_ASSERT(file.find(" (") != std::string::npos, "not numbered: " + detail);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvex::fuzz::Input input(data, size);
    std::string folder(input.line());
    if (folder.empty() || folder.front() != '/') folder.insert(0, "/home/fuzz/");
    const std::string_view count_line = input.line();
    const std::size_t taken_count = count_line.empty() ? 0 : (count_line[0] & 0x0F);
    const std::string_view address = input.rest();

    // The engine's suggestion, made safe, follows the same rule.
    if (const std::string suggested = shell::safe_file_name(address); !suggested.empty()) {
        check_name(suggested, address);
    }

    const std::string name = shell::file_name_from_address(address);
    if (name.empty()) return 0;
    check_name(name, address);

    // The first `taken_count` candidates exist already; the fake reservation takes the first
    // free one, as the real one does on disk.
    std::set<std::string> taken;
    std::set<std::string> reserved;
    const shell::ReserveFile reserve =
        [&](const std::string& in, const std::string& wanted) -> std::optional<std::string> {
        const std::filesystem::path base = shell::utf8_path(in);
        const std::size_t dot = wanted.rfind('.');
        const bool has_extension = dot != std::string::npos && dot != 0;
        const std::string stem = has_extension ? wanted.substr(0, dot) : wanted;
        const std::string extension = has_extension ? wanted.substr(dot) : std::string();
        for (unsigned n = 0; n <= 20; ++n) {
            const std::string file =
                n == 0 ? wanted : stem + " (" + std::to_string(n) + ")" + extension;
            const std::string path = shell::utf8_text(base / shell::utf8_path(file));
            if (taken.size() < taken_count && !taken.contains(path)) {
                taken.insert(path);
                continue;
            }
            if (taken.contains(path) || reserved.contains(path)) continue;
            reserved.insert(path);
            return path;
        }
        return std::nullopt;
    };
    if (desktop::decide_download_request(address, "").verdict != desktop::RequestVerdict::Allow) {
        return 0;
    }
    const std::string destination = shell::propose_destination(folder, address, "", reserve);
    if (!destination.empty()) check_destination(destination, folder, name, taken);
    return 0;
}
