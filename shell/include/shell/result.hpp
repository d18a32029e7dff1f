#pragma once

#include <string>
#include <utility>
#include <variant>

#include "shell/check.hpp"

namespace shell {

// Error text of a failed operation, meant to be shown or passed on as it is.
struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

// The shape of std::expected<T, Error>, which g++ 12 lacks in C++20. No operator bool: callers
// spell out has_value() so a result is never mistaken for its value.
template <typename T>
class [[nodiscard]] Result {
 public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return m_state.index() == 0; }

    T& value() & {
        TOLVEX_CHECK(has_value(), "Result::value() on an error");
        return std::get<0>(m_state);
    }
    const T& value() const& {
        TOLVEX_CHECK(has_value(), "Result::value() on an error");
        return std::get<0>(m_state);
    }
    T&& value() && {
        TOLVEX_CHECK(has_value(), "Result::value() on an error");
        return std::get<0>(std::move(m_state));
    }
    const Error& error() const {
        TOLVEX_CHECK(!has_value(), "Result::error() on a value");
        return std::get<1>(m_state);
    }

 private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
 public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    const Error& error() const {
        TOLVEX_CHECK(m_failed, "Result::error() on a value");
        return m_error;
    }

 private:
    Error m_error;
    bool m_failed = false;
};

inline Result<void> ok() { return {}; }

}  // namespace shell
