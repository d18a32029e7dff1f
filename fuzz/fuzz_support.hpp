#pragma once

// What the fuzz targets share: a property check that stops the run with a report, and the
// splitting of one input into the lines a target reads its parts from.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tolvex::fuzz {

// The input as bytes, with a way to take it apart at line ends.
class Input {
 public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_rest(reinterpret_cast<const char*>(data), size) {}

    // The text up to the next "\n" (which is consumed), or all that is left.
    std::string_view line() {
        const std::size_t end = m_rest.find('\n');
        const std::string_view taken = m_rest.substr(0, end);
        m_rest = end == std::string_view::npos ? std::string_view() : m_rest.substr(end + 1);
        return taken;
    }
    // One byte, 0 when nothing is left.
    std::uint8_t byte() {
        if (m_rest.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(m_rest.front());
        m_rest.remove_prefix(1);
        return b;
    }
    std::string_view rest() const { return m_rest; }
    bool empty() const { return m_rest.empty(); }

 private:
    std::string_view m_rest;
};

// The bytes of `text` as a C string literal would show them, for reports.
inline std::string printable(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

[[noreturn]] inline void property_failed(const char* file, int line, const char* condition,
                                         const std::string& detail) {
    std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, condition);
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace tolvex::fuzz

// Stops the run (libFuzzer records the input) when a property does not hold; `detail` is any
// expression convertible to std::string, evaluated only on failure.
#define FUZZ_ASSERT(condition, detail)                                                 \
    do {                                                                               \
        if (!(condition)) {                                                            \
            ::tolvex::fuzz::property_failed(__FILE__, __LINE__, #condition, (detail)); \
        }                                                                              \
    } while (false)
