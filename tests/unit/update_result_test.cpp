#include "desktop/update_result.hpp"

#include <gtest/gtest.h>

namespace tolvex::desktop {
namespace {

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
        SCOPED_TRACE(c.why);
        EXPECT_EQ(read(c.body), c.json);
    }
}

TEST(UpdateResult, NestingDeeperThan128IsUnreadable) {
    auto nested = [](int depth) {
        return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(read_release_document(nested(128), "1.0.1").has_value());
    EXPECT_FALSE(read_release_document(nested(129), "1.0.1").has_value());
    // Brackets inside strings are text, not nesting.
    const std::string in_string = "{\"notes\":\"" + std::string(500, '[') + "\\\"\"}";
    EXPECT_TRUE(read_release_document(in_string, "1.0.1").has_value());
}

TEST(UpdateResult, WritesStringsWithMinimalEscaping) {
    UpdateCheckResult result = failure_result("1.0.1", "Respuesta HTTP 503 Service Unavailable");
    EXPECT_EQ(
        to_json(result),
        R"({"currentVersion":"1.0.1","latestVersion":"1.0.1","updateAvailable":false,)"
        R"("downloadUrl":null,"notes":null,"error":"Respuesta HTTP 503 Service Unavailable"})");

    result = UpdateCheckResult{"1.0.1", "1.0.2", true, "https://x/a/b", std::nullopt, std::nullopt};
    result.notes = std::string("\"q\" \\ \b\t\n\f\r \x01\x1f\x7f \xc3\xb1 \xe2\x82\xac /");
    EXPECT_EQ(to_json(result),
              "{\"currentVersion\":\"1.0.1\",\"latestVersion\":\"1.0.2\",\"updateAvailable\":true,"
              "\"downloadUrl\":\"https://x/a/b\",\"notes\":\"\\\"q\\\" \\\\ \\b\\t\\n\\f\\r "
              "\\u0001\\u001f\x7f \xc3\xb1 \xe2\x82\xac /\",\"error\":null}");
}

}  // namespace
}  // namespace tolvex::desktop
