/*
 * Checks how a release document is read into an update-check result and how that result is written
 * as JSON. The helper `read` calls read_release_document with the fixed current version "1.0.1"
 * and folds either the JSON or the error message into one string, so each table case compares a
 * single text. Other tests check the nesting limit, memory use under a capped address space (in a
 * child process), and escaping in to_json.
 */
#include "desktop/update_result.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace tolvex::desktop {
namespace {

// A failure becomes "failure: " plus the error message, which can never look like JSON output.
// This lets one expected column hold either outcome.
std::string read(std::string_view body) {
    const auto result = read_release_document(body, "1.0.1");
    return result.has_value() ? to_json(result.value()) : "failure: " + result.error().message;
}

TEST(UpdateResult, ReadsTheReleaseDocument) {
    struct Case {
        std::string_view body;
        std::string_view json;
        std::string_view why;
    };
    // The expected texts show the read rules. A missing, non-string or object version leaves
    // latestVersion equal to the current "1.0.1", so updateAvailable is false. downloadUrl and
    // notes are null unless their value is a string. Only top-level members count, and the last
    // duplicate wins. Every malformed body gives the same decoding message.
    const Case kCases[] = {
        {R"({"version":"1.0.2","downloadUrl":"https://x/d","notes":"Mejoras"})",
         R"({"currentVersion":"1.0.1","latestVersion":"1.0.2","updateAvailable":true,"downloadUrl":"https://x/d","notes":"Mejoras","error":null})",
         "newer release with strings"},
        {R"({"version":"1.0.1"})",
         R"({"currentVersion":"1.0.1","latestVersion":"1.0.1","updateAvailable":false,"downloadUrl":null,"notes":null,"error":null})",
         "same version, members absent"},
        {"{}",
         R"({"currentVersion":"1.0.1","latestVersion":"1.0.1","updateAvailable":false,"downloadUrl":null,"notes":null,"error":null})",
         "empty object"},
        {R"([{"version":"9.0.0"}])",
         R"({"currentVersion":"1.0.1","latestVersion":"1.0.1","updateAvailable":false,"downloadUrl":null,"notes":null,"error":null})",
         "an array has no members"},
        {R"("2.0.0")",
         R"({"currentVersion":"1.0.1","latestVersion":"1.0.1","updateAvailable":false,"downloadUrl":null,"notes":null,"error":null})",
         "a bare string"},
        {R"({"version":2,"downloadUrl":null,"notes":7})",
         R"({"currentVersion":"1.0.1","latestVersion":"1.0.1","updateAvailable":false,"downloadUrl":null,"notes":null,"error":null})",
         "wrong types count as absent"},
        {R"({"version":"","Version":"9.9.9","extra":{"a":1}})",
         R"({"currentVersion":"1.0.1","latestVersion":"","updateAvailable":false,"downloadUrl":null,"notes":null,"error":null})",
         "an empty string is a string; names are case-sensitive; others ignored"},
        {R"({"version":"v1.2.0"})",
         R"({"currentVersion":"1.0.1","latestVersion":"v1.2.0","updateAvailable":false,"downloadUrl":null,"notes":null,"error":null})",
         "the server's text is shown unchanged"},
        {" \t\r\n{\"version\":\"1.1\"}\n ",
         R"({"currentVersion":"1.0.1","latestVersion":"1.1","updateAvailable":true,"downloadUrl":null,"notes":null,"error":null})",
         "JSON white space around the value"},
        {R"({"version":"9.0.0","notes":"a","version":"1.0.2","notes":"b"})",
         R"({"currentVersion":"1.0.1","latestVersion":"1.0.2","updateAvailable":true,"downloadUrl":null,"notes":"b","error":null})",
         "a repeated member: the last one counts"},
        {R"({"version":"9.0.0","version":9,"downloadUrl":"u","downloadUrl":["u"]})",
         R"({"currentVersion":"1.0.1","latestVersion":"1.0.1","updateAvailable":false,"downloadUrl":null,"notes":null,"error":null})",
         "a repeated member whose last value is no string is absent"},
        {R"({"a":{"version":"9.0.0","notes":"deep"},"b":[{"notes":"x"}],"version":"1.1"})",
         R"({"currentVersion":"1.0.1","latestVersion":"1.1","updateAvailable":true,"downloadUrl":null,"notes":null,"error":null})",
         "members of nested objects are not the document's"},
        {R"({"version":{"version":"9.0.0"},"notes":{}})",
         R"({"currentVersion":"1.0.1","latestVersion":"1.0.1","updateAvailable":false,"downloadUrl":null,"notes":null,"error":null})",
         "an object as a member's value is absent"},
        {"", "failure: error decoding response body", "empty body"},
        {"not json", "failure: error decoding response body", "not JSON"},
        {"{} {}", "failure: error decoding response body", "a value followed by more"},
        {"{}x", "failure: error decoding response body", "trailing text"},
        {"\xEF\xBB\xBF{}", "failure: error decoding response body", "byte-order mark"},
        {"\f{}", "failure: error decoding response body", "form feed is not JSON white space"},
        {"{\"notes\":\"\xff\"}", "failure: error decoding response body", "invalid UTF-8"},
        {std::string_view("{}\0\xff", 4), "failure: error decoding response body",
         "a NUL byte, where the JSON reader's input would end, and more after it"},
        {std::string_view("{\"version\":\"9.9.9\"}\0", 20), "failure: error decoding response body",
         "a NUL byte at the end"},
    };
    for (const auto& c : kCases) {
        // The trace attaches the case's reason to any failure, since EXPECT_EQ alone reports only
        // the two strings.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(read(c.body), c.json);
    }
}

TEST(UpdateResult, NestingDeeperThan128IsUnreadable) {
    // Builds an object whose one member is depth-1 nested arrays, so the outer object brings the
    // total to depth. For example, nested(3) is {"a":[[]]}.
    auto nested = [](int depth) {
        return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    // Exactly 128 levels still read, and 129 fail, so the limit is inclusive.
    EXPECT_TRUE(read_release_document(nested(128), "1.0.1").has_value());
    EXPECT_FALSE(read_release_document(nested(129), "1.0.1").has_value());
    // Brackets inside strings are text, not nesting.
    const std::string in_string = "{\"notes\":\"" + std::string(500, '[') + "\\\"\"}";
    // The body ends with an escaped quote before the closing one. The reader must treat \" as text
    // and keep scanning to the real end of the string.
    EXPECT_TRUE(read_release_document(in_string, "1.0.1").has_value());
}

#if !defined(_WIN32)
#if !defined(__SANITIZE_ADDRESS__)
// Reads `body` in a process whose address space is capped at a few times its size, and exits 0
// when the answer is `expected`.
[[noreturn]] void read_with_capped_memory(const std::string& body, const std::string& expected) {
    // The first field of /proc/self/statm is the process's total mapped size in pages. It stays 0
    // if the file cannot be opened or parsed.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    // Distinct exit codes (3 here, 4 below) let a failed death test show which setup step failed,
    // apart from a wrong answer (1).
    if (pages <= 0) std::_Exit(3);
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    // The cap is the current mapped size plus three times the body. A 16 MiB body therefore leaves
    // about 48 MiB of new address space for reading.
    limit.rlim_cur =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + 3 * body.size();
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
    std::string answer;
    // Hitting the cap raises bad_alloc. Catching it turns exhaustion into a printed answer and
    // exit code 1 instead of an abort.
    try {
        answer = read(body);
    } catch (const std::bad_alloc&) {
        answer = "out of memory";
    }
    // EXPECT_EXIT matches "answer: " against the child's standard error, and the printed answer
    // shows what was read when the codes differ.
    std::fprintf(stderr, "answer: %s\n", answer.c_str());
    // std::_Exit ends the child at once without running atexit handlers, and the exit code carries
    // the verdict.
    std::_Exit(answer == expected ? 0 : 1);
}

#endif

TEST(UpdateResult, ReadingTakesLittleMoreMemoryThanTheBody) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any cap allows";
#else
    // 16 MiB of empty arrays and objects: a tree of them takes tens of times that.
    std::string body = R"({"version":"1.0.2","filler":[)";
    while (body.size() < std::size_t{16} * 1024 * 1024) body += "[],{},\"\",";
    // The filler array ends with [] after the last comma, and notes comes after it. The reader
    // must get through all the filler to report "n".
    body += R"([]],"notes":"n"})";
    const std::string expected =
        R"({"currentVersion":"1.0.1","latestVersion":"1.0.2","updateAvailable":true,"downloadUrl":null,"notes":"n","error":null})";
    // The threadsafe style re-executes the test binary for the child rather than only forking. The
    // address-space cap then applies only to that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(read_with_capped_memory(body, expected), ::testing::ExitedWithCode(0), "answer: ");
#endif
}
#endif

TEST(UpdateResult, WritesStringsWithMinimalEscaping) {
    // failure_result keeps latestVersion equal to the current version and sets only error, as the
    // expected text shows.
    UpdateCheckResult result = failure_result("1.0.1", "Respuesta HTTP 503 Service Unavailable");
    EXPECT_EQ(
        to_json(result),
        R"({"currentVersion":"1.0.1","latestVersion":"1.0.1","updateAvailable":false,)"
        R"("downloadUrl":null,"notes":null,"error":"Respuesta HTTP 503 Service Unavailable"})");

    // The initializer's order follows the JSON member order in the expected text.
    result = UpdateCheckResult{"1.0.1", "1.0.2", true, "https://x/a/b", std::nullopt, std::nullopt};
    result.notes = std::string("\"q\" \\ \b\t\n\f\r \x01\x1f\x7f \xc3\xb1 \xe2\x82\xac /");
    EXPECT_EQ(to_json(result),
              "{\"currentVersion\":\"1.0.1\",\"latestVersion\":\"1.0.2\",\"updateAvailable\":true,"
              "\"downloadUrl\":\"https://x/a/b\",\"notes\":\"\\\"q\\\" \\\\ \\b\\t\\n\\f\\r "
              "\\u0001\\u001f\x7f \xc3\xb1 \xe2\x82\xac /\",\"error\":null}");
}

}  // namespace
}  // namespace tolvex::desktop
