#include "base/json.hpp"

#include <stdexcept>

namespace quillfen {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

void append_scalar(std::string& out, const Json& value) {
    out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

void append_spaced(std::string& out, const Json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            append_scalar(out, Json(name));
            out += ": ";
            append_spaced(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            append_spaced(out, element);
        }
        out += ']';
    } else {
        append_scalar(out, value);
    }
}

}  // namespace

bool is_on(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        default: return true;
    }
}

std::string as_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

std::string as_trimmed_text(const Json& value) { return trim(as_text(value)); }

Json member_or(const Json& object, std::string_view key, Json fallback) {
    if (!object.is_object()) {
        throw std::invalid_argument("data is not a JSON object but " + std::string(object.type_name()));
    }
    const auto it = object.find(key);
    return it == object.end() ? std::move(fallback) : *it;
}

std::string to_spaced_json(const Json& value) {
    std::string out;
    append_spaced(out, value);
    return out;
}

std::optional<Json> parse_json_within_depth(std::string_view text, std::size_t max_depth) {
    struct TooDeep {};
    // The callback sees each container open at its own depth (the top level is 0) and stops the
    // parse before the container is built.
    const Json::parser_callback_t bound = [max_depth](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= max_depth) {
            throw TooDeep{};
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), bound, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

}  // namespace quillfen
