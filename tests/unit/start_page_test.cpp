/*
 * Checks the embedded start page and its helpers. The brotli data must decompress to one exact
 * ASCII page with CRLF lines and no script, link or tab, and Assets must serve it only at
 * "/index.html" and "/". brotli_decompress must refuse broken streams, bridge_script must fill in
 * the version, and unique_path must number names already taken.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/embedded.hpp"
#include "main/page_load.hpp"
#include "shell/assets.hpp"
#include "shell/paths.hpp"

namespace {

TEST(StartPage, DecompressesToTheExactPage) {
    const auto page = shell::brotli_decompress(tolvex::app::kIndexHtmlBrotli);
    ASSERT_TRUE(page.has_value()) << page.error().message;
    const std::string& text = page.value();
    EXPECT_EQ(text.size(), 1050U);
    EXPECT_LT(tolvex::app::kIndexHtmlBrotli.size(), text.size());
    EXPECT_TRUE(text.starts_with("<!doctype html>\r\n<html lang=\"es\">\r\n"));
    EXPECT_TRUE(text.ends_with("</html>\r\n"));
    // Every byte must be ASCII, every LF must follow a CR and every CR must precede an LF, so CRLF
    // is the only line ending; the i > 0 and i + 1 bounds keep both neighbour reads inside the
    // text.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        ASSERT_LT(byte, 0x80U) << "non-ASCII byte at " << i;
        if (byte == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }
        if (byte == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare return at " << i;
        }
    }
    EXPECT_NE(text.find("<div class=\"brand\">Tolvex</div>"), std::string::npos);
    EXPECT_NE(text.find("<div class=\"msg\">Conectando con Tolvex&hellip; Si no carga, comprueba "
                        "tu conexion a internet.</div>"),
              std::string::npos);
    EXPECT_EQ(text.find("<script"), std::string::npos);
    EXPECT_EQ(text.find("<link"), std::string::npos);
    EXPECT_EQ(text.find("\t"), std::string::npos);
}

// Lookup is exact: a different case, a trailing slash, another extension, an empty path or a '..'
// segment all miss, and "/" is the one alias. The 1050-byte size shows that lookup hands out the
// decompressed page.
TEST(StartPage, ServedAtItsPathsOnly) {
    shell::Assets assets;
    assets.add("/index.html", tolvex::app::kIndexHtmlBrotli);
    for (const char* path : {"/index.html", "/"}) {
        SCOPED_TRACE(path);
        const auto asset = assets.lookup(path);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->mime_type, "text/html");
        EXPECT_EQ(asset->bytes.size(), 1050U);
    }
    for (const char* path :
         {"/index.htm", "/index.html/", "/INDEX.HTML", "", "/other.js", "/../index.html"}) {
        EXPECT_FALSE(assets.lookup(path).has_value()) << path;
    }
}

TEST(Brotli, RefusesBrokenStreams) {
    const std::string_view good = tolvex::app::kIndexHtmlBrotli;
    struct Case {
        std::string stream;
        std::string_view why;
    };
    const Case kCases[] = {
        {std::string(good.substr(0, good.size() / 2)), "a truncated stream"},
        {std::string(good) + "x", "bytes after the end of the stream"},
        {std::string("\xff\xff\xff\xff\xff\xff", 6), "not a brotli stream"},
        {std::string(), "no stream at all"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(shell::brotli_decompress(c.stream).has_value());
    }
}

TEST(BridgeScript, VersionReplacesEveryPlaceholder) {
    // Without the placeholder in the template, the checks below would pass trivially.
    ASSERT_NE(std::string_view(tolvex::app::kBridgeScript).find("__VERSION__"), std::string::npos);
    const std::string script = tolvex::app::bridge_script("1.0.1");
    EXPECT_EQ(script.find("__VERSION__"), std::string::npos);
    EXPECT_NE(script.find("version: \"1.0.1\""), std::string::npos);
    // A version text holding the placeholder itself is put in once, not expanded again.
    const std::string odd = tolvex::app::bridge_script("__VERSION__x");
    EXPECT_NE(odd.find("version: \"__VERSION__x\""), std::string::npos);
}

// The folder name carries the run's random seed, so runs with different seeds use separate
// folders.
TEST(UniquePath, NumbersTakenNames) {
    const auto folder =
        std::filesystem::temp_directory_path() /
        ("unique-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder);
    const auto touch = [&](const std::string& name) { std::ofstream(folder / name) << "x"; };
    const auto in = [&](const std::string& name) { return (folder / name).string(); };

    EXPECT_EQ(shell::unique_path(folder.string(), "informe.txt"), in("informe.txt"));
    touch("informe.txt");
    // A taken name gets " (n)" before its last extension, with the lowest free n; "archive.tar.gz"
    // becomes "archive.tar (1).gz". Names with no extension or only a leading dot, like "LEEME" or
    // ".perfil", get it at the end.
    EXPECT_EQ(shell::unique_path(folder.string(), "informe.txt"), in("informe (1).txt"));
    touch("informe (1).txt");
    EXPECT_EQ(shell::unique_path(folder.string(), "informe.txt"), in("informe (2).txt"));
    touch("archive.tar.gz");
    EXPECT_EQ(shell::unique_path(folder.string(), "archive.tar.gz"), in("archive.tar (1).gz"));
    touch("LEEME");
    EXPECT_EQ(shell::unique_path(folder.string(), "LEEME"), in("LEEME (1)"));
    touch(".perfil");
    EXPECT_EQ(shell::unique_path(folder.string(), ".perfil"), in(".perfil (1)"));
    std::filesystem::remove_all(folder);
}

}  // namespace
