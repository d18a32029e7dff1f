#include "desktop/downloads.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tolvex::desktop {
namespace {

// A fake file system: the set of paths that are taken.
PathExists taken(std::set<std::string> paths) {
    return [paths = std::move(paths)](const std::string& path) { return paths.count(path) > 0; };
}

// Folders as the platform writes them: a name is joined with its own separator.
#ifdef _WIN32
const std::string kDownloads = "C:\\Users\\u\\Downloads";
const std::string kFolder = "C:\\d";
constexpr char kSeparator = '\\';
#else
const std::string kDownloads = "/home/u/Downloads";
const std::string kFolder = "/d";
constexpr char kSeparator = '/';
#endif

std::string in(const std::string& folder, std::string_view name) {
    return folder + kSeparator + std::string(name);
}

TEST(Downloads, RequestDecisions) {
    const std::optional<std::string> folder = kDownloads;
    struct Case {
        std::string_view address;
        std::string_view proposed;
        RequestVerdict verdict;
        std::string destination;
        std::string_view why;
    };
    const Case kCases[] = {
        {"MAILTO:Someone@Example.org", "", RequestVerdict::OpenExternally, "", "mail in capitals"},
        {"tel:600", "/x/tel", RequestVerdict::OpenExternally, "/x/tel", "phone"},
        {"https://example.org/downloads/a.zip", "", RequestVerdict::OpenExternally, "",
         "download path"},
        {"https://example.org/SETUP.EXE?x=1", "", RequestVerdict::OpenExternally, "", "installer"},
        {"https://example.org/f?Disposition=Attachment", "", RequestVerdict::OpenExternally, "",
         "attachment in capitals"},
        {"https://play.google.com/store", "", RequestVerdict::OpenExternally, "", "store"},
        {"https://example.org/report.pdf", "", RequestVerdict::Allow, in(kDownloads, "report.pdf"),
         "name proposed in the Downloads folder"},
        {"https://example.org/informe-ñ-報告.pdf", "", RequestVerdict::Allow,
         in(kDownloads, "informe-ñ-報告.pdf"), "a name outside ASCII keeps its UTF-8 text"},
        {"https://example.org/report.pdf", "/tmp/engine.pdf", RequestVerdict::Allow,
         "/tmp/engine.pdf", "a proposed destination is never changed"},
        {"https://example.org/get?id=7#top", "", RequestVerdict::Allow,
         in(kDownloads, "get?id=7#top"), "query and fragment are part of the name"},
        {"https://example.org/a%20b.txt", "", RequestVerdict::Allow, in(kDownloads, "a%20b.txt"),
         "nothing is decoded"},
        {"https://example.org/dir/", "", RequestVerdict::Allow, "", "empty name"},
        {"https://example.org/..", "", RequestVerdict::Allow, "", "dot-dot is not a file name"},
        {"https://example.org/a\\..", "", RequestVerdict::Allow, "", "backslash"},
        {"blob:https://example.org/0b3c-11", "", RequestVerdict::Allow, in(kDownloads, "0b3c-11"),
         "blob without a matching path goes ahead"},
        {"data:text/plain,hi", "", RequestVerdict::Allow, in(kDownloads, "plain,hi"),
         "the text after the last slash"},
        {"not a url", "", RequestVerdict::Allow, "", "unparsable: goes ahead, no slash, no name"},
        {"file:x", "", RequestVerdict::Allow, "", "a colon is not in a plain file name"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const RequestDecision d = decide_download_request(c.address, c.proposed, folder, taken({}));
        EXPECT_EQ(d.verdict, c.verdict) << c.address;
        if (c.verdict == RequestVerdict::Allow) {
            EXPECT_EQ(d.destination, c.destination) << c.address;
        }
    }
}

TEST(Downloads, NoDownloadsFolderLeavesTheDestinationEmpty) {
    const RequestDecision d =
        decide_download_request("https://example.org/report.pdf", "", std::nullopt, taken({}));
    EXPECT_EQ(d.verdict, RequestVerdict::Allow);
    EXPECT_EQ(d.destination, "");
}

TEST(Downloads, ProposedNameNeverOverwritesAnExistingFile) {
    struct Case {
        std::string_view name;
        std::set<std::string> existing;
        std::string expected;
    };
    const auto d = [](std::string_view name) { return in(kFolder, name); };
    const Case kCases[] = {
        {"report.pdf", {}, d("report.pdf")},
        {"report.pdf", {d("report.pdf")}, d("report (1).pdf")},
        {"report.pdf", {d("report.pdf"), d("report (1).pdf")}, d("report (2).pdf")},
        {"archive.tar.gz", {d("archive.tar.gz")}, d("archive.tar (1).gz")},
        {"README", {d("README")}, d("README (1)")},
        {".bashrc", {d(".bashrc")}, d(".bashrc (1)")},
        {"año.txt", {d("año.txt")}, d("año (1).txt")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unique_destination(kFolder, c.name, taken(c.existing)), c.expected);
    }
    const RequestDecision decision = decide_download_request("https://example.org/report.pdf", "",
                                                             kFolder, taken({d("report.pdf")}));
    EXPECT_EQ(decision.destination, d("report (1).pdf"));
}

TEST(Downloads, FinishedDecisions) {
    const std::string_view address = "https://example.org/r.pdf";
    struct Case {
        std::optional<std::string> path;
        bool success;
        std::optional<std::string> line;
        std::optional<std::string> open;
        std::string_view why;
    };
    const Case kCases[] = {
        {"/d/r.pdf", true, std::nullopt, "/d/r.pdf", "opened with its default program"},
        {std::nullopt, true, std::nullopt, std::nullopt, "no path, nothing to open"},
        {"/d/r.pdf", false, "[tolvex] descarga fallida: https://example.org/r.pdf", std::nullopt,
         "a failure writes the line and opens nothing even with a path"},
        {std::nullopt, false, "[tolvex] descarga fallida: https://example.org/r.pdf", std::nullopt,
         "a failure without a path"},
        {"/d/tool.sh", true, std::nullopt, std::nullopt, "a script is not opened"},
        {"C:\\Users\\u\\Downloads\\Setup.EXE", true, std::nullopt, std::nullopt,
         "a Windows program is not opened"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const FinishedDecision d = decide_download_finished(address, c.path, c.success);
        EXPECT_EQ(d.diagnostic_line, c.line);
        EXPECT_EQ(d.open_path, c.open);
    }
}

TEST(Downloads, TypesThatRunCode) {
    struct Case {
        std::string_view path;
        bool runs_code;
    };
    const Case kCases[] = {
        {"/d/a.exe", true},      {"/d/a.MSI", true},        {"/d/a.bat", true},
        {"/d/a.ps1", true},      {"/d/a.lnk", true},        {"/d/a.desktop", true},
        {"/d/a.AppImage", true}, {"/d/a.deb", true},        {"/d/a.sh", true},
        {"/d/a.jar", true},      {"/d/setup.exe. .", true}, {"C:\\d\\x.vbs", true},
        {"/d/a.pdf", false},     {"/d/a.zip", false},       {"/d/a.png", false},
        {"/d/exe", false},       {"/d/.sh", false},         {"/d.exe/readme.txt", false},
        {"/d/a.exe.txt", false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(runs_code_when_opened(c.path), c.runs_code) << c.path;
    }
}

}  // namespace
}  // namespace tolvex::desktop
