#pragma once

#include "base/json.hpp"

#include <string>
#include <string_view>

// Small pieces the relay hub's files share.
namespace quillfen::relay {

// A Partner ID as the relay keys it: trimmed text with every space removed.
inline std::string partner_id_of(const Json& value) {
    std::string id = as_trimmed_text(value);
    std::erase(id, ' ');
    return id;
}

// A refusal as CONNECT_PARTNER_ACK and REGISTER_HOST_ACK carry it.
inline Json failure(std::string_view error) { return Json{{"success", false}, {"error", error}}; }

// The refusal of a pairing whose host no node holds.
inline Json not_found(const std::string& partner_id) {
    return failure("Partner ID '" + partner_id + "' is offline or not found.");
}

// Why a PARTNER_DISCONNECTED was sent.
inline Json reason(std::string_view why) { return Json{{"reason", why}}; }

}  // namespace quillfen::relay
