/*
 * Joins the relay URL at compile time, so static initialisers elsewhere can read it.
 */
#include "core/config/relay_urls.hpp"

namespace quillfen {

extern constexpr std::string_view PUBLIC_CLOUD_RELAY = "ws://" QUILLFEN_PUBLIC_CLOUD_RELAY_HOST ":8765";

}  // namespace quillfen
