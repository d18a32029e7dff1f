#include "shell/check.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {

void fatal(std::string_view message, std::string_view details) {
    std::string report = "fatal: ";
    report.append(message);
    if (!details.empty()) {
        report.append(": ");
        report.append(details);
    }
    report.push_back('\n');
    // One write, so that reports from two threads do not interleave.
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace shell
