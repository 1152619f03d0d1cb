/*
 * Streams a packet header's JSON text through a SAX parser once, so that limits apply while
 * reading and no tree is built. The parser's callbacks lead to scalar, open and close, which share
 * a depth counter, a value counter and the top-level member last named. A callback that returns
 * false stops the parse and leaves its reason in error, which scan_header throws as a PacketError.
 * After a complete parse, scan_header turns the recorded length value into a byte count and
 * returns the members.
 */
#include "core/protocol/header_outline.hpp"

#include "core/protocol/packet.hpp"

#include <algorithm>

namespace quillfen::detail {
namespace {

// A SAX handler that enforces the header bounds and keeps only the top-level "type" and
// "binary_len". A member named twice counts with its last value, as in a parsed tree.
class HeaderScanner final : public nlohmann::json_sax<Json> {
public:
    HeaderMembers members;
    std::optional<Json> binary_len;  // nullopt when missing
    std::string error;

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool value) override { return scalar(Json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
    bool string(string_t& value) override { return scalar(Json(std::move(value))); }
    bool binary(binary_t&) override { return fail("packet header holds a binary value"); }

    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Only keys of the outermost object choose a member. In {"data":{"type":"x"}} the inner key
    // arrives at depth 2 and leaves member_ at other, so it cannot pass for the packet's type.
    bool key(string_t& name) override {
        if (depth_ == 1) {
            member_ = name == "type" ? Member::type : name == "binary_len" ? Member::binary_len : Member::other;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        return fail(std::string("packet header is not valid UTF-8 JSON: ") + e.what());
    }

private:
    enum class Member { other, type, binary_len };

    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }

    // Every value, container or scalar, counts towards the bound and may fill the type's container.
    bool count_value() {
        if (++values_ > MAX_HEADER_VALUES) return fail("packet header holds too many values");
        if (depth_ == 2 && in_type_container_) members.type_container_empty = false;
        return true;
    }

    bool scalar(Json value) {
        if (!count_value()) return false;
        if (depth_ == 1) {
            if (member_ == Member::type) {
                members.type = std::move(value);
                // Undoes an earlier container of the same name. type_container_empty may keep an
                // old value, which matters only while type_is_container is true.
                members.type_is_container = false;
            } else if (member_ == Member::binary_len) {
                binary_len = std::move(value);
            }
        }
        return true;
    }

    bool open() {
        if (!count_value()) return false;
        if (depth_ == 1) {
            in_type_container_ = member_ == Member::type;
            if (in_type_container_) {
                members.type = nullptr;
                members.type_is_container = true;
                // Reset for repeated members: {"type":[1],"type":[]} ends as an empty container.
                members.type_container_empty = true;
            }
            if (member_ == Member::binary_len) binary_len = Json::array();  // present, not a number
        }
        // The header object raises the depth from 0 to 1, so 64 nested levels pass and the 65th
        // fails.
        if (++depth_ > MAX_HEADER_DEPTH) {
            return fail("packet header nests deeper than " + std::to_string(MAX_HEADER_DEPTH) + " levels");
        }
        return true;
    }

    bool close() {
        // Back at depth 1 a top-level member's container has just ended; closing deeper ones
        // leaves the flag set.
        if (--depth_ == 1) in_type_container_ = false;
        return true;
    }

    std::size_t depth_ = 0;
    std::size_t values_ = 0;
    Member member_ = Member::other;
    bool in_type_container_ = false;
};

std::uint64_t payload_length(const std::optional<Json>& binary_len) {
    if (!binary_len) return 0;
    // Tested first because is_number_integer also holds for unsigned values.
    if (binary_len->is_number_unsigned()) return binary_len->get<std::uint64_t>();
    if (binary_len->is_number_integer()) return 0;  // negative: nothing to read
    if (binary_len->is_number_float()) {
        const double value = binary_len->get<double>();
        // Fractions are cut off, so 12.9 gives 12. The cap comes before the cast because
        // converting a double beyond the 64-bit range is undefined.
        return value > 0 ? static_cast<std::uint64_t>(std::min(value, 1e18)) : 0;
    }
    // Strings, booleans, null and containers end here; a container shows as [] whatever it held.
    throw PacketError("binary_len is not a number: " + binary_len->dump());
}

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

HeaderMembers scan_header(std::span<const std::uint8_t> header_text) {
    HeaderScanner scanner;
    if (!Json::sax_parse(header_text.begin(), header_text.end(), &scanner)) {
        throw PacketError(scanner.error.empty() ? "packet header is not valid JSON" : scanner.error);
    }
    // Valid JSON whose first significant character is not a brace is some other kind of value.
    const auto first = std::find_if_not(header_text.begin(), header_text.end(), is_blank);
    if (first == header_text.end() || *first != '{') throw PacketError("packet header is not a JSON object");
    scanner.members.binary_len = payload_length(scanner.binary_len);
    return scanner.members;
}

}  // namespace quillfen::detail
