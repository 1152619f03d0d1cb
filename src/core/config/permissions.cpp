/*
 * Reads three gates out of the settings mapping, asking is_on only about keys that are present, so
 * absence closes no gate.
 */
#include "core/config/permissions.hpp"

namespace quillfen {
namespace {

bool gate(const Json& settings, const char* key) {
    const auto it = settings.find(key);
    return it == settings.end() || is_on(*it);
}

}  // namespace

Permissions Permissions::from_settings(const Json& settings) {
    return {gate(settings, "allow_input"), gate(settings, "allow_file_transfer"), gate(settings, "allow_clipboard")};
}

}  // namespace quillfen
