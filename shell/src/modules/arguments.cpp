/*
 * Reads typed arguments out of a call's JSON arguments for the core modules. Each reader either
 * returns the value, or answers the call with an argument error through its responder and returns
 * nothing. A caller that gets nothing simply returns without answering again. The required readers
 * share one helper that treats an absent key and a JSON null alike as missing.
 */
#include <cmath>
#include <limits>

#include "modules.hpp"

namespace shell::modules {

namespace {

// Consumes the call's responder, so nothing may answer the call after this.
void reject_argument(Invoke& call, std::string_view name, std::string_view reason) {
    std::move(call.responder).reject(invalid_argument_error(name, call.command, reason));
}

// Returns a pointer into call.args, valid while the arguments are unchanged. For an absent or null
// key it answers the "missing required key" error and returns nullptr.
const nlohmann::json* required(Invoke& call, std::string_view name) {
    const auto found = call.args.find(std::string(name));
    if (found == call.args.end() || found->is_null()) {
        std::string reason = "missing required key ";
        reason.append(name);
        reject_argument(call, name, reason);
        return nullptr;
    }
    return &*found;
}

}  // namespace

std::optional<std::string> optional_string_argument(Invoke& call, std::string_view name,
                                                    bool& failed) {
    // Cleared first so a caller can reuse one flag across reads; it is set only when a present
    // value has the wrong type.
    failed = false;
    const auto found = call.args.find(std::string(name));
    if (found == call.args.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
        failed = true;
        reject_argument(call, name, "expected a string");
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<std::int64_t> integer_argument(Invoke& call, std::string_view name, std::int64_t min,
                                             std::int64_t max) {
    const nlohmann::json* value = required(call, name);
    if (value == nullptr) return std::nullopt;
    std::optional<std::int64_t> number;
    // Signed JSON integers, unsigned JSON integers and floats with no fraction all count. Anything
    // else leaves number empty and falls into the range error below.
    if (value->is_number_integer()) {
        number = value->get<std::int64_t>();
    } else if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        // An unsigned value above the int64 maximum leaves number empty, so it gets the same range
        // error as any out-of-range value.
        if (raw <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            number = static_cast<std::int64_t>(raw);
        }
    } else if (value->is_number_float()) {
        // JSON has one number type: 3.0 from a page is the integer 3.
        const double raw = value->get<double>();
        // The magnitude check comes first so the cast to int64 is defined. The round trip then
        // refuses fractions: 3.0 becomes 3, while 3.5 casts to 3 and compares unequal.
        if (raw >= -9007199254740992.0 && raw <= 9007199254740992.0 &&
            raw == static_cast<double>(static_cast<std::int64_t>(raw))) {
            number = static_cast<std::int64_t>(raw);
        }
    }
    // One message covers both a wrong type and a value out of range: with min 1 and max 32768 it
    // reads "expected an integer from 1 to 32768".
    if (!number.has_value() || *number < min || *number > max) {
        reject_argument(
            call, name,
            "expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
        return std::nullopt;
    }
    return number;
}

std::optional<std::vector<std::string>> strings_argument(Invoke& call, std::string_view name) {
    const nlohmann::json* value = required(call, name);
    if (value == nullptr) return std::nullopt;
    std::vector<std::string> out;
    if (value->is_array()) {
        out.reserve(value->size());
        for (const auto& item : *value) {
            // Stops at the first non-string, and the size comparison below turns the short result
            // into the error. An empty array is accepted and gives an empty vector.
            if (!item.is_string()) break;
            out.push_back(item.get<std::string>());
        }
    }
    if (!value->is_array() || out.size() != value->size()) {
        reject_argument(call, name, "expected an array of strings");
        return std::nullopt;
    }
    return out;
}

std::optional<std::pair<double, double>> point_argument(Invoke& call) {
    double coordinates[2] = {0, 0};
    const char* names[2] = {"x", "y"};
    for (int i = 0; i < 2; ++i) {
        const auto found = call.args.find(names[i]);
        // x is checked before y, so when both are bad only the x error is answered.
        if (found == call.args.end() || !found->is_number() ||
            !std::isfinite(found->get<double>())) {
            std::move(call.responder)
                .reject(invalid_argument_error(names[i], call.command, "expected a number"));
            return std::nullopt;
        }
        coordinates[i] = found->get<double>();
    }
    return std::make_pair(coordinates[0], coordinates[1]);
}

std::optional<std::vector<std::uint8_t>> bytes_argument(Invoke& call, std::string_view name) {
    const nlohmann::json* value = required(call, name);
    if (value == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out;
    if (value->is_array()) {
        out.reserve(value->size());
        for (const auto& item : *value) {
            // Floats such as 3.0 are refused here, unlike in integer_argument. An array like [1,
            // 256] stops at 256 and is rejected.
            if (!item.is_number_unsigned() && !item.is_number_integer()) break;
            const auto byte = item.get<std::int64_t>();
            if (byte < 0 || byte > 255) break;
            out.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    if (!value->is_array() || out.size() != value->size()) {
        reject_argument(call, name, "expected an array of integers from 0 to 255");
        return std::nullopt;
    }
    return out;
}

}  // namespace shell::modules
