// url_inspect: reads JSON lines {"input": "...", "base": "..." or null} from standard input and
// writes, for each non-blank line, one compact JSON line with the URL getters href, protocol,
// username, password, host, hostname, port, pathname, search and hash of shell::Url, or
// {"failure":true} when the input (or the base) does not parse, or the line is not such an object.

#include <cctype>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/url.hpp"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The \uXXXX escape at text[i] (text[i] is the backslash), or -1.
int escape_at(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t j = i + 2; j < i + 6; ++j) {
        const int digit = hex_value(text[j]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// JSON written from JavaScript strings may hold lone surrogate escapes, which nlohmann::json
// rejects; as a JavaScript USVString conversion does, they become U+FFFD.
std::string replace_lone_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const int value = escape_at(text, i);
        if (value < 0xD800 || value > 0xDFFF) {  // not a surrogate: copy the escape as it is
            out += text[i];
            out += text[i + 1];
            ++i;
            continue;
        }
        const int next = escape_at(text, i + 6);
        if (value <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(text.substr(i, 12));
            i += 11;
        } else {
            out += "\\ufffd";
            i += 5;
        }
    }
    return out;
}

const std::string kFailure = R"({"failure":true})";

std::string inspect(const std::string& line) {
    const auto request = nlohmann::json::parse(replace_lone_surrogates(line), nullptr, false);
    if (request.is_discarded() || !request.is_object()) return kFailure;
    const auto input = request.find("input");
    if (input == request.end() || !input->is_string()) return kFailure;

    std::optional<shell::Result<shell::Url>> base;
    const auto base_field = request.find("base");
    if (base_field != request.end() && !base_field->is_null()) {
        if (!base_field->is_string()) return kFailure;
        base.emplace(shell::Url::parse(base_field->get_ref<const std::string&>()));
        if (!base->has_value()) return kFailure;
    }
    const auto url =
        shell::Url::parse(input->get_ref<const std::string&>(), base ? &base->value() : nullptr);
    if (!url.has_value()) return kFailure;

    const shell::Url& u = url.value();
    nlohmann::ordered_json out;
    out["href"] = u.href();
    out["protocol"] = u.protocol();
    out["username"] = u.username();
    out["password"] = u.password();
    out["host"] = u.host();
    out["hostname"] = u.hostname();
    out["port"] = u.port();
    out["pathname"] = u.pathname();
    out["search"] = u.search();
    out["hash"] = u.hash();
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_blank(const std::string& line) {
    for (char c : line) {
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (is_blank(line)) continue;
        std::string answer;
        try {
            answer = inspect(line);
        } catch (const std::exception&) {
            answer = kFailure;
        }
        std::cout << answer << '\n';
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}
