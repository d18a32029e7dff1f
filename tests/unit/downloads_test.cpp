#include "desktop/downloads.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tolvex::desktop {
namespace {

// A reservation that always gets the name itself, recording what it was asked for.
struct FakeReserve {
    std::vector<std::pair<std::string, std::string>> asked;
    bool fails = false;

    ReserveFile function() {
        return [this](const std::string& folder,
                      const std::string& name) -> std::optional<std::string> {
            asked.emplace_back(folder, name);
            if (fails) return std::nullopt;
            return in_folder(folder, name);
        };
    }
    static std::string in_folder(const std::string& folder, const std::string& name);
};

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

std::string FakeReserve::in_folder(const std::string& folder, const std::string& name) {
    return in(folder, name);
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
         in(kDownloads, "get_id=7#top"),
         "query and fragment are part of the name, the question mark made safe"},
        {"https://example.org/a%20b.txt", "", RequestVerdict::Allow, in(kDownloads, "a%20b.txt"),
         "nothing is decoded"},
        {"https://example.org/dir/", "", RequestVerdict::Allow, "", "empty name"},
        {"https://example.org/..", "", RequestVerdict::Allow, "", "dot-dot is not a file name"},
        {"https://example.org/a\\..", "", RequestVerdict::Allow, in(kDownloads, "a"),
         "a backslash and trailing dots are removed"},
        {"https://example.org/.bashrc", "", RequestVerdict::Allow, in(kDownloads, "bashrc"),
         "no hidden file"},
        {"https://example.org/con.txt", "", RequestVerdict::Allow, in(kDownloads, "_con.txt"),
         "a Windows device name"},
        {"https://example.org/x?a=1&b=<2>|\"3\"", "", RequestVerdict::Allow,
         in(kDownloads, "x_a=1&b=_2___3_"), "characters Windows forbids in names"},
        {"blob:https://example.org/0b3c-11", "", RequestVerdict::Allow, in(kDownloads, "0b3c-11"),
         "blob without a matching path goes ahead"},
        {"data:text/plain,hi", "", RequestVerdict::Allow, in(kDownloads, "plain,hi"),
         "the text after the last slash"},
        {"not a url", "", RequestVerdict::Allow, "", "unparsable: goes ahead, no slash, no name"},
        {"file:x", "", RequestVerdict::Allow, "", "no slash, no name"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        FakeReserve reserve;
        const RequestDecision d =
            decide_download_request(c.address, c.proposed, folder, reserve.function());
        EXPECT_EQ(d.verdict, c.verdict) << c.address;
        if (c.verdict == RequestVerdict::Allow) {
            EXPECT_EQ(d.destination, c.destination) << c.address;
        }
        // Only a proposal of the app's own is reserved; an external address reserves nothing.
        const bool reserved =
            c.verdict == RequestVerdict::Allow && c.proposed.empty() && !c.destination.empty();
        EXPECT_EQ(reserve.asked.size(), reserved ? 1u : 0u) << c.address;
    }
}

TEST(Downloads, NoDownloadsFolderOrNoReservationLeavesTheDestinationEmpty) {
    FakeReserve reserve;
    RequestDecision d = decide_download_request("https://example.org/report.pdf", "", std::nullopt,
                                                reserve.function());
    EXPECT_EQ(d.verdict, RequestVerdict::Allow);
    EXPECT_EQ(d.destination, "");
    EXPECT_TRUE(reserve.asked.empty());

    reserve.fails = true;
    d = decide_download_request("https://example.org/report.pdf", "", kDownloads,
                                reserve.function());
    EXPECT_EQ(d.verdict, RequestVerdict::Allow);
    EXPECT_EQ(d.destination, "");
    ASSERT_EQ(reserve.asked.size(), 1u);
    EXPECT_EQ(reserve.asked[0], std::make_pair(kDownloads, std::string("report.pdf")));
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
        {"/d/datos.bin", true, std::nullopt, std::nullopt, "a file of unknown type is not opened"},
        {"/d/LEEME", true, std::nullopt, std::nullopt, "nor is one without an extension"},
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

TEST(Downloads, OnlyPassiveTypesAreOpened) {
    struct Case {
        std::string_view path;
        bool opened;
        std::string_view why;
    };
    const Case kCases[] = {
        // Types known to open passively.
        {"/d/informe.pdf", true, "a document"},
        {"/d/notas.txt", true, "plain text"},
        {"/d/carta.odt", true, "an office document"},
        {"/d/cuentas.xlsx", true, "a spreadsheet"},
        {"/d/antiguo.doc", true, "an older office document"},
        {"/d/datos.csv", true, "comma-separated values"},
        {"/d/LEEME.md", true, "markdown"},
        {"/d/foto.JPG", true, "an image in capitals"},
        {"/d/foto.jpeg", true, "jpeg spelled out"},
        {"/d/anim.webp", true, "a web image"},
        {"/d/iphone.HEIC", true, "a phone photo"},
        {"/d/tema.mp3", true, "audio"},
        {"/d/voz.opus", true, "opus audio"},
        {"/d/video.mkv", true, "video"},
        {"/d/clip.MoV", true, "video in mixed case"},
        {"/d/fotos.zip", true, "an archive"},
        {"/d/fuentes.tar.gz", true, "a double extension that is an archive"},
        {"/d/copia.tar.xz", true, "a compressed tar"},
        {"/d/registro.gz", true, "a compressed file of no other type"},
        {"/d/informe.pdf.gz", true, "a compressed document"},
        {"/d/informe.pdf.", true, "a trailing dot"},
        {"/d/informe.pdf  ", true, "trailing spaces"},
        {"/d/informe.pdf . .", true, "trailing dots and spaces mixed"},
        {"C:\\Users\\ana\\Downloads\\foto.png", true, "a Windows path"},
        {"/home/ana.lopez/v1.2/informe.pdf", true, "dots in the folders do not count"},
        {"informe.pdf", true, "a bare name"},
        // Programs, scripts, installers, shortcuts, entries and packages.
        {"/d/setup.exe", false, "a Windows program"},
        {"/d/invoice.pdf.exe", false, "a program behind a document's extension"},
        {"/d/invoice.pdf.exe   ..", false, "a program with trailing spaces and dots"},
        {"/d/Setup.EXE. .", false, "a program in capitals with trailing dots"},
        {"/d/paquete.MSI", false, "an installer"},
        {"/d/run.bat", false, "a batch file"},
        {"/d/script.ps1", false, "a PowerShell script"},
        {"/d/macro.vbs", false, "a script host file"},
        {"/d/tool.sh", false, "a shell script"},
        {"/d/tool.py", false, "a Python script"},
        {"/d/app.desktop", false, "a desktop entry"},
        {"/d/App.AppImage", false, "an AppImage"},
        {"/d/paquete.deb", false, "a package"},
        {"/d/lib.jar", false, "a Java archive, which runs"},
        {"/d/acceso.lnk", false, "a shortcut"},
        {"/d/sitio.url", false, "an Internet shortcut"},
        {"/d/cd.iso", false, "a disk image, which mounts"},
        {"/d/disk.img", false, "a raw disk image"},
        {"/d/mac.dmg", false, "a macOS disk image"},
        {"/d/disco.vhd", false, "a virtual disk"},
        {"/d/disk.img.xz", false, "a compressed disk image, written or mounted by the desktop"},
        {"/d/dibujo.svg.gz", false, "a compressed picture that runs script"},
        {"/d/x.tar.gz.exe", false, "an archive's name in front of a program"},
        // Pages and pictures that run script, macro documents.
        {"/d/dibujo.svg", false, "SVG runs script in a browser"},
        {"/d/pagina.html", false, "a web page"},
        {"/d/pagina.HTM", false, "a web page in capitals"},
        {"/d/pagina.xhtml", false, "XHTML"},
        {"/d/archivo.mht", false, "a web archive"},
        {"/d/macros.docm", false, "a macro-enabled document"},
        {"/d/macros.xlsm", false, "a macro-enabled spreadsheet"},
        {"/d/macros.pptm", false, "a macro-enabled presentation"},
        // Unknown types and names without an extension.
        {"/d/datos.bin", false, "an unknown type"},
        {"/d/datos.json.gz", false, "a compressed file of a type not known to be passive"},
        {"/d/README", false, "no extension"},
        {"/d/.pdf", false, "a leading-dot name has no extension"},
        {"/d/.bashrc", false, "a hidden file"},
        {"/d/informe.", false, "only a trailing dot"},
        {"/d.pdf/README", false, "the folder's extension does not count"},
        {"C:\\d.pdf\\tool", false, "nor does a Windows folder's"},
        {"/d/informe.pdf/", false, "a folder path names no file"},
        {"", false, "no name at all"},
        {"/d/exe", false, "a name that is an extension's word"},
        {"/d/a.exe.txt", true, "the last extension decides"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(opens_passively(c.path), c.opened) << c.path;
    }
}

}  // namespace
}  // namespace tolvex::desktop
