/*
 * Tests the download policy decisions. decide_download_request either sends a navigation to the
 * system or lets the web view continue, and it always passes the proposed destination through.
 * decide_download_finished chooses the diagnostic line and the file to open once a download ends.
 * opens_passively is the extension check that decides which finished files may be opened with
 * their default program.
 */
#include "desktop/downloads.hpp"

#include <gtest/gtest.h>

namespace tolvex::desktop {
namespace {

// Mail and phone schemes, download paths, installer names, attachment dispositions and store
// addresses are opened externally, whatever their case. Everything else is allowed, including
// blobs and unparsable text.
TEST(Downloads, RequestDecisions) {
    struct Case {
        std::string_view address;
        std::string_view proposed;
        RequestVerdict verdict;
        std::string_view why;
    };
    const Case kCases[] = {
        {"MAILTO:Someone@Example.org", "", RequestVerdict::OpenExternally, "mail in capitals"},
        {"tel:600", "/x/tel", RequestVerdict::OpenExternally, "phone"},
        {"https://example.org/downloads/a.zip", "", RequestVerdict::OpenExternally,
         "download path"},
        {"https://example.org/SETUP.EXE?x=1", "", RequestVerdict::OpenExternally, "installer"},
        {"https://example.org/f?Disposition=Attachment", "", RequestVerdict::OpenExternally,
         "attachment in capitals"},
        {"https://play.google.com/store", "", RequestVerdict::OpenExternally, "store"},
        {"https://example.org/report.pdf", "/tmp/engine.pdf", RequestVerdict::Allow,
         "a proposed destination is never changed"},
        {"https://example.org/report.pdf", "", RequestVerdict::Allow,
         "no proposal: the web view decides"},
        {"blob:https://example.org/0b3c-11", "", RequestVerdict::Allow,
         "blob without a matching path goes ahead"},
        {"not a url", "", RequestVerdict::Allow, "unparsable: goes ahead"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // The destination always equals the proposal, whether the verdict is to open externally or
        // to allow.
        const RequestDecision d = decide_download_request(c.address, c.proposed);
        EXPECT_EQ(d.verdict, c.verdict) << c.address;
        // The destination is the shell's proposal, whatever the verdict.
        EXPECT_EQ(d.destination, c.proposed) << c.address;
    }
}

// A failure always gives "descarga fallida: " followed by the address, and it opens nothing. A
// success opens the path only when there is one and opens_passively accepts it.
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
        {"/d/r.pdf", false, "descarga fallida: https://example.org/r.pdf", std::nullopt,
         "a failure writes the line and opens nothing even with a path"},
        {std::nullopt, false, "descarga fallida: https://example.org/r.pdf", std::nullopt,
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

// Only the last path component counts, split on either separator on any system. Trailing dots and
// spaces are stripped first, and the case of the extension is ignored. A .gz or .xz is judged by
// the extension inside it: "disk.img.xz" is rejected because of .img, while a bare "registro.gz"
// is accepted. A name whose only dot is its first character has no extension.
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
