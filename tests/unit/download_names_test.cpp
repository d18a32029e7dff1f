/*
 * Tests the download-name helpers against the rules shown by their cases. safe_file_name makes a
 * suggested name usable on disk, and folder_of finds a path's parent. reserve_file claims a new
 * empty file by adding " (n)" before the extension. propose_destination combines the naming and
 * the reservation to pick a place in the Downloads folder. release_reserved_file removes a
 * reservation only while its file is still empty. Filesystem tests run in a TempFolder, and the
 * rest use a FakeReserve that records each request.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/paths.hpp"

namespace shell {
namespace {

using namespace std::string_literals;

// The cases drop separators, control characters, DEL and C1 controls. Each byte that is not valid
// UTF-8 becomes one _, overlong forms included, and so does each character Windows forbids.
// Leading dots and trailing dots and spaces go. A device name, with any extension, gets a leading
// _. For example, "../../.bashrc" loses its slashes to ".....bashrc" and then its leading dots to
// "bashrc".
TEST(SafeFileName, NamesFromPagesAndServers) {
    struct Case {
        std::string suggested;
        std::string safe;
        std::string_view why;
    };
    const Case kCases[] = {
        {"informe.pdf", "informe.pdf", "a plain name stays"},
        {"informe-ñ-報告.pdf", "informe-ñ-報告.pdf", "UTF-8 stays"},
        {"Mi informe (final).pdf", "Mi informe (final).pdf", "spaces and brackets stay"},
        {"../../.bashrc", "bashrc", "separators and then the leading dots go"},
        {"..\\..\\Windows\\win.ini", "Windowswin.ini", "backslashes go"},
        {"a/b/c.txt", "abc.txt", "slashes go"},
        {".hidden", "hidden", "no hidden file"},
        {"...", "", "only dots: nothing is left"},
        {"..", "", "dot-dot"},
        {".", "", "dot"},
        {"", "", "empty"},
        {" . . ", "", "only dots and spaces"},
        {"invoice.pdf.exe   ..", "invoice.pdf.exe", "trailing spaces and dots go"},
        {"informe.pdf.", "informe.pdf", "a trailing dot goes"},
        {"a\nb\tc\rd.txt", "abcd.txt", "control characters go"},
        {"nul\0byte.txt"s, "nulbyte.txt", "NUL goes"},
        {"del\x7f.txt", "del.txt", "DEL goes"},
        {"c1\xc2\x85.txt", "c1.txt", "a C1 control (NEL) goes"},
        {"bad\xff\xfe.txt", "bad__.txt", "bytes that are not UTF-8 become _"},
        {"over\xc0\xaf.txt", "over__.txt", "an overlong slash is no slash, and becomes _"},
        {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt", "characters Windows forbids"},
        {"x.txt:stream", "x.txt_stream", "no alternate data stream"},
        {"CON", "_CON", "a device name"},
        {"con.txt", "_con.txt", "a device name with an extension"},
        {"Con.tar.gz", "_Con.tar.gz", "a device name with two extensions"},
        {"nul .txt", "_nul .txt", "spaces before the extension"},
        {"aux", "_aux", "lower case"},
        {"PRN.", "_PRN", "a trailing dot goes first"},
        {"COM1.log", "_COM1.log", "a serial port"},
        {"lpt9", "_lpt9", "the last printer port"},
        {"COM\xc2\xb9.txt", "_COM\xc2\xb9.txt", "a superscript port number"},
        {"CONOUT$", "_CONOUT$", "the console output"},
        {"COM0", "COM0", "port zero is a name"},
        {"COM10.txt", "COM10.txt", "two digits are a name"},
        {"console.txt", "console.txt", "a longer name that begins like a device"},
        {"my con.txt", "my con.txt", "a device word inside a name"},
        {"...con", "_con", "leading dots go before the device check"},
        {".desktop", "desktop", "a leading-dot entry loses its dot"},
        {"x.desktop", "x.desktop", "the type rule, not the name rule, keeps it closed"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(safe_file_name(c.suggested), c.safe) << c.suggested;
    }
}

// Applying the function to its own output must change nothing.
TEST(SafeFileName, WhatItGivesIsSafeAgain) {
    // A safe name passes through unchanged, so the engine's proposal and the app's agree.
    for (const std::string name : {"../x", "con.txt", "a:b", ". .x. .", "\xff"}) {
        const std::string once = safe_file_name(name);
        EXPECT_EQ(safe_file_name(once), once) << name;
    }
}

// Trailing and doubled separators are skipped. A root's direct child yields the root, and the root
// itself yields nullopt. Relative paths and the drive-relative "C:x" also give nullopt. On Posix a
// backslash is an ordinary character, so "/a\\b" has "/" as its folder.
TEST(FolderOf, TheFolderAboveTheLastComponent) {
    struct Case {
        std::string_view path;
        System system;
        std::optional<std::string> folder;
    };
    const Case kCases[] = {
        {"/home/ana/Descargas/informe.pdf", System::Posix, "/home/ana/Descargas"},
        {"/home/ana/Descargas/", System::Posix, "/home/ana"},
        {"/home/ana//Descargas//", System::Posix, "/home/ana"},
        {"/home", System::Posix, "/"},
        {"/", System::Posix, std::nullopt},
        {"//", System::Posix, std::nullopt},
        {"relative/x", System::Posix, std::nullopt},
        {"/a\\b", System::Posix, "/"},
        {"C:\\Users\\ana\\informe.pdf", System::Windows, "C:\\Users\\ana"},
        {"C:\\Users\\ana\\", System::Windows, "C:\\Users"},
        {"C:/Users/ana", System::Windows, "C:/Users"},
        {"C:\\x", System::Windows, "C:\\"},
        {"C:\\", System::Windows, std::nullopt},
        {"C:x", System::Windows, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folder_of(c.path, c.system), c.folder);
    }
}

// A new empty folder under the system's temporary folder, removed with the test.
class TempFolder {
 public:
    // Two random_device draws in the name make clashes between concurrent runs unlikely.
    TempFolder() {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("tolvex-names-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    // The error_code overload keeps the destructor from throwing, and a failed cleanup is ignored.
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Paths are handed out as UTF-8 text, the form reserve_file takes and returns, so results can
    // be compared as strings with in().
    std::string text() const { return utf8_text(m_path); }
    std::string in(std::string_view name) const { return utf8_text(m_path / utf8_path(name)); }
    void write(std::string_view name, std::string_view content) const {
        std::ofstream(m_path / utf8_path(name), std::ios::binary) << content;
    }
    std::string read(std::string_view name) const {
        std::ifstream file(m_path / utf8_path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

 private:
    std::filesystem::path m_path;
};

// On failure, reports the error message and returns an empty string, so the caller's comparison
// fails instead of reading a missing value.
std::string reserved(const TempFolder& folder, std::string_view name) {
    auto path = reserve_file(folder.text(), name);
    EXPECT_TRUE(path.has_value()) << (path.has_value() ? "" : path.error().message);
    return path.has_value() ? path.value() : std::string();
}

// Folders as the platform writes them: a name is joined with its own separator.
#ifdef _WIN32
const std::string kDownloads = "C:\\Users\\u\\Downloads";
constexpr char kSeparator = '\\';
#else
const std::string kDownloads = "/home/u/Downloads";
constexpr char kSeparator = '/';
#endif

// Joins with the platform separator, the same one FakeReserve uses when it builds paths.
std::string in_downloads(std::string_view name) {
    return kDownloads + kSeparator + std::string(name);
}

// A reservation that always gets the name itself, recording what it was asked for.
struct FakeReserve {
    // Each folder and name passed to the reservation, in call order.
    std::vector<std::pair<std::string, std::string>> asked;
    // When set, every reservation returns nullopt after recording its request.
    bool fails = false;

    // The lambda captures this, so the FakeReserve must outlive every use of the returned
    // function.
    ReserveFile function() {
        return [this](const std::string& folder,
                      const std::string& name) -> std::optional<std::string> {
            asked.emplace_back(folder, name);
            if (fails) return std::nullopt;
            return folder + kSeparator + name;
        };
    }
};

// The safe form of the engine's suggestion is used first. If nothing is left of it, the safe form
// of the address's text after its last slash is used, query and fragment included and nothing
// percent-decoded. For example, "get?id=7#top" becomes "get_id=7#top". An empty result gives ""
// and no reservation.
TEST(ProposeDestination, TheSuggestedNameElseTheAddresssInTheDownloadsFolder) {
    struct Case {
        std::string_view address;
        std::string_view suggested;
        std::string destination;
        std::string_view why;
    };
    const Case kCases[] = {
        {"https://example.org/report.pdf", "", in_downloads("report.pdf"),
         "the address's name in the Downloads folder"},
        {"https://example.org/get?id=7", "Informe anual.pdf", in_downloads("Informe anual.pdf"),
         "the engine's suggestion comes first"},
        {"https://example.org/report.pdf", "../../.bashrc", in_downloads("bashrc"),
         "a suggestion is made safe like any name"},
        {"https://example.org/report.pdf", "...", in_downloads("report.pdf"),
         "nothing left of the suggestion: the address's name"},
        {"https://example.org/informe-ñ-報告.pdf", "", in_downloads("informe-ñ-報告.pdf"),
         "a name outside ASCII keeps its UTF-8 text"},
        {"https://example.org/get?id=7#top", "", in_downloads("get_id=7#top"),
         "query and fragment are part of the name, the question mark made safe"},
        {"https://example.org/a%20b.txt", "", in_downloads("a%20b.txt"), "nothing is decoded"},
        {"https://example.org/dir/", "", "", "empty name"},
        {"https://example.org/..", "", "", "dot-dot is not a file name"},
        {"https://example.org/a\\..", "", in_downloads("a"),
         "a backslash and trailing dots are removed"},
        {"https://example.org/.bashrc", "", in_downloads("bashrc"), "no hidden file"},
        {"https://example.org/con.txt", "", in_downloads("_con.txt"), "a Windows device name"},
        {"https://example.org/x?a=1&b=<2>|\"3\"", "", in_downloads("x_a=1&b=_2___3_"),
         "characters Windows forbids in names"},
        {"blob:https://example.org/0b3c-11", "", in_downloads("0b3c-11"),
         "a blob's name is the text after its last slash"},
        {"data:text/plain,hi", "", in_downloads("plain,hi"), "the text after the last slash"},
        {"not a url", "", "", "no slash, no name"},
        {"file:x", "", "", "no slash, no name"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        FakeReserve reserve;
        EXPECT_EQ(propose_destination(kDownloads, c.address, c.suggested, reserve.function()),
                  c.destination)
            << c.address;
        // The reservation is asked exactly once when a destination comes back, and never when the
        // name came out empty.
        EXPECT_EQ(reserve.asked.size(), c.destination.empty() ? 0u : 1u) << c.address;
    }
}

// With no folder, nothing is reserved. A failing reservation gives "" after one attempt, and that
// attempt was made with the sanitised name.
TEST(ProposeDestination, NoFolderOrNoReservationGivesNone) {
    FakeReserve reserve;
    EXPECT_EQ(
        propose_destination(std::nullopt, "https://example.org/report.pdf", "", reserve.function()),
        "");
    EXPECT_TRUE(reserve.asked.empty());

    reserve.fails = true;
    EXPECT_EQ(
        propose_destination(kDownloads, "https://example.org/report.pdf", "", reserve.function()),
        "");
    ASSERT_EQ(reserve.asked.size(), 1u);
    EXPECT_EQ(reserve.asked[0], std::make_pair(kDownloads, std::string("report.pdf")));
}

// The file is created empty at once, so a repeat request for the same name moves on to the
// numbered forms.
TEST(ReserveFile, EachReservationGetsANewFileOfItsOwn) {
    const TempFolder folder;
    EXPECT_EQ(reserved(folder, "informe.pdf"), folder.in("informe.pdf"));
    EXPECT_TRUE(std::filesystem::is_regular_file(utf8_path(folder.in("informe.pdf"))));
    EXPECT_EQ(std::filesystem::file_size(utf8_path(folder.in("informe.pdf"))), 0u);
    // The reservation itself takes the name: a second one of the same name gets another file.
    EXPECT_EQ(reserved(folder, "informe.pdf"), folder.in("informe (1).pdf"));
    EXPECT_EQ(reserved(folder, "informe.pdf"), folder.in("informe (2).pdf"));

    struct Case {
        std::string_view name;
        std::string_view expected;
    };
    // The number goes before the last extension only, so "archive.tar.gz" becomes "archive.tar
    // (1).gz". A name without an extension gets the number at its end.
    const Case kCases[] = {
        {"archive.tar.gz", "archive.tar (1).gz"},
        {"LEEME", "LEEME (1)"},
        {"perfil", "perfil (1)"},
        {"año.txt", "año (1).txt"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        folder.write(c.name, "mine");
        EXPECT_EQ(reserved(folder, c.name), folder.in(c.expected));
        // Writing "mine" first makes the name taken, and its content must survive the reservation.
        EXPECT_EQ(folder.read(c.name), "mine") << "an existing file is never reused";
    }
}

// Anything already at a name counts as taken. That includes a directory and, outside Windows, a
// symlink whose target does not exist.
TEST(ReserveFile, SkipsWhatExistsWhateverItIs) {
    const TempFolder folder;
    std::filesystem::create_directory(utf8_path(folder.in("carpeta.zip")));
    EXPECT_EQ(reserved(folder, "carpeta.zip"), folder.in("carpeta (1).zip"));
#ifndef _WIN32
    // A link, even one to nothing, is taken: the reservation never follows it.
    std::filesystem::create_symlink(utf8_path(folder.in("nowhere")),
                                    utf8_path(folder.in("enlace.txt")));
    EXPECT_EQ(reserved(folder, "enlace.txt"), folder.in("enlace (1).txt"));
    // The link's missing target was not created, so the reservation did not write through the
    // link.
    EXPECT_FALSE(std::filesystem::exists(utf8_path(folder.in("nowhere"))));
#endif
}

// Eight threads each reserve the same name 25 times. All 200 paths must be non-empty and distinct,
// so no two reservations got the same file.
TEST(ReserveFile, ReservationsAtTheSameTimeNeverShareAFile) {
    const TempFolder folder;
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&folder, &got, t] {
            for (int i = 0; i < kEach; ++i) {
                auto path = reserve_file(folder.text(), "informe.pdf");
                got[t].push_back(path.has_value() ? path.value() : std::string());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct;
    for (const auto& list : got) {
        for (const auto& path : list) {
            EXPECT_FALSE(path.empty());
            distinct.insert(path);
        }
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
}

// A missing folder gives an error that mentions "cannot create", and an empty name fails. When the
// name and " (1)" through " (1000)" all exist, the search stops with a fixed message.
TEST(ReserveFile, GivesUpWithAnErrorInsteadOfGuessing) {
    const TempFolder folder;
    const auto missing = reserve_file(folder.in("no-such-folder"), "informe.pdf");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message.find("cannot create"), std::string::npos)
        << missing.error().message;
    EXPECT_FALSE(reserve_file(folder.text(), "").has_value());

    // The name and a thousand numbered forms are taken: there the attempts end.
    folder.write("lleno.txt", "");
    // Taking these 1000 numbered names as well as the plain one exhausts every form the
    // reservation tries.
    for (int n = 1; n <= 1000; ++n) folder.write("lleno (" + std::to_string(n) + ").txt", "");
    const auto full = reserve_file(folder.text(), "lleno.txt");
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message, "every name for lleno.txt is taken");
}

// Called without a reservation function, propose_destination creates real files. The second call
// therefore gets "a (1).txt", and the first file stays empty.
TEST(ProposeDestination, ReservesARealFileOfItsOwn) {
    const TempFolder folder;
    const std::string first = propose_destination(folder.text(), "https://example.org/a.txt", "");
    const std::string second = propose_destination(folder.text(), "https://example.org/a.txt", "");
    EXPECT_EQ(first, folder.in("a.txt"));
    EXPECT_EQ(second, folder.in("a (1).txt"));
    EXPECT_EQ(folder.read("a.txt"), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(utf8_path(second)));
}

// Only an empty regular file is removed. A file with data, a directory, a path that never existed
// and a symlink are all left, and none of these calls may throw.
TEST(ReleaseReservedFile, RemovesOnlyAnEmptyFile) {
    const TempFolder folder;
    const std::string unused = reserved(folder, "a.pdf");
    release_reserved_file(unused);
    EXPECT_FALSE(std::filesystem::exists(utf8_path(unused)));

    const std::string used = reserved(folder, "b.pdf");
    folder.write("b.pdf", "data");
    release_reserved_file(used);
    EXPECT_EQ(folder.read("b.pdf"), "data");

    std::filesystem::create_directory(utf8_path(folder.in("c")));
    release_reserved_file(folder.in("c"));
    EXPECT_TRUE(std::filesystem::is_directory(utf8_path(folder.in("c"))));
    release_reserved_file(folder.in("never-made"));
#ifndef _WIN32
    folder.write("target", "");
    std::filesystem::create_symlink(utf8_path(folder.in("target")), utf8_path(folder.in("link")));
    release_reserved_file(folder.in("link"));
    // The link itself remains, even though its target is an empty file.
    EXPECT_TRUE(std::filesystem::is_symlink(utf8_path(folder.in("link"))));
#endif
}

}  // namespace
}  // namespace shell
