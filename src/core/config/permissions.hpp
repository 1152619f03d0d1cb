#pragma once

#include "base/json.hpp"

namespace quillfen {

// What the host's settings let a viewer do: allow_input, allow_file_transfer and
// allow_clipboard, each on unless its value is off. A plain value, so that the host engine can
// keep its own copy and read it for every packet without the store's lock.
struct Permissions {
    bool input = true;
    bool file_transfer = true;
    bool clipboard = true;

    // The gates as the store's mapping holds them; a missing setting is on.
    static Permissions from_settings(const Json& settings);

    bool operator==(const Permissions&) const = default;
};

}  // namespace quillfen
