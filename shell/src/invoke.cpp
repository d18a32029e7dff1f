#include "shell/invoke.hpp"

#include <utility>

namespace shell {

Responder::Responder(std::string command, Sink sink)
    : m_command(std::move(command)), m_sink(std::move(sink)) {}

Responder::Responder(Responder&& other) noexcept
    : m_command(std::move(other.m_command)), m_sink(std::exchange(other.m_sink, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (m_sink)
            deliver({false, to_compact_json(
                                nlohmann::json("Command " + m_command + " was not answered"))});
        m_command = std::move(other.m_command);
        m_sink = std::exchange(other.m_sink, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    if (m_sink) {
        deliver(
            {false, to_compact_json(nlohmann::json("Command " + m_command + " was not answered"))});
    }
}

void Responder::resolve(const nlohmann::ordered_json& value) && {
    deliver({true, to_compact_json(value)});
}

void Responder::resolve_json(std::string json_text) && { deliver({true, std::move(json_text)}); }

void Responder::reject(std::string_view message) && {
    deliver({false, to_compact_json(nlohmann::json(std::string(message)))});
}

void Responder::deliver(Outcome outcome) {
    // Taking the sink first makes a second answer impossible even if the sink throws.
    Sink sink = std::exchange(m_sink, nullptr);
    if (sink) sink(std::move(outcome));
}

std::string to_compact_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string invalid_argument_error(std::string_view arg, std::string_view command,
                                   std::string_view reason) {
    std::string text = "Invalid argument ";
    text.append(arg).append(" for command ").append(command).append(": ").append(reason);
    return text;
}

std::string command_not_found_error(std::string_view command) {
    std::string text = "Command ";
    text.append(command).append(" not found");
    return text;
}

}  // namespace shell
