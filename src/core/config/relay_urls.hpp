#pragma once

#include <string_view>

namespace quillfen {

// The relay hosts use unless configured otherwise; its host name is a build setting
// (QUILLFEN_PUBLIC_CLOUD_RELAY), so a packager can point builds at a real relay.
extern const std::string_view PUBLIC_CLOUD_RELAY;

// The relay every Quillfen host embeds.
inline constexpr std::string_view LOCAL_RELAY = "ws://127.0.0.1:8765";

}  // namespace quillfen
