/*
 * Checks, for both Posix and Windows, how opener::gate turns a text into what the system opener is
 * handed and how check_local_path accepts local paths. It also checks that opener::open reports a
 * refused text to its callback without touching the backend. Each table row pairs an input with
 * one expectation per system and a reason. SCOPED_TRACE prints that reason beside any failure,
 * since the loop gives rows no names of their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "fake_app.hpp"
#include "shell/opener.hpp"
#include "shell/paths.hpp"

namespace shell {
namespace {

using std::string_literals::operator""s;

// An empty expectation means refusal, so no row can expect an empty text to be accepted; the empty
// input is expected to be refused on both systems.
struct GateCase {
    std::string text;
    // What each system is handed; empty when the text is refused.
    std::string posix;
    std::string windows;
    std::string_view why;
};

// As the rows show, Posix gets the text unchanged unless it holds a control character or is not
// valid UTF-8. Windows also percent-escapes what splits a quoted %1 or a cmd line, keeps '&', '?',
// ':' and backslashes, and leaves existing escapes alone; "tel:+34 600 000 000" becomes
// "tel:+34%20600%20000%20000". Windows refuses every path form except an absolute drive path.
TEST(OpenerGate, RefusesControlCharactersAndEscapesWhatSplitsAHandlersCommandLine) {
    // The NUL row needs the s suffix: a plain literal would end at the NUL, and that row would
    // test an ordinary address.
    const GateCase kCases[] = {
        {"https://example.org/a?b=c#d", "https://example.org/a?b=c#d",
         "https://example.org/a?b=c#d", "a plain address is unchanged"},
        {"http://", "http://", "http://", "the bare prefix goes on; the system decides"},
        {"mailto:Ana@Example.org?subject=Hola&body=x", "mailto:Ana@Example.org?subject=Hola&body=x",
         "mailto:Ana@Example.org?subject=Hola&body=x", "a mail address as received"},
        {"tel:+34 600 000 000", "tel:+34 600 000 000", "tel:+34%20600%20000%20000",
         "spaces would split the handler's arguments"},
        {"mailto:a@b.c\" --profile \"C:\\evil", "mailto:a@b.c\" --profile \"C:\\evil",
         "mailto:a@b.c%22%20--profile%20%22C:\\evil", "a quote closes the handler's %1"},
        {"mailto:a@b.c?body=x\"&calc.exe", "mailto:a@b.c?body=x\"&calc.exe",
         "mailto:a@b.c?body=x%22&calc.exe", "a quote then a second command"},
        {"tel:1|calc", "tel:1|calc", "tel:1%7Ccalc", "a pipe to a command through cmd"},
        {"tel:1^&calc<x>y`z", "tel:1^&calc<x>y`z", "tel:1%5E&calc%3Cx%3Ey%60z",
         "cmd's escape, redirections and the back quote"},
        {"https://example.org/{a}", "https://example.org/{a}", "https://example.org/%7Ba%7D",
         "braces"},
        {"https://example.org/%22already", "https://example.org/%22already",
         "https://example.org/%22already", "existing escapes are kept, not doubled"},
        {"mailto:a@b.c\n--new-window", "", "", "a line break is a control character"},
        {"mailto:a@b.c\r", "", "", "a carriage return"},
        {"https://example.org/\tx", "", "", "a tab"},
        {"https://example.org/\x7f", "", "", "DEL"},
        {"https://example.org/\xc2\x85", "", "", "a C1 control character (NEL)"},
        {"https://example.org/\xff", "", "", "not UTF-8"},
        {"https://example.org/\xc0\xaf", "", "", "an overlong form"},
        {"https://example.org/a\0b"s, "", "", "NUL"},
        {"https://example.org/caf\xc3\xa9", "https://example.org/caf\xc3\xa9",
         "https://example.org/caf\xc3\xa9", "non-ASCII text is no control character"},
        {"", "", "", "nothing to open"},
        {"C:\\Users\\ana\\Downloads\\report.pdf", "C:\\Users\\ana\\Downloads\\report.pdf",
         "C:\\Users\\ana\\Downloads\\report.pdf", "a drive path is a path, not a scheme"},
        {"\\\\attacker.example\\share\\x.pdf", "\\\\attacker.example\\share\\x.pdf", "",
         "a UNC path reaches another host"},
        {"\\\\?\\C:\\x.pdf", "\\\\?\\C:\\x.pdf", "", "a verbatim path"},
        {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive0", "", "a device"},
        {"report.pdf", "report.pdf", "", "a relative path"},
        {"C:report.pdf", "C:report.pdf", "", "a drive-relative path"},
        {"/home/ana/Descargas/report.pdf", "/home/ana/Descargas/report.pdf", "",
         "a POSIX path is no Windows path"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const auto posix = opener::gate(c.text, System::Posix);
        EXPECT_EQ(posix.has_value(), !c.posix.empty());
        // value() is read only when a value exists, so a wrong refusal gives one failure rather
        // than a read of an absent value.
        if (posix.has_value()) {
            EXPECT_EQ(posix.value(), c.posix);
        }
        const auto windows = opener::gate(c.text, System::Windows);
        EXPECT_EQ(windows.has_value(), !c.windows.empty());
        if (windows.has_value()) {
            EXPECT_EQ(windows.value(), c.windows);
        }
    }
}

TEST(OpenerGate, ARefusedTextNeverReachesTheSystemAndTheCallerHearsWhy) {
    auto backend = std::make_shared<tolvex::testing::FakeBackend>();
    const App app(backend);
    std::promise<std::string> said;
    // The callback may run on another thread; the promise carries its message back to the test
    // thread.
    opener::open(app, "mailto:a@b.c\n--x", [&said](const Result<void>& outcome) {
        said.set_value(outcome.has_value() ? "opened" : outcome.error().message);
    });
    auto future = said.get_future();
    // The bounded wait turns a callback that never runs into a failure instead of a hang, and
    // ASSERT keeps get() from blocking on it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), "Not opened: the text holds a control character or is not valid UTF-8");
    // An empty list shows the refusal came before any call reached the fake backend.
    EXPECT_TRUE(backend->opened().empty());
}

struct PathCase {
    std::string text;
    bool posix;
    bool windows;
    std::string_view why;
};

// Posix accepts only texts that start with '/', and Windows only a drive letter, a colon and a
// separator. Both refuse '.' and '..' components, line breaks and NUL. Windows also refuses ".. ",
// because it drops the trailing space. It refuses a second colon for a data stream and UNC,
// verbatim and device prefixes as well. "..hidden" is an ordinary name.
TEST(LocalPath, OnlyAbsoluteLocalPathsWithoutDotComponentsOrControlCharacters) {
    const PathCase kCases[] = {
        {"/home/ana/Descargas/informe.pdf", true, false, "a POSIX absolute path"},
        {"/", true, false, "the root"},
        {"C:\\Users\\ana\\Downloads\\informe.pdf", false, true, "a drive path"},
        {"c:/Users/ana/informe.pdf", false, true, "forward slashes on a drive"},
        {"informe.pdf", false, false, "relative"},
        {"", false, false, "empty"},
        {"./informe.pdf", false, false, "relative with a dot"},
        {"/home/ana/../bob/.ssh/id_rsa", false, false, "a .. component"},
        {"/home/ana/./x", false, false, "a . component"},
        {"/home/ana/..", false, false, "a trailing .."},
        {"/home/ana/..hidden", true, false, "a name that only begins with dots"},
        {"/home/ana/a\nb", false, false, "a line break"},
        {"/home/ana/a\0b"s, false, false, "NUL"},
        {"C:\\Users\\..\\Windows", false, false, "a .. component on Windows"},
        {"C:\\Users\\.. \\Windows", false, false, "Windows drops the trailing space"},
        {"C:\\Users\\ana\\x.txt:stream", false, false, "an alternate data stream"},
        {"\\\\server\\share\\x", false, false, "UNC"},
        {"//server/share/x", true, false, "UNC with forward slashes (on POSIX a plain path)"},
        {"\\\\?\\C:\\x", false, false, "verbatim"},
        {"\\\\.\\COM1", false, false, "device namespace"},
        {"C:", false, false, "a drive alone"},
        {"C:x", false, false, "drive-relative"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // Only acceptance is compared; the value a check returns is not inspected.
        EXPECT_EQ(check_local_path(c.text, System::Posix).has_value(), c.posix);
        EXPECT_EQ(check_local_path(c.text, System::Windows).has_value(), c.windows);
    }
}

}  // namespace
}  // namespace shell
