#pragma once

#include <cstdint>

namespace quillfen {

// The X keysym of the key a Windows virtual key names on a US keyboard (letters and the
// punctuation keys in their unshifted form, the Windows keys as Super); 0 for a code that
// names no key this table knows.
std::uint32_t keysym_for_virtual_key(std::uint16_t vk);

// The X keysym that types the character `c`; 0 when there is none (most control characters,
// surrogates, values past Unicode).
std::uint32_t keysym_for_character(char32_t c);

}  // namespace quillfen
