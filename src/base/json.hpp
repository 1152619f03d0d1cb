#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen {

// Every data object, packet header and settings file keeps its members in insertion order.
using Json = nlohmann::ordered_json;

// On unless false, null, zero, an empty string, an empty list or an empty object.
bool is_on(const Json& value);

// A value converted to text: strings as they are, null as "", anything else as its JSON text.
std::string as_text(const Json& value);

// as_text with white space removed from both ends.
std::string as_trimmed_text(const Json& value);

std::string trim(std::string_view text);

// The member `key` of `object`, or `fallback` when it is missing.
// Throws std::invalid_argument when `object` is not a JSON object.
Json member_or(const Json& object, std::string_view key, Json fallback);

// JSON text with ", " between members and ": " after names, every non-ASCII character
// escaped as \uXXXX (lower-case hex, surrogate pairs above U+FFFF). Invalid UTF-8 in
// strings is written as U+FFFD rather than failing.
std::string to_spaced_json(const Json& value);

// `text` parsed as JSON, or nullopt when it is not valid JSON or nests containers deeper than
// `max_depth` levels (a hostile body cannot make the tree, or its destruction, run deep).
std::optional<Json> parse_json_within_depth(std::string_view text, std::size_t max_depth);

}  // namespace quillfen
