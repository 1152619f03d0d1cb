#pragma once

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillfen::detail {

// The top-level members of a header that the reader interprets, found in one pass over the
// text without building a tree. Throws PacketError on a malformed or over-deep header.
struct HeaderMembers {
    Json type;                 // the scalar type, or null when missing
    bool type_is_container = false;
    bool type_container_empty = false;
    std::uint64_t binary_len = 0;
};

HeaderMembers scan_header(std::span<const std::uint8_t> header_text);

}  // namespace quillfen::detail
