// The download-name rule and the destination naming: the input's first line is the downloads
// folder, the second a count of names already taken there, the rest the download's address.
//
// A proposed name is a plain file name: not empty, not "." or "..", no separator, no colon; the
// destination lies in the folder, is free, and is the name itself or its numbered form.
//
// The stricter rule (no leading dot, no control characters) is checked when
// TOLVEX_FUZZ_STRICT_NAMES is 1; build with -DTOLVEX_FUZZ_STRICT_NAMES=1 to enable it.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "desktop/downloads.hpp"
#include "fuzz_support.hpp"
#include "shell/paths.hpp"

#ifndef TOLVEX_FUZZ_STRICT_NAMES
#define TOLVEX_FUZZ_STRICT_NAMES 0
#endif

namespace {

using tolvex::fuzz::printable;
namespace desktop = tolvex::desktop;

void check_name(const std::string& name, std::string_view address) {
    const std::string detail = printable(address) + " -> " + printable(name);
    FUZZ_ASSERT(!name.empty(), detail);
    FUZZ_ASSERT(name != "." && name != "..", detail);
    FUZZ_ASSERT(name.find('/') == std::string::npos, detail);
    FUZZ_ASSERT(name.find('\\') == std::string::npos, detail);
    FUZZ_ASSERT(name.find(':') == std::string::npos, detail);
#if TOLVEX_FUZZ_STRICT_NAMES
    FUZZ_ASSERT(name.front() != '.', "leading dot: " + detail);
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        FUZZ_ASSERT(b >= 0x20 && b != 0x7F, "control character: " + detail);
    }
#endif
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

    const auto name = desktop::propose_file_name(address);
    if (!name.has_value()) return 0;
    check_name(*name, address);

    // The first `taken_count` candidates exist already.
    std::set<std::string> taken;
    const desktop::PathExists exists = [&](const std::string& path) {
        if (taken.contains(path)) return true;
        if (taken.size() < taken_count) {
            taken.insert(path);
            return true;
        }
        return false;
    };
    const std::string destination = desktop::unique_destination(folder, *name, exists);
    check_destination(destination, folder, *name, taken);

    // The request path proposes the same destination when the web view has none.
    const desktop::PathExists none = [](const std::string&) { return false; };
    const auto decision = desktop::decide_download_request(address, "", folder, none);
    if (decision.verdict == desktop::RequestVerdict::Allow) {
        FUZZ_ASSERT(decision.destination == desktop::unique_destination(folder, *name, none),
                    printable(address));
    }
    return 0;
}
